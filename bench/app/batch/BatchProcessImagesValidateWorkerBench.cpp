// Batch validation of 10 000 files, in files per second, beside `file
// --mime-type -b` over the same files (one run of it with the list in a file,
// best of two): PNGs only, JPEGs only (neither reaches LibRaw: validation
// should be at least as fast as `file`, "vs_file" >= 1), TIFFs only (each
// asked of the RAW check program) and a mix of PNG, JPEG, TIFF and text.
// The files are hard links to one small picture of each kind in /dev/shm.
#include "bench/support/BenchSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>
#include <limits>

#include "app/batch/BatchProcessImagesValidateWorker.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"

namespace {

constexpr int FileCount = 10000;

const QString& Scratch() { return VelloraBench::ScratchDirectory(); }

// One small file of each kind, written by our writers (and a text).
QStringList Originals()
{
    static const QStringList originals = [] {
        const Vellora::Image picture = VelloraBench::MakeTestImage(64, 48);
        const QString png = Scratch() + "/original.png";
        const QString jpeg = Scratch() + "/original.jpg";
        const QString tiff = Scratch() + "/original.tif";
        const QString text = Scratch() + "/original.txt";
        ResourceEngine::ExportPNGSettings pngSettings;
        pngSettings.colorProfile = NoneColorProfileHash;
        ResourceEngine::ExportPNG(png, picture, pngSettings, nullptr, nullptr);
        ResourceEngine::ExportJPEGSettings jpegSettings;
        jpegSettings.colorProfile = NoneColorProfileHash;
        ResourceEngine::ExportJPEG(jpeg, picture, jpegSettings, nullptr, nullptr);
        ResourceEngine::ExportTIFFSettings tiffSettings;
        tiffSettings.colorProfile = NoneColorProfileHash;
        tiffSettings.bitDepth = 1;
        ResourceEngine::ExportTIFF(tiff, picture, tiffSettings, nullptr, nullptr);
        QFile words(text);
        words.open(QIODevice::WriteOnly);
        words.write("A few words that are no picture of any kind.\n");
        return QStringList{png, jpeg, tiff, text};
    }();
    return originals;
}

// FileCount hard links named after the set, cycling through the originals given.
QStringList Files(const QString& set, const QList<int>& kinds)
{
    const QStringList originals = Originals();
    const QString folder = Scratch() + QLatin1Char('/') + set;
    QDir().mkpath(folder);
    QStringList files;
    for (int i = 0; i < FileCount; ++i) {
        const QString& original = originals.at(kinds.at(i % kinds.size()));
        const QString path = folder + QStringLiteral("/%1.%2").arg(i).arg(QFileInfo(original).suffix());
        if (!QFile::exists(path))
            ::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData());
        files << path;
    }
    return files;
}

// Files per second of `file --mime-type -b` over the list; negative when it is missing.
double FileProgramRate(const QStringList& files)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("file"), {QStringLiteral("/usr/bin")});
    if (program.isEmpty())
        return -1;
    const QString list = Scratch() + "/list.txt";
    QFile listFile(list);
    listFile.open(QIODevice::WriteOnly | QIODevice::Truncate);
    listFile.write(files.join('\n').toUtf8() + '\n');
    listFile.close();
    const double first = VelloraBench::TimedRun(program, {"--mime-type", "-b", "-f", list});
    const double second = VelloraBench::TimedRun(program, {"--mime-type", "-b", "-f", list});
    if (first < 0 || second < 0)
        return -1;
    const double best = std::min(first, second);
    return files.size() / best;
}

void BM_Validate(benchmark::State& state)
{
    VelloraBench::PrivateWorkspace();
    static const struct {
        const char* name;
        QList<int> kinds;
    } sets[] = {{"png", {0}}, {"jpeg", {1}}, {"tiff", {2}}, {"mixed", {0, 1, 2, 3}}};
    const auto& set = sets[state.range(0)];
    const QStringList files = Files(QString::fromLatin1(set.name), set.kinds);

    int results = 0;
    double best = std::numeric_limits<double>::max();
    for (auto _ : state) {
        BatchProcessImagesValidateWorker worker(files, true, true);
        QObject::connect(&worker, &BatchProcessImagesValidateWorker::fileValidated, [&results] { ++results; });
        QElapsedTimer timer;
        timer.start();
        worker.process();
        best = std::min(best, double(timer.nsecsElapsed()) * 1e-9);
    }
    state.SetLabel(set.name);
    state.counters["accepted"] = double(results) / double(state.iterations());
    state.counters["files_per_s"] = files.size() / best;
    const double file = FileProgramRate(files);
    if (file > 0) {
        state.counters["file_files_per_s"] = file;
        state.counters["vs_file"] = (files.size() / best) / file;
    }
}
BENCHMARK(BM_Validate)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
