// Saving and opening projects of 1, 4 and 16 pictures of 24 MP (a JPEG, a
// 16-bit PNG, camera sensor data as a DNG holds it, a 192 MB image buffer,
// in turn), against the command-line tools doing the same work on the same
// bytes: saving against minizip -9 (the same zlib) and Info-ZIP's zip -9,
// opening against unzip -t (inflating and checking every entry) plus
// xmllint --noout (parsing the document).
//
// Reported per case: MB/s of entry bytes, the ratios to the tools, the
// growth of the resident set during a save (peak over the start), the
// longest time the resource store stayed locked while a save ran (watched
// from another thread in one extra save, seeing only holds longer than its
// polling) and the time to make the document, within which the store is
// locked. Saving and opening run whole in each iteration; hyperfine then runs
// each tool as many times, and the fastest runs are compared.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "app/project/FileManager.h"
#include "app/project/ProjectArchive.h"
#include "bench/app/project/TimedProjectLoad.h"
#include "app/project/ProjectDocument.h"
#include "app/project/XmlGraphState.h"
#include "bench/app/project/BuiltInRegistry.h"
#include "bench/support/BenchSupport.h"
#include "core/image/files/ImageBuffer.h"
#include "core/image/store/ResourceEngine.h"

using NodeNetwork::State;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<unsigned char> fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

bool writeFile(const QString& path, const unsigned char* data, std::uint64_t size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size);
}

// The pictures, made once: the shared 24 MP test image as a JPEG and a 16-bit
// PNG by the store's own encoders, its green samples as a sensor mosaic behind
// a TIFF header (the layout of an uncompressed DNG), and the image itself.
struct Pictures {
    std::vector<unsigned char> jpeg, png, sensor;
    Vellora::ImagePtr image;
};

