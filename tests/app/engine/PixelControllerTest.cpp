/*
 * Tests how PixelController turns a snapshot and the cache into a work order, and how it takes a
 * finished or stopped order back. The fixtures seed the cache through TestController, and several
 * tests then play the worker by hand: they write outputs, a run time and completedTasks before
 * handing the work back. AddTaskToWorkOrderLevel reads cached outputs and dirty regions into
 * tasks, so the seeding has to come before an order is built. CacheNode and
 * ConsumeCompletedWorkOrder carry results, and the latter also leftover regions, back into the
 * cache. Images are compared by pointer, which tells which of two equal-sized images arrived.
 */
#include <gtest/gtest.h>

#include <QMetaType>

#include <algorithm>
#include <limits>
#include <type_traits>

#include "app/engine/PixelController.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/engine/QVariantUtility.h"
#include "core/image/RunTimeStatistics.h"
#include "tests/app/engine/EngineFixtures.h"
#include "tests/support/StandardOutputCapture.h"

namespace {

using Vellora::FieldUpdateRectMap;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::imageOf;
using VelloraTest::imageValue;
using VelloraTest::sharedImage;
using VelloraTest::taskIds;
using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;

// The run time of a task without a successful run: a newly built task holds it, and CacheNode must
// not record it as a time.
const long long NotRun = std::numeric_limits<long long>::max();

// Left, top, right, bottom.
Rect edges(int left, int top, int right, int bottom)
{
    // Uses the setters because the four-number constructor of Rect takes a size instead of edges:
    // Rect(4, 4, 8, 6) in IncrementalControls covers 8 by 6 pixels.
    Rect rect;
    rect.setLeft(left);
    rect.setTop(top);
    rect.setRight(right);
    rect.setBottom(bottom);
    return rect;
}

// A -> B -> C (ids 1, 2, 3) over "image", rendered at level 1 of the cache,
// where A and B are cached with their outputs.
class ChainOrder : public ::testing::Test {
protected:
    // The nodes must be in the snapshot before cacheNode copies them. C is left out of the cache
    // on purpose, so the tests can see what a task looks like for a node without earlier outputs.
    ChainOrder()
    {
        VelloraTest::addNode(state, 1);
        // A plain control value with no connection behind it; it has to reach B's task unchanged.
        VelloraTest::addNode(state, 2).inputs.insert("radius", 3);
        VelloraTest::addNode(state, 3);
        VelloraTest::connect(state, 1, 2);
        VelloraTest::connect(state, 2, 3);
        cache().AddLevel(QSize(182, 182));
        cacheNode(1, imageA);
        cacheNode(2, imageB);
        cache().SetConnections(state.connections);
    }

    PixelControllerCache& cache() { return controller.writableCache(); }

    void cacheNode(std::uint64_t id, const ImagePtr& output)
    {
        // Works on a copy, so the snapshot's own nodes stay without outputs and whatever a task
        // receives must have come from the cache. "count" equals the id (2 for B) and survives
        // FlushNode, while "image" does not. The null run time means that none is stored along
        // with the data.
        NodeData data = *state.getNodeDataById(id);
        data.outputs.insert("image", imageValue(output));
        data.outputs.insert("count", int(id));
        cache().SetNode(1, data, nullptr);
    }

    // Adds C's task, and whatever it needs, to a fresh level 1.
    Level orderFor(std::uint64_t id, const std::set<std::uint64_t>& forced,
                   const std::set<std::uint64_t>& excluded = {})
    {
        // The node pointer passed on must come from the level's own snapshot, not from the
        // fixture's state. A failure is reported with EXPECT because gtest's ASSERT macros need a
        // function that returns void. Returning the level leaves task.node valid, since the node
        // data sits on the heap behind level.nodes.
        Level level = VelloraTest::makeLevel(1, state);
        EXPECT_TRUE(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(id), forced, excluded));
        return level;
    }

    NodeNetwork::State state;
    VelloraTest::TestController controller;
    // Same size but two objects, so a pointer comparison shows whether a task was fed by A or by
    // B.
    const ImagePtr imageA = sharedImage(8, 6);
    const ImagePtr imageB = sharedImage(8, 6);
};

