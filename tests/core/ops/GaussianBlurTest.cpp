// Gaussian blur: the processor path bit for bit against plain loops over the
// taps, the kernel shape, the edge rules, cancellation, and the PoCL device
// against the processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/ops/GaussianBlur.h"
#include "core/ops/PixelOpenCL.h"
#include "tests/support/TestImages.h"
#include "tests/support/ThreadWaits.h"

using Vellora::Image;
using Vellora::RunStatus;

namespace {

using Pixel = std::array<unsigned short, 4>;

constexpr unsigned short Full = 65535;
const GaussianEdge Edges[] = {GaussianEdge::Clamp, GaussianEdge::Blank, GaussianEdge::Repeat};

std::string edgeName(GaussianEdge edge)
{
    switch (edge) {
    case GaussianEdge::Clamp:
        return "clamp";
    case GaussianEdge::Blank:
        return "blank";
    case GaussianEdge::Repeat:
        return "repeat";
    }
    return "edge " + std::to_string(int(edge));
}

Pixel at(const Image& image, unsigned int x, unsigned int y)
{
    const unsigned short* p = image.data + image.pixelOffset(x, y);
    return {p[0], p[1], p[2], p[3]};
}

void set(Image& image, unsigned int x, unsigned int y, Pixel pixel)
{
    std::copy(pixel.begin(), pixel.end(), image.data + image.pixelOffset(x, y));
}

Image uniform(unsigned int width, unsigned int height, Pixel pixel)
{
    Image image(width, height);
    image.Fill(pixel[0], pixel[1], pixel[2], pixel[3]);
    return image;
}

// Deterministic noise over every sample value, transparent and opaque alpha included.
Image noise(unsigned int width, unsigned int height, std::uint32_t seed)
{
    VelloraTest::NoiseOptions options;
    options.extremes = true;
    return VelloraTest::NoiseImage(width, height, seed, options);
}

ColorProfileHash someHash()
{
    ColorProfileHash hash;
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = (unsigned char)(0x30 + i);
    return hash;
}

bool samePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height && a.byteSize == b.byteSize
        && (a.byteSize == 0 || std::equal(a.data, a.data + a.byteSize / 2, b.data));
}

bool allZero(const Image& image)
{
    return std::all_of(image.data, image.data + image.byteSize / 2, [](unsigned short s) { return s == 0; });
}

int largestDifference(const Image& a, const Image& b)
{
    int largest = 0;
    for (std::uint64_t i = 0; i < a.byteSize / 2; ++i)
        largest = std::max(largest, std::abs(int(a.data[i]) - int(b.data[i])));
    return largest;
}

// ---------------------------------------------------------------------------
// The blur written as plainly as possible: the kernel of a radius, then each
// pass one sum over the taps per sample in double, rounded half away from zero.

std::vector<double> plainWeights(float radius)
{
    const float reach = radius + 1.0f;
    const float sigma = float(double(reach) / 3.0348542587702925);
    const int half = int(3.0f * sigma + 1.0f);
    std::vector<double> weights;
    double sum = 0.0;
    for (int i = -half; i <= half; ++i) {
        double w = 0.0;
        if (std::abs(i) <= reach)
            w = std::exp(-double(i) * i / (2.0 * sigma * sigma))
                - std::exp(-double(reach) * reach / (2.0 * sigma * sigma));
        weights.push_back(w);
        sum += w;
    }
    for (double& w : weights)
        w /= sum;
    return weights;
}

// The pixel at `index` of a line of `length` pixels; -1 means transparent black.
long sourceIndex(long index, long length, GaussianEdge edge)
{
    if (index >= 0 && index < length)
        return index;
    if (edge == GaussianEdge::Clamp)
        return std::clamp(index, 0L, length - 1);
    if (edge == GaussianEdge::Blank)
        return -1;
    return ((index % length) + length) % length;
}

