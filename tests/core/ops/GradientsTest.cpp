// Gradient stop normalisation, linear and elliptical gradients in RGB and LCh,
// and the checkerboard in both image types.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/ops/Gradients.h"
#include "tests/support/ColorFixtures.h"

using Vellora::ColorManager;
using Vellora::GradientColorInterpolation;
using Vellora::GradientStop;
using Vellora::Image;
using Vellora::Rect;
using Curve = std::vector<Vellora::CubicBezierSpline::Point>;

namespace {

constexpr auto RGB = GradientColorInterpolation::RGB;
// Lab mode converts colours through the image's profile, so an image filled this way needs a
// usable colorProfileHash. RGB mode draws without one, which is why the plain RGB tests below
// leave the hash unset.
constexpr auto Lab = GradientColorInterpolation::Lab;

ColorProfileHash sRGBHash()
{
    return VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
}

// Builds the text for failure messages. std::to_string prints six decimals, so two positions that
// differ only in their last bits look alike here even when sameStops has told them apart.
std::string describe(const std::vector<GradientStop>& stops)
{
    std::string text;
    for (const GradientStop& s : stops)
        text += "(" + std::to_string(s.position) + ": " + std::to_string(s.r) + "," + std::to_string(s.g) + ","
                + std::to_string(s.b) + "," + std::to_string(s.a) + ") ";
    return text;
}

// Positions are compared by their bytes rather than with ==. A NaN therefore equals an identical
// NaN, which the check for an unchanged caller's list relies on, and an expected position has to
// match the computed one to the last bit.
bool sameStops(const std::vector<GradientStop>& a, const std::vector<GradientStop>& b)
{
    // Has to come first, because the loop indexes b with a's size.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i].position, &b[i].position, sizeof(float)) != 0 || a[i].r != b[i].r || a[i].g != b[i].g
            || a[i].b != b[i].b || a[i].a != b[i].a)
            return false;
    return true;
}

// A recognisable background, so that untouched pixels can be told apart.
Image canvas(unsigned int width, unsigned int height, const ColorProfileHash& hash)
{
    Image image(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            unsigned short* p = image.data + image.pixelOffset(x, y);
            // Green depends on y alone, and within a row red rises by 997 per pixel. At the
            // largest size used, 60 x 40, red peaks at 59 * 997 + 39 * 31 = 60032, so nothing
            // wraps and no two pixels are equal. Alpha stays far above 0, so untouched pixels
            // cannot pass for transparent black.
            p[0] = (unsigned short)(x * 997 + y * 31);
            p[1] = (unsigned short)(y * 1013);
            p[2] = (unsigned short)(x * 7 + 5);
            p[3] = (unsigned short)(60000 - x - y);
        }
    image.colorProfileHash = hash;
    return image;
}

