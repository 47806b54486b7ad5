// The batch input list's model with its real thumbnail thread, the core
// plug-in and a live graph (BatchInputFixtures.h). Qt's model tester watches
// every model. The calls of the batch dialog, the graph picker and the
// progress dialog (picked nodes, drops, the pause pair, the frozen paths) are
// played here; the gate node holds a preview in the middle of its render, and
// the reader gate a thumbnail's decode in the middle of its rows, where a
// removal, a pause or a change of node must land.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QMimeData>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ReaderGate.h"
#include "tests/support/Screenshots.h"

namespace {

using VelloraTest::CellState;
using VelloraTest::CheckedModel;
using VelloraTest::Gate;
using VelloraTest::PreviewGraph;
using VelloraTest::ReaderGate;
using VelloraTest::StateOf;
using VelloraTest::WaitUntil;
using VelloraTest::temporaryRoot;

constexpr int FileNameColumn = 0;
constexpr int OutputColumn = 1;
constexpr int ThumbnailColumn = 2;
constexpr int PreviewColumn = 3;

QString inRoot(const QString& name)
{
    return temporaryRoot() + QLatin1Char('/') + name;
}

#define REQUIRE_CONVERT()                                                                           \
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())                                   \
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";

// Every test ends with the model tester content.
class InputModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::LoadExportNodeTypes();
        Gate::get().open();
    }
    void TearDown() override { EXPECT_EQ(CheckedModel::complaints(), QStringList()); }
};

// A gate left closed would hold a render past the end of a test.
struct GateOpenedAtEnd {
    ~GateOpenedAtEnd()
    {
        Gate::get().ignoreStops = false;
        Gate::get().open();
    }
};

// The thread paused as the progress dialog pauses it, lifted at the latest
// when the test ends: a paused thread would keep the model from ending.
class PausedThread {
public:
    explicit PausedThread(BatchProcessImagesInputModel& model)
        : model(model)
    {
        model.pauseThumbnailThread();
    }
    ~PausedThread() { lift(); }
    void lift()
    {
        if (held)
            model.unpauseThumbnailThread();
        held = false;
    }

private:
    BatchProcessImagesInputModel& model;
    bool held = true;
};

// Three solid pictures whose previews tell by their colour which node their
// input went through.
struct ColouredInputs {
    QString red = VelloraTest::MakeSolidPicture("red.png", "#ff0000");
    QString green = VelloraTest::MakeSolidPicture("green.png", "#00ff00");
    QString blue = VelloraTest::MakeSolidPicture("blue.png", "#0000ff");
    bool made() const { return !red.isEmpty() && !green.isEmpty() && !blue.isEmpty(); }
};
const QString Red = "255,0,0";
const QString Green = "0,255,0";
const QString Blue = "0,0,255";
const QString DocumentGrey = "127,127,127";

// Coloured inputs, the live graph and a watched model over it. Tests that
// close the gate have it opened again before the model goes.
class ListOverGraphTest : public InputModelTest {
protected:
    const ColouredInputs inputs;
    PreviewGraph graph;
    BatchProcessImagesInputModel model;
    CheckedModel checked{&model};
    const GateOpenedAtEnd gateOpened;
};

// The previews that reached a cell, "<row>:<centre colour>", in order: an
// answer is stored with a notice for its one cell and no role list.
struct StoredPreviews {
    explicit StoredPreviews(BatchProcessImagesInputModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this, &model](const QModelIndex& from, const QModelIndex& to, const QVector<int>& roles) {
                             if (from == to && from.column() == PreviewColumn && roles.isEmpty()
                                 && StateOf(model, from.row(), PreviewColumn) == CellState::Picture)
                                 log << QStringLiteral("%1:%2").arg(from.row()).arg(
                                     VelloraTest::CentreColour(VelloraTest::Cell(model, from.row(), PreviewColumn)));
                         });
    }
    QStringList log;
};

NameBuilderWidget::State sequenceNames()
{
    return {{{"type", "Sequence Number"},
             {"sequence_number.initial_number", "0"},
             {"sequence_number.number_of_digits", "1"}}};
}

QStringList outputNames(const BatchProcessImagesInputModel& model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.data(model.index(row, OutputColumn)).toString();
    return names;
}

