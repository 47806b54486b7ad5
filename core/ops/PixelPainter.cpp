/*
 * Paints on a 16-bit RGBA image: soft round dabs, thick lines, and composited or plain copies of
 * other images. setBrush turns radius, hardness and falloff into a square mask of weights, which
 * points read cell by cell and lines interpolate; colour alpha and opacity are multiplied in while
 * drawing, so changing them needs no new weights. The drawing paths first clip to the target, then
 * pass rows to forEachRow, which may spread them over threads. That works because a row function
 * writes only its own row and just reads the shared mask and settings.
 */
#include "core/ops/PixelPainter.h"

#include "core/image/ParallelRows_p.h"

#include <QVector2D>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include <emmintrin.h>


#include "core/image/ImageLimits.h"
#include "core/ops/Geometry.h"

using Vellora::Image;
using Vellora::Rect;

namespace {

// Below this many pixels a job stays on the calling thread: handing rows to
// other threads costs more than it saves.
constexpr std::uint64_t ParallelPixels = 8 * 1024;

// The row function may be called from several threads at once and in no fixed order, so it must
// not change anything shared between rows.
template <typename RowFunction>
void forEachRow(int top, int bottom, std::uint64_t pixels, const RowFunction& row)
{
    if (pixels < ParallelPixels) {
        for (int y = top; y < bottom; ++y)
            row(y);
        return;
    }
    Vellora::ParallelRows(top, bottom, 1, row);
}

// The mask is (2r + 1)^2 floats: it is held to the size of the largest image.
constexpr unsigned short MaxRadius = 11584;
// The two sides tested are 23169 and 23171 cells. If the image limit changes, compilation stops
// here until MaxRadius is adapted.
static_assert(Vellora::IsImageSizeAllowed(2 * MaxRadius + 1, 2 * MaxRadius + 1)
                  && !Vellora::IsImageSizeAllowed(2 * MaxRadius + 3, 2 * MaxRadius + 3),
              "largest radius whose mask fits the image limit");

// Callers do their sums in 64 bits first and narrow only the result, so coordinates near the ends
// of int saturate instead of overflowing.
int clampToInt(std::int64_t value)
{
    return int(std::min<std::int64_t>(std::max<std::int64_t>(value, std::numeric_limits<int>::min()),
                                       std::numeric_limits<int>::max()));
}

// Source-over of colour `colour` with alpha fraction `s` onto the samples `target`
// (both in 16-bit units). Lanes 0-2 of the result are the colours, lane 3 the
// alpha in 16-bit units; nothing laid over a transparent pixel gives all zeros.
inline __m128 composite(__m128 s, __m128 colour, __m128 target)
{
    const __m128 q = _mm_set1_ps(1.0f / 65535.0f);
    const __m128 targetAlpha = _mm_shuffle_ps(target, target, _MM_SHUFFLE(3, 3, 3, 3));
    // What the target still contributes: its own alpha times what the new colour lets through.
    // With s = 0.5 over a target alpha of 0.5, t is 0.25, the new alpha 0.75, and the colours mix
    // 2 to 1 in favour of the new one.
    const __m128 t = _mm_mul_ps(_mm_sub_ps(_mm_set1_ps(1.0f), s), _mm_mul_ps(targetAlpha, q));
    const __m128 alpha = _mm_add_ps(s, t);
    const __m128 colours = _mm_div_ps(_mm_add_ps(_mm_mul_ps(s, colour), _mm_mul_ps(t, target)), alpha);
    const __m128 alphaLane = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    const __m128 merged = _mm_or_ps(_mm_andnot_ps(alphaLane, colours),
                                    _mm_and_ps(alphaLane, _mm_mul_ps(alpha, _mm_set1_ps(65535.0f))));
    // Where alpha is 0 the division above gave NaN; the comparison mask turns all four lanes into
    // zeros.
    return _mm_and_ps(merged, _mm_cmpneq_ps(alpha, _mm_setzero_ps()));
}

inline __m128 loadPixel(const unsigned short* pixel)
{
    // Reads exactly 8 bytes, one pixel, with no alignment needed, so the last pixel of a buffer
    // can be loaded as well.
    const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(samples, _mm_setzero_si128()));
}

