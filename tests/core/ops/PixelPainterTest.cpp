/*
 * Compares what PixelPainter leaves in 16-bit RGBA images with results worked out by hand or by a
 * slow float model. In the model, Brush gives the weight of one mask cell, and composite blends a
 * colour into one pixel with that weight. Tests usually keep an untouched copy of the starting
 * image, let the painter work on another, and then walk the pixels to check both what was written
 * and what was left alone. Comparisons are mostly exact, so the model has to follow the painter's
 * float arithmetic and its two rounding styles, not merely the same formula. The later tests cover
 * clipping, extreme integers, NaN settings, drawing an image onto itself and behaviour under
 * threads.
 */
#include "core/ops/PixelPainter.h"
#include "tests/support/TaskIsolation.h"
#include "tests/support/TestImages.h"

#include <gtest/gtest.h>

#include <QVector2D>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>

#include <tbb/task_group.h>

using Vellora::Image;
using Vellora::Rect;

namespace {

using Pixel = std::array<unsigned short, 4>;

// Coordinates must be inside the image: a negative value would turn into a huge unsigned offset,
// and nothing here checks for it.
Pixel pixelAt(const Image& image, int x, int y)
{
    const unsigned short* p = image.data + image.pixelOffset(unsigned(x), unsigned(y));
    return {p[0], p[1], p[2], p[3]};
}

void setPixel(Image& image, int x, int y, const Pixel& value)
{
    std::copy(value.begin(), value.end(), image.data + image.pixelOffset(unsigned(x), unsigned(y)));
}

Image filledImage(unsigned int width, unsigned int height, const Pixel& value)
{
    Image image(width, height);
    image.Fill(value[0], value[1], value[2], value[3]);
    return image;
}

Image noiseImage(unsigned int width, unsigned int height, std::uint32_t seed)
{
    return VelloraTest::NoiseImage(width, height, seed);
}

// Sizes are compared first so that the pixel comparison cannot run past the end of the second
// image. The count is widened to 64 bits before multiplying and treats the pixels as one unbroken
// run of four channels each.
bool samePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height
        && std::equal(a.data, a.data + std::uint64_t(a.width) * a.height * 4, b.data);
}

// Rect from its four edges.
Rect edges(int left, int top, int right, int bottom)
{
    // The differences must fit in an int. The extreme case in BoundingRects does: -2147418113
    // minus the smallest int is 65535.
    return Rect(left, top, right - left, bottom - top);
}

// Prints edges instead of width and height, so a failure message reads like the arguments of
// edges().
std::string describe(const Rect& rect)
{
    return "(" + std::to_string(rect.left()) + ", " + std::to_string(rect.top()) + ", " + std::to_string(rect.right())
        + ", " + std::to_string(rect.bottom()) + ")";
}

// The brush as described: solid out to the hard radius, then a lowered Gaussian.
struct Brush {
    Pixel colour{0, 0, 0, 65535};
    int radius = 10;
    float hardness = 0.99f; // after limiting
    double cut = 4.0;
    double sigma = 0.3;
    float opacity = 1.0f;

    // Weight of mask cell (ix, iy), where the brush centre is cell (radius, radius). Distances
    // whose whole part is below the hard radius give 1. Beyond that, t measures the distance in
    // units of the soft rim's width, and the Gaussian is shifted down so that it reaches 0 at t =
    // cut. For radius 10, hardness 0.99, cell (1, 7): d is about 9.49, the hard radius 9, t about
    // 0.49 and the weight about 0.27.
    float weight(int ix, int iy) const
    {
        // Cells run from 0 to 2 * radius - 1. The line model also asks for the cell one past the
        // end when it interpolates, and that must count as weight 0.
        if (ix >= 2 * radius || iy >= 2 * radius)
            return 0.0f;
        const float d = QVector2D(float(radius - ix), float(radius - iy)).length();
        const int hard = int(float(radius) * hardness);
        if (std::trunc(d) < float(hard))
            return 1.0f;
        // Needs the hard radius to be smaller than the radius, which holds while hardness is below
        // 1; with hardness 1 this would divide by zero.
        const float t = (d - float(hard)) / float(radius - hard);
        if (t > cut)
            return 0.0f;
        return float(std::exp(-double(t) * double(t) / (2 * sigma * sigma)) - std::exp(-cut * cut / (2 * sigma * sigma)));
    }
    // Factor applied to the mask weight: the colour's own alpha times the opacity. A colour alpha
    // of 65535 at opacity 0.5 gives exactly 0.5.
    float k() const { return float(colour[3]) / 65535.0f * opacity; }
};

// NearestEven rounds all four channels to nearest with ties to even. HalfUpTruncatedAlpha adds a
// half and truncates the colours but simply truncates alpha, so an alpha of 32767.5 becomes 32768
// in the first style and 32767 in the second.
enum class Rounding { NearestEven, HalfUpTruncatedAlpha };

