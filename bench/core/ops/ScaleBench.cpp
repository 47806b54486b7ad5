// Scaling the 24 MP 16-bit test image to the canvas size (640 x 480), the
// thumbnail size (182 x 182) and to half, with each filter, on the processor and
// on the OpenCL device (PoCL on a machine without a GPU). Reports megapixels per
// second of input and of output and the ratio to one memcpy of the input.
// bench/core/ops/compare_vips.sh times `vips resize` on the same sizes.
#include "bench/support/BenchSupport.h"

#include "core/ops/PixelOpenCL.h"
#include "core/ops/Scale.h"

using namespace VelloraBench;

namespace {

void reportRates(benchmark::State& state, const Vellora::Image& source, unsigned int width, unsigned int height)
{
    const double iterations = double(state.iterations());
    state.counters["in_MP/s"] = benchmark::Counter(double(source.width) * source.height * 1e-6 * iterations,
                                                   benchmark::Counter::kIsRate);
    state.counters["out_MP/s"] =
        benchmark::Counter(double(width) * height * 1e-6 * iterations, benchmark::Counter::kIsRate);
}

const char* filterName(int method)
{
    static const char* names[] = {"nearest", "bilinear", "bicubic"};
    return names[method];
}

// Args: output width, output height, filter.
void BM_ScaleProcessor(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    const auto width = unsigned(state.range(0));
    const auto height = unsigned(state.range(1));
    const auto method = Vellora::FilterMethod(state.range(2));
    state.SetLabel(filterName(int(method)));
    {
        MemcpyRatio ratio(state, source.byteSize);
        for (auto _ : state) {
            Vellora::Image result;
            Scale_CPU(source, result, width, height, method);
            benchmark::DoNotOptimize(result.data);
        }
    }
    reportRates(state, source, width, height);
}

void BM_ScaleDevice(benchmark::State& state)
{
    if (!PixelOpenCL::setDevice(0, 0)) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const Vellora::Image& source = LargeImage();
    const auto width = unsigned(state.range(0));
    const auto height = unsigned(state.range(1));
    const auto method = Vellora::FilterMethod(state.range(2));
    state.SetLabel(filterName(int(method)));
    {
        MemcpyRatio ratio(state, source.byteSize);
        for (auto _ : state) {
            Vellora::Image result;
            if (!Scale_OpenCL(source, result, width, height, method)) {
                state.SkipWithError("the device refused the job");
                break;
            }
            benchmark::DoNotOptimize(result.data);
        }
    }
    reportRates(state, source, width, height);
}

void processorSizes(benchmark::internal::Benchmark* b)
{
    for (int method = 0; method < 3; ++method) {
        b->Args({640, 480, method});
        b->Args({182, 182, method});
        b->Args({3000, 2000, method});
    }
}

// There is no device kernel for bicubic.
void deviceSizes(benchmark::internal::Benchmark* b)
{
    for (int method = 0; method < 2; ++method) {
        b->Args({640, 480, method});
        b->Args({182, 182, method});
        b->Args({3000, 2000, method});
    }
}

} // namespace

BENCHMARK(BM_ScaleProcessor)->Apply(processorSizes)->ArgNames({"w", "h", "filter"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScaleDevice)->Apply(deviceSizes)->ArgNames({"w", "h", "filter"})->Unit(benchmark::kMillisecond)->UseRealTime();
