// Flattening a snapshot's groups, which the render engine does for every level
// of every render request: 500 nodes, 1000 links, 20 groups of ten children
// whose borders are crossed by pass-through links, some of them group to group.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "app/snapshot/State.h"
#include "tests/app/snapshot/SnapshotGroups.h"

namespace {

NodeNetwork::State GroupedSnapshot(int nodes, int links, int groups)
{
    NodeNetwork::State state;
    for (int i = 1; i <= nodes; ++i) {
        NodeNetwork::State::Node node;
        node.id = std::uint64_t(i);
        node.type = QStringLiteral("test.node");
        node.inputs.insert(QStringLiteral("amount"), i);
        state.nodes.push_back(node);
    }
    // A chain through every node, then links from a few places back into a
    // second and third input.
    std::mt19937 random(7);
    const char* const inputs[] = {"image", "mask", "amount"};
    for (int k = 0; k < links; ++k) {
        const int to = 2 + k % (nodes - 1);
        const int back = k < nodes - 1 ? 1 : 1 + int(random() % std::uint32_t(std::min(to - 1, 12)));
        state.connections.push_back({std::uint64_t(to), QString::fromLatin1(inputs[(k / (nodes - 1)) % 3]),
                                     std::uint64_t(to - back), QStringLiteral("image")});
    }
    // Groups of consecutive nodes, spread over the chain.
    const int stride = nodes / groups;
    for (int g = 0; g < groups; ++g) {
        std::vector<std::uint64_t> children;
        for (int c = 0; c < 10; ++c)
            children.push_back(std::uint64_t(g * stride + 3 + c));
        VelloraTest::foldIntoGroup(state, std::uint64_t(10000 + g), children);
    }
    return state;
}

} // namespace

static void BM_ApplyGroups500Nodes20Groups1000Links(benchmark::State& state)
{
    const NodeNetwork::State snapshot = GroupedSnapshot(500, 1000, 20);
    std::size_t linksAfter = 0;
    for (auto _ : state) {
        NodeNetwork::State copy = snapshot;
        const auto start = std::chrono::steady_clock::now();
        copy.applyGroups();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        linksAfter = copy.connections.size();
    }
    state.counters["links before"] = double(snapshot.connections.size());
    state.counters["links after"] = double(linksAfter);
}
BENCHMARK(BM_ApplyGroups500Nodes20Groups1000Links)->Unit(benchmark::kMicrosecond)->UseManualTime();
