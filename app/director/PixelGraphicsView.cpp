/*
 * Holds the size, zoom and offset of a rendered picture and paints it in view pixels behind the
 * node graph. A render from the director enters at firstRenderUpdated, which adopts the real size,
 * splits the update with planCanvasUpdate and queues the regions on conversionQueue. The jobs
 * write into the shared DisplayedCanvas under its mutex; canvasImageConverted then repaints the
 * matching part of the viewport, and drawBackground draws the picture. Zooming and panning change
 * the same geometry, and a changed render size goes back to the director through canvasResized.
 * save and load turn that geometry into a stored rectangle and back.
 */
#include "app/director/PixelGraphicsView.h"

#include <QCursor>
#include <QMutexLocker>
#include <QPainter>
#include <QPolygon>
#include <QTime>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/RenderingPlaceholder.h"
#include "app/snapshot/State.h"
#include "core/image/Platform.h"
#include "core/image/color/ColorTransformer.h"
#include "core/ops/Geometry.h"

namespace {

// Side of the square loading indicator, in view pixels.
constexpr int IndicatorSide = 64;

// Converting a double outside the int range is undefined in C++, so the value is bounded first.
int clampToInt(double value)
{
    // Written as a negated comparison so that NaN, which fails every comparison, ends up here as
    // INT_MIN too.
    if (!(value >= double(INT_MIN)))
        return INT_MIN;
    if (value > double(INT_MAX))
        return INT_MAX;
    return int(value);
}

// Paints a converted region into the displayed picture, which first takes the
// rendered picture's size: a new one is opaque black, an old one of another
// size is stretched (it stays on screen until the strips replace it).
void paintIntoDisplayed(PixelGraphicsView::DisplayedCanvas& canvas, const QSize& size, const QImage& part,
                        const QPoint& position)
{
    // Held for the whole paint: drawBackground takes the same mutex, so the GUI thread cannot draw
    // a half-written region.
    QMutexLocker lock(&canvas.canvasImageMutex);
    QImage& target = canvas.displayedCanvasImage;
    if (target.isNull() || target.width() < 1 || target.height() < 1) {
        // QImage reports a failed allocation as a null image; the region is then skipped and the
        // target stays as it was.
        QImage fresh(size, QImage::Format_ARGB32_Premultiplied);
        if (fresh.isNull())
            return;
        fresh.fill(QColor(0, 0, 0, 255));
        target = fresh;
    } else if (target.size() != size) {
        target = target.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (target.isNull())
            return;
    }
    QPainter painter(&target);
    // Source mode overwrites the old pixels, alpha included. The default mode would blend a
    // translucent region over what the previous render left there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(position, part);
}

// Runs on the work queue's thread and touches nothing but the job. The returned image is empty in
// every case; the result is what it leaves in job.canvas.
QImage convertRegion(const PixelGraphicsView::CanvasConversionJob& job)
{
    if (!job.image || !job.canvas)
        return QImage();
    const Vellora::Image& image = *job.image;
    const QSize size(int(image.width), int(image.height));
    const Vellora::Rect& region = job.region;
    // A region covering the whole picture replaces the displayed image instead of being painted
    // into it, so no stretching or compositing is needed.
    if (region.x() == 0 && region.y() == 0 && region.width() == size.width() && region.height() == size.height()) {
        QImage spare;
        {
            // The mutex is held just long enough to take the spare buffer. The conversion below
            // runs unlocked, so the GUI thread can go on drawing the old picture meanwhile.
            QMutexLocker lock(&job.canvas->canvasImageMutex);
            spare = std::move(job.canvas->spareCanvasImage);
        }
        QImage whole = Vellora::ColorTransformer::toQImage(image, false, std::move(spare));
        QMutexLocker lock(&job.canvas->canvasImageMutex);
        // The two buffers change roles: the picture shown until now becomes the spare for the next
        // whole conversion. This move must come before the next line, which overwrites the
        // displayed image.
        job.canvas->spareCanvasImage = std::move(job.canvas->displayedCanvasImage);
        job.canvas->displayedCanvasImage = std::move(whole);
        return QImage();
    }
    // planCanvasUpdate gives a visible region without area when the update lies off screen; such a
    // job ends here.
    if (region.width() < 1 || region.height() < 1)
        return QImage();
    const QImage part = Vellora::ColorTransformer::toQImage(SubImage(image, region), false);
    paintIntoDisplayed(*job.canvas, size, part, QPoint(region.x(), region.y()));
    return QImage();
}

} // namespace