QString text(const BatchProcessImagesInputModel& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

TEST_F(InputModelTest, HeadersAndCells)
{
    REQUIRE_CONVERT();
    const QString picture = VelloraTest::MakeSolidPicture("picture.png", "#336699", "100x50");
    ASSERT_FALSE(picture.isEmpty());
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);

    EXPECT_EQ(model.columnCount(), 4);
    const char* labels[] = {"File Name", "Output File Name", "Thumbnail", "Preview"};
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(model.headerData(column, Qt::Horizontal), labels[column]);
        EXPECT_FALSE(model.headerData(column, Qt::Vertical).isValid());
        EXPECT_FALSE(model.headerData(column, Qt::Horizontal, Qt::ToolTipRole).isValid());
    }
    EXPECT_FALSE(model.headerData(4, Qt::Horizontal).isValid());

    model.setOutputDirectory(QStringLiteral("out"));
    model.setOutputExtension(QStringLiteral("jpg"));
    model.appendImageFile(picture, ResourceEngine::PNGFile);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
    EXPECT_EQ(text(model, 0, FileNameColumn), "picture.png");
    EXPECT_EQ(text(model, 0, FileNameColumn, Qt::ToolTipRole), picture);
    // No name argument: the builder's "blank".
    EXPECT_EQ(text(model, 0, OutputColumn), "blank.jpg");
    // The directory made absolute, against the working directory.
    EXPECT_EQ(text(model, 0, OutputColumn, Qt::ToolTipRole), QDir::currentPath() + "/out/blank.jpg");
    EXPECT_EQ(model.outputFilePathForRow(0), QDir::currentPath() + "/out/blank.jpg");
    EXPECT_EQ(StateOf(model, 0, ThumbnailColumn), CellState::Loading);
    EXPECT_EQ(StateOf(model, 0, PreviewColumn), CellState::Loading);
    EXPECT_EQ(model.data(model.index(0, ThumbnailColumn), Qt::SizeHintRole).toSize(), QSize(180, 100));

    ASSERT_TRUE(WaitUntil(model, [&] { return StateOf(model, 0, ThumbnailColumn) != CellState::Loading; }));
    EXPECT_EQ(VelloraTest::Cell(model, 0, ThumbnailColumn).size(), QSize(180, 90));
    EXPECT_EQ(model.data(model.index(0, ThumbnailColumn), Qt::SizeHintRole).toSize(), QSize(180, 90));
    // Without a graph no preview is asked for.
    EXPECT_EQ(StateOf(model, 0, PreviewColumn), CellState::Loading);
    EXPECT_EQ(model.data(model.index(0, PreviewColumn), Qt::SizeHintRole).toSize(), QSize(180, 100));

    // What the table does not hold.
    const struct {
        int row;
        int column;
        int role;
    } empty[] = {
        {0, FileNameColumn, Qt::DecorationRole}, {0, FileNameColumn, Qt::EditRole},
        {0, OutputColumn, Qt::SizeHintRole},     {0, ThumbnailColumn, Qt::DisplayRole},
        {0, PreviewColumn, Qt::ToolTipRole},     {1, FileNameColumn, Qt::DisplayRole},
    };
    for (const auto& cell : empty) {
        EXPECT_FALSE(model.data(model.index(cell.row, cell.column), cell.role).isValid())
            << cell.row << "," << cell.column << " role " << cell.role;
    }
    EXPECT_FALSE(model.data(QModelIndex()).isValid());

    EXPECT_TRUE(model.flags(model.index(0, 1)).testFlag(Qt::ItemIsDropEnabled));
    EXPECT_TRUE(model.flags(model.index(0, 1)).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(model.flags(QModelIndex()).testFlag(Qt::ItemIsDropEnabled));
    EXPECT_EQ(model.supportedDropActions(), Qt::CopyAction | Qt::MoveAction);
}

TEST_F(InputModelTest, PathsAreComparedAsText)
{
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    QSignalSpy originals(&model, &BatchProcessImagesInputModel::queueOriginalThumbnail);
    model.appendImageFile("/x/a.png", ResourceEngine::PNGFile);
    model.appendImageFile("/x/a.png", ResourceEngine::JPEGFile);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(originals.count(), 1);
    EXPECT_EQ(model.imageFormatForRow(0), ResourceEngine::PNGFile);

    model.appendImageFile("/x/./a.png", ResourceEngine::TIFFFile);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.inputFilePathForRow(1), "/x/./a.png");
    EXPECT_EQ(model.imageFormatForRow(1), ResourceEngine::TIFFFile);
    EXPECT_EQ(originals.count(), 2);

    // Rows out of range.
    for (const int row : {-1, 2}) {
        EXPECT_EQ(model.inputFilePathForRow(row), QString());
        EXPECT_EQ(model.imageFormatForRow(row), ResourceEngine::PNGFile);
        EXPECT_EQ(model.outputFilePathForRow(row), QString());
    }
}

