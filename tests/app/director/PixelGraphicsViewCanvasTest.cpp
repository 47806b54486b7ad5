// The canvas as converted and drawn: the conversion jobs on the shared
// picture, an update converted in full through the work queue, the repaint
// after a conversion, the picture on screen (1:1, scaled nearest neighbour,
// the placeholder before the first picture, the loading indicator), and a
// view destroyed with conversions pending. Viewport grabs are kept as
// screenshots.
#include <gtest/gtest.h>

#include <QMutexLocker>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QThreadPool>

#include "app/director/RenderingPlaceholder.h"
#include "core/image/color/ColorTransformer.h"
#include "core/ops/Scale.h"
#include "core/widgets/Palettes.h"
#include "tests/app/director/CanvasViewFixture.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using VelloraTest::CanvasViewFixture;
using Job = PixelGraphicsView::CanvasConversionJob;

namespace {

Vellora::ImagePtr noise(unsigned int width, unsigned int height, std::uint32_t seed = 3)
{
    return VelloraTest::NoiseImage(width, height, seed, {VelloraTest::NoiseOptions::Alpha::Opaque}).toPtr();
}

QImage converted(const Vellora::Image& image)
{
    return Vellora::ColorTransformer::toQImage(image, false);
}

// The number of pixels of `area` (in `a`, at `at` in `b`) that differ by
// more than `tolerance` in any channel.
int differing(const QImage& a, QRect area, const QImage& b, QPoint at, int tolerance = 0)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x - area.left() + at.x(), y - area.top() + at.y());
            if (std::abs(qRed(p) - qRed(q)) > tolerance || std::abs(qGreen(p) - qGreen(q)) > tolerance
                || std::abs(qBlue(p) - qBlue(q)) > tolerance || std::abs(qAlpha(p) - qAlpha(q)) > tolerance)
                ++count;
        }
    }
    return count;
}

