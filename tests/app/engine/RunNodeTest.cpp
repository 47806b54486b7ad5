/*
 * Runs single nodes through PixelNodeEngine::RunNode and checks what comes back: the result, the
 * output images, the update regions and the text on standard output. A TestType registers a node
 * type whose run function records its input and then calls a body the test supplies; nodeOf builds
 * a node for that type, and runNode runs it with standard output captured. Images are shared as
 * pointers to const, so the tests separate two questions: pointer equality asks whether it is the
 * same image object, samePixels whether the contents match. Many tests therefore copy the previous
 * output's pixels before a run, to show afterwards that a held image was not written.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/engine/PixelNodeEngine.h"
#include "core/plugin/RunInterface.h"
#include "core/image/Image.h"
#include "core/image/color/ColorManager.h"
#include "core/ops/CurveUtilities.h"
#include "core/ops/Geometry.h"
#include "core/ops/PixelPainter.h"
#include "tests/core/nodes/TestNode.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/TestImages.h"

using Vellora::FieldUpdateRectMap;
using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::StandardOutputCapture;

namespace {

PixelNodeEngine* engine() { return PixelNodeEngine::Get(); }

ImagePtr share(Image&& image) { return std::make_shared<const Image>(std::move(image)); }

ImagePtr noise(unsigned int width, unsigned int height, std::uint32_t seed)
{
    return share(VelloraTest::NoiseImage(width, height, seed));
}

QVariant value(const ImagePtr& image) { return QVariant::fromValue(image); }
// A QVariant that holds no image gives a null pointer here, so a missing field and a stored null
// image look alike to the caller.
ImagePtr imageOf(const QVariant& variant) { return variant.value<ImagePtr>(); }

// The per-pixel operation of the test types: every sample, alpha included, inverted.
Image inverted(const Image& source)
{
    // Each result sample depends on the source sample at the same place alone. Inverting a cut-out
    // region therefore gives the same samples as cutting the region out of the inverted whole,
    // which the checks of incremental runs rely on.
    Image result(source);
    // The width is widened first so that the sample count is worked out in 64 bits. A sample of
    // 1000 becomes 64535, and inverting twice gives the source back.
    for (std::uint64_t i = 0; i < std::uint64_t(source.width) * source.height * 4; ++i)
        result.data[i] = (unsigned short)(65535 - source.data[i]);
    return result;
}

bool samePixels(const Image& a, const Image& b)
{
    // The sizes are compared before the memory, so memcmp never reads past the smaller buffer.
    // Eight bytes a pixel are four 16-bit samples; profile, RAW block and flags are not compared.
    return a.width == b.width && a.height == b.height
        && std::memcmp(a.data, b.data, std::size_t(a.width) * a.height * 8) == 0;
}

// Left, top, right, bottom.
Rect edges(int left, int top, int right, int bottom)
{
    // Setting the sides directly lets a case reach INT_MIN or INT_MAX. From INT_MIN to 5 the width
    // would not fit an int, so such a rectangle could not be given by position and size.
    Rect rect;
    rect.setLeft(left);
    rect.setTop(top);
    rect.setRight(right);
    rect.setBottom(bottom);
    return rect;
}

// The output of an incremental run: the previous output, with the region
// holding the inverted input.
::testing::AssertionResult regionReplaced(const Image& output, const Image& previous, const Image& input,
                                          const Rect& region)
{
    // The loops below use one offset for all three images, so the sizes have to agree first. The
    // input is taken to have that size too; callers must see to it.
    if (output.width != previous.width || output.height != previous.height)
        return ::testing::AssertionFailure() << "size " << output.width << " x " << output.height;
    for (unsigned int y = 0; y < output.height; ++y) {
        for (unsigned int x = 0; x < output.width; ++x) {
            // Right and bottom are exclusive: Rect(10, 20, 30, 40) holds columns 10 to 39 and rows
            // 20 to 59. A bound that is off by one shows up as a wrong sample along the region's
            // edge.
            const bool inside = int(x) >= region.left() && int(x) < region.right() && int(y) >= region.top()
                && int(y) < region.bottom();
            for (unsigned int c = 0; c < 4; ++c) {
                const std::uint64_t at = output.pixelOffset(x, y) + c;
                // Inside the region the full-size input is inverted at the same offset, so a
                // result pasted at a shifted place fails as well as one with wrong values.
                const unsigned short expected = inside ? (unsigned short)(65535 - input.data[at]) : previous.data[at];
                if (output.data[at] != expected)
                    return ::testing::AssertionFailure() << "sample " << c << " of (" << x << ", " << y << ")";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

Vellora::Node* makeNode() { return new VelloraTest::TestNode(); }

// A node type whose run function the test supplies; it records what it saw.
struct TestType {
    QString id;
    // May stay empty: the run is then recorded and does nothing else. Tests can replace it between
    // runs without registering the type again, since the registered function looks it up at each
    // call.
    std::function<void(const Vellora::RunParameters&, const Vellora::RunSettings&, const Vellora::RunStatus&)> body;
    int runs = 0;
    // Holds a reference to the last run's input, so a cut-out made for an incremental run can
    // still be examined after the run has ended. It keeps its old value when a later call runs
    // nothing.
    ImagePtr seenInput;
    FieldUpdateRectMap seenInputRects;

    explicit TestType(const QString& typeId, unsigned int flags = 0)
        : id(typeId)
    {
        // The registered function captures this object's address. A TestType must therefore stay
        // where it is, and alive, for as long as its type may be run. Several tests register the
        // same id again and expect that to succeed.
        EXPECT_TRUE(engine()->RegisterNode(
            id, "Test", id, flags, makeNode,
            [this](const Vellora::RunParameters& parameters, const Vellora::RunSettings& settings,
                   const Vellora::RunStatus& status) {
                // Counting and recording come before the body, so a run that throws or stops early
                // is still counted, and the body already sees its own run in the count: 1 during
                // the first.
                ++runs;
                seenInput = imageOf(parameters.node->inputs.value("image"));
                seenInputRects = *parameters.inputUpdateRects;
                if (body)
                    body(parameters, settings, status);
            },
            {}, {}));
    }

    // The usual body: "image" output = inverted "image" input.
    void invertImage()
    {
        // The body needs a non-null "image" input, as it dereferences it unchecked. It reports no
        // output region, so a region found under "image" after such a run was put there by the
        // engine.
        body = [](const Vellora::RunParameters& parameters, const Vellora::RunSettings&, const Vellora::RunStatus&) {
            const ImagePtr input = imageOf(parameters.node->inputs.value("image"));
            parameters.node->outputs.insert("image", value(share(inverted(*input))));
        };
    }
};

struct RunResult {
    bool result = false;
    FieldUpdateRectMap outputRects;
    QByteArray output; // what was written to standard output
};

RunResult runNode(NodeData& node, const FieldUpdateRectMap& inputRects, const Vellora::RunStatus& status = {})
{
    RunResult run;
    // Capturing starts just before the call and ends just after it, so the output holds what was
    // written during this run and nothing from the test's own preparation.
    StandardOutputCapture capture;
    run.result = engine()->RunNode(&node, Vellora::RunSettings(), inputRects, run.outputRects, status);
    run.output = capture.finish();
    return run;
}

NodeData nodeOf(const QString& type, const ImagePtr& input, const ImagePtr& previousOutput)
{
    NodeData node;
    node.id = 7;
    node.type = type;
    // A null argument leaves the field out altogether instead of storing a null image, so "no
    // previous output" means that the node has no "image" output at all.
    if (input)
        node.inputs.insert("image", value(input));
    if (previousOutput)
        node.outputs.insert("image", value(previousOutput));
    return node;
}

// A camera RAW picture: profile, RAW block and tone curve all set.
void markRaw(Image& image, bool cfa, const ColorProfileHash& hash)
{
    // Sets a few recognisable values in the block instead of filling all of it; expectSameRawBlock
    // looks at the same fields. A field added here needs a matching line there, or its passing on
    // goes unchecked.
    image.colorProfileHash = hash;
    image.cfa = cfa;
    image.raw = true;
    image.filters = 0x94949494u;
    image.preMultipliers[0] = 2.0f;
    image.cameraMultipliers[2] = 1.5f;
    image.identityMatrix = true;
    image.rotation = 90;
    image.cfaPattern[1][2] = 3;
    image.toneCurve = std::make_shared<const Vellora::Curve>(Vellora::Curve{{0, 0}, {100, 200}, {65535, 65535}});
}

void expectSameRawBlock(const Image& a, const Image& b)
{
    // The flags cfa and raw and the profile are left out, because some node types change them
    // while the rest of the block is passed on. Tests compare those on their own.
    EXPECT_EQ(a.filters, b.filters);
    EXPECT_EQ(a.preMultipliers[0], b.preMultipliers[0]);
    EXPECT_EQ(a.cameraMultipliers[2], b.cameraMultipliers[2]);
    EXPECT_EQ(a.identityMatrix, b.identityMatrix);
    EXPECT_EQ(a.rotation, b.rotation);
    EXPECT_EQ(std::memcmp(a.cfaPattern, b.cfaPattern, sizeof a.cfaPattern), 0);
    // This compares pointers, so the two images must share one curve object; a copy with equal
    // points would fail.
    EXPECT_EQ(a.toneCurve, b.toneCurve);
}

} // namespace

TEST(RunNode, UnknownTypesAndTypesWithoutRunFunctionTouchNothing)
{
    // The blend type is registered so that the first id below has a real type as its beginning.
    // Were ids matched by prefix, the suffixed one would run it, and the count checked at the end
    // would not be 0.
    TestType blend("quorvane.core.node.blend");
    blend.invertImage();
    ASSERT_TRUE(engine()->RegisterNode("p.node.norun", "", "No run", 0, makeNode, nullptr, {}, {}));

    const ImagePtr input = noise(8, 8, 1);
    const ImagePtr previous = noise(8, 8, 2);
    for (const char* type : {"quorvane.core.node.blend__no-op", "p.node.norun", "p.node.unknown"}) {
        NodeData node = nodeOf(type, input, previous);
        // A second output beside the image, so that the size check below notices a field that was
        // added as well as one that was dropped.
        node.outputs.insert("cache_state", QVariant(3));
        RunResult run;
        // The engine is called directly because runNode always starts with an empty region map. An
        // entry that is already there shows that a refused run does not clear the caller's map
        // either.
        run.outputRects.insert("kept", Rect(1, 2, 3, 4));
        StandardOutputCapture capture;
        run.result = engine()->RunNode(&node, Vellora::RunSettings(), {{"image", Rect(0, 0, 2, 2)}}, run.outputRects,
                                       Vellora::RunStatus());
        EXPECT_FALSE(run.result) << type;
        EXPECT_EQ(capture.finish(), QByteArray()) << type;
        EXPECT_EQ(imageOf(node.inputs.value("image")), input) << type;
        EXPECT_EQ(imageOf(node.outputs.value("image")), previous) << type;
        EXPECT_EQ(node.outputs.size(), 2) << type;
        EXPECT_EQ(run.outputRects, (FieldUpdateRectMap{{"kept", Rect(1, 2, 3, 4)}})) << type;
    }
    EXPECT_EQ(blend.runs, 0);
    FieldUpdateRectMap outputRects;
    EXPECT_FALSE(engine()->RunNode(nullptr, Vellora::RunSettings(), {}, outputRects, {}));
}

TEST(RunNode, HandsTheRunFunctionTheNodeBothMapsTheLevelAndTheStatus)
{
    // No flags, so the region given for "image" leads to no incremental run, and the run function
    // is expected to get the caller's own objects. That is why addresses are compared below
    // instead of contents.
    TestType type("p.node.check");
    NodeData node = nodeOf("p.node.check", noise(4, 4, 1), nullptr);
    const FieldUpdateRectMap inputRects{{"image", Rect(0, 0, 2, 2)}, {"amount", Rect::invalid()}};
    FieldUpdateRectMap outputRects;
    Vellora::RunSettings settings;
    settings.size = QSize(182, 120);
    settings.scale = 0.25f;
    settings.filterMethod = Vellora::Bicubic;
    Vellora::ThreadedOperationStatus word{0};
    const Vellora::RunStatus status{&word};

    type.body = [&](const Vellora::RunParameters& parameters, const Vellora::RunSettings& seenSettings,
                    const Vellora::RunStatus& seenStatus) {
        EXPECT_EQ(parameters.node, &node);
        EXPECT_EQ(parameters.inputUpdateRects, &inputRects);
        EXPECT_EQ(parameters.outputUpdateRects, &outputRects);
        EXPECT_EQ(&seenSettings, &settings);
        EXPECT_EQ(&seenStatus, &status);
        // Reported before the status is looked at, so both runs write the same region and only the
        // "count" output tells whether the body went on to its end.
        parameters.outputUpdateRects->insert("image", Rect(1, 1, 1, 1));
        // Stops early when asked to; the run still counts as done.
        if (seenStatus.isCancelled())
            return;
        parameters.node->outputs.insert("count", QVariant(type.runs));
    };
    EXPECT_TRUE(engine()->RunNode(&node, settings, inputRects, outputRects, status));
    EXPECT_EQ(node.outputs.value("count"), QVariant(1));
    EXPECT_EQ(outputRects, (FieldUpdateRectMap{{"image", Rect(1, 1, 1, 1)}}));

    // The same status object now reads as cancelled, as it points to this word. The run counter
    // rises to 2 but "count" stays 1, and the engine still returns true: the result alone does not
    // tell a caller that a run was cut short.
    word = 1;
    EXPECT_TRUE(engine()->RunNode(&node, settings, inputRects, outputRects, status));
    EXPECT_EQ(type.runs, 2);
    EXPECT_EQ(node.outputs.value("count"), QVariant(1));
}

TEST(RunNode, IncrementalRunUpdatesTheRegionInACopyOfThePreviousOutput)
{
    TestType type("p.node.invert", Vellora::NODE_INCREMENTAL_UPDATE);
    type.body = [](const Vellora::RunParameters& parameters, const Vellora::RunSettings&, const Vellora::RunStatus&) {
        const ImagePtr input = imageOf(parameters.node->inputs.value("image"));
        // In an incremental run this output is as small as the cut-out input, here 30 x 40 pixels.
        // Placing it into the full 400 x 300 picture is left to the engine.
        parameters.node->outputs.insert("image", value(share(inverted(*input))));
        // Replaced by the engine with the region it pasted.
        parameters.outputUpdateRects->insert("image", Rect(0, 0, 1, 1));
        // A region for another field, which the engine must hand on as the body wrote it, unlike
        // the one for "image".
        parameters.outputUpdateRects->insert("mask", Rect(2, 2, 2, 2));
    };

    Image source = VelloraTest::NoiseImage(400, 300, 11);
    markRaw(source, true, NoneColorProfileHash);
    const ImagePtr input = share(std::move(source));
    const ImagePtr previous = noise(400, 300, 12);
    // Comparing pointers would not reveal a write into the previous output, so its pixels are kept
    // for comparison after the run.
    const Image previousPixels(*previous);
    NodeData node = nodeOf("p.node.invert", input, previous);

    const RunResult run = runNode(node, {{"image", Rect(10, 20, 30, 40)}});
    ASSERT_TRUE(run.result);
    EXPECT_EQ(run.output, QByteArray());

    // The run saw the region as its whole input, with the input's metadata.
    ASSERT_EQ(type.runs, 1);
    ASSERT_TRUE(type.seenInput);
    EXPECT_EQ(type.seenInput->width, 30u);
    EXPECT_EQ(type.seenInput->height, 40u);
    EXPECT_TRUE(samePixels(*type.seenInput, SubImage(*input, 10, 20, 30, 40)));
    EXPECT_EQ(type.seenInput->colorProfileHash, input->colorProfileHash);
    EXPECT_TRUE(type.seenInput->cfa);
    EXPECT_TRUE(type.seenInput->raw);
    expectSameRawBlock(*type.seenInput, *input);
    // The region stays in the coordinates of the whole picture and is not moved to 0, 0, although
    // the image the run sees starts there.
    EXPECT_EQ(type.seenInputRects.value("image"), Rect(10, 20, 30, 40));

    // The result went into a copy of the previous output, which stays as it was.
    const ImagePtr output = imageOf(node.outputs.value("image"));
    ASSERT_TRUE(output);
    EXPECT_NE(output, previous);
    EXPECT_TRUE(regionReplaced(*output, previousPixels, *input, Rect(10, 20, 30, 40)));
    EXPECT_TRUE(samePixels(*previous, previousPixels));
    EXPECT_EQ(run.outputRects.value("image"), Rect(10, 20, 30, 40));
    EXPECT_EQ(run.outputRects.value("mask"), Rect(2, 2, 2, 2));
    // The cut-out stood in for the input during the run alone; afterwards the node must hold the
    // full image object again, or later runs would take the region for the whole picture.
    EXPECT_EQ(imageOf(node.inputs.value("image")), input);
}

TEST(RunNode, AnIncrementalRunOfAPerPixelOperationMatchesItsFullRun)
{
    // Curves from the core, as an adjustment plug-in applies them.
    const Vellora::Curve lift{{0, 8000}, {30000, 42000}, {65535, 65535}};
    TestType curves("p.node.curves", Vellora::NODE_INCREMENTAL_UPDATE);
    curves.body = [&lift](const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                          const Vellora::RunStatus&) {
        const ImagePtr input = imageOf(parameters.node->inputs.value("image"));
        parameters.node->outputs.insert("image", value(share(CurvesRGB(*input, lift, lift, lift))));
    };

    // The previous render, then a brush stroke upstream changes one region.
    const Image before = VelloraTest::NoiseImage(300, 200, 81);
    // The previous output is the curves applied to the picture before the stroke, so outside the
    // changed region it already equals what a full run over the new picture gives.
    const ImagePtr previous = share(CurvesRGB(before, lift, lift, lift));
    Image after(before);
    // The pasted patch and the region passed to the run below are both 64 x 64 at (120, 50). A
    // region smaller than the patch would leave old pixels in the output and fail the comparison.
    PixelPainter(&after).copyImage(120, 50, VelloraTest::NoiseImage(64, 64, 82), true);
    const ImagePtr input = share(std::move(after));

    NodeData node = nodeOf("p.node.curves", input, previous);
    const RunResult run = runNode(node, {{"image", Rect(120, 50, 64, 64)}});
    ASSERT_TRUE(run.result);
    // Proves that the incremental path was taken. Without this check a run over the whole 300 x
    // 200 input would pass the pixel comparison too.
    EXPECT_EQ(curves.seenInput->width, 64u);
    const ImagePtr output = imageOf(node.outputs.value("image"));
    EXPECT_TRUE(samePixels(*output, CurvesRGB(*input, lift, lift, lift)));
}

TEST(RunNode, OtherwiseTheWholeInputRuns)
{
    TestType incremental("p.node.invert", Vellora::NODE_INCREMENTAL_UPDATE);
    incremental.invertImage();
    TestType plain("p.node.plain");
    plain.invertImage();

    struct Case {
        const char* what;
        const char* type;
        unsigned int inputWidth;
        bool previousOutput;
        FieldUpdateRectMap rects;
    };
    // Each case takes away one condition for an incremental run: equal sizes of input and previous
    // output (500 against 400 wide), a region for "image", a valid region, a previous output, and
    // the type's flag. Any one missing is enough for a full run.
    const Case cases[] = {
        {"the input grew", "p.node.invert", 500, true, {{"image", Rect(10, 20, 30, 40)}}},
        {"only a control changed", "p.node.invert", 400, true, {{"amount", Rect(10, 20, 30, 40)}}},
        {"the whole input changed", "p.node.invert", 400, true, {{"image", Rect::invalid()}}},
        {"no previous output", "p.node.invert", 400, false, {{"image", Rect(10, 20, 30, 40)}}},
        {"not an incremental type", "p.node.plain", 400, true, {{"image", Rect(10, 20, 30, 40)}}},
    };
    for (const Case& c : cases) {
        const ImagePtr input = noise(c.inputWidth, 300, 21);
        NodeData node = nodeOf(c.type, input, c.previousOutput ? noise(400, 300, 22) : nullptr);
        const RunResult run = runNode(node, c.rects);
        ASSERT_TRUE(run.result) << c.what;
        const TestType& type = QString(c.type) == "p.node.plain" ? plain : incremental;
        // The pointer itself must match: a full run gets the input as it is, not a cut-out or copy
        // that happens to cover everything.
        EXPECT_EQ(type.seenInput, input) << c.what;
        EXPECT_EQ(type.seenInputRects, c.rects) << c.what;
        const ImagePtr output = imageOf(node.outputs.value("image"));
        ASSERT_TRUE(output) << c.what;
        EXPECT_TRUE(samePixels(*output, inverted(*input))) << c.what;
        EXPECT_FALSE(run.outputRects.contains("image")) << c.what;
    }
}

TEST(RunNode, IncrementalRegionsAreClippedToTheInput)
{
    TestType type("p.node.invert", Vellora::NODE_INCREMENTAL_UPDATE);
    type.invertImage();
    const ImagePtr input = noise(400, 300, 31);
    const ImagePtr previous = noise(400, 300, 32);
    const Image previousPixels(*previous);

    struct Case {
        const char* what;
        Rect changed;
        Rect used; // empty: nothing of the input changed
    };
    // Each side is clamped to the picture. Rect(-10, 20, 30, 40) reaches from column -10 to 20 and
    // becomes 0 to 20, so its width shrinks from 30 to 20. Wholly to the right, both sides clamp
    // to 400, which leaves an empty region at the edge instead of an invalid one. The cases with
    // INT_MIN and INT_MAX fail if a width is computed before clamping.
    const Case cases[] = {
        {"left of the image", Rect(-10, 20, 30, 40), Rect(0, 20, 20, 40)},
        {"past the far corner", Rect(390, 290, 30, 30), Rect(390, 290, 10, 10)},
        {"from far left", edges(INT_MIN, 0, 5, 10), Rect(0, 0, 5, 10)},
        {"over the whole image", edges(-5, -5, INT_MAX, INT_MAX), Rect(0, 0, 400, 300)},
        {"wholly right of the image", Rect(500, 0, 10, 10), edges(400, 0, 400, 10)},
        {"wholly above the image", Rect(0, -50, 10, 10), edges(0, 0, 10, 0)},
        {"without width", Rect(10, 20, 0, 40), Rect(10, 20, 0, 40)},
    };
    for (const Case& c : cases) {
        NodeData node = nodeOf("p.node.invert", input, previous);
        // One type serves all the cases, so the counter is reset to show whether this case ran.
        type.runs = 0;
        const RunResult run = runNode(node, {{"image", c.changed}, {"amount", Rect(1, 1, 1, 1)}});
        ASSERT_TRUE(run.result) << c.what;
        EXPECT_EQ(run.outputRects.value("image"), c.used) << c.what;
        EXPECT_EQ(imageOf(node.inputs.value("image")), input) << c.what;
        const ImagePtr output = imageOf(node.outputs.value("image"));
        // An empty region means there is nothing to compute: the run function is not called, the
        // previous output stays as the same object, and the call still succeeds and reports the
        // empty region. The recorded input would be an earlier case's here, so it is looked at in
        // the other branch alone.
        if (c.used.width() == 0 || c.used.height() == 0) {
            EXPECT_EQ(type.runs, 0) << c.what;
            EXPECT_EQ(output, previous) << c.what;
        } else {
            EXPECT_EQ(type.runs, 1) << c.what;
            EXPECT_TRUE(samePixels(*type.seenInput, SubImage(*input, c.used))) << c.what;
            // The run is told the region its input covers.
            EXPECT_EQ(type.seenInputRects.value("image"), c.used) << c.what;
            EXPECT_EQ(type.seenInputRects.value("amount"), Rect(1, 1, 1, 1)) << c.what;
            EXPECT_TRUE(regionReplaced(*output, previousPixels, *input, c.used)) << c.what;
        }
        // All cases share this previous output, so a write into it in one of them would also spoil
        // those after it.
        EXPECT_TRUE(samePixels(*previous, previousPixels)) << c.what;
    }
}

TEST(RunNode, AnIncrementalRunWithoutUsableResultKeepsThePreviousOutput)
{
    TestType type("p.node.odd", Vellora::NODE_INCREMENTAL_UPDATE);
    const ImagePtr input = noise(40, 30, 41);
    const ImagePtr previous = noise(40, 30, 42);
    const Image previousPixels(*previous);

    // A usable result would be a 10 x 10 image for the region. These bodies leave nothing, a null
    // pointer, an image without pixels, or the old 40 x 30 picture, which must not be taken for
    // the region's new content.
    const std::pair<const char*, std::function<void(NodeData*)>> bodies[] = {
        {"no image", [](NodeData* node) { node->outputs.remove("image"); }},
        {"a null image", [](NodeData* node) { node->outputs.insert("image", value(ImagePtr())); }},
        {"an empty image", [](NodeData* node) { node->outputs.insert("image", value(share(Image()))); }},
        {"the previous output left in place", [](NodeData*) {}},
    };
    for (const auto& body : bodies) {
        type.body = [&body](const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                            const Vellora::RunStatus&) { body.second(parameters.node); };
        NodeData node = nodeOf("p.node.odd", input, previous);
        const RunResult run = runNode(node, {{"image", Rect(5, 5, 10, 10)}});
        // The run counts as done although the output did not change, so true does not promise new
        // pixels.
        EXPECT_TRUE(run.result) << body.first;
        EXPECT_EQ(imageOf(node.outputs.value("image")), previous) << body.first;
        EXPECT_EQ(imageOf(node.inputs.value("image")), input) << body.first;
        EXPECT_TRUE(samePixels(*previous, previousPixels)) << body.first;
        EXPECT_EQ(run.output, QByteArray()) << body.first;
    }
}

TEST(RunNode, AReplacedBufferOfAHeldOutputFailsTheRun)
{
    TestType type("quorvane.core.node.grow");
    const ImagePtr input = noise(20, 10, 51);
    struct Case {
        const char* field;
        std::function<void(const ImagePtr&, NodeData*)> change;
        // Set where the run must fail, in which case the warning is expected as well; otherwise it
        // must succeed and print nothing.
        bool warns;
    };
    const Case cases[] = {
        // The pixels of the held image move to a larger buffer.
        {"image", [](const ImagePtr& held, NodeData*) {
             Image larger(30, 10);
             // The swap changes the contents behind a pointer that others hold: the object stays
             // the same while its picture goes from 20 x 10 to 30 x 10. The old buffer is freed
             // when the function returns.
             std::swap(const_cast<Image&>(*held), larger);
         }, true},
        {"mask", [](const ImagePtr& held, NodeData*) {
             Image larger(20, 20);
             std::swap(const_cast<Image&>(*held), larger);
         }, true},
        // New pixels in the same buffer are allowed.
        {"image", [](const ImagePtr& held, NodeData*) { const_cast<Image&>(*held).Fill(1, 2, 3, 4); }, false},
        // So is a new image object of another size.
        {"image", [](const ImagePtr&, NodeData* node) { node->outputs.insert("image", value(noise(30, 10, 1))); },
         false},
        {"mask", [](const ImagePtr&, NodeData* node) { node->outputs.remove("mask"); }, false},
    };
    for (const Case& c : cases) {
        NodeData node = nodeOf("quorvane.core.node.grow", input, noise(20, 10, 52));
        node.outputs.insert("mask", value(noise(20, 10, 53)));
        // The render cache holds the previous results as well.
        const ImagePtr cached = imageOf(node.outputs.value(c.field));
        type.body = [&](const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                        const Vellora::RunStatus&) { c.change(imageOf(parameters.node->outputs.value(c.field)), &node); };
        const RunResult run = runNode(node, {});
        EXPECT_EQ(run.result, !c.warns) << c.field;
        // The whole text is compared, with the field name set in the middle, so the warning has to
        // name the output that was changed and appear once. In the other cases nothing may be
        // printed.
        EXPECT_EQ(run.output, c.warns ? QByteArray("WARNING: =================================\n"
                                                   "A node has corrupted the output cache.\n"
                                                   "Node: quorvane.core.node.grow\n"
                                                   "Field: ")
                                            + c.field
                                            + "\n"
                                              "Hint: Make sure to not use cached object if image size differs.\n"
                                              "WARNING: =================================\n"
                                      : QByteArray())
            << c.field;
    }
}

TEST(RunNode, ProfileAndRawInformationPassFromInputsToOutputs)
{
    VELLORA_READ_FIXTURE(adobeBytes, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(proPhotoBytes, VelloraTest::ProPhotoProfilePath);
    const ColorProfileHash adobe = Vellora::ColorManager::buildColorProfileHash(adobeBytes);
    const ColorProfileHash proPhoto = Vellora::ColorManager::buildColorProfileHash(proPhotoBytes);
    // With equal hashes the cases below could not tell which input an output's profile came from.
    ASSERT_NE(adobe, proPhoto);

    Image rawSource = VelloraTest::NoiseImage(16, 16, 61);
    markRaw(rawSource, true, adobe);
    const ImagePtr raw = share(std::move(rawSource));
    Image plainSource = VelloraTest::NoiseImage(16, 16, 62);
    plainSource.colorProfileHash = proPhoto;
    const ImagePtr plain = share(std::move(plainSource));
    // A RAW block without either flag is not passed on.
    Image unflaggedSource = VelloraTest::NoiseImage(16, 16, 63);
    unflaggedSource.colorProfileHash = proPhoto;
    // A mark that would show if the block were passed on regardless of the flags; the case expects
    // 0 on the output.
    unflaggedSource.filters = 5;
    const ImagePtr unflagged = share(std::move(unflaggedSource));

    // Every type puts a fresh image with a profile of its own on "image", and an empty one on "empty".
    const ColorProfileHash own = NoneColorProfileHash;
    // A plain pointer on purpose: it remembers which image the last run made without holding a
    // reference. An ImagePtr here would make the output shared, and the check that it was written
    // in place could no longer hold.
    const Image* made = nullptr;
    // Held by pointer because the registered functions keep the address of their TestType; stored
    // by value, the objects would move when the vector grows.
    std::vector<std::unique_ptr<TestType>> types;
    for (const char* id : {"p.node.plain", "quorvane.core.node.blend", "quorvane.core.node.softproof",
                           "quorvane.core.node.colorprofile", "quorvane.core.node.demosaic"}) {
        types.push_back(std::make_unique<TestType>(id));
        types.back()->body = [&](const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                                 const Vellora::RunStatus&) {
            Image result(16, 16);
            result.colorProfileHash = own;
            const ImagePtr output = share(std::move(result));
            made = output.get();
            parameters.node->outputs.insert("image", value(output));
            parameters.node->outputs.insert("empty", value(share(Image())));
        };
    }

    struct Case {
        const char* what;
        const char* type;
        QHash<QString, QVariant> inputs;
        ColorProfileHash hash;
        bool rawBlock; // the output carries the RAW block of `raw`
        bool cfa;
        bool rawFlag;
    };
    // A plain type takes over profile and RAW block. Blend, soft proof and colour profile keep the
    // profile they set themselves, though the first and last still receive the RAW block. Colour
    // profile also ends with the raw flag cleared, demosaic with cfa cleared. In "RAW, then
    // plain", "image" sorts before "overlay", so the plain input decides the profile while the
    // block comes from the RAW one. Null or empty images give nothing.
    const Case cases[] = {
        {"a RAW input", "p.node.plain", {{"image", value(raw)}}, adobe, true, true, true},
        {"a plain input", "p.node.plain", {{"image", value(plain)}}, proPhoto, false, false, false},
        {"an unflagged RAW block", "p.node.plain", {{"image", value(unflagged)}}, proPhoto, false, false, false},
        // Inputs in the order of their names: the last image gives the profile,
        // the last flagged one the RAW block.
        {"RAW, then plain", "p.node.plain", {{"image", value(raw)}, {"overlay", value(plain)}}, proPhoto, true, true,
         true},
        {"plain, then RAW", "p.node.plain", {{"a", value(plain)}, {"image", value(raw)}}, adobe, true, true, true},
        {"blend", "quorvane.core.node.blend", {{"image", value(raw)}, {"mask", value(plain)}}, own, true, true, true},
        {"soft proof", "quorvane.core.node.softproof", {{"image", value(plain)}}, own, false, false, false},
        {"colour profile", "quorvane.core.node.colorprofile", {{"image", value(raw)}}, own, true, true, false},
        {"demosaic", "quorvane.core.node.demosaic", {{"image", value(raw)}}, adobe, true, false, true},
        {"no image input", "p.node.plain", {{"amount", QVariant(3)}}, own, false, false, false},
        {"only an empty image", "p.node.plain", {{"image", value(share(Image()))}, {"b", value(ImagePtr())}}, own,
         false, false, false},
    };
    for (const Case& c : cases) {
        NodeData node;
        node.type = c.type;
        node.inputs = c.inputs;
        const RunResult run = runNode(node, {});
        ASSERT_TRUE(run.result) << c.what;
        const ImagePtr output = imageOf(node.outputs.value("image"));
        ASSERT_TRUE(output) << c.what;
        // Nobody else held the new image: it was written in place.
        EXPECT_EQ(output.get(), made) << c.what;
        EXPECT_EQ(output->colorProfileHash, c.hash) << c.what;
        EXPECT_EQ(output->cfa, c.cfa) << c.what;
        EXPECT_EQ(output->raw, c.rawFlag) << c.what;
        if (c.rawBlock)
            expectSameRawBlock(*output, *raw);
        else
            EXPECT_EQ(output->filters, 0u) << c.what;
        // An output without pixels gets neither profile nor flag, even when the input is a RAW
        // picture.
        const ImagePtr empty = imageOf(node.outputs.value("empty"));
        EXPECT_EQ(empty->colorProfileHash, ColorProfileHash{}) << c.what;
        EXPECT_FALSE(empty->raw) << c.what;
    }
    // The inputs were never written.
    EXPECT_EQ(raw->colorProfileHash, adobe);
    EXPECT_TRUE(raw->cfa && raw->raw);
    EXPECT_EQ(plain->colorProfileHash, proPhoto);
}

TEST(RunNode, SharedOutputImagesAreCopiedRatherThanWritten)
{
    // Both types hand their input on unchanged.
    const auto passOn = [](const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                           const Vellora::RunStatus&) {
        // The output is now the very object on the input, which the test and the recorded input
        // hold as well. A change made in place would reach all of them.
        parameters.node->outputs.insert("image", parameters.node->inputs.value("image"));
    };
    TestType profile("quorvane.core.node.colorprofile");
    profile.body = passOn;
    TestType plain("p.node.pass");
    plain.body = passOn;

    Image source = VelloraTest::NoiseImage(16, 16, 71);
    markRaw(source, true, NoneColorProfileHash);
    const ImagePtr raw = share(std::move(source));

    // Clearing the raw flag would change the upstream node's image: a copy takes its place.
    NodeData node = nodeOf("quorvane.core.node.colorprofile", raw, nullptr);
    ASSERT_TRUE(runNode(node, {}).result);
    const ImagePtr output = imageOf(node.outputs.value("image"));
    ASSERT_TRUE(output);
    // Clearing the flag must leave a new object on the output with the same pixels and the cfa
    // flag still set, while the original keeps its raw flag.
    EXPECT_NE(output, raw);
    EXPECT_FALSE(output->raw);
    EXPECT_TRUE(output->cfa);
    EXPECT_TRUE(samePixels(*output, *raw));
    EXPECT_TRUE(raw->raw);

    // Nothing to change: the very same image stays on the output.
    NodeData same = nodeOf("p.node.pass", raw, nullptr);
    ASSERT_TRUE(runNode(same, {}).result);
    // Passing an image's own profile and RAW block on to itself alters nothing, so no copy may be
    // made and the pointer stays equal.
    EXPECT_EQ(imageOf(same.outputs.value("image")), raw);
}

TEST(RunNode, ARunFunctionThatThrowsFailsTheRun)
{
    TestType normal("p.node.throws");
    normal.body = [](const Vellora::RunParameters& parameters, const Vellora::RunSettings&, const Vellora::RunStatus&) {
        // The output is set before the exception, so the function fails with its work half done.
        // For this full run the test checks the result and the message, not what is left on the
        // output.
        parameters.node->outputs.insert("image", value(noise(4, 4, 1)));
        throw std::runtime_error("broken");
    };
    NodeData node = nodeOf("p.node.throws", noise(4, 4, 2), nullptr);
    RunResult run = runNode(node, {});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output, "Warning: Node named \"p.node.throws\" threw an exception in its RunNodeFunc callback: "
                          "broken.\n");

    TestType incremental("p.node.incremental", Vellora::NODE_INCREMENTAL_UPDATE);
    incremental.body = [](const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                          const Vellora::RunStatus&) {
        parameters.node->outputs.insert("image", value(noise(4, 4, 3)));
        // Not derived from std::exception, so there is no text to add: the message ends at
        // "callback." where the one above goes on with "broken".
        throw 7;
    };
    const ImagePtr input = noise(40, 30, 4);
    const ImagePtr previous = noise(40, 30, 5);
    const Image previousPixels(*previous);
    NodeData partial = nodeOf("p.node.incremental", input, previous);
    run = runNode(partial, {{"image", Rect(1, 2, 3, 4)}});
    EXPECT_FALSE(run.result);
    EXPECT_EQ(run.output, "Warning: Node named \"p.node.incremental\" threw an exception in its RunNodeFunc "
                          "callback.\n");
    // The exception must not skip the restoring. The run had a 3 x 4 cut-out as its input and had
    // already put a 4 x 4 image on the output; afterwards the node must hold the full input and
    // the previous output again.
    EXPECT_EQ(imageOf(partial.inputs.value("image")), input);
    EXPECT_EQ(imageOf(partial.outputs.value("image")), previous);
    EXPECT_TRUE(samePixels(*previous, previousPixels));
}
