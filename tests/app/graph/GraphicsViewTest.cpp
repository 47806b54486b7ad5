// The graph view: its settings, zoom steps and limits, fitting, the stored
// rectangle, press routing, panning, the wheel, and the grid as drawn.
#include <gtest/gtest.h>

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <limits>

#include "app/snapshot/State.h"
#include "core/widgets/Palettes.h"
#include "tests/app/graph/GraphEditor.h"

using NodeNetwork::DrawGrid;
using NodeNetwork::State;
using VelloraTest::GraphEditor;
using VelloraTest::SampleNode;

namespace {

// A paint device that keeps every line drawn on it and counts the calls.
class LineRecorder : public QPaintDevice {
public:
    // QPainter sends its work to this engine instead of to pixels. AllFeatures tells the painter
    // that nothing needs emulating, so the lines arrive as lines.
    struct Engine : QPaintEngine {
        Engine()
            : QPaintEngine(QPaintEngine::AllFeatures)
        {
        }
        // Has to be true: when an engine's begin fails, the painter stays inactive and draws
        // nothing.
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        // Pure virtual in QPaintEngine, so it needs a body even though no pixmap is recorded.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        // Each call adds one to the count whatever the number of lines, so a test can tell one
        // batch from many. The parameter hides the member of the same name, hence this->. Integer
        // lines end up here too, since the base class converts them to QLineF.
        void drawLines(const QLineF* lines, int count) override
        {
            ++calls;
            this->lines.insert(this->lines.end(), lines, lines + count);
        }
        Type type() const override { return User; }
        int calls = 0;
        std::vector<QLineF> lines;
    };

    QPaintEngine* paintEngine() const override { return &engine; }
    // The painter asks the device for its size and resolution when it begins: 1000 by 1000 at 96
    // dpi in both the logical and the physical values.
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 1000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        default:
            return 1;
        }
    }

    // A copy of what was recorded, because the device and its engine are gone once draw returns.
    struct Drawn {
        int calls;
        std::vector<QLineF> lines;
    };
    // The lines DrawGrid draws for one call.
    static Drawn draw(const QRectF& rect, int spacing)
    {
        // Declared before the painter so that it is destroyed after it; a paint device must
        // outlive the painter working on it.
        LineRecorder device;
        QPainter painter(&device);
        // Turned on first, so that finding it off below shows DrawGrid itself switched it off.
        painter.setRenderHint(QPainter::Antialiasing);
        DrawGrid(&painter, rect, Qt::red, spacing);
        // The settings are checked only if something was drawn, since a refused spacing or
        // rectangle need not touch the painter. A cosmetic pen of width 0 draws lines one pixel
        // wide at any zoom.
        if (device.engine.calls > 0) {
            EXPECT_FALSE(painter.testRenderHint(QPainter::Antialiasing));
            EXPECT_EQ(painter.pen().widthF(), 0.0);
            EXPECT_TRUE(painter.pen().isCosmetic());
        }
        painter.end();
        return {device.engine.calls, device.engine.lines};
    }

    // Mutable because paintEngine() is const but has to return a pointer through which the painter
    // changes the engine.
    mutable Engine engine;
};

// Keeps the order of drawing, so the tests compare positions and order together. The exact
// comparison works because both ends of a grid line carry the same value.
std::vector<double> verticalXs(const std::vector<QLineF>& lines)
{
    std::vector<double> xs;
    for (const QLineF& line : lines) {
        if (line.x1() == line.x2())
            xs.push_back(line.x1());
    }
    return xs;
}

// The second condition leaves out lines of no length, which verticalXs already counts, so no line
// appears in both lists.
std::vector<double> horizontalYs(const std::vector<QLineF>& lines)
{
    std::vector<double> ys;
    for (const QLineF& line : lines) {
        if (line.y1() == line.y2() && line.x1() != line.x2())
            ys.push_back(line.y1());
    }
    return ys;
}

