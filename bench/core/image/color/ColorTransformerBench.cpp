// Display conversion of a 24 MP image with colour management on and off, the
// SSE2 and AVX packing kernels, and the CIELAB conversion, at 1, 2 and all
// threads. The memcpy ratio compares each with copying the 16-bit image once.
#include "bench/support/BenchSupport.h"


#include <lcms2.h>

#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/DisplayPacking_p.h"
#include "core/image/color/ICCProfiles.h"

using namespace VelloraBench;

namespace {

// Colour management with default settings in a private home, so that nothing of
// the user's own configuration or profiles plays a part.
void setUpColorManagement()
{
    static const bool ready = [] {
        VelloraBench::PrivateWorkspace();
        Vellora::ColorManager::get();
        return true;
    }();
    (void)ready;
}

// The 24 MP test image tagged with the generated ProPhoto profile, so that the
// display conversion (to the default sRGB display) has real work to do.
const Vellora::Image& TaggedLargeImage()
{
    static const Vellora::Image image = [] {
        Vellora::Image tagged(LargeImage());
        tagged.colorProfileHash = HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile);
        return tagged;
    }();
    return image;
}

SIMDCompatibility levelOf(const benchmark::State& state)
{
    return state.range(0) == 4 ? SIMDCompatibility::AVX : SIMDCompatibility::SSE3;
}

bool skipWithoutAVX(benchmark::State& state)
{
    if (levelOf(state) == SIMDCompatibility::AVX && CheckSIMDCompatibility() < SIMDCompatibility::AVX) {
        state.SkipWithError("this processor has no AVX");
        return true;
    }
    return false;
}

} // namespace

// Colour management on: copy, Little CMS over row grains, packing.
static void BM_DisplayConversionManaged(benchmark::State& state)
{
    setUpColorManagement();
    if (skipWithoutAVX(state))
        return;
    const Vellora::Image& image = TaggedLargeImage();
    const auto limit = LimitThreads(state.range(1));
    ColorTransformerPrivate::get().toQImage(image, false, levelOf(state)); // transforms are made once per thread
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        QImage shown = ColorTransformerPrivate::get().toQImage(image, false, levelOf(state));
        benchmark::DoNotOptimize(shown.constBits());
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_DisplayConversionManaged)
    ->ArgNames({"level", "threads"})
    ->ArgsProduct({{1, 4}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Colour management off (or thumbnails without it): packing into a new QImage only.
static void BM_DisplayConversionUnmanaged(benchmark::State& state)
{
    setUpColorManagement();
    if (skipWithoutAVX(state))
        return;
    const Vellora::Image& image = LargeImage();
    const auto limit = LimitThreads(state.range(1));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        QImage shown = ColorTransformerPrivate::get().toQImage(image, true, levelOf(state));
        benchmark::DoNotOptimize(shown.constBits());
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_DisplayConversionUnmanaged)
    ->ArgNames({"level", "threads"})
    ->ArgsProduct({{1, 4}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The packing kernels alone, one thread, into a buffer that already exists.
static void BM_PackingKernel(benchmark::State& state)
{
    if (skipWithoutAVX(state))
        return;
    const Vellora::Image& image = LargeImage();
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    QImage target(int(image.width), int(image.height), QImage::Format_ARGB32_Premultiplied);
    const auto kernel = levelOf(state) == SIMDCompatibility::AVX ? &Vellora::PackDisplayPixelsAVX
                                                                  : &Vellora::PackDisplayPixelsSSE2;
    kernel(image.data, target.bits(), pixels); // fault the target pages in
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        kernel(image.data, target.bits(), pixels);
        benchmark::ClobberMemory();
    }
    ReportMegapixels(state, pixels);
}
BENCHMARK(BM_PackingKernel)->ArgName("level")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The row-parallel Little CMS part alone, through a warm cache.
static void BM_ThreadedTransform(benchmark::State& state)
{
    const Vellora::Image& image = LargeImage();
    Vellora::Image output(image);
    void* source = Vellora::CreateProPhotoRGBColorProfile();
    void* target = Vellora::Create_sRGBColorProfile();
    const auto limit = LimitThreads(state.range(0));
    Vellora::ColorTransformCache cache;
    Vellora::DoMultithreadedCMSTransform(source, target, INTENT_PERCEPTUAL, &cache, image, output);
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        Vellora::DoMultithreadedCMSTransform(source, target, INTENT_PERCEPTUAL, &cache, image, output);
        benchmark::ClobberMemory();
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
    cache.clear();
    cmsCloseProfile(source);
    cmsCloseProfile(target);
}
BENCHMARK(BM_ThreadedTransform)->Apply(ThreadCounts);

static void BM_ToLab(benchmark::State& state)
{
    setUpColorManagement();
    const Vellora::Image& image = TaggedLargeImage();
    const auto limit = LimitThreads(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        std::vector<float> lab = Vellora::ColorManager::toLab(image);
        benchmark::DoNotOptimize(lab.data());
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
BENCHMARK(BM_ToLab)->Apply(ThreadCounts);
