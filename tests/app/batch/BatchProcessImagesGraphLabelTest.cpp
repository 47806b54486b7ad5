// The graph picture of the batch dialog's "Graph" tab on its own: node
// rectangles scaled with the zoom, the outline styles, and the mouse rules
// (hover with the pointing hand; a click is a press and a release on one
// node that is not picked yet), driven by real mouse events through the
// window, also in random sequences.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <random>

#include "app/batch/BatchProcessImagesGraphLabel.h"
#include "core/widgets/Palettes.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

namespace {

// Two nodes on a 400 x 200 black picture, shown at twice its size.
class GraphLabel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // As the program registers it at start-up, for queued and spied signals.
        qRegisterMetaType<std::uint64_t>("std::uint64_t");
        QPixmap picture(400, 200);
        picture.fill(Qt::black);
        label.setPixmap(picture);
        label.setScaledContents(true);
        label.setup({{First, QRectF(10, 10, 100, 50)}, {Second, QRectF(200, 100, 80, 40)}});
        label.resize(800, 400);
        label.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&label, VelloraTest::HangTimeoutMs));
    }

    // Widget points: inside the first and second node, and on no node.
    static constexpr QPoint OnFirst{100, 60};
    static constexpr QPoint OnSecond{500, 250};
    static constexpr QPoint Empty{700, 30};

    void button(QTest::MouseAction action, QPoint at, Qt::MouseButton which = Qt::LeftButton)
    {
        QWindow* window = label.windowHandle();
        QTest::mouseEvent(action, window, which, Qt::NoModifier, at);
    }

    static constexpr unsigned long First = 7;
    static constexpr unsigned long Second = 12;
    BatchProcessImagesGraphLabel label;
};

QColor blend(QColor over, qreal alpha)
{
    // Over black.
    return QColor(qRound(over.red() * alpha), qRound(over.green() * alpha), qRound(over.blue() * alpha));
}

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 && std::abs(a.blue() - b.blue()) <= 1;
}

} // namespace

TEST_F(GraphLabel, NodesAreFoundThroughTheZoom)
{
    EXPECT_FLOAT_EQ(label.pixmapScale(), 2.0f);
    // The first node's rectangle is (20, 20) to (220, 120) on screen, edges included.
    const struct {
        QPoint at;
        std::uint64_t node;
    } probes[] = {{{20, 20}, First},    {{220, 120}, First},  {{221, 60}, 0},
                  {{19, 60}, 0},        {{400, 200}, Second}, {{560, 280}, Second},
                  {{561, 280}, 0},      {{700, 30}, 0}};
    for (const auto& probe : probes)
        EXPECT_EQ(label.nodeAtPoint(probe.at), probe.node) << probe.at.x() << ", " << probe.at.y();

    label.resize(200, 100);
    EXPECT_FLOAT_EQ(label.pixmapScale(), 0.5f);
    EXPECT_EQ(label.nodeAtPoint({5, 5}), First);
    EXPECT_EQ(label.nodeAtPoint({60, 5}), 0u);

    // Without a picture nothing is found and the zoom is 0, not a division by zero.
    label.setPixmap(QPixmap());
    EXPECT_EQ(label.pixmapScale(), 0.0f);
    EXPECT_EQ(label.nodeAtPoint({0, 0}), 0u);
    EXPECT_EQ(label.nodeAtPoint({5, 5}), 0u);
}

TEST_F(GraphLabel, HoverShowsThePointingHand)
{
    EXPECT_TRUE(label.hasMouseTracking());
    VelloraTest::mouseMove(&label, OnFirst);
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    VelloraTest::mouseMove(&label, OnSecond);
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    VelloraTest::mouseMove(&label, Empty);
    EXPECT_EQ(label.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(GraphLabel, OnlyCompletedClicksOnUnpickedNodesAreAnnounced)
{
    struct Step {
        QTest::MouseAction action;
        QPoint at;
        Qt::MouseButton button;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::uint64_t> clicked;
    };
    const auto press = [](QPoint at, Qt::MouseButton b = Qt::LeftButton) { return Step{QTest::MousePress, at, b}; };
    const auto release = [](QPoint at, Qt::MouseButton b = Qt::LeftButton) {
        return Step{QTest::MouseRelease, at, b};
    };
    const auto move = [](QPoint at) { return Step{QTest::MouseMove, at, Qt::NoButton}; };
    const Case cases[] = {
        {"click", {press(OnFirst), release(OnFirst + QPoint(30, 5))}, {First}},
        {"any button", {press(OnSecond, Qt::RightButton), release(OnSecond, Qt::RightButton)}, {Second}},
        {"released on another node", {press(OnFirst), release(OnSecond)}, {}},
        {"released on no node", {press(OnFirst), release(Empty)}, {}},
        {"pressed on no node", {press(Empty), release(OnFirst)}, {}},
        {"out and back while held", {press(OnFirst), move(Empty), move(OnFirst), release(OnFirst)}, {First}},
        {"two clicks", {press(OnFirst), release(OnFirst), press(OnSecond), release(OnSecond)}, {First, Second}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSignalSpy clicks(&label, &BatchProcessImagesGraphLabel::nodeClicked);
        for (const Step& step : c.steps)
            button(step.action, step.at, step.button);
        std::vector<std::uint64_t> got;
        for (const QList<QVariant>& args : clicks)
            got.push_back(args.at(0).value<std::uint64_t>());
        EXPECT_EQ(got, c.clicked);
    }

    // A picked node, of either kind, is not announced again.
    QSignalSpy clicks(&label, &BatchProcessImagesGraphLabel::nodeClicked);
    label.setSelectedImageOpenNode(First);
    label.setSelectedRawImageOpenNode(Second);
    VelloraTest::mouseClick(&label, OnFirst);
    VelloraTest::mouseClick(&label, OnSecond);
    EXPECT_EQ(clicks.count(), 0);
    label.setSelectedImageOpenNode(0);
    VelloraTest::mouseClick(&label, OnFirst);
    EXPECT_EQ(clicks.count(), 1);
}

TEST_F(GraphLabel, OutlinesShowPickedHoveredAndOtherNodes)
{
    label.setSelectedImageOpenNode(First);
    VelloraTest::mouseMove(&label, OnSecond);
    const QColor highlight = StylePalette::Highlight;
    // Whether the top edge of the second node, (400, 200) to (560, 200), shows the colour somewhere.
    const auto onTopEdge = [](const QImage& shown, QColor colour) {
        for (int x = 400; x <= 560; ++x) {
            if (near(shown.pixelColor(x, 200), colour))
                return true;
        }
        return false;
    };
    {
        const QImage shown = label.grab().toImage();
        EXPECT_FALSE(VelloraTest::saveScreenshot(shown, QStringLiteral("picked-and-hovered")).isEmpty());
        // Picked: solid opaque outline, a quarter of the highlight inside.
        for (const QPoint& edge : {QPoint(20, 20), QPoint(120, 20), QPoint(220, 70), QPoint(120, 120)})
            EXPECT_EQ(shown.pixelColor(edge), highlight) << edge.x() << ", " << edge.y();
        EXPECT_TRUE(near(shown.pixelColor(100, 60), blend(highlight, 0.25)));
        // Hovered: dashed at 0.9 over a tenth inside; the gaps show the inside.
        const QColor inside = blend(highlight, 0.1);
        EXPECT_TRUE(near(shown.pixelColor(500, 250), inside));
        EXPECT_TRUE(onTopEdge(shown, QColor(233, 186, 0)));
        EXPECT_TRUE(onTopEdge(shown, inside));
    }
    VelloraTest::mouseMove(&label, Empty);
    {
        const QImage shown = label.grab().toImage();
        // Neither picked nor hovered: dashed at 0.8, nothing inside.
        EXPECT_EQ(shown.pixelColor(500, 250), QColor(Qt::black));
        EXPECT_TRUE(onTopEdge(shown, blend(highlight, 0.8)));
        EXPECT_TRUE(onTopEdge(shown, QColor(Qt::black)));
    }
}

TEST_F(GraphLabel, RandomMouseSequencesAnnounceOnlyCompletedClicks)
{
    // The test's own reading of the geometry: which node a point lies on.
    const auto nodeAt = [](QPoint p) -> std::uint64_t {
        if (QRectF(20, 20, 200, 100).contains(p))
            return First;
        if (QRectF(400, 200, 160, 80).contains(p))
            return Second;
        return 0;
    };
    for (unsigned int seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        const QPoint targets[] = {OnFirst, OnSecond, Empty, {20, 20}, {220, 120}, {221, 121}, {560, 280}};
        const auto point = [&] {
            return pick(3) == 0 ? QPoint(pick(800), pick(400)) : targets[pick(int(std::size(targets)))];
        };

        QSignalSpy clicks(&label, &BatchProcessImagesGraphLabel::nodeClicked);
        std::vector<std::uint64_t> expected;
        std::uint64_t pickedImage = 0;
        std::uint64_t pickedRaw = 0;
        std::uint64_t pressedOn = 0;
        bool held = false;
        for (int step = 0; step < 200; ++step) {
            const QPoint at = point();
            switch (pick(5)) {
            case 0:
            case 1:
                if (held)
                    break;
                button(QTest::MousePress, at);
                held = true;
                pressedOn = nodeAt(at);
                break;
            case 2:
                if (!held)
                    break;
                button(QTest::MouseRelease, at);
                held = false;
                if (pressedOn != 0 && nodeAt(at) == pressedOn && pressedOn != pickedImage && pressedOn != pickedRaw)
                    expected.push_back(pressedOn);
                break;
            case 3:
                button(QTest::MouseMove, at);
                break;
            default:
                // The dialog picks what was clicked, or the user changes a combo box.
                if (pick(2) == 0) {
                    const std::uint64_t choices[] = {0, First, Second};
                    pickedImage = choices[pick(3)];
                    label.setSelectedImageOpenNode(pickedImage);
                } else {
                    pickedRaw = pick(2) == 0 ? 0 : Second;
                    label.setSelectedRawImageOpenNode(pickedRaw);
                }
            }
        }
        if (held)
            button(QTest::MouseRelease, Empty);
        std::vector<std::uint64_t> got;
        for (const QList<QVariant>& args : clicks)
            got.push_back(args.at(0).value<std::uint64_t>());
        EXPECT_EQ(got, expected);
        label.setSelectedImageOpenNode(0);
        label.setSelectedRawImageOpenNode(0);
    }
}
