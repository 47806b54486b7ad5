/*
 * Draws a connection as two path items in one group, a wider outline below and a thinner line on
 * top. Every way of setting the ends comes down to the overload taking two points and a bulge
 * flag, which gives both items the same path. Bounds, shape and polygon are read from the outline
 * alone, so the two paths must stay equal.
 */
#include "app/graph/Tether.h"

#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QPen>
#include <QTransform>

#include <cmath>

#include "core/widgets/Palettes.h"

namespace NodeNetwork {

namespace {

QPen tetherPen(int width, const QColor& color)
{
    QPen pen;
    pen.setWidth(width);
    pen.setBrush(color);
    return pen;
}

// The rounded centre of an item's scene rectangle.
QPoint sceneCentre(const QGraphicsRectItem* item)
{
    return item->sceneBoundingRect().center().toPoint();
}

} // namespace

Tether::Tether(QPoint a, QPoint b)
    : m_outline(new QGraphicsPathItem)
    , m_line(new QGraphicsPathItem)
{
    addToGroup(m_outline);
    addToGroup(m_line);
    // The flag starts out true, so this call gets past the early return and sets the first pens.
    setInteracting(false);
    setEnds(a, b, true);
}

Tether::~Tether() = default;

QRectF Tether::boundingRect() const
{
    return m_outline->boundingRect();
}

QPainterPath Tether::shape() const
{
    return m_outline->shape();
}

int Tether::type() const
{
    return Type;
}

void Tether::setInteracting(bool interacting)
{
    if (interacting == m_interacting)
        return;
    m_interacting = interacting;
    if (interacting) {
        m_outline->setPen(tetherPen(4, StylePalette::TetherActiveOutline));
        m_line->setPen(tetherPen(3, StylePalette::TetherActive));
    } else {
        m_outline->setPen(tetherPen(4, StylePalette::TetherOutline));
        m_line->setPen(tetherPen(3, StylePalette::Tether));
    }
}

void Tether::setEnds(QPoint a, QPoint b, bool bulge)
{
    // In floats, as the curve is drawn; whole numbers below 2^24 stay exact.
    const float ax = float(a.x()), ay = float(a.y());
    const float bx = float(b.x()), by = float(b.y());
    QPointF first, second;
    if (a.x() > b.x() || !bulge) {
        // From (100, 0) to (40, 50), m is 70 and the control points are (70, 0) and (70, 50).
        const float m = ax + std::trunc((bx - ax) / 2.0f);
        first = QPointF(m, ay);
        second = QPointF(m, by);
    } else {
        // From (0, 0) to (100, 50), h is 50 and the control points are (-50, 0) and (150, 50).
        // With equal x, h is 0 and the line is straight.
        const float h = std::floor((bx - ax) / 2.0f);
        first = QPointF(ax - h, ay);
        second = QPointF(bx + h, by);
    }
    QPainterPath path(QPointF(ax, ay));
    path.cubicTo(first, second, QPointF(bx, by));

    // The bounds follow the outline's path.
    prepareGeometryChange();
    m_outline->setPath(path);
    m_line->setPath(path);
}

void Tether::setEnds(QGraphicsRectItem* first, QGraphicsRectItem* second)
{
    if (!first || !second)
        return;
    QPointF a = first->sceneBoundingRect().center();
    QPointF b = second->sceneBoundingRect().center();
    if (QGraphicsItem* parent = parentItem()) {
        a = parent->mapFromScene(a);
        b = parent->mapFromScene(b);
    }
    setEnds(a.toPoint(), b.toPoint(), true);
}

void Tether::setEnds(QGraphicsRectItem* first, QPoint b)
{
    if (first)
        setEnds(sceneCentre(first), b, false);
}

void Tether::setEnds(QPoint a, QGraphicsRectItem* second)
{
    if (second)
        setEnds(a, sceneCentre(second), false);
}

QPainterPath Tether::path() const
{
    return m_outline->path();
}

QPolygonF Tether::polygon() const
{
    QPolygonF polygon = m_outline->path().toFillPolygon(QTransform());
    // Drops the closing point that toFillPolygon adds, which would otherwise bring in the straight
    // chord between the ends.
    if (polygon.size() > 1 && polygon.first() == polygon.last())
        polygon.removeLast();
    // Starts one before the last point so the turning point is not doubled: P0 P1 P2 becomes P0 P1
    // P2 P1 P0.
    for (int i = polygon.size() - 2; i >= 0; --i)
        polygon.append(polygon.at(i));
    return polygon;
}

} // namespace NodeNetwork