TEST_F(ChainOrder, ACachedProducerFeedsTheTaskDirectly)
{
    // Only C is forced and B's output is in the cache, so the value is copied into C's inputs at
    // once. Nothing is left to wait for: no dependency, no parent and no entry for B in
    // level.nodes.
    const Level level = orderFor(3, {3});
    ASSERT_EQ(taskIds(level), std::vector<std::uint64_t>({3}));
    const Task& task = level.tasks[0];
    EXPECT_TRUE(task.inputDependencies.empty());
    EXPECT_TRUE(task.parents.empty());
    EXPECT_EQ(task.consumerCount, 0u);
    EXPECT_EQ(task.runTime, NotRun);
    EXPECT_EQ(imageOf(task.node->inputs.value("image")), imageB);
    ASSERT_EQ(level.nodes.size(), 1u);
    EXPECT_EQ(level.nodes.at(3).get(), task.node);
    EXPECT_NE(task.node, level.state->getNodeDataById(3)) << "the task works on a copy";
}

TEST_F(ChainOrder, AFlushedProducerGetsATaskFirst)
{
    // Without its image B can no longer feed C, so it needs a task of its own, placed before C's.
    // The walk stops there, because A is still cached and fills B's input directly.
    cache().FlushNode(2);
    const Level level = orderFor(3, {3});
    ASSERT_EQ(taskIds(level), std::vector<std::uint64_t>({2, 3}));
    const Task& b = level.tasks[0];
    const Task& c = level.tasks[1];
    EXPECT_EQ(imageOf(b.node->inputs.value("image")), imageA);
    EXPECT_TRUE(b.inputDependencies.empty());
    EXPECT_EQ(b.consumerCount, 1u);
    EXPECT_EQ(b.node->outputs.value("count").toInt(), 2) << "what the flush left of B's outputs";
    EXPECT_FALSE(b.node->outputs.contains("image"));
    EXPECT_EQ(b.node->inputs.value("radius").toInt(), 3);

    // The dependency names the fields and points at the node data that B's task will write, so the
    // value can be taken once B has run. The parent entry names the same producer by level and id,
    // which identifies its task.
    ASSERT_EQ(c.inputDependencies.size(), 1u);
    EXPECT_EQ(c.inputDependencies[0].inputField, "image");
    EXPECT_EQ(c.inputDependencies[0].outputField, "image");
    EXPECT_EQ(c.inputDependencies[0].source, b.node);
    ASSERT_EQ(c.parents.size(), 1u);
    EXPECT_EQ(c.parents[0].level, 1u);
    EXPECT_EQ(c.parents[0].nodeId, 2u);
}

TEST_F(ChainOrder, AForcedProducerRunsAlthoughCached)
{
    // Forcing overrides the cache: B's stored image no longer goes straight into C, which now
    // depends on B's new run, although that image is kept as B's previous output.
    const Level level = orderFor(3, {2, 3});
    ASSERT_EQ(taskIds(level), std::vector<std::uint64_t>({2, 3}));
    EXPECT_EQ(imageOf(level.tasks[0].node->outputs.value("image")), imageB)
        << "the previous result is on the task for a partial update";
    EXPECT_EQ(level.tasks[1].inputDependencies.size(), 1u);
}

TEST_F(ChainOrder, AnExcludedProducerIsEnteredWithoutATask)
{
    // The flush is needed for the exclusion to matter; with its image still cached, B would feed C
    // directly and never be entered.
    cache().FlushNode(2);
    const Level level = orderFor(3, {3}, {2});
    ASSERT_EQ(taskIds(level), std::vector<std::uint64_t>({3}));
    ASSERT_EQ(level.nodes.count(2), 1u);
    const Task& c = level.tasks[0];
    // The dependency still points at B's node data, so C reads whatever is put there. There is no
    // parent, because no task exists whose end C could wait for.
    ASSERT_EQ(c.inputDependencies.size(), 1u);
    EXPECT_EQ(c.inputDependencies[0].source, level.nodes.at(2).get());
    EXPECT_TRUE(c.parents.empty());
    EXPECT_EQ(imageOf(level.nodes.at(2)->inputs.value("image")), imageA) << "its inputs are filled all the same";
}

TEST_F(ChainOrder, AnExcludedConsumerCountsForNoProducer)
{
    // The requested node is itself excluded and the call still succeeds: C is entered in
    // level.nodes and its forced producer gets a task. consumerCount counts tasks that will read a
    // result, not connections, so it stays at 0 here.
    Level level = VelloraTest::makeLevel(1, state);
    ASSERT_TRUE(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(3), {2, 3}, {3}));
    ASSERT_EQ(taskIds(level), std::vector<std::uint64_t>({2}));
    EXPECT_EQ(level.tasks[0].consumerCount, 0u) << "no task will ever take B's result";
    EXPECT_EQ(level.nodes.count(3), 1u);
}

