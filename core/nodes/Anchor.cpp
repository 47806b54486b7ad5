#include "core/nodes/Anchor.h"

#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QSvgRenderer>

#include "core/image/Platform.h"

namespace {

// One renderer per look, shared by every anchor of the process. A renderer
// whose file was missing or broken stays invalid and is tried again by the
// next anchor constructed.
struct AnchorIcons {
    QSvgRenderer disconnected;
    QSvgRenderer connected;
    QSvgRenderer interacting;
};
Q_GLOBAL_STATIC(AnchorIcons, anchorIcons)

void loadIfInvalid(QSvgRenderer& renderer, const char* fileName)
{
    if (!renderer.isValid())
        renderer.load(Vellora::Platform::IconsDirectory() + QLatin1String(fileName));
}

} // namespace

namespace Vellora {

Anchor::Anchor(QGraphicsItem* parent, IODirection direction)
    : m_direction(direction)
{
    // The cursor is set before the anchor joins its node: on an item already
    // in a scene, Qt asks the windowing system where the pointer is (a round
    // trip to the X server) for every anchor a group adds to its rows.
    setCursor(Qt::ArrowCursor);
    setAcceptHoverEvents(true);
    setParentItem(parent);

    AnchorIcons& icons = *anchorIcons;
    loadIfInvalid(icons.disconnected, "node_anchor_disconnected.svg");
    loadIfInvalid(icons.connected, "node_anchor_connected.svg");
    loadIfInvalid(icons.interacting, "node_anchor_connected_selected.svg");
}

void Anchor::setConnected(bool connected)
{
    m_connected = connected;
    update();
}

void Anchor::setInteracting(bool interacting)
{
    if (m_interacting == interacting)
        return;
    m_interacting = interacting;
    update();
}

void Anchor::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
    AnchorIcons& icons = *anchorIcons;
    QSvgRenderer& icon = m_interacting ? icons.interacting : m_connected ? icons.connected : icons.disconnected;
    if (icon.isValid())
        icon.render(painter, rect());
}

// The handlers never call the base class: an accepted left press makes the
// anchor the mouse grabber, so it hears the whole drag. Other buttons are
// ignored and pass to the items below.
void Anchor::mousePressEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    Q_EMIT mousePressEvent(this, event);
}

void Anchor::mouseReleaseEvent(QGraphicsSceneMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT mouseReleaseEvent(this, event);
}

void Anchor::mouseMoveEvent(QGraphicsSceneMouseEvent* event)
{
    Q_EMIT mouseMoveEvent(this, event);
}

} // namespace Vellora