Image plainPass(const Image& image, float radius, GaussianEdge edge, bool vertical)
{
    const std::vector<double> weights = plainWeights(radius);
    const long half = long(weights.size() / 2);
    Image result(image.width, image.height);
    const long length = vertical ? image.height : image.width;
    for (unsigned int y = 0; y < image.height; ++y) {
        for (unsigned int x = 0; x < image.width; ++x) {
            const long position = vertical ? y : x;
            double sums[4] = {0, 0, 0, 0};
            for (long j = 0; j < long(weights.size()); ++j) {
                const long from = sourceIndex(position - half + j, length, edge);
                if (from < 0)
                    continue;
                const Pixel p = vertical ? at(image, x, unsigned(from)) : at(image, unsigned(from), y);
                for (int c = 0; c < 4; ++c)
                    sums[c] += weights[std::size_t(j)] * double(p[std::size_t(c)]);
            }
            Pixel out;
            for (int c = 0; c < 4; ++c)
                out[std::size_t(c)] = (unsigned short)std::min(std::round(sums[c]), 65535.0);
            set(result, x, y, out);
        }
    }
    return result;
}

Image plainBlur(const Image& image, float radiusX, float radiusY, GaussianEdge edge)
{
    Image result = image;
    if (radiusX > -1.0f)
        result = plainPass(result, radiusX, edge, false);
    if (radiusY > -1.0f)
        result = plainPass(result, radiusY, edge, true);
    return result;
}

struct Size {
    unsigned int width;
    unsigned int height;
};

struct Radii {
    float x;
    float y;
};

// Sizes that leave every kind of remainder of the vector blocks and column
// strips, lines of one pixel, and images smaller than the kernel.
const Size Sizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {17, 5}, {33, 19}, {40, 70}, {3, 150}, {130, 2}};
const Radii RadiiCases[] = {{1, 1}, {0.5f, 3}, {6, 0}, {-1, 4}, {2.5f, -3}, {12, 12}, {0, 0.25f}, {-0.5f, 1.5f}};

} // namespace

TEST(GaussianBlurTest, SampleSizeFollowsTheReach)
{
    struct Case {
        float radiusX;
        float radiusY;
        QSize taps;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {0, 17, {3, 37}},      {1, 10, {5, 23}},     {0.5f, 2, {5, 7}},   {200, 50, {399, 103}},
        {-0.5f, -0.99f, {3, 3}}, // still blurring: reach below 1
        {-1, -7, {1, 1}},       // switched off: only the pixel itself
        {nan, 3, {1, 9}},       {10000, inf, {19775, 19775}}, {1.0e30f, 5, {19775, 13}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GaussianSampleSize(c.radiusX, c.radiusY), c.taps) << c.radiusX << " " << c.radiusY;
}

TEST(GaussianBlurTest, ProcessorMatchesThePlainSumsBitForBit)
{
    for (const Size& size : Sizes) {
        const Image source = noise(size.width, size.height, size.width * 31 + size.height);
        for (const Radii& radii : RadiiCases) {
            for (GaussianEdge edge : Edges) {
                const Image blurred = GaussianBlur_CPU(source, radii.x, radii.y, edge, RunStatus());
                EXPECT_TRUE(samePixels(blurred, plainBlur(source, radii.x, radii.y, edge)))
                    << size.width << "x" << size.height << " radii " << radii.x << ", " << radii.y << " "
                    << edgeName(edge);
            }
        }
    }
}

TEST(GaussianBlurTest, ZeroRadiiCopyAndBlurredResultsLoseTheProfile)
{
    Image source = noise(12, 7, 3);
    source.colorProfileHash = someHash();
    source.raw = true;
    for (GaussianEdge edge : Edges) {
        const Image copy = GaussianBlur_CPU(source, 0, 0, edge, RunStatus());
        EXPECT_TRUE(samePixels(copy, source));
        EXPECT_EQ(copy.colorProfileHash, source.colorProfileHash);
        EXPECT_TRUE(copy.raw);

        // Both axes switched off: an unchanged copy as well.
        const Image off = GaussianBlur_CPU(source, -1, -2, edge, RunStatus());
        EXPECT_TRUE(samePixels(off, source));
        EXPECT_EQ(off.colorProfileHash, source.colorProfileHash);

        const Image blurred = GaussianBlur_CPU(source, 0, 1, edge, RunStatus());
        EXPECT_EQ(blurred.width, source.width);
        EXPECT_EQ(blurred.height, source.height);
        EXPECT_EQ(blurred.colorProfileHash, ColorProfileHash{});
        EXPECT_FALSE(blurred.raw);
    }
    EXPECT_EQ(GaussianBlur_CPU(Image(), 3, 3, GaussianEdge::Clamp, RunStatus()).width, 0u);
}

TEST(GaussianBlurTest, UniformImagesStayUnchangedExceptAtBlankBorders)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    const Pixel colour = {1000, 30000, 65535, 65535};
    const Image source = uniform(64, 48, colour);
    const float radii[] = {0.5f, 1, 5, 17, 50};
    for (float radius : radii) {
        for (GaussianEdge edge : {GaussianEdge::Clamp, GaussianEdge::Repeat}) {
            EXPECT_TRUE(samePixels(GaussianBlur_CPU(source, radius, radius, edge, RunStatus()), source))
                << radius << " " << edgeName(edge);
            EXPECT_TRUE(samePixels(GaussianBlur(source, radius, radius, edge, RunStatus()), source))
                << "device " << radius << " " << edgeName(edge);
        }
    }

    // Transparent black flows in from outside: corners lose most, the middle of
    // an edge less, pixels beyond the reach nothing.
    for (bool device : {false, true}) {
        const Image blank = device ? GaussianBlur(source, 5, 5, GaussianEdge::Blank, RunStatus())
                                   : GaussianBlur_CPU(source, 5, 5, GaussianEdge::Blank, RunStatus());
        const Pixel corner = at(blank, 0, 0);
        const Pixel edgeMiddle = at(blank, 32, 0);
        EXPECT_LT(corner[3], edgeMiddle[3]) << device;
        EXPECT_LT(edgeMiddle[3], Full) << device;
        EXPECT_LT(corner[1], colour[1]) << device;
        EXPECT_EQ(at(blank, 32, 24), colour) << device;
        // Radius 5 reaches 6 pixels, where the weight has fallen to 0.
        EXPECT_EQ(at(blank, 5, 5), colour) << device;
        EXPECT_NE(at(blank, 4, 24), colour) << device;
    }
}

