// Paint Canvas: a picture the store keeps as an in-memory image, at its own
// size whatever the size rows claim, tagged with the profile of its
// "color_profile" row and shared with the store where it carries that profile
// already; a changed region of the resource row copied alone into an output
// of the node's own; preview levels scaled; nothing for a resource the store
// does not hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"
#include "core/ops/Scale.h"
#include "tests/app/engine/EngineFixtures.h"
#include "tests/plugins/core/CorePluginFixtures.h"

using namespace Vellora;
using VelloraTest::CoreNode;
using VelloraTest::OutputImage;

namespace {

// Every pixel's red sample tells its position: x + 100 * y; the others fixed.
Image Numbered(unsigned int width, unsigned int height, unsigned short green = 7)
{
    Image image(width, height);
    for (unsigned int y = 0; y < height; ++y) {
        for (unsigned int x = 0; x < width; ++x) {
            unsigned short* pixel = image.data + image.pixelOffset(x, y);
            pixel[0] = static_cast<unsigned short>(x + 100 * y);
            pixel[1] = green;
            pixel[2] = 3;
            pixel[3] = 65535;
        }
    }
    return image;
}

std::array<unsigned short, 4> PixelAt(const Image& image, unsigned int x, unsigned int y)
{
    const unsigned short* pixel = image.data + image.pixelOffset(x, y);
    return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

ColorProfileHash SomeHash(char fill)
{
    ColorProfileHash hash;
    hash.fill(static_cast<unsigned char>(fill));
    return hash;
}

ResourceId Store(const Image& image)
{
    ResourceId id;
    EXPECT_TRUE(ResourceEngine::Get()->AddImageBuffer(image, id));
    return id;
}

NodeData CanvasNode(ResourceId id, const QVariant& width, const QVariant& height,
                    const ColorProfileHash& profile = SomeHash('p'))
{
    NodeData node = CoreNode("paintcanvas");
    node.inputs.insert("size", "Custom");
    node.inputs.insert("width", width);
    node.inputs.insert("height", height);
    node.inputs.insert("color_profile", ColorProfileHashToQByteArray(profile));
    node.inputs.insert("resource", QVariant::fromValue(id));
    return node;
}

bool RunCanvas(NodeData& node, const RunSettings& settings = {}, const FieldUpdateRectMap& changed = {},
         FieldUpdateRectMap* outputRegions = nullptr, const RunStatus& status = {})
{
    FieldUpdateRectMap regions;
    return PixelNodeEngine::Get()->RunNode(&node, settings, changed, outputRegions ? *outputRegions : regions,
                                           status);
}

ImageInfo Geometry(NodeData node)
{
    PixelNodeEngine::Get()->CalculateNodeGeometry(&node);
    return node.outputs.value("image").value<ImageInfo>();
}

class PaintCanvas : public ::testing::Test {
protected:
    void SetUp() override { VelloraTest::LoadRealPlugins(); }
};

} // namespace

// The render-to-canvas command writes rows 1, 3, 4, 5 and 6 by index;
// projects embed the profile of an input named "color_profile".
TEST_F(PaintCanvas, RowsTheCommandWritesByIndex)
{
    std::unique_ptr<Node> node(PixelNodeEngine::Get()->CreateNode(VelloraTest::CoreType("paintcanvas")));
    ASSERT_NE(node, nullptr);
    const QByteArray hash = ColorProfileHashToQByteArray(SomeHash('h'));
    const QVariant values[] = {QVariant(), QString("Custom"), QVariant(), QVariant(320u), QVariant(200u), hash,
                               QVariant::fromValue(ResourceId(77))};
    for (unsigned long i : {1ul, 3ul, 4ul, 5ul, 6ul})
        node->setInputValue(i, values[i]);
    EXPECT_EQ(node->inputValue(1).toString(), "Custom");
    EXPECT_EQ(node->inputValue(3).toUInt(), 320u);
    EXPECT_EQ(node->inputValue(4).toUInt(), 200u);
    EXPECT_EQ(node->inputValue(5).toByteArray(), hash);
    EXPECT_EQ(node->inputNameOfFieldByIndex(5), "color_profile");
    EXPECT_EQ(node->inputValue(6).value<ResourceId>(), ResourceId(77));
    EXPECT_EQ(node->inputNameOfFieldByIndex(6), "resource");
    // Only the picture and its output have anchors.
    EXPECT_NE(node->outputAnchorOfFieldByIndex(0), nullptr);
    for (unsigned long i = 1; i < node->inputFieldCount(); ++i)
        EXPECT_EQ(node->inputAnchorOfFieldByIndex(i), nullptr) << i;
}

// The canvas is the stored picture's size, whatever the rows hold: a project
// may claim any size there, up to one that would take gigabytes. A resource
// the store does not hold is no picture at all.
TEST_F(PaintCanvas, SizeIsTheStoredPicturesWhateverTheRowsClaim)
{
    const ResourceId stored = Store(Numbered(6, 4));
    struct Case {
        const char* name;
        QVariant width;
        QVariant height;
        ResourceId resource;
        unsigned int expectedWidth;
        unsigned int expectedHeight;
    };
    const Case cases[] = {
        {"the picture's size", QVariant(6u), QVariant(4u), stored, 6, 4},
        {"larger, as int", QVariant(300), QVariant(200), stored, 6, 4},
        {"text", QVariant(QString("300")), QVariant(QString(" 200 ")), stored, 6, 4},
        {"20 000 x 20 000", QVariant(20000u), QVariant(20000u), stored, 6, 4},
        {"beyond the size limit", QVariant(1u << 20), QVariant(1u << 20), stored, 6, 4},
        {"smaller", QVariant(2u), QVariant(1u), stored, 6, 4},
        {"negative", QVariant(-300), QVariant(200), stored, 6, 4},
        {"missing", QVariant(), QVariant(), stored, 6, 4},
        {"unknown resource", QVariant(300u), QVariant(200u), ResourceId(4000000000u), 0, 0},
        {"no resource", QVariant(300u), QVariant(200u), ResourceId(), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeData node = CanvasNode(c.resource, c.width, c.height);
        const ImageInfo size = Geometry(node);
        EXPECT_EQ(size.width, c.expectedWidth);
        EXPECT_EQ(size.height, c.expectedHeight);
        ASSERT_TRUE(RunCanvas(node));
        const ImagePtr image = OutputImage(node);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, c.expectedWidth);
        EXPECT_EQ(image->height, c.expectedHeight);
    }
}

// At full resolution the stored picture itself, shared read only, when it
// carries row 5's profile: every canvas showing it holds the one copy. A
// picture without that profile (a project brings buffers back without their
// hash; row 5 keeps it) is copied once into an output of the node's own and
// tagged there, leaving the store's picture as it was.
TEST_F(PaintCanvas, FullResolutionSharesTheStoredPictureThatCarriesTheRowsProfile)
{
    Image picture = Numbered(6, 4);
    picture.colorProfileHash = SomeHash('s');
    const ResourceId id = Store(picture);
    ImagePtr stored;
    ASSERT_TRUE(ResourceEngine::Get()->ShareImageBuffer(id, stored));

    NodeData first = CanvasNode(id, 6u, 4u, SomeHash('s'));
    NodeData second = CanvasNode(id, 20000u, 20000u, SomeHash('s'));
    ASSERT_TRUE(RunCanvas(first));
    ASSERT_TRUE(RunCanvas(second));
    EXPECT_EQ(OutputImage(first), stored);
    EXPECT_EQ(OutputImage(second), stored);

    NodeData retagged = CanvasNode(id, 6u, 4u, SomeHash('r'));
    ASSERT_TRUE(RunCanvas(retagged));
    const ImagePtr copy = OutputImage(retagged);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, stored);
    ASSERT_EQ(copy->width, 6u);
    ASSERT_EQ(copy->height, 4u);
    EXPECT_EQ(PixelAt(*copy, 5, 3), PixelAt(picture, 5, 3));
    EXPECT_EQ(copy->colorProfileHash, SomeHash('r'));
    EXPECT_EQ(stored->colorProfileHash, SomeHash('s'));
}