TEST(CanvasConversionJobs, RegionsLandInThePictureOfTheRenderedSize)
{
    const Vellora::ImagePtr image = noise(64, 48);
    const QImage whole = converted(*image);
    const QImage black = [] {
        QImage b(64, 48, QImage::Format_ARGB32_Premultiplied);
        b.fill(QColor(0, 0, 0, 255));
        return b;
    }();
    struct Case {
        const char* name;
        QImage before;
        Vellora::Rect region;
        bool strip;
    };
    QImage small(32, 24, QImage::Format_ARGB32_Premultiplied);
    small.fill(QColor(10, 200, 30, 255));
    const Case cases[] = {
        {"whole picture, nothing before", QImage(), Vellora::Rect(0, 0, 64, 48), false},
        {"whole picture replaces an old one", small, Vellora::Rect(0, 0, 64, 48), false},
        {"region, nothing before", QImage(), Vellora::Rect(5, 7, 20, 9), false},
        {"strip, nothing before", QImage(), Vellora::Rect(0, 40, 64, 8), true},
        {"region over a picture of another size", small, Vellora::Rect(30, 0, 34, 48), false},
        {"strip over a picture of another size", small, Vellora::Rect(60, 3, 4, 40), true},
        {"region over the picture", black, Vellora::Rect(1, 2, 3, 4), false},
        {"empty region", black, Vellora::Rect(9, 9, 0, 5), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = std::make_shared<PixelGraphicsView::DisplayedCanvas>();
        canvas->displayedCanvasImage = c.before;
        const Job job{image, c.region, canvas};
        const QImage result = c.strip ? PixelGraphicsView::convertCanvasStripJob(job)
                                      : PixelGraphicsView::convertUpdatedCanvasRegionJob(job);
        // Nobody reads a job's own result: handing out the shared picture
        // would only make the next strip copy it.
        EXPECT_TRUE(result.isNull());

        const QImage after = canvas->displayedCanvasImage;
        ASSERT_EQ(after.size(), QSize(64, 48));
        // What was there before, at the picture's size.
        QImage expected = c.before.isNull()
            ? black
            : c.before.scaled(64, 48, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        {
            QPainter painter(&expected);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            painter.drawImage(QPoint(c.region.x(), c.region.y()),
                              whole.copy(c.region.x(), c.region.y(), c.region.width(), c.region.height()));
        }
        EXPECT_EQ(differing(after, after.rect(), expected, QPoint(0, 0)), 0);
    }

    // Whole pictures in a row are packed into the memory of the one shown
    // before, unless a copy of it is still held (as a repaint holds it),
    // which is left as it was.
    const Vellora::ImagePtr other = noise(64, 48, 5);
    const Vellora::Rect all(0, 0, 64, 48);
    auto canvas = std::make_shared<PixelGraphicsView::DisplayedCanvas>();
    PixelGraphicsView::convertUpdatedCanvasRegionJob({other, all, canvas});
    const QImage held = canvas->displayedCanvasImage;
    const QImage heldBefore = held.copy();
    PixelGraphicsView::convertUpdatedCanvasRegionJob({image, all, canvas});
    const uchar* unshared = canvas->displayedCanvasImage.constBits();
    PixelGraphicsView::convertUpdatedCanvasRegionJob({other, all, canvas});
    EXPECT_EQ(differing(canvas->displayedCanvasImage, QRect(0, 0, 64, 48), converted(*other), QPoint(0, 0)), 0);
    EXPECT_EQ(differing(held, QRect(0, 0, 64, 48), heldBefore, QPoint(0, 0)), 0) << "a held picture is not written";
    PixelGraphicsView::convertUpdatedCanvasRegionJob({image, all, canvas});
    EXPECT_EQ(canvas->displayedCanvasImage.constBits(), unshared);
    EXPECT_EQ(differing(canvas->displayedCanvasImage, QRect(0, 0, 64, 48), whole, QPoint(0, 0)), 0);
}

class CanvasDrawing : public CanvasViewFixture {
protected:
    CanvasDrawing()
    {
        detach();
        // The director's render node out of the way of the pixels checked.
        for (QGraphicsItem* item : scene.items()) {
            if (!item->parentItem())
                item->moveBy(20000, 20000);
        }
    }

    QImage grab() const { return view->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32); }

    // Sends the picture as the director does and waits for all its conversions.
    void show(const Vellora::ImagePtr& image, Vellora::Rect rect = Vellora::Rect::invalid(), QSize real = QSize())
    {
        if (!real.isValid())
            real = QSize(int(image->width), int(image->height));
        QSignalSpy converted(view.get(), &PixelGraphicsView::canvasConverted);
        const PixelGraphicsView::CanvasUpdatePlan plan = PixelGraphicsView::planCanvasUpdate(
            QSize(int(image->width), int(image->height)), rect, view->displayCanvasSizeValue(),
            view->viewport()->size(), view->canvasOffsetValue());
        const bool sameSize = view->realCanvasSizeValue() == real;
        view->firstRenderUpdated(image, rect, real);
        // The plan is only known in advance when the geometry stays.
        if (sameSize)
            EXPECT_TRUE(waitForConversions(converted, 1 + int(plan.strips.size())));
        else
            EXPECT_TRUE(waitForConversions(converted, 1));
        while (view->convertingCanvas())
            ASSERT_TRUE(converted.wait(VelloraTest::HangTimeoutMs));
    }
};

TEST_F(CanvasDrawing, AnUpdateIsConvertedInFullAndOnlyItsRegionChanges)
{
    // 1000 x 800 at 100%: the view shows the middle, the rest comes in four strips.
    const Vellora::ImagePtr first = noise(1000, 800, 1);
    view->renderSizeUpdated(QSize(1000, 800), QSize());
    ASSERT_EQ(view->canvasOffsetValue(), QPoint(-100, -100));
    show(first);
    EXPECT_EQ(differing(view->displayedCanvasImageCopy(), QRect(0, 0, 1000, 800), converted(*first), QPoint(0, 0)), 0);

    // A later region, partly off screen: only it changes.
    const Vellora::ImagePtr second = noise(1000, 800, 2);
    const Vellora::Rect region(850, 20, 120, 700);
    show(second, region);
    const QImage shown = view->displayedCanvasImageCopy();
    const QImage secondConverted = converted(*second);
    EXPECT_EQ(differing(shown, QRect(850, 20, 120, 700), secondConverted, QPoint(850, 20)), 0);
    EXPECT_EQ(differing(shown, QRect(0, 0, 850, 800), converted(*first), QPoint(0, 0)), 0);
    EXPECT_EQ(differing(shown, QRect(850, 720, 150, 80), converted(*first), QPoint(850, 720)), 0);
}

TEST_F(CanvasDrawing, ANewerUpdateDropsTheStripsAnOlderOneLeftWaiting)
{
    // Both updates arrive before any job is reported: the first one's visible
    // job is already running, its four strips wait and are dropped.
    const Vellora::ImagePtr older = noise(1000, 800, 4);
    const Vellora::ImagePtr newer = noise(1000, 800, 5);
    view->renderSizeUpdated(QSize(1000, 800), QSize());
    QSignalSpy conversions(view.get(), &PixelGraphicsView::canvasConverted);
    view->firstRenderUpdated(older, Vellora::Rect::invalid(), QSize(1000, 800));
    view->firstRenderUpdated(newer, Vellora::Rect::invalid(), QSize(1000, 800));
    while (view->convertingCanvas())
        ASSERT_TRUE(conversions.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(conversions.count(), 1 + 1 + 4);
    EXPECT_EQ(differing(view->displayedCanvasImageCopy(), QRect(0, 0, 1000, 800), converted(*newer), QPoint(0, 0)), 0);
}

TEST_F(CanvasDrawing, AConversionRepaintsOnlyItsRegionOnScreen)
{
    struct PaintRecorder : QObject {
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted = painted.united(static_cast<QPaintEvent*>(event)->rect());
            return false;
        }
        QRect painted;
    } recorder;
    // A 200 x 100 render shown at 400 x 200 (real 400 x 200 at 100%).
    view->renderSizeUpdated(QSize(400, 200), QSize());
    show(noise(200, 100), Vellora::Rect::invalid(), QSize(400, 200));
    ASSERT_EQ(view->canvasOffsetValue(), QPoint(200, 200));
    view->viewport()->installEventFilter(&recorder);

    struct Case {
        QVariant userData;
        QRect repainted;
    };
    const Case cases[] = {
        {QVariant::fromValue(Vellora::Rect(10, 20, 30, 5)), QRect(QPoint(220, 240), QPoint(280, 250))},
        {QVariant(), QRect(0, 0, 800, 600)},
        {QVariant::fromValue(Vellora::Rect::invalid()), QRect(0, 0, 800, 600)},
        {QVariant::fromValue(Vellora::Rect(10, 20, 0, 5)), QRect()}, // an empty job
    };
    for (const Case& c : cases) {
        QSignalSpy converted(view.get(), &PixelGraphicsView::canvasConverted);
        QCoreApplication::processEvents();
        recorder.painted = QRect();
        view->canvasImageConverted(QImage(), 0, c.userData);
        EXPECT_EQ(converted.count(), 1);
        QCoreApplication::processEvents();
        EXPECT_EQ(recorder.painted, c.repainted);
    }
    // A picture of another size stretches everything: the whole view.
    {
        QMutexLocker lock(&view->displayedCanvas()->canvasImageMutex);
        view->displayedCanvas()->displayedCanvasImage = QImage(100, 50, QImage::Format_ARGB32_Premultiplied);
    }
    recorder.painted = QRect();
    view->canvasImageConverted(QImage(), 0, QVariant::fromValue(Vellora::Rect(10, 20, 30, 5)));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.painted, QRect(0, 0, 800, 600));
}