const Pictures& pictures()
{
    static const Pictures made = [] {
        Pictures p;
        const Vellora::Image& large = VelloraBench::LargeImage();
        p.image = std::make_shared<const Vellora::Image>(large);
        const QString directory = VelloraBench::PrivateWorkspace();
        ResourceEngine::ExportJPEGSettings jpeg;
        ResourceEngine::ExportJPEG(directory + "/large.jpg", large, jpeg, nullptr, nullptr);
        p.jpeg = fileBytes(directory + "/large.jpg");
        ResourceEngine::ExportPNGSettings png;
        png.compression = 6;
        png.bitDepth = 1;
        png.colorType = 1;
        ResourceEngine::ExportPNG(directory + "/large.png", large, png, nullptr, nullptr);
        p.png = fileBytes(directory + "/large.png");
        QFile::remove(directory + "/large.jpg");
        QFile::remove(directory + "/large.png");
        const unsigned char tiffHeader[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
        p.sensor.assign(std::begin(tiffHeader), std::end(tiffHeader));
        p.sensor.reserve(p.sensor.size() + std::uint64_t(large.width) * large.height * 2);
        for (std::uint64_t i = 0; i < std::uint64_t(large.width) * large.height; ++i) {
            const unsigned short green = large.data[i * 4 + 1];
            p.sensor.push_back((unsigned char)(green));
            p.sensor.push_back((unsigned char)(green >> 8));
        }
        return p;
    }();
    return made;
}

// `count` stored pictures, one node each, entered into the store's table
// directly (a save reads the records only, so nothing needs decoding).
struct StoredProject {
    State state;
    std::vector<std::uint32_t> ids;
    std::uint64_t entryBytes = 0;

    explicit StoredProject(int count)
    {
        const Pictures& p = pictures();
        ResourceEngine::ResourceMap* table = nullptr;
        ResourceEngine::Get()->BeginManualResources(&table);
        for (int i = 0; i < count; ++i) {
            auto record = std::make_shared<ResourceEngine::ImageInfo>();
            switch (i % 4) {
            case 0:
                record->format = ResourceEngine::JPEGFile;
                record->data = p.jpeg;
                break;
            case 1:
                record->format = ResourceEngine::PNGFile;
                record->data = p.png;
                break;
            case 2:
                record->format = ResourceEngine::RawFile;
                record->data = p.sensor;
                break;
            default:
                record->format = ResourceEngine::ImageBuffer;
                record->image = p.image; // one image, shared by the records
                break;
            }
            record->path = "/photos/picture" + std::to_string(i);
            const std::uint32_t id = 1000 + std::uint32_t(i);
            entryBytes += record->format == ResourceEngine::ImageBuffer ? ImageBufferHeaderSize + p.image->byteSize
                                                                        : record->data.size();
            (*table)[id] = record;
            ids.push_back(id);
            NodeNetwork::State::Node node;
            node.id = std::uint64_t(i) + 1;
            node.type = QStringLiteral("open");
            node.inputs.insert(QStringLiteral("file"), QVariant::fromValue(Vellora::ResourceId(id)));
            state.nodes.push_back(node);
        }
        ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
    }

    ~StoredProject()
    {
        ResourceEngine::ResourceMap* table = nullptr;
        ResourceEngine::Get()->BeginManualResources(&table);
        for (const std::uint32_t id : ids)
            table->erase(id);
        ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
    }

    // The document and entries as separate files, for the tools.
    QStringList writeEntries(const XmlGraphState& registry, const QString& directory) const
    {
        QDir().mkpath(directory);
        const ProjectContents contents = WriteProjectDocument(registry, state);
        QStringList files = {directory + "/data.xml"};
        writeFile(files[0], reinterpret_cast<const unsigned char*>(contents.document.constData()),
                  std::uint64_t(contents.document.size()));
        for (const ProjectImageEntry& entry : contents.images) {
            files.append(directory + "/" + QString::number(entry.id.value));
            if (entry.format == ResourceEngine::ImageBuffer) {
                std::vector<unsigned char> buffer;
                WriteImageBuffer(entry.image, buffer);
                writeFile(files.back(), buffer.data(), buffer.size());
            } else {
                writeFile(files.back(), entry.record->data.data(), entry.record->data.size());
            }
        }
        return files;
    }
};

// The fastest of `runs` runs of a program, in seconds, as hyperfine times it
// (no shell, output discarded; `prepare` runs before each, untimed); -1 when
// hyperfine or the program is missing or a run fails.
double toolSeconds(const QString& program, const QStringList& arguments, const QString& directory, int runs,
                   const QString& prepare = QString())
{
    const QString hyperfine = QStandardPaths::findExecutable(QStringLiteral("hyperfine"));
    const QString path = QStandardPaths::findExecutable(program);
    if (hyperfine.isEmpty() || path.isEmpty())
        return -1.0;
    QStringList command = {path};
    for (const QString& argument : arguments)
        command.append(argument.contains(' ') ? '"' + argument + '"' : argument);
    const QString json = directory + "/hyperfine.json";
    QStringList options = {"-N", "--style", "none", "--runs", QString::number(runs), "--export-json", json};
    if (!prepare.isEmpty())
        options += QStringList{"--prepare", prepare};
    QProcess run;
    run.setWorkingDirectory(directory);
    run.setStandardOutputFile(QProcess::nullDevice());
    run.setStandardErrorFile(QProcess::nullDevice());
    run.start(hyperfine, options + QStringList{command.join(' ')});
    if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return -1.0;
    QFile file(json);
    if (!file.open(QIODevice::ReadOnly))
        return -1.0;
    const QJsonArray results = QJsonDocument::fromJson(file.readAll()).object().value("results").toArray();
    return results.isEmpty() ? -1.0 : results.first().toObject().value("min").toDouble(-1.0);
}

// The longest time the resource store stays locked, seen by trying it from another thread.
class LockWatch {
public:
    LockWatch()
        : m_thread([this] {
              Clock::time_point lockedSince = Clock::now();
              bool locked = false;
              while (!m_stop.load()) {
                  ResourceEngine::ResourceMap* table = nullptr;
                  if (ResourceEngine::Get()->TryBeginManualResources(&table)) {
                      ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
                      if (locked)
                          m_longest = std::max(m_longest, VelloraBench::SecondsSince(lockedSince));
                      locked = false;
                  } else if (!locked) {
                      locked = true;
                      lockedSince = Clock::now();
                  }
                  std::this_thread::yield();
              }
          })
    {
    }

    double stop()
    {
        m_stop = true;
        m_thread.join();
        return m_longest;
    }

private:
    std::atomic<bool> m_stop{false};
    double m_longest = 0.0;
    std::thread m_thread;
};

void BM_SaveProject(benchmark::State& state)
{
    const int count = int(state.range(0));
    StoredProject project(count);
    const FileManager files(new XmlGraphState(VelloraBench::BuiltInRegistry()));
    const QString directory = VelloraBench::PrivateWorkspace() + "/save-" + QString::number(count);
    const QStringList entries = project.writeEntries(VelloraBench::BuiltInRegistry(), directory + "/entries");
    QStringList relative;
    for (const QString& entry : entries)
        relative.append(QFileInfo(entry).fileName());
    const std::string archive = (directory + "/project.vellora").toStdString();

    // The store is locked only inside the document's making: its time bounds the lock's.
    const Clock::time_point documentStart = Clock::now();
    WriteProjectDocument(VelloraBench::BuiltInRegistry(), project.state);
    const double documentSeconds = VelloraBench::SecondsSince(documentStart);

    // One save watched from another thread for the store's lock; the watcher
    // spins, so the timed saves below run without it.
    LockWatch watch;
    const bool watchedSaved = files.save(archive, project.state, [](unsigned) { return true; }) == 0;
    const double longestLock = watch.stop();
    if (!watchedSaved) {
        state.SkipWithError("the save failed");
        return;
    }

    double best = 1e30;
    std::uint64_t peakGrowth = 0;
    for (auto _ : state) {
        const std::uint64_t before = VelloraBench::StatusKilobytes("VmRSS:");
        VelloraBench::ResetPeakResident();
        const Clock::time_point start = Clock::now();
        const int result = files.save(archive, project.state, [](unsigned) { return true; });
        const double seconds = VelloraBench::SecondsSince(start);
        const std::uint64_t peak = VelloraBench::StatusKilobytes("VmHWM:");
        peakGrowth = std::max(peakGrowth, peak - std::min(before, peak));
        if (result != 0) {
            state.SkipWithError("the save failed");
            return;
        }
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    // The tools on the same bytes, as many runs as the saves above.
    const int runs = int(state.iterations());
    const QString entriesDirectory = directory + "/entries";
    const double bestMinizip =
        toolSeconds("minizip", QStringList{"-o", "-9", "-j", "../minizip.zip"} + relative, entriesDirectory, runs);
    const double bestZip = toolSeconds("zip", QStringList{"-9", "-q", "-X", "-j", "../zip.zip"} + relative,
                                       entriesDirectory, runs, "rm -f ../zip.zip");
    state.counters["MB_per_s"] = double(project.entryBytes) / 1e6 / best;
    state.counters["lock_held_ms"] = longestLock * 1000.0;
    state.counters["document_ms"] = documentSeconds * 1000.0;
    state.counters["rss_growth_MB"] = double(peakGrowth) / 1024.0;
    if (bestMinizip > 0) {
        state.counters["minizip_ms"] = bestMinizip * 1000.0;
        state.counters["vs_minizip"] = best / bestMinizip;
    }
    if (bestZip > 0) {
        state.counters["zip_ms"] = bestZip * 1000.0;
        state.counters["vs_zip"] = best / bestZip;
    }
    QDir(directory).removeRecursively();
}
BENCHMARK(BM_SaveProject)->ArgName("images")->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveProject)->ArgName("images")->Arg(4)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveProject)->ArgName("images")->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The work of one opening in its three phases, each in seconds: the document
// (the archive opened, "data.xml" read and parsed, plug-ins and resources
// listed), the graph part, and the entries (inflated and checked, image
// buffers read into their pictures).
struct LoadPhases {
    double document = 0, graph = 0, entries = 0;
};

