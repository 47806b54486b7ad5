// Building work orders from snapshots: full renders, updates, the
// full-resolution rule with its redirects to level 0, level sizes and scales,
// pruned and cacheless orders, groups and cycles. Orders are run by a real
// worker and handed back, as the scheduler will.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/engine/PixelControllerWorker.h"
#include "tests/app/engine/WorkerFixtures.h"
#include "tests/app/snapshot/SnapshotGroups.h"
#include "tests/support/StandardOutputCapture.h"

namespace {

using Vellora::FieldUpdateRectMap;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::imageOf;
using VelloraTest::taskIds;
using VelloraTest::TestTypes::Blur;
using VelloraTest::TestTypes::KeepState;
using VelloraTest::TestTypes::Mirror;
using VelloraTest::TestTypes::Render;
using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;
using WorkOrder = PixelController::WorkOrder;
using Ids = std::vector<std::uint64_t>;

// The node editor's levels: full resolution, 182 x 182 and 640 x 480.
class Orders : public ::testing::Test {
protected:
    // Two AddLevel calls give three levels: level 0, at full resolution, exists from the start, so
    // the 182 x 182 level has index 1 and the 640 x 480 level index 2. The tests below rely on
    // these indices.
    Orders()
    {
        VelloraTest::registerTestNodeTypes();
        controller.AddLevel(QSize(182, 182));
        controller.AddLevel(QSize(640, 480));
    }

    // image-open (1) -> `middle` (2) -> render (3), from a stored 800 x 600 PNG.
    void openMiddleRender(const QString& middle)
    {
        // ASSERT_NE returns from the function it stands in, which is why this helper has to return
        // void. It leaves only the helper, not the test that called it.
        const Vellora::ResourceId picture = VelloraTest::storedPicture(800, 600);
        ASSERT_NE(picture.value, 0u) << "ImageMagick's convert is needed";
        VelloraTest::addOpen(state, 1, picture);
        VelloraTest::addNode(state, 2, middle).inputs.insert("radius", 3);
        VelloraTest::addNode(state, 3, Render);
        VelloraTest::connect(state, 1, 2);
        VelloraTest::connect(state, 2, 3);
    }

    // Runs the order to its end and hands it back, caching what finished.
    void run(WorkOrder& order)
    {
        // The worker must finish before the order is handed back, because the controller caches
        // results from the finished tasks. Tests that inspect the tasks' own nodes, or that stop
        // an order early, make these two calls themselves.
        VelloraTest::runOrder(order);
        controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
    }

    PixelControllerCache& cache() { return controller.writableCache(); }

    // Looks at level 0 as well as the reduced ones. Tests may call it before an order has run: the
    // dirty regions are taken over when the order is built, not when it completes.
    bool dirtAnywhere()
    {
        for (std::uint32_t level = 0; level < cache().LevelCount(); ++level)
            if (!cache().QueryNodeDirtyRegions(level).empty())
                return true;
        return false;
    }

    // The snapshot belongs to the test, which edits it between orders. The controller's cache
    // lives on from one order to the next, so a second order in the same test shows what is
    // reused.
    NodeNetwork::State state;
    VelloraTest::TestController controller;
};

} // namespace