TEST_F(CanvasDrawing, ThePictureOnScreen)
{
    int drawn = 0;
    QRectF drawnRect;
    QObject::connect(view.get(), &PixelGraphicsView::backgroundDrawn, [&](QPainter* painter, QRectF rect) {
        ++drawn;
        drawnRect = rect;
        // Handed over in view pixels.
        EXPECT_TRUE(painter->transform().isIdentity());
    });
    // Before the first picture: the plain placeholder in the canvas rectangle.
    view->renderSizeUpdated(QSize(400, 300), QSize());
    const QRect canvas(200, 150, 400, 300);
    ASSERT_EQ(view->combinedDisplayCanvasRect(), canvas);
    QImage screen = grab();
    VelloraTest::saveScreenshot(screen, QStringLiteral("placeholder"));
    EXPECT_GE(drawn, 1);
    EXPECT_TRUE(view->mapFromScene(drawnRect).boundingRect().contains(QRect(0, 0, 800, 600)));
    QImage reference(400, 300, QImage::Format_ARGB32);
    reference.fill(Qt::black);
    {
        QPainter painter(&reference);
        painter.setRenderHints(view->renderHints());
        RenderingPlaceholder(false).paint(&painter, QRectF(0, 0, 400, 300));
    }
    EXPECT_LT(differing(screen, canvas, reference, QPoint(0, 0), 2), 240);
    // Outside the canvas: the graph's background.
    EXPECT_EQ(QColor(screen.pixel(100, 75)), QColor(StylePalette::CanvasBackground));

    // The picture 1:1 at 100%.
    const Vellora::ImagePtr photo = [] {
        const Vellora::Image rose = VelloraTest::PhotoImage();
        return rose.width ? Scale(rose, 400, 300, Vellora::FilterMethod(1)).toPtr() : noise(400, 300);
    }();
    show(photo);
    screen = grab();
    VelloraTest::saveScreenshot(screen, QStringLiteral("full-size"));
    const QImage picture = converted(*photo).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(differing(screen, canvas, picture, QPoint(0, 0)), 0);

    // 400%: each picture pixel a 4 x 4 block, no smoothing. The view's middle
    // (400, 300) shows picture pixel (200, 150) at its top-left corner.
    view->setZoom(400);
    screen = grab();
    VelloraTest::saveScreenshot(screen, QStringLiteral("zoomed"));
    ASSERT_EQ(view->canvasOffsetValue(), QPoint(-400, -300));
    for (int y = 0; y < 600; y += 7) {
        for (int x = 0; x < 800; x += 5)
            ASSERT_EQ(screen.pixel(x, y), picture.pixel((x + 400) / 4, (y + 300) / 4)) << x << "," << y;
    }

    // The canvas hidden: the graph alone, nothing drawn over the canvas.
    view->showCanvas(false);
    drawn = 0;
    screen = grab();
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(QColor(screen.pixel(400, 300)), QColor(StylePalette::CanvasBackground));
}

