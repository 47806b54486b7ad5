#pragma once
// The connection point at the outer end of a node row. It draws one of three
// icons and hands left-button gestures on to its node, which turns them into
// connection drags. GUI thread only.
#include <QGraphicsRectItem>
#include <QObject>

#include <cstdint>

#include "core/VelloraExport.h"

class QGraphicsSceneMouseEvent;

namespace Vellora {

class VELLORA_EXPORT Anchor : public QObject, public QGraphicsRectItem {
    Q_OBJECT

public:
    enum IODirection : std::int32_t {
        Input = 0,
        Output = 1,
    };

    // The rectangle stays empty until the owning row places the anchor.
    Anchor(QGraphicsItem* parent, IODirection direction);

    IODirection direction() const { return m_direction; }
    bool connected() const { return m_connected; }

    // Set while at least one connection reaches the anchor.
    void setConnected(bool connected);
    // Set while a dragged connection starts from or would snap to the anchor.
    void setInteracting(bool interacting);

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

Q_SIGNALS:
    // Named after the handlers that send them; the node re-emits them.
    void mousePressEvent(Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void mouseReleaseEvent(Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void mouseMoveEvent(Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;

private:
    IODirection m_direction;
    bool m_connected = false;
    bool m_interacting = false;
};

} // namespace Vellora
