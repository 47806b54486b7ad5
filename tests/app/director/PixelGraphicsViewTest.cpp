// The canvas geometry of the central view: fit zoom, render size and its
// signal, centring, clamping, zoom about a fixed point, zoom to a rectangle,
// zoom bounds, the regions an update converts, and the canvas rectangle in
// the snapshot. The view is detached from the director: the tests play its
// signals. 800 x 600 view: contents (0, 0, 800, 600), centre lines x 399, y 299.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <climits>
#include <random>

#include "app/snapshot/State.h"
#include "tests/app/director/CanvasViewFixture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestImages.h"

using VelloraTest::CanvasViewFixture;

namespace {

class CanvasGeometry : public CanvasViewFixture {
protected:
    CanvasGeometry() { detach(); }

    // A canvas of that real size, first arrival (centred).
    void arrive(QSize real) { view->renderSizeUpdated(real, QSize()); }

    static Vellora::ImagePtr picture(unsigned int width, unsigned int height)
    {
        return VelloraTest::NoiseImage(width, height, 7, {VelloraTest::NoiseOptions::Alpha::Opaque}).toPtr();
    }
};

TEST_F(CanvasGeometry, ANewViewHasNoCanvasAndFitsAtOneHundred)
{
    EXPECT_EQ(view->zoomPercentValue(), 100);
    EXPECT_EQ(view->realCanvasSizeValue(), QSize(-1, -1));
    EXPECT_EQ(view->displayCanvasSizeValue(), QSize(-1, -1));
    EXPECT_EQ(view->canvasRenderSizeValue(), QSize(0, 0));
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(0, 0));
    EXPECT_TRUE(view->isCanvasVisible());
    EXPECT_FALSE(view->isCanvasLoading());
    EXPECT_TRUE(view->acceptDrops());
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::ArrowCursor);
    int fit = 0;
    ASSERT_TRUE(view->calculateFitScale(fit));
    EXPECT_EQ(fit, 100);
    // Nothing to zoom into.
    QSignalSpy needsChange(view.get(), &PixelGraphicsView::zoomNeedsChange);
    view->zoomRect(QPoint(10, 10), QPoint(200, 200), 1);
    EXPECT_EQ(needsChange.count(), 0);
    EXPECT_EQ(view->zoomPercentValue(), 100);

    view->resize(0, 0);
    EXPECT_FALSE(view->calculateFitScale(fit));
}

TEST_F(CanvasGeometry, FitZoomIsTheTruncatedSmallerRatioAndAtLeastOne)
{
    struct Case {
        QSize real;
        int fit;
    };
    const Case cases[] = {
        {{1600, 1200}, 50}, {{400, 300}, 200}, {{801, 600}, 99}, {{800, 601}, 99},
        {{3, 7}, 8571},     {{8000, 100}, 10},  {{100000, 10}, 1}, // 0.8% would be no zoom at all
        {{1, 1000000}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.real.width() << "x" << c.real.height());
        view->renderSizeUpdated(c.real, QSize());
        int fit = 0;
        ASSERT_TRUE(view->calculateFitScale(fit));
        EXPECT_EQ(fit, c.fit);
    }
    // A resize only announces the new fit.
    QSignalSpy fitChanged(view.get(), &PixelGraphicsView::zoomFitScaleChanged);
    view->resize(400, 300);
    ASSERT_TRUE(fitChanged.count() >= 1);
    EXPECT_EQ(fitChanged.last().at(0).toInt(), 1);
    view->renderSizeUpdated(QSize(200, 100), QSize());
    const QPoint offset = view->canvasOffsetValue();
    view->resize(100, 100);
    EXPECT_EQ(fitChanged.last().at(0).toInt(), 50);
    EXPECT_EQ(view->zoomPercentValue(), 100);
    EXPECT_EQ(view->canvasOffsetValue(), offset);
}

