// The batch thumbnail worker on a real thread of its own with the core
// plug-in and the resource store: inputs by ImageMagick and the DNG writer,
// requests sent as queued calls by name, as the input list's signals reach
// it. The gate node holds a preview in the middle of its render, and the
// reader gate a decode in the middle of its rows, where a stop or a pause
// must land.
#include <gtest/gtest.h>

#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <set>

#include "app/common/ThreadHandOver.h"
#include "app/batch/BatchProcessImagesThumbnailWorker.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/store/RawDecoding.h"
#include "core/ops/Scale.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ReaderGate.h"
#include "tests/support/StoredResources.h"

namespace {

using VelloraTest::Gate;
using VelloraTest::ReaderGate;
using VelloraTest::temporaryRoot;

// The worker's answers as they reached the GUI thread, in order.
class AnswerLog : public ThreadHandOver::Receiver {
    Q_OBJECT
public:
    struct Answer {
        QString kind; // "original" or "preview"
        QString path;
        QImage image;
    };
    std::vector<Answer> answers;
    int pauses = 0;

Q_SIGNALS:
    void arrived();
};

// The worker on its thread as the input list keeps it: the pause mutex, the
// list's cancel word, requests queued by name.
class ThumbnailThread {
public:
    ThumbnailThread()
    {
        VelloraTest::LoadExportNodeTypes();
        worker = new BatchProcessImagesThumbnailWorker(pauseMutex, &cancelWord);
        worker->moveToThread(&thread);
        QObject::connect(worker, &BatchProcessImagesThumbnailWorker::originalThumbnail, &log,
                         [this](const QString& path, const QImage& image) {
                             log.answers.push_back({"original", path, image});
                             Q_EMIT log.arrived();
                         });
        QObject::connect(worker, &BatchProcessImagesThumbnailWorker::previewThumbnail, &log,
                         [this](const QString& path, const QImage& image) {
                             log.answers.push_back({"preview", path, image});
                             Q_EMIT log.arrived();
                         });
        QObject::connect(worker, &BatchProcessImagesThumbnailWorker::paused, &log, [this] {
            ++log.pauses;
            Q_EMIT log.arrived();
        });
        thread.start();
    }

    ~ThumbnailThread()
    {
        cancelList();
        thread.quit();
        thread.wait();
        ThreadHandOver::take();
        delete worker;
    }

    void original(const QString& path, ResourceEngine::Format format)
    {
        const ThreadHandOver::Sending sending;
        ASSERT_TRUE(QMetaObject::invokeMethod(worker, "processOriginalThumbnail", Qt::QueuedConnection,
                                              Q_ARG(QString, path), Q_ARG(ResourceEngine::Format, format)));
    }

    void preview(const QString& path, ResourceEngine::Format format, const NodeNetwork::State& state,
                 std::uint64_t renderId, std::uint64_t openId, Vellora::ThreadedOperationStatus* status)
    {
        const ThreadHandOver::Sending sending;
        ASSERT_TRUE(QMetaObject::invokeMethod(worker, "processPreviewThumbnail", Qt::QueuedConnection,
                                              Q_ARG(QString, path), Q_ARG(ResourceEngine::Format, format),
                                              Q_ARG(NodeNetwork::State, state), Q_ARG(std::uint64_t, renderId),
                                              Q_ARG(std::uint64_t, openId),
                                              Q_ARG(Vellora::ThreadedOperationStatus*, status)));
    }

    // As the list pauses: the mutex held, the work in hand stopped, then the
    // pause point queued.
    void pause()
    {
        pauseMutex.lock();
        worker->stopWorkInHand();
        const ThreadHandOver::Sending sending;
        QMetaObject::invokeMethod(worker, "processPause", Qt::QueuedConnection);
    }
    void unpause() { pauseMutex.unlock(); }
    // As the list's destructor begins.
    void cancelList()
    {
        cancelWord.store(1);
        worker->stopWorkInHand();
    }

