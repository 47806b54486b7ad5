/*
 * Checks a colour picker made of a hue and saturation disc with a lightness bar beside it: where
 * the parts lie, how mouse input becomes a colour, and which pixels are drawn. The input and
 * painting tests share the size 204 x 192, which puts the disc's centre at (96, 96) with radius 90
 * and the bar at x 194, so their expected numbers all depend on that one layout. They show the
 * widget first, send input through the mouse helpers and read the colour back, with a spy counting
 * the change signals. The geometry and the disc image need no window and are checked directly.
 */
#include "core/widgets/color/RadialColorPickerWidget.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <cmath>

#include "core/widgets/color/HslConversion_p.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using Vellora::RadialColorPickerWidget;
using Vellora::Rect;

namespace {

// A picker in a window of its own. It is resized before it is shown, so it is exposed with its
// final geometry and the positions in the tests hold from the first event.
struct Shown {
    explicit Shown(QSize size)
    {
        picker.resize(size);
        picker.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&picker, VelloraTest::HangTimeoutMs));
    }
    RadialColorPickerWidget picker;
};

// Hue is in degrees and may be 360 as well as 0; saturation and lightness run from 0 to 1.
struct Hsl {
    double hue, saturation, lightness;
};

Hsl ColorOf(const RadialColorPickerWidget& picker)
{
    Hsl hsl{};
    picker.color(hsl.hue, hsl.saturation, hsl.lightness);
    return hsl;
}

QRgb Pixel(const QImage& image, int x, int y) { return image.pixel(x, y); }

} // namespace

TEST(RadialColorPicker, GeometryFollowsTheSize)
{
    // The sizes fit one rule: the disc is the smaller of width - 24 and height - 12. The 24 are a
    // margin of 6, the disc's gap of 8, the bar's 4 and another margin of 6. For 400 x 200 this
    // gives min(376, 188) = 188; the spare 188 pixels across are halved, so the disc starts at 94
    // + 6 = 100 and the bar at 100 + 188 + 8 = 296.
    struct Case {
        QSize size;
        int disc;
        Rect circle;
        Rect bar;
    };
    const Case cases[] = {
        {{144, 132}, 120, Rect(6, 6, 120, 120), Rect(134, 6, 4, 120)},   // the minimum size
        {{204, 192}, 180, Rect(6, 6, 180, 180), Rect(194, 6, 4, 180)},   // the size hint
        {{400, 200}, 188, Rect(100, 6, 188, 188), Rect(296, 6, 4, 188)}, // wide: centred across
        {{204, 400}, 180, Rect(6, 110, 180, 180), Rect(194, 110, 4, 180)},
    };
    for (const Case& c : cases) {
        // Never shown: the rectangles must follow from resize() alone, without a first paint or
        // show event.
        RadialColorPickerWidget picker;
        picker.resize(c.size);
        EXPECT_EQ(picker.hueAndSaturationCircleSize(), c.disc) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(picker.hueAndSaturationCircleRect(), c.circle) << c.size.width() << "x" << c.size.height();
        EXPECT_EQ(picker.lightnessBarRect(), c.bar) << c.size.width() << "x" << c.size.height();
    }
    RadialColorPickerWidget picker;
    EXPECT_EQ(picker.minimumSize(), QSize(144, 132));
    EXPECT_EQ(picker.sizeHint(), QSize(204, 192));
    double h, s, l;
    picker.color(h, s, l);
    EXPECT_EQ(h, 0.0);
    EXPECT_EQ(s, 0.0);
    EXPECT_EQ(l, 0.5);
}

// Hue 0 points straight down and the angle grows clockwise on the screen, so the marker is at x =
// 96 - 90 s sin(h), y = 96 + 90 s cos(h). Hue 90 at saturation 0.5 gives x = 96 - 45 = 51 and y =
// 96.
TEST(RadialColorPicker, MarkerAngleIsTheHue)
{
    RadialColorPickerWidget picker;
    picker.resize(204, 192); // disc centre (96, 96), radius 90
    struct Case {
        double hue, saturation;
        QPoint marker;
    };
    const Case cases[] = {
        {0, 1, {96, 186}},  // straight below
        {90, 1, {6, 96}},   // left
        {180, 1, {96, 6}},  // above
        {270, 1, {186, 96}}, // right
        {0, 0, {96, 96}},
        {90, 0.5, {51, 96}},
    };
    for (const Case& c : cases) {
        picker.setColor(c.hue, c.saturation, 0.5);
        const QPoint p = picker.hueAndSaturationPoint();
        EXPECT_NEAR(p.x(), c.marker.x(), 1) << c.hue << " " << c.saturation;
        EXPECT_NEAR(p.y(), c.marker.y(), 1) << c.hue << " " << c.saturation;
    }
}

