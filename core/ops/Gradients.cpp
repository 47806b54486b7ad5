/*
 * Draws linear and radial gradients and checkerboards into existing images. A gradient starts as a
 * position object that maps a pixel to t in 0 ... 1; fillGradient then brings the stops into
 * shape, clips the rectangle, builds the optional position curve and hands over to fillRGB or
 * fillLab. The Lab path blends lightness, chroma and hue in a float buffer and converts it to the
 * image's profile through lcms at the end. Rows are drawn in parallel from shared data that is set
 * up beforehand and then only read. Both checkerboards take their cell grid from CheckerLayout.
 */
#include "core/ops/Gradients.h"

#include <QPainter>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/image/ParallelRows_p.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ICCProfiles.h"
#include "core/ops/PixelPainter.h"

using Vellora::GradientStop;
using Vellora::Image;

namespace {

// Neighbouring stops closer than this would divide by almost nothing.
constexpr float MinimumStopDistance = 1.0f / 65535.0f;
constexpr float TwoPi = 6.28318530717958647692f;
// Rows per task of the pixel loops.
constexpr unsigned int RowGrain = 16;

// What the renderers rely on: a first stop at 0 (so every position has a stop
// at or below it), a last at 1, and positions that compare. Interior stops
// above 1 survive sanitizing, so the last stop may lie below its neighbour;
// it is never the lower end of a span, so that is safe.
bool isUsableAsIs(const std::vector<GradientStop>& stops)
{
    if (stops.size() < 2 || stops.front().position != 0.0f || stops.back().position != 1.0f)
        return false;
    // Equal neighbours pass, which allows hard edges. With stops at 0, 0.5, 0.5 and 1, upperStop
    // steps over both middle stops at t = 0.5, so the span of zero width is never chosen and never
    // divided by.
    for (std::size_t i = 1; i + 1 < stops.size(); ++i)
        if (!(stops[i].position >= stops[i - 1].position))
            return false; // descending, or not a number
    return true;
}

// Index of the first stop above t, or the stop count when there is none. The
// stop before it is at or below t because the first stop sits at 0 <= t.
inline std::size_t upperStop(const GradientStop* stops, std::size_t count, float t)
{
    std::size_t i = 0;
    // With stops at 0, 0.5 and 1, t = 0.5 gives 2, and t = 1 gives 3, the count, which callers
    // paint with the last stop.
    while (i < count && !(stops[i].position > t))
        ++i;
    return i;
}

// Truncates rather than rounds: halfway between 0 and 65535 is 32767.5 and gives 32767. With f in
// 0 ... 1 the result stays between the two samples, so the cast back to 16 bits loses nothing
// more.
inline unsigned short blend(unsigned short lower, unsigned short upper, float f)
{
    return (unsigned short)int(float(upper) * f + float(lower) * (1.0f - f));
}

// Optional remapping of the position through a 65536-entry curve table.
class PositionCurve {
public:
    // Evaluates the spline once, so that apply is a plain lookup in the pixel loops. Fewer than
    // two points leave the table empty, which apply takes as "no remapping".
    explicit PositionCurve(const std::vector<Vellora::CubicBezierSpline::Point>& points)
    {
        if (points.size() < 2)
            return;
        Vellora::CubicBezierSpline spline;
        spline.setPoints(points);
        spline.roundedSpline(m_table, 65536, 65535);
        // apply indexes up to 65535 without a check, so a table of another length is dropped and
        // positions pass through unchanged.
        if (m_table.size() != 65536)
            m_table.clear();
    }

