#pragma once
// Shared pieces of every benchmark: deterministic test images and the memcpy
// baseline that turns a timing into a machine-independent ratio.
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <tbb/global_control.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"

namespace VelloraBench {

// 16-bit RGBA noise over a diagonal gradient; the same seed gives the same pixels.
Vellora::Image MakeTestImage(unsigned int width, unsigned int height, std::uint32_t seed = 1);

// Shared 6000 x 4000 (24 MP) and 640 x 480 test images, made once per process.
const Vellora::Image& LargeImage();
const Vellora::Image& SmallImage();

// Seconds for one plain memcpy of `bytes` (best of several runs, cached per size).
double MemcpySeconds(std::uint64_t bytes);

// Measures the benchmark loop by wall clock and, when it ends, reports
// "memcpy_ratio" (time per iteration / memcpy of `bytes`) and "memcpy_ms".
// Create it right before the `for (auto _ : state)` loop.
class MemcpyRatio {
public:
    MemcpyRatio(benchmark::State& state, std::uint64_t bytes);
    ~MemcpyRatio();

private:
    benchmark::State& m_state;
    std::uint64_t m_bytes;
    std::chrono::steady_clock::time_point m_start;
};

// A private temporary HOME (with XDG_CONFIG_HOME) and an application object named
// like the program's, with INI settings, made once per process: benchmarks of
// code that reads settings or profile directories never touch the user's own.
// Returns the directory, which lives until the process ends.
QString PrivateWorkspace();
// The same with a widget application on the offscreen platform (or the one
// VELLORA_BENCH_PLATFORM names, for a benchmark that runs itself again under
// a window system), for benchmarks of widgets. A process uses one of the two.
QString PrivateWidgetWorkspace();
// The widget workspace with the platform layer set up as the program sets it
// up, pointing at this benchmark's directory: the plug-ins and data beside it
// are found as the program finds its own. Once per process.
void PrivateProgramWorkspace();
// The application object made above is destroyed at exit before everything
// made before this call, but after what was made since: call it once the
// process-wide singletons that live on the application (resource store,
// colour manager, plug-ins) exist, so they outlive it as in the program.
// Whatever is first made later (Qt's own widget globals, say) is gone by then;
// RunWorkspaceBenchmarks below has no such gap.
void ReleaseWorkspaceApplicationAtExit();

// The whole main() of a benchmark program whose objects need a widget
// application from the start (nodes, scenes, views): a QApplication on the
// offscreen platform, unless QT_QPA_PLATFORM names another, around Google
// Benchmark's own steps. Returns main()'s exit code:
//   int main(int argc, char** argv) { return VelloraBench::RunWidgetBenchmarks(argc, argv); }
int RunWidgetBenchmarks(int argc, char** argv);

// The whole main() of a benchmark program that uses the workspaces above:
// Google Benchmark's own steps, then the workspace's application object is
// destroyed before main() returns, ahead of every process-wide object, as the
// program's own application is. (Destroyed later, by an exit handler, it
// would find Qt's own globals already gone.)
int RunWorkspaceBenchmarks(int argc, char** argv);

// A temporary directory for the files a benchmark writes and outside programs
// read: in memory (/dev/shm) where the machine has it. Made once per process,
// removed at exit.
const QString& ScratchDirectory();

// Seconds of one whole run of `program` (its output discarded), or a negative
// number when it cannot start or fails.
double TimedRun(const QString& program, const QStringList& arguments);

// Seconds on the steady clock since `start`.
double SecondsSince(std::chrono::steady_clock::time_point start);

// Processor seconds the calling thread has used: on a machine shared with
// other work they vary far less than the time on the clock.
double ThreadSeconds();

// A field of /proc/self/status in kilobytes ("VmRSS:", "VmHWM:"); 0 when missing.
std::uint64_t StatusKilobytes(const char* field);
// The resident set's high-water mark (VmHWM) starts again from the current size.
void ResetPeakResident();

// Caps TBB at `threads` while the result lives; 0 (or less) leaves every thread.
std::unique_ptr<tbb::global_control> LimitThreads(std::int64_t threads);

// The "threads" argument at 1, 2 and 0 (all), timed in milliseconds of real
// time: BENCHMARK(BM_Name)->Apply(ThreadCounts), with LimitThreads(state.range(0)).
void ThreadCounts(benchmark::internal::Benchmark* bench);

// The registry hash of a profile generated in code (core/image/color/ICCProfiles.h).
ColorProfileHash HashOfGeneratedProfile(void* (*create)());

// Reports megapixels per second of `pixelsPerIteration` as "MP/s".
void ReportMegapixels(benchmark::State& state, std::uint64_t pixelsPerIteration);

} // namespace VelloraBench