PixelGraphicsView::PixelGraphicsView(PixelGraphicsScene* scene, PixelGraphDirector* director, NodeNetwork::Graph* graph)
    : NodeNetwork::GraphicsView(scene, graph)
    , scene(scene)
    , director(director)
    , displayed(std::make_shared<DisplayedCanvas>())
{
    setAcceptDrops(true);
    viewport()->setCursor(Qt::ArrowCursor);
    loadingIcon.load(Vellora::Platform::IconsDirectory() + QStringLiteral("loading.svg"));

    // Without a director the geometry still works, but nothing feeds in renders or receives render
    // sizes.
    if (director) {
        connect(director, &PixelGraphDirector::renderSizeUpdated, this, &PixelGraphicsView::renderSizeUpdated);
        connect(director, &PixelGraphDirector::firstRenderUpdated, this, &PixelGraphicsView::firstRenderUpdated);
        // The cast picks the runFullRender overload that takes a QSize; the bare name would be
        // ambiguous to connect.
        connect(this, &PixelGraphicsView::canvasResized, director,
                static_cast<void (PixelGraphDirector::*)(QSize)>(&PixelGraphDirector::runFullRender));
    }
    connect(&loadingTimer, &QTimer::timeout, this, &PixelGraphicsView::updateLoadingAnimation);
    connect(&conversionQueue,
            static_cast<void (BackgroundWorkQueue::*)(const QImage&, int, const QVariant&)>(
                &BackgroundWorkQueue::qImageFinished),
            this, &PixelGraphicsView::canvasImageConverted);
}

PixelGraphicsView::~PixelGraphicsView() = default;

// --- Geometry --------------------------------------------------------------

bool PixelGraphicsView::hasCanvas() const
{
    // The real size starts as (-1, -1), so this is false until a picture size has been adopted.
    return realCanvasSize.width() >= 1 && realCanvasSize.height() >= 1;
}

QRect PixelGraphicsView::combinedRealCanvasRect() const
{
    return QRect(canvasOffset, realCanvasSize);
}

QRect PixelGraphicsView::combinedDisplayCanvasRect() const
{
    return QRect(canvasOffset, displayCanvasSize);
}

int PixelGraphicsView::boundedZoom(long long zoom) const
{
    long long bounded = std::max<long long>(zoom, MinimumZoom);
    const long long side = std::max(realCanvasSize.width(), realCanvasSize.height());
    if (side > 0) {
        // The largest zoom whose display side, rounded, stays within the limit.
        const long long largest = std::max<long long>((MaximumDisplaySide * 100 + 49) / side, MinimumZoom);
        // With a longest side of 4000 the limit is 107374182449 / 4000 = 26843545%, which displays
        // 1073741800 pixels, just under 2^30. The 49 admits products that still round down to the
        // limit.
        bounded = std::min(bounded, largest);
    }
    // Without a canvas there is no side to limit the zoom, so the int range is the upper bound.
    return int(std::min<long long>(bounded, INT_MAX));
}

QSize PixelGraphicsView::scaledRealSize(int zoom) const
{
    // The product is formed in double, since side times zoom can exceed an int. A side of 333 at
    // 50% is 166.5 and becomes 167.
    const auto scale = [zoom](int side) { return int(std::llround(double(side) * double(zoom) / 100.0)); };
    return QSize(scale(realCanvasSize.width()), scale(realCanvasSize.height()));
}

bool PixelGraphicsView::calculateFitScale(int& zoom) const
{
    const QRect contents = contentsRect();
    // The output is left unwritten on this path, so callers must test the result before using it.
    if (contents.width() < 1 || contents.height() < 1)
        return false;
    if (!hasCanvas()) {
        zoom = 100;
        return true;
    }
    // Exact: the truncation of 100 x the smaller ratio is the smaller truncation.
    const long long byWidth = 100LL * contents.width() / realCanvasSize.width();
    const long long byHeight = 100LL * contents.height() / realCanvasSize.height();
    // A 1920 x 1080 canvas in an 800 x 600 view gives 41 by width and 55 by height, so 41.
    // Truncating keeps the displayed 787 x 443 inside the view, unless the minimum of 1% has to
    // step in.
    zoom = int(std::max<long long>(std::min(byWidth, byHeight), MinimumZoom));
    return true;
}

void PixelGraphicsView::emitZoomFitScaleChanged()
{
    int fit = 0;
    if (calculateFitScale(fit))
        Q_EMIT zoomFitScaleChanged(fit);
}

void PixelGraphicsView::emitCanvasGeometryChanged()
{
    Q_EMIT canvasGeometryChanged(Vellora::Rect(canvasOffset, displayCanvasSize), realCanvasSize);
}

