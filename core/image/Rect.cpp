/*
 * Rectangle arithmetic on four stored edges, for whole-number and floating-point rectangles alike.
 * Overloaded helpers hide the difference between the two: whole numbers are computed in 64 bits
 * and saturate, floats pass through or are truncated where a whole number is needed. The edge and
 * corner drags first limit the moved edge to the area and to its opposite edge. When a ratio is
 * given, they then hand 64-bit whole copies to lockEdge or lockCorner, which also fit the other
 * axis. Most setters store edges as given, so a rectangle can be inverted, and the bounding-box
 * start relies on that.
 */
#include "core/image/Rect.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace Vellora {

namespace {

using Int64 = std::int64_t;

// Held in 64 bits so that the clamp in saturate() compares wide values before narrowing.
constexpr Int64 IntLowest = std::numeric_limits<int>::min();
constexpr Int64 IntLargest = std::numeric_limits<int>::max();

int saturate(Int64 value)
{
    return int(std::clamp(value, IntLowest, IntLargest));
}

// Truncation toward zero that stays defined for every input: NaN gives 0 and
// values beyond the int range stick to its ends.
int truncToInt(double value)
{
    // NaN has to go first: it fails both range tests below, and converting it to int is undefined.
    if (std::isnan(value))
        return 0;
    // 2147483647.9 still truncates to a valid int, so only 2^31 and above is out of range.
    if (value >= 2147483648.0)
        return std::numeric_limits<int>::max();
    // The bound lies one below the lowest int because -2147483648.5 truncates to -2147483648,
    // which fits.
    if (value <= -2147483649.0)
        return std::numeric_limits<int>::min();
    return int(value);
}

// Nearest integer, halves upward (2.5 -> 3, -2.5 -> -2).
int roundHalfUp(double value)
{
    // std::round would take halves away from zero and turn -2.5 into -3; floor(-2.5 + 0.5) gives
    // -2.
    return truncToInt(std::floor(value + 0.5));
}

// The int instance drops the fraction toward zero (2.9 -> 2, -2.9 -> -2); the float instance only
// loses precision.
template <typename T>
T fromDouble(double value)
{
    if constexpr (std::is_same<T, int>::value)
        return truncToInt(value);
    else
        return float(value);
}

// Results of the whole-number computations, stored back into either instance.
template <typename T>
T fromWide(Int64 value)
{
    if constexpr (std::is_same<T, int>::value)
        return saturate(value);
    else
        return float(value);
}

// Edge sums saturate instead of wrapping, so the order of the edges survives.
int addEdge(int a, int b) { return saturate(Int64(a) + b); }
// A float sum that grows too large becomes infinite instead of wrapping, so it needs no
// saturation.
float addEdge(float a, float b) { return a + b; }

// Width and height without overflow: the starting boxes span more than an int.
Int64 extent(int low, int high) { return Int64(high) - low; }
float extent(float low, float high) { return high - low; }

int pointCoordinate(int value) { return value; }
// QPoint holds ints, so a float edge of 10.7 is reported as 10.
int pointCoordinate(float value) { return truncToInt(value); }

// The whole-number copies on which the aspect-locked computations run.
Int64 wholeCopy(int value) { return value; }
// Drops the fraction, so the edges that a locked drag writes into a float rectangle are whole
// numbers.
Int64 wholeCopy(float value) { return truncToInt(value); }

// Adds half the extent to the low edge: 3 and 8 give 3 + 5 / 2 = 5.
Int64 wholeCentre(int low, int high) { return low + (Int64(high) - low) / 2; }
Int64 wholeCentre(float low, float high) { return truncToInt(low + (high - low) * 0.5f); }

// A moving left or top edge stays within 0 ... limit and never passes the opposite
// edge, like a moving right or bottom edge never passes its opposite edge.
int moveStartEdge(int edge, double delta, int limit, int opposite)
{
    // The sum is made in 64 bits, so an edge near the end of the int range cannot wrap before it
    // is limited.
    Int64 value = Int64(edge) + roundHalfUp(delta);
    value = std::min<Int64>(value, limit);
    value = std::max<Int64>(value, 0);
    // The opposite edge comes last and so wins over the area: with the opposite edge at -5 the
    // result is -5, not 0, and the rectangle does not turn inside out.
    value = std::min<Int64>(value, opposite);
    return int(value);
}

float moveStartEdge(float edge, double delta, float limit, float opposite)
{
    float value = edge + float(delta);
    // std::min and std::max would hand a NaN first argument straight through, so it is replaced
    // before limiting.
    if (std::isnan(value)) {
        value = 0.0f;
    } else {
        value = std::min(value, limit);
        value = std::max(value, 0.0f);
    }
    return std::min(value, opposite);
}

// A moving right or bottom edge: first the limit, then the opposite edge.
int moveEndEdge(int edge, double delta, int limit, int opposite)
{
    Int64 value = Int64(edge) + roundHalfUp(delta);
    value = std::min<Int64>(value, limit);
    // Applied after the limit for the same reason as in moveStartEdge: with the opposite edge at
    // 120 and a limit of 100 the result is 120, a rectangle of zero extent.
    value = std::max<Int64>(value, opposite);
    return int(value);
}

float moveEndEdge(float edge, double delta, float limit, float opposite)
{
    const float value = edge + float(delta);
    // Falling back to the opposite edge gives zero extent on this axis.
    if (std::isnan(value))
        return opposite;
    return std::max(std::min(value, limit), opposite);
}

// The ratio counts only when both parts are above zero; zero, negative or NaN parts mean a free
// drag. The divisions by either part in adjustEdge and lockCorner depend on this test.
bool aspectLocked(float aspectWidth, float aspectHeight)
{
    return aspectWidth > 0.0f && aspectHeight > 0.0f;
}

// `moved` is the dragged edge after any pull-back; `start` and `end` are the two perpendicular
// edges, left and right when the top or bottom is dragged.
struct LockedEdge {
    Int64 moved;
    Int64 start;
    Int64 end;
};

// One edge moved with the ratio kept. `fixed` is the opposite edge on the moving
// axis, `across` converts a length along that axis into the perpendicular size and
// `along` converts back. The perpendicular extent is centred on `centre` and kept
// inside 0 ... perpendicularLimit.
LockedEdge lockEdge(Int64 moved, Int64 fixed, bool movesStartEdge, Int64 centre, Int64 perpendicularLimit,
                    float across, float along)
{
    const Int64 length = std::max<Int64>(movesStartEdge ? fixed - moved : moved - fixed, 0);
    Int64 size = truncToInt(across * float(length));
    if (size > perpendicularLimit) {
        // Too wide for the area: pull the moving edge back to what the limit allows.
        size = perpendicularLimit;
        // With a ratio of 2:1, a top edge at 200 and the bottom at 300, the width would be 200. A
        // limit of 150 cuts it, back becomes 75 and the top edge moves to 225.
        const float back = float(perpendicularLimit) * along;
        moved = movesStartEdge ? truncToInt(float(fixed) - back) : truncToInt(float(fixed) + back);
    }
    // Equal halves around the centre: a size of 7 spans only 6 here. If 7 is also the limit and
    // the centre is 3, the edges 0 and 6 become -1 and 6 below, and the shift then makes them 0
    // and 7.
    Int64 start = centre - size / 2;
    Int64 end = centre + size / 2;
    // The halves lose one unit of an odd size; when the size is the whole (odd)
    // limit it must still span all of it.
    if (size == perpendicularLimit && perpendicularLimit % 2 != 0)
        --start;
    // Shifts the span inside without resizing it: -20 to 80 becomes 0 to 100. As the size is at
    // most the limit, one shift is enough. `end` must change first because it uses the old
    // `start`.
    if (start < 0) {
        end -= start;
        start = 0;
    } else if (end > perpendicularLimit) {
        // The same shift from the far side: with a limit of 100, 60 to 120 becomes 40 to 100.
        start -= end - perpendicularLimit;
        end = perpendicularLimit;
    }
    return {moved, start, end};
}

// `vertical` is the x position of the moved left or right edge, `horizontal` the y position of the
// moved top or bottom edge.
struct LockedCorner {
    Int64 vertical;
    Int64 horizontal;
};

// One corner moved with the ratio kept; the opposite corner (verticalFixed,
// horizontalFixed) stays. vertical/horizontal are the moved (and limited) edges.
LockedCorner lockCorner(bool leftMoves, bool topMoves, Int64 vertical, Int64 horizontal, Int64 verticalFixed,
                        Int64 horizontalFixed, Int64 limitX, Int64 limitY, double dx, double dy,
                        float aspectWidth, float aspectHeight)
{
    // Outward means that the component enlarges the rectangle: a left edge grows it with a
    // negative dx, a right edge with a positive one. A zero component is neither outward nor
    // inward.
    const bool outwardX = leftMoves ? dx < 0.0 : dx > 0.0;
    const bool inwardX = leftMoves ? dx > 0.0 : dx < 0.0;
    const bool outwardY = topMoves ? dy < 0.0 : dy > 0.0;
    const bool inwardY = topMoves ? dy > 0.0 : dy < 0.0;

    // Both components the same way: take the drag that gives the larger rectangle
    // (ties to the horizontal edge). Inward along one axis only keeps that axis still.
    bool verticalDrives;
    if ((outwardX && outwardY) || (inwardX && inwardY)) {
        const float heightPerWidth = aspectHeight / aspectWidth;
        const float widthPerHeight = aspectWidth / aspectHeight;
        // followY is the vertical drag that dx alone would bring with it at this ratio, followX
        // the reverse. At 2:1 with dx 10 and dy 8 they are 5 and 16, giving lengths of about 11.2
        // and 17.9. Outward, the horizontal edge then drives; inward, the vertical edge does, as
        // it shrinks the rectangle less.
        const double followY = float(dx * double(heightPerWidth));
        const double followX = float(dy * double(widthPerHeight));
        const double lengthX = std::sqrt(dx * dx + followY * followY);
        const double lengthY = std::sqrt(followX * followX + dy * dy);
        verticalDrives = outwardX ? lengthX > lengthY : lengthX < lengthY;
    } else if (outwardX) {
        // Reached when dy is inward or zero: the growing component wins over the shrinking one.
        verticalDrives = true;
    } else if (outwardY) {
        verticalDrives = false;
    } else {
        // At most one component is inward here. With dy inward and dx zero the vertical edge
        // drives; it was not dragged, so the height follows from the old width and the drag
        // shrinks nothing.
        verticalDrives = inwardY;
    }

    Int64 width = 0;
    Int64 height = 0;
    if (!verticalDrives) {
        height = topMoves ? horizontalFixed - horizontal : horizontal - horizontalFixed;
        // The driving edge fixes the height and the ratio gives the width; the dragged position of
        // the vertical edge is dropped and replaced below.
        width = truncToInt(aspectWidth / aspectHeight * float(height));
        // Space between the fixed edge and the border of the area on the moving side. It is
        // negative when the fixed edge lies beyond limitX; the width then turns negative too and
        // the final check collapses the rectangle.
        const Int64 room = leftMoves ? verticalFixed : limitX - verticalFixed;
        if (width > room) {
            width = room;
            // At 2:1 a height of 100 asks for a width of 200. With room for 150 the span is 75, so
            // the driving edge is pulled back to 75 from the fixed one.
            const float span = float(room) * aspectHeight / aspectWidth;
            horizontal = topMoves ? truncToInt(float(horizontalFixed) - span)
                                  : truncToInt(float(horizontalFixed) + span);
        }
        vertical = leftMoves ? verticalFixed - width : verticalFixed + width;
    } else {
        // The mirror case: the width drives, the height follows and is held to the room above or
        // below the fixed edge.
        width = leftMoves ? verticalFixed - vertical : vertical - verticalFixed;
        height = truncToInt(aspectHeight / aspectWidth * float(width));
        const Int64 room = topMoves ? horizontalFixed : limitY - horizontalFixed;
        if (height > room) {
            height = room;
            const float span = float(room) * aspectWidth / aspectHeight;
            vertical = leftMoves ? truncToInt(float(verticalFixed) - span) : truncToInt(float(verticalFixed) + span);
        }
        horizontal = topMoves ? horizontalFixed - height : horizontalFixed + height;
    }
    // No room at all (the rectangle lies outside the area): collapse onto the fixed corner.
    if (width < 0 || height < 0)
        return {verticalFixed, horizontalFixed};
    return {vertical, horizontal};
}

} // namespace

