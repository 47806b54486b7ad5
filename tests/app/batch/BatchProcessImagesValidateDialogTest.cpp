// The "Adding Images..." dialog with its worker on a real thread: what it
// accepts and in which order, the "Skipped Files" report with its exact texts,
// and cancelling. Its modal loops are answered with VelloraTest::ModalDialogs;
// the meta types its queued results need are registered by LoadPlugins, as at
// start-up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>

#include "app/engine/Plugins.h"
#include "app/batch/BatchProcessImagesValidateDialog.h"
#include "app/host/LoadPlugins.h"
#include "app/widgets/ProgressBar.h"
#include "tests/support/DngWriter.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"

namespace {

using VelloraTest::ModalDialogs;
using VelloraTest::temporaryRoot;

class BatchValidationDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        static Plugins plugins;
        static const bool loaded = [] {
            LoadPlugins(nullptr, plugins);
            return true;
        }();
        (void)loaded;
        parent.resize(900, 700);
        parent.show();
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = temporaryRoot() + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            ADD_FAILURE() << "cannot write " << path.toStdString();
        return path;
    }

    QString png(const QString& name) { return writeFile(name, QByteArray::fromHex("89504e470d0a1a0a")); }
    QString jpeg(const QString& name) { return writeFile(name, QByteArray::fromHex("ffd8ffe000104a46")); }
    QString missing(const QString& name) { return temporaryRoot() + QLatin1Char('/') + name; }
    QString dng(const QString& name)
    {
        const QString path = temporaryRoot() + QLatin1Char('/') + name;
        EXPECT_TRUE(VelloraTest::WriteDngFile(path, VelloraTest::DngOptions()));
        return path;
    }

    QWidget parent;
};

// What the report showed, read while it was open.
struct Report {
    QString title;
    QString text;
    QString informativeText;
    QString detailedText;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    int width = 0;
    int barValue = -1;
    QPoint centre;
    QPoint parentCentre;
};

// Reads the report, saves its pictures (with and without the list), presses OK.
ModalDialogs::Answer readReport(Report& report, const QString& screenshot = QString())
{
    return [&report, screenshot](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        if (!box) {
            dialog->reject();
            return;
        }
        report.title = box->windowTitle();
        report.text = box->text();
        report.informativeText = box->informativeText();
        report.detailedText = box->detailedText();
        report.icon = box->icon();
        report.buttons = box->standardButtons();
        report.width = box->width();
        if (auto* bar = box->parentWidget()->findChild<ProgressBar*>())
            report.barValue = bar->value();
        report.centre = box->geometry().center();
        report.parentCentre = box->parentWidget()->geometry().center();
        if (!screenshot.isEmpty()) {
            VelloraTest::saveScreenshot(*box, screenshot);
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::ActionRole) {
                    button->click(); // "Show Details..."
                    VelloraTest::saveScreenshot(*box, screenshot + "-details");
                }
            }
        }
        box->button(QMessageBox::Ok)->click();
    };
}

TEST_F(BatchValidationDialog, LooksAsAddingImages)
{
    BatchProcessImagesValidateDialog dialog({png("a.png")}, true, true, &parent);
    EXPECT_EQ(dialog.windowTitle(), "Adding Images...");
    EXPECT_EQ(dialog.labelText(), "Adding Images...");
    EXPECT_EQ(dialog.minimumWidth(), 640);
    EXPECT_EQ(dialog.minimum(), 0);
    EXPECT_EQ(dialog.maximum(), 100);
    EXPECT_FALSE(dialog.autoClose());
    EXPECT_FALSE(dialog.autoReset());
    EXPECT_EQ(dialog.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    auto* cancel = dialog.findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), "Cancel");
    auto* bar = dialog.findChild<ProgressBar*>();
    ASSERT_NE(bar, nullptr);

    // Shown as the examination shows it, a third of the way; never run.
    VelloraTest::EventWaiter barShown(bar, QEvent::Show);
    dialog.show();
    dialog.setValue(33);
    ASSERT_TRUE(barShown.wait());
    VelloraTest::saveScreenshot(dialog);
}

TEST_F(BatchValidationDialog, NothingToAddAcceptsSilently)
{
    ModalDialogs dialogs;
    dialogs.answer(ModalDialogs::leaveOpen());
    BatchProcessImagesValidateDialog dialog({}, true, true, &parent);
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog.validFiles().empty());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Adding Images...");
}

// Results are recorded in path order although each one moves a modal bar,
// which runs the events of the results behind it.
TEST_F(BatchValidationDialog, AThousandFilesKeepTheirOrder)
{
    const QString a = png("a.png");
    const QString b = jpeg("b.jpg");
    const QString c = writeFile("c.tif", QByteArray::fromHex("49492a0008000000"));
    QStringList files;
    QStringList expectedRefused;
    std::vector<BatchProcessImagesValidateDialog::ValidFile> expected;
    for (int i = 0; i < 1000; ++i) {
        switch (i % 4) {
        case 0:
            files << a;
            expected.push_back({a, ResourceEngine::PNGFile});
            break;
        case 1:
            files << b;
            expected.push_back({b, ResourceEngine::JPEGFile});
            break;
        case 2:
            files << c;
            expected.push_back({c, ResourceEngine::TIFFFile});
            break;
        default:
            files << missing(QStringLiteral("gone-%1.png").arg(i));
            expectedRefused << files.back() + ": The file does not exist.";
        }
    }
    ModalDialogs dialogs;
    dialogs.answer(ModalDialogs::leaveOpen());
    Report report;
    dialogs.answer(readReport(report));
    BatchProcessImagesValidateDialog dialog(files, true, true, &parent);
    // As after four seconds of a long examination: from the first result on,
    // each move of the bar runs the events waiting behind it.
    dialog.setMinimumDuration(0);
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);

    const std::vector<BatchProcessImagesValidateDialog::ValidFile> valid = dialog.validFiles();
    ASSERT_EQ(valid.size(), expected.size());
    for (std::size_t i = 0; i < valid.size(); ++i) {
        EXPECT_EQ(valid[i].filePath, expected[i].filePath) << i;
        EXPECT_EQ(valid[i].format, expected[i].format) << i;
    }
    EXPECT_EQ(report.detailedText, expectedRefused.join('\n'));
    EXPECT_EQ(report.informativeText,
              "250 files could not be opened or are not supported images.\n\nSee below for a complete list.");
}

