// The batch progress dialog running real batches (offscreen): the batch
// input list with its thumbnail thread, a live graph (Image Open -> gate ->
// render, BatchInputFixtures.h), the batch worker on the dialog's thread with
// the core plug-in and the writers, inputs by ImageMagick and outputs read
// back by it. The dialog runs modally under VelloraTest::ModalDialogs: its own
// answer is a script that plays the user inside its event loop, and the
// cancel question is answered Yes or No. The gate holds a row in its render
// where a cancel or a pause must land, the reader gate a thumbnail's decode.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

#include "app/batch/BatchProcessImagesProgressDialog.h"
#include "app/widgets/ProgressBar.h"
#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/app/batch/ProgressDialogShown.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/ReaderGate.h"
#include "tests/support/Screenshots.h"

namespace {

using VelloraTest::Gate;
using VelloraTest::ModalDialogs;
using VelloraTest::PreviewGraph;
using VelloraTest::ReaderGate;
using VelloraTest::Shown;
using VelloraTest::temporaryRoot;
using VelloraTest::WaitUntilHeld;

using Dialog = BatchProcessImagesProgressDialog;

#define REQUIRE_CONVERT()                                                                           \
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())                                   \
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";

// Whether the bar paints `prefix` before its percentage: setting it changes nothing.
bool showsPrefix(ProgressBar* bar, const QString& prefix)
{
    const QImage before = bar->grab().toImage();
    bar->setPrefix(prefix);
    return bar->grab().toImage() == before;
}

class ProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::LoadExportNodeTypes();
        Gate::get().open();
        ASSERT_TRUE(QDir().mkpath(outputs()));
        model.setOutputDirectory(outputs());
        model.setOutputExtension(QStringLiteral("png"));
        // "<input base name>_out.png"
        model.setOutputNameFormat({{{"type", "String"}, {"string.input", "Original File Name"}},
                                   {{"type", "String"}, {"string.input", "Custom"}, {"string.custom", "_out"}}});
    }
    void TearDown() override
    {
        Gate::get().ignoreStops = false;
        Gate::get().open();
    }

    static QString outputs() { return temporaryRoot() + QStringLiteral("/out"); }

    // A solid picture appended as a row; false when ImageMagick could not make it.
    bool addPicture(const QString& name, const QString& colour)
    {
        const QString path = VelloraTest::MakeSolidPicture(name, colour);
        if (path.isEmpty())
            return false;
        model.appendImageFile(path, ResourceEngine::PNGFile);
        return true;
    }

    std::unique_ptr<Dialog> makeDialog()
    {
        ResourceEngine::ExportJPEGSettings jpeg;
        ResourceEngine::ExportPNGSettings png;
        png.colorProfile = EmbeddedColorProfileHash;
        ResourceEngine::ExportTIFFSettings tiff;
        return std::make_unique<Dialog>(&model, &graph.graph, graph.render->id(), graph.fed->id(), 0,
                                        ResourceEngine::PNGFile, jpeg, png, tiff, nullptr);
    }

    // Runs the dialog modally with `script` playing the user inside it; a
    // script that failed ends the dialog with -1.
    int run(Dialog& dialog, const std::function<void(Shown&)>& script)
    {
        dialogs.answer([&dialog, &script](QDialog*) {
            Shown shown(dialog);
            script(shown);
            if (::testing::Test::HasFailure() && dialog.isVisible()) {
                Gate::get().open();
                dialog.done(-1);
            }
        });
        return dialog.exec();
    }

    QStringList writtenFiles() const { return VelloraTest::FilesIn(outputs()); }

    PreviewGraph graph;
    BatchProcessImagesInputModel model;
    ModalDialogs dialogs;
};

TEST(BatchProgressTexts, DurationsAndTimings)
{
    const struct {
        qint64 msecs;
        const char* text;
    } durations[] = {
        {0, "00:00"},
        {5000, "00:05"},
        {59999, "00:59"},
        {60000, "01:00"},
        {3600000, "01:00:00"},
        {(3600 + 2 * 60 + 3) * 1000, "01:02:03"},
        {2 * 86400000LL + 1000, "02:00:00:01"},
        {123 * 86400000LL, "123:00:00:00"},
    };
    for (const auto& d : durations)
        EXPECT_EQ(Dialog::durationText(d.msecs), d.text) << d.msecs << " ms";

    EXPECT_EQ(Dialog::timingText(500, 12345), "Took 0.5 sec(s) to render and 12.3 sec(s) to save.");
    EXPECT_EQ(Dialog::timingText(1234567, 0), "Took 1.23e+03 sec(s) to render and 0 sec(s) to save.");
}

