/*
 * Paints gradient bars into off-screen images and checks single pixels, since the blending, the
 * checkerboard and the cached picture can be seen only in the result. Pictures go through Paint(),
 * whose magenta ground shows up wherever the bar leaves a gap. The tests cover direction, the
 * clean-up of stops, transparency and the Lab blend. The two tests that depend on colour
 * management write QSettings first and then call ColorManager::reload(), which is what makes the
 * new setting count.
 */
#include "core/widgets/GradientWidget.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSettings>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorProfileHash.h"
#include "tests/support/ColorFixtures.h"

using Vellora::GradientColorInterpolation;
using Vellora::GradientStop;
using Vellora::GradientWidget;

namespace {

// The bar painted into a fresh picture of `size` over opaque magenta.
QImage Paint(GradientWidget& bar, QSize size)
{
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    // Magenta averages (255 + 0 + 255) / 3 = 170 in Grey(), so an end pixel left unpainted fails
    // both the dark and the bright limits below.
    picture.fill(QColor(255, 0, 255));
    QPainter painter(&picture);
    bar.paintGradientBar(painter, QRect(QPoint(0, 0), size));
    // The painter must let go of the image before it is returned; its destructor would run only
    // after the return value has been made.
    painter.end();
    return picture;
}

int Grey(QRgb pixel) { return (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) / 3; }

// Registers the profile, stores its hash as the chosen display profile and reloads the manager, in
// that order, so that the hash already names a known profile. It returns void because the ASSERT
// macros need that; a failed one leaves this helper, not the calling test.
void UseDisplayProfile(const char* path)
{
    const std::vector<unsigned char> bytes = VelloraTest::ReadFileBytes(QString::fromUtf8(path));
    ASSERT_FALSE(bytes.empty()) << path;
    ColorProfileHash hash;
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(bytes, Vellora::ColorManager::ColorProfile::System, &hash));
    QSettings().setValue("settings/colormanagement/displayprofile", Vellora::ColorProfileHashToQByteArray(hash));
    Vellora::ColorManager::reload();
    ASSERT_EQ(Vellora::ColorManager::displayProfileAsHash(), hash);
}

} // namespace

TEST(GradientWidget, DirectionsAndTheirHints)
{
    struct Case {
        GradientWidget::Direction direction;
        QSize hint;
        QPoint black, white; // where the ends lie on a 40 x 40 bar
    };
    const Case cases[] = {
        {GradientWidget::LeftToRight, {200, 15}, {0, 20}, {39, 20}},
        {GradientWidget::RightToLeft, {200, 15}, {39, 20}, {0, 20}},
        {GradientWidget::TopToBottom, {15, 200}, {20, 0}, {20, 39}},
        {GradientWidget::BottomToTop, {15, 200}, {20, 39}, {20, 0}},
    };
    for (GradientColorInterpolation interpolation : {GradientColorInterpolation::RGB, GradientColorInterpolation::Lab})
        for (const Case& c : cases) {
            // No stops are set here, so the pixels also check the default black to white gradient.
            GradientWidget bar;
            EXPECT_EQ(bar.focusPolicy(), Qt::NoFocus);
            bar.setColorInterpolation(interpolation);
            bar.setDirection(c.direction);
            EXPECT_EQ(bar.minimumSizeHint(), c.hint) << c.direction;
            const QImage picture = Paint(bar, {40, 40});
            // On an even RGB ramp one of 40 pixels is about 255 / 40 = 6 levels, so a limit of 12
            // allows two pixels' worth at the dark end, and 255 - 12 = 243 the same at the bright
            // one.
            EXPECT_LT(Grey(picture.pixel(c.black)), 12) << c.direction << " " << int(interpolation);
            EXPECT_GT(Grey(picture.pixel(c.white)), 243) << c.direction << " " << int(interpolation);
            EXPECT_EQ(qAlpha(picture.pixel(20, 20)), 255);
            EXPECT_EQ(qRed(picture.pixel(20, 20)), qBlue(picture.pixel(20, 20))) << "grey, no magenta";
        }
    GradientWidget bar;
    EXPECT_EQ(bar.direction(), GradientWidget::LeftToRight);
    EXPECT_EQ(bar.colorInterpolation(), GradientColorInterpolation::RGB);
    EXPECT_EQ(bar.minimumSizeHint(), QSize(200, 15));
}

TEST(GradientWidget, StopsAreSanitised)
{
    GradientWidget bar;
    ASSERT_EQ(bar.stops().size(), 2u);

    bar.setStops({});
    std::vector<GradientStop> stops = bar.stops();
    ASSERT_EQ(stops.size(), 2u) << "an empty list shows black to white";
    EXPECT_EQ(stops[0].position, 0.0f);
    EXPECT_EQ(stops[1].r, 65535);
    QImage picture = Paint(bar, {50, 10});
    EXPECT_LT(Grey(picture.pixel(0, 5)), 10);
    EXPECT_GT(Grey(picture.pixel(49, 5)), 245);

    bar.setStops({GradientStop{0.4f, 0, 40000, 0, 65535}});
    picture = Paint(bar, {50, 10});
    EXPECT_EQ(picture.pixel(0, 5), picture.pixel(49, 5)) << "one stop: a uniform bar";
    // Stops hold 16 bits per channel and 65535 / 255 = 257, so 40000 becomes 155.6, rounded to
    // 156.
    EXPECT_EQ(qGreen(picture.pixel(25, 5)), qRound(40000 / 257.0));

    // Out of order: sorted, the ends pinned to 0 and 1.
    bar.setStops({GradientStop{0.9f, 65535, 0, 0, 65535}, GradientStop{0.2f, 0, 0, 65535, 65535}});
    // The blue stop at 0.2 sorts ahead of the red one at 0.9; the two then move to 0 and 1 and
    // keep their colours.
    stops = bar.stops();
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_EQ(stops[0].position, 0.0f);
    EXPECT_EQ(stops[0].b, 65535);
    EXPECT_EQ(stops[1].position, 1.0f);
}