void PixelGraphicsView::calculateRenderSize()
{
    // The zoom is capped at 100 here: a 4000 x 3000 picture is requested as 2000 x 1500 at 50%,
    // and as 4000 x 3000 at both 100% and 300%.
    const QSize size = scaledRealSize(std::min(zoomPercent, 100));
    if (size == canvasRenderSize)
        return;
    // Recorded even while the signal is held back, because setEmitCanvasResizedSignal compares
    // this value when it releases the signal.
    canvasRenderSize = size;
    if (!canvasResizedSuspended)
        Q_EMIT canvasResized(canvasRenderSize);
}

void PixelGraphicsView::setEmitCanvasResizedSignal(bool emitSignal)
{
    if (!emitSignal) {
        // Repeated calls with false keep the size from the first one. Suspensions do not nest: a
        // single call with true ends them all.
        if (!canvasResizedSuspended)
            renderSizeAtSuspension = canvasRenderSize;
        canvasResizedSuspended = true;
        return;
    }
    if (!canvasResizedSuspended)
        return;
    canvasResizedSuspended = false;
    // A size that changed and came back to its old value during the suspension asks for no render.
    if (canvasRenderSize != renderSizeAtSuspension)
        Q_EMIT canvasResized(canvasRenderSize);
}

bool PixelGraphicsView::convertingCanvas() const
{
    return conversionQueue.isWorking();
}

// Moves the canvas back within reach after a zoom or a move. It does nothing when the canvas lies
// wholly inside the view or covers it, and otherwise applies one of two rules depending on whether
// the zoom is above fit. displayCanvasSize must already be current.
void PixelGraphicsView::clampCanvasToViewport()
{
    // In 64 bits: a zoom about a far point can leave the offset near the int
    // limits, where the canvas's far edge is no longer an int.
    const QRect contents = contentsRect();
    const long long left = canvasOffset.x();
    const long long top = canvasOffset.y();
    const long long width = displayCanvasSize.width();
    const long long height = displayCanvasSize.height();
    // The far edges are inclusive, as in QRect, so they can be compared with contents.right() and
    // contents.bottom().
    const long long right = left + width - 1;
    const long long bottom = top + height - 1;
    const bool sized = width > 0 && height > 0;
    const bool viewHoldsCanvas = sized && left >= contents.left() && right <= contents.right()
                                 && top >= contents.top() && bottom <= contents.bottom();
    const bool canvasHoldsView = sized && left <= contents.left() && right >= contents.right()
                                 && top <= contents.top() && bottom >= contents.bottom();
    int fit = 0;
    if (!hasCanvas() || viewHoldsCanvas || canvasHoldsView || !calculateFitScale(fit))
        return;

    long long x = left;
    long long y = top;
    if (zoomPercent > fit) {
        // No canvas edge crosses the view's centre lines.
        const long long cx = (contents.left() + contents.right()) / 2;
        // In a view spanning 0 to 799 the centre is 399. A canvas 1000 wide at -700 ends at 299,
        // so it moves to 399 - 1000 = -601 and its last column lands on 398, next to the centre
        // line.
        const long long cy = (contents.top() + contents.bottom()) / 2;
        if (right < cx)
            x = cx - width;
        else if (left > cx)
            x = cx;
        if (bottom < cy)
            y = cy - height;
        else if (top > cy)
            y = cy;
    } else {
        // The canvas centre stays inside the view.
        const long long mx = (left + right) / 2;
        // A canvas 200 wide at 900 in a view spanning 0 to 799 has its centre at 999, so it moves
        // to 799 - 100 = 699. The two axes are corrected independently.
        const long long my = (top + bottom) / 2;
        if (mx < contents.left() || mx > contents.right())
            x = (mx > contents.right() ? contents.right() : contents.left()) - width / 2;
        if (my < contents.top() || my > contents.bottom())
            y = (my > contents.bottom() ? contents.bottom() : contents.top()) - height / 2;
    }
    canvasOffset = QPoint(clampToInt(double(x)), clampToInt(double(y)));
    emitCanvasGeometryChanged();
}

// One centre for the whole canvas, whether a first picture or a zoom at fit
// puts it there: the offset at fit is what a saved project keeps, and it
// must not depend on which of the two came last. No canvas has no size.
void PixelGraphicsView::centreWholeCanvas()
{
    const QRect contents = contentsRect();
    // The halves are rounded separately before subtracting: a view of 801 and a canvas of 500 give
    // 401 - 250 = 151. Negative sizes count as 0, which puts the offset of a missing canvas at the
    // middle of the view.
    const auto half = [](int value) { return int(std::lround(std::max(value, 0) / 2.0)); };
    canvasOffset = QPoint(half(contents.width()) - half(displayCanvasSize.width()),
                          half(contents.height()) - half(displayCanvasSize.height()));
}

