// Demosaic: DNG mosaics of every 2 x 2 pattern and orientation through Raw
// Image Open and Demosaic agree with LibRaw's own linear interpolation
// (dcraw_emu -q 0, camera white balance, raw colour, linear 16 bits) closely
// enough that a swapped pattern or a one-pixel shift fails; 6 x 6 patterns;
// pictures without a mosaic; the full-resolution rule in a render.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdlib>

#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "core/image/store/ResourceEngine.h"
#include "plugins/core/Demosaic.h"
#include "tests/app/engine/EngineFixtures.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

using namespace Vellora;
using VelloraTest::CoreNode;
using VelloraTest::OutputImage;
using VelloraTest::RunCoreNode;

namespace {

struct Comparison {
    double mean = 0; // mean absolute difference of all samples
    // In 16-bit steps, like the mean, and needed beside it because the mean hides local damage: in
    // a 90 x 60 picture, 16200 samples, a single sample off by 8000 adds only about 0.49 to the
    // mean, yet shows here in full.
    int worst = 0;
};

// Our picture against RGB samples, `shift` columns to the right.
Comparison Compare(const Image& ours, const std::vector<std::uint16_t>& theirs, int shift = 0)
{
    Comparison result;
    std::uint64_t count = 0;
    for (unsigned int y = 0; y < ours.height; ++y)
        for (unsigned int x = 0; x < ours.width; ++x) {
            // Column x of `theirs` is held against column x + shift of ours, and columns that fall
            // outside are left out of the count too. With width 90 and shift 1, x = 88 reads our
            // column 89 and x = 89 is skipped.
            const int from = int(x) + shift;
            if (from < 0 || from >= int(ours.width))
                continue;
            for (int c = 0; c < 3; ++c) {
                // `theirs` is packed at three samples a pixel, while ours has a fourth, hence the
                // two ways of indexing. Callers check the length of `theirs` first.
                const int difference = std::abs(int(ours.data[ours.pixelOffset(unsigned(from), y) + c])
                                                - int(theirs[(std::size_t(y) * ours.width + x) * 3 + c]));
                result.mean += difference;
                result.worst = std::max(result.worst, difference);
                ++count;
            }
        }
    result.mean /= double(count);
    return result;
}

// Raw Image Open then Demosaic at full resolution, as a render runs them.
ImagePtr Demosaiced(ResourceId id)
{
    // gtest's ASSERT macros need a function returning void, so failures here are only recorded and
    // the run goes on; callers test the returned pointer before using it.
    NodeData open = CoreNode("rawimageopen", 1);
    open.inputs.insert("resource", QVariant::fromValue(id));
    EXPECT_TRUE(RunCoreNode(open));
    NodeData demosaic = CoreNode("demosaic", 2);
    demosaic.inputs.insert("image", open.outputs.value("image"));
    EXPECT_TRUE(RunCoreNode(demosaic));
    return OutputImage(demosaic);
}

} // namespace

