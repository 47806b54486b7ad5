#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>
#include <QTimer>

#include <vector>

#include "app/shell/ProgressBar.h"
#include "tests/support/EventWaiter.h"

using VelloraTest::EventWaiter;

namespace {

// Bars inside a shown window, each hidden until a test shows it, as a status
// bar holds them.
struct Window {
    QWidget window;

    Window() { window.show(); }

    ProgressBar* bar()
    {
        auto* bar = new ProgressBar(&window);
        bar->hide();
        return bar;
    }
};

// Shows a second bar and waits until it is on screen. Timers fire in the order
// of their deadlines, so any show a bar still had pending from before this call
// has taken effect by then.
void WaitForAFreshShow(Window& window)
{
    ProgressBar* witness = window.bar();
    EventWaiter shown(witness, QEvent::Show);
    witness->show();
    ASSERT_TRUE(shown.wait());
}

} // namespace

TEST(ProgressBar, ShowTakesEffectAfterTheDelay)
{
    Window window;
    ProgressBar* bar = window.bar();
    EventWaiter shown(bar, QEvent::Show);
    bar->show();
    EXPECT_FALSE(bar->isVisible());
    ASSERT_TRUE(shown.wait());
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(shown.count(), 1);
}

// Even without a delay a show waits for the event loop.
TEST(ProgressBar, ZeroDelayShowsOnTheNextPassOfTheEventLoop)
{
    Window window;
    ProgressBar* bar = window.bar();
    bar->setShowDelay(0);
    EventWaiter shown(bar, QEvent::Show);
    bar->show();
    EXPECT_FALSE(bar->isVisible());
    ASSERT_TRUE(shown.wait());
    EXPECT_TRUE(bar->isVisible());
}

// An operation that ends within the delay never shows its bar, also when it
// started while the bar was already on its way out of sight.
TEST(ProgressBar, HideCancelsAPendingShow)
{
    Window window;
    ProgressBar* quick = window.bar();
    EventWaiter quickShown(quick, QEvent::Show);
    quick->show();
    quick->hide();
    EXPECT_FALSE(quick->isVisible());

    ProgressBar* visible = window.bar();
    visible->setShowDelay(0);
    EventWaiter visibleShown(visible, QEvent::Show);
    visible->show();
    ASSERT_TRUE(visibleShown.wait());
    visible->show(); // asks again while on screen
    visible->hide();
    EXPECT_FALSE(visible->isVisible()); // hiding takes effect at once

    WaitForAFreshShow(window);
    EXPECT_EQ(quickShown.count(), 0);
    EXPECT_FALSE(quick->isVisible());
    EXPECT_EQ(visibleShown.count(), 1);
    EXPECT_FALSE(visible->isVisible());
}

// A second show while one is pending keeps the first deadline; a new delay
// counts for the next show request only.
TEST(ProgressBar, PendingShowKeepsItsFirstDeadline)
{
    Window window;
    ProgressBar* bar = window.bar();
    EventWaiter shown(bar, QEvent::Show);
    bar->show();
    bar->setShowDelay(60 * 60 * 1000);
    bar->show();
    ASSERT_TRUE(shown.wait());
    EXPECT_TRUE(bar->isVisible());

    bar->hide();
    bar->show(); // an hour from now
    WaitForAFreshShow(window);
    EXPECT_FALSE(bar->isVisible());
    EXPECT_EQ(shown.count(), 1);
}

namespace {

// Records what the bar's painting asks of the style: every progress-bar label
// with its text, text colour and clip, and each whole bar drawn.
class RecordingStyle : public QProxyStyle {
public:
    struct Label {
        QString text;
        QColor colour;
        QRect clip; // null when unclipped
    };
    std::vector<Label> labels;
    std::vector<QRect> barClips;

    RecordingStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        auto* self = const_cast<RecordingStyle*>(this);
        const QRect clip = painter->hasClipping() ? painter->clipBoundingRect().toAlignedRect() : QRect();
        if (element == CE_ProgressBarLabel)
            self->labels.push_back({qstyleoption_cast<const QStyleOptionProgressBar*>(option)->text,
                                    option->palette.color(QPalette::Text), clip});
        if (element == CE_ProgressBar)
            self->barClips.push_back(clip);
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// The recording style as the application's style (the bar measures with it)
// and a bar painted once at a fixed size.
struct PaintedBar {
    RecordingStyle* style = new RecordingStyle;
    ProgressBar bar;
    QRect contents;

    PaintedBar(int minimum, int maximum, int value, const QString& prefix = QString())
    {
        QApplication::setStyle(style);
        bar.setRange(minimum, maximum);
        bar.setValue(value);
        bar.setPrefix(prefix);
        bar.resize(200, 24);
        QStyleOptionProgressBar option;
        option.initFrom(&bar);
        contents = style->subElementRect(QStyle::SE_ProgressBarContents, &option, &bar);
        style->labels.clear();
        style->barClips.clear();
        bar.grab();
    }

    std::vector<RecordingStyle::Label> labelsIn(const QColor& colour) const
    {
        std::vector<RecordingStyle::Label> found;
        for (const auto& label : style->labels)
            if (label.colour == colour)
                found.push_back(label);
        return found;
    }
};

const QColor FilledText("#333333");

} // namespace

// The text is the prefix followed by what the style shows for the value; it
// is drawn whole in the palette's text colour, and again in dark grey clipped
// to the filled part of the bar.
TEST(ProgressBar, DrawsThePrefixedTextInTwoColours)
{
    PaintedBar painted(0, 100, 42, "Saving ");
    const QString text = "Saving " + painted.bar.text();
    EXPECT_EQ(painted.bar.text(), "42%");

    bool wholeInTextColour = false;
    for (const auto& label : painted.labelsIn(QGuiApplication::palette().color(QPalette::Text)))
        wholeInTextColour |= label.text == text && label.clip.isNull();
    EXPECT_TRUE(wholeInTextColour);

    const QRect filled(painted.contents.left(), painted.contents.top(), painted.contents.width() * 42 / 100,
                       painted.contents.height());
    const auto dark = painted.labelsIn(FilledText);
    ASSERT_EQ(dark.size(), 1u);
    EXPECT_EQ(dark.front().text.toStdString(), text.toStdString());
    EXPECT_EQ(dark.front().clip, filled);
    ASSERT_FALSE(painted.style->barClips.empty());
    EXPECT_EQ(painted.style->barClips.back(), filled);
}

// How much of the bar is filled, in pixels of its contents; ranges without
// room for a filled part (a busy indicator, a reset bar) fill nothing.
TEST(ProgressBar, FillsTheShareOfTheValue)
{
    struct Case {
        int minimum, maximum, value;
        double share; // < 0: no filled part is drawn
    };
    for (const Case& c : {Case{0, 100, 42, 0.42}, Case{0, 100, 100, 1.0}, Case{0, 100, 1, 0.01},
                          Case{0, 100, 0, -1}, Case{50, 150, 75, 0.25}, Case{5, 5, 5, -1}, Case{0, 0, 0, -1}}) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " at " << c.value);
        PaintedBar painted(c.minimum, c.maximum, c.value);
        const auto dark = painted.labelsIn(FilledText);
        if (c.share < 0) {
            EXPECT_TRUE(dark.empty());
            continue;
        }
        ASSERT_EQ(dark.size(), 1u);
        EXPECT_EQ(dark.front().clip.width(), int(painted.contents.width() * c.share));
    }

    PaintedBar reset(0, 100, 42);
    reset.bar.reset();
    reset.style->labels.clear();
    reset.bar.grab();
    EXPECT_TRUE(reset.labelsIn(FilledText).empty());
}
