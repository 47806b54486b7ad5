// Pixel-memory and whole-image operations on a 24 MP 16-bit image.
#include "bench/support/BenchSupport.h"

#include <QImage>

using namespace VelloraBench;

// Each iteration constructs and destroys an Image, so the timing covers release as well as
// allocation. The shared source supplies only dimensions and byte size; its pixels are not read
// here.
static void BM_ImageAllocate(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state) {
        Vellora::Image image(source.width, source.height);
        benchmark::DoNotOptimize(image.data);
    }
    // The cast comes before the multiplication so the product is formed in 64 bits.
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}
BENCHMARK(BM_ImageAllocate)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ImageCopy(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state) {
        // The destination is new on every pass, so its setup and teardown are timed along with the
        // copy.
        Vellora::Image copy(source);
        benchmark::DoNotOptimize(copy.data);
    }
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}
BENCHMARK(BM_ImageCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ImageCopyAssignInPlace(benchmark::State& state)
{
    const Vellora::Image& source = LargeImage();
    // Built before the loop at the source's dimensions, which keeps its construction out of the
    // timing.
    Vellora::Image target(source.width, source.height);
    MemcpyRatio ratio(state, source.byteSize);
    for (auto _ : state) {
        target = source;
        benchmark::DoNotOptimize(target.data);
    }
    ReportMegapixels(state, std::uint64_t(source.width) * source.height);
}
BENCHMARK(BM_ImageCopyAssignInPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ImageFill(benchmark::State& state)
{
    // Fill overwrites pixels, so this needs its own image rather than the const one from
    // LargeImage().
    Vellora::Image image(6000, 4000);
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        image.Fill(1000, 2000, 3000, 65535);
        // Every pass writes the same values; the barrier stops the compiler from discarding those
        // stores as redundant.
        benchmark::ClobberMemory();
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_ImageFill)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ImageHistogram(benchmark::State& state)
{
    const Vellora::Image& image = LargeImage();
    // One histogram object is passed to all iterations, so its construction is not timed.
    Vellora::Image::Histogram histogram;
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        image.BuildHistogram(histogram, true, false, true, true, true, 256);
        benchmark::DoNotOptimize(histogram.red.data());
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_ImageHistogram)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_ImageFromQImage(benchmark::State& state)
{
    QImage source(6000, 4000, QImage::Format_ARGB32);
    // QImage leaves new pixels uninitialized, so fill first. Alpha 200 makes them translucent,
    // neither fully opaque nor fully clear.
    source.fill(qRgba(10, 20, 30, 200));
    // Counts 8 bytes per pixel for the 16-bit four-channel result, not ARGB32's 4: 6000 * 4000 * 8
    // = 192,000,000 bytes.
    MemcpyRatio ratio(state, std::uint64_t(source.width()) * source.height() * 8);
    for (auto _ : state) {
        Vellora::Image image(source);
        benchmark::DoNotOptimize(image.data);
    }
    ReportMegapixels(state, std::uint64_t(source.width()) * source.height());
}
BENCHMARK(BM_ImageFromQImage)->Unit(benchmark::kMillisecond)->UseRealTime();