// Nothing here needs full resolution, so level 0 stays in the order with no tasks and both reduced
// levels render the whole chain. Keeping the empty entry lets a level's index double as its
// position in order.levels.
TEST_F(Orders, ARenderFillsTheReducedLevels)
{
    openMiddleRender(Blur);
    WorkOrder order = controller.Render(state);
    ASSERT_EQ(order.levels.size(), 3u);
    const Level& zero = order.levels[0];
    EXPECT_TRUE(zero.tasks.empty());
    EXPECT_TRUE(zero.fullResolution);
    // A size of -1 x -1 sets no bound on the level, and goes with a scale of 1.
    EXPECT_EQ(zero.targetRenderSize, QSize(-1, -1));
    EXPECT_EQ(zero.targetRenderScale, 1.0f);
    for (std::uint32_t index : {1u, 2u}) {
        const Level& level = order.levels[index];
        EXPECT_EQ(level.index, index);
        EXPECT_FALSE(level.fullResolution);
        EXPECT_EQ(level.filterMethod, Vellora::NearestNeighbor);
        EXPECT_EQ(taskIds(level), Ids({1, 2, 3}));
        EXPECT_EQ(level.state->connections.size(), 2u);
    }
    EXPECT_EQ(order.levels[1].targetRenderSize, QSize(182, 182));
    // The 800 x 600 picture gives 182 / 800 = 0.2275 by width and 182 / 600 = 0.303 by height; the
    // smaller one is used so that both sides fit. At 640 x 480 both sides give 0.8.
    EXPECT_FLOAT_EQ(order.levels[1].targetRenderScale, 182.0f / 800.0f);
    EXPECT_FLOAT_EQ(order.levels[2].targetRenderScale, 0.8f);
    // Checked before the order runs: building it has already cleared the dirty marks, and the
    // snapshot's connections are in the cache by then too.
    EXPECT_FALSE(dirtAnywhere());
    std::vector<NodeNetwork::State::Connection> stored;
    cache().QueryConnections(stored);
    EXPECT_EQ(stored, state.connections);

    run(order);
    Vellora::NodeData blur;
    ASSERT_TRUE(controller.cache().QueryNode(2, 2, blur));
    const ImagePtr canvasPicture = imageOf(blur.outputs.value("image"));
    ASSERT_TRUE(canvasPicture);
    EXPECT_EQ(canvasPicture->width, 640u);
    EXPECT_EQ(canvasPicture->height, 480u);
    float scale = 0.0f;
    ASSERT_TRUE(controller.cache().QueryTargetRenderScale(2, scale));
    EXPECT_FLOAT_EQ(scale, 0.8f);
}

// With a NODE_REQUIRE_FULL node in the middle, it and its source render at
// level 0; the render node at the other levels takes its input from there.
TEST_F(Orders, FullResolutionNodesRenderAtLevelZeroAndFeedTheOthers)
{
    openMiddleRender(Mirror);
    WorkOrder order = controller.Render(state);
    EXPECT_EQ(taskIds(order.levels[0]), Ids({1, 2}));
    // Tasks are listed upstream first, so the mirror comes second, after its source.
    const Task& mirror = order.levels[0].tasks[1];
    ASSERT_EQ(mirror.outputDependencies.size(), 2u);
    EXPECT_EQ(mirror.consumerCount, 2u);
    for (std::uint32_t index : {1u, 2u}) {
        const Level& level = order.levels[index];
        ASSERT_EQ(taskIds(level), Ids({3}));
        const Task& render = level.tasks[0];
        // A link across levels is not an input dependency. It is recorded twice: as a parent
        // (level 0, node 2) on the render task, and as an output dependency on the mirror task
        // that names the level, node and field to fill.
        EXPECT_TRUE(render.inputDependencies.empty());
        ASSERT_EQ(render.parents.size(), 1u);
        EXPECT_EQ(render.parents[0].level, 0u);
        EXPECT_EQ(render.parents[0].nodeId, 2u);
        // The mirror has one output dependency for each reduced level, in level order, so entry 0
        // belongs to level 1 and entry 1 to level 2.
        const Task::OutputDependency& dependency = mirror.outputDependencies[index - 1];
        EXPECT_EQ(dependency.level, index);
        EXPECT_EQ(dependency.consumer, render.node);
        EXPECT_EQ(dependency.inputField, "image");
        EXPECT_EQ(dependency.outputField, "image");
    }

    // Run without handing the order back yet, so that the picture delivered to the render task's
    // node can be read from the order itself.
    VelloraTest::runOrder(order);
    const ImagePtr thumbnail = imageOf(order.levels[1].tasks[0].node->inputs.value("image"));
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->width, 182u);
    // The mirror's full-size picture is scaled down on its way to level 1: 800 x 0.2275 = 182 and
    // 600 x 0.2275 = 136.5, of which the fraction is dropped.
    EXPECT_EQ(thumbnail->height, 136u);
    controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
    Vellora::NodeData cached;
    EXPECT_TRUE(controller.cache().QueryNode(0, 2, cached));
    // The mirror is cached only at the level where it ran; the reduced levels get its picture
    // through their consumers' inputs.
    EXPECT_FALSE(controller.cache().QueryNode(1, 2, cached));

    // Next time the mirror's result comes from the cache through a pseudo-task.
    WorkOrder update = controller.UpdateRender(state, 3, {});
    ASSERT_EQ(update.levels[0].tasks.size(), 1u);
    const Task& pseudo = update.levels[0].tasks[0];
    // The suffix on the type marks a task that only passes on a cached result. Its output is
    // already in place when the order is built, and it still counts one consumer per reduced
    // level.
    EXPECT_EQ(pseudo.node->type, Mirror + "__no-op");
    EXPECT_EQ(pseudo.consumerCount, 2u);
    EXPECT_TRUE(imageOf(pseudo.node->outputs.value("image")));
    run(update);
    ASSERT_TRUE(controller.cache().QueryNode(0, 2, cached));
    EXPECT_EQ(cached.type, Mirror) << "pseudo-tasks are never stored";
    Vellora::NodeData render;
    ASSERT_TRUE(controller.cache().QueryNode(2, 3, render));
    EXPECT_EQ(imageOf(render.inputs.value("image"))->width, 640u);

    // With the mirror's pictures flushed it runs again, from the cached source.
    controller.FlushNode(2);
    WorkOrder again = controller.UpdateRender(state, 3, {});
    ASSERT_EQ(taskIds(again.levels[0]), Ids({2}));
    EXPECT_EQ(again.levels[0].tasks[0].node->type, Mirror);
    EXPECT_EQ(again.levels[0].tasks[0].outputDependencies.size(), 2u);
}

