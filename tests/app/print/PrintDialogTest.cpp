// The "Printing" dialog: its progress, and every way a job ends: printed and
// accepted, failed with a message, or cancelled before, during and after its
// checkpoints, against a private CUPS server.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTest>
#include <QTimer>

#include <functional>

#include "app/print/PrintDialog.h"
#include "app/print/PrintPdf.h"
#include "app/print/PrintSamples.h"
#include "app/print/PrintWorker.h"
#include "app/widgets/ProgressBar.h"
#include "tests/app/print/PrintFixtures.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/CupsServer.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

namespace {

using VelloraTest::CupsServer;
using VelloraTest::ModalDialogs;

// Catches the worker a dialog starts (it is moved to the print thread) and
// calls `onProgress` on the print thread, directly, at each progress it emits:
// the job waits there until the call returns.
class WorkerCatcher : public QObject {
public:
    // The filter sits on the application because the worker is created inside the dialog and
    // cannot be reached from outside. Construct the catcher before the job starts, or the worker's
    // move to its thread goes by unseen.
    explicit WorkerCatcher(std::function<void(int)> onProgress) : m_onProgress(std::move(onProgress))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~WorkerCatcher() override { QCoreApplication::instance()->removeEventFilter(this); }

protected:
    // moveToThread() sends ThreadChange while the worker still belongs to its old thread, so the
    // connection is in place before the print thread can emit anything. The direct connection then
    // runs the callback on whichever thread emits. Returning false lets the event go on to the
    // worker.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ThreadChange)
            if (auto* worker = qobject_cast<PrintWorker*>(watched))
                connect(worker, &PrintWorker::progress, worker, m_onProgress, Qt::DirectConnection);
        return false;
    }

private:
    std::function<void(int)> m_onProgress;
};

ProgressBar* BarOf(PrintDialog& dialog)
{
    return dialog.findChild<ProgressBar*>();
}

QPushButton* CancelButtonOf(PrintDialog& dialog)
{
    // Takes the first push button found, which relies on Cancel being the dialog's button.
    return dialog.findChild<QPushButton*>();
}

QString LabelOf(PrintDialog& dialog)
{
    return dialog.findChild<QLabel*>()->text();
}

// 3 x 2 pixels: an opaque row of (red, 0, 65535) over a transparent one, which
// the job's backdrop turns white in its own copy.
std::shared_ptr<const Vellora::Image> Picture(unsigned short red)
{
    // Samples have 16 bits: 65535 is packed to byte 255 in the document, 32768 to 128. The second
    // Fill covers only the region at x 0, y 1, 3 wide and 1 high, which is the lower row.
    auto image = std::make_shared<Vellora::Image>(3, 2);
    image->Fill(red, 0, 65535, 65535);
    image->Fill(0, 0, 0, 0, 0, 1, 3, 1);
    return image;
}

// The document of Picture(red) on `info`'s page, its red sample packed to
// `redByte`; a picture without a registered profile goes out as sRGB.
QByteArray DocumentOf(unsigned char redByte, const PrintInfo& info)
{
    // Three pixels of (redByte, 0, 255), then nine bytes of 255 for the lower row once it has
    // turned white: 18 bytes, the 3 x 2 x 3 that the writer is told to expect.
    std::vector<unsigned char> samples;
    for (int i = 0; i < 3; ++i)
        samples.insert(samples.end(), {redByte, 0, 255});
    samples.insert(samples.end(), 9, 255);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The expected document comes from the same writer the job uses, so a comparison with it
    // judges the samples, page and profile the job passed on, not the PDF syntax.
    EXPECT_TRUE(WritePrintPdf(&buffer, 3, 2, samples, "/DeviceRGB", info.pageSize, info.orientation, info.imageRect,
                              PrintSystemProfile()));
    return buffer.data();
}

class PrintDialogJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SpoolFolder() also sets TMPDIR for this process, so it runs before the server starts and
        // before a job can create temporary files. A failed assertion here keeps the test body
        // from running without a server.
        m_spool = VelloraTest::SpoolFolder();
        ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    }

    // The picture is left null because the dialog receives it separately through
    // setRenderedImage().
    PrintInfo job() const { return VelloraTest::RawQueueJob(nullptr); }

    // The one job printed, once CUPS has finished it, and no spool file left.
    QByteArray printed()
    {
        // Expects exactly one job since the server started, so it can be used once per test and
        // only when nothing else has printed. The early return keeps front() from being called on
        // an empty list.
        const std::vector<CupsServer::Job> jobs = m_server.jobs();
        EXPECT_EQ(jobs.size(), 1u);
        if (jobs.size() != 1)
            return QByteArray();
        // The job must reach Completed before the output is read, since CUPS processes it after
        // the dialog has returned.
        EXPECT_EQ(m_server.waitForJob(jobs.front().id).state, CupsServer::Completed);
        expectNoSpoolFile();
        return m_server.output(CupsServer::RawQueue);
    }

    void expectNothingPrinted()
    {
        EXPECT_TRUE(m_server.jobs().empty());
        EXPECT_TRUE(m_server.output(CupsServer::RawQueue).isNull());
        expectNoSpoolFile();
    }

    void expectNoSpoolFile()
    {
        // Two checks, since a file that was removed but is still open no longer shows in the
        // folder; only this process's descriptors reveal it.
        EXPECT_EQ(VelloraTest::EntriesIn(m_spool), QStringList());
        EXPECT_EQ(VelloraTest::OpenFilesIn(m_spool), QStringList());
    }

    QString m_spool;
    CupsServer m_server;
};

} // namespace

