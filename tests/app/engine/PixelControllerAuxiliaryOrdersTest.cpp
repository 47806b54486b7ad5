// Node-set, restore and no-op orders, built by the controller on a cache
// filled by a real full render, run by a real worker and handed back as the
// scheduler does (each finished node cached as it comes, the order consumed
// without caching).
#include <gtest/gtest.h>

#include <map>

#include "app/engine/PixelControllerWorker.h"
#include "tests/app/engine/WorkerFixtures.h"

namespace {

using Vellora::FieldUpdateRectMap;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::CacheContents;
using VelloraTest::imageOf;
using VelloraTest::taskIds;
using VelloraTest::TestTypes::Blur;
using VelloraTest::TestTypes::Gain;
using VelloraTest::TestTypes::Mirror;
using VelloraTest::TestTypes::Render;
using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;
using WorkOrder = PixelController::WorkOrder;
using Ids = std::vector<std::uint64_t>;

// The node editor's levels at a small scale: full resolution, 48 x 48 and 96 x 72.
class AuxiliaryOrders : public ::testing::Test {
protected:
    AuxiliaryOrders()
    {
        VelloraTest::registerTestNodeTypes();
        controller.AddLevel(QSize(48, 48));
        controller.AddLevel(QSize(96, 72));
    }

    // canvas (1) -> `middle` (2) -> gain (3) -> render (4), fully rendered.
    void renderChain(const QString& middle)
    {
        VelloraTest::addCanvas(state, 1, 160, 120);
        VelloraTest::addNode(state, 2, middle).inputs.insert("radius", 2);
        VelloraTest::addNode(state, 3, Gain).inputs.insert("gain", 100);
        VelloraTest::addNode(state, 4, Render);
        VelloraTest::connect(state, 1, 2);
        VelloraTest::connect(state, 2, 3);
        VelloraTest::connect(state, 3, 4);
        WorkOrder order = controller.Render(state);
        runAsTheScheduler(order);
    }

    // Caches each finished node unless the order renders a node set, and
    // releases what the worker says is no longer needed, as the scheduler does.
    VelloraTest::WorkerLog runAsTheScheduler(WorkOrder& order)
    {
        const bool nodeSet = std::any_of(order.levels.begin(), order.levels.end(),
                                         [](const Level& level) { return !level.nodeSetIndexes.empty(); });
        VelloraTest::WorkerLog log;
        log.onCompleted = [&](unsigned int level, Task* task, const FieldUpdateRectMap&) {
            if (!nodeSet)
                controller.CacheNode(level, *task);
        };
        PixelControllerWorker worker(&order, nullptr);
        log.attach(worker);
        QObject::connect(&worker, &PixelControllerWorker::nodeNoLongerNeeded, [](unsigned int, NodeData* node) {
            node->inputs.clear();
            node->outputs.clear();
        });
        worker.process();
        controller.ConsumeCompletedWorkOrder(order, false, nullptr, nullptr);
        return log;
    }

    PixelControllerCache& cache() { return controller.writableCache(); }

    NodeNetwork::State state;
    VelloraTest::TestController controller;
};

ImagePtr cachedPicture(const PixelControllerCache& cache, std::uint32_t level, std::uint64_t id)
{
    QVariant value;
    cache.QueryNodeOutputValue(level, id, "image", value);
    return imageOf(value);
}

// Every sample but alpha scaled by gain / 100, as the gain type does.
bool isGainOf(const ImagePtr& result, const ImagePtr& input, unsigned int gain)
{
    if (!result || !input || result->width != input->width || result->height != input->height)
        return false;
    const std::uint64_t samples = std::uint64_t(input->width) * input->height * 4;
    for (std::uint64_t i = 0; i < samples; ++i) {
        const std::uint64_t expected = i % 4 == 3 ? input->data[i] : std::min<std::uint64_t>(65535, std::uint64_t(input->data[i]) * gain / 100);
        if (result->data[i] != expected)
            return false;
    }
    return true;
}

} // namespace