// Source-over blending with colours that are not premultiplied. s is the share of the source, t
// what remains of the target's alpha, and the colour is their average weighted by s and t. With s
// = 0.5 over a transparent target, t is 0, so the source colour comes back unchanged and alpha is
// 32767.5 before rounding.
Pixel composite(float s, const Pixel& colour, const Pixel& target, Rounding rounding)
{
    const float q = 1.0f / 65535.0f;
    const float t = (1.0f - s) * (float(target[3]) * q);
    const float alpha = s + t;
    // Without this exit the colour average would be 0 / 0. It also means that a fully transparent
    // result loses whatever colour the target held.
    if (alpha == 0.0f)
        return {0, 0, 0, 0};
    Pixel out{};
    auto store = [&](float value, bool isAlpha) {
        if (rounding == Rounding::NearestEven)
            value = std::nearbyint(value);
        else
            value = std::trunc(isAlpha ? value : value + 0.5f);
        // The value is limited before the cast because converting an out-of-range float to an
        // integer is undefined.
        return (unsigned short)std::min(std::max(value, 0.0f), 65535.0f);
    };
    for (int c = 0; c < 3; ++c)
        out[c] = store((s * float(colour[c]) + t * float(target[c])) / alpha, false);
    out[3] = store(alpha * 65535.0f, true);
    return out;
}

// The raw hardness is passed separately because the painter limits it itself, while Brush expects
// the value after limiting. Opacity is set before the brush here and after it in other tests, so
// setBrush must leave the opacity as it was.
void applyBrush(PixelPainter& painter, const Brush& brush, float hardness)
{
    painter.setOpacity(brush.opacity);
    painter.setBrush(brush.colour[0], brush.colour[1], brush.colour[2], brush.colour[3],
                     (unsigned short)brush.radius, hardness, brush.cut, brush.sigma);
}

} // namespace

TEST(PixelPainterTest, DrawsBeforeAnySetBrush)
{
    // The default brush: radius 10, opaque black, hardness 1 (limited to 0.99).
    Image fresh = noiseImage(40, 40, 7);
    // The copy needs pixels of its own; if both images shared a buffer, the final comparison would
    // prove nothing.
    Image configured = fresh;
    PixelPainter first(&fresh);
    EXPECT_EQ(first.drawPoint(QPoint(20, 20)), edges(10, 10, 30, 30));
    EXPECT_EQ(first.drawLine(QPoint(3, 3), QPoint(30, 12)), edges(0, 0, 40, 25));
    first.erasePoint(QPoint(5, 30));

    // Repeats the same three calls in the same order with the defaults spelled out. Order matters
    // because the later strokes blend over the earlier ones.
    PixelPainter second(&configured);
    second.setBrush(0, 0, 0, 65535, 10, 1.0f, 4.0, 0.3);
    second.drawPoint(QPoint(20, 20));
    second.drawLine(QPoint(3, 3), QPoint(30, 12));
    second.erasePoint(QPoint(5, 30));
    EXPECT_TRUE(samePixels(fresh, configured));
    EXPECT_EQ(pixelAt(fresh, 20, 20), (Pixel{0, 0, 0, 65535}));
}

TEST(PixelPainterTest, DabRectangleAndCentreCell)
{
    // Transparent but with non-zero colours, so a pixel cleared to {0, 0, 0, 0} can be told apart
    // from one that was not touched.
    const Pixel junk{100, 200, 300, 0};
    Image image = filledImage(100, 100, junk);
    PixelPainter painter(&image);
    painter.setBrush(60000, 50000, 40000, 65535, 10, 1.0f, 4.0, 0.3);
    const Rect changed = painter.drawPoint(QPoint(5, 5));
    EXPECT_EQ(changed, edges(0, 0, 15, 15)) << describe(changed);

    // Full weight of an opaque colour over a transparent pixel gives the colour.
    EXPECT_EQ(pixelAt(image, 5, 5), (Pixel{60000, 50000, 40000, 65535}));
    // Cell (0, 0) of the mask lies beyond the falloff: zero weight over a
    // transparent pixel clears it to transparent black.
    PixelPainter corner(&image);
    // Around (60, 60), pixel (50, 50) is cell (0, 0). Its distance is about 14.14 and the hard
    // radius 9, so t is about 5.14, which is past the cut of 4.
    corner.setBrush(60000, 50000, 40000, 65535, 10, 1.0f, 4.0, 0.3);
    corner.drawPoint(QPoint(60, 60));
    EXPECT_EQ(pixelAt(image, 50, 50), (Pixel{0, 0, 0, 0}));
    // Nothing beyond point + r - 1.
    for (int i = 0; i < 100; ++i) {
        // The rectangle is half open: point 5 plus radius 10 makes 15 the first column and row
        // outside it.
        EXPECT_EQ(pixelAt(image, 15, i), junk);
        EXPECT_EQ(pixelAt(image, i, 15), junk);
    }
}