TEST_F(CanvasGeometry, TheFirstImageCentresTheCanvasLaterOnesKeepThePan)
{
    QSignalSpy geometry(view.get(), &PixelGraphicsView::canvasGeometryChanged);
    QSignalSpy changed(view.get(), &PixelGraphicsView::canvasChanged);
    const Vellora::ImagePtr image = picture(1000, 500);
    view->firstRenderUpdated(image, Vellora::Rect::invalid(), QSize(1000, 500));
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(-100, 50));
    EXPECT_EQ(view->displayCanvasSizeValue(), QSize(1000, 500));
    ASSERT_GE(geometry.count(), 1);
    EXPECT_EQ(geometry.last().at(0).value<Vellora::Rect>(), Vellora::Rect(-100, 50, 1000, 500));
    EXPECT_EQ(geometry.last().at(1).toSize(), QSize(1000, 500));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<Vellora::ImagePtr>(), image);

    view->translateCanvas(QPoint(30, -20));
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(-70, 30));
    view->firstRenderUpdated(image, Vellora::Rect(0, 0, 10, 10), QSize(1000, 500));
    view->renderSizeUpdated(QSize(1000, 500), QSize());
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(-70, 30));
    // A new real size clamps, it does not centre.
    view->renderSizeUpdated(QSize(1200, 500), QSize(7, 7));
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(-70, 30));
    EXPECT_EQ(view->realCanvasSizeValue(), QSize(1200, 500));
}

TEST_F(CanvasGeometry, RenderSizeFollowsZoomsBelowOneHundredOnly)
{
    struct Step {
        int zoom;
        QSize emitted; // invalid: no canvasResized
    };
    arrive(QSize(1001, 3));
    ASSERT_EQ(view->canvasRenderSizeValue(), QSize(1001, 3));
    QSignalSpy resized(view.get(), &PixelGraphicsView::canvasResized);
    const Step steps[] = {
        {200, QSize()},          {400, QSize()},       {100, QSize()},   {50, QSize(501, 2)},
        {33, QSize(330, 1)},     {400, QSize(1001, 3)}, {150, QSize()},  {99, QSize(991, 3)},
        {100, QSize(1001, 3)},   {100, QSize()},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.zoom);
        resized.clear();
        view->setZoom(step.zoom);
        EXPECT_EQ(view->zoomPercentValue(), step.zoom);
        EXPECT_EQ(view->displayCanvasSizeValue(), rounded(QSize(1001, 3), step.zoom));
        if (step.emitted.isValid()) {
            ASSERT_EQ(resized.count(), 1);
            EXPECT_EQ(resized.at(0).at(0).toSize(), step.emitted);
        } else {
            EXPECT_EQ(resized.count(), 0);
        }
    }
}

TEST_F(CanvasGeometry, ASuspendedCanvasResizedComesOnceOrNotAtAll)
{
    arrive(QSize(1000, 800));
    QSignalSpy resized(view.get(), &PixelGraphicsView::canvasResized);
    struct Case {
        std::vector<int> zooms;
        QSize emitted;
    };
    const Case cases[] = {
        {{50, 25}, QSize(250, 200)},
        {{50, 100}, QSize()},        // back where it was
        {{200, 400}, QSize()},       // never below 100
        {{10}, QSize(100, 80)},
    };
    for (const Case& c : cases) {
        view->setZoom(100);
        resized.clear();
        view->setEmitCanvasResizedSignal(false);
        view->setEmitCanvasResizedSignal(false);
        for (int zoom : c.zooms)
            view->setZoom(zoom);
        EXPECT_EQ(resized.count(), 0);
        view->setEmitCanvasResizedSignal(true);
        view->setEmitCanvasResizedSignal(true);
        if (c.emitted.isValid()) {
            ASSERT_EQ(resized.count(), 1);
            EXPECT_EQ(resized.at(0).at(0).toSize(), c.emitted);
        } else {
            EXPECT_EQ(resized.count(), 0);
        }
    }
}

TEST_F(CanvasGeometry, TheCanvasIsKeptInTheView)
{
    struct Case {
        int zoom;
        QPoint delta;
        QPoint offset;
    };
    // 1000 x 500 fits at 80%: at 100% (offset (-100, 50)) no edge may cross
    // the centre lines; at 50% (centred at (150, 175)) the centre stays inside.
    const Case cases[] = {
        {100, {-2000, 0}, {-601, 50}}, {100, {2000, 0}, {399, 50}},  {100, {0, -2000}, {-100, -201}},
        {100, {0, 2000}, {-100, 299}}, {100, {40, -30}, {-60, 20}},  {50, {-2000, 0}, {-250, 175}},
        {50, {2000, 0}, {549, 175}},   {50, {0, -2000}, {150, -125}}, {50, {0, 2000}, {150, 474}},
        {50, {10, 10}, {160, 185}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.zoom << "% by " << c.delta.x() << "," << c.delta.y());
        view->renderSizeUpdated(QSize(), QSize());
        view->setZoom(100);
        arrive(QSize(1000, 500));
        view->setZoom(c.zoom);
        ASSERT_EQ(view->canvasOffsetValue(), c.zoom == 100 ? QPoint(-100, 50) : QPoint(150, 175));
        view->translateCanvas(c.delta);
        EXPECT_EQ(view->canvasOffsetValue(), c.offset);
    }
}