// The node's copies run at level 1 only, each with its own value, after the
// upstream task a pending edit needs; the node itself is not rendered. The
// producer serves all three copies, so its results stay until the last one
// has taken them. Nothing is cached, and the cache keeps every node (also
// those outside the pruned graph), its dirt and its connections.
TEST_F(AuxiliaryOrders, ANodeSetRendersOneCopyPerValueAndLeavesTheCacheAlone)
{
    renderChain(Blur);
    cache().AddNodeDirtyRegions(1, 2, {});
    cache().AddNodeDirtyRegions(2, 4, {{"image", Rect(1, 2, 3, 4)}});
    const CacheContents before(cache());

    NodeNetwork::State pruned = state;
    WorkOrder order = controller.RenderNodeSet(1, pruned, 3, "gain", {50, 100, 150});
    EXPECT_EQ(pruned.getNodeIds(), Ids({1, 2, 3}));
    EXPECT_TRUE(CacheContents(cache()) == before);

    ASSERT_EQ(order.levels.size(), 3u);
    EXPECT_TRUE(order.levels[0].tasks.empty());
    EXPECT_TRUE(order.levels[2].tasks.empty());
    const Level& level = order.levels[1];
    EXPECT_EQ(taskIds(level), Ids({2, 3, 3, 3}));
    EXPECT_EQ(level.nodeSetField, "gain");
    EXPECT_EQ(level.nodeSetIndexes, std::vector<std::uint64_t>({3, 4, 5}));
    EXPECT_EQ(level.tasks[0].consumerCount, 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        const Task& copy = level.tasks[1 + j];
        EXPECT_EQ(copy.node, static_cast<NodeData*>(&level.state->nodes[3 + j]));
        EXPECT_EQ(copy.node->inputs.value("gain").toInt(), std::vector<int>({50, 100, 150})[j]);
    }

    const VelloraTest::WorkerLog log = runAsTheScheduler(order);
    EXPECT_EQ(log.events.filter("released 1:2"), QStringList({"released 1:2"}));
    EXPECT_EQ(log.events.filter("completed 1:3").size(), 3);
    EXPECT_GT(log.events.indexOf("released 1:2"), log.events.lastIndexOf("completed 1:3"));
    EXPECT_TRUE(CacheContents(cache()) == before);
    EXPECT_TRUE(order.levels.empty());
}

// The copies' pictures: each value applied to the producer's fresh result.
TEST_F(AuxiliaryOrders, EachCopyRendersItsValueOnTheProducersResult)
{
    renderChain(Blur);
    cache().AddNodeDirtyRegions(1, 2, {});
    NodeNetwork::State pruned = state;
    WorkOrder order = controller.RenderNodeSet(1, pruned, 3, "gain", {50, 100, 150});
    ASSERT_EQ(order.levels.size(), 3u);
    std::vector<ImagePtr> inputs, outputs;
    VelloraTest::WorkerLog log;
    log.onCompleted = [&](unsigned int, Task* task, const FieldUpdateRectMap&) {
        if (task->node->id == 3) {
            inputs.push_back(imageOf(task->node->inputs.value("image")));
            outputs.push_back(imageOf(task->node->outputs.value("image")));
        }
    };
    VelloraTest::runOrder(order, nullptr, PixelControllerWorker::KeepResults, &log);
    ASSERT_EQ(outputs.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        ASSERT_TRUE(inputs[j] && inputs[j]->data) << j;
        EXPECT_EQ(inputs[j]->width, 48u);
        EXPECT_TRUE(isGainOf(outputs[j], inputs[j], std::vector<unsigned>({50, 100, 150})[j])) << j;
    }
    controller.ConsumeCompletedWorkOrder(order, false, nullptr, nullptr);
}

