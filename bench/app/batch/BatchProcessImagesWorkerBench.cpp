// One batch image as the worker makes it: a 24 MP JPEG, PNG or 16-bit TIFF
// read into the store, rendered through Image Open into the render node and
// written as a JPEG of quality 90, against
//
// - the same work without the graph: the store's add and decode of the file
//   plus the bare JPEG writer ("store_ratio", the worker's best run over the
//   baseline's best run; the graph should add at most a tenth);
// - `vips copy in out.jpg[Q=90]` and ImageMagick's `convert in -quality 90
//   out.jpg`, timed around whole runs ("vips_ratio", "magick_ratio");
//
// and the resident memory over 20 images in a row (rss_*_MB), which must stay
// flat: every image's controller and cache go before the next one.
#include "bench/support/BenchSupport.h"

#include <QElapsedTimer>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include "app/batch/BatchProcessImagesWorker.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/support/PictureSnapshot.h"

namespace {

const QString& Scratch() { return VelloraBench::ScratchDirectory(); }

struct Input {
    const char* name;
    ResourceEngine::Format format;
};

const Input Inputs[] = {{"jpeg", ResourceEngine::JPEGFile},
                        {"png", ResourceEngine::PNGFile},
                        {"tiff16", ResourceEngine::TIFFFile}};

// The 24 MP picture written once in each input format by our own writers.
QString InputFile(ResourceEngine::Format format)
{
    static QString files[3];
    QString& file = files[format];
    if (!file.isEmpty())
        return file;
    const Vellora::Image& picture = VelloraBench::LargeImage();
    switch (format) {
    case ResourceEngine::JPEGFile: {
        ResourceEngine::ExportJPEGSettings settings;
        settings.colorProfile = NoneColorProfileHash;
        file = Scratch() + "/in.jpg";
        ResourceEngine::ExportJPEG(file, picture, settings, nullptr, nullptr);
        break;
    }
    case ResourceEngine::PNGFile: {
        ResourceEngine::ExportPNGSettings settings;
        settings.colorProfile = NoneColorProfileHash;
        settings.compression = 1;
        file = Scratch() + "/in.png";
        ResourceEngine::ExportPNG(file, picture, settings, nullptr, nullptr);
        break;
    }
    default: {
        ResourceEngine::ExportTIFFSettings settings;
        settings.colorProfile = NoneColorProfileHash;
        settings.bitDepth = 1;
        file = Scratch() + "/in.tif";
        ResourceEngine::ExportTIFF(file, picture, settings, nullptr, nullptr);
    }
    }
    return file;
}

ResourceEngine::ExportJPEGSettings Quality90()
{
    ResourceEngine::ExportJPEGSettings settings;
    settings.quality = 90;
    settings.colorProfile = EmbeddedColorProfileHash;
    return settings;
}

// Seconds of the store's add and decode plus the bare writer, best of three.
double StoreAndWriterSeconds(const QString& input)
{
    double best = std::numeric_limits<double>::max();
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer timer;
        timer.start();
        ResourceEngine* store = ResourceEngine::Get();
        Vellora::ResourceId id;
        Vellora::ImagePtr decoded;
        if (!store->AddImage(input.toStdString(), id)
            || !store->CopyImage(id, decoded, EmbeddedColorProfileHash, Vellora::RunStatus()))
            return -1;
        store->RemoveResource(id);
        ResourceEngine::ExportJPEG(Scratch() + "/baseline.jpg", *decoded, Quality90(), nullptr, nullptr);
        best = std::min(best, double(timer.nsecsElapsed()) * 1e-9);
    }
    return best;
}

// Seconds of the outside program from /usr/bin, best of two runs; negative when it is missing or fails.
double ProgramSeconds(const QString& name, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin")});
    if (program.isEmpty())
        return -1;
    const double first = VelloraBench::TimedRun(program, arguments);
    const double second = VelloraBench::TimedRun(program, arguments);
    return first < 0 || second < 0 ? -1 : std::min(first, second);
}

double ResidentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0;
    unsigned long long resident = 0;
    statm >> size >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_ProcessImage(benchmark::State& state)
{
    VelloraBench::LoadPluginsInProgramWorkspace();
    const Input& input = Inputs[state.range(0)];
    const QString file = InputFile(input.format);
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(file);
    ResourceEngine::Get()->RemoveResource(graph.resource); // the worker adds its own
    BatchProcessImagesWorker worker(ResourceEngine::JPEGFile, Quality90(), {}, {});
    QString failure;
    QObject::connect(&worker, &BatchProcessImagesWorker::processFailed,
                     [&failure](const QString& reason) { failure = reason; });
    const QString output = Scratch() + "/out.jpg";

    double best = std::numeric_limits<double>::max();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        worker.processImage(file, input.format, output, graph.state, graph.renderId, graph.openId, nullptr);
        best = std::min(best, double(timer.nsecsElapsed()) * 1e-9);
    }
    if (!failure.isEmpty()) {
        state.SkipWithError(failure.toStdString().c_str());
        return;
    }
    state.SetLabel(input.name);
    state.counters["best_ms"] = best * 1e3;
    const double baseline = StoreAndWriterSeconds(file);
    state.counters["store_ratio"] = best / baseline;
    const double vips = ProgramSeconds("vips", {"copy", file, Scratch() + "/vips.jpg[Q=90]"});
    if (vips > 0)
        state.counters["vips_ratio"] = best / vips;
    const double magick = ProgramSeconds("convert", {file, "-quality", "90", Scratch() + "/magick.jpg"});
    if (magick > 0)
        state.counters["magick_ratio"] = best / magick;
}
BENCHMARK(BM_ProcessImage)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Twenty images in a row: the resident memory after the first, the highest
// and after the last.
void BM_ProcessImagesResidentMemory(benchmark::State& state)
{
    VelloraBench::LoadPluginsInProgramWorkspace();
    const QString file = InputFile(ResourceEngine::JPEGFile);
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(file);
    ResourceEngine::Get()->RemoveResource(graph.resource);
    BatchProcessImagesWorker worker(ResourceEngine::JPEGFile, Quality90(), {}, {});
    double first = 0;
    double highest = 0;
    double last = 0;
    for (auto _ : state) {
        for (int image = 0; image < 20; ++image) {
            worker.processImage(file, ResourceEngine::JPEGFile, Scratch() + "/out.jpg", graph.state,
                                graph.renderId, graph.openId, nullptr);
            last = ResidentMegabytes();
            highest = std::max(highest, last);
            if (image == 0)
                first = last;
        }
    }
    state.counters["rss_first_MB"] = first;
    state.counters["rss_highest_MB"] = highest;
    state.counters["rss_last_MB"] = last;
}
BENCHMARK(BM_ProcessImagesResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