// A negative size is kept as an inverted rectangle, which isInvalid() reports. For ints the far
// edge saturates: x = 2147483600 with width 100 ends at 2147483647.
template <typename T>
RectT<T>::RectT(T x, T y, T width, T height)
    : m_left(x)
    , m_top(y)
    , m_right(addEdge(x, width))
    , m_bottom(addEdge(y, height))
{
}

template <typename T>
RectT<T>::RectT(const QPoint& point, const QSize& size)
    : m_left(T(point.x()))
    , m_top(T(point.y()))
    , m_right(T(saturate(Int64(point.x()) + size.width())))
    , m_bottom(T(saturate(Int64(point.y()) + size.height())))
{
}

// The far edges convert the sum, not its parts: x = 0.6 with width 0.6 gives an int right edge of
// 1, not 0.
template <typename T>
RectT<T>::RectT(const QPointF& point, const QSizeF& size)
    : m_left(fromDouble<T>(point.x()))
    , m_top(fromDouble<T>(point.y()))
    , m_right(fromDouble<T>(point.x() + size.width()))
    , m_bottom(fromDouble<T>(point.y() + size.height()))
{
}

template <typename T>
RectT<T>::RectT(const QPoint& a, const QPoint& b)
    : m_left(T(a.x()))
    , m_top(T(a.y()))
    , m_right(T(b.x()))
    , m_bottom(T(b.y()))
{
    // Each axis is ordered on its own, so any two opposite corners will do, such as top right and
    // bottom left.
    if (m_left > m_right)
        std::swap(m_left, m_right);
    if (m_top > m_bottom)
        std::swap(m_top, m_bottom);
}