TEST(Demosaic, AgreesWithLibRawsLinearInterpolation)
{
    VelloraTest::LoadRealPlugins();
    const QString dcraw = QStandardPaths::findExecutable("dcraw_emu");
    if (dcraw.isEmpty())
        GTEST_SKIP() << "dcraw_emu (libraw-bin) is not installed";

    struct Case {
        const char* name;
        // Colours of the 2 x 2 cell row by row, 0 for red, 1 for green and 2 for blue: {1, 0, 2,
        // 1} is green, red over blue, green.
        std::vector<std::uint8_t> pattern;
        // The TIFF orientation value; 6 and 8 are quarter turns, so the 90 x 60 mosaic becomes a
        // picture of 60 x 90.
        std::uint16_t orientation;
    };
    const Case cases[] = {
        {"RGGB", {0, 1, 1, 2}, 1},
        {"BGGR", {2, 1, 1, 0}, 1},
        {"GRBG", {1, 0, 2, 1}, 1},
        {"GBRG", {1, 2, 0, 1}, 1},
        {"RGGB turned half", {0, 1, 1, 2}, 3},
        {"GRBG turned clockwise", {1, 0, 2, 1}, 6},
        {"GBRG turned counter-clockwise", {1, 2, 0, 1}, 8},
    };
    const QDir directory(VelloraTest::temporaryRoot());
    for (const Case& c : cases) {
        VelloraTest::DngOptions options;
        options.width = 90;
        options.height = 60;
        options.cfaPattern = c.pattern;
        options.orientation = c.orientation;
        options.whiteLevel = 4095;
        const QString dng = directory.filePath(QStringLiteral("%1.dng").arg(c.name).replace(' ', '_'));
        ASSERT_TRUE(VelloraTest::WriteDngFile(dng, options)) << c.name;
        ResourceId id;
        ASSERT_TRUE(ResourceEngine::Get()->AddRawImage(dng.toStdString(), id)) << c.name;
        const ImagePtr ours = Demosaiced(id);
        ASSERT_NE(ours, nullptr) << c.name;
        EXPECT_FALSE(ours->cfa) << c.name;
        EXPECT_TRUE(ours->raw) << c.name;

        const QString tiff = dng + ".tiff";
        QProcess process;
        // -T writes a TIFF and -Z sets its name, so it can be found afterwards. -4 also leaves out
        // the gamma curve and automatic brightening, which would move samples far beyond the
        // limits below.
        process.start(dcraw, {"-q", "0", "-w", "-o", "0", "-4", "-T", "-Z", tiff, dng});
        ASSERT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs)) << c.name;
        ASSERT_EQ(process.exitCode(), 0) << c.name << ": " << process.readAllStandardError().toStdString();
        // The reader returns an empty vector for a TIFF of another size than ours, so a turn made
        // on one side only, 90 x 60 against 60 x 90, stops at the size assertion instead of
        // comparing unrelated pixels.
        const std::vector<std::uint16_t> theirs = VelloraTest::ReadRGB16Tiff(tiff, ours->width, ours->height);
        ASSERT_EQ(theirs.size(), std::size_t(ours->width) * ours->height * 3)
            << c.name << ": a picture of " << ours->width << " x " << ours->height;

        const Comparison same = Compare(*ours, theirs);
        // These limits leave room for little more than rounding. The shifted comparison below must
        // exceed 50 steps even when this mean is 0, since its factor never drops under 1.
        EXPECT_LE(same.mean, 1.0) << c.name;
        EXPECT_LE(same.worst, 4) << c.name;
        // The check's own reach: a picture one column off is far away.
        EXPECT_GT(Compare(*ours, theirs, 1).mean, 50 * std::max(same.mean, 1.0)) << c.name;
    }
}

TEST(Demosaic, SwappedPatternsAreFarFromTheTruth)
{
    // A flat grey scene: every photosite 2000 whatever its colour, and a
    // neutral white balance, so a right demosaic is flat grey too.
    VelloraTest::DngOptions options;
    options.width = 40;
    options.height = 30;
    options.whiteLevel = 4095;
    options.asShotNeutral = {1.0f, 1.0f, 1.0f};
    options.cfaPattern = {1, 0, 2, 1};
    // Two levels by position make the pattern visible: read as another pattern, the 4000 would
    // land in green or blue, or be averaged with 1000, and the channels would no longer be flat at
    // the expected levels.
    options.sample = [](unsigned int x, unsigned int y) {
        // Red photosites of GRBG lie on even rows, odd columns.
        const bool red = y % 2 == 0 && x % 2 == 1;
        return std::uint16_t(red ? 4000 : 1000);
    };
    VelloraTest::LoadRealPlugins();
    const QString dng = QDir(VelloraTest::temporaryRoot()).filePath("red.dng");
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, options));
    ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddRawImage(dng.toStdString(), id));
    const ImagePtr picture = Demosaiced(id);
    ASSERT_NE(picture, nullptr);
    // Everywhere red is high and green and blue low: the red photosites were found.
    const int high = int(std::lround(4000.0 * 65535 / 4095));
    // The white level 4095 is stretched to 65535: 4000 becomes 64014.65 and rounds to 64015, 1000
    // becomes 16003.66 and rounds to 16004. The tolerance of 2 below takes up differences in
    // rounding.
    const int low = int(std::lround(1000.0 * 65535 / 4095));
    for (unsigned int y = 0; y < picture->height; ++y)
        for (unsigned int x = 0; x < picture->width; ++x) {
            const unsigned short* p = picture->data + picture->pixelOffset(x, y);
            ASSERT_NEAR(p[0], high, 2) << x << "," << y;
            ASSERT_NEAR(p[1], low, 2) << x << "," << y;
            ASSERT_NEAR(p[2], low, 2) << x << "," << y;
            ASSERT_EQ(p[3], 65535);
        }
}