TEST(GaussianBlurTest, SinglePixelSpreadsOverItsNeighboursOnly)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    Image source(9, 9);
    set(source, 4, 4, {Full, Full, Full, Full});

    // R = 2: offset i weighs 100^(-(i/2)^2) - 1/100, so offsets +-2 weigh nothing.
    const double centre = 1.0 - 0.01;
    const double side = std::pow(100.0, -0.25) - 0.01;
    const double w0 = centre / (centre + 2 * side);
    const double w1 = side / (centre + 2 * side);
    const double row0 = std::round(Full * w0);
    const double row1 = std::round(Full * w1);
    const double expected[3] = {std::round(row1 * w1), std::round(row1 * w0), std::round(row0 * w0)};

    for (bool device : {false, true}) {
        const Image blurred = device ? GaussianBlur(source, 1, 1, GaussianEdge::Blank, RunStatus())
                                     : GaussianBlur_CPU(source, 1, 1, GaussianEdge::Blank, RunStatus());
        double alpha = 0;
        for (unsigned int y = 0; y < 9; ++y) {
            for (unsigned int x = 0; x < 9; ++x) {
                const Pixel p = at(blurred, x, y);
                const int dx = std::abs(int(x) - 4);
                const int dy = std::abs(int(y) - 4);
                if (dx > 1 || dy > 1) {
                    EXPECT_EQ(p, (Pixel{0, 0, 0, 0})) << x << "," << y << " device " << device;
                    continue;
                }
                // Corners, edge neighbours (either axis) and the centre.
                const double value = expected[2 - dx - dy];
                EXPECT_EQ(p[0], p[3]);
                EXPECT_NEAR(double(p[3]), value, device ? 1.0 : 0.0) << x << "," << y << " device " << device;
                alpha += p[3];
            }
        }
        // Nine roundings away from the pixel's own alpha at most.
        EXPECT_NEAR(alpha, double(Full), 9.0) << device;
    }
}

