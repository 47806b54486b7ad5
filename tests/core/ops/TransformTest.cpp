// Projective transform: pixel placement and the pixel-centre convention of every
// filter, extents, anti-aliasing, degenerate matrices, the incremental path and
// thread independence.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "core/image/ImageLimits.h"
#include "core/ops/Scale.h"
#include "core/ops/Scale_p.h"
#include "core/ops/Transform.h"
#include "core/ops/Transform_p.h"
#include "tests/support/TestImages.h"

using Vellora::FilterMethod;
using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::Rect;
using Vellora::RectT;
using Vellora::TransformMatrix;

namespace {

using Pixel = std::array<unsigned short, 4>;

constexpr unsigned short Full = 65535;
const FilterMethod AllMethods[] = {Vellora::NearestNeighbor, Vellora::Bilinear, Vellora::Bicubic};

Pixel at(const Image& image, unsigned int x, unsigned int y)
{
    const unsigned short* p = image.data + image.pixelOffset(x, y);
    return {p[0], p[1], p[2], p[3]};
}

void put(Image& image, unsigned int x, unsigned int y, const Pixel& pixel)
{
    std::copy(pixel.begin(), pixel.end(), image.data + image.pixelOffset(x, y));
}

// Deterministic noise; opaque unless `alphas`, then with every kind of alpha.
Image noise(unsigned int width, unsigned int height, std::uint32_t seed, bool alphas = true)
{
    VelloraTest::NoiseOptions options;
    options.alpha = alphas ? VelloraTest::NoiseOptions::Alpha::Mixed : VelloraTest::NoiseOptions::Alpha::Opaque;
    return VelloraTest::NoiseImage(width, height, seed, options);
}

Image filled(unsigned int width, unsigned int height, const Pixel& pixel)
{
    Image image(width, height);
    image.Fill(pixel[0], pixel[1], pixel[2], pixel[3]);
    return image;
}

bool samePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height
        && (a.byteSize == 0 || std::equal(a.data, a.data + a.byteSize / 2, b.data));
}

bool allTransparent(const Image& image)
{
    return std::all_of(image.data, image.data + image.byteSize / 2, [](unsigned short v) { return v == 0; });
}

TransformMatrix affine(double a, double b, double c, double d, double e, double f)
{
    TransformMatrix m;
    m << a, b, c, d, e, f, 0.0, 0.0, 1.0;
    return m;
}

TransformMatrix rotation(double degrees, double cx, double cy)
{
    const double r = degrees * M_PI / 180.0;
    const double c = std::cos(r);
    const double s = std::sin(r);
    return affine(c, s, cx - c * cx - s * cy, -s, c, cy + s * cx - c * cy);
}

// Perspective that shrinks the picture toward its bottom: w grows from 1 at the
// top to 4 at y = 200, where a source pixel becomes a quarter wide and a
// sixteenth high.
TransformMatrix perspectiveShrink()
{
    TransformMatrix m;
    m << 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.015, 1.0;
    return m;
}

ImagePtr transformed(const Image& source, double scale, TransformSize size, FilterMethod method,
                     const TransformMatrix& matrix, Rect* written = nullptr)
{
    ImagePtr result;
    const Rect rect = Transform(source, Rect::invalid(), scale, size, method, matrix, result);
    if (written)
        *written = rect;
    return result;
}

// Stores a premultiplied sample the way the resampler does.
Pixel stored(const float* v)
{
    const float k = v[3] != 0.0f ? 1.0f / v[3] : 0.0f;
    auto sample = [](float x) -> unsigned short { return x > 1.0f ? Full : x > 0.0f ? (unsigned short)(x * 65535.0f) : 0; };
    return {sample(v[0] * k), sample(v[1] * k), sample(v[2] * k), sample(v[3])};
}