TEST_F(CanvasGeometry, ZoomingKeepsTheViewCentreOrCentresAtFit)
{
    arrive(QSize(1000, 500));
    // Above fit the view's middle stays on the same image point (500, 250).
    view->setZoom(200);
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(-600, -200));
    view->setZoom(300);
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(-1100, -450));
    // At or below the fit zoom (80%) the canvas is centred, halves rounded.
    view->setZoom(80);
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(0, 100));
    view->setZoom(25);
    EXPECT_EQ(view->displayCanvasSizeValue(), QSize(250, 125));
    EXPECT_EQ(view->canvasOffsetValue(), QPoint(275, 237));
    // The same zoom again does nothing.
    QSignalSpy geometry(view.get(), &PixelGraphicsView::canvasGeometryChanged);
    view->setZoom(25);
    EXPECT_EQ(geometry.count(), 0);
}

// A canvas is centred when its first picture comes (an empty render, no
// picture at all, counts as one) and when a zoom at or below the fit is
// chosen: both put it in one place, also where a half is odd. The saved
// canvas view at fit is the offset, so a project saved after either must
// read the same.
TEST_F(CanvasGeometry, APictureArrivingAndAZoomAtFitCentreAlike)
{
    struct Case {
        QSize viewSize;
        QSize real;
        int zoom;
    };
    const Case cases[] = {
        {{1153, 795}, {0, 0}, 75},     // no picture in a view of odd width and height
        {{800, 600}, {1000, 500}, 25}, // 250 x 125 on screen
        {{801, 601}, {333, 201}, 100}, {{801, 600}, {1000, 501}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewSize.width() << "x" << c.viewSize.height() << " view, "
                                        << c.real.width() << "x" << c.real.height() << " at " << c.zoom << "%");
        view->resize(c.viewSize);
        view->renderSizeUpdated(QSize(), QSize());
        view->setZoom(c.zoom);
        view->firstRenderUpdated(nullptr, Vellora::Rect::invalid(), c.real);
        const QPoint arrived = view->canvasOffsetValue();
        view->setZoom(c.zoom - 1);
        view->setZoom(c.zoom);
        EXPECT_EQ(view->canvasOffsetValue(), arrived);
    }
}

TEST_F(CanvasGeometry, ZoomToARectangle)
{
    struct Case {
        QPoint a, b;
        int direction;
        int zoom;
        QPoint offset;
        int steps;
    };
    const Case cases[] = {
        // Real (200, 50) to (400, 150): 400%, centred on (300, 100).
        {{100, 100}, {300, 200}, 1, 400, {-800, -100}, 0},
        {{300, 200}, {100, 100}, 0, 400, {-800, -100}, 0}, // corners in any order
        {{100, 100}, {300, 200}, -1, 100, {-100, 50}, 1},  // one step out instead
        {{-500, -500}, {-400, -400}, 1, 100, {-100, 50}, 0}, // outside the image
        {{100, 100}, {100, 100}, 1, 100, {-100, 50}, 0},     // no extent
        {{100, 100}, {101, 100}, 1, 100, {-100, 50}, 0},     // width + height = 1
        // Clipped to the image's left part: real (0, 50) to (100, 250).
        {{-300, 100}, {0, 300}, 1, 300, {250, -150}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x() << "," << c.a.y() << " " << c.b.x() << "," << c.b.y());
        view->renderSizeUpdated(QSize(), QSize());
        view->setZoom(100);
        arrive(QSize(1000, 500));
        QSignalSpy steps(view.get(), &PixelGraphicsView::zoomNeedsStep);
        QSignalSpy needsChange(view.get(), &PixelGraphicsView::zoomNeedsChange);
        view->zoomRect(c.a, c.b, c.direction);
        EXPECT_EQ(view->zoomPercentValue(), c.zoom);
        EXPECT_EQ(view->canvasOffsetValue(), c.offset);
        EXPECT_EQ(steps.count(), c.steps);
        if (c.steps) {
            EXPECT_EQ(steps.at(0).at(0).toInt(), c.direction);
        }
        EXPECT_EQ(needsChange.count(), c.zoom != 100 ? 1 : 0);
    }
}