void PixelGraphicsView::centerCanvas(QPoint centerPoint)
{
    QPoint d(0, 0);
    if (realCanvasSize.width() > 0 && realCanvasSize.height() > 0 && displayCanvasSize.width() > 0
        && displayCanvasSize.height() > 0) {
        // Converts the point from real to display pixels. For a 4000 x 3000 picture shown at 2000
        // x 1500, point (1000, 1000) becomes (500, 500), and an 800 x 600 view gets the offset
        // (-100, -200).
        d = QPoint(clampToInt(double(displayCanvasSize.width()) / realCanvasSize.width() * centerPoint.x()),
                   clampToInt(double(displayCanvasSize.height()) / realCanvasSize.height() * centerPoint.y()));
    }
    const QRect contents = contentsRect();
    canvasOffset = QPoint(clampToInt(double(contents.width() / 2) - d.x()),
                          clampToInt(double(contents.height() / 2) - d.y()));
    clampCanvasToViewport();
    viewport()->update();
}

void PixelGraphicsView::setZoom(int requested)
{
    const int zoom = boundedZoom(requested);
    // Announced before the equality test below, so that a control which asked for too much is
    // corrected even when the zoom itself does not change.
    if (zoom != requested)
        Q_EMIT zoomNeedsChange(zoom);
    if (zoom == zoomPercent)
        return;
    // From here on the canvas is no longer as it was loaded, so save has to compute its rectangle
    // afresh.
    loadedCanvasView.reset();

    // Set before placing the canvas, because both centreWholeCanvas and clampCanvasToViewport read
    // it.
    displayCanvasSize = scaledRealSize(zoom);
    const QRect contents = contentsRect();
    int fit = 0;
    if (calculateFitScale(fit) && zoom <= fit) {
        centreWholeCanvas();
    } else {
        // The point under the cursor stays where it is, when the user is
        // zooming here; otherwise the middle of the view.
        QPoint fixed(contents.width() / 2, contents.height() / 2);
        // The cursor counts as a zoom anchor if it is over the viewport and this view has the
        // focus; a zoom set from another widget keeps the middle in place.
        const QPoint cursor = viewport()->mapFromGlobal(QCursor::pos());
        if (QRect(QPoint(0, 0), viewport()->size()).contains(cursor) && hasFocus())
            fixed = cursor;
        const double k = double(zoom) / double(zoomPercent);
        // Scales the distance between the fixed point and the canvas corner. Going from 50% to
        // 100% with the corner at 100 and the fixed point at 400 gives 400 + (100 - 400) * 2 =
        // -200.
        canvasOffset = QPoint(clampToInt(fixed.x() + (double(canvasOffset.x()) - fixed.x()) * k),
                              clampToInt(fixed.y() + (double(canvasOffset.y()) - fixed.y()) * k));
        // Still judged by the old zoom.
        clampCanvasToViewport();
    }
    emitCanvasGeometryChanged();
    viewport()->update();
    // The old zoom is kept for the test below: 150% to 200% leaves the render size at full
    // resolution, while 150% to 80% shrinks it. calculateRenderSize reads zoomPercent, so the new
    // value must be stored first.
    const int previous = zoomPercent;
    zoomPercent = zoom;
    // From 100% up the canvas is rendered at full resolution and scaled on screen.
    if (previous < 100 || zoom < 100)
        calculateRenderSize();
}

