/*
 * Delays the appearance of a progress bar and paints a prefix before its text. setVisible records
 * the wish and starts the timer, whose timeout shows the bar through the base class; hiding stops
 * the timer and acts at once. paintEvent draws the label twice, the second time in another colour
 * and clipped to the filled part.
 */
#include "app/shell/ProgressBar.h"

#include <QApplication>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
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
        // A running timer is not restarted: with a delay of 500, calls at 0 and 300 ms still show
        // the bar at 500.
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

    QStylePainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    option.text = m_prefix + option.text;

    const QPalette application = QGuiApplication::palette();
    QStyle* style = QApplication::style();
    // Covers what the base class has just drawn, since its label lacks the prefix.
    painter.fillRect(rect(), application.brush(QPalette::Window));
    painter.drawControl(QStyle::CE_ProgressBarGroove, option);

    // The whole label in the text colour; the part over the filled bar is
    // painted again below.
    const QPoint labelOffset = style->subElementRect(QStyle::SE_ProgressBarLabel, &option, this).topLeft();
    painter.translate(labelOffset);
    option.palette.setBrush(QPalette::Text, QBrush(application.color(QPalette::Text)));
    painter.drawControl(QStyle::CE_ProgressBarLabel, option);
    painter.translate(-labelOffset);

    // A bar whose range is empty (a busy indicator) has no filled part.
    const qint64 span = qint64(maximum()) - minimum();
    if (span <= 0)
        return;
    const QRect contents = style->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    // For a range of 0 to 200, value 50 and contents 300 wide, the fraction is 0.25 and 75 pixels
    // are filled. A value below the minimum, as after reset(), is clamped to 0.
    const double fraction = double(qint64(value()) - minimum()) / double(span);
    const int filled = int(qBound(0.0, contents.width() * fraction, double(contents.width())));
    if (filled <= 0)
        return;
    // Set while the painter is untranslated, because the contents rectangle is in widget
    // coordinates.
    painter.setClipRect(QRect(contents.left(), contents.top(), filled, contents.height()));
    painter.drawControl(QStyle::CE_ProgressBar, option);
    painter.translate(labelOffset);
    option.palette.setBrush(QPalette::Text, QBrush(QColor("#333333")));
    painter.drawControl(QStyle::CE_ProgressBarLabel, option);
}
