/*
 * Shows a small menu on an anchor's context-menu event and signals when its entry is chosen,
 * passing other events on.
 */
#include "app/director/AnchorContextMenuEventFilter.h"

#include <QEvent>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>

#include "core/nodes/Anchor.h"

// The anchor as parent item is the sole owner; a QObject parent would be a second one.
AnchorContextMenuEventFilter::AnchorContextMenuEventFilter(Vellora::Anchor* anchor)
    : QObject(nullptr), QGraphicsItem(anchor)
{
}

QRectF AnchorContextMenuEventFilter::boundingRect() const
{
    return QRectF(0, 0, 0, 0);
}

void AnchorContextMenuEventFilter::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

bool AnchorContextMenuEventFilter::sceneEventFilter(QGraphicsItem* watched, QEvent* event)
{
    if (event->type() != QEvent::GraphicsSceneContextMenu)
        return QGraphicsItem::sceneEventFilter(watched, event);
    QMenu menu;
    QMenu* renderTo = menu.addMenu(QStringLiteral("Render to"));
    QAction* canvas = renderTo->addAction(QStringLiteral("Paint Canvas Node"));
    connect(canvas, &QAction::triggered, this, &AnchorContextMenuEventFilter::renderToPaintCanvasNode);
    // Blocks until the menu closes; the chosen entry's signal goes out before this returns.
    menu.exec(static_cast<QGraphicsSceneContextMenuEvent*>(event)->screenPos());
    return true;
}
