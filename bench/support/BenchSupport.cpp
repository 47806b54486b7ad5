/*
 * Supplies what the benchmarks share: deterministic test pictures, a memcpy baseline to set times
 * against, a throwaway home with one Qt application, and probes for time and memory. Much of it is
 * built on first use in function-local statics and kept for the process, so first calls belong
 * outside a timed loop. The workspace functions meet in one holder that owns the application,
 * which the workspace runner or an exit handler empties. Baselines are cached by byte count, so
 * benchmarks over equally large pictures divide by the same figure.
 */
#include "bench/support/BenchSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/image/Platform.h"
#include "core/image/color/ColorManager.h"

namespace VelloraBench {

Vellora::Image MakeTestImage(unsigned int width, unsigned int height, std::uint32_t seed)
{
    Vellora::Image image(width, height);
    // A zero state would stay zero under the xors and shifts, so seed 0 becomes 1 and gives the
    // same picture as seed 1.
    std::uint32_t state = seed ? seed : 1;
    const double sum = double(width) + double(height);
    for (unsigned int y = 0; y < image.height; ++y) {
        // The 64-bit cast comes before the multiplications, so the offset cannot wrap at 32 bits.
        unsigned short* row = image.data + std::uint64_t(y) * image.width * 4;
        for (unsigned int x = 0; x < image.width; ++x) {
            // xorshift32: cheap, deterministic noise.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const int gradient = int((x + y) / sum * 60000.0);
            // Noise spans -4096 to 4095. The channels take 1/2, 1 and 3/2 of it, so -4096 becomes
            // -2048, -4096 and -6144; near the dark corner the clamp stops this from wrapping to a
            // bright value.
            const int noise = int(state & 0x1fff) - 0x1000;
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] = (unsigned short)std::clamp(gradient + noise * (c + 1) / 2, 0, 65535);
            // Alpha stays within 65280 to 65535: nearly opaque, but varying from pixel to pixel.
            row[x * 4 + 3] = (unsigned short)(65535 - ((state >> 16) & 0xff));
        }
    }
    return image;
}

const Vellora::Image& LargeImage()
{
    static const Vellora::Image image = MakeTestImage(6000, 4000);
    return image;
}

const Vellora::Image& SmallImage()
{
    static const Vellora::Image image = MakeTestImage(640, 480);
    return image;
}

double MemcpySeconds(std::uint64_t bytes)
{
    static std::mutex mutex;
    static std::map<std::uint64_t, double> cache;
    // Held while measuring too, so a second caller waits for the cached figure and does not copy
    // at the same time and disturb it.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = cache.find(bytes);
    if (found != cache.end())
        return found->second;

    std::vector<unsigned char> source(bytes, 1), target(bytes);
    std::memcpy(target.data(), source.data(), bytes); // fault the pages in
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
        best = std::min(best, SecondsSince(start));
    }
    cache[bytes] = best;
    return best;
}

MemcpyRatio::MemcpyRatio(benchmark::State& state, std::uint64_t bytes)
    : m_state(state), m_bytes(bytes)
{
    MemcpySeconds(bytes); // measure the baseline outside the timed loop
    m_start = std::chrono::steady_clock::now();
}

MemcpyRatio::~MemcpyRatio()
{
    // This is wall time since construction, paused sections included, so the object belongs
    // directly before the loop. With 10 iterations in 2 s and a 0.05 s memcpy, the ratio is 0.2 /
    // 0.05 = 4.
    const double elapsed = SecondsSince(m_start);
    // A skipped run may have no iterations; the minimum of 1 avoids dividing by zero.
    const double iterations = double(std::max<benchmark::IterationCount>(m_state.iterations(), 1));
    const double baseline = MemcpySeconds(m_bytes);
    m_state.counters["memcpy_ms"] = baseline * 1e3;
    m_state.counters["memcpy_ratio"] = baseline > 0 ? (elapsed / iterations) / baseline : 0.0;
}

