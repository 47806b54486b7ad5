#include "core/ops/GaussianBlur.h"

// Every weighted sum is a multiply and a separate add per tap, in tap order, on
// every code path; fusing them would make the vector paths (and processors with
// FMA) round differently from the plain loop.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_group.h>

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/image/ParallelRows_p.h"
#include "core/image/SIMDCompatibility.h"
#include "core/ops/PixelOpenCL.h"

using Vellora::Image;
using Vellora::RunStatus;

namespace {

// sqrt(2 ln 100): the Gaussian with sigma = R / this has fallen to 1 % at R.
constexpr double ReachPerSigma = 3.0348542587702925;
// Bounds the kernel, and with it the time and the buffers of one blur, for
// radii far beyond any picture (and infinity).
constexpr float MaxRadius = 10000.0f;

bool axisRuns(float radius)
{
    return radius > -1.0f; // false for NaN too
}

float reachOf(float radius)
{
    return std::min(radius, MaxRadius) + 1.0f;
}

float sigmaOf(float reach)
{
    return float(double(reach) / ReachPerSigma);
}

int halfWidthOf(float sigma)
{
    return int(3.0f * sigma + 1.0f);
}

// The N = 2k + 1 normalised weights of one pass for a radius that runs.
std::vector<double> gaussianWeights(float radius)
{
    const float reach = reachOf(radius);
    const float sigma = sigmaOf(reach);
    const int half = halfWidthOf(sigma);
    const double twoSigmaSquared = 2.0 * double(sigma) * double(sigma);
    const double r = double(reach);
    const double atReach = std::exp(-(r * r) / twoSigmaSquared);
    std::vector<double> weights(std::size_t(2 * half + 1));
    double sum = 0.0;
    for (int i = -half; i <= half; ++i) {
        const double d = double(i);
        const double w = std::fabs(d) <= r ? std::exp(-(d * d) / twoSigmaSquared) - atReach : 0.0;
        weights[std::size_t(i + half)] = w;
        sum += w;
    }
    for (double& w : weights)
        w /= sum;
    return weights;
}

// The weights with the zero taps at both ends left out: adding w * s = +0 to a
// sum changes no bit of it, and the ends are where the taps beyond R lie.
struct Taps {
    std::vector<double> weights;
    int half = 0; // offset of the first kept tap is -half
};

Taps trimmedTaps(float radius)
{
    const std::vector<double> all = gaussianWeights(radius);
    const int half = int(all.size() / 2);
    int skip = 0;
    while (skip < half && all[std::size_t(skip)] == 0.0)
        ++skip;
    Taps taps;
    taps.weights.assign(all.begin() + skip, all.end() - skip);
    taps.half = half - skip;
    return taps;
}

// Read access to interleaved 16-bit RGBA rows: an image, or the intermediate
// result between the two passes.
struct PixelRows {
    const unsigned short* data;
    unsigned int width;
    unsigned int height;