void PixelGraphicsView::zoomRect(QPoint viewTopLeft, QPoint viewBottomRight, int direction)
{
    if (!hasCanvas())
        return;
    // Zooming out ignores the rectangle and leaves the step to whoever handles the signal.
    if (direction < 0) {
        Q_EMIT zoomNeedsStep(direction);
        return;
    }
    if (displayCanvasSize.width() < 1 || displayCanvasSize.height() < 1)
        return;
    loadedCanvasView.reset();
    // Normalized so that a drag in any direction gives the same rectangle.
    const QRect view = QRect(viewTopLeft, viewBottomRight).normalized();
    const double sx = double(realCanvasSize.width()) / displayCanvasSize.width();
    const double sy = double(realCanvasSize.height()) / displayCanvasSize.height();
    // The edges go from view pixels to real-image pixels. At 25% with the canvas at (0, 0), a drag
    // from (100, 100) to (300, 250) covers 400 to 1200 across and 400 to 1000 down.
    double left = (view.left() - canvasOffset.x()) * sx;
    double top = (view.top() - canvasOffset.y()) * sy;
    double right = (view.right() - canvasOffset.x()) * sx;
    double bottom = (view.bottom() - canvasOffset.y()) * sy;
    // Clipped to the image; a rectangle outside it does nothing.
    left = std::max(left, 0.0);
    top = std::max(top, 0.0);
    right = std::min(right, double(realCanvasSize.width()));
    bottom = std::min(bottom, double(realCanvasSize.height()));
    const double width = right - left;
    const double height = bottom - top;
    // A negative side means the rectangle missed the image. A sum of at most one real pixel is too
    // small to zoom to, and also rules out both sides being zero.
    if (width < 0 || height < 0 || width + height <= 1)
        return;
    const QRect contents = contentsRect();
    // The 800 x 600 region of that example gives 100% in an 800 x 600 view. If one side is zero,
    // its ratio is infinite and the other side decides.
    const double scale = 100.0 * std::min(contents.width() / width, contents.height() / height);
    setZoom(clampToInt(scale));
    // setZoom speaks up just when it had to bound the request, so the zoom it settled on is
    // announced here. Centring follows because it needs the new display size.
    Q_EMIT zoomNeedsChange(zoomPercent);
    centerCanvas(QPoint(int(left + width / 2), int(top + height / 2)));
}

void PixelGraphicsView::translateCanvas(QPoint offset)
{
    loadedCanvasView.reset();
    // Added in double, since the sum of two ints near the limits would overflow.
    canvasOffset = QPoint(clampToInt(double(canvasOffset.x()) + offset.x()),
                          clampToInt(double(canvasOffset.y()) + offset.y()));
    clampCanvasToViewport();
    emitCanvasGeometryChanged();
    viewport()->update();
}

void PixelGraphicsView::adoptRealSize(const QSize& size)
{
    // Read before the size is replaced; afterwards a first picture could not be told from a later
    // one.
    const bool hadCanvas = hasCanvas();
    realCanvasSize = size;
    // A larger picture may push the current zoom past the display limit.
    const int zoom = boundedZoom(zoomPercent);
    // The zoom is assigned directly rather than through setZoom, which would drop loadedCanvasView
    // and so count the arrival of a picture as a change by the user.
    if (zoom != zoomPercent) {
        zoomPercent = zoom;
        Q_EMIT zoomNeedsChange(zoom);
    }
    displayCanvasSize = scaledRealSize(zoomPercent);
    emitZoomFitScaleChanged();
    calculateRenderSize();
    // A first picture is centred; a later one is only kept in reach.
    if (!hadCanvas) {
        centreWholeCanvas();
        viewport()->update();
    } else {
        clampCanvasToViewport();
    }
    emitCanvasGeometryChanged();
}

void PixelGraphicsView::renderSizeUpdated(QSize firstImageRealSize, QSize)
{
    // An unchanged size needs no new placement. The second size is not used.
    if (firstImageRealSize == realCanvasSize)
        return;
    adoptRealSize(firstImageRealSize);
}

void PixelGraphicsView::firstRenderUpdated(Vellora::ImagePtr firstImage, Vellora::Rect firstImageUpdatedRect,
                                           QSize firstImageRealSize)
{
    // Has to be compared before adoptRealSize stores the new size. A changed size repaints the
    // whole viewport, not just the converted regions.
    if (firstImageRealSize != realCanvasSize)
        viewport()->update();
    adoptRealSize(firstImageRealSize);
    Q_EMIT canvasChanged(firstImage);
    if (!firstImage)
        return;

    const QSize imageSize(int(firstImage->width), int(firstImage->height));
    // The plan works in the pixels of the rendered picture, which may be smaller than the real
    // size, so the picture's own dimensions are passed.
    const CanvasUpdatePlan plan = planCanvasUpdate(imageSize, firstImageUpdatedRect, displayCanvasSize,
                                                   viewport()->size(), canvasOffset);
    // Each job carries its own region, so that its repaint covers what it
    // converted: strips off screen repaint nothing visible.
    // What is on screen first, dropping whatever an older update left waiting.
    const CanvasConversionJob visible{firstImage, plan.visible, displayed};
    conversionQueue.queueWork(std::function<QImage()>([visible] { return convertUpdatedCanvasRegionJob(visible); }), 0,
                              true, true, QVariant::fromValue(plan.visible));
    for (const Vellora::Rect& strip : plan.strips) {
        const CanvasConversionJob job{firstImage, strip, displayed};
        // The strip travels along as user data and comes back to canvasImageConverted, which
        // repaints just that area.
        conversionQueue.queueWork(std::function<QImage()>([job] { return convertCanvasStripJob(job); }), 0, false,
                                  false, QVariant::fromValue(strip));
    }
}