// A node fed from the full-resolution level: what level 0 hands on reaches
// every copy (not the node's own data, which no task uses), and nothing goes
// to the levels whose tasks were dropped.
TEST_F(AuxiliaryOrders, CopiesOfANodeFedFromFullResolutionEachGetTheirInput)
{
    renderChain(Mirror);
    NodeNetwork::State pruned = state;
    WorkOrder order = controller.RenderNodeSet(1, pruned, 3, "gain", {50, 100, 150});
    ASSERT_EQ(order.levels.size(), 3u);
    const Level& zero = order.levels[0];
    ASSERT_EQ(zero.tasks.size(), 1u) << "the mirror's cached result is handed on";
    const Task& pseudo = zero.tasks[0];
    EXPECT_EQ(pseudo.consumerCount, 3u);
    ASSERT_EQ(pseudo.outputDependencies.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(pseudo.outputDependencies[j].level, 1u);
        EXPECT_EQ(pseudo.outputDependencies[j].consumer, order.levels[1].tasks[j].node);
    }

    std::vector<ImagePtr> inputs, outputs;
    VelloraTest::WorkerLog log;
    log.onCompleted = [&](unsigned int level, Task* task, const FieldUpdateRectMap&) {
        if (level == 1) {
            inputs.push_back(imageOf(task->node->inputs.value("image")));
            outputs.push_back(imageOf(task->node->outputs.value("image")));
        }
    };
    VelloraTest::runOrder(order, nullptr, PixelControllerWorker::KeepResults, &log);
    EXPECT_TRUE(log.events.contains("released 0:2"));
    ASSERT_EQ(outputs.size(), 3u);
    for (std::size_t j = 0; j < 3; ++j) {
        ASSERT_TRUE(inputs[j] && inputs[j]->data) << j;
        EXPECT_EQ(inputs[j]->width, 48u);
        EXPECT_EQ(inputs[j]->height, 36u);
        EXPECT_TRUE(isGainOf(outputs[j], inputs[j], std::vector<unsigned>({50, 100, 150})[j])) << j;
    }
    controller.ConsumeCompletedWorkOrder(order, false, nullptr, nullptr);
}

// No value, or no level to render the node at: an order without levels, so
// that nothing runs and nothing is stored, and the cache as it was.
TEST_F(AuxiliaryOrders, ANodeSetWithNothingToRenderIsEmpty)
{
    renderChain(Blur);
    cache().AddNodeDirtyRegions(1, 2, {});
    const CacheContents before(cache());
    struct Case {
        const char* name;
        std::uint32_t level;
        std::uint64_t node;
        std::vector<QVariant> values;
    };
    const Case cases[] = {
        {"no value", 1, 3, {}},
        {"level 0 for a node rendered at the other levels", 0, 3, {50}},
        {"a level beyond the last", 7, 3, {50}},
        {"a node the snapshot does not hold", 1, 99, {50}},
    };
    for (const Case& c : cases) {
        NodeNetwork::State pruned = state;
        WorkOrder order = controller.RenderNodeSet(c.level, pruned, c.node, "gain", c.values);
        EXPECT_TRUE(order.levels.empty()) << c.name;
        EXPECT_TRUE(CacheContents(cache()) == before) << c.name;
    }
}

// Inputs and outputs still there at level 0 or 2: levels with the sizes and
// scales the cache holds and no task; consuming it changes nothing.
TEST_F(AuxiliaryOrders, RestoringANodeWithItsImagesGivesANoOpOrder)
{
    renderChain(Blur);
    cache().AddNodeDirtyRegions(2, 4, {{"image", Rect(1, 2, 3, 4)}});
    const CacheContents before(cache());

    WorkOrder order = controller.RestoreNode(3);
    ASSERT_EQ(order.levels.size(), 3u);
    for (std::uint32_t index = 0; index < 3; ++index) {
        const Level& level = order.levels[index];
        EXPECT_EQ(level.index, index);
        EXPECT_EQ(level.fullResolution, index == 0);
        EXPECT_TRUE(level.tasks.empty());
        float scale = 0.0f;
        controller.cache().QueryTargetRenderScale(index, scale);
        EXPECT_EQ(level.targetRenderScale, index == 0 ? 1.0f : scale);
        ASSERT_TRUE(level.state);
        EXPECT_EQ(level.state->getNodeIds().size(), 4u);
    }
    EXPECT_EQ(order.levels[1].targetRenderSize, QSize(48, 48));
    EXPECT_TRUE(CacheContents(cache()) == before);
    runAsTheScheduler(order);
    EXPECT_TRUE(CacheContents(cache()) == before);
}

