// The batch image worker on a real batch thread with the core plug-in, the
// resource store and the writers: inputs made by ImageMagick, libtiff's tools,
// the DNG writer and head -c; outputs read back by vipsheader. Each image is
// sent as the progress dialog sends it, a queued call by name, and ends with
// exactly one result; the store holds nothing of it afterwards.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QSignalSpy>
#include <QThread>

#include <png.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "app/common/ThreadHandOver.h"
#include "app/batch/BatchProcessImagesWorker.h"
#include "core/image/RunTimeStatistics.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/app/engine/SchedulerFixtures.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/AddressSpace.h"
#include "tests/support/BindMount.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/PictureSnapshot.h"
#include "tests/support/Privileges.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/ReaderGate.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/SocketFile.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/StoredResources.h"
#include "tests/support/TestEnvironment.h"

namespace {

using VelloraTest::temporaryRoot;

const QString OpenFailed = QStringLiteral("Could not open image or is in an unsupported format.");
const QString NotFound = QStringLiteral("The file does not exist.");
const QString NotReadable = QStringLiteral("The file cannot be read. Please check its permissions.");
const QString RawRefused = QStringLiteral("It is a camera RAW file whose raw data Vellora cannot decode.");
const QString EmptyImage = QStringLiteral("Rendered an empty image.");
const QString Canceled = QStringLiteral("Canceled.");
const QString SaveFailed =
    QStringLiteral("Could not save to disk. Make sure you have enough disk space and any necessary permissions.");

// What the worker's signals brought to the GUI thread, in their order.
class WorkerLog : public ThreadHandOver::Receiver {
    Q_OBJECT
public:
    std::vector<int> rendering;
    std::vector<int> saving;
    QStringList results; // "failed: <reason>" or "completed"
    // Signals after a result belong to no image: they would be a fault.
    int lateSignals = 0;
    qint64 renderingTime = -1;
    qint64 savingTime = -1;

    void clear()
    {
        rendering.clear();
        saving.clear();
        results.clear();
        lateSignals = 0;
    }

Q_SIGNALS:
    void resulted();
};

// One batch: the worker on its thread, the log, and the graph of one picture.
class Batch {
public:
    explicit Batch(ResourceEngine::Format output = ResourceEngine::JPEGFile, unsigned int tiffCompression = 0)
    {
        VelloraTest::LoadRealPlugins();
        // Each picture keeps its own profile.
        ResourceEngine::ExportJPEGSettings jpeg;
        jpeg.colorProfile = EmbeddedColorProfileHash;
        ResourceEngine::ExportPNGSettings png;
        png.colorProfile = EmbeddedColorProfileHash;
        ResourceEngine::ExportTIFFSettings tiff;
        tiff.colorProfile = EmbeddedColorProfileHash;
        tiff.compression = tiffCompression;
        worker = new BatchProcessImagesWorker(output, jpeg, png, tiff);
        worker->moveToThread(&thread);
        QObject::connect(worker, &BatchProcessImagesWorker::renderingProgress, &log, [this](int value) {
            log.lateSignals += log.results.size();
            log.rendering.push_back(value);
        });
        QObject::connect(worker, &BatchProcessImagesWorker::savingProgress, &log, [this](int value) {
            log.lateSignals += log.results.size();
            log.saving.push_back(value);
        });
        QObject::connect(worker, &BatchProcessImagesWorker::processFailed, &log, [this](const QString& reason) {
            log.results << QStringLiteral("failed: ") + reason;
            Q_EMIT log.resulted();
        });
        QObject::connect(worker, &BatchProcessImagesWorker::processCompleted, &log,
                         [this](qint64 rendering, qint64 saving) {
                             log.results << QStringLiteral("completed");
                             log.renderingTime = rendering;
                             log.savingTime = saving;
                             Q_EMIT log.resulted();
                         });
        thread.start();
    }

    // The worker goes on this thread once its thread has ended, as the batch
    // dialogs let theirs go.
    ~Batch()
    {
        thread.quit();
        thread.wait();
        ThreadHandOver::take();
        delete worker;
    }

    // Sends one image as a queued call by name, as the progress dialog does.
    // `next`, when given, is the input the next call brings (in `nextFormat`).
    bool send(const QString& input, ResourceEngine::Format format, const QString& output,
              const NodeNetwork::State& state, std::uint64_t renderId, std::uint64_t openId,
              Vellora::ThreadedOperationStatus* status, const QString& next = QString(),
              ResourceEngine::Format nextFormat = ResourceEngine::PNGFile)
    {
        const ThreadHandOver::Sending sending;
        return QMetaObject::invokeMethod(worker, "processImage", Qt::QueuedConnection, Q_ARG(QString, input),
                                         Q_ARG(ResourceEngine::Format, format), Q_ARG(QString, output),
                                         Q_ARG(NodeNetwork::State, state), Q_ARG(std::uint64_t, renderId),
                                         Q_ARG(std::uint64_t, openId),
                                         Q_ARG(Vellora::ThreadedOperationStatus*, status), Q_ARG(QString, next),
                                         Q_ARG(ResourceEngine::Format, nextFormat));
    }

    // Until the call in progress on the batch thread has returned.
    void waitForTheCall()
    {
        QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection);
        ThreadHandOver::take();
        QCoreApplication::processEvents();
    }

    // Sends one image by name as a queued call and waits for its result and
    // for the call to return. False when the call could not be queued.
    bool process(const QString& input, ResourceEngine::Format format, const QString& output,
                 const NodeNetwork::State& state, std::uint64_t renderId, std::uint64_t openId,
                 Vellora::ThreadedOperationStatus* status = nullptr, const QString& next = QString(),
                 ResourceEngine::Format nextFormat = ResourceEngine::PNGFile)
    {
        log.clear();
        QSignalSpy result(&log, &WorkerLog::resulted);
        if (!send(input, format, output, state, renderId, openId, status, next, nextFormat)
            || !result.wait(VelloraTest::HangTimeoutMs))
            return false;
        // The result is emitted before the call returns.
        waitForTheCall();
        return true;
    }

    QThread thread;
    BatchProcessImagesWorker* worker = nullptr;
    WorkerLog log;
};

QString inRoot(const QString& name) { return temporaryRoot() + QLatin1Char('/') + name; }

// An image made by ImageMagick's convert (size and pattern, then options).
QString makeImage(const QString& name, const QString& size, const QStringList& options = {},
                  const QString& pattern = QStringLiteral("gradient:red-blue"))
{
    const QString path = inRoot(name);
    const QString convert = Fixtures::toolPath(QStringLiteral("convert"));
    if (convert.isEmpty() || !Fixtures::run(convert, QStringList{"-size", size, pattern} + options + QStringList{path}))
        return QString();
    return path;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// vipsheader's field of the file ("width", "height", "bands", "format").
std::string header(const QString& path, const QString& field)
{
    QByteArray out;
    if (!Fixtures::run(Fixtures::toolPath(QStringLiteral("vipsheader")), {"-f", field, path}, &out))
        return std::string();
    return out.trimmed().toStdString();
}

#define REQUIRE_IMAGE_TOOLS()                                                                       \
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty()                                    \
        || Fixtures::toolPath(QStringLiteral("vipsheader")).isEmpty())                            \
        GTEST_SKIP() << "ImageMagick's convert or vipsheader is missing (tools/install-deps.sh)";