TEST(PrintDialog, BuiltAsAProgressDialogThatOnlyExecShows)
{
    // exec() is never called here, so the checks see the dialog exactly as its constructor left
    // it.
    PrintDialog dialog(PrintInfo(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Printing");
    EXPECT_EQ(LabelOf(dialog), "Rendering image...");
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(dialog.autoClose());
    EXPECT_FALSE(dialog.autoReset());
    EXPECT_EQ(dialog.minimumWidth(), 640);
    ProgressBar* bar = BarOf(dialog);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(bar->minimumWidth(), 600);
    ASSERT_TRUE(CancelButtonOf(dialog));
    EXPECT_EQ(CancelButtonOf(dialog)->text(), "Cancel");
    // QProgressDialog shows itself after a delay unless told otherwise: no
    // timer of the dialog's own is left to do so.
    for (QTimer* timer : dialog.findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_FALSE(timer->isActive());
}

TEST(PrintDialog, RenderAndWorkerProgressOnTheBarWithTheirLabels)
{
    PrintDialog dialog(PrintInfo(), nullptr);
    ProgressBar* bar = BarOf(dialog);
    struct Step {
        bool worker;
        int amount;
        int bar;
        const char* label;
    };
    // The expected values fit a scale on which rendering fills the first 33 of 100 and the job the
    // next 66: render 50 gives 16.5, shown as 17, and worker 25 gives 33 + 16.5, shown as 50. The
    // finished job stops at 99, short of the maximum. The label changes when rendering gives way
    // to the worker and again at worker 50.
    const Step steps[] = {
        {false, 0, 0, "Rendering image..."},    {false, 50, 17, "Rendering image..."},
        {false, 100, 33, "Rendering image..."}, {true, 0, 33, "Preparing to print..."},
        {true, 25, 50, "Preparing to print..."}, {true, 50, 66, "Printing..."},
        {true, 75, 83, "Printing..."},           {true, 100, 99, "Printing..."},
    };
    for (const Step& step : steps) {
        if (step.worker)
            dialog.updateWorkerProgress(step.amount);
        else
            dialog.updateRenderProgress(step.amount);
        EXPECT_EQ(bar->value(), step.bar) << (step.worker ? "worker " : "render ") << step.amount;
        EXPECT_EQ(LabelOf(dialog), step.label) << (step.worker ? "worker " : "render ") << step.amount;
    }
    // Set on the bar alone: the dialog neither showed nor closed itself.
    EXPECT_FALSE(dialog.isVisible());
}

TEST(PrintDialog, ScreenshotHalfWay)
{
    // The theme is set before the dialog is built, so its widgets are created with it.
    VelloraTest::UseDarkTheme();
    PrintDialog dialog(PrintInfo(), nullptr);
    ProgressBar* bar = BarOf(dialog);
    // The waiter is created before show() so that it cannot miss the bar's Show event.
    VelloraTest::EventWaiter barShown(bar, QEvent::Show);
    dialog.show();
    dialog.updateWorkerProgress(25);
    ASSERT_TRUE(barShown.wait());
    EXPECT_EQ(bar->value(), 50);
    EXPECT_FALSE(VelloraTest::saveScreenshot(dialog).isEmpty());
}

TEST_F(PrintDialogJob, APictureThatCameBeforeExecPrintsAndAccepts)
{
    const PrintInfo info = job();
    const std::shared_ptr<const Vellora::Image> picture = Picture(65535);
    // Kept for the comparison at the end, which shows that whitening the transparent row did not
    // reach the caller's picture.
    const Vellora::Image before(*picture);
    ModalDialogs dialogs;
    // The progress dialog is itself modal and uses up the first answer, which leaves it open for
    // the job to close. One dialog shown in the end therefore means that no message box appeared.
    dialogs.answer(ModalDialogs::leaveOpen());
    // Starts at -1, which is neither Rejected (0) nor Accepted (1), so a result that was never set
    // cannot pass.
    int result = -1;
    {
        PrintDialog dialog(info, nullptr);
        dialog.setRenderedImage(picture);
        result = dialog.exec();
    }
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(printed(), DocumentOf(255, info));
    // The job wrote its own copy.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(picture->data), int(picture->byteSize)),
              QByteArray(reinterpret_cast<const char*>(before.data), int(before.byteSize)));
}

TEST_F(PrintDialogJob, APictureArrivingInTheLoopStartsTheJobWhichPrintsOnce)
{
    const PrintInfo info = job();
    ModalDialogs dialogs;
    int result = -1;
    {
        PrintDialog dialog(info, nullptr);
        // The answer runs inside exec()'s event loop, so the picture arrives while the dialog is
        // already waiting for it.
        dialogs.answer([&](QDialog*) {
            dialog.updateRenderProgress(100);
            EXPECT_EQ(BarOf(dialog)->value(), 33);
            dialog.setRenderedImage(Picture(32768));
            // Later pictures, empty ones too, change nothing: a job prints once.
            dialog.setRenderedImage(Picture(0));
            dialog.setRenderedImage(nullptr);
        });
        result = dialog.exec();
    }
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialogs.shown().size(), 1u);
    // Byte 128 is the first picture's red, 32768 x 255 / 65535 rounded; the second picture would
    // have given 0. printed() also fails if a second job reached the queue.
    EXPECT_EQ(printed(), DocumentOf(128, info));
}

// The printer profile's conversion runs on the print thread too.
TEST_F(PrintDialogJob, ACmykJobPrintsThroughThePrinterProfile)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    PrintInfo info = job();
    // Registering the profile fills in the hash by which the job finds it, so this has to happen
    // before the dialog is given the info.
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(cmyk, Vellora::ColorManager::ColorProfile::User,
                                                       &info.printerProfileHash));
    info.usePrinterProfile = true;
    auto picture = std::make_shared<Vellora::Image>(VelloraTest::NoiseImage(40, 300, 9));
    // Tags the picture as sRGB, so that the conversion has a source profile as well as the
    // printer's.
    picture->colorProfileHash = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    ModalDialogs dialogs;
    // The cast holds because the first modal dialog to appear is the PrintDialog itself.
    dialogs.answer([&](QDialog* dialog) { static_cast<PrintDialog*>(dialog)->setRenderedImage(picture); });
    int result = -1;
    {
        PrintDialog dialog(info, nullptr);
        result = dialog.exec();
    }
    EXPECT_EQ(result, QDialog::Accepted);
    // Only the image's dictionary is checked: the size is kept and the colour space is the
    // four-component one.
    EXPECT_TRUE(printed().contains("/Width 40\n/Height 300\n/ColorSpace /DeviceCMYK\n"));
}

