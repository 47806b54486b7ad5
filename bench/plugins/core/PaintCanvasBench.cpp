// What rendering a 24 MP node output into a paint canvas costs beyond the
// full-resolution render itself: the store's copy of the picture, the new
// node's run at full resolution (a copy of the stored picture), and its
// first canvas update (the same copy, fitted to a 640 x 480 canvas). Each
// part alone, and the three together, against memcpy of the picture's bytes.
// Run under `taskset -c 0,1` for two cores.
#include "bench/support/BenchSupport.h"

#include <QVariant>

#include <functional>

#include "app/engine/PixelNodeEngine.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "core/plugin/RunInterface.h"

namespace {

using Vellora::ImagePtr;
using Vellora::NodeData;

const Vellora::Image& Picture() { return VelloraBench::LargeImage(); }

std::uint64_t PictureBytes() { return Picture().byteSize; }

NodeData CanvasNode(Vellora::ResourceId id)
{
    NodeData node;
    node.id = 1;
    node.type = QStringLiteral("quorvane.core.node.paintcanvas");
    node.inputs.insert("size", QStringLiteral("Custom"));
    node.inputs.insert("width", Picture().width);
    node.inputs.insert("height", Picture().height);
    node.inputs.insert("color_profile", Vellora::ColorProfileHashToQByteArray(Picture().colorProfileHash));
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

} // namespace