// The render's values start at 0 and end at 100 without going back.
void expectRenderingProgress(const std::vector<int>& values)
{
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 0);
    EXPECT_EQ(values.back(), 100);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

// Rows of a picture `height` rows high: trunc(row / height * 100) for each row.
std::vector<int> rowPercentages(int height)
{
    std::vector<int> values;
    for (int row = 0; row < height; ++row)
        values.push_back(int(double(row) / height * 100.0));
    return values;
}

TEST(BatchImageWorker, WritesEachFormatFromEachInput)
{
    REQUIRE_IMAGE_TOOLS();
    const QString png = makeImage("in.png", "40x30");
    const QString jpeg = makeImage("in.jpg", "40x30");
    const QString tiff = makeImage("in.tif", "40x30", {"-depth", "16"});
    ASSERT_FALSE(png.isEmpty() || jpeg.isEmpty() || tiff.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(png);

    const struct {
        ResourceEngine::Format output;
        const char* suffix;
    } outputs[] = {{ResourceEngine::JPEGFile, "jpg"}, {ResourceEngine::PNGFile, "png"}, {ResourceEngine::TIFFFile, "tif"}};
    for (const auto& out : outputs) {
        Batch batch(out.output);
        for (const QString& input : {png, jpeg, tiff}) {
            const QFileInfo in(input);
            const QString output = inRoot(in.completeSuffix() + "-out." + out.suffix);
            const ResourceEngine::Format format = in.suffix() == "png"   ? ResourceEngine::PNGFile
                                                  : in.suffix() == "jpg" ? ResourceEngine::JPEGFile
                                                                         : ResourceEngine::TIFFFile;
            const std::set<Vellora::ResourceId> stored = VelloraTest::storedResources();
            const unsigned long pixels = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
            ASSERT_TRUE(batch.process(input, format, output, graph.state, graph.renderId, graph.openId));

            SCOPED_TRACE(output.toStdString());
            EXPECT_EQ(batch.log.results, QStringList{"completed"});
            EXPECT_EQ(batch.log.lateSignals, 0);
            expectRenderingProgress(batch.log.rendering);
            EXPECT_EQ(batch.log.saving, rowPercentages(30));
            EXPECT_GE(batch.log.renderingTime, 0);
            EXPECT_GE(batch.log.savingTime, 0);
            EXPECT_EQ(header(output, "width"), "40");
            EXPECT_EQ(header(output, "height"), "30");
            EXPECT_EQ(header(output, "bands"), "3");
            EXPECT_EQ(header(output, "format"), "((VipsBandFormat) VIPS_FORMAT_UCHAR)");
            EXPECT_EQ(VelloraTest::storedResources(), stored);
            EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), pixels);
        }
    }
}

// A batch of pictures without profiles into Deflate TIFFs, opened as the
// editor opens them: a terminal hears nothing of such ordinary work.
TEST(BatchImageWorker, OrdinaryPicturesPrintNothing)
{
    REQUIRE_IMAGE_TOOLS();
    const QStringList inputs = {makeImage("a.png", "40x30", {"-strip"}), makeImage("b.jpg", "40x30", {"-strip"}),
                                makeImage("c.jpg", "40x30", {"-strip"}, "gradient:green-white")};
    ASSERT_FALSE(inputs.contains(QString()));
    Batch batch(ResourceEngine::TIFFFile, 1);

    VelloraTest::StandardOutputCapture output;
    VelloraTest::StandardOutputCapture errors(VelloraTest::StandardOutputCapture::Error);
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(inputs.front());
    for (const QString& input : inputs) {
        const QFileInfo in(input);
        ASSERT_TRUE(batch.process(input, in.suffix() == "png" ? ResourceEngine::PNGFile : ResourceEngine::JPEGFile,
                                  inRoot(in.baseName() + ".tif"), graph.state, graph.renderId, graph.openId));
        EXPECT_EQ(batch.log.results, QStringList{"completed"}) << input.toStdString();
    }
    EXPECT_EQ(output.finish().toStdString(), "");
    EXPECT_EQ(errors.finish().toStdString(), "");
}

// The status pointer crosses to the batch thread by its registered name, and
// the call runs there.
TEST(BatchImageWorker, QueuedCallRunsOnTheBatchThread)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("in.png", "8x8");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    Batch batch;
    QThread* ranOn = nullptr;
    QObject::connect(batch.worker, &BatchProcessImagesWorker::renderingProgress, batch.worker,
                     [&ranOn](int) { ranOn = QThread::currentThread(); }, Qt::DirectConnection);
    Vellora::ThreadedOperationStatus status{0};
    ASSERT_NE(QMetaType::type("Vellora::ThreadedOperationStatus*"), QMetaType::UnknownType);
    ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, inRoot("out.jpg"), graph.state, graph.renderId,
                              graph.openId, &status));
    EXPECT_EQ(batch.log.results, QStringList{"completed"});
    EXPECT_EQ(ranOn, &batch.thread);
}

