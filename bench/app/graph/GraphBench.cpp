// The graph model's hot operations: the snapshot taken on every edit (and a
// copy of it, as every render request and undo command makes one), Select All,
// handing out ids, and the dependency walk that guards every automatic link.
#include "bench/support/BenchSupport.h"

#include <QGraphicsScene>

#include <memory>
#include <vector>

#include "app/graph/Graph.h"
#include "app/snapshot/State.h"
#include "app/graph/Tether.h"
#include "core/nodes/InputField.h"
#include "core/nodes/OutputField.h"
#include "tests/support/SampleNode.h"

using VelloraTest::SampleNode;

namespace {

// A scene with `count` sample nodes on a grid, added to the graph.
struct SceneGraph {
    QGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    std::vector<SampleNode*> nodes;

    explicit SceneGraph(int count)
    {
        nodes.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i) {
            auto* node = new SampleNode(QString("Node %1").arg(i));
            node->setPos((i % 40) * 260.5, (i / 40) * 180.25);
            graph.addNode(node);
            nodes.push_back(node);
        }
    }
};

// 500 nodes and 800 connections (each node feeds one or two later nodes),
// a tenth of the nodes selected.
std::unique_ptr<SceneGraph> EditedGraph()
{
    auto graph = std::make_unique<SceneGraph>(500);
    auto& nodes = graph->nodes;
    // 499 links along the chain into "image", 301 more from each node seven
    // places on into "mask".
    for (int k = 0; k < 800; ++k) {
        const bool chain = k < 499;
        SampleNode* from = nodes[std::size_t(chain ? k : k - 499)];
        SampleNode* to = nodes[std::size_t(chain ? k + 1 : k - 499 + 7)];
        graph->graph.connectNodes(from, from->output(chain ? SampleNode::ImageOutput : SampleNode::MaskOutput), to,
                                  to->input(chain ? SampleNode::ImageInput : SampleNode::MaskInput));
    }
    std::vector<Vellora::Node*> selection;
    for (std::size_t i = 0; i < nodes.size(); i += 10)
        selection.push_back(nodes[i]);
    graph->graph.selectNodes(selection, false);
    return graph;
}

// The lightest node with one image input and one output, for very long chains.
class ChainNode : public Vellora::Node {
public:
    ChainNode()
    {
        m_outputFields.push_back(new Vellora::OutputField("image", this, createAnchor(Vellora::Anchor::Output), "Image"));
        m_inputFields.push_back(new Vellora::InputField("image", this, createAnchor(Vellora::Anchor::Input), "Image"));
    }
    QVariant inputValue(int) override { return QVariant(); }
    Vellora::Anchor* input() const { return inputAnchorOfFieldByIndex(0); }
    Vellora::Anchor* output() const { return outputAnchorOfFieldByIndex(0); }
};

} // namespace

