// Building the transform series from a node to one further downstream through
// d diamonds in a row (a node feeding two nodes that both feed the next), as
// the editor does on every canvas update and selection change. Chains through
// the graph number 2^d; "paths" reports how many the series keeps.
// Sides 0: both sides of every diamond pass the image on unchanged (nodes that
// do not change geometry), so all chains map alike. Sides 1: one side moves the
// image right and the other down, so the chains map differently.
// Along a chain: n nodes in a row that all pass the image on unchanged (a
// long graph of nodes that do not change geometry), from the first to the last.
#include <benchmark/benchmark.h>

#include "core/image/transform/TransformGraph.h"

namespace {

Vellora::TransformMap passOn(double dx, double dy)
{
    Vellora::TransformMap map;
    map.active = true;
    map.inputField = QStringLiteral("image");
    map.outputField = QStringLiteral("image");
    map.matrix = Vellora::TransformMatrix::Identity();
    map.matrix(0, 2) = dx;
    map.matrix(1, 2) = dy;
    map.clip = Vellora::Rect(0, 0, 4000, 3000);
    return map;
}

// Node 1 is the base; the last node added is the child.
unsigned long buildDiamonds(TransformGraph& graph, int diamonds, bool distinctSides)
{
    const QString image = QStringLiteral("image");
    unsigned long hub = 1;
    graph.addNode({hub, {passOn(0, 0)}});
    for (int i = 0; i < diamonds; ++i) {
        const unsigned long left = hub + 1;
        const unsigned long right = hub + 2;
        const unsigned long next = hub + 3;
        graph.addNode({left, {passOn(distinctSides ? 1 : 0, 0)}});
        graph.addNode({right, {passOn(0, distinctSides ? 1 : 0)}});
        graph.addNode({next, {passOn(0, 0)}});
        graph.addEdge(hub, image, left, image);
        graph.addEdge(hub, image, right, image);
        graph.addEdge(left, image, next, image);
        graph.addEdge(right, image, next, image);
        hub = next;
    }
    return hub;
}

void BM_BuildSeriesThroughDiamonds(benchmark::State& state)
{
    TransformGraph graph;
    const unsigned long child = buildDiamonds(graph, int(state.range(0)), state.range(1) != 0);
    unsigned int paths = 0;
    for (auto _ : state) {
        Vellora::TransformSeries series;
        graph.buildTransformSeries(1, child, series);
        paths = series.pathCount();
        benchmark::DoNotOptimize(series);
    }
    state.counters["nodes"] = double(child);
    state.counters["paths"] = paths;
}
BENCHMARK(BM_BuildSeriesThroughDiamonds)
    ->ArgNames({"diamonds", "sides"})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({12, 0})
    ->Args({39, 0})
    ->Args({66, 0})
    ->Args({4, 1})
    ->Args({8, 1})
    ->Args({12, 1})
    ->Args({39, 1})
    ->Args({66, 1})
    ->Unit(benchmark::kMicrosecond);

// Node 1 is the base, node n the child.
void BM_BuildSeriesAlongChain(benchmark::State& state)
{
    const QString image = QStringLiteral("image");
    const auto nodes = static_cast<unsigned long>(state.range(0));
    TransformGraph graph;
    for (unsigned long node = 1; node <= nodes; ++node) {
        graph.addNode({node, {passOn(0, 0)}});
        if (node > 1)
            graph.addEdge(node - 1, image, node, image);
    }
    for (auto _ : state) {
        Vellora::TransformSeries series;
        graph.buildTransformSeries(1, nodes, series);
        benchmark::DoNotOptimize(series);
    }
    state.counters["nodes"] = double(nodes);
}
BENCHMARK(BM_BuildSeriesAlongChain)->ArgName("nodes")->Arg(1000)->Arg(10000)->Arg(30000)->Unit(benchmark::kMicrosecond);

} // namespace
