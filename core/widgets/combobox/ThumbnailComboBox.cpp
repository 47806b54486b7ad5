/*
 * Runs a popup whose thumbnails arrive one by one. Opening it emits thumbnailsRequested, marks
 * each row as awaited and starts the spinner; a picture given to setRequestedThumbnail is
 * converted on the work queue and returns through imageFinished, which fills the cell and clears
 * the mark. The two paths share m_pending: the spinner draws only into rows still marked, and the
 * timer stops with the last mark.
 */
#include "core/widgets/combobox/ThumbnailComboBox.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTime>
#include <QTimer>

#include <algorithm>
#include <climits>

#include "core/image/Platform.h"
#include "core/image/XmlHelpers.h"
#include "core/image/color/ColorTransformer.h"
#include "core/widgets/combobox/ImageListView.h"

namespace Vellora {

namespace {

QImage EmptyCell()
{
    // A new QImage holds uninitialised pixels; without the fill they would show around whatever is
    // drawn on the cell.
    QImage cell(ThumbnailComboBox::CellSize, ThumbnailComboBox::CellSize, QImage::Format_ARGB32_Premultiplied);
    cell.fill(Qt::transparent);
    return cell;
}

} // namespace

ThumbnailComboBox::ThumbnailComboBox(QWidget* parent) : ComboBoxBase(parent), m_queue(this)
{
    setView(new ImageListView(this));

    const QString textColour = QApplication::palette().color(QPalette::Text).name();
    LoadSvgWithReplace(m_unavailableIcon, Platform::IconsDirectory() + QStringLiteral("thumbnail_unavailable.svg"),
                       QStringLiteral("#000000"), textColour);
    LoadSvgWithReplace(m_loadingIcon, Platform::IconsDirectory() + QStringLiteral("node_loading.svg"),
                       QStringLiteral("#000000"), textColour);

    m_spinnerTimer = new QTimer(this);
    connect(m_spinnerTimer, &QTimer::timeout, this, &ThumbnailComboBox::updateLoadingAnimation);
    connect(&m_queue, qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished), this, &ThumbnailComboBox::imageFinished);
}

void ThumbnailComboBox::showPopup()
{
    // Emitted before the items are counted, so rows that a directly connected slot adds or removes
    // are reflected in m_pending.
    Q_EMIT thumbnailsRequested();
    m_animating = true;
    // Every thumbnail is awaited again, also those received before.
    m_pending.assign(std::size_t(std::max(count(), 0)), true);
    // Draws the first frame at once, since the timer first fires only after its interval; it needs
    // the flags set above.
    updateLoadingAnimation();
    m_spinnerTimer->setInterval(100);
    // With no items nothing is awaited, and nothing would ever stop it.
    if (!m_pending.empty())
        m_spinnerTimer->start();
    ComboBoxBase::showPopup();
    // Lays the view and its scroll bar out anew for the popup's size.
    auto* listView = qobject_cast<QListView*>(view());
    if (listView)
        listView->doItemsLayout();
    // Qt ignores a policy equal to the current one, so switching it off first makes switching it
    // on take effect at each opening.
    view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view()->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

void ThumbnailComboBox::hidePopup()
{
    ComboBoxBase::hidePopup();
    for (int i = 0; i < count(); ++i)
        setItemIcon(i, QIcon());
}

QSize ThumbnailComboBox::calculatePopupSize()
{
    // The scroll bar's own width: before the list is first laid out, width() is a placeholder 100.
    return QSize(view()->verticalScrollBar()->sizeHint().width() + 642, 408);
}

void ThumbnailComboBox::updateLoadingAnimation()
{
    if (!m_animating)
        return;
    QImage frame = EmptyCell();
    {
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Turns about the cell's centre (91, 91), then steps back half the 60 pixel icon, so it
        // spins around its own middle; at 250 ms the angle is 90 degrees.
        painter.translate(frame.width() / 2, frame.height() / 2);
        // One turn a second, in steps of the 100 ms timer.
        painter.rotate(float(QTime::currentTime().msec()) / 1000.0f * 360.0f);
        painter.translate(-30, -30);
        m_loadingIcon.render(&painter, QRectF(0, 0, 60, 60));
    }
    auto* listView = qobject_cast<ImageListView*>(view());
    if (!listView)
        return;
    for (std::size_t row = 0; row < m_pending.size(); ++row)
        if (m_pending[row])
            listView->setItemIcon(int(row), frame);
}

// The index travels with the job as its QVariant and tells imageFinished which row to fill. A null
// image becomes a null QImage, which selects the unavailable icon there.
void ThumbnailComboBox::setRequestedThumbnail(unsigned int index, const ImagePtr& image)
{
    // The job keeps its own reference: the image outlives the caller's.
    m_queue.queueWork(std::function<QImage()>([image]() {
                          return image ? ColorTransformer::toQImage(*image, false) : QImage();
                      }),
                      0, false, false, QVariant(index));
}

QImage ThumbnailComboBox::fitIntoCell(const QImage& image)
{
    // The height is checked after the width has been limited, so both end within the cell: 364 x
    // 728 becomes 182 x 364, then 91 x 182, drawn at x = 91 - 45 = 46, y = 0.
    QImage fitted = image;
    if (fitted.width() > CellSize)
        fitted = fitted.scaledToWidth(CellSize, Qt::FastTransformation);
    if (fitted.height() > CellSize)
        fitted = fitted.scaledToHeight(CellSize, Qt::FastTransformation);
    QImage cell = EmptyCell();
    QPainter painter(&cell);
    painter.drawImage(CellSize / 2 - fitted.width() / 2, CellSize / 2 - fitted.height() / 2, fitted);
    return cell;
}

void ThumbnailComboBox::imageFinished(const QImage& image, int, const QVariant& userData)
{
    const unsigned int index = userData.toUInt();
    QImage cell;
    if (image.isNull()) {
        cell = EmptyCell();
        QPainter painter(&cell);
        m_unavailableIcon.render(&painter, QRectF(cell.width() / 2 - 30, cell.height() / 2 - 30, 60, 60));
    } else {
        cell = fitIntoCell(image);
    }
    // View rows are int; a larger index would turn into a negative row.
    if (index <= unsigned(INT_MAX)) {
        if (auto* listView = qobject_cast<ImageListView*>(view()))
            listView->setItemIcon(int(index), cell);
    }

    // Items added since the popup opened were never awaited.
    if (index >= m_pending.size())
        return;
    m_pending[index] = false;
    if (std::none_of(m_pending.begin(), m_pending.end(), [](bool pending) { return pending; }))
        m_spinnerTimer->stop();
}

} // namespace Vellora
