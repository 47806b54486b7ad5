// Opening a large project into the editor: the project file is read
// (FileManager::load, "reader_ms"), then the director replaces the graph by
// it (PixelGraphDirector::load, as the main window does when a project
// opens). The time reported is both together; "vs_reader" is that over the
// reader alone (target: at most 3 at 100 000 nodes, and about the same at
// every size, so the whole grows linearly); "vs_reader_thread" is the same
// ratio of the processor time of the opening thread; "clear_us_per_node" is
// what emptying the editor afterwards costs (also linear). Two shapes:
// - chain: sample nodes, each reading the one before, the last read by the
//   render node;
// - groups: groups of one sample node each, chained through their
//   pass-through fields.
// The nodes are the framework's own sample node (a light one, so the editor's
// bookkeeping is measured, not widgets), under a type the registry knows.
// The render requests the load makes are not waited for; what the window
// would do at once after it for its scene (the window's own scene class:
// polishing, bounds, the first lookup of items in view) is timed.
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>
#include <QDir>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/graph/Graph.h"
#include "app/host/LoadPlugins.h"
#include "app/project/FileManager.h"
#include "app/project/XmlGraphState.h"
#include "app/snapshot/State.h"
#include "bench/app/project/TimedProjectLoad.h"
#include "tests/support/SampleNode.h"

