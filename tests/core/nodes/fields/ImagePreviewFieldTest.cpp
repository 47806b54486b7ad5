// The preview row: thumbnail sizes, the settings read for every image, what it
// paints, and bursts of images while thumbnails are rendered.
#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QSettings>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/ICCProfiles.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/fields/ImagePreviewFieldThumbnailJob_p.h"
#include "core/ops/Scale.h"
#include "core/widgets/Palettes.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using namespace Vellora;

namespace {

ImagePtr PlainImage(unsigned int width, unsigned int height, unsigned short grey = 40000)
{
    Image image(width, height);
    image.Fill(grey, grey, grey, 65535);
    return image.toPtr();
}

// The thumbnail the row shows once the job for `image` came back.
QImage ThumbnailOf(ImagePreviewField& row, const ImagePtr& image)
{
    QSignalSpy changed(&row, &ImagePreviewField::imageChanged);
    row.setImage(image);
    EXPECT_TRUE(changed.wait(VelloraTest::HangTimeoutMs));
    return row.image();
}

std::vector<unsigned char> BytesOf(const QImage& image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    std::vector<unsigned char> bytes;
    for (int y = 0; y < argb.height(); ++y)
        bytes.insert(bytes.end(), argb.constScanLine(y), argb.constScanLine(y) + argb.width() * 4);
    return bytes;
}

} // namespace