TEST_F(BatchValidationDialog, ReportsWhatWasSkipped)
{
    const QString picture = png("picture.png");
    const QString camera = dng("camera.dng");
    const QString camera2 = dng("camera2.dng");
    const QString gone1 = missing("gone1.png");
    const QString gone2 = missing("gone2.jpg");
    // Each refused file is listed with its reason.
    const auto gone = [](const QString& path) { return path + ": The file does not exist."; };
    const auto needsOpen = [](const QString& path) { return path + ": It needs an \"Image Open\" node."; };
    const auto needsRaw = [](const QString& path) { return path + ": It needs a \"Raw Image Open\" node."; };
    using Skipped = std::vector<BatchProcessImagesValidateDialog::SkippedFile>;
    const Skipped walked = {{"/in/fifo", "a FIFO, not a regular file"},
                            {"/in/gone.png", "a link that leads to nothing"}};
    const struct {
        const char* what;
        QStringList files;
        bool standard;
        bool raw;
        Skipped skipped;
        QString informativeText;
        QStringList details;
        int accepted;
    } cases[] = {
        {"two unavailable, one image without its node",
         {gone1, picture, gone2},
         false,
         true,
         {},
         "2 files could not be opened or are not supported images.\n\n"
         "One file requires at least one \"Image Open\" node in your graph.\n\n"
         "See below for a complete list.",
         {gone(gone1), gone(gone2), needsOpen(picture)},
         0},
        {"one unavailable",
         {picture, gone1, camera},
         true,
         true,
         {},
         "One file could not be opened or is not a supported image.\n\nSee below for a complete list.",
         {gone(gone1)},
         2},
        {"both kinds without their nodes",
         {camera, picture, camera2},
         false,
         false,
         {},
         "One file requires at least one \"Image Open\" node in your graph.\n\n"
         "2 files require at least one \"Raw Image Open\" node in your graph.\n\n"
         "See below for a complete list.",
         {needsOpen(picture), needsRaw(camera), needsRaw(camera2)},
         0},
        {"one camera file without its node",
         {picture, camera},
         true,
         false,
         {},
         "One file requires at least one \"Raw Image Open\" node in your graph.\n\nSee below for a complete list.",
         {needsRaw(camera)},
         1},
        // What a folder walk left out comes last, each with its reason.
        {"left out by the walk, one unavailable",
         {gone1, picture},
         true,
         true,
         walked,
         "One file could not be opened or is not a supported image.\n\n"
         "2 items found in the added folders could not be added.\n\n"
         "See below for a complete list.",
         {gone(gone1), "/in/fifo: a FIFO, not a regular file", "/in/gone.png: a link that leads to nothing"},
         1},
        {"only left out by the walk",
         {},
         true,
         true,
         {walked[0]},
         "One item found in the added folders could not be added.\n\nSee below for a complete list.",
         {"/in/fifo: a FIFO, not a regular file"},
         0},
    };
    bool first = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::leaveOpen());
        Report report;
        dialogs.answer(readReport(report, first ? QStringLiteral("skipped") : QString()));
        first = false;
        BatchProcessImagesValidateDialog dialog(c.files, c.standard, c.raw, &parent);
        dialog.setSkippedFiles(c.skipped);
        ASSERT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(int(dialog.validFiles().size()), c.accepted);
        ASSERT_EQ(dialogs.shown().size(), 2u);
        EXPECT_EQ(dialogs.shown()[1].title, "Skipped Files");
        EXPECT_EQ(report.title, "Skipped Files");
        EXPECT_EQ(report.text, "Some files were skipped");
        EXPECT_EQ(report.informativeText, c.informativeText);
        EXPECT_EQ(report.detailedText, c.details.join('\n'));
        EXPECT_EQ(report.icon, QMessageBox::Warning);
        EXPECT_EQ(report.buttons, QMessageBox::Ok);
        EXPECT_GE(report.width, 640);
        EXPECT_EQ(report.barValue, 100);
        // Centred up to the halving of odd sizes.
        EXPECT_LE((report.centre - report.parentCentre).manhattanLength(), 4);
    }
}

// Cancel, Escape and closing the window end the dialog at once; destroying
// it stops the worker before its next file instead of waiting for them all.
TEST_F(BatchValidationDialog, CancellingRejectsAtOnce)
{
    const QStringList many = QVector<QString>(200000, png("a.png")).toList();
    const struct {
        const char* how;
        ModalDialogs::Answer answer;
    } cases[] = {
        {"Cancel", ModalDialogs::press("Cancel")},
        {"Escape", ModalDialogs::key(Qt::Key_Escape)},
        {"close", [](QDialog* dialog) { dialog->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ModalDialogs dialogs;
        dialogs.answer(c.answer);
        auto dialog = std::make_unique<BatchProcessImagesValidateDialog>(many, true, true, &parent);
        EXPECT_EQ(dialog->exec(), QDialog::Rejected);
        EXPECT_LT(dialog->validFiles().size(), std::size_t(many.size()));
        dialog.reset();
        EXPECT_EQ(dialogs.shown().size(), 1u);
    }
}

} // namespace