TEST_F(InputModelTest, SequenceNumbersAfterRemoval)
{
    const struct {
        bool renumber;
        QStringList afterRemoval;
        QString appended;
    } cases[] = {
        {true, {"0.png", "1.png"}, "2.png"},
        {false, {"0.png", "2.png"}, "3.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.renumber ? "renumbered" : "kept");
        BatchProcessImagesInputModel model;
        CheckedModel checked(&model);
        model.setOutputNameFormat(sequenceNames());
        model.setOutputExtension("png");
        for (const char* path : {"/x/a.png", "/x/b.png", "/x/c.png"})
            model.appendImageFile(path, ResourceEngine::PNGFile);
        EXPECT_EQ(outputNames(model), QStringList({"0.png", "1.png", "2.png"}));
        model.removeImageFiles(std::vector<int>{1}, c.renumber);
        EXPECT_EQ(outputNames(model), c.afterRemoval);
        model.appendImageFile("/x/d.png", ResourceEngine::PNGFile);
        EXPECT_EQ(outputNames(model).last(), c.appended);
    }
}

TEST_F(InputModelTest, EachNamedRowIsRemovedOnce)
{
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    for (const char* path : {"/x/a.png", "/x/b.png", "/x/c.png", "/x/d.png"})
        model.appendImageFile(path, ResourceEngine::PNGFile);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    model.removeImageFiles(std::vector<int>{1, 7, 1, -1}, false);
    EXPECT_EQ(removed.count(), 1);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.inputFilePathForRow(1), "/x/c.png");

    // Indexes: two cells of one row, an invalid index; the highest row first.
    removed.clear();
    model.removeImageFiles(QList<QModelIndex>{model.index(0, 1), model.index(2, 0), model.index(0, 3), QModelIndex()},
                           true);
    ASSERT_EQ(removed.count(), 2);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 2);
    EXPECT_EQ(removed.at(1).at(1).toInt(), 0);
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.inputFilePathForRow(0), "/x/c.png");
}

TEST_F(InputModelTest, OutputNamesAndTheirNotices)
{
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    model.setOutputDirectory("/tmp/batch/out");
    // Without rows a change has no cells to announce.
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.setOutputExtension("jpg");
    EXPECT_EQ(changes.count(), 0);

    model.appendImageFile("/x/photo.png", ResourceEngine::PNGFile);
    model.appendImageFile("/x/other.png", ResourceEngine::PNGFile);
    const NameBuilderWidget::State format = {
        {{"type", "String"}, {"string.input", "Custom"}, {"string.custom", "img_"}},
        {{"type", "Sequence Number"},
         {"sequence_number.initial_number", "1"},
         {"sequence_number.number_of_digits", "3"}}};
    changes.clear();
    model.setOutputNameFormat(format);
    const struct {
        const char* extension;
        QStringList names;
    } cases[] = {{"jpg", {"img_001.jpg", "img_002.jpg"}}, {"", {"img_001.", "img_002."}}};
    for (const auto& c : cases) {
        model.setOutputExtension(c.extension);
        EXPECT_EQ(outputNames(model), c.names);
        EXPECT_EQ(model.outputFilePathForRow(1), "/tmp/batch/out/" + c.names[1]);
    }
    // Each change announces column 1 of every row, no roles named.
    ASSERT_EQ(changes.count(), 3);
    for (const QList<QVariant>& change : changes) {
        EXPECT_EQ(change.at(0).toModelIndex(), model.index(0, OutputColumn));
        EXPECT_EQ(change.at(1).toModelIndex(), model.index(1, OutputColumn));
        EXPECT_TRUE(change.at(2).value<QVector<int>>().isEmpty());
    }

    // The directory is taken silently.
    changes.clear();
    model.setOutputDirectory("/elsewhere");
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(text(model, 0, OutputColumn, Qt::ToolTipRole), "/elsewhere/img_001.");
    BatchProcessImagesInputModel::ImageFile file;
    file.filePath = "/y/any.tif";
    file.sequenceNumber = 41;
    EXPECT_EQ(model.buildOutputFileName(file), "img_042.");
}

