#pragma once
// Rectangle value type held as its four edges. Width is right minus left, and
// both edges count as inside, so a rectangle made from (x, y, w, h) spans x ... x + w.
// Two instances exist: Rect (int) for image and view regions, RectT<float> for
// projected and scene geometry.
#include <QHash>
#include <QMetaType>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <type_traits>
#include <vector>

#include "core/VelloraExport.h"

namespace Vellora {

template <typename T>
class VELLORA_EXPORT RectT {
    static_assert(std::is_same<T, int>::value || std::is_same<T, float>::value,
                  "RectT exists for int and float only");

public:
    // The zero rectangle.
    RectT() = default;
    RectT(T x, T y, T width, T height);
    RectT(const QPoint& point, const QSize& size);
    // The int instance truncates the point and the far corner (point + size).
    RectT(const QPointF& point, const QSizeF& size);
    // Spanned by two corners in any order.
    RectT(const QPoint& a, const QPoint& b);
    RectT(const QPointF& a, const QPointF& b);

    bool operator==(const RectT& other) const
    {
        return m_left == other.m_left && m_top == other.m_top && m_right == other.m_right
            && m_bottom == other.m_bottom;
    }
    bool operator!=(const RectT& other) const { return !(*this == other); }

    // Edges -1, -1, -2, -2. In a FieldUpdateRectMap it stands for the whole field.
    static RectT invalid() { return RectT(T(-1), T(-1), T(-1), T(-1)); }
    // True when the width or the height is negative.
    bool isInvalid() const;

    T x() const { return m_left; }
    T y() const { return m_top; }
    T left() const { return m_left; }
    T top() const { return m_top; }
    T right() const { return m_right; }
    T bottom() const { return m_bottom; }
    // The int instance saturates at the int range (the starting boxes span more).
    T width() const;
    T height() const;

    // The float instance truncates toward zero.
    QPoint topLeft() const;
    QPoint topRight() const;
    QPoint bottomRight() const;
    QPoint bottomLeft() const;
    QPointF topLeftF() const { return QPointF(m_left, m_top); }
    QPointF topRightF() const { return QPointF(m_right, m_top); }
    QPointF bottomRightF() const { return QPointF(m_right, m_bottom); }
    QPointF bottomLeftF() const { return QPointF(m_left, m_bottom); }

    // Whole-number centre: left + width / 2 rounded toward zero.
    QPoint center() const;
    QPointF centerF() const;
    QSize size() const;
    // Distance from the top-left corner to center().
    float radius() const;

    void setLeft(T value) { m_left = value; }
    void setTop(T value) { m_top = value; }
    void setRight(T value) { m_right = value; }
    void setBottom(T value) { m_bottom = value; }
    void setTopLeft(const QPoint& point);
    void setTopRight(const QPoint& point);
    void setBottomRight(const QPoint& point);
    void setBottomLeft(const QPoint& point);
    // Rounds each coordinate (+ 0.5, truncated), so the float instance gets whole numbers too.
    void setTopLeft(const QPointF& point);
    void setSize(T width, T height);

    void adjust(T deltaLeft, T deltaTop, T deltaRight, T deltaBottom);
    void translate(T dx, T dy);

    // Widen the edges to include a point.
    void addPoint(const QPoint& point);
    void addPoint(const QPointF& point);
    void addPoint(float x, float y);
    // Union in place; every rectangle takes part, empty or not.
    void addRect(const RectT& other);
    // Intersection in place; disjoint rectangles leave a zero-width or zero-height
    // rectangle on an edge of this one, never an invalid one.
    void subtractRect(const RectT& other);

    // Edges are inside.
    bool contains(const QPoint& point) const;
    // Compares the distance of the centres with the sizes; touching edges do not intersect.
    bool intersects(const RectT& other) const;

    // An empty list gives the bounding-box start, which is invalid.
    static RectT unionRects(const std::vector<RectT>& rects);
    // An empty list gives the maximum-range box.
    static RectT intersectRects(const std::vector<RectT>& rects);

    // Left/top at the largest value, right/bottom at the lowest: the first point or
    // rectangle added replaces it.
    void initializeBoundingBox();
    // Left/top at the lowest value, right/bottom at the largest: the first rectangle
    // intersected replaces it.
    void initializeMaxRangeBox();

    // Drag one edge or corner by delta inside 0 ... limit. When both aspect values are
    // positive the rectangle keeps width : height = aspectWidth : aspectHeight.
    // The int instance rounds the delta (halves upward); a locked float rectangle
    // ends on whole numbers.
    void adjustTop(float delta, T limitX, T limitY, float aspectWidth, float aspectHeight);
    void adjustLeft(float delta, T limitX, T limitY, float aspectWidth, float aspectHeight);
    void adjustRight(float delta, T limitX, T limitY, float aspectWidth, float aspectHeight);
    void adjustBottom(float delta, T limitX, T limitY, float aspectWidth, float aspectHeight);
    void adjustTopLeft(const QPointF& delta, T limitX, T limitY, float aspectWidth, float aspectHeight);
    void adjustTopRight(const QPointF& delta, T limitX, T limitY, float aspectWidth, float aspectHeight);
    void adjustBottomLeft(const QPointF& delta, T limitX, T limitY, float aspectWidth, float aspectHeight);
    void adjustBottomRight(const QPointF& delta, T limitX, T limitY, float aspectWidth, float aspectHeight);

private:
    // horizontalEdge: top or bottom moves; startMoves: top or left moves.
    void adjustEdge(bool horizontalEdge, bool startMoves, float delta, T limitX, T limitY, float aspectWidth,
                    float aspectHeight);
    void adjustCorner(bool leftMoves, bool topMoves, const QPointF& delta, T limitX, T limitY,
                      float aspectWidth, float aspectHeight);

    T m_left = 0;
    T m_top = 0;
    T m_right = 0;
    T m_bottom = 0;
};

// Compiled once in Rect.cpp.
extern template class RectT<int>;
extern template class RectT<float>;

using Rect = RectT<int>;

// Changed region per field name; an invalid rectangle means the whole field.
using FieldUpdateRectMap = QHash<QString, Rect>;

} // namespace Vellora

Q_DECLARE_METATYPE(Vellora::Rect)
