#include "core/ops/Transform.h"

#include <emmintrin.h>

#include <QPointF>

#include <tbb/enumerable_thread_specific.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "core/image/ImageLimits.h"
#include "core/image/ParallelRows_p.h"
#include "core/ops/Scale_p.h"
#include "core/ops/Transform_p.h"

using Vellora::FilterMethod;
using Vellora::Image;
using Vellora::Rect;
using Vellora::RectT;
using Vellora::TransformMatrix;
using Vellora::ScaleDetail::BilinearMix;
using Vellora::ScaleDetail::CatmullRom;
using Vellora::ScaleDetail::LoadPremultiplied;
using Vellora::ScaleDetail::Premultiplied;
using Vellora::ScaleDetail::SplitCoordinate;
using Vellora::ScaleDetail::StorePixel;
using Vellora::ScaleDetail::StreamPixel;
using Vellora::TransformDetail::IsWide;
using Vellora::TransformDetail::ProjectCorners;

namespace {

constexpr double SingularDeterminant = 1e-12;
constexpr int FootprintDepth = 4;
// Samples this far outside the source read nothing but transparent pixels,
// even after the conversion of their coordinates to float.
constexpr double OutsideMargin = 3.0;
// Far more than the rounding of quad corners at any allowed image size (and of
// their differences converted to float), far less than anything visible.
constexpr double NarrowMargin = 1e-6;

inline __m128 blankPixel(const Image& image, int x, int y)
{
    // Negative coordinates taken as unsigned are outside too.
    if (unsigned(x) >= image.width || unsigned(y) >= image.height)
        return _mm_setzero_ps();
    return LoadPremultiplied(image.data + image.pixelOffset(unsigned(x), unsigned(y)));
}

// One bilinear sample, transparent outside the source.
inline __m128 blankBilinear(const Image& image, float x, float y)
{
    int ix, iy;
    float fx, fy;
    SplitCoordinate(x, ix, fx);
    SplitCoordinate(y, iy, fy);
    if (ix >= 0 && iy >= 0 && unsigned(ix) + 1 < image.width && unsigned(iy) + 1 < image.height) {
        // Both pixels of a row in one load.
        const unsigned short* row0 = image.data + image.pixelOffset(unsigned(ix), unsigned(iy));
        const unsigned short* row1 = row0 + std::size_t(image.width) * 4;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1));
        const __m128i zero = _mm_setzero_si128();
        return BilinearMix(Premultiplied(_mm_unpacklo_epi16(a, zero)), Premultiplied(_mm_unpackhi_epi16(a, zero)),
                           Premultiplied(_mm_unpacklo_epi16(b, zero)), Premultiplied(_mm_unpackhi_epi16(b, zero)),
                           fx, fy);
    }
    return BilinearMix(blankPixel(image, ix, iy), blankPixel(image, ix + 1, iy), blankPixel(image, ix, iy + 1),
                       blankPixel(image, ix + 1, iy + 1), fx, fy);
}

// The arithmetic of BicubicSample with the blank fetch, without going through
// float arrays; the tests hold the two together.
__m128 blankBicubic(const Image& image, float x, float y)
{
    int ix, iy;
    float tx, ty;
    SplitCoordinate(x, ix, tx);
    SplitCoordinate(y, iy, ty);
    __m128 rows[4];
    const bool inside = ix >= 1 && iy >= 1 && unsigned(ix) + 2 < image.width && unsigned(iy) + 2 < image.height;
    for (int r = 0; r < 4; ++r) {
        const int row = iy - 1 + r;
        if (inside) {
            const unsigned short* p = image.data + image.pixelOffset(unsigned(ix - 1), unsigned(row));
            rows[r] = CatmullRom(LoadPremultiplied(p), LoadPremultiplied(p + 4), LoadPremultiplied(p + 8),
                                 LoadPremultiplied(p + 12), tx);
        } else {
            rows[r] = CatmullRom(blankPixel(image, ix - 1, row), blankPixel(image, ix, row),
                                 blankPixel(image, ix + 1, row), blankPixel(image, ix + 2, row), tx);
        }
    }
    return CatmullRom(rows[0], rows[1], rows[2], rows[3], ty);
}