PixelGraphicsView::CanvasUpdatePlan PixelGraphicsView::planCanvasUpdate(const QSize& imageSize,
                                                                        const Vellora::Rect& updatedRect,
                                                                        const QSize& displaySize,
                                                                        const QSize& viewportSize,
                                                                        const QPoint& offset)
{
    CanvasUpdatePlan plan;
    const Vellora::Rect whole(0, 0, imageSize.width(), imageSize.height());
    Vellora::Rect& updated = plan.updated;
    updated = updatedRect.isInvalid() ? whole : updatedRect;
    // subtractRect serves as an intersection here: it clips the update to the picture.
    updated.subtractRect(whole);

    // The part of the picture on screen, in its own pixels.
    const auto ratio = [](int imageSide, int displaySide) {
        // Picture pixels per view pixel, at most 1. A picture 1000 wide shown 2000 wide gives 0.5;
        // a display without size gives 1.
        return displaySide > 0 ? std::min(1.0, double(imageSide) / displaySide) : 1.0;
    };
    const double sx = ratio(whole.width(), displaySize.width());
    const double sy = ratio(whole.height(), displaySize.height());
    // Rounded up and widened by one, so that pixels partly on screen are included. A viewport 800
    // wide at 0.5 covers 401 picture pixels.
    Vellora::Rect onScreen(0, 0, clampToInt(std::ceil(viewportSize.width() * sx)) + 1,
                           clampToInt(std::ceil(viewportSize.height() * sy)) + 1);
    // The canvas offset, negated and scaled, is where the screen begins in the picture: an offset
    // of -300 at 0.5 starts at 150.
    onScreen.translate(clampToInt(std::floor(-double(offset.x()) * sx)),
                       clampToInt(std::floor(-double(offset.y()) * sy)));
    Vellora::Rect visible = updated;
    visible.subtractRect(onScreen);
    // An empty intersection may collapse outside the region: keep it on its edge.
    visible = Vellora::Rect(QPoint(std::clamp(visible.left(), updated.left(), updated.right()),
                                   std::clamp(visible.top(), updated.top(), updated.bottom())),
                            QPoint(std::clamp(visible.right(), updated.left(), updated.right()),
                                   std::clamp(visible.bottom(), updated.top(), updated.bottom())));
    // When nothing is on screen this region has no area but still lies on the update's edge, so
    // the strips built around it cover the whole update.
    plan.visible = visible;

    // With the update from (0, 0) to (1000, 800) and the visible part from (200, 100) to (600,
    // 500), top runs to (1000, 100), left from (0, 100) to (200, 500), right from (600, 100) to
    // (1000, 500) and bottom from (0, 500).
    const Vellora::Rect strips[4] = {
        Vellora::Rect(QPoint(updated.left(), updated.top()), QPoint(updated.right(), visible.top())),
        Vellora::Rect(QPoint(updated.left(), visible.top()), QPoint(visible.left(), visible.bottom())),
        Vellora::Rect(QPoint(visible.right(), visible.top()), QPoint(updated.right(), visible.bottom())),
        Vellora::Rect(QPoint(updated.left(), visible.bottom()), QPoint(updated.right(), updated.bottom())),
    };
    for (const Vellora::Rect& strip : strips) {
        if (strip.width() > 0 && strip.height() > 0)
            plan.strips.push_back(strip);
    }
    return plan;
}

// --- Conversion ------------------------------------------------------------

QImage PixelGraphicsView::convertUpdatedCanvasRegionJob(const CanvasConversionJob& job)
{
    return convertRegion(job);
}

QImage PixelGraphicsView::convertCanvasStripJob(const CanvasConversionJob& job)
{
    return convertRegion(job);
}

