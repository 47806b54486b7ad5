/*
 * Pins down the arithmetic of a rectangle described by its four edges, for an int and a float
 * instance. The typed tests run the same whole-number data through both instances; the later tests
 * cover what differs between them, such as rounding, saturation at the int range, and NaN. In the
 * drag tables a row supplies a start rectangle, one in-place operation changes a copy of it, and
 * HasEdges compares the result edge by edge, printing through PrintTo on a mismatch.
 */
#include "core/image/Rect.h"

#include <gtest/gtest.h>

#include <QVariant>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace Vellora {

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RectT. In the anonymous namespace below it would not be found, and failures would fall back
// to a generic dump.
template <typename T>
void PrintTo(const RectT<T>& rect, std::ostream* os)
{
    *os << "(" << rect.left() << ", " << rect.top() << ", " << rect.right() << ", " << rect.bottom() << ")";
}

} // namespace Vellora

using Vellora::Rect;
using Vellora::RectT;
using RectF = Vellora::RectT<float>;

namespace {

constexpr int IntMax = std::numeric_limits<int>::max();
constexpr int IntMin = std::numeric_limits<int>::min();
constexpr float FloatMax = std::numeric_limits<float>::max();
constexpr float FloatLowest = std::numeric_limits<float>::lowest();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// A rectangle given by its edges (left, top, right, bottom), not by x, y, width, height.
template <typename T>
RectT<T> Edges(double left, double top, double right, double bottom)
{
    // The setters take each edge as given, so this can build a negative width such as (10, 0, 9,
    // 10). The constructor from two corners would put those edges in order.
    RectT<T> rect;
    rect.setLeft(T(left));
    rect.setTop(T(top));
    rect.setRight(T(right));
    rect.setBottom(T(bottom));
    return rect;
}

// The expected values are cast to T and compared exactly, with no tolerance. For the int instance
// a fractional expectation would lose its fraction here, and for float the expected value has to
// be what the calculation gives after rounding to float. A NaN edge never matches.
template <typename T>
::testing::AssertionResult HasEdges(const RectT<T>& rect, double left, double top, double right, double bottom)
{
    if (rect.left() == T(left) && rect.top() == T(top) && rect.right() == T(right) && rect.bottom() == T(bottom))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "edges " << ::testing::PrintToString(rect) << ", expected (" << left
                                         << ", " << top << ", " << right << ", " << bottom << ")";
}

// Behaviour both instances share, checked with whole-number data.
template <typename T>
class RectBothTest : public ::testing::Test {
};
using Instances = ::testing::Types<int, float>;
// Runs each TYPED_TEST below once with TypeParam as int and once as float.
TYPED_TEST_SUITE(RectBothTest, Instances);

} // namespace

