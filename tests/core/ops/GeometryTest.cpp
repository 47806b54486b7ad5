// Canvas resize, in-place shrink, scale-size rule, cropping, sub-images,
// mirroring and translation.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <tbb/task_group.h>

#include "core/image/ImageLimits.h"
#include "core/ops/Geometry.h"
#include "tests/support/TaskIsolation.h"

using Vellora::Image;

namespace {

using Pixel = std::array<unsigned short, 4>;

// Every pixel tells where it came from: (x + 1, y + 1, 7, 65535 - x).
Image numbered(unsigned int width, unsigned int height)
{
    // Both colour counters start at 1 and the third sample is fixed at 7, so a numbered pixel
    // can't be mistaken for a cleared one. The samples are 16 bits wide, so x and y must stay
    // below 65535 or the counters wrap to 0; the tallest image here, with 16384 rows, fits.
    Image image(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            unsigned short* p = image.data + image.pixelOffset(x, y);
            p[0] = (unsigned short)(x + 1);
            p[1] = (unsigned short)(y + 1);
            p[2] = 7;
            p[3] = (unsigned short)(65535 - x);
        }
    return image;
}

// The pixel numbered() writes at source position (x, y), worked out without an image. Tests pass
// the source position they expect a result pixel to come from, so this formula and the one in
// numbered() must change together.
Pixel from(unsigned int x, unsigned int y)
{
    return {(unsigned short)(x + 1), (unsigned short)(y + 1), 7, (unsigned short)(65535 - x)};
}

// pixelOffset counts in 16-bit samples, since it is added to a sample pointer. Nothing here checks
// the range, which is why the tests assert the result's size before they read pixels from it.
Pixel at(const Image& image, unsigned int x, unsigned int y)
{
    const unsigned short* p = image.data + image.pixelOffset(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Differs from any from() value in the third sample, which is 7 there, so uncovered canvas and
// moved pixels can't be confused.
const Pixel Transparent = {0, 0, 0, 0};

// The bytes count up from 1, so the hash is not all zero and isZero() can tell a kept profile from
// a dropped one.
ColorProfileHash someHash()
{
    ColorProfileHash hash;
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = (unsigned char)(i + 1);
    return hash;
}

bool isZero(const ColorProfileHash& hash)
{
    for (unsigned char byte : hash)
        if (byte != 0)
            return false;
    return true;
}

} // namespace

// An equal size gives a copy with profile, raw flag and rotation intact. A changed size drops the
// profile and the raw flag, because the result is a new canvas.
TEST(GeometryTest, ResizeKeepsTheSourceTopLeftOnAFilledCanvas)
{
    Image source = numbered(2, 2);
    source.colorProfileHash = someHash();
    source.raw = true;
    source.rotation = 3;

    // The fill colour 1, 2, 3, 4 must not show up here, as no canvas is left uncovered.
    const Image same = Resize(source, 2, 2, 1, 2, 3, 4);
    EXPECT_EQ(same.colorProfileHash, source.colorProfileHash);
    EXPECT_TRUE(same.raw);
    EXPECT_EQ(same.rotation, 3u);
    EXPECT_EQ(at(same, 1, 1), from(1, 1));

    // One side grows while the other shrinks: columns 2 and 3 take the fill and source row 1 is
    // cut off. The tall case below swaps the two sides.
    const Image wide = Resize(source, 4, 1, 65535, 65535, 65535, 65535);
    ASSERT_EQ(wide.width, 4u);
    ASSERT_EQ(wide.height, 1u);
    EXPECT_TRUE(isZero(wide.colorProfileHash));
    EXPECT_FALSE(wide.raw);
    EXPECT_EQ(at(wide, 0, 0), from(0, 0));
    EXPECT_EQ(at(wide, 1, 0), from(1, 0));
    EXPECT_EQ(at(wide, 2, 0), (Pixel{65535, 65535, 65535, 65535}));
    EXPECT_EQ(at(wide, 3, 0), (Pixel{65535, 65535, 65535, 65535}));

    const Image tall = Resize(source, 1, 3, 9, 8, 7, 6);
    ASSERT_EQ(tall.height, 3u);
    EXPECT_EQ(at(tall, 0, 0), from(0, 0));
    EXPECT_EQ(at(tall, 0, 1), from(0, 1));
    EXPECT_EQ(at(tall, 0, 2), (Pixel{9, 8, 7, 6}));

    // Sizes beyond the image limit give an empty image, never a wrapped one.
    const Image refused = Resize(source, 1u << 16, 1u << 16, 0, 0, 0, 0);
    // 65536 x 65536 is 2^32 pixels, a product that comes out as 0 in 32 bits and would then pass a
    // limit check.
    EXPECT_EQ(refused.width, 0u);
    EXPECT_EQ(refused.data, nullptr);
}

TEST(GeometryTest, ResizeInPlaceShrinksInsideItsBufferAndRefusesToGrow)
{
    Image image = numbered(4, 3);
    // Remembered before the call, to show that the pixels stay in the same allocation.
    unsigned short* const buffer = image.data;
    ResizeInPlace(image, 2, 2);
    ASSERT_EQ(image.width, 2u);
    ASSERT_EQ(image.height, 2u);
    EXPECT_EQ(image.data, buffer);
    // byteSize still describes the original 4 x 3 pixels of 8 bytes, 96 in all, although 2 x 2
    // pixels need only 32. After a shrink it can't be used to work out the pixel count.
    EXPECT_EQ(image.byteSize, 4u * 3u * 8u);
    for (unsigned int y = 0; y < 2; ++y)
        for (unsigned int x = 0; x < 2; ++x)
            EXPECT_EQ(at(image, x, y), from(x, y)) << x << ", " << y;

    struct Case {
        unsigned int width;
        unsigned int height;
    };
    // The rule is per side, not per area: 9 x 1 is only 9 pixels and would fit the 12 in the
    // buffer, yet it is refused like the others.
    for (const Case& larger : {Case{5, 3}, Case{4, 4}, Case{2, 9}, Case{9, 1}}) {
        Image grown = numbered(4, 3);
        ResizeInPlace(grown, larger.width, larger.height);
        EXPECT_EQ(grown.width, 4u) << larger.width << " x " << larger.height;
        EXPECT_EQ(grown.height, 3u) << larger.width << " x " << larger.height;
        // The last pixel still being in place shows that a refused call leaves the contents alone,
        // not just the size.
        EXPECT_EQ(at(grown, 3, 2), from(3, 2));
    }
}

// Keep takes the smaller of the two factors and Cover the larger. For 4000 x 3000 in an 800 x 800
// box these are 0.2, giving 800 x 600, and 0.2667, giving 1067 x 800. Ignore treats each side by
// itself.
TEST(GeometryTest, CalculateScaleSize)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* mode;
        const char* aspect;
        unsigned int width, height;
        float percentWidth, percentHeight;
        unsigned int pixelWidth, pixelHeight;
        // Multiplies the pixel box in Pixels mode: 300 at 0.5 becomes 150. The Percentage rows
        // leave it at 1.
        float scale;
        unsigned int outWidth, outHeight;
    };
    // Rounding depends on the mode: 50 percent of 3 is 1.5 and gives 2, while a pixel side of 3 at
    // scale 0.5 is also 1.5 but gives 1. Mode names are case sensitive, and an unknown one gives 0
    // x 0. So does a source with an empty side, even where the target is given in pixels.
    const Case cases[] = {
        {"Percentage", "Keep", 1000, 500, 50, 200, 0, 0, 1, 500, 250},
        {"Percentage", "Ignore", 1000, 500, 50, 200, 0, 0, 1, 500, 1000},
        {"Percentage", "Cover", 1000, 500, 50, 200, 0, 0, 1, 2000, 1000},
        {"Percentage", "Ignore", 3, 5, 50, 50, 0, 0, 1, 2, 3}, // halves go up
        {"Pixels", "Keep", 4000, 3000, 0, 0, 800, 800, 1.0f, 800, 600},
        {"Pixels", "Cover", 4000, 3000, 0, 0, 800, 800, 1.0f, 1067, 800},
        {"Pixels", "Keep", 3000, 4000, 0, 0, 800, 800, 1.0f, 600, 800},
        {"Pixels", "Cover", 3000, 4000, 0, 0, 800, 800, 1.0f, 800, 1067},
        {"Pixels", "Ignore", 100, 100, 0, 0, 20000, 300, 1.0f, 15000, 300},
        {"Pixels", "Ignore", 100, 100, 0, 0, 300, 300, 0.5f, 150, 150},
        {"Pixels", "Ignore", 100, 100, 0, 0, 3, 3, 0.5f, 1, 1}, // truncated toward zero
        {"Percentage", "Ignore", 0, 100, 50, 50, 0, 0, 1, 0, 0},
        {"Pixels", "Ignore", 100, 0, 0, 0, 10, 10, 1, 0, 0},
        {"percentage", "Ignore", 100, 100, 50, 50, 0, 0, 1, 0, 0},
        {"Stretch", "Ignore", 100, 100, 50, 50, 10, 10, 1, 0, 0},
        // Each side is limited on its own; the ratio is not kept.
        {"Percentage", "Keep", 100000, 1000, 100, 100, 0, 0, 1, 15000, 1000},
        // Negative and non-finite parameters give an empty size instead of 15000 or a wrapped one.
        {"Percentage", "Ignore", 100, 100, -50, 50, 0, 0, 1, 0, 0},
        {"Percentage", "Keep", 100, 100, 50, nan, 0, 0, 1, 0, 0},
        {"Percentage", "Ignore", 100, 100, inf, 50, 0, 0, 1, 0, 0},
        {"Pixels", "Ignore", 100, 100, 0, 0, 10, 10, -1.0f, 0, 0},
        {"Pixels", "Keep", 100, 100, 0, 0, 10, 10, nan, 0, 0},
        {"Pixels", "Ignore", 100, 100, 0, 0, 10, 10, inf, 0, 0},
        // Huge but finite sides are limited, not wrapped through 32 bits.
        {"Pixels", "Ignore", 100, 100, 0, 0, 4000000000u, 4000000000u, 4.0f, 15000, 15000},
        {"Percentage", "Ignore", 100, 100, 1e30f, 1e30f, 0, 0, 1, 15000, 15000},
    };
    for (const Case& c : cases) {
        // Preset to a value no row expects, so the rows expecting 0 prove that both outputs are
        // written even when the input is rejected.
        unsigned int w = 12345, h = 12345;
        CalculateScaleSize(c.mode, c.aspect, c.width, c.height, c.percentWidth, c.percentHeight, c.pixelWidth,
                           c.pixelHeight, c.scale, w, h);
        EXPECT_EQ(w, c.outWidth) << c.mode << " " << c.aspect << " " << c.width << "x" << c.height;
        EXPECT_EQ(h, c.outHeight) << c.mode << " " << c.aspect << " " << c.width << "x" << c.height;
    }
}

