/*
 * Tests tone curves, first as lists of knots with coordinates from 0 to 65535 and then applied to
 * 16-bit RGBA images. The list tests cover recognising the identity, resetting to it and
 * normalising arbitrary input. The image tests build their expected tables with CubicBezierSpline
 * itself, so they check that each channel is looked up correctly, not the shape of the spline.
 * They also pin down what happens to metadata: identity curves keep it, while a real change drops
 * the profile tag, the raw flag and the tone curve.
 */
#include "core/ops/CurveUtilities.h"
#include "tests/support/TestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

using Vellora::CubicBezierSpline;
using Vellora::Curve;
using Vellora::Curves;
using Vellora::Image;
using Point = Vellora::CubicBezierSpline::Point;

namespace {

const Curve Identity = {{0, 0}, {65535, 65535}};
const Curve Inverted = {{0, 65535}, {65535, 0}};

// Formats knots for failure messages: the identity reads [(0,0)(65535,65535)] and an empty list
// [].
std::string describe(const Curve& curve)
{
    std::string text = "[";
    for (const Point& p : curve)
        text += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")";
    return text + "]";
}

// The image needs at least two pixels, because the first eight samples are overwritten: pixel 0
// becomes all 0 and pixel 1 all 65535, alpha included.
Image noiseImage(unsigned int width, unsigned int height, std::uint32_t seed)
{
    Image image = VelloraTest::NoiseImage(width, height, seed);
    // Make sure both ends of every table are looked up.
    std::fill(image.data, image.data + 4, 0);
    std::fill(image.data + 4, image.data + 8, 65535);
    return image;
}

// Samples the curve at each of the 65536 possible inputs, so that any 16-bit sample can index the
// table directly. The knots do not pass through ValidateCurve here, so callers must supply them
// sorted, in range and without duplicates.
std::vector<unsigned short> tableOf(const Curve& knots)
{
    CubicBezierSpline spline;
    spline.setPoints(knots);
    std::vector<unsigned short> table;
    spline.roundedSpline(table, 65536, 65535);
    return table;
}

// The bytes run 1, 8, 15 and so on, which differs from a default hash. Only so can a test tell a
// kept tag from a cleared one.
ColorProfileHash someHash()
{
    ColorProfileHash hash{};
    for (size_t i = 0; i < hash.size(); ++i)
        hash[i] = (unsigned char)(i * 7 + 1);
    return hash;
}

} // namespace

