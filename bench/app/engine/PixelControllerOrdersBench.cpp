// What an edit costs the GUI thread in building its order: UpdateRender of a
// node in the middle of a graph whose levels are all cached, with the
// Require Full set, the cache fitted to the snapshot, the flattened copy of
// every level and the geometry pass for the render scales included. Graphs of
// 10, 50 and 200 nodes: a lattice of diamonds four nodes wide below a
// 1600 x 1200 source, folded into groups of ten, at the editor's three
// levels. Run on one core (taskset -c <n>): under 2 ms at 50 nodes and
// 10 ms at 200.
#include "bench/support/BenchSupport.h"

#include <chrono>

#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "tests/app/engine/TestNodeTypes.h"
#include "tests/app/snapshot/SnapshotGroups.h"

namespace {

using VelloraTest::TestTypes::Blur;
using VelloraTest::TestTypes::Gain;
using VelloraTest::TestTypes::Mix;

const int LatticeWidth = 4;

// Node 1 the source; then rows of four, each node fed from two nodes of the row
// above; the render node last.
NodeNetwork::State LatticeGraph(int count)
{
    NodeNetwork::State state;
    const auto add = [&state](std::uint64_t id, const QString& type) -> NodeNetwork::State::Node& {
        NodeNetwork::State::Node node;
        node.id = id;
        node.type = type;
        node.inputs.insert("image", QVariant());
        node.inputs.insert("mask", QVariant());
        node.inputs.insert("radius", 2);
        node.inputs.insert("gain", 90);
        state.nodes.push_back(node);
        return state.nodes.back();
    };
    NodeNetwork::State::Node& source = add(1, VelloraTest::TestTypes::Canvas);
    source.inputs.insert("width", 1600);
    source.inputs.insert("height", 1200);
    const QString types[] = {Blur, Gain, Mix};
    const int inner = count - 2;
    for (int i = 0; i < inner; ++i) {
        const std::uint64_t id = std::uint64_t(i + 2);
        add(id, types[i % 3]);
        const int row = i / LatticeWidth;
        const int column = i % LatticeWidth;
        const auto above = [&](int c) { return std::uint64_t((row - 1) * LatticeWidth + c + 2); };
        const std::uint64_t first = row == 0 ? 1 : above(column);
        const std::uint64_t second = row == 0 ? 1 : above((column + 1) % LatticeWidth);
        state.connections.push_back({id, "image", first, "image"});
        state.connections.push_back({id, "mask", second, "image"});
    }
    const std::uint64_t render = std::uint64_t(count);
    add(render, VelloraTest::TestTypes::Render);
    state.connections.push_back({render, "image", std::uint64_t(inner + 1), "image"});

    std::uint64_t group = 100000;
    for (int start = 0; start + 10 <= inner; start += 10) {
        std::vector<std::uint64_t> children;
        for (int i = start; i < start + 10; ++i)
            children.push_back(std::uint64_t(i + 2));
        VelloraTest::foldIntoGroup(state, group++, children);
    }
    return state;
}

} // namespace

static void BM_UpdateRender(benchmark::State& state)
{
    VelloraTest::registerTestNodeTypes();
    const NodeNetwork::State graph = LatticeGraph(int(state.range(0)));
    PixelController controller;
    controller.AddLevel(QSize(182, 182));
    controller.AddLevel(QSize(640, 480));
    {
        PixelController::WorkOrder order = controller.Render(graph);
        PixelControllerWorker worker(&order, nullptr);
        worker.process();
        controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
    }
    const std::uint64_t edited = std::uint64_t(state.range(0) / 2);

    std::size_t tasks = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        PixelController::WorkOrder order = controller.UpdateRender(graph, edited, {});
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        tasks = 0;
        for (const auto& level : order.levels)
            tasks += level.tasks.size();
        // Handed back unrun: its dirt returns, so every iteration builds the same order.
        controller.ConsumeCompletedWorkOrder(order, false, nullptr, nullptr);
    }
    state.counters["records"] = double(graph.nodes.size());
    state.counters["tasks"] = double(tasks);
}
BENCHMARK(BM_UpdateRender)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMicrosecond)->UseManualTime();
