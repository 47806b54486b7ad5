// The render director with the real scheduler, core plug-in and test
// plug-in: construction, render requests, results reaching the nodes and the
// canvas, preview modes and marks, unflushable nodes, geometry passes and
// settings.
#include <QSettings>
#include <QSignalSpy>

#include <algorithm>
#include <map>
#include <set>

#include "app/graph/GroupNode.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/nodes/fields/ColorProfileField.h"
#include "core/image/transform/TransformGraph.h"
#include "tests/app/engine/SchedulerFixtures.h"
#include "tests/app/director/DirectorFixture.h"
#include "tests/app/director/MenuAnswer.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SampleNode.h"

using namespace VelloraTest;
using Vellora::ImagePtr;
using Vellora::PreviewNode;

namespace {

using Director = DirectorFixture;

// The node ids of every order started at each level, as announced.
struct StartedNodes {
    // Connects a lambda that captures this, with the member context as receiver. The connection
    // ends when context is destroyed, so no announcement can reach a recorder that is gone.
    explicit StartedNodes(const PixelControllerScheduler& scheduler)
    {
        QObject::connect(&scheduler, &PixelControllerScheduler::StartedUpdatingNodes, &context,
                         [this](unsigned int level, std::vector<std::uint64_t>& nodes) {
                             auto& ids = byLevel[level];
                             // Ids are appended, so several orders at one level add up and a node
                             // started twice appears twice. Tests that compare the whole list rely
                             // on this to notice an unwanted extra start.
                             ids.insert(ids.end(), nodes.begin(), nodes.end());
                         });
    }
    // A level with no announcement yet gives an empty list. The lookup uses find, so asking does
    // not add an entry to the map.
    std::vector<std::uint64_t> at(unsigned int level) const
    {
        const auto found = byLevel.find(level);
        return found == byLevel.end() ? std::vector<std::uint64_t>() : found->second;
    }

    QObject context;
    std::map<unsigned int, std::vector<std::uint64_t>> byLevel;
};

// A series carried by a spied signal (the type is registered by name only).
Vellora::TransformSeries seriesOf(const QVariant& value)
{
    // The type id is looked up by name before the raw data is cast. An invalid value or one of
    // another type gives an empty series, so a check that the result is not empty also confirms
    // the type.
    return value.userType() == QMetaType::type("Vellora::TransformSeries")
               ? *static_cast<const Vellora::TransformSeries*>(value.constData())
               : Vellora::TransformSeries();
}

} // namespace

// Starts from the fixture's untouched director. The render node must be the sole node, carry both
// marks, and be named by both ids in the live director as well as in the saved state.
TEST_F(Director, ANewDirectorHoldsOneMarkedRenderNodeAndRendersIt)
{
    ASSERT_EQ(graph.nodes().size(), 1u);
    PreviewNode* render = renderNode();
    ASSERT_NE(render, nullptr);
    EXPECT_EQ(render->name(), QStringLiteral("render"));
    EXPECT_EQ(render->emblem(), PreviewNode::EmblemPrimaryAndSecondary);
    EXPECT_EQ(director->primaryNodeId(), render->id());
    EXPECT_EQ(director->secondaryNodeId(), render->id());
    EXPECT_TRUE(director->isInformationNode(render));
    EXPECT_TRUE(director->isNoOutputNode(render));
    const NodeNetwork::State state = director->save();
    EXPECT_EQ(state.primaryNodeId, render->id());
    EXPECT_EQ(state.secondaryNodeId, render->id());

    const PixelControllerCache& cache = scheduler().Cache();
    ASSERT_EQ(cache.LevelCount(), 3u);
    // Indexed by level number. (-1, -1) sets no bound for the full-resolution level, the thumbnail
    // level fits into 182 x 182, and the canvas level starts at 640 x 480.
    const QSize expected[] = {QSize(-1, -1), QSize(182, 182), QSize(640, 480)};
    for (unsigned int level = 0; level < 3; ++level) {
        QSize size;
        ASSERT_TRUE(cache.QueryTargetRenderSize(level, size));
        EXPECT_EQ(size, expected[level]) << level;
    }

    // The first full render was asked for during construction: the render
    // node arrives at the thumbnail and canvas levels.
    Vellora::NodeData data;
    EXPECT_TRUE(waitUntil([&] {
        return scheduler().QueryNode(PixelGraphDirector::ThumbnailLevel, render->id(), data)
               && scheduler().QueryNode(PixelGraphDirector::CanvasLevel, render->id(), data);
    }));
    // Undo waits while a node is dragged.
    EXPECT_TRUE(director->canUndoOrRedo());
    // The second argument reports a drag in progress. Undo stays blocked until nodeMoveComplete is
    // called for the node, which the checks on both sides of these calls follow.
    director->nodeMoved(render, true);
    EXPECT_FALSE(director->canUndoOrRedo());
    director->nodeMoveComplete(render);
    EXPECT_TRUE(director->canUndoOrRedo());
}

// Follows one picture of 1200 x 800 through the levels: fitted on the canvas and as a thumbnail,
// while the reported real size stays that of the source.
TEST_F(Director, APictureReachesTheCanvasAtCanvasSizeWithItsRealSize)
{
    PreviewNode* open = openPicture(1200, 800);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    link(open, renderNode());
    QSignalSpy canvas(director.get(), &PixelGraphDirector::firstRenderUpdated);
    director->runFullRender();

    // Mode 0 with the default marks shows the render node's input.
    ImagePtr image;
    QSize realSize;
    // Goes through the recorded signals and keeps the values of the last one, since earlier
    // renders may have sent other pictures. Fitting 1200 x 800 into 640 x 480 is limited by the
    // width: 800 * 640 / 1200 = 426.67, rounded to 427.
    ASSERT_TRUE(waitUntil([&] {
        for (const QList<QVariant>& call : canvas) {
            image = call.at(0).value<ImagePtr>();
            realSize = call.at(2).toSize();
        }
        return sizeOf(image) == QSize(640, 427);
    })) << sizeOf(image).width() << "x" << sizeOf(image).height();
    EXPECT_EQ(realSize, QSize(1200, 800));
    // A full render changes the whole picture.
    const Vellora::Rect changed = canvas.last().at(1).value<Vellora::Rect>();
    // Two forms are accepted for a change of the whole picture: an invalid rectangle, or one that
    // covers the full 640 x 427.
    EXPECT_TRUE(changed.isInvalid() || (changed.width() == 640 && changed.height() == 427))
        << changed.left() << "," << changed.top() << " " << changed.width() << "x" << changed.height();

    EXPECT_TRUE(waitUntil([&] { return cachedOutput(PixelGraphDirector::ThumbnailLevel, open->id()) != nullptr; }));
    // The same fit for the thumbnail level: 800 * 182 / 1200 = 121.33, so the height is 121.
    EXPECT_EQ(sizeOf(cachedOutput(PixelGraphDirector::ThumbnailLevel, open->id())), QSize(182, 121));
    EXPECT_EQ(director->calculateRealNodeOutputImageSize(open->id(), nullptr), QSize(1200, 800));
    EXPECT_EQ(director->calculateRealNodeInputImageSize(renderNode()->id(), nullptr), QSize(1200, 800));
    // Nothing is linked into the open node, so its input size is (0, 0) and not the invalid size
    // (-1, -1).
    EXPECT_EQ(director->calculateRealNodeInputImageSize(open->id(), nullptr), QSize(0, 0));
}

