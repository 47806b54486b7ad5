/*
 * Checks how a list of knots becomes a lookup table in which the index is x and the entry is y.
 * The helpers Table and Samples each build a fresh spline and return the rounded 16-bit entries or
 * the unrounded floats, so a test states only knots, length and maximum. The tests pin the shape
 * of the curve, the flat parts outside the knots, the limiting to the maximum, and the outcome for
 * empty or malformed lists. Others cover comparison and the passage of Curve and Curves through
 * QVariant.
 */
#include "core/image/CubicBezierSpline.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

using Vellora::CubicBezierSpline;
using Point = Vellora::CubicBezierSpline::Point;

namespace {

// The defaults give one entry for each 16-bit input, 0 to 65535, with the whole 16-bit range as
// output.
std::vector<unsigned short> Table(const std::vector<Point>& knots, int size = 65536, int maxValue = 65535)
{
    CubicBezierSpline spline;
    spline.setPoints(knots);
    std::vector<unsigned short> table;
    spline.roundedSpline(table, size, maxValue);
    return table;
}

// The float counterpart of Table. It shows what rounding hides: fractions, and values above
// maxValue after the last knot.
std::vector<float> Samples(const std::vector<Point>& knots, int size, int maxValue)
{
    CubicBezierSpline spline;
    spline.setPoints(knots);
    std::vector<float> samples;
    spline.smoothSpline(samples, size, maxValue);
    return samples;
}

// Used for failure messages only, so that a failing row of a table can be recognised by its knots.
std::string Describe(const std::vector<Point>& knots)
{
    std::string text;
    for (const Point& p : knots)
        text += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") ";
    return text;
}

} // namespace

TEST(CubicBezierSplineTest, IdentityKnotsGiveTheIdentityTable)
{
    const std::vector<unsigned short> table = Table({{0, 0}, {65535, 65535}});
    ASSERT_EQ(table.size(), 65536u);
    int mismatches = 0;
    for (int x = 0; x < 65536; ++x) {
        // The short-circuit && counts only wrong entries. All of them are counted but just the
        // first five are reported, which keeps a broken table from printing 65536 failures.
        if (table[size_t(x)] != x && ++mismatches <= 5)
            ADD_FAILURE() << "entry " << x << " is " << table[size_t(x)];
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CubicBezierSplineTest, InvertedKnotsGiveAFallingTable)
{
    const std::vector<unsigned short> table = Table({{0, 65535}, {65535, 0}});
    ASSERT_EQ(table.size(), 65536u);
    EXPECT_EQ(table.front(), 65535);
    // On the straight falling line y = 65535 - x, so x = 32768 gives 32767.
    EXPECT_EQ(table[32768], 32767);
    EXPECT_EQ(table.back(), 0);
    // Equal neighbours are allowed; only a rise fails. ASSERT stops at the first one instead of
    // reporting thousands.
    for (size_t x = 1; x < table.size(); ++x)
        ASSERT_LE(table[x], table[x - 1]) << "at " << x;
}

TEST(CubicBezierSplineTest, ThreeKnotsPassThroughEveryKnot)
{
    const std::vector<unsigned short> table = Table({{0, 0}, {32768, 49152}, {65535, 65535}});
    ASSERT_EQ(table.size(), 65536u);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[32768], 49152);
    EXPECT_EQ(table[65535], 65535);
    for (size_t x = 1; x < table.size(); ++x)
        ASSERT_GE(table[x], table[x - 1]) << "at " << x;
    // A smooth curve, not the two straight lines through the knots.
    EXPECT_GT(table[16384], 16384 * 49152 / 32768);
    // Both limits are the midpoints of the straight lines. The first is 16384 * 49152 / 32768 =
    // 24576; the second is 49152 + 16383 / 2 = 57343. The curve has to bulge above both.
    EXPECT_GT(table[49152], 49152 + (65535 - 49152) / 2);
}

TEST(CubicBezierSplineTest, SmallTableHoldsTheEndsFlat)
{
    // Both knots lie inside the table, so only entries 11 to 19 belong to the curve. Entries 0 to
    // 10 repeat the first knot's y and entries 20 to 29 the last knot's.
    const std::vector<Point> knots = {{10, 100}, {20, 200}};
    const std::vector<float> samples = Samples(knots, 30, 1000);
    const std::vector<unsigned short> table = Table(knots, 30, 1000);
    ASSERT_EQ(samples.size(), 30u);
    ASSERT_EQ(table.size(), 30u);
    for (int x = 0; x <= 10; ++x) {
        EXPECT_FLOAT_EQ(samples[size_t(x)], 100.0f) << x;
        EXPECT_EQ(table[size_t(x)], 100) << x;
    }
    for (int x = 11; x < 20; ++x) {
        EXPECT_GT(samples[size_t(x)], samples[size_t(x - 1)]) << x;
        EXPECT_LT(samples[size_t(x)], 200.0f) << x;
        // Rounding adds one half and cuts, so the integer table must agree with the float samples
        // entry by entry.
        EXPECT_EQ(table[size_t(x)], int(samples[size_t(x)] + 0.5f)) << x;
    }
    for (int x = 20; x < 30; ++x) {
        EXPECT_FLOAT_EQ(samples[size_t(x)], 200.0f) << x;
        EXPECT_EQ(table[size_t(x)], 200) << x;
    }
}