LoadPhases loadInPhases(const std::string& archive)
{
    LoadPhases phases;
    Clock::time_point start = Clock::now();
    const ZipArchive zip(archive);
    const ZipDirectory entries(zip);
    std::vector<unsigned char> xml;
    ReadZipEntry(zip, entries, "data.xml", xml, MaxProjectDocumentBytes);
    QDomDocument document;
    ParseProjectDocument(QByteArray(reinterpret_cast<const char*>(xml.data()), int(xml.size())), document);
    const std::vector<Vellora::PluginInfo> plugins = ReadProjectPlugins(document);
    ResourceEngine::ResourceMap records;
    std::vector<std::uint32_t> profileIds;
    ReadProjectResources(document, records, profileIds);
    phases.document = VelloraBench::SecondsSince(start);
    start = Clock::now();
    State loaded;
    std::vector<FileManagerMessage> messages;
    VelloraBench::BuiltInRegistry().load(loaded, document.elementsByTagName("graph").item(0).toElement(), plugins,
                                         messages);
    phases.graph = VelloraBench::SecondsSince(start);
    start = Clock::now();
    for (auto& [id, record] : records) {
        const std::string name = std::to_string(id);
        if (record->format == ResourceEngine::ImageBuffer) {
            ReadImageBufferEntry(zip, entries, name, MaxImageEntryBytes(), ColorProfileHash{}, record->image);
        } else {
            ReadZipEntry(zip, entries, name, record->data, MaxImageEntryBytes());
        }
    }
    phases.entries = VelloraBench::SecondsSince(start);
    return phases;
}

// Opens the archive once per iteration, timed, then again in its phases;
// `best` and `phases` get the fastest of each. False, with the run marked
// failed, when an opening fails or hands out another number of records than
// `records` (when that is not negative).
bool timeOpenings(benchmark::State& state, const std::string& archive, int records, double& best, LoadPhases& phases)
{
    const FileManager files(new XmlGraphState(VelloraBench::BuiltInRegistry()));
    best = 1e30;
    phases = {1e30, 1e30, 1e30};
    for (auto _ : state) {
        const VelloraBench::TimedProjectLoad load = VelloraBench::LoadProjectTimed(files, archive);
        if (!load.opened || (records >= 0 && int(load.records.size()) != records)) {
            state.SkipWithError("the load failed");
            return false;
        }
        state.SetIterationTime(load.seconds);
        best = std::min(best, load.seconds);
        const LoadPhases timed = loadInPhases(archive);
        phases.document = std::min(phases.document, timed.document);
        phases.graph = std::min(phases.graph, timed.graph);
        phases.entries = std::min(phases.entries, timed.entries);
    }
    return true;
}