// Each input that cannot be read says why, without progress: no picture at
// all, a picture cut short (each format, as a download stopped half-way
// leaves it), or no file any more but a folder, a pipe or a device.
TEST(BatchImageWorker, DamagedInputsFailToOpenWithoutProgress)
{
    REQUIRE_IMAGE_TOOLS();
    const QString good = makeImage("good.png", "64x64", {}, "plasma:");
    const QString jpeg = makeImage("good.jpg", "64x64", {}, "plasma:");
    const QString tiff = makeImage("good.tif", "64x64", {}, "plasma:");
    ASSERT_FALSE(good.isEmpty() || jpeg.isEmpty() || tiff.isEmpty());
    QFile goodFile(good);
    ASSERT_TRUE(goodFile.open(QIODevice::ReadOnly));
    const QByteArray goodBytes = goodFile.readAll();
    // The first half of each, as head -c leaves it.
    const auto firstHalf = [](const QString& path) {
        QByteArray half;
        Fixtures::run("/usr/bin/head", {"-c", QString::number(QFileInfo(path).size() / 2), path}, &half);
        return half;
    };
    QByteArray truncated;
    ASSERT_TRUE(Fixtures::run("/usr/bin/head", {"-c", "100", good}, &truncated));
    const QByteArray halfPNG = firstHalf(good), halfJPEG = firstHalf(jpeg), halfTIFF = firstHalf(tiff);
    ASSERT_FALSE(halfPNG.isEmpty() || halfJPEG.isEmpty() || halfTIFF.isEmpty());
    const QByteArray pngSignature = QByteArray::fromHex("89504e470d0a1a0a");
    const QString cutShort = QStringLiteral("The file is incomplete: it ends before its picture does.");

    const struct {
        const char* name;
        QByteArray bytes;
        ResourceEngine::Format format;
        QString reason;
    } inputs[] = {
        {"empty.png", QByteArray(), ResourceEngine::PNGFile, OpenFailed},
        {"text.jpg", "just some words, not a picture\n", ResourceEngine::JPEGFile, OpenFailed},
        // A PNG's signature is a claim to be one: what follows it is damaged.
        {"garbage.png", pngSignature + QByteArray(200, 'x'), ResourceEngine::PNGFile,
         "The file is damaged: its picture data cannot be decoded. (libpng: Read past the end of the data)"},
        {"text.dng", "not a camera file either\n", ResourceEngine::RawFile, OpenFailed},
        {"truncated.png", truncated, ResourceEngine::PNGFile, cutShort},
        {"half.png", halfPNG, ResourceEngine::PNGFile, cutShort},
        {"half.jpg", halfJPEG, ResourceEngine::JPEGFile, cutShort},
        {"half.tif", halfTIFF, ResourceEngine::TIFFFile, cutShort},
        {"bare.tif", QByteArray::fromHex("49492a0008000000"), ResourceEngine::TIFFFile, cutShort},
    };
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(good);
    Batch batch;
    const auto expectFailedToOpen = [&](const QString& path, ResourceEngine::Format format, const QString& reason) {
        const std::set<Vellora::ResourceId> stored = VelloraTest::storedResources();
        const unsigned long pixels = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
        const QString output = inRoot("out.jpg");
        ASSERT_TRUE(batch.process(path, format, output, graph.state, graph.renderId, graph.openId));
        EXPECT_EQ(batch.log.results, QStringList{"failed: " + reason});
        EXPECT_TRUE(batch.log.rendering.empty());
        EXPECT_TRUE(batch.log.saving.empty());
        EXPECT_FALSE(QFile::exists(output));
        EXPECT_EQ(VelloraTest::storedResources(), stored);
        EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), pixels);
    };
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        const QString path = inRoot(input.name);
        ASSERT_TRUE(writeBytes(path, input.bytes));
        expectFailedToOpen(path, input.format, input.reason);
    }

    // An input replaced after it was listed by what is no file.
    const QString folder = inRoot("folder.png");
    const QString fifo = inRoot("fifo.png");
    const QString device = inRoot("device.jpg");
    const QString socket = inRoot("socket.png");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    ASSERT_TRUE(QFile::link("/dev/zero", device));
    // A socket refuses to be opened at all, which says nothing of permissions.
    const VelloraTest::SocketFile socketFile(socket);
    ASSERT_TRUE(socketFile.bound()) << socketFile.why().toStdString();
    const struct {
        QString path;
        QString reason;
    } noFiles[] = {
        {folder, "It is a folder, not a file."},
        {fifo, "It is not a file but a device, a pipe or a socket."},
        {device, "It is not a file but a device, a pipe or a socket."},
        {socket, "It is not a file but a device, a pipe or a socket."},
    };
    for (const auto& input : noFiles) {
        SCOPED_TRACE(input.path.toStdString());
        expectFailedToOpen(input.path, ResourceEngine::PNGFile, input.reason);
    }

    // A file that is gone by the time its turn comes.
    const QString deleted = inRoot("deleted.png");
    ASSERT_TRUE(writeBytes(deleted, goodBytes));
    ASSERT_TRUE(QFile::remove(deleted));
    ASSERT_TRUE(batch.process(deleted, ResourceEngine::PNGFile, inRoot("out.jpg"), graph.state, graph.renderId,
                              graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"failed: " + NotFound});
    EXPECT_TRUE(batch.log.rendering.empty());

    // A camera file whose raw data LibRaw refuses, tried as camera RAW.
    const QString pruned = inRoot("pruned.dng");
    ASSERT_TRUE(VelloraTest::WriteDngFile(pruned, VelloraTest::PrunedDngOptions(VelloraTest::DngOptions::Preview::JPEG)));
    ASSERT_TRUE(batch.process(pruned, ResourceEngine::RawFile, inRoot("out.jpg"), graph.state, graph.renderId,
                              graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"failed: " + RawRefused});
    EXPECT_TRUE(batch.log.rendering.empty());
}

// Whether `text` is one of libjpeg's own messages: some format of its
// message table, its fixed start before any value filled in.
bool isLibjpegMessage(const QString& text)
{
    jpeg_error_mgr manager;
    jpeg_std_error(&manager);
    for (int code = 1; code <= manager.last_jpeg_message; ++code) {
        const QString format = QString::fromLatin1(manager.jpeg_message_table[code]);
        const QString start = format.left(format.indexOf('%'));
        if (!start.isEmpty() && text.startsWith(start))
            return true;
    }
    return false;
}

// A JPEG whose coded data is damaged midway (2000 bytes overwritten, as a bad
// sector or a broken transfer leaves it) is no unsupported file: the row says
// it is damaged and gives libjpeg's own reason, for a single scan and for a
// progressive file alike.
TEST(BatchImageWorker, DamagedJPEGDataIsNamedWithLibjpegsReason)
{
    REQUIRE_IMAGE_TOOLS();
    const QString good = makeImage("template.png", "16x16");
    ASSERT_FALSE(good.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(good);
    const QString damaged = QStringLiteral("The file is damaged: its picture data cannot be decoded.");
    const struct {
        const char* name;
        QStringList options;
    } files[] = {{"baseline.jpg", {}}, {"progressive.jpg", {"-interlace", "Plane"}}};
    Batch batch;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = makeImage(f.name, "640x480", QStringList{"-seed", "5"} + f.options, "plasma:");
        ASSERT_FALSE(path.isEmpty());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        std::uint32_t state = 12345;
        for (int i = 0; i < 2000; ++i) {
            state = state * 1103515245u + 12345u;
            bytes[bytes.size() / 2 + i] = char(state >> 16);
        }
        ASSERT_TRUE(file.seek(0));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();

        ASSERT_TRUE(batch.process(path, ResourceEngine::JPEGFile, inRoot("out.jpg"), graph.state, graph.renderId,
                                  graph.openId));
        ASSERT_EQ(batch.log.results.size(), 1);
        const QString result = batch.log.results.front();
        const QString start = "failed: " + damaged + " (libjpeg: ";
        ASSERT_TRUE(result.startsWith(start) && result.endsWith(')')) << result.toStdString();
        const QString words = result.mid(start.size(), result.size() - start.size() - 1);
        EXPECT_TRUE(isLibjpegMessage(words)) << words.toStdString();
        EXPECT_TRUE(batch.log.rendering.empty());
        EXPECT_FALSE(QFile::exists(inRoot("out.jpg")));
    }
}

// Root reads any file: this process gives root up before anything starts a thread.
TEST(BatchImageWorker, UnreadableInputFailsToOpen)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("locked.png", "16x16");
    ASSERT_FALSE(input.isEmpty());
    QString why;
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();
    ASSERT_TRUE(QFile::setPermissions(input, QFileDevice::Permissions()));

    const QString template_ = makeImage("template.png", "16x16");
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(template_);
    Batch batch;
    ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, inRoot("out.jpg"), graph.state, graph.renderId,
                              graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"failed: " + NotReadable});
    EXPECT_TRUE(batch.log.rendering.empty());
    EXPECT_FALSE(QFile::exists(inRoot("out.jpg")));
}