// Makes requests while the loading flag is set, clears the flag, and then makes one small request.
// Anything kept from the loading phase would show up among the started nodes.
TEST_F(Director, NoFullRenderWhileLoadingAndNoUpdateThroughAnAnchor)
{
    PreviewNode* probe = add(DirectorTypes::Probe);
    link(probe, renderNode());
    director->runFullRender();
    // Lets the first render finish for the probe and the render node before the recorder is
    // attached, so that their starts are not counted as part of this test.
    ASSERT_TRUE(waitUntil([&] { return cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] {
        Vellora::NodeData data;
        return scheduler().QueryNode(PixelGraphDirector::CanvasLevel, renderNode()->id(), data);
    }));

    StartedNodes started(scheduler());
    // A marker value. Blanking would overwrite it with (0, 0), so finding (9, 9) at the end shows
    // that the skipped request did not touch the preview.
    probe->setProperty("previewImageSize", QSize(9, 9));
    director->setLoading(true);
    director->runFullRender();
    // Asks through an input anchor and with the blanking flag set, so both effects of this call,
    // the render and the blanked preview, have to be suppressed while loading.
    director->runNodeUpdateRender(probe, probe->inputAnchorOfFieldByName("image"), true);
    director->setLoading(false);
    // What is rendered next is this update alone: the render node only.
    director->runNodeUpdateRender(renderNode());
    ASSERT_TRUE(waitUntil([&] { return !started.at(PixelGraphDirector::ThumbnailLevel).empty(); }));
    // The whole list is compared and not just searched. The probe's id in it would mean that a
    // request made during loading had been kept and run later.
    EXPECT_EQ(started.at(PixelGraphDirector::ThumbnailLevel), std::vector<std::uint64_t>{renderNode()->id()});
    // The blanking belongs to the skipped request too.
    EXPECT_EQ(probe->property("previewImageSize").toSize(), QSize(9, 9));
}

TEST_F(Director, ACanvasSizeAskedForDuringASwitchIsRequestedAfterItAndCollapsedSizesNever)
{
    // The render node has to be in the cache at the canvas level first, so that the mode switch
    // below has a finished canvas result behind it.
    ASSERT_TRUE(waitUntil([&] {
        Vellora::NodeData data;
        return scheduler().QueryNode(PixelGraphDirector::CanvasLevel, renderNode()->id(), data);
    }));
    // Reads the size from the scheduler's cache. It shows the size that has been applied to the
    // level, which during a switch differs from the size last asked for.
    const auto canvasSize = [&] {
        QSize size;
        scheduler().Cache().QueryTargetRenderSize(PixelGraphDirector::CanvasLevel, size);
        return size;
    };

    // The view answers the new canvas image with a new size, as it does when
    // the picture's shape changes.
    QSize sizeDuringSwitch;
    int requests = 0;
    // The director is both sender and receiver context here. The later disconnect names the same
    // pair, which is what removes this handler.
    QObject::connect(director.get(), &PixelGraphDirector::firstRenderUpdated, director.get(), [&] {
        ++requests;
        // Runs inside setRenderPreviewMode and asks for a render while the switch is still under
        // way. The size read right after it must still be the old one, because the request is put
        // off until the switch is over.
        director->runFullRender(QSize(800, 600));
        sizeDuringSwitch = canvasSize();
    });
    director->setRenderPreviewMode(PixelGraphDirector::PreviewSecondary, false);
    // Checked without running the event loop, so the signal must have been sent within the call
    // itself. Exactly one request also shows that the new size did not set off another canvas
    // update inside the switch.
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(sizeDuringSwitch, QSize(640, 480));
    ASSERT_TRUE(waitUntil([&] { return canvasSize() == QSize(800, 600); }));

    // A collapsed view keeps the level's size, outside and inside a switch.
    QObject::disconnect(director.get(), &PixelGraphDirector::firstRenderUpdated, director.get(), nullptr);
    // One side of zero is enough to count as collapsed, as (0, 300) and (300, 0) show, and so is a
    // negative size. None of them may replace the 800 x 600 set above.
    for (const QSize& collapsed : {QSize(0, 300), QSize(300, 0), QSize(-1, -1)}) {
        director->runFullRender(collapsed);
        EXPECT_EQ(canvasSize(), QSize(800, 600));
    }
    // Connected again with a collapsed size, so that the same refusal is checked for a request
    // made from within a switch, where valid sizes are put off.
    QObject::connect(director.get(), &PixelGraphDirector::firstRenderUpdated, director.get(),
                     [&] { director->runFullRender(QSize(0, 0)); });
    director->setRenderPreviewMode(PixelGraphDirector::PreviewPrimary, false);
    EXPECT_EQ(canvasSize(), QSize(800, 600));
}

// Source S feeds A inside group G1 (and B inside does not read it); C inside
// G1 feeds G1's output, which G2 reads; D inside G2 reads it and feeds G2's
// output, which E outside reads.
TEST_F(Director, AGroupAnchorRequestsItsReadersOneLevelDeep)
{
    // The links form the chain S, A, C, D, E. B gets no link at all, so it must stay untouched
    // when the readers of G1's input are requested, although it sits in the same group.
    PreviewNode* s = add(DirectorTypes::Probe, {0, 0});
    PreviewNode* a = add(DirectorTypes::Probe, {300, 0});
    PreviewNode* b = add(DirectorTypes::Probe, {300, 300});
    PreviewNode* c = add(DirectorTypes::Probe, {600, 0});
    PreviewNode* d = add(DirectorTypes::Probe, {900, 0});
    PreviewNode* e = add(DirectorTypes::Probe, {1200, 0});
    link(s, a);
    link(a, c);
    link(c, d);
    link(d, e);
    auto* g1 = qobject_cast<NodeNetwork::GroupNode*>(add("group", {250, -400}));
    auto* g2 = qobject_cast<NodeNetwork::GroupNode*>(add("group", {850, -400}));
    ASSERT_TRUE(g1 && g2);
    // Grouping reroutes the links that cross the border through the group nodes. The anchors used
    // below exist as ends of those new links, so they have to be looked up after both calls.
    graph.groupNodes(g1, {a, b, c}, false);
    graph.groupNodes(g2, {d}, false);

    // Finds the first connection that runs from output to input and returns the anchor at the end
    // asked for. Null means there is no such connection, and the assertion below catches that
    // before the anchors are used.
    const auto anchorOf = [&](Vellora::Node* output, Vellora::Node* input, bool inputSide) -> Vellora::Anchor* {
        for (const NodeNetwork::Graph::Connection& connection : graph.connections())
            if (connection.outputNode == output && connection.inputNode == input)
                return inputSide ? connection.inputAnchor : connection.outputAnchor;
        return nullptr;
    };
    Vellora::Anchor* g1Input = anchorOf(s, g1, true);
    // C feeds the group's output from inside, so in that connection G1 stands on the input side.
    // The anchor found is therefore the inner end of G1's output field.
    Vellora::Anchor* g1OutputInside = anchorOf(c, g1, true);
    ASSERT_TRUE(g1Input && g1OutputInside);

    // Collects the names of the nodes whose preview size is exactly (0, 0), the value that
    // blanking writes. An unset property converts to (-1, -1) and is not counted.
    const auto blanked = [&] {
        QStringList names;
        const std::pair<const char*, PreviewNode*> nodes[] = {{"S", s}, {"A", a}, {"B", b},
                                                              {"C", c}, {"D", d}, {"E", e}};
        for (const auto& node : nodes)
            if (node.second->property("previewImageSize").toSize() == QSize(0, 0))
                names << node.first;
        return names;
    };
    // Clears the size on all six nodes. Without this, a node blanked by one case would still be
    // listed in the next.
    const auto unblank = [&] {
        for (PreviewNode* node : {s, a, b, c, d, e})
            node->setProperty("previewImageSize", QVariant());
    };

    struct Case {
        Vellora::Anchor* anchor;
        QStringList blanked;
    };
    // For G1's input the answer is A alone: C reads A and not the field, and B reads nothing. For
    // G1's output it is D inside G2; E reads G2's output and so lies too deep.
    const Case cases[] = {
        // An input field: the inside readers of that field.
        {g1Input, {"A"}},
        // The inside end of an output field: what reads the field outside,
        // one level into a reading group and no deeper.
        {g1OutputInside, {"D"}},
    };
    for (const Case& c : cases) {
        unblank();
        // Requests through the group with blanking on. The blanked names can be compared straight
        // away, since the previews are cleared within the call and not when results arrive.
        director->runNodeUpdateRender(g1, c.anchor, true);
        EXPECT_EQ(blanked(), c.blanked);
    }
    // Without the blanking flag previews stay.
    unblank();
    // The same anchor as in the first case, this time without blanking. The empty list shows that
    // the flag decides about the previews, and not the anchor.
    director->runNodeUpdateRender(g1, g1Input, false);
    EXPECT_TRUE(blanked().isEmpty());
    // A plain node is requested and blanked itself.
    director->runNodeUpdateRender(b, nullptr, true);
    EXPECT_EQ(blanked(), QStringList{"B"});
    // A group node has no picture of its own to measure here, so its real preview size comes back
    // as (0, 0).
    EXPECT_EQ(director->calculateRealNodePreviewImageSize(g1, false, nullptr), QSize(0, 0));
}