template <typename T>
RectT<T>::RectT(const QPointF& a, const QPointF& b)
    : m_left(fromDouble<T>(a.x()))
    , m_top(fromDouble<T>(a.y()))
    , m_right(fromDouble<T>(b.x()))
    , m_bottom(fromDouble<T>(b.y()))
{
    if (m_left > m_right)
        std::swap(m_left, m_right);
    if (m_top > m_bottom)
        std::swap(m_top, m_bottom);
}

template <typename T>
bool RectT<T>::isInvalid() const
{
    // Zero width or height still counts as valid; only edges in the wrong order do not.
    return extent(m_left, m_right) < 0 || extent(m_top, m_bottom) < 0;
}

template <typename T>
T RectT<T>::width() const
{
    // The full int range is 4294967295 wide and is reported as 2147483647.
    if constexpr (std::is_same<T, int>::value)
        return saturate(extent(m_left, m_right));
    else
        return m_right - m_left;
}

template <typename T>
T RectT<T>::height() const
{
    if constexpr (std::is_same<T, int>::value)
        return saturate(extent(m_top, m_bottom));
    else
        return m_bottom - m_top;
}

template <typename T>
QPoint RectT<T>::topLeft() const
{
    return QPoint(pointCoordinate(m_left), pointCoordinate(m_top));
}

