#pragma once
// The application's central view: the graph view with the rendered picture,
// the canvas, drawn behind the graph in view pixels, zoomed and panned on its
// own, independently of the graph's zoom.
//
// The view owns the canvas geometry: the real (full-resolution) size, the
// zoom, the display size (real size x zoom), the offset of the canvas's
// top-left corner in view pixels and the render size it asks the director
// for (never above full resolution: above 100% the last picture is scaled up
// on screen). Each rendered region is converted for display on the view's
// own work queue, the part on screen first and the rest in strips behind it,
// and only the converted region is repainted.
//
// Input (PixelGraphicsViewInput.cpp): Shift+Control with a left drag selects
// the nodes in a box; mouse, wheel and key events the graph does not take go
// out as signals to the canvas modes. Image files dropped on the view become
// image nodes (PixelGraphicsViewDrops.cpp). GUI thread only.
#include <QImage>
#include <QMutex>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QSvgRenderer>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <optional>
#include <vector>

#include "app/graph/GraphicsView.h"
#include "core/image/BackgroundWorkQueue.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"

class PixelGraphDirector;
class PixelGraphicsScene;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QMouseEvent;

class PixelGraphicsView : public NodeNetwork::GraphicsView {
    Q_OBJECT

public:
    // The picture shown, in render-size pixels, with the mutex that guards it
    // between the GUI thread and the conversion jobs. Jobs hold it, not the
    // view: a job still running when the view goes writes into this and
    // nothing else.
    struct DisplayedCanvas {
        QMutex canvasImageMutex;
        QImage displayedCanvasImage;
        // The picture shown before, whose memory the next whole conversion packs into.
        QImage spareCanvasImage;
    };

    // What one conversion job needs: the rendered picture (shared, read only)
    // and the region of it to convert.
    struct CanvasConversionJob {
        Vellora::ImagePtr image;
        Vellora::Rect region;
        std::shared_ptr<DisplayedCanvas> canvas;
    };

    // Zoom bounds: at least 1%, and no zoom whose display size passes this
    // many pixels on a side.
    static constexpr int MinimumZoom = 1;
    static constexpr long long MaximumDisplaySide = 1LL << 30;

    // The director may be null (nothing asks for renders then); neither it
    // nor the scene is owned.
    PixelGraphicsView(PixelGraphicsScene* scene, PixelGraphDirector* director, NodeNetwork::Graph* graph);
    // Drops the conversions still waiting; a running one finishes into the
    // shared canvas and is not reported.
    ~PixelGraphicsView() override;

    // False holds canvasResized back; true lets it go again and emits it once
    // when the render size changed meanwhile.
    void setEmitCanvasResizedSignal(bool emitSignal);
    // Conversions are running or waiting.
    bool convertingCanvas() const;
    // Not while nodes are box-selected or the view is dragged.
    bool canUndoOrRedo() const;
    // The zoom at which the real canvas fits the view (100 without a canvas,
    // at least 1); false when the view has no area.
    bool calculateFitScale(int& zoomPercent) const;
    // In view pixels; an inverted rectangle means no canvas yet.
    QRect combinedRealCanvasRect() const;
    QRect combinedDisplayCanvasRect() const;
    // Adds an image-open node (RAW ones first) for the file at the scene
    // position and renders it; false, leaving nothing behind, when the file
    // is no readable image or the node cannot be made, and `reason` (when
    // given) receives a sentence for the user saying why, and `details` the
    // decoding library's own words, if any. The node and its resource undo as
    // one step. Shows nothing itself.
    bool addImageNode(const QString& path, const QPointF& scenePosition, QString* reason = nullptr,
                      QString* details = nullptr);

    // Canvas view rectangle into the snapshot and back. Until the canvas is
    // zoomed or moved (not merely placed as its picture arrives), save writes
    // the rectangle that was loaded, as the graph view does.
    void save(NodeNetwork::State& state) override;
    void load(const NodeNetwork::State& state) override;

    // Read access to the canvas state.
    int zoomPercentValue() const { return zoomPercent; }
    QSize realCanvasSizeValue() const { return realCanvasSize; }
    QSize displayCanvasSizeValue() const { return displayCanvasSize; }
    QSize canvasRenderSizeValue() const { return canvasRenderSize; }
    QPoint canvasOffsetValue() const { return canvasOffset; }
    bool isCanvasVisible() const { return canvasVisible; }
    bool isCanvasLoading() const { return canvasLoading; }
    bool isBoxSelecting() const { return boxSelecting; }
    QPointF boxOriginValue() const { return boxOrigin; }
    QPointF boxEndValue() const { return boxEnd; }
    // A copy of the displayed picture, taken under its mutex.
    QImage displayedCanvasImageCopy() const;
    // Where the loading indicator turns, in view pixels.
    QRect calculateLoadingIndicatorRect() const;

