// Blend: layers stacked from the bottom up at their opacities on the bottom
// layer's size and profile, its size and transforms in a geometry pass, and
// the node's opacity rows.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <thread>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/ICCProfiles.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/fields/SliderInputField.h"
#include "core/nodes/VariableInputNode.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using namespace Vellora;
using VelloraTest::CoreNode;
using VelloraTest::OutputImage;
using VelloraTest::RunCoreNode;

namespace {

ImagePtr Filled(unsigned int width, unsigned int height, unsigned short r, unsigned short g, unsigned short b,
                unsigned short a = 65535, unsigned char profile = 0)
{
    // The profile number fills the whole hash. It names no registered profile and only serves as a
    // tag, so a test can tell by one byte whose hash a result carries.
    Image image(width, height);
    image.Fill(r, g, b, a);
    image.colorProfileHash.fill(profile);
    return std::make_shared<const Image>(image);
}

const unsigned short* PixelAt(const ImagePtr& image, unsigned int x, unsigned int y)
{
    // The pointer leads into the image's own data, four values per pixel in the order red, green,
    // blue, alpha. It is valid only while something else keeps the image alive.
    return image->data + image->pixelOffset(x, y);
}

// Layers named by id, the order from top to bottom.
NodeData BlendNode(const QString& order)
{
    // Only the order is set here. The caller adds the picture of layer N as "layerN" and its
    // opacity, a percentage as text, as "layerN_opacity".
    NodeData node = CoreNode("blend");
    node.inputs.insert("layer_order", order);
    return node;
}

} // namespace

TEST(Blend, LayersStackFromTheBottomUpAtTheirOpacities)
{
    VelloraTest::LoadRealPlugins();
    // 50 % red over blue mixes; the result has the bottom's size and profile.
    NodeData half = BlendNode("1,0");
    // The two layers differ in size, colour and profile tag, so each expectation below can be met
    // by one of them only.
    half.inputs.insert("layer1", QVariant::fromValue(Filled(4, 3, 65535, 0, 0, 65535, 1)));
    half.inputs.insert("layer1_opacity", "50");
    half.inputs.insert("layer0", QVariant::fromValue(Filled(6, 5, 0, 0, 65535, 65535, 2)));
    half.inputs.insert("layer0_opacity", "100");
    ASSERT_TRUE(RunCoreNode(half));
    const ImagePtr mixed = OutputImage(half);
    ASSERT_NE(mixed, nullptr);
    EXPECT_EQ(mixed->width, 6u);
    EXPECT_EQ(mixed->height, 5u);
    EXPECT_EQ(mixed->colorProfileHash[0], 2) << "the bottom layer's profile";
    const unsigned short* p = PixelAt(mixed, 1, 1);
    // Half of 65535 is 32767.5, so red and blue may each be rounded either way; the tolerance of 1
    // allows for that.
    EXPECT_NEAR(p[0], 32768, 1);
    EXPECT_EQ(p[1], 0);
    EXPECT_NEAR(p[2], 32767, 1);
    EXPECT_EQ(p[3], 65535);
    // The smaller top layer covers only its corner.
    const unsigned short* outside = PixelAt(mixed, 5, 4);
    // The top layer is 4 by 3 and covers x 0 to 3 and y 0 to 2. Pixel (5, 4), the last of the 6 by
    // 5 result, must therefore be the untouched blue.
    EXPECT_EQ(outside[0], 0);
    EXPECT_EQ(outside[2], 65535);

    // Three layers; a half-transparent bottom lies over nothing.
    NodeData three = BlendNode("2,1,0");
    three.inputs.insert("layer2", QVariant::fromValue(Filled(2, 2, 0, 65535, 0)));
    three.inputs.insert("layer2_opacity", "0");
    three.inputs.insert("layer1", QVariant::fromValue(Filled(2, 2, 65535, 65535, 65535)));
    three.inputs.insert("layer1_opacity", "100");
    three.inputs.insert("layer0", QVariant::fromValue(Filled(2, 2, 0, 0, 0)));
    three.inputs.insert("layer0_opacity", "40");
    ASSERT_TRUE(RunCoreNode(three));
    // Red tells the layers apart: the green layer and the black bottom have none, so a full value
    // can only come from the white one.
    EXPECT_EQ(PixelAt(OutputImage(three), 0, 0)[0], 65535) << "white covers, the invisible green does not";
    EXPECT_EQ(PixelAt(OutputImage(three), 0, 0)[1], 65535);

    NodeData bottomOnly = BlendNode("0");
    bottomOnly.inputs.insert("layer0", QVariant::fromValue(Filled(2, 2, 0, 0, 65535)));
    bottomOnly.inputs.insert("layer0_opacity", "40");
    ASSERT_TRUE(RunCoreNode(bottomOnly));
    const unsigned short* faded = PixelAt(OutputImage(bottomOnly), 0, 0);
    // Opacity lowers the alpha and leaves the colour whole, as colours are not premultiplied: 40 %
    // of 65535 is 26214, while blue stays at 65535.
    EXPECT_EQ(faded[2], 65535);
    EXPECT_NEAR(faded[3], 26214, 1);

    // A fully opaque bottom with nothing visible over it is passed on as it
    // is: an edit at the canvas level copies no picture.
    const ImagePtr opaque = Filled(3, 2, 1, 2, 3);
    NodeData covered = BlendNode("1,0");
    covered.inputs.insert("layer1", QVariant::fromValue(Filled(3, 2, 65535, 0, 0)));
    covered.inputs.insert("layer1_opacity", "0");
    covered.inputs.insert("layer0", QVariant::fromValue(opaque));
    covered.inputs.insert("layer0_opacity", "100");
    ASSERT_TRUE(RunCoreNode(covered));
    // This compares pointers, not pixels: the output must be the very image that went in, so an
    // equal copy would fail.
    EXPECT_EQ(OutputImage(covered), opaque);
}

