/*
 * Checks the curves editor by sending synthetic mouse and key events and comparing the knot lists
 * that result. Area holds a 320 x 320 CurvesWidget inside a KeyParent; its helpers deliver events
 * straight to the widget, and knots() reads back the shown channel. KnotX and KnotY turn pixel
 * positions into knot values, so expected lists follow from the pointer positions. A drag must be
 * sent as press, moves, release, because the press picks the knot that later moves act on. The
 * last test covers CurvesEditorWidget, which puts two gradient bars beside the curves area.
 */
#include "core/widgets/CurvesWidget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "core/widgets/CurvesEditorWidget.h"
#include "core/widgets/GradientWidget.h"
#include "core/widgets/Palettes.h"
#include "tests/support/TestImages.h"

using Vellora::Curve;
using Vellora::Curves;
using Vellora::CurvesEditorWidget;
using Vellora::CurvesWidget;
using Point = Vellora::CubicBezierSpline::Point;

namespace {

const Curve Identity = {{0, 0}, {65535, 65535}};

// Records the keys that reach it.
class KeyParent : public QWidget {
public:
    QList<int> keys;

protected:
    // Qt offers a key press to the parent widget when the child ignores it, so a key recorded here
    // is one the curves widget did not accept. The base class is not called, which ends the key's
    // journey here.
    void keyPressEvent(QKeyEvent* event) override { keys.append(event->key()); }
};

// A 320 x 320 editing area, positions given exactly (fractions of pixels too).
struct Area {
    Area()
    {
        // The parent owns the widget and deletes it along with the Area, so the raw pointer needs
        // no cleanup.
        curves = new CurvesWidget(&parent);
        // The size is part of the arithmetic: KnotX and KnotY divide by 320, so another size here
        // would make every expected knot in the tests wrong.
        curves->setGeometry(0, 0, 320, 320);
        parent.resize(320, 320);
    }