    // Until `count` answers (and pauses) have arrived in all.
    bool waitForEvents(std::size_t count)
    {
        while (log.answers.size() + std::size_t(log.pauses) < count) {
            QSignalSpy arrived(&log, &AnswerLog::arrived);
            if (!arrived.wait(VelloraTest::HangTimeoutMs))
                return false;
        }
        return true;
    }

    // Until every call queued so far has run on the thread and its answers
    // have been delivered here.
    void drain()
    {
        QMetaObject::invokeMethod(worker, [] {}, Qt::BlockingQueuedConnection);
        ThreadHandOver::take();
        QCoreApplication::processEvents();
    }

    QMutex pauseMutex;
    Vellora::ThreadedOperationStatus cancelWord{0};
    QThread thread;
    BatchProcessImagesThumbnailWorker* worker = nullptr;
    AnswerLog log;
};

QString inRoot(const QString& name)
{
    return temporaryRoot() + QLatin1Char('/') + name;
}

// An image by ImageMagick's convert; empty when it fails.
QString makeImage(const QString& name, const QString& size, const QStringList& options = {},
                  const QString& pattern = QStringLiteral("gradient:red-blue"))
{
    const QString path = inRoot(name);
    const QString convert = Fixtures::toolPath(QStringLiteral("convert"));
    if (convert.isEmpty() || !Fixtures::run(convert, QStringList{"-size", size, pattern} + options + QStringList{path}))
        return QString();
    return path;
}

#define REQUIRE_CONVERT()                                                                           \
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())                                   \
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";

Vellora::Image decode(const QString& path, ResourceEngine::Format format)
{
    Vellora::Image image;
    if (format == ResourceEngine::PNGFile)
        ResourceEngine::ImportPNG(path, image);
    else if (format == ResourceEngine::JPEGFile)
        ResourceEngine::ImportJPEG(path, image);
    else if (format == ResourceEngine::TIFFFile)
        ResourceEngine::ImportTIFF(path, image);
    else
        ImportRawThumbnail(path, image);
    return image;
}

// The thumbnail made by hand: the decoded picture resampled to `size`.
QImage expectedThumbnail(const Vellora::Image& picture, QSize size, Vellora::FilterMethod filter)
{
    return Vellora::ColorTransformer::toQImage(Scale(picture, unsigned(size.width()), unsigned(size.height()), filter),
                                               true);
}

TEST(BatchThumbnailWorker, OriginalsFitTheBoxKeepingTheirAspect)
{
    REQUIRE_CONVERT();
    const struct {
        const char* name;
        const char* size;
        QStringList options;
        ResourceEngine::Format format;
        QSize expected;
    } inputs[] = {
        {"large.png", "4000x3000", {}, ResourceEngine::PNGFile, {180, 135}},
        {"large.jpg", "4000x3000", {}, ResourceEngine::JPEGFile, {180, 135}},
        {"large.tif", "4000x3000", {"-depth", "16"}, ResourceEngine::TIFFFile, {180, 135}},
        // Small sources are enlarged.
        {"small.png", "100x50", {}, ResourceEngine::PNGFile, {180, 90}},
        {"small.jpg", "100x50", {}, ResourceEngine::JPEGFile, {180, 90}},
        {"small.tif", "100x50", {"-depth", "16"}, ResourceEngine::TIFFFile, {180, 90}},
        {"tall.png", "50x100", {}, ResourceEngine::PNGFile, {90, 180}},
        {"square.png", "180x180", {}, ResourceEngine::PNGFile, {180, 180}},
    };
    ThumbnailThread thumbnails;
    std::size_t sent = 0;
    for (const auto& input : inputs) {
        // Plasma (every pixel differs) where it is quick to make.
        const bool large = QString(input.size).startsWith("4000");
        const QString path = makeImage(input.name, input.size, input.options,
                                       large ? "gradient:red-blue" : "plasma:");
        ASSERT_FALSE(path.isEmpty());
        thumbnails.original(path, input.format);
        ++sent;
    }
    ASSERT_TRUE(thumbnails.waitForEvents(sent));
    for (std::size_t i = 0; i < sent; ++i) {
        const auto& input = inputs[i];
        const auto& answer = thumbnails.log.answers[i];
        SCOPED_TRACE(input.name);
        EXPECT_EQ(answer.kind, "original");
        EXPECT_EQ(answer.path, inRoot(input.name));
        EXPECT_EQ(answer.image.size(), input.expected);
        // Bilinear, without the display profile (the small ones, where every pixel differs).
        if (!QString(input.size).startsWith("4000")) {
            EXPECT_TRUE(answer.image == expectedThumbnail(decode(answer.path, input.format), input.expected,
                                                          Vellora::Bilinear));
        }
    }
}