// One bilinear sample with the blank fetch, from the fetch itself.
void referenceBilinear(const Image& image, float x, float y, float* out)
{
    const int ix = int(std::floor(x));
    const int iy = int(std::floor(y));
    const float fx = x - float(ix);
    const float fy = y - float(iy);
    float p[4][4];
    GetPixelAsFloatRGBABlankPremultiplied(image, ix, iy, p[0]);
    GetPixelAsFloatRGBABlankPremultiplied(image, ix + 1, iy, p[1]);
    GetPixelAsFloatRGBABlankPremultiplied(image, ix, iy + 1, p[2]);
    GetPixelAsFloatRGBABlankPremultiplied(image, ix + 1, iy + 1, p[3]);
    for (int c = 0; c < 4; ++c)
        out[c] = (p[0][c] * (1.0f - fx) + p[1][c] * fx) * (1.0f - fy) + (p[2][c] * (1.0f - fx) + p[3][c] * fx) * fy;
}

int sampleDistance(const Pixel& a, const Pixel& b)
{
    int d = 0;
    for (int c = 0; c < 4; ++c)
        d = std::max(d, std::abs(int(a[c]) - int(b[c])));
    return d;
}

} // namespace

TEST(TransformTest, IdentityReproducesTheSource)
{
    const Image source = noise(23, 17, 3);
    Rect written;
    const ImagePtr nearest =
        transformed(source, 1.0, TransformSize::Keep, Vellora::NearestNeighbor, TransformMatrix::Identity(), &written);
    EXPECT_TRUE(samePixels(*nearest, source));
    EXPECT_EQ(written, Rect(0, 0, 23, 17));

    // The filters sample exactly at the pixel centres; only the conversion to
    // and from premultiplied floats may cost the last unit.
    for (FilterMethod method : {Vellora::Bilinear, Vellora::Bicubic}) {
        const ImagePtr result = transformed(source, 1.0, TransformSize::Expand, method, TransformMatrix::Identity());
        ASSERT_EQ(result->width, 23u);
        ASSERT_EQ(result->height, 17u);
        for (unsigned int y = 0; y < 17; ++y)
            for (unsigned int x = 0; x < 23; ++x) {
                const Pixel expected = at(source, x, y)[3] == 0 ? Pixel{0, 0, 0, 0} : at(source, x, y);
                EXPECT_LE(sampleDistance(at(*result, x, y), expected), 1) << method << " at " << x << "," << y;
            }
    }
}

// Output pixel (i, j) is sampled where its centre lands in the source: for an
// enlargement by k that is ((i + 0.5) / k - 0.5, (j + 0.5) / k - 0.5).
TEST(TransformTest, FiltersSampleAtTheOutputPixelCentres)
{
    const Image source = noise(9, 7, 5);
    const double k = 2.5;
    for (FilterMethod method : AllMethods) {
        const ImagePtr result = transformed(source, 1.0, TransformSize::Expand, method, affine(k, 0, 0, 0, k, 0));
        ASSERT_EQ(result->width, 22u);
        ASSERT_EQ(result->height, 17u);
        for (unsigned int j = 0; j < result->height; ++j)
            for (unsigned int i = 0; i < result->width; ++i) {
                const double x = (i + 0.5) / k - 0.5;
                const double y = (j + 0.5) / k - 0.5;
                float sample[4] = {0, 0, 0, 0};
                if (method == Vellora::NearestNeighbor) {
                    const Pixel p = at(source, unsigned(std::floor(x + 0.5)), unsigned(std::floor(y + 0.5)));
                    EXPECT_EQ(at(*result, i, j), p) << i << "," << j;
                    continue;
                }
                if (method == Vellora::Bilinear)
                    referenceBilinear(source, float(x), float(y), sample);
                else
                    BicubicSample<GetPixelAsFloatRGBABlankPremultiplied>(source, float(x), float(y), sample);
                EXPECT_LE(sampleDistance(at(*result, i, j), stored(sample)), 1) << method << " at " << i << "," << j;
            }
    }
}

TEST(TransformTest, BlankFetchIsTransparentOutsideTheImage)
{
    const Image source = noise(4, 3, 7);
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 4; ++x) {
            float blank[4], clamped[4];
            GetPixelAsFloatRGBABlankPremultiplied(source, int(x), int(y), blank);
            GetPixelAsFloatRGBAPremultiplied(source, int(x), int(y), clamped);
            EXPECT_TRUE(std::equal(blank, blank + 4, clamped)) << x << "," << y;
        }
    const int outside[][2] = {{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {std::numeric_limits<int>::min(), 1}};
    for (const auto& point : outside) {
        float v[4] = {1, 1, 1, 1};
        GetPixelAsFloatRGBABlankPremultiplied(source, point[0], point[1], v);
        EXPECT_EQ(v[0] + v[1] + v[2] + v[3], 0.0f) << point[0] << "," << point[1];
    }
}