TEST_F(ProgressDialogTest, LooksAsBuilt)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(addPicture("a.png", "#ff0000") && addPicture("b.png", "#00ff00"));
    const std::unique_ptr<Dialog> dialog = makeDialog();
    Shown shown(*dialog);
    EXPECT_EQ(dialog->windowTitle(), "Batch Processing Images");
    const Qt::WindowFlags hints = Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    EXPECT_EQ(dialog->windowFlags() & hints, hints);
    EXPECT_FALSE(dialog->windowFlags()
                 & (Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint | Qt::MSWindowsFixedSizeDialogHint));
    EXPECT_EQ(dialog->minimumSize(), QSize(800, 200));
    // The user may resize it.
    EXPECT_EQ(dialog->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    EXPECT_EQ(dialog->width(), 800);
    for (const char* text : {"Overall Progress", "Current Progress", "Pending: 2", "Completed: 0", "Failed: 0",
                             "Elapsed: 00:00", "Remaining: Calculating..."})
        EXPECT_EQ(shown.label(text), text);
    EXPECT_EQ(shown.buttonTexts(), QStringList({"Cancel", "Show Details..."}));
    EXPECT_EQ(shown.buttons->buttonRole(shown.button("Show Details...")), QDialogButtonBox::ActionRole);
    EXPECT_TRUE(shown.log->isHidden());
    int separators = 0;
    for (QFrame* frame : dialog->findChildren<QFrame*>()) {
        if (frame->frameShape() == QFrame::HLine) {
            ++separators;
            EXPECT_EQ(frame->frameShadow(), QFrame::Sunken);
            EXPECT_TRUE(frame->isHidden());
        }
    }
    EXPECT_EQ(separators, 1);
    EXPECT_TRUE(shown.log->isReadOnly());
    EXPECT_EQ(shown.log->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_EQ(shown.log->minimumHeight(), 100);
    EXPECT_EQ(shown.log->font().family(), "monospace");
    EXPECT_EQ(shown.log->focusPolicy(), Qt::NoFocus);
    auto* timer = dialog->findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 950);
    EXPECT_TRUE(timer->isActive());
}