TEST(PixelPainterTest, BoundingRects)
{
    struct Case {
        QPoint point;
        unsigned short radius;
        bool clip;
        Rect expected;
    };
    // The rectangle spans point - radius up to, but not including, point + radius. A dab outside
    // the image still yields a rectangle, one of zero width whose position is part of the
    // expectation: for x = -50 the span -60 to -40 collapses onto -40. In the last case the left
    // edge stays at the smallest int where plain subtraction would overflow.
    const Case cases[] = {
        {QPoint(5, 5), 10, false, edges(-5, -5, 15, 15)},
        {QPoint(5, 5), 10, true, edges(0, 0, 15, 15)},
        {QPoint(95, 50), 10, true, edges(85, 40, 100, 60)},
        {QPoint(200, 200), 10, true, edges(100, 100, 100, 100)}, // wholly outside: width 0
        {QPoint(-50, 5), 10, true, edges(-40, 0, -40, 15)},
        {QPoint(50, 50), 0, true, edges(50, 50, 50, 50)},
        {QPoint(std::numeric_limits<int>::min(), 0), 65535, false,
         edges(std::numeric_limits<int>::min(), -65535, -2147418113, 65535)},
    };
    for (const Case& c : cases) {
        const Rect rect = PixelPainter::pointBoundingRect(c.point, c.radius, c.clip, 100, 100);
        EXPECT_EQ(rect, c.expected) << describe(rect);
    }

    // Clipping needs the size of an attached image, so without one the clipped form returns an
    // empty Rect while the unclipped form still works.
    PixelPainter unattached(nullptr);
    EXPECT_EQ(unattached.pointBoundingRect(QPoint(5, 5), true), Rect());
    EXPECT_EQ(unattached.pointBoundingRect(QPoint(5, 5), false), edges(-5, -5, 15, 15));
}

TEST(PixelPainterTest, DabMatchesBrushOverAnyBackground)
{
    // A soft brush at half opacity over noise, placed so that both clipped
    // widths occur: pairs round to nearest, the odd last column truncates.
    Brush brush;
    brush.colour = {65535, 20000, 1234, 50000};
    brush.radius = 7;
    brush.hardness = 0.3f;
    brush.cut = 3.0;
    brush.sigma = 0.8;
    brush.opacity = 0.5f;
    // With radius 7 on a 30 by 30 image the clipped widths are 14, 10, 9 and 11, which gives two
    // even and two odd cases.
    for (const QPoint& point : {QPoint(10, 10), QPoint(3, 5), QPoint(2, 20), QPoint(26, 26)}) {
        const Image before = noiseImage(30, 30, 11);
        Image image = before;
        PixelPainter painter(&image);
        applyBrush(painter, brush, brush.hardness);
        const Rect area = painter.drawPoint(point);
        ASSERT_EQ(area, PixelPainter::pointBoundingRect(point, 7, true, 30, 30));
        const bool oddWidth = area.width() % 2 != 0;
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 30; ++x) {
                Pixel expected = pixelAt(before, x, y);
                if (x >= area.left() && x < area.right() && y >= area.top() && y < area.bottom()) {
                    // Moves the pixel into mask coordinates: the dab's point lands on cell 7, the
                    // radius. Because the comparison is exact, the weight and k() are multiplied
                    // before blending, as one float step.
                    const float s = brush.weight(x - point.x() + 7, y - point.y() + 7) * brush.k();
                    // The last column stands alone only when the clipped width is odd. Pairs are
                    // counted from the clipped left edge, not from the mask's own edge.
                    const bool single = oddWidth && x == area.right() - 1;
                    expected = composite(s, brush.colour, expected,
                                         single ? Rounding::HalfUpTruncatedAlpha : Rounding::NearestEven);
                }
                ASSERT_EQ(pixelAt(image, x, y), expected) << "at " << x << ", " << y << " dab " << point.x() << ", "
                                                          << point.y();
            }
        }
    }
}

TEST(PixelPainterTest, OddClippedWidthUsesSinglePixelRounding)
{
    // Radius 2 at half opacity: the cells next to the centre have weight 1, so
    // s is exactly 0.5 and the alpha 32767.5 shows which rounding was taken.
    struct Case {
        QPoint point;
        Rect area;
        Pixel atX2;
    };
    // Both values come from the same 32767.5: a column in a pair rounds to 32768, the lone last
    // column truncates to 32767.
    const Pixel half{1000, 2000, 3000, 32768};
    const Pixel truncated{1000, 2000, 3000, 32767};
    const Pixel untouched{0, 0, 0, 0};
    const Case cases[] = {
        {QPoint(0, 0), edges(0, 0, 2, 2), untouched},
        {QPoint(1, 0), edges(0, 0, 3, 2), truncated},
    };
    for (const Case& c : cases) {
        Image image = filledImage(10, 10, untouched);
        PixelPainter painter(&image);
        // The hard radius is int(2 * 0.99) = 1, so a neighbour at distance 1 is already in the
        // falloff. There t is 0, and the amount subtracted from the Gaussian is too small to
        // change a float, so the weight is still exactly 1.
        painter.setBrush(1000, 2000, 3000, 65535, 2, 1.0f, 4.0, 0.3);
        painter.setOpacity(0.5f);
        EXPECT_EQ(painter.drawPoint(c.point), c.area);
        EXPECT_EQ(pixelAt(image, 0, 0), half);
        EXPECT_EQ(pixelAt(image, 1, 0), half);
        EXPECT_EQ(pixelAt(image, 2, 0), c.atX2);
    }
}

