// Large projects through the real main window on the offscreen platform, with
// the real plug-ins: File > Open of a project over a new document, File >
// Save As of a copy, File > Open of that copy over the open project, then
// the window closed. Each step is timed until the window is ready again (its
// render over, every thumbnail shown, its posted events handled). Reported per node: "open_us",
// "reopen_us", "close_us" and "us_per_node" for all three; the target is a
// time per node that stays within 1.5x from 1 000 to 100 000 nodes.
// "gui_cpu_us" is the processor time of the window's thread per node for
// the three: on a machine shared with other work it varies far less than
// the time on the clock. Beside
// them the save ("save_ms") and the process's peak resident memory
// ("peak_mb"; run one size per process to read it per size).
// Shapes, counted in nodes besides the render node unless said otherwise
// (the counters are always per node):
// - chain: Demosaic nodes with a Soft Proof node (two combo boxes and a
//   profile box) every tenth, each reading the one before, the last read by
//   the render node;
// - chain_cycle: the same with one more link from the last node back into
//   the first, which closes a cycle (the reader leaves it out and the window
//   shows its message);
// - profiles: a chain of Color Profile nodes (a combo box and a profile box
//   each), up to 30 000: every node with combo boxes holds some 90 KB per
//   box, mostly its style sheet, so 100 000 would take some 18 GB;
// - groups: groups of one Demosaic node each, chained through their
//   pass-through fields, every twentieth one expanded (with its title and field
//   editors); counted in groups, two nodes each, up to 100 000 groups;
// - group_cycles: the same groups in pairs feeding each other, one link of
//   each pair closing a cycle, up to 50 000 groups.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/director/PixelGraphDirector.h"
#include "app/graph/Graph.h"
#include "app/project/FileManager.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "bench/support/BenchSupport.h"
#include "core/nodes/Node.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "tests/support/ModalDialogs.h"