static void BM_GraphSave500Nodes800Connections(benchmark::State& state)
{
    const auto graph = EditedGraph();
    for (auto _ : state) {
        NodeNetwork::State snapshot = graph->graph.save();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["nodes"] = double(graph->graph.nodes().size());
    state.counters["connections"] = double(graph->graph.connections().size());
}
BENCHMARK(BM_GraphSave500Nodes800Connections)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_StateCopy500Nodes800Connections(benchmark::State& state)
{
    const NodeNetwork::State snapshot = EditedGraph()->graph.save();
    for (auto _ : state) {
        NodeNetwork::State copy = snapshot;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StateCopy500Nodes800Connections)->Unit(benchmark::kMicrosecond)->UseRealTime();

static void BM_GraphSelectAll(benchmark::State& state)
{
    SceneGraph graph(int(state.range(0)));
    const std::vector<Vellora::Node*> all(graph.nodes.begin(), graph.nodes.end());
    for (auto _ : state) {
        graph.graph.selectNodes(all, true);
        state.PauseTiming();
        graph.graph.deselectNodes(false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GraphSelectAll)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The next id of a graph of n nodes.
static void BM_GraphCreateUniqueNodeId(benchmark::State& state)
{
    SceneGraph graph(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(graph.graph.createUniqueNodeId());
}
BENCHMARK(BM_GraphCreateUniqueNodeId)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A ladder of 40 diamonds: each step feeds two nodes that both feed the next
// step, so 2^40 paths lead down from the last step. The question asked has
// answer no, so the whole ladder is walked.
static void BM_GraphDependencyLadder(benchmark::State& state)
{
    SceneGraph graph(0);
    auto node = [&graph]() {
        auto* created = new SampleNode;
        graph.graph.addNode(created);
        return created;
    };
    SampleNode* step = node();
    SampleNode* const top = step;
    for (int i = 0; i < int(state.range(0)); ++i) {
        SampleNode* left = node();
        SampleNode* right = node();
        SampleNode* next = node();
        graph.graph.connectNodes(step, step->output(SampleNode::ImageOutput), left, left->input(SampleNode::ImageInput));
        graph.graph.connectNodes(step, step->output(SampleNode::ImageOutput), right, right->input(SampleNode::ImageInput));
        graph.graph.connectNodes(left, left->output(SampleNode::ImageOutput), next, next->input(SampleNode::ImageInput));
        graph.graph.connectNodes(right, right->output(SampleNode::ImageOutput), next, next->input(SampleNode::MaskInput));
        step = next;
    }
    SampleNode* const outside = node();
    if (!graph.graph.isNodeADependency(step, top) || graph.graph.isNodeADependency(step, outside))
        state.SkipWithError("the ladder is not wired as meant");
    for (auto _ : state)
        benchmark::DoNotOptimize(graph.graph.isNodeADependency(step, outside));
    state.counters["nodes"] = double(graph.graph.nodes().size());
}
BENCHMARK(BM_GraphDependencyLadder)->Arg(40)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A chain of 100 000 nodes, walked from its end: no recursion, so no stack
// to run out of. The nodes stay out of the graph's list and the lines out of
// a scene; the walk only follows connections.
static void BM_GraphDependencyChain(benchmark::State& state)
{
    NodeNetwork::Graph graph(nullptr);
    std::vector<std::unique_ptr<ChainNode>> nodes;
    nodes.reserve(std::size_t(state.range(0)));
    for (int i = 0; i < int(state.range(0)); ++i) {
        nodes.push_back(std::make_unique<ChainNode>());
        if (i > 0)
            graph.connectNodes(nodes[std::size_t(i - 1)].get(), nodes[std::size_t(i - 1)]->output(),
                               nodes.back().get(), nodes.back()->input());
    }
    ChainNode outside;
    if (!graph.isNodeADependency(nodes.back().get(), nodes.front().get()))
        state.SkipWithError("the chain is not wired as meant");
    for (auto _ : state)
        benchmark::DoNotOptimize(graph.isNodeADependency(nodes.back().get(), &outside));
    // The lines are the graph's; it leaves them to a scene, and here there is none.
    for (const auto& connection : graph.connections())
        delete connection.tether;
}
BENCHMARK(BM_GraphDependencyChain)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// A chain of n nodes, each of which also reads one node outside the chain
// as its mask, selected: grouped, a link across the group's border per child.
namespace {

struct MaskedChain {
    std::unique_ptr<SceneGraph> graph;
    std::vector<Vellora::Node*> chain;

    explicit MaskedChain(int count)
        : graph(std::make_unique<SceneGraph>(count + 1))
        , chain(graph->nodes.begin() + 1, graph->nodes.end())
    {
        SampleNode* const mask = graph->nodes.front();
        for (std::size_t i = 0; i < chain.size(); ++i) {
            auto* node = static_cast<SampleNode*>(chain[i]);
            graph->graph.connectNodes(mask, mask->output(SampleNode::MaskOutput), node, node->input(SampleNode::MaskInput));
            if (i > 0) {
                auto* previous = static_cast<SampleNode*>(chain[i - 1]);
                graph->graph.connectNodes(previous, previous->output(SampleNode::ImageOutput), node,
                                          node->input(SampleNode::ImageInput));
            }
        }
        graph->graph.selectNodes(chain, false);
    }
};

} // namespace

// Grouping the masked chain: a field for each child's mask.
static void BM_GraphGroupEveryNodeOfAMaskedChain(benchmark::State& state)
{
    // Made and destroyed outside the timed part.
    std::unique_ptr<MaskedChain> masked;
    for (auto _ : state) {
        state.PauseTiming();
        masked = std::make_unique<MaskedChain>(int(state.range(0)));
        state.ResumeTiming();
        masked->graph->graph.groupSelectedNodes();
    }
    if (masked && !masked->chain.front()->isInGroupNode())
        state.SkipWithError("the chain was not grouped");
    state.counters["nodes"] = double(state.range(0));
}
BENCHMARK(BM_GraphGroupEveryNodeOfAMaskedChain)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Taking every child out of the grouped masked chain.
static void BM_GraphUngroupEveryChild(benchmark::State& state)
{
    std::unique_ptr<MaskedChain> masked;
    for (auto _ : state) {
        state.PauseTiming();
        masked = std::make_unique<MaskedChain>(int(state.range(0)));
        masked->graph->graph.groupSelectedNodes();
        if (!masked->chain.front()->isInGroupNode()) {
            state.SkipWithError("the chain was not grouped");
            break;
        }
        masked->graph->graph.selectNodes(masked->chain, false);
        state.ResumeTiming();
        masked->graph->graph.ungroupSelectedNodes();
    }
    if (masked
        && (masked->chain.front()->isInGroupNode() || masked->graph->graph.nodes().size() != masked->chain.size() + 1))
        state.SkipWithError("the children did not all leave their group");
    state.counters["nodes"] = double(state.range(0));
}
BENCHMARK(BM_GraphUngroupEveryChild)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Nodes need an application object.
int main(int argc, char** argv)
{
    return VelloraBench::RunWidgetBenchmarks(argc, argv);
}
