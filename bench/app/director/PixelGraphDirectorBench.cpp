// The render director as the editor drives it, with the real core plug-in
// (loaded from build/bench/plugins, a link to the program's plug-ins), the
// real scheduler and its threads, on the offscreen platform.
// - Edit to first canvas update: Image Open of a 24 MP picture -> gain ->
//   render; each edit changes the gain and calls nodeEditedEvent, and the time
//   runs until firstRenderUpdated brings the new canvas image (the geometry
//   passes of the edit and of the canvas update included). "p50_ms" and
//   "p95_ms" over 100 edits (target: both under 50 ms on 2 cores: run under
//   `taskset -c 0,1`; TBB is capped at 2 threads).
// - GUI-thread cost of one canvas update (the geometry pass behind the real
//   size and the transform series from the selected node to the canvas node)
//   on graphs of 10, 50 and 200 nodes built of diamonds in a row whose middle
//   pairs are grouped (target: under 16 ms at 200 nodes). Under
//   `valgrind --tool=callgrind --instr-atstart=no` only the timed loop is
//   counted: divide the instructions by the iterations reported.
#include "bench/support/BenchSupport.h"

#include <QEventLoop>
#include <QGraphicsScene>
#include <QTimer>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/engine/PixelNodeEngine.h"
#include "app/graph/Graph.h"
#include "app/graph/GroupNode.h"
#include "app/director/PixelGraphDirector.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/SampleNode.h"

namespace {

using Clock = std::chrono::steady_clock;
const QString GainType = QStringLiteral("vellora.bench.node.gain");

// A preview node that scales the colour of its "image" by "amount" percent.
void registerGainType()
{
    static const bool registered = [] {
        return PixelNodeEngine::Get()->RegisterNode(
            GainType, "Bench", "Gain", 0, [] { return new VelloraTest::SampleNode; },
            [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&) {
                const Vellora::ImagePtr input = p.node->inputs.value("image").value<Vellora::ImagePtr>();
                if (!input) {
                    p.node->outputs.insert("image", QVariant::fromValue(std::make_shared<const Vellora::Image>()));
                    return;
                }
                const int amount = p.node->inputs.value("amount", 100).toInt();
                auto output = std::make_shared<Vellora::Image>(input->width, input->height);
                const std::uint64_t samples = std::uint64_t(input->width) * input->height * 4;
                for (std::uint64_t i = 0; i < samples; ++i)
                    output->data[i] = i % 4 == 3 ? input->data[i]
                                                 : static_cast<unsigned short>(input->data[i] * amount / 100);
                p.node->outputs.insert("image", QVariant::fromValue(Vellora::ImagePtr(std::move(output))));
            },
            nullptr, nullptr);
    }();
    (void)registered;
}

// The application object and the plug-ins, before any scene exists.
struct Workspace {
    Workspace()
    {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
        registerGainType();
    }
};

struct Editor : Workspace {
    Editor() { director = std::make_unique<PixelGraphDirector>(&scene, &graph); }
    ~Editor() { director.reset(); }

    Vellora::Node* add(const QString& type) { return director->addNode(type, nullptr); }
    void link(Vellora::Node* from, Vellora::Node* to)
    {
        graph.connectNodes(from, from->outputAnchorOfFieldByName("image"), to, to->inputAnchorOfFieldByName("image"));
    }
    Vellora::Node* openPicture(const Vellora::Image& picture)
    {
        Vellora::ResourceId id;
        ResourceEngine::Get()->AddImageBuffer(picture, id);
        Vellora::Node* open = add(VelloraTest::CoreType("imageopen"));
        open->setInputValue(static_cast<unsigned long>(open->inputIndexOfFieldByName("resource")),
                            QVariant::fromValue(id));
        return open;
    }
    // Until a canvas image of that size arrives.
    void renderAndWait(const QSize& canvasSize)
    {
        QEventLoop loop;
        QObject::connect(director.get(), &PixelGraphDirector::firstRenderUpdated, &loop,
                         [&](Vellora::ImagePtr image, Vellora::Rect, QSize) {
                             if (image && QSize(int(image->width), int(image->height)) == canvasSize)
                                 loop.quit();
                         });
        director->runFullRender();
        loop.exec();
    }

    QGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    std::unique_ptr<PixelGraphDirector> director;
};

void BM_EditToFirstCanvasUpdate(benchmark::State& state)
{
    const auto threads = VelloraBench::LimitThreads(2);
    Editor editor;
    Vellora::Node* open = editor.openPicture(VelloraBench::LargeImage());
    Vellora::Node* gain = editor.add(GainType);
    editor.link(open, gain);
    editor.link(gain, editor.graph.findNodeById(editor.director->renderNodeId()));
    editor.renderAndWait(QSize(640, 427));

    QEventLoop loop;
    QObject::connect(editor.director.get(), &PixelGraphDirector::firstRenderUpdated, &loop, &QEventLoop::quit);
    const unsigned long amount = static_cast<unsigned long>(gain->inputIndexOfFieldByName("amount"));
    std::vector<double> times;
    int value = 100;
    for (auto _ : state) {
        for (int edit = 0; edit < 100; ++edit) {
            value = value == 100 ? 99 : 100;
            gain->setInputValue(amount, value);
            const auto start = Clock::now();
            editor.director->nodeEditedEvent(gain);
            loop.exec();
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_ms"] = times[times.size() / 2];
    state.counters["p95_ms"] = times[times.size() * 95 / 100];
}
BENCHMARK(BM_EditToFirstCanvasUpdate)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_CanvasUpdateGuiCost(benchmark::State& state)
{
    Editor editor;
    const auto target = static_cast<std::size_t>(state.range(0));
    const auto selection = state.range(1);
    Vellora::Node* lastTop = nullptr;
    Vellora::Node* source = editor.openPicture(VelloraBench::MakeTestImage(640, 480));
    // Setting the picture selected the source; the case chooses its own selection below.
    editor.graph.deselectNodes(true);
    Vellora::Node* last = source;
    std::size_t count = 2; // the source and the render node
    // Diamonds: top -> (left, right) -> bottom, the middle pair in a group.
    while (count + 5 <= target) {
        Vellora::Node* top = editor.add(GainType);
        Vellora::Node* left = editor.add(GainType);
        Vellora::Node* right = editor.add(GainType);
        Vellora::Node* bottom = editor.add(GainType);
        editor.link(last, top);
        editor.link(top, left);
        editor.link(top, right);
        editor.link(left, bottom);
        editor.link(right, bottom);
        auto* group = qobject_cast<NodeNetwork::GroupNode*>(editor.add("group"));
        editor.graph.groupNodes(group, {left, right}, false);
        last = bottom;
        lastTop = top;
        count += 5;
    }
    while (count < target) {
        Vellora::Node* next = editor.add(GainType);
        editor.link(last, next);
        last = next;
        ++count;
    }
    Vellora::Node* render = editor.graph.findNodeById(editor.director->renderNodeId());
    editor.link(last, render);
    editor.renderAndWait(QSize(640, 480));
    Vellora::Node* selected = selection == 1 ? source : selection == 2 ? lastTop : nullptr;
    if (selected)
        editor.graph.selectNodes(std::vector<Vellora::Node*>{selected}, true);

    Vellora::NodeData data;
    editor.director->renderScheduler().QueryNode(PixelGraphDirector::CanvasLevel, render->id(), data);
    int updates = 0;
    QObject::connect(editor.director.get(), &PixelGraphDirector::firstRenderUpdated, editor.director.get(),
                     [&] { ++updates; });
    CALLGRIND_START_INSTRUMENTATION;
    for (auto _ : state)
        editor.director->emitRenderUpdated(&data, {}, {});
    CALLGRIND_STOP_INSTRUMENTATION;
    state.counters["nodes"] = double(editor.graph.nodes().size());
    state.counters["updates"] = updates;
}
// Arguments: nodes, and what is selected: 0 nothing (the geometry pass
// alone), 1 the source (the series runs through every diamond; equal chains
// are built once), 2 the top of the
// last diamond (a series through one diamond and its group).
BENCHMARK(BM_CanvasUpdateGuiCost)
    ->ArgNames({"nodes", "selected"})
    ->Args({10, 0})
    ->Args({50, 0})
    ->Args({200, 0})
    ->Args({10, 1})
    ->Args({50, 1})
    ->Args({200, 1})
    ->Args({10, 2})
    ->Args({50, 2})
    ->Args({200, 2})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace
