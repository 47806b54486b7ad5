// Large projects through the real main window with the real plug-ins: File >
// Open of a project over a new document, File > Save As of a copy, File >
// Open of that copy over the open project, then the window closed. Each step
// is timed until the window is ready again (its render over, every thumbnail
// shown, its posted events handled). The benchmarks run on the offscreen
// platform, then once more in a child process under Xvfb with a window
// manager on the xcb platform, as a person's desktop shows the window
// (VELLORA_BENCH_PLATFORM names the platform of the child; set it to
// offscreen to skip the second run). The targets: a time per node that stays
// within 1.5x from 1 000 to 100 000 nodes, and on xcb within 2x of offscreen.
//
// Reported per node: "open_us" (of it "build_us", until File > Open
// returns, before the render and the thumbnails), "reopen_us", "close_us"
// and "us_per_node" for all three; "gui_cpu_us", the processor time of the
// window's thread for the three (on a machine shared with other work it
// varies far less than the time on the clock); "kb_per_node", the resident
// memory the open project added (after the first open, before the save).
// Beside them the save ("save_ms"), the process's peak resident memory
// ("peak_mb"; run one size per process to read it per size, and the memory
// per node too: memory freed by an earlier size is used again), the memory
// mappings of the process after the first open ("mappings"; a process may
// hold some 65 000) and, on xcb, the X server's shared-memory segments among
// them ("x_shm").
// Shapes, counted in nodes besides the render node unless said otherwise
// (the counters are always per node):
// - chain: Demosaic nodes with a Soft Proof node (two combo boxes and a
//   profile box) every tenth, each reading the one before, the last read by
//   the render node;
// - chain_cycle: the same with one more link from the last node back into
//   the first, which closes a cycle (the reader leaves it out and the window
//   shows its message);
// - profiles: a chain of Color Profile nodes (a combo box and a profile box
//   each);
// - groups: groups of one Demosaic node each, chained through their
//   pass-through fields, every twentieth one expanded (with its title and field
//   editors); counted in groups, two nodes each, up to 100 000 groups;
// - group_cycles: the same groups in pairs feeding each other, one link of
//   each pair closing a cycle, up to 50 000 groups;
// - canvases: Paint Canvas nodes that all show one stored 2048 x 2048
//   picture, up to 20 000.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/director/PixelGraphDirector.h"
#include "app/graph/Graph.h"
#include "app/project/FileManager.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "bench/support/BenchSupport.h"
#include "core/nodes/Node.h"
#include "tests/app/shell/LargeProjectFixtures.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/WindowManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using NodeNetwork::State;
using VelloraTest::ModalDialogs;

const QString SoftProof = QStringLiteral("quorvane.core.node.softproof");
const QString Demosaic = QStringLiteral("quorvane.core.node.demosaic");
const QString ColorProfile = QStringLiteral("quorvane.core.node.colorprofile");
const QString PaintCanvas = QStringLiteral("quorvane.core.node.paintcanvas");

// The variable that names the platform of the second run.
const char* const PlatformVariable = "VELLORA_BENCH_PLATFORM";

void prepare()
{
    VelloraBench::PrivateProgramWorkspace();
    VelloraBench::LoadPluginsOnce();
    // A desktop's window manager, for the run on a window system.
    static VelloraTest::WindowManager windowManager;
    static const bool managed = QGuiApplication::platformName() != QLatin1String("xcb") || windowManager.start();
    (void)managed;
}