void PixelGraphicsView::canvasImageConverted(QImage, int, QVariant userData)
{
    // Emitted for each finished job, including those whose region had no area.
    Q_EMIT canvasConverted();
    QSize imageSize;
    {
        // The lock covers just the reading of the size, so a job still painting is held up as
        // little as possible.
        QMutexLocker lock(&displayed->canvasImageMutex);
        imageSize = displayed->displayedCanvasImage.size();
    }
    // A picture of a new size is stretched on screen as a whole.
    const bool resized = imageSize != convertedImageSize;
    convertedImageSize = imageSize;
    const bool hasRegion = userData.canConvert<Vellora::Rect>();
    const Vellora::Rect region = hasRegion ? userData.value<Vellora::Rect>() : Vellora::Rect();
    // Without a usable region, or when the picture changed size, the area to repaint cannot be
    // narrowed down, so the whole viewport is repainted.
    if (!hasRegion || region.isInvalid() || resized || imageSize.width() < 1 || imageSize.height() < 1) {
        viewport()->update();
        return;
    }
    // Nothing converted, nothing changed.
    if (region.width() < 1 || region.height() < 1)
        return;
    const double sx = double(displayCanvasSize.width()) / imageSize.width();
    const double sy = double(displayCanvasSize.height()) / imageSize.height();
    // Maps the region from picture to view pixels. With a picture 1000 wide shown 2000 wide at
    // offset -50, a left edge of 100 lands at 200 - 50 = 150.
    const QPoint topLeft(clampToInt(std::lround(region.left() * sx) + double(canvasOffset.x())),
                         clampToInt(std::lround(region.top() * sy) + double(canvasOffset.y())));
    const QPoint bottomRight(clampToInt(std::lround(region.right() * sx) + double(canvasOffset.x())),
                             clampToInt(std::lround(region.bottom() * sy) + double(canvasOffset.y())));
    viewport()->update(QRect(topLeft, bottomRight));
}

QImage PixelGraphicsView::displayedCanvasImageCopy() const
{
    QMutexLocker lock(&displayed->canvasImageMutex);
    // QImage is implicitly shared, so this copies a reference and not the pixels while the mutex
    // is held.
    return displayed->displayedCanvasImage;
}

// --- Drawing ---------------------------------------------------------------

QRect PixelGraphicsView::calculateLoadingIndicatorRect() const
{
    const QRect contents = contentsRect();
    const QRect canvas = combinedDisplayCanvasRect();
    if (hasCanvas()) {
        // QRect::right() is the last column inside, hence the + 1. A canvas 500 wide at 100 ends
        // at 599, and the indicator covers 536 to 599.
        const QRect corner(canvas.right() + 1 - IndicatorSide, canvas.bottom() + 1 - IndicatorSide, IndicatorSide,
                           IndicatorSide);
        if (contents.contains(corner))
            return corner;
    }
    // The canvas corner is partly or wholly out of view, or there is no canvas: the indicator goes
    // to the view's own corner.
    return QRect(contents.width() - IndicatorSide, contents.height() - IndicatorSide, IndicatorSide, IndicatorSide);
}

void PixelGraphicsView::setCanvasLoading(bool loading)
{
    if (loading == canvasLoading)
        return;
    canvasLoading = loading;
    if (loading)
        loadingTimer.start(100);
    else
        loadingTimer.stop();
    // Needed on stopping as well, to erase the last frame of the indicator.
    if (canvasVisible)
        viewport()->update(calculateLoadingIndicatorRect());
}

void PixelGraphicsView::updateLoadingAnimation()
{
    viewport()->update(calculateLoadingIndicatorRect());
}

void PixelGraphicsView::showCanvas(bool visible)
{
    if (visible == canvasVisible)
        return;
    canvasVisible = visible;
    viewport()->update();
}

void PixelGraphicsView::resizeEvent(QResizeEvent*)
{
    emitZoomFitScaleChanged();
}