// Four (or eight) 32-bit values to 16-bit samples, saturating to 0 ... 65535
// with SSE2 only (signed pack around a bias).
inline __m128i packSaturated(__m128i low, __m128i high)
{
    // SSE2 has no unsigned 32-to-16-bit pack, so the range is shifted to the signed one and back.
    // 70000 becomes 37232, saturates to 32767 and ends as 65535; -5 ends as 0.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i packed = _mm_packs_epi32(_mm_sub_epi32(low, bias), _mm_sub_epi32(high, bias));
    return _mm_xor_si128(packed, _mm_set1_epi16(short(0x8000)));
}

// One pixel: colours trunc(value + 0.5), alpha trunc(value).
inline void storeTruncated(unsigned short* pixel, __m128 result)
{
    // The highest lane comes first in this call, so the 0 belongs to alpha: a colour of 99.6 is
    // stored as 100, an alpha of 99.6 as 99.
    const __m128 half = _mm_set_ps(0.0f, 0.5f, 0.5f, 0.5f);
    const __m128i values = _mm_cvttps_epi32(_mm_add_ps(result, half));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pixel), packSaturated(values, values));
}

} // namespace

// A null image is accepted; the drawing methods test for it through hasTarget.
PixelPainter::PixelPainter(Image* image)
    : m_image(image)
{
    // Built now, so that points and lines drawn before any setBrush are sound.
    buildMask();
}

void PixelPainter::setOpacity(float opacity)
{
    // Outside 0 ... 1 the compositing would leave the 16-bit range; NaN paints nothing.
    m_opacity = opacity >= 0.0f ? std::min(opacity, 1.0f) : 0.0f;
}

void PixelPainter::setBrush(unsigned short red, unsigned short green, unsigned short blue, unsigned short alpha,
                            unsigned short radius, float hardness, double falloffCut, double falloffSigma)
{
    // NaN falls to 0.99 by the first test.
    float h = hardness < 0.99f ? hardness : 0.99f;
    h = std::max(h, 0.0f);
    // Limited before the comparison below, so that repeating an oversized radius matches the
    // stored one and does not rebuild the mask.
    radius = std::min(radius, MaxRadius);

    // Bitwise comparison of the doubles, so that even NaN settings are not rebuilt every dab.
    const bool sameDoubles = std::memcmp(&falloffCut, &m_falloffCut, sizeof(double)) == 0
        && std::memcmp(&falloffSigma, &m_falloffSigma, sizeof(double)) == 0;
    // The mask is empty after a failed allocation; the same settings then try again instead of
    // returning early.
    if (red == m_red && green == m_green && blue == m_blue && alpha == m_alpha && radius == m_radius
        && h == m_hardness && sameDoubles && !m_mask.empty())
        return;

    m_red = red;
    m_green = green;
    m_blue = blue;
    m_alpha = alpha;
    m_radius = radius;
    m_hardness = h;
    m_falloffCut = falloffCut;
    m_falloffSigma = falloffSigma;
    buildMask();
}