    // The two conversion jobs (run on the work queue's thread). Both paint
    // their region into the displayed picture, first making it the picture's
    // size (opaque black when new, rescaled when the size changed); a region
    // that is the whole picture replaces it. Their results are always empty:
    // the GUI thread reads the displayed picture itself.
    // Which regions of an update are converted, in the picture's pixels: the
    // updated rectangle (invalid: all of it) clipped to the picture, its part
    // on screen first, then the rest as strips (top, left, right, bottom),
    // empty ones left out.
    struct CanvasUpdatePlan {
        Vellora::Rect updated;
        Vellora::Rect visible;
        std::vector<Vellora::Rect> strips;
    };
    static CanvasUpdatePlan planCanvasUpdate(const QSize& imageSize, const Vellora::Rect& updatedRect,
                                             const QSize& displaySize, const QSize& viewportSize,
                                             const QPoint& offset);
    // The shared picture the jobs write into.
    std::shared_ptr<DisplayedCanvas> displayedCanvas() const { return displayed; }
    static QImage convertUpdatedCanvasRegionJob(const CanvasConversionJob& job);
    static QImage convertCanvasStripJob(const CanvasConversionJob& job);

Q_SIGNALS:
    void canvasResized(QSize size);
    void canvasConverted();
    void zoomFitScaleChanged(int zoomPercent);
    void zoomNeedsStep(int direction);
    void zoomNeedsChange(int zoomPercent);
    void canvasGeometryChanged(Vellora::Rect canvasDisplayRect, QSize canvasRealSize);
    void canvasChanged(Vellora::ImagePtr canvasImage);
    void mouseMoved(QMouseEvent* event);
    void mousePressed(QMouseEvent* event);
    void mouseReleased(QMouseEvent* event);
    void mouseLeft(QEvent* event);
    void keyPressed(QKeyEvent* event);
    void backgroundDrawn(QPainter* painter, QRectF rect);
    void requestBoxSelection(bool& canBoxSelect);
    void beginUndoMacro();
    void endUndoMacro();

public Q_SLOTS:
    void showCanvas(bool visible);
    void setCanvasLoading(bool canvasLoading);
    // Bounded (MinimumZoom, MaximumDisplaySide); a bounded value is announced
    // with zoomNeedsChange.
    void setZoom(int zoomPercent);
    void zoomRect(QPoint viewTopLeft, QPoint viewBottomRight, int direction);
    void translateCanvas(QPoint offset);
    // `centerPoint` in real-image pixels.
    void centerCanvas(QPoint centerPoint);
    void clampCanvasToViewport();
    void renderSizeUpdated(QSize firstImageRealSize, QSize secondImageRealSize);
    void firstRenderUpdated(Vellora::ImagePtr firstImage, Vellora::Rect firstImageUpdatedRect,
                            QSize firstImageRealSize);
    void updateLoadingAnimation();
    void canvasImageConverted(QImage image, int priority, QVariant userData);

protected:
    // Input (PixelGraphicsViewInput.cpp)
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Only announces the new fit zoom.
    void resizeEvent(QResizeEvent* event) override;
    // Drops (PixelGraphicsViewDrops.cpp)
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void drawBackground(QPainter* painter, const QRectF& rect) override;
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    bool hasCanvas() const;
    // addImageNode inside an undo macro the caller has opened.
    bool addImageNodeWithinMacro(const QString& path, const QPointF& scenePosition, QString* reason,
                                 QString* details);
    // The files of one drop that added nothing, with their reasons (and the
    // libraries' words, possibly empty), in one box.
    void showRefusedFiles(const QStringList& files, const QStringList& reasons, const QStringList& details);
    // The zoom brought into bounds for the current real size.
    int boundedZoom(long long zoom) const;
    // Real size x zoom, each side rounded (halves away from zero).
    QSize scaledRealSize(int zoom) const;
    // A new real size: the zoom kept in bounds, the display size, the fit
    // zoom and the render size follow, and the canvas is placed.
    void adoptRealSize(const QSize& size);
    // The canvas in the middle of the view, halves rounded.
    void centreWholeCanvas();
    void calculateRenderSize();
    void emitZoomFitScaleChanged();
    void emitCanvasGeometryChanged();
    // The box of a box selection, in scene coordinates.
    QRectF selectionBox() const;
    // Zoom and offset for a stored canvas view.
    void placeLoadedCanvas(const QRectF& stored);

    PixelGraphicsScene* scene;
    PixelGraphDirector* director;
    bool canvasVisible = true;
    bool canvasLoading = false;
    std::shared_ptr<DisplayedCanvas> displayed;
    QSize displayCanvasSize = QSize(-1, -1);
    QSize realCanvasSize = QSize(-1, -1);
    QSize canvasRenderSize = QSize(0, 0);
    QPoint canvasOffset = QPoint(0, 0);
    QTimer loadingTimer;
    int zoomPercent = 100;
    QSvgRenderer loadingIcon;
    bool canvasResizedSuspended = false;
    QSize renderSizeAtSuspension;
    BackgroundWorkQueue conversionQueue;
    // The displayed picture's size at the last finished conversion.
    QSize convertedImageSize;
    bool boxSelecting = false;
    QPointF boxOrigin;
    QPointF boxEnd;
    // The canvas view last loaded, while the canvas is as loading left it.
    std::optional<QRectF> loadedCanvasView;
};