// Lines of /proc/self/maps, all of them or those that hold `what`.
int mappings(const char* what = nullptr)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    int count = 0;
    for (const QByteArray& line : maps.readAll().split('\n'))
        count += !line.isEmpty() && (!what || line.contains(what)) ? 1 : 0;
    return count;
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
        for (const QString& type : {SoftProof, Demosaic, ColorProfile, PaintCanvas}) {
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

// Nodes 2 ... count + 1, each reading the one before, the last read by the render node.
State chainOf(int count, const std::function<QString(int)>& typeOf)
{
    State state = VelloraTest::StateWithRenderNode();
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
    State state = VelloraTest::StateWithRenderNode();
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

// Canvases 2 ... count + 1 showing one stored 2048 x 2048 picture, which
// the store holds while the project is written.
State canvases(int count)
{
    static const Vellora::ResourceId picture = [] {
        Vellora::ResourceId id;
        ResourceEngine::Get()->AddImageBuffer(VelloraTest::GradientPicture2048(), id);
        return id;
    }();
    State state = VelloraTest::StateWithRenderNode();
    State::Node canvas = nodeRecord(PaintCanvas);
    canvas.inputs.insert(QStringLiteral("size"), QStringLiteral("Custom"));
    canvas.inputs.insert(QStringLiteral("width"), 2048u);
    canvas.inputs.insert(QStringLiteral("height"), 2048u);
    canvas.inputs.insert(QStringLiteral("resource"), QVariant::fromValue(picture));
    for (int i = 0; i < count; ++i)
        state.nodes.push_back(placed(canvas, std::uint64_t(i) + 2, i));
    state.connections.push_back(link(2, "image", 1, "image"));
    return state;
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

    double build = 0, open = 0, save = 0, reopen = 0, close = 0, guiCpu = 0, kilobytesPerNode = 0;
    int maps = 0, xMaps = 0;
    for (auto _ : state) {
        QFile::remove(copy);
        auto window = newWindow();
        window->show();
        QCoreApplication::processEvents();
        window->initialLoad(QString());
        settle(*window);

        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::chooseFile(path));
        const double residentBefore = double(VelloraBench::StatusKilobytes("VmRSS:"));
        guiCpu = 0;
        double cpuStart = VelloraBench::ThreadSeconds();
        Clock::time_point start = Clock::now();
        window->open();
        build = VelloraBench::SecondsSince(start);
        settle(*window);
        open = VelloraBench::SecondsSince(start);
        guiCpu += VelloraBench::ThreadSeconds() - cpuStart;
        if (window->currentFilePath() != path) {
            state.SkipWithError("the project did not open");
            return;
        }
        kilobytesPerNode = (double(VelloraBench::StatusKilobytes("VmRSS:")) - residentBefore) / count;
        maps = mappings();
        xMaps = mappings("memfd:xorg") + mappings("SYSV");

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
    state.counters["build_us"] = build * 1e6 / count;
    state.counters["open_us"] = open * 1e6 / count;
    state.counters["reopen_us"] = reopen * 1e6 / count;
    state.counters["close_us"] = close * 1e6 / count;
    state.counters["us_per_node"] = (open + reopen + close) * 1e6 / count;
    state.counters["gui_cpu_us"] = guiCpu * 1e6 / count;
    state.counters["save_ms"] = save * 1e3;
    state.counters["nodes"] = count;
    state.counters["kb_per_node"] = kilobytesPerNode;
    state.counters["mappings"] = maps;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        state.counters["x_shm"] = xMaps;
    state.SetLabel(QGuiApplication::platformName().toStdString());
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
void BM_Canvases(benchmark::State& state)
{
    openLargeProject(state, canvases);
}

void sizes(benchmark::internal::Benchmark* bench, const char* unit, std::initializer_list<int> counts)
{
    bench->ArgName(unit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    for (const int count : counts)
        bench->Arg(count);
}

BENCHMARK(BM_Chain)->Apply([](auto* bench) { sizes(bench, "nodes", {1000, 10000, 100000}); });
BENCHMARK(BM_ChainCycle)->Apply([](auto* bench) { sizes(bench, "nodes", {1000, 10000, 100000}); });
BENCHMARK(BM_Profiles)->Apply([](auto* bench) { sizes(bench, "nodes", {1000, 10000, 100000}); });
BENCHMARK(BM_Groups)->Apply([](auto* bench) { sizes(bench, "groups", {500, 5000, 50000, 100000}); });
BENCHMARK(BM_GroupCycles)->Apply([](auto* bench) { sizes(bench, "groups", {500, 5000, 50000}); });
BENCHMARK(BM_Canvases)->Apply([](auto* bench) { sizes(bench, "nodes", {1000, 20000}); });

} // namespace

// Offscreen here, then the same benchmarks in a child process under Xvfb with
// a window manager, on the xcb platform.
int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool child = qEnvironmentVariableIsSet(PlatformVariable);
    const int result = VelloraBench::RunWorkspaceBenchmarks(argc, argv);
    if (child || result != 0)
        return result;
    std::string command = std::string("'") + VELLORA_XVFB_LAUNCHER + "' '" + argv[0] + "'";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    ::setenv(PlatformVariable, "xcb", 1);
    std::fflush(stdout);
    const int status = std::system(command.c_str());
    return status == 0 ? 0 : 1;
}
