// The JPEG writer: a 24 MP picture written as a progressive, optimised JPEG
// of quality 90 (the export's defaults), once with the noise of LargeImage()
// and once smooth, as most photos are. libjpeg encodes on one thread while the
// rows are converted on the others; run the benchmark under `taskset -c 0,1`
// (and so on) to give it a number of cores. Reported: best_ms (the fastest
// write), faults (the minor page faults of one write: the whole-picture
// coefficient buffers libjpeg takes from malloc are fresh pages each time)
// and peak_MB (the resident peak of a write above what the process held
// before it).
#include "bench/support/BenchSupport.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>

#include "core/image/store/ResourceEngine.h"

namespace {

// A smooth picture with a little grain, without a profile.
const Vellora::Image& SmoothImage()
{
    static const Vellora::Image image = [] {
        Vellora::Image smooth(6000, 4000);
        std::uint32_t state = 7;
        for (unsigned int y = 0; y < smooth.height; ++y) {
            unsigned short* row = smooth.data + std::uint64_t(y) * smooth.width * 4;
            for (unsigned int x = 0; x < smooth.width; ++x) {
                state = state * 1664525u + 1013904223u;
                const int grain = int(state >> 29) * 64 - 224;
                row[x * 4 + 0] = (unsigned short)std::clamp(int(x * 65535 / smooth.width) + grain, 0, 65535);
                row[x * 4 + 1] = (unsigned short)std::clamp(int(y * 65535 / smooth.height) + grain, 0, 65535);
                row[x * 4 + 2] = (unsigned short)std::clamp(40000 - int((x + y) * 4) + grain, 0, 65535);
                row[x * 4 + 3] = 65535;
            }
        }
        return smooth;
    }();
    return image;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void BM_ProgressiveJPEG(benchmark::State& state, bool smooth)
{
    const Vellora::Image& image = smooth ? SmoothImage() : VelloraBench::LargeImage();
    ResourceEngine::ExportJPEGSettings settings;
    settings.quality = 90;
    settings.optimize = true;
    settings.progressive = true;
    settings.colorProfile = NoneColorProfileHash;
    const QString file = VelloraBench::PrivateWorkspace() + "/progressive.jpg";
    double best = 0;
    long faults = 0;
    double peak = 0;
    for (auto _ : state) {
        const double before = double(VelloraBench::StatusKilobytes("VmRSS:"));
        VelloraBench::ResetPeakResident();
        const long faultsBefore = minorFaults();
        const auto start = std::chrono::steady_clock::now();
        if (!ResourceEngine::ExportJPEG(file, image, settings, nullptr, nullptr))
            state.SkipWithError("export failed");
        const double seconds = VelloraBench::SecondsSince(start);
        faults = std::max(faults, minorFaults() - faultsBefore);
        peak = std::max(peak, (double(VelloraBench::StatusKilobytes("VmHWM:")) - before) / 1024.0);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["best_ms"] = best * 1000.0;
    state.counters["faults"] = double(faults);
    state.counters["peak_MB"] = peak;
    VelloraBench::ReportMegapixels(state, std::uint64_t(image.width) * image.height);
}

} // namespace

BENCHMARK_CAPTURE(BM_ProgressiveJPEG, noise, false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_ProgressiveJPEG, smooth, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
