// What rendering a 24 MP node output into a paint canvas costs beyond the
// full-resolution render itself: the store's copy of the picture (when it is
// handed over as a plain image), the new node's run at full resolution (the
// stored picture itself), and its first canvas update (the stored picture
// fitted to a 640 x 480 canvas). Each part alone, and the three together,
// against memcpy of the picture's bytes.
//
// BM_RenderToCanvasCommand runs the whole command as the main window does:
// the render dialog over the picture's Image Open node, the picture it hands
// out stored shared, the new node's two runs; beside it the same render done
// bare (a synchronous controller on this thread). "beyond_ratio" is what the
// command adds to the bare render, over memcpy; "page_faults" the minor
// faults of one command (fresh pages are what copies cost most).
// Run under `taskset -c 0,1` for two cores.
#include "bench/support/BenchSupport.h"

#include <QVariant>

#include <functional>

#include <sys/resource.h>

#include <chrono>

#include "app/engine/PixelNodeEngine.h"
#include "app/export/RenderDialog.h"
#include "bench/app/engine/OneShotRender.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "core/plugin/RunInterface.h"
#include "tests/support/PictureSnapshot.h"

namespace {

using Vellora::ImagePtr;
using Vellora::NodeData;

const Vellora::Image& Picture() { return VelloraBench::LargeImage(); }

std::uint64_t PictureBytes() { return Picture().byteSize; }

// The node the command makes for a stored picture, with the picture's own
// profile in its row.
NodeData CanvasNode(Vellora::ResourceId id, const Vellora::Image& picture = Picture())
{
    NodeData node;
    node.id = 1;
    node.type = QStringLiteral("quorvane.core.node.paintcanvas");
    node.inputs.insert("size", QStringLiteral("Custom"));
    node.inputs.insert("width", picture.width);
    node.inputs.insert("height", picture.height);
    node.inputs.insert("color_profile", Vellora::ColorProfileHashToQByteArray(picture.colorProfileHash));
    node.inputs.insert("resource", QVariant::fromValue(id));
    return node;
}

// The canvas level of the director: the picture fitted to 640 x 480.
Vellora::RunSettings CanvasLevel()
{
    Vellora::RunSettings settings;
    settings.size = QSize(640, 480);
    settings.scale = std::min(640.0f / float(Picture().width), 480.0f / float(Picture().height));
    settings.filterMethod = Vellora::Bilinear;
    return settings;
}

bool Run(NodeData& node, const Vellora::RunSettings& settings)
{
    Vellora::FieldUpdateRectMap outputs;
    const bool ran = PixelNodeEngine::Get()->RunNode(&node, settings, {}, outputs, {});
    const ImagePtr image = node.outputs.value("image").value<ImagePtr>();
    return ran && image && image->data;
}

Vellora::ResourceId StoredPicture()
{
    static const Vellora::ResourceId id = [] {
        Vellora::ResourceId stored;
        ResourceEngine::Get()->AddImageBuffer(Picture(), stored);
        return stored;
    }();
    return id;
}

// Times `steps` after the store's copy of the picture, which each iteration
// makes and, untimed, removes again.
void TimeWithStoreCopy(benchmark::State& state, const std::function<bool(Vellora::ResourceId)>& steps)
{
    VelloraBench::LoadPluginsInProgramWorkspace();
    Picture();
    VelloraBench::MemcpyRatio ratio(state, PictureBytes());
    for (auto _ : state) {
        Vellora::ResourceId id;
        if (!ResourceEngine::Get()->AddImageBuffer(Picture(), id) || !steps(id)) {
            state.SkipWithError("no canvas picture");
            return;
        }
        state.PauseTiming();
        ResourceEngine::Get()->RemoveResource(id);
        state.ResumeTiming();
    }
}

void BM_StoreCopyOfThePicture(benchmark::State& state)
{
    TimeWithStoreCopy(state, [](Vellora::ResourceId) { return true; });
}
BENCHMARK(BM_StoreCopyOfThePicture)->Unit(benchmark::kMillisecond)->Iterations(10);

// The new node's runs, at full resolution or at the canvas level.
void TimeCanvasRuns(benchmark::State& state, const Vellora::RunSettings& settings)
{
    VelloraBench::LoadPluginsInProgramWorkspace();
    const Vellora::ResourceId id = StoredPicture();
    VelloraBench::MemcpyRatio ratio(state, PictureBytes());
    for (auto _ : state) {
        NodeData node = CanvasNode(id);
        if (!Run(node, settings)) {
            state.SkipWithError("no canvas picture");
            return;
        }
        state.PauseTiming();
        node.outputs.clear();
        state.ResumeTiming();
    }
}

void BM_CanvasRunAtFullResolution(benchmark::State& state) { TimeCanvasRuns(state, {}); }
BENCHMARK(BM_CanvasRunAtFullResolution)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_CanvasFirstCanvasUpdate(benchmark::State& state) { TimeCanvasRuns(state, CanvasLevel()); }
BENCHMARK(BM_CanvasFirstCanvasUpdate)->Unit(benchmark::kMillisecond)->Iterations(10);

// The three together: what the command adds to the render it waits for.
void BM_RenderToCanvasBeyondTheRender(benchmark::State& state)
{
    TimeWithStoreCopy(state, [](Vellora::ResourceId id) {
        NodeData full = CanvasNode(id);
        NodeData canvas = CanvasNode(id);
        return Run(full, {}) && Run(canvas, CanvasLevel());
    });
}
BENCHMARK(BM_RenderToCanvasBeyondTheRender)->Unit(benchmark::kMillisecond)->Iterations(10);

// The picture as a PNG in the store, opened by an Image Open node; the store
// has decoded it once before anything is timed.
const VelloraTest::PictureSnapshot& PictureGraph()
{
    static const VelloraTest::PictureSnapshot snapshot = [] {
        const QString path = VelloraBench::ScratchDirectory() + "/picture.png";
        ResourceEngine::ExportPNGSettings settings;
        settings.compression = 1;
        settings.bitDepth = 1;
        settings.colorType = 1;
        settings.colorProfile = NoneColorProfileHash;
        ResourceEngine::ExportPNG(path, Picture(), settings, nullptr, nullptr);
        return VelloraTest::MakePictureSnapshot(path);
    }();
    return snapshot;
}

// Image Open's output rendered synchronously, as a one-shot render does.
ImagePtr RenderBare()
{
    const VelloraTest::PictureSnapshot& graph = PictureGraph();
    return VelloraBench::RenderOnce(graph.state, graph.openId).outputs.value("image").value<ImagePtr>();
}

long MinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_RenderToCanvasCommand(benchmark::State& state)
{
    VelloraBench::LoadPluginsInProgramWorkspace();
    const VelloraTest::PictureSnapshot& graph = PictureGraph();
    if (!RenderBare()) {
        state.SkipWithError("no picture");
        return;
    }
    double command = 0;
    double bare = 0;
    long faults = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const long faultsBefore = MinorFaults();
        Vellora::ResourceId id;
        ImagePtr rendered;
        {
            RenderDialog dialog(graph.state, graph.openId, RenderDialog::Output, QStringLiteral("image"), nullptr);
            rendered = dialog.exec() == QDialog::Accepted ? dialog.renderedImage() : nullptr;
            if (!rendered || !ResourceEngine::Get()->AddImageBuffer(rendered, id)) {
                state.SkipWithError("no canvas picture");
                return;
            }
        }
        NodeData full = CanvasNode(id, *rendered);
        NodeData canvas = CanvasNode(id, *rendered);
        if (!Run(full, {}) || !Run(canvas, CanvasLevel())) {
            state.SkipWithError("no canvas picture");
            return;
        }
        const double seconds = VelloraBench::SecondsSince(start);
        const long commandFaults = MinorFaults() - faultsBefore;

        state.PauseTiming();
        full.outputs.clear();
        canvas.outputs.clear();
        rendered.reset();
        ResourceEngine::Get()->RemoveResource(id);
        start = std::chrono::steady_clock::now();
        const bool renderedBare = RenderBare() != nullptr;
        const double bareSeconds = VelloraBench::SecondsSince(start);
        if (!renderedBare)
            state.SkipWithError("no bare render");
        command = command == 0 ? seconds : std::min(command, seconds);
        bare = bare == 0 ? bareSeconds : std::min(bare, bareSeconds);
        faults = faults == 0 ? commandFaults : std::min(faults, commandFaults);
        state.ResumeTiming();
    }
    const double memcpy = VelloraBench::MemcpySeconds(PictureBytes());
    state.counters["command_ms"] = command * 1e3;
    state.counters["bare_render_ms"] = bare * 1e3;
    state.counters["memcpy_ms"] = memcpy * 1e3;
    state.counters["beyond_ratio"] = (command - bare) / memcpy;
    state.counters["page_faults"] = double(faults);
}
BENCHMARK(BM_RenderToCanvasCommand)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