// The view, scene and graph come from GraphEditor. Each test gets a fresh fixture, so zoom,
// selection and scroll position do not carry over.
class GraphicsView : public ::testing::Test, public GraphEditor {
protected:
    // The scene point shown in the middle of the viewport.
    QPointF middle() const
    {
        return view.mapToScene(QPoint(view.viewport()->width() / 2, view.viewport()->height() / 2));
    }
    // How far from the viewport's middle the scene point is shown, in pixels.
    double pixelsFromMiddle(QPointF scenePoint) const
    {
        // Measured on the screen and not in the scene, so that one tolerance in pixels means the
        // same at every zoom step.
        return QLineF(QPointF(view.mapFromScene(scenePoint)),
                      QPointF(view.viewport()->width() / 2, view.viewport()->height() / 2))
            .length();
    }
};

} // namespace

TEST(DrawGrid, LinesFromTheFirstMultipleAtOrBeforeTheEdge)
{
    // The left edge 50.5 floors to 50, and the multiple of 41 at or before it is 41. Then come 82
    // and 123; 164 would lie past the right edge at 150. From the top edge 0 the rows are 0, 41
    // and 82.
    const auto grid = LineRecorder::draw(QRectF(50.5, 0, 100, 100), 41);
    EXPECT_EQ(grid.calls, 1);
    EXPECT_EQ(verticalXs(grid.lines), (std::vector<double>{41, 82, 123}));
    EXPECT_EQ(horizontalYs(grid.lines), (std::vector<double>{0, 41, 82}));
    // Each line spans the rectangle, floored.
    EXPECT_EQ(grid.lines.front(), QLineF(41, 0, 41, 100));
    // The first line is vertical and the last horizontal: all columns are drawn before the rows.
    EXPECT_EQ(grid.lines.back(), QLineF(50, 82, 150, 82));

    const auto negative = LineRecorder::draw(QRectF(-50.5, -50.5, 100, 100), 41);
    EXPECT_EQ(verticalXs(negative.lines), (std::vector<double>{-42, -1, 40}));
    EXPECT_EQ(horizontalYs(negative.lines), (std::vector<double>{-42, -1, 40}));

    // More than 256 lines still go in one call.
    EXPECT_EQ(LineRecorder::draw(QRectF(0, 0, 41 * 300, 10), 41).calls, 1);
}

TEST(DrawGrid, SpacingsBelowOneAndEndlessRectanglesDrawNothing)
{
    // With a step of 0 or less, a walk from the left edge would never reach the right one.
    for (int spacing : {0, -41}) {
        const auto grid = LineRecorder::draw(QRectF(0, 0, 100, 100), spacing);
        EXPECT_TRUE(grid.lines.empty()) << spacing;
    }
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(LineRecorder::draw(QRectF(0, 0, inf, 100), 41).lines.empty());
    // So far out that a float no longer grows by the spacing: the walk ends.
    const auto far = LineRecorder::draw(QRectF(1e12, 0, 100, 100), 41);
    // Near 1e12 neighbouring floats are 65536 apart, so adding 41 gives the same number again. The
    // bound is loose on purpose: it asks that the walk ends, not for exact lines.
    EXPECT_LE(far.lines.size(), 10u);
}