// The update starts at the blur, so image-open gets no task and its cached output at each level
// becomes the blur's input.
TEST_F(Orders, AnUpdateRendersTheNodeAndWhatFollowsWithTheRegion)
{
    openMiddleRender(Blur);
    WorkOrder order = controller.Render(state);
    run(order);

    const FieldUpdateRectMap region{{"image", Rect(0, 0, 100, 100)}};
    WorkOrder update = controller.UpdateRender(state, 2, region);
    EXPECT_TRUE(update.levels[0].tasks.empty());
    for (std::uint32_t index : {1u, 2u}) {
        const Level& level = update.levels[index];
        ASSERT_EQ(taskIds(level), Ids({2, 3}));
        // The region is passed on as given at both levels, 100 x 100 even where the scale is
        // 0.2275; building the order does not convert it to the level's pixels. The node
        // downstream starts with no region of its own.
        EXPECT_EQ(level.tasks[0].inputUpdateRects, region);
        EXPECT_TRUE(level.tasks[1].inputUpdateRects.isEmpty());
        QVariant open;
        ASSERT_TRUE(controller.cache().QueryNodeOutputValue(index, 1, "image", open));
        EXPECT_EQ(imageOf(level.tasks[0].node->inputs.value("image")), imageOf(open));
    }
    EXPECT_FALSE(dirtAnywhere());
}

// Connecting a full-resolution node below the blur moves the blur and its
// source to level 0 at the next update, whichever node it is for.
TEST_F(Orders, ANewFullResolutionNodeDownstreamMovesItsUpstreamToLevelZero)
{
    openMiddleRender(Blur);
    WorkOrder order = controller.Render(state);
    run(order);

    VelloraTest::addNode(state, 4, Mirror);
    VelloraTest::connect(state, 2, 4);
    WorkOrder update = controller.UpdateRender(state, 3, {});
    // The old entries are dropped from the reduced levels as soon as the update is built, before
    // anything has run.
    for (std::uint32_t index : {1u, 2u}) {
        NodeData gone;
        EXPECT_FALSE(controller.cache().QueryNode(index, 1, gone));
        EXPECT_FALSE(controller.cache().QueryNode(index, 2, gone));
    }
    // The order of the tasks is not the point here, so the ids are sorted. Node 4 is absent
    // although it caused the move, because the update is for node 3 and node 4 does not follow
    // from it.
    Ids atZero = taskIds(update.levels[0]);
    std::sort(atZero.begin(), atZero.end());
    EXPECT_EQ(atZero, Ids({1, 2})) << "dirty at level 0, with the source";
    ASSERT_EQ(taskIds(update.levels[1]), Ids({3}));
    // The render node now gets its input from the blur at level 0, which shows up as its single
    // parent.
    EXPECT_EQ(update.levels[1].tasks[0].parents.size(), 1u);
}