// Only the region of the resource row that changed is copied, into an image
// the node holds alone: the previous output, which the cache shares, is left
// as it was, and the output reports that region alone as changed. (The stored
// picture carries no profile, so the node's output is its own.)
TEST_F(PaintCanvas, ARegionOfTheResourceRowIsCopiedAloneIntoAnOutputOfItsOwn)
{
    const Image picture = Numbered(10, 8);
    const ResourceId id = Store(picture);
    NodeData node = CanvasNode(id, 10u, 8u);
    // What the cache still shares: another picture of the same size.
    const auto previous = std::make_shared<const Image>(Numbered(10, 8, 999));
    node.outputs.insert("image", QVariant::fromValue(ImagePtr(previous)));

    FieldUpdateRectMap changed;
    changed.insert("resource", Rect(2, 3, 4, 2));
    FieldUpdateRectMap outputRegions;
    ASSERT_TRUE(RunCanvas(node, {}, changed, &outputRegions));
    const ImagePtr canvas = OutputImage(node);
    ASSERT_NE(canvas, nullptr);
    EXPECT_NE(canvas, previous);
    EXPECT_EQ(PixelAt(*previous, 3, 3)[1], 999) << "the shared output was written";
    EXPECT_EQ(PixelAt(*canvas, 3, 3), PixelAt(picture, 3, 3));
    EXPECT_EQ(PixelAt(*canvas, 5, 4), PixelAt(picture, 5, 4));
    EXPECT_EQ(PixelAt(*canvas, 6, 3)[1], 999) << "outside the region";
    EXPECT_EQ(PixelAt(*canvas, 2, 5)[1], 999) << "outside the region";
    EXPECT_EQ(outputRegions.value("image"), Rect(2, 3, 4, 2));

    // A region reaching beyond the canvas is cut to it.
    changed.insert("resource", Rect(8, 6, 10, 10));
    outputRegions.clear();
    ASSERT_TRUE(RunCanvas(node, {}, changed, &outputRegions));
    EXPECT_EQ(outputRegions.value("image"), Rect(8, 6, 2, 2));
    EXPECT_EQ(PixelAt(*OutputImage(node), 9, 7), PixelAt(picture, 9, 7));

    // Without a previous output of the canvas size the whole picture is copied.
    NodeData fresh = CanvasNode(id, 10u, 8u);
    fresh.outputs.insert("image", QVariant::fromValue(ImagePtr(std::make_shared<const Image>(Numbered(3, 3, 999)))));
    ASSERT_TRUE(RunCanvas(fresh, {}, changed));
    ASSERT_EQ(OutputImage(fresh)->width, 10u);
    EXPECT_EQ(PixelAt(*OutputImage(fresh), 0, 0), PixelAt(picture, 0, 0));
}

