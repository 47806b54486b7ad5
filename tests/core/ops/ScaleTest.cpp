// Resampling: exact processor-path results, thread independence, the PoCL device
// against the processor, the device buffer form, and the silent fallbacks.
#include <gtest/gtest.h>

#include <QDir>

#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/ops/PixelOpenCL.h"
#include "core/ops/Scale.h"
#include "core/ops/Scale_p.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

using Vellora::FilterMethod;
using Vellora::Image;

namespace {

using Pixel = std::array<unsigned short, 4>;

constexpr unsigned short Full = 65535;

Image row(const std::vector<Pixel>& pixels)
{
    Image image(unsigned(pixels.size()), 1);
    for (std::size_t x = 0; x < pixels.size(); ++x)
        std::copy(pixels[x].begin(), pixels[x].end(), image.data + image.pixelOffset(unsigned(x), 0));
    return image;
}

// An opaque row whose red, green and blue all follow `levels` (0 ... 1).
Image greyRow(const std::vector<double>& levels)
{
    std::vector<Pixel> pixels;
    for (double level : levels) {
        const auto v = (unsigned short)std::lround(level * Full);
        pixels.push_back({v, v, v, Full});
    }
    return row(pixels);
}

Pixel at(const Image& image, unsigned int x, unsigned int y)
{
    const unsigned short* p = image.data + image.pixelOffset(x, y);
    return {p[0], p[1], p[2], p[3]};
}

// Deterministic noise with every kind of alpha, transparent included.
Image noise(unsigned int width, unsigned int height, std::uint32_t seed)
{
    VelloraTest::NoiseOptions options;
    options.alpha = VelloraTest::NoiseOptions::Alpha::Mixed;
    return VelloraTest::NoiseImage(width, height, seed, options);
}

bool samePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height && a.byteSize == b.byteSize
        && (a.byteSize == 0 || std::equal(a.data, a.data + a.byteSize / 2, b.data));
}

// The largest difference of alpha and of colour weighted by alpha, in 16-bit
// units. Colour is compared premultiplied: where a pixel is nearly transparent
// its colour is a quotient of tiny numbers and differs widely for no visible reason.
double largestDifference(const Image& a, const Image& b)
{
    double largest = 0;
    for (std::uint64_t p = 0; p < std::uint64_t(a.width) * a.height; ++p) {
        const unsigned short* x = a.data + p * 4;
        const unsigned short* y = b.data + p * 4;
        largest = std::max(largest, std::abs(double(x[3]) - double(y[3])));
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::abs(double(x[c]) * x[3] - double(y[c]) * y[3]) / 65535.0);
    }
    return largest;
}

ColorProfileHash someHash()
{
    ColorProfileHash hash;
    for (std::size_t i = 0; i < hash.size(); ++i)
        hash[i] = (unsigned char)(0xa0 + i);
    return hash;
}

Image scaledOnProcessor(const Image& image, unsigned int width, unsigned int height, FilterMethod method)
{
    Image result;
    Scale_CPU(image, result, width, height, method);
    return result;
}

// With the device unusable, every entry point still gives the processor's result.
void expectProcessorFallback()
{
    const Image source = noise(60, 40, 11);
    for (FilterMethod method : {Vellora::NearestNeighbor, Vellora::Bilinear, Vellora::Bicubic}) {
        Image result;
        EXPECT_FALSE(Scale_OpenCL(source, result, 25, 17, method)) << method;
        // The result was already replaced by one of the target size.
        EXPECT_EQ(result.width, 25u);
        EXPECT_EQ(result.height, 17u);
        EXPECT_TRUE(samePixels(Scale(source, 25, 17, method), scaledOnProcessor(source, 25, 17, method))) << method;
    }
}

struct Size {
    unsigned int width;
    unsigned int height;
};

} // namespace