TEST(Blend, LayersInOtherProfilesAreConvertedIntoTheBottomLayers)
{
    VelloraTest::LoadRealPlugins();
    VELLORA_READ_FIXTURE(adobeBytes, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobe = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobeBytes, ColorManager::ColorProfile::Embedded, &adobe));
    // The order of this table matters: the code after the loops takes sRGB as entry 0 and ProPhoto
    // as entry 2.
    const struct {
        const char* name;
        ColorProfileHash hash;
    } profiles[] = {
        {"sRGB", VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile)},
        {"Adobe RGB", adobe},
        {"ProPhoto", VelloraTest::HashOfGeneratedProfile(Vellora::CreateProPhotoRGBColorProfile)},
    };
    // Every kind of colour, saturated ones and edge values included.
    VelloraTest::NoiseOptions options;
    // The picture has to be opaque, or the bottom layer would show through at 100 % and the
    // converted picture alone could not serve as the reference.
    options.alpha = VelloraTest::NoiseOptions::Alpha::Opaque;
    options.extremes = true;
    const Image picture = VelloraTest::NoiseImage(64, 48, 7, options);

    // Little CMS without any optimisation, one pixel at a time: the exact conversion.
    auto exactly = [](const Image& image, const ColorProfileHash& from, const ColorProfileHash& to) {
        // Both profile handles are copies that belong to this function, so they are closed at the
        // end, after the transform made from them.
        void* source = ColorManager::copyColorProfileByHash(from);
        void* target = ColorManager::copyColorProfileByHash(to);
        cmsHTRANSFORM transform =
            cmsCreateTransform(source, TYPE_RGBA_16, target, TYPE_RGBA_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
        // Starting from a copy gives the right size and also the alpha, because Little CMS leaves
        // the extra channel of the target untouched unless told to copy it. The copy still carries
        // the source's profile hash.
        Image converted(image);
        cmsDoTransform(transform, image.data, converted.data, image.width * image.height);
        cmsDeleteTransform(transform);
        cmsCloseProfile(source);
        cmsCloseProfile(target);
        return converted;
    };
    auto blend = [&](const ColorProfileHash& bottom, const ColorProfileHash& top, const char* bottomOpacity) {
        Image under(picture.width, picture.height);
        // A plain mid grey makes any trace of the bottom layer visible as a difference from the
        // reference.
        under.Fill(30000, 30000, 30000, 65535);
        under.colorProfileHash = bottom;
        Image over(picture);
        over.colorProfileHash = top;
        NodeData node = BlendNode("1,0");
        node.inputs.insert("layer0", VelloraTest::ImageValue(under));
        node.inputs.insert("layer0_opacity", bottomOpacity);
        node.inputs.insert("layer1", VelloraTest::ImageValue(over));
        node.inputs.insert("layer1_opacity", "100");
        // An ASSERT macro returns without a value, which a function that returns an image cannot
        // do, so a failed run is only recorded here and the caller checks the result for null.
        EXPECT_TRUE(RunCoreNode(node));
        return OutputImage(node);
    };

    // Each of the three profiles is paired with each one, itself included, which gives nine pairs,
    // and every pair is blended at two bottom opacities.
    for (const auto& bottom : profiles) {
        for (const auto& top : profiles) {
            SCOPED_TRACE(std::string(top.name) + " over " + bottom.name);
            // One layer at 100 % looks like that layer alone, over a visible
            // bottom layer or over one at 0 %.
            const Image reference = exactly(picture, top.hash, bottom.hash);
            for (const char* opacity : {"100", "0"}) {
                const ImagePtr result = blend(bottom.hash, top.hash, opacity);
                ASSERT_NE(result, nullptr);
                ASSERT_EQ(result->width, picture.width);
                EXPECT_EQ(result->colorProfileHash, bottom.hash);
                // The largest colour difference is gathered over the whole picture and checked
                // once, so a wrong conversion gives one failure with its size instead of
                // thousands.
                int worst = 0;
                for (std::uint64_t i = 0; i < std::uint64_t(picture.width) * picture.height; ++i) {
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(int(result->data[i * 4 + k]) - int(reference.data[i * 4 + k])));
                    EXPECT_EQ(result->data[i * 4 + 3], 65535);
                }
                // One step out of 65535 is left for rounding; anything more means the blend
                // converts differently from the unoptimised transform.
                EXPECT_LE(worst, 1) << "bottom layer at " << opacity << " %";
                // A layer in the bottom layer's own profile is drawn as it is, not converted.
                if (top.hash == bottom.hash) {
                    EXPECT_EQ(std::memcmp(result->data, picture.data, picture.byteSize), 0);
                }
            }
        }
    }

    // Renders on several threads at once share the pair's transforms.
    const ImagePtr single = blend(profiles[0].hash, profiles[2].hash, "0");
    // The vector gets its full size before the threads start, because each thread keeps a pointer
    // to its own element and growing the vector would move them. Separate elements also make a
    // lock unnecessary.
    std::vector<ImagePtr> results(6);
    std::vector<std::thread> threads;
    for (ImagePtr& result : results)
        threads.emplace_back([&, target = &result] { *target = blend(profiles[0].hash, profiles[2].hash, "0"); });
    // All threads must have finished before the results are read, and a thread object destroyed
    // unjoined would end the program.
    for (std::thread& thread : threads)
        thread.join();
    for (const ImagePtr& result : results) {
        ASSERT_NE(result, nullptr);
        // The results must equal the render made alone byte for byte; the tolerance of one step
        // used above does not apply.
        EXPECT_EQ(std::memcmp(result->data, single->data, single->byteSize), 0);
    }

    // A person looks at it: the ProPhoto rose over an sRGB one at 0 %, beside
    // the ProPhoto rose alone, both as the screen shows them.
    Image rose = VelloraTest::PhotoImage();
    // An empty picture means there is no photo to show, and this part is then skipped without
    // failing the test.
    if (rose.width != 0) {
        rose.colorProfileHash = profiles[0].hash;
        const Image proPhotoRose = exactly(rose, profiles[0].hash, profiles[2].hash);
        NodeData node = BlendNode("1,0");
        node.inputs.insert("layer0", VelloraTest::ImageValue(rose));
        // At 0 % the bottom rose adds no colour, but it still sets the output's profile, so the
        // visible ProPhoto rose has to be converted to sRGB.
        node.inputs.insert("layer0_opacity", "0");
        Image over(proPhotoRose);
        // The conversion changed the pixels but kept the sRGB hash of its input, so the hash must
        // be set to match them.
        over.colorProfileHash = profiles[2].hash;
        node.inputs.insert("layer1", VelloraTest::ImageValue(over));
        ASSERT_TRUE(RunCoreNode(node));
        const QImage shown = ColorTransformer::toQImage(*OutputImage(node), false);
        const QImage alone = ColorTransformer::toQImage(over, false);
        // The canvas holds both pictures with a gap of 4 pixels, which stays black to part them.
        QImage sideBySide(shown.width() * 2 + 4, shown.height(), QImage::Format_ARGB32_Premultiplied);
        sideBySide.fill(Qt::black);
        QPainter painter(&sideBySide);
        painter.drawImage(0, 0, shown);
        painter.drawImage(shown.width() + 4, 0, alone);
        painter.end();
        // Only the saving is checked here; whether the two halves look alike is left to the person
        // looking.
        EXPECT_FALSE(VelloraTest::saveScreenshot(sideBySide.scaled(sideBySide.size() * 4)).isEmpty());
    }
}

