// Saving a project of one 24 MP picture (a 192 MB image buffer), whose entry
// is deflated at level 9 in blocks on all threads, against zlib's level 9 in
// one stream on one thread, synced (what the program wrote before): a
// flat grey whose samples carry a one-unit dither, zlib's level 9 worst case
// (long chains of short matches: the case where a 2048 x 2048 picture took a
// minute), and noise.
//
// Reported per picture, at 8 threads, at 2 (a small machine) and at 1:
// - "vs_zlib9_1thread": zlib's one-thread seconds over the save's (the goal:
//   at least 4 at 8 threads);
// - "size_vs_zlib9": the archive's size over the one-stream archive's (the
//   goal: within 1 %, below 1.01);
// - "read_back_equal" and "unzip_t": 1 when the program opens the archive to
//   the same picture and unzip -t passes it.
// The one-stream archive is written once per picture and process. Timings on
// a shared machine are noisy: compare the ratios of one run.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <minizip/zip.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "app/project/FileManager.h"
#include "app/project/ProjectDocument.h"
#include "app/project/XmlGraphState.h"
#include "bench/app/project/BuiltInRegistry.h"
#include "bench/app/project/TimedProjectLoad.h"
#include "bench/support/BenchSupport.h"
#include "core/image/files/ImageBuffer.h"
#include "core/image/store/ResourceEngine.h"

using NodeNetwork::State;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned Width = 6000, Height = 4000;

enum Picture { FlatGrey = 0, Noise = 1 };

// The picture, made once per kind: a grey of 32768 (or 32769, by a random
// bit) in R, G and B with opaque alpha, or random samples in every channel.
Vellora::ImagePtr picture(Picture kind)
{
    static std::map<Picture, Vellora::ImagePtr> made;
    Vellora::ImagePtr& image = made[kind];
    if (!image) {
        auto pixels = std::make_shared<Vellora::Image>(Width, Height);
        std::uint32_t seed = 12345;
        const std::uint64_t count = std::uint64_t(Width) * Height;
        for (std::uint64_t i = 0; i < count; ++i) {
            unsigned short* pixel = pixels->data + i * 4;
            seed = seed * 1664525u + 1013904223u;
            if (kind == FlatGrey) {
                pixel[0] = pixel[1] = pixel[2] = (unsigned short)(32768 + (seed >> 31));
                pixel[3] = 65535;
            } else {
                pixel[0] = (unsigned short)(seed >> 16);
                pixel[1] = (unsigned short)seed;
                seed = seed * 1664525u + 1013904223u;
                pixel[2] = (unsigned short)(seed >> 16);
                pixel[3] = (unsigned short)seed;
            }
        }
        image = pixels;
    }
    return image;
}

// The picture in the store under one node, as a project holds it.
struct PictureProject {
    State state;
    Vellora::ResourceId id;

    explicit PictureProject(const Vellora::ImagePtr& image)
    {
        ResourceEngine::ResourceMap* table = nullptr;
        ResourceEngine::Get()->BeginManualResources(&table);
        auto record = std::make_shared<ResourceEngine::ImageInfo>();
        record->format = ResourceEngine::ImageBuffer;
        record->image = image;
        id = Vellora::ResourceId(7000);
        (*table)[id.value] = record;
        ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
        State::Node node;
        node.id = 1;
        node.type = QStringLiteral("paint");
        node.inputs.insert(QStringLiteral("canvas"), QVariant::fromValue(id));
        state.nodes.push_back(node);
    }

    ~PictureProject()
    {
        ResourceEngine::ResourceMap* table = nullptr;
        ResourceEngine::Get()->BeginManualResources(&table);
        table->erase(id.value);
        ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
    }
};

// The same archive written by minizip deflating each entry at level 9 in one
// stream on this thread, then synced: its seconds and size, once per picture.
struct OneStream {
    double seconds = 0.0;
    std::int64_t bytes = 0;
};

OneStream oneStream(Picture kind, const PictureProject& project, const QString& directory)
{
    static std::map<Picture, OneStream> measured;
    const auto found = measured.find(kind);
    if (found != measured.end())
        return found->second;
    const ProjectContents contents = WriteProjectDocument(VelloraBench::BuiltInRegistry(), project.state);
    std::vector<unsigned char> entry;
    WriteImageBuffer(picture(kind), entry);
    const QString path = directory + "/one-stream.zip";
    const Clock::time_point start = Clock::now();
    zipFile archive = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    const zip_fileinfo information{};
    const auto write = [&](const char* name, const void* data, std::uint64_t size) {
        zipOpenNewFileInZip64(archive, name, &information, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1);
        for (std::uint64_t done = 0; done < size;) {
            const unsigned chunk = unsigned(std::min<std::uint64_t>(size - done, 65536));
            zipWriteInFileInZip(archive, static_cast<const unsigned char*>(data) + done, chunk);
            done += chunk;
        }
        zipCloseFileInZip(archive);
    };
    write("data.xml", contents.document.constData(), std::uint64_t(contents.document.size()));
    write(std::to_string(project.id.value).c_str(), entry.data(), entry.size());
    zipClose(archive, nullptr);
    // Synced, as the program's save file was and is.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
    OneStream result;
    result.seconds = VelloraBench::SecondsSince(start);
    result.bytes = QFileInfo(path).size();
    QFile::remove(path);
    measured[kind] = result;
    return result;
}

bool readsBackEqual(const FileManager& files, const std::string& path, const Vellora::ImagePtr& image)
{
    const VelloraBench::TimedProjectLoad load = VelloraBench::LoadProjectTimed(files, path);
    if (!load.opened || load.records.size() != 1)
        return false;
    const Vellora::ImagePtr& read = load.records.begin()->second->image;
    return read && read->width == image->width && read->height == image->height
        && std::memcmp(read->data, image->data, image->byteSize) == 0;
}

bool unzipPasses(const QString& path)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty())
        return false;
    QProcess run;
    run.start(unzip, {"-tq", path});
    return run.waitForFinished(-1) && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0;
}

void BM_SavePicture(benchmark::State& state)
{
    const Picture kind = Picture(state.range(0));
    const int threads = int(state.range(1));
    const QString directory = VelloraBench::PrivateWorkspace();
    const Vellora::ImagePtr image = picture(kind);
    const PictureProject project(image);
    const FileManager files(new XmlGraphState(VelloraBench::BuiltInRegistry()));
    const std::string path = (directory + "/picture.vellora").toStdString();

    const OneStream baseline = oneStream(kind, project, directory);
    tbb::task_arena arena(threads);
    double seconds = 0.0;
    for (auto _ : state) {
        int result = 2;
        const Clock::time_point start = Clock::now();
        arena.execute([&] { result = files.save(path, project.state, {}); });
        seconds = VelloraBench::SecondsSince(start);
        if (result != 0) {
            state.SkipWithError("the save failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    const QString archive = QString::fromStdString(path);
    state.counters["zlib9_1thread_s"] = baseline.seconds;
    state.counters["vs_zlib9_1thread"] = baseline.seconds / seconds;
    state.counters["size_vs_zlib9"] = double(QFileInfo(archive).size()) / double(baseline.bytes);
    state.counters["read_back_equal"] = readsBackEqual(files, path, image) ? 1 : 0;
    state.counters["unzip_t"] = unzipPasses(archive) ? 1 : 0;
    QFile::remove(archive);
}

void pictures(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgNames({"picture", "threads"});
    for (const Picture kind : {FlatGrey, Noise})
        for (const int threads : {8, 2, 1})
            benchmark->Args({kind, threads});
}

} // namespace

BENCHMARK(BM_SavePicture)->Apply(pictures)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