TEST(GaussianBlurTest, EachRadiusActsOnItsOwnAxis)
{
    // Rows all alike: a vertical blur changes nothing, a horizontal one does.
    Image columns(30, 20);
    Image rows(30, 20);
    for (unsigned int y = 0; y < 20; ++y) {
        for (unsigned int x = 0; x < 30; ++x) {
            const auto c = (unsigned short)((x * 7919u) % 65536u);
            const auto r = (unsigned short)((y * 7919u) % 65536u);
            set(columns, x, y, {c, c, c, Full});
            set(rows, x, y, {r, r, r, Full});
        }
    }
    for (GaussianEdge edge : Edges) {
        const Image vertical = GaussianBlur_CPU(columns, 0, 5, edge, RunStatus());
        const Image horizontal = GaussianBlur_CPU(rows, 5, 0, edge, RunStatus());
        if (edge == GaussianEdge::Blank) {
            // Only the rows or columns within the reach of the border fade.
            EXPECT_EQ(at(vertical, 3, 10), at(columns, 3, 10));
            EXPECT_EQ(at(horizontal, 15, 4), at(rows, 15, 4));
        } else {
            EXPECT_TRUE(samePixels(vertical, columns)) << edgeName(edge);
            EXPECT_TRUE(samePixels(horizontal, rows)) << edgeName(edge);
        }
        EXPECT_FALSE(samePixels(GaussianBlur_CPU(columns, 5, 0, edge, RunStatus()), columns)) << edgeName(edge);
        EXPECT_FALSE(samePixels(GaussianBlur_CPU(rows, 0, 5, edge, RunStatus()), rows)) << edgeName(edge);
    }
}

TEST(GaussianBlurTest, RepeatWrapsAroundWhereClampHoldsTheEdge)
{
    Image source(20, 3);
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 10; x < 20; ++x)
            set(source, x, y, {Full, Full, Full, Full});
    for (unsigned int y = 0; y < 3; ++y)
        for (unsigned int x = 0; x < 10; ++x)
            set(source, x, y, {0, 0, 0, Full});

    const Image repeated = GaussianBlur_CPU(source, 2, 0, GaussianEdge::Repeat, RunStatus());
    const Image clamped = GaussianBlur_CPU(source, 2, 0, GaussianEdge::Clamp, RunStatus());
    // The leftmost column mixes with the white right end, the rightmost with the black left end.
    EXPECT_GT(at(repeated, 0, 1)[0], 0);
    EXPECT_LT(at(repeated, 19, 1)[0], Full);
    EXPECT_EQ(at(clamped, 0, 1)[0], 0);
    EXPECT_EQ(at(clamped, 19, 1)[0], Full);
    // Wrapping makes the picture symmetric about both of its boundaries.
    EXPECT_EQ(int(at(repeated, 0, 1)[0]) + int(at(repeated, 19, 1)[0]), int(Full));
}

TEST(GaussianBlurTest, RadiiBeyondTheLimitOrNotANumber)
{
    const Image source = noise(6, 5, 9);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Image limited = GaussianBlur_CPU(source, 10000, -1, GaussianEdge::Repeat, RunStatus());
    EXPECT_FALSE(samePixels(limited, source));
    EXPECT_TRUE(samePixels(GaussianBlur_CPU(source, inf, nan, GaussianEdge::Repeat, RunStatus()), limited));
    EXPECT_TRUE(samePixels(GaussianBlur_CPU(source, 1.0e30f, -1, GaussianEdge::Repeat, RunStatus()), limited));
    // NaN on both axes blurs nothing.
    EXPECT_TRUE(samePixels(GaussianBlur_CPU(source, nan, nan, GaussianEdge::Clamp, RunStatus()), source));
}

TEST(GaussianBlurTest, StatusReadBeforeTheProcessorPasses)
{
    const Image source = noise(20, 10, 4);
    Vellora::ThreadedOperationStatus stopped{1};
    // The processor path alone: nothing is computed, the result is empty.
    const Image cancelled = GaussianBlur_CPU(source, 3, 3, GaussianEdge::Clamp, RunStatus{&stopped});
    EXPECT_EQ(cancelled.width, 0u);
    EXPECT_EQ(cancelled.height, 0u);
    // Without a device the device job still made its zero-filled result.
    const Image tried = GaussianBlur(source, 3, 3, GaussianEdge::Clamp, RunStatus{&stopped});
    EXPECT_EQ(tried.width, source.width);
    EXPECT_EQ(tried.height, source.height);
    EXPECT_TRUE(allZero(tried));
    // A radius pair of zeros is a copy before anything else.
    EXPECT_TRUE(samePixels(GaussianBlur_CPU(source, 0, 0, GaussianEdge::Clamp, RunStatus{&stopped}), source));

    Vellora::ThreadedOperationStatus running{0};
    EXPECT_TRUE(samePixels(GaussianBlur_CPU(source, 3, 3, GaussianEdge::Clamp, RunStatus{&running}),
                           GaussianBlur_CPU(source, 3, 3, GaussianEdge::Clamp, RunStatus())));
}

