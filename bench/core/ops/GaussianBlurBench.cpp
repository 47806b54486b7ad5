// Gaussian blur of the 24 MP 16-bit test image at radius 1, 17, 50 and 200 on
// both axes (edges clamped), on the processor and on the OpenCL device (PoCL on
// a machine without a GPU); each pass alone on the processor, so that the
// vertical pass can be compared with the horizontal one; the two quarter turns
// that a vertical pass done as a row pass over the turned image would add; and
// how soon a cancel stops the device.
//
// bench/core/ops/compare_vips_blur.sh times `vips gaussblur` on the same pixels:
// with VELLORA_BLUR_WRITE_INPUT=<file> this program writes the raw samples of
// the test image to <file> and exits before any benchmark runs.
#include "bench/support/BenchSupport.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/ops/GaussianBlur.h"
#include "core/ops/PixelOpenCL.h"
#include "core/ops/Rotate.h"

using namespace VelloraBench;

namespace {

[[maybe_unused]] const bool inputWritten = [] {
    const char* path = std::getenv("VELLORA_BLUR_WRITE_INPUT");
    if (!path || !*path)
        return false;
    const Vellora::Image& image = LargeImage();
    std::FILE* file = std::fopen(path, "wb");
    const bool written = file && std::fwrite(image.data, 1, image.byteSize, file) == image.byteSize;
    if (file)
        std::fclose(file);
    std::fprintf(written ? stdout : stderr, "%s %ux%u RGBA 16-bit: %s\n", written ? "wrote" : "could not write",
                 image.width, image.height, path);
    std::exit(written ? 0 : 1);
}();

void report(benchmark::State& state, const Vellora::Image& source)
{
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}

// Args: radius x, radius y (-1 switches an axis off).
void BM_BlurProcessor(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    const auto rx = float(state.range(0));
    const auto ry = float(state.range(1));
    {
        MemcpyRatio ratio(state, source.byteSize);
        for (auto _ : state) {
            const Vellora::Image result = GaussianBlur_CPU(source, rx, ry, GaussianEdge::Clamp, Vellora::RunStatus());
            benchmark::DoNotOptimize(result.data);
        }
    }
    report(state, source);
}

void BM_BlurDevice(benchmark::State& state)
{
    if (!PixelOpenCL::setDevice(0, 0)) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const Vellora::Image& source = LargeImage();
    const auto rx = float(state.range(0));
    const auto ry = float(state.range(1));
    {
        MemcpyRatio ratio(state, source.byteSize);
        for (auto _ : state) {
            const Vellora::Image result = GaussianBlur(source, rx, ry, GaussianEdge::Clamp, Vellora::RunStatus());
            benchmark::DoNotOptimize(result.data);
        }
    }
    report(state, source);
}

// Rotate90 then Rotate270 of the test image, both with RotateSize::Expand.
void BM_QuarterTurns(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    {
        MemcpyRatio ratio(state, source.byteSize);
        for (auto _ : state) {
            const Vellora::Image turned = Rotate90(source, RotateSize::Expand);
            const Vellora::Image back = Rotate270(turned, RotateSize::Expand);
            benchmark::DoNotOptimize(back.data);
        }
    }
    report(state, source);
}

// Time from setting the status word to the return of a device blur (radius
// 200, seconds of work), with "slice_ms" the time of one slice of that job
// (its uncancelled pass time divided by its slice count) for comparison.
void BM_DeviceCancel(benchmark::State& state)
{
    if (!PixelOpenCL::setDevice(0, 0)) {
        state.SkipWithError("no OpenCL device");
        return;
    }
    const Vellora::Image source = MakeTestImage(2000, 1500, 3);
    double latency = 0;
    for (auto _ : state) {
        Vellora::ThreadedOperationStatus word{0};
        std::atomic<std::int64_t> cancelledAt{0};
        std::thread requester([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            cancelledAt = std::chrono::steady_clock::now().time_since_epoch().count();
            word = 1;
        });
        const Vellora::Image result = GaussianBlur(source, 200, 200, GaussianEdge::Clamp, Vellora::RunStatus{&word});
        const std::int64_t returned = std::chrono::steady_clock::now().time_since_epoch().count();
        requester.join();
        benchmark::DoNotOptimize(result.data);
        latency += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::duration(returned - cancelledAt))
                       .count();
    }
    state.counters["cancel_to_return_ms"] = latency / double(state.iterations());

    const auto start = std::chrono::steady_clock::now();
    const Vellora::Image whole = GaussianBlur(source, 200, -1, GaussianEdge::Clamp, Vellora::RunStatus());
    const double passMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(whole.data);
    const double slices = double(std::uint64_t(source.width) * source.height / 16384 + 1);
    state.counters["slice_ms"] = passMs / slices;
}

void radii(benchmark::internal::Benchmark* b)
{
    for (int r : {1, 17, 50, 200})
        b->Args({r, r});
}

void singlePasses(benchmark::internal::Benchmark* b)
{
    for (int r : {1, 17, 50, 200}) {
        b->Args({r, -1});
        b->Args({-1, r});
    }
}

} // namespace

BENCHMARK(BM_BlurProcessor)->Apply(radii)->ArgNames({"rx", "ry"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurDevice)->Apply(radii)->ArgNames({"rx", "ry"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlurProcessor)
    ->Name("BM_BlurProcessorOnePass")
    ->Apply(singlePasses)
    ->ArgNames({"rx", "ry"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_QuarterTurns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeviceCancel)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