TEST_F(CanvasGeometry, ZoomStaysWithinOnePercentAndTheDisplayLimit)
{
    QSignalSpy needsChange(view.get(), &PixelGraphicsView::zoomNeedsChange);
    arrive(QSize(1000, 500));
    struct Case {
        QSize real;
        int asked;
        int zoom;
    };
    const long long limit = PixelGraphicsView::MaximumDisplaySide;
    const Case cases[] = {
        {{1000, 500}, 0, 1},
        {{1000, 500}, -50, 1},
        {{1000, 500}, INT_MAX, int((limit * 100 + 49) / 1000)},
        {{100000, 10}, INT_MAX, 1073741},
        {{1 << 29, 1}, 400, 200},
        {{1 << 28, 4}, 400, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.real.width() << "x" << c.real.height() << " at " << c.asked);
        view->setZoom(100);
        view->renderSizeUpdated(c.real, QSize());
        needsChange.clear();
        view->setZoom(c.asked);
        EXPECT_EQ(view->zoomPercentValue(), c.zoom);
        // Only a zoom brought into bounds is announced back.
        ASSERT_EQ(needsChange.count(), c.zoom != c.asked ? 1 : 0);
        if (c.zoom != c.asked) {
            EXPECT_EQ(needsChange.at(0).at(0).toInt(), c.zoom);
        }
        const QSize display = view->displayCanvasSizeValue();
        EXPECT_EQ(display, rounded(c.real, c.zoom));
        EXPECT_LE(display.width(), limit);
        EXPECT_LE(display.height(), limit);
    }
    // A larger picture arriving at a high zoom pulls the zoom back.
    view->renderSizeUpdated(QSize(1000, 500), QSize());
    view->setZoom(400);
    needsChange.clear();
    view->renderSizeUpdated(QSize(1 << 29, 1), QSize());
    EXPECT_EQ(view->zoomPercentValue(), 200);
    ASSERT_EQ(needsChange.count(), 1);
    EXPECT_EQ(needsChange.at(0).at(0).toInt(), 200);
    EXPECT_EQ(view->displayCanvasSizeValue(), QSize(1 << 30, 2));
}

TEST_F(CanvasGeometry, DisplaysWithoutAreaDivideByNothing)
{
    // Fits at 1%: 5368709 x 0 on screen.
    view->firstRenderUpdated(picture(64, 1), Vellora::Rect::invalid(), QSize(1 << 29, 1));
    int fit = 0;
    ASSERT_TRUE(view->calculateFitScale(fit));
    EXPECT_EQ(fit, 1);
    view->setZoom(fit);
    EXPECT_EQ(view->displayCanvasSizeValue(), QSize(5368709, 0));
    view->firstRenderUpdated(picture(64, 1), Vellora::Rect(3, 0, 5, 1), QSize(1 << 29, 1));
    view->translateCanvas(QPoint(-100000000, 40));
    view->zoomRect(QPoint(0, 0), QPoint(400, 400), 1);
    NodeNetwork::State state;
    view->save(state);
    EXPECT_EQ(state.canvasView, QRectF(view->canvasOffsetValue(), QSizeF(0, 0)));

    // 10 x 10 at 1% shows nothing: a zoom that is not the fit one stores the offset.
    view->renderSizeUpdated(QSize(10, 10), QSize());
    view->setZoom(1);
    ASSERT_EQ(view->displayCanvasSizeValue(), QSize(0, 0));
    view->save(state);
    EXPECT_EQ(state.canvasView.size(), QSizeF(0, 0));
    for (double x : {0.0, 5.0}) {
        view->firstRenderUpdated(picture(10, 10), Vellora::Rect(int(x), 0, 2, 2), QSize(10, 10));
        EXPECT_EQ(view->displayCanvasSizeValue(), QSize(0, 0));
    }
}