// Copies the four samples into a vector, so that one EXPECT_EQ compares a whole pixel and prints
// all its channels on failure.
std::vector<unsigned short> pixelAt(const Image& image, unsigned int x, unsigned int y = 0)
{
    const unsigned short* p = image.data + image.pixelOffset(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Compares dimensions and samples but not the profile hash, so images tagged with different
// profiles can still count as equal; the CIELAB case depends on that. The sizes are tested before
// the samples because std::equal reads as many from b as a holds, and byteSize / 2 is the number
// of 16-bit samples.
bool samePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height
           && std::equal(a.data, a.data + a.byteSize / 2, b.data);
}

// Alpha rises together with the colours, so every channel of a filled pixel reads as its gradient
// position times 65535 and checking one channel is enough.
const std::vector<GradientStop> BlackToWhite = {{0.0f, 0, 0, 0, 0}, {1.0f, 65535, 65535, 65535, 65535}};
// The middle stop is off centre and has its own alpha, so swapped stops, a mirrored position or a
// mishandled alpha all change the pixels.
const std::vector<GradientStop> ThreeStops = {
    {0.0f, 65535, 0, 0, 65535}, {0.4f, 0, 50000, 0, 30000}, {1.0f, 0, 0, 65535, 65535}};

// Positions on a 9-pixel-wide image run x / 8 exactly, so pixel 8 lies at 1.
const GradientLinearGeometry EighthSteps = {0.0f, 0.0f, 8.0f / 9.0f, 0.0f};

enum class Shape { Linear, Radial };

// Lets the tests below run the same checks on both gradient kinds. The geometry is given in
// fractions of the image, not of rect. The ellipse is off centre, turned by 0.6 radians and has a
// shifted focal point, so an error is not hidden by symmetry.
void fill(Shape shape, Image& image, const Rect& rect, const std::vector<GradientStop>& stops,
          GradientColorInterpolation interpolation, const Curve& curve)
{
    if (shape == Shape::Linear)
        GradientLinear(image, rect, {0.1f, 0.8f, 0.9f, 0.2f}, stops, interpolation, curve);
    else
        GradientRadial(image, rect, {0.45f, 0.55f, 0.4f, 0.25f, 0.6f, 0.1f, -0.05f}, stops, interpolation, curve);
}

// CIE hue in degrees of a 16-bit sRGB colour.
double hueOf(unsigned short r, unsigned short g, unsigned short b)
{
    void* srgb = Vellora::Create_sRGBColorProfile();
    void* lab = Vellora::CreateLabColorProfile();
    // The Lab side is in doubles, written straight into a cmsCIELab, so the angle suffers no
    // rounding from a 16-bit Lab encoding.
    cmsHTRANSFORM transform = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0);
    const unsigned short rgb[3] = {r, g, b};
    cmsCIELab value;
    cmsDoTransform(transform, rgb, &value, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
    // atan2 returns angles from -180 to 180, so hues just either side of 180 degrees come out with
    // opposite signs. Callers compare the absolute value when they mean "close to 180".
    return std::atan2(value.b, value.a) * 180.0 / M_PI;
}

} // namespace

TEST(SanitizeGradientStops, TableOfLists)
{
    // The least distance that interior stops are spread to: a second stop at 0.5 moves to 0.5 +
    // step. The table must build such positions with the same float arithmetic as the function,
    // since the comparison is bitwise.
    const float step = 1.0f / 65535.0f;
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        std::vector<GradientStop> in;
        std::vector<GradientStop> out;
    };
    // Two rows hinge on step being about 0.0000153. Moving a stop that far past 0.99999 gives
    // about 1.000005, so it is held at 1 and the original last stop is dropped. Yet 0.99999
    // followed directly by a last stop at 1 is kept, although the two are only 0.00001 apart.
    const Case cases[] = {
        {"empty list: black to white", {}, {{0.0f, 0, 0, 0, 65535}, {1.0f, 65535, 65535, 65535, 65535}}},
        {"single stop: two copies", {{0.4f, 1, 2, 3, 4}}, {{0.0f, 1, 2, 3, 4}, {1.0f, 1, 2, 3, 4}}},
        {"ends pinned to 0 and 1", {{0.3f, 1, 1, 1, 1}, {0.7f, 2, 2, 2, 2}}, {{0.0f, 1, 1, 1, 1}, {1.0f, 2, 2, 2, 2}}},
        {"sorted by position",
         {{1.0f, 3, 3, 3, 3}, {0.5f, 2, 2, 2, 2}, {0.0f, 1, 1, 1, 1}},
         {{0.0f, 1, 1, 1, 1}, {0.5f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}}},
        {"equal interior stops spread",
         {{0.0f, 1, 1, 1, 1}, {0.5f, 2, 2, 2, 2}, {0.5f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}},
         {{0.0f, 1, 1, 1, 1}, {0.5f, 2, 2, 2, 2}, {0.5f + step, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}}},
        {"cut after the first stop at 1",
         {{0.0f, 1, 1, 1, 1}, {0.2f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}, {1.0f, 3, 3, 3, 3}},
         {{0.0f, 1, 1, 1, 1}, {0.2f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}}},
        {"an interior stop pushed to 1 ends the list",
         {{0.0f, 1, 1, 1, 1}, {0.99999f, 2, 2, 2, 2}, {0.999995f, 3, 3, 3, 3}, {1.0f, 4, 4, 4, 4}},
         {{0.0f, 1, 1, 1, 1}, {0.99999f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}}},
        {"the last pair may stay closer",
         {{0.0f, 1, 1, 1, 1}, {0.99999f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}},
         {{0.0f, 1, 1, 1, 1}, {0.99999f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}}},
        {"a first stop on the second is moved off it",
         {{0.0f, 1, 1, 1, 1}, {0.0f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}},
         {{0.0f, 1, 1, 1, 1}, {step, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}}},
        {"positions that are not a number count as 0",
         {{0.6f, 2, 2, 2, 2}, {nan, 1, 1, 1, 1}, {0.9f, 3, 3, 3, 3}},
         {{0.0f, 1, 1, 1, 1}, {0.6f, 2, 2, 2, 2}, {1.0f, 3, 3, 3, 3}}},
    };
    for (const Case& c : cases) {
        std::vector<GradientStop> stops = c.in;
        SanitizeGradientStops(stops);
        EXPECT_TRUE(sameStops(stops, c.out)) << c.name << ": got " << describe(stops);
        // A sanitized list stays as it is.
        std::vector<GradientStop> again = stops;
        // Sanitizing twice must equal sanitizing once. Otherwise a list sanitized by the caller
        // and the same list passed raw to a fill could draw different pixels.
        SanitizeGradientStops(again);
        EXPECT_TRUE(sameStops(again, stops)) << c.name << ": not stable, got " << describe(again);
    }
}