// Feeds results to the director's slot by hand. This makes two situations repeatable that
// otherwise depend on timing: a result for a node already deleted, and a full-resolution result
// for a node on display.
TEST_F(Director, ResultsForDeletedNodesOnlyClearTheCacheAndFullResolutionResultsShowNothing)
{
    PreviewNode* probe = add(DirectorTypes::Probe);
    PreviewNode* gone = add(DirectorTypes::Probe);
    link(probe, renderNode());
    director->runFullRender();
    ASSERT_TRUE(waitUntil([&] {
        return cachedOutput(PixelGraphDirector::ThumbnailLevel, gone->id()) != nullptr
               && cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()) != nullptr;
    }));
    // The id and the cached data are copied while the node still exists. After deleteNode the
    // pointer must not be used, so the rest of the test works with these copies.
    const std::uint64_t goneId = gone->id();
    Vellora::NodeData goneData;
    ASSERT_TRUE(scheduler().QueryNode(PixelGraphDirector::ThumbnailLevel, goneId, goneData));
    graph.deleteNode(gone);

    QSignalSpy first(director.get(), &PixelGraphDirector::firstRenderUpdated);
    QSignalSpy both(director.get(), &PixelGraphDirector::bothRendersUpdated);
    QSignalSpy transforms(director.get(), &PixelGraphDirector::firstRenderTransformChanged);
    const QVariant preview = probe->property("previewImageSize");

    director->updatedNode(PixelGraphDirector::ThumbnailLevel, &goneData, {}, {});
    // The late result came from the thumbnail level alone, yet the node must be missing from all
    // three levels afterwards.
    for (unsigned int level = 0; level < 3; ++level) {
        Vellora::NodeData data;
        EXPECT_FALSE(scheduler().QueryNode(level, goneId, data)) << level;
    }

    // A full-resolution result of a node on display changes nothing visible.
    Vellora::NodeData probeData;
    ASSERT_TRUE(scheduler().QueryNode(PixelGraphDirector::ThumbnailLevel, probe->id(), probeData));
    // Swaps in a 7 x 7 picture, a size that no real render here produces. If the director took
    // this result for the preview, the size compared below would change.
    probeData.outputs.insert("image", QVariant::fromValue(std::make_shared<const Vellora::Image>(7, 7)));
    director->updatedNode(PixelGraphDirector::FullResolutionLevel, &probeData, {}, {});
    EXPECT_EQ(probe->property("previewImageSize"), preview);
    // Counts cannot be negative, so a sum of zero means that none of the three signals was sent,
    // neither for the deleted node nor for the full-resolution result.
    EXPECT_EQ(first.count() + both.count() + transforms.count(), 0);
}

TEST_F(Director, StartedNodesShowTheirLoadingMarkExceptForTheCanvasLevel)
{
    PreviewNode* probe = add(DirectorTypes::Probe);
    ASSERT_TRUE(waitUntil([&] { return cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()) != nullptr; }));
    // The second id stands for a node that the graph does not hold. The slot has to pass over it
    // and still mark the probe.
    std::vector<std::uint64_t> ids{probe->id(), 987654};
    for (const unsigned int level : {PixelGraphDirector::CanvasLevel, PixelGraphDirector::FullResolutionLevel,
                                     PixelGraphDirector::ThumbnailLevel}) {
        // The mark is reset for each level, so that a true left over from one pass cannot hide a
        // missing mark in the next.
        probe->setProperty("loading", QVariant());
        director->startedUpdatingNodes(level, ids);
        // For the canvas level the property must stay unset, which is not the same as false. The
        // other two levels set it to true.
        EXPECT_EQ(probe->property("loading"), level == PixelGraphDirector::CanvasLevel ? QVariant() : QVariant(true))
            << level;
    }
    // The thumbnail result takes the mark away.
    Vellora::NodeData data;
    ASSERT_TRUE(scheduler().QueryNode(PixelGraphDirector::ThumbnailLevel, probe->id(), data));
    director->updatedNode(PixelGraphDirector::ThumbnailLevel, &data, {}, {});
    // The mark is set to false and not removed. The thumbnail level came last in the loop above,
    // so the mark was true before this result.
    EXPECT_EQ(probe->property("loading"), QVariant(false));
}