TEST_F(InputModelTest, DroppedFileUrlsAreAnnounced)
{
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    model.appendImageFile("/x/a.png", ResourceEngine::PNGFile);
    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile("/x/b.png"), QUrl("https://example.com/c.png"),
                  QUrl::fromLocalFile("/y/d e.jpg")});
    QMimeData words;
    words.setText("/x/b.png");

    const struct {
        const char* where;
        const QMimeData* data;
        Qt::DropAction action;
        int row;
        int column;
        QModelIndex parent;
        bool accepted;
    } drops[] = {
        {"on the empty area", &urls, Qt::CopyAction, -1, -1, QModelIndex(), true},
        {"on a cell", &urls, Qt::MoveAction, -1, -1, model.index(0, 2), true},
        {"between rows", &urls, Qt::CopyAction, 0, 0, QModelIndex(), false},
        {"after the last row", &urls, Qt::CopyAction, 1, 0, QModelIndex(), false},
        {"a row without a column", &urls, Qt::CopyAction, 0, -1, QModelIndex(), false},
        {"ignored", &urls, Qt::IgnoreAction, -1, -1, QModelIndex(), false},
        {"plain text", &words, Qt::CopyAction, -1, -1, QModelIndex(), false},
    };
    for (const auto& drop : drops) {
        SCOPED_TRACE(drop.where);
        QSignalSpy announced(&model, &BatchProcessImagesInputModel::droppedInputImages);
        EXPECT_EQ(model.canDropMimeData(drop.data, drop.action, drop.row, drop.column, drop.parent), drop.accepted);
        EXPECT_EQ(model.dropMimeData(drop.data, drop.action, drop.row, drop.column, drop.parent), drop.accepted);
        ASSERT_EQ(announced.count(), drop.accepted ? 1 : 0);
        if (drop.accepted) {
            EXPECT_EQ(announced.at(0).at(0).toStringList(), QStringList({"/x/b.png", "", "/y/d e.jpg"}));
        }
    }
    // The model adds nothing itself.
    EXPECT_EQ(model.rowCount(), 1);
}

TEST_F(ListOverGraphTest, SamePreviewDetailsTwiceQueueNothing)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(inputs.made());
    model.appendImageFile(inputs.red, ResourceEngine::PNGFile);
    model.appendImageFile(inputs.green, ResourceEngine::PNGFile);
    QSignalSpy requests(&model, &BatchProcessImagesInputModel::queuePreviewThumbnail);
    QSignalSpy cleared(&model, &BatchProcessImagesInputModel::thumbnailLoaded);

    graph.pick(model, graph.fed);
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(cleared.count(), 2);
    // The raw node id goes only with RAW rows; these are standard images.
    EXPECT_EQ(requests.at(0).at(4).value<std::uint64_t>(), std::uint64_t(graph.fed->id()));
    graph.pick(model, graph.fed);
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(cleared.count(), 2);

    ASSERT_TRUE(WaitUntil(model, [&] { return VelloraTest::AllLoaded(model); }));
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(VelloraTest::CentreColour(VelloraTest::Cell(model, 0, PreviewColumn)), Red);
    EXPECT_EQ(VelloraTest::CentreColour(VelloraTest::Cell(model, 1, PreviewColumn)), Green);
    EXPECT_EQ(VelloraTest::Cell(model, 1, PreviewColumn).size(), QSize(180, 135));
}

// The picked node changes while the first preview renders and the others
// wait: every row goes back to loading, the stale requests still in the queue
// cost no render, and only previews through the new node reach the cells.
TEST_F(ListOverGraphTest, NodeChangeShowsOnlyNewPreviews)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(inputs.made());
    Gate::get().close();
    for (const QString& path : {inputs.red, inputs.green, inputs.blue})
        model.appendImageFile(path, ResourceEngine::PNGFile);
    QSignalSpy requests(&model, &BatchProcessImagesInputModel::queuePreviewThumbnail);
    StoredPreviews stored(model);

    // Through the node that feeds nothing every preview would be the document's grey.
    graph.pick(model, graph.aside);
    ASSERT_TRUE(Gate::get().waitEntered());
    graph.pick(model, graph.fed);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(StateOf(model, row, PreviewColumn), CellState::Loading);
    // Nothing new is asked while the stale requests are in flight.
    EXPECT_EQ(requests.count(), 3);
    Gate::get().open();

    ASSERT_TRUE(WaitUntil(model, [&] { return VelloraTest::AllLoaded(model); }));
    EXPECT_EQ(stored.log, QStringList({"0:" + Red, "1:" + Green, "2:" + Blue}));
    EXPECT_EQ(requests.count(), 6);
    // The render that was held stopped; the two stale requests behind it never ran.
    EXPECT_EQ(Gate::get().cancelledRuns(), 1);
    EXPECT_EQ(Gate::get().runsEnded.load(), 4);
}