TEST(GradientLinear, ColoursAtStopsAndBetween)
{
    Image image(9, 1);
    GradientLinear(image, Rect(0, 0, 9, 1), EighthSteps, BlackToWhite, RGB, {});
    // Halfway truncates; the end of the gradient takes the last stop exactly.
    EXPECT_EQ(pixelAt(image, 0), (std::vector<unsigned short>{0, 0, 0, 0}));
    // Pixel 4 lies at 4 / 8 = 0.5, and 65535 * 0.5 = 32767.5 is cut to 32767 in each channel.
    EXPECT_EQ(pixelAt(image, 4), (std::vector<unsigned short>{32767, 32767, 32767, 32767}));
    EXPECT_EQ(pixelAt(image, 8), (std::vector<unsigned short>{65535, 65535, 65535, 65535}));

    const std::vector<GradientStop> stops = {
        {0.0f, 0, 0, 0, 0}, {0.25f, 1000, 2000, 3000, 4000}, {1.0f, 65535, 65535, 65535, 65535}};
    GradientLinear(image, Rect(0, 0, 9, 1), EighthSteps, stops, RGB, {});
    // Pixel 2 lies at 2 / 8 = 0.25, exactly on the middle stop, so its colour must appear without
    // any rounding loss.
    EXPECT_EQ(pixelAt(image, 2), (std::vector<unsigned short>{1000, 2000, 3000, 4000}));
    // Left of the start and right of the end the gradient is clamped.
    GradientLinear(image, Rect(0, 0, 9, 1), {0.3f, 0.0f, 0.6f, 0.0f}, stops, RGB, {});
    // The gradient runs from 0.3 * 9 = 2.7 to 0.6 * 9 = 5.4 pixels, so pixel 0 lies before its
    // start and pixel 8 past its end.
    EXPECT_EQ(pixelAt(image, 0), (std::vector<unsigned short>{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(image, 8), (std::vector<unsigned short>{65535, 65535, 65535, 65535}));

    // Interior stops above 1 survive sanitizing, leaving the last stop below
    // its neighbour; the whole gradient then lies on the way to that stop.
    std::vector<GradientStop> beyondOne = {
        {0.0f, 0, 0, 0, 65535}, {2.0f, 65535, 65535, 65535, 65535}, {3.0f, 0, 0, 65535, 65535}};
    SanitizeGradientStops(beyondOne);
    ASSERT_EQ(beyondOne.size(), 3u);
    // The values below depend on the positions being 0, 2 and 1 at this point, so the test stops
    // here if the middle one was moved.
    ASSERT_EQ(beyondOne[1].position, 2.0f);
    GradientLinear(image, Rect(0, 0, 9, 1), EighthSteps, beyondOne, RGB, {});
    // Position 0.5 is a quarter of the way from 0 to 2: 65535 / 4 = 16383.75, cut to 16383. Pixel
    // 8 at position 1 is halfway and gets 32767, so the blue last stop is not reached.
    EXPECT_EQ(pixelAt(image, 4), (std::vector<unsigned short>{16383, 16383, 16383, 65535}));
    EXPECT_EQ(pixelAt(image, 8), (std::vector<unsigned short>{32767, 32767, 32767, 65535}));
}

TEST(GradientLinear, PositionCurve)
{
    Image plain(9, 3), curved(9, 3);
    GradientLinear(plain, Rect(0, 0, 9, 3), EighthSteps, BlackToWhite, RGB, {});

    struct Case {
        const char* name;
        Curve curve;
        bool mirrored; // else equal to no curve
        int tolerance;
    };
    // Curve points are pairs of input and output on a 0 to 65535 scale. The inverting curve maps 0
    // to 65535 and back, which swaps the ends of the gradient.
    const Case cases[] = {
        {"one point is ignored", {{0, 65535}}, false, 0},
        // The table quantises the position to 1/65535.
        {"identity", {{0, 0}, {65535, 65535}}, false, 1},
        {"inverting", {{0, 65535}, {65535, 0}}, true, 2},
    };
    for (const Case& c : cases) {
        GradientLinear(curved, Rect(0, 0, 9, 3), EighthSteps, BlackToWhite, RGB, c.curve);
        int worst = 0;
        for (unsigned int x = 0; x < 9; ++x)
            for (unsigned int channel = 0; channel < 4; ++channel) {
                // For the inverting curve the mirror image of pixel x is 8 - x: pixel 2 at 0.25
                // must match pixel 6 at 0.75. Row 1 of 3 stands for the rest, as this gradient
                // runs horizontally.
                const int expected = plain.data[plain.pixelOffset(c.mirrored ? 8 - x : x, 1) + channel];
                worst = std::max(worst, std::abs(int(curved.data[curved.pixelOffset(x, 1) + channel]) - expected));
            }
        EXPECT_LE(worst, c.tolerance) << c.name;
    }
}

TEST(GradientLinear, StartEqualToEndTakesTheFirstStopAfterTheCurve)
{
    Image image(7, 5);
    // Start and end coincide, so the gradient has no length to divide by. Every pixel is expected
    // to take position 0 rather than an undefined one.
    const GradientLinearGeometry point = {0.4f, 0.4f, 0.4f, 0.4f};
    GradientLinear(image, Rect(0, 0, 7, 5), point, ThreeStops, RGB, {});
    for (unsigned int y = 0; y < 5; ++y)
        for (unsigned int x = 0; x < 7; ++x)
            ASSERT_EQ(pixelAt(image, x, y), (std::vector<unsigned short>{65535, 0, 0, 65535})) << x << "," << y;

    // The fixed position 0 still goes through the curve, which turns it into 65535. The result is
    // therefore the blue last stop and not the red first one.
    GradientLinear(image, Rect(0, 0, 7, 5), point, ThreeStops, RGB, {{0, 65535}, {65535, 0}});
    EXPECT_EQ(pixelAt(image, 3, 2), (std::vector<unsigned short>{0, 0, 65535, 65535}));
}

TEST(GradientRadial, FocalPointAndEllipse)
{
    // 100 x 100: fractions times 100 are whole pixels.
    struct Probe {
        unsigned int x, y;
        int value; // black at the focus, white on and outside the ellipse
    };
    struct Case {
        const char* name;
        GradientRadialGeometry geometry;
        std::vector<Probe> probes;
    };
    // The position is the distance from the focus divided by the distance from the focus to the
    // ellipse along the same ray. With the focus inside at x = 60 and the rim at 20 and 80, x = 70
    // gives 10 / 20 and x = 40 gives 20 / 40, both half. A focus at x = 100 is pulled back to 80,
    // so x = 50 gives 30 / 60.
    const Case cases[] = {
        {"circle",
         {0.5f, 0.5f, 0.3f, 0.3f, 0.0f, 0.0f, 0.0f},
         {{50, 50, 0}, {80, 50, 65535}, {95, 50, 65535}, {50, 5, 65535}, {65, 50, 32767}, {50, 35, 32767}}},
        {"ellipse turned a quarter",
         {0.5f, 0.5f, 0.3f, 0.1f, float(M_PI / 2), 0.0f, 0.0f},
         {{50, 20, 65535}, {50, 35, 32767}, {60, 50, 65535}, {55, 50, 32767}, {50, 50, 0}}},
        {"focal point beyond the ellipse is pulled onto its edge",
         {0.5f, 0.5f, 0.3f, 0.3f, 0.0f, 0.5f, 0.0f},
         {{80, 50, 0}, {50, 50, 32767}, {20, 50, 65535}, {5, 50, 65535}}},
        {"focal point inside",
         {0.5f, 0.5f, 0.3f, 0.3f, 0.0f, 0.1f, 0.0f},
         {{60, 50, 0}, {70, 50, 32767}, {40, 50, 32767}, {20, 50, 65535}}},
    };
    for (const Case& c : cases) {
        Image image(100, 100);
        GradientRadial(image, Rect(0, 0, 100, 100), c.geometry, BlackToWhite, RGB, {});
        for (const Probe& p : c.probes) {
            const int got = image.data[image.pixelOffset(p.x, p.y)];
            // Pixels on the rim may land a rounding step inside.
            EXPECT_NEAR(got, p.value, 2) << c.name << " at " << p.x << "," << p.y;
        }
    }
}

// A pixel's colour may depend only on its place in the image, not on the rectangle being filled.
// If the geometry were scaled to the rectangle, a gradient drawn in several parts would show
// seams.
TEST(Gradients, SubRectangleEqualsCropOfWholeFill)
{
    const ColorProfileHash srgb = sRGBHash();
    const Curve curve = {{0, 0}, {20000, 40000}, {65535, 65535}};
    // Odd offsets and sizes, touching no image edge, so there are untouched pixels to check on all
    // four sides.
    const Rect part(13, 7, 29, 17);
    for (Shape shape : {Shape::Linear, Shape::Radial})
        for (GradientColorInterpolation interpolation : {RGB, Lab}) {
            const std::string name = std::string(shape == Shape::Linear ? "linear" : "radial")
                                     + (interpolation == RGB ? " RGB" : " Lab");
            Image whole = canvas(60, 40, srgb);
            fill(shape, whole, Rect(0, 0, 60, 40), ThreeStops, interpolation, curve);
            const Image before = canvas(60, 40, srgb);
            Image partly = before;
            fill(shape, partly, part, ThreeStops, interpolation, curve);

            int inside = 0, outside = 0;
            for (unsigned int y = 0; y < 40; ++y)
                for (unsigned int x = 0; x < 60; ++x) {
                    const bool in = int(x) >= part.left() && int(x) < part.right() && int(y) >= part.top()
                                    && int(y) < part.bottom();
                    const Image& expected = in ? whole : before;
                    // Mismatches are counted by side and reported once per combination. A count
                    // inside points to wrong colours, a count outside to writes beyond the
                    // rectangle.
                    if (pixelAt(partly, x, y) != pixelAt(expected, x, y))
                        ++(in ? inside : outside);
                }
            EXPECT_EQ(inside, 0) << name << ": pixels in the rectangle differ from the whole fill";
            EXPECT_EQ(outside, 0) << name << ": pixels outside the rectangle changed";
        }
}

TEST(Gradients, RectanglesOutsideTheImageAreClipped)
{
    const ColorProfileHash srgb = sRGBHash();
    struct Case {
        const char* name;
        Rect rect;
        Rect clipped; // what the same fill must equal; zero size: nothing changes
    };
    // The first rectangle spans x from -10 to 49 and so covers all 30 columns; the second keeps 30
    // - 20 = 10 columns and 20 - 15 = 5 rows.
    const Case cases[] = {
        {"reaching out on every side", Rect(-10, -10, 60, 40), Rect(0, 0, 30, 20)},
        {"reaching out right and below", Rect(20, 15, 100, 100), Rect(20, 15, 10, 5)},
        {"entirely outside", Rect(40, 5, 10, 10), Rect()},
        {"entirely above", Rect(5, -50, 10, 10), Rect()},
        {"invalid", Rect::invalid(), Rect()},
    };
    for (Shape shape : {Shape::Linear, Shape::Radial})
        for (GradientColorInterpolation interpolation : {RGB, Lab})
            for (const Case& c : cases) {
                Image got = canvas(30, 20, srgb);
                fill(shape, got, c.rect, ThreeStops, interpolation, {});
                // Starts from the same background as the tested image. When nothing should be
                // drawn it is left as it is, so a single stray write makes the comparison fail.
                Image expected = canvas(30, 20, srgb);
                if (c.clipped.width() > 0)
                    fill(shape, expected, c.clipped, ThreeStops, interpolation, {});
                EXPECT_TRUE(samePixels(got, expected))
                    << c.name << (shape == Shape::Linear ? " linear" : " radial")
                    << (interpolation == RGB ? " RGB" : " Lab");
            }
}

TEST(Gradients, UnsanitizedStopsAreDrawnAsTheirSanitizedCopy)
{
    const ColorProfileHash srgb = sRGBHash();
    // In order: the built-in black to white, a lone stop, reversed stops, equal interior positions
    // with a last stop above 1, and a NaN that becomes the first stop.
    const std::vector<std::vector<GradientStop>> lists = {
        {},
        {{0.5f, 100, 200, 300, 400}},
        {{0.7f, 0, 0, 65535, 65535}, {0.3f, 65535, 0, 0, 65535}},
        {{0.0f, 1, 2, 3, 4}, {0.5f, 5, 6, 7, 8}, {0.5f, 9, 10, 11, 12}, {1.5f, 13, 14, 15, 16}},
        {{std::nanf(""), 65535, 65535, 0, 65535}, {0.5f, 0, 65535, 65535, 0}},
    };
    for (Shape shape : {Shape::Linear, Shape::Radial})
        for (GradientColorInterpolation interpolation : {RGB, Lab})
            for (std::size_t i = 0; i < lists.size(); ++i) {
                const std::vector<GradientStop> original = lists[i];
                Image got = canvas(30, 20, srgb);
                fill(shape, got, Rect(0, 0, 30, 20), original, interpolation, {});
                // Fills must work on a copy of the stops. The bitwise comparison matters for the
                // last list, whose NaN would differ from itself under ==.
                EXPECT_TRUE(sameStops(original, lists[i])) << "the caller's list changed";

                std::vector<GradientStop> sanitized = lists[i];
                SanitizeGradientStops(sanitized);
                Image expected = canvas(30, 20, srgb);
                fill(shape, expected, Rect(0, 0, 30, 20), sanitized, interpolation, {});
                EXPECT_TRUE(samePixels(got, expected))
                    << "list " << i << (shape == Shape::Linear ? " linear" : " radial")
                    << (interpolation == RGB ? " RGB" : " Lab");
            }
}

TEST(GradientsLab, HuesTakeTheShortWayAndAlphaStaysLinear)
{
    // Two teals on either side of the hue angle 180 degrees.
    const unsigned short first[3] = {0, 40000, 30000};
    const unsigned short second[3] = {0, 40000, 40000};
    const double h1 = hueOf(first[0], first[1], first[2]);
    const double h2 = hueOf(second[0], second[1], second[2]);
    // These two checks make sure the stops really lie on both sides of the 180 degree seam.
    // Averaging angles such as 170 and -170 as plain numbers gives 0, a red, whereas the short way
    // passes through 180.
    ASSERT_GT(h1, 150.0);
    ASSERT_LT(h2, -150.0);

    Image image(9, 1);
    image.colorProfileHash = sRGBHash();
    const std::vector<GradientStop> stops = {{0.0f, first[0], first[1], first[2], 0},
                                             {1.0f, second[0], second[1], second[2], 65535}};
    GradientLinear(image, Rect(0, 0, 9, 1), EighthSteps, stops, Lab, {});
    for (unsigned int x = 0; x < 9; ++x) {
        const unsigned short* p = image.data + image.pixelOffset(x, 0);
        const double hue = hueOf(p[0], p[1], p[2]);
        // Through 180 degrees, never through the reds around 0.
        EXPECT_GT(std::fabs(hue), 150.0) << "pixel " << x << " hue " << hue;
        // Alpha is interpolated directly and truncated, with no trip through LCh: pixel 3 gets
        // 65535 * 0.375 = 24575.625, stored as 24575.
        EXPECT_EQ(p[3], (unsigned short)int(65535.0f * (float(x) / 8.0f))) << "alpha of pixel " << x;
    }
    // The ends come back to the stop colours.
    for (int channel = 0; channel < 3; ++channel) {
        // The tolerance of 64 in 65535 covers the rounding of converting to LCh and back. Pixel 0
        // has alpha 0 yet must still carry its colour, so the samples are not premultiplied.
        EXPECT_NEAR(image.data[channel], first[channel], 64) << channel;
        EXPECT_NEAR(image.data[image.pixelOffset(8, 0) + channel], second[channel], 64) << channel;
    }
}

TEST(GradientsLab, ImageProfiles)
{
    const ColorProfileHash srgb = sRGBHash();
    Image reference = canvas(16, 8, srgb);
    fill(Shape::Radial, reference, Rect(0, 0, 16, 8), ThreeStops, Lab, {});

    // A CIELAB image is drawn in the display profile (the default sRGB one).
    Image labImage = canvas(16, 8, VelloraTest::HashOfGeneratedProfile(&Vellora::CreateLabColorProfile));
    fill(Shape::Radial, labImage, Rect(0, 0, 16, 8), ThreeStops, Lab, {});
    EXPECT_TRUE(samePixels(labImage, reference));

    // Without a usable profile the whole image, not only the rectangle, turns transparent black.
    ColorProfileHash unregistered;
    unregistered.fill(0x5a);
    const std::vector<unsigned char> cmykBytes = VelloraTest::ReadFileBytes(VelloraTest::CMYKProfilePath);
    std::vector<std::pair<const char*, ColorProfileHash>> unusable = {{"unregistered", unregistered}};
    ColorProfileHash cmyk;
    // The CMYK case is added only if the file could be read and the profile registered. Without it
    // the test still runs with the unregistered hash alone.
    if (!cmykBytes.empty() && ColorManager::addColorProfile(cmykBytes, ColorManager::ColorProfile::System, &cmyk))
        unusable.push_back({"CMYK", cmyk});
    for (const auto& profile : unusable) {
        Image image = canvas(16, 8, profile.second);
        fill(Shape::Linear, image, Rect(2, 2, 4, 4), ThreeStops, Lab, {});
        // Filling just 4 x 4 pixels shows that the clearing reaches past the rectangle, because
        // the background has a non-zero alpha everywhere.
        EXPECT_TRUE(std::all_of(image.data, image.data + image.byteSize / 2, [](unsigned short s) { return s == 0; }))
            << profile.first;
        // RGB mode needs no profile.
        Image rgb = canvas(16, 8, profile.second);
        fill(Shape::Linear, rgb, Rect(2, 2, 4, 4), ThreeStops, RGB, {});
        // The other image is all zero by now, so any difference shows that RGB mode did not clear
        // this one.
        EXPECT_FALSE(samePixels(rgb, image)) << profile.first;
    }
}

namespace {

// Colour 2 wherever the cell offsets from the centre corner (rounded-up halves)
// add up to an even number.
bool expectSecondColour(unsigned int x, unsigned int y, unsigned int width, unsigned int height, unsigned int cellW,
                        unsigned int cellH)
{
    // A cell size of 0 counts as 1, which also avoids dividing by zero. 64-bit signed values hold
    // the largest cell size, 4294967295, as well as the negative offsets left of and above the
    // centre.
    const std::int64_t cw = std::max(cellW, 1u), ch = std::max(cellH, 1u);
    // C++ division rounds towards zero, which would put the offsets -1 and 1 into the same cell 0
    // when cells are 2 wide. Rounding down gives -1 / 2 = -1, so a new cell starts exactly at the
    // centre corner.
    auto floorDiv = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const std::int64_t column = floorDiv(std::int64_t(x) - (width + 1) / 2, cw);
    const std::int64_t row = floorDiv(std::int64_t(y) - (height + 1) / 2, ch);
    // The lowest bit gives the parity of negative sums too: -3 & 1 is 1, and -4 & 1 is 0.
    return ((column + row) & 1) == 0;
}

struct CheckerCase {
    unsigned int width, height, cellW, cellH;
};

// Mixes odd and even sizes, cells larger than the image, cells of size 0 and the largest unsigned
// value. With that last one the image simply splits into four quadrants around its centre corner.
const CheckerCase CheckerCases[] = {
    {16, 16, 8, 8}, {5, 5, 2, 2}, {7, 3, 2, 5}, {31, 17, 4, 3}, {9, 9, 0, 0}, {6, 4, 0, 3},
    {12, 10, 4294967295u, 4294967295u}, {1, 1, 1, 1}, {40, 2, 3, 1},
};

} // namespace

// The layouts are written out by hand here, independently of expectSecondColour, so a mistake
// shared by that helper and the implementation would still show.
TEST(Checkerboard, ExamplesOfTheLayout)
{
    // 16 x 16 with 8 x 8 cells: colour 2 in the top-left and bottom-right quadrants.
    Image image(16, 16);
    Checkerboard(image, 8, 8, 1, 1, 1, 1, 2, 2, 2, 2);
    for (unsigned int y = 0; y < 16; ++y)
        for (unsigned int x = 0; x < 16; ++x)
            ASSERT_EQ(image.data[image.pixelOffset(x, y)], (x < 8) == (y < 8) ? 2 : 1) << x << "," << y;

    // 5 x 5 with 2 x 2 cells.
    const char* const rows[5] = {"21122", "12211", "12211", "21122", "21122"};
    Image small(5, 5);
    Checkerboard(small, 2, 2, 1, 1, 1, 1, 2, 2, 2, 2);
    for (unsigned int y = 0; y < 5; ++y)
        for (unsigned int x = 0; x < 5; ++x)
            EXPECT_EQ(small.data[small.pixelOffset(x, y)], rows[y][x] - '0') << x << "," << y;
}

TEST(Checkerboard, ImageLayoutAndColours)
{
    for (const CheckerCase& c : CheckerCases) {
        Image image(c.width, c.height);
        // 7 occurs in neither colour, so a pixel that Checkerboard skips is counted as wrong.
        image.FastFill(7);
        Checkerboard(image, c.cellW, c.cellH, 100, 200, 300, 400, 50000, 51000, 52000, 53000);
        int wrong = 0;
        for (unsigned int y = 0; y < c.height; ++y)
            for (unsigned int x = 0; x < c.width; ++x) {
                const bool second = expectSecondColour(x, y, c.width, c.height, c.cellW, c.cellH);
                const std::vector<unsigned short> expected =
                    second ? std::vector<unsigned short>{50000, 51000, 52000, 53000}
                           : std::vector<unsigned short>{100, 200, 300, 400};
                wrong += pixelAt(image, x, y) != expected;
            }
        EXPECT_EQ(wrong, 0) << c.width << "x" << c.height << " cells " << c.cellW << "x" << c.cellH;
    }
    // Images without pixels are left alone.
    Image empty;
    Checkerboard(empty, 8, 8, 1, 1, 1, 1, 2, 2, 2, 2);
    // Nothing may be allocated or written for an image without pixels.
    EXPECT_EQ(empty.data, nullptr);
}

TEST(Checkerboard, QImageLayoutAndColours)
{
    // Both colours are opaque, so premultiplying leaves them unchanged and pixel() can be compared
    // exactly with rgba().
    const QColor first(208, 208, 208), second(129, 129, 129);
    for (const CheckerCase& c : CheckerCases) {
        QImage image(int(c.width), int(c.height), QImage::Format_ARGB32_Premultiplied);
        // Red is neither of the two greys, so pixels left unpainted show up in the count.
        image.fill(Qt::red);
        Checkerboard(image, c.cellW, c.cellH, first, second);
        int wrong = 0;
        for (unsigned int y = 0; y < c.height; ++y)
            for (unsigned int x = 0; x < c.width; ++x) {
                const QRgb expected =
                    (expectSecondColour(x, y, c.width, c.height, c.cellW, c.cellH) ? second : first).rgba();
                wrong += image.pixel(int(x), int(y)) != expected;
            }
        EXPECT_EQ(wrong, 0) << c.width << "x" << c.height << " cells " << c.cellW << "x" << c.cellH;
    }
    QImage null;
    // A null QImage has no pixels to paint and must come back still null.
    Checkerboard(null, 8, 8, first, second);
    EXPECT_TRUE(null.isNull());
}