// Checks the sizes that real renders leave on the nodes first, then feeds handmade thumbnail
// results to the slot to reach each fallback on its own.
TEST_F(Director, ThumbnailResultsFillInputAndPreviewImagesWithFallbacks)
{
    PreviewNode* open = openPicture(300, 200);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // An information node upstream of a full-resolution node renders at
    // full resolution only; one beside it has no full-resolution result.
    PreviewNode* fullInfo = add(DirectorTypes::Information);
    PreviewNode* full = add(DirectorTypes::FullResolution);
    PreviewNode* info = add(DirectorTypes::Information);
    link(open, fullInfo);
    link(fullInfo, full);
    link(open, info);
    director->runFullRender();
    // The information node still produces an output, unlike the render node, which counts as both
    // an information node and a no-output node.
    ASSERT_TRUE(director->isInformationNode(info));
    ASSERT_FALSE(director->isNoOutputNode(info));
    // Both results are needed later: the one at full resolution is what the null input case falls
    // back to, and the thumbnail result fills the sizes checked next.
    ASSERT_TRUE(waitUntil([&] {
        return cachedOutput(PixelGraphDirector::FullResolutionLevel, fullInfo->id()) != nullptr
               && cachedOutput(PixelGraphDirector::ThumbnailLevel, info->id()) != nullptr;
    }));
    // From the real results: the thumbnail level's input picture.
    EXPECT_EQ(info->property("inputImageSize").toSize(), QSize(182, 121));
    // This node has its picture at full resolution alone, so the input size is the unscaled 300 x
    // 200, where the node beside it shows 182 x 121.
    EXPECT_EQ(fullInfo->property("inputImageSize").toSize(), QSize(300, 200));
    EXPECT_EQ(info->property("previewImageSize").toSize(), QSize(182, 121));

    // A valid variant that holds a null picture. It differs from an empty QVariant, and the cases
    // below use both forms.
    const QVariant nullImage = QVariant::fromValue(ImagePtr());
    const QVariant picture = QVariant::fromValue(std::make_shared<const Vellora::Image>(5, 4));
    // One handmade result and the sizes it must leave on the node. An invalid variant as expected
    // size means that the director must not write the property at all.
    struct Case {
        const char* name;
        PreviewNode* node;
        QHash<QString, QVariant> inputs;
        QHash<QString, QVariant> outputs;
        QVariant inputImageSize;   // invalid: not set
        QVariant previewImageSize; // invalid: not set
    };
    // A null input picture falls back to the cached full-resolution result, 300 x 200 for the
    // first information node. The second has none, so its input size becomes (0, 0) and its
    // preview stays unset. With a single input value nothing is written, and a node that is no
    // information node gets a preview but no input size.
    const Case cases[] = {
        {"own input", info, {{"image", picture}, {"gain", 100}}, {{"image", picture}}, QSize(5, 4), QSize(5, 4)},
        {"null input, from full resolution", fullInfo, {{"image", nullImage}, {"gain", 100}}, {}, QSize(300, 200),
         QSize(300, 200)},
        {"null input, nothing at full resolution", info, {{"image", nullImage}, {"gain", 100}}, {{"image", QVariant()}},
         QSize(0, 0), QVariant()},
        {"one input value", info, {{"image", picture}}, {{"image", nullImage}}, QVariant(), QVariant()},
        {"not an information node", full, {{"image", picture}, {"gain", 100}}, {{"image", picture}}, QVariant(),
         QSize(5, 4)},
    };
    for (const Case& c : cases) {
        // Both properties still hold sizes from the real renders or the previous case. They are
        // cleared so that the expectation of an unset property means something.
        c.node->setProperty("inputImageSize", QVariant());
        c.node->setProperty("previewImageSize", QVariant());
        Vellora::NodeData data;
        // Only the id, type and values are filled in, and the update rectangles are passed empty.
        // The sizes therefore come from the values given here or from the fallback.
        data.id = c.node->id();
        data.type = c.node->name();
        data.inputs = c.inputs;
        data.outputs = c.outputs;
        director->updatedNode(PixelGraphDirector::ThumbnailLevel, &data, {}, {});
        EXPECT_EQ(c.node->property("inputImageSize"), c.inputImageSize) << c.name;
        EXPECT_EQ(c.node->property("previewImageSize"), c.previewImageSize) << c.name;
    }
}

// Asks for thumbnails of three gain values on two nodes, one rendered at the thumbnail level and
// one at full resolution, and then checks that the cache still holds what it held before.
TEST_F(Director, ChoiceThumbnailsArriveFromTheThumbnailLevelAndFittedFromFullResolution)
{
    PreviewNode* open = openPicture(1200, 800);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    PreviewNode* probe = add(DirectorTypes::Probe);
    PreviewNode* full = add(DirectorTypes::FullResolution);
    link(open, probe);
    link(open, full);
    director->runFullRender();
    ASSERT_TRUE(waitUntil([&] {
        Vellora::NodeData render;
        return cachedOutput(PixelGraphDirector::FullResolutionLevel, full->id()) != nullptr
               && cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()) != nullptr
               && scheduler().QueryNode(PixelGraphDirector::CanvasLevel, renderNode()->id(), render);
    }));
    // Returns the ids as a sorted set, which the std::includes check at the end of the test
    // requires of both ranges.
    const auto cachedAtCanvasLevel = [&] {
        std::vector<Vellora::NodeData> nodes;
        scheduler().Cache().QueryNodes(PixelGraphDirector::CanvasLevel, nodes, false);
        std::set<std::uint64_t> ids;
        for (const Vellora::NodeData& node : nodes)
            ids.insert(node.id);
        return ids;
    };
    const std::set<std::uint64_t> cachedBefore = cachedAtCanvasLevel();
    // Makes sure the set compared later is not empty. An empty set would be included in any other,
    // and the final check would prove nothing.
    ASSERT_EQ(cachedBefore.count(probe->id()), 1u);
    const std::vector<QVariant> gains{25, 50, 100};
    director->generateThumbnails(probe, "gain", gains);
    director->generateThumbnails(full, "gain", gains);
    // The two requests finish independently, so the wait covers both lists. Three gain values must
    // give three thumbnails for each node.
    ASSERT_TRUE(waitUntil([&] {
        return probe->property("thumbnails").toList().size() == 3 && full->property("thumbnails").toList().size() == 3;
    }));
    // Each entry names the field, the position of the value in the request, and the picture size.
    // A picture of 1200 x 800 becomes 182 x 121 in the thumbnail bounds, and the full-resolution
    // node must end with the same size after fitting.
    const QVariantList expected{"gain:0:182x121", "gain:1:182x121", "gain:2:182x121"};
    EXPECT_EQ(probe->property("thumbnails").toList(), expected);
    EXPECT_EQ(full->property("thumbnails").toList(), expected);
    // The render of the choices keeps what the cache held of the others.
    EXPECT_NE(cachedOutput(PixelGraphDirector::FullResolutionLevel, full->id()), nullptr);
    const std::set<std::uint64_t> cachedAfter = cachedAtCanvasLevel();
    // Checks for inclusion and not equality: the render of the choices may add entries to the
    // canvas level, but it must not push out the nodes that were there.
    EXPECT_TRUE(std::includes(cachedAfter.begin(), cachedAfter.end(), cachedBefore.begin(), cachedBefore.end()));
}