// Fills the (2r + 1)-wide square of weights from the stored brush settings, with the brush centre
// at cell (r, r). Weights are 1 inside the hard core and follow a Gaussian outside it. Radius 0
// leaves a single zero cell.
void PixelPainter::buildMask()
{
    const int r = m_radius;
    const std::size_t size = std::size_t(2 * r + 1);
    m_mask.clear();
    try {
        m_mask.assign(size * size, 0.0f);
    } catch (const std::bad_alloc&) {
        // An empty mask marks the failure: the drawing methods compare its size with the one they
        // expect and paint nothing.
        m_mask = std::vector<float>();
        return;
    }

    // Hardness is at most 0.99, so this stays below r for any radius above 0 and the division by r
    // - hardRadius never meets zero. Radius 100 at full hardness gives 99.
    const int hardRadius = int(std::trunc(float(r) * m_hardness));
    const double twoSigmaSquared = 2.0 * m_falloffSigma * m_falloffSigma;
    // The Gaussian's height at the cut is subtracted from the falloff, so that it reaches 0 there
    // without a step. With cut 1 and sigma 0.5 it is 0.135, and halfway out the weight is 0.607 -
    // 0.135 = 0.472.
    const double lowest = std::exp(-(m_falloffCut * m_falloffCut) / twoSigmaSquared);
    float* mask = m_mask.data();
    // The last row and column stay 0: lines read them when they interpolate.
    forEachRow(0, 2 * r, std::uint64_t(r) * r * 4, [&](int iy) {
        float* cells = mask + std::size_t(iy) * size;
        for (int ix = 0; ix < 2 * r; ++ix) {
            const float d = QVector2D(float(r - ix), float(r - iy)).length();
            float weight = 1.0f;
            if (std::trunc(d) >= float(hardRadius)) {
                // Position within the soft rim: 0 at the hard core, 1 at distance r. With r = 10
                // and a core of 5, a distance of 7.5 gives 0.5.
                const float t = (d - float(hardRadius)) / float(r - hardRadius);
                if (double(t) > m_falloffCut)
                    weight = 0.0f;
                else
                    weight = float(std::exp(-(double(t) * double(t)) / twoSigmaSquared) - lowest);
            }
            // Odd falloff settings (zero or NaN sigma) must not leak NaN into pixels.
            cells[ix] = weight >= 0.0f ? std::min(weight, 1.0f) : 0.0f;
        }
    });
}

bool PixelPainter::hasTarget() const
{
    return m_image && m_image->data && m_image->width > 0 && m_image->height > 0;
}

float PixelPainter::brushAlpha() const
{
    return float(m_alpha) / 65535.0f * m_opacity;
}

// The box is 2r wide with right and bottom exclusive, matching the mask cells that carry weight: x
// = 10 with radius 3 covers columns 7 to 12.
Rect PixelPainter::pointBoundingRect(QPoint point, unsigned short radius, bool clip, unsigned int width,
                                     unsigned int height)
{
    const std::int64_t r = radius;
    const int left = clampToInt(std::int64_t(point.x()) - r);
    const int top = clampToInt(std::int64_t(point.y()) - r);
    Rect rect(left, top, 0, 0);
    rect.setRight(clampToInt(std::int64_t(point.x()) + r));
    rect.setBottom(clampToInt(std::int64_t(point.y()) + r));
    if (clip) {
        Rect bounds;
        bounds.setRight(clampToInt(width));
        bounds.setBottom(clampToInt(height));
        // Drawing indexes pixels straight from this rectangle, so what remains must lie inside the
        // image.
        rect.subtractRect(bounds);
    }
    return rect;
}

Rect PixelPainter::pointBoundingRect(QPoint point, bool clip) const
{
    // Without an image there is nothing to clip to: a clipped request gets an empty rectangle, an
    // unclipped one needs only the radius.
    if (!m_image)
        return clip ? Rect() : pointBoundingRect(point, m_radius, false, 0, 0);
    return pointBoundingRect(point, m_radius, clip, m_image->width, m_image->height);
}