TEST_F(CanvasDrawing, APictureWithinAPixelOfTheDisplaySizeIsDrawnOneToOne)
{
    // Real 400 x 300 rendered at 401 x 301: drawn unscaled, its last row and
    // column one pixel beyond the display rectangle.
    view->renderSizeUpdated(QSize(400, 300), QSize());
    const Vellora::ImagePtr image = noise(401, 301);
    view->firstRenderUpdated(image, Vellora::Rect::invalid(), QSize(400, 300));
    QSignalSpy conversions(view.get(), &PixelGraphicsView::canvasConverted);
    ASSERT_TRUE(waitForConversions(conversions, 1));
    const QImage picture = converted(*image).convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(differing(grab(), QRect(200, 150, 401, 301), picture, QPoint(0, 0)), 0);
}

TEST_F(CanvasDrawing, TheLoadingIndicatorTurnsInTheCanvasCorner)
{
    struct Case {
        QSize real;
        int zoom;
        QRect indicator;
    };
    const Case cases[] = {
        {QSize(400, 300), 100, QRect(536, 386, 64, 64)}, // inside the canvas's corner
        {QSize(4000, 3000), 100, QRect(736, 536, 64, 64)}, // corner off screen: the view's corner
        {QSize(40, 30), 100, QRect(176, 116, 64, 64)},    // larger than the canvas, inside the view
    };
    for (const Case& c : cases) {
        view->renderSizeUpdated(c.real, QSize());
        view->setZoom(c.zoom);
        EXPECT_EQ(view->calculateLoadingIndicatorRect(), c.indicator);
    }
    view->renderSizeUpdated(QSize(400, 300), QSize());
    show(noise(400, 300));
    const QImage before = grab();
    view->setCanvasLoading(true);
    EXPECT_TRUE(view->isCanvasLoading());
    const QImage loading = grab();
    VelloraTest::saveScreenshot(loading, QStringLiteral("loading"));
    const QRect square(536, 386, 64, 64);
    EXPECT_GT(differing(loading, square, before, square.topLeft()), 100);
    EXPECT_EQ(differing(loading, QRect(200, 150, 300, 200), before, QPoint(200, 150)), 0);
    // The timer repaints it while loading.
    VelloraTest::EventWaiter painted(view->viewport(), QEvent::Paint);
    EXPECT_TRUE(painted.wait(VelloraTest::HangTimeoutMs));
    view->setCanvasLoading(false);
    EXPECT_EQ(differing(grab(), square, before, square.topLeft()), 0);
}