// Preview levels get the picture scaled to their share, as Image Open does:
// the full-resolution canvas scaled, with row 5's profile, scaled straight
// from the store's image, which stays as it was, whatever size the rows claim.
TEST_F(PaintCanvas, PreviewLevelsAreThePictureScaled)
{
    const Image picture = Numbered(40, 20);
    const ResourceId id = Store(picture);
    struct Case {
        const char* name;
        unsigned int width, height;
    };
    const Case cases[] = {{"the picture's size", 40, 20}, {"rows claiming more", 4800, 2400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeData full = CanvasNode(id, c.width, c.height, SomeHash('q'));
        ASSERT_TRUE(RunCanvas(full));
        NodeData node = CanvasNode(id, c.width, c.height, SomeHash('q'));
        RunSettings level;
        level.size = QSize(20, 10);
        level.scale = 0.5f;
        level.filterMethod = Bilinear;
        ASSERT_TRUE(RunCanvas(node, level));
        const ImagePtr preview = OutputImage(node);
        ASSERT_NE(preview, nullptr);
        const Image expected = Scale(*OutputImage(full), 20, 10, Bilinear);
        ASSERT_EQ(preview->width, expected.width);
        ASSERT_EQ(preview->height, expected.height);
        EXPECT_EQ(std::memcmp(preview->data, expected.data, expected.byteSize), 0);
        EXPECT_EQ(preview->colorProfileHash, SomeHash('q'));
    }
    ImagePtr stored;
    ASSERT_TRUE(ResourceEngine::Get()->ShareImageBuffer(id, stored));
    EXPECT_EQ(std::memcmp(stored->data, picture.data, picture.byteSize), 0);
    EXPECT_EQ(stored->colorProfileHash, picture.colorProfileHash);
}

// Canvases showing one stored picture share its preview of one size, filter
// and profile: a project of thousands of them holds one preview per level.
TEST_F(PaintCanvas, CanvasesOfOnePictureShareTheirPreviews)
{
    const ResourceId id = Store(Numbered(40, 20));
    RunSettings level;
    level.size = QSize(20, 10);
    level.scale = 0.5f;
    level.filterMethod = Bilinear;
    const auto preview = [&](ResourceId resource, char profile, const RunSettings& settings) {
        NodeData node = CanvasNode(resource, 40u, 20u, SomeHash(profile));
        EXPECT_TRUE(RunCanvas(node, settings));
        return OutputImage(node);
    };
    const ImagePtr first = preview(id, 'q', level);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(preview(id, 'q', level), first);
    // Another profile, filter or size, or another picture, is another preview.
    const ImagePtr otherProfile = preview(id, 'r', level);
    EXPECT_NE(otherProfile, first);
    EXPECT_EQ(otherProfile->colorProfileHash, SomeHash('r'));
    RunSettings nearest = level;
    nearest.filterMethod = NearestNeighbor;
    EXPECT_NE(preview(id, 'q', nearest), first);
    RunSettings quarter = level;
    quarter.size = QSize(10, 5);
    quarter.scale = 0.25f;
    EXPECT_EQ(preview(id, 'q', quarter)->width, 10u);
    EXPECT_NE(preview(Store(Numbered(40, 20)), 'q', level), first);
}

// A stopped run hands nothing out; the worker drops it.
TEST_F(PaintCanvas, AStoppedRunHandsNothingOut)
{
    const ResourceId id = Store(Numbered(10, 8));
    NodeData node = CanvasNode(id, 10u, 8u);
    ThreadedOperationStatus stop{1};
    ASSERT_TRUE(RunCanvas(node, {}, {}, nullptr, RunStatus{&stop}));
    EXPECT_FALSE(node.outputs.contains("image"));
}