    // t in 0 ... 1.
    float apply(float t) const
    {
        if (m_table.empty())
            return t;
        // t = 1 reads the last entry, 65535, and t = 0.5 reads entry 32767. The 16-bit entry
        // divided by 65535 lies in 0 ... 1 again, as the stop search expects.
        return float(m_table[std::size_t(int(t * 65535.0f))]) / 65535.0f;
    }

private:
    std::vector<unsigned short> m_table;
};

// Projects a pixel onto the line from start to end. Start and end are fractions of the image size,
// (ux, uy) is the unit direction and offset is the projection of the start point. In a
// 100-pixel-wide image with a line from (0, 0) to (1, 0), ux is 1, offset is 0 and scale is 0.01,
// so column 25 gives t = 0.25.
struct LinearPosition {
    LinearPosition(const GradientLinearGeometry& geometry, const Image& image)
    {
        const float w = float(image.width);
        const float h = float(image.height);
        const float x0 = geometry.startX * w;
        const float y0 = geometry.startY * h;
        const float dx = w * geometry.endX - x0;
        const float dy = h * geometry.endY - y0;
        float length = std::sqrt(dx * dx + dy * dy);
        if (length == 0.0f)
            length = 0.0001f;
        ux = dx / length;
        uy = dy / length;
        offset = x0 * ux + y0 * uy;
        // Start and end at the same point make this infinite and every position
        // not a number, which clamps to 0.
        scale = (1.0f / std::sqrt(ux * ux + uy * uy)) / length;
    }

    float operator()(unsigned int px, unsigned int py) const
    {
        const float x = float(px);
        const float y = float(py);
        const float t = ((x * ux + y * uy) - offset) * scale;
        // Negated on purpose: a position that is not a number fails the comparison and ends up
        // here, while a plain t <= 0 would let it through.
        if (!(t > 0.0f))
            return 0.0f;
        if (t >= 1.0f)
            return 1.0f;
        return t;
    }

    float ux, uy, offset, scale;
};

// Gives the distance from the focus to the pixel as a share of the distance from the focus to the
// edge on the same ray. Centre and radii are fractions of the image size, the focus is an offset
// from the centre in the same units, and the angle is in radians. With a radius of 50 and the
// focus at the centre, a pixel 25 to the right has d = 25 and s = 25, so t = 25 / 50 = 0.5.
struct RadialPosition {
    RadialPosition(const GradientRadialGeometry& geometry, const Image& image)
    {
        const float w = float(image.width);
        const float h = float(image.height);
        cx = geometry.centerX * w;
        cy = geometry.centerY * h;
        rx = geometry.radiusX * w;
        float ry = geometry.radiusY * h;
        float fx = geometry.focalX * w;
        float fy = geometry.focalY * h;

        const float theta = float(std::atan2(-double(fy), double(fx)));
        const float c = std::cos(theta);
        const float s = std::sin(theta);
        const float focalDistance = std::sqrt(fx * fx + fy * fy);
        // Radius of the ellipse in the direction of the focus. With rx = 50, ry = 25 and a focal
        // offset of (100, 0), the edge is at 50, so the offset is shortened to (50, 0). The sine
        // and cosine are squared here, so the sign of theta does not matter.
        const float edge = rx * ry / std::sqrt(ry * ry * c * c + rx * rx * s * s);
        if (focalDistance > edge) {
            // Keep the focal point inside the ellipse.
            fx = fx / focalDistance * edge;
            fy = fy / focalDistance * edge;
        }
        focusX = cx + fx;
        focusY = cy + fy;

        // Replaced only after the edge was worked out from the radii as given. A zero ry would
        // make k infinite, so a flat ellipse is treated as one pixel in radius.
        if (rx == 0.0f)
            rx = 1.0f;
        if (ry == 0.0f)
            ry = 1.0f;
        // Stretches vertical distances so that the ellipse becomes a circle: with rx = 50 and ry =
        // 25, k is 2, and a pixel 25 below the centre counts as 50 away, right on the edge.
        k = rx / ry;
        cosA = float(std::cos(double(geometry.angle)));
        sinA = float(std::sin(double(geometry.angle)));
    }

