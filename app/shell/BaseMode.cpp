/*
 * Turns mouse gestures on the canvas into pan and zoom requests, sent out as signals. A press
 * starts a gesture only under the pan or zoom tool; moves and the release then follow the
 * `panning` and `zooming` flags, so a gesture still ends if the tool changes under it. A tool
 * change takes two calls: currentToolAboutToChange still finds the old name in `currentTool` and
 * undoes that tool's view settings, then currentToolChanged applies the new ones and stores the
 * name.
 */
#include "app/shell/BaseMode.h"

#include <QApplication>
#include <QCursor>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include "core/image/Platform.h"

BaseMode::~BaseMode()
{
    if (panning)
        QApplication::restoreOverrideCursor();
}

void BaseMode::createToolButtons(std::vector<QToolButton*>& buttons)
{
    buttons.push_back(createToolButton(QStringLiteral("Pointer"), QStringLiteral("pointer_tool.png"),
                                       QKeySequence(QStringLiteral("Escape"))));
    buttons.push_back(createToolButton(QStringLiteral("Pan"), QStringLiteral("pan_tool.png"),
                                       QKeySequence(QStringLiteral("M"))));
    buttons.push_back(createToolButton(QStringLiteral("Zoom"), QStringLiteral("zoom_tool.png"),
                                       QKeySequence(QStringLiteral("Z"))));
}

void BaseMode::currentToolAboutToChange()
{
    // Another mode's tool keeps whatever cursor that mode gave the view.
    if (currentTool != QLatin1String("pan") && currentTool != QLatin1String("zoom"))
        return;
    if (QGraphicsView* canvasView = view()) {
        canvasView->setInteractive(true);
        canvasView->setCursor(Qt::ArrowCursor);
    }
}

void BaseMode::currentToolChanged(const QString& tool)
{
    QGraphicsView* canvasView = view();
    if (canvasView && tool == QLatin1String("pan")) {
        // A non-interactive view passes no mouse events to scene items, so a pan drag cannot
        // select or move a node.
        canvasView->setInteractive(false);
        canvasView->setCursor(Qt::OpenHandCursor);
    } else if (canvasView && tool == QLatin1String("zoom")) {
        canvasView->setInteractive(false);
        canvasView->setCursor(
            QCursor(QPixmap(Vellora::Platform::IconsDirectory() + QStringLiteral("zoom_cursor.png")), 6, 6));
    }
    // Stored for other modes' tools too, and without a view: the next currentToolAboutToChange
    // decides by it.
    currentTool = tool;
}

void BaseMode::viewMousePressEvent(QMouseEvent* event)
{
    const Qt::MouseButton button = event->button();
    if (currentTool == QLatin1String("pan") && button == Qt::LeftButton && !panning) {
        event->accept();
        panning = true;
        anchorPosition = event->pos();
        // Override cursors stack up, so this one needs exactly one restore, at the release or in
        // the destructor; `!panning` above prevents a second push.
        QApplication::setOverrideCursor(Qt::ClosedHandCursor);
    } else if (currentTool == QLatin1String("zoom") && (button == Qt::LeftButton || button == Qt::RightButton)) {
        // A second button during a zoom drag is taken and changes nothing.
        event->accept();
        if (!zooming) {
            zooming = true;
            anchorPosition = dragPosition = event->pos();
        }
    }
}

void BaseMode::viewMouseMoveEvent(QMouseEvent* event)
{
    if (panning) {
        event->accept();
        // The anchor follows the mouse, so each request is one step: from (100,100) to (104,102)
        // and on to (110,102) sends (4,2), then (6,0).
        Q_EMIT requestCanvasTranslate(event->pos() - anchorPosition);
        anchorPosition = event->pos();
    } else if (zooming) {
        event->accept();
        dragPosition = event->pos();
        Q_EMIT requestCanvasUpdate();
    }
}

void BaseMode::viewMouseReleaseEvent(QMouseEvent* event)
{
    // Any button ends the gesture.
    if (panning) {
        event->accept();
        panning = false;
        QApplication::restoreOverrideCursor();
    } else if (zooming) {
        event->accept();
        zooming = false;
        const QSize canvasSize = realSize();
        if (canvasSize.width() >= 1 && canvasSize.height() >= 1) {
            // Decided by the button released, not the one pressed: left gives 1, any other -1.
            const int direction = event->button() == Qt::LeftButton ? 1 : -1;
            const QPoint release = event->pos();
            // Under 3 pixels counts as a click: an offset of (1,1) measures 2 and steps the zoom,
            // (2,1) measures 3 and zooms to the rectangle.
            if ((release - anchorPosition).manhattanLength() < 3)
                Q_EMIT requestCanvasZoomStep(direction);
            else
                Q_EMIT requestCanvasZoomRect(anchorPosition, release, direction);
        } else {
            // Nothing to zoom: only the rectangle goes.
            Q_EMIT requestCanvasUpdate();
        }
    }
}

void BaseMode::viewDrawOverCanvas(QPainter* painter, const QRectF&)
{
    if (!zooming)
        return;
    // Exclusion keeps the line visible on light and dark pictures alike.
    painter->setCompositionMode(QPainter::CompositionMode_Exclusion);
    painter->setBrush(Qt::NoBrush);
    // Width 0 and cosmetic: one pixel wide at any painter scale.
    QPen pen(QBrush(Qt::white), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    pen.setCosmetic(true);
    painter->setPen(pen);
    // Negative sides when dragged up or left.
    const QPoint size = dragPosition - anchorPosition;
    painter->drawRect(QRectF(QPointF(anchorPosition), QSizeF(size.x(), size.y())));
}

bool BaseMode::canUndoOrRedo() const
{
    return !zooming && !panning;
}