TEST(BatchThumbnailWorker, CameraRawOriginalIsTheEmbeddedThumbnail)
{
    VelloraTest::DngOptions withoutPreview;
    withoutPreview.width = 48;
    withoutPreview.height = 32;
    VelloraTest::DngOptions bitmap = withoutPreview;
    bitmap.preview = VelloraTest::DngOptions::Preview::Bitmap;
    VelloraTest::DngOptions jpeg = withoutPreview;
    jpeg.preview = VelloraTest::DngOptions::Preview::JPEG;
    const struct {
        const char* name;
        const VelloraTest::DngOptions& options;
        QSize expected;
    } cameras[] = {
        {"none.dng", withoutPreview, {0, 0}},
        // The 16 x 12 previews, not the 48 x 32 sensor data.
        {"bitmap.dng", bitmap, {180, 135}},
        {"jpeg.dng", jpeg, {180, 135}},
    };
    ThumbnailThread thumbnails;
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.name);
        const QString path = inRoot(camera.name);
        ASSERT_TRUE(VelloraTest::WriteDngFile(path, camera.options));
        thumbnails.log.answers.clear();
        thumbnails.original(path, ResourceEngine::RawFile);
        ASSERT_TRUE(thumbnails.waitForEvents(1));
        EXPECT_EQ(thumbnails.log.answers.at(0).image.size(), camera.expected);
        EXPECT_EQ(thumbnails.log.answers.at(0).image.isNull(), camera.expected.isEmpty());
    }

    // Without an embedded thumbnail the preview still comes, developed from
    // the raw data through the Raw Image Open node.
    const QString none = inRoot("none.dng");
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(none, VelloraTest::PictureKind::Raw);
    const std::set<Vellora::ResourceId> stored = VelloraTest::storedResources();
    Vellora::ThreadedOperationStatus status{0};
    thumbnails.log.answers.clear();
    thumbnails.preview(none, ResourceEngine::RawFile, graph.state, graph.renderId, graph.openId, &status);
    ASSERT_TRUE(thumbnails.waitForEvents(1));
    EXPECT_EQ(thumbnails.log.answers.at(0).kind, "preview");
    EXPECT_EQ(thumbnails.log.answers.at(0).image.size(), QSize(180, 120));
    EXPECT_EQ(VelloraTest::storedResources(), stored);
}

