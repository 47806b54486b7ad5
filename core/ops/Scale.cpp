#include "core/ops/Scale.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tbb/task_arena.h>

#include "core/image/ImageLimits.h"
#include "core/image/ParallelRows_p.h"
#include "core/ops/PixelOpenCL.h"
#include "core/ops/Scale_p.h"

using Vellora::FilterMethod;
using Vellora::Image;
using Vellora::ScaleDetail::BilinearMix;
using Vellora::ScaleDetail::CatmullRom;
using Vellora::ScaleDetail::LoadPremultiplied;
using Vellora::ScaleDetail::SplitCoordinate;

namespace {

// Premultiplied rows kept per task beyond this fall back to converting on every read.
constexpr std::uint64_t MaxRowCacheBytes = std::uint64_t(64) << 20;

unsigned short toSample(float v)
{
    // Truncated, not rounded; NaN ends up as 0.
    if (v > 1.0f)
        return 65535;
    if (v > 0.0f)
        return (unsigned short)(v * 65535.0f);
    return 0;
}

// Undoes the premultiplication; a pixel without alpha becomes transparent black.
void storePixel(unsigned short* target, __m128 sample)
{
    float v[4];
    _mm_storeu_ps(v, sample);
    const float k = v[3] != 0.0f ? 1.0f / v[3] : 0.0f;
    target[0] = toSample(v[0] * k);
    target[1] = toSample(v[1] * k);
    target[2] = toSample(v[2] * k);
    target[3] = toSample(v[3]);
}

// Converts on every read.
class DirectPixels {
public:
    explicit DirectPixels(const Image& image)
        : m_image(image), m_lastX(int(image.width) - 1), m_lastY(int(image.height) - 1)
    {
    }

    __m128 pixel(int x, int y) const
    {
        x = std::clamp(x, 0, m_lastX);
        y = std::clamp(y, 0, m_lastY);
        return LoadPremultiplied(m_image.data + m_image.pixelOffset(unsigned(x), unsigned(y)));
    }

private:
    const Image& m_image;
    int m_lastX;
    int m_lastY;
};

// A ring of premultiplied source rows: a band of output rows reads each source
// row many times, and converting it once is most of the saving. Gives exactly
// the values DirectPixels gives.
class CachedPixels {
public:
    CachedPixels(const Image& image, unsigned int capacity)
        : m_image(image), m_lastX(int(image.width) - 1), m_lastY(int(image.height) - 1), m_mask(capacity - 1),
          m_rows(std::size_t(capacity) * image.width), m_tags(capacity, -1)
    {
    }

    __m128 pixel(int x, int y)
    {
        x = std::clamp(x, 0, m_lastX);
        y = std::clamp(y, 0, m_lastY);
        return _mm_load_ps(row(y)[x].v);
    }

private:
    struct alignas(16) Pixel {
        float v[4];
    };

    const Pixel* row(int y)
    {
        const unsigned int slot = unsigned(y) & m_mask;
        Pixel* target = m_rows.data() + std::size_t(slot) * m_image.width;
        if (m_tags[slot] != y) {
            const unsigned short* source = m_image.data + m_image.pixelOffset(0, unsigned(y));
            for (unsigned int x = 0; x < m_image.width; ++x)
                _mm_store_ps(target[x].v, LoadPremultiplied(source + std::size_t(x) * 4));
            m_tags[slot] = y;
        }
        return target;
    }

