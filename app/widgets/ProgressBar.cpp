#include "app/widgets/ProgressBar.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QTimer>

ProgressBar::ProgressBar(QWidget* parent)
    : QProgressBar(parent), m_showTimer(new QTimer(this)), m_trulyVisible(isVisible())
{
    m_showTimer->setSingleShot(true);
    m_showTimer->setTimerType(Qt::PreciseTimer);
    connect(m_showTimer, &QTimer::timeout, this, &ProgressBar::setTrulyVisible);
}

void ProgressBar::setPrefix(const QString& prefix)
{
    m_prefix = prefix;
}

void ProgressBar::setShowDelay(int msec)
{
    m_showDelay = msec;
}

void ProgressBar::setVisible(bool visible)
{
    m_trulyVisible = visible;
    if (visible) {
        if (!m_showTimer->isActive())
            m_showTimer->start(m_showDelay);
        return;
    }
    m_showTimer->stop();
    QProgressBar::setVisible(false);
}

void ProgressBar::setTrulyVisible()
{
    QProgressBar::setVisible(m_trulyVisible);
}

void ProgressBar::paintEvent(QPaintEvent* event)
{
    QProgressBar::paintEvent(event);

    // Drawn with the bar's own style, measured with the application's.
    QStyle* const barStyle = style();
    QStyle* const applicationStyle = QApplication::style();
    const QPalette application = QGuiApplication::palette();
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.text = m_prefix + option.text;

    QPainter painter(this);
    painter.fillRect(rect(), application.brush(QPalette::Window));
    barStyle->drawControl(QStyle::CE_ProgressBarGroove, &option, &painter, this);

    // The whole label in the text colour; the part over the filled bar is
    // painted again below.
    const QPoint labelOffset =
        applicationStyle->subElementRect(QStyle::SE_ProgressBarLabel, &option, this).topLeft();
    painter.translate(labelOffset);
    option.palette.setBrush(QPalette::Text, QBrush(application.color(QPalette::Text)));
    barStyle->drawControl(QStyle::CE_ProgressBarLabel, &option, &painter, this);
    painter.translate(-labelOffset);

    // A bar whose range is empty (a busy indicator) has no filled part.
    const qint64 span = qint64(maximum()) - minimum();
    if (span <= 0)
        return;
    const QRect contents = applicationStyle->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    const double fraction = double(qint64(value()) - minimum()) / double(span);
    const int filled = int(qBound(0.0, contents.width() * fraction, double(contents.width())));
    if (filled <= 0)
        return;

    // The filled part: the whole bar again, then the label in dark grey, both
    // clipped to the filled width. A style may set a clip of its own while it
    // draws a label (Fusion splits the label at its own chunk edge), so they
    // are drawn on a layer that is clipped as a whole.
    const qreal ratio = devicePixelRatioF();
    QImage layer(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        barStyle->drawControl(QStyle::CE_ProgressBar, &option, &layerPainter, this);
        layerPainter.translate(labelOffset);
        // Styles that draw text over the chunk in the highlighted-text colour
        // get the dark grey there too.
        const QBrush dark(QColor("#333333"));
        option.palette.setBrush(QPalette::Text, dark);
        option.palette.setBrush(QPalette::HighlightedText, dark);
        barStyle->drawControl(QStyle::CE_ProgressBarLabel, &option, &layerPainter, this);
    }
    painter.setClipRect(QRect(contents.left(), contents.top(), filled, contents.height()));
    painter.drawImage(QPoint(0, 0), layer);
}