TEST(ScaleTest, EmptySourceAndSameSizeGiveACopy)
{
    Image source = noise(7, 5, 1);
    source.colorProfileHash = someHash();
    source.raw = true;
    source.filters = 0x94949494;

    Image result = noise(3, 3, 2);
    Scale_CPU(source, result, 7, 5, Vellora::Bilinear);
    EXPECT_TRUE(samePixels(result, source));
    EXPECT_EQ(result.colorProfileHash, source.colorProfileHash);
    EXPECT_TRUE(result.raw);
    EXPECT_EQ(result.filters, source.filters);

    for (FilterMethod method : {Vellora::NearestNeighbor, Vellora::Bilinear, Vellora::Bicubic}) {
        const Image same = Scale(source, 7, 5, method);
        EXPECT_TRUE(samePixels(same, source));
        EXPECT_TRUE(same.raw);
        EXPECT_EQ(Scale(Image(), 100, 100, method).width, 0u);
        EXPECT_EQ(Scale(Image(), 100, 100, method).height, 0u);

        Image viaDevice;
        EXPECT_TRUE(Scale_OpenCL(source, viaDevice, 7, 5, method));
        EXPECT_TRUE(samePixels(viaDevice, source));
        EXPECT_EQ(viaDevice.colorProfileHash, source.colorProfileHash);
    }

    // A scaled result carries the source's hash but none of its RAW information.
    const Image scaled = Scale(source, 3, 2, Vellora::Bicubic);
    EXPECT_EQ(scaled.colorProfileHash, source.colorProfileHash);
    EXPECT_FALSE(scaled.raw);
}