TEST_F(PrintDialogJob, AMissingPictureIsReportedBeforeOrInsideTheLoop)
{
    // Covers both forms of a missing picture: a null pointer set before exec(), and an image
    // without pixels set from inside the loop. Both must end in the same message.
    for (const bool beforeExec : {true, false}) {
        ModalDialogs dialogs;
        int result = -1;
        {
            PrintDialog dialog(job(), nullptr);
            if (beforeExec) {
                dialog.setRenderedImage(nullptr);
                dialogs.answer(ModalDialogs::leaveOpen());
            } else {
                dialogs.answer([&](QDialog*) { dialog.setRenderedImage(std::make_shared<Vellora::Image>()); });
            }
            // Second in the queue, so it goes to the message box that follows the progress dialog.
            dialogs.answer(ModalDialogs::press("OK"));
            result = dialog.exec();
        }
        EXPECT_EQ(result, QDialog::Rejected) << beforeExec;
        ASSERT_EQ(dialogs.shown().size(), 2u) << beforeExec;
        EXPECT_EQ(dialogs.shown()[1].title, "Printing Error");
        EXPECT_EQ(dialogs.shown()[1].text, "Rendered image does not contain any data.");
        EXPECT_EQ(dialogs.unanswered(), 0);
    }
    expectNothingPrinted();
}

TEST_F(PrintDialogJob, CancelBeforeTheLastCheckpointStopsTheJobWithoutAMessage)
{
    // The order matters: 75 comes last because its job prints, and both expectNothingPrinted() and
    // printed() look at all jobs since the server started. With 75 earlier, the rounds after it
    // would fail.
    for (const int at : {0, 25, 50, 75}) {
        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::leaveOpen());
        int result = -1;
        {
            PrintDialog dialog(job(), nullptr);
            dialog.setRenderedImage(Picture(65535));
            // The user presses Cancel right as the job reports `at`.
            WorkerCatcher catcher([&](int amount) {
                if (amount == at)
                    QMetaObject::invokeMethod(CancelButtonOf(dialog), "click", Qt::BlockingQueuedConnection);
            });
            // The job starts in here, which is why a catcher made after setRenderedImage() still
            // sees the worker. The blocking click also needs this loop: the print thread waits
            // until the GUI thread has handled Cancel, so the request is in place before the job
            // goes on to its next step.
            result = dialog.exec();
            // The button stays disabled after the click, also in the round at 75, where the cancel
            // came too late.
            EXPECT_FALSE(CancelButtonOf(dialog)->isEnabled()) << at;
        }
        EXPECT_EQ(dialogs.shown().size(), 1u) << at;
        if (at < 75) {
            EXPECT_EQ(result, QDialog::Rejected) << at;
            expectNothingPrinted();
        } else {
            // Past the last checkpoint the job goes to CUPS.
            EXPECT_EQ(result, QDialog::Accepted) << at;
            EXPECT_FALSE(printed().isEmpty());
        }
    }
}

