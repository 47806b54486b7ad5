// The central view's input: the graph (the base view) and the canvas modes
// (through the view's signals, which the mode controller passes to the
// current mode and then the base mode) share the mouse, wheel and keyboard.
// Mouse and key signals go out unaccepted; a receiver that wants the event
// accepts it. Shift+Control with a left drag selects nodes in a box, live,
// with one selection change reaching the director on release.
#include "app/director/PixelGraphicsView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <cstdlib>

#include "app/graph/GroupNode.h"
#include "app/director/PixelGraphDirector.h"
#include "core/widgets/Palettes.h"

namespace {

bool isBoxSelectionPress(const QMouseEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    return event->button() == Qt::LeftButton && modifiers.testFlag(Qt::ShiftModifier)
        && modifiers.testFlag(Qt::ControlModifier);
}

} // namespace

bool PixelGraphicsView::canUndoOrRedo() const
{
    return !boxSelecting && !isPanning();
}

QRectF PixelGraphicsView::selectionBox() const
{
    return QRectF(boxOrigin, boxEnd).normalized();
}

bool PixelGraphicsView::event(QEvent* event)
{
    // Canvas modes set the view's cursor; the viewport is what shows it.
    if (event->type() == QEvent::CursorChange)
        viewport()->setCursor(cursor());
    return NodeNetwork::GraphicsView::event(event);
}

void PixelGraphicsView::mousePressEvent(QMouseEvent* event)
{
    event->setAccepted(false);
    if (isBoxSelectionPress(event)) {
        bool allowed = true;
        Q_EMIT requestBoxSelection(allowed);
        if (allowed && director) {
            const QPointF point = mapToScene(event->pos());
            const std::vector<Vellora::Node*> under = director->nodesUnderPoint(point);
            const auto* group = under.empty() ? nullptr : qobject_cast<const NodeNetwork::GroupNode*>(under.front());
            const bool onEmptySpace =
                under.empty() || (group && group->isExpanded() && group->isPointOverExpandedContent(point));
            // On a node the press is dropped: neither the graph nor a mode sees it.
            if (onEmptySpace) {
                event->accept();
                boxSelecting = true;
                boxOrigin = boxEnd = point;
                director->saveSelection(true);
                director->selectNodes(boxOrigin, selectionBox(), false);
                viewport()->update();
            }
            return;
        }
    }
    NodeNetwork::GraphicsView::mousePressEvent(event);
    // Control presses belong to the graph.
    if (!event->isAccepted() && !event->modifiers().testFlag(Qt::ControlModifier))
        Q_EMIT mousePressed(event);
}

void PixelGraphicsView::mouseMoveEvent(QMouseEvent* event)
{
    event->setAccepted(false);
    if (boxSelecting) {
        event->accept();
        boxEnd = mapToScene(event->pos());
        if (director) {
            director->loadSelection(false);
            director->selectNodes(boxOrigin, selectionBox(), false);
        }
        viewport()->update();
        return;
    }
    NodeNetwork::GraphicsView::mouseMoveEvent(event);
    if (!event->isAccepted()) {
        Q_EMIT mouseMoved(event);
        event->accept();
    }
}

void PixelGraphicsView::mouseReleaseEvent(QMouseEvent* event)
{
    event->setAccepted(false);
    if (boxSelecting) {
        event->accept();
        boxSelecting = false;
        // The saved selection and the handler come back first, so that the
        // box's selection is the one change the director hears of.
        if (director) {
            director->loadSelection(true);
            director->selectNodes(boxOrigin, selectionBox(), true);
        }
        viewport()->update();
        return;
    }
    NodeNetwork::GraphicsView::mouseReleaseEvent(event);
    if (!event->isAccepted()) {
        Q_EMIT mouseReleased(event);
        event->accept();
    }
}

void PixelGraphicsView::mouseDoubleClickEvent(QMouseEvent* event)
{
    mousePressEvent(event);
    if (!event->isAccepted())
        QGraphicsView::mouseDoubleClickEvent(event);
}

void PixelGraphicsView::wheelEvent(QWheelEvent* event)
{
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        event->accept();
        return;
    }
    if (!canvasVisible || modifiers == Qt::ControlModifier) {
        NodeNetwork::GraphicsView::wheelEvent(event);
        return;
    }
    NodeNetwork::GraphicsView::wheelEvent(event);
    if (event->isAccepted())
        return;
    const QPoint angle = event->angleDelta();
    const int delta = std::abs(angle.x()) > std::abs(angle.y()) ? angle.x() : angle.y();
    Q_EMIT zoomNeedsStep(delta < 1 ? -1 : 1);
    event->accept();
}

void PixelGraphicsView::keyPressEvent(QKeyEvent* event)
{
    if (boxSelecting) {
        event->accept();
        return;
    }
    event->setAccepted(false);
    Q_EMIT keyPressed(event);
    if (!event->isAccepted())
        QGraphicsView::keyPressEvent(event);
}

void PixelGraphicsView::leaveEvent(QEvent* event)
{
    Q_EMIT mouseLeft(event);
    event->accept();
}

void PixelGraphicsView::drawForeground(QPainter* painter, const QRectF& rect)
{
    NodeNetwork::GraphicsView::drawForeground(painter, rect);
    if (!boxSelecting)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    const QRectF box = selectionBox();
    painter->setOpacity(0.25);
    painter->fillRect(box, StylePalette::Highlight);
    painter->setOpacity(1.0);
    QPen pen(QBrush(StylePalette::Highlight), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    // One pixel whatever the graph's zoom.
    pen.setCosmetic(true);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(box);
    painter->restore();
}