    const Image& m_image;
    int m_lastX;
    int m_lastY;
    unsigned int m_mask;
    std::vector<Pixel> m_rows;
    std::vector<int> m_tags;
};

template <class Pixels>
__m128 bilinearSample(Pixels& pixels, float x, float y)
{
    int ix, iy;
    float fx, fy;
    SplitCoordinate(x, ix, fx);
    SplitCoordinate(y, iy, fy);
    const __m128 p00 = pixels.pixel(ix, iy);
    const __m128 p10 = pixels.pixel(ix + 1, iy);
    const __m128 p01 = pixels.pixel(ix, iy + 1);
    const __m128 p11 = pixels.pixel(ix + 1, iy + 1);
    return BilinearMix(p00, p10, p01, p11, fx, fy);
}

// Same arithmetic as BicubicSample in the header, so both agree bit for bit.
template <class Pixels>
__m128 bicubicSample(Pixels& pixels, float x, float y)
{
    int ix, iy;
    float tx, ty;
    SplitCoordinate(x, ix, tx);
    SplitCoordinate(y, iy, ty);
    __m128 rows[4];
    for (int r = 0; r < 4; ++r) {
        const int row = iy - 1 + r;
        rows[r] = CatmullRom(pixels.pixel(ix - 1, row), pixels.pixel(ix, row), pixels.pixel(ix + 1, row),
                             pixels.pixel(ix + 2, row), tx);
    }
    return CatmullRom(rows[0], rows[1], rows[2], rows[3], ty);
}

__m128 average4(__m128 a, __m128 b, __m128 c, __m128 d)
{
    return _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_add_ps(a, b), c), d), _mm_set1_ps(0.25f));
}

// Splits both axes into halves until a cell is at most 3 source pixels wide,
// then takes bilinear samples at the centres of the cell's four quarters.
template <class Pixels>
__m128 bilinearSupersample(Pixels& pixels, const float* xs, const float* ys)
{
    const float w = xs[2] - xs[0];
    const float h = ys[2] - ys[0];
    const float xa = xs[0] + 0.25f * w;
    const float xb = xs[0] + 0.75f * w;
    const float ya = ys[0] + 0.25f * h;
    const float yb = ys[0] + 0.75f * h;
    if (w * 0.5f > 1.5f || h * 0.5f > 1.5f) {
        const float qw = 0.25f * w;
        const float qh = 0.25f * h;
        const float xA[3] = {xa - qw, xa, xa + qw};
        const float xB[3] = {xb - qw, xb, xb + qw};
        const float yA[3] = {ya - qh, ya, ya + qh};
        const float yB[3] = {yb - qh, yb, yb + qh};
        return average4(bilinearSupersample(pixels, xA, yA), bilinearSupersample(pixels, xB, yA),
                        bilinearSupersample(pixels, xA, yB), bilinearSupersample(pixels, xB, yB));
    }
    return average4(bilinearSample(pixels, xa, ya), bilinearSample(pixels, xb, ya), bilinearSample(pixels, xa, yb),
                    bilinearSample(pixels, xb, yb));
}

// The bicubic footprint is twice the output pixel; its points at 0.375 and 0.625
// are the centres of the pixel's halves. Cells are split until at most 8 wide.
template <class Pixels>
__m128 bicubicSupersample(Pixels& pixels, const float* xs, const float* ys)
{
    const float w = xs[2] - xs[0];
    const float h = ys[2] - ys[0];
    const float xa = xs[0] + 0.375f * w;
    const float xb = xs[0] + 0.625f * w;
    const float ya = ys[0] + 0.375f * h;
    const float yb = ys[0] + 0.625f * h;
    if (w * 0.25f > 2.0f || h * 0.25f > 2.0f) {
        const float ew = 0.125f * w;
        const float eh = 0.125f * h;
        const float xA[3] = {xa - ew, xa, xa + ew};
        const float xB[3] = {xb - ew, xb, xb + ew};
        const float yA[3] = {ya - eh, ya, ya + eh};
        const float yB[3] = {yb - eh, yb, yb + eh};
        return average4(bicubicSupersample(pixels, xA, yA), bicubicSupersample(pixels, xB, yA),
                        bicubicSupersample(pixels, xA, yB), bicubicSupersample(pixels, xB, yB));
    }
    return average4(bicubicSample(pixels, xa, ya), bicubicSample(pixels, xb, ya), bicubicSample(pixels, xa, yb),
                    bicubicSample(pixels, xb, yb));
}

struct Footprint {
    float start;
    float centre;
    float end;
};