    const unsigned short* pixel(unsigned int x, unsigned int y) const
    {
        return data + (std::uint64_t(y) * width + x) * 4;
    }
};

void copyPixel(const unsigned short* from, unsigned short* rgba)
{
    std::memcpy(rgba, from, 8);
}

int wrap(int v, unsigned int length)
{
    const int n = int(length);
    v %= n;
    return v < 0 ? v + n : v;
}

void GetPixelRGBAClamp(PixelRows const& image, int x, int y, unsigned short* rgba)
{
    x = std::clamp(x, 0, int(image.width) - 1);
    y = std::clamp(y, 0, int(image.height) - 1);
    copyPixel(image.pixel(unsigned(x), unsigned(y)), rgba);
}

void GetPixelRGBABlank(PixelRows const& image, int x, int y, unsigned short* rgba)
{
    if (x < 0 || y < 0 || x >= int(image.width) || y >= int(image.height)) {
        std::memset(rgba, 0, 8);
        return;
    }
    copyPixel(image.pixel(unsigned(x), unsigned(y)), rgba);
}

void GetPixelRGBARepeat(PixelRows const& image, int x, int y, unsigned short* rgba)
{
    copyPixel(image.pixel(unsigned(wrap(x, image.width)), unsigned(wrap(y, image.height))), rgba);
}

using Sampler = void (*)(PixelRows const&, int, int, unsigned short*);

// ---------------------------------------------------------------------------
// The weighted sums. `in` holds pixels as four doubles; output pixel p takes
// tap j from in + p * 4 + j * tapStride. Sums start at 0 and are rounded half
// away from zero and limited to 65535 (they are never negative).

unsigned short roundSample(double v)
{
    return (unsigned short)std::min(std::round(v), 65535.0);
}

void convolvePlain(const double* in, std::size_t tapStride, const double* weights, int taps, unsigned int pixels,
                   unsigned short* out)
{
    constexpr unsigned int Block = 4; // sixteen independent sums
    unsigned int p = 0;
    for (; p < pixels; p += Block) {
        const unsigned int count = std::min(Block, pixels - p);
        double sums[Block * 4] = {};
        const double* base = in + std::size_t(p) * 4;
        for (int j = 0; j < taps; ++j, base += tapStride) {
            const double w = weights[j];
            for (unsigned int i = 0; i < count * 4; ++i)
                sums[i] = sums[i] + w * base[i];
        }
        for (unsigned int i = 0; i < count * 4; ++i)
            out[std::size_t(p) * 4 + i] = roundSample(sums[i]);
    }
}

__attribute__((target("avx"))) inline void storePixelAVX(__m256d sum, unsigned short* out)
{
    __m256d whole = _mm256_round_pd(sum, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d up = _mm256_cmp_pd(_mm256_sub_pd(sum, whole), _mm256_set1_pd(0.5), _CMP_GE_OQ);
    whole = _mm256_add_pd(whole, _mm256_and_pd(up, _mm256_set1_pd(1.0)));
    whole = _mm256_min_pd(whole, _mm256_set1_pd(65535.0));
    const __m128i v = _mm256_cvttpd_epi32(whole);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi32(v, v));
}

__attribute__((target("avx"))) void convolveAVX(const double* in, std::size_t tapStride, const double* weights,
                                                int taps, unsigned int pixels, unsigned short* out)
{
    unsigned int p = 0;
    for (; p + 8 <= pixels; p += 8) {
        __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        const double* base = in + std::size_t(p) * 4;
        for (int j = 0; j < taps; ++j, base += tapStride) {
            const __m256d w = _mm256_broadcast_sd(weights + j);
            s0 = _mm256_add_pd(s0, _mm256_mul_pd(w, _mm256_loadu_pd(base)));
            s1 = _mm256_add_pd(s1, _mm256_mul_pd(w, _mm256_loadu_pd(base + 4)));
            s2 = _mm256_add_pd(s2, _mm256_mul_pd(w, _mm256_loadu_pd(base + 8)));
            s3 = _mm256_add_pd(s3, _mm256_mul_pd(w, _mm256_loadu_pd(base + 12)));
            s4 = _mm256_add_pd(s4, _mm256_mul_pd(w, _mm256_loadu_pd(base + 16)));
            s5 = _mm256_add_pd(s5, _mm256_mul_pd(w, _mm256_loadu_pd(base + 20)));
            s6 = _mm256_add_pd(s6, _mm256_mul_pd(w, _mm256_loadu_pd(base + 24)));
            s7 = _mm256_add_pd(s7, _mm256_mul_pd(w, _mm256_loadu_pd(base + 28)));
        }
        unsigned short* o = out + std::size_t(p) * 4;
        storePixelAVX(s0, o);
        storePixelAVX(s1, o + 4);
        storePixelAVX(s2, o + 8);
        storePixelAVX(s3, o + 12);
        storePixelAVX(s4, o + 16);
        storePixelAVX(s5, o + 20);
        storePixelAVX(s6, o + 24);
        storePixelAVX(s7, o + 28);
    }
    for (; p < pixels; ++p) {
        __m256d s = _mm256_setzero_pd();
        const double* base = in + std::size_t(p) * 4;
        for (int j = 0; j < taps; ++j, base += tapStride)
            s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(weights + j), _mm256_loadu_pd(base)));
        storePixelAVX(s, out + std::size_t(p) * 4);
    }
}

