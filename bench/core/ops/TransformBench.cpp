// Projective warps of a 24 MP 16-bit image: a strong perspective shrink, where
// most output pixels are anti-aliased over many source pixels, and the
// incremental update of a small changed region.
#include "bench/support/BenchSupport.h"

#include <memory>

#include "core/ops/Transform.h"

using namespace VelloraBench;

namespace {

// w grows from 1 at the top to 5 at the bottom: the bottom edge ends a fifth as
// wide, and the lower rows shrink by up to 25 times vertically.
Vellora::TransformMatrix StrongPerspective(const Vellora::Image& image)
{
    Vellora::TransformMatrix m;
    m << 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 4.0 / image.height, 1.0;
    return m;
}

void Warp(benchmark::State& state, Vellora::FilterMethod method)
{
    const Vellora::Image& source = LargeImage();
    const Vellora::TransformMatrix matrix = StrongPerspective(source);
    std::uint64_t pixels = 0;
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state) {
        std::shared_ptr<Vellora::Image const> result;
        Transform(source, Vellora::Rect::invalid(), 1.0, TransformSize::Expand, method, matrix, result);
        pixels = std::uint64_t(result->width) * result->height;
        benchmark::DoNotOptimize(result->data);
    }
    state.counters["out_MP"] = double(pixels) / 1e6;
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}

} // namespace

static void BM_PerspectiveShrinkBilinear(benchmark::State& state)
{
    Warp(state, Vellora::Bilinear);
}
BENCHMARK(BM_PerspectiveShrinkBilinear)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_PerspectiveShrinkBicubic(benchmark::State& state)
{
    Warp(state, Vellora::Bicubic);
}
BENCHMARK(BM_PerspectiveShrinkBicubic)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 200 x 200 brush stroke changed in the source: only its projection is redone.
static void BM_PerspectiveIncremental(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    const Vellora::TransformMatrix matrix = StrongPerspective(source);
    std::shared_ptr<Vellora::Image const> result;
    Transform(source, Vellora::Rect::invalid(), 1.0, TransformSize::Keep, Vellora::Bilinear, matrix, result);
    const Vellora::Rect changed(2900, 1900, 200, 200);
    for (auto _ : state) {
        const Vellora::Rect written =
            Transform(source, changed, 1.0, TransformSize::Keep, Vellora::Bilinear, matrix, result);
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_PerspectiveIncremental)->Unit(benchmark::kMicrosecond)->UseRealTime();