TEST(GradientWidget, CheckerboardOnlyUnderTranslucentStops)
{
    for (GradientColorInterpolation interpolation : {GradientColorInterpolation::RGB, GradientColorInterpolation::Lab}) {
        GradientWidget bar;
        bar.setColorInterpolation(interpolation);
        // Opaque: the picture is the gradient alone, the same in every row.
        bar.setStops({GradientStop{0.0f, 0, 0, 65535, 65535}, GradientStop{1.0f, 0, 0, 65535, 65535}});
        QImage picture = Paint(bar, {40, 24});
        // Rows 0 and 8 lie in different checkerboard cells, as the second half shows, so a board
        // shining through would change the colour somewhere down this column.
        for (int y = 0; y < 24; ++y)
            ASSERT_EQ(picture.pixel(20, y), picture.pixel(20, 0)) << int(interpolation);

        // Fully transparent on the left, opaque on the right.
        bar.setStops({GradientStop{0.0f, 0, 0, 65535, 0}, GradientStop{1.0f, 0, 0, 65535, 65535}});
        picture = Paint(bar, {40, 24});
        const QRgb light = picture.pixel(0, 0), dark = picture.pixel(0, 8);
        EXPECT_NE(light, dark) << "checkerboard cells show through at the left";
        EXPECT_GT(Grey(light), 190);
        // With alpha rising evenly, about 1/40 of the board is left in the last of 40 columns,
        // some 6 levels of red, which stays under 10.
        EXPECT_LT(qRed(picture.pixel(39, 3)), 10) << "opaque blue at the right";
        EXPECT_GT(qBlue(picture.pixel(39, 3)), 245);
    }
}

TEST(GradientWidget, LabBarIsCachedPerSize)
{
    VELLORA_READ_FIXTURE(rec709, VelloraTest::Rec709ProfilePath);
    GradientWidget bar;
    bar.setColorInterpolation(GradientColorInterpolation::Lab);
    bar.setStops({GradientStop{0.0f, 65535, 0, 0, 65535}, GradientStop{1.0f, 0, 0, 65535, 65535}});
    const QImage first = Paint(bar, {120, 10});

    // The bar is blended in the display profile: another one gives other values,
    // but only once the cached picture is made again.
    UseDisplayProfile(VelloraTest::Rec709ProfilePath);
    // A new widget has no cached picture, so it shows what the new profile gives. If that equalled
    // the first picture, the checks below could not tell a cached bar from a new one.
    GradientWidget fresh;
    fresh.setColorInterpolation(GradientColorInterpolation::Lab);
    fresh.setStops(bar.stops());
    ASSERT_NE(Paint(fresh, {120, 10}), first) << "the fixture must show the display profile";

    // The order of these three checks matters: the first must find the old picture still cached,
    // the second replaces it by painting at 121, and the third shows that going back to 120 no
    // longer finds it.
    EXPECT_EQ(Paint(bar, {120, 10}), first) << "same size: the cached picture";
    EXPECT_EQ(Paint(bar, {121, 10}), Paint(fresh, {121, 10})) << "another size: made anew";
    EXPECT_EQ(Paint(bar, {120, 10}), Paint(fresh, {120, 10})) << "and cached at that size only";
}

TEST(GradientWidget, LabBarShowsWithColourManagementOff)
{
    QSettings().setValue("settings/colormanagement/colormanagement", "Disabled");
    Vellora::ColorManager::reload();
    // With management disabled, the manager reports a default-made hash, meaning no display
    // profile; the Lab bar still has to be painted.
    ASSERT_EQ(Vellora::ColorManager::displayProfileAsHash(), ColorProfileHash{});

    GradientWidget bar;
    bar.setColorInterpolation(GradientColorInterpolation::Lab);
    const QImage picture = Paint(bar, {100, 10});
    EXPECT_LT(Grey(picture.pixel(0, 5)), 10);
    EXPECT_GT(Grey(picture.pixel(99, 5)), 245);
    EXPECT_EQ(qAlpha(picture.pixel(50, 5)), 255);
    // Halfway between black and white is L* 50, about 119 in sRGB, so the wide limits ask for a
    // real blend and not for an exact value.
    EXPECT_GT(Grey(picture.pixel(50, 5)), 60) << "a Lab blend of black and white is mid grey";
    EXPECT_LT(Grey(picture.pixel(50, 5)), 200);
}