template <typename T>
QPoint RectT<T>::topRight() const
{
    return QPoint(pointCoordinate(m_right), pointCoordinate(m_top));
}

// Returns the stored edges themselves: a rectangle at 0 with width 10 has its right edge at 10,
// where QRect::right() would say 9.
template <typename T>
QPoint RectT<T>::bottomRight() const
{
    return QPoint(pointCoordinate(m_right), pointCoordinate(m_bottom));
}

template <typename T>
QPoint RectT<T>::bottomLeft() const
{
    return QPoint(pointCoordinate(m_left), pointCoordinate(m_bottom));
}

template <typename T>
QPoint RectT<T>::center() const
{
    if constexpr (std::is_same<T, int>::value) {
        // Lies between the two edges, so it always fits.
        return QPoint(saturate(m_left + extent(m_left, m_right) / 2), saturate(m_top + extent(m_top, m_bottom) / 2));
    } else {
        return QPoint(truncToInt(m_left + width() * 0.5f), truncToInt(m_top + height() * 0.5f));
    }
}

template <typename T>
QPointF RectT<T>::centerF() const
{
    // Keeps the half that center() drops: edges 0 and 5 give 2.5 here and 2 there.
    const float x = float(m_left) + float(extent(m_left, m_right)) * 0.5f;
    const float y = float(m_top) + float(extent(m_top, m_bottom)) * 0.5f;
    return QPointF(x, y);
}

template <typename T>
QSize RectT<T>::size() const
{
    // Truncates the extent, not the edges: a float rectangle from 0.5 to 10.4 has size 9, although
    // its corner points read 0 and 10.
    return QSize(pointCoordinate(width()), pointCoordinate(height()));
}