    float operator()(unsigned int px, unsigned int py) const
    {
        const float x = float(px);
        const float y = float(py);
        // Rotate about the centre, then squash the ellipse into a circle of radius rx.
        const float X = cx + cosA * (x - cx) - sinA * (y - cy);
        const float Y = cy + sinA * (x - cx) + cosA * (y - cy);
        float u = X - focusX;
        float v = (Y - focusY) * k;
        const float d = std::sqrt(u * u + v * v);
        // At the focus itself there is no direction; u and v stay 0, and t comes out as 0 below.
        if (d != 0.0f) {
            u /= d;
            v /= d;
        }
        const float ex = X - cx;
        const float ey = (Y - cy) * k;
        // The edge lies at the distance s that solves s * s + 2 * b * s + c = 0. b is the offset
        // from the centre measured along the ray, and c is negative inside the circle and positive
        // outside.
        const float b = v * ey + u * ex;
        const float c = ex * ex + ey * ey - rx * rx;
        // The pixel is on or outside the circle and the ray leads further away, so the edge has
        // been crossed already and the last colour applies.
        if (c >= 0.0f && b > 0.0f)
            return 1.0f;
        // Distance from the pixel to the circle along the ray from the focus.
        const float disc = b * b - c;
        // The ray misses the circle, and the square root below would have no real value.
        if (disc < 0.0f)
            return 0.0f;
        const float s = float(-double(b) + std::sqrt(double(disc)));
        // d is the way from the focus to the pixel and s the rest to the edge, so their sum is the
        // whole span that t divides.
        const float den = s + d;
        float t = den == 0.0f ? 0.0f : d / den;
        if (!(t > 0.0f))
            t = 0.0f;
        else if (t > 1.0f)
            t = 1.0f;
        return t;
    }