// Opening, whole and in its phases: the document (the archive opened,
// "data.xml" read and parsed, plug-ins and resources listed), the graph
// part, and the entries (inflated and checked, image buffers decoded).
void BM_LoadProject(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString directory = VelloraBench::PrivateWorkspace() + "/load-" + QString::number(count);
    QDir().mkpath(directory);
    const std::string archive = (directory + "/project.vellora").toStdString();
    std::uint64_t entryBytes = 0;
    {
        StoredProject project(count);
        entryBytes = project.entryBytes;
        const FileManager files(new XmlGraphState(VelloraBench::BuiltInRegistry()));
        if (files.save(archive, project.state, {}) != 0) {
            state.SkipWithError("the save failed");
            return;
        }
        const QByteArray document = WriteProjectDocument(VelloraBench::BuiltInRegistry(), project.state).document;
        writeFile(directory + "/data.xml", reinterpret_cast<const unsigned char*>(document.constData()),
                  std::uint64_t(document.size()));
    }
    double best = 0;
    LoadPhases phases;
    if (!timeOpenings(state, archive, -1, best, phases))
        return;
    const int runs = int(state.iterations());
    const double unzip = toolSeconds("unzip", {"-tq", QString::fromStdString(archive)}, directory, runs);
    const double xmllint = toolSeconds("xmllint", {"--noout", "data.xml"}, directory, runs);
    const double bestTools = unzip > 0 && xmllint > 0 ? unzip + xmllint : -1.0;
    state.counters["MB_per_s"] = double(entryBytes) / 1e6 / best;
    state.counters["document_ms"] = phases.document * 1000.0;
    state.counters["graph_ms"] = phases.graph * 1000.0;
    state.counters["entries_ms"] = phases.entries * 1000.0;
    if (bestTools > 0) {
        state.counters["unzip_xmllint_ms"] = bestTools * 1000.0;
        state.counters["vs_tools"] = best / bestTools;
    }
    QDir(directory).removeRecursively();
}
BENCHMARK(BM_LoadProject)->ArgName("images")->Arg(1)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProject)->ArgName("images")->Arg(4)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadProject)->ArgName("images")->Arg(16)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening a project of many small stored pictures (1 000, 5 000 and 20 000
// entries of 64 bytes, recorded as PNG files, which opening does not decode)
// against unzip -t on the same archive: finding the entries must not grow
// with their number (target: at most 2x unzip -t at 20 000). The document's
// share (parsed whole into a DOM) and the entries' are reported apart.
void BM_LoadManyResources(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString directory = VelloraBench::PrivateWorkspace() + "/resources-" + QString::number(count);
    QDir().mkpath(directory);
    const std::string archive = (directory + "/project.vellora").toStdString();
    {
        QByteArray document = "<data><application><name>vellora</name></application><resources>";
        for (int id = 1; id <= count; ++id)
            document += "<resource><id>" + QByteArray::number(id) + "</id><filepath>picture" + QByteArray::number(id)
                + ".png</filepath><format>png</format></resource>";
        document += "</resources><graph><nodes><node><name>render</name><id>1</id></node></nodes>"
                    "<connections/></graph></data>";
        zipFile zip = zipOpen64(archive.c_str(), APPEND_STATUS_CREATE);
        const auto add = [zip](const QByteArray& name, const QByteArray& bytes) {
            const zip_fileinfo information{};
            zipOpenNewFileInZip64(zip, name.constData(), &information, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9,
                                  1);
            zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size()));
            zipCloseFileInZip(zip);
        };
        add("data.xml", document);
        for (int id = 1; id <= count; ++id)
            add(QByteArray::number(id), QByteArray(64, char('a' + id % 26)));
        zipClose(zip, nullptr);
    }
    double best = 0;
    LoadPhases phases;
    if (!timeOpenings(state, archive, count, best, phases))
        return;
    state.counters["document_ms"] = phases.document * 1000.0;
    state.counters["entries_ms"] = phases.entries * 1000.0;
    const double unzip = toolSeconds("unzip", {"-tq", QString::fromStdString(archive)}, directory,
                                     int(state.iterations()));
    if (unzip > 0) {
        state.counters["unzip_ms"] = unzip * 1000.0;
        state.counters["vs_unzip"] = best / unzip;
    }
    QDir(directory).removeRecursively();
}
BENCHMARK(BM_LoadManyResources)->ArgName("entries")->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