TEST(BatchImageWorker, CameraRawGoesThroughTheRawReader)
{
    REQUIRE_IMAGE_TOOLS();
    const QString dng = inRoot("camera.dng");
    VelloraTest::DngOptions options;
    options.width = 48;
    options.height = 32;
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, options));
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(dng, VelloraTest::PictureKind::Raw);
    ASSERT_NE(graph.resource, Vellora::ResourceId());
    Batch batch;

    const QString output = inRoot("camera.jpg");
    ASSERT_TRUE(batch.process(dng, ResourceEngine::RawFile, output, graph.state, graph.renderId, graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"completed"});
    EXPECT_EQ(header(output, "width"), "48");
    EXPECT_EQ(header(output, "height"), "32");

    // The same file named a standard image is refused by the standard reader,
    // which never tried its raw data.
    ASSERT_TRUE(batch.process(dng, ResourceEngine::TIFFFile, inRoot("as-tiff.jpg"), graph.state, graph.renderId,
                              graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"failed: " + OpenFailed});
}

// Validation lets a CMYK JPEG without a profile through (ImageMagick's Adobe
// YCCK, stripped): it renders, in the colours ImageMagick decodes from it
// (to within the PNG writer's 8 bits, which drop the lower byte).
TEST(BatchImageWorker, ACMYKJPEGWithoutAProfileIsRendered)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("cmyk.jpg", "70x46", {"-colorspace", "CMYK", "-strip"}, "rose:");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(makeImage("template.png", "16x16"));
    Batch batch(ResourceEngine::PNGFile);
    const QString output = inRoot("cmyk.png");
    ASSERT_TRUE(batch.process(input, ResourceEngine::JPEGFile, output, graph.state, graph.renderId, graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"completed"});

    Fixtures::Samples rendered, expected;
    ASSERT_TRUE(Fixtures::decodeWithImageMagick(output, rendered));
    ASSERT_TRUE(Fixtures::decodeAsSRGBWithImageMagick(input, expected));
    EXPECT_LE(VelloraTest::MaxDifference(rendered.asRGBA16(), expected.asRGBA16()), 256);
}

TEST(BatchImageWorker, NothingToRenderIsAnEmptyImage)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("in.png", "16x16");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot picture = VelloraTest::MakePictureSnapshot(input);
    NodeNetwork::State unwired = picture.state;
    unwired.connections.clear();

    const struct {
        const char* what;
        NodeNetwork::State state;
        std::uint64_t openId;
        bool renders;
    } cases[] = {
        {"render node's input not wired", unwired, picture.openId, true},
        // The progress dialog names a node of the snapshot; one that is not is no crash.
        {"image-open id not in the snapshot", picture.state, 77, false},
    };
    Batch batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<Vellora::ResourceId> stored = VelloraTest::storedResources();
        const unsigned long pixels = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
        ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, inRoot("out.jpg"), c.state, picture.renderId,
                                  c.openId));
        EXPECT_EQ(batch.log.results, QStringList{"failed: " + EmptyImage});
        EXPECT_EQ(batch.log.rendering.empty(), !c.renders);
        EXPECT_TRUE(batch.log.saving.empty());
        EXPECT_FALSE(QFile::exists(inRoot("out.jpg")));
        EXPECT_EQ(VelloraTest::storedResources(), stored);
        EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), pixels);
    }
}

TEST(BatchImageWorker, OneRowSavesOnceAtZero)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("row.png", "50x1");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    Batch batch(ResourceEngine::PNGFile);
    ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, inRoot("row-out.png"), graph.state, graph.renderId,
                              graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"completed"});
    EXPECT_EQ(batch.log.saving, std::vector<int>{0});
    EXPECT_EQ(header(inRoot("row-out.png"), "height"), "1");
}

// Every image is rendered from the graph alone: the second image of a batch
// is its own picture, not the first one's.
TEST(BatchImageWorker, ImagesInARowAreIndependent)
{
    REQUIRE_IMAGE_TOOLS();
    const QString first = makeImage("first.png", "40x30");
    const QString second = makeImage("second.png", "20x10", {}, "xc:green");
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(first);
    Batch batch(ResourceEngine::PNGFile);
    ASSERT_TRUE(batch.process(first, ResourceEngine::PNGFile, inRoot("1.png"), graph.state, graph.renderId,
                              graph.openId));
    ASSERT_TRUE(batch.process(second, ResourceEngine::PNGFile, inRoot("2.png"), graph.state, graph.renderId,
                              graph.openId));
    EXPECT_EQ(header(inRoot("1.png"), "width"), "40");
    EXPECT_EQ(header(inRoot("2.png"), "width"), "20");
    Vellora::Image written;
    ASSERT_TRUE(ResourceEngine::ImportPNG(inRoot("2.png"), written));
    EXPECT_EQ(written.data[0], 0);      // red
    EXPECT_GT(written.data[1], 30000);  // green
    EXPECT_EQ(written.data[2], 0);      // blue
}

// While an image is written the next input is read into the store, and the
// call that brings it takes it from there: each call's result and file are
// those of inputs read one at a time, a damaged input's too. An input read
// ahead that no call takes (another input came, or the batch ended) is
// removed: the store holds nothing of the batch afterwards.
TEST(BatchImageWorker, TheNextInputIsReadWhileAnImageIsWritten)
{
    REQUIRE_IMAGE_TOOLS();
    const QString png = makeImage("ahead.png", "40x30");
    const QString jpeg = makeImage("ahead.jpg", "36x20", {}, "plasma:");
    const QString tiff = makeImage("ahead.tif", "30x40", {"-depth", "16"}, "gradient:green-white");
    const QString damaged = inRoot("damaged.jpg");
    ASSERT_FALSE(png.isEmpty() || jpeg.isEmpty() || tiff.isEmpty());
    ASSERT_TRUE(writeBytes(damaged, "not a picture at all\n"));
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(png);
    const std::vector<std::pair<QString, ResourceEngine::Format>> inputs = {
        {png, ResourceEngine::PNGFile},
        {damaged, ResourceEngine::JPEGFile},
        {jpeg, ResourceEngine::JPEGFile},
        {tiff, ResourceEngine::TIFFFile},
    };
    const std::set<Vellora::ResourceId> stored = VelloraTest::storedResources();

    std::vector<QStringList> alone;
    {
        Batch batch;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            ASSERT_TRUE(batch.process(inputs[i].first, inputs[i].second, inRoot(QStringLiteral("alone%1.jpg").arg(i)),
                                      graph.state, graph.renderId, graph.openId));
            alone.push_back(batch.log.results);
        }
    }
    {
        Batch batch;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            SCOPED_TRACE(inputs[i].first.toStdString());
            const bool last = i + 1 == inputs.size();
            ASSERT_TRUE(batch.process(inputs[i].first, inputs[i].second, inRoot(QStringLiteral("ahead%1.jpg").arg(i)),
                                      graph.state, graph.renderId, graph.openId, nullptr,
                                      last ? QString() : inputs[i + 1].first,
                                      last ? ResourceEngine::PNGFile : inputs[i + 1].second));
            EXPECT_EQ(batch.log.results, alone[i]);
            EXPECT_EQ(VelloraTest::ReadFileBytes(inRoot(QStringLiteral("ahead%1.jpg").arg(i))),
                      VelloraTest::ReadFileBytes(inRoot(QStringLiteral("alone%1.jpg").arg(i))));
        }
        EXPECT_EQ(VelloraTest::storedResources(), stored);
    }
    {
        Batch batch;
        ASSERT_TRUE(batch.process(png, ResourceEngine::PNGFile, inRoot("other.jpg"), graph.state, graph.renderId,
                                  graph.openId, nullptr, jpeg, ResourceEngine::JPEGFile));
        ASSERT_TRUE(batch.process(tiff, ResourceEngine::TIFFFile, inRoot("other.jpg"), graph.state, graph.renderId,
                                  graph.openId, nullptr, png, ResourceEngine::PNGFile));
        EXPECT_EQ(batch.log.results, QStringList{"completed"});
    }
    EXPECT_EQ(VelloraTest::storedResources(), stored);
}

