// What every edit costs the GUI thread in the render cache and work orders, on
// one core: forming a whole level of tasks, fitting the cache to a snapshot,
// ranking cached nodes for eviction and consuming a finished three-level order.
// Graphs of 10, 50 and 200 nodes: a chain, and a lattice of diamonds four
// nodes wide in which every node takes two inputs from the row above. Each
// should stay well under 1 ms at 200 nodes. A chain whose every node also
// reads the first one as its mask (a shared mask), at 1 000 and 10 000 nodes,
// shows whether forming a level grows faster than the graph.
#include "bench/support/BenchSupport.h"

#include <chrono>
#include <memory>
#include <set>

#include "app/engine/PixelController.h"
#include "app/snapshot/State.h"

using Vellora::ImagePtr;
using Vellora::NodeData;
using Level = PixelController::WorkOrder::Level;

namespace {

enum Shape { Chain = 0, Lattice = 1, SharedMask = 2 };
const int LatticeWidth = 4;

NodeNetwork::State MakeGraph(int count, Shape shape)
{
    NodeNetwork::State state;
    for (int i = 0; i < count; ++i) {
        NodeNetwork::State::Node node;
        node.id = std::uint64_t(i + 1);
        node.type = "bench.node";
        node.inputs.insert("image", QVariant());
        node.inputs.insert("mask", QVariant());
        node.inputs.insert("radius", 4);
        state.nodes.push_back(node);
    }
    auto connect = [&state](int from, int to, const char* field) {
        state.connections.push_back({std::uint64_t(to + 1), field, std::uint64_t(from + 1), "image"});
    };
    for (int i = 1; i < count; ++i) {
        if (shape != Lattice) {
            connect(i - 1, i, "image");
            if (shape == SharedMask && i > 1)
                connect(0, i, "mask");
            continue;
        }
        const int row = i / LatticeWidth;
        const int column = i % LatticeWidth;
        if (row == 0)
            continue;
        connect((row - 1) * LatticeWidth + column, i, "image");
        connect((row - 1) * LatticeWidth + (column + 1) % LatticeWidth, i, "mask");
    }
    return state;
}

// Three levels as the editor has them, every node cached at the preview levels
// with its own small image and a run time.
class Controller : public PixelController {
public:
    explicit Controller(const NodeNetwork::State& state)
    {
        controllerCache.AddLevel(QSize(182, 182));
        controllerCache.AddLevel(QSize(640, 480));
        controllerCache.SetConnections(state.connections);
        long long runTime = 1;
        for (const NodeNetwork::State::Node& node : state.nodes) {
            NodeData data = node;
            data.outputs.insert("image", QVariant::fromValue<ImagePtr>(std::make_shared<const Vellora::Image>(4, 4)));
            for (std::uint32_t level : {1u, 2u})
                controllerCache.SetNode(level, data, &runTime);
            runTime = runTime * 7 % 101 + 1;
        }
    }

    PixelControllerCache& writableCache() { return controllerCache; }
};

std::set<std::uint64_t> AllIds(const NodeNetwork::State& state)
{
    std::set<std::uint64_t> ids;
    for (const NodeNetwork::State::Node& node : state.nodes)
        ids.insert(node.id);
    return ids;
}

// A level over a copy of the snapshot with a task for every node, asked for
// downstream first as a full render of the level does.
Level WholeLevel(Controller& controller, const NodeNetwork::State& state, std::uint32_t index,
                 const std::set<std::uint64_t>& all)
{
    Level level;
    level.index = index;
    level.state = std::make_unique<NodeNetwork::State>(state);
    for (auto it = level.state->nodes.rbegin(); it != level.state->nodes.rend(); ++it)
        controller.AddTaskToWorkOrderLevel(level, &*it, all, {});
    return level;
}

double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SetLabel(benchmark::State& bench)
{
    const char* const labels[] = {"chain", "lattice", "shared mask"};
    bench.SetLabel(labels[bench.range(1)]);
}

void BM_AddTasksForAWholeLevel(benchmark::State& bench)
{
    const NodeNetwork::State state = MakeGraph(int(bench.range(0)), Shape(bench.range(1)));
    Controller controller(state);
    const std::set<std::uint64_t> all = AllIds(state);
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        Level level = WholeLevel(controller, state, 1, all);
        bench.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(level.tasks.data());
    }
    SetLabel(bench);
}

void BM_SyncNodes(benchmark::State& bench)
{
    const NodeNetwork::State state = MakeGraph(int(bench.range(0)), Shape(bench.range(1)));
    Controller controller(state);
    const std::set<std::uint64_t> requireFull;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        controller.writableCache().SyncNodes(state, requireFull);
        bench.SetIterationTime(Seconds(start));
    }
    SetLabel(bench);
}

void BM_QueryNodesByMemoryRating(benchmark::State& bench)
{
    const NodeNetwork::State state = MakeGraph(int(bench.range(0)), Shape(bench.range(1)));
    const Controller controller(state);
    std::vector<std::uint64_t> ids;
    for (auto _ : bench) {
        const auto start = std::chrono::steady_clock::now();
        controller.cache().QueryNodesByMemoryRating(ids);
        bench.SetIterationTime(Seconds(start));
        benchmark::DoNotOptimize(ids.data());
    }
    SetLabel(bench);
}

// A finished editor order: level 0 without tasks, levels 1 and 2 with a
// completed task for every node, stored in the cache as the scheduler does.
void BM_ConsumeCompletedWorkOrder(benchmark::State& bench)
{
    const NodeNetwork::State state = MakeGraph(int(bench.range(0)), Shape(bench.range(1)));
    Controller controller(state);
    const std::set<std::uint64_t> all = AllIds(state);
    for (auto _ : bench) {
        PixelController::WorkOrder order;
        Level zero;
        zero.fullResolution = true;
        zero.state = std::make_unique<NodeNetwork::State>(state);
        order.levels.push_back(std::move(zero));
        for (std::uint32_t index : {1u, 2u}) {
            Level level = WholeLevel(controller, state, index, all);
            for (PixelController::WorkOrder::Task& task : level.tasks)
                task.runTime = 5;
            level.completedTasks = std::uint32_t(level.tasks.size());
            order.levels.push_back(std::move(level));
        }
        std::set<std::uint64_t> completed;
        const auto start = std::chrono::steady_clock::now();
        controller.ConsumeCompletedWorkOrder(order, true, nullptr, &completed);
        bench.SetIterationTime(Seconds(start));
    }
    SetLabel(bench);
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    for (int shape : {Chain, Lattice}) {
        for (int count : {10, 50, 200})
            bench->Args({count, shape});
    }
    bench->ArgNames({"nodes", "shape"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}

void SharedMaskSizes(benchmark::internal::Benchmark* bench)
{
    for (int count : {1000, 10000})
        bench->Args({count, SharedMask});
    bench->ArgNames({"nodes", "shape"})->UseManualTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_AddTasksForAWholeLevel)->Apply(Sizes)->Apply(SharedMaskSizes);
BENCHMARK(BM_SyncNodes)->Apply(Sizes);
BENCHMARK(BM_QueryNodesByMemoryRating)->Apply(Sizes);
BENCHMARK(BM_ConsumeCompletedWorkOrder)->Apply(Sizes);