TEST(ImagePreviewField, LongerSideIsAlways182)
{
    struct Case {
        unsigned int width, height;
        QSize thumbnail;
    };
    const Case cases[] = {
        {4000, 3000, {182, 137}}, {3000, 4000, {137, 182}}, {100, 100, {182, 182}},  {1, 1, {182, 182}},
        {182, 137, {182, 137}},   {183, 182, {182, 181}},   {6000, 4000, {182, 121}}, {1000, 1, {182, 1}},
        {1, 1000, {1, 182}},      {1u << 28, 2, {182, 1}},  {2, 1u << 28, {1, 182}},  {0, 10, {}},
        {10, 0, {}},              {0, 0, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ImagePreviewFieldThumbnailJob::thumbnailSize(c.width, c.height), c.thumbnail)
            << c.width << " x " << c.height;

    ImagePreviewField row("preview", nullptr);
    EXPECT_EQ(row.minWidth(), 182);
    EXPECT_EQ(row.minHeight(), 0);
    const Case rendered[] = {
        {4000, 3000, {182, 137}}, {3000, 4000, {137, 182}}, {100, 100, {182, 182}}, {1000, 1, {182, 1}}};
    for (const Case& c : rendered) {
        EXPECT_EQ(ThumbnailOf(row, PlainImage(c.width, c.height)).size(), c.thumbnail)
            << c.width << " x " << c.height;
        EXPECT_EQ(row.minHeight(), c.thumbnail.height());
    }
    // No image, or an empty one, clears the preview.
    EXPECT_TRUE(ThumbnailOf(row, nullptr).isNull());
    EXPECT_EQ(row.minHeight(), 0);
    ThumbnailOf(row, PlainImage(10, 10));
    EXPECT_TRUE(ThumbnailOf(row, std::make_shared<const Image>()).isNull());
}

TEST(ImagePreviewField, SettingsAreReadForEveryImage)
{
    // Black and white halves: nearest neighbour keeps them, bilinear blends at the seam.
    Image halves(2, 1);
    halves.Fill(0, 0, 0, 65535);
    halves.Fill(65535, 65535, 65535, 65535, 1, 0, 1, 1);
    halves.colorProfileHash = DefaultDisplayProfileHash;
    const ImagePtr image = halves.toPtr();
    const auto greys = [](const QImage& thumbnail) {
        int count = 0;
        for (int x = 0; x < thumbnail.width(); ++x) {
            const int grey = qGray(thumbnail.pixel(x, 0));
            count += grey > 5 && grey < 250;
        }
        return count;
    };

    ImagePreviewField row("preview", nullptr);
    QSettings settings;
    EXPECT_EQ(greys(ThumbnailOf(row, image)), 0) << "nearest neighbour by default";
    settings.setValue("settings/performance/interpolation/thumbnail", "Bilinear");
    EXPECT_GT(greys(ThumbnailOf(row, image)), 10);
    settings.setValue("settings/performance/interpolation/thumbnail", "Lanczos");
    EXPECT_EQ(greys(ThumbnailOf(row, image)), 0) << "an unknown name is nearest neighbour";

    // Thumbnails are converted for the display only when the setting asks for it.
    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(&CreateProPhotoRGBColorProfile);
    settings.setValue("settings/colormanagement/colormanagement", "Enabled");
    settings.setValue("settings/colormanagement/displayprofile", ColorProfileHashToQByteArray(prophoto));
    ColorManager::reload();
    Image photo = VelloraTest::NoiseImage(364, 274, 5, {VelloraTest::NoiseOptions::Alpha::Opaque});
    photo.colorProfileHash = DefaultDisplayProfileHash;
    const Image scaled = Scale(photo, 182, 137, NearestNeighbor);
    const std::vector<unsigned char> plain = BytesOf(ColorTransformer::toQImage(scaled, true));
    const std::vector<unsigned char> converted = BytesOf(ColorTransformer::toQImage(scaled, false));
    ASSERT_NE(plain, converted);

    const ImagePtr shared = photo.toPtr();
    EXPECT_EQ(BytesOf(ThumbnailOf(row, shared)), plain) << "\"No\" by default";
    settings.setValue("settings/colormanagement/thumbnails", "Yes");
    EXPECT_EQ(BytesOf(ThumbnailOf(row, shared)), converted);
    settings.setValue("settings/colormanagement/thumbnails", "no");
    EXPECT_EQ(BytesOf(ThumbnailOf(row, shared)), converted) << "only exactly \"No\" skips the conversion";
}

// Rows that show one image (the canvases of one picture) show one thumbnail:
// a graph of thousands of them holds it once. Another image, another
// interpolation or a conversion through the display profile is made anew.
TEST(ImagePreviewField, RowsShowingOneImageShareItsThumbnail)
{
    const ImagePtr picture = PlainImage(96, 64, 30000);
    std::vector<std::unique_ptr<ImagePreviewField>> rows;
    for (int i = 0; i < 20; ++i)
        rows.push_back(std::make_unique<ImagePreviewField>("preview", nullptr));
    const QImage first = ThumbnailOf(*rows[0], picture);
    ASSERT_EQ(first.size(), QSize(182, 121));
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const QImage shown = ThumbnailOf(*rows[i], picture);
        EXPECT_EQ(shown.constBits(), first.constBits()) << i;
    }

    struct Case {
        const char* name;
        ImagePtr image;
        const char* interpolation;
        const char* managed;
    };
    const Case cases[] = {
        {"an image of the same pixels", PlainImage(96, 64, 30000), "Nearest Neighbor", "No"},
        {"another interpolation", picture, "Bilinear", "No"},
        {"through the display profile", picture, "Nearest Neighbor", "Yes"},
    };
    QSettings settings;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setValue("settings/performance/interpolation/thumbnail", c.interpolation);
        settings.setValue("settings/colormanagement/thumbnails", c.managed);
        ImagePreviewField row("preview", nullptr);
        const QImage shown = ThumbnailOf(row, c.image);
        EXPECT_EQ(shown.size(), first.size());
        EXPECT_NE(shown.constBits(), first.constBits());
    }
    settings.remove("settings/performance/interpolation/thumbnail");
    settings.remove("settings/colormanagement/thumbnails");

    // A row that moves on to another image shows that one; the others keep theirs.
    EXPECT_EQ(ThumbnailOf(*rows[0], PlainImage(50, 50)).size(), QSize(182, 182));
    EXPECT_EQ(rows[1]->image().constBits(), first.constBits());
}