// A read ahead that failed is no verdict on its row: the next input, read
// while the first row is written, is still being copied (half there), and is
// whole by the time its row comes; the row reads it again and is written.
// The reader gate holds the read ahead's decode while the copy completes.
TEST(BatchImageWorker, AReadAheadThatFailedIsReadAgainWhenItsRowComes)
{
    REQUIRE_IMAGE_TOOLS();
    const QString first = makeImage("first.png", "40x30");
    const QString next = makeImage("next.jpg", "256x256", {}, "plasma:");
    ASSERT_FALSE(first.isEmpty() || next.isEmpty());
    const std::vector<unsigned char> whole = VelloraTest::ReadFileBytes(next);
    ASSERT_TRUE(writeBytes(next, QByteArray(reinterpret_cast<const char*>(whole.data()), int(whole.size() / 2))));
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(first);
    Batch batch;

    VelloraTest::ReaderGate::get().arm(VelloraTest::ReaderGate::JPEGRows);
    QSignalSpy result(&batch.log, &WorkerLog::resulted);
    ASSERT_TRUE(batch.send(first, ResourceEngine::PNGFile, inRoot("first.jpg"), graph.state, graph.renderId,
                           graph.openId, nullptr, next, ResourceEngine::JPEGFile));
    // Read ahead while the first row is written: its half is in the store's hands.
    ASSERT_TRUE(VelloraTest::ReaderGate::get().waitEntered());
    ASSERT_TRUE(writeBytes(next, QByteArray(reinterpret_cast<const char*>(whole.data()), int(whole.size()))));
    VelloraTest::ReaderGate::get().release();
    ASSERT_TRUE(result.count() > 0 || result.wait(VelloraTest::HangTimeoutMs));
    batch.waitForTheCall();
    EXPECT_EQ(batch.log.results, QStringList{"completed"});

    ASSERT_TRUE(batch.process(next, ResourceEngine::JPEGFile, inRoot("next-out.jpg"), graph.state, graph.renderId,
                              graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"completed"});
    EXPECT_EQ(header(inRoot("next-out.jpg"), "width"), "256");
    EXPECT_FALSE(VelloraTest::ReaderGate::get().gaveUp());
}

// The description of a file's embedded ICC profile as exiftool reads it;
// empty when it has none.
QString profileDescription(const QString& path)
{
    QByteArray text;
    Fixtures::run(Fixtures::toolPath(QStringLiteral("exiftool")), {"-s3", "-ProfileDescription", path}, &text);
    return QString::fromUtf8(text).trimmed();
}

// ImageMagick's 8-bit RGB samples of a file converted to sRGB through the
// file's own profile (a file without one is taken as sRGB already).
QByteArray samplesInSRGB(const QString& path)
{
    QByteArray samples;
    Fixtures::run(Fixtures::toolPath(QStringLiteral("convert")),
                  {path, "-profile", "/usr/share/color/icc/sRGB.icc", "-depth", "8", "rgb:-"}, &samples);
    return samples;
}

// Photos whose profiles the program has never registered keep their colours
// through a batch: the output carries the profile its samples are in.
TEST(BatchImageWorker, OutputsKeepTheColoursOfProfilesNeverSeenBefore)
{
    REQUIRE_IMAGE_TOOLS();
    if (Fixtures::toolPath(QStringLiteral("exiftool")).isEmpty())
        GTEST_SKIP() << "exiftool is missing (tools/install-deps.sh)";
    const struct {
        const char* name;
        const char* profile;
        QStringList colourSpace; // ImageMagick options before the profile is assigned
        bool keepsItsProfile;    // RGB files keep theirs; grey ones are converted to sRGB on reading
    } inputs[] = {
        {"adobe", VelloraTest::AdobeRGBProfilePath, {}, true},
        {"prophoto", VelloraTest::ProPhotoProfilePath, {}, true},
        {"apple", "/usr/share/color/icc/colord/AppleRGB.icc", {}, true},
        {"lut-srgb", "/usr/share/color/icc/sRGB.icc", {}, true},
        {"grey", VelloraTest::GrayProfilePath, {"-colorspace", "Gray"}, false},
    };
    const struct {
        ResourceEngine::Format format;
        const char* suffix;
    } outputs[] = {{ResourceEngine::JPEGFile, "jpg"}, {ResourceEngine::PNGFile, "png"},
                   {ResourceEngine::TIFFFile, "tif"}};

    // The document's own picture is a plain one: its profile, registered
    // with it, is none of the inputs'.
    const QString plain = makeImage("document.png", "8x8");
    ASSERT_FALSE(plain.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(plain);

    for (const auto& in : inputs) {
        if (!QFile::exists(in.profile))
            GTEST_SKIP() << in.profile << " is not installed (tools/install-deps.sh)";
        // Every colour of a 16-level cube in blocks of 16 x 16, one for each
        // block of JPEG's subsampled chroma, tagged with the profile as its own.
        const QString input = makeImage(QStringLiteral("%1.jpg").arg(in.name), QStringLiteral("64x64"),
                                        QStringList{"-scale", "1600%"} + in.colourSpace
                                            + QStringList{"-profile", in.profile, "-quality", "95"},
                                        QStringLiteral("hald:4"));
        ASSERT_FALSE(input.isEmpty());
        const QString inputProfile = profileDescription(input);
        ASSERT_FALSE(inputProfile.isEmpty());
        const QByteArray expected = samplesInSRGB(input);
        ASSERT_EQ(expected.size(), 1024 * 1024 * 3);
        for (const auto& out : outputs) {
            SCOPED_TRACE(std::string(in.name) + " -> " + out.suffix);
            Batch batch(out.format);
            const QString output = inRoot(QStringLiteral("%1-out.%2").arg(in.name, out.suffix));
            ASSERT_TRUE(batch.process(input, ResourceEngine::JPEGFile, output, graph.state, graph.renderId,
                                      graph.openId));
            ASSERT_EQ(batch.log.results, QStringList{"completed"});
            EXPECT_EQ(profileDescription(output), in.keepsItsProfile ? inputProfile : QString("sRGB built-in"));
            const QByteArray written = samplesInSRGB(output);
            ASSERT_EQ(written.size(), expected.size());
            // The mean difference of an 8-bit sample: a lost profile moves
            // these colours by 10 and more, JPEG at quality 90 over the
            // input's own coding by about 2.
            double sum = 0;
            for (int i = 0; i < expected.size(); ++i)
                sum += std::abs(int(quint8(written[i])) - int(quint8(expected[i])));
            EXPECT_LT(sum / expected.size(), 3.0);
        }
    }
}

// A gate node between the picture and the render node holds the render.
NodeNetwork::State gatedGraph(const VelloraTest::PictureSnapshot& picture, std::uint64_t gateId)
{
    NodeNetwork::State state = picture.state;
    NodeNetwork::State::Node gate;
    gate.id = gateId;
    gate.type = VelloraTest::TestTypes::Gate;
    gate.inputs.insert(QStringLiteral("image"), QVariant());
    state.nodes.push_back(gate);
    state.connections = {{gateId, QStringLiteral("image"), picture.openId, QStringLiteral("image")},
                         {picture.renderId, QStringLiteral("image"), gateId, QStringLiteral("image")}};
    return state;
}

TEST(BatchImageWorker, CancelDuringTheRenderWritesNothing)
{
    REQUIRE_IMAGE_TOOLS();
    VelloraTest::LoadRealPlugins();
    VelloraTest::registerSchedulerTestTypes();
    VelloraTest::Gate& gate = VelloraTest::Gate::get();
    gate.close();
    const QString input = makeImage("in.png", "16x16");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot picture = VelloraTest::MakePictureSnapshot(input);
    const QString output = inRoot("kept.jpg");
    ASSERT_TRUE(writeBytes(output, "the old file"));
    Batch batch;
    // Whatever fails below, the batch thread is not left waiting at the gate.
    struct OpenGateAtEnd {
        ~OpenGateAtEnd() { VelloraTest::Gate::get().open(); }
    } openGateAtEnd;

    // Stopped while the gate holds: the render node never runs.
    Vellora::ThreadedOperationStatus status{0};
    QSignalSpy result(&batch.log, &WorkerLog::resulted);
    ASSERT_TRUE(batch.send(input, ResourceEngine::PNGFile, output, gatedGraph(picture, 9), picture.renderId,
                           picture.openId, &status));
    ASSERT_TRUE(gate.waitEntered());
    status.store(1);
    ASSERT_TRUE(result.wait(VelloraTest::HangTimeoutMs));
    batch.waitForTheCall();
    EXPECT_EQ(batch.log.results, QStringList{"failed: " + Canceled});
    expectRenderingProgress(batch.log.rendering);
    EXPECT_TRUE(batch.log.saving.empty());

    // Stopped once the last task has run (at the render's 100): nothing is written either.
    gate.open();
    Vellora::ThreadedOperationStatus late{0};
    QObject::connect(batch.worker, &BatchProcessImagesWorker::renderingProgress, batch.worker,
                     [&late](int value) {
                         if (value == 100)
                             late.store(1);
                     },
                     Qt::DirectConnection);
    ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, output, gatedGraph(picture, 9), picture.renderId,
                              picture.openId, &late));
    EXPECT_EQ(batch.log.results, QStringList{"failed: " + Canceled});
    EXPECT_TRUE(batch.log.saving.empty());

    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the old file");
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"kept*"}, QDir::Files), QStringList{"kept.jpg"});
}

