#pragma once
// A control (any widget) standing in a node of a graphics scene, made only
// while someone uses it. Every widget shown in a scene through a proxy is a
// window of the window system with a backing store of its own (under X an
// unmapped window and a shared-memory segment each), and every widget made
// posts events and starts timers that Qt keeps in lists it searches: a graph
// of thousands of nodes cannot hold a widget per control. So the owner (a row
// of a node) holds the control's state itself, and the control exists only
// while the pointer is over it, it has the keyboard, or code asked for it;
// the rest of the time this item paints a stand-in: one widget per kind of
// control, shared by every control of that kind in the process, set to the
// owner's state for each painting and measure. A few controls stay live
// after use, so moving the pointer over a node does not make them again and
// again; the oldest one no one is using goes when another is made.
//
// The item covers the control's rectangle; the live control's proxy is a
// sibling at the same place (a child item of the same parent, above it), so
// the proxy's coordinates are this item's. GUI thread only.
#include <QGraphicsObject>
#include <QGraphicsProxyWidget>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT SceneControl : public QGraphicsObject {
    Q_OBJECT

public:
    // Among the scene's items: connection lines, nodes, shadows and rows are
    // UserType + 1 to + 4.
    enum { Type = QGraphicsItem::UserType + 5 };

    // What the owner tells about its control.
    struct Kind {
        // A control as the owner's construction parameters make it, not yet
        // wired to the owner.
        std::function<QWidget*()> make;
        // Sets a control the owner's `make` once made (maybe for another
        // owner of the same key) to the owner's changing state. Called with
        // the control's signals blocked.
        std::function<void(QWidget&)> set;
        // Connects a control's signals to the owner (as receiver or context).
        std::function<void(QWidget&)> wire;
    };

    // `owner` receives the control's signals; `key` names what `make`
    // builds, and stand-ins are shared among owners of one key.
    SceneControl(QGraphicsItem* parent, QObject* owner, Kind kind, QString key);
    ~SceneControl() override;
    SceneControl(const SceneControl&) = delete;
    SceneControl& operator=(const SceneControl&) = delete;

    // The owner's construction parameters changed (new choices, say): a live
    // control keeps what the owner did to it, the stand-ins follow the key.
    void setKey(const QString& key);
    QString key() const { return m_key; }

    // Where the control stands in the parent item, and the sides the owner
    // fixes (below 0: the control's own, as it comes out of `make`).
    void setControlGeometry(const QPointF& position, int width, int height);
    // The size the control has there.
    QSize controlSize() const;

    // Null while the control is not in use.
    QWidget* liveControl() const { return m_live; }
    QGraphicsProxyWidget* proxy() const { return m_proxy; }
    // The live control, made now when it is not: in a scene it shows through
    // its proxy. It may go again once no one uses it.
    QWidget* engage();
    // The same, and it stays until this item goes: for code that holds on to
    // the control.
    QWidget* keep();
    // The owner is going: the live control reaches it no more.
    void detach();

    // Runs `use` on the live control, or else on a stand-in set to the
    // owner's state and wired to the owner for the call, so the owner hears
    // whatever the control would report. Either way `use` may read back.
    void use(const std::function<void(QWidget&)>& use);
    // A stand-in set to the owner's state, for measures; wired to nothing.
    // Valid until the next call into this class.
    QWidget* measured() const;
    // The control's size as it comes out of `make`: the same for every owner
    // of one key (what `set` changes leaves it be), so measured once a key.
    QSize ownSize() const;

    // Whether the control takes the keyboard (then Tab may engage it).
    bool takesFocus() const;

    QRectF boundingRect() const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
    int type() const override;

    // Live controls kept at most, those in use aside.
    static constexpr int MostIdleLive = 12;
    // Live controls in the process (for tests and benchmarks).
    static int liveCount();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent* event) override;

private:
    friend class SceneControlRegistry;

    void embed();
    // The proxy and the control go (through the event loop: the control may
    // be on the call stack); the item paints the stand-in again.
    void release();
    // Whether someone uses the live control now.
    bool inUse() const;
    QWidget* standIn() const;
    void applyGeometry(QWidget* control) const;
    // Hands a press the item took for a control not yet live to its proxy.
    void forward(QGraphicsSceneMouseEvent* event);

    QObject* m_owner;
    Kind m_kind;
    QString m_key;
    QSize m_fixed{-1, -1};
    QPointer<QWidget> m_live;
    QPointer<QGraphicsProxyWidget> m_proxy;
    // ownSize() for the key, while it is known.
    mutable QSize m_ownSize;
    bool m_kept = false;
    bool m_forwarding = false;
};

} // namespace Vellora