TYPED_TEST(RectBothTest, ConstructionKeepsEdgesInOrder)
{
    using R = RectT<TypeParam>;
    struct Case {
        const char* what;
        R rect;
        double left, top, right, bottom;
    };
    // Right and bottom are left plus width and top plus height: 10 + 30 = 40 and 20 + 40 = 60.
    // This differs from QRect, whose right() is one less. Two corners are sorted for each axis
    // separately, so (0, 10) and (10, 0) give the same rectangle as (0, 0) and (10, 10).
    const Case cases[] = {
        {"default is the zero rectangle", R(), 0, 0, 0, 0},
        {"x, y, width, height", R(10, 20, 30, 40), 10, 20, 40, 60},
        {"point and size", R(QPoint(10, 20), QSize(30, 40)), 10, 20, 40, 60},
        {"corners in any order", R(QPoint(10, 10), QPoint(0, 0)), 0, 0, 10, 10},
        {"corners mixed", R(QPoint(0, 10), QPoint(10, 0)), 0, 0, 10, 10},
        {"invalid", R::invalid(), -1, -1, -2, -2},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(HasEdges(c.rect, c.left, c.top, c.right, c.bottom)) << c.what;
}

TYPED_TEST(RectBothTest, InvalidMeansNegativeWidthOrHeight)
{
    using R = RectT<TypeParam>;
    // This box starts with its edges inverted and must count as invalid until a point or rectangle
    // is added. In the int instance its true width does not fit an int, so the check must not rely
    // on a subtraction that wraps round.
    R boundingStart;
    boundingStart.initializeBoundingBox();
    R maxRange;
    maxRange.initializeMaxRangeBox();
    struct Case {
        const char* what;
        R rect;
        bool invalid;
    };
    // One negative dimension is enough: from 10 to 9 the width is -1 and the rectangle is invalid
    // whatever its height. A width of exactly 0, from 10 to 10, is still valid.
    const Case cases[] = {
        {"invalid()", R::invalid(), true},
        {"zero rectangle", R(), false},
        {"zero width", Edges<TypeParam>(10, 0, 10, 10), false},
        {"negative width only", Edges<TypeParam>(10, 0, 9, 10), true},
        {"negative height only", Edges<TypeParam>(0, 10, 10, 9), true},
        {"bounding-box start", boundingStart, true},
        {"maximum-range box", maxRange, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.rect.isInvalid(), c.invalid) << c.what;
}

TYPED_TEST(RectBothTest, ContainsCountsBothEdges)
{
    // The edges are 10, 20, 40 and 60. A point at x = 40 is still inside and one at 41 is not, so
    // the test includes the right and bottom edges as well as the left and top ones.
    const RectT<TypeParam> rect(10, 20, 30, 40);
    struct Case {
        QPoint point;
        bool inside;
    };
    const Case cases[] = {
        {QPoint(10, 20), true}, {QPoint(40, 60), true}, {QPoint(25, 40), true},  {QPoint(41, 60), false},
        {QPoint(40, 61), false}, {QPoint(9, 30), false}, {QPoint(20, 19), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rect.contains(c.point), c.inside) << c.point.x() << ", " << c.point.y();
}

TYPED_TEST(RectBothTest, CentreSizeAndRadius)
{
    const auto rect = Edges<TypeParam>(0, 0, 5, 5);
    EXPECT_EQ(rect.center(), QPoint(2, 2));
    EXPECT_EQ(rect.centerF(), QPointF(2.5, 2.5));
    EXPECT_EQ(rect.size(), QSize(5, 5));
    // The radius runs from the whole-number centre to the top-left corner. Here that is (2, 2) to
    // (0, 0), so sqrt(4 + 4); the exact centre (2.5, 2.5) would give sqrt(12.5).
    EXPECT_FLOAT_EQ(rect.radius(), std::sqrt(8.0f));

    const auto offset = Edges<TypeParam>(-10, 4, 2, 8);
    EXPECT_EQ(offset.width(), TypeParam(12));
    EXPECT_EQ(offset.height(), TypeParam(4));
    EXPECT_EQ(offset.center(), QPoint(-4, 6));
    EXPECT_EQ(offset.topRight(), QPoint(2, 4));
    EXPECT_EQ(offset.bottomLeft(), QPoint(-10, 8));
    EXPECT_EQ(offset.bottomRightF(), QPointF(2, 8));
}

TYPED_TEST(RectBothTest, UnionAndIntersectionInPlace)
{
    using R = RectT<TypeParam>;
    struct Case {
        const char* what;
        R a, b;
        R united, intersected;
    };
    // For the intersection, a start edge that would pass the end edge is held at it. With 0 to 10
    // and 20 to 30, the larger left is 20 and the smaller right is 10, so left becomes 10 and the
    // width 0. A union gives the zero rectangle no special treatment: adding it to (5, 5, 6, 6)
    // pulls the left and top edges to 0.
    const Case cases[] = {
        {"overlapping", Edges<TypeParam>(0, 0, 10, 10), Edges<TypeParam>(5, -5, 20, 8),
         Edges<TypeParam>(0, -5, 20, 10), Edges<TypeParam>(5, 0, 10, 8)},
        {"disjoint to the right leaves width 0 on the first one's edge", Edges<TypeParam>(0, 0, 10, 10),
         Edges<TypeParam>(20, 0, 30, 10), Edges<TypeParam>(0, 0, 30, 10), Edges<TypeParam>(10, 0, 10, 10)},
        {"disjoint below leaves height 0", Edges<TypeParam>(0, 0, 10, 10), Edges<TypeParam>(0, 20, 10, 30),
         Edges<TypeParam>(0, 0, 10, 30), Edges<TypeParam>(0, 10, 10, 10)},
        {"the zero rectangle takes part", Edges<TypeParam>(5, 5, 6, 6), R(), Edges<TypeParam>(0, 0, 6, 6), R()},
        {"contained", Edges<TypeParam>(0, 0, 100, 100), Edges<TypeParam>(10, 20, 30, 40),
         Edges<TypeParam>(0, 0, 100, 100), Edges<TypeParam>(10, 20, 30, 40)},
    };
    for (const Case& c : cases) {
        R united = c.a;
        united.addRect(c.b);
        EXPECT_EQ(united, c.united) << c.what;
        R intersected = c.a;
        // Despite its name, subtractRect keeps the part both rectangles share and drops the rest.
        intersected.subtractRect(c.b);
        EXPECT_EQ(intersected, c.intersected) << c.what;
        // Disjoint input must give an empty but valid rectangle, so callers cannot detect "no
        // overlap" with isInvalid().
        EXPECT_FALSE(intersected.isInvalid()) << c.what;
    }
}

TYPED_TEST(RectBothTest, UnionAndIntersectionOfLists)
{
    using R = RectT<TypeParam>;
    R boundingStart;
    boundingStart.initializeBoundingBox();
    R maxRange;
    maxRange.initializeMaxRangeBox();
    // lowest() rather than min(), because for float min() is the smallest positive value, not the
    // most negative one.
    EXPECT_EQ(maxRange.left(), std::numeric_limits<TypeParam>::lowest());
    EXPECT_EQ(maxRange.right(), std::numeric_limits<TypeParam>::max());

    // An empty list gives the neutral start of each operation: the inverted box for a union, which
    // the first rectangle replaces, and the whole range for an intersection, which the first
    // rectangle cuts down. So a list of one gives back that rectangle, as checked next.
    EXPECT_EQ(R::unionRects({}), boundingStart);
    EXPECT_TRUE(R::unionRects({}).isInvalid());
    EXPECT_EQ(R::intersectRects({}), maxRange);

    const R one = Edges<TypeParam>(3, 4, 5, 6);
    EXPECT_EQ(R::unionRects({one}), one);
    EXPECT_EQ(R::intersectRects({one}), one);

    // The union takes the smallest left and top and the largest right and bottom: -30, -40, -10,
    // -2. The intersection does the reverse: -25, -20, -15, -10. As all the values are negative, a
    // union that wrongly started from the zero rectangle would end with right and bottom at 0.
    const std::vector<R> several = {Edges<TypeParam>(-30, -20, -10, -5), Edges<TypeParam>(-25, -40, -15, -10),
                                    Edges<TypeParam>(-28, -30, -12, -2)};
    EXPECT_EQ(R::unionRects(several), Edges<TypeParam>(-30, -40, -10, -2));
    EXPECT_EQ(R::intersectRects(several), Edges<TypeParam>(-25, -20, -15, -10));
}

TYPED_TEST(RectBothTest, AddPointGrowsFromTheBoundingBoxStart)
{
    RectT<TypeParam> box;
    box.initializeBoundingBox();
    // Each edge of the inverted start loses to the first point, so all four take its coordinates.
    // The box then has no width or height but is valid.
    box.addPoint(QPoint(5, -3));
    EXPECT_TRUE(HasEdges(box, 5, -3, 5, -3));
    box.addPoint(QPoint(-2, 7));
    box.addPoint(QPoint(1, 1));
    EXPECT_TRUE(HasEdges(box, -2, -3, 5, 7));
}

TYPED_TEST(RectBothTest, IntersectsNeedsOverlapNotJustAnEdge)
{
    using R = RectT<TypeParam>;
    struct Case {
        R a, b;
        bool intersect;
    };
    // The expectations fit a test on centres: twice the distance between them must be less than
    // the sum of the sizes, on both axes. For 0 to 10 and 10 to 20 that is 2 * 10 < 20, which
    // fails; for 0 to 10 and 9 to 19 the centres are 5 and 14, and 18 < 20 holds. In the last row
    // the x ranges overlap but the y ranges do not, so both axes have to pass.
    const Case cases[] = {
        {Edges<TypeParam>(0, 0, 10, 10), Edges<TypeParam>(10, 0, 20, 10), false},
        {Edges<TypeParam>(0, 0, 10, 10), Edges<TypeParam>(9, 0, 19, 10), true},
        {Edges<TypeParam>(0, 0, 10, 10), Edges<TypeParam>(0, 10, 10, 20), false},
        {Edges<TypeParam>(0, 0, 10, 10), Edges<TypeParam>(2, 2, 4, 4), true},
        {Edges<TypeParam>(0, 0, 10, 10), Edges<TypeParam>(5, 15, 8, 20), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a.intersects(c.b), c.intersect) << ::testing::PrintToString(c.a) << " "
                                                    << ::testing::PrintToString(c.b);
        // The answer must not depend on which rectangle is asked.
        EXPECT_EQ(c.b.intersects(c.a), c.intersect);
    }
}

TYPED_TEST(RectBothTest, EdgeDragsWithoutLock)
{
    using R = RectT<TypeParam>;
    enum Edge { Top, Left, Right, Bottom };
    struct Case {
        const char* what;
        Edge edge;
        // Signed along the axis, with y growing downward: a negative delta enlarges the rectangle
        // at the top or left and shrinks it at the bottom or right.
        float delta;
        double left, top, right, bottom;
    };
    // On (20, 10, 60, 50) inside 0 ... 100 x 0 ... 80.
    const Case cases[] = {
        {"top stops at 0", Top, -20, 20, 0, 60, 50},
        {"top moves by a whole delta", Top, 5, 20, 15, 60, 50},
        {"left stops at 0", Left, -25, 0, 10, 60, 50},
        {"right stops at the limit", Right, 100, 20, 10, 100, 50},
        {"bottom stops at the limit", Bottom, 100, 20, 10, 60, 80},
        {"right stops at the left edge", Right, -100, 20, 10, 20, 50},
        {"bottom stops at the top edge", Bottom, -100, 20, 10, 60, 10},
        {"left never passes the right edge", Left, 70, 60, 10, 60, 50},
        {"top never passes the bottom edge", Top, 65, 20, 50, 60, 50},
    };
    for (const Case& c : cases) {
        R rect = Edges<TypeParam>(20, 10, 60, 50);
        switch (c.edge) {
        // The two limits are the width and height of the area, and the last two arguments are the
        // aspect ratio. Zeros there leave the drag unlocked.
        case Top: rect.adjustTop(c.delta, 100, 80, 0, 0); break;
        case Left: rect.adjustLeft(c.delta, 100, 80, 0, 0); break;
        case Right: rect.adjustRight(c.delta, 100, 80, 0, 0); break;
        case Bottom: rect.adjustBottom(c.delta, 100, 80, 0, 0); break;
        }
        EXPECT_TRUE(HasEdges(rect, c.left, c.top, c.right, c.bottom)) << c.what;
    }
}

TYPED_TEST(RectBothTest, EdgeDragsWithLock)
{
    using R = RectT<TypeParam>;
    enum Edge { Top, Left, Right, Bottom };
    struct Case {
        const char* what;
        R rect;
        Edge edge;
        float delta;
        // TypeParam rather than double, since braces do not allow a narrowing conversion from a
        // double variable and the limits share the rectangle's own type.
        TypeParam limitX, limitY;
        float aspectWidth, aspectHeight;
        double left, top, right, bottom;
    };
    // The dragged edge sets one size, the ratio gives the other, and that second extent is laid
    // around the old centre. Bottom by 10 on (10, 0, 30, 10) at 2:1 gives height 20 and width 40
    // around x = 20, so 0 to 40. An extent that leaves the area is shifted back in: 20 wide around
    // y = 10 grown to 40 would be -10 to 30 and becomes 0 to 40. Halves are whole, so a width of
    // 31 gives 50 - 15 to 50 + 15, a height of 30.
    const Case cases[] = {
        {"2:1 bottom drag centres the width", Edges<TypeParam>(10, 0, 30, 10), Bottom, 10, 100, 100, 2, 1, 0, 0, 40,
         20},
        {"1:1 right drag", Edges<TypeParam>(0, 40, 20, 60), Right, 10, 100, 100, 1, 1, 0, 35, 30, 65},
        {"odd size ends one unit short", Edges<TypeParam>(0, 40, 20, 60), Right, 11, 100, 100, 1, 1, 0, 35, 31, 65},
        {"extent pushed down from 0", Edges<TypeParam>(0, 0, 20, 20), Right, 20, 100, 100, 1, 1, 0, 0, 40, 40},
        {"extent pulled back inside the limit", Edges<TypeParam>(0, 80, 20, 100), Right, 20, 100, 100, 1, 1, 0, 60,
         40, 100},
        {"width beyond the limit pulls the bottom back", Edges<TypeParam>(10, 0, 30, 10), Bottom, 30, 50, 100, 2, 1,
         0, 0, 50, 25},
        {"an odd limit is spanned whole", Edges<TypeParam>(0, 0, 10, 10), Bottom, 90, 51, 100, 1, 1, 0, 0, 51, 51},
        {"a zero drag still fits the ratio", Edges<TypeParam>(0, 0, 40, 20), Bottom, 0, 100, 100, 1, 1, 10, 0, 30,
         20},
        {"top measured from the bottom edge", Edges<TypeParam>(10, 80, 30, 90), Top, -10, 100, 100, 2, 1, 0, 70, 40,
         90},
        {"top held back by the width limit", Edges<TypeParam>(0, 90, 10, 100), Top, -80, 50, 100, 1, 1, 0, 50, 50,
         100},
        {"1:2 left drag", Edges<TypeParam>(50, 0, 60, 20), Left, -10, 100, 100, 1, 2, 40, 0, 60, 40},
        {"a zero aspect value switches the lock off", Edges<TypeParam>(10, 0, 30, 10), Bottom, 10, 100, 100, 2, 0,
         10, 0, 30, 20},
    };
    // If the derived size exceeds its limit, it is cut and the dragged edge follows. With bottom
    // by 30 at 2:1 the height 40 asks for width 80; the limit of 50 allows only height 25.
    for (const Case& c : cases) {
        R rect = c.rect;
        switch (c.edge) {
        case Top: rect.adjustTop(c.delta, c.limitX, c.limitY, c.aspectWidth, c.aspectHeight); break;
        case Left: rect.adjustLeft(c.delta, c.limitX, c.limitY, c.aspectWidth, c.aspectHeight); break;
        case Right: rect.adjustRight(c.delta, c.limitX, c.limitY, c.aspectWidth, c.aspectHeight); break;
        case Bottom: rect.adjustBottom(c.delta, c.limitX, c.limitY, c.aspectWidth, c.aspectHeight); break;
        }
        EXPECT_TRUE(HasEdges(rect, c.left, c.top, c.right, c.bottom)) << c.what;
    }
}

TYPED_TEST(RectBothTest, CornerDragsWithoutLock)
{
    using R = RectT<TypeParam>;
    const R start = Edges<TypeParam>(10, 10, 50, 50);

    R rect = start;
    // The x part of the delta moves the vertical edge and the y part the horizontal one, each with
    // its own limits: left 10 - 5 = 5 and top 10 + 3 = 13.
    rect.adjustTopLeft(QPointF(-5, 3), 100, 100, 0, 0);
    EXPECT_TRUE(HasEdges(rect, 5, 13, 50, 50));

    rect = start;
    rect.adjustTopRight(QPointF(7, -20), 100, 100, 0, 0);
    EXPECT_TRUE(HasEdges(rect, 10, 0, 57, 50));

    rect = start;
    rect.adjustBottomLeft(QPointF(-30, 2), 100, 100, 0, 0);
    EXPECT_TRUE(HasEdges(rect, 0, 10, 50, 52));

    rect = start;
    rect.adjustBottomRight(QPointF(1000, -60), 100, 100, 0, 0);
    // Right runs to 1050 and stops at the limit, 100; bottom falls to -10 and stops at the top
    // edge, 10.
    EXPECT_TRUE(HasEdges(rect, 10, 10, 100, 10));

    rect = start;
    rect.adjustTopLeft(QPointF(100, 100), 1000, 1000, 0, 0);
    EXPECT_TRUE(HasEdges(rect, 50, 50, 50, 50)) << "the moving corner stops on the fixed one";
}

TYPED_TEST(RectBothTest, ZeroCornerDragChangesNothingEvenLocked)
{
    // Not at 1:1, so any re-fit would show.
    const auto start = Edges<TypeParam>(0, 0, 40, 20);
    // A corner drag of zero returns early in effect, unlike a locked edge drag of zero, which
    // still fits the ratio: the same (0, 0, 40, 20) at 1:1 becomes (10, 0, 30, 20) in the edge
    // table.
    auto rect = start;
    rect.adjustBottomRight(QPointF(0, 0), 100, 100, 1, 1);
    EXPECT_EQ(rect, start);
    rect.adjustTopLeft(QPointF(0, 0), 100, 100, 1, 1);
    EXPECT_EQ(rect, start);
    rect.adjustTopRight(QPointF(0, 0), 100, 100, 0, 0);
    EXPECT_EQ(rect, start);
}

TYPED_TEST(RectBothTest, CornerDragsWithLock)
{
    using R = RectT<TypeParam>;
    enum Corner { TopLeft, TopRight, BottomLeft, BottomRight };
    struct Case {
        const char* what;
        R rect;
        Corner corner;
        // Whether a part points outward depends on the corner: for the top-left corner negative
        // values enlarge the rectangle, for the bottom-right corner positive ones do.
        QPointF delta;
        TypeParam limitX, limitY;
        float aspectWidth, aspectHeight;
        double left, top, right, bottom;
    };
    // With the lock on, one axis drives and the other size follows from the ratio, while the
    // opposite corner stays fixed. If both parts point outward, the longer drag drives: (10, 30)
    // on 100 x 100 gives 130. If both point inward, the shorter one does: (-10, -30) gives 90. If
    // only one points outward, that one drives. Ties go to the height, so (-10, -10) on 100 x 80
    // gives 70 x 70 and not 90 x 90. If one part is zero and the other inward, the size that was
    // not dragged decides.
    const Case cases[] = {
        {"both outward, y drags further", Edges<TypeParam>(0, 0, 100, 100), BottomRight, QPointF(10, 30), 1000, 1000,
         1, 1, 0, 0, 130, 130},
        {"outward x, inward y: x drives", Edges<TypeParam>(0, 0, 100, 100), BottomRight, QPointF(10, -30), 1000,
         1000, 1, 1, 0, 0, 110, 110},
        {"both inward: the larger candidate", Edges<TypeParam>(0, 0, 100, 100), BottomRight, QPointF(-10, -30), 1000,
         1000, 1, 1, 0, 0, 90, 90},
        {"stops at the width limit", Edges<TypeParam>(0, 0, 100, 100), BottomRight, QPointF(50, 50), 120, 1000, 1, 1,
         0, 0, 120, 120},
        {"both outward tie goes to the horizontal edge", Edges<TypeParam>(0, 0, 100, 80), BottomRight,
         QPointF(10, 10), 1000, 1000, 1, 1, 0, 0, 90, 90},
        {"both inward tie goes to the horizontal edge", Edges<TypeParam>(0, 0, 100, 80), BottomRight,
         QPointF(-10, -10), 1000, 1000, 1, 1, 0, 0, 70, 70},
        {"inward x only re-fits the width to the height", Edges<TypeParam>(0, 0, 100, 80), BottomRight,
         QPointF(-10, 0), 1000, 1000, 1, 1, 0, 0, 80, 80},
        {"inward y only re-fits the height to the width", Edges<TypeParam>(0, 0, 100, 80), BottomRight,
         QPointF(0, -10), 1000, 1000, 1, 1, 0, 0, 100, 100},
        {"inward x, outward y: y drives", Edges<TypeParam>(0, 0, 100, 100), BottomRight, QPointF(-10, 20), 1000, 1000,
         1, 1, 0, 0, 120, 120},
        {"2:1 from the width", Edges<TypeParam>(0, 0, 100, 50), BottomRight, QPointF(20, 0), 1000, 1000, 2, 1, 0, 0,
         120, 60},
        {"top-left, x drags further", Edges<TypeParam>(100, 100, 200, 200), TopLeft, QPointF(-30, -10), 1000, 1000, 1,
         1, 70, 70, 200, 200},
        {"top-left held by the room above", Edges<TypeParam>(100, 50, 200, 150), TopLeft, QPointF(-100, -10), 1000,
         1000, 1, 1, 50, 0, 200, 150},
        {"top-right, y drags further", Edges<TypeParam>(0, 100, 100, 200), TopRight, QPointF(10, -30), 1000, 1000, 1,
         1, 0, 70, 130, 200},
        {"top-right held by the width limit", Edges<TypeParam>(0, 100, 100, 200), TopRight, QPointF(10, -150), 120,
         1000, 1, 1, 0, 80, 120, 200},
        {"bottom-left, y drags further", Edges<TypeParam>(100, 0, 200, 100), BottomLeft, QPointF(-10, 30), 1000, 1000,
         1, 1, 70, 0, 200, 130},
        {"bottom-left held by the room on the left", Edges<TypeParam>(100, 0, 200, 100), BottomLeft, QPointF(-10, 150),
         1000, 1000, 1, 1, 0, 0, 200, 200},
        {"outside the area collapses onto the fixed corner", Edges<TypeParam>(-20, -20, -10, -10), TopLeft,
         QPointF(-1, -1), 100, 100, 1, 1, -10, -10, -10, -10},
    };
    // The driven size is also held by the room between the fixed corner and the border on both
    // axes. Top-left by (-100, -10) on (100, 50, 200, 150) asks for 200, but only 150 lie above
    // the fixed bottom edge, so the result is 150 x 150.
    for (const Case& c : cases) {
        R rect = c.rect;
        switch (c.corner) {
        case TopLeft: rect.adjustTopLeft(c.delta, c.limitX, c.limitY, c.aspectWidth, c.aspectHeight); break;
        case TopRight: rect.adjustTopRight(c.delta, c.limitX, c.limitY, c.aspectWidth, c.aspectHeight); break;
        case BottomLeft: rect.adjustBottomLeft(c.delta, c.limitX, c.limitY, c.aspectWidth, c.aspectHeight); break;
        case BottomRight: rect.adjustBottomRight(c.delta, c.limitX, c.limitY, c.aspectWidth, c.aspectHeight); break;
        }
        EXPECT_TRUE(HasEdges(rect, c.left, c.top, c.right, c.bottom)) << c.what;
    }
}

// Integer instance.

TEST(RectTest, FractionalConstructorsTruncate)
{
    // Position and size are added before the fraction is dropped: 1.7 + 2.6 = 4.3 gives right 4,
    // where truncating first would give 1 + 2 = 3. The bottom is -1.7 + 2.6 = 0.9, so 0.
    EXPECT_TRUE(HasEdges(Rect(QPointF(1.7, -1.7), QSizeF(2.6, 2.6)), 1, -1, 4, 0));
    EXPECT_TRUE(HasEdges(Rect(QPointF(9.9, -0.5), QPointF(-3.2, 5.5)), -3, 0, 9, 5));
}

TEST(RectTest, SumsBeyondTheIntRangeSaturate)
{
    EXPECT_TRUE(HasEdges(Rect(IntMax - 5, IntMin + 5, 10, -10), IntMax - 5, IntMin + 5, IntMax, IntMin));
    Rect rect(0, 0, 10, 10);
    // Each edge saturates by itself, so moving past the range can shrink the rectangle: left and
    // right both end at IntMax and the width of 10 is lost, while the height survives because
    // IntMin + 10 still fits.
    rect.translate(IntMax, IntMin);
    EXPECT_TRUE(HasEdges(rect, IntMax, IntMin, IntMax, IntMin + 10));
    EXPECT_TRUE(HasEdges(Rect(QPoint(IntMax, 0), QSize(1, 1)), IntMax, 0, IntMax, 1));
}

TEST(RectTest, StartingBoxesHaveWellDefinedSizes)
{
    Rect boundingStart;
    boundingStart.initializeBoundingBox();
    EXPECT_TRUE(HasEdges(boundingStart, IntMax, IntMax, IntMin, IntMin));
    // The true width, IntMin - IntMax, does not fit an int and is held at IntMin.
    EXPECT_EQ(boundingStart.width(), IntMin);
    // The centre has to use the full difference, not the saturated width: half of -4294967295 is
    // -2147483647, and IntMax minus that amount is 0. Starting from width() would give 1073741823.
    EXPECT_EQ(boundingStart.center(), QPoint(0, 0));

    Rect maxRange;
    maxRange.initializeMaxRangeBox();
    EXPECT_EQ(maxRange.width(), IntMax);
    EXPECT_EQ(maxRange.height(), IntMax);
    EXPECT_EQ(maxRange.center(), QPoint(-1, -1));
    EXPECT_FALSE(maxRange.isInvalid());
    EXPECT_TRUE(maxRange.intersects(Rect(0, 0, 1, 1)));
    EXPECT_FLOAT_EQ(maxRange.radius(), std::sqrt(2.0f) * float(IntMax));
}

TEST(RectTest, CentreRoundsTowardZero)
{
    // Only half the width is truncated, not the final position: -5 + 5 / 2 = -5 + 2 = -3, although
    // the exact centre is -2.5.
    EXPECT_EQ(Edges<int>(-5, -5, 0, 0).center(), QPoint(-3, -3));
    EXPECT_EQ(Edges<int>(-5, -5, 0, 0).centerF(), QPointF(-2.5, -2.5));
    // Negative width: half of -5 is -2.
    EXPECT_EQ(Edges<int>(10, 10, 5, 5).center(), QPoint(8, 8));
}

TEST(RectTest, FractionalPointsAreRounded)
{
    struct Case {
        QPointF point;
        QPoint topLeft;
    };
    // + 0.5, then truncated toward zero.
    const Case cases[] = {
        {QPointF(1.5, -1.5), QPoint(2, -1)},
        {QPointF(1.49, -2.7), QPoint(1, -2)},
        {QPointF(-0.9, 0.0), QPoint(0, 0)},
    };
    for (const Case& c : cases) {
        Rect rect(0, 0, 10, 10);
        rect.setTopLeft(c.point);
        EXPECT_EQ(rect.topLeft(), c.topLeft) << c.point.x() << ", " << c.point.y();
        EXPECT_EQ(rect.bottomRight(), QPoint(10, 10));

        // The float instance rounds in this setter as well, so its top-left corner becomes whole.
        RectF rectF(0, 0, 10, 10);
        rectF.setTopLeft(c.point);
        EXPECT_EQ(rectF.topLeftF(), QPointF(c.topLeft));
    }

    Rect box(0, 0, 1, 1);
    box.addPoint(QPointF(-0.5, 2.7)); // beyond an edge, stored truncated
    EXPECT_TRUE(HasEdges(box, 0, 0, 1, 2));
    box.addPoint(QPointF(-1.9, 0.5));
    EXPECT_TRUE(HasEdges(box, -1, 0, 1, 2));
    // The overload with two floats rounds, while the one with a QPointF truncates: 2.5f is stored
    // as 3 here, but 2.7 was stored as 2 above.
    box.addPoint(2.5f, -0.6f); // rounded: (3, 0)
    EXPECT_TRUE(HasEdges(box, -1, 0, 3, 2));
    box.addPoint(0.0f, -1.6f); // rounded: (0, -1)
    EXPECT_TRUE(HasEdges(box, -1, -1, 3, 2));
}

TEST(RectTest, DragDeltasRoundHalvesUpward)
{
    struct Case {
        float delta;
        int top;
    };
    // Deltas go through floor(delta + 0.5): -1.5 becomes -1 and -0.51 becomes -1. Truncation
    // instead of floor would turn -0.51 into 0 and leave the top at 10.
    const Case cases[] = {{0.5f, 11}, {-1.5f, 9}, {2.5f, 13}, {-2.5f, 8}, {0.49f, 10}, {-0.51f, 9}};
    for (const Case& c : cases) {
        Rect rect = Edges<int>(0, 10, 50, 50);
        rect.adjustTop(c.delta, 100, 100, 0, 0);
        EXPECT_EQ(rect.top(), c.top) << c.delta;
    }

    Rect rect = Edges<int>(0, 0, 10, 10);
    rect.adjustBottomRight(QPointF(0.5, -0.5), 100, 100, 0, 0);
    EXPECT_TRUE(HasEdges(rect, 0, 0, 11, 10));
}

TEST(RectTest, TravelsInAVariant)
{
    const Rect rect(1, 2, 3, 4);
    // Needs Rect to be known to Qt's meta-type system; the round trip must give back an equal
    // value.
    const QVariant value = QVariant::fromValue(rect);
    EXPECT_TRUE(value.canConvert<Rect>());
    EXPECT_EQ(value.value<Rect>(), rect);
}

// Float instance.

TEST(RectFloatTest, KeepsFractions)
{
    EXPECT_TRUE(HasEdges(RectF(QPointF(1.5, 2.5), QSizeF(1.25, 0.5)), 1.5, 2.5, 2.75, 3.0));
    EXPECT_TRUE(HasEdges(RectF(QPointF(9.75, -0.5), QPointF(-3.25, 5.5)), -3.25, -0.5, 9.75, 5.5));

    const RectF rect = Edges<float>(-1.75, 2.5, 4.5, 7.25);
    EXPECT_EQ(rect.topLeft(), QPoint(-1, 2));
    EXPECT_EQ(rect.topLeftF(), QPointF(-1.75, 2.5));
    EXPECT_EQ(rect.size(), QSize(6, 4)); // 6.25 x 4.75
    EXPECT_EQ(rect.center(), QPoint(1, 4)); // 1.375, 4.875
    EXPECT_EQ(rect.centerF(), QPointF(1.375, 4.875));
    // The corner distance is again taken from the whole-number centre (1, 4): 1 + 1.75 = 2.75 and
    // 4 - 2.5 = 1.5.
    EXPECT_FLOAT_EQ(rect.radius(), std::hypot(2.75f, 1.5f));

    RectF box(0, 0, 1, 1);
    box.addPoint(-0.25f, 2.75f);
    EXPECT_TRUE(HasEdges(box, -0.25, 0, 1, 2.75));
}

TEST(RectFloatTest, UnionOfNegativeRectanglesIsTheirBoundingBox)
{
    // The edges are (-10, -20, -5, -15) and (-30, -8, -28, -6). A start value of
    // numeric_limits<float>::min(), which is positive, would keep right and bottom just above 0
    // instead of -5 and -6.
    const RectF united = RectF::unionRects({RectF(-10, -20, 5, 5), RectF(-30, -8, 2, 2)});
    EXPECT_TRUE(HasEdges(united, -30, -20, -5, -6));
    EXPECT_FALSE(united.isInvalid());

    RectF box;
    box.initializeBoundingBox();
    box.addPoint(QPointF(-3.5, -4.5));
    EXPECT_TRUE(HasEdges(box, -3.5, -4.5, -3.5, -4.5));
}

TEST(RectFloatTest, StartingBoxesConvertSafely)
{
    RectF boundingStart;
    boundingStart.initializeBoundingBox();
    EXPECT_TRUE(HasEdges(boundingStart, FloatMax, FloatMax, FloatLowest, FloatLowest));
    // Converting a float outside the int range is undefined behaviour in C++, so the conversion
    // has to clamp to IntMax and IntMin.
    EXPECT_EQ(boundingStart.topLeft(), QPoint(IntMax, IntMax));
    EXPECT_EQ(boundingStart.bottomRight(), QPoint(IntMin, IntMin));
    EXPECT_TRUE(boundingStart.isInvalid());
    EXPECT_EQ(RectF::intersectRects({}).right(), FloatMax);
}

TEST(RectFloatTest, NaNIsNeverEqualNorInside)
{
    RectF rect(0, 0, 10, 10);
    rect.setLeft(NaN);
    // Any comparison with NaN is false, so a rectangle with a NaN edge does not even equal itself.
    EXPECT_FALSE(rect == rect);
    EXPECT_FALSE(rect.contains(QPoint(5, 5)));
}

TEST(RectFloatTest, IntersectsComparesWholeCentres)
{
    // The centres are 5 and 14.5, the second cut to 14, which gives 18 < 20. In the next line they
    // are 5 and 15, and 20 < 20 fails.
    EXPECT_TRUE(RectF(0, 0, 10, 10).intersects(RectF(9.5f, 0, 10, 10)));
    EXPECT_FALSE(RectF(0, 0, 10, 10).intersects(RectF(10, 0, 10, 10)));
    // Centres 5 and 14 (14.9 truncated): 18 < 19.6.
    EXPECT_TRUE(RectF(0, 0, 10, 10).intersects(RectF(10.1f, 0, 9.6f, 10)));
}

TEST(RectFloatTest, UnlockedDragsAreNotRounded)
{
    RectF rect(0, 10, 50, 40);
    // With float edges a delta is applied as it is: 10 + 0.25 = 10.25, where the int instance
    // would round it to 0. The limit keeps its fraction too, so the last drag stops at 100.5.
    rect.adjustTop(0.25f, 100, 100, 0, 0);
    EXPECT_FLOAT_EQ(rect.top(), 10.25f);
    rect.adjustBottomRight(QPointF(0.5, -0.75), 100, 100, 0, 0);
    EXPECT_TRUE(HasEdges(rect, 0, 10.25, 50.5, 49.25));
    rect.adjustRight(60.f, 100.5f, 100, 0, 0);
    EXPECT_FLOAT_EQ(rect.right(), 100.5f);
}

TEST(RectFloatTest, NaNDragsDoNotLeaveNaNEdges)
{
    RectF rect(10, 10, 20, 20);
    // A NaN edge ends at the lower end of its allowed range: 0 for the left edge, and the top
    // edge, 10, for the bottom one below.
    rect.adjustLeft(NaN, 100, 100, 0, 0);
    EXPECT_TRUE(HasEdges(rect, 0, 10, 30, 30));
    rect.adjustBottom(NaN, 100, 100, 0, 0);
    EXPECT_TRUE(HasEdges(rect, 0, 10, 30, 10));
}

TEST(RectFloatTest, LockedDragsEndOnWholeNumbers)
{
    RectF rect = Edges<float>(10.5, 0, 30.5, 10);
    // Bottom becomes 20.25 and is cut to 20, which gives a width of 40. Around the centre 20.5
    // that is 0.5 to 40.5, stored as 0 to 40.
    rect.adjustBottom(10.25f, 100, 100, 2, 1);
    EXPECT_TRUE(HasEdges(rect, 0, 0, 40, 20));

    rect = Edges<float>(0, 0, 100, 100);
    rect.adjustBottomRight(QPointF(10.7, 30.2), 1000, 1000, 1, 1);
    EXPECT_TRUE(HasEdges(rect, 0, 0, 130, 130));

    // Centred on the fractional centre 23, cut to a whole number.
    rect = Edges<float>(20.5, 0, 25.5, 4);
    rect.adjustBottom(0, 100, 100, 1, 1);
    EXPECT_TRUE(HasEdges(rect, 21, 0, 25, 4));

    // The limit is cut to a whole number as well.
    rect = Edges<float>(0, 0, 100, 100);
    rect.adjustBottomRight(QPointF(50, 50), 120.9f, 1000, 1, 1);
    EXPECT_TRUE(HasEdges(rect, 0, 0, 120, 120));
}
