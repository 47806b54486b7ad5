// Edits of every node of a large project in the real main window with the real
// plug-ins: File > Open, Select All and Delete, Undo, Redo, one node made the
// only selected one (by a click, then by an edit), a drag that moves every
// node, Select All and Group, Ungroup, Ungroup of many groups at once,
// Select All, Copy and Paste, Cut, then the window closed; after each edit
// but the delete (whose own are "undo" and "redo") its Undo and its Redo. Each step is
// timed until the window is ready again (its render over, every thumbnail
// shown, its posted events handled). The benchmarks run on the offscreen
// platform, then once more in a child process under Xvfb with a window
// manager on the xcb platform, as a person's desktop shows the window
// (VELLORA_BENCH_PLATFORM names the platform of the child; set it to
// offscreen to skip the second run). The targets: every edit of all nodes
// takes no longer than opening the project, and its time per node at 10 000
// nodes is within 1.5x of that at 1 000.
//
// Reported per node of the step ("_us"): open, delete (Select All and the
// Delete key's slot), undo and redo of the delete, select_one (a click on
// one node while every other is selected), edit_one (a change of one node's
// value while every other is selected), move (a drag of the
// selection with the mouse), group (Select All and Group) and ungroup (of
// that group), ungroup_many (Select All and Ungroup of every node in groups
// of three, the grouping untimed), paste (of a copy of every node, the copy itself
// untimed), close (the window and the graph it then holds, twice the
// project); "<step>_undo" and "<step>_redo" are the undo and the redo of a
// step. Beside each, the processor time of the window's thread for the
// step ("_cpu_us", per node too: on a machine shared with other work it
// varies far less than the time on the clock) and the resident memory after
// it ("_mb"), taken after the allocator handed back what it could, so that
// it shows what the program still holds, and the peak during it
// ("_peak_mb"); "base_mb" is the memory before the open.
//
// On a machine shared with other work the ratios vary from run to run: read
// the medians of several repetitions (--benchmark_repetitions=5).
//
// The project: a chain of nodes of three kinds in turn (Demosaic, Soft Proof
// with two combo boxes and a profile box, Color Profile with a combo box and
// a profile box), each reading the one before, the last read by the render
// node.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/graph/Graph.h"
#include "app/project/FileManager.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "bench/support/BenchSupport.h"
#include "core/nodes/Node.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "tests/app/shell/LargeProjectFixtures.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/WindowManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using NodeNetwork::State;
using VelloraTest::ModalDialogs;

const QStringList Kinds = {
    QStringLiteral("quorvane.core.node.demosaic"),
    QStringLiteral("quorvane.core.node.softproof"),
    QStringLiteral("quorvane.core.node.colorprofile"),
};

const char* const PlatformVariable = "VELLORA_BENCH_PLATFORM";