// Walks one director through the preview modes in a fixed order. Each step depends on the mode and
// the selection left by the one before, so steps cannot be moved or removed on their own.
TEST_F(Director, PreviewModesChooseTheCanvasNodesAndTheirPictures)
{
    PreviewNode* open = openPicture(300, 200);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    PreviewNode* probe = add(DirectorTypes::Probe);
    probe->setInputValue(static_cast<unsigned long>(probe->inputIndexOfFieldByName("gain")), 50);
    link(open, probe);
    link(probe, renderNode());
    director->runFullRender();
    // The three canvas results are awaited first because the checks below compare sent pictures
    // with cached ones. A mode switch before that could send a picture that is not there yet.
    ASSERT_TRUE(waitUntil([&] {
        Vellora::NodeData render;
        return cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()) != nullptr
               && cachedOutput(PixelGraphDirector::CanvasLevel, open->id()) != nullptr
               && scheduler().QueryNode(PixelGraphDirector::CanvasLevel, renderNode()->id(), render);
    }));
    // Setting the picture was an edit, which selected the node.
    graph.deselectNodes(true);

    QSignalSpy first(director.get(), &PixelGraphDirector::firstRenderUpdated);
    QSignalSpy second(director.get(), &PixelGraphDirector::secondRenderUpdated);
    QSignalSpy both(director.get(), &PixelGraphDirector::bothRendersUpdated);
    QSignalSpy firstTransform(director.get(), &PixelGraphDirector::firstRenderTransformChanged);
    QSignalSpy secondTransform(director.get(), &PixelGraphDirector::secondRenderTransformChanged);
    // Empties all five spies, so that index 0 in the following checks belongs to the step just
    // made.
    const auto clearSpies = [&] {
        for (QSignalSpy* spy : {&first, &second, &both, &firstTransform, &secondTransform})
            spy->clear();
    };

    // Selected, with nothing selected: both canvas images go out empty.
    director->setRenderPreviewMode(PixelGraphDirector::PreviewSelected, false);
    // With nothing selected, the pair goes out in a single signal, and neither of the two
    // single-image signals may be sent along with it.
    ASSERT_EQ(both.count(), 1);
    EXPECT_EQ(first.count() + second.count(), 0);
    // The signal carries two groups of three arguments: picture, changed rectangle and real size.
    // The first group begins at 0 and the second at 3.
    for (int image : {0, 3}) {
        EXPECT_EQ(sizeOf(both[0][image].value<ImagePtr>()), QSize(0, 0));
        EXPECT_TRUE(both[0][image + 1].value<Vellora::Rect>().isInvalid());
        EXPECT_EQ(both[0][image + 2].toSize(), QSize(-1, -1));
    }
    ASSERT_EQ(firstTransform.count(), 1);
    ASSERT_EQ(secondTransform.count(), 1);
    EXPECT_TRUE(seriesOf(firstTransform[0][0]).empty());

    // The selected node's output, then (locked) its input.
    clearSpies();
    graph.selectNodes(std::vector<Vellora::Node*>{probe}, true);
    ASSERT_EQ(first.count(), 1);
    // Compares pointers and not pixels, so the canvas must have been sent the very picture that
    // the cache holds for the probe.
    EXPECT_EQ(first[0][0].value<ImagePtr>(), cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()));
    EXPECT_EQ(first[0][2].toSize(), QSize(300, 200));
    clearSpies();
    director->setRenderPreviewMode(PixelGraphDirector::PreviewSelected, false);
    // Asking again for the mode and lock state already in force must send nothing.
    EXPECT_EQ(first.count() + second.count() + both.count() + firstTransform.count(), 0);
    director->setRenderPreviewMode(PixelGraphDirector::PreviewSelected, true);
    ASSERT_EQ(first.count(), 1);
    // With the lock on, the selected probe shows its input, which is the output of the open node
    // linked to it.
    EXPECT_EQ(first[0][0].value<ImagePtr>(), cachedOutput(PixelGraphDirector::CanvasLevel, open->id()));
    EXPECT_EQ(first[0][2].toSize(), QSize(300, 200));

    // Two images, then back to one: the second goes away with size (0, 0).
    clearSpies();
    director->setRenderPreviewMode(PixelGraphDirector::PreviewSelectedAndPrimary, false);
    ASSERT_EQ(both.count(), 1);
    EXPECT_EQ(both[0][0].value<ImagePtr>(), cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()));
    // The primary mark is on the render node, which shows its input. That input is the probe's
    // output, so both halves of the signal carry the same picture.
    EXPECT_EQ(both[0][3].value<ImagePtr>(), cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()));
    clearSpies();
    director->setRenderPreviewMode(PixelGraphDirector::PreviewPrimary, false);
    ASSERT_EQ(second.count(), 1);
    EXPECT_EQ(sizeOf(second[0][0].value<ImagePtr>()), QSize(0, 0));
    EXPECT_TRUE(second[0][1].value<Vellora::Rect>().isInvalid());
    // The image that goes away reports a real size of (0, 0), while an empty selection above
    // reported (-1, -1). The two cases can be told apart by this value.
    EXPECT_EQ(second[0][2].toSize(), QSize(0, 0));
    ASSERT_EQ(secondTransform.count(), 1);
    EXPECT_TRUE(seriesOf(secondTransform[0][0]).empty());
    // Primary is the render node, which shows its input.
    ASSERT_EQ(first.count(), 1);
    EXPECT_EQ(first[0][0].value<ImagePtr>(), cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()));
}

// Calls findNodeUpdateRect directly with made-up rectangles. It shows which of the two maps is
// read for each node and which rectangles are turned into an invalid one.
TEST_F(Director, ChangedRegionsOfTheShownPicture)
{
    PreviewNode* probe = add(DirectorTypes::Probe);
    PreviewNode* render = renderNode();
    // The two rectangles differ in all four edges, so picking the wrong map would fail each of the
    // comparisons below.
    const Vellora::Rect outputRect(2, 3, 10, 20);
    const Vellora::Rect inputRect(1, 1, 5, 5);
    struct Case {
        const char* name;
        PreviewNode* node;
        bool showInput;
        Vellora::FieldUpdateRectMap inputs;
        Vellora::FieldUpdateRectMap outputs;
        Vellora::Rect expected;
    };
    // The probe reads the output map unless it is locked to its input, while the render node reads
    // the input map even without the lock. Only the entry named image counts: a region for mask
    // gives an invalid rectangle, as do a missing node and a rectangle without width or height.
    const Case cases[] = {
        {"output", probe, false, {{"image", inputRect}}, {{"image", outputRect}}, outputRect},
        {"locked to the input", probe, true, {{"image", inputRect}}, {{"image", outputRect}}, inputRect},
        {"render node shows its input", render, false, {{"image", inputRect}}, {{"image", outputRect}}, inputRect},
        {"no image region", probe, false, {}, {{"mask", outputRect}}, Vellora::Rect::invalid()},
        {"zero width", probe, false, {}, {{"image", Vellora::Rect(4, 4, 0, 9)}}, Vellora::Rect::invalid()},
        {"zero height", probe, false, {}, {{"image", Vellora::Rect(4, 4, 9, 0)}}, Vellora::Rect::invalid()},
        {"no node", nullptr, false, {}, {{"image", outputRect}}, Vellora::Rect::invalid()},
    };
    for (const Case& c : cases) {
        // The lock is not a parameter of findNodeUpdateRect but part of the director's state, so
        // it has to be set before each call.
        director->setRenderPreviewMode(PixelGraphDirector::PreviewPrimary, c.showInput);
        const Vellora::Rect rect = director->findNodeUpdateRect(c.node, c.inputs, c.outputs);
        EXPECT_EQ(rect.left(), c.expected.left()) << c.name;
        EXPECT_EQ(rect.top(), c.expected.top()) << c.name;
        EXPECT_EQ(rect.right(), c.expected.right()) << c.name;
        EXPECT_EQ(rect.bottom(), c.expected.bottom()) << c.name;
    }
    // Pictures are never null.
    EXPECT_NE(director->findNodePreviewImage(nullptr, nullptr, false), nullptr);
    // Carries an id but no outputs, so the lookup finds no picture in the data and still has to
    // return a non-null pointer.
    Vellora::NodeData empty;
    empty.id = probe->id();
    EXPECT_NE(director->findNodePreviewImage(probe, &empty, false), nullptr);
}