TEST_F(ChainOrder, ConnectionsFromNodesOutsideTheSnapshotAreIgnored)
{
    // Id 9 has no node in the snapshot. The link must leave no trace, not even an empty "mask"
    // input, while the link from B is handled as usual.
    VelloraTest::connect(state, 9, 3, "image", "mask");
    const Level level = orderFor(3, {3});
    ASSERT_EQ(taskIds(level), std::vector<std::uint64_t>({3}));
    EXPECT_TRUE(level.tasks[0].inputDependencies.empty());
    EXPECT_FALSE(level.tasks[0].node->inputs.contains("mask"));
    EXPECT_EQ(level.nodes.size(), 1u);
}

TEST_F(ChainOrder, ANodeAlreadyInTheLevelIsRefused)
{
    cache().FlushNode(2);
    Level level = orderFor(3, {3});
    // Being entered once is enough for a refusal, whether as the requested node (3) or as a
    // producer found on the way (2). A refused call must change nothing: a second count for B
    // would leave consumerCount at 2 with only one reader.
    EXPECT_FALSE(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(3), {3}, {}));
    EXPECT_FALSE(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(2), {2}, {}));
    EXPECT_FALSE(controller.AddTaskToWorkOrderLevel(level, nullptr, {}, {}));
    EXPECT_EQ(taskIds(level), std::vector<std::uint64_t>({2, 3}));
    EXPECT_EQ(level.tasks[0].consumerCount, 1u);
}

TEST_F(ChainOrder, TwoConnectionsFromOneProducerCountTwice)
{
    // The second link from B reads another output into another input, so it gets its own
    // dependency, parent entry and count. Dependencies follow the order of the connections, which
    // makes this one number 1 after the "image" link.
    VelloraTest::connect(state, 2, 3, "count", "amount");
    // A cached producer without the output leaves an input empty, or as it was.
    VelloraTest::connect(state, 1, 3, "missing", "fresh");
    VelloraTest::connect(state, 1, 3, "missing", "radius");
    // Index 2 is C, the third node added. Its "radius" has a value before the order is built, so
    // the missing output of A must leave the 5 in place, whereas "fresh" had no value and becomes
    // present but invalid.
    state.nodes[2].inputs.insert("radius", 5);
    const Level level = orderFor(3, {2, 3});
    ASSERT_EQ(taskIds(level), std::vector<std::uint64_t>({2, 3}));
    const Task& c = level.tasks[1];
    EXPECT_EQ(level.tasks[0].consumerCount, 2u);
    ASSERT_EQ(c.inputDependencies.size(), 2u);
    EXPECT_EQ(c.inputDependencies[1].inputField, "amount");
    EXPECT_EQ(c.inputDependencies[1].outputField, "count");
    ASSERT_EQ(c.parents.size(), 2u);
    EXPECT_TRUE(c.node->inputs.contains("fresh"));
    EXPECT_FALSE(c.node->inputs.value("fresh").isValid());
    EXPECT_EQ(c.node->inputs.value("radius").toInt(), 5);
}

TEST_F(ChainOrder, TheTaskCarriesItsDirtAndItsPreviousOutputs)
{
    // Dirt is kept per level and node. The order is built for level 1, so B's region is carried
    // into its task, while the region recorded for C at level 0 must not show up.
    cache().AddNodeDirtyRegions(1, 2, {{"image", edges(1, 2, 5, 6)}});
    cache().AddNodeDirtyRegions(0, 3, {{"image", edges(0, 0, 1, 1)}}); // another level
    const Level level = orderFor(3, {2, 3});
    const Task& b = level.tasks[0];
    const Task& c = level.tasks[1];
    EXPECT_EQ(b.inputUpdateRects, FieldUpdateRectMap({{"image", edges(1, 2, 5, 6)}}));
    EXPECT_TRUE(c.inputUpdateRects.isEmpty());
    EXPECT_EQ(b.node->outputs.value("count").toInt(), 2);
    EXPECT_TRUE(c.node->outputs.isEmpty()) << "C was never cached";
}