// Half a pixel to the right: the first column mixes the source's first pixel
// with the transparent outside. Premultiplied, the colour stays; only alpha halves.
// Nearest neighbour leaves a column that no source pixel reaches transparent.
TEST(TransformTest, EdgesMixWithTransparentBlack)
{
    const Image source = filled(6, 2, {40000, 20000, 10000, Full});
    const ImagePtr bilinear =
        transformed(source, 1.0, TransformSize::Keep, Vellora::Bilinear, affine(1, 0, 0.5, 0, 1, 0));
    const Pixel edge = at(*bilinear, 0, 0);
    EXPECT_EQ(edge[3], 32767);
    EXPECT_LE(sampleDistance({edge[0], edge[1], edge[2], 0}, {40000, 20000, 10000, 0}), 1);
    EXPECT_LE(sampleDistance(at(*bilinear, 3, 1), {40000, 20000, 10000, Full}), 1);

    const ImagePtr nearest =
        transformed(source, 1.0, TransformSize::Keep, Vellora::NearestNeighbor, affine(1, 0, 1, 0, 1, 0));
    for (unsigned int y = 0; y < 2; ++y) {
        EXPECT_EQ(at(*nearest, 0, y), (Pixel{0, 0, 0, 0}));
        EXPECT_EQ(at(*nearest, 1, y), at(source, 0, y));
        EXPECT_EQ(at(*nearest, 5, y), at(source, 4, y));
    }
}

// A quarter turn about the origin puts the picture left of it: the extent's
// left is negative and output pixel (0, 0) is its top-left corner.
TEST(TransformTest, ExpandedExtentStartsAtTheMappedCorners)
{
    const Image source = noise(4, 3, 9);
    const TransformMatrix quarter = affine(0, -1, 0, 1, 0, 0); // (x, y) -> (-y, x)

    RectT<float> extent(1, 2, 3, 4);
    CalculateTransformOutputBoundingRect(4, 3, 1.0f, TransformSize::Expand, quarter, extent);
    EXPECT_EQ(extent, RectT<float>(-3, 0, 3, 4));
    // At half scale an 8 x 6 image stands for 16 x 12 in full resolution.
    CalculateTransformOutputBoundingRect(8, 6, 0.5f, TransformSize::Expand, quarter, extent);
    EXPECT_EQ(extent, RectT<float>(-6, 0, 6, 8));
    CalculateTransformOutputBoundingRect(4, 3, 2.0f, TransformSize::Keep, quarter, extent);
    EXPECT_EQ(extent, RectT<float>(0, 0, 4, 3));
    // An unknown mode leaves the rectangle as it was.
    CalculateTransformOutputBoundingRect(4, 3, 1.0f, TransformSize(7), quarter, extent);
    EXPECT_EQ(extent, RectT<float>(0, 0, 4, 3));

    for (FilterMethod method : AllMethods) {
        Rect written;
        const ImagePtr result = transformed(source, 1.0, TransformSize::Expand, method, quarter, &written);
        ASSERT_EQ(result->width, 3u);
        ASSERT_EQ(result->height, 4u);
        EXPECT_EQ(written, Rect(0, 0, 3, 4));
        // Output (i, j) is source (j, 2 - i).
        for (unsigned int j = 0; j < 4; ++j)
            for (unsigned int i = 0; i < 3; ++i) {
                Pixel expected = at(source, j, 2 - i);
                // Nearest neighbour copies whole pixels; the filters store alpha 0 as transparent black.
                if (expected[3] == 0 && method != Vellora::NearestNeighbor)
                    expected = {0, 0, 0, 0};
                EXPECT_LE(sampleDistance(at(*result, i, j), expected), method == Vellora::NearestNeighbor ? 0 : 1)
                    << method << " at " << i << "," << j;
            }
    }
}