void prepare()
{
    VelloraBench::PrivateProgramWorkspace();
    VelloraBench::LoadPluginsOnce();
    static VelloraTest::WindowManager windowManager;
    static const bool managed = QGuiApplication::platformName() != QLatin1String("xcb") || windowManager.start();
    (void)managed;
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
    for (Vellora::Node* node : window.nodeGraph()->nodes())
        for (QGraphicsItem* child : node->childItems()) {
            const auto* row = dynamic_cast<const Vellora::ImagePreviewField*>(child);
            while (row && row->isRendering())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Resident memory once the allocator gave back its free pages.
double residentMegabytes()
{
    malloc_trim(0);
    return double(VelloraBench::StatusKilobytes("VmRSS:")) / 1024.0;
}

// The records of the node kinds as a new node of each has them in the window.
const State::Node& nodeRecord(const QString& type)
{
    static const std::map<QString, State::Node> records = [] {
        std::map<QString, State::Node> made;
        auto window = newWindow();
        window->initialLoad(QString());
        for (const QString& kind : Kinds) {
            const QPointF position(0, 0);
            window->graphDirector()->addNode(kind, &position);
        }
        for (State::Node& node : window->graphDirector()->save().nodes) {
            node.selectionOrder = -1;
            made[node.type] = node;
        }
        return made;
    }();
    return records.at(type);
}

// Nodes 2 ... count + 1 in rows of 300, each reading the one before, the
// last read by the render node.
State mixedChain(int count)
{
    State state = VelloraTest::StateWithRenderNode();
    for (int i = 0; i < count; ++i) {
        const std::uint64_t id = std::uint64_t(i) + 2;
        State::Node node = nodeRecord(Kinds[i % Kinds.size()]);
        node.id = id;
        node.position = QPoint((i % 300) * 250, (i / 300) * 250);
        state.nodes.push_back(node);
        if (i > 0)
            state.connections.push_back(State::Connection{id, "image", id - 1, "image"});
    }
    state.connections.push_back(State::Connection{1, "image", std::uint64_t(count) + 1, "image"});
    return state;
}

// A point of the node's header, which every node has and no control covers,
// in the view's coordinates; the view is centred on the node first.
QPoint headerInView(PixelGraphicsView& view, const Vellora::Node& node)
{
    view.centerOn(&node);
    return view.mapFromScene(node.mapToScene(node.rect().topLeft() + QPointF(30, 8)));
}

// A drag of the first selected node with the mouse, which moves the whole selection.
bool dragSelection(MainWindow& window, QPoint by)
{
    Vellora::Node* node = window.nodeGraph()->firstSelectedNode();
    PixelGraphicsView* view = window.graphView();
    if (!node || !view)
        return false;
    const QPointF before = node->scenePos();
    const QPoint press = headerInView(*view, *node);
    VelloraTest::mouseDrag(view->viewport(), press, {press + by / 4, press + by / 2, press + by * 3 / 4, press + by});
    return node->scenePos() != before;
}

struct Step {
    std::string name;
    double seconds = 0;
    double cpuSeconds = 0;
    double nodes = 0;
    double megabytes = 0;
    double peakMegabytes = 0;
};

double peakMegabytes()
{
    return double(VelloraBench::StatusKilobytes("VmHWM:")) / 1024.0;
}

void BM_EditAllNodes(benchmark::State& state)
{
    prepare();
    const int count = int(state.range(0));
    const State project = mixedChain(count);
    const QString directory = VelloraBench::ScratchDirectory() + "/large-edits";
    QDir().mkpath(directory);
    const QString path = directory + "/large.vellora";
    {
        const FileManager files(new XmlGraphState(VelloraBench::PluginSerialiser()));
        if (files.save(path.toStdString(), project, {}) != 0) {
            state.SkipWithError("the project could not be written");
            return;
        }
    }

    std::vector<Step> steps;
    double baseMegabytes = 0;
    for (auto _ : state) {
        steps.clear();
        auto window = newWindow();
        window->show();
        QCoreApplication::processEvents();
        window->initialLoad(QString());
        settle(*window);
        baseMegabytes = residentMegabytes();
        NodeNetwork::Graph* graph = window->nodeGraph();
        // Every node of the graph but the render node.
        const auto editable = [graph] { return double(graph->nodes().size() - 1); };

        const auto timed = [&](const std::string& name, double nodes, const std::function<void()>& step) {
            VelloraBench::ResetPeakResident();
            const double cpuStart = VelloraBench::ThreadSeconds();
            const Clock::time_point start = Clock::now();
            step();
            settle(*window);
            const double seconds = VelloraBench::SecondsSince(start);
            const double cpuSeconds = VelloraBench::ThreadSeconds() - cpuStart;
            const double peak = peakMegabytes();
            steps.push_back({name, seconds, cpuSeconds, nodes, residentMegabytes(), peak});
        };

        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::chooseFile(path));
        timed("open", count, [&] { window->open(); });
        if (window->currentFilePath() != path || editable() != count) {
            state.SkipWithError("the project did not open");
            return;
        }
        timed("delete", count, [&] {
            window->selectAllNodes();
            window->graphDirector()->deleteSelectedNodes();
        });
        if (editable() != 0) {
            state.SkipWithError("the nodes were not deleted");
            return;
        }
        timed("undo", count, [&] { window->queueUndo(); });
        if (editable() != count) {
            state.SkipWithError("the delete was not undone");
            return;
        }
        timed("redo", count, [&] { window->queueRedo(); });
        window->queueUndo();
        settle(*window);
        if (editable() != count) {
            state.SkipWithError("the delete was not redone and undone");
            return;
        }
        // The undo and the redo of the step just timed, each leaving the
        // number of nodes it should, the redo the newest node where the step
        // left it (a project keeps whole pixels: a drag may leave fractions).
        const auto undoAndRedo = [&](const std::string& name, double nodesBefore, double nodesAfter) {
            const auto place = [graph] {
                const auto& nodes = graph->nodes();
                const auto newest = std::max_element(nodes.begin(), nodes.end(), [](auto* a, auto* b) {
                    return a->id() < b->id();
                });
                return newest == nodes.end() ? QPoint() : (*newest)->scenePos().toPoint();
            };
            const QPoint placeAfter = place();
            const double nodes = steps.back().nodes;
            timed(name + "_undo", nodes, [&] { window->queueUndo(); });
            if (editable() != nodesBefore)
                return false;
            timed(name + "_redo", nodes, [&] { window->queueRedo(); });
            return editable() == nodesAfter && place() == placeAfter;
        };
        // One node made the only selected one while every other was
        // selected: by a click on it, then by an edit of its value. The node
        // is the chain's last, so that the edit renders little else.
        Vellora::Node* const last = graph->findNodeById(std::uint64_t(count) + 1);
        PixelGraphicsView* const view = window->graphView();
        if (!last || !view) {
            state.SkipWithError("the chain's last node is missing");
            return;
        }
        window->selectAllNodes();
        last->setSelected(false);
        settle(*window);
        const QPoint header = headerInView(*view, *last);
        timed("select_one", count, [&] { VelloraTest::mouseClick(view->viewport(), header); });
        if (graph->selectedNodes() != std::vector<Vellora::Node*>{last} || !undoAndRedo("select_one", count, count)) {
            state.SkipWithError("the click did not select the node alone, or its undo or redo failed");
            return;
        }
        window->selectAllNodes();
        settle(*window);
        timed("edit_one", count, [&] { Q_EMIT last->updated(last); });
        if (graph->selectedNodes() != std::vector<Vellora::Node*>{last} || !undoAndRedo("edit_one", count, count)) {
            state.SkipWithError("the edit did not select the node alone, or its undo or redo failed");
            return;
        }
        bool moved = false;
        timed("move", count, [&] {
            window->selectAllNodes();
            moved = dragSelection(*window, QPoint(60, 40));
        });
        if (!moved || !undoAndRedo("move", count, count)) {
            state.SkipWithError("the drag moved nothing, or its undo or redo failed");
            return;
        }
        timed("group", count, [&] {
            window->selectAllNodes();
            window->graphDirector()->groupSelectedNodes();
        });
        if (editable() != count + 1 || !undoAndRedo("group", count, count + 1)) {
            state.SkipWithError("the nodes were not grouped, or its undo or redo failed");
            return;
        }
        timed("ungroup", count, [&] {
            Vellora::Node* group = window->nodeGraph()->firstSelectedNode();
            window->nodeGraph()->restoreSelectedNodes({group ? group->groupNode() : nullptr});
            window->graphDirector()->ungroupSelectedNodes();
        });
        if (editable() != count || !undoAndRedo("ungroup", count + 1, count)) {
            state.SkipWithError("the group was not dissolved, or its undo or redo failed");
            return;
        }
        // The nodes in groups of three, untimed and made by the graph alone
        // (through the director each would be an edit of the whole graph);
        // then every group selected and dissolved at once.
        graph->saveGraphHandler();
        const std::vector<Vellora::Node*> plain = graph->nodes();
        for (std::size_t i = 1; i + 2 < plain.size(); i += 3) {
            graph->restoreSelectedNodes({plain[i], plain[i + 1], plain[i + 2]});
            graph->groupSelectedNodes();
        }
        graph->deselectNodes(false);
        graph->loadGraphHandler();
        window->graphDirector()->runFullRender();
        settle(*window);
        const double groups = editable() - count;
        timed("ungroup_many", count, [&] {
            window->selectAllNodes();
            window->graphDirector()->ungroupSelectedNodes();
        });
        if (groups < count / 4 || editable() != count || !undoAndRedo("ungroup_many", count + groups, count)) {
            state.SkipWithError("the groups of three were not dissolved, or its undo or redo failed");
            return;
        }
        timed("copy", count, [&] {
            window->selectAllNodes();
            window->copySelectedNodes();
        });
        timed("paste", count, [&] { window->pasteNodes(); });
        if (editable() != 2 * count || !undoAndRedo("paste", count, 2 * count)) {
            state.SkipWithError("the paste made too few nodes, or its undo or redo failed");
            return;
        }
        timed("cut", 2 * count, [&] {
            window->selectAllNodes();
            window->cutSelectedNodes();
        });
        if (editable() != 0 || !undoAndRedo("cut", 2 * count, 0)) {
            state.SkipWithError("the cut left nodes, or its undo or redo failed");
            return;
        }
        window->queueUndo();
        settle(*window);
        const double closing = editable();
        VelloraBench::ResetPeakResident();
        const double cpuStart = VelloraBench::ThreadSeconds();
        const Clock::time_point start = Clock::now();
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const double seconds = VelloraBench::SecondsSince(start);
        const double cpuSeconds = VelloraBench::ThreadSeconds() - cpuStart;
        const double peak = peakMegabytes();
        steps.push_back({"close", seconds, cpuSeconds, closing, residentMegabytes(), peak});
        double total = 0;
        for (const Step& step : steps)
            total += step.seconds;
        state.SetIterationTime(total);
    }
    double slowestEdit = 0, open = 0;
    for (const Step& step : steps) {
        state.counters[step.name + "_us"] = step.seconds * 1e6 / step.nodes;
        state.counters[step.name + "_cpu_us"] = step.cpuSeconds * 1e6 / step.nodes;
        state.counters[step.name + "_mb"] = step.megabytes;
        state.counters[step.name + "_peak_mb"] = step.peakMegabytes;
        if (step.name == "open")
            open = step.seconds;
        else
            slowestEdit = std::max(slowestEdit, step.seconds);
    }
    state.counters["base_mb"] = baseMegabytes;
    // The slowest step after the open, against the open: the target is at most 1.
    state.counters["worst_vs_open"] = open > 0 ? slowestEdit / open : 0;
    state.counters["nodes"] = count;
    state.SetLabel(QGuiApplication::platformName().toStdString());
    QDir(directory).removeRecursively();
}

BENCHMARK(BM_EditAllNodes)->ArgName("nodes")->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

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