// The premultiplied source pixels that one output tile reads, converted once
// for the tile rather than once for every sample that reads them (a turn reads
// each source pixel about four times with bilinear filtering, sixteen with
// bicubic), and read from rows of a few hundred bytes instead of along a slant.
// Samples give exactly what blankBilinear and blankBicubic give.
class SourceWindow {
public:
    // Samples the window does not hold (at the image's edges) are taken from `source` itself.
    explicit SourceWindow(const Image& source) : m_source(source) {}

    // Covers the source pixels within `reach` of [x0, x1] x [y0, y1], cut to the image.
    void fill(double x0, double y0, double x1, double y1, int reach)
    {
        auto bound = [](double v, unsigned int size) { return !(v > 0.0) ? 0 : v >= double(size) ? int(size) : int(v); };
        m_left = bound(std::floor(x0) - reach, m_source.width);
        m_top = bound(std::floor(y0) - reach, m_source.height);
        m_right = bound(std::floor(x1) + reach + 2, m_source.width);
        m_bottom = bound(std::floor(y1) + reach + 2, m_source.height);
        m_width = std::max(0, m_right - m_left);
        m_pixels.resize(std::size_t(m_width) * std::size_t(std::max(0, m_bottom - m_top)));
        for (int y = m_top; y < m_bottom; ++y) {
            const unsigned short* pixel = m_source.data + m_source.pixelOffset(unsigned(m_left), unsigned(y));
            Pixel* target = m_pixels.data() + std::size_t(y - m_top) * m_width;
            for (int x = 0; x < m_width; ++x)
                _mm_store_ps(target[x].v, LoadPremultiplied(pixel + std::size_t(x) * 4));
        }
    }

    // Whether pixels x - before ... x + after by y - before ... y + after all lie in the window.
    bool holds(int x, int y, int before, int after) const
    {
        return x - before >= m_left && x + after < m_right && y - before >= m_top && y + after < m_bottom;
    }

    __m128 at(int x, int y) const
    {
        return _mm_load_ps(m_pixels[std::size_t(y - m_top) * m_width + std::size_t(x - m_left)].v);
    }

    __m128 bilinear(float x, float y) const
    {
        int ix, iy;
        float fx, fy;
        SplitCoordinate(x, ix, fx);
        SplitCoordinate(y, iy, fy);
        if (!holds(ix, iy, 0, 1))
            return blankBilinear(m_source, x, y);
        return BilinearMix(at(ix, iy), at(ix + 1, iy), at(ix, iy + 1), at(ix + 1, iy + 1), fx, fy);
    }

    __m128 bicubic(float x, float y) const
    {
        int ix, iy;
        float tx, ty;
        SplitCoordinate(x, ix, tx);
        SplitCoordinate(y, iy, ty);
        if (!holds(ix, iy, 1, 2))
            return blankBicubic(m_source, x, y);
        const Vellora::ScaleDetail::CubicPowers powers = Vellora::ScaleDetail::PowersOf(tx);
        __m128 rows[4];
        for (int r = 0; r < 4; ++r) {
            const int row = iy - 1 + r;
            rows[r] = CatmullRom(at(ix - 1, row), at(ix, row), at(ix + 1, row), at(ix + 2, row), powers);
        }
        return CatmullRom(rows[0], rows[1], rows[2], rows[3], ty);
    }

private:
    struct alignas(16) Pixel {
        float v[4];
    };

    const Image& m_source;
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    int m_width = 0;
    std::vector<Pixel> m_pixels;
};

inline TransformQuadPoint midpoint(const TransformQuadPoint& a, const TransformQuadPoint& b)
{
    return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
}

