#pragma once
// The line of one connection in the node graph: a cubic Bezier curve between
// two anchor centres (or an anchor and the mouse while a connection is being
// dragged), drawn as a light line over a slightly wider dark outline, and in
// highlight colours while the user interacts with it. The outline's stroke is
// the item's shape, so the scene hit-tests the line by its outline.
// GUI thread only.
#include <QGraphicsItemGroup>
#include <QPainterPath>
#include <QPoint>
#include <QPolygonF>

class QGraphicsPathItem;
class QGraphicsRectItem;

namespace NodeNetwork {

class Tether : public QGraphicsItemGroup {
public:
    // Connection lines answer this type; nodes, backdrops and rows answer others.
    enum { Type = QGraphicsItem::UserType + 1 };

    // At rest, with the path from a to b bulging; no parent, not in a scene.
    Tether(QPoint a, QPoint b);
    ~Tether() override;

    // The outline's: the path stroked at width 4.
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    int type() const override;

    // Switches between the rest and the interaction pens.
    void setInteracting(bool interacting);
    bool isInteracting() const { return m_interacting; }

    // A path from a to b. With `bulge` and a lying left of or level with b,
    // the curve leaves a to the left and enters b from the right (a loop from
    // an input back to an output further right); otherwise an S-curve that
    // leaves a and enters b horizontally.
    void setEnds(QPoint a, QPoint b, bool bulge);
    // A settled connection: from the centre of `first` to the centre of
    // `second`, in the parent's coordinates when the line has a parent; bulging.
    void setEnds(QGraphicsRectItem* first, QGraphicsRectItem* second);
    // A dragged connection: one end at an anchor's scene centre, the other
    // at a scene point; no bulge.
    void setEnds(QGraphicsRectItem* first, QPoint b);
    void setEnds(QPoint a, QGraphicsRectItem* second);

    // The path both items draw.
    QPainterPath path() const;
    // Along the path and back again: the polygon the graph intersects with
    // a dragged node. Empty for an empty path.
    QPolygonF polygon() const;

private:
    bool m_interacting = true;
    QGraphicsPathItem* m_outline = nullptr;
    QGraphicsPathItem* m_line = nullptr;
};

} // namespace NodeNetwork