// Runs a sequence of mark changes on two probes and the render node, and after each one compares
// the director's ids with the emblems shown in the headers.
TEST_F(Director, MarksMoveBetweenNodesAndFallBackToTheRenderNode)
{
    PreviewNode* x = add(DirectorTypes::Probe);
    PreviewNode* y = add(DirectorTypes::Probe);
    PreviewNode* render = renderNode();
    QSignalSpy canvas(director.get(), &PixelGraphDirector::firstRenderUpdated);
    using E = PreviewNode::Emblem;
    // One action and the full state expected after it. The steps build on each other, so a new
    // step needs the marks left by the previous one as its starting point.
    struct Step {
        const char* name;
        std::function<void()> act;
        PreviewNode* primary;
        PreviewNode* secondary;
        E x, y, render;
    };
    // A mark that a node gives up goes to the render node. When X drops secondary while holding
    // both, X keeps primary and the render node turns secondary. When Y takes both, X and the
    // render node are left with none.
    const Step steps[] = {
        {"X takes primary", [&] { x->toggleEmblemPrimary(); }, x, render, E::EmblemPrimary, E::EmblemNone,
         E::EmblemSecondary},
        {"Y takes primary from X", [&] { y->toggleEmblemPrimary(); }, y, render, E::EmblemNone, E::EmblemPrimary,
         E::EmblemSecondary},
        {"Y gives primary back", [&] { y->toggleEmblemPrimary(); }, render, render, E::EmblemNone, E::EmblemNone,
         E::EmblemPrimaryAndSecondary},
        {"X takes secondary", [&] { x->toggleEmblemSecondary(); }, render, x, E::EmblemSecondary, E::EmblemNone,
         E::EmblemPrimary},
        {"X adds primary", [&] { x->toggleEmblemPrimary(); }, x, x, E::EmblemPrimaryAndSecondary, E::EmblemNone,
         E::EmblemNone},
        {"X drops secondary", [&] { x->toggleEmblemSecondary(); }, x, render, E::EmblemPrimary, E::EmblemNone,
         E::EmblemSecondary},
        {"Y takes both at once",
         [&] {
             // A toggle changes one mark at a time. Here both are set in a single change and the
             // director is told once by hand, so the step still counts as one canvas update.
             y->setEmblem(E::EmblemPrimaryAndSecondary, true);
             director->nodeEmblemChanged(y, E::EmblemPrimaryAndSecondary);
         },
         y, y, E::EmblemNone, E::EmblemPrimaryAndSecondary, E::EmblemNone},
        {"Y loses both",
         [&] {
             y->setEmblem(E::EmblemNone, true);
             director->nodeEmblemChanged(y, E::EmblemNone);
         },
         render, render, E::EmblemNone, E::EmblemNone, E::EmblemPrimaryAndSecondary},
    };
    for (const Step& step : steps) {
        // Cleared before each action, so the count checked at the end of the loop belongs to this
        // step alone.
        canvas.clear();
        step.act();
        EXPECT_EQ(director->primaryNodeId(), step.primary->id()) << step.name;
        EXPECT_EQ(director->secondaryNodeId(), step.secondary->id()) << step.name;
        EXPECT_EQ(x->emblem(), step.x) << step.name;
        EXPECT_EQ(y->emblem(), step.y) << step.name;
        EXPECT_EQ(render->emblem(), step.render) << step.name;
        // The canvas follows at once.
        EXPECT_EQ(canvas.count(), 1) << step.name;
    }
    // Nothing moves while a document loads.
    director->setLoading(true);
    // The last step left both marks on the render node. The toggle on X would move primary if the
    // document were not loading.
    x->toggleEmblemPrimary();
    EXPECT_EQ(director->primaryNodeId(), render->id());
}

// Selects four nodes, three of them protected for different reasons, and flushes the selection.
// The cache entries left at the canvas level show which nodes were spared.
TEST_F(Director, DisplayedAndSelectedNodesAreNotFlushed)
{
    std::vector<PreviewNode*> probes;
    for (int i = 0; i < 4; ++i)
        probes.push_back(add(DirectorTypes::Probe, QPointF(200 * i, 0)));
    // All four outputs must be present first. Otherwise a missing output after the flush could
    // simply mean that the node had not been rendered yet.
    ASSERT_TRUE(waitUntil([&] {
        for (PreviewNode* probe : probes)
            if (!scheduler().Cache().IsNodeOutputAvailable(PixelGraphDirector::CanvasLevel, probe->id()))
                return false;
        return true;
    }));
    probes[0]->toggleEmblemPrimary();
    probes[1]->toggleEmblemSecondary();
    // The order of the list matters: probe 2 comes first and so becomes the first selected node.
    // Probe 0 has the primary mark, probe 1 the secondary, and probe 3 has nothing that protects
    // it.
    graph.selectNodes(std::vector<Vellora::Node*>{probes[2], probes[3], probes[0], probes[1]}, true);
    ASSERT_EQ(graph.firstSelectedNode(), probes[2]);

    director->flushSelectedNodesCache();
    // The expected value is i != 3, so outputs 0, 1 and 2 must still be available and output 3
    // must be gone.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(scheduler().Cache().IsNodeOutputAvailable(PixelGraphDirector::CanvasLevel, probes[i]->id()), i != 3)
            << i;
    // The flushed node comes back once it is shown again.
    graph.deselectNodes(true);
    // Selecting the flushed node is the sole action here. Its output must return without an
    // explicit request for a render.
    graph.selectNodes(std::vector<Vellora::Node*>{probes[3]}, true);
    EXPECT_TRUE(waitUntil(
        [&] { return scheduler().Cache().IsNodeOutputAvailable(PixelGraphDirector::CanvasLevel, probes[3]->id()); }));
}

// Reads the filter number that the probe reports in its outputs at both preview levels, before and
// after the settings change.
TEST_F(Director, InterpolationSettingsChooseTheMethodOfThePreviewLevels)
{
    PreviewNode* probe = add(DirectorTypes::Probe);
    // Packs both levels into one point, with the thumbnail as x and the canvas as y. (-1, -1) is
    // returned while either result is missing from the cache.
    const auto filters = [&] {
        Vellora::NodeData thumbnail, canvas;
        if (!scheduler().QueryNode(PixelGraphDirector::ThumbnailLevel, probe->id(), thumbnail)
            || !scheduler().QueryNode(PixelGraphDirector::CanvasLevel, probe->id(), canvas))
            return QPoint(-1, -1);
        return QPoint(thumbnail.outputs.value("filter", -1).toInt(), canvas.outputs.value("filter", -1).toInt());
    };
    // Absent settings: nearest neighbour on both.
    ASSERT_TRUE(waitUntil([&] { return filters() != QPoint(-1, -1); }));
    EXPECT_EQ(filters(), QPoint(0, 0));

    QSettings settings;
    settings.setValue("settings/performance/interpolation/thumbnail", "Bicubic");
    settings.setValue("settings/performance/interpolation/canvas", "Bilinear");
    // Writes the values to permanent storage before the director reads its settings again.
    settings.sync();
    director->reloadInterpolationSettings();
    // No input of the probe changes here, so the new numbers depend on the reload rendering the
    // nodes again. The thumbnail level reports 2 for Bicubic and the canvas level 1 for Bilinear.
    EXPECT_TRUE(waitUntil([&] { return filters() == QPoint(2, 1); }));
}