TEST_F(CanvasGeometry, TheCanvasRectangleInTheSnapshot)
{
    arrive(QSize(1000, 500));
    // At the fit zoom: the offset and no size, restored as fit and offset.
    view->setZoom(80);
    view->translateCanvas(QPoint(7, -9));
    const QPoint fitOffset = view->canvasOffsetValue();
    NodeNetwork::State state;
    view->save(state);
    EXPECT_EQ(state.canvasView, QRectF(fitOffset.x(), fitOffset.y(), 0, 0));
    view->setZoom(300);
    QSignalSpy needsChange(view.get(), &PixelGraphicsView::zoomNeedsChange);
    view->load(state);
    EXPECT_EQ(view->zoomPercentValue(), 80);
    EXPECT_EQ(view->canvasOffsetValue(), fitOffset);
    ASSERT_GE(needsChange.count(), 1);
    EXPECT_EQ(needsChange.last().at(0).toInt(), 80);

    // Elsewhere: the view's contents in image pixels, restored as zoom and centre.
    view->setZoom(200);
    view->translateCanvas(QPoint(100, 40));
    const QPoint offset = view->canvasOffsetValue();
    view->save(state);
    EXPECT_EQ(state.canvasView, QRectF(-offset.x() / 2.0, -offset.y() / 2.0, 400, 300));
    view->setZoom(50);
    view->load(state);
    EXPECT_EQ(view->zoomPercentValue(), 200);
    EXPECT_EQ(view->canvasOffsetValue(), offset);

    // Stored rectangles from files that are of no use: the fit zoom instead,
    // and huge or tiny ones stay within the zoom bounds.
    struct Case {
        QRectF stored;
        int zoom;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {QRectF(nan, 0, 10, 10), 80},
        {QRectF(0, 0, std::numeric_limits<double>::infinity(), 10), 80},
        {QRectF(0, 0, -10, 10), 80},
        {QRectF(1e300, 1e300, 1e-300, 1e-300), int((PixelGraphicsView::MaximumDisplaySide * 100 + 49) / 1000)},
        {QRectF(0, 0, 1e12, 1e12), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored.x() << " " << c.stored.width());
        view->setZoom(150);
        state.canvasView = c.stored;
        view->load(state);
        EXPECT_EQ(view->zoomPercentValue(), c.zoom);
    }
}