TEST(PixelPainterTest, ErasingLowersOnlyAlpha)
{
    // Expected alpha after one erase, given separately for a column in a pair and for the lone
    // last column, since the two round differently.
    struct Case {
        float opacity;
        unsigned short alpha;
        unsigned short pairResult;
        unsigned short singleResult;
    };
    const Case cases[] = {
        {1.0f, 65535, 0, 0},
        {0.5f, 65535, 32768, 32767}, // 65535 - trunc(32767.5), trunc(65535 - 32767.5)
        {1.0f, 1000, 0, 0},          // never below zero
        {0.0f, 1000, 1000, 1000},
    };
    for (const Case& c : cases) {
        // Radius 2 at (1, 0): columns 0 and 1 are a pair, column 2 is alone; the
        // centre and its four neighbours have weight 1.
        Image image = filledImage(10, 10, Pixel{11, 22, 33, c.alpha});
        PixelPainter painter(&image);
        painter.setBrush(0, 0, 0, 65535, 2, 1.0f, 4.0, 0.3);
        painter.setOpacity(c.opacity);
        EXPECT_EQ(painter.erasePoint(QPoint(1, 0)), edges(0, 0, 3, 2));
        EXPECT_EQ(pixelAt(image, 1, 0), (Pixel{11, 22, 33, c.pairResult})) << c.opacity << " " << c.alpha;
        EXPECT_EQ(pixelAt(image, 1, 1), (Pixel{11, 22, 33, c.pairResult})) << c.opacity << " " << c.alpha;
        EXPECT_EQ(pixelAt(image, 2, 0), (Pixel{11, 22, 33, c.singleResult})) << c.opacity << " " << c.alpha;
        // Column 3 is the first one outside the returned rectangle and must keep its alpha.
        EXPECT_EQ(pixelAt(image, 3, 0), (Pixel{11, 22, 33, c.alpha}));
    }
}

TEST(PixelPainterTest, HardnessIsLimitedBelowOne)
{
    // With hardness 1 taken literally, the cell at distance 9.49 of a radius-10
    // brush would be solid; limited to 0.99 the hard radius is 9 and it is soft.
    Image image = filledImage(40, 40, Pixel{0, 0, 0, 0});
    PixelPainter painter(&image);
    painter.setBrush(65535, 65535, 65535, 65535, 10, 1.0f, 4.0, 0.3);
    painter.drawPoint(QPoint(20, 20));
    Brush brush;
    // The default Brush already holds the limited hardness 0.99. Cell (1, 7) is pixel (11, 17)
    // because the dab starts at 20 - 10 = 10. Its weight, about 0.27, lies well away from both 0
    // and 1, so a solid or empty cell would show.
    const float s = brush.weight(1, 7); // pixel (11, 17)
    EXPECT_GT(s, 0.1f);
    EXPECT_LT(s, 0.9f);
    // White over a transparent target leaves an alpha of s * 65535, so this channel reads the
    // weight directly. The dab is 20 columns wide, hence the pair rounding.
    EXPECT_EQ(pixelAt(image, 11, 17)[3], (unsigned short)std::nearbyint(s * 65535.0f));
    EXPECT_EQ(pixelAt(image, 11, 20)[3], 65535); // distance 9: still full weight
}

TEST(PixelPainterTest, LineSweepsTheMaskAlongTheSegment)
{
    const Pixel junk{1, 2, 3, 0};
    Image image = filledImage(40, 30, junk);
    PixelPainter painter(&image);
    painter.setBrush(60000, 50000, 40000, 65535, 2, 1.0f, 4.0, 0.3);
    const Rect box = painter.drawLine(QPoint(10, 10), QPoint(20, 10));
    EXPECT_EQ(box, edges(8, 8, 22, 12)) << describe(box);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            // One column and one row short of the box on the low side. At x = 8 the mask
            // coordinate is 10 - 8 + 2 = 4, which is outside the cells 0 to 3; at x = 9 it is 3
            // and inside. On the high side, x = 21 gives 1 and the box itself ends at 22.
            const bool covered = y >= 9 && y <= 11 && x >= 9 && x <= 21;
            EXPECT_EQ(pixelAt(image, x, y) != junk, covered) << x << ", " << y;
        }
    }
    // On the segment and one pixel beside it the weight is 1.
    for (const QPoint& p : {QPoint(15, 10), QPoint(15, 9), QPoint(15, 11), QPoint(10, 10), QPoint(20, 10)})
        EXPECT_EQ(pixelAt(image, p.x(), p.y()), (Pixel{60000, 50000, 40000, 65535})) << p.x() << ", " << p.y();
}