// First counts how often each kind of node is told to reload its profiles, then checks with a real
// profile that a reload makes a new entry available for choosing.
TEST_F(Director, ColourProfileRowsRefreshOnlyInColourProfileAwareNodes)
{
    std::vector<PreviewNode*> nodes{add(DirectorTypes::Probe), add(DirectorTypes::Information),
                                    add(DirectorTypes::FullResolution), add(DirectorTypes::ProfileAware),
                                    add(DirectorTypes::ProfileAware)};
    // Called twice on purpose of counting: the profile-aware nodes must reach 2, one for each
    // call, and the other three kinds must stay at 0.
    director->reloadColorManagementSettings();
    director->reloadColorManagementSettings();
    const std::vector<int> expected{0, 0, 0, 2, 2};
    for (std::size_t i = 0; i < nodes.size(); ++i)
        EXPECT_EQ(nodes[i]->property("profileReloads").toInt(), expected[i]) << i;

    // The core Color Profile node's row learns a profile the user added
    // (an RGB profile of icc-profiles-free, written to the user's directory).
    const std::vector<unsigned char> bytes = ReadFileBytes("/usr/share/color/icc/LStar-RGB.icc");
    if (bytes.empty())
        GTEST_SKIP() << "icc-profiles-free is not installed";
    PreviewNode* colorProfile = add(CoreType("colorprofile"));
    // Finds the profile row among the child items, as the node offers no direct access here. If
    // there were several, the last one would be taken.
    Vellora::ColorProfileField* row = nullptr;
    for (QGraphicsItem* item : colorProfile->childItems())
        if (auto* candidate = dynamic_cast<Vellora::ColorProfileField*>(item))
            row = candidate;
    ASSERT_NE(row, nullptr);
    ColorProfileHash hash{};
    // Adds the profile to the user's set and receives its hash, which is the key used to choose it
    // in the row.
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(bytes, Vellora::ColorManager::ColorProfile::User, &hash));
    // A hash the row does not list cannot be chosen.
    const QByteArray key = Vellora::ColorProfileHashToQByteArray(hash);
    row->setValueByHash(key);
    // The profile is already registered at this point, but the row still works with its old list.
    // The choice must be refused until the reload below.
    EXPECT_NE(row->hashValue(), key);
    director->reloadColorManagementSettings();
    // The same call as before the reload. It succeeds now because the row has read the list of
    // profiles again.
    row->setValueByHash(key);
    EXPECT_EQ(row->hashValue(), key);
}

// Uses the open node as a geometry node and the probe as an ordinary one. The counter
// geometryUpdates on the two probes shows who was told in each case.
TEST_F(Director, AnEditRendersSelectsAndTellsGeometryDependents)
{
    PreviewNode* open = openPicture(300, 200);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    PreviewNode* probe = add(DirectorTypes::Probe);
    PreviewNode* other = add(DirectorTypes::Probe);
    link(open, probe);
    link(probe, renderNode());
    graph.selectNodes(std::vector<Vellora::Node*>{other}, true);
    QSignalSpy edited(director.get(), &PixelGraphDirector::selectedNodeEdited);
    QSignalSpy canvas(director.get(), &PixelGraphDirector::firstRenderUpdated);

    // A geometry node has every other node of the pass told, not itself.
    director->nodeEditedEvent(open);
    // The edit moves the selection from the other probe to the edited node.
    EXPECT_EQ(graph.selectedNodes(), std::vector<Vellora::Node*>{open});
    EXPECT_EQ(probe->property("geometryUpdates").toInt(), 1);
    // This probe has no link to the open node and is told all the same, so the notice is not
    // limited to nodes downstream.
    EXPECT_EQ(other->property("geometryUpdates").toInt(), 1);
    // With itself included when asked.
    director->notifyNodeDependentsInputGeometryChanged(probe, false, true);
    EXPECT_EQ(probe->property("geometryUpdates").toInt(), 2);
    EXPECT_EQ(other->property("geometryUpdates").toInt(), 2);
    // Still one signal: telling the dependents directly, as done above, is not an edit and
    // announces nothing.
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited[0][0].value<Vellora::Node*>(), open);

    // Other nodes tell nobody; the edit reaches the canvas.
    probe->setInputValue(static_cast<unsigned long>(probe->inputIndexOfFieldByName("gain")), 40);
    director->nodeEditedEvent(probe);
    // The counters stay at 2, the value from the two notices before, because an edit of the probe
    // does not start a geometry pass.
    EXPECT_EQ(probe->property("geometryUpdates").toInt(), 2);
    EXPECT_EQ(other->property("geometryUpdates").toInt(), 2);
    EXPECT_EQ(graph.selectedNodes(), std::vector<Vellora::Node*>{probe});
    // Earlier signals may carry a picture from before the edit finished. The wait therefore ends
    // when the last one sent is the cached output and no dirty regions remain at the canvas level.
    EXPECT_TRUE(waitUntil([&] {
        return !canvas.isEmpty() && canvas.last()[0].value<ImagePtr>()
               && canvas.last()[0].value<ImagePtr>() == cachedOutput(PixelGraphDirector::CanvasLevel, probe->id())
               && scheduler().Cache().QueryNodeDirtyRegions(PixelGraphDirector::CanvasLevel).empty();
    }));

    // Nothing while loading.
    director->setLoading(true);
    director->nodeEditedEvent(other);
    // The two signals are those for the open node and the probe. The edit made while loading adds
    // no third one and leaves the selection alone.
    EXPECT_EQ(edited.count(), 2);
    EXPECT_EQ(graph.selectedNodes(), std::vector<Vellora::Node*>{probe});
}

// Checks what is sent out when a node becomes the first selected one, and what is sent when the
// selection is emptied.
TEST_F(Director, SelectionSendsTheNodeItsTransformsAndItsInputImages)
{
    PreviewNode* open = openPicture(300, 200);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    PreviewNode* probe = add(DirectorTypes::Probe);
    link(open, probe);
    link(probe, renderNode());
    director->runFullRender();
    ASSERT_TRUE(waitUntil([&] { return cachedOutput(PixelGraphDirector::CanvasLevel, probe->id()) != nullptr; }));

    // Starts from an empty selection, made before the spies are attached, so that selecting the
    // probe is a real change and gives exactly one signal.
    graph.deselectNodes(true);
    QSignalSpy selected(director.get(), &PixelGraphDirector::selectedFirstNodeChanged);
    QSignalSpy inputs(director.get(), &PixelGraphDirector::selectedFirstNodeInputImagesChanged);
    graph.selectNodes(std::vector<Vellora::Node*>{probe}, true);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected[0][0].value<std::uint64_t>(), probe->id());
    // From the selected node to the canvas node (the render node).
    EXPECT_FALSE(seriesOf(selected[0][1]).empty());
    ASSERT_EQ(inputs.count(), 1);
    const auto images = inputs[0][0].value<QHash<QString, ImagePtr>>();
    // The probe also has a gain input, but the map holds picture inputs alone, so image must be
    // its single key.
    EXPECT_EQ(images.keys(), QStringList{"image"});
    // A picture of 300 x 200 already fits into the 640 x 480 of the canvas level and is not
    // enlarged.
    EXPECT_EQ(sizeOf(images.value("image")), QSize(300, 200));

    graph.deselectNodes(true);
    ASSERT_EQ(selected.count(), 2);
    // The id 0 stands for no selected node, and it comes with an empty transform series.
    EXPECT_EQ(selected[1][0].value<std::uint64_t>(), 0u);
    EXPECT_TRUE(seriesOf(selected[1][1]).empty());
    // Still the one signal from the selection. Emptying the selection sends no input pictures.
    EXPECT_EQ(inputs.count(), 1);
}