template <typename T>
float RectT<T>::radius() const
{
    // Half the diagonal, measured from the whole-number centre to the top-left corner: 6 x 8 at
    // the origin has its centre at (3, 4) and radius 5.
    const QPoint c = center();
    float dx;
    float dy;
    if constexpr (std::is_same<T, int>::value) {
        // Subtracted in 64 bits, since centre and edge can lie further apart than an int holds.
        dx = float(Int64(c.x()) - m_left);
        dy = float(Int64(c.y()) - m_top);
    } else {
        dx = float(c.x()) - m_left;
        dy = float(c.y()) - m_top;
    }
    return std::sqrt(dx * dx + dy * dy);
}

// Moves two edges and leaves the opposite corner alone, so the size changes; use translate() to
// move the whole rectangle. The edges are not reordered, here or in the other corner setters.
template <typename T>
void RectT<T>::setTopLeft(const QPoint& point)
{
    m_left = T(point.x());
    m_top = T(point.y());
}

template <typename T>
void RectT<T>::setTopRight(const QPoint& point)
{
    m_right = T(point.x());
    m_top = T(point.y());
}

template <typename T>
void RectT<T>::setBottomRight(const QPoint& point)
{
    m_right = T(point.x());
    m_bottom = T(point.y());
}

template <typename T>
void RectT<T>::setBottomLeft(const QPoint& point)
{
    m_left = T(point.x());
    m_bottom = T(point.y());
}

template <typename T>
void RectT<T>::setTopLeft(const QPointF& point)
{
    // Goes through whole coordinates, so a float rectangle gets whole edges as well: 2.5 becomes 3
    // and 2.4 becomes 2.
    setTopLeft(QPoint(truncToInt(point.x() + 0.5), truncToInt(point.y() + 0.5)));
}

template <typename T>
void RectT<T>::setSize(T width, T height)
{
    m_right = addEdge(m_left, width);
    m_bottom = addEdge(m_top, height);
}

template <typename T>
void RectT<T>::adjust(T deltaLeft, T deltaTop, T deltaRight, T deltaBottom)
{
    m_left = addEdge(m_left, deltaLeft);
    m_top = addEdge(m_top, deltaTop);
    m_right = addEdge(m_right, deltaRight);
    m_bottom = addEdge(m_bottom, deltaBottom);
}

template <typename T>
void RectT<T>::translate(T dx, T dy)
{
    // Each edge saturates by itself, so an int rectangle pushed against the end of the range
    // shrinks: a right edge at 2147483640 moved by 20 advances only 7.
    adjust(dx, dy, dx, dy);
}

template <typename T>
void RectT<T>::addPoint(const QPoint& point)
{
    const T x = T(point.x());
    const T y = T(point.y());
    // Both edges of an axis are tested for each point: after initializeBoundingBox() the first
    // point has to set all four.
    m_left = std::min(m_left, x);
    m_right = std::max(m_right, x);
    m_top = std::min(m_top, y);
    m_bottom = std::max(m_bottom, y);
}

template <typename T>
void RectT<T>::addPoint(const QPointF& point)
{
    // Compared in double, before any conversion. A NaN coordinate fails both tests of its axis and
    // changes nothing.
    if (point.x() < double(m_left))
        m_left = fromDouble<T>(point.x());
    if (point.x() > double(m_right))
        m_right = fromDouble<T>(point.x());
    if (point.y() < double(m_top))
        m_top = fromDouble<T>(point.y());
    if (point.y() > double(m_bottom))
        m_bottom = fromDouble<T>(point.y());
}

template <typename T>
void RectT<T>::addPoint(float x, float y)
{
    if constexpr (std::is_same<T, int>::value)
        addPoint(QPoint(truncToInt(double(x) + 0.5), truncToInt(double(y) + 0.5)));
    else
        addPoint(QPointF(x, y));
}

template <typename T>
void RectT<T>::addRect(const RectT& other)
{
    m_left = std::min(m_left, other.m_left);
    m_top = std::min(m_top, other.m_top);
    m_right = std::max(m_right, other.m_right);
    m_bottom = std::max(m_bottom, other.m_bottom);
}