    float cx, cy, rx, k, focusX, focusY, cosA, sinA;
};

// A width or height of 0 means that there is nothing to draw.
struct FillArea {
    unsigned int left = 0, top = 0, width = 0, height = 0;
};

// Right and bottom count as exclusive ends. A rectangle from -10 to 50 on a 40-pixel-wide image
// becomes left 0, width 40. The 64-bit values let signed edges be compared with unsigned image
// sizes.
FillArea clipToImage(const Vellora::Rect& rect, const Image& image)
{
    FillArea area;
    if (rect.isInvalid())
        return area;
    const std::int64_t left = std::max<std::int64_t>(rect.left(), 0);
    const std::int64_t top = std::max<std::int64_t>(rect.top(), 0);
    const std::int64_t right = std::min<std::int64_t>(rect.right(), image.width);
    const std::int64_t bottom = std::min<std::int64_t>(rect.bottom(), image.height);
    if (right <= left || bottom <= top)
        return area;
    area.left = unsigned(left);
    area.top = unsigned(top);
    area.width = unsigned(right - left);
    area.height = unsigned(bottom - top);
    return area;
}

// Needs stops in the shape isUsableAsIs checks or SanitizeGradientStops produces, and an area
// within the image. Alpha is blended like the colours and the colours are not multiplied by it.
// Between black at 0 and white at 1, t = 0.25 gives 16383 in each colour sample.
template <typename Position>
void fillRGB(Image& image, const FillArea& area, const std::vector<GradientStop>& stops, const PositionCurve& curve,
             const Position& position)
{
    const GradientStop* stop = stops.data();
    const std::size_t count = stops.size();
    const GradientStop& last = stops.back();
    Vellora::ParallelRows(area.top, area.top + area.height, RowGrain, [&](unsigned int y) {
        unsigned short* pixel = image.data + image.pixelOffset(area.left, y);
        // x and y are image coordinates, not offsets into the area, as the position object
        // measures from the image's corner.
        for (unsigned int x = area.left; x < area.left + area.width; ++x, pixel += 4) {
            const float t = curve.apply(position(x, y));
            const std::size_t i = upperStop(stop, count, t);
            // No stop lies above t, as happens at t = 1, so there is no upper stop to blend
            // towards.
            if (i == count) {
                pixel[0] = last.r;
                pixel[1] = last.g;
                pixel[2] = last.b;
                pixel[3] = last.a;
                continue;
            }
            const GradientStop& lower = stop[i - 1];
            const GradientStop& upper = stop[i];
            // The upper stop is strictly above t and the lower one at or below it, so the divisor
            // is positive and f lies in 0 ... 1.
            const float f = (t - lower.position) / (upper.position - lower.position);
            pixel[0] = blend(lower.r, upper.r, f);
            pixel[1] = blend(lower.g, upper.g, f);
            pixel[2] = blend(lower.b, upper.b, f);
            pixel[3] = blend(lower.a, upper.a, f);
        }
    });
}

// A stop in polar Lab form: C is the distance from the grey axis and h the hue angle in radians,
// which may leave the range of one turn once the hues are unwrapped.
struct LChStop {
    float position, L, C, h;
};

// Fills the image with transparent black: what Lab mode gives when the image's
// colours cannot be described in CIELAB.
void abandonLab(Image& image, void* labProfile, void* imageProfile)
{
    // Takes over both handles, so the caller must return at once and not close them again. Either
    // may be null when it could not be opened.
    if (labProfile)
        cmsCloseProfile(labProfile);
    if (imageProfile)
        cmsCloseProfile(imageProfile);
    image.FastFill(0);
}

// Converts the stops to Lab and then to polar form, blends them for each pixel into a float
// buffer, and converts that buffer to the image's RGB in one go. Alpha takes no part in the
// conversion and is written straight to the image. Both profiles belong to this function, so each
// way out has to close them, directly or through abandonLab.
template <typename Position>
void fillLab(Image& image, const FillArea& area, const std::vector<GradientStop>& stops, const PositionCurve& curve,
             const Position& position)
{
    void* labProfile = Vellora::CreateLabColorProfile();
    void* imageProfile = Vellora::ColorManager::copyColorProfileByHash(image.colorProfileHash);
    if (!labProfile || !imageProfile) {
        abandonLab(image, labProfile, imageProfile);
        return;
    }
    if (cmsGetColorSpace(imageProfile) == cmsSigLabData) {
        // Blending a Lab image in Lab would be a no-op conversion; draw display RGB instead.
        cmsCloseProfile(imageProfile);
        ColorProfileHash displayHash;
        imageProfile = Vellora::ColorManager::copyDisplayProfile(displayHash);
        // sRGB stands in when there is no display profile. The replacement is closed at the end
        // just like the profile it replaces.
        if (!imageProfile)
            imageProfile = Vellora::Create_sRGBColorProfile();
    }

    // All stop colours to CIELAB in one call.
    const std::size_t count = stops.size();
    std::vector<unsigned short> rgb(count * 3);
    std::vector<float> lab(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        rgb[i * 3 + 0] = stops[i].r;
        rgb[i * 3 + 1] = stops[i].g;
        rgb[i * 3 + 2] = stops[i].b;
    }
    const Vellora::ColorTransform toLab(imageProfile, TYPE_RGB_16, labProfile, TYPE_Lab_FLT,
                                        INTENT_ABSOLUTE_COLORIMETRIC);
    if (!toLab.isValid()) {
        // Not an RGB profile (CMYK, say): nothing to blend in.
        abandonLab(image, labProfile, imageProfile);
        return;
    }
    toLab.convert(rgb.data(), lab.data(), count);

    // The way back is made up front, so an input-only profile is caught before drawing.
    const Vellora::ColorTransform fromLab(labProfile, TYPE_Lab_FLT, imageProfile, TYPE_RGBA_16,
                                          INTENT_ABSOLUTE_COLORIMETRIC);
    if (!fromLab.isValid()) {
        abandonLab(image, labProfile, imageProfile);
        return;
    }

    std::vector<LChStop> lch(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float L = lab[i * 3 + 0];
        const float a = lab[i * 3 + 1];
        const float b = lab[i * 3 + 2];
        // For a = 3 and b = 4 this stores C = 5 and h = 0.927. atan2 returns hues within half a
        // turn of 0, which is why neighbours can appear almost a full turn apart.
        lch[i] = {stops[i].position, L, std::sqrt(a * a + b * b), float(std::atan2(double(b), double(a)))};
    }
    // Unwrap the hues so that neighbours take the short way round the circle.
    int turns = 0;
    for (std::size_t i = 1; i < count; ++i) {
        // Starts from the turns already added to earlier stops, since the step below corrects by
        // one turn at most. Hues 3.0 and -3.0 differ by 6.0, so the second becomes 3.28 and turns
        // is 1; a third at -2.9 then starts at 3.38 and stays.
        lch[i].h += TwoPi * float(turns);
        const float d = lch[i - 1].h - lch[i].h;
        const float down = std::fabs(d + TwoPi);
        const float up = std::fabs(d - TwoPi);
        const float stay = std::fabs(d);
        if (down < up && down < stay) {
            lch[i].h -= TwoPi;
            --turns;
        } else if (up < down && up < stay) {
            lch[i].h += TwoPi;
            ++turns;
        }
    }

    // Three floats per pixel, counted in 64 bits so that a large area does not wrap.
    const std::uint64_t bufferFloats = std::uint64_t(area.width) * area.height * 3;
    // A failed allocation gives null instead of throwing; drawing is then skipped and the profiles
    // are still closed below.
    std::unique_ptr<float[]> buffer(new (std::nothrow) float[bufferFloats]());
    // convertRows is given no row stride, so a partial area is converted into a packed image of
    // its own and then copied into place. A full-size area can go straight into the image.
    const bool wholeImage = area.width == image.width && area.height == image.height;
    Image part;
    if (!wholeImage)
        part = Image(area.width, area.height);
    if (buffer && (wholeImage || part.data)) {
        const GradientStop* stop = stops.data();
        const LChStop& lastLCh = lch.back();
        const unsigned short lastAlpha = stops.back().a;
        Vellora::ParallelRows(area.top, area.top + area.height, RowGrain, [&](unsigned int y) {
            // The buffer starts at the area's first row, while the image pixel is addressed from
            // the image's corner. Each row has its own stretch of both, so tasks do not collide.
            float* out = buffer.get() + std::uint64_t(y - area.top) * area.width * 3;
            unsigned short* pixel = image.data + image.pixelOffset(area.left, y);
            for (unsigned int x = area.left; x < area.left + area.width; ++x, out += 3, pixel += 4) {
                const float t = curve.apply(position(x, y));
                const std::size_t i = upperStop(stop, count, t);
                float L, C, h;
                if (i == count) {
                    L = lastLCh.L;
                    C = lastLCh.C;
                    h = lastLCh.h;
                    pixel[3] = lastAlpha;
                } else {
                    const LChStop& lower = lch[i - 1];
                    const LChStop& upper = lch[i];
                    const float f = (t - lower.position) / (upper.position - lower.position);
                    L = f * upper.L + (1.0f - f) * lower.L;
                    C = (1.0f - f) * lower.C + f * upper.C;
                    h = f * upper.h + (1.0f - f) * lower.h;
                    pixel[3] = blend(stop[i - 1].a, stop[i].a, f);
                }
                out[0] = L;
                // Back from polar form to the two colour axes. Hues beyond one turn need no
                // reduction, because sine and cosine repeat.
                out[1] = C * std::cos(h);
                out[2] = C * std::sin(h);
            }
        });

        // The alpha samples drawn above stay: the conversion leaves them alone.
        fromLab.convertRows(buffer.get(), wholeImage ? image.data : part.data, area.width, area.height);
        if (!wholeImage)
            PixelPainter(&image).copyImage(area.left, area.top, part, false);
    }
    cmsCloseProfile(labProfile);
    cmsCloseProfile(imageProfile);
}

// Common path of both gradient kinds, which differ only in the position object. That object must
// return t in 0 ... 1: PositionCurve uses it as a table index and the stop search relies on it not
// being negative.
template <typename Position>
void fillGradient(Image& image, const Vellora::Rect& rect, const std::vector<GradientStop>& stops,
                  Vellora::GradientColorInterpolation interpolation,
                  const std::vector<Vellora::CubicBezierSpline::Point>& positionCurve,
                  const Position& position)
{
    if (!image.data || image.width == 0 || image.height == 0)
        return;
    // Renderers index the stops around every position; a list in any other shape
    // is brought into shape on a copy, leaving the caller's alone.
    const std::vector<GradientStop>* usable = &stops;
    std::vector<GradientStop> sanitized;
    if (!isUsableAsIs(stops)) {
        sanitized = stops;
        SanitizeGradientStops(sanitized);
        usable = &sanitized;
    }
    const FillArea area = clipToImage(rect, image);
    const PositionCurve curve(positionCurve);
    if (interpolation == Vellora::GradientColorInterpolation::RGB) {
        if (area.width && area.height)
            fillRGB(image, area, *usable, curve, position);
    } else {
        // The profile is checked even when nothing is drawn, as an unusable
        // profile blanks the whole image.
        fillLab(image, area, *usable, curve, position);
    }
}

// Copying the bytes gives the word the same memory layout as four separate samples on any byte
// order, which shifting them together would not.
inline std::uint64_t packPixel(unsigned short r, unsigned short g, unsigned short b, unsigned short a)
{
    std::uint64_t word;
    const unsigned short samples[4] = {r, g, b, a};
    std::memcpy(&word, samples, sizeof word);
    return word;
}

// Where the cell rows and columns start: a cell corner lies at the image centre.
struct CheckerLayout {
    // A cell size of 0 is raised to 1, so that the divisions by cell and period are always
    // defined.
    CheckerLayout(std::uint64_t width, std::uint64_t height, unsigned int w, unsigned int h)
        : cellWidth(std::max(w, 1u)), cellHeight(std::max(h, 1u))
    {
        startX = start(width, cellWidth);
        startY = start(height, cellHeight);
    }

