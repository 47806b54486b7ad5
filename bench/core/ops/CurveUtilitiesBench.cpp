// Curves applied to a 24 MP 16-bit image through look-up tables.
#include "bench/support/BenchSupport.h"

#include "core/ops/CurveUtilities.h"

using namespace VelloraBench;
using Curve = Vellora::Curve;

// Three curves of different lengths, one for each channel, over `source`.
static void RunCurvesRGB(benchmark::State& state, const Vellora::Image& source)
{
    const Curve red = {{0, 65535}, {65535, 0}};
    const Curve green = {{0, 1000}, {30000, 50000}, {65535, 40000}};
    const Curve blue = {{0, 0}, {20000, 10000}, {45000, 50000}, {65535, 65535}};
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state) {
        Vellora::Image result = Vellora::CurvesRGB(source, red, green, blue);
        benchmark::DoNotOptimize(result.data);
    }
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}

static void BM_CurvesRGB(benchmark::State& state)
{
    RunCurvesRGB(state, LargeImage());
}
BENCHMARK(BM_CurvesRGB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The identity case is a plain image copy: the floor of the operation.
static void BM_CurvesRGBIdentity(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    const Curve identity = {{0, 0}, {65535, 65535}};
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state) {
        Vellora::Image result = Vellora::CurvesRGB(source, identity, identity, identity);
        benchmark::DoNotOptimize(result.data);
    }
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}
BENCHMARK(BM_CurvesRGBIdentity)->Unit(benchmark::kMillisecond)->UseRealTime();

// A canvas-sized image, where building the three tables weighs more.
static void BM_CurvesRGBSmallImage(benchmark::State& state)
{
    RunCurvesRGB(state, SmallImage());
}
BENCHMARK(BM_CurvesRGBSmallImage)->Unit(benchmark::kMillisecond)->UseRealTime();