TEST(Blend, EmptyLayersAreSkippedAndNothingGivesNothing)
{
    VelloraTest::LoadRealPlugins();
    // Read from the top this is 2, 0, 1, so the two lowest layers both have to drop out before
    // layer2 becomes the bottom.
    NodeData node = BlendNode("2,0,1");
    node.inputs.insert("layer2", QVariant::fromValue(Filled(3, 3, 65535, 0, 0)));
    node.inputs.insert("layer0", QVariant::fromValue(std::make_shared<const Image>()));
    // layer1, the bottom, is not connected: layer0 is empty, so layer2 is the bottom.
    ASSERT_TRUE(RunCoreNode(node));
    ASSERT_EQ(OutputImage(node)->width, 3u);
    EXPECT_EQ(PixelAt(OutputImage(node), 0, 0)[0], 65535);

    // These are three ways to have no layer: an empty order, an id with nothing connected, and a
    // text that holds no number.
    for (const QString& order : {QString(), QString("0"), QString("x,,")}) {
        NodeData none = BlendNode(order);
        ASSERT_TRUE(RunCoreNode(none));
        // Having no layers still gives an output, an image of width 0. That differs from the
        // stopped run below, which leaves no output at all.
        ASSERT_NE(OutputImage(none), nullptr);
        EXPECT_EQ(OutputImage(none)->width, 0u) << order.toStdString();
    }

    ThreadedOperationStatus stop(1);
    NodeData stopped = BlendNode("1,0");
    stopped.inputs.insert("layer1", QVariant::fromValue(Filled(3, 3, 65535, 0, 0)));
    stopped.inputs.insert("layer0", QVariant::fromValue(Filled(3, 3, 0, 0, 65535)));
    // A stopped run still returns true, so the caller can tell it from a finished one only by the
    // missing "image" output.
    ASSERT_TRUE(RunCoreNode(stopped, {}, RunStatus{&stop}));
    EXPECT_FALSE(stopped.outputs.contains("image"));
}