    // Steps back from the centre by whole periods of two cells until the start is at or below 0,
    // which keeps x - startX from going negative for any pixel. For size 100 and cell 8, half is
    // 50 and the period 16; four periods are 64, so the start is -14 and a cell begins at -14 + 64
    // = 50.
    static std::int64_t start(std::uint64_t size, std::uint64_t cell)
    {
        const std::uint64_t half = (size + 1) / 2;
        const std::uint64_t period = 2 * cell;
        return std::int64_t(half) - std::int64_t((half + period - 1) / period * period);
    }

    std::int64_t cellWidth, cellHeight;
    std::int64_t startX = 0, startY = 0;
};

} // namespace

// Leaves at least two stops, the first at 0, the last at 1 and the positions before it ascending,
// which is what the renderers need. No stops become opaque black to white, and a single stop
// becomes one even colour.
void SanitizeGradientStops(std::vector<GradientStop>& stops)
{
    if (stops.empty()) {
        stops.push_back({0.0f, 0, 0, 0, 65535});
        stops.push_back({1.0f, 65535, 65535, 65535, 65535});
        return;
    }
    if (stops.size() == 1) {
        stops.push_back(stops.front());
        stops[0].position = 0.0f;
        stops[1].position = 1.0f;
        return;
    }
    // Sorting needs positions that compare.
    for (GradientStop& stop : stops)
        if (std::isnan(stop.position))
            stop.position = 0.0f;
    std::sort(stops.begin(), stops.end(),
              [](const GradientStop& a, const GradientStop& b) { return a.position < b.position; });
    // The outermost stops are moved and no new ones are added: 0.2, 0.5 and 0.8 become 0, 0.5 and
    // 1.
    stops.front().position = 0.0f;
    stops.back().position = 1.0f;
    for (std::size_t i = 1; i + 1 < stops.size(); ++i) {
        GradientStop& stop = stops[i];
        const float previous = stops[i - 1].position;
        // Equal stops are pushed apart, so 0, 0.5, 0.5, 1 turns the hard edge into a ramp 1/65535
        // wide. The limit of 1 keeps a pushed stop from passing the end.
        if (stop.position - previous < MinimumStopDistance)
            stop.position = std::min(previous + MinimumStopDistance, 1.0f);
        // A stop that sits exactly at 1 becomes the last one and those after it are dropped, as no
        // position is left for them.
        if (stop.position == 1.0f) {
            stops.resize(i + 1);
            break;
        }
    }
}

