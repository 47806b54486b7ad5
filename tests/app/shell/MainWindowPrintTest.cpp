// File > "Print..." on the window as the program builds it, against the
// test's own CUPS server (never the machine's): without a picture on the
// render node the first box comes whatever the printers, without a queue the
// second, and with both the print settings dialog runs; a job printed from it
// carries the project's file name; the window may go while it is up.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <functional>

#include "tests/app/print/PrintFixtures.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/support/CupsServer.h"
#include "tests/support/Screenshots.h"

using VelloraTest::CupsServer;
using VelloraTest::ModalDialogs;

namespace {

const QString NothingPrintable =
    "You must have an image made up of at least one pixel connected to the \"Render\" node to print.";
const QString NoPrinters = "No printers detected.";

class MainWindowPrint : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override { VelloraTest::SpoolFolder(); }

    QAction* printEntry() const { return VelloraTest::MenuEntry(window.get(), "&File", "Print..."); }

    CupsServer server;
};

} // namespace

// The printable test comes first: a document without a picture gets its box
// with and without printers.
TEST_F(MainWindowPrint, TheBoxesSayWhatIsMissingPictureFirst)
{
    ASSERT_TRUE(server.start(false)) << server.why().toStdString();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString shown; // class: title
        QString text;  // of a box
    };
    const Case cases[] = {
        {"no picture, no queue", [] {}, "QMessageBox: Printing Unavailable", NothingPrintable},
        {"a picture, no queue",
         [this] { ASSERT_TRUE(openPictureIntoRender(writePicture("source.png"))); },
         "QMessageBox: Printing Unavailable", NoPrinters},
        {"a picture and a queue",
         [this] { ASSERT_TRUE(server.addRawQueue(CupsServer::RawQueue)) << server.why().toStdString(); },
         "PrintSettingsDialog: Print Settings", QString()},
        {"a queue, no picture",
         [this] {
             window->undoHistory().clear();
             window->newFile();
         },
         "QMessageBox: Printing Unavailable", NothingPrintable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        if (HasFatalFailure())
            return;
        const std::size_t before = dialogs.shown().size();
        dialogs.answer([&c](QDialog* dialog) {
            VelloraTest::saveScreenshot(*dialog, QString(c.name).replace(", ", "-").replace(' ', '-'));
            dialog->reject();
        });
        printEntry()->trigger();
        ASSERT_EQ(dialogs.shown().size(), before + 1);
        const ModalDialogs::Shown& shown = dialogs.shown().back();
        EXPECT_EQ(shown.className + ": " + shown.title, c.shown);
        EXPECT_EQ(shown.text, c.text);
    }
    EXPECT_TRUE(server.jobs().empty());
}

// The dialog gets the file name of the project (no folder) as the document's
// name, which titles the job.
TEST_F(MainWindowPrint, AJobFromASavedProjectIsTitledWithItsFileName)
{
    ASSERT_TRUE(server.start(false)) << server.why().toStdString();
    ASSERT_TRUE(server.addRawQueue(CupsServer::RawQueue)) << server.why().toStdString();
    ASSERT_TRUE(openPictureIntoRender(writePicture("source.png")));
    const QString project = VelloraTest::temporaryRoot() + "/portrait.vellora";
    dialogs.answer(ModalDialogs::chooseFile(project));
    dialogs.answer(ModalDialogs::leaveOpen());
    VelloraTest::MenuEntry(window.get(), "&File", "Save As...")->trigger();
    ASSERT_EQ(window->currentFilePath(), project);

    const std::size_t before = dialogs.shown().size();
    dialogs.answer(ModalDialogs::press("Print"));
    dialogs.answer(ModalDialogs::leaveOpen());
    printEntry()->trigger();
    ASSERT_EQ(dialogs.shown().size(), before + 2);
    EXPECT_EQ(dialogs.shown()[before].title, "Print Settings");
    EXPECT_EQ(dialogs.shown()[before + 1].title, "Printing");

    const std::vector<CupsServer::Job> jobs = server.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(server.waitForJob(jobs[0].id).state, CupsServer::Completed);
    EXPECT_EQ(jobs[0].title, "Vellora - portrait.vellora");
    EXPECT_EQ(jobs[0].printer, CupsServer::RawQueue);
    EXPECT_TRUE(server.output(CupsServer::RawQueue).startsWith("%PDF-1.3"));
}

// The window may go while the print settings are up (the application
// quitting): the dialog and its render go with it, nothing is printed and
// nothing of the window is touched afterwards.
TEST_F(MainWindowPrint, TheWindowMayGoWhileThePrintSettingsAreUp)
{
    ASSERT_TRUE(server.start(false)) << server.why().toStdString();
    ASSERT_TRUE(server.addRawQueue(CupsServer::RawQueue)) << server.why().toStdString();
    ASSERT_TRUE(openPictureIntoRender(writePicture("source.png")));
    bool gone = false;
    QObject::connect(window.get(), &QObject::destroyed, [&] { gone = true; });
    dialogs.answer([this](QDialog*) { window.release()->deleteLater(); });
    printEntry()->trigger();
    EXPECT_TRUE(gone);
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Print Settings");
    EXPECT_TRUE(server.jobs().empty());
}