TEST(PixelPainterTest, DiagonalLineInterpolatesTheMask)
{
    Brush brush;
    brush.colour = {40000, 30000, 20000, 60000};
    brush.radius = 6;
    brush.hardness = 0.5f;
    brush.opacity = 0.75f;
    const QPoint from(4, 25);
    const QPoint to(33, 9);
    const Image before = noiseImage(40, 34, 3);
    // The model blends over the original pixels in before, so the painted image must be a separate
    // copy.
    Image image = before;
    PixelPainter painter(&image);
    applyBrush(painter, brush, brush.hardness);
    const Rect box = painter.drawLine(from, to);

    const float dx = float(to.x() - from.x());
    const float dy = float(to.y() - from.y());
    int changedPixels = 0;
    for (int y = 0; y < 34; ++y) {
        // A row's covered pixels are taken as one run. Once the row has entered the mask and left
        // it again, the model expects the remaining pixels to be unchanged.
        bool met = false;
        bool ended = false;
        for (int x = 0; x < 40; ++x) {
            Pixel expected = pixelAt(before, x, y);
            const bool inBox = x >= box.left() && x < box.right() && y >= box.top() && y < box.bottom();
            if (inBox && !ended) {
                // Projects the pixel onto the segment as a fraction of its length. Limiting q to
                // 0..1 makes the nearest point an endpoint beyond the ends, which gives the stroke
                // its round caps.
                float q = ((float(x) - float(from.x())) * dx + (float(y) - float(from.y())) * dy) / (dx * dx + dy * dy);
                q = std::min(std::max(q, 0.0f), 1.0f);
                // Offset from the pixel to the nearest point of the segment, shifted by the radius
                // into mask coordinates. The sign is the reverse of a dab's, which leaves the
                // weights alone since they depend on distance but decides which edge row and
                // column are covered. For pixel (0, 25), q is 0 and the coordinates are (10, 6),
                // at distance 4 from the centre.
                const float mx = float(from.x()) + q * dx - float(x) + 6.0f;
                const float my = float(from.y()) + q * dy - float(y) + 6.0f;
                if (mx >= 0 && mx < 12 && my >= 0 && my < 12) {
                    met = true;
                    const int ix = int(std::floor(mx));
                    const int iy = int(std::floor(my));
                    const float fx = mx - float(ix);
                    const float fy = my - float(iy);
                    // Mixes the four surrounding cells by the fractional parts, first across and
                    // then down. At ix or iy = 11 the next cell is 12, outside the mask, and adds
                    // nothing.
                    const float weight =
                        ((1 - fx) * brush.weight(ix, iy) + fx * brush.weight(ix + 1, iy)) * (1 - fy)
                        + ((1 - fx) * brush.weight(ix, iy + 1) + fx * brush.weight(ix + 1, iy + 1)) * fy;
                    // Strokes use the truncating style for all their pixels, with no pairing of
                    // columns as in a dab.
                    expected = composite(weight * brush.k(), brush.colour, expected, Rounding::HalfUpTruncatedAlpha);
                    ++changedPixels;
                } else if (met) {
                    ended = true;
                }
            }
            ASSERT_EQ(pixelAt(image, x, y), expected) << x << ", " << y;
        }
    }
    // Guards against a test that passes because the model itself found next to nothing to paint.
    EXPECT_GT(changedPixels, 300);
}

TEST(PixelPainterTest, DegenerateStrokesAndDabs)
{
    const Image before = noiseImage(50, 50, 5);
    Image image = before;
    PixelPainter painter(&image);
    painter.setBrush(65535, 0, 0, 65535, 5, 0.5f, 4.0, 0.3);

    // A segment of zero length would make the projection divide by zero; the stroke is expected to
    // have zero width and paint nothing.
    const Rect point = painter.drawLine(QPoint(20, 20), QPoint(20, 20));
    EXPECT_EQ(point.width(), 0);
    EXPECT_EQ(painter.drawPoint(QPoint(-30, 10)), Rect());
    EXPECT_EQ(painter.drawLine(QPoint(-30, 10), QPoint(-20, 40)).width(), 0);
    // Adding the radius to these coordinates, or subtracting it, would overflow an int, so the
    // bounds have to be worked out in a way that tolerates it.
    const int big = std::numeric_limits<int>::max();
    const int small = std::numeric_limits<int>::min();
    EXPECT_EQ(painter.drawPoint(QPoint(big, small)), Rect());
    EXPECT_EQ(painter.drawLine(QPoint(big, big), QPoint(big, big - 1000)).width(), 0);
    // Checks all the calls above together: none of them may have changed a pixel.
    EXPECT_TRUE(samePixels(image, before));

    // A stroke between the far corners of the int range only touches pixels inside.
    const Rect across = painter.drawLine(QPoint(small, small), QPoint(big, big));
    EXPECT_EQ(across, edges(0, 0, 50, 50)) << describe(across);

    // A radius of 0 leaves a mask without cells. The brush is set before the image is switched, so
    // the setting has to survive setImage.
    painter.setBrush(65535, 0, 0, 65535, 0, 0.5f, 4.0, 0.3);
    Image second = before;
    painter.setImage(&second);
    EXPECT_EQ(painter.image(), &second);
    EXPECT_EQ(painter.drawPoint(QPoint(20, 20)), Rect());
    painter.drawLine(QPoint(10, 10), QPoint(30, 40));
    EXPECT_TRUE(samePixels(second, before));

    // With no image attached the drawing calls must return an empty Rect, and the two calls that
    // return nothing just have to come back.
    PixelPainter unattached(nullptr);
    EXPECT_EQ(unattached.drawPoint(QPoint(1, 1)), Rect());
    EXPECT_EQ(unattached.erasePoint(QPoint(1, 1)), Rect());
    EXPECT_EQ(unattached.drawLine(QPoint(1, 1), QPoint(5, 5)), Rect());
    unattached.drawImage(0, 0, before);
    unattached.copyImage(0u, 0u, before, true);
}