TEST(BatchImageWorker, CancelDuringTheWriteKeepsTheOldFile)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("in.png", "32x64");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    for (const ResourceEngine::Format format : {ResourceEngine::JPEGFile, ResourceEngine::PNGFile,
                                                ResourceEngine::TIFFFile}) {
        SCOPED_TRACE(int(format));
        const QString output = inRoot(QStringLiteral("kept-%1.out").arg(int(format)));
        ASSERT_TRUE(writeBytes(output, "the old file"));
        Batch batch(format);
        Vellora::ThreadedOperationStatus status{0};
        // Asked for at the first row, on the batch thread, before the writer goes on.
        QObject::connect(batch.worker, &BatchProcessImagesWorker::savingProgress, batch.worker,
                         [&status](int) { status.store(1); }, Qt::DirectConnection);
        ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, output, graph.state, graph.renderId,
                                  graph.openId, &status));
        EXPECT_EQ(batch.log.results, QStringList{"failed: " + Canceled});
        EXPECT_EQ(batch.log.saving, std::vector<int>{0});
        QFile kept(output);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "the old file");
        EXPECT_EQ(QDir(temporaryRoot()).entryList({"kept-*"}, QDir::Files).size(), 1);
        QFile::remove(output);
    }
}

// A full disk, played by a file size limit on this test's own process.
TEST(BatchImageWorker, AFullDiskFailsToSaveAndKeepsTheOldFile)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("noise.png", "128x128", {}, "plasma:");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    const QString output = inRoot("full.png");
    ASSERT_TRUE(writeBytes(output, "the old file"));
    Batch batch(ResourceEngine::PNGFile);

    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
    const rlimit limit{4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, output, graph.state, graph.renderId, graph.openId));
    EXPECT_EQ(batch.log.results, QStringList{"failed: " + SaveFailed});
    QFile kept(output);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "the old file");
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"full*"}, QDir::Files), QStringList{"full.png"});
}

// A row whose output cannot be written says why: the name, the format or the disk.
TEST(BatchImageWorker, FailedWritesNameTheirCause)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("in.png", "16x16");
    ASSERT_FALSE(input.isEmpty());
    // Wider than ImageMagick's policy lets it make.
    const QString wide = inRoot("wide.png");
    Vellora::Image strip(65501, 1);
    strip.FastFill(65535);
    ASSERT_TRUE(ResourceEngine::ExportPNG(wide, strip, ResourceEngine::ExportPNGSettings(), nullptr, nullptr));
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    const struct {
        const char* name;
        QString input;
        ResourceEngine::Format output;
        QString outputPath;
        QString reason;
    } cases[] = {
        {"a name longer than the disk allows", input, ResourceEngine::PNGFile, inRoot(QString(300, 'n') + ".png"),
         "Could not save to disk. The output file name is longer than the disk allows."},
        {"a JPEG wider than 65 500 pixels", wide, ResourceEngine::JPEGFile, inRoot("wide-out.jpg"),
         "The picture is larger than the output format allows."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Batch batch(c.output);
        ASSERT_TRUE(batch.process(c.input, ResourceEngine::PNGFile, c.outputPath, graph.state, graph.renderId,
                                  graph.openId));
        EXPECT_EQ(batch.log.results, QStringList{"failed: " + c.reason});
        EXPECT_FALSE(QFileInfo::exists(c.outputPath));
    }
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"n*", "wide-out*"}, QDir::Files | QDir::Hidden), QStringList());
}