// The first pair of sizes is the region taken from the top left corner, the second pair the size
// of the result. Pixels are picked, not mixed, so each result pixel equals one source pixel and
// from() can name it.
TEST(GeometryTest, ScaleSubImageFastSamplesTheTopLeftRegion)
{
    Image source = numbered(100, 100);
    source.colorProfileHash = someHash();

    // Sets one of the four sizes to 0 in turn; a single zero is enough for an empty result.
    for (unsigned int zero = 0; zero < 4; ++zero) {
        const unsigned int sizes[4] = {zero == 0 ? 0u : 50u, zero == 1 ? 0u : 50u, zero == 2 ? 0u : 25u,
                                       zero == 3 ? 0u : 25u};
        EXPECT_EQ(ScaleSubImageFast(source, sizes[0], sizes[1], sizes[2], sizes[3]).width, 0u) << zero;
    }

    // Region, result and source all have the same size, so the profile stays. The scaled quarter
    // below loses it.
    const Image whole = ScaleSubImageFast(source, 100, 100, 100, 100);
    EXPECT_EQ(whole.colorProfileHash, source.colorProfileHash);

    const Image quarter = ScaleSubImageFast(source, 50, 50, 25, 25);
    ASSERT_EQ(quarter.width, 25u);
    ASSERT_EQ(quarter.height, 25u);
    EXPECT_TRUE(isZero(quarter.colorProfileHash));
    for (unsigned int y = 0; y < 25; ++y)
        for (unsigned int x = 0; x < 25; ++x) {
            const Pixel p = at(quarter, x, y);
            // The samples hold position + 1, so 50 stands for column 49, the last one inside the
            // region.
            EXPECT_LE(p[0], 50) << x << ", " << y;
            EXPECT_LE(p[1], 50) << x << ", " << y;
        }
    // (x + 0.5) * 50 / 25.5 - 0.5, halves to even: column 0 -> 0.48 -> 0, column 24 -> 47.54 -> 48.
    EXPECT_EQ(at(quarter, 0, 0), from(0, 0));
    EXPECT_EQ(at(quarter, 24, 24), from(48, 48));
    EXPECT_EQ(at(quarter, 1, 0), from(2, 0)); // 2.44

    // At equal sizes the region comes back pixel for pixel.
    const Image region = ScaleSubImageFast(source, 40, 30, 40, 30);
    // By the formula above, column 39 lands at 39.5 * 40 / 40.5 - 0.5 = 38.51 and still rounds to
    // 39, so the extra half in the divisor shifts no pixel.
    ASSERT_EQ(region.width, 40u);
    for (unsigned int y = 0; y < 30; ++y)
        for (unsigned int x = 0; x < 40; ++x)
            ASSERT_EQ(at(region, x, y), from(x, y)) << x << ", " << y;

    // A region larger than the source is the whole source.
    const Image enlarged = ScaleSubImageFast(numbered(2, 1), 10, 10, 4, 1);
    // With the region cut to 2 columns, result column 3 reads 3.5 * 2 / 4.5 - 0.5 = 1.06, column
    // 1. With the requested 10 it would be 7.28, far outside the source.
    EXPECT_EQ(at(enlarged, 0, 0), from(0, 0));
    EXPECT_EQ(at(enlarged, 3, 0), from(1, 0));
}