// Two branches; the smaller picture shrinks, so both reduced levels get a new
// scale and render every node again, the untouched branch too.
TEST_F(Orders, ANewSmallestPictureRendersTheReducedLevelsWhole)
{
    VelloraTest::addCanvas(state, 1, 4000, 3000);
    VelloraTest::addNode(state, 2, KeepState);
    VelloraTest::addCanvas(state, 3, 8000, 6000);
    VelloraTest::addNode(state, 4, KeepState);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 3, 4);
    WorkOrder order = controller.Render(state);
    run(order);

    // First the ordinary case for comparison: with the sizes unchanged, only the updated canvas
    // and its follower render, and the other branch stays cached.
    WorkOrder same = controller.UpdateRender(state, 3, {});
    EXPECT_EQ(taskIds(same.levels[1]), Ids({3, 4}));
    run(same);

    state.getNodeById(3)->inputs.insert("width", 2000);
    state.getNodeById(3)->inputs.insert("height", 1500);
    WorkOrder smaller = controller.UpdateRender(state, 3, {});
    for (std::uint32_t index : {1u, 2u}) {
        Ids ids = taskIds(smaller.levels[index]);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, Ids({1, 2, 3, 4}));
    }
    // The smallest picture was 4000 x 3000 and is now 2000 x 1500, so the scales double from
    // 0.0455 to 0.091 and from 0.16 to 0.32. Pictures cached at the old scale no longer match,
    // hence all four nodes above.
    EXPECT_EQ(smaller.levels[1].targetRenderScale, 182.0f / 2000.0f);
    EXPECT_EQ(smaller.levels[2].targetRenderScale, 640.0f / 2000.0f);
}

// Resizing a level clears its cache and returns an order for that level alone, while an unchanged
// size or an unknown level index returns an order without levels and leaves the cache as it was.
TEST_F(Orders, ALevelRendersAnewAtANewSize)
{
    VelloraTest::addCanvas(state, 1, 400, 300);
    VelloraTest::addNode(state, 2, KeepState);
    VelloraTest::connect(state, 1, 2);
    WorkOrder order = controller.Render(state);
    run(order);

    EXPECT_TRUE(controller.SetLevelTargetRenderSize(2, QSize(640, 480), state).levels.empty());
    EXPECT_TRUE(controller.SetLevelTargetRenderSize(3, QSize(10, 10), state).levels.empty());
    NodeData cached;
    EXPECT_TRUE(controller.cache().QueryNode(2, 2, cached)) << "nothing changed";
    EXPECT_FALSE(dirtAnywhere());

    WorkOrder resized = controller.SetLevelTargetRenderSize(2, QSize(100, 100), state);
    ASSERT_EQ(resized.levels.size(), 3u);
    EXPECT_TRUE(resized.levels[1].tasks.empty());
    EXPECT_EQ(taskIds(resized.levels[2]), Ids({1, 2}));
    EXPECT_EQ(resized.levels[2].targetRenderSize, QSize(100, 100));
    // The 400 x 300 canvas gives 100 / 400 = 0.25 by width and 100 / 300 = 0.333 by height. The
    // smaller wins, so the picture checked below is 400 x 0.25 = 100 wide.
    EXPECT_FLOAT_EQ(resized.levels[2].targetRenderScale, 0.25f);
    EXPECT_FALSE(controller.cache().QueryNode(2, 2, cached)) << "the level was cleared";
    run(resized);
    ASSERT_TRUE(controller.cache().QueryNode(2, 2, cached));
    EXPECT_EQ(imageOf(cached.outputs.value("image"))->width, 100u);

    // Only the size: a full render follows.
    controller.SetLevelTargetRenderSizeUnsafe(1, QSize(50, 50));
    QSize size;
    ASSERT_TRUE(controller.cache().QueryTargetRenderSize(1, size));
    EXPECT_EQ(size, QSize(50, 50));
    // Unlike the resize above, this call keeps the level's cached nodes, which still hold pictures
    // made for the old size until they are rendered again.
    EXPECT_TRUE(controller.cache().QueryNode(1, 2, cached));
}