    void send(QEvent::Type type, QPointF position, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // One position serves as local, window and global point. The widget sits at (0, 0) in its
        // parent, and the tests only reason in the widget's own coordinates, so the three need not
        // be told apart.
        QMouseEvent event(type, position, position, position, button, buttons, Qt::NoModifier);
        // sendEvent delivers synchronously, so the knots can be compared right after the call
        // without running an event loop. It also reaches positions outside the widget, such as x =
        // -50, which the drag tests need.
        QApplication::sendEvent(curves, &event);
    }
    void press(QPointF p) { send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    // Qt reports a move with no causing button and the held ones in the button set. A release is
    // the reverse: it names the left button as the cause but no longer lists it as held.
    void move(QPointF p) { send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void release(QPointF p) { send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    void click(QPointF p)
    {
        press(p);
        release(p);
    }
    void key(int key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(curves, &event);
    }
    Curve knots() const { return curves->cubicSplineKnots(curves->channel()); }
    // Replaces all four channels: the master curve gets the given knots and red, green and blue go
    // back to identity. knots() reads the shown channel, so it returns what was set here only
    // while RGB is shown, as it is in a new Area.
    void setRgb(const Curve& knots) { curves->setCurves(Curves{knots, Identity, Identity, Identity}); }

    KeyParent parent;
    CurvesWidget* curves = nullptr;
};

// The knot a position maps to, as the widget computes it.
int KnotX(double px) { return int(px / 320.0 * 65535.0); }
// The pixel axis points down and the knot axis up, hence 320 - py: py = 100 gives 65535 * 220 /
// 320, cut to 45055. The clamp holds positions above or below the widget to the 0..65535 range;
// KnotX has no such clamp, so it suits only positions inside.
int KnotY(double py) { return std::clamp(int(65535.0 * (320.0 - py) / 320.0), 0, 65535); }

bool StrictlyAscending(const Curve& knots)
{
    // Starting at 1 and looking back avoids size() - 1, which would wrap around for an empty list.
    // Lists with no knot or one knot count as ascending; two knots with equal x do not.
    for (std::size_t i = 1; i < knots.size(); ++i)
        if (knots[i - 1].x >= knots[i].x)
            return false;
    return true;
}

} // namespace

TEST(CurvesWidget, StartsWithFourIdentityCurves)
{
    CurvesWidget curves;
    // The casts rely on the four channels having the values 0 to 3.
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(curves.cubicSplineKnots(CurvesWidget::Channel(channel)), Identity) << channel;
    EXPECT_EQ(curves.channel(), CurvesWidget::RGB);
    EXPECT_EQ(curves.sizeHint(), QSize(320, 320));
    EXPECT_EQ(curves.focusPolicy(), Qt::ClickFocus);
    // With mouse tracking on, Qt also sends moves while no button is held, so the widget has to
    // tell a hover from a drag itself.
    EXPECT_TRUE(curves.testAttribute(Qt::WA_MouseTracking));
    EXPECT_EQ(curves.selectedKnotIndex(), -1);

    CurvesEditorWidget editor;
    const Curves expected{Identity, Identity, Identity, Identity};
    EXPECT_EQ(editor.curves(), expected);
}

TEST(CurvesWidget, PressGrabsWithin3276ElseInserts)
{
    // A press at x = 100 px is knot x 20479; only the distance in x counts.
    const int pressed = KnotX(100);
    ASSERT_EQ(pressed, 20479);
    struct Case {
        int knotX;
        bool grabs;
    };
    // The grab distance includes its limit. With the press at 20479, knots at 23755 and 17203 are
    // 3276 away and get grabbed, while 23756 and 17202 are 3277 away and leave room for a new
    // knot.
    const Case cases[] = {{pressed + 3276, true}, {pressed + 3277, false}, {pressed - 3276, true},
                          {pressed - 3277, false}, {pressed, true}};
    for (const Case& c : cases) {
        Area area;
        // The knot's y of 60000 is far from the pressed 32767, so a grab shows that height plays
        // no part in the distance. It also means that even the case with equal x changes the list
        // and must announce it.
        area.setRgb({{0, 0}, {c.knotX, 60000}, {65535, 65535}});
        QSignalSpy changed(area.curves, &CurvesWidget::knotsChanged);
        area.press(QPointF(100, 160));
        const Point moved{pressed, KnotY(160)};
        if (c.grabs) {
            EXPECT_EQ(area.knots(), (Curve{{0, 0}, moved, {65535, 65535}})) << c.knotX << ": the knot jumps";
            EXPECT_EQ(area.curves->selectedKnotIndex(), 1);
        } else {
            // The list stays sorted by x, so the new knot's index depends on the side it falls:
            // before a knot at 23756 it becomes index 1, after one at 17202 it becomes index 2.
            const Curve expected = c.knotX > pressed ? Curve{{0, 0}, moved, {c.knotX, 60000}, {65535, 65535}}
                                                     : Curve{{0, 0}, {c.knotX, 60000}, moved, {65535, 65535}};
            EXPECT_EQ(area.knots(), expected) << c.knotX << ": a new knot";
            EXPECT_EQ(area.curves->selectedKnotIndex(), c.knotX > pressed ? 1 : 2);
        }
        EXPECT_EQ(area.curves->draggedKnotIndex(), area.curves->selectedKnotIndex());
        EXPECT_EQ(changed.count(), 1);
        area.release(QPointF(100, 160));
        EXPECT_EQ(area.curves->draggedKnotIndex(), -1);
        EXPECT_EQ(changed.count(), 1) << "releasing in place changes nothing";
    }
}

TEST(CurvesWidget, DraggedKnotLeavesAndReentersItsList)
{
    Area area;
    const Curve five = {{0, 0}, {16384, 16384}, {32768, 32768}, {49152, 49152}, {65535, 65535}};
    area.setRgb(five);
    QSignalSpy changed(area.curves, &CurvesWidget::knotsChanged);

    // x = 160 maps to 32767, one away from the knot at 32768.
    area.press(QPointF(160, 160)); // grabs knot 2
    ASSERT_EQ(area.knots().size(), 5u);
    // x = 250 maps to 51199, beyond 49152. An inner knot dragged past a neighbour is taken out
    // rather than reordered, so the list shrinks to four while the drag goes on.
    area.move(QPointF(250, 100)); // past knot 3 at x 49152
    EXPECT_EQ(area.knots(), (Curve{{0, 0}, {16384, 16384}, {49152, 49152}, {65535, 65535}}));
    area.move(QPointF(260, 90)); // still outside
    EXPECT_EQ(area.knots().size(), 4u);
    // x = 170 maps to 34815, again between 16384 and 49152. The knot returns at the pointer's
    // position, not where it was picked up, and regains index 2.
    area.move(QPointF(170, 100)); // back between its neighbours: its old place
    EXPECT_EQ(area.knots(),
              (Curve{{0, 0}, {16384, 16384}, {KnotX(170), KnotY(100)}, {49152, 49152}, {65535, 65535}}));
    area.move(QPointF(60, 100)); // past knot 1 on the other side
    EXPECT_EQ(area.knots(), (Curve{{0, 0}, {16384, 16384}, {49152, 49152}, {65535, 65535}}));
    area.release(QPointF(60, 100)); // released outside: gone
    EXPECT_EQ(area.knots(), (Curve{{0, 0}, {16384, 16384}, {49152, 49152}, {65535, 65535}}));
    EXPECT_EQ(area.curves->draggedKnotIndex(), -1);
    // Only a lower bound, so the test does not fix how many announcements a drag makes in total.
    EXPECT_GE(changed.count(), 5);

    // Moves without a button change nothing.
    changed.clear();
    area.move(QPointF(30, 30));
    EXPECT_EQ(changed.count(), 0);
}

TEST(CurvesWidget, EndKnotsStayInsideAndInOrder)
{
    struct Case {
        const char* name;
        QPointF press, to;
        Curve expected;
    };
    // The middle knot sits where a pointer at x = 146 px maps to.
    ASSERT_EQ(KnotX(146), 29900);
    // The middle knot matches x = 146 exactly, so the cases that aim at it test a true tie in x
    // and not merely a near miss.
    const Curve three = {{0, 0}, {29900, 40000}, {65535, 65535}};
    // Unlike inner knots, the two end knots never leave the list: they stop at the square's border
    // or one unit from their neighbour. With the neighbour at 29900, the last knot dragged to x =
    // -40 ends at 29901, and the first dragged to x = 300 ends at 29899. Their y still follows the
    // pointer, so y = 300 gives 4095.
    const Case cases[] = {
        {"last knot beyond the right edge", {319, 1}, {400, -100}, {{0, 0}, {29900, 40000}, {65535, 65535}}},
        {"first knot beyond the left edge", {0, 319}, {-50, 500}, {{0, 0}, {29900, 40000}, {65535, 65535}}},
        {"first knot up and a little right", {0, 319}, {10, 0}, {{KnotX(10), 65535}, {29900, 40000}, {65535, 65535}}},
        // Dragged onto or past the neighbour, an end knot stops one short of it.
        {"last knot onto its neighbour", {319, 1}, {146, 300}, {{0, 0}, {29900, 40000}, {29901, KnotY(300)}}},
        {"last knot far past its neighbour", {319, 1}, {-40, 300}, {{0, 0}, {29900, 40000}, {29901, KnotY(300)}}},
        {"first knot onto its neighbour", {0, 319}, {146, 20}, {{29899, KnotY(20)}, {29900, 40000}, {65535, 65535}}},
        {"first knot past its neighbour", {0, 319}, {300, 20}, {{29899, KnotY(20)}, {29900, 40000}, {65535, 65535}}},
    };
    for (const Case& c : cases) {
        Area area;
        area.setRgb(three);
        // The presses are one pixel inside the border but still grab: x = 319 maps to 65330, which
        // is 205 from the last knot. The press already moves the knot there, so a case expecting
        // the corner again depends on the move that follows.
        area.press(c.press);
        area.move(c.to);
        area.release(c.to);
        EXPECT_EQ(area.knots(), c.expected) << c.name;
        EXPECT_TRUE(StrictlyAscending(area.knots())) << c.name;
        for (const Point& knot : area.knots()) {
            EXPECT_GE(knot.y, 0) << c.name;
            EXPECT_LE(knot.y, 65535) << c.name;
        }
    }
}

TEST(CurvesWidget, DeletingKnots)
{
    struct Case {
        const char* name;
        Curve knots;
        QPointF select;
        int key;
        Curve expected;
    };
    const Curve three = {{0, 0}, {29900, 40000}, {65535, 65535}};
    // A curve keeps at least two knots, so deleting from Identity has no effect; with three knots
    // even an end knot may go, and the curve then starts or stops at 29900. The select click also
    // moves the knot it grabs, which is why the case with another key expects the middle knot at y
    // = 45055 instead of 40000.
    const Case cases[] = {
        {"two knots stay two", Identity, {320, 0}, Qt::Key_Delete, Identity},
        {"the middle knot", three, {146, 100}, Qt::Key_Delete, Identity},
        {"Backspace as well", three, {146, 100}, Qt::Key_Backspace, Identity},
        {"the first knot", three, {0, 320}, Qt::Key_Delete, {{29900, 40000}, {65535, 65535}}},
        {"the last knot", three, {320, 0}, Qt::Key_Delete, {{0, 0}, {29900, 40000}}},
        {"other keys do nothing", three, {146, 100}, Qt::Key_X, {{0, 0}, {KnotX(146), KnotY(100)}, {65535, 65535}}},
    };
    for (const Case& c : cases) {
        Area area;
        area.setRgb(c.knots);
        area.click(c.select);
        // Created after the click, because the click itself can move a knot and would be counted.
        // From here on, only the key can cause an announcement.
        QSignalSpy changed(area.curves, &CurvesWidget::knotsChanged);
        area.key(c.key);
        EXPECT_EQ(area.knots(), c.expected) << c.name;
        EXPECT_EQ(changed.count(), c.knots.size() != c.expected.size() ? 1 : 0) << c.name;
        // Holds for the keys without effect too: the refused delete on two knots and Key_X are
        // accepted by the widget instead of being passed on.
        EXPECT_TRUE(area.parent.keys.isEmpty()) << c.name << ": no key reaches the parent";
    }

    // Delete while the selected knot is dragged outside its neighbours: the
    // knot is gone already; its neighbour, now at its index, stays.
    {
        Area area;
        area.setRgb({{0, 0}, {20000, 20000}, {40000, 40000}, {65535, 65535}});
        // x = 98 maps to 20070, close enough to grab the knot at 20000. The later move to x = 250
        // maps to 51199, beyond the knot at 40000.
        area.press(QPointF(98, 200));  // knot 1
        area.move(QPointF(250, 200)); // past knot 2: out of the list
        ASSERT_EQ(area.knots().size(), 3u);
        area.key(Qt::Key_Delete);
        EXPECT_EQ(area.knots(), (Curve{{0, 0}, {40000, 40000}, {65535, 65535}}));
        EXPECT_EQ(area.curves->draggedKnotIndex(), -1);
        // x = 100 maps to 20479, between 0 and 40000, where a drag still alive would put the knot
        // back. The unchanged list proves that Delete ended the drag as well.
        area.move(QPointF(100, 100));
        area.release(QPointF(100, 100));
        EXPECT_EQ(area.knots(), (Curve{{0, 0}, {40000, 40000}, {65535, 65535}})) << "the drag ended";
    }

    // Nothing selected: nothing to delete.
    Area area;
    area.setRgb(three);
    area.curves->deleteSelectedKnot();
    EXPECT_EQ(area.knots(), three);
}

TEST(CurvesWidget, SelectionSurvivesChannelSwitches)
{
    Area area;
    const Curve four = {{0, 0}, {20000, 10000}, {40000, 50000}, {65535, 65535}};
    // Red and green get the same four knots, so the index selected in red also names a knot in
    // green.
    area.curves->setCurves(Curves{Identity, four, four, Identity});
    area.curves->setChannel(CurvesWidget::Red);
    area.click(QPointF(98, 200)); // knot 1 of red, at x 20000 (97.7 px)
    ASSERT_EQ(area.curves->selectedKnotIndex(), 1);
    area.curves->setChannel(CurvesWidget::Green);
    // The selection is one index shared by the channels, not one per channel. Index 1 chosen in
    // red therefore deletes green's knot at 20000, and red keeps its four knots.
    area.key(Qt::Key_Delete);
    EXPECT_EQ(area.curves->cubicSplineKnots(CurvesWidget::Green), (Curve{{0, 0}, {40000, 50000}, {65535, 65535}}));
    EXPECT_EQ(area.curves->cubicSplineKnots(CurvesWidget::Red).size(), 4u);

    // A drag ends on a channel switch; the selection does not.
    area.curves->setChannel(CurvesWidget::Red);
    // Grabs red's first knot, so index 0 is both selected and dragged when the channel changes.
    area.press(QPointF(0, 320));
    area.curves->setChannel(CurvesWidget::Blue);
    EXPECT_EQ(area.curves->draggedKnotIndex(), -1);
    EXPECT_EQ(area.curves->selectedKnotIndex(), 0);
    area.move(QPointF(100, 100));
    EXPECT_EQ(area.curves->cubicSplineKnots(CurvesWidget::Blue), Identity);

    // Channels outside the four are ignored.
    area.curves->setChannel(CurvesWidget::Channel(7));
    EXPECT_EQ(area.curves->channel(), CurvesWidget::Blue);
    EXPECT_TRUE(area.curves->cubicSplineKnots(CurvesWidget::Channel(-1)).empty());
}

TEST(CurvesWidget, SetCurvesMakesListsSafe)
{
    Area area;
    QSignalSpy changed(area.curves, &CurvesWidget::knotsChanged);
    // A single knot, an unsorted list with a repeated x, and values outside the square.
    area.curves->setCurves(Curves{{{30000, 30000}},
                                  {{65535, 65535}, {0, 0}, {30000, 10}, {30000, 20}},
                                  {{-5, 70000}, {70000, -3}},
                                  Identity});
    // Curves set by the program are not announced; the signal is for edits made in the widget.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(area.curves->cubicSplineKnots(CurvesWidget::RGB), Identity);
    EXPECT_EQ(area.curves->cubicSplineKnots(CurvesWidget::Red), (Curve{{0, 0}, {30000, 10}, {65535, 65535}}));
    EXPECT_EQ(area.curves->cubicSplineKnots(CurvesWidget::Green), (Curve{{0, 65535}, {65535, 0}}));

    // Dragging the former single knot's list works like any other.
    area.press(QPointF(0, 320));
    area.move(QPointF(500, 0));
    area.release(QPointF(500, 0));
    EXPECT_EQ(area.knots(), (Curve{{65534, 65535}, {65535, 65535}}));

    // A drag in progress does not outlive new curves.
    area.setRgb({{0, 0}, {10000, 10000}, {20000, 20000}, {30000, 30000}, {65535, 65535}});
    area.press(QPointF(146, 100)); // grabs knot 3
    // Replaces five knots by two while index 3 is being dragged. The drag has to end here, since
    // that index no longer exists in the new list.
    area.setRgb(Identity);
    area.move(QPointF(200, 100));
    EXPECT_EQ(area.knots(), Identity);
}

TEST(CurvesWidget, HistogramOfTheShownChannel)
{
    Area area;
    // Red everywhere at 65535, green and blue spread: lightness is its own.
    Vellora::Image image = VelloraTest::NoiseImage(64, 32, 3);
    // Pixels take four values each, so index i * 4 is the red one. Making them all equal puts the
    // whole image into a single bin, and red's highest bin must then be 64 * 32 = 2048.
    for (unsigned int i = 0; i < 64u * 32u; ++i)
        image.data[i * 4] = 65535;
    area.curves->setImage(image);
    Vellora::Image::Histogram expected;
    image.BuildHistogram(expected, false, true, true, true, true, 256);
    const auto highest = [](const std::vector<unsigned int>& bins) { return *std::max_element(bins.begin(), bins.end()); };
    EXPECT_EQ(area.curves->histogramHeight(), highest(expected.lightness)) << "the master curve shows lightness";
    area.curves->setChannel(CurvesWidget::Red);
    EXPECT_EQ(area.curves->histogramHeight(), 64u * 32u);
    area.curves->setChannel(CurvesWidget::Blue);
    EXPECT_EQ(area.curves->histogramHeight(), highest(expected.blue));

    const QImage with = area.curves->grab().toImage();
    area.curves->setImage(Vellora::Image());
    EXPECT_EQ(area.curves->histogramHeight(), 0u);
    const QImage without = area.curves->grab().toImage();
    EXPECT_NE(with, without);
    // Without a histogram only the background, the grid and the curves show; the
    // grid's lines lie at eighths.
    EXPECT_EQ(QColor(without.pixel(10, 300)), CurvesPalette::Background);
    // 320 / 8 = 40, so x = 40 and y = 280 lie on grid lines, while (10, 300) lies between them.
    // All three points keep clear of the identity diagonal, which passes x = 10 at y = 310 and x =
    // 40 at y = 280.
    EXPECT_EQ(QColor(without.pixel(40, 300)), CurvesPalette::Grid);
    EXPECT_EQ(QColor(without.pixel(10, 280)), CurvesPalette::Grid);
}

TEST(CurvesWidget, ResetAndShowAllCurves)
{
    Area area;
    area.setRgb({{0, 10}, {65535, 50000}});
    QSignalSpy changed(area.curves, &CurvesWidget::knotsChanged);
    area.curves->resetCurrentChannel();
    EXPECT_EQ(area.knots(), Identity);
    EXPECT_EQ(changed.count(), 1);

    // The red diagonal behind the white one shows only with all curves on.
    area.curves->setCurves(Curves{{{0, 0}, {65535, 30000}}, Identity, Identity, Identity});
    const auto redAt = [&](const QImage& picture) {
        int red = 0;
        for (int y = 150; y < 170; ++y) {
            const QColor c(picture.pixel(160, y));
            // The limit on green keeps white and grey pixels out of the count.
            if (c.red() > 120 && c.green() < 80)
                ++red;
        }
        return red;
    };
    EXPECT_GT(redAt(area.curves->grab().toImage()), 0);
    area.curves->showAllChannelCurves(false);
    EXPECT_EQ(redAt(area.curves->grab().toImage()), 0);
}

TEST(CurvesEditorWidget, BarsFollowTheChannel)
{
    CurvesEditorWidget editor;
    editor.resize(360, 360);
    auto* layout = qobject_cast<QGridLayout*>(editor.layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->itemAtPosition(0, 0)->widget(), editor.verticalGradientBar());
    EXPECT_EQ(layout->itemAtPosition(0, 1)->widget(), editor.curvesWidget());
    EXPECT_EQ(layout->itemAtPosition(1, 1)->widget(), editor.horizontalGradientBar());
    EXPECT_EQ(editor.verticalGradientBar()->direction(), Vellora::GradientWidget::BottomToTop);
    EXPECT_EQ(editor.horizontalGradientBar()->direction(), Vellora::GradientWidget::LeftToRight);

    // The last stop is enough to tell the gradients apart, as each one used here ends in a
    // different colour.
    const auto endColour = [](Vellora::GradientWidget* bar) {
        const auto stops = bar->stops();
        return std::array<unsigned short, 3>{stops.back().r, stops.back().g, stops.back().b};
    };
    using RGB = std::array<unsigned short, 3>;
    EXPECT_EQ(endColour(editor.verticalGradientBar()), (RGB{65535, 65535, 65535}));
    editor.setChannel(CurvesWidget::Green);
    EXPECT_EQ(endColour(editor.verticalGradientBar()), (RGB{0, 65535, 0}));
    EXPECT_EQ(endColour(editor.horizontalGradientBar()), (RGB{0, 65535, 0}));
    EXPECT_EQ(editor.curvesWidget()->channel(), CurvesWidget::Green);

    // One stop is ignored; a gradient for a hidden channel waits for it.
    editor.setChannelGradient(CurvesWidget::Green, {Vellora::GradientStop{0.5f, 1, 2, 3, 65535}});
    EXPECT_EQ(endColour(editor.verticalGradientBar()), (RGB{0, 65535, 0}));
    const std::vector<Vellora::GradientStop> warm = {{0.0f, 100, 0, 0, 65535}, {1.0f, 65535, 40000, 0, 65535}};
    // Green is shown, so the bars must keep their colour for now. The gradient is stored for red
    // and appears on both bars once red is selected.
    editor.setChannelGradient(CurvesWidget::Red, warm);
    EXPECT_EQ(endColour(editor.horizontalGradientBar()), (RGB{0, 65535, 0}));
    editor.setChannel(CurvesWidget::Red);
    EXPECT_EQ(endColour(editor.horizontalGradientBar()), (RGB{65535, 40000, 0}));
    editor.setChannelGradient(CurvesWidget::Red, {{0.0f, 0, 0, 0, 65535}, {1.0f, 1, 1, 1, 65535}});
    EXPECT_EQ(endColour(editor.verticalGradientBar()), (RGB{1, 1, 1})) << "the shown channel changes at once";

    editor.setGradientColorInterpolation(Vellora::GradientColorInterpolation::Lab);
    EXPECT_EQ(editor.verticalGradientBar()->colorInterpolation(), Vellora::GradientColorInterpolation::Lab);
    EXPECT_EQ(editor.horizontalGradientBar()->colorInterpolation(), Vellora::GradientColorInterpolation::Lab);

    // Knot edits are announced; curves come back per channel.
    QSignalSpy changed(&editor, &CurvesEditorWidget::changed);
    // The red curve is still identity at this point, so a reset is announced even when it leaves
    // the knots as they were.
    editor.resetCurrentChannel();
    EXPECT_EQ(changed.count(), 1);
    const Curve bent = {{0, 0}, {20000, 30000}, {65535, 65535}};
    editor.setCurves(Curves{Identity, bent, Identity, bent});
    // Still 1: setting curves through the editor is silent, just as it is on the widget inside.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(editor.curves(), (Curves{Identity, bent, Identity, bent}));
}