// A row removed while its preview renders and appended again before that
// render ends: the old answer is known as stale, and a fresh preview asked
// for after it arrived fills the cell.
TEST_F(ListOverGraphTest, RemovedAndAppendedAgainDuringRenderEndsWithFreshPreview)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(inputs.made());
    Gate::get().close();
    Gate::get().ignoreStops = true;
    model.appendImageFile(inputs.red, ResourceEngine::PNGFile);
    QSignalSpy requests(&model, &BatchProcessImagesInputModel::queuePreviewThumbnail);
    StoredPreviews stored(model);
    graph.pick(model, graph.fed);
    ASSERT_TRUE(Gate::get().waitEntered());

    model.removeImageFiles(std::vector<int>{0}, true);
    ASSERT_TRUE(Gate::get().stopSeen.tryAcquire(1, VelloraTest::HangTimeoutMs));
    model.appendImageFile(inputs.red, ResourceEngine::PNGFile);
    EXPECT_EQ(StateOf(model, 0, PreviewColumn), CellState::Loading);
    EXPECT_EQ(requests.count(), 1);

    Gate::get().ignoreStops = false;
    Gate::get().open();
    ASSERT_TRUE(WaitUntil(model, [&] { return VelloraTest::AllLoaded(model); }));
    EXPECT_EQ(requests.count(), 2);
    EXPECT_EQ(stored.log, QStringList({"0:" + Red}));
    EXPECT_EQ(Gate::get().runsEnded.load(), 2);
}

TEST_F(InputModelTest, UnreadableInputsShowTheUnavailablePicture)
{
    REQUIRE_CONVERT();
    const QString words = inRoot("words.png");
    {
        QFile file(words);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture at all\n");
    }
    const QString deleted = VelloraTest::MakeSolidPicture("deleted.png", "#ff0000");
    ASSERT_TRUE(QFile::remove(deleted));
    PreviewGraph graph;
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    model.appendImageFile(words, ResourceEngine::PNGFile);
    model.appendImageFile(deleted, ResourceEngine::PNGFile);
    graph.pick(model, graph.fed);

    ASSERT_TRUE(WaitUntil(model, [&] { return VelloraTest::AllLoaded(model); }));
    for (int row = 0; row < 2; ++row) {
        for (const int column : {ThumbnailColumn, PreviewColumn}) {
            SCOPED_TRACE(QStringLiteral("row %1 column %2").arg(row).arg(column).toStdString());
            EXPECT_EQ(StateOf(model, row, column), CellState::Unavailable);
            EXPECT_EQ(model.data(model.index(row, column), Qt::SizeHintRole).toSize(), QSize(180, 100));
        }
    }
}