TEST(BatchThumbnailWorker, PreviewIsTheRenderFittedByNearestNeighbour)
{
    REQUIRE_CONVERT();
    const QString document = makeImage("document.png", "30x30");
    const QString small = makeImage("small.png", "100x50", {}, "plasma:");
    const QString large = makeImage("large.png", "4000x3000");
    ASSERT_FALSE(document.isEmpty() || small.isEmpty() || large.isEmpty());
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(document);
    ThumbnailThread thumbnails;
    const std::set<Vellora::ResourceId> stored = VelloraTest::storedResources();
    Vellora::ThreadedOperationStatus status{0};
    thumbnails.preview(small, ResourceEngine::PNGFile, graph.state, graph.renderId, graph.openId, &status);
    thumbnails.preview(large, ResourceEngine::PNGFile, graph.state, graph.renderId, graph.openId, &status);
    ASSERT_TRUE(thumbnails.waitForEvents(2));

    // The 100 x 50 input reaches the render node whole (a preview level never
    // enlarges) and is then enlarged without smoothing.
    const auto& enlarged = thumbnails.log.answers.at(0);
    EXPECT_EQ(enlarged.path, small);
    EXPECT_TRUE(enlarged.image
                == expectedThumbnail(decode(small, ResourceEngine::PNGFile), {180, 90}, Vellora::NearestNeighbor));
    // The 4000 x 3000 one is rendered at the 180 x 180 level.
    EXPECT_EQ(thumbnails.log.answers.at(1).image.size(), QSize(180, 135));
    // The inputs were stored only while they rendered.
    EXPECT_EQ(VelloraTest::storedResources(), stored);
}

TEST(BatchThumbnailWorker, InputsThatCannotBeShownAreAnsweredEmpty)
{
    REQUIRE_CONVERT();
    const QString good = makeImage("good.png", "40x30");
    ASSERT_FALSE(good.isEmpty());
    const QString words = inRoot("words.png");
    {
        QFile file(words);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture at all\n");
    }
    const QString deleted = makeImage("deleted.png", "40x30");
    ASSERT_TRUE(QFile::remove(deleted));
    const VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(good);
    NodeNetwork::State unwired = graph.state;
    unwired.connections.clear();

    const struct {
        const char* what;
        QString path;
        const NodeNetwork::State& state;
        std::uint64_t openId;
        bool original;
    } cases[] = {
        {"deleted file", deleted, graph.state, graph.openId, false},
        {"not a picture", words, graph.state, graph.openId, false},
        {"receiving node not in the graph", good, graph.state, 77, true},
        {"render node's input not wired", good, unwired, graph.openId, true},
    };
    ThumbnailThread thumbnails;
    Vellora::ThreadedOperationStatus status{0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::set<Vellora::ResourceId> stored = VelloraTest::storedResources();
        thumbnails.log.answers.clear();
        thumbnails.original(c.path, ResourceEngine::PNGFile);
        thumbnails.preview(c.path, ResourceEngine::PNGFile, c.state, graph.renderId, c.openId, &status);
        ASSERT_TRUE(thumbnails.waitForEvents(2));
        thumbnails.drain();
        ASSERT_EQ(thumbnails.log.answers.size(), 2u);
        EXPECT_EQ(thumbnails.log.answers[0].image.isNull(), !c.original);
        EXPECT_EQ(thumbnails.log.answers[1].kind, "preview");
        EXPECT_EQ(thumbnails.log.answers[1].path, c.path);
        EXPECT_TRUE(thumbnails.log.answers[1].image.isNull());
        EXPECT_EQ(VelloraTest::storedResources(), stored);
    }
}

// Two quick changes of the picked node: the first request, cancelled before
// it started, is answered empty at once and never rendered.
TEST(BatchThumbnailWorker, RequestCancelledBeforeItStartsRendersNothing)
{
    REQUIRE_CONVERT();
    const QString input = makeImage("in.png", "40x30");
    ASSERT_FALSE(input.isEmpty());
    VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    VelloraTest::InsertGate(graph);
    Gate::get().open();
    ThumbnailThread thumbnails;
    const std::set<Vellora::ResourceId> stored = VelloraTest::storedResources();

    // Held at the pause point, so that both requests wait in the queue.
    thumbnails.pause();
    ASSERT_TRUE(thumbnails.waitForEvents(1));
    Vellora::ThreadedOperationStatus first{0};
    Vellora::ThreadedOperationStatus second{0};
    thumbnails.preview(input, ResourceEngine::PNGFile, graph.state, graph.renderId, graph.openId, &first);
    thumbnails.preview(input, ResourceEngine::PNGFile, graph.state, graph.renderId, graph.openId, &second);
    first.store(1);
    thumbnails.unpause();
    ASSERT_TRUE(thumbnails.waitForEvents(3));

    ASSERT_EQ(thumbnails.log.answers.size(), 2u);
    EXPECT_TRUE(thumbnails.log.answers[0].image.isNull());
    EXPECT_EQ(thumbnails.log.answers[1].image.size(), QSize(180, 135));
    EXPECT_EQ(Gate::get().runsEnded.load(), 1);
    EXPECT_EQ(VelloraTest::storedResources(), stored);
}