// The rectangle only limits which pixels change. The geometry is measured against the whole image,
// so a startX of 0.25 in a 400-pixel-wide image is column 100 wherever the rectangle lies.
void GradientLinear(Image& image, Vellora::Rect const& rect, GradientLinearGeometry const& geometry,
                    std::vector<GradientStop> const& stops, Vellora::GradientColorInterpolation interpolation,
                    std::vector<Vellora::CubicBezierSpline::Point> const& positionCurve)
{
    fillGradient(image, rect, stops, interpolation, positionCurve, LinearPosition(geometry, image));
}

// As with the linear gradient, the rectangle does not move or scale the ellipse, which depends on
// the image size alone.
void GradientRadial(Image& image, Vellora::Rect const& rect, GradientRadialGeometry const& geometry,
                    std::vector<GradientStop> const& stops, Vellora::GradientColorInterpolation interpolation,
                    std::vector<Vellora::CubicBezierSpline::Point> const& positionCurve)
{
    fillGradient(image, rect, stops, interpolation, positionCurve, RadialPosition(geometry, image));
}

// Overwrites each pixel including its alpha, so a translucent colour is stored as it is and not
// blended with the old content.
void Checkerboard(Image& image, unsigned int cellWidth, unsigned int cellHeight, unsigned short r1,
                  unsigned short g1, unsigned short b1, unsigned short a1, unsigned short r2, unsigned short g2,
                  unsigned short b2, unsigned short a2)
{
    if (!image.data || image.width == 0 || image.height == 0)
        return;
    const CheckerLayout layout(image.width, image.height, cellWidth, cellHeight);

    // Every pixel row is one of two patterns: cell rows alternate which columns
    // hold colour 2 (even rows from startX, odd rows one cell further).
    const std::uint64_t first = packPixel(r1, g1, b1, a1);
    const std::uint64_t second = packPixel(r2, g2, b2, a2);
    std::vector<std::uint64_t> patterns[2];
    for (int parity = 0; parity < 2; ++parity) {
        std::vector<std::uint64_t>& row = patterns[parity];
        row.resize(image.width);
        for (std::int64_t x = 0; x < std::int64_t(image.width); ++x) {
            // With a width of 100 and cells of 8, startX is -14. Column 0 gives 14, in the second
            // half, so even rows hold colour 1 there; column 2 gives 0 and holds colour 2.
            const std::int64_t inPeriod = (x - layout.startX) % (2 * layout.cellWidth);
            const bool inFirstHalf = inPeriod < layout.cellWidth;
            row[std::size_t(x)] = inFirstHalf == (parity == 0) ? second : first;
        }
    }
    Vellora::ParallelRows(0u, image.height, RowGrain, [&](unsigned int y) {
        // startY is never above 0, so the quotient is not negative and its lowest bit is a valid
        // pattern index.
        const std::int64_t cellRow = (std::int64_t(y) - layout.startY) / layout.cellHeight;
        std::memcpy(image.data + image.pixelOffset(0, y), patterns[cellRow & 1].data(), std::size_t(image.width) * 8);
    });
}