TEST(Blend, SizeOfTheBottomLayerAndIdentityTransforms)
{
    VelloraTest::LoadRealPlugins();
    // The bottom is layer2, whose info is empty, so the size must come from layer1, the next one
    // up.
    NodeData node = BlendNode("3,1,2");
    ImageInfo top, bottom;
    top.width = 10, top.height = 20;
    bottom.width = 300, bottom.height = 200;
    node.inputs.insert("layer3", QVariant::fromValue(top));
    node.inputs.insert("layer1", QVariant::fromValue(bottom));
    node.inputs.insert("layer2", QVariant::fromValue(ImageInfo())); // connected to nothing yet
    // This pass works on sizes alone: the inputs are ImageInfo values, and no pixels exist in this
    // test.
    PixelNodeEngine::Get()->CalculateNodeGeometry(&node);
    const ImageInfo size = node.outputs.value("image").value<ImageInfo>();
    EXPECT_EQ(size.width, 300u);
    EXPECT_EQ(size.height, 200u);

    std::vector<TransformMap> maps;
    PixelNodeEngine::Get()->CalculateNodeTransforms(&node, maps);
    // The empty layer2 does not count for the size, yet it gets a map like the others.
    ASSERT_EQ(maps.size(), 3u);
    QStringList inputs;
    for (const TransformMap& map : maps) {
        inputs << map.inputField;
        EXPECT_TRUE(map.active);
        EXPECT_EQ(map.outputField, "image");
        // An identity matrix means that a layer is not scaled to the bottom one: the 10 by 20
        // layer keeps its size in the corner of the 300 by 200 result.
        EXPECT_TRUE(map.matrix == TransformMatrix::Identity());
        EXPECT_EQ(map.clip, Rect(0, 0, 300, 200));
    }
    // The maps run from the bottom layer up, the reverse of the order text "3,1,2".
    EXPECT_EQ(inputs, (QStringList{"layer2", "layer1", "layer3"}));
}