// Runs `pixelAt(pixels, x, y)` for every output pixel, rows in parallel. Each
// pixel depends only on the source, so the result is the same on any number of threads.
template <class PixelAt>
void computeRows(const Image& source, Image& result, unsigned int bandRows, PixelAt pixelAt)
{
    unsigned int capacity = 1;
    while (capacity < bandRows && capacity < (1u << 30))
        capacity <<= 1;
    const bool cached = std::uint64_t(capacity) * source.width * 16 <= MaxRowCacheBytes;
    // A few chunks per thread: each chunk converts its band of source rows once.
    const unsigned int chunks = unsigned(std::max(1, tbb::this_task_arena::max_concurrency())) * 4;
    const unsigned int grain = std::max(1u, result.height / chunks);

    Vellora::ParallelRuns(
        0u, result.height, grain,
        [&](unsigned int first, unsigned int last) {
            auto run = [&](auto& pixels) {
                for (unsigned int y = first; y != last; ++y) {
                    unsigned short* target = result.data + result.pixelOffset(0, y);
                    for (unsigned int x = 0; x < result.width; ++x)
                        storePixel(target + std::size_t(x) * 4, pixelAt(pixels, x, y));
                }
            };
            if (cached) {
                CachedPixels pixels(source, capacity);
                run(pixels);
            } else {
                DirectPixels pixels(source);
                run(pixels);
            }
        },
        Vellora::Pieces::AtMostGrain);
}

void scaleNearest(const Image& source, Image& result)
{
    // Divided in double precision, then kept as single precision.
    const float rx = float(double(source.width) / double(result.width));
    const float ry = float(double(source.height) / double(result.height));
    // No half-pixel offset; halves go up, then the index is limited to the image.
    auto sourceIndex = [](unsigned int i, float ratio, unsigned int count) {
        const float v = std::floor(float(i) * ratio + 0.5f);
        return unsigned(std::max(std::min(v, float(count - 1)), 0.0f));
    };
    std::vector<unsigned int> columns(result.width);
    for (unsigned int x = 0; x < result.width; ++x)
        columns[x] = sourceIndex(x, rx, source.width);
    Vellora::ParallelRows(0u, result.height, 16u, [&](unsigned int y) {
        const auto* from = reinterpret_cast<const std::uint64_t*>(
            source.data + source.pixelOffset(0, sourceIndex(y, ry, source.height)));
        auto* to = reinterpret_cast<std::uint64_t*>(result.data + result.pixelOffset(0, y));
        for (unsigned int x = 0; x < result.width; ++x)
            to[x] = from[columns[x]];
    });
}

void scaleBilinear(const Image& source, Image& result)
{
    const float rx = float(source.width) / float(result.width);
    const float ry = float(source.height) / float(result.height);
    std::vector<Footprint> columns(result.width);
    for (unsigned int x = 0; x < result.width; ++x)
        columns[x] = {float(x) * rx - 0.5f, (float(x) + 0.5f) * rx - 0.5f, (float(x) + 1.0f) * rx - 0.5f};
    const unsigned int band = unsigned(std::min(std::ceil(ry), float(source.height))) + 4;

    computeRows(source, result, band, [&](auto& pixels, unsigned int x, unsigned int y) {
        const Footprint& fx = columns[x];
        const Footprint fy = {float(y) * ry - 0.5f, (float(y) + 0.5f) * ry - 0.5f, (float(y) + 1.0f) * ry - 0.5f};
        if (fx.end - fx.start > 1.5f || fy.end - fy.start > 1.5f) {
            const float xs[3] = {fx.start, fx.centre, fx.end};
            const float ys[3] = {fy.start, fy.centre, fy.end};
            return bilinearSupersample(pixels, xs, ys);
        }
        return bilinearSample(pixels, fx.centre, fy.centre);
    });
}

