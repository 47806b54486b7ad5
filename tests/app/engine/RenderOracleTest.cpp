// Whatever sequence of orders a controller is given, however they are
// stopped, once one order runs to its end the cache must hold what a fresh
// full render of the same snapshot holds, and nothing may be left dirty.
//
// Random acyclic graphs of the test types (diamonds, groups, full-resolution
// nodes, incremental nodes) at three levels get a full render, then random
// updates (regions, control changes, new picture sizes), full renders and new
// level sizes; each
// order runs synchronously, is stopped at a random task or in the middle of a
// random run, and is handed back. A last order for what is still dirty runs
// unstopped, and the cache is compared, picture by picture, with a fresh
// controller's.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "app/engine/PixelControllerWorker.h"
#include "app/engine/QVariantUtility.h"
#include "tests/app/engine/WorkerFixtures.h"
#include "tests/app/snapshot/SnapshotGroups.h"

namespace {

using Vellora::FieldUpdateRectMap;
using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::samePicture;
using VelloraTest::TestTypes::Blur;
using VelloraTest::TestTypes::Canvas;
using VelloraTest::TestTypes::Device;
using VelloraTest::TestTypes::Gain;
using VelloraTest::TestTypes::KeepState;
using VelloraTest::TestTypes::Mirror;
using VelloraTest::TestTypes::Mix;
using VelloraTest::TestTypes::Nothing;
using VelloraTest::TestTypes::Render;
const QString& CropType = VelloraTest::TestTypes::Crop;
using WorkOrder = PixelController::WorkOrder;

const QSize LevelSizes[] = {QSize(48, 48), QSize(96, 72), QSize(64, 100), QSize(30, 20)};

struct Graph {
    NodeNetwork::State state;
    // Nodes an edit may name: every node but the groups.
    std::vector<std::uint64_t> editable;
    // Those of the incremental type.
    std::vector<std::uint64_t> incremental;
};

// Sources first, then processing nodes each fed from earlier nodes, the render
// node last; some runs of nodes folded into groups; the list shuffled.
Graph randomGraph(std::mt19937& random, Vellora::ResourceId picture)
{
    Graph graph;
    NodeNetwork::State& state = graph.state;
    const auto pick = [&random](std::size_t count) { return std::size_t(random() % count); };
    std::vector<std::uint64_t> made;
    std::vector<std::uint64_t> fullResolution;
    std::uint64_t id = 1;

    const std::size_t sources = 1 + pick(2);
    for (std::size_t s = 0; s < sources; ++s, ++id) {
        if (picture.value != 0 && pick(3) == 0)
            VelloraTest::addOpen(state, id, picture);
        else
            VelloraTest::addCanvas(state, id, 40 + int(pick(120)), 30 + int(pick(90)));
        made.push_back(id);
    }
    const QString types[] = {Blur, Gain, Mirror, CropType, KeepState, Nothing, Mix, Device, Gain, Blur, Mix};
    const std::size_t processing = 3 + pick(8);
    for (std::size_t p = 0; p < processing; ++p, ++id) {
        const QString type = types[pick(sizeof types / sizeof types[0])];
        NodeNetwork::State::Node& node = VelloraTest::addNode(state, id, type);
        node.inputs.insert("radius", int(pick(4)));
        node.inputs.insert("gain", 50 + int(pick(100)));
        for (const char* margin : {"left", "top", "right", "bottom"})
            node.inputs.insert(margin, int(pick(12)));
        // Incremental nodes are often fed from level 0, where regions do not reach.
        std::uint64_t from = made[pick(made.size())];
        if (type == Gain) {
            graph.incremental.push_back(id);
            if (!fullResolution.empty() && pick(2) == 0)
                from = fullResolution[pick(fullResolution.size())];
        }
        if (type == Mirror || type == Device)
            fullResolution.push_back(id);
        VelloraTest::connect(state, from, id);
        if (type == Mix || pick(4) == 0)
            VelloraTest::connect(state, made[pick(made.size())], id, "image", "mask");
        made.push_back(id);
    }
    VelloraTest::addNode(state, id, Render);
    VelloraTest::connect(state, made.back(), id);
    graph.editable = made;
    graph.editable.push_back(id);

    // Groups over runs of processing nodes, one level deep.
    std::uint64_t group = 100;
    std::size_t next = sources;
    while (next + 2 < made.size() && pick(2) == 0) {
        const std::size_t size = 1 + pick(3);
        std::vector<std::uint64_t> children(made.begin() + std::ptrdiff_t(next),
                                            made.begin() + std::ptrdiff_t(std::min(next + size, made.size())));
        VelloraTest::foldIntoGroup(state, group++, children);
        next += size + pick(2);
    }
    std::shuffle(state.nodes.begin(), state.nodes.end(), random);
    return graph;
}

// One change to a node's controls, as an edit in its node would make.
void editControls(NodeNetwork::State::Node& node, std::mt19937& random)
{
    if (node.type == Canvas) {
        node.inputs.insert("width", 40 + int(random() % 120));
        node.inputs.insert("height", 30 + int(random() % 90));
    } else if (node.type == Blur) {
        node.inputs.insert("radius", int(random() % 4));
    } else if (node.type == Gain) {
        node.inputs.insert("gain", 50 + int(random() % 100));
    } else if (node.type == CropType) {
        node.inputs.insert(random() % 2 ? "left" : "bottom", int(random() % 12));
    }
}

enum class Stop { Never, AfterCompletedTask, InsideRun };

// Runs the order, stopping it as asked at the k-th task, and hands it back.
void runAndConsume(PixelController& controller, WorkOrder& order, Stop stop, std::size_t k)
{
    Vellora::ThreadedOperationStatus status{0};
    std::size_t count = 0;
    VelloraTest::WorkerLog log;
    if (stop == Stop::AfterCompletedTask) {
        log.onCompleted = [&](unsigned int, PixelController::WorkOrder::Task*, const FieldUpdateRectMap&) {
            if (count++ == k)
                status.store(1);
        };
    } else if (stop == Stop::InsideRun) {
        VelloraTest::testTypeRunHook() = [&](const NodeData&) {
            if (count++ == k)
                status.store(1);
        };
    }
    VelloraTest::runOrder(order, &status, PixelControllerWorker::KeepResults, &log);
    VelloraTest::testTypeRunHook() = nullptr;
    controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
}

std::size_t taskCount(const WorkOrder& order)
{
    std::size_t count = 0;
    for (const auto& level : order.levels)
        count += level.tasks.size();
    return count;
}

// Every level's cached nodes and their pictures, against a fresh render's.
::testing::AssertionResult sameCache(const PixelControllerCache& cache, const PixelControllerCache& fresh)
{
    for (std::uint32_t level = 0; level < fresh.LevelCount(); ++level) {
        if (!cache.QueryNodeDirtyRegions(level).empty())
            return ::testing::AssertionFailure() << "level " << level << " is left dirty";
        std::vector<NodeData> expected, actual;
        fresh.QueryNodes(level, expected, false);
        cache.QueryNodes(level, actual, false);
        std::set<std::uint64_t> expectedIds, actualIds;
        for (const NodeData& node : expected)
            expectedIds.insert(node.id);
        for (const NodeData& node : actual)
            actualIds.insert(node.id);
        if (expectedIds != actualIds)
            return ::testing::AssertionFailure() << "level " << level << " caches " << actualIds.size()
                                                 << " nodes instead of " << expectedIds.size();
        for (const NodeData& node : expected) {
            NodeData held;
            cache.QueryNode(level, node.id, held);
            for (auto it = node.outputs.cbegin(); it != node.outputs.cend(); ++it) {
                if (!QVariantUtility::isVelloraImagePtr(it.value()))
                    continue;
                if (!samePicture(held.outputs.value(it.key()), it.value()))
                    return ::testing::AssertionFailure() << "level " << level << ": node " << node.id << " ("
                                                         << node.type.toStdString() << ") differs on "
                                                         << it.key().toStdString();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(RenderOracle, StoppedOrdersLeaveNothingAFullRenderWouldNotHave)
{
    VelloraTest::registerTestNodeTypes();
    const Vellora::ResourceId picture = VelloraTest::storedPicture(160, 120, "pattern:checkerboard");
    std::mt19937 random(5104);

    for (int round = 0; round < 300; ++round) {
        Graph graph = randomGraph(random, picture);
        NodeNetwork::State& state = graph.state;
        PixelController controller;
        controller.AddLevel(LevelSizes[0]);
        controller.AddLevel(LevelSizes[1]);
        QString history;

        const int steps = 4 + int(random() % 10);
        for (int step = 0; step < steps; ++step) {
            WorkOrder order;
            const unsigned int choice = random() % 20;
            if (step > 0 && choice < 12) {
                // Regions matter to incremental nodes: most region edits go to them.
                const bool region = random() % 5 < 2;
                std::uint64_t id = graph.editable[random() % graph.editable.size()];
                if (region && !graph.incremental.empty() && random() % 4 != 0)
                    id = graph.incremental[random() % graph.incremental.size()];
                if (random() % 2)
                    editControls(*state.getNodeById(id), random);
                FieldUpdateRectMap regions;
                if (region)
                    regions.insert("image", Rect(int(random() % 30), int(random() % 30), 1 + int(random() % 12),
                                                 1 + int(random() % 12)));
                order = controller.UpdateRender(state, id, regions);
                history += QString(" update %1%2").arg(id).arg(regions.isEmpty() ? "" : " region");
            } else if (step == 0 || choice < 15) {
                order = controller.Render(state);
                history += " render";
            } else {
                const std::uint32_t level = 1 + random() % 2;
                order = controller.SetLevelTargetRenderSize(level, LevelSizes[random() % 4], state);
                history += QString(" size %1").arg(level);
            }
            const Stop stop = Stop(random() % 3);
            const std::size_t tasks = taskCount(order);
            // Often early, where level 0 hands its results to the other levels.
            const std::size_t k = tasks ? random() % (random() % 2 ? tasks : std::min<std::size_t>(tasks, 3)) : 0;
            history += stop == Stop::Never ? "" : QString(" stop %1/%2").arg(k).arg(tasks);
            runAndConsume(controller, order, stop, k);
        }

        // The order for what is still dirty: it re-renders nothing that would hide a stale picture.
        WorkOrder last = controller.BuildWorkOrder(state);
        runAndConsume(controller, last, Stop::Never, 0);

        PixelController fresh;
        for (std::uint32_t level = 1; level < controller.cache().LevelCount(); ++level) {
            QSize size;
            controller.cache().QueryTargetRenderSize(level, size);
            fresh.AddLevel(size);
        }
        WorkOrder full = fresh.Render(state);
        runAndConsume(fresh, full, Stop::Never, 0);

        ASSERT_TRUE(sameCache(controller.cache(), fresh.cache()))
            << "round " << round << ":" << history.toStdString();
    }
}