// A press picks the part it drags by rectangle: the disc's whole square, corners included, or the
// bar with its wider hit area. The corner (6, 6) lies 127 pixels from the centre, so its
// saturation is cut to 1, halfway between left and up at hue 135. On the bar lightness is 1 - (y -
// 6) / 180, so y = 51 gives 0.75.
TEST(RadialColorPicker, PressesChooseWhatToDrag)
{
    Shown shown({204, 192}); // disc (6, 6) to (186, 186), bar x 194 ... 198, hit area to 204
    RadialColorPickerWidget& picker = shown.picker;
    struct Case {
        const char* name;
        QPoint press;
        bool changes;
        Hsl expected; // hue < 0: not checked
    };
    const Case cases[] = {
        {"corner of the disc square, outside the disc", {6, 6}, true, {135, 1.0, 0.25}},
        {"straight below the centre", {96, 150}, true, {360, 54.0 / 90.0, 0.25}},
        {"straight left of the centre", {6, 96}, true, {90, 1.0, 0.25}},
        {"on the bar, halfway", {195, 96}, true, {-1, 0, 0.5}},
        {"just right of the bar, still its hit area", {204, 6 + 45}, true, {-1, 0, 0.75}},
        {"on the bar's top edge", {196, 6}, true, {-1, 0, 1.0}},
        {"on the bar's bottom edge", {196, 186}, true, {-1, 0, 0.0}},
        {"between disc and bar", {190, 96}, false, {}},
        {"below the disc", {96, 188}, false, {}},
    };
    for (const Case& c : cases) {
        // Sets a colour that differs from the expected results, so both a change and the lack of
        // one can be seen. The spy is created afterwards and counts from zero in each case.
        picker.setColor(10, 0.3, 0.25);
        QSignalSpy changed(&picker, &RadialColorPickerWidget::changed);
        VelloraTest::mouseClick(&picker, c.press);
        const Hsl hsl = ColorOf(picker);
        if (!c.changes) {
            EXPECT_EQ(changed.count(), 0) << c.name;
            // Compared exactly, since a press that hits nothing must leave the stored values
            // untouched and not merely recompute them.
            EXPECT_EQ(hsl.hue, 10) << c.name;
            EXPECT_EQ(hsl.saturation, 0.3) << c.name;
            EXPECT_EQ(hsl.lightness, 0.25) << c.name;
            continue;
        }
        EXPECT_EQ(changed.count(), 2) << c.name << ": the press and the release";
        if (c.expected.hue >= 0) {
            EXPECT_NEAR(hsl.hue, c.expected.hue, 1e-4) << c.name;
            EXPECT_NEAR(hsl.saturation, c.expected.saturation, 1e-6) << c.name;
            EXPECT_EQ(hsl.lightness, 0.25) << c.name;
        } else {
            // A press on the bar changes the lightness alone, so the hue must still be the 10 set
            // above.
            EXPECT_EQ(hsl.hue, 10) << c.name;
            EXPECT_NEAR(hsl.lightness, c.expected.lightness, 1e-6) << c.name;
        }
    }
}

TEST(RadialColorPicker, DraggingFollowsThePointerAndSetColorIsSilent)
{
    Shown shown({204, 192});
    RadialColorPickerWidget& picker = shown.picker;
    QSignalSpy changed(&picker, &RadialColorPickerWidget::changed);
    picker.setColor(200, 0.5, 0.7);
    EXPECT_EQ(changed.count(), 0);

    // A disc drag goes on outside the disc and beyond the widget.
    VelloraTest::mouseDrag(&picker, QPoint(96, 96), {QPoint(50, 96), QPoint(96, 191)});
    Hsl hsl = ColorOf(picker);
    EXPECT_DOUBLE_EQ(hsl.hue, 360.0) << "straight below is 360, not 0";
    EXPECT_DOUBLE_EQ(hsl.saturation, 1.0);
    // One signal for the press, one for each of the two moves and one for the release.
    EXPECT_EQ(changed.count(), 4);

    // A bar drag leaving it above and below.
    changed.clear();
    // Once the drag has begun only y matters: x 150 is in the columns of the disc, yet the hue
    // stays. At y = 191 the formula gives 1 - 185 / 180, below zero, and is cut to 0.
    VelloraTest::mouseDrag(&picker, QPoint(196, 100), {QPoint(150, 0), QPoint(150, 191)});
    hsl = ColorOf(picker);
    EXPECT_EQ(hsl.lightness, 0.0);
    EXPECT_DOUBLE_EQ(hsl.hue, 360.0);
    EXPECT_EQ(changed.count(), 4);

    // Moves without a drag change nothing.
    changed.clear();
    // The point lies within the disc's square, so a move that acted without a press before it
    // would show up here.
    VelloraTest::mouseMove(&picker, QPoint(30, 30));
    EXPECT_EQ(changed.count(), 0);
}