TEST_F(Orders, TheScaleFitsTheSmallestPictureIntoTheLevel)
{
    struct Case {
        std::vector<QSize> pictures;
        QSize level;
        float scale;
    };
    // Only rows whose picture exceeds the level on both sides scale down: 300 x 2000 stays at 1
    // because 300 is below 640. Width and height minimums may come from different pictures: 4000 x
    // 500 and 300 x 3000 count as 300 x 500, giving 182 / 300 = 0.607 and 182 / 500 = 0.364, of
    // which the smaller is used.
    const Case cases[] = {
        {{{4000, 3000}}, {182, 182}, 0.0455f},
        {{{4000, 3000}}, {640, 480}, 0.16f},
        {{{100, 50}}, {182, 182}, 1.0f},
        {{{4000, 3000}}, {-1, -1}, 1.0f},
        {{{300, 2000}}, {640, 480}, 1.0f},
        {{{4000, 500}}, {640, 480}, 0.16f},
        {{{4000, 500}, {300, 3000}}, {182, 182}, 182.0f / 500.0f}, // each minimum on its own
        {{{0, 500}, {4000, 3000}}, {640, 480}, 0.16f},             // no picture without pixels
        {{}, {640, 480}, 1.0f},
    };
    for (const Case& c : cases) {
        NodeNetwork::State pictures;
        std::uint64_t id = 1;
        // Each picture takes two ids, an odd one for the canvas and the next even one for its
        // blur, so the group id 100 used below cannot collide.
        for (const QSize& size : c.pictures) {
            VelloraTest::addCanvas(pictures, id, size.width(), size.height());
            VelloraTest::addNode(pictures, id + 1, Blur);
            VelloraTest::connect(pictures, id, id + 1);
            id += 2;
        }
        VelloraTest::foldIntoGroup(pictures, 100, {1, 2}); // groups do not hide pictures
        controller.SetLevelTargetRenderSizeUnsafe(1, c.level);
        EXPECT_EQ(controller.CalculateTargetRenderScale(1, pictures), c.scale)
            << c.level.width() << "x" << c.level.height();
    }
    EXPECT_EQ(controller.CalculateTargetRenderScale(0, state), 1.0f);
    // There is no level 7; an unknown index gives a scale of 1, as level 0 does.
    EXPECT_EQ(controller.CalculateTargetRenderScale(7, state), 1.0f);
}

