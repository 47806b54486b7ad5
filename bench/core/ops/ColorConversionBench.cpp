// Colour-space conversion and soft proofing of a 24 MP image on 1, 2 and all
// threads, and the temperature look-up.
#include "bench/support/BenchSupport.h"

#include <QFile>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/ops/ColorConversion.h"

using namespace VelloraBench;
using Vellora::ColorProfileHashToQByteArray;

namespace {

const char* const PrinterProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// The 24 MP test image tagged with ProPhoto RGB (a built-in profile).
const Vellora::Image& ProPhotoImage()
{
    // Built on the first call and shared afterwards. The tag goes on a copy, so the image
    // LargeImage() hands out keeps its own; only the hash is replaced, the samples are not
    // converted.
    static const Vellora::Image image = [] {
        Vellora::Image copy(LargeImage());
        copy.colorProfileHash = HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile);
        return copy;
    }();
    return image;
}

// An unreadable file and a refused registration both come back as an empty array, which
// BM_SoftProof turns into a skipped benchmark.
QByteArray RegisterPrinterProfile()
{
    PrivateWorkspace();
    QFile file(QString::fromUtf8(PrinterProfile));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    ColorProfileHash hash = {};
    if (!Vellora::ColorManager::addColorProfile(std::vector<unsigned char>(bytes.begin(), bytes.end()),
                                                Vellora::ColorManager::ColorProfile::System, &hash))
        return {};
    return ColorProfileHashToQByteArray(hash);
}

// Registered once: the registry reports every duplicate.
const QByteArray& RegisteredPrinterProfile()
{
    // A failure is kept too: an empty result is not retried for the later argument sets.
    static const QByteArray hash = RegisterPrinterProfile();
    return hash;
}

// `destination` is a profile factory. Its hash is worked out before the loop, so generating the
// profile is not part of the timing.
void Convert(benchmark::State& state, void* (*destination)())
{
    PrivateWorkspace();
    const Vellora::Image& image = ProPhotoImage();
    const QByteArray target = ColorProfileHashToQByteArray(HashOfGeneratedProfile(destination));
    const auto limit = LimitThreads(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        // `result` is destroyed at the end of each iteration, so its release is timed along with
        // the conversion.
        Vellora::Image result = ConvertColorSpace(image, "Automatic", target, 0);
        benchmark::DoNotOptimize(result.data);
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}

} // namespace

static void BM_ConvertColorSpaceToSRGB(benchmark::State& state)
{
    Convert(state, &Vellora::Create_sRGBColorProfile);
}
BENCHMARK(BM_ConvertColorSpaceToSRGB)->Apply(ThreadCounts);

static void BM_ConvertColorSpaceToLab(benchmark::State& state)
{
    Convert(state, &Vellora::CreateLabColorProfile);
}
BENCHMARK(BM_ConvertColorSpaceToLab)->Apply(ThreadCounts);

static void BM_SoftProof(benchmark::State& state)
{
    const Vellora::Image& image = ProPhotoImage();
    const QByteArray& printer = RegisteredPrinterProfile();
    // SkipWithError does not leave the function, hence the explicit return before the loop.
    if (printer.isEmpty()) {
        state.SkipWithError("no CMYK printer profile installed");
        return;
    }
    const bool gamutCheck = state.range(1) != 0;
    const auto limit = LimitThreads(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
        Vellora::Image result = SoftProof(image, printer, 1, gamutCheck, true);
        benchmark::DoNotOptimize(result.data);
    }
    ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}
// Thread count 0 stands for all threads. The last two rows differ only in the gamut flag, so
// comparing them gives the cost of the gamut check.
BENCHMARK(BM_SoftProof)
    ->ArgNames({"threads", "gamut"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same colour is looked up in every iteration, so the figure is the cost of one fixed input,
// not an average over colours.
static void BM_RGBToTemperature(benchmark::State& state)
{
    int kelvin = 0, tint = 0;
    for (auto _ : state) {
        RGBToTemperature(0.8f, 0.9f, 0.7f, kelvin, tint);
        benchmark::DoNotOptimize(kelvin);
        benchmark::DoNotOptimize(tint);
    }
}
BENCHMARK(BM_RGBToTemperature)->Unit(benchmark::kMicrosecond);