__m128 footprintAdaptive(const Image& image, const TransformQuad& q, int depth)
{
    const TransformQuadPoint top = midpoint(q[0], q[1]);
    const TransformQuadPoint left = midpoint(q[0], q[2]);
    const TransformQuadPoint right = midpoint(q[1], q[3]);
    const TransformQuadPoint bottom = midpoint(q[2], q[3]);
    const TransformQuad parts[4] = {
        {q[0], top, left, q[4], midpoint(q[0], q[4])},
        {top, q[1], q[4], right, midpoint(q[1], q[4])},
        {left, q[4], q[2], bottom, midpoint(q[2], q[4])},
        {q[4], right, bottom, q[3], midpoint(q[4], q[3])},
    };
    __m128 sum = _mm_setzero_ps();
    for (const TransformQuad& part : parts) {
        const __m128 sample = (depth < 1 || !IsWide(part.data()))
            ? blankBilinear(image, float(part[4].x), float(part[4].y))
            : footprintAdaptive(image, part, depth - 1);
        sum = _mm_add_ps(sum, sample);
    }
    return _mm_mul_ps(sum, _mm_set1_ps(0.25f));
}

inline void storeTransparent(unsigned short* target)
{
    std::memset(target, 0, 8);
}

// Adjugate over determinant; false when there is no usable inverse.
bool invert(const TransformMatrix& m, TransformMatrix& inverse)
{
    if (!m.allFinite())
        return false;
    const double c00 = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
    const double c01 = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
    const double c02 = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
    const double determinant = m(0, 0) * c00 + m(0, 1) * c01 + m(0, 2) * c02;
    if (!(std::fabs(determinant) > SingularDeterminant))
        return false;
    TransformMatrix adjugate;
    adjugate(0, 0) = c00;
    adjugate(1, 0) = c01;
    adjugate(2, 0) = c02;
    adjugate(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
    adjugate(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
    adjugate(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
    adjugate(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
    adjugate(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
    adjugate(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
    inverse = adjugate / determinant;
    return inverse.allFinite();
}

bool usableExtent(const RectT<float>& extent)
{
    return std::isfinite(extent.left()) && std::isfinite(extent.top()) && std::isfinite(extent.right())
        && std::isfinite(extent.bottom())
        && Vellora::IsComputedImageSizeAllowed(double(extent.width()), double(extent.height()));
}

// Output pixel (i, j) of the full extent to source pixel coordinates: the pixel
// centre (i + 0.5, j + 0.5) is moved to the extent, taken to full resolution,
// mapped back through the inverse and brought to source pixels (centres at
// integers). Quad corners are the same map at i +- 0.5, j +- 0.5.
struct OutputToSource {
    double m[3][3];
    bool affine;

    void operator()(double i, double j, double& x, double& y) const
    {
        const double sx = m[0][0] * i + m[0][1] * j + m[0][2];
        const double sy = m[1][0] * i + m[1][1] * j + m[1][2];
        if (affine) {
            x = sx;
            y = sy;
            return;
        }
        const double w = m[2][0] * i + m[2][1] * j + m[2][2];
        x = sx / w;
        y = sy / w;
    }
};

bool outputToSource(const TransformMatrix& matrix, double scale, const RectT<float>& extent, OutputToSource& map)
{
    TransformMatrix inverse;
    if (!invert(matrix, inverse))
        return false;
    TransformMatrix toFull = TransformMatrix::Identity();
    toFull(0, 0) = 1.0 / scale;
    toFull(1, 1) = 1.0 / scale;
    toFull(0, 2) = (0.5 + double(extent.left())) / scale;
    toFull(1, 2) = (0.5 + double(extent.top())) / scale;
    TransformMatrix toSource = TransformMatrix::Identity();
    toSource(0, 0) = scale;
    toSource(1, 1) = scale;
    toSource(0, 2) = -0.5;
    toSource(1, 2) = -0.5;
    const TransformMatrix f = toSource * inverse * toFull;
    if (!f.allFinite())
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            map.m[r][c] = f(r, c);
    map.affine = f(2, 0) == 0.0 && f(2, 1) == 0.0 && f(2, 2) == 1.0;
    return true;
}

// The largest of the differences the wide test looks at, for an affine map:
// one pixel step along a row is (m00, m10), along a column (m01, m11); the
// top and bottom edges span the first, the diagonals their sum and difference.
double affineSpan(const OutputToSource& map)
{
    const double dx = map.m[0][0], dy = map.m[1][0], ex = map.m[0][1], ey = map.m[1][1];
    return std::max({std::fabs(dx), std::fabs(dx - ex), std::fabs(dx + ex), std::fabs(dy), std::fabs(dy - ey),
                     std::fabs(dy + ey)});
}

struct Region {
    unsigned int x0 = 0;
    unsigned int y0 = 0;
    unsigned int x1 = 0;
    unsigned int y1 = 0;

    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

void clearRegion(const Image& target, const Region& region)
{
    if (region.empty())
        return;
    Vellora::ParallelRows(region.y0, region.y1, 16u, [&](unsigned int y) {
        std::memset(target.data + target.pixelOffset(region.x0, y), 0, std::size_t(region.x1 - region.x0) * 8);
    });
}

// Computes the region of `target`; its pixel (i, j) is pixel (i + offsetX,
// j + offsetY) of the full output. Every pixel depends only on the source and
// its own position, so tiles run in parallel with identical results. Tiles keep
// the source rows that a turned or warped row of output crosses in cache. On a
// fresh (transparent) target transparent pixels are not written again.
void render(const Image& source, const OutputToSource& map, FilterMethod method, const Image& target,
            const Region& region, unsigned int offsetX, unsigned int offsetY, bool fresh)
{
    if (region.empty() || (method != Vellora::NearestNeighbor && method != Vellora::Bilinear
                           && method != Vellora::Bicubic))
        return;
    constexpr unsigned int Tile = 64;
    const double lowX = -OutsideMargin;
    const double lowY = -OutsideMargin;
    const double highX = double(source.width) - 1.0 + OutsideMargin;
    const double highY = double(source.height) - 1.0 + OutsideMargin;
    const bool bicubic = method == Vellora::Bicubic;
    auto column = [&](unsigned int i) { return double(std::uint64_t(i) + offsetX); };
    auto row = [&](unsigned int j) { return double(std::uint64_t(j) + offsetY); };

    auto nearestTile = [&](unsigned int rowBegin, unsigned int rowEnd, unsigned int columnBegin, unsigned int columnEnd) {
        for (unsigned int j = rowBegin; j != rowEnd; ++j) {
            auto* out = reinterpret_cast<std::uint64_t*>(target.data + target.pixelOffset(0, j));
            for (unsigned int i = columnBegin; i != columnEnd; ++i) {
                double x, y;
                map(column(i), row(j), x, y);
                // Nearest is floor(v + 0.5); tested in double before any conversion.
                const double nx = std::floor(x + 0.5);
                const double ny = std::floor(y + 0.5);
                if (nx >= 0.0 && nx < double(source.width) && ny >= 0.0 && ny < double(source.height))
                    std::memcpy(out + i, source.data + source.pixelOffset(unsigned(nx), unsigned(ny)), 8);
            }
        }
    };

    auto filteredTile = [&](unsigned int rowBegin, unsigned int rowEnd, unsigned int columnBegin, unsigned int columnEnd) {
        const unsigned int first = columnBegin;
        const unsigned int count = columnEnd - first;
        // Quad corners along the upper and lower edge of one pixel row: the
        // corners at i - 0.5 of the tile's pixels and the one after the last.
        TransformQuadPoint edges[2][Tile + 1];
        TransformQuadPoint* upper = edges[0];
        TransformQuadPoint* lower = edges[1];
        for (unsigned int c = 0; c <= count; ++c)
            map(column(first + c) - 0.5, row(rowBegin) - 0.5, upper[c].x, upper[c].y);
        for (unsigned int j = rowBegin; j != rowEnd; ++j) {
            const double J = row(j);
            // The lower edge of one row is the upper edge of the next (J + 0.5 is exact).
            if (j != rowBegin)
                std::swap(upper, lower);
            for (unsigned int c = 0; c <= count; ++c)
                map(column(first + c) - 0.5, J + 0.5, lower[c].x, lower[c].y);
            unsigned short* out = target.data + target.pixelOffset(first, j);
            for (unsigned int c = 0; c < count; ++c, out += 4) {
                TransformQuad quad;
                quad[0] = upper[c];
                quad[1] = upper[c + 1];
                quad[2] = lower[c];
                quad[3] = lower[c + 1];
                map(column(first + c), J, quad[4].x, quad[4].y);

                const bool wide = IsWide(quad.data());
                // Wholly outside the source: every sample would be transparent.
                double minX = quad[4].x, maxX = quad[4].x, minY = quad[4].y, maxY = quad[4].y;
                if (wide) {
                    for (int p = 0; p < 4; ++p) {
                        minX = std::min(minX, quad[p].x);
                        maxX = std::max(maxX, quad[p].x);
                        minY = std::min(minY, quad[p].y);
                        maxY = std::max(maxY, quad[p].y);
                    }
                }
                if (maxX < lowX || minX > highX || maxY < lowY || minY > highY) {
                    if (!fresh)
                        storeTransparent(out);
                    continue;
                }

                __m128 sample;
                if (wide)
                    sample = footprintAdaptive(source, quad, FootprintDepth);
                else if (bicubic)
                    sample = blankBicubic(source, float(quad[4].x), float(quad[4].y));
                else
                    sample = blankBilinear(source, float(quad[4].x), float(quad[4].y));
                StorePixel(out, sample);
            }
        }
    };

    // An affine map gives every pixel the same quad up to rounding. When its
    // spans stay clearly below the limit no quad is wide, and the centre alone
    // decides: the same pixels as the general loop, without its corners.
    tbb::enumerable_thread_specific<SourceWindow> windows(source);
    auto narrowTile = [&](unsigned int rowBegin, unsigned int rowEnd, unsigned int columnBegin, unsigned int columnEnd) {
        // The tile's samples lie within the box of its corner pixels' (the map is affine).
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
        for (unsigned int j : {rowBegin, rowEnd - 1})
            for (unsigned int i : {columnBegin, columnEnd - 1}) {
                double x, y;
                map(column(i), row(j), x, y);
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        SourceWindow& window = windows.local();
        window.fill(x0, y0, x1, y1, bicubic ? 2 : 1);
        for (unsigned int j = rowBegin; j != rowEnd; ++j) {
            const double J = row(j);
            unsigned short* out = target.data + target.pixelOffset(columnBegin, j);
            for (unsigned int i = columnBegin; i != columnEnd; ++i, out += 4) {
                double x, y;
                map(column(i), J, x, y);
                if (x < lowX || x > highX || y < lowY || y > highY) {
                    if (!fresh)
                        storeTransparent(out);
                    continue;
                }
                const __m128 sample = bicubic ? window.bicubic(float(x), float(y)) : window.bilinear(float(x), float(y));
                if (fresh)
                    StreamPixel(out, sample);
                else
                    StorePixel(out, sample);
            }
        }
        _mm_sfence();
    };

    const auto tiles = [&](const auto& tile) {
        Vellora::ParallelTiles(region.y0, region.y1, Tile, region.x0, region.x1, Tile, tile,
                               Vellora::Pieces::AtMostGrain);
    };
    if (method == Vellora::NearestNeighbor)
        tiles(nearestTile);
    else if (map.affine && affineSpan(map) < 1.5 - NarrowMargin)
        tiles(narrowTile);
    else
        tiles(filteredTile);
}

// The pixels of a float region, widened to whole pixels and kept inside the image.
Region pixelRegion(const RectT<float>& region, unsigned int width, unsigned int height)
{
    Region pixels;
    auto clampTo = [](double v, unsigned int limit) {
        if (!(v > 0.0))
            return 0u;
        return v >= double(limit) ? limit : unsigned(v);
    };
    pixels.x0 = clampTo(std::floor(double(region.left())), width);
    pixels.y0 = clampTo(std::floor(double(region.top())), height);
    pixels.x1 = clampTo(std::ceil(double(region.right())), width);
    pixels.y1 = clampTo(std::ceil(double(region.bottom())), height);
    pixels.x1 = std::max(pixels.x1, pixels.x0);
    pixels.y1 = std::max(pixels.y1, pixels.y0);
    return pixels;
}

// How far, in source pixels, a sample reaches beyond its own position.
double filterReach(FilterMethod method)
{
    return method == Vellora::Bicubic ? 2.0 : 1.0;
}

} // namespace

void CalculateTransformOutputBoundingRect(unsigned int width, unsigned int height, float scale, TransformSize size,
                                          TransformMatrix const& matrix, RectT<float>& rect)
{
    switch (size) {
    case TransformSize::Keep:
        rect = RectT<float>(0.0f, 0.0f, float(width), float(height));
        break;
    case TransformSize::Expand: {
        RectT<float> box;
        if (ProjectCorners(matrix, 0.0, 0.0, double(width), double(height), double(scale), false, box)
            && usableExtent(box))
            rect = box;
        else
            rect = RectT<float>();
        break;
    }
    default:
        break;
    }
}

void SampleFootprintAdaptive(Image const& image, TransformQuad const& quad, float* out, int depth)
{
    _mm_storeu_ps(out, footprintAdaptive(image, quad, depth));
}

void GetPixelAsFloatRGBABlankPremultiplied(Image const& image, int x, int y, float* out)
{
    _mm_storeu_ps(out, blankPixel(image, x, y));
}

Rect Transform(Image const& image, Rect rect, double scale, TransformSize size, FilterMethod method,
               TransformMatrix const& matrix, std::shared_ptr<Image const>& result)
{
    if (!std::isfinite(scale) || !(scale > 0.0))
        return Rect::invalid();
    // The previous result may be the source itself: keep it alive until the end.
    const std::shared_ptr<Image const> previous = result;

    RectT<float> extent;
    CalculateTransformOutputBoundingRect(image.width, image.height, float(scale), size, matrix, extent);
    if (!usableExtent(extent))
        extent = RectT<float>();
    const unsigned int width = unsigned(extent.width());
    const unsigned int height = unsigned(extent.height());

    OutputToSource map;
    const bool invertible = outputToSource(matrix, scale, extent, map);

    const bool sameSize = previous && float(previous->width) == extent.width()
        && float(previous->height) == extent.height() && (previous->data || previous->byteSize == 0);
    const bool incremental = !rect.isInvalid() && sameSize;

    RectT<float> region = extent;
    bool fresh = true;
    if (incremental) {
        // Grown by the filter's reach so that every output pixel reading a changed
        // source pixel is recomputed.
        const double reach = filterReach(method);
        RectT<float> changed;
        if (ProjectCorners(matrix, double(rect.left()) - reach, double(rect.top()) - reach,
                           double(rect.right()) + reach, double(rect.bottom()) + reach, scale, true, changed)) {
            region = changed;
            region.subtractRect(extent);
        }
        // A shared image is never written: update a private copy instead.
        if (previous.use_count() > 2 || previous.get() == &image) {
            auto copy = std::make_shared<Image>(*previous);
            result = copy;
        }
        fresh = false;
    } else {
        result = std::make_shared<Image>(width, height);
    }

    const Image& target = *result;
    region.translate(-extent.left(), -extent.top());
    const Region pixels = pixelRegion(region, target.width, target.height);
    const Rect written(int(pixels.x0), int(pixels.y0), int(pixels.x1 - pixels.x0), int(pixels.y1 - pixels.y0));
    if (!target.data || pixels.empty())
        return written;

    if (!invertible) {
        // Nothing of the source can be placed: the region is transparent.
        if (!fresh && (method == Vellora::NearestNeighbor || method == Vellora::Bilinear || method == Vellora::Bicubic))
            clearRegion(target, pixels);
        return written;
    }
    render(image, map, method, target, pixels, 0, 0, fresh);
    return written;
}

namespace Vellora::TransformDetail {

bool RenderWindow(Image const& image, double scale, FilterMethod method, TransformMatrix const& matrix,
                  RectT<float> const& extent, unsigned int offsetX, unsigned int offsetY, Image& target)
{
    OutputToSource map;
    if (!std::isfinite(scale) || !(scale > 0.0) || !outputToSource(matrix, scale, extent, map))
        return false;
    if (!target.data)
        return true;
    Region pixels;
    pixels.x1 = target.width;
    pixels.y1 = target.height;
    render(image, map, method, target, pixels, offsetX, offsetY, true);
    return true;
}

} // namespace Vellora::TransformDetail