// A finished task as a worker leaves it: node data with its results, the run time.
class StoringTasks : public ::testing::Test {
protected:
    StoringTasks()
    {
        // Gives node 4 at level 0 a known run time of 7, so a test can tell a time that was left
        // alone from one that was replaced.
        NodeData previous = VelloraTest::nodeData(4);
        controller.writableCache().SetNode(0, previous, &earlier);
    }

    VelloraTest::TestController controller;
    const long long earlier = 7;
};

TEST_F(StoringTasks, RunTimesAreRecordedForWholeSuccessfulRunsOnly)
{
    const ImagePtr input = sharedImage(100, 80);
    // One stored task: the regions it ran on, the time it reports, and the time the cache must
    // hold afterwards, where 7 means that the earlier one stays.
    struct Case {
        const char* name;
        FieldUpdateRectMap rects;
        long long runTime;
        long long recorded;
    };
    // A time counts only if the run succeeded and no region limited it to a part of its image.
    // With a 100 by 80 input, Rect(0, 0, 60, 80) starts at the origin but misses 40 columns, so
    // the 40 is dropped and 7 stays. An invalid rectangle stands for the whole field, and a region
    // on "amount" limits nothing because that field holds no image.
    const Case cases[] = {
        {"a region inside the input", {{"image", Rect(10, 10, 50, 50)}}, 40, 7},
        {"the whole input", {{"image", Rect(0, 0, 100, 80)}}, 40, 40},
        {"no regions", {}, 40, 40},
        {"the whole field", {{"image", Rect::invalid()}}, 40, 40},
        {"from the origin, too narrow", {{"image", Rect(0, 0, 60, 80)}}, 40, 7},
        {"a field that holds no image", {{"amount", Rect(0, 0, 5, 5)}}, 40, 40},
        {"failed run", {{"image", Rect(0, 0, 100, 80)}}, NotRun, 7},
    };
    for (const Case& c : cases) {
        NodeData node = VelloraTest::nodeData(4);
        node.inputs.insert("image", imageValue(input));
        node.inputs.insert("amount", 2);
        // The label differs in each case, so reading it back proves that this round's data was
        // stored, even where the run time was refused.
        node.outputs.insert("label", QString::fromUtf8(c.name));
        Task task;
        // The task only points at the node data, which therefore has to outlive the CacheNode
        // call.
        task.node = &node;
        task.inputUpdateRects = c.rects;
        task.runTime = c.runTime;
        controller.CacheNode(0, task);

        long long ms = 0;
        ASSERT_TRUE(controller.cache().QueryNodeRunTime(0, 4, ms)) << c.name;
        EXPECT_EQ(ms, c.recorded) << c.name;
        QVariant label;
        ASSERT_TRUE(controller.cache().QueryNodeOutputValue(0, 4, "label", label)) << c.name;
        EXPECT_EQ(label.toString(), QString::fromUtf8(c.name)) << "the data is stored in every case";
        // Start the next case from the earlier time again.
        controller.writableCache().SetNode(0, VelloraTest::nodeData(4), &earlier);
    }
}

TEST_F(StoringTasks, StoringClearsTheFlushedFlags)
{
    NodeData node = VelloraTest::nodeData(4);
    node.outputs.insert("image", imageValue(sharedImage(2, 2)));
    // The node must be stored before the flush, or there would be no flag to clear. The ASSERT
    // below confirms that the flush took effect, so the final check cannot pass by accident.
    controller.writableCache().SetNode(0, node, nullptr);
    controller.writableCache().FlushNode(4);
    ASSERT_FALSE(controller.cache().IsNodeOutputAvailable(0, 4));
    Task task;
    task.node = &node;
    controller.CacheNode(0, task);
    EXPECT_TRUE(controller.cache().IsNodeInputOutputAvailable(0, 4));
}