void PixelGraphicsView::drawBackground(QPainter* painter, const QRectF& rect)
{
    NodeNetwork::GraphicsView::drawBackground(painter, rect);
    if (!canvasVisible)
        return;

    // Mapped while the scene coordinates still apply; after the reset the painter works in view
    // pixels, which keeps the canvas independent of the graph's zoom.
    const QRect exposed = mapFromScene(rect).boundingRect();
    painter->resetTransform();
    painter->setClipRect(exposed);
    // On-screen scaling is nearest neighbour.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The indicator below moves and rotates the painter. The matching restore hands listeners of
    // backgroundDrawn a painter in plain view pixels again.
    painter->save();

    if (displayCanvasSize.width() >= 1 && displayCanvasSize.height() >= 1) {
        QRect target = combinedDisplayCanvasRect();
        QMutexLocker lock(&displayed->canvasImageMutex);
        const QImage& image = displayed->displayedCanvasImage;
        if (image.isNull()) {
            // The placeholder does not need the picture, so the conversion jobs are let through
            // before it is painted.
            lock.unlock();
            RenderingPlaceholder(false).paint(painter, QRectF(target));
        } else {
            // Within a pixel of the display size: drawn 1:1.
            if (std::abs(target.width() - image.width()) < 2 && std::abs(target.height() - image.height()) < 2)
                target.setSize(image.size());
            // Stretches the picture to the display size when the two differ, as they do above 100%
            // or while a picture rendered for an earlier zoom is still shown.
            painter->drawImage(target, image);
        }
    }

    if (canvasLoading) {
        const QRect indicator = calculateLoadingIndicatorRect();
        painter->translate(QRectF(indicator).center());
        // The angle follows the milliseconds of the clock, one turn a second: 250 ms is 90
        // degrees. The translations before and after make the icon turn about its centre.
        painter->rotate(QTime::currentTime().msec() / 1000.0 * 360.0);
        painter->translate(-IndicatorSide / 2, -IndicatorSide / 2);
        loadingIcon.render(painter, QRectF(0, 0, indicator.width(), indicator.height()));
    }

    painter->restore();
    Q_EMIT backgroundDrawn(painter, rect);
}

// --- Canvas view in the snapshot ------------------------------------------

void PixelGraphicsView::save(NodeNetwork::State& state)
{
    NodeNetwork::GraphicsView::save(state);
    // Writing back the loaded rectangle unchanged keeps repeated loading and saving from drifting
    // through rounding.
    if (loadedCanvasView) {
        state.canvasView = *loadedCanvasView;
        return;
    }
    int fit = 0;
    // A canvas at fit is stored as an offset with zero width and height, which placeLoadedCanvas
    // reads as a request for the fit zoom of the view it is loaded into.
    const bool atFit = calculateFitScale(fit) && fit == zoomPercent;
    if (atFit || displayCanvasSize.width() < 1 || displayCanvasSize.height() < 1) {
        // A display without area has no scale to store; the offset is kept.
        state.canvasView = QRectF(canvasOffset.x(), canvasOffset.y(), 0, 0);
        return;
    }
    const QRect contents = contentsRect();
    const float sx = float(realCanvasSize.width()) / float(displayCanvasSize.width());
    const float sy = float(realCanvasSize.height()) / float(displayCanvasSize.height());
    // The visible part of the canvas in real-image pixels. A 4000 x 3000 picture at 50% and offset
    // (-100, -200), in an 800 x 600 view starting at (0, 0), is stored as (200, 400) with size
    // 1600 x 1200.
    state.canvasView = QRectF(sx * float(contents.left() - canvasOffset.x()),
                              sy * float(contents.top() - canvasOffset.y()),
                              sx * float(contents.width()), sy * float(contents.height()));
}

void PixelGraphicsView::load(const NodeNetwork::State& state)
{
    NodeNetwork::GraphicsView::load(state);
    // Placing comes first, because setZoom clears loadedCanvasView; the next line then sets it for
    // save.
    placeLoadedCanvas(state.canvasView);
    loadedCanvasView = state.canvasView;
}

void PixelGraphicsView::placeLoadedCanvas(const QRectF& stored)
{
    const bool finite = std::isfinite(stored.x()) && std::isfinite(stored.y()) && std::isfinite(stored.width())
        && std::isfinite(stored.height());
    const QRect contents = contentsRect();
    if (finite && stored.width() > 0 && stored.height() > 0) {
        // The stored 1600 x 1200 in an 800 x 600 view gives 50%, and its centre (1000, 1000) leads
        // centerCanvas back to the offset (-100, -200). A fractional scale is rounded up.
        const double scale =
            std::ceil(100.0 * std::min(contents.width() / stored.width(), contents.height() / stored.height()));
        setZoom(clampToInt(scale));
        Q_EMIT zoomNeedsChange(zoomPercent);
        const QPointF middle = stored.center();
        centerCanvas(QPoint(clampToInt(std::round(middle.x())), clampToInt(std::round(middle.y()))));
        return;
    }
    int fit = 0;
    if (!calculateFitScale(fit))
        return;
    // Reached for a rectangle without area and for one with negative or non-finite values: both
    // get the fit zoom.
    setZoom(fit);
    Q_EMIT zoomNeedsChange(fit);
    if (finite && stored.width() == 0 && stored.height() == 0) {
        // Applied after setZoom, which may have centred the canvas, so that the stored offset
        // wins. The clamp then brings it within reach if the view has a different size now.
        canvasOffset = QPoint(clampToInt(std::round(stored.x())), clampToInt(std::round(stored.y())));
        clampCanvasToViewport();
    }
}