namespace {

using Clock = std::chrono::steady_clock;
using NodeNetwork::State;
const QString SampleType = QStringLiteral("benchsample");

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Workspace {
    Workspace()
    {
        VelloraBench::PrivateWidgetWorkspace();
        registry = std::make_unique<XmlGraphState>();
        Plugins plugins;
        LoadPlugins(registry.get(), plugins);
        PixelNodeEngine::Get()->RegisterNode(
            SampleType, "Bench", "Sample", 0, [] { return new VelloraTest::SampleNode; },
            [](const Vellora::RunParameters&, const Vellora::RunSettings&, const Vellora::RunStatus&) {}, nullptr,
            nullptr);
    }
    std::unique_ptr<XmlGraphState> registry;
};

Workspace& workspace()
{
    static Workspace instance;
    return instance;
}

State::Node record(std::uint64_t id, const QString& type, int x)
{
    State::Node node;
    node.id = id;
    node.type = type;
    node.position = QPoint(x % 90000, (x / 90000) * 200);
    if (type == QLatin1String("render"))
        node.header = QStringLiteral("Render");
    // Every row the node has, so that loading warns of none.
    if (type == SampleType)
        for (const char* field : {"preview", "mask", "image", "amount"})
            node.inputs.insert(field, field[0] == 'a' ? QVariant(50) : QVariant());
    else if (type == QLatin1String("render"))
        for (const char* field : {"preview", "image"})
            node.inputs.insert(field, QVariant());
    return node;
}

State::Connection link(std::uint64_t from, const QString& fromField, std::uint64_t to, const QString& toField)
{
    return State::Connection{to, toField, from, fromField};
}

// `count` nodes besides the render node (id 1).
State chain(int count)
{
    State state;
    state.nodes.push_back(record(1, "render", 0));
    for (int i = 0; i < count; ++i) {
        state.nodes.push_back(record(std::uint64_t(i) + 2, SampleType, i * 150));
        if (i > 0)
            state.connections.push_back(link(std::uint64_t(i) + 1, "image", std::uint64_t(i) + 2, "image"));
    }
    state.connections.push_back(link(std::uint64_t(count) + 1, "image", 1, "image"));
    return state;
}

// `count` / 2 groups of one sample node each, chained through field "0" in and "1" out.
State groups(int count)
{
    State state;
    state.nodes.push_back(record(1, "render", 0));
    std::uint64_t previous = 0;
    for (int i = 0; i < count / 2; ++i) {
        const std::uint64_t group = 2 * std::uint64_t(i) + 2, child = group + 1;
        State::Node outer = record(group, "group", i * 300);
        outer.header = QStringLiteral("Group");
        outer.children = {child};
        outer.inputGroupFields = {{"0", "Image", 0}};
        outer.outputGroupFields = {{"1", "Image", 0}};
        outer.inputs.insert("0", QVariant());
        outer.outputs.insert("1", QVariant());
        outer.expanded = false;
        state.nodes.push_back(outer);
        state.nodes.push_back(record(child, SampleType, i * 300));
        state.connections.push_back(link(group, "0", child, "image"));
        state.connections.push_back(link(child, "image", group, "1"));
        if (previous != 0)
            state.connections.push_back(link(previous, "1", group, "0"));
        previous = group;
    }
    if (previous != 0)
        state.connections.push_back(link(previous, "1", 1, "image"));
    return state;
}

void openProject(benchmark::State& state, State (*shape)(int))
{
    Workspace& space = workspace();
    const int count = int(state.range(0));
    const QString directory = QDir::tempPath() + "/vellora-bench-open";
    QDir().mkpath(directory);
    const std::string path = (directory + "/large.vellora").toStdString();
    FileManager files(new XmlGraphState(*space.registry));
    if (files.save(path, shape(count), {}) != 0) {
        state.SkipWithError("the project could not be written");
        return;
    }

    // The window's own scene, wired as the window wires it.
    PixelGraphicsScene scene;
    NodeNetwork::Graph graph(&scene);
    auto director = std::make_unique<PixelGraphDirector>(&scene, &graph);
    scene.setGraph(&graph);
    scene.setGraphDirector(director.get());
    double reader = 1e30, whole = 1e30, readerThread = 1e30, wholeThread = 1e30, cleared = 1e30;
    for (auto _ : state) {
        const double readerStart = VelloraBench::ThreadSeconds();
        reader = std::min(reader, VelloraBench::LoadProjectTimed(files, path).seconds);
        readerThread = std::min(readerThread, VelloraBench::ThreadSeconds() - readerStart);
        const double wholeStart = VelloraBench::ThreadSeconds();
        const VelloraBench::TimedProjectLoad load = VelloraBench::LoadProjectTimed(files, path);
        if (!load.opened) {
            state.SkipWithError("the project could not be read");
            return;
        }
        const Clock::time_point start = Clock::now();
        director->load(load.state, true);
        // What the window does next for the scene: its event loop polishes
        // the new items and grows the scene's bounds, its first paint looks
        // up the items in view. The render's own events are left alone.
        QCoreApplication::sendPostedEvents(&scene);
        scene.items(QRectF(0, 0, 1, 1));
        const double seconds = load.seconds + secondsSince(start);
        whole = std::min(whole, seconds);
        wholeThread = std::min(wholeThread, VelloraBench::ThreadSeconds() - wholeStart);
        state.SetIterationTime(seconds);
        if (graph.nodes().size() < std::size_t(count)) {
            state.SkipWithError("nodes are missing after the load");
            return;
        }
        // The next open starts from an empty editor, as the window's does
        // from a new document; opening over an open project clears it alike.
        const Clock::time_point clearStart = Clock::now();
        director->clear();
        QCoreApplication::sendPostedEvents(&scene);
        cleared = std::min(cleared, secondsSince(clearStart));
    }
    state.counters["reader_ms"] = reader * 1000.0;
    state.counters["vs_reader"] = whole / reader;
    state.counters["us_per_node"] = whole * 1e6 / count;
    state.counters["vs_reader_thread"] = wholeThread / readerThread;
    state.counters["clear_us_per_node"] = cleared * 1e6 / count;
    scene.setGraphDirector(nullptr);
    director.reset();
    QDir(directory).removeRecursively();
}

void BM_OpenChain(benchmark::State& state)
{
    openProject(state, chain);
}

void BM_OpenGroups(benchmark::State& state)
{
    openProject(state, groups);
}

BENCHMARK(BM_OpenChain)->ArgName("nodes")->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenGroups)->ArgName("nodes")->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
