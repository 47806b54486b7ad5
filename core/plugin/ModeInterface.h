#pragma once
// The base of every canvas mode: an on-canvas editor that belongs to one node
// type and is active while a node of that type is the first selected node.
// The mode controller builds its tools, docks and status-bar widget, forwards
// the canvas view's events to it and keeps it told of the canvas geometry.
// A mode changes node values and the view only through its signals.
//
// It works in four coordinate spaces: real (pixels of the full-resolution
// image of the edited node), display (pixels of the canvas image, at most the
// real size), scene (the canvas item shows the display image at its position,
// scaled against the view's zoom) and view (viewport pixels). GUI thread only.
#include <QKeySequence>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QTransform>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"
#include "core/image/transform/TransformSeries.h"

class QDockWidget;
class QEvent;
class QGraphicsItem;
class QGraphicsScene;
class QGraphicsView;
class QKeyEvent;
class QMouseEvent;
class QPainter;
class QRectF;
class QToolButton;
class QWidget;

namespace Vellora {

class MemoryAwareUndoCommand;

class VELLORA_EXPORT ModeInterface : public QObject {
    Q_OBJECT

public:
    ModeInterface() = default;
    ~ModeInterface() override = 0;

    // Keeps the canvas view, its scene and the item that shows the canvas image.
    virtual void initialize(QGraphicsView* view, QGraphicsScene* scene, QGraphicsItem* canvasItem);
    // Buttons and docks are appended; the controller takes them over.
    virtual void createToolButtons(std::vector<QToolButton*>& buttons);
    virtual void createDockWidgets(std::vector<QDockWidget*>& docks);
    virtual QWidget* createStatusBarWidget();
    // A mode that overrides show, canvasGeometryChanged or canvasChanged calls
    // the default too when it uses the values kept here.
    virtual void show(unsigned long nodeId);
    virtual void hide(bool flag);
    virtual void canvasGeometryChanged(const QSize& displaySize, const QSize& realSize,
                                       const Vellora::TransformSeries& transformSeries);
    virtual void canvasChanged(const Vellora::ImagePtr& canvas);
    virtual void currentToolAboutToChange();
    virtual void currentToolChanged(const QString& tool);
    virtual void nodeInputChanged(unsigned long fieldIndex, const QVariant& value);
    virtual void viewMouseMoveEvent(QMouseEvent* event);
    virtual void viewMousePressEvent(QMouseEvent* event);
    virtual void viewMouseReleaseEvent(QMouseEvent* event);
    virtual void viewMouseLeaveEvent(QEvent* event);
    virtual void viewKeyPressEvent(QKeyEvent* event);
    virtual void viewDrawOverCanvas(QPainter* painter, const QRectF& rect);
    // 0: the normal canvas preview.
    virtual int previewMode() const;
    virtual bool isPaintingMode() const;
    // Whether undo and redo may run now (not in the middle of a stroke, say).
    virtual bool canUndoOrRedo() const = 0;

    QGraphicsView* view() const { return m_view; }
    QGraphicsScene* scene() const { return m_scene; }
    QGraphicsItem* canvasItem() const { return m_canvasItem; }
    unsigned long nodeId() const { return m_nodeId; }
    // Both (-1, -1) until the first geometry change.
    QSize displaySize() const { return m_displaySize; }
    QSize realSize() const { return m_realSize; }
    Vellora::ImagePtr canvas() const { return m_canvas; }
    const Vellora::TransformSeries& transformSeries() const { return m_transformSeries; }

    // Emits inputValueChanged for a field of any node, so that other objects
    // of a mode can send it.
    void emitInputValueChanged(unsigned long nodeId, unsigned long fieldIndex, Vellora::RectT<int> updatedRect);

    // A parentless, checkable, auto-raised tool button with the icon file from
    // the icons directory; the caller takes it over.
    static QToolButton* createToolButton(const QString& toolTip, const QString& iconFile,
                                         const QKeySequence& shortcut);

    // Ratios between the display and the real size are taken per axis. A size
    // not known yet or empty, or a view zoomed to 0, counts as ratio 1, so
    // the mappings never produce infinities.
    QPointF mapFromRealToDisplay(const QPointF& point) const;
    QPointF mapFromDisplayToReal(const QPointF& point) const;
    // Lengths and offsets only: scaled by the view's zoom.
    QPointF scaleFromSceneToDisplay(const QPointF& point) const;
    QPointF scaleFromDisplayToScene(const QPointF& point) const;
    QPointF mapFromSceneToDisplay(const QPointF& point) const;
    QPointF mapFromDisplayToScene(const QPointF& point) const;
    // View points are rounded to whole pixels first; results into the view are whole pixels.
    QPointF mapFromViewToDisplay(const QPointF& point) const;
    QPointF mapFromDisplayToView(const QPointF& point) const;
    QPointF mapFromSceneToReal(const QPointF& point) const;
    QPointF mapFromRealToScene(const QPointF& point) const;
    QPointF mapFromViewToReal(const QPointF& point) const;
    QPointF mapFromRealToView(const QPointF& point) const;

    QTransform transformFromRealToDisplay() const;
    QTransform transformFromDisplayToReal() const;
    // A painter in viewport coordinates that takes it draws in display pixels.
    QTransform transformFromDisplayToView() const;
    QTransform transformFromRealToView() const;

    // The display-to-real ratios, each at most 1.
    void scaleFromRealToCanvas(float& scaleX, float& scaleY) const;

Q_SIGNALS:
    // The stack owns the command from then on.
    void newUndoCommand(Vellora::MemoryAwareUndoCommand* undoCommand);
    // Sets input field `fieldIndex` of the mode's node; `updatedRect` is the
    // changed region, the whole field when left out.
    void inputValueChanged(size_t fieldIndex, QVariant value,
                           Vellora::Rect updatedRect = Vellora::Rect::invalid());
    // The same without an update of the rendering.
    void inputValueChangedNoUpdate(size_t fieldIndex, QVariant value);
    // A region of the field changed without a new value.
    void inputValueChangedNoValue(size_t fieldIndex, Vellora::Rect updatedRect);
    // A region of a field of another node changed.
    void inputValueChanged(std::uint64_t nodeId, size_t fieldIndex, Vellora::Rect updatedRect);
    void requestCanvasUpdate();
    void requestCanvasTranslate(QPoint offset);
    void requestCanvasZoomStep(int direction);
    void requestCanvasZoomRect(QPoint viewTopLeft, QPoint viewBottomRight, int direction);

private:
    // The view's horizontal and vertical zoom; 1 when there is no view or it is 0.
    qreal viewScaleX() const;
    qreal viewScaleY() const;

    QGraphicsView* m_view = nullptr;
    QGraphicsScene* m_scene = nullptr;
    QGraphicsItem* m_canvasItem = nullptr;
    std::uint64_t m_nodeId = 0;
    QSize m_displaySize{-1, -1};
    QSize m_realSize{-1, -1};
    Vellora::ImagePtr m_canvas;
    Vellora::TransformSeries m_transformSeries;
};

} // namespace Vellora
