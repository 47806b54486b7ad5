// Display conversion of a 24 MP image with colour management on and off, the
// SSE2 and AVX packing kernels, the exact conversion set against Little CMS's
// optimised one, and the CIELAB conversion, at 1, 2 and all threads. The
// memcpy ratio compares each with copying the 16-bit image once.
#include "bench/support/BenchSupport.h"


#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bench/support/LittleCMSRows.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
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

// The row-parallel conversion alone, through a warm cache.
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

namespace {

// The largest difference of a conversion from Little CMS's exact one (double
// precision, no optimisation), in 16-bit units, over the cube's 16-step grid
// and 200000 random colours of 16-bit RGBA.
template <typename Convert>
double maxErrorRGB(void* source, void* target, const Convert& convert)
{
    std::vector<std::uint16_t> samples;
    for (unsigned int i = 0; i < 4096; ++i)
        samples.insert(samples.end(), {std::uint16_t((i & 15) * 4369), std::uint16_t(((i >> 4) & 15) * 4369),
                                       std::uint16_t((i >> 8) * 4369), 65535});
    std::uint32_t state = 7;
    while (samples.size() < (4096 + 200000) * 4)
        samples.push_back(std::uint16_t((state = state * 1664525u + 1013904223u) >> 16));
    const std::size_t pixels = samples.size() / 4;
    std::vector<double> exact(pixels * 3);
    cmsHTRANSFORM reference =
        cmsCreateTransform(source, TYPE_RGBA_16, target, TYPE_RGB_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    cmsDoTransform(reference, samples.data(), exact.data(), cmsUInt32Number(pixels));
    cmsDeleteTransform(reference);
    std::vector<std::uint16_t> converted(samples.size());
    convert(samples.data(), converted.data(), unsigned(pixels));
    double worst = 0;
    for (std::size_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(converted[i * 4 + c]
                                             - std::min(std::max(exact[i * 3 + c], 0.0), 1.0) * 65535.0));
    return worst;
}

} // namespace

// 24 MP of 16-bit RGBA from ProPhoto to sRGB (path 0, the exact conversion) set
// against Little CMS's optimised 16-bit transform (path 1, flags 0), each at 1,
// 2 and all threads, with "max_error" in 16-bit units against the exact
// conversion.
static void BM_ExactAgainstOptimised(benchmark::State& state)
{
    const Vellora::Image& image = LargeImage();
    Vellora::Image output(image);
    void* source = Vellora::CreateProPhotoRGBColorProfile();
    void* target = Vellora::Create_sRGBColorProfile();
    const bool exact = state.range(0) == 0;
    const Vellora::ColorTransform transform(source, TYPE_RGBA_16, target, TYPE_RGBA_16, INTENT_PERCEPTUAL,
                                            cmsFLAGS_COPY_ALPHA);
    Vellora::ColorTransformCache optimised;
    auto convert = [&](const void* in, void* out, unsigned int width, unsigned int height) {
        if (exact)
            transform.convertRows(in, out, width, height);
        else
            LittleCMSRows(source, TYPE_RGBA_16, target, TYPE_RGBA_16, 0, optimised, in, 8, out, 8, width, height);
    };
    state.counters["max_error"] = maxErrorRGB(source, target, [&](const void* in, void* out, unsigned int pixels) {
        convert(in, out, pixels, 1);
    });
    const auto limit = LimitThreads(state.range(1));
    convert(image.data, output.data, image.width, image.height); // transforms are made once per thread
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        convert(image.data, output.data, image.width, image.height);
        benchmark::ClobberMemory();
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
    optimised.clear();
    cmsCloseProfile(source);
    cmsCloseProfile(target);
}
BENCHMARK(BM_ExactAgainstOptimised)
    ->ArgNames({"path", "threads"})
    ->ArgsProduct({{0, 1}, {1, 2, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

namespace {

const char* const CMYKProfilePath = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// 16-bit CMYK samples: every corner and edge of the cube on a 16-step grid,
// then noise.
std::vector<std::uint16_t> cmykSamples(std::size_t pixels)
{
    std::vector<std::uint16_t> samples;
    samples.reserve(pixels * 4);
    for (unsigned int i = 0; i < 65536 && samples.size() < pixels * 4; ++i)
        for (unsigned int c = 0; c < 4; ++c)
            samples.push_back(std::uint16_t(((i >> (4 * c)) & 15) * 65535 / 15));
    std::uint32_t state = 1;
    while (samples.size() < pixels * 4)
        samples.push_back(std::uint16_t((state = state * 1664525u + 1013904223u) >> 16));
    return samples;
}

} // namespace

// 16-bit CMYK (ghostscript's SWOP profile) to 16-bit sRGB as the TIFF and JPEG
// readers convert it (variant 2: Little CMS without precalculation, the exact
// conversion), set against Little CMS's precalculated grids (variant 0 the
// default, 1 the high-resolution one): the time for 24 MP, and "max_error" /
// "mean_error" in 16-bit units against the same conversion evaluated in double
// precision, over the cube's 16-step grid and 200000 random colours.
static void BM_CMYKToRGB(benchmark::State& state)
{
    void* cmyk = cmsOpenProfileFromFile(CMYKProfilePath, "r");
    if (!cmyk) {
        state.SkipWithError("ghostscript's CMYK profile is not installed");
        return;
    }
    void* srgb = Vellora::Create_sRGBColorProfile();
    const unsigned int flags = state.range(0) == 1 ? cmsFLAGS_HIGHRESPRECALC : 0;
    // Transforms made each time: the readers make theirs for every file.
    auto convert = [&](const void* in, void* out, unsigned int width, unsigned int height) {
        if (state.range(0) == 2) {
            Vellora::ColorTransform(cmyk, TYPE_CMYK_16, srgb, TYPE_RGBA_16, INTENT_PERCEPTUAL)
                .convertRows(in, out, width, height);
            return;
        }
        Vellora::ColorTransformCache cache;
        LittleCMSRows(cmyk, TYPE_CMYK_16, srgb, TYPE_RGBA_16, flags, cache, in, 8, out, 8, width, height);
    };

    const std::size_t checked = 65536 + 200000;
    const std::vector<std::uint16_t> sample = cmykSamples(checked);
    std::vector<double> exactInput(sample.begin(), sample.end());
    for (double& v : exactInput)
        v = v / 65535.0 * 100.0;
    std::vector<double> exact(checked * 3);
    cmsHTRANSFORM reference = cmsCreateTransform(cmyk, TYPE_CMYK_DBL, srgb, TYPE_RGB_DBL, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_NOOPTIMIZE);
    cmsDoTransform(reference, exactInput.data(), exact.data(), cmsUInt32Number(checked));
    cmsDeleteTransform(reference);
    std::vector<std::uint16_t> converted(checked * 4);
    convert(sample.data(), converted.data(), unsigned(checked), 1);
    double worst = 0;
    double sum = 0;
    for (std::size_t i = 0; i < checked; ++i)
        for (int c = 0; c < 3; ++c) {
            const double target = std::min(std::max(exact[i * 3 + c], 0.0), 1.0) * 65535.0;
            const double error = std::abs(double(converted[i * 4 + c]) - target);
            worst = std::max(worst, error);
            sum += error;
        }

    const Vellora::Image& image = LargeImage(); // its samples read as CMYK
    Vellora::Image output(image.width, image.height);
    const auto limit = LimitThreads(state.range(1));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        convert(image.data, output.data, image.width, image.height);
        benchmark::ClobberMemory();
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
    state.counters["max_error"] = worst;
    state.counters["mean_error"] = sum / (checked * 3);
    cmsCloseProfile(cmyk);
    cmsCloseProfile(srgb);
}
BENCHMARK(BM_CMYKToRGB)
    ->ArgNames({"precalculation", "threads"})
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