// A row whose output cannot be written for what stands at its name or its
// folder says so: a folder with the output's name, or the output folder
// deleted while the row rendered (a gate holds the render meanwhile).
TEST(BatchImageWorker, WhatStandsAtTheOutputIsNamed)
{
    REQUIRE_IMAGE_TOOLS();
    VelloraTest::registerSchedulerTestTypes();
    const QString input = makeImage("in.png", "16x16");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot picture = VelloraTest::MakePictureSnapshot(input);
    VelloraTest::Gate& gate = VelloraTest::Gate::get();
    struct OpenGateAtEnd {
        ~OpenGateAtEnd() { VelloraTest::Gate::get().open(); }
    } openGateAtEnd;

    const QString taken = inRoot("taken.jpg");
    const QString gone = inRoot("gone");
    const struct {
        const char* name;
        QString output;
        std::function<void()> whileRendering;
        QString reason;
    } cases[] = {
        {"a folder at the name", taken, [] {}, "Could not save to disk. A folder has the output file's name."},
        {"the folder deleted", gone + "/out.jpg", [&] { ASSERT_TRUE(QDir(gone).removeRecursively()); },
         "Could not save to disk. The output folder no longer exists."},
    };
    ASSERT_TRUE(QDir().mkpath(taken) && QDir().mkpath(gone));
    Batch batch;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gate.close();
        batch.log.clear();
        QSignalSpy result(&batch.log, &WorkerLog::resulted);
        ASSERT_TRUE(batch.send(input, ResourceEngine::PNGFile, c.output, gatedGraph(picture, 9), picture.renderId,
                               picture.openId, nullptr));
        ASSERT_TRUE(gate.waitEntered());
        c.whileRendering();
        gate.open();
        ASSERT_TRUE(result.wait(VelloraTest::HangTimeoutMs));
        batch.waitForTheCall();
        EXPECT_EQ(batch.log.results, QStringList{"failed: " + c.reason});
    }
    // Nothing was left beside the folder at the name.
    EXPECT_TRUE(QFileInfo(taken).isDir());
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"taken*"}, QDir::AllEntries | QDir::Hidden), QStringList{"taken.jpg"});
}

// A file mounted on the output's name (as a user may bind one there): the
// rename over it is refused, and the row says what is there.
TEST(BatchImageWorker, AFileMountedOnTheOutputIsNamed)
{
    REQUIRE_IMAGE_TOOLS();
    const QString input = makeImage("in.png", "16x16");
    ASSERT_FALSE(input.isEmpty());
    const QString output = inRoot("mounted.jpg");
    const QString elsewhere = inRoot("elsewhere.jpg");
    ASSERT_TRUE(writeBytes(output, "the name") && writeBytes(elsewhere, "the mounted file"));
    REQUIRE_BIND_MOUNT(mount, elsewhere, output);
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    Batch batch;
    ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, output, graph.state, graph.renderId, graph.openId));
    EXPECT_EQ(batch.log.results,
              QStringList{"failed: Could not save to disk. Something is mounted on the output file's name."});
    EXPECT_EQ(VelloraTest::ReadFileBytes(output), VelloraTest::ReadFileBytes(elsewhere));
    EXPECT_EQ(QDir(temporaryRoot()).entryList({"mounted*"}, QDir::Files | QDir::Hidden), QStringList{"mounted.jpg"});
}

