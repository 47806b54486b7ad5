// The render scheduler as the editor drives it, with real worker threads and
// the application's event loop.
// - Edit to canvas: source (24 MP) -> gain -> render at levels 182 x 182 and
//   1280 x 720; each edit changes the gain and waits for the gain's result at
//   the canvas level. "p95_ms" and "p50_ms" over 200 edits (target: p95 under
//   50 ms on 2 cores: run under `taskset -c 0,1`; TBB is capped at 2 threads).
// - A burst: 100 updates of one node at 30 Hz while each of its runs takes
//   40 ms. "orders" started, "late_orders" started after the last edit
//   (target: at most 1), "last_rendered" 1 when the last edit's value reached
//   the canvas.
// - GUI-thread time per order for a chain of 50 light nodes: what the event
//   loop spends awake (recording, building, starting, caching, eviction checks
//   with their settings reads) per update. "gui_ms_per_order" (target: under 5).
#include "bench/support/BenchSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/engine/PixelControllerScheduler.h"
#include "tests/app/engine/TestNodeTypes.h"

namespace {

using Clock = std::chrono::steady_clock;
const QString SlowType = QStringLiteral("vellora.bench.node.slow");

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

NodeNetwork::State::Node node(std::uint64_t id, const QString& type)
{
    NodeNetwork::State::Node made;
    made.id = id;
    made.type = type;
    return made;
}

void chain(NodeNetwork::State& state, std::uint64_t from, std::uint64_t to)
{
    state.connections.push_back({to, QStringLiteral("image"), from, QStringLiteral("image")});
}

// A canvas source of that size, then `types` in a chain, then the render node.
NodeNetwork::State chainGraph(int width, int height, const std::vector<QString>& types)
{
    VelloraTest::registerTestNodeTypes();
    NodeNetwork::State state;
    NodeNetwork::State::Node source = node(1, VelloraTest::TestTypes::Canvas);
    source.inputs.insert("width", width);
    source.inputs.insert("height", height);
    state.nodes.push_back(source);
    std::uint64_t id = 2;
    for (const QString& type : types) {
        NodeNetwork::State::Node made = node(id, type);
        made.inputs.insert("gain", 100);
        state.nodes.push_back(made);
        chain(state, id - 1, id);
        ++id;
    }
    state.nodes.push_back(node(id, VelloraTest::TestTypes::Render));
    chain(state, id - 1, id);
    return state;
}

// Passes its image on after 40 ms of work, stopping early when asked to.
void registerSlowType()
{
    static const bool registered = [] {
        PixelNodeEngine::Get()->RegisterNode(
            SlowType, "Bench", "Slow", 0, nullptr,
            [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus& status) {
                const auto end = Clock::now() + std::chrono::milliseconds(40);
                while (Clock::now() < end && !(status.status && status.status->load() == 1)) {
                }
                p.node->outputs.insert("image", p.node->inputs.value("image"));
                p.node->outputs.insert("value", p.node->inputs.value("gain"));
            },
            nullptr, nullptr);
        return true;
    }();
    (void)registered;
}

std::unique_ptr<PixelControllerScheduler> editorScheduler()
{
    auto scheduler = std::make_unique<PixelControllerScheduler>(PixelControllerWorker::KeepResults);
    scheduler->AddLevel(QSize(182, 182));
    scheduler->AddLevel(QSize(1280, 720));
    return scheduler;
}

// Runs the event loop until the scheduler finishes an order and has nothing pending.
void renderAndWait(PixelControllerScheduler& scheduler, const NodeNetwork::State& state)
{
    QEventLoop loop;
    const auto connection = QObject::connect(&scheduler, &PixelControllerScheduler::RenderFinished, &loop,
                                             &QEventLoop::quit, Qt::QueuedConnection);
    scheduler.Render(state);
    loop.exec();
    QObject::disconnect(connection);
}

void BM_EditToCanvas(benchmark::State& state)
{
    VelloraBench::PrivateWorkspace();
    const auto threads = VelloraBench::LimitThreads(2);
    NodeNetwork::State graph = chainGraph(6000, 4000, {VelloraTest::TestTypes::Gain});
    auto scheduler = editorScheduler();
    renderAndWait(*scheduler, graph);

    QEventLoop loop;
    QObject::connect(scheduler.get(), &PixelControllerScheduler::UpdatedNode, &loop,
                     [&loop](unsigned int level, Vellora::NodeData* node, const Vellora::FieldUpdateRectMap&,
                             const Vellora::FieldUpdateRectMap&) {
                         if (level == 2 && node->id == 2)
                             loop.quit();
                     });
    std::vector<double> times;
    int gain = 100;
    for (auto _ : state) {
        for (int edit = 0; edit < 200; ++edit) {
            gain = gain == 100 ? 101 : 100;
            graph.nodes[1].inputs.insert("gain", gain);
            const auto start = Clock::now();
            scheduler->UpdateRender(graph, 2, "gain", Vellora::Rect::invalid());
            loop.exec();
            times.push_back(milliseconds(Clock::now() - start));
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p95_ms"] = times[times.size() * 95 / 100];
}
BENCHMARK(BM_EditToCanvas)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_BurstOfEditsWhileRunning(benchmark::State& state)
{
    VelloraBench::PrivateWorkspace();
    registerSlowType();
    NodeNetwork::State graph = chainGraph(640, 480, {SlowType});
    auto scheduler = editorScheduler();
    renderAndWait(*scheduler, graph);

    int orders = 0;
    int lateOrders = 0;
    bool editing = true;
    int lastRendered = -1;
    QObject::connect(scheduler.get(), &PixelControllerScheduler::StartedUpdatingNodes, scheduler.get(),
                     [&](unsigned int level, std::vector<std::uint64_t>&) {
                         if (level != 0)
                             return;
                         ++orders;
                         lateOrders += editing ? 0 : 1;
                     });
    QObject::connect(scheduler.get(), &PixelControllerScheduler::UpdatedNode, scheduler.get(),
                     [&](unsigned int level, Vellora::NodeData* node, const Vellora::FieldUpdateRectMap&,
                         const Vellora::FieldUpdateRectMap&) {
                         if (level == 2 && node->id == 2)
                             lastRendered = node->outputs.value("value").toInt();
                     });
    for (auto _ : state) {
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        int edits = 0;
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            graph.nodes[1].inputs.insert("gain", ++edits);
            scheduler->UpdateRender(graph, 2, "gain", Vellora::Rect::invalid());
            if (edits == 100) {
                editing = false;
                timer.stop();
            }
        });
        QObject::connect(scheduler.get(), &PixelControllerScheduler::RenderFinished, &loop, [&] {
            if (!editing && lastRendered == 100)
                loop.quit();
        });
        timer.start(1000 / 30);
        loop.exec();
    }
    state.counters["orders"] = orders;
    state.counters["late_orders"] = lateOrders;
    state.counters["last_rendered"] = lastRendered == 100 ? 1 : 0;
}
BENCHMARK(BM_BurstOfEditsWhileRunning)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_GuiThreadTimePerOrder(benchmark::State& state)
{
    VelloraBench::PrivateWorkspace();
    NodeNetwork::State graph =
        chainGraph(32, 24, std::vector<QString>(50, VelloraTest::TestTypes::Gain));
    auto scheduler = editorScheduler();
    renderAndWait(*scheduler, graph);

    // Awake time of the event loop: from waking up to going to sleep again.
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    Clock::time_point woke = Clock::now();
    Clock::duration awake{};
    const auto wake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, [&] { woke = Clock::now(); });
    const auto sleep =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [&] { awake += Clock::now() - woke; });

    QEventLoop loop;
    QObject::connect(scheduler.get(), &PixelControllerScheduler::RenderFinished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    int updates = 0;
    int gain = 100;
    for (auto _ : state) {
        gain = gain == 100 ? 101 : 100;
        graph.nodes[1].inputs.insert("gain", gain);
        const auto start = Clock::now();
        scheduler->UpdateRender(graph, 2, "gain", Vellora::Rect::invalid());
        awake += Clock::now() - start;
        woke = Clock::now();
        loop.exec();
        ++updates;
    }
    QObject::disconnect(wake);
    QObject::disconnect(sleep);
    state.counters["gui_ms_per_order"] = milliseconds(awake) / std::max(updates, 1);
}
BENCHMARK(BM_GuiThreadTimePerOrder)->Unit(benchmark::kMillisecond)->Iterations(100)->UseRealTime();

} // namespace