TEST(RadialColorPicker, DiscPixels)
{
    // 180 pixels, centre (90, 90), radius 90.
    const QImage disc = RadialColorPickerWidget::hueAndSaturationCircleImage(180, 0.5);
    ASSERT_EQ(disc.size(), QSize(180, 180));
    ASSERT_EQ(disc.format(), QImage::Format_ARGB32_Premultiplied);

    // Half of 255 is 127.5, and the conversion truncates, which makes it 127.
    EXPECT_EQ(Pixel(disc, 90, 90), qRgba(127, 127, 127, 255)) << "the centre is the pure grey of the lightness";
    // One pixel to the right the hue is 270 and the saturation 1 / 90. Green drops to about 126
    // while red stays at 127, which is just enough to tell them apart.
    EXPECT_NE(qRed(Pixel(disc, 91, 90)), qGreen(Pixel(disc, 91, 90))) << "its neighbours are tinted";
    EXPECT_EQ(Pixel(disc, 0, 0), qRgba(0, 0, 0, 0)) << "outside the disc";
    EXPECT_EQ(Pixel(disc, 179, 179), qRgba(0, 0, 0, 0));

    // Straight left at half the radius: hue 90, saturation 0.5.
    const Vellora::HslDetail::Rgb16 left = Vellora::HslDetail::HslToRgb16(90.0f, 0.5f, 0.5f);
    // The expected channels repeat the scaling from 16 to 8 bits in float with truncation.
    // Rounding instead could be off by one and fail the exact comparison.
    EXPECT_EQ(Pixel(disc, 45, 90), qRgba(int(left[0] / 65535.0f * 255.0f), int(left[1] / 65535.0f * 255.0f),
                                        int(left[2] / 65535.0f * 255.0f), 255));
    // Straight up near the rim: the cyan side, hue 180.
    const QRgb top = Pixel(disc, 90, 3);
    // The pixel is 87 / 90 = 0.967 of the way out, still inside the opaque part. Red is then about
    // 4 and green and blue about 250.
    EXPECT_LT(qRed(top), 10);
    EXPECT_GT(qGreen(top), 200);
    EXPECT_EQ(qGreen(top), qBlue(top));

    // The rim fades: the outermost pixels have partial coverage, premultiplied.
    const QRgb rim = Pixel(disc, 90, 179); // d = 89 / 90 > 0.98
    // Coverage falls from full to none over the last 2 % of the radius. Here (1 - 0.9889) / 0.02 =
    // 0.556, which gives an alpha of 141.
    const float d = 89.0f / 90.0f;
    EXPECT_EQ(qAlpha(rim), int((1.0f - d) / 0.02f * 255.0f));
    // In a premultiplied format no colour channel may be greater than alpha.
    EXPECT_LE(qRed(rim), qAlpha(rim));
    EXPECT_EQ(qAlpha(Pixel(disc, 90, 91)), 255);

    // At lightness 0 and 1 the whole disc is black or white.
    const QImage black = RadialColorPickerWidget::hueAndSaturationCircleImage(60, 0.0);
    const QImage white = RadialColorPickerWidget::hueAndSaturationCircleImage(60, 1.0);
    // (20, 35) is about 11 pixels from the centre (30, 30), well inside the disc and at a
    // saturation that would tint it at a middle lightness.
    EXPECT_EQ(Pixel(black, 20, 35), qRgba(0, 0, 0, 255));
    EXPECT_EQ(Pixel(white, 20, 35), qRgba(255, 255, 255, 255));
}

TEST(RadialColorPicker, PaintsDiscBarMarkerAndHandle)
{
    Shown shown({204, 192});
    shown.picker.setColor(120, 0.8, 0.6);
    const QImage picture = shown.picker.grab().toImage();
    VelloraTest::saveScreenshot(picture);
    // The bar: white at its top, dark at its bottom (x 196 is clear of the handle at lightness 0.6).
    EXPECT_EQ(picture.pixel(197, 6), qRgb(255, 255, 255));
    // Row 183 stands for a lightness of 1 - 177 / 180, about 0.017, so its grey is near 4.
    EXPECT_LT(qRed(picture.pixel(197, 183)), 10);
    // The handle's tip touches the bar at y0 = 180 * 0.4 + 6 = 78.
    const QPoint handleBody(201, 78);
    EXPECT_EQ(QColor(picture.pixel(handleBody)), QColor(201, 198, 198));
    // The marker at hue 120 (upper left), saturation 0.8: a white ring with a dark one outside.
    const QPoint marker = shown.picker.hueAndSaturationPoint();
    // Searches 13 x 13 pixels around the marker, since smoothing leaves the exact ring pixels
    // open. The disc beneath cannot pass for either ring: at this colour its channels are about 71
    // and 235, neither all above 200 nor all below 40.
    bool white = false, dark = false;
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -6; dx <= 6; ++dx) {
            const QColor c(picture.pixel(marker.x() + dx, marker.y() + dy));
            white = white || (c.red() > 200 && c.green() > 200 && c.blue() > 200);
            dark = dark || (c.red() < 40 && c.green() < 40 && c.blue() < 40);
        }
    EXPECT_TRUE(white);
    EXPECT_TRUE(dark);
}