// Keeps the area common to both rectangles; it does not cut `other` out of this one.
template <typename T>
void RectT<T>::subtractRect(const RectT& other)
{
    m_left = std::max(m_left, other.m_left);
    m_top = std::max(m_top, other.m_top);
    m_right = std::min(m_right, other.m_right);
    m_bottom = std::min(m_bottom, other.m_bottom);
    // Rectangles without overlap leave an empty box rather than an inverted one: 0 to 10 against
    // 20 to 30 gives left 20 and right 10, and left is then set to 10.
    if (m_left > m_right)
        m_left = m_right;
    if (m_top > m_bottom)
        m_top = m_bottom;
}

template <typename T>
bool RectT<T>::contains(const QPoint& point) const
{
    const T x = T(point.x());
    const T y = T(point.y());
    // All four edges are inclusive, so x = 10 lies inside a rectangle whose right edge is 10.
    return m_left <= x && x <= m_right && m_top <= y && y <= m_bottom;
}

template <typename T>
bool RectT<T>::intersects(const RectT& other) const
{
    const QPoint c1 = center();
    const QPoint c2 = other.center();
    const Int64 dx = std::abs(Int64(c1.x()) - c2.x());
    const Int64 dy = std::abs(Int64(c1.y()) - c2.y());
    if constexpr (std::is_same<T, int>::value) {
        // Compares twice the centre distance with the sum of the extents, which avoids halving
        // them. The test is strict: 0 to 10 and 10 to 20 have centres 5 and 15, and 20 < 20 fails.
        return dx * 2 < extent(m_left, m_right) + extent(other.m_left, other.m_right)
            && dy * 2 < extent(m_top, m_bottom) + extent(other.m_top, other.m_bottom);
    } else {
        return float(dx) * 2.0f < width() + other.width() && float(dy) * 2.0f < height() + other.height();
    }
}

template <typename T>
RectT<T> RectT<T>::unionRects(const std::vector<RectT>& rects)
{
    RectT result;
    // With an empty list the inverted start box is returned as it is, so isInvalid() is true for
    // the result.
    result.initializeBoundingBox();
    for (const RectT& rect : rects)
        result.addRect(rect);
    return result;
}

template <typename T>
RectT<T> RectT<T>::intersectRects(const std::vector<RectT>& rects)
{
    RectT result;
    // The start box covers the whole range, so the first rectangle replaces it; an empty list
    // returns the full range.
    result.initializeMaxRangeBox();
    for (const RectT& rect : rects)
        result.subtractRect(rect);
    return result;
}

template <typename T>
void RectT<T>::initializeBoundingBox()
{
    // Inverted on purpose: any real point or rectangle beats these values in min and max. lowest()
    // is needed because min() of a float is its smallest positive normal value.
    m_left = m_top = std::numeric_limits<T>::max();
    m_right = m_bottom = std::numeric_limits<T>::lowest();
}

template <typename T>
void RectT<T>::initializeMaxRangeBox()
{
    m_left = m_top = std::numeric_limits<T>::lowest();
    m_right = m_bottom = std::numeric_limits<T>::max();
}

template <typename T>
void RectT<T>::adjustTop(float delta, T limitX, T limitY, float aspectWidth, float aspectHeight)
{
    // The first flag selects the top/bottom pair instead of left/right, the second the edge of the
    // pair nearer to zero.
    adjustEdge(true, true, delta, limitX, limitY, aspectWidth, aspectHeight);
}

template <typename T>
void RectT<T>::adjustBottom(float delta, T limitX, T limitY, float aspectWidth, float aspectHeight)
{
    adjustEdge(true, false, delta, limitX, limitY, aspectWidth, aspectHeight);
}

template <typename T>
void RectT<T>::adjustLeft(float delta, T limitX, T limitY, float aspectWidth, float aspectHeight)
{
    adjustEdge(false, true, delta, limitX, limitY, aspectWidth, aspectHeight);
}

template <typename T>
void RectT<T>::adjustRight(float delta, T limitX, T limitY, float aspectWidth, float aspectHeight)
{
    adjustEdge(false, false, delta, limitX, limitY, aspectWidth, aspectHeight);
}