TEST(CurveIdentity, OnlyTheTwoCornerKnotsAreLinear)
{
    struct Case {
        Curve curve;
        bool linear;
    };
    // The list itself is compared, not the function it describes. An empty list is therefore not
    // linear, although ValidateCurve would turn it into the identity.
    const Case cases[] = {
        {{{0, 0}, {65535, 65535}}, true},
        {{{0, 0}, {32768, 32768}, {65535, 65535}}, false}, // straight, but not the identity list
        {{{65535, 65535}, {0, 0}}, false},
        {{{0, 0}, {65535, 65534}}, false},
        {{{1, 0}, {65535, 65535}}, false},
        {{{0, 0}}, false},
        {{}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Vellora::IsCurveLinear(c.curve), c.linear) << describe(c.curve);
}

TEST(CurveIdentity, ResettingGivesTheIdentity)
{
    Curve curve = {{5, 6}, {7, 8}, {9, 10}};
    Vellora::SetCurveLinear(curve);
    EXPECT_EQ(curve, Identity);

    // Whatever the curves held before is discarded, whether empty, too short or valid.
    Curves curves{{{1, 1}}, {}, Inverted, {{0, 0}, {100, 200}, {65535, 65535}}};
    Vellora::SetCurvesLinear(curves);
    EXPECT_EQ(curves, (Curves{Identity, Identity, Identity, Identity}));
}

TEST(CurveValidation, NormalisesKnotLists)
{
    struct Case {
        const char* what;
        Curve input;
        Curve expected;
    };
    // Knots are clamped first, then sorted by x, then thinned to one per x, and fewer than two
    // left means the identity. For example, x values of -5 and -1 both clamp to 0 and only (0,10)
    // remains. Of equal x values the one earlier in the input wins, so sorting must not reorder
    // them: with 100 given as 9 and then 5, the 9 stays.
    const Case cases[] = {
        {"empty", {}, Identity},
        {"one knot", {{300, 400}}, Identity},
        {"reversed", {{65535, 65535}, {0, 0}}, Identity},
        {"unsorted", {{50000, 1}, {10, 2}, {30000, 3}}, {{10, 2}, {30000, 3}, {50000, 1}}},
        {"valid list unchanged", {{0, 10}, {20000, 30000}, {65535, 60000}}, {{0, 10}, {20000, 30000}, {65535, 60000}}},
        {"ends are not moved", {{100, 200}, {60000, 50000}}, {{100, 200}, {60000, 50000}}},
        {"duplicate x keeps the first", {{0, 0}, {100, 5}, {100, 9}, {65535, 65535}}, {{0, 0}, {100, 5}, {65535, 65535}}},
        {"duplicate x keeps the first, other order",
         {{65535, 65535}, {100, 9}, {0, 0}, {100, 5}},
         {{0, 0}, {100, 9}, {65535, 65535}}},
        {"all knots on one x", {{7, 1}, {7, 2}}, Identity},
        {"three knots on one x", {{7, 1}, {7, 2}, {7, 3}}, Identity},
        {"out of range is clamped", {{-5, 70000}, {65535, 65535}}, {{0, 65535}, {65535, 65535}}},
        {"extreme values are clamped", {{INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}}, {{0, 65535}, {65535, 0}}},
        {"knots clamped onto one edge merge", {{-5, 10}, {-1, 20}, {300, 300}}, {{0, 10}, {300, 300}}},
        {"everything beyond the right edge", {{70000, 1}, {65535, 2}}, Identity},
    };
    for (const Case& c : cases) {
        Curve curve = c.input;
        Vellora::ValidateCurve(curve);
        EXPECT_EQ(curve, c.expected) << c.what << ": " << describe(c.input) << " gave " << describe(curve);

        // A validated list is left alone by a second pass.
        Curve again = curve;
        Vellora::ValidateCurve(again);
        EXPECT_EQ(again, curve) << c.what;
    }
}

TEST(CurveValidation, AllFourCurvesOfASetAreValidated)
{
    // Each curve needs a different repair, and only blue ends up as something other than the
    // identity.
    Curves curves{{}, {{65535, 65535}, {0, 0}}, {{7, 1}, {7, 2}}, {{-5, 70000}, {65535, 65535}}};
    Vellora::ValidateCurves(curves);
    EXPECT_EQ(curves.rgb, Identity);
    EXPECT_EQ(curves.red, Identity);
    EXPECT_EQ(curves.green, Identity);
    EXPECT_EQ(curves.blue, (Curve{{0, 65535}, {65535, 65535}}));
}

TEST(CurvesRGB, IdentityCurvesGiveAPlainCopy)
{
    Image image = noiseImage(7, 5, 11);
    image.colorProfileHash = someHash();
    image.raw = true;
    image.filters = 0x94949494;
    image.rotation = 3;
    image.toneCurve = std::make_shared<const Curve>(Inverted);

    const Image result = Vellora::CurvesRGB(image, Identity, Identity, Identity);
    ASSERT_EQ(result.width, image.width);
    ASSERT_EQ(result.height, image.height);
    // The copy must own a separate buffer, even though no sample changes.
    EXPECT_NE(result.data, image.data);
    EXPECT_TRUE(std::equal(image.data, image.data + image.byteSize / 2, result.data));
    EXPECT_EQ(result.colorProfileHash, image.colorProfileHash);
    EXPECT_TRUE(result.raw);
    EXPECT_EQ(result.filters, image.filters);
    EXPECT_EQ(result.rotation, image.rotation);
    // Compares pointers, so the result has to share the very same curve object.
    EXPECT_EQ(result.toneCurve, image.toneCurve);
}

TEST(CurvesRGB, EachChannelGoesThroughItsOwnTable)
{
    // Tall enough to be split over several row tasks.
    Image image = noiseImage(131, 517, 3);
    image.colorProfileHash = someHash();
    image.raw = true;
    image.toneCurve = std::make_shared<const Curve>(Identity);

    // Rises to 50000 and then falls to 40000, so the test also covers a curve that is not
    // monotonic.
    const Curve green = {{0, 1000}, {30000, 50000}, {65535, 40000}};
    const Curve blue = {{0, 0}, {20000, 10000}, {65535, 65535}};
    const std::vector<unsigned short> redTable = tableOf(Inverted);
    const std::vector<unsigned short> greenTable = tableOf(green);
    const std::vector<unsigned short> blueTable = tableOf(blue);

    const Image result = Vellora::CurvesRGB(image, Inverted, green, blue);
    ASSERT_EQ(result.width, image.width);
    ASSERT_EQ(result.height, image.height);
    // Once a curve has changed the samples, the result no longer claims the old profile. The raw
    // flag and the tone curve go with it.
    EXPECT_EQ(result.colorProfileHash, ColorProfileHash{});
    EXPECT_FALSE(result.raw);
    EXPECT_EQ(result.toneCurve, nullptr);

    // Both ends of the inverting curve, from the fixed first two pixels.
    EXPECT_EQ(result.data[0], 65535);
    EXPECT_EQ(result.data[4], 0);

    int mismatches = 0;
    for (std::uint64_t i = 0; i < std::uint64_t(image.width) * image.height; ++i) {
        const unsigned short* in = image.data + i * 4;
        const unsigned short* out = result.data + i * 4;
        const bool same = out[0] == redTable[in[0]] && out[1] == greenTable[in[1]] && out[2] == blueTable[in[2]]
            && out[3] == in[3];
        // Counts every mismatch but prints only the first five, which keeps a broken table from
        // producing a message for each of the 67727 pixels.
        if (!same && ++mismatches <= 5)
            ADD_FAILURE() << "pixel " << i << ": (" << in[0] << "," << in[1] << "," << in[2] << "," << in[3]
                          << ") gave (" << out[0] << "," << out[1] << "," << out[2] << "," << out[3] << ")";
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CurvesRGB, IdentityOnTwoChannelsLeavesThemUntouched)
{
    const Image image = noiseImage(64, 40, 5);
    const Image result = Vellora::CurvesRGB(image, Inverted, Identity, Identity);
    ASSERT_EQ(result.byteSize, image.byteSize);
    int redChanged = 0;
    for (std::uint64_t i = 0; i < std::uint64_t(image.width) * image.height; ++i) {
        const unsigned short* in = image.data + i * 4;
        const unsigned short* out = result.data + i * 4;
        ASSERT_EQ(out[1], in[1]) << "pixel " << i;
        ASSERT_EQ(out[2], in[2]) << "pixel " << i;
        ASSERT_EQ(out[3], in[3]) << "pixel " << i;
        redChanged += out[0] != in[0];
    }
    // Without this, an operation that did nothing at all would pass. Pixel 0 alone guarantees a
    // change, as its red goes from 0 to 65535.
    EXPECT_GT(redChanged, 0);
}

TEST(CurvesRGB, UnvalidatedCurvesAreSampledAsTheirValidatedForm)
{
    const Image image = noiseImage(50, 30, 9);
    struct Case {
        const char* what;
        Curve raw;
    };
    // Validation turns the first two into the identity. The third keeps (20000,40000) as the
    // earlier duplicate, and the last becomes (0,65535), (40000,20000), (65535,0).
    const Case cases[] = {
        {"empty", {}},
        {"single knot", {{30000, 20000}}},
        {"unsorted with a duplicate", {{65535, 65535}, {20000, 40000}, {0, 0}, {20000, 5}}},
        {"out of range", {{-100, 70000}, {40000, 20000}, {90000, -3}}},
    };
    for (const Case& c : cases) {
        Curve validated = c.raw;
        Vellora::ValidateCurve(validated);
        // Red stays inverted so that the lists which validate to the identity do not make all
        // three curves linear, which would test only the plain copy.
        const Image fromRaw = Vellora::CurvesRGB(image, Inverted, c.raw, c.raw);
        const Image fromValidated = Vellora::CurvesRGB(image, Inverted, validated, validated);
        ASSERT_EQ(fromRaw.byteSize, image.byteSize) << c.what;
        EXPECT_TRUE(std::equal(fromValidated.data, fromValidated.data + image.byteSize / 2, fromRaw.data)) << c.what;
    }
}

TEST(CurvesRGB, EmptyImageStaysEmpty)
{
    // A default image has no pixel buffer. The inverted red curve asks for a real change, so this
    // is not just the identity copy of nothing.
    const Image empty;
    const Image result = Vellora::CurvesRGB(empty, Inverted, Identity, Identity);
    EXPECT_EQ(result.width, 0u);
    EXPECT_EQ(result.height, 0u);
    EXPECT_EQ(result.data, nullptr);
}