TEST(PixelPainterTest, OpacityIsKeptWithinRange)
{
    struct Case {
        float requested;
        float equivalent;
    };
    // NaN fails every ordering comparison, so a plain check for "below 0" or "above 1" would let
    // it through. It has to end up as 0.
    const Case cases[] = {
        {2.0f, 1.0f},
        {-1.0f, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 0.0f},
        {std::numeric_limits<float>::infinity(), 1.0f},
    };
    const Image before = noiseImage(20, 20, 9);
    for (const Case& c : cases) {
        Image a = before;
        Image b = before;
        PixelPainter pa(&a);
        PixelPainter pb(&b);
        pa.setOpacity(c.requested);
        pb.setOpacity(c.equivalent);
        pa.drawPoint(QPoint(10, 10));
        pb.drawPoint(QPoint(10, 10));
        // Opacity also scales drawImage, so the limited value is checked on both paths.
        pa.drawImage(3, 3, before);
        pb.drawImage(3, 3, before);
        EXPECT_TRUE(samePixels(a, b)) << c.requested;
    }
}

TEST(PixelPainterTest, OddFalloffSettingsStayFinite)
{
    struct Case {
        double cut;
        double sigma;
    };
    // A sigma of 0 makes the exponent divide by zero, and a NaN in cut or sigma spreads to the
    // weights unless it is handled. Hardness is NaN in all of these cases as well.
    const Case cases[] = {
        {4.0, 0.0},
        {std::numeric_limits<double>::quiet_NaN(), 0.3},
        {4.0, std::numeric_limits<double>::quiet_NaN()},
        {-1.0, 0.3},
    };
    for (const Case& c : cases) {
        Image image = filledImage(30, 30, Pixel{0, 0, 0, 0});
        PixelPainter painter(&image);
        painter.setBrush(65535, 65535, 65535, 65535, 8, std::numeric_limits<float>::quiet_NaN(), c.cut, c.sigma);
        painter.drawPoint(QPoint(15, 15));
        // Passes about 3 pixels from (15, 15), within the radius of 8, so the check below also
        // shows that painting over a solid pixel does not lower its alpha.
        painter.drawLine(QPoint(2, 2), QPoint(27, 20));
        // Whatever the falloff, the centre stays solid and nothing exceeds the colour.
        EXPECT_EQ(pixelAt(image, 15, 15), (Pixel{65535, 65535, 65535, 65535})) << c.cut << " " << c.sigma;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                const Pixel p = pixelAt(image, x, y);
                // White blended over transparent or white gives 65535 at whatever positive weight,
                // so a visible pixel with another red value would mean that a bad weight reached
                // the blend.
                ASSERT_TRUE(p[3] == 0 || p[0] == 65535) << x << ", " << y;
            }
    }
}

TEST(PixelPainterTest, DrawImageComposites)
{
    // Every alpha over a transparent target at opacity 1: colours come back, and
    // the alpha loses 1 where the truncation bites.
    Image source(256, 3);
    for (unsigned int x = 0; x < 256; ++x) {
        // x * 257 spreads 0..255 evenly over the whole alpha range, ending exactly at 65535.
        setPixel(source, int(x), 0, Pixel{(unsigned short)(x * 200), 777, 65535, (unsigned short)(x * 257)});
        setPixel(source, int(x), 1, Pixel{1, 2, 3, 65535});
        setPixel(source, int(x), 2, Pixel{5, 6, 7, 0});
    }
    Image target = filledImage(256, 3, Pixel{0, 0, 0, 0});
    PixelPainter painter(&target);
    painter.drawImage(0, 0, source);
    // Starts at 1 because column 0 has alpha 0 and is cleared; it is checked separately below.
    for (unsigned int x = 1; x < 256; ++x) {
        const Pixel got = pixelAt(target, int(x), 0);
        EXPECT_EQ(got[0], x * 200);
        EXPECT_EQ(got[1], 777);
        EXPECT_EQ(got[2], 65535);
        // The subtraction is unsigned, so an alpha that came out too high would wrap to a huge
        // number and fail too.
        EXPECT_LE(x * 257 - got[3], 1u) << x;
    }
    EXPECT_EQ(pixelAt(target, 1, 0)[3], 256);
    EXPECT_EQ(pixelAt(target, 255, 0)[3], 65535);
    EXPECT_EQ(pixelAt(target, 0, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixelAt(target, 9, 1), (Pixel{1, 2, 3, 65535}));
    EXPECT_EQ(pixelAt(target, 9, 2), (Pixel{0, 0, 0, 0}));

    // Half opacity over noise follows the compositing rule pixel by pixel.
    const Image over = noiseImage(20, 20, 21);
    const Image background = noiseImage(20, 20, 22);
    Image mixed = background;
    PixelPainter half(&mixed);
    half.setOpacity(0.5f);
    half.drawImage(0, 0, over);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const Pixel in = pixelAt(over, x, y);
            // Opacity is folded into the scale factor before the multiplication. Multiplying in
            // another order could round differently and break the exact comparison.
            const float s = float(in[3]) * (0.5f / 65535.0f);
            ASSERT_EQ(pixelAt(mixed, x, y),
                      composite(s, in, pixelAt(background, x, y), Rounding::HalfUpTruncatedAlpha))
                << x << ", " << y;
        }
}