// A locked edge drag measures the moving edge from the opposite edge, takes the
// perpendicular size from the ratio and centres it on the current centre. The edge
// opposite the moving one stays where it is.
template <typename T>
void RectT<T>::adjustEdge(bool horizontalEdge, bool startMoves, float delta, T limitX, T limitY,
                          float aspectWidth, float aspectHeight)
{
    // References to the edges on the dragged axis, so one body serves all four sides and writes
    // straight into the rectangle.
    T& start = horizontalEdge ? m_top : m_left;
    T& end = horizontalEdge ? m_bottom : m_right;
    const T limit = horizontalEdge ? limitY : limitX;
    const T moved = startMoves ? moveStartEdge(start, delta, limit, end) : moveEndEdge(end, delta, limit, start);
    T& edge = startMoves ? start : end;
    if (!aspectLocked(aspectWidth, aspectHeight)) {
        edge = moved;
        return;
    }
    T& acrossStart = horizontalEdge ? m_left : m_top;
    T& acrossEnd = horizontalEdge ? m_right : m_bottom;
    const float widthPerHeight = aspectWidth / aspectHeight;
    const float heightPerWidth = aspectHeight / aspectWidth;
    // For edges 0 to 100 across and 0 to 50 down, an area of 200 x 200 and a ratio of 2:1,
    // dragging the bottom by 20 gives height 70 and width 140. Centred on 50 that is -20 to 120,
    // which is shifted to 0 to 140.
    const LockedEdge e = lockEdge(wholeCopy(moved), wholeCopy(startMoves ? end : start), startMoves,
                                  wholeCentre(acrossStart, acrossEnd), wholeCopy(horizontalEdge ? limitX : limitY),
                                  horizontalEdge ? widthPerHeight : heightPerWidth,
                                  horizontalEdge ? heightPerWidth : widthPerHeight);
    edge = fromWide<T>(e.moved);
    acrossStart = fromWide<T>(e.start);
    acrossEnd = fromWide<T>(e.end);
}

template <typename T>
void RectT<T>::adjustTopLeft(const QPointF& delta, T limitX, T limitY, float aspectWidth, float aspectHeight)
{
    adjustCorner(true, true, delta, limitX, limitY, aspectWidth, aspectHeight);
}

template <typename T>
void RectT<T>::adjustTopRight(const QPointF& delta, T limitX, T limitY, float aspectWidth, float aspectHeight)
{
    adjustCorner(false, true, delta, limitX, limitY, aspectWidth, aspectHeight);
}

template <typename T>
void RectT<T>::adjustBottomLeft(const QPointF& delta, T limitX, T limitY, float aspectWidth, float aspectHeight)
{
    adjustCorner(true, false, delta, limitX, limitY, aspectWidth, aspectHeight);
}

template <typename T>
void RectT<T>::adjustBottomRight(const QPointF& delta, T limitX, T limitY, float aspectWidth, float aspectHeight)
{
    adjustCorner(false, false, delta, limitX, limitY, aspectWidth, aspectHeight);
}

template <typename T>
void RectT<T>::adjustCorner(bool leftMoves, bool topMoves, const QPointF& delta, T limitX, T limitY,
                            float aspectWidth, float aspectHeight)
{
    const double dx = delta.x();
    const double dy = delta.y();
    // Without this return a locked drag of zero would still recompute the width from the height
    // and change a rectangle that does not match the ratio.
    if (dx == 0.0 && dy == 0.0)
        return;

    const T verticalFixed = leftMoves ? m_right : m_left;
    const T horizontalFixed = topMoves ? m_bottom : m_top;
    // Both edges are limited before the ratio is applied, so lockCorner starts from positions that
    // have not passed the fixed corner.
    T vertical = leftMoves ? moveStartEdge(m_left, dx, limitX, m_right) : moveEndEdge(m_right, dx, limitX, m_left);
    T horizontal = topMoves ? moveStartEdge(m_top, dy, limitY, m_bottom) : moveEndEdge(m_bottom, dy, limitY, m_top);

    if (aspectLocked(aspectWidth, aspectHeight)) {
        const LockedCorner c = lockCorner(leftMoves, topMoves, wholeCopy(vertical), wholeCopy(horizontal),
                                          wholeCopy(verticalFixed), wholeCopy(horizontalFixed), wholeCopy(limitX),
                                          wholeCopy(limitY), dx, dy, aspectWidth, aspectHeight);
        vertical = fromWide<T>(c.vertical);
        horizontal = fromWide<T>(c.horizontal);
    }

    (leftMoves ? m_left : m_right) = vertical;
    (topMoves ? m_top : m_bottom) = horizontal;
}

// The member templates are defined in this source file, so the two instances that other sources
// link against must be generated here.
template class RectT<int>;
template class RectT<float>;

} // namespace Vellora