// As the progress dialog pauses the thread while a preview renders: the
// render stops and the pause is confirmed without waiting for it; nothing is
// made until it is lifted, and the stopped preview is made afterwards.
TEST_F(ListOverGraphTest, PauseHoldsThumbnailsUntilLifted)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(inputs.made());
    Gate::get().close();
    model.appendImageFile(inputs.red, ResourceEngine::PNGFile);
    graph.pick(model, graph.fed);
    ASSERT_TRUE(Gate::get().waitEntered());

    QSignalSpy paused(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused);
    PausedThread pause(model);
    ASSERT_TRUE(paused.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(Gate::get().cancelledRuns(), 1);
    model.appendImageFile(inputs.green, ResourceEngine::PNGFile);
    // A few animation ticks: nothing arrives while paused.
    QSignalSpy ticks(&model, &QAbstractItemModel::dataChanged);
    while (ticks.count() < 6)
        ASSERT_TRUE(ticks.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(StateOf(model, 0, PreviewColumn), CellState::Loading);
    EXPECT_EQ(StateOf(model, 1, ThumbnailColumn), CellState::Loading);

    pause.lift();
    Gate::get().open();
    ASSERT_TRUE(WaitUntil(model, [&] { return VelloraTest::AllLoaded(model); }));
    EXPECT_EQ(VelloraTest::CentreColour(VelloraTest::Cell(model, 0, PreviewColumn)), Red);
    EXPECT_EQ(VelloraTest::CentreColour(VelloraTest::Cell(model, 1, PreviewColumn)), Green);
    EXPECT_EQ(paused.count(), 1);
}

// As the progress dialog pauses the thread while an input's thumbnail decodes
// for long: the decode stops and the pause is confirmed without waiting for
// it; once the pause is lifted the picture is decoded again and its
// thumbnail arrives, never the "unavailable" picture.
TEST_F(InputModelTest, PauseStopsTheDecodeInHandAndItsThumbnailComesAfter)
{
    REQUIRE_CONVERT();
    const QString input = VelloraTest::MakeSolidPicture("large.jpg", "#ff0000", "600x400");
    ASSERT_FALSE(input.isEmpty());
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    ReaderGate::get().arm(ReaderGate::JPEGRows);
    model.appendImageFile(input, ResourceEngine::JPEGFile);
    ASSERT_TRUE(ReaderGate::get().waitEntered());
    const int rows = ReaderGate::get().calls(ReaderGate::JPEGRows);

    QSignalSpy paused(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused);
    PausedThread pause(model);
    ASSERT_TRUE(paused.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(ReaderGate::get().calls(ReaderGate::JPEGRows), rows) << "the decode went on after the pause";
    EXPECT_EQ(StateOf(model, 0, ThumbnailColumn), CellState::Loading);

    pause.lift();
    ASSERT_TRUE(WaitUntil(model, [&] { return StateOf(model, 0, ThumbnailColumn) != CellState::Loading; }));
    EXPECT_EQ(StateOf(model, 0, ThumbnailColumn), CellState::Picture);
    EXPECT_EQ(VelloraTest::Cell(model, 0, ThumbnailColumn).size(), QSize(180, 120));
    EXPECT_EQ(paused.count(), 1);
    EXPECT_FALSE(ReaderGate::get().gaveUp());
}

// Pauses taken right after an unpause, while the thread may still be held
// by the pause before, and pauses lifted before their report came: each pause
// waited for is reported once, and none other is.
TEST_F(InputModelTest, EveryPauseIsReportedOnceWhateverWentBefore)
{
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    QSignalSpy paused(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused);
    int waitedFor = 0;
    for (int round = 0; round < 60; ++round) {
        const PausedThread pause(model);
        // Every third pause is lifted at once, its report perhaps on its way.
        if (round % 3 == 2)
            continue;
        ++waitedFor;
        while (paused.count() < waitedFor)
            ASSERT_TRUE(paused.wait(VelloraTest::HangTimeoutMs)) << "pause " << round << " was never reported";
    }
    // A request queued after every pause: once it is answered, every report has come.
    model.appendImageFile(inRoot("after the pauses.png"), ResourceEngine::PNGFile);
    ASSERT_TRUE(WaitUntil(model, [&] { return StateOf(model, 0, ThumbnailColumn) != CellState::Loading; }));
    EXPECT_EQ(paused.count(), waitedFor);
}

// Frozen paths stay what they were when frozen, whatever the dates the name
// is built from do meanwhile; freezes nest.
TEST_F(InputModelTest, FrozenPathsHoldWhileFileDatesChange)
{
    REQUIRE_CONVERT();
    const QString first = VelloraTest::MakeSolidPicture("first.png", "#ff0000");
    const QString second = VelloraTest::MakeSolidPicture("second.png", "#00ff00");
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    const auto touch = [](const QString& path, const QString& moment) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromString(moment, Qt::ISODate), QFileDevice::FileModificationTime));
    };
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    model.setOutputDirectory(inRoot("out"));
    model.setOutputExtension("jpg");
    model.setOutputNameFormat({{{"type", "Date and Time"},
                                {"date_and_time.source", "File Changed Date"},
                                {"date_and_time.format", "Custom"},
                                {"date_and_time.custom", "YYYY-MM-DD hh.mm.ss"}}});
    touch(first, "2001-02-03T04:05:06");
    model.appendImageFile(first, ResourceEngine::PNGFile);
    const QString frozen = inRoot("out/2001-02-03 04.05.06.jpg");
    EXPECT_EQ(model.outputFilePathForRow(0), frozen);

    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    model.freezeOutputFilePaths();
    model.freezeOutputFilePaths();
    touch(first, "2011-12-13T14:15:16");
    touch(second, "2002-01-01T00:00:00");
    model.appendImageFile(second, ResourceEngine::PNGFile);
    touch(second, "2012-01-01T00:00:00");
    model.thawOutputFilePaths();
    for (int check = 0; check < 2; ++check) {
        EXPECT_EQ(model.outputFilePathForRow(0), frozen);
        EXPECT_EQ(text(model, 0, OutputColumn), "2001-02-03 04.05.06.jpg");
        EXPECT_EQ(text(model, 0, OutputColumn, Qt::ToolTipRole), frozen);
        EXPECT_EQ(model.outputFilePathForRow(1), inRoot("out/2002-01-01 00.00.00.jpg"));
        // Changes of the name's parts wait too.
        model.setOutputExtension("png");
    }

    model.thawOutputFilePaths();
    EXPECT_EQ(model.outputFilePathForRow(0), inRoot("out/2011-12-13 14.15.16.png"));
    EXPECT_EQ(text(model, 1, OutputColumn), "2012-01-01 00.00.00.png");
    // A thaw without a freeze changes nothing.
    model.thawOutputFilePaths();
    EXPECT_EQ(model.outputFilePathForRow(0), inRoot("out/2011-12-13 14.15.16.png"));

    // Column 1 was announced on the first freeze, on each extension change and on the last thaw.
    int announced = 0;
    for (const QList<QVariant>& change : changes)
        announced += change.at(0).toModelIndex().column() == OutputColumn;
    EXPECT_EQ(announced, 4);
}