TEST(ImagePreviewField, CentredAtTheTopOverACheckerboardWithAFrame)
{
    QGraphicsScene scene;
    auto* row = new ImagePreviewField("preview", nullptr);
    scene.addItem(row);
    // A portrait image, transparent on its left half, opaque red on the right.
    Image image(100, 200);
    image.Fill(0, 0, 0, 0);
    image.Fill(65535, 0, 0, 65535, 50, 0, 50, 200);
    ThumbnailOf(*row, image.toPtr());
    ASSERT_EQ(row->image().size(), QSize(91, 182));
    row->setSize(200, 190, 0);

    const QColor background(0, 0, 255);
    const QImage shown = VelloraTest::renderScene(scene, QRectF(0, 0, 200, 190), background);
    VelloraTest::saveScreenshot(VelloraTest::renderScene(scene, QRectF(0, 0, 200, 190), background, 3), "3x");
    const int left = (200 - 91) / 2;
    EXPECT_EQ(VelloraTest::inkBounds(shown, shown.rect(), background), QRect(left - 1, -1 + 1, 91 + 2, 182 + 1))
        << "the frame's wide pen reaches one pixel out, except above the clipped top";

    const QColor frame = StylePalette::HeaderGradientStart;
    EXPECT_EQ(shown.pixelColor(left, 100), frame);
    EXPECT_EQ(shown.pixelColor(left + 90, 100), frame);
    EXPECT_EQ(shown.pixelColor(left + 40, 0), frame);
    // The checkerboard shows through the transparent half: both of its colours.
    int ground = 0, cells = 0;
    for (int y = 2; y < 180; ++y) {
        for (int x = left + 2; x < left + 42; ++x) {
            ground += shown.pixelColor(x, y) == QColor(208, 208, 208);
            cells += shown.pixelColor(x, y) == QColor(129, 129, 129);
        }
    }
    EXPECT_GT(ground, 1000);
    EXPECT_GT(cells, 1000);
    EXPECT_EQ(shown.pixelColor(left + 70, 100), QColor(255, 0, 0));
    // Nothing below the thumbnail.
    EXPECT_EQ(shown.pixelColor(100, 186), background);
}

TEST(ImagePreviewField, BurstsShowTheNewestImageLast)
{
    // Several rows at once, as in a graph whose thumbnails all update; each
    // burst is made without returning to the event loop.
    constexpr int Rows = 4;
    constexpr int Burst = 20;
    std::vector<std::unique_ptr<ImagePreviewField>> rows;
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (int r = 0; r < Rows; ++r) {
        rows.push_back(std::make_unique<ImagePreviewField>("preview", nullptr));
        spies.push_back(std::make_unique<QSignalSpy>(rows.back().get(), &ImagePreviewField::imageChanged));
    }
    for (int round = 0; round < 3; ++round) {
        for (int r = 0; r < Rows; ++r) {
            spies[r]->clear();
            for (int i = 1; i <= Burst; ++i)
                rows[r]->setImage(PlainImage(900 + 10 * r + i, 700, (unsigned short)(1000 * i)));
        }
        for (int r = 0; r < Rows; ++r) {
            while (rows[r]->isRendering())
                ASSERT_TRUE(spies[r]->wait(VelloraTest::HangTimeoutMs));
            // The job running when the burst began, and the newest; the rest were dropped.
            EXPECT_EQ(spies[r]->count(), 2) << "row " << r;
            const int expectedGrey = qRound(1000.0 * Burst / 65535.0 * 255.0);
            EXPECT_NEAR(qRed(rows[r]->image().pixel(5, 5)), expectedGrey, 1) << "row " << r;
        }
    }
}

TEST(ImagePreviewField, GoesWhileItsThumbnailIsRendered)
{
    for (int i = 0; i < 20; ++i) {
        auto row = std::make_unique<ImagePreviewField>("preview", nullptr);
        row->setImage(PlainImage(3000, 2000));
        row->setImage(PlainImage(2000, 3000));
        EXPECT_TRUE(row->isRendering());
    }
    // The dropped rows deliver nothing; a new row still gets its thumbnail.
    ImagePreviewField row("preview", nullptr);
    EXPECT_EQ(ThumbnailOf(row, PlainImage(50, 40)).size(), QSize(182, 146));
}