// An order with five tasks at level 1 (a chain 1 .. 5) and a pseudo-task at
// level 0, stopped after two tasks of level 1.
class ConsumingOrders : public ::testing::Test {
protected:
    ConsumingOrders()
    {
        // Links each node to the one before it. Node 6, added below, stays unconnected and serves
        // level 0 alone, which gives the snapshot six nodes.
        for (std::uint64_t id = 1; id <= 5; ++id) {
            VelloraTest::addNode(state, id);
            if (id > 1)
                VelloraTest::connect(state, id - 1, id);
        }
        VelloraTest::addNode(state, 6);
        cache().AddLevel(QSize(182, 182));
        for (std::uint64_t id = 1; id <= 5; ++id)
            cache().AddNodeDirtyRegions(1, id, {{"image", edges(0, 0, int(id), int(id))}});

        PixelController::WorkOrder::Level zero = VelloraTest::makeLevel(0, state);
        zero.targetRenderScale = 1.0f;
        NodeData pseudo = *state.getNodeDataById(6);
        // The suffix goes on a copy, so node 6 in the snapshot keeps its own type. The region
        // given to this task must not come back to the cache when the order is consumed.
        pseudo.type += "__no-op";
        zero.nodes.emplace(6, std::make_unique<NodeData>(pseudo));
        Task pseudoTask;
        pseudoTask.node = zero.nodes.at(6).get();
        pseudoTask.inputUpdateRects.insert("image", edges(0, 0, 9, 9));
        zero.tasks.push_back(pseudoTask);
        order.levels.push_back(std::move(zero));

        PixelController::WorkOrder::Level one = VelloraTest::makeLevel(1, state);
        one.targetRenderScale = 0.25f;
        // Asking for node 5 with the whole chain forced adds the producers first, so positions 0
        // to 4 hold ids 1 to 5. Each task picks up its dirty region here, which is why the cache
        // is cleared only afterwards: a region found there later must have come from the order.
        controller.AddTaskToWorkOrderLevel(one, one.state->getNodeDataById(5), {1, 2, 3, 4, 5}, {});
        order.levels.push_back(std::move(one));
        cache().ClearNodeDirtyRegions();

        // The worker: two tasks ran; the third received the second's region.
        Level& level = order.levels[1];
        // Positions and ids differ by one: node 1 gets a run time of 10 and node 2 one of 11,
        // which the tests check as 9 plus the id.
        for (std::uint32_t position = 0; position < 2; ++position) {
            Task& task = level.tasks[position];
            task.node->outputs.insert("image", imageValue(rendered[position]));
            task.runTime = 10 + position;
        }
        // Replaces the region that node 3 had when the order was built, edges 0, 0, 3, 3. A
        // consumer that returned the built region instead of the task's current one would be
        // caught by this difference.
        level.tasks[2].inputUpdateRects["image"] = edges(0, 0, 7, 7);
        // Tasks before this position count as finished and the others as pending, so the value
        // must match the number of tasks given results above.
        level.completedTasks = 2;
    }

    PixelControllerCache& cache() { return controller.writableCache(); }

    NodeNetwork::State state;
    VelloraTest::TestController controller;
    PixelController::WorkOrder order;
    const ImagePtr rendered[2] = {sharedImage(3, 3), sharedImage(3, 3)};
};

TEST_F(ConsumingOrders, AStoppedOrderStoresWhatRanAndReturnsTheRest)
{
    ASSERT_EQ(taskIds(order.levels[1]), std::vector<std::uint64_t>({1, 2, 3, 4, 5}));
    std::unordered_map<std::uint32_t, NodeNetwork::State> states;
    std::set<std::uint64_t> completed;
    // The flag asks for results to be stored in the cache. The two optional outputs receive a
    // snapshot for each level, keyed by its index, and the ids of the nodes that finished.
    controller.ConsumeCompletedWorkOrder(order, true, &states, &completed);
    EXPECT_TRUE(order.levels.empty());

    std::vector<std::uint64_t> dirty;
    cache().QueryDirtyNodes(1, dirty);
    // Sorted because the test relies on which nodes are dirty, not on the order in which the cache
    // lists them.
    std::sort(dirty.begin(), dirty.end());
    EXPECT_EQ(dirty, std::vector<std::uint64_t>({3, 4, 5}));
    EXPECT_EQ(cache().QueryNodeDirtyRegions(1, 3).value("image"), edges(0, 0, 7, 7));
    EXPECT_EQ(cache().QueryNodeDirtyRegions(1, 5).value("image"), edges(0, 0, 5, 5));
    EXPECT_TRUE(cache().QueryNodeDirtyRegions(0).empty()) << "pseudo-tasks return nothing";

    for (std::uint64_t id : {1, 2}) {
        QVariant output;
        ASSERT_TRUE(cache().QueryNodeOutputValue(1, id, "image", output)) << id;
        EXPECT_EQ(imageOf(output), rendered[id - 1]);
        long long ms = 0;
        cache().QueryNodeRunTime(1, id, ms);
        EXPECT_EQ(ms, 9 + static_cast<long long>(id));
    }
    NodeData data;
    // An unfinished task must not be stored, or its node would look cached although it never ran;
    // nor may the pseudo-task's altered copy of node 6 be.
    EXPECT_FALSE(cache().QueryNode(1, 3, data));
    EXPECT_FALSE(cache().QueryNode(0, 6, data));
    float scale = 0.0f;
    cache().QueryTargetRenderScale(1, scale);
    EXPECT_EQ(scale, 0.25f);
    cache().QueryTargetRenderScale(0, scale);
    EXPECT_EQ(scale, 1.0f);

    EXPECT_EQ(completed, std::set<std::uint64_t>({1, 2}));
    ASSERT_EQ(states.size(), 2u);
    // The snapshot of level 1 keeps its six nodes, with results filled in for the finished ones
    // only. Level 0 has a snapshot of its own, which stays free of level 1's results.
    EXPECT_EQ(states.at(1).nodes.size(), 6u);
    EXPECT_EQ(imageOf(states.at(1).getNodeById(2)->outputs.value("image")), rendered[1]);
    EXPECT_FALSE(states.at(1).getNodeById(3)->outputs.contains("image"));
    EXPECT_FALSE(states.at(0).getNodeById(2)->outputs.contains("image"));
}

