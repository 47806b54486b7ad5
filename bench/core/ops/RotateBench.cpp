// Turning a 24 MP 16-bit image: by 10 degrees through the resampler (compare
// with `vips rotate in.v out.v 10` on the same machine, which also gives the
// whole bounding box with bilinear interpolation), and by exact quarter and
// half turns.
#include "bench/support/BenchSupport.h"

#include "core/ops/Rotate.h"

using namespace VelloraBench;

namespace {

void RotateLarge(benchmark::State& state, float angle, RotateSize size, Vellora::FilterMethod filter)
{
    const Vellora::Image& source = LargeImage();
    const QSize target = CalculateRotateSize(QSize(int(source.width), int(source.height)), angle, size);
    const std::uint64_t pixels = std::uint64_t(target.width()) * std::uint64_t(target.height());
    MemcpyRatio ratio(state, pixels * 8);
    for (auto _ : state) {
        Vellora::Image result = Rotate(source, angle, size, filter);
        benchmark::DoNotOptimize(result.data);
    }
    ReportMegapixels(state, pixels);
}

} // namespace

// The figure to set against `vips rotate`: 6603 x 4981 out.
static void BM_Rotate10Expand(benchmark::State& state)
{
    RotateLarge(state, 10.0f, RotateSize::Expand, Vellora::Bilinear);
}
BENCHMARK(BM_Rotate10Expand)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Rotate10Keep(benchmark::State& state)
{
    RotateLarge(state, 10.0f, RotateSize::Keep, Vellora::Bilinear);
}
BENCHMARK(BM_Rotate10Keep)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Rotate10KeepBicubic(benchmark::State& state)
{
    RotateLarge(state, 10.0f, RotateSize::Keep, Vellora::Bicubic);
}
BENCHMARK(BM_Rotate10KeepBicubic)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Rotate10KeepNearest(benchmark::State& state)
{
    RotateLarge(state, 10.0f, RotateSize::Keep, Vellora::NearestNeighbor);
}
BENCHMARK(BM_Rotate10KeepNearest)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Rotate90(benchmark::State& state)
{
    RotateLarge(state, 90.0f, RotateSize::Expand, Vellora::Bilinear);
}
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_Rotate180(benchmark::State& state)
{
    RotateLarge(state, 180.0f, RotateSize::Expand, Vellora::Bilinear);
}
BENCHMARK(BM_Rotate180)->Unit(benchmark::kMillisecond)->UseRealTime();