// At a render scale the images are smaller while the matrix stays in full
// resolution: the picture must land where the full-resolution result has it.
TEST(TransformTest, RenderScaleKeepsThePlacement)
{
    const TransformMatrix turn = rotation(30, 40, 25);
    const Image full = filled(80, 50, {30000, 50000, 20000, Full});
    const Image half = filled(40, 25, {30000, 50000, 20000, Full});
    for (FilterMethod method : {Vellora::NearestNeighbor, Vellora::Bilinear}) {
        const ImagePtr big = transformed(full, 1.0, TransformSize::Expand, method, turn);
        const ImagePtr small = transformed(half, 0.5, TransformSize::Expand, method, turn);
        ASSERT_EQ(small->width, big->width / 2);
        ASSERT_EQ(small->height, big->height / 2);
        // Coverage of each small pixel against the mean coverage of its 2 x 2 block,
        // away from the picture's corners (they touch the extent's border).
        for (unsigned int y = 2; y + 2 < small->height; ++y)
            for (unsigned int x = 2; x + 2 < small->width; ++x) {
                double block = 0;
                for (unsigned int dy = 0; dy < 2; ++dy)
                    for (unsigned int dx = 0; dx < 2; ++dx)
                        block += at(*big, 2 * x + dx, 2 * y + dy)[3] / 4.0;
                EXPECT_LE(std::abs(double(at(*small, x, y)[3]) - block), 0.55 * Full)
                    << method << " at " << x << "," << y;
            }
    }
}