TEST(Demosaic, SixBySixPatterns)
{
    // An X-Trans-like layout: every colour in every 3 x 3 block.
    const unsigned char pattern[6][6] = {{1, 1, 0, 1, 1, 2}, {1, 1, 2, 1, 1, 0}, {2, 0, 1, 0, 2, 1},
                                         {1, 1, 2, 1, 1, 0}, {1, 1, 0, 1, 1, 2}, {0, 2, 1, 2, 0, 1}};
    Image mosaic(36, 24);
    mosaic.cfa = true;
    mosaic.raw = true;
    mosaic.filters = 9;
    std::memcpy(mosaic.cfaPattern, pattern, sizeof pattern);
    const unsigned short level[3] = {30000, 20000, 10000};
    for (unsigned int y = 0; y < mosaic.height; ++y)
        for (unsigned int x = 0; x < mosaic.width; ++x) {
            unsigned short* p = mosaic.data + mosaic.pixelOffset(x, y);
            // Photosite (8, 7) reads pattern[1][2], which is 2, so it holds 10000 in blue and zero
            // in red and green. The zeros matter: a demosaic that took a missing colour for a
            // sample would pull the averages below the level.
            const unsigned int colour = pattern[y % 6][x % 6];
            p[0] = p[1] = p[2] = 0;
            p[colour] = level[colour];
            p[3] = 65535;
            ASSERT_EQ(QuorvaneCore::MosaicColor(mosaic, x, y), colour);
        }
    // Each channel has one level across the picture, so averaging the right photosites gives it
    // back exactly. The corner is the hard spot: pixel (0, 0) and its three neighbours are all
    // green, so red 30000 and blue 10000 have to come from farther away.
    const Image picture = QuorvaneCore::DemosaicBilinear(mosaic, {});
    ASSERT_EQ(picture.width, 36u);
    for (unsigned int y = 0; y < picture.height; ++y)
        for (unsigned int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(picture.data[picture.pixelOffset(x, y) + c], level[c]) << x << "," << y << " " << c;
}

TEST(Demosaic, PicturesWithoutAMosaicPassUnchangedAndStopsLeaveNothing)
{
    VelloraTest::LoadRealPlugins();
    NodeData plain = CoreNode("demosaic");
    const QVariant picture = VelloraTest::ImageValue(Image(8, 6));
    plain.inputs.insert("image", picture);
    ASSERT_TRUE(RunCoreNode(plain));
    // Equal pointers, not just equal samples: the node hands its input on without making a copy.
    EXPECT_EQ(OutputImage(plain), picture.value<ImagePtr>());

    NodeData empty = CoreNode("demosaic");
    ASSERT_TRUE(RunCoreNode(empty));
    ASSERT_NE(OutputImage(empty), nullptr);
    EXPECT_EQ(OutputImage(empty)->width, 0u);

    Image mosaic(64, 64);
    mosaic.cfa = true;
    mosaic.filters = 0x94949494;
    // The stop is set before the run starts. The run still reports success, so a caller must look
    // for the output and not rely on the return value; DemosaicBilinear called directly answers
    // with a picture 0 wide.
    ThreadedOperationStatus stop(1);
    NodeData stopped = CoreNode("demosaic");
    stopped.inputs.insert("image", VelloraTest::ImageValue(mosaic));
    ASSERT_TRUE(RunCoreNode(stopped, {}, RunStatus{&stop}));
    EXPECT_FALSE(stopped.outputs.contains("image"));
    EXPECT_EQ(QuorvaneCore::DemosaicBilinear(mosaic, RunStatus{&stop}).width, 0u);
}

TEST(Demosaic, RenderedAtFullResolutionOnly)
{
    VelloraTest::LoadRealPlugins();
    VelloraTest::DngOptions options;
    options.width = 120;
    options.height = 80;
    const QString dng = QDir(VelloraTest::temporaryRoot()).filePath("render.dng");
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, options));
    ResourceId id;
    ASSERT_TRUE(ResourceEngine::Get()->AddRawImage(dng.toStdString(), id));

    NodeNetwork::State state;
    NodeNetwork::State::Node& open = VelloraTest::addNode(state, 1, VelloraTest::CoreType("rawimageopen"));
    open.inputs.remove("image");
    open.inputs.insert("resource", QVariant::fromValue(id));
    VelloraTest::addNode(state, 2, VelloraTest::CoreType("demosaic"));
    VelloraTest::connect(state, 1, 2);

    PixelController controller;
    const std::uint32_t preview = controller.AddLevel(QSize(60, 40));
    PixelController::WorkOrder order = controller.Render(state);
    PixelControllerWorker worker(&order, nullptr);
    worker.process();

    // Neither node runs at the preview level: the mosaic is never scaled
    // before Demosaic, whose picture reaches the level scaled.
    const PixelController::WorkOrder::Level* level = nullptr;
    for (const PixelController::WorkOrder::Level& candidate : order.levels)
        if (candidate.index == preview)
            level = &candidate;
    ASSERT_NE(level, nullptr);
    for (const PixelController::WorkOrder::Task& task : level->tasks)
        EXPECT_TRUE(task.node->type.endsWith("__no-op") || task.node->type.isEmpty())
            << task.node->type.toStdString();
    // levels[0] is the full-resolution level and 2 is the demosaic node's id; its picture has the
    // DNG's own width.
    const NodeData& full = *order.levels[0].nodes.at(2);
    const ImagePtr picture = OutputImage(full);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->width, 120u);
    EXPECT_FALSE(picture->cfa);
}
