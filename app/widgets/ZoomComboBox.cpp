#include "app/widgets/ZoomComboBox.h"

#include <QRegularExpression>

#include <iterator>

#include "app/widgets/ReturnKeyEventFilter.h"
#include "core/widgets/PrecisionSlider.h"

namespace {

constexpr int FixedZooms[] = {10, 25, 50, 75, 100, 150, 200, 300, 500, 800, 1600, 3200, 6400};
// A typed zoom above the largest fixed entry would make the canvas larger
// than the view can show; it is taken as that entry.
constexpr int LargestTypedZoom = *(std::end(FixedZooms) - 1);

const QString FitText = QStringLiteral("Fit");

} // namespace

ZoomComboBox::ZoomComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(true);
    setCompleter(nullptr);
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setMinimumContentsLength(7);
    for (int zoom : FixedZooms)
        addItem(QString::number(zoom) + "%", zoom);

    setCurrentIndex(4);
    setFitZoomLevel(zoomAt(4));
    setCurrentIndex(m_fitIndex);

    m_focusFilter = new Vellora::FocusEventFilter(this);
    auto* returnFilter = new ReturnKeyEventFilter(this);
    installEventFilter(m_focusFilter);
    installEventFilter(returnFilter);
    connect(m_focusFilter, &Vellora::FocusEventFilter::focusOut, this, &ZoomComboBox::editedZoomLevel);
    connect(returnFilter, &ReturnKeyEventFilter::returnKeyPressed, this, &ZoomComboBox::editedZoomLevel);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ZoomComboBox::emitZoomLevelChangedByIndex);
    connect(this, QOverload<int>::of(&QComboBox::activated), this, &ZoomComboBox::entryActivated);
}

// A focused box loses its focus while QWidget takes it down, after this
// class is gone; what was typed is not applied then.
ZoomComboBox::~ZoomComboBox()
{
    removeEventFilter(m_focusFilter);
}

int ZoomComboBox::zoomAt(int index) const
{
    return itemData(index).toInt();
}

void ZoomComboBox::selectEntry(int index)
{
    const bool reselected = index == currentIndex();
    setCurrentIndex(index);
    if (reselected && m_typedZoomShown) {
        m_typedZoomShown = false;
        Q_EMIT zoomLevelChanged(zoomAt(index));
    }
}

void ZoomComboBox::emitZoomLevelChangedByIndex(int index)
{
    if (index < 0)
        return;
    m_typedZoomShown = false;
    Q_EMIT zoomLevelChanged(zoomAt(index));
}

// Choosing the entry that is already current from the list changes no index;
// after a typed zoom it still has to reach the view.
void ZoomComboBox::entryActivated(int index)
{
    if (index < 0 || !m_typedZoomShown)
        return;
    m_typedZoomShown = false;
    Q_EMIT zoomLevelChanged(zoomAt(index));
}

void ZoomComboBox::setZoomLevelToFit()
{
    selectEntry(m_fitIndex);
}

void ZoomComboBox::setZoomLevelTo100()
{
    setZoomLevel(100);
}

void ZoomComboBox::setZoomLevel(int newZoom)
{
    const int index = findData(newZoom);
    if (index >= 0) {
        selectEntry(index);
        return;
    }
    setEditText(QString::number(newZoom) + "%");
    m_typedZoomShown = true;
}

void ZoomComboBox::setFitZoomLevel(int zoomPercent)
{
    if ((m_fitIndex >= 0 && zoomAt(m_fitIndex) == zoomPercent) || m_updatingFit)
        return;
    m_updatingFit = true;

    const QString shownText = currentText();
    const bool showingFit = shownText == FitText;

    // Removing and re-inserting moves the current index; nobody is told until
    // it is clear what the box shows afterwards.
    const bool wasBlocked = blockSignals(true);
    if (m_fitIndex >= 0)
        removeItem(m_fitIndex);
    m_fitIndex = count();
    for (int i = 0; i < count(); ++i)
        if (zoomAt(i) >= zoomPercent) {
            m_fitIndex = i;
            break;
        }
    insertItem(m_fitIndex, FitText, zoomPercent);
    blockSignals(wasBlocked);

    if (showingFit)
        setCurrentIndex(m_fitIndex); // the index differs now: sends the new fit zoom
    else
        setEditText(shownText);

    m_updatingFit = false;
}

void ZoomComboBox::stepZoomLevel(int direction)
{
    const QString text = currentText();
    int zoom = text == FitText ? zoomAt(currentIndex()) : QString(text).remove('%').toInt();
    // A step in from an entry of the fit zoom goes past the "Fit" entry of
    // that same zoom.
    if (m_fitIndex >= 0 && zoom == zoomAt(m_fitIndex) && direction > 0 && text != FitText)
        ++zoom;

    int stepOut = count() - 1;
    int stepIn = -1;
    for (int i = 0; i < count(); ++i) {
        const int entry = zoomAt(i);
        if (entry < zoom)
            continue;
        stepOut = i - 1;
        stepIn = entry == zoom ? i + 1 : i;
        break;
    }
    const int target = direction > 0 ? stepIn : stepOut;
    if (target >= 0 && target < count())
        selectEntry(target);
}

void ZoomComboBox::editedZoomLevel()
{
    const QString text = currentText();
    if (text.toLower() == "fit") {
        selectEntry(m_fitIndex);
        return;
    }

    QString digits = text;
    digits.remove(QRegularExpression("\\D"));
    if (digits.isEmpty()) {
        selectEntry(4);
        return;
    }

    // Only digits are left, so a failed reading means too large a number.
    bool fits = false;
    int zoom = digits.toInt(&fits);
    if (!fits || zoom > LargestTypedZoom) {
        zoom = LargestTypedZoom;
        digits = QString::number(zoom);
    } else if (zoom == 0) {
        zoom = 1;
        digits = "1";
    }
    setEditText(digits + "%");
    m_typedZoomShown = true;
    Q_EMIT zoomLevelChanged(zoom);
}
