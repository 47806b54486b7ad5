// Running a node on a 24 MP image: the incremental update of a 64 x 64 region
// (brush strokes, canvas-mode edits) against the type's full run. The
// incremental path copies the previous output once, so it should stay close
// to one memcpy of the image; the copy alone is measured beside it ("threads"
// 1, 2 and 0 = all).
#include "bench/support/BenchSupport.h"

#include <memory>

#include "app/engine/PixelNodeEngine.h"
#include "core/plugin/RunInterface.h"

using namespace VelloraBench;
using Vellora::Image;
using Vellora::ImagePtr;

namespace {

// A per-pixel type: every sample inverted.
void Invert(const Vellora::RunParameters& parameters, const Vellora::RunSettings&, const Vellora::RunStatus&)
{
    const ImagePtr input = parameters.node->inputs.value("image").value<ImagePtr>();
    Image result(input->width, input->height);
    const std::uint64_t samples = std::uint64_t(input->width) * input->height * 4;
    for (std::uint64_t i = 0; i < samples; ++i)
        result.data[i] = (unsigned short)(65535 - input->data[i]);
    parameters.node->outputs.insert("image", QVariant::fromValue<ImagePtr>(std::make_shared<const Image>(std::move(result))));
}

const PixelNodeEngine* Engine()
{
    static PixelNodeEngine* engine = [] {
        PixelNodeEngine* registry = PixelNodeEngine::Get();
        registry->RegisterNode("bench.node.invert", "Bench", "Invert", Vellora::NODE_INCREMENTAL_UPDATE, nullptr,
                               Invert, {}, {});
        return registry;
    }();
    return engine;
}

struct Images {
    ImagePtr input = std::make_shared<const Image>(LargeImage());
    ImagePtr previous = std::make_shared<const Image>(MakeTestImage(6000, 4000, 2));
};

const Images& Shared()
{
    static const Images images;
    return images;
}

// One run as a render worker makes it: the node's data as the cache hands it over.
bool RunOnce(const Vellora::FieldUpdateRectMap& inputRects)
{
    Vellora::NodeData node;
    node.type = "bench.node.invert";
    node.inputs.insert("image", QVariant::fromValue(Shared().input));
    node.outputs.insert("image", QVariant::fromValue(Shared().previous));
    Vellora::FieldUpdateRectMap outputRects;
    return Engine()->RunNode(&node, Vellora::RunSettings(), inputRects, outputRects, Vellora::RunStatus());
}

} // namespace

static void BM_RunNodeIncremental64(benchmark::State& state)
{
    const auto threads = LimitThreads(state.range(0));
    const std::uint64_t bytes = Shared().previous->byteSize;
    std::uint64_t i = 0;
    MemcpyRatio ratio(state, bytes);
    for (auto _ : state) {
        // The region wanders so that no run finds it in the cache.
        const int x = int((i * 997) % (6000 - 64));
        const int y = int((i * 613) % (4000 - 64));
        ++i;
        if (!RunOnce({{"image", Vellora::Rect(x, y, 64, 64)}}))
            state.SkipWithError("RunNode failed");
    }
}
BENCHMARK(BM_RunNodeIncremental64)->Apply(ThreadCounts);

static void BM_RunNodeFull(benchmark::State& state)
{
    MemcpyRatio ratio(state, Shared().previous->byteSize);
    for (auto _ : state) {
        if (!RunOnce({}))
            state.SkipWithError("RunNode failed");
    }
}
BENCHMARK(BM_RunNodeFull)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole-image cost of the incremental path on its own.
static void BM_ImageCopy(benchmark::State& state)
{
    const auto threads = LimitThreads(state.range(0));
    const Image& source = *Shared().previous;
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state) {
        Image copy(source);
        benchmark::DoNotOptimize(copy.data);
    }
}
BENCHMARK(BM_ImageCopy)->Apply(ThreadCounts);