TEST_F(ConsumingOrders, WithoutCachingOnlyTheReportsAndRegionsRemain)
{
    std::set<std::uint64_t> completed;
    // Turning caching off holds back the node data alone: pending regions would otherwise be lost,
    // and the scale is still recorded. A null pointer for the snapshots is allowed.
    controller.ConsumeCompletedWorkOrder(order, false, nullptr, &completed);
    EXPECT_EQ(completed, std::set<std::uint64_t>({1, 2}));
    NodeData data;
    EXPECT_FALSE(cache().QueryNode(1, 1, data));
    EXPECT_EQ(cache().QueryNodeDirtyRegions(1).size(), 3u);
    float scale = 0.0f;
    cache().QueryTargetRenderScale(1, scale);
    EXPECT_EQ(scale, 0.25f);
}

TEST_F(ConsumingOrders, ANodeSetOrderCachesNothingAndKeepsTheScales)
{
    // Set to a value other than the order's 0.25, so an overwritten scale would show.
    cache().SetTargetRenderScale(1, 0.5f);
    // Only level 1 is marked, yet the whole order is affected: the scale of 1.0 that level 0
    // carries is not recorded either, and the query for it gives 0.
    order.levels[1].nodeSetField = "radius";
    order.levels[1].nodeSetIndexes = {4};
    std::unordered_map<std::uint32_t, NodeNetwork::State> states;
    std::set<std::uint64_t> completed;
    controller.ConsumeCompletedWorkOrder(order, true, &states, &completed);

    EXPECT_TRUE(completed.empty());
    NodeData data;
    EXPECT_FALSE(cache().QueryNode(1, 1, data));
    float scale = 0.0f;
    cache().QueryTargetRenderScale(1, scale);
    EXPECT_EQ(scale, 0.5f);
    cache().QueryTargetRenderScale(0, scale);
    EXPECT_EQ(scale, 0.0f);
    EXPECT_EQ(cache().QueryNodeDirtyRegions(1).size(), 3u) << "unfinished work still comes back";
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states.at(1).getNodeById(1)->outputs.contains("image")) << "snapshots without results";
    EXPECT_TRUE(order.levels.empty());
}

TEST_F(ConsumingOrders, EmptyAndFreedOrdersLeaveTheCacheAlone)
{
    PixelController::WorkOrder empty;
    std::set<std::uint64_t> completed;
    std::unordered_map<std::uint32_t, NodeNetwork::State> states;
    controller.ConsumeCompletedWorkOrder(empty, true, &states, &completed);
    EXPECT_TRUE(completed.empty());
    EXPECT_TRUE(states.empty());

    // Freeing differs from consuming: the pending regions are dropped with the levels. The fixture
    // had already cleared them from the cache, so nothing of them remains.
    controller.FreeWorkOrder(order);
    EXPECT_TRUE(order.levels.empty());
    EXPECT_TRUE(cache().QueryNodeDirtyRegions(1).empty());
    controller.ConsumeCompletedWorkOrder(order, true, &states, &completed);
    EXPECT_TRUE(completed.empty());
    // Starts at 1 so that the 0 read back shows the query wrote it: no scale was ever recorded for
    // the level.
    float scale = 1.0f;
    cache().QueryTargetRenderScale(1, scale);
    EXPECT_EQ(scale, 0.0f);
}

TEST_F(ConsumingOrders, OrdersMoveButNeverCopy)
{
    // A level owns its node data through unique pointers, while a task merely points into it. A
    // copied task is therefore usable only as long as its level lives.
    static_assert(!std::is_copy_constructible<PixelController::WorkOrder>::value, "an order has one owner");
    static_assert(!std::is_copy_constructible<Level>::value, "a level has one owner");
    static_assert(std::is_copy_constructible<Task>::value, "tasks are plain records");
    const NodeData* first = order.levels[1].tasks[0].node;
    PixelController::WorkOrder moved = std::move(order);
    // Moving the order must not relocate the node data, because task.node and the sources in
    // inputDependencies are raw pointers to it.
    EXPECT_EQ(moved.levels[1].tasks[0].node, first);
    EXPECT_EQ(moved.levels[1].nodes.at(1).get(), first);
    // Dropped without being consumed: the level frees what it owns.
}

TEST(PixelControllerOrders, BuildingStoringAndConsumingCopyNoPixels)
{
    NodeNetwork::State state;
    VelloraTest::addNode(state, 1);
    VelloraTest::addNode(state, 2);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::TestController controller;
    const ImagePtr source = sharedImage(800, 600);
    const ImagePtr result = sharedImage(800, 600);
    NodeData cached = *state.getNodeDataById(1);
    cached.outputs.insert("image", imageValue(source));
    controller.writableCache().SetNode(0, cached, nullptr);
    // Taken after both images exist. The local pointers hold them until the last check, so the
    // figure cannot drop through a release and hide a copy made elsewhere.
    const unsigned long before = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);

    PixelController::WorkOrder order;
    order.levels.push_back(VelloraTest::makeLevel(0, state));
    Level& level = order.levels[0];
    ASSERT_TRUE(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(2), {2}, {}));
    level.tasks[0].node->outputs.insert("image", imageValue(result));
    level.tasks[0].runTime = 3;
    level.completedTasks = 1;
    // Stores the task once directly, and consuming the order stores it again. With the snapshots
    // this puts the result in several places, each of which may share the image but not duplicate
    // it.
    controller.CacheNode(0, level.tasks[0]);
    std::unordered_map<std::uint32_t, NodeNetwork::State> states;
    controller.ConsumeCompletedWorkOrder(order, true, &states, nullptr);
    EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), before);
}

// A control change of an incremental node reaches its whole image, also when
// a stopped order left dirt on a region of the "image" input.
struct Strength {
    int amount = 0;
};

} // namespace

// Specialises a Qt template at global scope, hence the break in the unnamed namespace. It must
// also precede the first use of Strength with QVariant, which is in sameStrength.
Q_DECLARE_METATYPE(Strength)

namespace {

bool sameStrength(const QVariant& a, const QVariant& b)
{
    // Compares by value. A variant that holds no Strength reads as a default one, so it equals an
    // amount of 0.
    return a.value<Strength>().amount == b.value<Strength>().amount;
}

// Fills its "image" output, of the size of the "image" input it sees, with the
// strength plus that width: a run on a region shows in the samples.
void fillWithStrength(const Vellora::RunParameters& parameters, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    // During a region update this input is only the cut-out, so its width reveals how the node was
    // run: strength 9 on the whole 32 columns gives 41, strength 1 on a region 8 wide gives 9.
    const ImagePtr input = imageOf(parameters.node->inputs.value("image"));
    const auto amount = static_cast<unsigned short>(
        parameters.node->inputs.value("strength").value<Strength>().amount + int(input->width));
    Vellora::Image output(input->width, input->height);
    output.Fill(amount, amount, amount, amount);
    parameters.node->outputs.insert("image", imageValue(std::make_shared<const Vellora::Image>(std::move(output))));
}

class IncrementalControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The type and its comparison are registered before any node carries a Strength. This is
        // done in SetUp because gtest's ASSERT macros cannot be used in a constructor.
        qRegisterMetaType<Strength>("Strength");
        QVariantUtility::registerType("Strength", sameStrength, nullptr);
        ASSERT_TRUE(PixelNodeEngine::Get()->RegisterNode("test.incremental", "Test", "Incremental",
                                                         Vellora::NODE_INCREMENTAL_UPDATE, {}, fillWithStrength, {},
                                                         {}));