// Two pixels a register.
__attribute__((target("avx512f"))) inline void storeTwoPixelsAVX512(__m512d sum, unsigned short* out)
{
    // The masked forms with every lane set are the plain instructions, without
    // the undefined pass-through operand that upsets GCC's warnings.
    const __mmask8 all = 0xff;
    __m512d whole = _mm512_mask_roundscale_pd(sum, all, sum, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __mmask8 up = _mm512_cmp_pd_mask(_mm512_sub_pd(sum, whole), _mm512_set1_pd(0.5), _CMP_GE_OQ);
    whole = _mm512_mask_add_pd(whole, up, whole, _mm512_set1_pd(1.0));
    whole = _mm512_mask_min_pd(whole, all, whole, _mm512_set1_pd(65535.0));
    const __m256i v = _mm512_mask_cvttpd_epi32(_mm256_setzero_si256(), all, whole);
    const __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
}

__attribute__((target("avx512f"))) void convolveAVX512(const double* in, std::size_t tapStride,
                                                       const double* weights, int taps, unsigned int pixels,
                                                       unsigned short* out)
{
    unsigned int p = 0;
    for (; p + 16 <= pixels; p += 16) {
        __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
        const double* base = in + std::size_t(p) * 4;
        for (int j = 0; j < taps; ++j, base += tapStride) {
            const __m512d w = _mm512_set1_pd(weights[j]);
            s0 = _mm512_add_pd(s0, _mm512_mul_pd(w, _mm512_loadu_pd(base)));
            s1 = _mm512_add_pd(s1, _mm512_mul_pd(w, _mm512_loadu_pd(base + 8)));
            s2 = _mm512_add_pd(s2, _mm512_mul_pd(w, _mm512_loadu_pd(base + 16)));
            s3 = _mm512_add_pd(s3, _mm512_mul_pd(w, _mm512_loadu_pd(base + 24)));
            s4 = _mm512_add_pd(s4, _mm512_mul_pd(w, _mm512_loadu_pd(base + 32)));
            s5 = _mm512_add_pd(s5, _mm512_mul_pd(w, _mm512_loadu_pd(base + 40)));
            s6 = _mm512_add_pd(s6, _mm512_mul_pd(w, _mm512_loadu_pd(base + 48)));
            s7 = _mm512_add_pd(s7, _mm512_mul_pd(w, _mm512_loadu_pd(base + 56)));
        }
        unsigned short* o = out + std::size_t(p) * 4;
        storeTwoPixelsAVX512(s0, o);
        storeTwoPixelsAVX512(s1, o + 8);
        storeTwoPixelsAVX512(s2, o + 16);
        storeTwoPixelsAVX512(s3, o + 24);
        storeTwoPixelsAVX512(s4, o + 32);
        storeTwoPixelsAVX512(s5, o + 40);
        storeTwoPixelsAVX512(s6, o + 48);
        storeTwoPixelsAVX512(s7, o + 56);
    }
    for (; p + 2 <= pixels; p += 2) {
        __m512d s = _mm512_setzero_pd();
        const double* base = in + std::size_t(p) * 4;
        for (int j = 0; j < taps; ++j, base += tapStride)
            s = _mm512_add_pd(s, _mm512_mul_pd(_mm512_set1_pd(weights[j]), _mm512_loadu_pd(base)));
        storeTwoPixelsAVX512(s, out + std::size_t(p) * 4);
    }
    if (p < pixels)
        convolveAVX(in + std::size_t(p) * 4, tapStride, weights, taps, pixels - p, out + std::size_t(p) * 4);
}

using Convolve = void (*)(const double*, std::size_t, const double*, int, unsigned int, unsigned short*);

// The widest code the processor runs; all give the same bits.
Convolve selectConvolve()
{
    if (CheckAVX512Compatibility())
        return &convolveAVX512;
    if (CheckSIMDCompatibility() >= SIMDCompatibility::AVX)
        return &convolveAVX;
    return &convolvePlain;
}

Convolve convolve()
{
    static const Convolve chosen = selectConvolve();
    return chosen;
}

// ---------------------------------------------------------------------------
// The passes.

void toDoubles(const unsigned short* samples, std::size_t count, double* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = double(samples[i]);
}

template <Sampler Sample>
void sampleToDoubles(PixelRows const& input, int x, int y, double* out)
{
    unsigned short rgba[4];
    Sample(input, x, y, rgba);
    toDoubles(rgba, 4, out);
}

using Buffers = tbb::enumerable_thread_specific<std::vector<double>>;

double* bufferOf(Buffers& buffers, std::size_t doubles)
{
    std::vector<double>& buffer = buffers.local();
    if (buffer.size() < doubles)
        buffer.resize(doubles);
    return buffer.data();
}

// Each row of `input` into the same row of `output` (width x height x 4
// samples, may not overlap the input). Each row is first widened to doubles
// with `half` pixels of the edge rule on either side.
template <Sampler Sample>
void BlurByRadiusHorizontalT(PixelRows const& input, unsigned short* output, Taps const& taps)
{
    const unsigned int width = input.width;
    const int half = taps.half;
    const std::size_t padded = (std::size_t(width) + 2 * std::size_t(half)) * 4;
    const Convolve sum = convolve();
    Buffers buffers;
    Vellora::ParallelRuns(0, int(input.height), 8, [&](int first, int last) {
        double* row = bufferOf(buffers, padded);
        for (int y = first; y != last; ++y) {
            for (int i = 0; i < half; ++i) {
                sampleToDoubles<Sample>(input, i - half, y, row + std::size_t(i) * 4);
                sampleToDoubles<Sample>(input, int(width) + i, y, row + (std::size_t(width) + half + i) * 4);
            }
            toDoubles(input.pixel(0, unsigned(y)), std::size_t(width) * 4, row + std::size_t(half) * 4);
            sum(row, 4, taps.weights.data(), int(taps.weights.size()), width, output + std::uint64_t(y) * width * 4);
        }
    });
}

// The same sums down the columns. The vertical pass is the horizontal pass of
// the image turned a quarter and turned back; here the turns are done a tile at
// a time. A tile of Strip columns by a run of rows is turned into one line of
// doubles per column, with `half` pixels of the edge rule (or of the tiles above
// and below) at either end, the line goes through the row sums, and the results
// are turned back into the tile's place.
template <Sampler Sample>
void BlurByRadiusVerticalT(PixelRows const& input, unsigned short* output, Taps const& taps)
{
    constexpr unsigned int Strip = 16;
    const unsigned int width = input.width;
    const unsigned int height = input.height;
    const int half = taps.half;
    // Longer runs share the rows above and below among more output rows.
    const unsigned int run = unsigned(std::clamp(2 * half, 64, 512));
    const std::uint64_t strips = (width + Strip - 1) / Strip;
    const std::uint64_t runs = (height + run - 1) / run;
    const Convolve sum = convolve();
    Buffers buffers;
    tbb::enumerable_thread_specific<std::vector<unsigned short>> results;
    const std::uint64_t tiles = strips * runs;
    Vellora::ParallelRuns(std::uint64_t(0), tiles, std::uint64_t(1), [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t tile = first; tile != last; ++tile) {
            const unsigned int x0 = unsigned(tile % strips) * Strip;
            const unsigned int columns = std::min(Strip, width - x0);
            const int y0 = int(tile / strips * run);
            const int y1 = int(std::min<std::uint64_t>(std::uint64_t(y0) + run, height));
            const unsigned int rows = unsigned(y1 - y0);
            const std::size_t line = (std::size_t(rows) + 2 * std::size_t(half)) * 4;
            double* lines = bufferOf(buffers, line * columns);
            std::vector<unsigned short>& tileResult = results.local();
            if (tileResult.size() < std::size_t(rows) * columns * 4)
                tileResult.resize(std::size_t(rows) * columns * 4);

            for (int y = y0 - half; y < y1 + half; ++y) {
                double* at = lines + std::size_t(y - y0 + half) * 4;
                if (y >= 0 && y < int(height)) {
                    const unsigned short* pixel = input.pixel(x0, unsigned(y));
                    for (unsigned int c = 0; c < columns; ++c)
                        toDoubles(pixel + c * 4, 4, at + c * line);
                } else {
                    for (unsigned int c = 0; c < columns; ++c)
                        sampleToDoubles<Sample>(input, int(x0 + c), y, at + c * line);
                }
            }
            for (unsigned int c = 0; c < columns; ++c)
                sum(lines + c * line, 4, taps.weights.data(), int(taps.weights.size()), rows,
                    tileResult.data() + std::size_t(c) * rows * 4);
            for (unsigned int r = 0; r < rows; ++r) {
                unsigned short* out = output + (std::uint64_t(y0 + int(r)) * width + x0) * 4;
                for (unsigned int c = 0; c < columns; ++c)
                    std::memcpy(out + c * 4, tileResult.data() + (std::size_t(c) * rows + r) * 4, 8);
            }
        }
    });
}