// One preview request of a picture, held by the gate in the middle of its render.
class HeldPreview : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_CONVERT();
        input = makeImage("in.png", "40x30");
        ASSERT_FALSE(input.isEmpty());
        graph = VelloraTest::MakePictureSnapshot(input);
        VelloraTest::InsertGate(graph);
        Gate::get().close();
        stored = VelloraTest::storedResources();
        thumbnails.preview(input, ResourceEngine::PNGFile, graph.state, graph.renderId, graph.openId, &status);
        ASSERT_TRUE(Gate::get().waitEntered());
    }
    // A render still held would keep the thread from ending.
    void TearDown() override { Gate::get().open(); }

    ThumbnailThread thumbnails;
    QString input;
    VelloraTest::PictureSnapshot graph;
    // What the store held before the request.
    std::set<Vellora::ResourceId> stored;
    Vellora::ThreadedOperationStatus status{0};
};

// A stop while the render runs ends the render at its next node; the answer
// still comes, and the input is gone from the store.
TEST_F(HeldPreview, CancelledWhileRenderingIsStillAnswered)
{
    status.store(1);
    ASSERT_TRUE(thumbnails.waitForEvents(1));
    thumbnails.drain();
    EXPECT_EQ(thumbnails.log.answers.size(), 1u);
    EXPECT_EQ(thumbnails.log.answers[0].kind, "preview");
    EXPECT_EQ(Gate::get().cancelledRuns(), 1);
    EXPECT_EQ(VelloraTest::storedResources(), stored);
}

// A pause does not wait for the render in hand: the render stops through
// the request's word, which the list reads as stale and asks for again; the
// pause takes hold once the input has left the store, before the result is
// read, and the answer follows the unpause.
TEST_F(HeldPreview, PauseStopsTheRenderInHand)
{
    thumbnails.pause();
    ASSERT_TRUE(thumbnails.waitForEvents(1));
    EXPECT_EQ(thumbnails.log.pauses, 1);
    EXPECT_TRUE(thumbnails.log.answers.empty());
    EXPECT_EQ(Gate::get().cancelledRuns(), 1);
    EXPECT_EQ(status.load(), 1u);
    EXPECT_EQ(VelloraTest::storedResources(), stored);

    thumbnails.unpause();
    ASSERT_TRUE(thumbnails.waitForEvents(2));
    // The queued pause point found the pause over.
    thumbnails.drain();
    EXPECT_EQ(thumbnails.log.pauses, 1);
    ASSERT_EQ(thumbnails.log.answers.size(), 1u);
    EXPECT_EQ(thumbnails.log.answers[0].kind, "preview");
}