void scaleBicubic(const Image& source, Image& result)
{
    const float rx = float(source.width) / float(result.width);
    const float ry = float(source.height) / float(result.height);
    std::vector<Footprint> columns(result.width);
    for (unsigned int x = 0; x < result.width; ++x)
        columns[x] = {(float(x) - 0.5f) * rx - 0.5f, (float(x) + 0.5f) * rx - 0.5f, (float(x) + 1.5f) * rx - 0.5f};
    const unsigned int band = unsigned(std::min(std::ceil(2.0f * ry), float(source.height))) + 6;

    computeRows(source, result, band, [&](auto& pixels, unsigned int x, unsigned int y) {
        const Footprint& fx = columns[x];
        const Footprint fy = {(float(y) - 0.5f) * ry - 0.5f, (float(y) + 0.5f) * ry - 0.5f,
                              (float(y) + 1.5f) * ry - 0.5f};
        // Whenever the image shrinks along either axis.
        if (fx.end - fx.start > 2.0f || fy.end - fy.start > 2.0f) {
            const float xs[3] = {fx.start, fx.centre, fx.end};
            const float ys[3] = {fy.start, fy.centre, fy.end};
            return bicubicSupersample(pixels, xs, ys);
        }
        return bicubicSample(pixels, fx.centre, fy.centre);
    });
}

bool isCopyCase(const Image& image, unsigned int width, unsigned int height)
{
    return image.width == 0 || image.height == 0 || (image.width == width && image.height == height);
}

const char* kernelName(FilterMethod method)
{
    switch (method) {
    case Vellora::NearestNeighbor:
        return "a6";
    case Vellora::Bilinear:
        return "f6";
    default:
        return nullptr;
    }
}

// The scaling job shared by both device forms: the source uploaded from
// `hostSource` or already in `deviceSource`, the result read back into the
// pixels of `target` (pixel memory is not part of the Image object, so the only
// holder of a const Image may fill it).
bool runScaleKernel(cl::Context& context, cl::Program& program, cl::Device& device, const Image* hostSource,
                    cl::Buffer* deviceSource, unsigned int sourceWidth, unsigned int sourceHeight,
                    Image const& target, FilterMethod method)
{
    const char* name = kernelName(method);
    if (!name)
        return false;
    cl_int error = CL_SUCCESS;
    cl::Kernel kernel(program, name, &error);
    if (error != CL_SUCCESS)
        return false;

    cl::Buffer uploaded;
    if (hostSource) {
        uploaded = cl::Buffer(context, CL_MEM_READ_ONLY, hostSource->byteSize, nullptr, &error);
        if (error != CL_SUCCESS)
            return false;
        deviceSource = &uploaded;
    }
    cl::Buffer deviceResult(context, CL_MEM_WRITE_ONLY, target.byteSize, nullptr, &error);
    if (error != CL_SUCCESS)
        return false;

    const cl_uint arguments[4] = {sourceWidth, sourceHeight, target.width, target.height};
    if (kernel.setArg(0, *deviceSource) != CL_SUCCESS || kernel.setArg(1, arguments[0]) != CL_SUCCESS
        || kernel.setArg(2, arguments[1]) != CL_SUCCESS || kernel.setArg(3, deviceResult) != CL_SUCCESS
        || kernel.setArg(4, arguments[2]) != CL_SUCCESS || kernel.setArg(5, arguments[3]) != CL_SUCCESS)
        return false;

    cl::CommandQueue queue(context, device, 0, &error);
    if (error != CL_SUCCESS)
        return false;
    // The upload reads the caller's pixels, which must not be in use once we return.
    const QueueDrain drain(queue);
    if (hostSource
        && queue.enqueueWriteBuffer(uploaded, CL_FALSE, 0, hostSource->byteSize, hostSource->data) != CL_SUCCESS)
        return false;

    // The samples of a result within the image limit always fit 32 bits.
    const unsigned int sampleCount = unsigned(std::uint64_t(target.width) * target.height * 4);
    if (!RunIncrementalKernel(queue, kernel, sampleCount, Vellora::RunStatus()))
        return false;

    cl::Event read;
    if (queue.enqueueReadBuffer(deviceResult, CL_TRUE, 0, target.byteSize, target.data, nullptr, &read) != CL_SUCCESS
        || read.wait() != CL_SUCCESS)
        return false;
    return true;
}

} // namespace

