// Thumbnails of the batch input list as its worker makes them, synchronously
// on this thread:
//
// - originals of 200 24 MP JPEGs and of 200 16-bit TIFFs (hard links to one
//   picture written by our writers), against the bare work: the import plus
//   the bilinear Scale to the fitted size, the two taking turns file by file
//   ("import_scale_ratio", target <= 1.2), and against `vipsthumbnail -s 180` and ImageMagick's `mogrify
//   -thumbnail 180x180` over the same 200 files in one run each
//   ("vips_ratio", "magick_ratio"; both shrink while they decode, which the
//   worker does not);
// - the preview of one 24 MP JPEG through Image Open -> render at the
//   180 x 180 level ("best_ms"), beside the bare import and Scale.
#include "bench/support/BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "app/batch/BatchProcessImagesThumbnailWorker.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "core/ops/Scale.h"
#include "tests/support/PictureSnapshot.h"

namespace {

constexpr int FileCount = 200;

const QString& Scratch() { return VelloraBench::ScratchDirectory(); }

// The 24 MP picture written once as a JPEG or a 16-bit TIFF.
QString Original(ResourceEngine::Format format)
{
    static QString written[2];
    const bool jpeg = format == ResourceEngine::JPEGFile;
    QString& path = written[jpeg ? 0 : 1];
    if (!path.isEmpty())
        return path;
    const Vellora::Image& picture = VelloraBench::LargeImage();
    if (jpeg) {
        ResourceEngine::ExportJPEGSettings settings;
        settings.colorProfile = NoneColorProfileHash;
        settings.quality = 90;
        path = Scratch() + "/original.jpg";
        ResourceEngine::ExportJPEG(path, picture, settings, nullptr, nullptr);
    } else {
        ResourceEngine::ExportTIFFSettings settings;
        settings.colorProfile = NoneColorProfileHash;
        settings.bitDepth = 1;
        path = Scratch() + "/original.tif";
        ResourceEngine::ExportTIFF(path, picture, settings, nullptr, nullptr);
    }
    return path;
}

// FileCount hard links to the original in a folder of their own.
QStringList Files(ResourceEngine::Format format)
{
    const QString original = Original(format);
    const QString folder = Scratch() + "/" + QFileInfo(original).suffix();
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < FileCount; ++i) {
        const QString path = folder + QStringLiteral("/%1.%2").arg(i).arg(QFileInfo(original).suffix());
        if (!QFile::exists(path))
            ::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData());
        files << path;
    }
    return files;
}

// The import and the resize the worker does, without the worker.
Vellora::Image ImportAndScale(const QString& path, ResourceEngine::Format format)
{
    Vellora::Image image;
    if (format == ResourceEngine::JPEGFile)
        ResourceEngine::ImportJPEG(path, image);
    else
        ResourceEngine::ImportTIFF(path, image);
    const QSize fitted = QSize(int(image.width), int(image.height)).scaled(180, 180, Qt::KeepAspectRatio);
    return Scale(image, unsigned(fitted.width()), unsigned(fitted.height()), Vellora::Bilinear);
}

// Seconds of one run of the program from /usr/bin; negative when it is missing or fails.
double ProgramSeconds(const QString& name, const QStringList& arguments)
{
    const QString program = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin")});
    return program.isEmpty() ? -1 : VelloraBench::TimedRun(program, arguments);
}

void BM_OriginalThumbnails(benchmark::State& state)
{
    VelloraBench::LoadPluginsInProgramWorkspace();
    const auto format = ResourceEngine::Format(state.range(0));
    const QStringList files = Files(format);
    QMutex pauseMutex;
    Vellora::ThreadedOperationStatus cancelWord{0};
    BatchProcessImagesThumbnailWorker worker(pauseMutex, &cancelWord);
    int made = 0;
    QObject::connect(&worker, &BatchProcessImagesThumbnailWorker::originalThumbnail,
                     [&made](const QString&, const QImage& image) { made += image.size() == QSize(180, 120); });

    // The worker and the bare work take turns file by file, so that both
    // meet the same load of a shared machine.
    double workerSeconds = 0;
    double bareSeconds = 0;
    for (auto _ : state) {
        for (int i = 0; i < files.size(); ++i) {
            for (int turn = 0; turn < 2; ++turn) {
                const bool workerTurn = (turn == 0) == (i % 2 == 0);
                QElapsedTimer timer;
                timer.start();
                if (workerTurn)
                    worker.processOriginalThumbnail(files[i], format);
                else
                    benchmark::DoNotOptimize(ImportAndScale(files[i], format).width);
                (workerTurn ? workerSeconds : bareSeconds) += double(timer.nsecsElapsed()) * 1e-9;
            }
        }
    }
    if (made != FileCount * int(state.iterations())) {
        state.SkipWithError("a thumbnail was not made");
        return;
    }

    state.SetLabel(format == ResourceEngine::JPEGFile ? "200 x 24 MP JPEG" : "200 x 24 MP 16-bit TIFF");
    state.counters["worker_s"] = workerSeconds;
    state.counters["ms_per_file"] = workerSeconds * 1e3 / FileCount;
    state.counters["import_scale_s"] = bareSeconds;
    state.counters["import_scale_ratio"] = workerSeconds / bareSeconds;
    const QString out = Scratch() + "/thumbnails";
    QDir().mkpath(out);
    const double vips = ProgramSeconds("vipsthumbnail", QStringList{"-s", "180", "-o", out + "/%s-vips.jpg"} + files);
    if (vips > 0)
        state.counters["vips_ratio"] = workerSeconds / vips;
    const double magick =
        ProgramSeconds("mogrify", QStringList{"-path", out, "-format", "jpg", "-thumbnail", "180x180"} + files);
    if (magick > 0)
        state.counters["magick_ratio"] = workerSeconds / magick;
}
BENCHMARK(BM_OriginalThumbnails)
    ->Arg(ResourceEngine::JPEGFile)
    ->Arg(ResourceEngine::TIFFFile)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void BM_PreviewThumbnail24MP(benchmark::State& state)
{
    VelloraBench::LoadPluginsInProgramWorkspace();
    const QString file = Original(ResourceEngine::JPEGFile);
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(file);
    ResourceEngine::Get()->RemoveResource(graph.resource); // the worker adds its own
    QMutex pauseMutex;
    Vellora::ThreadedOperationStatus cancelWord{0};
    BatchProcessImagesThumbnailWorker worker(pauseMutex, &cancelWord);
    QSize made;
    QObject::connect(&worker, &BatchProcessImagesThumbnailWorker::previewThumbnail,
                     [&made](const QString&, const QImage& image) { made = image.size(); });
    Vellora::ThreadedOperationStatus status{0};

    double best = std::numeric_limits<double>::max();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        worker.processPreviewThumbnail(file, ResourceEngine::JPEGFile, graph.state, graph.renderId, graph.openId,
                                       &status);
        best = std::min(best, double(timer.nsecsElapsed()) * 1e-9);
    }
    if (made != QSize(180, 120)) {
        state.SkipWithError("no preview was made");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    benchmark::DoNotOptimize(ImportAndScale(file, ResourceEngine::JPEGFile).width);
    state.counters["best_ms"] = best * 1e3;
    state.counters["import_scale_ms"] = double(timer.nsecsElapsed()) * 1e-6;
}
BENCHMARK(BM_PreviewThumbnail24MP)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