TEST(TransformTest, WideQuads)
{
    struct Case {
        const char* name;
        TransformQuad quad;
        bool wide;
    };
    const Case cases[] = {
        {"unit square", {{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0.5}}}, false},
        {"1.5 wide", {{{0, 0}, {1.5, 0}, {0, 1}, {1.5, 1}, {0.75, 0.5}}}, false},
        {"1.6 wide", {{{0, 0}, {1.6, 0}, {0, 1}, {1.6, 1}, {0.8, 0.5}}}, true},
        {"1.6 high, seen on the diagonals", {{{0, 0}, {1, 0}, {0, 1.6}, {1, 1.6}, {0.5, 0.8}}}, true},
        {"turned unit square", {{{0, 0}, {0.7, -0.7}, {0.7, 0.7}, {1.4, 0}, {0.7, 0}}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWideQuad(c.quad), c.wide) << c.name;
}

// A one-pixel checkerboard shrunk ten times averages to mid grey where a single
// sample per pixel would give black or white; a flat colour keeps its colour
// even on partly covered pixels (the average is premultiplied).
TEST(TransformTest, ShrinkingAveragesTheFootprint)
{
    Image board(200, 200);
    for (unsigned int y = 0; y < 200; ++y)
        for (unsigned int x = 0; x < 200; ++x) {
            const unsigned short v = (x + y) % 2 ? Full : 0;
            put(board, x, y, {v, v, v, Full});
        }
    for (FilterMethod method : {Vellora::Bilinear, Vellora::Bicubic}) {
        const ImagePtr result = transformed(board, 1.0, TransformSize::Expand, method, affine(0.1, 0, 0, 0, 0.1, 0));
        ASSERT_EQ(result->width, 20u);
        for (unsigned int y = 1; y < 19; ++y)
            for (unsigned int x = 1; x < 19; ++x) {
                EXPECT_NEAR(at(*result, x, y)[0], Full / 2, Full * 0.06) << method << " at " << x << "," << y;
                EXPECT_EQ(at(*result, x, y)[3], Full);
            }
    }

    const Pixel colour = {50000, 12000, 30000, Full};
    const Image flat = filled(300, 200, colour);
    for (FilterMethod method : {Vellora::Bilinear, Vellora::Bicubic}) {
        const ImagePtr result = transformed(flat, 1.0, TransformSize::Expand, method, perspectiveShrink());
        unsigned int partial = 0;
        for (unsigned int y = 0; y < result->height; ++y)
            for (unsigned int x = 0; x < result->width; ++x) {
                const Pixel p = at(*result, x, y);
                if (p[3] == 0)
                    continue;
                partial += p[3] < Full - 1;
                // A partly covered pixel keeps the colour; tiny alphas leave little precision.
                const int tolerance = p[3] > 2000 ? 40 : 2000;
                EXPECT_LE(sampleDistance({p[0], p[1], p[2], 0}, {colour[0], colour[1], colour[2], 0}), tolerance)
                    << method << " at " << x << "," << y << " alpha " << p[3];
            }
        EXPECT_GT(partial, 100u);
    }
}

TEST(TransformTest, ZeroOrUnusableScaleLeavesTheResultAlone)
{
    const Image source = noise(5, 5, 11);
    for (double scale : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        ImagePtr result = std::make_shared<const Image>(noise(2, 2, 1));
        const Image* before = result.get();
        const Rect written = Transform(source, Rect(0, 0, 5, 5), scale, TransformSize::Keep, Vellora::Bilinear,
                                       TransformMatrix::Identity(), result);
        EXPECT_TRUE(written.isInvalid()) << scale;
        EXPECT_EQ(result.get(), before) << scale;
    }
}

// No usable inverse: a transparent image of the extent, or an empty one when
// the extent itself cannot be had; never a huge allocation.
TEST(TransformTest, DegenerateMatricesGiveTransparentOrEmptyResults)
{
    const Image source = noise(16, 12, 13, false);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    TransformMatrix horizon; // w reaches 0 at the corner (16, 0)
    horizon << 1, 0, 0, 0, 1, 0, -1.0 / 16, 0, 1;

    struct Case {
        const char* name;
        TransformMatrix matrix;
        TransformSize size;
        unsigned int width;
        unsigned int height;
    };
    const Case cases[] = {
        {"zero, kept", TransformMatrix::Zero(), TransformSize::Keep, 16, 12},
        {"zero, expanded", TransformMatrix::Zero(), TransformSize::Expand, 0, 0},
        {"rank one", affine(1, 1, 0, 1, 1, 0), TransformSize::Expand, 28, 28},
        {"tiny determinant", affine(1e-7, 0, 0, 0, 1e-7, 0), TransformSize::Keep, 16, 12},
        {"not a number", affine(1, nan, 0, 0, 1, 0), TransformSize::Keep, 16, 12},
        {"not a number, expanded", affine(1, nan, 0, 0, 1, 0), TransformSize::Expand, 0, 0},
        {"infinite", affine(inf, 0, 0, 0, 1, 0), TransformSize::Expand, 0, 0},
        {"corner on the horizon", horizon, TransformSize::Expand, 0, 0},
        {"beyond the image limit", affine(1e5, 0, 0, 0, 1e5, 0), TransformSize::Expand, 0, 0},
    };
    for (const Case& c : cases)
        for (FilterMethod method : AllMethods) {
            const ImagePtr result = transformed(source, 1.0, c.size, method, c.matrix);
            ASSERT_TRUE(result) << c.name;
            EXPECT_EQ(result->width, c.width) << c.name;
            EXPECT_EQ(result->height, c.height) << c.name;
            EXPECT_TRUE(allTransparent(*result)) << c.name << " " << method;
        }

    RectT<float> extent(1, 1, 1, 1);
    CalculateTransformOutputBoundingRect(16, 12, 1.0f, TransformSize::Expand, affine(1e5, 0, 0, 0, 1e5, 0), extent);
    EXPECT_EQ(extent, RectT<float>());

    // On the incremental path the recomputed region becomes transparent too.
    ImagePtr result = std::make_shared<const Image>(noise(16, 12, 2, false));
    const Rect written = Transform(source, Rect(2, 2, 3, 3), 1.0, TransformSize::Keep, Vellora::Bilinear,
                                   TransformMatrix::Zero(), result);
    ASSERT_EQ(result->width, 16u);
    for (int y = written.top(); y < written.bottom(); ++y)
        for (int x = written.left(); x < written.right(); ++x)
            EXPECT_EQ(at(*result, unsigned(x), unsigned(y)), (Pixel{0, 0, 0, 0}));
}

TEST(TransformTest, UnknownMethodOrSize)
{
    const Image source = noise(6, 4, 17);
    Rect written;
    const ImagePtr unknownMethod =
        transformed(source, 1.0, TransformSize::Keep, FilterMethod(3), TransformMatrix::Identity(), &written);
    EXPECT_EQ(unknownMethod->width, 6u);
    EXPECT_EQ(unknownMethod->height, 4u);
    EXPECT_TRUE(allTransparent(*unknownMethod));
    EXPECT_EQ(written, Rect(0, 0, 6, 4));

    const ImagePtr unknownSize =
        transformed(source, 1.0, TransformSize(2), Vellora::Bilinear, TransformMatrix::Identity(), &written);
    EXPECT_EQ(unknownSize->width, 0u);
    EXPECT_EQ(unknownSize->height, 0u);
    EXPECT_EQ(written, Rect(0, 0, 0, 0));
}

// Change part of the source and update the earlier result: it must equal a full
// computation of the changed source, and only the returned region may change.
TEST(TransformTest, IncrementalUpdateMatchesAFullComputation)
{
    struct Case {
        const char* name;
        TransformMatrix matrix;
        double scale;
    };
    const Case cases[] = {
        {"rotation", rotation(10, 30, 20), 1.0},
        {"perspective shrink", perspectiveShrink(), 1.0},
        {"rotation at half scale", rotation(-25, 60, 40), 0.5},
    };
    const Rect changed(20, 12, 9, 7);
    for (const Case& c : cases)
        for (FilterMethod method : AllMethods) {
            const Image before = noise(60, 40, 19);
            Image after = before;
            const Image patch = noise(changed.width(), changed.height(), 23);
            for (int y = 0; y < changed.height(); ++y)
                for (int x = 0; x < changed.width(); ++x)
                    put(after, unsigned(changed.left() + x), unsigned(changed.top() + y),
                        at(patch, unsigned(x), unsigned(y)));

            ImagePtr result = transformed(before, c.scale, TransformSize::Keep, method, c.matrix);
            const Image earlier = *result;
            const Image* reused = result.get();
            const Rect written = Transform(after, changed, c.scale, TransformSize::Keep, method, c.matrix, result);
            EXPECT_EQ(result.get(), reused) << c.name << " " << method;
            EXPECT_TRUE(samePixels(*result, *transformed(after, c.scale, TransformSize::Keep, method, c.matrix)))
                << c.name << " " << method;
            EXPECT_LT(std::int64_t(written.width()) * written.height(), std::int64_t(result->width) * result->height / 2)
                << c.name << " " << method;
            for (unsigned int y = 0; y < result->height; ++y)
                for (unsigned int x = 0; x < result->width; ++x)
                    if (!written.contains(QPoint(int(x), int(y)))) {
                        ASSERT_EQ(at(*result, x, y), at(earlier, x, y)) << c.name << " " << method;
                    }
        }
}

TEST(TransformTest, IncrementalPathNeverWritesASharedImage)
{
    const Image source = noise(30, 20, 29);
    const TransformMatrix turn = rotation(15, 15, 10);

    // A valid region without a result computes everything.
    ImagePtr result;
    Rect written = Transform(source, Rect(3, 3, 2, 2), 1.0, TransformSize::Keep, Vellora::Bilinear, turn, result);
    ASSERT_TRUE(result);
    EXPECT_EQ(written, Rect(0, 0, 30, 20));
    const Image full = *result;

    // Someone else holds the result: it stays as it was, the update goes to a copy.
    Image poisoned = full;
    poisoned.Fill(1, 2, 3, 4);
    result = std::make_shared<const Image>(poisoned);
    const ImagePtr other = result;
    written = Transform(source, Rect(3, 3, 2, 2), 1.0, TransformSize::Keep, Vellora::Bilinear, turn, result);
    EXPECT_NE(result.get(), other.get());
    EXPECT_TRUE(samePixels(*other, poisoned));
    EXPECT_EQ(at(*result, 29, 19), (Pixel{1, 2, 3, 4}));
    for (int y = written.top(); y < written.bottom(); ++y)
        for (int x = written.left(); x < written.right(); ++x)
            EXPECT_EQ(at(*result, unsigned(x), unsigned(y)), at(full, unsigned(x), unsigned(y)));

    // The result is the source itself: the source must not change under the reading.
    ImagePtr self = std::make_shared<const Image>(source);
    written = Transform(*self, Rect(0, 0, 30, 20), 1.0, TransformSize::Keep, Vellora::Bilinear, turn, self);
    EXPECT_TRUE(samePixels(*self, full));
}

// An affine matrix skips the quad corners when no quad can be wide; a matrix
// with a vanishing perspective term goes the general way and must agree.
TEST(TransformTest, AffineShortcutAgreesWithTheGeneralPath)
{
    const Image source = noise(120, 90, 37);
    const TransformMatrix affineTurn = rotation(20, 60, 45) * affine(1.2, 0, 0, 0, 1.2, 0);
    TransformMatrix nearlyAffine = affineTurn;
    nearlyAffine(2, 0) = 1e-13;
    for (FilterMethod method : {Vellora::Bilinear, Vellora::Bicubic}) {
        const ImagePtr shortcut = transformed(source, 1.0, TransformSize::Expand, method, affineTurn);
        const ImagePtr general = transformed(source, 1.0, TransformSize::Expand, method, nearlyAffine);
        ASSERT_EQ(shortcut->width, general->width);
        ASSERT_EQ(shortcut->height, general->height);
        int largest = 0;
        for (unsigned int y = 0; y < general->height; ++y)
            for (unsigned int x = 0; x < general->width; ++x)
                largest = std::max(largest, sampleDistance(at(*shortcut, x, y), at(*general, x, y)));
        EXPECT_LE(largest, 1) << method;
    }
}

TEST(TransformTest, ResultDoesNotDependOnTheThreadCount)
{
    const Image source = noise(300, 200, 31);
    const TransformMatrix matrices[] = {rotation(33, 150, 100), perspectiveShrink()};
    for (const TransformMatrix& matrix : matrices)
        for (FilterMethod method : AllMethods) {
            const ImagePtr parallel = transformed(source, 1.0, TransformSize::Expand, method, matrix);
            ImagePtr serial;
            tbb::task_arena one(1);
            one.execute([&] { serial = transformed(source, 1.0, TransformSize::Expand, method, matrix); });
            EXPECT_TRUE(samePixels(*parallel, *serial)) << method;
        }
}

TEST(TransformTest, ProjectCornerBoundsWorksAtTheRenderScale)
{
    const TransformMatrix shift = affine(2, 0, 10, 0, 3, -4);
    EXPECT_EQ(ProjectCornerBounds(shift, Rect(1, 2, 3, 4), 1.0), RectT<float>(12, 2, 6, 12));
    // At scale 0.5 the rectangle is in half-size pixels; the offsets shrink with it.
    EXPECT_EQ(ProjectCornerBounds(shift, Rect(1, 2, 3, 4), 0.5), RectT<float>(7, 4, 6, 12));
    const RectT<float> lost = ProjectCornerBounds(TransformMatrix::Zero(), Rect(0, 0, 2, 2), 1.0);
    EXPECT_TRUE(std::isnan(lost.left()));
}

TEST(TransformTest, StrongShrinkStaysWithinItsFootprint)
{
    // A 1/32 shrink: each output pixel averages exactly its own 32 x 32 block of
    // the source; a footprint off by half a pixel would mix in 3 % of the neighbours.
    Image source(256, 256);
    for (unsigned int y = 0; y < 256; ++y)
        for (unsigned int x = 0; x < 256; ++x) {
            const unsigned short v = ((x / 32) + (y / 32)) % 2 ? Full : 0;
            put(source, x, y, {v, v, v, Full});
        }
    const ImagePtr result =
        transformed(source, 1.0, TransformSize::Expand, Vellora::Bilinear, affine(1.0 / 32, 0, 0, 0, 1.0 / 32, 0));
    ASSERT_EQ(result->width, 8u);
    for (unsigned int y = 1; y < 7; ++y)
        for (unsigned int x = 1; x < 7; ++x)
            EXPECT_NEAR(at(*result, x, y)[0], (x + y) % 2 ? Full : 0, Full * 0.01) << x << "," << y;
}