TEST(ScaleTest, NearestNeighbourPicksWholePixels)
{
    const Image source = row({{1, 2, 3, 4}, {5, 6, 7, 8}});
    const Image doubled = scaledOnProcessor(source, 4, 1, Vellora::NearestNeighbor);
    ASSERT_EQ(doubled.width, 4u);
    // rx = 0.5: columns 0, 1, 1, and nearest(1.5) = 2 limited to the last column.
    EXPECT_EQ(at(doubled, 0, 0), (Pixel{1, 2, 3, 4}));
    EXPECT_EQ(at(doubled, 1, 0), (Pixel{5, 6, 7, 8}));
    EXPECT_EQ(at(doubled, 2, 0), (Pixel{5, 6, 7, 8}));
    EXPECT_EQ(at(doubled, 3, 0), (Pixel{5, 6, 7, 8}));

    // rx = 2.5 with no half-pixel offset: columns 0 and 3 (2.5 goes up).
    std::vector<Pixel> five;
    for (unsigned short i = 0; i < 5; ++i)
        five.push_back({i, i, i, 0});
    const Image shrunk = scaledOnProcessor(row(five), 2, 1, Vellora::NearestNeighbor);
    EXPECT_EQ(at(shrunk, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(at(shrunk, 1, 0), (Pixel{3, 3, 3, 0})); // colour kept even without alpha
}

TEST(ScaleTest, BilinearHalvingAveragesPremultipliedPixels)
{
    Image source(4, 2);
    const Pixel pixels[2][4] = {
        {{0, 0, 0, Full}, {Full, Full, Full, Full}, {Full, 0, 0, Full}, {0, Full, 0, 0}},
        {{Full, Full, Full, Full}, {Full, Full, Full, Full}, {Full, 0, 0, Full}, {0, Full, 0, 0}},
    };
    for (unsigned int y = 0; y < 2; ++y)
        for (unsigned int x = 0; x < 4; ++x)
            std::copy(pixels[y][x].begin(), pixels[y][x].end(), source.data + source.pixelOffset(x, y));

    const Image half = scaledOnProcessor(source, 2, 1, Vellora::Bilinear);
    ASSERT_EQ(half.width, 2u);
    EXPECT_EQ(at(half, 0, 0), (Pixel{49151, 49151, 49151, Full})); // 0.75, truncated
    // Two opaque reds and two transparent greens: the greens weigh nothing.
    EXPECT_EQ(at(half, 1, 0), (Pixel{Full, 0, 0, 32767}));

    // On any image, each output pixel is the mean of its 2 x 2 block.
    Image opaque = noise(16, 12, 5);
    for (std::uint64_t p = 0; p < 16 * 12; ++p)
        opaque.data[p * 4 + 3] = Full;
    const Image halved = scaledOnProcessor(opaque, 8, 6, Vellora::Bilinear);
    for (unsigned int y = 0; y < 6; ++y)
        for (unsigned int x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (unsigned int j = 0; j < 2; ++j)
                    for (unsigned int i = 0; i < 2; ++i)
                        sum += opaque.data[opaque.pixelOffset(2 * x + i, 2 * y + j) + c];
                EXPECT_NEAR(at(halved, x, y)[c], sum / 4, 1.0) << x << ", " << y << " channel " << c;
            }
}

TEST(ScaleTest, BilinearSupersamplesOnlyBeyondOneAndAHalf)
{
    // 3 -> 2 (ratio 1.5): one bilinear sample at x = 0.25 and 1.75.
    const Image byOneAndAHalf = scaledOnProcessor(greyRow({0, 1, 0}), 2, 1, Vellora::Bilinear);
    EXPECT_EQ(at(byOneAndAHalf, 0, 0)[0], 16383); // 0.25
    EXPECT_EQ(at(byOneAndAHalf, 1, 0)[0], 16383);

    // 8 -> 5 (ratio 1.6): samples at -0.1 and 0.7 average to 0.35; a single
    // sample at the centre 0.3 would give 0.3.
    const Image byOnePointSix = scaledOnProcessor(greyRow({0, 1, 0, 1, 0, 1, 0, 1}), 5, 1, Vellora::Bilinear);
    EXPECT_NEAR(at(byOnePointSix, 0, 0)[0], 0.35 * Full, 1.0);
    EXPECT_EQ(at(byOnePointSix, 0, 0)[3], Full);
}

TEST(ScaleTest, BicubicSupersamplesBothAxesWhenEitherShrinks)
{
    // Rows alternately black and white; the height stays 6.
    Image stripes(10, 6);
    for (unsigned int y = 0; y < 6; ++y)
        for (unsigned int x = 0; x < 10; ++x) {
            const unsigned short v = y % 2 ? Full : 0;
            const Pixel p = {v, v, v, Full};
            std::copy(p.begin(), p.end(), stripes.data + stripes.pixelOffset(x, y));
        }

    // Wider: no supersampling, and a sample on a row centre is that row exactly.
    const Image wider = scaledOnProcessor(stripes, 11, 6, Vellora::Bicubic);
    for (unsigned int y = 0; y < 6; ++y)
        for (unsigned int x = 0; x < 11; ++x)
            ASSERT_EQ(at(wider, x, y)[0], y % 2 ? Full : 0) << x << ", " << y;

    // Narrower by 10 / 9 only: the rows are supersampled too and mix with their neighbours.
    const Image narrower = scaledOnProcessor(stripes, 9, 6, Vellora::Bicubic);
    for (unsigned int y = 1; y < 5; ++y) {
        const unsigned short v = at(narrower, 4, y)[0];
        EXPECT_GT(v, 0) << y;
        EXPECT_LT(v, Full) << y;
    }
}

TEST(ScaleTest, BicubicOvershootIsClampedWhenStored)
{
    // Doubling: output 3 samples at x = 1.25 between two equal pixels after a step,
    // where the cubic overshoots to about 1.07 (and to -0.07 for the inverse step).
    const Image above = scaledOnProcessor(greyRow({0, 1, 1, 1}), 8, 1, Vellora::Bicubic);
    EXPECT_EQ(at(above, 3, 0), (Pixel{Full, Full, Full, Full}));
    const Image below = scaledOnProcessor(greyRow({1, 0, 0, 0}), 8, 1, Vellora::Bicubic);
    EXPECT_EQ(at(below, 3, 0), (Pixel{0, 0, 0, Full}));
    // Away from the overshoot the values are in between.
    EXPECT_GT(at(above, 2, 0)[0], 0);
    EXPECT_LT(at(above, 2, 0)[0], Full);
}

TEST(ScaleTest, WithoutAlphaTheResultIsTransparentBlack)
{
    Image invisible(9, 7);
    for (std::uint64_t p = 0; p < 9 * 7; ++p) {
        const Pixel colour = {Full, 30000, 100, 0};
        std::copy(colour.begin(), colour.end(), invisible.data + p * 4);
    }
    for (FilterMethod method : {Vellora::Bilinear, Vellora::Bicubic})
        for (const Size size : {Size{4, 3}, Size{20, 15}, Size{2, 20}}) {
            const Image result = scaledOnProcessor(invisible, size.width, size.height, method);
            for (unsigned int y = 0; y < result.height; ++y)
                for (unsigned int x = 0; x < result.width; ++x)
                    ASSERT_EQ(at(result, x, y), (Pixel{0, 0, 0, 0})) << method << " " << x << ", " << y;
        }
}

TEST(ScaleTest, AnUnknownMethodLeavesTheResultPixelsAlone)
{
    Image source = noise(10, 10, 3);
    source.colorProfileHash = someHash();

    Image fresh;
    Scale_CPU(source, fresh, 4, 5, FilterMethod(3));
    ASSERT_EQ(fresh.width, 4u);
    ASSERT_EQ(fresh.height, 5u);
    EXPECT_TRUE(std::all_of(fresh.data, fresh.data + fresh.byteSize / 2, [](unsigned short s) { return s == 0; }));
    EXPECT_EQ(fresh.colorProfileHash, source.colorProfileHash);

    // A result of the target size is reused as it is.
    Image reused = noise(4, 5, 4);
    const Image before = reused;
    unsigned short* const memory = reused.data;
    Scale_CPU(source, reused, 4, 5, FilterMethod(3));
    EXPECT_EQ(reused.data, memory);
    EXPECT_TRUE(samePixels(reused, before));
    Scale_CPU(source, reused, 4, 5, Vellora::Bilinear);
    EXPECT_EQ(reused.data, memory);
    EXPECT_TRUE(samePixels(reused, scaledOnProcessor(source, 4, 5, Vellora::Bilinear)));
}

TEST(ScaleTest, ScalingAnImageIntoItself)
{
    const Image source = noise(30, 20, 8);
    for (FilterMethod method : {Vellora::NearestNeighbor, Vellora::Bilinear, Vellora::Bicubic}) {
        Image image = source;
        Scale_CPU(image, image, 13, 9, method);
        EXPECT_TRUE(samePixels(image, scaledOnProcessor(source, 13, 9, method))) << method;
    }
}

TEST(ScaleTest, ATargetBeyondTheImageLimitGivesAnEmptyImage)
{
    const Image source = noise(4, 4, 9);
    for (FilterMethod method : {Vellora::NearestNeighbor, Vellora::Bilinear, Vellora::Bicubic}) {
        const Image huge = Scale(source, 1u << 20, 1u << 20, method);
        EXPECT_EQ(huge.data, nullptr);
        EXPECT_EQ(huge.width * std::uint64_t(huge.height), 0u);
    }
}

TEST(ScaleTest, SamplersAgreeWithTheirPublicForms)
{
    const Image source = noise(12, 9, 21);
    float pixel[4];
    float expected[4];
    // Coordinates outside repeat the edge.
    GetPixelAsFloatRGBAPremultiplied(source, -5, 100, pixel);
    GetPixelAsFloatRGBAPremultiplied(source, 0, 8, expected);
    EXPECT_EQ(std::vector<float>(pixel, pixel + 4), std::vector<float>(expected, expected + 4));
    const unsigned short* raw = source.data + source.pixelOffset(0, 8);
    EXPECT_FLOAT_EQ(expected[3], raw[3] / 65535.0f);
    EXPECT_FLOAT_EQ(expected[0], raw[0] / 65535.0f * (raw[3] / 65535.0f));

    // A sample on a pixel centre is that pixel.
    float sample[4];
    BicubicSample<GetPixelAsFloatRGBAPremultiplied>(source, 3.0f, 4.0f, sample);
    GetPixelAsFloatRGBAPremultiplied(source, 3, 4, expected);
    EXPECT_EQ(std::vector<float>(sample, sample + 4), std::vector<float>(expected, expected + 4));

    // The supersamplers' footprints, checked against the scaler: output pixel
    // (1, 1) of a 12 x 9 -> 3 x 3 shrink (ratios 4 and 3).
    const Image bilinear = scaledOnProcessor(source, 3, 3, Vellora::Bilinear);
    float xs[3] = {3.5f, 5.5f, 7.5f};
    float ys[3] = {2.5f, 4.0f, 5.5f};
    BilinearSupersampleMultiplied(source, xs, ys, sample);
    const Pixel fromScaler = at(bilinear, 1, 1);
    ASSERT_GT(sample[3], 0.1f);
    EXPECT_EQ(fromScaler[3], (unsigned short)(sample[3] * 65535.0f));
    EXPECT_EQ(fromScaler[0], (unsigned short)std::min(65535.0f, sample[0] * (1.0f / sample[3]) * 65535.0f));
    const Image bicubic = scaledOnProcessor(source, 3, 3, Vellora::Bicubic);
    float cxs[3] = {1.5f, 5.5f, 9.5f};
    float cys[3] = {1.0f, 4.0f, 7.0f};
    BicubicSupersampleMultiplied(source, cxs, cys, sample);
    const float alpha = std::clamp(sample[3], 0.0f, 1.0f);
    EXPECT_EQ(at(bicubic, 1, 1)[3], (unsigned short)(alpha * 65535.0f));
}

TEST(ScaleTest, BicubicPixelsAreThoseOfThePublicSamplers)
{
    // Every pixel of the scaler, whatever the ratio on either axis, is the stored
    // sample of the public bicubic samplers over its footprint: twice the output
    // pixel, supersampled when either axis shrinks, one sample at the centre otherwise.
    const struct {
        unsigned int sourceWidth, sourceHeight, width, height;
    } cases[] = {
        {120, 80, 60, 40},  // halving: every sample on a pixel centre
        {120, 80, 40, 27},  {121, 83, 48, 33}, {9, 9, 4, 4},
        {200, 20, 20, 20},  // one axis shrinks: both are supersampled
        {20, 200, 20, 9},   {64, 48, 150, 30},
        {300, 7, 13, 3},    // cells split twice
        {64, 48, 150, 100}, // growing: plain samples
    };
    for (const auto& c : cases) {
        const Image source = noise(c.sourceWidth, c.sourceHeight, c.sourceWidth + c.height);
        const Image scaled = scaledOnProcessor(source, c.width, c.height, Vellora::Bicubic);
        const float rx = float(c.sourceWidth) / float(c.width);
        const float ry = float(c.sourceHeight) / float(c.height);
        for (unsigned int y = 0; y < c.height; ++y)
            for (unsigned int x = 0; x < c.width; ++x) {
                float xs[3] = {(float(x) - 0.5f) * rx - 0.5f, (float(x) + 0.5f) * rx - 0.5f,
                               (float(x) + 1.5f) * rx - 0.5f};
                float ys[3] = {(float(y) - 0.5f) * ry - 0.5f, (float(y) + 0.5f) * ry - 0.5f,
                               (float(y) + 1.5f) * ry - 0.5f};
                float sample[4];
                if (xs[2] - xs[0] > 2.0f || ys[2] - ys[0] > 2.0f)
                    BicubicSupersampleMultiplied(source, xs, ys, sample);
                else
                    BicubicSample<GetPixelAsFloatRGBAPremultiplied>(source, xs[1], ys[1], sample);
                // Stored: colour divided by alpha, clamped to 0 ... 1, truncated.
                const float k = sample[3] != 0.0f ? 1.0f / sample[3] : 0.0f;
                auto stored = [](float v) { return (unsigned short)(std::clamp(v, 0.0f, 1.0f) * 65535.0f); };
                const Pixel expected = {stored(sample[0] * k), stored(sample[1] * k), stored(sample[2] * k),
                                        stored(sample[3])};
                ASSERT_EQ(at(scaled, x, y), expected) << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.width
                                                      << "x" << c.height << " at " << x << ", " << y;
            }
    }
}

TEST(ScaleTest, ProcessorResultDoesNotDependOnTheNumberOfThreads)
{
    const Image source = noise(301, 203, 42);
    const Size sizes[] = {{150, 101}, {640, 480}, {37, 29}, {301, 57}, {17, 203}};
    tbb::task_arena single(1);
    for (FilterMethod method : {Vellora::NearestNeighbor, Vellora::Bilinear, Vellora::Bicubic})
        for (const Size size : sizes) {
            const Image parallel = scaledOnProcessor(source, size.width, size.height, method);
            Image serial;
            single.execute([&] { Scale_CPU(source, serial, size.width, size.height, method); });
            EXPECT_TRUE(samePixels(parallel, serial)) << method << " " << size.width << "x" << size.height;
        }
}

TEST(ScaleTest, DeviceResultsStayCloseToTheProcessor)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    struct Case {
        Size source;
        Size target;
    };
    const Case cases[] = {
        {{301, 203}, {150, 101}}, {{301, 203}, {640, 480}}, {{301, 203}, {37, 29}}, {{301, 203}, {301, 57}},
        {{1000, 700}, {182, 182}}, {{2000, 1400}, {100, 64}}, {{64, 48}, {1000, 3}},
    };
    for (const Case& c : cases) {
        Image source = noise(c.source.width, c.source.height, c.source.width);
        source.colorProfileHash = someHash();
        for (FilterMethod method : {Vellora::NearestNeighbor, Vellora::Bilinear}) {
            Image device;
            ASSERT_TRUE(Scale_OpenCL(source, device, c.target.width, c.target.height, method));
            ASSERT_EQ(device.width, c.target.width);
            ASSERT_EQ(device.height, c.target.height);
            EXPECT_EQ(device.colorProfileHash, source.colorProfileHash);
            const Image processor = scaledOnProcessor(source, c.target.width, c.target.height, method);
            EXPECT_LE(largestDifference(device, processor), method == Vellora::NearestNeighbor ? 0.0 : 3.0)
                << method << " " << c.source.width << "x" << c.source.height << " -> " << c.target.width << "x"
                << c.target.height;
        }
    }
}

TEST(ScaleTest, ScaleSendsOnlyBilinearToTheDevice)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    const Image source = noise(90, 70, 77);

    Image device;
    ASSERT_TRUE(Scale_OpenCL(source, device, 41, 33, Vellora::Bilinear));
    EXPECT_TRUE(samePixels(Scale(source, 41, 33, Vellora::Bilinear), device));

    Image unused;
    EXPECT_FALSE(Scale_OpenCL(source, unused, 41, 33, Vellora::Bicubic));
    EXPECT_TRUE(samePixels(Scale(source, 41, 33, Vellora::Bicubic),
                           scaledOnProcessor(source, 41, 33, Vellora::Bicubic)));
    EXPECT_TRUE(samePixels(Scale(source, 41, 33, Vellora::NearestNeighbor),
                           scaledOnProcessor(source, 41, 33, Vellora::NearestNeighbor)));
}