TEST_F(CanvasGeometry, AnUpdateConvertsWhatIsOnScreenFirst)
{
    using Plan = PixelGraphicsView::CanvasUpdatePlan;
    struct Case {
        const char* name;
        QSize image;
        Vellora::Rect updated;
        QSize display;
        QPoint offset;
        Vellora::Rect visible;
        std::vector<Vellora::Rect> strips;
    };
    const QSize viewport(800, 600);
    const Case cases[] = {
        {"all on screen", {400, 300}, Vellora::Rect::invalid(), {400, 300}, {200, 150}, {0, 0, 400, 300}, {}},
        // The view shows image (100, 50) to (901, 651): strips around it.
        {"middle on screen",
         {1000, 800},
         Vellora::Rect::invalid(),
         {1000, 800},
         {-100, -50},
         {100, 50, 801, 601},
         {{0, 0, 1000, 50}, {0, 50, 100, 601}, {901, 50, 99, 601}, {0, 651, 1000, 149}}},
        // Canvas at 200% from a render at 100%: image pixels are halved.
        {"zoomed in",
         {1000, 800},
         Vellora::Rect(0, 0, 1000, 800),
         {2000, 1600},
         {-400, -200},
         {200, 100, 401, 301},
         {{0, 0, 1000, 100}, {0, 100, 200, 301}, {601, 100, 399, 301}, {0, 401, 1000, 399}}},
        // Off screen to the right: nothing visible, the region comes as strips.
        {"right of the view",
         {1000, 800},
         Vellora::Rect(900, 10, 50, 20),
         {1000, 800},
         {0, 0},
         {900, 10, 0, 20},
         {{900, 10, 50, 20}}},
        {"left of the view",
         {1000, 800},
         Vellora::Rect(10, 10, 50, 20),
         {1000, 800},
         {-500, 0},
         {60, 10, 0, 20},
         {{10, 10, 50, 20}}},
        {"above the view",
         {1000, 800},
         Vellora::Rect(10, 10, 50, 20),
         {1000, 800},
         {0, -500},
         {10, 30, 50, 0},
         {{10, 10, 50, 20}}},
        {"region beyond the image",
         {100, 100},
         Vellora::Rect(90, 90, 50, 50),
         {100, 100},
         {0, 0},
         {90, 90, 10, 10},
         {}},
        {"display without area",
         {64, 1},
         Vellora::Rect::invalid(),
         {5368709, 0},
         {0, 0},
         {0, 0, 2, 1},
         {{2, 0, 62, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Plan plan = PixelGraphicsView::planCanvasUpdate(c.image, c.updated, c.display, viewport, c.offset);
        EXPECT_EQ(plan.visible, c.visible);
        EXPECT_EQ(plan.strips, c.strips);
        // Together they cover the updated region once.
        long long area = qint64(plan.visible.width()) * plan.visible.height();
        for (const Vellora::Rect& strip : plan.strips)
            area += qint64(strip.width()) * strip.height();
        EXPECT_EQ(area, qint64(plan.updated.width()) * plan.updated.height());
    }
}

// Random pans, zooms, resizes, new sizes and suspensions: the display size is
// always real x zoom, the render size never above the real one, the canvas
// within reach after every clamp, a held-back canvasResized once at most.
TEST_F(CanvasGeometry, RandomSequencesKeepTheInvariants)
{
    std::mt19937 random(20261215);
    const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    QSignalSpy resized(view.get(), &PixelGraphicsView::canvasResized);
    bool suspended = false;
    QSize sizeAtSuspension;
    for (int i = 0; i < 3000; ++i) {
        SCOPED_TRACE(i);
        const int action = pick(0, 9);
        bool clamped = true;
        resized.clear();
        switch (action) {
        case 0:
        case 1:
            view->setZoom(pick(-20, 3000));
            break;
        case 2:
            view->setZoom(pick(0, 1) ? INT_MAX : pick(1, 100));
            break;
        case 3:
        case 4:
            view->translateCanvas(QPoint(pick(-5000, 5000), pick(-5000, 5000)));
            break;
        case 5:
            // Resizing moves nothing; the next clamp brings the canvas back.
            // (In views of one or two pixels the edge kept left of the centre
            // line lies outside the view.)
            view->resize(pick(3, 1500), pick(3, 1000));
            view->clampCanvasToViewport();
            break;
        case 6:
            view->renderSizeUpdated(QSize(pick(1, 9000), pick(1, 9000)), QSize());
            break;
        case 7:
            view->renderSizeUpdated(QSize(pick(0, 1) ? 1 << 29 : pick(1, 20), pick(1, 4)), QSize());
            break;
        case 8:
            view->centerCanvas(QPoint(pick(-100, 10000), pick(-100, 10000)));
            break;
        case 9:
            if (suspended) {
                view->setEmitCanvasResizedSignal(true);
                const bool changed = view->canvasRenderSizeValue() != sizeAtSuspension;
                ASSERT_EQ(resized.count(), changed ? 1 : 0);
                if (changed) {
                    EXPECT_EQ(resized.at(0).at(0).toSize(), view->canvasRenderSizeValue());
                }
            } else {
                sizeAtSuspension = view->canvasRenderSizeValue();
                view->setEmitCanvasResizedSignal(false);
            }
            suspended = !suspended;
            clamped = false;
            break;
        }
        if (suspended && action != 9) {
            ASSERT_EQ(resized.count(), 0);
        }

        const int zoom = view->zoomPercentValue();
        const QSize real = view->realCanvasSizeValue();
        const QSize display = view->displayCanvasSizeValue();
        const QSize render = view->canvasRenderSizeValue();
        ASSERT_GE(zoom, 1);
        ASSERT_EQ(display, rounded(real, zoom));
        ASSERT_LE(display.width(), PixelGraphicsView::MaximumDisplaySide);
        ASSERT_LE(display.height(), PixelGraphicsView::MaximumDisplaySide);
        if (real.width() >= 1 && real.height() >= 1) {
            ASSERT_LE(render.width(), real.width());
            ASSERT_LE(render.height(), real.height());
        }
        if (clamped && display.width() > 0 && display.height() > 0) {
            ASSERT_TRUE(view->combinedDisplayCanvasRect().intersects(view->contentsRect()))
                << "action " << action << " offset " << view->canvasOffsetValue().x() << ","
                << view->canvasOffsetValue().y() << " display " << display.width() << "x" << display.height()
                << " view " << view->contentsRect().width() << "x" << view->contentsRect().height() << " zoom "
                << zoom;
        }
    }
}

} // namespace