TEST_F(InputModelTest, FrozenPathsHoldWhileTheClockMoves)
{
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    model.setOutputDirectory("/out");
    model.setOutputExtension("tif");
    model.setOutputNameFormat({{{"type", "Date and Time"},
                                {"date_and_time.source", "Current Date"},
                                {"date_and_time.format", "Custom"},
                                {"date_and_time.custom", "hh.mm.ss"}}});
    model.appendImageFile("/x/a.png", ResourceEngine::PNGFile);
    model.freezeOutputFilePaths();
    const QString frozen = model.outputFilePathForRow(0);
    const QString frozenSecond = QTime::currentTime().toString("hh.mm.ss");

    // Until the clock has entered the next second.
    QTimer nextSecond;
    nextSecond.setSingleShot(true);
    QSignalSpy ticked(&nextSecond, &QTimer::timeout);
    while (QTime::currentTime().toString("hh.mm.ss") == frozenSecond) {
        nextSecond.start(1001 - QTime::currentTime().msec());
        ASSERT_TRUE(ticked.wait(VelloraTest::HangTimeoutMs));
    }
    EXPECT_EQ(model.outputFilePathForRow(0), frozen);
    EXPECT_EQ(text(model, 0, OutputColumn, Qt::ToolTipRole), frozen);
    model.thawOutputFilePaths();
    EXPECT_NE(model.outputFilePathForRow(0), frozen);
}

// The loading picture is refreshed in runs of neighbouring cells without a
// picture; the timer stops once every cell shows one.
TEST_F(InputModelTest, LoadingAnimationRefreshesCellsWithoutPicture)
{
    REQUIRE_CONVERT();
    const ColouredInputs inputs;
    ASSERT_TRUE(inputs.made());
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    auto* timer = model.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 66);
    EXPECT_FALSE(timer->isActive());
    model.appendImageFile(inputs.red, ResourceEngine::PNGFile);
    model.appendImageFile(inRoot("missing.png"), ResourceEngine::PNGFile);
    model.appendImageFile(inputs.green, ResourceEngine::PNGFile);
    model.appendImageFile(inputs.blue, ResourceEngine::PNGFile);
    EXPECT_TRUE(timer->isActive());
    ASSERT_TRUE(WaitUntil(model, [&] {
        for (int row = 0; row < model.rowCount(); ++row) {
            if (StateOf(model, row, ThumbnailColumn) == CellState::Loading)
                return false;
        }
        return true;
    }));

    const auto tick = [&model] {
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.updateLoadingAnimation();
        QStringList ranges;
        for (const QList<QVariant>& change : changes) {
            const QModelIndex from = change.at(0).toModelIndex();
            const QModelIndex to = change.at(1).toModelIndex();
            EXPECT_EQ(from.column(), to.column());
            ranges << QStringLiteral("%1:%2-%3").arg(from.column()).arg(from.row()).arg(to.row());
        }
        ranges.sort();
        return ranges;
    };
    // No graph yet: every preview is loading; the missing file's thumbnail is unavailable.
    EXPECT_EQ(tick(), QStringList({"2:1-1", "3:0-3"}));
    EXPECT_TRUE(timer->isActive());

    PreviewGraph graph;
    graph.pick(model, graph.fed);
    ASSERT_TRUE(WaitUntil(model, [&] { return VelloraTest::AllLoaded(model); }));
    // An unavailable picture keeps the animation going.
    EXPECT_EQ(tick(), QStringList({"2:1-1", "3:1-1"}));
    EXPECT_TRUE(timer->isActive());

    model.removeImageFiles(std::vector<int>{1}, true);
    EXPECT_EQ(tick(), QStringList());
    EXPECT_FALSE(timer->isActive());
}

// Destroying the list while a preview renders and more wait: the running
// render is stopped through its status word, the queue is dropped, and
// destruction returns.
TEST_F(InputModelTest, DestructionStopsTheRunningPreviewAndDropsTheQueue)
{
    REQUIRE_CONVERT();
    const ColouredInputs inputs;
    ASSERT_TRUE(inputs.made());
    PreviewGraph graph;
    auto model = std::make_unique<BatchProcessImagesInputModel>();
    auto checked = std::make_unique<CheckedModel>(model.get());
    const GateOpenedAtEnd gateOpened;
    Gate::get().close();
    for (int copy = 0; copy < 20; ++copy) {
        const QString path = inRoot(QStringLiteral("copy%1.png").arg(copy));
        ASSERT_TRUE(QFile::copy(inputs.red, path));
        model->appendImageFile(path, ResourceEngine::PNGFile);
    }
    graph.pick(*model, graph.fed);
    ASSERT_TRUE(Gate::get().waitEntered());

    // Without the stop the held render would wait for a gate nobody opens:
    // the watchdog opens it after a while and says so.
    std::atomic<bool> watchdogOpened{false};
    QSemaphore destroyed;
    std::thread watchdog([&] {
        if (!destroyed.tryAcquire(1, VelloraTest::HangTimeoutMs)) {
            watchdogOpened = true;
            Gate::get().open();
        }
    });
    checked.reset();
    model.reset();
    destroyed.release();
    watchdog.join();

    EXPECT_FALSE(watchdogOpened.load());
    EXPECT_EQ(Gate::get().cancelledRuns(), 1);
    EXPECT_EQ(Gate::get().runsEnded.load(), 1);
}