bool hasSizeOf(const Image& result, const Image& image)
{
    return result.data && result.width == image.width && result.height == image.height;
}

// Both passes into `result`, which is made of the source's size unless it has it.
template <Sampler Sample>
bool blurPasses(Image const& image, float radiusX, float radiusY, Image& result)
{
    const PixelRows source{image.data, image.width, image.height};
    const bool horizontal = axisRuns(radiusX);
    const bool vertical = axisRuns(radiusY);
    if (horizontal && vertical) {
        // The horizontal result is only read by the vertical pass: plain memory,
        // faulted in by the threads that write it.
        std::unique_ptr<unsigned short[]> between(new (std::nothrow) unsigned short[image.byteSize / 2]);
        if (!between)
            return false;
        // A new image is committed and zeroed by the system on one thread: let
        // that overlap the horizontal pass.
        tbb::task_group allocation;
        if (!hasSizeOf(result, image))
            allocation.run([&] { result = Image(image.width, image.height); });
        BlurByRadiusHorizontalT<Sample>(source, between.get(), trimmedTaps(radiusX));
        allocation.wait();
        if (!hasSizeOf(result, image))
            return false;
        BlurByRadiusVerticalT<Sample>(PixelRows{between.get(), image.width, image.height}, result.data,
                                      trimmedTaps(radiusY));
        return true;
    }
    if (!hasSizeOf(result, image))
        result = Image(image.width, image.height);
    if (!hasSizeOf(result, image))
        return false;
    if (horizontal)
        BlurByRadiusHorizontalT<Sample>(source, result.data, trimmedTaps(radiusX));
    else
        BlurByRadiusVerticalT<Sample>(source, result.data, trimmedTaps(radiusY));
    return true;
}