TEST(PixelPainterTest, DrawImagePlacement)
{
    // Source pixel (x, y) carries x and y in red and green, so placement shows.
    Image source(10, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            setPixel(source, x, y, Pixel{(unsigned short)x, (unsigned short)y, 9, 65535});
    const Pixel blank{0, 0, 0, 0};
    struct Case {
        int x, y, srcX, srcY, width, height;
        Rect written;  // in the target
        QPoint origin; // source pixel drawn at the written rectangle's top-left
    };
    // The target position may be negative, in which case the cut-off part is skipped in the source
    // too. For the third row, source rows 1 to 4 are asked for and the first two fall above the
    // target, so drawing starts at source row 3. The last two rows would overflow an int if the
    // position were negated or the source start and width simply added.
    const Case cases[] = {
        {2, 3, 0, 0, 10, 8, edges(2, 3, 12, 11), QPoint(0, 0)},
        {-3, 0, 0, 0, 10, 8, edges(0, 0, 7, 8), QPoint(3, 0)},      // starts at source column 3
        {0, -2, 1, 1, 4, 4, edges(0, 0, 4, 2), QPoint(1, 3)},       // rows cut at the top
        {5, 5, -4, -4, 3, 3, edges(5, 5, 8, 8), QPoint(0, 0)},      // negative source start taken as 0
        {15, 10, 0, 0, 10, 8, edges(15, 10, 20, 12), QPoint(0, 0)}, // clipped at the target's edges
        {20, 0, 0, 0, 10, 8, Rect(), QPoint()},                     // at the right edge: nothing
        {0, 0, 10, 0, 10, 8, Rect(), QPoint()},                     // source start at its edge
        {0, 0, 0, 0, -5, 8, Rect(), QPoint()},
        {std::numeric_limits<int>::min(), 0, 0, 0, 10, 8, Rect(), QPoint()},
        {0, 0, std::numeric_limits<int>::max(), 0, std::numeric_limits<int>::max(), 8, Rect(), QPoint()},
    };
    for (const Case& c : cases) {
        Image target = filledImage(20, 12, blank);
        PixelPainter painter(&target);
        painter.drawImage(c.x, c.y, c.srcX, c.srcY, c.width, c.height, source);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 20; ++x) {
                Pixel expected = blank;
                if (x >= c.written.left() && x < c.written.right() && y >= c.written.top() && y < c.written.bottom())
                    expected = Pixel{(unsigned short)(x - c.written.left() + c.origin.x()),
                                     (unsigned short)(y - c.written.top() + c.origin.y()), 9, 65535};
                ASSERT_EQ(pixelAt(target, x, y), expected)
                    << "case " << c.x << ", " << c.y << ", " << c.srcX << ", " << c.srcY << " at " << x << ", " << y;
            }
    }
}

TEST(PixelPainterTest, DrawImageOntoItself)
{
    Image image = noiseImage(16, 16, 4);
    // With all pixels opaque, drawing amounts to a shifted copy, so an overlap mistake would
    // appear as wrong colours instead of being blended away.
    for (int x = 0; x < 16; ++x)
        for (int y = 0; y < 16; ++y)
            image.data[image.pixelOffset(unsigned(x), unsigned(y)) + 3] = 65535;
    const Image before = image;
    Image expected = before;
    PixelPainter reference(&expected);
    // Draws from a separate copy to get the result that is free of overlap.
    reference.drawImage(4, 2, before);

    PixelPainter painter(&image);
    // Source and target overlap, shifted by two rows. A plain pass from the top would overwrite
    // row 2 and then read it as the source for row 4, so the painter must not read pixels it has
    // already replaced.
    painter.drawImage(4, 2, image);
    EXPECT_TRUE(samePixels(image, expected));
}

TEST(PixelPainterTest, CopyImage)
{
    Image source(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            setPixel(source, x, y, Pixel{(unsigned short)x, (unsigned short)y, 5, 123});
    const Pixel base{7, 7, 7, 40000};
    struct Case {
        unsigned int x, y;
        bool copyAlpha;
        Rect written;
    };
    // The copy is clipped at the right and bottom edges: at (90, 90) 10 by 10 pixels of the 20 by
    // 20 source fit. A start at 100, just past the last column or row, copies nothing.
    const Case cases[] = {
        {90, 90, true, edges(90, 90, 100, 100)},
        {3, 4, false, edges(3, 4, 23, 24)},
        {99, 0, true, edges(99, 0, 100, 20)},
        {100, 0, true, Rect()},
        {0, 100, false, Rect()},
    };
    for (const Case& c : cases) {
        Image target = filledImage(100, 100, base);
        PixelPainter painter(&target);
        painter.copyImage(c.x, c.y, source, c.copyAlpha);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                Pixel expected = base;
                if (x >= c.written.left() && x < c.written.right() && y >= c.written.top() && y < c.written.bottom())
                    expected = Pixel{(unsigned short)(x - c.written.left()), (unsigned short)(y - c.written.top()), 5,
                                     c.copyAlpha ? (unsigned short)123 : base[3]};
                ASSERT_EQ(pixelAt(target, x, y), expected) << c.x << ", " << c.y << " at " << x << ", " << y;
            }
    }
}