namespace {

// The home directory and the one application object of the process; whichever
// of the two workspaces is asked for first decides the kind of application.
std::unique_ptr<QCoreApplication>& WorkspaceApplication()
{
    static std::unique_ptr<QCoreApplication> application;
    return application;
}

QString MakeWorkspace(bool widgets)
{
    // The initialiser runs once, so `widgets` counts only on the first call; later calls get the
    // same path whatever they pass.
    static const QString path = [widgets] {
        static QTemporaryDir home;
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
        // Qt keeps references to argc and argv for as long as the application lives, so these must
        // be static.
        static int argc = 1;
        static char name[] = "bench";
        static char* argv[] = {name, nullptr};
        std::unique_ptr<QCoreApplication>& application = WorkspaceApplication();
        if (widgets) {
            // Offscreen unless a benchmark runs itself again under a window system.
            qputenv("QT_QPA_PLATFORM", qEnvironmentVariable("VELLORA_BENCH_PLATFORM", "offscreen").toUtf8());
            qputenv("XDG_RUNTIME_DIR", home.path().toUtf8()); // private (0700), as Qt asks
            application = std::make_unique<QApplication>(argc, argv);
        } else {
            application = std::make_unique<QCoreApplication>(argc, argv);
        }
        QCoreApplication::setOrganizationName("Tessmark");
        QCoreApplication::setApplicationName("Vellora");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        return home.path();
    }();
    return path;
}

} // namespace

QString PrivateWorkspace() { return MakeWorkspace(false); }

QString PrivateWidgetWorkspace() { return MakeWorkspace(true); }

void PrivateProgramWorkspace()
{
    static const bool prepared = [] {
        // Comes first so that the platform setup already finds the private home and the
        // application in place.
        PrivateWidgetWorkspace();
        char name[] = "vellora-bench";
        char* arguments[] = {name, nullptr};
        int argc = 1;
        char** argv = arguments;
        PlatformPrivate::get().setup(argc, argv);
        return true;
    }();
    (void)prepared;
}

int RunWidgetBenchmarks(int argc, char** argv)
{
    // The offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt removes its own options from argv first, then the benchmark library removes its own; what
    // is left is reported as unrecognised.
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

int RunWorkspaceBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroys the application while main is still running, ahead of the static destructors.
    WorkspaceApplication().reset();
    return 0;
}

void ReleaseWorkspaceApplicationAtExit()
{
    // Exit handlers and static destructors run in reverse order of registration, so statics
    // completed before this call outlive the application.
    std::atexit([] { WorkspaceApplication().reset(); });
}

const QString& ScratchDirectory()
{
    // The directory lasts until process exit, so files made by one benchmark can be reused by the
    // next, and is then removed with its contents.
    static QTemporaryDir directory(QDir(QStringLiteral("/dev/shm")).exists()
                                       ? QStringLiteral("/dev/shm/vellora-bench-XXXXXX")
                                       : QString());
    static const QString path = directory.path();
    return path;
}

std::uint64_t StatusKilobytes(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(std::string(field).size()));
    return 0;
}

void ResetPeakResident()
{
    // On Linux, writing 5 here sets the peak resident size back to the current one; a failed write
    // goes unnoticed.
    std::ofstream("/proc/self/clear_refs") << "5";
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ThreadSeconds()
{
    // Counts CPU time of the calling thread only, so neither waiting nor work done on other
    // threads shows up.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double TimedRun(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    // Started before the process, so launching it is part of the result. Failure to start, a crash
    // or a non-zero exit code gives -1.
    timer.start();
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    return double(timer.nsecsElapsed()) * 1e-9;
}

std::unique_ptr<tbb::global_control> LimitThreads(std::int64_t threads)
{
    // Zero means no limit. Otherwise the limit holds only while the caller keeps the returned
    // object.
    if (threads <= 0)
        return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
}

void ThreadCounts(benchmark::internal::Benchmark* bench)
{
    bench->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

ColorProfileHash HashOfGeneratedProfile(void* (*create)())
{
    void* profile = create();
    const ColorProfileHash hash = Vellora::ColorManager::buildColorProfileHash(profile);
    if (profile)
        cmsCloseProfile(profile);
    return hash;
}

void ReportMegapixels(benchmark::State& state, std::uint64_t pixelsPerIteration)
{
    // kIsRate divides by the measured time, so the total over all iterations is needed, which is
    // known after the loop: 10 iterations of 24 MP in 2 s give 120 MP/s.
    state.counters["MP/s"] = benchmark::Counter(double(pixelsPerIteration) * 1e-6 * double(state.iterations()),
                                                benchmark::Counter::kIsRate);
}

} // namespace VelloraBench
