// Colour-space conversion and soft proofing of a 24 MP image on 1, 2 and all
// threads, and the temperature look-up.
#include "bench/support/BenchSupport.h"

#include <QFile>

#include <lcms2.h>

#include <tbb/global_control.h>

#include <memory>

#include "core/image/ColorManager.h"
#include "core/image/ICCProfiles.h"
#include "core/ops/ColorConversion.h"

using namespace VelloraBench;

namespace {

const char* const PrinterProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

QByteArray HashOfGenerated(void* (*create)())
{
    PrivateWorkspace();
    void* profile = create();
    const ColorProfileHash hash = Vellora::ColorManager::buildColorProfileHash(profile);
    cmsCloseProfile(profile);
    return QByteArray(reinterpret_cast<const char*>(hash.data()), int(hash.size()));
}

// The 24 MP test image tagged with ProPhoto RGB (a built-in profile).
const Vellora::Image& ProPhotoImage()
{
    static const Vellora::Image image = [] {
        Vellora::Image copy(LargeImage());
        copy.colorProfileHash
            = Vellora::QByteArrayToColorProfileHash(HashOfGenerated(&Vellora::CreateProPhotoRGBColorProfile));
        return copy;
    }();
    return image;
}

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
    return QByteArray(reinterpret_cast<const char*>(hash.data()), int(hash.size()));
}

// Registered once: the registry reports every duplicate.
const QByteArray& RegisteredPrinterProfile()
{
    static const QByteArray hash = RegisterPrinterProfile();
    return hash;
}

std::unique_ptr<tbb::global_control> LimitThreads(std::int64_t threads)
{
    if (threads <= 0)
        return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
}

void Convert(benchmark::State& state, void* (*destination)())
{
    const Vellora::Image& image = ProPhotoImage();
    const QByteArray target = HashOfGenerated(destination);
    const auto limit = LimitThreads(state.range(0));
    MemcpyRatio ratio(state, image.byteSize);
    for (auto _ : state) {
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
BENCHMARK(BM_ConvertColorSpaceToSRGB)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_ConvertColorSpaceToLab(benchmark::State& state)
{
    Convert(state, &Vellora::CreateLabColorProfile);
}
BENCHMARK(BM_ConvertColorSpaceToLab)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

static void BM_SoftProof(benchmark::State& state)
{
    const Vellora::Image& image = ProPhotoImage();
    const QByteArray& printer = RegisteredPrinterProfile();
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
BENCHMARK(BM_SoftProof)
    ->ArgNames({"threads", "gamut"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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