// A request whose picture decodes for long (the reader gate holds its decode
// in its first row): the original is read by the import, the preview by
// the store's validating add.
class HeldDecode : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        REQUIRE_CONVERT();
        input = makeImage("in.jpg", "600x400");
        ASSERT_FALSE(input.isEmpty());
        graph = VelloraTest::MakePictureSnapshot(input);
        Gate::get().open();
        stored = VelloraTest::storedResources();
        ReaderGate::get().arm(ReaderGate::JPEGRows);
        if (preview())
            thumbnails.preview(input, ResourceEngine::JPEGFile, graph.state, graph.renderId, graph.openId, &status);
        else
            thumbnails.original(input, ResourceEngine::JPEGFile);
        ASSERT_TRUE(ReaderGate::get().waitEntered());
        rows = ReaderGate::get().calls(ReaderGate::JPEGRows);
    }
    void TearDown() override { EXPECT_FALSE(ReaderGate::get().gaveUp()); }

    bool preview() const { return GetParam(); }
    // Rows of the picture decoded since it was held.
    int rowsSinceHeld() const { return ReaderGate::get().calls(ReaderGate::JPEGRows) - rows; }

    ThumbnailThread thumbnails;
    QString input;
    VelloraTest::PictureSnapshot graph;
    std::set<Vellora::ResourceId> stored;
    Vellora::ThreadedOperationStatus status{0};
    int rows = 0;
};

// A pause stops the decode in hand and is reported at once. The original is
// decoded again after the unpause and arrives whole, never "unavailable"; the
// stopped preview is answered before the pause, its word set, so that the
// list asks for it again.
TEST_P(HeldDecode, PauseStopsItAndTheOriginalComesAfter)
{
    thumbnails.pause();
    ASSERT_TRUE(thumbnails.waitForEvents(preview() ? 2 : 1));
    EXPECT_EQ(thumbnails.log.pauses, 1);
    EXPECT_EQ(rowsSinceHeld(), 0);
    EXPECT_EQ(VelloraTest::storedResources(), stored);
    if (preview()) {
        ASSERT_EQ(thumbnails.log.answers.size(), 1u);
        EXPECT_TRUE(thumbnails.log.answers[0].image.isNull());
        EXPECT_EQ(status.load(), 1u);
    } else {
        EXPECT_TRUE(thumbnails.log.answers.empty());
    }

    thumbnails.unpause();
    thumbnails.drain();
    ASSERT_TRUE(thumbnails.waitForEvents(2));
    EXPECT_EQ(thumbnails.log.pauses, 1);
    ASSERT_EQ(thumbnails.log.answers.size(), 1u);
    if (!preview()) {
        EXPECT_TRUE(thumbnails.log.answers[0].image
                    == expectedThumbnail(decode(input, ResourceEngine::JPEGFile), {180, 120}, Vellora::Bilinear));
    }
}

// The list's end stops the decode in hand, and the request goes unanswered.
TEST_P(HeldDecode, ListsEndStopsItUnanswered)
{
    thumbnails.cancelList();
    thumbnails.drain();
    EXPECT_TRUE(thumbnails.log.answers.empty());
    EXPECT_EQ(rowsSinceHeld(), 0);
    EXPECT_EQ(VelloraTest::storedResources(), stored);
}

INSTANTIATE_TEST_SUITE_P(Requests, HeldDecode, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Preview" : "Original";
                         });

// Once the list's cancel word holds 1, queued requests return unanswered.
TEST(BatchThumbnailWorker, RequestsAfterTheListIsCancelledAreNotAnswered)
{
    REQUIRE_CONVERT();
    const QString input = makeImage("in.png", "40x30");
    ASSERT_FALSE(input.isEmpty());
    VelloraTest::PictureSnapshot graph = VelloraTest::MakePictureSnapshot(input);
    VelloraTest::InsertGate(graph);
    Gate::get().open();
    ThumbnailThread thumbnails;
    thumbnails.cancelWord.store(1);
    Vellora::ThreadedOperationStatus status{0};
    thumbnails.original(input, ResourceEngine::PNGFile);
    thumbnails.preview(input, ResourceEngine::PNGFile, graph.state, graph.renderId, graph.openId, &status);
    thumbnails.drain();
    EXPECT_TRUE(thumbnails.log.answers.empty());
    EXPECT_EQ(Gate::get().runsEnded.load(), 0);
}

} // namespace

#include "BatchProcessImagesThumbnailWorkerTest.moc"