TEST(CubicBezierSplineTest, SamplesStayWithinZeroAndMaxValue)
{
    // Sharp turns overshoot above and below the knots.
    const std::vector<Point> knots = {{0, 0}, {10, 65535}, {20, 0}, {30, 65535}, {40, 0}, {50, 0}};
    const std::vector<float> samples = Samples(knots, 60, 30000);
    ASSERT_EQ(samples.size(), 60u);
    float highest = 0.0f;
    for (float value : samples) {
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 30000.0f);
        highest = std::max(highest, value);
    }
    // The peaks at 65535 lie far above the maximum of 30000, so the highest sample must be the
    // limit itself and not merely stay below it.
    EXPECT_EQ(highest, 30000.0f);
}

TEST(CubicBezierSplineTest, TailAfterTheLastKnotIsOnlyLimitedWhenRounded)
{
    // The last knot's y of 5000 exceeds the maximum of 1000. From x = 10 on the floats keep 5000,
    // while the rounded table holds 1000. A user of smoothSpline must therefore expect values
    // above the maximum in the tail.
    const std::vector<Point> knots = {{0, 0}, {10, 5000}};
    const std::vector<float> samples = Samples(knots, 20, 1000);
    const std::vector<unsigned short> table = Table(knots, 20, 1000);
    ASSERT_EQ(samples.size(), 20u);
    ASSERT_EQ(table.size(), 20u);
    for (int x = 10; x < 20; ++x) {
        EXPECT_FLOAT_EQ(samples[size_t(x)], 5000.0f) << x;
        EXPECT_EQ(table[size_t(x)], 1000) << x;
    }
    // Before the last knot the float samples are limited as well.
    for (int x = 0; x < 10; ++x)
        EXPECT_LE(samples[size_t(x)], 1000.0f) << x;
}

TEST(CubicBezierSplineTest, EmptyKnotListWritesNoTable)
{
    CubicBezierSpline spline;
    // The outputs are filled beforehand because the two methods differ here: smoothSpline leaves
    // the vector as it was, while roundedSpline empties it. After smoothSpline, old contents may
    // thus still be there.
    std::vector<float> samples = {1.0f, 2.0f, 3.0f};
    spline.smoothSpline(samples, 65536, 65535);
    EXPECT_EQ(samples, (std::vector<float>{1.0f, 2.0f, 3.0f}));

    std::vector<unsigned short> table = {1, 2, 3};
    spline.roundedSpline(table, 65536, 65535);
    EXPECT_TRUE(table.empty());
}

TEST(CubicBezierSplineTest, EqualityFollowsKnotOrder)
{
    const std::vector<Point> knots = {{0, 0}, {100, 200}, {65535, 65535}};
    CubicBezierSpline a;
    a.setPoints(knots);
    CubicBezierSpline b;
    b.setPoints(knots);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    // The rows are the same knots in another order, a list cut short, a single y off by one, and
    // no knots at all.
    const std::vector<std::vector<Point>> others = {
        {{100, 200}, {0, 0}, {65535, 65535}},
        {{0, 0}, {100, 200}},
        {{0, 0}, {100, 201}, {65535, 65535}},
        {},
    };
    for (const std::vector<Point>& other : others) {
        CubicBezierSpline c;
        c.setPoints(other);
        EXPECT_FALSE(a == c) << Describe(other);
        EXPECT_TRUE(a != c) << Describe(other);
    }
    EXPECT_TRUE(CubicBezierSpline() == CubicBezierSpline());
}

TEST(CubicBezierSplineTest, CurvesCompareChannelByChannel)
{
    const Vellora::Curve identity = {{0, 0}, {65535, 65535}};
    const Vellora::Curve lifted = {{0, 1000}, {65535, 65535}};
    const Vellora::Curves curves{identity, lifted, identity, identity};
    EXPECT_TRUE(curves == (Vellora::Curves{identity, lifted, identity, identity}));

    // The first row swaps the first two curves; each of the others differs from curves in one
    // channel only, the second, third and fourth in turn.
    const Vellora::Curves others[] = {
        {lifted, identity, identity, identity},
        {identity, identity, identity, identity},
        {identity, lifted, lifted, identity},
        {identity, lifted, identity, lifted},
    };
    for (const Vellora::Curves& other : others) {
        EXPECT_FALSE(curves == other);
        EXPECT_TRUE(curves != other);
    }
}