TEST_F(GraphicsView, Construction)
{
    // Hidden, but still in use: the bars hold the scroll position and range, which the zoom test
    // reads.
    EXPECT_EQ(view.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(view.viewportUpdateMode(), QGraphicsView::BoundingRectViewportUpdate);
    // With no anchor Qt does not move the view when the transform changes, so keeping the centre
    // or the point under the mouse is up to the view's own code.
    EXPECT_EQ(view.transformationAnchor(), QGraphicsView::NoAnchor);
    EXPECT_EQ(view.sceneRect(), QRectF(0, 0, 100000, 100000));
    EXPECT_TRUE(view.viewport()->hasMouseTracking());
    EXPECT_TRUE(view.renderHints().testFlag(QPainter::Antialiasing));
    EXPECT_TRUE(view.renderHints().testFlag(QPainter::TextAntialiasing));
    EXPECT_TRUE(view.renderHints().testFlag(QPainter::SmoothPixmapTransform));
    EXPECT_EQ(view.backgroundBrush().color(), StylePalette::CanvasBackground);
    // Without an index the scene keeps no search tree that would need updating whenever an item
    // moves.
    EXPECT_EQ(scene.itemIndexMethod(), QGraphicsScene::NoIndex);
    EXPECT_EQ(view.zoomStep(), 0);

    // Resizing or showing again leaves the view where it is.
    ASSERT_TRUE(show());
    view.centerOn(3000, 2000);
    const QPointF corner = view.mapToScene(QPoint(0, 0));
    view.resize(1000, 800);
    view.hide();
    ASSERT_TRUE(show());
    EXPECT_EQ(view.viewport()->size(), QSize(1000, 800));
    EXPECT_EQ(view.mapToScene(QPoint(0, 0)), corner);
}

TEST_F(GraphicsView, ZoomStepsStopAtTheirLimitsAndKeepTheCentre)
{
    ASSERT_TRUE(show());
    view.centerOn(5000, 5000);
    const QPointF centre = middle();
    const int range = view.horizontalScrollBar()->maximum();
    // Each step multiplies the scale by 1.5 and the highest is 3, so five of the eight calls do
    // nothing: 1.5 cubed is 3.375. Three steps out then reach 0, which shows the extra calls were
    // not counted.
    for (int i = 0; i < 8; ++i)
        view.zoomIn();
    EXPECT_EQ(view.zoomStep(), 3);
    EXPECT_FLOAT_EQ(view.zoomScale(), 3.375f);
    EXPECT_DOUBLE_EQ(view.transform().m11(), 3.375);
    for (int i = 0; i < 3; ++i)
        view.zoomOut();
    EXPECT_EQ(view.zoomStep(), 0);
    EXPECT_LT(QLineF(middle(), centre).length(), 1.5);

    // Zooming changes the scroll range, since the scaled scene has another size in pixels. The
    // centre has to survive that change as well.
    view.zoomIn();
    EXPECT_NE(view.horizontalScrollBar()->maximum(), range);
    view.zoomOut();
    EXPECT_LT(QLineF(middle(), centre).length(), 1.5);

    // From 0 five steps reach the lowest, -5, and the other four are ignored. The scale there is
    // 1.5 to the power -5, about 0.13.
    for (int i = 0; i < 9; ++i)
        view.zoomOut();
    EXPECT_EQ(view.zoomStep(), -5);
    const QTransform lowest = view.transform();
    view.zoomOut();
    EXPECT_EQ(view.zoomStep(), -5);
    EXPECT_EQ(view.transform(), lowest);
    EXPECT_NEAR(lowest.m11(), std::pow(1.5, -5), 1e-9);

    // From -4, four steps in.
    view.zoomIn();
    ASSERT_EQ(view.zoomStep(), -4);
    view.resetZoom();
    EXPECT_EQ(view.zoomStep(), 0);
    EXPECT_NEAR(view.transform().m11(), 1.0, 1e-9);
}

TEST_F(GraphicsView, FitPicksTheLargestStepThatFits)
{
    struct Case {
        QSize viewport;
        QSizeF rect;
        int step;
    };
    // The trailing notes give viewport size over rectangle size. For 1/3 the step is -3, as 1.5 to
    // the power -3 is about 0.296 and step -2, about 0.444, would be too large. 1/20 is below the
    // lowest scale, so the step stays at -5 and the rectangle is not shown whole. With a side of 0
    // the other decides: 900/1800 is 0.5, which gives -2.
    const Case cases[] = {
        {{1200, 900}, {800, 600}, 0},      // 1.5
        {{1800, 1350}, {800, 600}, 2},     // 2.25
        {{1200, 900}, {3600, 2700}, -3},   // 1/3
        {{1200, 900}, {24000, 18000}, -5}, // 1/20
        {{1200, 900}, {1200, 900}, 0},     // exactly 1
        {{1200, 900}, {0, 0}, 3},          // nothing to fit: all the way in
        {{1200, 900}, {0, 1800}, -2},      // one side 0: fitted by the other
        {{1200, 900}, {1800, 1350}, -1},   // 2/3
    };
    ASSERT_TRUE(show());
    for (const Case& c : cases) {
        // Resized before fitting, since the fit depends on the viewport's size. The zoom left by
        // the previous case is kept, so the result must not depend on where the view started.
        view.resize(c.viewport);
        const QRectF rect(QPointF(2000, 1000), c.rect);
        view.fitRect(rect);
        // Centred to within the whole pixels each zoom step rounds to.
        EXPECT_EQ(view.zoomStep(), c.step) << c.rect.width();
        EXPECT_LT(pixelsFromMiddle(rect.center()), 4.0) << c.rect.width();
    }

    // A rectangle that is not finite changes nothing.
    const QTransform kept = view.transform();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    view.fitRect(QRectF(nan, 0, 100, 100));
    view.fitRect(QRectF(0, 0, std::numeric_limits<double>::infinity(), 100));
    EXPECT_EQ(view.transform(), kept);
}

TEST_F(GraphicsView, SaveAndLoadTheVisibleRectangle)
{
    ASSERT_TRUE(show());
    SampleNode* a = add("A", {1000, 1000});
    add("B", {5000, 3000});
    // Gives the view a known step to save, different from the 0 that resetZoom sets before
    // loading.
    view.fitRect(QRectF(3000, 3000, 500, 375));
    ASSERT_EQ(view.zoomStep(), 2);
    State state;
    view.save(state);
    // The stored rectangle is in scene units: the viewport's corners mapped through the current
    // zoom and scroll position.
    EXPECT_EQ(state.graphView, view.mapToScene(view.viewport()->rect()).boundingRect());

    view.resetZoom();
    view.centerOn(0, 0);
    view.load(state);
    EXPECT_EQ(view.zoomStep(), 2);
    EXPECT_LT(pixelsFromMiddle(state.graphView.center()), 4.0);

    // Without area, or not finite (a damaged project file), all nodes are fitted.
    const QRectF all = graph.nodesBoundingRect();
    // The first has no width but is finite. fitRect would fit such a rectangle by its other side,
    // while load takes it as nothing stored.
    for (const QRectF& stored : {QRectF(3000, 3000, 0, 450), QRectF(0, 0, std::nan(""), 10)}) {
        // Moves the view away each time, so the fit from the previous round cannot satisfy the
        // check.
        view.centerOn(0, 0);
        state.graphView = stored;
        view.load(state);
        EXPECT_LT(pixelsFromMiddle(all.center()), 4.0);
    }

    // The selection alone.
    graph.selectNodes({a}, false);
    view.fitSelectedNode();
    EXPECT_LT(pixelsFromMiddle(a->sceneBoundingRect().center()), 4.0);
}

TEST_F(GraphicsView, PressesGoToItemsOrPanTheView)
{
    ASSERT_TRUE(show());
    SampleNode* a = add("A", {100, 100});
    SampleNode* b = add("B", {700, 100});
    link(a, b);
    view.centerOn(600, 400);
    QWidget* viewport = view.viewport();
    const QPoint onNode = view.mapFromScene(a->sceneBoundingRect().center() + QPointF(0, 20));
    const QPoint onLine = view.mapFromScene(graph.connections()[0].tether->path().pointAtPercent(0.5));
    const QPoint empty = view.mapFromScene(QPointF(400, 800));
    // Mapping to whole pixels can move the point off the curve, so the test first makes sure that
    // the line is still under it.
    ASSERT_TRUE(graph.connections()[0].tether->contains(
        graph.connections()[0].tether->mapFromScene(view.mapToScene(onLine))));

    // Control and the left button on a node pan; with Alt too the node takes it.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ControlModifier, onNode);
    EXPECT_TRUE(view.isPanning());
    EXPECT_FALSE(a->isSelected());
    // The override cursor belongs to the whole application, so the release has to take it off
    // again, as checked below.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ControlModifier, onNode);
    EXPECT_FALSE(view.isPanning());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Control and Alt together are the ungroup modifiers, so this press has to reach the node
    // instead of starting a pan.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, onNode);
    EXPECT_FALSE(view.isPanning());
    EXPECT_TRUE(a->isSelected());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier, onNode);

    // The middle button: the node over a node, a pan over a line or nothing.
    QTest::mousePress(viewport, Qt::MiddleButton, Qt::NoModifier, onNode);
    EXPECT_FALSE(view.isPanning());
    QTest::mouseRelease(viewport, Qt::MiddleButton, Qt::NoModifier, onNode);
    for (const QPoint& point : {onLine, empty}) {
        QTest::mousePress(viewport, Qt::MiddleButton, Qt::NoModifier, point);
        EXPECT_TRUE(view.isPanning());
        QTest::mouseRelease(viewport, Qt::MiddleButton, Qt::NoModifier, point);
    }

    // A plain press on empty space is not Qt's: the selection stays.
    EXPECT_TRUE(a->isSelected());
    // A still has the selection from the Control and Alt press. A single click leaves it, while
    // the scene's tests show a double click on empty space clearing it.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    EXPECT_TRUE(a->isSelected());
}