// Node 2 needs only canvas 1. Node 3 lies downstream and canvas 4 feeds only node 3, so both must
// go, and group 10 around node 2 must be dissolved.
TEST_F(Orders, RenderNodeRendersWhatTheNodeNeedsOfAPrunedSnapshot)
{
    VelloraTest::addCanvas(state, 1, 40, 30);
    VelloraTest::addNode(state, 2, Blur);
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::addCanvas(state, 4, 10, 10);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    VelloraTest::connect(state, 4, 3, "image", "mask");
    VelloraTest::foldIntoGroup(state, 10, {2});

    // RenderNode prunes the snapshot it is given in place, so each call works on a copy and the
    // fixture's state stays whole for the next.
    NodeNetwork::State pruned = state;
    WorkOrder order = controller.RenderNode(pruned, 2);
    EXPECT_EQ(pruned.getNodeIds(), Ids({1, 2}));
    ASSERT_EQ(pruned.connections.size(), 1u);
    // A connection names the consuming node and field first, then the source, the reverse of the
    // argument order of connect().
    EXPECT_EQ(pruned.connections[0], (NodeNetwork::State::Connection{2, "image", 1, "image"}));
    EXPECT_EQ(taskIds(order.levels[1]), Ids({1, 2}));

    NodeNetwork::State missing = state;
    WorkOrder none = controller.RenderNode(missing, 99);
    EXPECT_TRUE(missing.nodes.empty());
    EXPECT_TRUE(missing.connections.empty());
    // An unknown node empties the snapshot, yet the order still has an entry for each level, so
    // callers can index it as usual.
    ASSERT_EQ(none.levels.size(), 3u);
    for (const Level& level : none.levels)
        EXPECT_TRUE(level.tasks.empty());
    for (std::uint32_t level = 0; level < 3; ++level)
        EXPECT_TRUE(controller.cache().IsEmpty(level));
}

TEST_F(Orders, GroupsAreFlattenedForEveryLevel)
{
    VelloraTest::addCanvas(state, 1, 40, 30);
    VelloraTest::addNode(state, 2, Blur);
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    // Copied before folding, which changes the snapshot's connections. Flattening has to restore
    // exactly this list, in the same sequence, in every level's state and in the cache.
    const auto flat = state.connections;
    VelloraTest::foldIntoGroup(state, 10, {2, 3});
    WorkOrder order = controller.Render(state);
    for (const Level& level : order.levels) {
        EXPECT_EQ(level.state->getNodeById(10), nullptr);
        EXPECT_EQ(level.state->connections, flat);
    }
    EXPECT_EQ(taskIds(order.levels[1]), Ids({1, 2, 3}));
    std::vector<NodeNetwork::State::Connection> stored;
    controller.cache().QueryConnections(stored);
    EXPECT_EQ(stored, flat);
}

// Nodes and connections are added from the last to the first, so the sequence 3, 4, 5 expected
// below can only come from following the connections.
TEST_F(Orders, ACachelessRenderRunsEveryNodeUpstreamFirst)
{
    VelloraTest::addNode(state, 5, Mirror);
    VelloraTest::addNode(state, 4, Blur);
    VelloraTest::addCanvas(state, 3, 20, 10);
    VelloraTest::connect(state, 4, 5);
    VelloraTest::connect(state, 3, 4);
    WorkOrder order = controller.Render(state);
    run(order);
    // Makes sure there is something to ignore: the mirror pulled the blur to level 0, where its
    // output is now cached. The cacheless order must run the blur all the same.
    ASSERT_TRUE(controller.cache().IsNodeOutputAvailable(0, 4));

    WorkOrder cacheless = controller.CachelessRender(state);
    ASSERT_EQ(cacheless.levels.size(), 1u);
    EXPECT_TRUE(cacheless.levels[0].fullResolution);
    EXPECT_EQ(taskIds(cacheless.levels[0]), Ids({3, 4, 5}));
    EXPECT_EQ(cacheless.levels[0].tasks[2].inputDependencies.size(), 1u) << "no input from the cache";
}

// A cycle (never made by the editor, but possible in a file) still gives
// orders: the walks end, and the closing connection is ignored per level.
TEST_F(Orders, ACyclicSnapshotStillBuildsItsOrders)
{
    VelloraTest::addCanvas(state, 1, 20, 10);
    VelloraTest::addNode(state, 2, KeepState);
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::addNode(state, 4, Mirror);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    VelloraTest::connect(state, 3, 2, "image", "mask");
    // Two kinds of cycle: nodes 2 and 3 feed each other, and the mirror feeds its own mask. The
    // mirror needs full resolution, so its loop is met at level 0 and the other one at the reduced
    // levels.
    VelloraTest::connect(state, 4, 4, "image", "mask");

    // Capturing starts before the first order is built and ends after the second has run, so the
    // message is found whichever step prints it.
    VelloraTest::StandardOutputCapture capture;
    WorkOrder order = controller.Render(state);
    EXPECT_EQ(taskIds(order.levels[0]), Ids({4}));
    EXPECT_EQ(order.levels[1].tasks.size(), 3u);
    run(order);
    WorkOrder update = controller.UpdateRender(state, 2, {});
    // From node 2 the walk reaches node 3, which leads back to node 2; each gets one task and
    // canvas 1 none.
    EXPECT_EQ(taskIds(update.levels[1]).size(), 2u);
    run(update);
    const QString output = QString::fromUtf8(capture.finish());
    EXPECT_TRUE(output.contains("it closes a cycle")) << output.toStdString();
    NodeData cached;
    EXPECT_TRUE(controller.cache().QueryNode(2, 3, cached));
    EXPECT_FALSE(dirtAnywhere());
}