// Lays one dab centred on the point, either compositing the brush colour or lowering only the
// alpha, and returns the clipped area it worked on. Pixels go two at a time, with a single one
// left for odd widths.
Rect PixelPainter::drawOrErasePoint(const QPoint& point, bool draw) const
{
    if (!hasTarget())
        return Rect();
    const Rect area = pointBoundingRect(point, true);
    if (area.width() == 0 || area.height() == 0)
        return Rect();
    const int r = m_radius;
    const std::size_t size = std::size_t(2 * r + 1);
    // Guards every mask read below: the mask is missing when its allocation failed.
    if (m_mask.size() != size * size)
        return Rect();

    const float k = brushAlpha();
    const int pairs = area.width() / 2;
    const bool odd = area.width() % 2 != 0;
    // Skips the mask columns cut off at the left edge: at x = 2 with radius 5 the area starts at
    // 0, so reading starts at mask column 3.
    const int maskLeft = area.left() - point.x() + r;
    const __m128 colour = _mm_set_ps(float(m_alpha), float(m_blue), float(m_green), float(m_red));
    Image& image = *m_image;
    const float* mask = m_mask.data();

    forEachRow(area.top(), area.bottom(), std::uint64_t(area.width()) * std::uint64_t(area.height()), [&](int y) {
        // The same shift for rows; it is never negative because the clipped area starts no higher
        // than point.y() - r.
        const float* weights = mask + std::size_t(y - point.y() + r) * size + std::size_t(maskLeft);
        unsigned short* pixel = image.data + image.pixelOffset(unsigned(area.left()), unsigned(y));
        for (int i = 0; i < pairs; ++i, pixel += 8, weights += 2) {
            const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel));
            if (draw) {
                const __m128i zero = _mm_setzero_si128();
                const __m128 first = _mm_cvtepi32_ps(_mm_unpacklo_epi16(samples, zero));
                const __m128 second = _mm_cvtepi32_ps(_mm_unpackhi_epi16(samples, zero));
                const __m128 a = composite(_mm_set1_ps(weights[0] * k), colour, first);
                const __m128 b = composite(_mm_set1_ps(weights[1] * k), colour, second);
                // Round to nearest, ties to even (the default rounding mode).
                const __m128i packed = packSaturated(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), packed);
            } else {
                // Weight times k is at most 1, so this fits 16 unsigned bits. The cast to short
                // below keeps the bit pattern, and the subtraction reads it as unsigned again.
                const int e0 = int(weights[0] * k * 65535.0f);
                const int e1 = int(weights[1] * k * 65535.0f);
                const __m128i erase = _mm_set_epi16(short(e1), 0, 0, 0, short(e0), 0, 0, 0);
                // Only lanes 3 and 7, the two alphas, have something subtracted; the saturating
                // form stops at 0 instead of wrapping.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel), _mm_subs_epu16(samples, erase));
            }
        }
        // Leaves only this row's function, not the whole method.
        if (!odd)
            return;
        if (draw) {
            // A 16-byte store would run past the area here, into the next pixel or beyond the
            // buffer, so the last column is written as a single pixel.
            storeTruncated(pixel, composite(_mm_set1_ps(weights[0] * k), colour, loadPixel(pixel)));
        } else {
            const float remaining = std::trunc(float(pixel[3]) - weights[0] * k * 65535.0f);
            pixel[3] = remaining > 0.0f ? (unsigned short)remaining : 0;
        }
    });
    return area;
}