// Fills with the first colour and paints the cells of the second over it, on the same grid as the
// version above. QPainter composes over the background by default, so a translucent color2 mixes
// with color1 here instead of replacing it.
void Checkerboard(QImage& image, unsigned int cellWidth, unsigned int cellHeight, QColor const& color1,
                  QColor const& color2)
{
    if (image.isNull())
        return;
    image.fill(color1);
    const std::int64_t width = image.width();
    const std::int64_t height = image.height();
    const CheckerLayout layout(std::uint64_t(width), std::uint64_t(height), cellWidth, cellHeight);
    if (layout.startY >= height)
        return;

    QPainter painter(&image);
    if (!painter.isActive())
        return; // a format QPainter cannot draw on
    // The default pen would outline each cell and make it larger than its share of the grid.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QBrush(color2, Qt::SolidPattern));
    for (std::int64_t row = 0;; ++row) {
        std::int64_t top = layout.startY + row * layout.cellHeight;
        if (top >= height)
            break;
        std::int64_t bottom = std::min(top + layout.cellHeight, height);
        // Cell rows above the image are cut or skipped. With cells of 8 and startY = -14, row 0
        // ends at -6 and is skipped, and row 1 runs from -6 to 2 and is drawn from 0.
        top = std::max<std::int64_t>(top, 0);
        if (bottom <= top)
            continue;
        // Odd rows start one cell further right, which matches the second pattern of the other
        // version.
        for (std::int64_t left = layout.startX + ((row & 1) ? layout.cellWidth : 0); left < width;
             left += 2 * layout.cellWidth) {
            const std::int64_t visibleLeft = std::max<std::int64_t>(left, 0);
            const std::int64_t right = std::min(left + layout.cellWidth, width);
            if (right <= visibleLeft)
                continue;
            // A QRect made from two points includes both corners, hence the - 1: a cell from 2 up
            // to 10 is given as 2 and 9.
            painter.drawRect(QRect(QPoint(int(visibleLeft), int(top)), QPoint(int(right - 1), int(bottom - 1))));
        }
    }
}