// Destroying the list while an input's thumbnail decodes for long: the decode
// stops at its next row and destruction returns.
TEST_F(InputModelTest, DestructionStopsTheDecodeInHand)
{
    REQUIRE_CONVERT();
    const QString input = VelloraTest::MakeSolidPicture("large.jpg", "#ff0000", "600x400");
    ASSERT_FALSE(input.isEmpty());
    auto model = std::make_unique<BatchProcessImagesInputModel>();
    auto checked = std::make_unique<CheckedModel>(model.get());
    ReaderGate::get().arm(ReaderGate::JPEGRows);
    model->appendImageFile(input, ResourceEngine::JPEGFile);
    model->appendImageFile(inRoot("queued behind it.png"), ResourceEngine::PNGFile);
    ASSERT_TRUE(ReaderGate::get().waitEntered());
    const int rows = ReaderGate::get().calls(ReaderGate::JPEGRows);

    // Without the stop the held decode would go on once the gate gives up
    // waiting, at the hang timeout, and say so.
    checked.reset();
    model.reset();
    EXPECT_FALSE(ReaderGate::get().gaveUp());
    EXPECT_EQ(ReaderGate::get().calls(ReaderGate::JPEGRows), rows);
}

// A table view on the model with each kind of cell: thumbnails and previews,
// unavailable pictures and, while the thread is paused, loading pictures.
TEST_F(InputModelTest, TableViewShowsEveryKindOfCell)
{
    REQUIRE_CONVERT();
    VelloraTest::UseDarkTheme();
    const QString plasma = VelloraTest::MakeSourcePicture("plasma.png", 320, 200);
    const QString tall = VelloraTest::MakeSolidPicture("tall.png", "#2a7fd4", "60x90");
    const QString words = inRoot("notes.png");
    {
        QFile file(words);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("no picture at all\n");
    }
    const QString waiting = VelloraTest::MakeSolidPicture("waiting.png", "#ff8800");
    ASSERT_FALSE(plasma.isEmpty() || tall.isEmpty() || waiting.isEmpty());
    PreviewGraph graph;
    BatchProcessImagesInputModel model;
    CheckedModel checked(&model);
    model.setOutputDirectory(inRoot("out"));
    model.setOutputExtension("jpg");
    model.setOutputNameFormat({{{"type", "String"}, {"string.input", "Original File Name"}},
                               {{"type", "String"}, {"string.input", "Custom"}, {"string.custom", "_"}},
                               {{"type", "Sequence Number"},
                                {"sequence_number.initial_number", "1"},
                                {"sequence_number.number_of_digits", "3"}}});
    for (const QString& path : {plasma, tall, words})
        model.appendImageFile(path, ResourceEngine::PNGFile);
    graph.pick(model, graph.fed);
    ASSERT_TRUE(WaitUntil(model, [&] { return VelloraTest::AllLoaded(model); }));

    QSignalSpy paused(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused);
    const PausedThread pause(model);
    ASSERT_TRUE(paused.wait(VelloraTest::HangTimeoutMs));
    model.appendImageFile(waiting, ResourceEngine::PNGFile);

    QTableView view;
    view.setModel(&model);
    QObject::connect(&model, &BatchProcessImagesInputModel::thumbnailLoaded, &view, &QTableView::resizeRowToContents);
    view.resize(760, 560);
    view.show();
    view.resizeColumnsToContents();
    view.resizeRowsToContents();
    EXPECT_EQ(StateOf(model, 0, PreviewColumn), CellState::Picture);
    EXPECT_EQ(StateOf(model, 2, ThumbnailColumn), CellState::Unavailable);
    EXPECT_EQ(StateOf(model, 3, ThumbnailColumn), CellState::Loading);
    EXPECT_FALSE(VelloraTest::saveScreenshot(view).isEmpty());
}

} // namespace