void GetPixelAsFloatRGBAPremultiplied(Image const& image, int x, int y, float* out)
{
    _mm_storeu_ps(out, DirectPixels(image).pixel(x, y));
}

void BilinearSupersampleMultiplied(Image const& image, float* xs, float* ys, float* out)
{
    DirectPixels pixels(image);
    _mm_storeu_ps(out, bilinearSupersample(pixels, xs, ys));
}

void BicubicSupersampleMultiplied(Image const& image, float* xs, float* ys, float* out)
{
    DirectPixels pixels(image);
    _mm_storeu_ps(out, bicubicSupersample(pixels, xs, ys));
}

void Scale_CPU(Image const& image, Image& result, unsigned int width, unsigned int height, FilterMethod method)
{
    if (isCopyCase(image, width, height)) {
        result = image;
        return;
    }
    if (&result == &image) {
        // Replacing the result would free the source still being read.
        Image scaled;
        Scale_CPU(image, scaled, width, height, method);
        result = std::move(scaled);
        return;
    }
    if (result.width != width || result.height != height || (!result.data && width > 0 && height > 0))
        result = Image(width, height);

    if (result.data && result.width > 0 && result.height > 0 && image.data) {
        switch (method) {
        case Vellora::NearestNeighbor:
            scaleNearest(image, result);
            break;
        case Vellora::Bilinear:
            scaleBilinear(image, result);
            break;
        case Vellora::Bicubic:
            scaleBicubic(image, result);
            break;
        default:
            break;
        }
    }
    result.colorProfileHash = image.colorProfileHash;
}

bool Scale_OpenCL(Image const& image, Image& result, unsigned int width, unsigned int height, FilterMethod method)
{
    if (isCopyCase(image, width, height)) {
        result = image;
        return true;
    }
    if (&result == &image)
        return false;
    if (result.width != width || result.height != height || (!result.data && width > 0 && height > 0))
        result = Image(width, height);
    // Nothing to compute (an empty or refused size, no source pixels): the processor path deals with it.
    if (!result.data || !image.data || !kernelName(method))
        return false;

    cl::Context context;
    cl::Program program;
    cl::Device device;
    const PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
    if (!guard)
        return false;
    if (!runScaleKernel(context, program, device, &image, nullptr, image.width, image.height, result, method))
        return false;
    result.colorProfileHash = image.colorProfileHash;
    return true;
}

bool Scale_OpenCL(cl::Buffer& source, unsigned int sourceWidth, unsigned int sourceHeight,
                  std::shared_ptr<Image const>& result, unsigned int width, unsigned int height, FilterMethod method)
{
    if (sourceWidth == 0 || sourceHeight == 0)
        return true;
    if (sourceWidth == width && sourceHeight == height)
        return false;
    if (!Vellora::IsImageSizeAllowed(sourceWidth, sourceHeight) || !Vellora::IsImageSizeAllowed(width, height))
        return false;

    // A shared image is never written: only a result that nobody else holds is reused.
    if (!result || result->width != width || result->height != height || !result->data || result.use_count() != 1)
        result = std::make_shared<const Image>(width, height);
    Image const& target = *result;
    if (!target.data || !kernelName(method))
        return false;

    // The buffer comes from the caller: it must hold the whole source.
    size_t bufferBytes = 0;
    if (source.getInfo(CL_MEM_SIZE, &bufferBytes) != CL_SUCCESS
        || bufferBytes < Vellora::ImageByteSize(sourceWidth, sourceHeight))
        return false;

    cl::Context context;
    cl::Program program;
    cl::Device device;
    const PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
    if (!guard)
        return false;
    return runScaleKernel(context, program, device, nullptr, &source, sourceWidth, sourceHeight, target, method);
}

Vellora::Image Scale(Image const& image, unsigned int width, unsigned int height, FilterMethod method)
{
    Image result;
    if (method != Vellora::NearestNeighbor && Scale_OpenCL(image, result, width, height, method))
        return result;
    Scale_CPU(image, result, width, height, method);
    return result;
}