TEST_F(PrintDialogJob, EscapeAndCloseWhileTheJobRunsOnlyAskItToStop)
{
    // Both semaphores start at zero: `reached` tells the GUI thread that the job has stopped at
    // 25, and `resume` lets the job go on. This keeps the job running for as long as the dialog is
    // being tested.
    QSemaphore reached, resume;
    ModalDialogs dialogs;
    int result = -1;
    {
        PrintDialog dialog(job(), nullptr);
        dialog.setRenderedImage(Picture(65535));
        WorkerCatcher catcher([&](int amount) {
            if (amount == 25) {
                reached.release();
                resume.acquire();
            }
        });
        dialogs.answer([&](QDialog*) {
            // Blocks the GUI thread, so the job must already have been started and must get to 25
            // without help from the event loop; otherwise the test hangs here.
            reached.acquire(); // the job waits at 25 until resumed
            QTest::keyClick(&dialog, Qt::Key_Escape);
            EXPECT_TRUE(dialog.isVisible());
            EXPECT_FALSE(CancelButtonOf(dialog)->isEnabled());
            // Sent as an event of its own so that its flag can be read afterwards. A close event
            // starts out accepted, so finding it not accepted means that the dialog refused it.
            QCloseEvent close;
            QCoreApplication::sendEvent(&dialog, &close);
            EXPECT_FALSE(close.isAccepted());
            EXPECT_TRUE(dialog.isVisible());
            // Comes after the visibility checks, because once the job runs on, it may end and
            // close the dialog at any moment.
            resume.release();
        });
        result = dialog.exec();
    }
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(dialogs.shown().size(), 1u);
    expectNothingPrinted();
}

TEST_F(PrintDialogJob, CancelCloseAndEscapeBeforeAJobRejectAtOnce)
{
    // No picture is set before these run, so there is no worker to wait for and the dialog can end
    // at once.
    const std::vector<std::pair<const char*, std::function<void(PrintDialog&)>>> ways = {
        {"Cancel", [](PrintDialog& dialog) { CancelButtonOf(dialog)->click(); }},
        {"close", [](PrintDialog& dialog) { dialog.close(); }},
        {"Escape", [](PrintDialog& dialog) { QTest::keyClick(&dialog, Qt::Key_Escape); }},
    };
    for (const auto& [name, way] : ways) {
        ModalDialogs dialogs;
        int result = -1;
        {
            PrintDialog dialog(job(), nullptr);
            // The init capture copies the function because C++17 does not let a lambda capture a
            // structured binding by name.
            dialogs.answer([&, way = way](QDialog*) { way(dialog); });
            result = dialog.exec();
            // A picture that comes after all starts nothing.
            dialog.setRenderedImage(Picture(65535));
        }
        EXPECT_EQ(result, QDialog::Rejected) << name;
        EXPECT_EQ(dialogs.shown().size(), 1u) << name;
    }
    // Checked once after all three ways, so it also covers the pictures that came after each
    // dialog had ended.
    expectNothingPrinted();
}

TEST_F(PrintDialogJob, FailuresShowTheirTextUnderPrintingError)
{
    // The print system's refusal, from a real job.
    ASSERT_TRUE(m_server.rejectJobs(CupsServer::RawQueue)) << m_server.why().toStdString();
    ModalDialogs dialogs;
    // The answers are used in order: the progress dialog is left open until the job fails, then
    // the message box is closed with OK.
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::press("OK"));
    int result = -1;
    {
        PrintDialog dialog(job(), nullptr);
        dialog.setRenderedImage(Picture(65535));
        result = dialog.exec();
    }
    EXPECT_EQ(result, QDialog::Rejected);
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[1].className, "QMessageBox");
    EXPECT_EQ(dialogs.shown()[1].title, "Printing Error");
    // Only a fragment is compared, as the rest of the sentence is the print system's own wording.
    EXPECT_TRUE(dialogs.shown()[1].text.contains("not accepting jobs")) << dialogs.shown()[1].text.toStdString();
    expectNothingPrinted();

    // An error with an empty text is a cancel: no message.
    ModalDialogs quiet;
    quiet.answer(ModalDialogs::leaveOpen());
    {
        PrintDialog dialog(job(), nullptr);
        // A zero timer fires once exec()'s loop runs, so the error arrives while the dialog is
        // open. No picture was set, so no real job can interfere.
        QTimer::singleShot(0, &dialog, [&] { dialog.error(QString()); });
        result = dialog.exec();
    }
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_EQ(quiet.shown().size(), 1u);
}