// Paints a thick line by giving each pixel the mask weight of its offset from the nearest point of
// the segment. A pixel is composited at most once per call, so opacity does not build up along the
// line as it would with overlapping dabs.
Rect PixelPainter::drawLine(QPoint from, QPoint to) const
{
    if (!hasTarget())
        return Rect();
    const int r = m_radius;
    const std::size_t size = std::size_t(2 * r + 1);

    const float k = brushAlpha();
    const QVector2D start(from);
    const QVector2D end(to);
    // At right angles to the line and r long; together with `along`, which points from the end
    // back past the start, it spans the box. From (10, 20) to (50, 20) with radius 5 the corners
    // are (5, 15), (55, 15), (55, 25) and (5, 25).
    const QVector2D across = QVector2D(float(to.y()) - float(from.y()), float(from.x()) - float(to.x())).normalized()
        * float(r);
    const QVector2D along = (start - end).normalized() * float(r);

    // Corners far outside any image are pinned first: rounding them must not overflow.
    auto corner = [](const QVector2D& v) {
        const float limit = float(1 << 30);
        return QPoint(qRound(std::clamp(v.x(), -limit, limit)), qRound(std::clamp(v.y(), -limit, limit)));
    };
    Rect box;
    box.initializeBoundingBox();
    for (const QVector2D& v : {start + along + across, end - along + across, end - along - across,
                               start + along - across})
        box.addPoint(corner(v));
    // Must come before the rows are drawn, since they compute pixel addresses from this box.
    box.subtractRect(Rect(0, 0, clampToInt(m_image->width), clampToInt(m_image->height)));
    if (m_mask.size() != size * size)
        return box;

    const float dx = end.x() - start.x();
    const float dy = end.y() - start.y();
    const float lengthSquared = dx * dx + dy * dy;
    const int span = 2 * r;
    const __m128 colour = _mm_set_ps(float(m_alpha), float(m_blue), float(m_green), float(m_red));
    Image& image = *m_image;
    const float* mask = m_mask.data();

    forEachRow(box.top(), box.bottom(), std::uint64_t(box.width()) * std::uint64_t(box.height()), [&](int y) {
        bool covered = false;
        unsigned short* pixel = image.data + image.pixelOffset(unsigned(box.left()), unsigned(y));
        for (int x = box.left(); x < box.right(); ++x, pixel += 4) {
            // The nearest point of the segment decides which mask weight this pixel takes.
            float cx = start.x();
            float cy = start.y();
            // A line of zero length would divide by zero; its only point is the start, which is
            // already set.
            if (lengthSquared != 0.0f) {
                // Projection of the pixel onto the line, 0 at the start and 1 at the end. From (0,
                // 0) to (10, 0), pixel (4, 3) gives 0.4 and the nearest point (4, 0). Below 0 the
                // start stays in use.
                const float q = ((float(x) - start.x()) * dx + (float(y) - start.y()) * dy) / lengthSquared;
                if (q > 1.0f) {
                    cx = end.x();
                    cy = end.y();
                } else if (q >= 0.0f) {
                    cx = start.x() + q * dx;
                    cy = start.y() + q * dy;
                }
            }
            const float mx = cx - float(x) + float(r);
            const float my = cy - float(y) + float(r);
            // Written as a negation so that NaN is rejected too. Staying below 2r keeps the
            // neighbours at ix + 1 and iy + 1 within the mask, at worst in its zero border.
            if (!(mx >= 0.0f && mx < float(span) && my >= 0.0f && my < float(span))) {
                // The covered pixels of a row are taken as one unbroken run, so the first miss
                // after it ends the row.
                if (covered)
                    break;
                continue;
            }
            covered = true;
            const int ix = int(std::floor(mx));
            const int iy = int(std::floor(my));
            const float fx = mx - float(ix);
            const float fy = my - float(iy);
            const float* cell = mask + std::size_t(iy) * size + std::size_t(ix);
            // Bilinear mix of four cells, because the nearest point usually falls between pixels.
            // With fx = 0.25 and fy = 0 it is three quarters of cell[0] and one quarter of
            // cell[1].
            const float weight = ((1.0f - fx) * cell[0] + fx * cell[1]) * (1.0f - fy)
                + ((1.0f - fx) * cell[size] + fx * cell[size + 1]) * fy;
            storeTruncated(pixel, composite(_mm_set1_ps(weight * k), colour, loadPixel(pixel)));
        }
    });
    return box;
}