// Opposite margins must add up to less than the side: 4 + 5 leaves one column of 10, 4 + 6 leaves
// none. One side without pixels makes the whole size invalid.
TEST(GeometryTest, CalculateCropSize)
{
    struct Case {
        QSize size;
        unsigned int left, top, right, bottom;
        QSize expected;
    };
    const QSize invalid(-1, -1);
    // In the row with two margins of 0xffffffff the sum wraps to 0xfffffffe in 32 bits, and 10
    // minus that wraps to 12, a plausible but wrong width.
    const Case cases[] = {
        {{10, 10}, 4, 0, 6, 0, invalid},
        {{10, 10}, 4, 0, 5, 0, {1, 10}},
        {{10, 10}, 0, 0, 0, 0, {10, 10}},
        {{10, 10}, 10, 0, 0, 0, invalid},
        {{10, 10}, 0, 0, 10, 0, invalid},
        {{10, 10}, 0, 3, 0, 7, invalid},
        {{10, 10}, 0, 3, 0, 6, {10, 1}},
        {{10, 10}, 0xffffffffu, 0, 0xffffffffu, 0, invalid},
        {{0, 0}, 0, 0, 0, 0, invalid},
        {{-1, 5}, 0, 0, 0, 0, invalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalculateCropSize(c.size, c.left, c.top, c.right, c.bottom), c.expected)
            << c.size.width() << "x" << c.size.height() << " " << c.left << " " << c.top << " " << c.right << " "
            << c.bottom;
}

// Crop takes four margins and drops the profile; SubImage takes an origin and a size, clips at the
// far edges and keeps the profile.
TEST(GeometryTest, CropAndSubImage)
{
    Image source = numbered(10, 10);
    source.colorProfileHash = someHash();

    const Image cropped = Crop(source, 1, 2, 3, 4);
    ASSERT_EQ(cropped.width, 6u);
    ASSERT_EQ(cropped.height, 4u);
    EXPECT_TRUE(isZero(cropped.colorProfileHash));
    EXPECT_EQ(at(cropped, 0, 0), from(1, 2));
    // The last pixel of the 6 x 4 result: column 1 + 5 and row 2 + 3 of the source.
    EXPECT_EQ(at(cropped, 5, 3), from(6, 5));
    EXPECT_EQ(Crop(source, 5, 0, 5, 0).width, 0u);

    struct Case {
        unsigned int x, y, width, height;
        unsigned int outWidth, outHeight;
    };
    const Case cases[] = {
        {8, 8, 5, 5, 2, 2},
        {2, 3, 4, 5, 4, 5},
        {0, 0, 10, 10, 10, 10},
        {10, 0, 5, 5, 0, 0},
        {0, 10, 5, 5, 0, 0},
        {3, 3, 0, 5, 0, 0},
        {3, 3, 5, 0, 0, 0},
        // x + width past 2^32: clipped at the edge, not wrapped to a small region.
        {3, 4, 0xffffffffu, 0xfffffffeu, 7, 6},
    };
    for (const Case& c : cases) {
        const Image sub = SubImage(source, c.x, c.y, c.width, c.height);
        EXPECT_EQ(sub.width, c.outWidth) << c.x << ", " << c.y << ", " << c.width << ", " << c.height;
        EXPECT_EQ(sub.height, c.outHeight) << c.x << ", " << c.y << ", " << c.width << ", " << c.height;
        // Checked for the empty results too: the profile is carried over even when no pixels are.
        EXPECT_EQ(sub.colorProfileHash, source.colorProfileHash);
        // An empty result has no pixel to read, and its unsigned width - 1 would wrap.
        if (sub.width > 0 && sub.height > 0) {
            EXPECT_EQ(at(sub, 0, 0), from(c.x, c.y));
            EXPECT_EQ(at(sub, sub.width - 1, sub.height - 1), from(c.x + sub.width - 1, c.y + sub.height - 1));
        }
    }

    const Image byRect = SubImage(source, Vellora::Rect(2, 3, 4, 5));
    ASSERT_EQ(byRect.width, 4u);
    ASSERT_EQ(byRect.height, 5u);
    EXPECT_EQ(at(byRect, 0, 0), from(2, 3));
    // A negative origin gives an empty image; the rectangle is not clipped to the four columns
    // that overlap the source.
    EXPECT_EQ(SubImage(source, Vellora::Rect(-1, 0, 5, 5)).width, 0u);
    const Image byInvalid = SubImage(source, Vellora::Rect::invalid());
    EXPECT_EQ(byInvalid.width, 0u);
    EXPECT_EQ(byInvalid.colorProfileHash, source.colorProfileHash);
}

// Three columns give the horizontal mirror a middle column that stays in place, two rows give the
// vertical one a plain swap. Both results lose the profile.
TEST(GeometryTest, Mirrors)
{
    Image source = numbered(3, 2);
    source.colorProfileHash = someHash();
    const Image horizontal = HorizontalMirror(source);
    const Image vertical = VerticalMirror(source);
    ASSERT_EQ(horizontal.width, 3u);
    ASSERT_EQ(vertical.height, 2u);
    EXPECT_TRUE(isZero(horizontal.colorProfileHash));
    EXPECT_TRUE(isZero(vertical.colorProfileHash));
    for (unsigned int y = 0; y < 2; ++y)
        for (unsigned int x = 0; x < 3; ++x) {
            EXPECT_EQ(at(horizontal, x, y), from(2 - x, y));
            EXPECT_EQ(at(vertical, x, y), from(x, 1 - y));
        }
    EXPECT_EQ(HorizontalMirror(Image()).width, 0u);
}

// Only a positive offset enlarges its side; a negative one leaves it as it was. Failure is
// reported as 0 x 0 here, not as the invalid size CalculateCropSize returns.
TEST(GeometryTest, CalculateTranslateSize)
{
    struct Case {
        QSize size;
        int dx, dy;
        QSize expected;
    };
    const Case cases[] = {
        {{10, 10}, 3, -2, {13, 10}},
        {{10, 10}, -30, -30, {10, 10}},
        {{10, 20}, 0, 5, {10, 25}},
        {{0, 10}, 3, 3, {0, 0}},
        {{10, -1}, 3, 3, {0, 0}},
        // Past the int range or the image limit: nothing, not a wrapped size.
        {{10, 10}, INT_MAX, 0, {0, 0}},
        {{INT_MAX, 1}, 1, 0, {0, 0}},
        {{30000, 30000}, 0, 0, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CalculateTranslateSize(c.size, c.dx, c.dy), c.expected) << c.dx << ", " << c.dy;
}

TEST(GeometryTest, TranslateMovesPixelsOnTheEnlargedCanvas)
{
    Image source = numbered(10, 10);
    source.colorProfileHash = someHash();
    const Image moved = Translate(source, 3, -2);
    ASSERT_EQ(moved.width, 13u);
    ASSERT_EQ(moved.height, 10u);
    EXPECT_TRUE(isZero(moved.colorProfileHash));
    for (unsigned int y = 0; y < 10; ++y)
        for (unsigned int x = 0; x < 13; ++x) {
            // Rows 8 and 9 would need source rows 10 and 11, so they stay transparent, as do the
            // three columns left of the moved image. The range test comes first because x - 3 is
            // unsigned and would wrap for smaller x.
            const Pixel expected = (x >= 3 && y <= 7) ? from(x - 3, y + 2) : Transparent;
            ASSERT_EQ(at(moved, x, y), expected) << x << ", " << y;
        }

    // The opposite signs: four source columns fall off the left edge, leaving columns 6 to 9
    // transparent, and the canvas gains one row at the top.
    const Image down = Translate(source, -4, 1);
    ASSERT_EQ(down.width, 10u);
    ASSERT_EQ(down.height, 11u);
    EXPECT_EQ(at(down, 0, 0), Transparent);
    EXPECT_EQ(at(down, 0, 1), from(4, 0));
    EXPECT_EQ(at(down, 5, 10), from(9, 9));
    EXPECT_EQ(at(down, 6, 10), Transparent);

    // A shift by the full width or more leaves a canvas of the old size with nothing on it.
    // INT_MIN is included because its negation does not fit an int.
    for (int dx : {-10, -11, INT_MIN}) {
        const Image gone = Translate(source, dx, 0);
        ASSERT_EQ(gone.width, 10u) << dx;
        ASSERT_EQ(gone.height, 10u) << dx;
        for (unsigned int y = 0; y < 10; ++y)
            for (unsigned int x = 0; x < 10; ++x)
                ASSERT_EQ(at(gone, x, y), Transparent) << dx;
    }
    EXPECT_EQ(Translate(source, 0, INT_MIN).height, 10u);
    // Here the enlarged width itself is past the range, so the result is empty, unlike the blank
    // canvas of the far negative shifts.
    EXPECT_EQ(Translate(source, INT_MAX, 0).width, 0u);
    EXPECT_EQ(Translate(Image(), 5, 5).width, 0u);
}

TEST(GeometryTest, RowLoopsNeverRunTheCallersOtherTasks)
{
    // The resource store resizes under its non-recursive mutex. A thread that
    // waits inside a row loop and meanwhile runs some other pending task could
    // enter code that takes that mutex again on the same thread.
    const Image source = numbered(16, 16384);
    // The lambdas capture nothing, so they convert to plain function pointers and the table needs
    // no wrapper type.
    struct Call {
        const char* name;
        Image (*run)(const Image&);
    };
    // The arguments make each operation build a changed image: Resize asks for 17 columns because
    // an equal size would be a mere copy of the source.
    const Call calls[] = {
        {"Resize", [](const Image& image) { return Resize(image, 17, 16384, 0, 0, 0, 0); }},
        {"Crop", [](const Image& image) { return Crop(image, 1, 0, 0, 0); }},
        {"VerticalMirror", [](const Image& image) { return VerticalMirror(image); }},
        {"Translate", [](const Image& image) { return Translate(image, 1, 1); }},
    };
    for (const Call& call : calls) {
        const int foreign = VelloraTest::ForeignTasksRunDuring([&] {
            const Image result = call.run(source);
            // An empty result would mean the operation gave up early, and a count of 0 would then
            // prove nothing about its row loop.
            EXPECT_NE(result.data, nullptr) << call.name;
        });
        EXPECT_EQ(foreign, 0) << call.name;
    }
}