// Compares the overlay text of a full-resolution node, the node feeding it and a flushed render
// node, so that both answers of the Yes and No lines appear.
TEST_F(Director, TheDebugOverlayLabelsEveryNode)
{
    PreviewNode* open = openPicture(300, 200);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    PreviewNode* full = add(DirectorTypes::FullResolution);
    link(open, full);
    director->runFullRender();
    ASSERT_TRUE(waitUntil([&] { return cachedOutput(PixelGraphDirector::FullResolutionLevel, full->id()) != nullptr; }));
    // The render node flushed: the marks go elsewhere and the first selected
    // node is another one, so that nothing protects it.
    full->toggleEmblemPrimary();
    full->toggleEmblemSecondary();
    graph.deselectNodes(true);
    // The open node comes first in the list and is protected as the first selected one. The render
    // node comes second and has lost both marks, so the flush takes it.
    graph.selectNodes(std::vector<Vellora::Node*>{open, renderNode()}, true);
    director->flushSelectedNodesCache();
    // Called after the flush, since the text describes the cache as it is at this moment.
    director->displayNodeDebugInfo();
    // Returns the text of the first text item among the node's children, or an empty string if
    // there is none, which then fails the checks below with readable output.
    const auto textOf = [](Vellora::Node* node) {
        for (QGraphicsItem* child : node->childItems())
            if (auto* text = dynamic_cast<QGraphicsTextItem*>(child))
                return text->toPlainText();
        return QString();
    };
    const QString fullText = textOf(full);
    // The memory line follows from the picture: 480000 bytes / 1024 = 468.75 KB. A copy held at a
    // second level would raise the figure.
    for (const QString& line :
         {QStringLiteral("ID: %1").arg(full->id()), QStringLiteral("Require Full: Yes"), QStringLiteral("Flushed: No"),
          QStringLiteral("Time:"), QStringLiteral("Input"), QStringLiteral("Output"), QStringLiteral("300x200"),
          // 300 x 200 x 8 bytes, at full resolution only.
          QStringLiteral("Memory: 468.75 KB"), QStringLiteral("Cache Rating: ")})
        EXPECT_TRUE(fullText.contains(line)) << line.toStdString() << "\n" << fullText.toStdString();
    // Upstream of a full-resolution node renders at full resolution too.
    EXPECT_TRUE(textOf(open).contains("Require Full: Yes")) << textOf(open).toStdString();
    const QString renderText = textOf(renderNode());
    EXPECT_TRUE(renderText.contains("Require Full: No")) << renderText.toStdString();
    EXPECT_TRUE(renderText.contains("Flushed: Yes")) << renderText.toStdString();
    // The render node holds no image output.
    EXPECT_TRUE(renderText.contains("Memory: 0 bytes")) << renderText.toStdString();
    // For this flushed node without an image output, the rating line is left out altogether
    // instead of being shown with a zero.
    EXPECT_FALSE(renderText.contains("Cache Rating"));
}

// Holds a render in the middle of an order, piles up further requests and then destroys the
// director. Its destructor has to stop the running task and return without any of its slots acting
// on what is still queued.
TEST_F(Director, DestroyedMidOrderItWaitsForTheRunningTaskAndRunsNoSlot)
{
    // A node whose runs are held until their order is stopped.
    const QString gateType = QStringLiteral("vellora.test.node.directorgate");
    // Registers a node type whose run first waits in the gate and then passes its input picture
    // on. The status handed to hold lets the wait notice that the order was stopped.
    PixelNodeEngine::Get()->RegisterNode(
        gateType, "Test", "Gate", 0, [] { return new SampleNode; },
        [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus& status) {
            Gate::get().hold(status);
            p.node->outputs.insert(QStringLiteral("image"), p.node->inputs.value(QStringLiteral("image")));
        },
        nullptr, nullptr);
    // Closed before the gate node is added, so that the first run of that node is already held.
    Gate::get().close();

    PreviewNode* probe = add(DirectorTypes::Probe);
    Vellora::Node* gate = director->addNode(gateType, nullptr);
    ASSERT_NE(gate, nullptr);
    link(probe, gate);
    link(gate, renderNode());
    director->runFullRender();
    // The orders before it finish through the event loop, which runs meanwhile.
    ASSERT_TRUE(Gate::get().waitEntered());

    // Requests pending behind the held order, and results queued for the
    // director that no slot may take any more.
    director->runNodeUpdateRender(probe);
    // These requests wait behind the held order. The thumbnails asked for here must never arrive,
    // which the check of the thumbnails property confirms at the end.
    director->generateThumbnails(probe, "gain", {50, 100});
    director->runFullRender(QSize(800, 600));
    // Set after the requests, because those may change the previews themselves. A slot that still
    // ran during destruction would replace the (9, 9) or fill in the thumbnails.
    probe->setProperty("previewImageSize", QSize(9, 9));
    probe->setProperty("thumbnails", QVariant());
    int signalsAfter = 0;
    // A receiver of its own, apart from the director, so that a signal sent while the director is
    // being destroyed would still be counted.
    QObject witness;
    QObject::connect(director.get(), &PixelGraphDirector::renderProgressChanged, &witness, [&] { ++signalsAfter; });
    QObject::connect(director.get(), &PixelGraphDirector::firstRenderUpdated, &witness, [&] { ++signalsAfter; });
    // The gate is shared by the whole process, so the count may already include earlier runs. The
    // test compares the difference and not the total.
    const int cancelledBefore = Gate::get().cancelledRuns();

    director.reset();
    // Checked right after the reset with no event processing in between. The held run must have
    // been cancelled and finished before the destructor returned.
    EXPECT_EQ(Gate::get().cancelledRuns(), cancelledBefore + 1);
    EXPECT_EQ(signalsAfter, 0);
    EXPECT_EQ(probe->property("previewImageSize").toSize(), QSize(9, 9));
    EXPECT_FALSE(probe->property("thumbnails").isValid());
    // The graph lives on without its director.
    EXPECT_EQ(graph.nodes().size(), 3u);
}

// A director that goes takes the menus of its nodes' output anchors along:
// they would announce to nobody, and the scene, which outlives the director
// in the window, looks through all its event filters for every item it
// removes. A right-click on such an anchor reaches the node's own menu.
TEST_F(Director, ADirectorThatGoesTakesItsAnchorMenusAlong)
{
    // The node gets its anchor menu while the director exists. The node and its anchor belong to
    // the graph and stay usable after the reset below.
    PreviewNode* node = add(DirectorTypes::Probe);
    Vellora::Anchor* output = node->outputAnchorOfFieldByName(QStringLiteral("image"));
    ASSERT_NE(output, nullptr);
    director.reset();

    // Has to exist before the click, since it records the entries of the menu that the click
    // opens.
    MenuAnswer menus;
    RightClick(scene, output->sceneBoundingRect().center());
    // Lets events that the click left in the queue run before the recorded entries are compared.
    QCoreApplication::processEvents();
    // The list must match exactly: these two entries come from the node's own menu, and any
    // further one would mean that an anchor menu had been left behind.
    EXPECT_EQ(menus.entries, (QStringList{"Primary Preview", "Secondary Preview"}));
}
