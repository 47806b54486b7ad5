// Undo of whole-graph edits with the real director, graph, store and core
// plug-in (loaded from build/bench/plugins) on the offscreen platform. The
// graphs hold 200 nodes: 150 of a light bench type, chained, and 50 Image
// Open nodes each showing its own small image in the resource store.
// - Whole-graph push: building a GraphStateUndoCommand from the snapshots
//   before and after one image change and pushing it on the undo stack,
//   which asks for its memory (both snapshots counted, the resource lists
//   compared through a hash). Target: under 1 ms.
// - Undo and redo of that step up to the render request: the director
//   rebuilds the whole graph from the snapshot and hands it to its scheduler
//   (target: under 100 ms on 2 cores: run under `taskset -c 0,1`).
// - Inserting a snapshot of 10, 50 and 200 nodes as a paste does;
//   "us_per_node" is the cost per created node.
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>
#include <QGraphicsScene>

#include <chrono>
#include <memory>
#include <vector>

#include "app/engine/PixelNodeEngine.h"
#include "app/graph/Graph.h"
#include "app/undo/GraphStateUndoCommand.h"
#include "app/undo/MemoryAwareUndoStack.h"
#include "app/director/PixelGraphDirector.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/SampleNode.h"

namespace {

using Clock = std::chrono::steady_clock;
const QString LightType = QStringLiteral("vellora.bench.node.light");

// Passes nothing on; it only has to exist, be saved and be rebuilt.
class LightNode : public VelloraTest::SampleNode {
public:
    LightNode() { setName(LightType); }
};

void registerLightType()
{
    static const bool registered = [] {
        return PixelNodeEngine::Get()->RegisterNode(
            LightType, "Bench", "Light", 0, [] { return new LightNode; },
            [](const Vellora::RunParameters&, const Vellora::RunSettings&, const Vellora::RunStatus&) {}, nullptr,
            nullptr);
    }();
    (void)registered;
}

Vellora::ResourceId smallImage()
{
    Vellora::ResourceId id;
    ResourceEngine::Get()->AddImageBuffer(Vellora::Image(32, 32), id);
    return id;
}

// The application object and the plug-ins, before any scene exists.
struct Workspace {
    Workspace()
    {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
        registerLightType();
    }
};

struct Editor : Workspace {
    Editor() { director = std::make_unique<PixelGraphDirector>(&scene, &graph); }
    ~Editor() { director.reset(); }

    // `lights` chained light nodes and `images` Image Open nodes.
    void build(int lights, int images)
    {
        std::vector<Vellora::Node*> chain;
        for (int i = 0; i < lights; ++i) {
            const QPointF position(200.0 * i, 0);
            chain.push_back(director->addNode(LightType, &position));
        }
        graph.connectNodes(chain);
        for (int i = 0; i < images; ++i) {
            const QPointF position(200.0 * i, 400);
            Vellora::Node* open = director->addNode(VelloraTest::CoreType("imageopen"), &position);
            opens.push_back(open);
            setImage(open, smallImage());
        }
        director->storeState();
    }
    void setImage(Vellora::Node* open, Vellora::ResourceId id)
    {
        open->setInputValue(static_cast<unsigned long>(open->inputIndexOfFieldByName("resource")),
                            QVariant::fromValue(id));
    }

    QGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    std::unique_ptr<PixelGraphDirector> director;
    std::vector<Vellora::Node*> opens;
};

void BM_WholeGraphPush(benchmark::State& state)
{
    Editor editor;
    editor.build(150, 50);
    const NodeNetwork::State before = editor.director->save();
    editor.setImage(editor.opens.front(), smallImage());
    const NodeNetwork::State after = editor.director->save();
    MemoryAwareUndoStack stack;
    for (auto _ : state)
        stack.push(new GraphStateUndoCommand(editor.director.get(), &editor.graph, before, after));
    state.counters["nodes"] = double(after.nodes.size());
}
BENCHMARK(BM_WholeGraphPush)->Unit(benchmark::kMicrosecond);

void BM_UndoRedoToRenderRequest(benchmark::State& state)
{
    const auto threads = VelloraBench::LimitThreads(2);
    Editor editor;
    editor.build(150, 50);
    const NodeNetwork::State before = editor.director->save();
    editor.setImage(editor.opens.front(), smallImage());
    const NodeNetwork::State after = editor.director->save();
    GraphStateUndoCommand command(editor.director.get(), &editor.graph, before, after);
    double undoMs = 0, redoMs = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        command.undo();
        undoMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        start = Clock::now();
        command.redo();
        redoMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        state.PauseTiming();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["undo_ms"] = undoMs / double(state.iterations());
    state.counters["redo_ms"] = redoMs / double(state.iterations());
}
BENCHMARK(BM_UndoRedoToRenderRequest)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_InsertPerNode(benchmark::State& state)
{
    const int nodes = int(state.range(0));
    Editor editor;
    editor.build(nodes * 3 / 4, nodes / 4);
    const NodeNetwork::State snapshot = editor.director->save();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        const std::vector<Vellora::Node*> created = editor.director->insert(snapshot, true);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        state.PauseTiming();
        editor.director->clear();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        benchmark::DoNotOptimize(created.data());
    }
    state.counters["us_per_node"] = seconds * 1e6 / double(state.iterations()) / double(snapshot.nodes.size());
}
BENCHMARK(BM_InsertPerNode)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