namespace {

using Clock = std::chrono::steady_clock;
using NodeNetwork::State;
using VelloraTest::ModalDialogs;

const QString SoftProof = QStringLiteral("quorvane.core.node.softproof");
const QString Demosaic = QStringLiteral("quorvane.core.node.demosaic");
const QString ColorProfile = QStringLiteral("quorvane.core.node.colorprofile");

void prepare()
{
    VelloraBench::PrivateProgramWorkspace();
    VelloraBench::LoadPluginsOnce();
}

std::unique_ptr<MainWindow> newWindow()
{
    return std::make_unique<MainWindow>(new XmlGraphState(VelloraBench::PluginSerialiser()),
                                        VelloraBench::LoadedPlugins(), nullptr);
}

// Until the director's render is over, every thumbnail is shown and the
// events the window posted are handled.
void settle(MainWindow& window)
{
    const PixelControllerScheduler& scheduler = window.graphDirector()->renderScheduler();
    QCoreApplication::processEvents();
    while (!scheduler.IsIdle())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Each thumbnail row is waited for in turn: a row done stays done.
    for (Vellora::Node* node : window.nodeGraph()->nodes())
        for (QGraphicsItem* child : node->childItems()) {
            const auto* row = dynamic_cast<const Vellora::ImagePreviewField*>(child);
            while (row && row->isRendering())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    QCoreApplication::processEvents();
}

// The records of the node types as a new node of each has them in the window.
const State::Node& nodeRecord(const QString& type)
{
    static const std::map<QString, State::Node> records = [] {
        std::map<QString, State::Node> made;
        auto window = newWindow();
        window->initialLoad(QString());
        for (const QString& type : {SoftProof, Demosaic, ColorProfile}) {
            const QPointF position(0, 0);
            window->graphDirector()->addNode(type, &position);
        }
        for (State::Node& node : window->graphDirector()->save().nodes) {
            node.selectionOrder = -1;
            made[node.type] = node;
        }
        return made;
    }();
    return records.at(type);
}

State::Node placed(State::Node node, std::uint64_t id, int place)
{
    node.id = id;
    // Rows of 300 nodes.
    node.position = QPoint((place % 300) * 250, (place / 300) * 250);
    return node;
}

State::Connection link(std::uint64_t from, const QString& fromField, std::uint64_t to, const QString& toField)
{
    return State::Connection{to, toField, from, fromField};
}

State withRender()
{
    State state;
    State::Node render;
    render.id = 1;
    render.type = QStringLiteral("render");
    render.header = QStringLiteral("Render");
    render.inputs.insert(QStringLiteral("preview"), QVariant());
    render.inputs.insert(QStringLiteral("image"), QVariant());
    state.nodes.push_back(render);
    return state;
}

// Nodes 2 ... count + 1, each reading the one before, the last read by the render node.
State chainOf(int count, const std::function<QString(int)>& typeOf)
{
    State state = withRender();
    for (int i = 0; i < count; ++i) {
        const std::uint64_t id = std::uint64_t(i) + 2;
        state.nodes.push_back(placed(nodeRecord(typeOf(i)), id, i));
        if (i > 0)
            state.connections.push_back(link(id - 1, "image", id, "image"));
    }
    state.connections.push_back(link(std::uint64_t(count) + 1, "image", 1, "image"));
    return state;
}

State chain(int count)
{
    return chainOf(count, [](int i) { return i % 10 == 0 ? SoftProof : Demosaic; });
}

State chainWithCycle(int count)
{
    State state = chain(count);
    state.connections.push_back(link(std::uint64_t(count) + 1, "image", 2, "image"));
    return state;
}

State profiles(int count)
{
    return chainOf(count, [](int) { return ColorProfile; });
}

// Group i (id 2i + 2) holds a Demosaic node (id 2i + 3) between its
// pass-through fields "0" and "1".
State groupsOf(int count, bool pairedCycles)
{
    State state = withRender();
    for (int i = 0; i < count; ++i) {
        const std::uint64_t group = 2 * std::uint64_t(i) + 2, child = group + 1;
        State::Node outer;
        outer.id = group;
        outer.type = QStringLiteral("group");
        outer.header = QStringLiteral("Group");
        outer.position = placed(State::Node(), 0, i).position;
        outer.children = {child};
        outer.inputGroupFields = {{"0", "Image", 0}};
        outer.outputGroupFields = {{"1", "Image", 0}};
        outer.inputs.insert("0", QVariant());
        outer.outputs.insert("1", QString());
        outer.expanded = i % 20 == 0;
        state.nodes.push_back(outer);
        state.nodes.push_back(placed(nodeRecord(Demosaic), child, i));
        state.connections.push_back(link(group, "0", child, "image"));
        state.connections.push_back(link(child, "image", group, "1"));
        if (!pairedCycles && i > 0)
            state.connections.push_back(link(group - 2, "1", group, "0"));
        if (pairedCycles && i % 2 == 1) {
            state.connections.push_back(link(group - 2, "1", group, "0"));
            state.connections.push_back(link(group, "1", group - 2, "0"));
        }
    }
    if (count >= 1)
        state.connections.push_back(link(std::uint64_t(count) * 2, "1", 1, "image"));
    return state;
}

State groups(int count)
{
    return groupsOf(count, false);
}

State groupCycles(int count)
{
    return groupsOf(count, true);
}

void openLargeProject(benchmark::State& state, State (*shape)(int))
{
    prepare();
    const NodeNetwork::State project = shape(int(state.range(0)));
    // Besides the render node.
    const double count = double(project.nodes.size() - 1);
    const QString directory = VelloraBench::ScratchDirectory() + "/large-projects";
    QDir().mkpath(directory);
    const QString path = directory + "/large.vellora", copy = directory + "/copy.vellora";
    {
        const FileManager files(new XmlGraphState(VelloraBench::PluginSerialiser()));
        if (files.save(path.toStdString(), project, {}) != 0) {
            state.SkipWithError("the project could not be written");
            return;
        }
    }

    double open = 0, save = 0, reopen = 0, close = 0, guiCpu = 0;
    for (auto _ : state) {
        QFile::remove(copy);
        auto window = newWindow();
        window->show();
        QCoreApplication::processEvents();
        window->initialLoad(QString());
        settle(*window);

        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::chooseFile(path));
        guiCpu = 0;
        double cpuStart = VelloraBench::ThreadSeconds();
        Clock::time_point start = Clock::now();
        window->open();
        settle(*window);
        open = VelloraBench::SecondsSince(start);
        guiCpu += VelloraBench::ThreadSeconds() - cpuStart;
        if (window->currentFilePath() != path) {
            state.SkipWithError("the project did not open");
            return;
        }

        dialogs.answer(ModalDialogs::chooseFile(copy));
        dialogs.answer(ModalDialogs::leaveOpen());
        start = Clock::now();
        window->saveAs();
        save = VelloraBench::SecondsSince(start);

        dialogs.answer(ModalDialogs::chooseFile(copy));
        cpuStart = VelloraBench::ThreadSeconds();
        start = Clock::now();
        window->open();
        settle(*window);
        reopen = VelloraBench::SecondsSince(start);
        if (window->currentFilePath() != copy) {
            state.SkipWithError("the saved copy did not open");
            return;
        }

        start = Clock::now();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        close = VelloraBench::SecondsSince(start);
        guiCpu += VelloraBench::ThreadSeconds() - cpuStart;
        state.SetIterationTime(open + reopen + close);
    }
    state.counters["open_us"] = open * 1e6 / count;
    state.counters["reopen_us"] = reopen * 1e6 / count;
    state.counters["close_us"] = close * 1e6 / count;
    state.counters["us_per_node"] = (open + reopen + close) * 1e6 / count;
    state.counters["gui_cpu_us"] = guiCpu * 1e6 / count;
    state.counters["save_ms"] = save * 1e3;
    state.counters["nodes"] = count;
    state.counters["peak_mb"] = double(VelloraBench::StatusKilobytes("VmHWM:")) / 1024.0;
    QDir(directory).removeRecursively();
}

void BM_Chain(benchmark::State& state)
{
    openLargeProject(state, chain);
}
void BM_ChainCycle(benchmark::State& state)
{
    openLargeProject(state, chainWithCycle);
}
void BM_Profiles(benchmark::State& state)
{
    openLargeProject(state, profiles);
}
void BM_Groups(benchmark::State& state)
{
    openLargeProject(state, groups);
}
void BM_GroupCycles(benchmark::State& state)
{
    openLargeProject(state, groupCycles);
}

void sizes(benchmark::internal::Benchmark* bench, const char* unit, std::initializer_list<int> counts)
{
    bench->ArgName(unit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (const int count : counts)
        bench->Arg(count);
}

BENCHMARK(BM_Chain)->Apply([](auto* bench) { sizes(bench, "nodes", {1000, 10000, 100000}); });
BENCHMARK(BM_ChainCycle)->Apply([](auto* bench) { sizes(bench, "nodes", {1000, 10000, 100000}); });
BENCHMARK(BM_Profiles)->Apply([](auto* bench) { sizes(bench, "nodes", {1000, 10000, 30000}); });
BENCHMARK(BM_Groups)->Apply([](auto* bench) { sizes(bench, "groups", {500, 5000, 50000, 100000}); });
BENCHMARK(BM_GroupCycles)->Apply([](auto* bench) { sizes(bench, "groups", {500, 5000, 50000}); });

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