TEST(Blend, OpacityRowsAreReadWrittenAndAnnounced)
{
    VelloraTest::LoadRealPlugins();
    const std::unique_ptr<Node> node(PixelNodeEngine::Get()->CreateNode(VelloraTest::CoreType("blend")));
    // The cast only gives a second view of the same object; the unique_ptr above remains its
    // owner.
    auto* blend = dynamic_cast<VariableInputNode*>(node.get());
    ASSERT_NE(blend, nullptr);
    // The order of the names matters: a connection goes to the empty row, which is layer0 at first
    // and layer1 once layer0 is taken.
    for (const char* row : {"layer0", "layer1"}) {
        Anchor* anchor = node->inputAnchorOfFieldByName(row);
        ASSERT_NE(anchor, nullptr);
        anchor->setConnected(true);
        blend->anchorHasBeenConnected(anchor, "Image");
    }
    // The rows below are addressed by number, so this stops the test early if the layout shifts
    // and 4 is no longer the opacity of layer1.
    ASSERT_EQ(node->inputIndexOfFieldByName("layer1_opacity"), 4);
    EXPECT_EQ(node->inputValue(4), "100");
    // The layer connected last stands on top, hence 1 before 0.
    EXPECT_EQ(node->inputValue(1), "1,0");

    QSignalSpy updated(node.get(), &Node::updated);
    node->setInputValue(4, "35");
    EXPECT_EQ(node->inputValue(4), "35");
    EXPECT_GE(updated.count(), 1);
    // The count is reset so that the check below sees only the signals the slider causes.
    updated.clear();
    SliderInputField* slider = nullptr;
    // The slider is looked for among the node's child items so that it can be moved directly,
    // without going through setInputValue. The cast gives null for items of other kinds, which is
    // tested before the name is read.
    for (QGraphicsItem* item : node->childItems())
        if (auto* row = dynamic_cast<SliderInputField*>(item); row && row->name() == "layer0_opacity")
            slider = row;
    ASSERT_NE(slider, nullptr);
    slider->setValue("12");
    // One slider change must be announced exactly once, whereas setting the value through the node
    // above may announce it more than once.
    EXPECT_EQ(updated.count(), 1) << "a change in the slider is an edit of the node";

    // The order row and everything else behaves as in any variable-input node.
    EXPECT_FALSE(node->inputValue(3).isValid());
    // Setting the order the node already has must leave the text and the two layers' sequence
    // unchanged.
    node->setInputValue(1, "1,0");
    EXPECT_EQ(node->inputValue(1), "1,0");
}