TEST(CubicBezierSplineTest, CurveTypesTravelInVariants)
{
    const Vellora::Curve curve = {{0, 0}, {30000, 40000}, {65535, 65535}};
    const QVariant curveVariant = QVariant::fromValue(curve);
    EXPECT_STREQ(QMetaType::typeName(curveVariant.userType()), "Vellora::Curve");
    EXPECT_EQ(curveVariant.value<Vellora::Curve>(), curve);

    // The second channel has no knots, and must come back from the variant that way.
    const Vellora::Curves curves{curve, {}, curve, {{0, 65535}, {65535, 0}}};
    const QVariant curvesVariant = QVariant::fromValue(curves);
    EXPECT_STREQ(QMetaType::typeName(curvesVariant.userType()), "Vellora::Curves");
    EXPECT_TRUE(curvesVariant.value<Vellora::Curves>() == curves);
}

// Knot lists read from files may be anything. Whatever they hold, the table has
// exactly the requested length and holds finite values.
TEST(CubicBezierSplineTest, MalformedKnotsStayInsideTheTable)
{
    struct Case {
        std::vector<Point> knots;
        int size;
    };
    // The rows cover knots left of zero or beyond the table, single knots, lists out of order, and
    // sizes of zero or less. Two knots with the same x make a segment of zero width, which would
    // divide by zero if treated like the rest. With INT_MIN and INT_MAX as neighbours, a plain int
    // subtraction of their x values would overflow.
    const Case cases[] = {
        {{{-100, 500}, {65535, 65535}}, 65536},
        {{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}, 65536},
        {{{INT_MIN, INT_MAX}, {0, INT_MIN}, {INT_MAX, 5}}, 100},
        {{{-5, 10}, {-3, 20}, {-1, 30}}, 10},
        {{{100, 50}, {200, 150}}, 50},
        {{{40, 300}}, 20},
        {{{10, 300}}, 20},
        {{{-10, 300}}, 20},
        {{{50, 100}, {10, 200}, {30, 300}, {5, 0}}, 60},
        {{{0, 0}, {20, 10}, {20, 30}, {10, 40}, {65535, 65535}}, 40},
        {{{30, 0}, {30, 100}}, 40},
        {{{0, 0}, {65535, 65535}}, 0},
        {{{0, 0}, {65535, 65535}}, -1},
        {{{0, 0}, {65535, 65535}}, INT_MIN},
        {{{0, 0}, {1, 65535}, {65535, 0}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.knots) + "size " + std::to_string(c.size));
        // The sign is tested before the cast, since size_t(-1) would be a huge length and not an
        // empty table.
        const size_t expected = c.size > 0 ? size_t(c.size) : 0;
        const std::vector<float> samples = Samples(c.knots, c.size, 65535);
        ASSERT_EQ(samples.size(), expected);
        for (float value : samples) {
            ASSERT_TRUE(std::isfinite(value));
            ASSERT_GE(value, 0.0f);
            ASSERT_LE(value, 65535.0f);
        }
        EXPECT_EQ(Table(c.knots, c.size, 65535).size(), expected);
    }
}

TEST(CubicBezierSplineTest, KnotsOutsideTheSquareAreClampedToIt)
{
    // Comparing with the table of knots already moved into 0 to 65535 pins the clamping without
    // listing entries: x = -100 acts as 0, and y = 90000 as 65535. Each coordinate is clamped on
    // its own, so y = 500 stays.
    EXPECT_EQ(Table({{-100, 500}, {65535, 65535}}), Table({{0, 500}, {65535, 65535}}));
    EXPECT_EQ(Table({{INT_MIN, -7}, {70000, INT_MAX}}), Table({{0, 0}, {65535, 65535}}));
    EXPECT_EQ(Table({{0, 0}, {30000, 90000}, {65535, 0}}), Table({{0, 0}, {30000, 65535}, {65535, 0}}));
}

TEST(CubicBezierSplineTest, ShortTableIsTheStartOfTheFullOne)
{
    const std::vector<std::vector<Point>> knotLists = {
        {{0, 0}, {65535, 65535}},
        {{0, 0}, {32768, 49152}, {65535, 65535}},
        {{1000, 2000}, {5000, 60000}, {65535, 100}},
        // The first knot beyond the short table: it holds the curve's first value.
        {{300, 1234}, {40000, 50000}},
    };
    for (const std::vector<Point>& knots : knotLists) {
        SCOPED_TRACE(Describe(knots));
        // The size cuts the table off and does not rescale the curve: entry 199 of the short table
        // equals entry 199 of the full one.
        const std::vector<unsigned short> full = Table(knots);
        const std::vector<unsigned short> part = Table(knots, 200, 65535);
        EXPECT_EQ(part, std::vector<unsigned short>(full.begin(), full.begin() + 200));
    }
}

TEST(CubicBezierSplineTest, SingleKnotIsAStepAtItsPosition)
{
    // With a single knot the entries before it are 0, here 0 to 9, and 300 follows from entry 10
    // on. This differs from lists of two or more knots, where the entries before the first knot
    // take its y.
    const std::vector<unsigned short> table = Table({{10, 300}}, 20, 65535);
    ASSERT_EQ(table.size(), 20u);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(table[size_t(x)], x < 10 ? 0 : 300) << x;

    // The knot at 40 lies past the 20 entries, so the step is not reached and only zeros remain.
    EXPECT_EQ(Table({{40, 300}}, 20, 65535), std::vector<unsigned short>(20, 0));
}