// Composites a part of the source over the target, weighting each pixel by its own alpha times the
// opacity; the brush plays no role.
void PixelPainter::drawImage(int x, int y, int srcX, int srcY, int width, int height, const Image& source)
{
    if (!hasTarget() || !source.data)
        return;
    if (&source == m_image) {
        // Reading and writing the same pixels would smear the picture.
        const Image copy(source);
        // The copy is a different object, so the inner call passes the test above and the
        // recursion ends after one step.
        drawImage(x, y, srcX, srcY, width, height, copy);
        return;
    }

    // 64 bits, so that the sums and sign changes below cannot overflow for extreme arguments.
    std::int64_t dstX = x;
    std::int64_t dstY = y;
    std::int64_t fromX = srcX;
    std::int64_t fromY = srcY;
    std::int64_t columnCount = width;
    std::int64_t rowCount = height;
    // What falls off the left or top edge is cut from the requested part too,
    // so nothing outside that part of the source is drawn.
    if (dstX < 0) {
        // dstX is negative here: x = -3, srcX = 5 and width = 10 become source column 8, 7 columns
        // and target column 0.
        fromX -= dstX;
        columnCount += dstX;
        dstX = 0;
    }
    if (dstY < 0) {
        fromY -= dstY;
        rowCount += dstY;
        dstY = 0;
    }
    if (dstX > m_image->width || dstY > m_image->height)
        return;
    fromX = std::max<std::int64_t>(fromX, 0);
    fromY = std::max<std::int64_t>(fromY, 0);

    const std::int64_t toX = std::min<std::int64_t>(source.width, fromX + columnCount);
    const std::int64_t toY = std::min<std::int64_t>(source.height, fromY + rowCount);
    // The smaller of what the source still has and what the target has room for. It may come out
    // zero or negative, for instance for a negative width, which the test below catches.
    const std::int64_t columns = std::min<std::int64_t>(toX - fromX, m_image->width - dstX);
    const std::int64_t rows = std::min<std::int64_t>(toY - fromY, m_image->height - dstY);
    if (columns <= 0 || rows <= 0)
        return;

    // Turns a 16-bit alpha sample into a fraction and applies the opacity in one multiplication.
    const float scale = m_opacity / 65535.0f;
    Image& image = *m_image;
    forEachRow(0, int(rows), std::uint64_t(columns) * std::uint64_t(rows), [&](int row) {
        const unsigned short* in = source.data + source.pixelOffset(unsigned(fromX), unsigned(fromY + row));
        unsigned short* out = image.data + image.pixelOffset(unsigned(dstX), unsigned(dstY + row));
        for (std::int64_t i = 0; i < columns; ++i, in += 4, out += 4) {
            const __m128 colour = loadPixel(in);
            const __m128 s = _mm_set1_ps(float(in[3]) * scale);
            storeTruncated(out, composite(s, colour, loadPixel(out)));
        }
    });
}

void PixelPainter::drawImage(int x, int y, const Image& source)
{
    drawImage(x, y, 0, 0, clampToInt(source.width), clampToInt(source.height), source);
}

// Overwrites target pixels without blending, so opacity has no effect. Without copyAlpha the
// target keeps its own alpha and takes only the colours.
void PixelPainter::copyImage(unsigned int x, unsigned int y, const Image& source, bool copyAlpha)
{
    if (!hasTarget() || !source.data || x >= m_image->width || y >= m_image->height)
        return;
    if (&source == m_image) {
        const Image copy(source);
        copyImage(x, y, copy, copyAlpha);
        return;
    }
    // The subtraction cannot wrap, because x and y were checked to lie inside the target.
    const unsigned int columns = std::min(source.width, m_image->width - x);
    const unsigned int rows = std::min(source.height, m_image->height - y);
    if (columns == 0 || rows == 0)
        return;

    Image& image = *m_image;
    forEachRow(0, int(rows), std::uint64_t(columns) * rows, [&](int row) {
        const unsigned short* in = source.data + source.pixelOffset(0, unsigned(row));
        unsigned short* out = image.data + image.pixelOffset(x, y + unsigned(row));
        if (copyAlpha) {
            // A pixel is four 16-bit samples, 8 bytes, so a whole row goes in one copy.
            std::memcpy(out, in, std::size_t(columns) * 8);
            return;
        }
        for (unsigned int i = 0; i < columns; ++i, in += 4, out += 4) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
        }
    });
}

void PixelPainter::copyImage(int dstX, int dstY, int srcX, int srcY, int width, int height, const Image& source)
{
    // Negative destinations lie beyond any image once taken as unsigned; a
    // negative size would turn into "to the far edge" the same way.
    if (dstX < 0 || dstY < 0 || width < 0 || height < 0)
        return;
    // Alpha is copied along, so the pixels are replaced whole; the other overload trims what would
    // pass the right and bottom edges.
    copyImage(unsigned(dstX), unsigned(dstY),
              SubImage(source, unsigned(srcX), unsigned(srcY), unsigned(width), unsigned(height)), true);
}