// Flushed images come back: the node and, upstream, every node up to the
// first whose images are still there, at the levels where each is cached;
// the dirt of other nodes stays exactly as it was.
TEST_F(AuxiliaryOrders, RestoringAFlushedNodeRendersItBackToTheFirstAvailableImages)
{
    renderChain(Blur);
    const ImagePtr gained = cachedPicture(cache(), 2, 3);
    controller.FlushNode(3);
    controller.FlushNode(2);
    cache().AddNodeDirtyRegions(2, 4, {{"image", Rect(1, 2, 3, 4)}});
    const auto dirtBefore = cache().QueryNodeDirtyRegions(2);
    ASSERT_FALSE(cache().IsNodeOutputAvailable(2, 3));

    WorkOrder order = controller.RestoreNode(3);
    ASSERT_EQ(order.levels.size(), 3u);
    EXPECT_TRUE(order.levels[0].tasks.empty());
    EXPECT_EQ(taskIds(order.levels[1]), Ids({2, 3}));
    EXPECT_EQ(taskIds(order.levels[2]), Ids({2, 3}));
    EXPECT_EQ(cache().QueryNodeDirtyRegions(2), dirtBefore);
    EXPECT_TRUE(cache().QueryNodeDirtyRegions(1).empty());

    runAsTheScheduler(order);
    for (std::uint32_t level : {1u, 2u}) {
        EXPECT_TRUE(cache().IsNodeInputOutputAvailable(level, 2)) << level;
        EXPECT_TRUE(cache().IsNodeOutputAvailable(level, 3)) << level;
    }
    const ImagePtr restored = cachedPicture(cache(), 2, 3);
    ASSERT_TRUE(restored && gained);
    EXPECT_TRUE(std::equal(restored->data, restored->data + restored->byteSize / 2, gained->data));
    EXPECT_EQ(cache().QueryNodeDirtyRegions(2), dirtBefore);
}

// A node cached nowhere gets no task; nothing else is rendered for it.
TEST_F(AuxiliaryOrders, RestoringANodeTheCacheDoesNotHoldRendersNothing)
{
    renderChain(Blur);
    controller.ClearNode(3);
    WorkOrder order = controller.RestoreNode(3);
    for (const Level& level : order.levels)
        EXPECT_TRUE(level.tasks.empty());
}

// Each node once, whatever the number of paths to it, the start node never,
// depth first in connection order; a producer the visit declines is not
// walked through; cycles end.
TEST(WalkUpstreamNodes, VisitsEachProducerOnceDepthFirst)
{
    // 9 <- 8 <- {6, 7}; 6 <- {4, 5}; 7 <- {5, 4}; 4 <- {2, 3}; 5 <- {3, 2}; 3 <- 1; 2 <- 1; 1 <- 8 (a cycle)
    NodeNetwork::State state;
    for (std::uint64_t id = 1; id <= 9; ++id)
        VelloraTest::addNode(state, id);
    const std::pair<std::uint64_t, std::uint64_t> links[] = {{8, 9}, {6, 8}, {7, 8}, {4, 6}, {5, 6}, {5, 7}, {4, 7},
                                                             {2, 4}, {3, 4}, {3, 5}, {2, 5}, {1, 3}, {1, 2}, {8, 1},
                                                             {42, 9}};
    for (const auto& link : links)
        VelloraTest::connect(state, link.first, link.second);

    Ids visited;
    PixelController::WalkUpstreamNodes(state, 9, [&](std::uint64_t id) {
        visited.push_back(id);
        return true;
    });
    EXPECT_EQ(visited, Ids({8, 6, 4, 2, 1, 3, 5, 7}));

    visited.clear();
    PixelController::WalkUpstreamNodes(state, 9, [&](std::uint64_t id) {
        visited.push_back(id);
        return id != 4;
    });
    EXPECT_EQ(visited, Ids({8, 6, 4, 5, 3, 1, 2, 7}));

    // A ladder of 60 diamonds has 2^60 paths and 181 nodes.
    NodeNetwork::State ladder;
    VelloraTest::addNode(ladder, 0);
    for (std::uint64_t rung = 0; rung < 60; ++rung) {
        const std::uint64_t base = rung * 3;
        for (std::uint64_t k = 1; k <= 3; ++k)
            VelloraTest::addNode(ladder, base + k);
        VelloraTest::connect(ladder, base, base + 1);
        VelloraTest::connect(ladder, base, base + 2);
        VelloraTest::connect(ladder, base + 1, base + 3);
        VelloraTest::connect(ladder, base + 2, base + 3);
    }
    std::map<std::uint64_t, int> counts;
    PixelController::WalkUpstreamNodes(ladder, 180, [&](std::uint64_t id) {
        ++counts[id];
        return true;
    });
    EXPECT_EQ(counts.size(), 180u);
    for (const auto& count : counts)
        EXPECT_EQ(count.second, 1) << count.first;
}