TEST(PixelPainterTest, CopyImageRegion)
{
    Image source(20, 20);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x)
            setPixel(source, x, y, Pixel{(unsigned short)x, (unsigned short)y, 5, 123});
    const Pixel base{7, 7, 7, 40000};
    struct Case {
        int dstX, dstY, srcX, srcY, width, height;
        Rect written;
        QPoint origin;
    };
    // Unlike drawImage, a negative start in either image cancels the whole copy instead of being
    // clipped. In the second row the source leaves 20 - 15 = 5 columns and rows and the target 30
    // - 28 = 2 columns, so 2 by 5 pixels are written.
    const Case cases[] = {
        {2, 3, 5, 6, 4, 3, edges(2, 3, 6, 6), QPoint(5, 6)},
        {28, 0, 15, 15, 10, 10, edges(28, 0, 30, 5), QPoint(15, 15)}, // clipped by source and target
        {-1, 0, 0, 0, 5, 5, Rect(), QPoint()},
        {0, -1, 0, 0, 5, 5, Rect(), QPoint()},
        {0, 0, 20, 0, 5, 5, Rect(), QPoint()},
        {0, 0, 0, 0, 0, 5, Rect(), QPoint()},
        {0, 0, 0, 0, -1, 5, Rect(), QPoint()},
        {0, 0, -3, 0, 5, 5, Rect(), QPoint()},
    };
    for (const Case& c : cases) {
        Image target = filledImage(30, 30, base);
        PixelPainter painter(&target);
        painter.copyImage(c.dstX, c.dstY, c.srcX, c.srcY, c.width, c.height, source);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                Pixel expected = base;
                if (x >= c.written.left() && x < c.written.right() && y >= c.written.top() && y < c.written.bottom())
                    expected = Pixel{(unsigned short)(x - c.written.left() + c.origin.x()),
                                     (unsigned short)(y - c.written.top() + c.origin.y()), 5, 123};
                ASSERT_EQ(pixelAt(target, x, y), expected) << c.dstX << ", " << c.dstY << " at " << x << ", " << y;
            }
    }
}

TEST(PixelPainterTest, LargeDabsAndStrokesMatchSmallWork)
{
    // Big jobs are split over threads; the result must not depend on it.
    Brush brush;
    brush.colour = {30000, 40000, 50000, 65535};
    brush.radius = 200;
    brush.hardness = 0.2f;
    brush.opacity = 0.6f;
    const Image before = noiseImage(600, 500, 8);
    Image image = before;
    PixelPainter painter(&image);
    applyBrush(painter, brush, brush.hardness);
    // The dab fits inside the image with a width of 400, so the model can use pair rounding for
    // all its columns.
    const QPoint centre(301, 250);
    const Rect area = painter.drawPoint(centre);
    ASSERT_EQ(area, edges(101, 50, 501, 450));
    for (int y = area.top(); y < area.bottom(); y += 7)
        for (int x = area.left(); x < area.right(); x += 3) {
            const float s = brush.weight(x - centre.x() + 200, y - centre.y() + 200) * brush.k();
            ASSERT_EQ(pixelAt(image, x, y), composite(s, brush.colour, pixelAt(before, x, y), Rounding::NearestEven))
                << x << ", " << y;
        }
}

TEST(PixelPainterTest, RowLoopsNeverRunTheCallersOtherTasks)
{
    // The resource store copies regions under its non-recursive mutex. A thread
    // that waits inside a row loop and meanwhile runs some other pending task
    // could enter code that takes that mutex again on the same thread.
    const Image source = noiseImage(256, 256, 3);
    // The lambdas capture nothing so that they convert to plain function pointers; painter and
    // source are handed in as arguments.
    struct Call {
        const char* name;
        void (*run)(PixelPainter&, const Image&);
    };
    const Call calls[] = {
        {"copyImage", [](PixelPainter& p, const Image& s) { p.copyImage(0u, 0u, s, true); }},
        {"copyImage region", [](PixelPainter& p, const Image& s) { p.copyImage(1, 1, 0, 0, 200, 200, s); }},
        {"drawImage", [](PixelPainter& p, const Image& s) { p.drawImage(0, 0, s); }},
        {"drawPoint", [](PixelPainter& p, const Image&) { p.drawPoint(QPoint(128, 128)); }},
        {"drawLine", [](PixelPainter& p, const Image&) { p.drawLine(QPoint(20, 128), QPoint(230, 128)); }},
    };
    for (const Call& call : calls) {
        // A new target and painter for each call keep one drawing operation from affecting the
        // next.
        Image target = noiseImage(256, 256, 4);
        PixelPainter painter(&target);
        painter.setBrush(100, 200, 300, 65535, 100, 0.5f, 4.0, 0.3);
        // Expects a count of 0 foreign tasks run during the call. A call that does all its work on
        // one thread without waiting would also give 0, so shrinking the images or the brush could
        // make this check meaningless.
        EXPECT_EQ(VelloraTest::ForeignTasksRunDuring([&] { call.run(painter, source); }), 0) << call.name;
    }
}