TEST_F(GraphicsView, PanningFollowsTheMouseWithoutBounds)
{
    ASSERT_TRUE(show());
    // At scale 1.5 a pixel is two thirds of a scene unit, so a pan that took pixels for scene
    // units would lose the grabbed point.
    view.zoomIn();
    view.centerOn(200, 200);
    QWidget* viewport = view.viewport();
    const QPoint start(600, 450);
    const QPointF grabbed = view.mapToScene(start);
    QTest::mousePress(viewport, Qt::MiddleButton, Qt::NoModifier, start);
    // Far beyond the scene's own rectangle (it starts at 0, 0).
    for (const QPoint& to : {QPoint(900, 700), QPoint(1150, 880)}) {
        // Built by hand to set both button values: a move has no button of its own, but the middle
        // one must be reported as held.
        QMouseEvent move(QEvent::MouseMove, to, Qt::NoButton, Qt::MiddleButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
        EXPECT_LT(QLineF(view.mapToScene(to), grabbed).length(), 1.0);
    }
    QTest::mouseRelease(viewport, Qt::MiddleButton, Qt::NoModifier, QPoint(1150, 880));
    // The mouse went 550 pixels to the right, about 367 scene units, which brings the view's left
    // edge below 0, outside the scene rectangle.
    EXPECT_LT(view.mapToScene(QPoint(0, 0)).x(), 0);
}

TEST_F(GraphicsView, TheWheelZoomsAboutTheMouseOnlyWithControl)
{
    ASSERT_TRUE(show());
    view.centerOn(3000, 3000);
    QWidget* viewport = view.viewport();
    const QPoint at(300, 200);
    const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
        // Only the angle delta is filled in; 120 is one notch of an ordinary wheel. The pixel
        // delta stays empty.
        QWheelEvent event(QPointF(at), QPointF(viewport->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &event);
    };
    const QTransform before = view.transform();
    const QPointF beforeCorner = view.mapToScene(QPoint(0, 0));
    // Without Control the wheel neither zooms nor scrolls, so the corner is compared as well as
    // the transform.
    wheel(120, Qt::NoModifier);
    EXPECT_EQ(view.transform(), before);
    EXPECT_EQ(view.mapToScene(QPoint(0, 0)), beforeCorner);

    // Each step keeps the scene point under the mouse, to within the whole
    // pixels the scroll bars move in.
    const auto zoomKeepsPointUnderMouse = [&](int delta, int step) {
        // Read before the wheel event and mapped back after it: the distance from the mouse is the
        // drift caused by this one step.
        const QPointF under = view.mapToScene(at);
        wheel(delta, Qt::ControlModifier);
        EXPECT_EQ(view.zoomStep(), step);
        EXPECT_LT(QLineF(QPointF(view.mapFromScene(under)), QPointF(at)).length(), 2.5) << delta;
    };
    // The calls build on each other and depend on their order: from 0 to 1, back to 0, then to -1.
    zoomKeepsPointUnderMouse(120, 1);
    zoomKeepsPointUnderMouse(0, 0); // no delta zooms out
    zoomKeepsPointUnderMouse(-120, -1);
}