TEST(ScaleTest, BufferFormNeverWritesASharedImage)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    const Image source = noise(80, 60, 5);
    Image expected;
    ASSERT_TRUE(Scale_OpenCL(source, expected, 30, 20, Vellora::Bilinear));

    cl::Buffer buffer;
    {
        cl::Context context;
        cl::Program program;
        cl::Device device;
        const PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
        ASSERT_TRUE(guard);
        cl_int error = CL_SUCCESS;
        buffer = cl::Buffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, source.byteSize, source.data, &error);
        ASSERT_EQ(error, CL_SUCCESS);
    }

    // Nothing held yet: a new image.
    std::shared_ptr<const Image> result;
    ASSERT_TRUE(Scale_OpenCL(buffer, 80, 60, result, 30, 20, Vellora::Bilinear));
    ASSERT_TRUE(result);
    EXPECT_TRUE(samePixels(*result, expected));

    // The only holder of an image of the right size gets it back, overwritten.
    {
        auto own = std::make_shared<const Image>(noise(30, 20, 6));
        const Image* const address = own.get();
        ASSERT_TRUE(Scale_OpenCL(buffer, 80, 60, own, 30, 20, Vellora::Bilinear));
        EXPECT_EQ(own.get(), address);
        EXPECT_TRUE(samePixels(*own, expected));
    }

    // An image someone else also holds is left as it was.
    {
        const auto shared = std::make_shared<const Image>(noise(30, 20, 7));
        const Image before = *shared;
        std::shared_ptr<const Image> mine = shared;
        ASSERT_TRUE(Scale_OpenCL(buffer, 80, 60, mine, 30, 20, Vellora::Bilinear));
        EXPECT_NE(mine.get(), shared.get());
        EXPECT_TRUE(samePixels(*shared, before));
        EXPECT_TRUE(samePixels(*mine, expected));
    }

    // Another size is replaced.
    {
        std::shared_ptr<const Image> other = std::make_shared<const Image>(noise(5, 5, 8));
        ASSERT_TRUE(Scale_OpenCL(buffer, 80, 60, other, 30, 20, Vellora::NearestNeighbor));
        EXPECT_EQ(other->width, 30u);
        EXPECT_TRUE(samePixels(*other, scaledOnProcessor(source, 30, 20, Vellora::NearestNeighbor)));
    }

    // An empty source leaves the result alone and succeeds; its own size does not.
    {
        std::shared_ptr<const Image> untouched = std::make_shared<const Image>(noise(5, 5, 9));
        const Image* const address = untouched.get();
        EXPECT_TRUE(Scale_OpenCL(buffer, 0, 60, untouched, 30, 20, Vellora::Bilinear));
        EXPECT_EQ(untouched.get(), address);
        EXPECT_FALSE(Scale_OpenCL(buffer, 80, 60, untouched, 80, 60, Vellora::Bilinear));
        EXPECT_EQ(untouched.get(), address);
    }

    // No kernel for bicubic, and a buffer smaller than the stated source is refused.
    std::shared_ptr<const Image> refused;
    EXPECT_FALSE(Scale_OpenCL(buffer, 80, 60, refused, 30, 20, Vellora::Bicubic));
    EXPECT_FALSE(Scale_OpenCL(buffer, 80, 61, refused, 30, 20, Vellora::Bilinear));

    // Without a device: false.
    PixelOpenCL::disable();
    std::shared_ptr<const Image> offline;
    EXPECT_FALSE(Scale_OpenCL(buffer, 80, 60, offline, 30, 20, Vellora::Bilinear));
}

TEST(ScaleTest, FallsBackToTheProcessorWithoutADevice)
{
    expectProcessorFallback();
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    PixelOpenCL::disable();
    expectProcessorFallback();
}

TEST(ScaleTest, FallsBackToTheProcessorWithoutAnyPlatform)
{
    const QString empty = VelloraTest::temporaryRoot() + "/no-vendors";
    ASSERT_TRUE(QDir().mkpath(empty));
    ::setenv("OCL_ICD_VENDORS", empty.toLocal8Bit().constData(), 1);
    EXPECT_FALSE(PixelOpenCL::setDevice(0, 0));
    expectProcessorFallback();
}

TEST(ScaleTest, FallsBackToTheProcessorWhenTheProgramFailsToBuild)
{
    ::setenv("POCL_EXTRA_BUILD_FLAGS", "-Dkernel=vellora_broken_qualifier", 1);
    testing::internal::CaptureStdout(); // the build log
    EXPECT_FALSE(PixelOpenCL::setDevice(0, 0));
    testing::internal::GetCapturedStdout();
    expectProcessorFallback();
}