// Three rows written: the counts, the bars, Close in place of Cancel, the
// files, and the rows reported in order.
TEST_F(ProgressDialogTest, ThreeRowsWritten)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(addPicture("red.png", "#ff0000") && addPicture("green.png", "#00ff00")
                && addPicture("blue.png", "#0000ff"));
    const std::unique_ptr<Dialog> dialog = makeDialog();
    const int result = run(*dialog, [&](Shown& shown) {
        ASSERT_TRUE(shown.waitForLines(3));
        EXPECT_EQ(shown.label("Pending"), "Pending: 0");
        EXPECT_EQ(shown.label("Completed"), "Completed: 3");
        EXPECT_EQ(shown.label("Failed"), "Failed: 0");
        EXPECT_EQ(shown.label("Remaining"), "Remaining: Complete");
        EXPECT_EQ(shown.bar(0)->value(), 100);
        EXPECT_EQ(shown.bar(1)->value(), 100);
        EXPECT_TRUE(showsPrefix(shown.bar(1), ""));
        EXPECT_EQ(shown.buttonTexts(), QStringList({"Close", "Show Details..."}));
        EXPECT_FALSE(dialog->findChild<QTimer*>()->isActive());
        for (const QString& line : shown.lines())
            EXPECT_TRUE(line.contains(QRegularExpression(" -> \\w+_out\\.png: +Took [0-9.e+]+ sec\\(s\\) to render and "
                                                         "[0-9.e+]+ sec\\(s\\) to save\\.$")))
                << line.toStdString();
        shown.button("Close")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    std::vector<int> completed{7};
    EXPECT_TRUE(dialog->wereAllFilesCompleted(completed));
    EXPECT_EQ(completed, std::vector<int>({0, 1, 2}));
    EXPECT_EQ(writtenFiles(), QStringList({"blue_out.png", "green_out.png", "red_out.png"}));
    // Each output is its own input through the graph.
    const struct {
        const char* file;
        std::uint16_t red, green, blue;
    } outputsRead[] = {{"red_out.png", 65535, 0, 0}, {"blue_out.png", 0, 0, 65535}};
    for (const auto& o : outputsRead) {
        Fixtures::Samples samples;
        ASSERT_TRUE(Fixtures::decodeWithImageMagick(outputs() + "/" + o.file, samples));
        ASSERT_GE(samples.values.size(), 3u);
        const double scale = 65535.0 / samples.maxval;
        EXPECT_EQ(std::uint16_t(samples.values[0] * scale), o.red) << o.file;
        EXPECT_EQ(std::uint16_t(samples.values[1] * scale), o.green) << o.file;
        EXPECT_EQ(std::uint16_t(samples.values[2] * scale), o.blue) << o.file;
    }
    // The progress dialog was the only dialog.
    EXPECT_EQ(dialogs.shown().size(), 1u);
}

// A row that fails is counted and logged in bold; the batch goes on, ends
// complete, and Escape then acts as Close. File names are text in the log,
// padded so that the arrows and the messages form columns.
TEST_F(ProgressDialogTest, FailureIsLoggedInBoldAndTheLogKeepsColumns)
{
    REQUIRE_CONVERT();
    VelloraTest::UseDarkTheme();
    // Input names of 5 and 10 characters, output names of 9 and 5.
    model.setOutputNameFormat({{{"type", "String"}, {"string.input", "Folder Name"}}});
    const QString root = temporaryRoot();
    ASSERT_TRUE(QDir().mkpath(root + "/abcde") && QDir().mkpath(root + "/z") && QDir().mkpath(root + "/bad"));
    const QString first = root + "/abcde/a.png";
    const QString second = root + "/z/bbbbbb.png";
    ASSERT_TRUE(QFile::rename(VelloraTest::MakeSolidPicture("a.png", "#ff0000"), first));
    ASSERT_TRUE(QFile::rename(VelloraTest::MakeSolidPicture("bbbbbb.png", "#00ff00"), second));
    // Markup in a name is shown as the text it is.
    const QString markup = root + "/bad/<b>x.png";
    {
        QFile words(markup);
        ASSERT_TRUE(words.open(QIODevice::WriteOnly));
        words.write("no picture\n");
    }
    model.appendImageFile(first, ResourceEngine::PNGFile);
    model.appendImageFile(markup, ResourceEngine::PNGFile);
    model.appendImageFile(second, ResourceEngine::PNGFile);
    const std::unique_ptr<Dialog> dialog = makeDialog();
    const int result = run(*dialog, [&](Shown& shown) {
        const int height = dialog->height();
        shown.button("Show Details...")->click();
        EXPECT_EQ(shown.button("Hide Details...") != nullptr, true);
        EXPECT_FALSE(shown.log->isHidden());
        EXPECT_GT(dialog->height(), height + 100);
        ASSERT_TRUE(shown.waitForLines(3));
        EXPECT_EQ(shown.label("Failed"), "Failed: 1");
        EXPECT_EQ(shown.label("Completed"), "Completed: 2");
        EXPECT_EQ(shown.buttonTexts(), QStringList({"Close", "Hide Details..."}));
        const QStringList lines = shown.lines();
        const QString failed = "Could not open image or is in an unsupported format.";
        ASSERT_EQ(lines.size(), 3);
        // Input names padded to 10 characters, output names with ": " to 11.
        EXPECT_TRUE(lines[0].startsWith("a.png      -> abcde.png: Took ")) << lines[0].toStdString();
        EXPECT_EQ(lines[1], "<b>x.png   -> bad.png:   " + failed);
        EXPECT_TRUE(lines[2].startsWith("bbbbbb.png -> z.png:     Took ")) << lines[2].toStdString();
        EXPECT_EQ(shown.boldness(0), "-");
        EXPECT_EQ(shown.boldness(1), "-b");
        EXPECT_EQ(shown.boldness(2), "-");
        EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog).isEmpty());
        QTest::keyClick(dialog.get(), Qt::Key_Escape);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // Escape asked nothing once the batch was complete.
    EXPECT_EQ(dialogs.shown().size(), 1u);
    std::vector<int> completed;
    EXPECT_FALSE(dialog->wereAllFilesCompleted(completed));
    EXPECT_EQ(completed, std::vector<int>({0, 2}));
    EXPECT_EQ(writtenFiles(), QStringList({"abcde.png", "z.png"}));
}

TEST_F(ProgressDialogTest, DetailsShownAndHiddenResizeTheDialog)
{
    const std::unique_ptr<Dialog> dialog = makeDialog();
    Shown shown(*dialog);
    const QSize closed = dialog->size();
    shown.button("Show Details...")->click();
    EXPECT_GT(dialog->height(), closed.height());
    EXPECT_EQ(dialog->width(), 800);
    shown.button("Hide Details...")->click();
    EXPECT_EQ(dialog->size(), closed);
    EXPECT_TRUE(shown.log->isHidden());
    EXPECT_EQ(shown.buttonTexts(), QStringList({"Cancel", "Show Details..."}));
}

// Without rows the batch is complete once the pause is reported.
TEST_F(ProgressDialogTest, WithoutRowsCompleteAtOnce)
{
    const std::unique_ptr<Dialog> dialog = makeDialog();
    const int result = run(*dialog, [&](Shown& shown) {
        QSignalSpy paused(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused);
        if (!shown.button("Close")) {
            ASSERT_TRUE(paused.wait(VelloraTest::HangTimeoutMs));
        }
        EXPECT_EQ(shown.buttonTexts(), QStringList({"Close", "Show Details..."}));
        EXPECT_EQ(shown.label("Pending"), "Pending: 0");
        shown.button("Close")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    std::vector<int> completed{1, 2};
    EXPECT_TRUE(dialog->wereAllFilesCompleted(completed));
    EXPECT_TRUE(completed.empty());
}

// The overall bar: the rows done and the share of the one in work, N = 4.
TEST_F(ProgressDialogTest, BarsOfTheRowInWork)
{
    REQUIRE_CONVERT();
    for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
        ASSERT_TRUE(addPicture(name, "#808080"));
    Gate::get().close();
    const std::unique_ptr<Dialog> dialog = makeDialog();
    const int result = run(*dialog, [&](Shown& shown) {
        for (int row = 0; row < 2; ++row) {
            ASSERT_TRUE(WaitUntilHeld());
            Gate::get().passOne();
        }
        ASSERT_TRUE(WaitUntilHeld());
        ASSERT_TRUE(shown.waitForLines(2));
        // Progress reported before the gate took the render has arrived.
        QCoreApplication::processEvents();
        dialog->updateRenderingProgress(50);
        EXPECT_EQ(shown.bar(1)->value(), 25);
        EXPECT_EQ(shown.bar(0)->value(), 56);
        EXPECT_TRUE(showsPrefix(shown.bar(1), "Rendering "));
        dialog->updateSavingProgress(98);
        EXPECT_EQ(shown.bar(1)->value(), 99);
        EXPECT_EQ(shown.bar(0)->value(), 74);
        EXPECT_TRUE(showsPrefix(shown.bar(1), "Saving "));
        EXPECT_EQ(shown.label("Pending"), "Pending: 2");
        // With two rows done the estimate has something to go on.
        dialog->updateElapsedLabel();
        EXPECT_NE(shown.label("Remaining"), "Remaining: Calculating...");
        Gate::get().open();
        ASSERT_TRUE(shown.waitForLines(4));
        shown.button("Close")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
}

// Holds the calling thread (a helper, never the GUI thread) until `milliseconds`
// have passed by its own clock; returns how long it held.
qint64 HoldFor(qint64 milliseconds)
{
    QElapsedTimer clock;
    clock.start();
    QSemaphore never;
    while (clock.elapsed() < milliseconds)
        never.tryAcquire(1, int(milliseconds - clock.elapsed()));
    return clock.elapsed();
}

// The seconds a log line says a row took to render.
double RenderSeconds(const QString& line)
{
    const QRegularExpressionMatch match = QRegularExpression("Took ([0-9.e+]+) sec\\(s\\) to render").match(line);
    return match.hasMatch() ? match.captured(1).toDouble() : -1.0;
}

// The time a row's log line gives for its render covers the whole of making
// its picture: row 0's input decoding (held by the reader gate), row 1's
// graph (held by the gate node), each for a second by a helper's clock. The
// figure has three significant digits, so it may fall short by half a
// hundredth.
TEST_F(ProgressDialogTest, TheLogsRenderTimeCoversTheDecodeAndTheRender)
{
    REQUIRE_CONVERT();
    const QString first = VelloraTest::MakeSolidPicture("a.jpg", "#ff0000");
    ASSERT_FALSE(first.isEmpty());
    model.appendImageFile(first, ResourceEngine::JPEGFile);
    ASSERT_TRUE(addPicture("b.png", "#00ff00"));
    // The thumbnails first: the reader gate is for the batch's read of a.jpg.
    ASSERT_TRUE(VelloraTest::WaitUntil(model, [&] {
        return VelloraTest::StateOf(model, 0, 2) != VelloraTest::CellState::Loading
            && VelloraTest::StateOf(model, 1, 2) != VelloraTest::CellState::Loading;
    }));
    ReaderGate::get().arm(ReaderGate::JPEGRows);
    Gate::get().close();
    constexpr qint64 Hold = 1000;
    qint64 decodeHeld = 0, renderHeld = 0;
    std::thread holder([&] {
        if (!ReaderGate::get().waitEntered())
            return;
        decodeHeld = HoldFor(Hold);
        ReaderGate::get().release();
        // Row 0 passes the gate node; row 1 is held there.
        if (!Gate::get().waitEntered())
            return;
        Gate::get().passOne();
        if (!Gate::get().waitEntered())
            return;
        renderHeld = HoldFor(Hold);
        Gate::get().passOne();
    });
    const std::unique_ptr<Dialog> dialog = makeDialog();
    QStringList lines;
    const int result = run(*dialog, [&](Shown& shown) {
        ASSERT_TRUE(shown.waitForLines(2));
        lines = shown.lines();
        shown.button("Close")->click();
    });
    holder.join();
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(lines.size(), 2);
    ASSERT_GE(decodeHeld, Hold);
    ASSERT_GE(renderHeld, Hold);
    EXPECT_GE(RenderSeconds(lines[0]), decodeHeld / 1000.0 - 0.005) << lines[0].toStdString();
    EXPECT_GE(RenderSeconds(lines[1]), renderHeld / 1000.0 - 0.005) << lines[1].toStdString();
}

// The answer No changes nothing; the batch runs to its end.
TEST_F(ProgressDialogTest, CancelAnsweredNoRunsOn)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(addPicture("a.png", "#ff0000") && addPicture("b.png", "#00ff00"));
    Gate::get().close();
    const std::unique_ptr<Dialog> dialog = makeDialog();
    const int result = run(*dialog, [&](Shown& shown) {
        ASSERT_TRUE(WaitUntilHeld());
        // Before the first result nothing can be estimated.
        dialog->updateElapsedLabel();
        EXPECT_EQ(shown.label("Remaining"), "Remaining: Calculating...");
        dialogs.answer(ModalDialogs::press("No"));
        shown.button("Cancel")->click();
        EXPECT_TRUE(shown.button("Cancel")->isEnabled());
        Gate::get().open();
        ASSERT_TRUE(shown.waitForLines(2));
        shown.button("Close")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].title, "Cancel Batch Processing");
    EXPECT_EQ(dialogs.shown()[1].text, "Are you sure you want to cancel batch processing?");
    EXPECT_EQ(writtenFiles(), QStringList({"a_out.png", "b_out.png"}));
}

// A row that ends while the question is open holds the next one until the
// answer: No then queues it and the batch runs to its end.
TEST_F(ProgressDialogTest, RowEndingWhileAskingWaitsForTheAnswer)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(addPicture("a.png", "#ff0000") && addPicture("b.png", "#00ff00"));
    Gate::get().close();
    const std::unique_ptr<Dialog> dialog = makeDialog();
    int queued = 0;
    QObject::connect(dialog.get(), &Dialog::queueImage, [&queued] { ++queued; });
    const int result = run(*dialog, [&](Shown& shown) {
        ASSERT_TRUE(WaitUntilHeld());
        dialogs.answer([&](QDialog* question) {
            Gate::get().passOne();
            ASSERT_TRUE(shown.waitForLines(1));
            EXPECT_EQ(queued, 1);
            EXPECT_EQ(shown.label("Pending"), "Pending: 1");
            ModalDialogs::press("No")(question);
        });
        shown.button("Cancel")->click();
        EXPECT_EQ(queued, 2);
        EXPECT_TRUE(shown.button("Cancel")->isEnabled());
        Gate::get().open();
        ASSERT_TRUE(shown.waitForLines(2));
        shown.button("Close")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(writtenFiles(), QStringList({"a_out.png", "b_out.png"}));
}

// A cancel confirmed after the batch completed while the question was open
// has nothing left to stop: it acts as Close.
TEST_F(ProgressDialogTest, CancelConfirmedAfterTheEndActsAsClose)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(addPicture("a.png", "#ff0000"));
    Gate::get().close();
    const std::unique_ptr<Dialog> dialog = makeDialog();
    const int result = run(*dialog, [&](Shown& shown) {
        ASSERT_TRUE(WaitUntilHeld());
        dialogs.answer([&](QDialog* question) {
            Gate::get().open();
            ASSERT_TRUE(shown.waitForLines(1));
            EXPECT_EQ(shown.buttonTexts(), QStringList({"Close", "Show Details..."}));
            ModalDialogs::press("Yes")(question);
        });
        shown.button("Cancel")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    std::vector<int> completed;
    EXPECT_TRUE(dialog->wereAllFilesCompleted(completed));
    EXPECT_EQ(writtenFiles(), QStringList({"a_out.png"}));
}

// Where the cancel is confirmed decides which rows get a result; later rows
// are never queued and the dialog closes rejected, never complete.
struct CancelCase {
    const char* when;
    int rowsLetThrough;  // before the cancel, while the gate is closed
    bool duringQuestion; // row 0 ends while the question is open; row 1 waits for the answer
    bool beforePause;    // confirmed while the thumbnail thread has not paused yet
    QStringList written;
    int lines;
};

void PrintTo(const CancelCase& c, std::ostream* stream)
{
    *stream << c.when;
}

class CancelConfirmed : public ProgressDialogTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelConfirmed, StopsAfterTheRowInWork)
{
    REQUIRE_CONVERT();
    const CancelCase& c = GetParam();
    ASSERT_TRUE(addPicture("a.png", "#ff0000") && addPicture("b.png", "#00ff00") && addPicture("c.png", "#0000ff"));
    Gate::get().close();
    if (c.beforePause) {
        // A preview held by the gate, deaf to the stop the pause asks for,
        // keeps the thumbnail thread from its pause point.
        Gate::get().ignoreStops = true;
        graph.pick(model, graph.fed);
        ASSERT_TRUE(Gate::get().waitEntered());
    }
    const std::unique_ptr<Dialog> dialog = makeDialog();
    int queued = 0;
    QObject::connect(dialog.get(), &Dialog::queueImage, [&queued] { ++queued; });
    const int result = run(*dialog, [&](Shown& shown) {
        if (c.duringQuestion) {
            ASSERT_TRUE(WaitUntilHeld());
            dialogs.answer([&](QDialog* question) {
                Gate::get().passOne();
                ASSERT_TRUE(shown.waitForLines(1));
                // Row 0's result has come back: row 1 would have been queued with it.
                EXPECT_EQ(queued, 1);
                ModalDialogs::press("Yes")(question);
            });
        } else {
            for (int row = 0; row < c.rowsLetThrough; ++row) {
                ASSERT_TRUE(WaitUntilHeld());
                Gate::get().passOne();
            }
            if (!c.beforePause) {
                ASSERT_TRUE(WaitUntilHeld());
            }
            dialogs.answer(ModalDialogs::press("Yes"));
        }
        shown.button("Cancel")->click();
        EXPECT_FALSE(shown.button("Cancel")->isEnabled());
        EXPECT_EQ(shown.buttonTexts(), QStringList({"Cancel", "Show Details..."}));
        // The held run ends (stopped by the word, or let through).
        Gate::get().passOne();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(writtenFiles(), c.written);
    Shown shown(*dialog);
    EXPECT_EQ(shown.lines().size(), c.lines);
    EXPECT_EQ(shown.label("Completed"), QStringLiteral("Completed: %1").arg(c.written.size()));
    EXPECT_EQ(shown.label("Pending"), QStringLiteral("Pending: %1").arg(3 - c.lines));
    std::vector<int> completed;
    EXPECT_FALSE(dialog->wereAllFilesCompleted(completed));
    EXPECT_EQ(int(completed.size()), c.written.size());
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].title, "Cancel Batch Processing");
}

INSTANTIATE_TEST_SUITE_P(
    Moments, CancelConfirmed,
    ::testing::Values(CancelCase{"during row 1 of 3", 1, false, false, {"a_out.png"}, 2},
                      CancelCase{"on the last row", 2, false, false, {"a_out.png", "b_out.png"}, 3},
                      CancelCase{"row 0 finished while asking", 0, true, false, {"a_out.png"}, 1},
                      CancelCase{"while waiting for the pause", 0, false, true, {}, 0}));

// The next row's input is read while a row is written; a cancel confirmed
// while that row waits for its input stops the read, and the row ends as
// cancelled, not as a file that could not be opened. The first row comes
// late on purpose: row 0's preview, held in its render and deaf to the
// pause's stop, keeps the thumbnail thread from its pause until the dialog's
// script runs, so the script waits for the read while the first row still
// needs the GUI thread to take the pause's report and queue it.
TEST_F(ProgressDialogTest, CancelWhileTheNextInputIsReadEndsItsRowAsCancelled)
{
    REQUIRE_CONVERT();
    const QString next = VelloraTest::MakeSolidPicture("b.jpg", "#00ff00");
    ASSERT_TRUE(addPicture("a.png", "#ff0000") && !next.isEmpty());
    model.appendImageFile(next, ResourceEngine::JPEGFile);
    // Its thumbnail first: the reader gate is for the batch's read of b.jpg.
    ASSERT_TRUE(VelloraTest::WaitUntil(
        model, [&] { return VelloraTest::StateOf(model, 1, 2) != VelloraTest::CellState::Loading; }));
    Gate::get().close();
    Gate::get().ignoreStops = true;
    graph.pick(model, graph.fed);
    ASSERT_TRUE(Gate::get().waitEntered());
    ReaderGate::get().arm(ReaderGate::JPEGRows);
    const std::unique_ptr<Dialog> dialog = makeDialog();
    int queued = 0;
    QObject::connect(dialog.get(), &Dialog::queueImage, [&queued] { ++queued; });
    const int result = run(*dialog, [&](Shown& shown) {
        EXPECT_EQ(queued, 0) << "the first row came before the pause";
        // The preview goes on to its pause point; the rows render ungated.
        Gate::get().open();
        // Read while a.png is written, and held there.
        ASSERT_TRUE(ReaderGate::get().waitEntered());
        shown.button("Show Details...")->click();
        ASSERT_TRUE(shown.waitForLines(1));
        EXPECT_EQ(queued, 2);
        dialogs.answer(ModalDialogs::press("Yes"));
        shown.button("Cancel")->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(ReaderGate::get().gaveUp());
    EXPECT_EQ(writtenFiles(), QStringList({"a_out.png"}));
    Shown shown(*dialog);
    const QStringList lines = shown.lines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("b.jpg") && lines[1].endsWith(": Canceled.")) << lines[1].toStdString();
    EXPECT_EQ(shown.label("Failed"), "Failed: 1");
    EXPECT_EQ(shown.label("Completed"), "Completed: 1");
    EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog).isEmpty());
}

// The first row is queued only once the thumbnail thread has paused, and the
// thread stays paused until the dialog goes.
TEST_F(ProgressDialogTest, ThumbnailThreadIsPausedWhileTheDialogLives)
{
    REQUIRE_CONVERT();
    ASSERT_TRUE(addPicture("a.png", "#ff0000") && addPicture("b.png", "#00ff00"));
    Gate::get().close();
    // Row 0's preview is held in its render, deaf to the stop the pause asks
    // for: no pause point is reached.
    Gate::get().ignoreStops = true;
    graph.pick(model, graph.fed);
    ASSERT_TRUE(Gate::get().waitEntered());
    QSignalSpy paused(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused);
    auto dialog = makeDialog();
    const int result = run(*dialog, [&](Shown& shown) {
        // Nothing queued: the gate holds the preview only.
        EXPECT_EQ(paused.count(), 0);
        Gate::get().passOne();
        ASSERT_TRUE(paused.wait(VelloraTest::HangTimeoutMs));
        // Now row 0 of the batch reaches the gate.
        ASSERT_TRUE(WaitUntilHeld());
        EXPECT_EQ(shown.lines().size(), 0);
        Gate::get().open();
        ASSERT_TRUE(shown.waitForLines(2));
        // Complete, and still no preview was made.
        EXPECT_EQ(VelloraTest::StateOf(model, 0, 3), VelloraTest::CellState::Loading);
        EXPECT_EQ(VelloraTest::StateOf(model, 1, 3), VelloraTest::CellState::Loading);
        shown.button("Close")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(paused.count(), 1);
    EXPECT_EQ(VelloraTest::StateOf(model, 1, 3), VelloraTest::CellState::Loading);
    dialog.reset();
    ASSERT_TRUE(VelloraTest::WaitUntil(model, [&] { return VelloraTest::AllLoaded(model); }));
}

// The first row does not wait for a thumbnail whose picture still decodes:
// the pause stops that decode, and the thumbnail comes once the dialog goes.
TEST_F(ProgressDialogTest, FirstRowDoesNotWaitForAThumbnailStillDecoding)
{
    REQUIRE_CONVERT();
    const QString large = VelloraTest::MakeSolidPicture("large.jpg", "#ff0000", "600x400");
    ASSERT_FALSE(large.isEmpty());
    ReaderGate::get().arm(ReaderGate::JPEGRows);
    model.appendImageFile(large, ResourceEngine::JPEGFile);
    ASSERT_TRUE(ReaderGate::get().waitEntered());

    auto dialog = makeDialog();
    // Without the stop the held decode would go on once the reader gate gives
    // up waiting, at the hang timeout, and its thumbnail would come before the batch.
    const int result = run(*dialog, [&](Shown& shown) {
        ASSERT_TRUE(shown.waitForLines(1));
        EXPECT_EQ(shown.label("Completed"), "Completed: 1");
        EXPECT_EQ(VelloraTest::StateOf(model, 0, 2), VelloraTest::CellState::Loading);
        shown.button("Close")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(writtenFiles(), QStringList({"large_out.png"}));
    EXPECT_FALSE(ReaderGate::get().gaveUp());
    dialog.reset();
    ASSERT_TRUE(VelloraTest::WaitUntil(
        model, [&] { return VelloraTest::StateOf(model, 0, 2) != VelloraTest::CellState::Loading; }));
    EXPECT_EQ(VelloraTest::StateOf(model, 0, 2), VelloraTest::CellState::Picture);
}

// The dialog names and writes the files by the paths of the moment it was
// made, frozen by it for its lifetime, though the names come from the clock.
TEST_F(ProgressDialogTest, WritesThePathsFrozenWhenItWasMade)
{
    REQUIRE_CONVERT();
    model.setOutputNameFormat({{{"type", "Date and Time"},
                                {"date_and_time.source", "Current Date"},
                                {"date_and_time.format", "Custom"},
                                {"date_and_time.custom", "hh.mm.ss.zzz_"}},
                               {{"type", "Sequence Number"},
                                {"sequence_number.initial_number", "0"},
                                {"sequence_number.number_of_digits", "1"}}});
    ASSERT_TRUE(addPicture("a.png", "#ff0000") && addPicture("b.png", "#00ff00"));
    // As the batch dialog does: frozen while it checks them and runs the batch.
    model.freezeOutputFilePaths();
    const QStringList checked = {QFileInfo(model.outputFilePathForRow(0)).fileName(),
                                 QFileInfo(model.outputFilePathForRow(1)).fileName()};
    Gate::get().close();
    std::unique_ptr<Dialog> dialog = makeDialog();
    // Its own freeze holds even when the batch dialog's is lifted.
    model.thawOutputFilePaths();
    const int result = run(*dialog, [&](Shown& shown) {
        ASSERT_TRUE(WaitUntilHeld());
        Gate::get().open();
        ASSERT_TRUE(shown.waitForLines(2));
        EXPECT_TRUE(shown.lines()[1].contains(" -> " + checked[1] + ": "));
        shown.button("Close")->click();
    });
    EXPECT_EQ(result, QDialog::Accepted);
    QStringList expected = checked;
    expected.sort();
    EXPECT_EQ(writtenFiles(), expected);
    dialog.reset();
    EXPECT_NE(model.outputFilePathForRow(0), outputs() + "/" + checked[0]);
}

} // namespace