// Updates streaming in while the user pans, zooms and the view paints (the
// case for ThreadSanitizer): the last, whole update is what stays.
TEST_F(CanvasDrawing, AStreamOfUpdatesWhilePanningZoomingAndPaintingEndsWithTheLastPicture)
{
    const Vellora::ImagePtr pictures[3] = {noise(640, 480, 11), noise(640, 480, 12), noise(640, 480, 13)};
    view->renderSizeUpdated(QSize(640, 480), QSize());
    const int zooms[4] = {100, 50, 200, 75};
    for (int i = 0; i < 120; ++i) {
        const Vellora::Rect region = i % 4 == 0 ? Vellora::Rect::invalid() : Vellora::Rect(i % 300, i % 200, 200, 150);
        view->firstRenderUpdated(pictures[i % 3], region, QSize(640, 480));
        view->translateCanvas(QPoint(i % 2 ? 37 : -41, i % 3 ? -13 : 17));
        if (i % 10 == 0)
            view->setZoom(zooms[(i / 10) % 4]);
        view->viewport()->repaint();
        QCoreApplication::processEvents();
    }
    QSignalSpy conversions(view.get(), &PixelGraphicsView::canvasConverted);
    view->firstRenderUpdated(pictures[1], Vellora::Rect::invalid(), QSize(640, 480));
    while (view->convertingCanvas())
        ASSERT_TRUE(conversions.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(differing(view->displayedCanvasImageCopy(), QRect(0, 0, 640, 480), converted(*pictures[1]), QPoint(0, 0)),
              0);
}

TEST_F(CanvasDrawing, AViewDestroyedWithConversionsPendingLeavesThemNothingToWriteInto)
{
    // Many large updates queued, the first already running on the pool.
    view->renderSizeUpdated(QSize(3000, 2000), QSize());
    std::shared_ptr<PixelGraphicsView::DisplayedCanvas> canvas = view->displayedCanvas();
    const Vellora::ImagePtr image = noise(3000, 2000);
    for (int i = 0; i < 4; ++i)
        view->firstRenderUpdated(image, Vellora::Rect(0, 0, 3000, 1990 + i), QSize(3000, 2000));
    ASSERT_TRUE(view->convertingCanvas());
    view.reset();
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(VelloraTest::HangTimeoutMs));
    QCoreApplication::processEvents();
    // The running job wrote into the shared picture and let go of it.
    EXPECT_EQ(canvas.use_count(), 1);
    const QImage left = canvas->displayedCanvasImage;
    EXPECT_TRUE(left.isNull() || left.size() == QSize(3000, 2000));
}

} // namespace
