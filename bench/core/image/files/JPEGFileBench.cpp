// Progressive JPEGs, whose scans libjpeg keeps as whole-picture coefficient
// buffers: a 24 MP picture written as a progressive, optimised JPEG of
// quality 90 (the export's defaults), once with the noise of LargeImage() and
// once smooth, as most photos are, and that file read back. libjpeg encodes
// and decodes on one thread while rows are converted on the others; run the
// benchmark under `taskset -c 0,1` (and so on) to give it a number of cores.
// Reported: best_ms (the fastest run), faults (the minor page faults of one
// run: the buffers libjpeg takes from malloc are fresh pages each time) and
// peak_MB (the resident peak of a run above what the process held before it).
#include "bench/support/BenchSupport.h"

#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>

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

const Vellora::Image& picture(bool smooth)
{
    return smooth ? SmoothImage() : VelloraBench::LargeImage();
}

QString fileOf(bool smooth)
{
    return VelloraBench::PrivateWorkspace() + (smooth ? "/smooth.jpg" : "/noise.jpg");
}

bool write(bool smooth)
{
    ResourceEngine::ExportJPEGSettings settings;
    settings.quality = 90;
    settings.optimize = true;
    settings.progressive = true;
    settings.colorProfile = NoneColorProfileHash;
    return ResourceEngine::ExportJPEG(fileOf(smooth), picture(smooth), settings, nullptr, nullptr);
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Times `run` and reports as above; a false result skips the benchmark.
template <typename Run>
void measure(benchmark::State& state, const Run& run)
{
    double best = 0;
    long faults = 0;
    double peak = 0;
    for (auto _ : state) {
        const double before = double(VelloraBench::StatusKilobytes("VmRSS:"));
        VelloraBench::ResetPeakResident();
        const long faultsBefore = minorFaults();
        const auto start = std::chrono::steady_clock::now();
        if (!run())
            state.SkipWithError("failed");
        const double seconds = VelloraBench::SecondsSince(start);
        faults = std::max(faults, minorFaults() - faultsBefore);
        peak = std::max(peak, (double(VelloraBench::StatusKilobytes("VmHWM:")) - before) / 1024.0);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["best_ms"] = best * 1000.0;
    state.counters["faults"] = double(faults);
    state.counters["peak_MB"] = peak;
    VelloraBench::ReportMegapixels(state, std::uint64_t(VelloraBench::LargeImage().width)
                                              * VelloraBench::LargeImage().height);
}

void BM_WriteProgressive(benchmark::State& state, bool smooth)
{
    picture(smooth); // made before anything is timed
    measure(state, [&] { return write(smooth); });
}

// In the file's own profile, as the store validates a file.
void BM_ReadProgressive(benchmark::State& state, bool smooth)
{
    QFile file(fileOf(smooth));
    if (!write(smooth) || !file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("export failed");
        return;
    }
    const QByteArray bytes = file.readAll();
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    record->data.assign(bytes.begin(), bytes.end());
    measure(state, [&] {
        Vellora::Image image;
        return ResourceEngine::ReadJPEG(record, image, nullptr, EmbeddedColorProfileHash);
    });
}

} // namespace

BENCHMARK_CAPTURE(BM_WriteProgressive, noise, false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteProgressive, smooth, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadProgressive, noise, false)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadProgressive, smooth, true)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