        VelloraTest::addNode(state, 1);
        VelloraTest::addNode(state, 2, "test.incremental").inputs.insert("strength", QVariant::fromValue(Strength{1}));
        VelloraTest::connect(state, 1, 2);

        // The last complete render: the source and the node's output of strength 1.
        NodeData source = *state.getNodeDataById(1);
        source.outputs.insert("image", imageValue(sharedImage(32, 24)));
        cache().SetNode(0, source, nullptr);
        NodeData node = *state.getNodeDataById(2);
        // The cached node also keeps the inputs of its last run, strength 1 and this very source
        // image, so a later snapshot can be compared with them.
        node.inputs.insert("image", source.outputs.value("image"));
        Vellora::Image previous(32, 24);
        // The samples hold 1, a value that neither kind of run produces here (33 or 41 for the
        // whole image, 9 for the region), so pixels kept from the previous result can be counted.
        previous.Fill(1, 1, 1, 1);
        node.outputs.insert("image", imageValue(std::make_shared<const Vellora::Image>(std::move(previous))));
        cache().SetNode(0, node, nullptr);

        // A brush stroke's order, stopped before the node ran: region R stays pending.
        PixelController::WorkOrder stopped;
        stopped.levels.push_back(VelloraTest::makeLevel(0, state));
        Level& level = stopped.levels[0];
        ASSERT_TRUE(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(2), {2}, {}));
        // Nothing is marked as completed, so consuming the order hands this region back to the
        // cache as dirt for node 2. The check at the end makes sure that both tests start from
        // that state.
        level.tasks[0].inputUpdateRects.insert("image", pending);
        controller.ConsumeCompletedWorkOrder(stopped, true, nullptr, nullptr);
        ASSERT_EQ(cache().QueryNodeDirtyRegions(0, 2).value("image"), pending);
    }

    PixelControllerCache& cache() { return controller.writableCache(); }

    // Builds the node's task for the current snapshot and runs it as a worker would.
    ImagePtr render(Task& task, Level& level)
    {
        // The caller passes in the level because task.node points into it: a local one would free
        // the node data before the test could look at the task.
        level = VelloraTest::makeLevel(0, state);
        EXPECT_TRUE(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(2), {2}, {}));
        task = level.tasks.at(0);
        FieldUpdateRectMap out;
        EXPECT_TRUE(PixelNodeEngine::Get()->RunNode(task.node, Vellora::RunSettings(), task.inputUpdateRects, out,
                                                    Vellora::RunStatus()));
        return imageOf(task.node->outputs.value("image"));
    }

    static int countSamples(const Vellora::Image& image, unsigned short value)
    {
        int count = 0;
        // Counts samples, four to a pixel. Widening before the multiplication keeps the product
        // from overflowing a narrower type.
        for (std::uint64_t i = 0; i < std::uint64_t(image.width) * image.height * 4; ++i)
            count += image.data[i] == value;
        return count;
    }

    NodeNetwork::State state;
    VelloraTest::TestController controller;
    // Left, top, width and height: 48 pixels, or 192 samples, well inside the 32 by 24 image.
    const Rect pending = Rect(4, 4, 8, 6);
};

TEST_F(IncrementalControls, AChangedControlRendersTheWholeImage)
{
    // Index 1 is node 2. The cache still holds strength 1, so the pending region alone would leave
    // the rest of the image at the old strength.
    state.nodes[1].inputs["strength"] = QVariant::fromValue(Strength{9});
    Level level;
    Task task;
    const ImagePtr output = render(task, level);
    EXPECT_FALSE(task.inputUpdateRects.contains("image"));
    ASSERT_TRUE(output);
    EXPECT_EQ(countSamples(*output, 9 + 32), 32 * 24 * 4) << "every pixel rendered anew";
}

TEST_F(IncrementalControls, UnchangedControlsKeepTheRegionUpdate)
{
    Level level;
    Task task;
    const ImagePtr output = render(task, level);
    EXPECT_EQ(task.inputUpdateRects.value("image"), pending);
    ASSERT_TRUE(output);
    // The two counts add up to the full image: 192 samples of the region at 9 and 2880 around it
    // at 1 make 3072, so no sample has a third value.
    EXPECT_EQ(countSamples(*output, 1 + 8), 8 * 6 * 4) << "the region rendered alone";
    EXPECT_EQ(countSamples(*output, 1), (32 * 24 - 8 * 6) * 4) << "pasted into the previous result";
}

} // namespace