TEST(GaussianBlurTest, WithoutADeviceTheProcessorResultComesBack)
{
    const Image source = noise(50, 31, 8);
    for (GaussianEdge edge : Edges) {
        EXPECT_TRUE(samePixels(GaussianBlur(source, 3, 7, edge, RunStatus()),
                               GaussianBlur_CPU(source, 3, 7, edge, RunStatus())))
            << edgeName(edge);
    }
}

TEST(GaussianBlurTest, DeviceStaysWithinOneUnitOfTheProcessor)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    // Sizes beyond one slice of work items, and the small ones of the plain comparison.
    std::vector<Size> sizes(std::begin(Sizes), std::end(Sizes));
    sizes.push_back({301, 203});
    sizes.push_back({1000, 40});
    std::vector<Radii> radii(std::begin(RadiiCases), std::end(RadiiCases));
    radii.push_back({60, 35});
    // An edge value outside the three is read as Repeat on both paths.
    const GaussianEdge edges[] = {GaussianEdge::Clamp, GaussianEdge::Blank, GaussianEdge::Repeat, GaussianEdge(7)};
    for (const Size& size : sizes) {
        const Image source = noise(size.width, size.height, size.height * 17 + size.width);
        for (const Radii& r : radii) {
            for (GaussianEdge edge : edges) {
                const Image device = GaussianBlur(source, r.x, r.y, edge, RunStatus());
                const Image processor = GaussianBlur_CPU(source, r.x, r.y, edge, RunStatus());
                ASSERT_EQ(device.width, source.width);
                ASSERT_EQ(device.height, source.height);
                EXPECT_LE(largestDifference(device, processor), 1)
                    << size.width << "x" << size.height << " radii " << r.x << ", " << r.y << " " << edgeName(edge);
            }
        }
    }
    const Image source = noise(40, 30, 5);
    EXPECT_TRUE(samePixels(GaussianBlur_CPU(source, 4, 4, GaussianEdge(7), RunStatus()),
                           GaussianBlur_CPU(source, 4, 4, GaussianEdge::Repeat, RunStatus())));
}

TEST(GaussianBlurTest, CancelStopsTheDeviceJob)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    const Image source = noise(3000, 2000, 6);

    // Already at 1: one slice runs, then the job ends and nothing is computed on the processor.
    Vellora::ThreadedOperationStatus stopped{1};
    const Image early = GaussianBlur(source, 100, 100, GaussianEdge::Clamp, RunStatus{&stopped});
    EXPECT_EQ(early.width, source.width);
    EXPECT_EQ(early.height, source.height);
    EXPECT_TRUE(allZero(early));

    // Set once the blur was asked for, while it waits for the device this
    // test holds: the word is read as the job runs, not only when it starts.
    Vellora::ThreadedOperationStatus word{0};
    cl::Context context;
    cl::Program program;
    cl::Device device;
    PixelOpenCL::Guard held = PixelOpenCL::beginWork(context, program, device);
    ASSERT_TRUE(held);
    std::promise<pid_t> blurThread;
    Image late;
    std::thread blur([&] {
        blurThread.set_value(VelloraTest::CurrentThreadId());
        late = GaussianBlur(source, 100, 100, GaussianEdge::Repeat, RunStatus{&word});
    });
    EXPECT_TRUE(VelloraTest::WaitUntilAsleep(blurThread.get_future().get()));
    word = 1;
    held.reset();
    blur.join();
    EXPECT_EQ(late.width, source.width);
    EXPECT_EQ(late.height, source.height);
    EXPECT_TRUE(allZero(late));
}