TEST(BatchImageWorker, AReallyFullDiskIsNamed)
{
    REQUIRE_IMAGE_TOOLS();
    REQUIRE_SMALL_FILE_SYSTEM(disk, "small", 64 * 1024);
    const QString input = makeImage("noise.png", "256x256", {}, "plasma:");
    ASSERT_FALSE(input.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    Batch batch(ResourceEngine::TIFFFile);
    const QString output = disk.path() + "/full.tif";
    ASSERT_TRUE(batch.process(input, ResourceEngine::PNGFile, output, graph.state, graph.renderId, graph.openId));
    EXPECT_EQ(batch.log.results,
              QStringList{"failed: Could not save to disk. There is not enough free space on the disk."});
    EXPECT_EQ(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// ---- Inputs larger than the memory the process may have ----

struct Row {
    QString input;
    ResourceEngine::Format format;
    QString output;
};

// Each row's end, in order: "completed" or "failed: " and the reason.
void collectResults(BatchProcessImagesWorker& worker, QStringList& results)
{
    QObject::connect(&worker, &BatchProcessImagesWorker::processFailed, &worker,
                     [&results](const QString& reason) { results << "failed: " + reason; }, Qt::DirectConnection);
    QObject::connect(&worker, &BatchProcessImagesWorker::processCompleted, &worker,
                     [&results](qint64, qint64) { results << "completed"; }, Qt::DirectConnection);
}

// Runs the rows one after another on this thread, as the batch thread does,
// each call told the next row's input; the results in order.
QStringList processInTurn(const VelloraTest::PictureSnapshot& graph, const std::vector<Row>& rows)
{
    ResourceEngine::ExportJPEGSettings jpeg;
    jpeg.colorProfile = EmbeddedColorProfileHash;
    BatchProcessImagesWorker worker(ResourceEngine::JPEGFile, jpeg, {}, {});
    QStringList results;
    collectResults(worker, results);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool last = i + 1 == rows.size();
        worker.processImage(rows[i].input, rows[i].format, rows[i].output, graph.state, graph.renderId, graph.openId,
                            nullptr, last ? QString() : rows[i + 1].input,
                            last ? ResourceEngine::PNGFile : rows[i + 1].format);
    }
    return results;
}

// Huge rows in a child process whose address space may then grow by `room`
// bytes only (no oneTBB thread exists before the fork): small rows first make
// the threads and the writers' buffers, as any batch would have them. The
// child writes its results to `log`; its exit status says whether it set up.
int hugeRowsInAChild(const QString& small, const std::vector<Row>& rows, std::uint64_t room, const QString& log)
{
    VelloraTest::LoadRealPlugins();
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(small);
    if (processInTurn(graph, {{small, ResourceEngine::PNGFile, inRoot("warm1.jpg")},
                              {small, ResourceEngine::PNGFile, inRoot("warm2.jpg")}})
        != QStringList({"completed", "completed"}))
        return 2;
    if (!VelloraTest::LimitAddressSpaceGrowth(room))
        return 3;
    const QStringList results = processInTurn(graph, rows);
    QFile file(log);
    if (!file.open(QIODevice::WriteOnly) || file.write(results.join('\n').toUtf8()) < 0)
        return 4;
    return 0;
}

// A huge TIFF then a huge JPEG under an address-space limit that has room
// for one such row at a time: the JPEG is not read while the TIFF is written
// (both pictures at once would not fit), but when its row comes, and both
// are written. Where not even one row fits, the row names memory.
TEST(BatchImageWorker, HugeInputsAreReadWithinTheAddressSpace)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    REQUIRE_IMAGE_TOOLS();
    // 4096 x 4096: 128 MiB of pixels each.
    const QString tiff = makeImage("huge.tif", "4096x4096", {"-compress", "zip"});
    const QString jpeg = makeImage("huge.jpg", "4096x4096", {}, "gradient:green-white");
    const QString small = makeImage("small.png", "64x48");
    ASSERT_FALSE(tiff.isEmpty() || jpeg.isEmpty() || small.isEmpty());
    const std::uint64_t picture = std::uint64_t(4096) * 4096 * 8;
    const struct {
        const char* name;
        std::vector<Row> rows;
        std::uint64_t room;
        QStringList results;
    } cases[] = {
        {"room for one row", {{tiff, ResourceEngine::TIFFFile, inRoot("huge-tif.jpg")},
                              {jpeg, ResourceEngine::JPEGFile, inRoot("huge-jpg.jpg")}},
         picture * 2, {"completed", "completed"}},
        {"room for none", {{jpeg, ResourceEngine::JPEGFile, inRoot("refused.jpg")}}, picture / 2,
         {"failed: There is not enough memory to open it: it holds a picture of 4096 \u00d7 4096 pixels (128 MB)."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log = inRoot("child.log");
        QFile::remove(log);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(hugeRowsInAChild(small, c.rows, c.room, log));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        ASSERT_NE(WEXITSTATUS(status), 2) << "the small rows failed";
        ASSERT_NE(WEXITSTATUS(status), 3) << "no address-space limit";
        ASSERT_EQ(WEXITSTATUS(status), 0);
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()).split('\n'), c.results);
        for (const Row& row : c.rows) {
            if (c.results.first() == "completed") {
                EXPECT_EQ(header(row.output, "width"), "4096") << row.output.toStdString();
            }
        }
    }
#endif
}

// ---- Memory refused while a row decodes or writes ----

// A grey PNG of `width` x 1 pixels of noise, interlaced, so that libpng
// itself reads it (its row buffers then take as much as the picture).
bool writeWideInterlacedPNG(const QString& path, std::uint32_t width)
{
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<unsigned char> row(width);
    std::uint32_t state = 7;
    for (unsigned char& sample : row) {
        state = state * 1103515245u + 12345u;
        sample = (unsigned char)(state >> 16);
    }
    bool written = false;
    if (info && !setjmp(png_jmpbuf(png))) {
        png_init_io(png, file);
        png_set_user_limits(png, width, 1);
        png_set_IHDR(png, info, width, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_bytep rows[1] = {row.data()};
        png_set_rows(png, info, rows);
        png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        written = true;
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    return std::fclose(file) == 0 && written;
}

// One row in a child process whose address space may grow by `room` bytes
// only once `limitWhen` says so (before the row, or as its render ends),
// after small rows made the threads and buffers any batch has. The child
// writes the row's result and what it printed on standard error to `log`;
// its exit status says whether it set up.
struct LimitedRow {
    QString input;
    ResourceEngine::Format format;
    QString output;
    ResourceEngine::Format outputFormat;
    bool limitAfterRender; // else before the row
    std::uint64_t room;
};

int limitedRowInAChild(const QString& small, const LimitedRow& row, const QString& log)
{
    VelloraTest::LoadRealPlugins();
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(small);
    ResourceEngine::ExportJPEGSettings jpeg;
    jpeg.colorProfile = EmbeddedColorProfileHash;
    // Progressive: libjpeg holds the whole picture's coefficients.
    jpeg.progressive = true;
    ResourceEngine::ExportPNGSettings png;
    png.colorProfile = EmbeddedColorProfileHash;
    ResourceEngine::ExportTIFFSettings tiff;
    // Converted: the rows go through a block of converted rows.
    tiff.colorProfile = VelloraTest::HashOfGeneratedProfile(Vellora::CreateLinearProPhotoRGBColorProfile);
    BatchProcessImagesWorker worker(row.outputFormat, jpeg, png, tiff);
    QStringList results;
    collectResults(worker, results);
    for (const char* warm : {"warm1", "warm2"})
        worker.processImage(small, ResourceEngine::PNGFile, inRoot(warm) + row.output.mid(row.output.lastIndexOf('.')),
                            graph.state, graph.renderId, graph.openId, nullptr, QString(), ResourceEngine::PNGFile);
    if (results != QStringList({"completed", "completed"}))
        return 2;
    results.clear();
    bool limited = false;
    if (row.limitAfterRender)
        QObject::connect(&worker, &BatchProcessImagesWorker::renderingProgress, &worker,
                         [&](int progress) {
                             if (progress == 100 && !limited)
                                 limited = VelloraTest::LimitAddressSpaceGrowth(row.room);
                         },
                         Qt::DirectConnection);
    else
        limited = VelloraTest::LimitAddressSpaceGrowth(row.room);
    VelloraTest::StandardOutputCapture errors(VelloraTest::StandardOutputCapture::Error);
    worker.processImage(row.input, row.format, row.output, graph.state, graph.renderId, graph.openId, nullptr,
                        QString(), ResourceEngine::PNGFile);
    const QByteArray printed = errors.finish();
    if (!limited)
        return 3;
    QFile file(log);
    if (!file.open(QIODevice::WriteOnly) || file.write((results.join('\n') + "\n--\n").toUtf8() + printed) < 0)
        return 4;
    return 0;
}

// Memory the system refuses is named as memory, with the picture's size,
// wherever it is refused: inside libpng while it decodes an input (which
// prints nothing), and in each writer (a progressive JPEG's coefficients,
// the PNG writer's rows, the TIFF writer's converted rows). Never as disk
// space, permissions or an unsupported file.
TEST(BatchImageWorker, MemoryRefusedIsNamedAsMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    REQUIRE_IMAGE_TOOLS();
    const QString small = makeImage("small.png", "64x48");
    const QString picture = makeImage("picture.png", "2048x2048", {}, "plasma:");
    const QString wide = inRoot("wide.png");
    const std::uint32_t wideWidth = 8u << 20;
    ASSERT_FALSE(small.isEmpty() || picture.isEmpty());
    ASSERT_TRUE(writeWideInterlacedPNG(wide, wideWidth));
    const QString writing = QStringLiteral("failed: Could not save. There is not enough memory to write a picture "
                                           "of 2048 \u00d7 2048 pixels (32 MB).");
    const struct {
        const char* name;
        LimitedRow row;
        QString result;
    } cases[] = {
        // The picture (64 MiB) fits, libpng's row buffer as large again does not.
        {"decoded by libpng",
         {wide, ResourceEngine::PNGFile, inRoot("wide.jpg"), ResourceEngine::JPEGFile, false, 100u << 20},
         "failed: There is not enough memory to open it: it holds a picture of 8388608 \u00d7 1 pixels (64 MB)."},
        {"written as progressive JPEG",
         {picture, ResourceEngine::PNGFile, inRoot("out.jpg"), ResourceEngine::JPEGFile, true, 4u << 20}, writing},
        {"written as PNG",
         {picture, ResourceEngine::PNGFile, inRoot("out.png"), ResourceEngine::PNGFile, true, 4u << 20}, writing},
        {"written as converted TIFF",
         {picture, ResourceEngine::PNGFile, inRoot("out.tif"), ResourceEngine::TIFFFile, true, 4u << 20}, writing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString log = inRoot("child.log");
        QFile::remove(log);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(limitedRowInAChild(small, c.row, log));
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        ASSERT_NE(WEXITSTATUS(status), 2) << "the small rows failed";
        ASSERT_NE(WEXITSTATUS(status), 3) << "no address-space limit";
        ASSERT_EQ(WEXITSTATUS(status), 0);
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QStringList parts = QString::fromUtf8(file.readAll()).split("\n--\n");
        ASSERT_EQ(parts.size(), 2);
        EXPECT_EQ(parts[0], c.result);
        EXPECT_EQ(parts[1].toStdString(), "") << "printed on the terminal";
        EXPECT_FALSE(QFile::exists(c.row.output));
    }
#endif
}

TEST(BatchImageWorker, TrampolineCallsTheFunctionObject)
{
    std::vector<int> seen;
    std::function<bool(int)> function = [&seen](int percent) {
        seen.push_back(percent);
        return percent < 50;
    };
    EXPECT_TRUE(ProgressFunctionTrampoline(7, &function));
    EXPECT_FALSE(ProgressFunctionTrampoline(50, &function));
    EXPECT_EQ(seen, (std::vector<int>{7, 50}));
}

} // namespace

#include "BatchProcessImagesWorkerTest.moc"