// A change reaching a node from level 0 carries no region with it. When its
// order is stopped before the node runs, and a region edit of the node itself
// follows, the node must still render its whole picture.
TEST_F(Orders, AChangeFromLevelZeroIsNotNarrowedByALaterRegion)
{
    VelloraTest::addCanvas(state, 1, 200, 150);
    VelloraTest::addNode(state, 2, Blur).inputs.insert("radius", 1);
    VelloraTest::addNode(state, 3, Mirror);
    VelloraTest::addNode(state, 4, VelloraTest::TestTypes::Gain).inputs.insert("gain", 80);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    VelloraTest::connect(state, 3, 4);
    WorkOrder order = controller.Render(state);
    run(order);

    // The blur changes; the order stops once the blur has run, before the mirror.
    state.getNodeById(2)->inputs.insert("radius", 3);
    WorkOrder changed = controller.UpdateRender(state, 2, {});
    // The mirror keeps the blur at level 0, so the change starts there and can reach the gain node
    // at levels 1 and 2 only through the mirror.
    ASSERT_EQ(taskIds(changed.levels[0]), Ids({2, 3}));
    Vellora::ThreadedOperationStatus status{0};
    VelloraTest::WorkerLog log;
    // Setting the status to a non-zero value when the first task completes stops the worker after
    // the blur. The mirror and the gain node are left undone although their input has changed.
    log.onCompleted = [&](unsigned int, Task*, const FieldUpdateRectMap&) { status.store(1); };
    VelloraTest::runOrder(changed, &status, PixelControllerWorker::KeepResults, &log);
    controller.ConsumeCompletedWorkOrder(changed, true, nullptr, nullptr);

    // A region of the gain node is edited; this order runs to its end.
    WorkOrder region = controller.UpdateRender(state, 4, {{"image", Rect(0, 0, 10, 10)}});
    // If the gain node rendered only its 10 x 10 region here, everything outside it would still
    // show the old blur with radius 1.
    run(region);

    // A second controller with the same levels and an empty cache renders the final snapshot from
    // scratch, which gives the pictures to compare with.
    PixelController fresh;
    fresh.AddLevel(QSize(182, 182));
    fresh.AddLevel(QSize(640, 480));
    WorkOrder full = fresh.Render(state);
    VelloraTest::runOrder(full);
    fresh.ConsumeCompletedWorkOrder(full, true, nullptr, nullptr);
    for (std::uint32_t level : {1u, 2u}) {
        NodeData expected, actual;
        ASSERT_TRUE(fresh.cache().QueryNode(level, 4, expected));
        ASSERT_TRUE(controller.cache().QueryNode(level, 4, actual));
        const ImagePtr a = imageOf(actual.outputs.value("image"));
        const ImagePtr e = imageOf(expected.outputs.value("image"));
        ASSERT_TRUE(a && e);
        // Sizes must agree first, because the comparison below reads as many elements from the
        // expected picture as the actual one has. byteSize counts bytes while data advances by
        // two-byte elements, hence the half.
        ASSERT_EQ(a->byteSize, e->byteSize);
        EXPECT_TRUE(std::equal(a->data, a->data + a->byteSize / 2, e->data)) << "level " << level;
    }
}