// At least one axis runs and the image is not empty. `result` is used when it
// already has the source's size.
Image blurOnProcessor(Image const& image, float radiusX, float radiusY, GaussianEdge edge, Image result)
{
    bool done = false;
    switch (edge) {
    case GaussianEdge::Clamp:
        done = blurPasses<GetPixelRGBAClamp>(image, radiusX, radiusY, result);
        break;
    case GaussianEdge::Blank:
        done = blurPasses<GetPixelRGBABlank>(image, radiusX, radiusY, result);
        break;
    default:
        done = blurPasses<GetPixelRGBARepeat>(image, radiusX, radiusY, result);
        break;
    }
    return done ? std::move(result) : Image();
}

// ---------------------------------------------------------------------------
// The device job.

std::vector<float> deviceWeights(float radius)
{
    if (!axisRuns(radius))
        return {1.0f};
    const std::vector<double> exact = gaussianWeights(radius);
    std::vector<float> weights(exact.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < exact.size(); ++i) {
        weights[i] = float(exact[i]);
        sum += double(weights[i]);
    }
    for (float& w : weights)
        w = float(double(w) / sum);
    return weights;
}

struct KernelNames {
    const char* horizontal;
    const char* vertical;
};

KernelNames kernelNames(GaussianEdge edge)
{
    switch (edge) {
    case GaussianEdge::Clamp:
        return {"b1", "c1"};
    case GaussianEdge::Blank:
        return {"d1", "e1"};
    default: // the processor's rule for unknown values
        return {"f1", "g1"};
    }
}

