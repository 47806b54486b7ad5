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
using Vellora::ScaleDetail::StorePixel;

namespace {

// Premultiplied rows kept per task beyond this fall back to converting on every read.
constexpr std::uint64_t MaxRowCacheBytes = std::uint64_t(64) << 20;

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
                        StorePixel(target + std::size_t(x) * 4, pixelAt(pixels, x, y));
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

// ---------------------------------------------------------------- separable bicubic
//
// Every bicubic value is a vertical Catmull-Rom over four horizontal ones, and
// the supersampler's sample points depend only on the output column or only on
// the output row. So the horizontal values of a source row at every sample
// column are made once and shared by all output rows that read that source row;
// each output pixel then costs only its vertical passes and the averages. The
// arithmetic and its order are those of bicubicSupersample and bicubicSample,
// so the pixels are the same bit for bit.

// Cells deeper than this are left to the general path.
constexpr int MaxSeparableDepth = 5;

// The two halves' cells of a supersampler cell, as bicubicSupersample splits it.
void splitCell(const Footprint& cell, Footprint& first, Footprint& second)
{
    const float w = cell.end - cell.start;
    const float xa = cell.start + 0.375f * w;
    const float xb = cell.start + 0.625f * w;
    const float ew = 0.125f * w;
    first = {xa - ew, xa, xa + ew};
    second = {xb - ew, xb, xb + ew};
}

bool cellSplits(const Footprint& cell)
{
    return (cell.end - cell.start) * 0.25f > 2.0f;
}

// The cells of `footprint` at `depth`, in the supersampler's order.
std::vector<Footprint> cellsAt(const Footprint& footprint, int depth)
{
    std::vector<Footprint> cells{footprint};
    for (int level = 0; level < depth; ++level) {
        std::vector<Footprint> next(cells.size() * 2);
        for (std::size_t i = 0; i < cells.size(); ++i)
            splitCell(cells[i], next[2 * i], next[2 * i + 1]);
        cells.swap(next);
    }
    return cells;
}

// The first depth whose cells no longer split; -1 when the cells of one depth
// disagree (the pair of axes would then split unevenly) or it lies too deep.
int stopDepth(const Footprint& footprint)
{
    std::vector<Footprint> cells{footprint};
    for (int depth = 0; depth <= MaxSeparableDepth; ++depth) {
        const auto splitting = std::count_if(cells.begin(), cells.end(), cellSplits);
        if (splitting == 0)
            return depth;
        if (std::size_t(splitting) != cells.size())
            return -1;
        cells = cellsAt(footprint, depth + 1);
    }
    return -1;
}

// One sample position along an axis: the four source indices its cubic reads,
// edges repeated, and the powers of its fraction.
struct Tap {
    int index[4];
    float t, t2, t3;
};

Tap tapAt(float v, int last)
{
    int i;
    float t;
    SplitCoordinate(v, i, t);
    Tap tap;
    for (int k = 0; k < 4; ++k)
        tap.index[k] = std::clamp(i - 1 + k, 0, last);
    tap.t = t;
    tap.t2 = t * t;
    tap.t3 = t * t * t;
    return tap;
}

inline Vellora::ScaleDetail::CubicPowers powersOf(const Tap& tap)
{
    return {_mm_set1_ps(tap.t), _mm_set1_ps(tap.t2), _mm_set1_ps(tap.t3)};
}

// The sample positions of every output index along one axis: `perPixel` of
// them each (one for a plain sample, or the a and b points of every cell at
// the stop depth), in the order the supersampler visits them.
std::vector<Tap> axisTaps(const std::vector<Footprint>& footprints, bool supersampled, int depth, int last)
{
    std::vector<Tap> taps;
    for (const Footprint& footprint : footprints) {
        if (!supersampled) {
            taps.push_back(tapAt(footprint.centre, last));
            continue;
        }
        for (const Footprint& cell : cellsAt(footprint, depth)) {
            const float w = cell.end - cell.start;
            taps.push_back(tapAt(cell.start + 0.375f * w, last));
            taps.push_back(tapAt(cell.start + 0.625f * w, last));
        }
    }
    return taps;
}

struct alignas(16) Sample {
    float v[4];
};

// The cubic through four of `p` at a tap. On a pixel centre (no fraction) it is
// that pixel exactly: every other term is a zero added to a finite value.
inline __m128 cubicAt(const Sample* p0, const Sample* p1, const Sample* p2, const Sample* p3, const Tap& tap)
{
    if (tap.t == 0.0f)
        return _mm_load_ps(p1->v);
    return CatmullRom(_mm_load_ps(p0->v), _mm_load_ps(p1->v), _mm_load_ps(p2->v), _mm_load_ps(p3->v), powersOf(tap));
}

// The horizontal cubic of one premultiplied row.
inline Sample sampleOf(const Sample* row, const Tap& tap)
{
    Sample out;
    _mm_store_ps(out.v, cubicAt(row + tap.index[0], row + tap.index[1], row + tap.index[2], row + tap.index[3], tap));
    return out;
}

// The vertical cubic at position `i` of four rows of horizontal values.
inline __m128 columnSample(const Sample* const rows[4], std::size_t i, const Tap& tap)
{
    return cubicAt(rows[0] + i, rows[1] + i, rows[2] + i, rows[3] + i, tap);
}

// Scales through the horizontal values of the source rows; false when the
// footprints do not split alike everywhere, leaving the result to the general path.
bool scaleBicubicSeparable(const Image& source, Image& result, const std::vector<Footprint>& columns,
                           const std::vector<Footprint>& rows)
{
    auto wide = [](const Footprint& f) { return f.end - f.start > 2.0f; };
    const bool allColumnsWide = std::all_of(columns.begin(), columns.end(), wide);
    const bool allRowsWide = std::all_of(rows.begin(), rows.end(), wide);
    const bool noneWide = std::none_of(columns.begin(), columns.end(), wide)
        && std::none_of(rows.begin(), rows.end(), wide);
    if (!allColumnsWide && !allRowsWide && !noneWide)
        return false;
    const bool supersampled = !noneWide;

    // A pair of cells splits while either does: every pixel stops at the
    // deeper of its column's and its row's depths, which must be one depth.
    int depth = 0;
    if (supersampled) {
        // The shallowest and deepest stop along one axis; false where one has none.
        auto depthRange = [](const std::vector<Footprint>& axis, int& low, int& high) {
            for (const Footprint& f : axis) {
                const int d = stopDepth(f);
                if (d < 0)
                    return false;
                low = std::min(low, d);
                high = std::max(high, d);
            }
            return true;
        };
        int lowX = MaxSeparableDepth, highX = 0, lowY = MaxSeparableDepth, highY = 0;
        if (!depthRange(columns, lowX, highX) || !depthRange(rows, lowY, highY))
            return false;
        if (lowX == highX && highY <= lowX)
            depth = lowX;
        else if (lowY == highY && highX <= lowY)
            depth = lowY;
        else
            return false;
    }
    const unsigned int perPixel = supersampled ? 2u << depth : 1u;
    const std::vector<Tap> columnTaps = axisTaps(columns, supersampled, depth, int(source.width) - 1);
    const std::vector<Tap> rowTaps = axisTaps(rows, supersampled, depth, int(source.height) - 1);

    // Horizontal values of the source rows one output row reads, kept in a ring.
    int span = 1;
    for (std::size_t y = 0; y < rows.size(); ++y) {
        int low = int(source.height), high = 0;
        for (unsigned int j = 0; j < perPixel; ++j) {
            const Tap& tap = rowTaps[y * perPixel + j];
            low = std::min(low, tap.index[0]);
            high = std::max(high, tap.index[3]);
        }
        span = std::max(span, high - low + 1);
    }
    unsigned int capacity = 1;
    while (capacity < unsigned(span))
        capacity <<= 1;
    const std::size_t rowLength = columnTaps.size();
    if (std::uint64_t(capacity) * rowLength * sizeof(Sample) > MaxRowCacheBytes)
        return false;

    const unsigned int chunks = unsigned(std::max(1, tbb::this_task_arena::max_concurrency())) * 4;
    const unsigned int grain = std::max(1u, result.height / chunks);
    Vellora::ParallelRuns(
        0u, result.height, grain,
        [&](unsigned int first, unsigned int last) {
            std::vector<Sample> ring(std::size_t(capacity) * rowLength);
            std::vector<int> tags(capacity, -1);
            std::vector<Sample> premultiplied(source.width);
            std::vector<Sample> grid(std::size_t(perPixel) * perPixel);
            const Tap* xTaps = columnTaps.data();

            auto horizontalRow = [&](int sourceRow) -> const Sample* {
                const unsigned int slot = unsigned(sourceRow) & (capacity - 1);
                Sample* target = ring.data() + std::size_t(slot) * rowLength;
                if (tags[slot] == sourceRow)
                    return target;
                const unsigned short* pixel = source.data + source.pixelOffset(0, unsigned(sourceRow));
                Sample* p = premultiplied.data();
                for (unsigned int x = 0; x < source.width; ++x)
                    _mm_store_ps(p[x].v, LoadPremultiplied(pixel + std::size_t(x) * 4));
                for (std::size_t i = 0; i < rowLength; ++i) {
                    const Tap& tap = xTaps[i];
                    target[i] = tap.t == 0.0f ? p[tap.index[1]] : sampleOf(p, tap);
                }
                tags[slot] = sourceRow;
                return target;
            };

            const Sample* taps[4 << MaxSeparableDepth][4];
            for (unsigned int y = first; y != last; ++y) {
                const Tap* yTaps = rowTaps.data() + std::size_t(y) * perPixel;
                // Rows from the lowest up, so that the ring never drops one this row reads.
                int low = yTaps[0].index[0], high = low;
                for (unsigned int j = 0; j < perPixel; ++j) {
                    low = std::min(low, yTaps[j].index[0]);
                    high = std::max(high, yTaps[j].index[3]);
                }
                for (int r = low; r <= high; ++r)
                    horizontalRow(r);
                for (unsigned int j = 0; j < perPixel; ++j)
                    for (int k = 0; k < 4; ++k)
                        taps[j][k] = horizontalRow(yTaps[j].index[k]);

                unsigned short* target = result.data + result.pixelOffset(0, y);
                if (perPixel == 2) {
                    // The common case of one cell: four samples and their mean.
                    for (unsigned int x = 0; x < result.width; ++x) {
                        const std::size_t a = std::size_t(x) * 2;
                        StorePixel(target + std::size_t(x) * 4,
                                   average4(columnSample(taps[0], a, yTaps[0]), columnSample(taps[0], a + 1, yTaps[0]),
                                            columnSample(taps[1], a, yTaps[1]),
                                            columnSample(taps[1], a + 1, yTaps[1])));
                    }
                    continue;
                }
                for (unsigned int x = 0; x < result.width; ++x) {
                    const std::size_t column = std::size_t(x) * perPixel;
                    // grid[i + j * perPixel]: column point i, row point j.
                    for (unsigned int j = 0; j < perPixel; ++j)
                        for (unsigned int i = 0; i < perPixel; ++i)
                            _mm_store_ps(grid[i + j * perPixel].v, columnSample(taps[j], column + i, yTaps[j]));
                    // Averages of two by two, cells of the stop depth first, as the supersampler nests them.
                    for (unsigned int n = perPixel; n > 1; n /= 2)
                        for (unsigned int j = 0; j < n / 2; ++j)
                            for (unsigned int i = 0; i < n / 2; ++i) {
                                const Sample* g = grid.data();
                                const __m128 mean = average4(
                                    _mm_load_ps(g[2 * i + 2 * j * perPixel].v),
                                    _mm_load_ps(g[2 * i + 1 + 2 * j * perPixel].v),
                                    _mm_load_ps(g[2 * i + (2 * j + 1) * perPixel].v),
                                    _mm_load_ps(g[2 * i + 1 + (2 * j + 1) * perPixel].v));
                                _mm_store_ps(grid[i + j * perPixel].v, mean);
                            }
                    StorePixel(target + std::size_t(x) * 4, _mm_load_ps(grid[0].v));
                }
            }
        },
        Vellora::Pieces::AtMostGrain);
    return true;
}

void scaleBicubic(const Image& source, Image& result)
{
    const float rx = float(source.width) / float(result.width);
    const float ry = float(source.height) / float(result.height);
    std::vector<Footprint> columns(result.width);
    for (unsigned int x = 0; x < result.width; ++x)
        columns[x] = {(float(x) - 0.5f) * rx - 0.5f, (float(x) + 0.5f) * rx - 0.5f, (float(x) + 1.5f) * rx - 0.5f};
    std::vector<Footprint> rows(result.height);
    for (unsigned int y = 0; y < result.height; ++y)
        rows[y] = {(float(y) - 0.5f) * ry - 0.5f, (float(y) + 0.5f) * ry - 0.5f, (float(y) + 1.5f) * ry - 0.5f};
    if (scaleBicubicSeparable(source, result, columns, rows))
        return;

    const unsigned int band = unsigned(std::min(std::ceil(2.0f * ry), float(source.height))) + 6;
    computeRows(source, result, band, [&](auto& pixels, unsigned int x, unsigned int y) {
        const Footprint& fx = columns[x];
        const Footprint& fy = rows[y];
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
