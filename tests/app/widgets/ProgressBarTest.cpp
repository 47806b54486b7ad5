#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionProgressBar>

#include <vector>

#include "app/widgets/ProgressBar.h"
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

const QColor Dark("#333333");
const QColor Marker(255, 0, 255);

// The application's style, recording every progress-bar label with its text
// and text colours. Whole bars are painted as a flat marker colour over their
// rectangle and labels are not painted at all, so a picture shows exactly
// where a bar was let through.
class MarkingStyle : public QProxyStyle {
public:
    struct Label {
        QString text;
        QColor textColour, highlightedText;
    };
    std::vector<Label> labels;

    MarkingStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        if (element == CE_ProgressBarLabel) {
            const_cast<MarkingStyle*>(this)->labels.push_back(
                {qstyleoption_cast<const QStyleOptionProgressBar*>(option)->text,
                 option->palette.color(QPalette::Text), option->palette.color(QPalette::HighlightedText)});
            return;
        }
        if (element == CE_ProgressBar) {
            painter->fillRect(option->rect, Marker);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

struct MarkedBar {
    MarkingStyle* style = new MarkingStyle;
    ProgressBar bar;
    QRect contents;

    MarkedBar(int minimum, int maximum, int value, const QString& prefix = QString())
    {
        QApplication::setStyle(style);
        bar.setRange(minimum, maximum);
        bar.setValue(value);
        bar.setPrefix(prefix);
        bar.resize(200, 24);
        QStyleOptionProgressBar option;
        option.initFrom(&bar);
        contents = style->subElementRect(QStyle::SE_ProgressBarContents, &option, &bar);
    }

    // The columns, along the middle row, where the marker shows.
    std::pair<int, int> markedColumns()
    {
        const QImage picture = bar.grab().toImage();
        int first = -1, last = -1;
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixelColor(x, picture.height() / 2) == Marker) {
                if (first < 0)
                    first = x;
                last = x;
            }
        return {first, last};
    }
};

} // namespace

// The text is the prefix followed by what the style shows for the value; it
// is drawn in the palette's text colour, and once more in dark grey for the
// filled part.
TEST(ProgressBar, DrawsThePrefixedTextInTwoColours)
{
    MarkedBar marked(0, 100, 42, "Saving ");
    marked.bar.grab();
    EXPECT_EQ(marked.bar.text(), "42%");
    const QString text = "Saving " + marked.bar.text();

    std::vector<QColor> colours;
    for (const auto& label : marked.style->labels)
        if (label.text == text)
            colours.push_back(label.textColour);
    const QColor textColour = QGuiApplication::palette().color(QPalette::Text);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0], textColour);
    EXPECT_EQ(colours[1], Dark);
    EXPECT_EQ(marked.style->labels.back().highlightedText, Dark);
}

// The filled part is the share of the value in the bar's contents; ranges
// without room for one (a busy indicator, a reset bar) fill nothing.
TEST(ProgressBar, FillsTheShareOfTheValue)
{
    struct Case {
        int minimum, maximum, value;
        double share; // < 0: nothing filled
    };
    for (const Case& c : {Case{0, 100, 42, 0.42}, Case{0, 100, 100, 1.0}, Case{0, 100, 1, 0.01},
                          Case{0, 100, 0, -1}, Case{50, 150, 75, 0.25}, Case{5, 5, 5, -1}, Case{0, 0, 0, -1}}) {
        SCOPED_TRACE(testing::Message() << c.minimum << ".." << c.maximum << " at " << c.value);
        MarkedBar marked(c.minimum, c.maximum, c.value);
        const auto columns = marked.markedColumns();
        if (c.share < 0) {
            EXPECT_EQ(columns.first, -1);
            continue;
        }
        EXPECT_EQ(columns.first, marked.contents.left());
        EXPECT_EQ(columns.second, marked.contents.left() + int(marked.contents.width() * c.share) - 1);
    }

    MarkedBar reset(0, 100, 42);
    reset.bar.reset();
    EXPECT_EQ(reset.markedColumns().first, -1);
}

// With the real style, nothing of the filled part's drawing reaches the empty
// part: there the bar looks as it does with nothing filled.
TEST(ProgressBar, FilledPartStaysInsideItsShare)
{
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    auto picture = [](int value) {
        ProgressBar bar;
        bar.setFormat("Saving everything"); // the same text at every value
        bar.setTextVisible(true);
        bar.setValue(value);
        bar.resize(240, 24);
        return bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage half = picture(50), empty = picture(0);
    for (int y = 0; y < half.height(); ++y)
        for (int x = half.width() / 2 + 2; x < half.width(); ++x)
            ASSERT_EQ(half.pixel(x, y), empty.pixel(x, y)) << x << ", " << y;
}