// Fills `result` (the source's size, all zero) on the device. Everything of the
// job is released before the guard lets the lock go.
bool blurOnDevice(Image const& image, float radiusX, float radiusY, GaussianEdge edge, RunStatus const& status,
                  Image const& result)
{
    const bool horizontal = axisRuns(radiusX);
    const bool vertical = axisRuns(radiusY);
    const std::vector<float> weightsX = deviceWeights(radiusX);
    const std::vector<float> weightsY = deviceWeights(radiusY);
    const cl_uint width = image.width;
    const cl_uint height = image.height;
    const std::size_t bytes = image.byteSize;

    cl::Context context;
    cl::Program program;
    cl::Device device;
    const PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
    if (!guard)
        return false;

    // Each pass: its kernel and the index of its weights.
    const KernelNames names = kernelNames(edge);
    struct Pass {
        cl::Kernel kernel;
        int weights;
    };
    std::vector<Pass> passes;
    cl_int error = CL_SUCCESS;
    if (horizontal) {
        passes.push_back({cl::Kernel(program, names.horizontal, &error), 0});
        if (error != CL_SUCCESS)
            return false;
    }
    if (vertical) {
        passes.push_back({cl::Kernel(program, names.vertical, &error), 1});
        if (error != CL_SUCCESS)
            return false;
    }

    // Source and result are the host images' own memory; the passes run between the two work buffers.
    cl::Buffer source(context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, bytes, image.data, &error);
    if (error != CL_SUCCESS)
        return false;
    cl::Buffer target(context, CL_MEM_WRITE_ONLY | CL_MEM_USE_HOST_PTR, bytes, result.data, &error);
    if (error != CL_SUCCESS)
        return false;
    cl::Buffer work[2];
    for (cl::Buffer& buffer : work) {
        buffer = cl::Buffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &error);
        if (error != CL_SUCCESS)
            return false;
    }
    const std::vector<float>* weightLists[2] = {&weightsX, &weightsY};
    cl::Buffer weightBuffers[2];
    for (int i = 0; i < 2; ++i) {
        weightBuffers[i] = cl::Buffer(context, CL_MEM_READ_ONLY, weightLists[i]->size() * sizeof(float), nullptr,
                                      &error);
        if (error != CL_SUCCESS)
            return false;
    }

    // The first pass reads work[0] and writes work[1]; a second one goes back.
    for (std::size_t i = 0; i < passes.size(); ++i) {
        cl::Kernel& kernel = passes[i].kernel;
        const int w = passes[i].weights;
        if (kernel.setArg(0, width) != CL_SUCCESS || kernel.setArg(1, height) != CL_SUCCESS
            || kernel.setArg(2, weightBuffers[w]) != CL_SUCCESS
            || kernel.setArg(3, cl_uint(weightLists[w]->size())) != CL_SUCCESS
            || kernel.setArg(4, work[i]) != CL_SUCCESS || kernel.setArg(5, work[1 - i]) != CL_SUCCESS)
            return false;
    }

    cl::CommandQueue queue(context, device, 0, &error);
    if (error != CL_SUCCESS)
        return false;
    // The uploads read host memory: nothing may return before they are done.
    const QueueDrain drain(queue);
    if (queue.enqueueWriteBuffer(work[0], CL_FALSE, 0, bytes, image.data) != CL_SUCCESS)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (queue.enqueueWriteBuffer(weightBuffers[i], CL_FALSE, 0, weightLists[i]->size() * sizeof(float),
                                     weightLists[i]->data())
            != CL_SUCCESS)
            return false;
    }

    // Within the image limit the sample count fits 32 bits.
    const unsigned int samples = unsigned(std::uint64_t(width) * height * 4);
    for (Pass& pass : passes) {
        if (!RunIncrementalKernel(queue, pass.kernel, samples, status))
            return false;
    }

    cl::Event read;
    const cl::Buffer& last = work[passes.size() % 2];
    if (queue.enqueueReadBuffer(last, CL_TRUE, 0, bytes, result.data, nullptr, &read) != CL_SUCCESS
        || read.wait() != CL_SUCCESS)
        return false;
    return true;
}

Image GaussianBlurImpl(Image const& image, float radiusX, float radiusY, GaussianEdge edge, RunStatus const& status,
                       bool useOpenCL)
{
    if (radiusX == 0.0f && radiusY == 0.0f)
        return image;
    const bool anyPass = axisRuns(radiusX) || axisRuns(radiusY);
    const bool empty = image.width == 0 || image.height == 0 || !image.data;

    Image result;
    if (useOpenCL && anyPass && !empty) {
        result = Image(image.width, image.height);
        if (result.data && blurOnDevice(image, radiusX, radiusY, edge, status, result))
            return result;
    }
    if (status.isCancelled())
        return result;
    if (!anyPass)
        return image;
    if (empty)
        return Image();
    try {
        return blurOnProcessor(image, radiusX, radiusY, edge, std::move(result));
    } catch (const std::bad_alloc&) {
        return Image();
    }
}

} // namespace

Image GaussianBlur(Image const& image, float radiusX, float radiusY, GaussianEdge edge, RunStatus const& status)
{
    return GaussianBlurImpl(image, radiusX, radiusY, edge, status, true);
}

Image GaussianBlur_CPU(Image const& image, float radiusX, float radiusY, GaussianEdge edge, RunStatus const& status)
{
    return GaussianBlurImpl(image, radiusX, radiusY, edge, status, false);
}

QSize GaussianSampleSize(float radiusX, float radiusY)
{
    auto taps = [](float radius) { return axisRuns(radius) ? 2 * halfWidthOf(sigmaOf(reachOf(radius))) + 1 : 1; };
    return QSize(taps(radiusX), taps(radiusY));
}
