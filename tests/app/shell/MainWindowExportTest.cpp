// File > "Export Image...", "&Export Image As...", "Export Graph Image..."
// and "Batch Process Images..." on the window as the program builds it: real
// file dialogs, settings dialogs, "Rendering" and write progress, answered in
// the order they show; the files read back with ImageMagick's identify.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>

#include <functional>

#include "tests/app/shell/MainWindowFixture.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TestEnvironment.h"

using VelloraTest::ModalDialogs;

namespace {

const QString JPEGFilter = QStringLiteral("JPEG image (*.jpg *.jpeg)");
const QString PNGFilter = QStringLiteral("PNG image (*.png)");

// What the file dialog showed when it opened.
struct FileDialogSeen {
    QString title;
    QString filter;
    QString directory;
    QString name;
};

class MainWindowExport : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override
    {
        if (Fixtures::toolPath("identify").isEmpty())
            GTEST_SKIP() << "ImageMagick is not installed (tools/install-deps.sh installs it)";
        ASSERT_TRUE(openPictureIntoRender(writePicture("source.png")));
        folder = VelloraTest::temporaryRoot() + "/exports";
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    QAction* entry(const QString& text) const { return VelloraTest::MenuEntry(window.get(), "&File", text); }

    // The file dialog notes what it shows, then chooses `path` with `filter` selected.
    ModalDialogs::Answer fileDialog(const QString& path, const QString& filter = QString())
    {
        return [this, path, filter](QDialog* dialog) {
            auto* files = qobject_cast<QFileDialog*>(dialog);
            if (files) {
                const auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                seen.push_back({files->windowTitle(), files->selectedNameFilter(), files->directory().absolutePath(),
                                name ? name->text() : QString()});
                if (!filter.isEmpty())
                    files->selectNameFilter(filter);
            }
            if (path.isEmpty())
                dialog->reject();
            else
                ModalDialogs::chooseFile(path)(dialog);
        };
    }

    // The settings dialog's "Export", then "Rendering" and the write progress run on.
    void answerExport()
    {
        dialogs.answer(ModalDialogs::press("Export"));
        dialogs.answer(ModalDialogs::leaveOpen());
        dialogs.answer(ModalDialogs::leaveOpen());
    }

    static QString format(const QString& path)
    {
        QByteArray out;
        Fixtures::run(Fixtures::toolPath("identify"), {"-format", "%m %wx%h", path}, &out);
        return QString::fromUtf8(out).trimmed();
    }

    QStringList shownSince(std::size_t first) const
    {
        QStringList titles;
        for (std::size_t i = first; i < dialogs.shown().size(); ++i)
            titles << dialogs.shown()[i].className + ": " + dialogs.shown()[i].title;
        return titles;
    }

    QString folder;
    std::vector<FileDialogSeen> seen;
};

} // namespace

TEST_F(MainWindowExport, FileMenuOffersTheOutputsBetweenSaveAsAndQuit)
{
    QStringList entries;
    for (QAction* action : VelloraTest::TopMenu(window.get(), "&File")->actions())
        entries << (action->isSeparator() ? "----" : action->text());
    EXPECT_EQ(entries, (QStringList{"&New", "&Open", "&Save", "Save As...", "----", "Export Image...",
                                    "&Export Image As...", "Batch Process Images...", "Export Graph Image...", "----",
                                    "Preferences...", "----", "Print...", "----", "&Quit"}));
    EXPECT_EQ(entry("Export Image...")->shortcut(), QKeySequence("Ctrl+E"));
    EXPECT_EQ(entry("&Export Image As...")->shortcut(), QKeySequence("Shift+Ctrl+E"));
    EXPECT_EQ(entry("Batch Process Images...")->shortcut(), QKeySequence("Ctrl+Shift+B"));
    EXPECT_TRUE(entry("Export Graph Image...")->shortcut().isEmpty());
    EXPECT_EQ(entry("Print...")->shortcut(), QKeySequence(QKeySequence::Print));
}

// The first "Export Image..." is an "Export As"; after it the entry names
// the file, and the next one writes it again with the stored settings and
// without any question.
TEST_F(MainWindowExport, FirstExportAsksThenTheEntryRewritesTheSameFileWithoutDialogs)
{
    const QString a = folder + "/a.jpg";
    dialogs.answer(fileDialog(a, JPEGFilter));
    answerExport();
    entry("Export Image...")->trigger();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Export Image");
    EXPECT_EQ(seen[0].filter, PNGFilter) << "nothing exported yet";
    EXPECT_EQ(shownSince(0), (QStringList{"QFileDialog: Export Image", "ExportJPEGDialog: JPEG Settings",
                                          "RenderDialog: Rendering", "QProgressDialog: Export JPEG"}));
    EXPECT_EQ(format(a), "JPEG 64x48");
    QAction* again = entry("Export image a.jpg");
    ASSERT_NE(again, nullptr) << "the entry names the file";
    EXPECT_EQ(again->shortcut(), QKeySequence("Ctrl+E"));
    EXPECT_EQ(window->lastExportFilePath(), a);

    ASSERT_TRUE(QFile::remove(a));
    const std::size_t before = dialogs.shown().size();
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::leaveOpen());
    again->trigger();
    EXPECT_EQ(shownSince(before), (QStringList{"RenderDialog: Rendering", "QProgressDialog: Export JPEG"}));
    EXPECT_EQ(format(a), "JPEG 64x48");
    EXPECT_EQ(again->text(), "Export image a.jpg");
    EXPECT_EQ(seen.size(), 1u);
}

// The name decides the format: a PNG name is corrected to ".png" (asked
// when that file exists), any letter case of a JPEG suffix is JPEG.
TEST_F(MainWindowExport, TheNameDecidesTheFormatAndPNGNamesAreCorrected)
{
    struct Case {
        const char* typed;
        const char* filter;
        const char* existing; // a file already there, replaced only on Yes
        const char* answer;   // to the replace question
        const char* written;
        const char* expected;
    };
    const Case cases[] = {
        {"picture", "PNG image (*.png)", nullptr, nullptr, "picture.png", "PNG 64x48"},
        {"picture.bmp", "PNG image (*.png)", "picture.png", "Yes", "picture.png", "PNG 64x48"},
        {"photo.bmp", "PNG image (*.png)", "photo.png", "No", "photo.png", "kept"},
        {"picture.JPG", "PNG image (*.png)", nullptr, nullptr, "picture.JPG", "JPEG 64x48"},
        {"scan.TIFF", "JPEG image (*.jpg *.jpeg)", nullptr, nullptr, "scan.TIFF", "TIFF 64x48"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.existing) {
            QFile old(folder + "/" + c.existing);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("kept");
        }
        const std::size_t before = dialogs.shown().size();
        dialogs.answer(fileDialog(folder + "/" + c.typed, c.filter));
        if (c.answer)
            dialogs.answer(ModalDialogs::press(c.answer));
        if (QString(c.expected) != "kept")
            answerExport();
        entry("&Export Image As...")->trigger();
        const QString written = folder + "/" + c.written;
        if (QString(c.expected) == "kept") {
            QFile kept(written);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), "kept");
            EXPECT_EQ(shownSince(before).size(), 2);
            continue;
        }
        EXPECT_EQ(format(written), c.expected);
        EXPECT_EQ(window->lastExportFilePath(), written);
        EXPECT_EQ(dialogs.unanswered(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "/picture"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/picture.bmp"));
}

// With nothing wired to the render node there is nothing to export: both
// entries say so at once, before a file name or a setting is asked for, and
// "Export Image..." does not touch its last file.
TEST_F(MainWindowExport, NothingConnectedToTheRenderNodeIsSaidAtOnce)
{
    const QString a = folder + "/a.png";
    dialogs.answer(fileDialog(a, PNGFilter));
    answerExport();
    entry("&Export Image As...")->trigger();
    ASSERT_EQ(window->lastExportFilePath(), a);
    const std::vector<unsigned char> written = VelloraTest::ReadFileBytes(a);

    NodeNetwork::Graph* graph = window->nodeGraph();
    ASSERT_TRUE(graph->disconnectNodes({graph->findNodeById(window->graphDirector()->renderNodeId())}));
    for (const char* name : {"&Export Image As...", "Export image a.png"}) {
        SCOPED_TRACE(name);
        const std::size_t before = dialogs.shown().size();
        dialogs.answer(ModalDialogs::pressAfterScreenshot("OK", name[0] == '&' ? "as" : "again"));
        entry(name)->trigger();
        ASSERT_EQ(shownSince(before), QStringList{"QMessageBox: Export Unavailable"});
        EXPECT_EQ(dialogs.shown().back().text, "You must have an image connected to the \"Render\" node to export.");
    }
    EXPECT_EQ(VelloraTest::ReadFileBytes(a), written);
    EXPECT_EQ(window->lastExportFilePath(), a);
}

// Only a file that was written becomes the target of "Export Image...": an
// export that failed (here on a full disk, which its box names) leaves the
// last one in place.
TEST_F(MainWindowExport, AFailedExportDoesNotBecomeTheLastExport)
{
    REQUIRE_SMALL_FILE_SYSTEM(disk, "small", 4096);
    ASSERT_TRUE(VelloraTest::WriteFileBytes(disk.path() + "/filler", std::vector<unsigned char>(4096, 'f')));
    const QString a = folder + "/a.jpg";
    dialogs.answer(fileDialog(a, JPEGFilter));
    answerExport();
    entry("&Export Image As...")->trigger();
    ASSERT_EQ(window->lastExportFilePath(), a);

    const std::size_t before = dialogs.shown().size();
    dialogs.answer(fileDialog(disk.path() + "/b.png", PNGFilter));
    answerExport();
    dialogs.answer(ModalDialogs::press("OK"));
    entry("&Export Image As...")->trigger();
    ASSERT_EQ(shownSince(before), (QStringList{"QFileDialog: Export Image", "ExportPNGDialog: PNG Settings",
                                               "RenderDialog: Rendering", "QProgressDialog: Export PNG",
                                               "QMessageBox: Export Failed"}));
    EXPECT_EQ(dialogs.shown().back().text, "Unable to save to file system. There is not enough free space on the "
                                           "disk. Please make some space available and then try again.");
    EXPECT_FALSE(QFileInfo::exists(disk.path() + "/b.png"));
    EXPECT_EQ(window->lastExportFilePath(), a);
    EXPECT_NE(entry("Export image a.jpg"), nullptr);
}

// The next "Export As" opens on the last export, its format's filter
// selected; cancelling the settings dialog changes nothing; opening another
// project forgets the export.
TEST_F(MainWindowExport, TheLastExportIsOfferedUntilAnotherProjectOpens)
{
    const QString a = folder + "/a.jpg";
    dialogs.answer(fileDialog(a, JPEGFilter));
    answerExport();
    entry("&Export Image As...")->trigger();
    ASSERT_EQ(format(a), "JPEG 64x48");

    dialogs.answer(fileDialog(folder + "/b.png", PNGFilter));
    dialogs.answer(ModalDialogs::press("Cancel"));
    entry("&Export Image As...")->trigger();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].filter, JPEGFilter);
    EXPECT_EQ(QDir(seen[1].directory), QDir(folder));
    EXPECT_EQ(seen[1].name, "a.jpg");
    EXPECT_FALSE(QFileInfo::exists(folder + "/b.png"));
    EXPECT_EQ(window->lastExportFilePath(), a);
    ASSERT_NE(entry("Export image a.jpg"), nullptr);

    // A cancelled file dialog changes nothing either.
    dialogs.answer(fileDialog(QString()));
    entry("&Export Image As...")->trigger();
    EXPECT_EQ(window->lastExportFilePath(), a);

    // Saved, then opened again as "another" project.
    const QString project = folder + "/project.vellora";
    dialogs.answer(ModalDialogs::chooseFile(project));
    dialogs.answer(ModalDialogs::leaveOpen());
    entry("Save As...")->trigger();
    ASSERT_TRUE(QFileInfo::exists(project));
    ASSERT_EQ(window->lastExportFilePath(), a);
    dialogs.answer(ModalDialogs::chooseFile(project));
    entry("&Open")->trigger();
    ASSERT_EQ(window->currentFilePath(), project);
    EXPECT_TRUE(window->lastExportFilePath().isEmpty());
    ASSERT_NE(entry("Export Image..."), nullptr);
    EXPECT_EQ(entry("Export image a.jpg"), nullptr);

    // "Export Image..." asks again, on an empty path with the PNG filter.
    const std::size_t asked = seen.size();
    dialogs.answer(fileDialog(QString()));
    entry("Export Image...")->trigger();
    ASSERT_EQ(seen.size(), asked + 1);
    EXPECT_EQ(seen.back().filter, PNGFilter);
    EXPECT_TRUE(seen.back().name.isEmpty());
}

// The graph picture's path is kept as soon as it is chosen, also when the
// settings dialog is then cancelled, and used as typed (a name without a
// suffix stays so); a cancelled file dialog changes nothing; another
// document forgets it.
TEST_F(MainWindowExport, TheGraphPicturePathIsKeptFromTheFileDialogOn)
{
    QAction* graphImage = entry("Export Graph Image...");
    ASSERT_TRUE(graphImage);
    const QString path = folder + "/graph";

    dialogs.answer(fileDialog(QString()));
    graphImage->trigger();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].title, "Export Graph Image");
    EXPECT_EQ(seen[0].filter, PNGFilter);
    EXPECT_TRUE(seen[0].name.isEmpty());
    EXPECT_TRUE(window->lastGraphImageFilePath().isEmpty());

    dialogs.answer(fileDialog(path));
    dialogs.answer(ModalDialogs::press("Cancel"));
    graphImage->trigger();
    EXPECT_EQ(shownSince(1),
              (QStringList{"QFileDialog: Export Graph Image", "ExportGraphDialog: Export Graph Settings"}));
    EXPECT_EQ(window->lastGraphImageFilePath(), path);
    EXPECT_FALSE(QFileInfo::exists(path));

    dialogs.answer(fileDialog(QString()));
    graphImage->trigger();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(QDir(seen[2].directory), QDir(folder));
    EXPECT_EQ(seen[2].name, "graph");
    EXPECT_EQ(window->lastGraphImageFilePath(), path);

    dialogs.answer(fileDialog(path));
    dialogs.answer(ModalDialogs::press("Export"));
    graphImage->trigger();
    EXPECT_EQ(dialogs.unanswered(), 0);
    EXPECT_TRUE(format(path).startsWith("PNG ")) << format(path).toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"graph"});

    window->undoHistory().clear();
    window->newFile();
    EXPECT_TRUE(window->lastGraphImageFilePath().isEmpty());
}

// Batch processing needs a node that can take the inputs, of either kind;
// without one a box says so and no dialog is built.
TEST_F(MainWindowExport, BatchProcessingIsOfferedOnlyWithAnImageOpenNode)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString shown;
    };
    const QString unavailable = "QMessageBox: Batch Processing Unavailable";
    const Case cases[] = {
        {"an image open node", [] {}, "BatchProcessImagesDialog: Batch Process Images"},
        {"a new document",
         [this] {
             window->undoHistory().clear();
             window->newFile();
         },
         unavailable},
        {"a raw image open node",
         [this] {
             const QPointF at(-200, 0);
             window->graphDirector()->addNode("quorvane.core.node.rawimageopen", &at);
         },
         "BatchProcessImagesDialog: Batch Process Images"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const std::size_t before = dialogs.shown().size();
        dialogs.answer(ModalDialogs::reject());
        entry("Batch Process Images...")->trigger();
        ASSERT_EQ(shownSince(before), QStringList{c.shown});
        if (c.shown == unavailable) {
            EXPECT_EQ(dialogs.shown().back().text,
                      "You must have a \"Image Open\" or \"Raw Image Open\" node in your graph.");
        }
    }
}

// The window may go while the graph picture's or the batch dialog is up (the
// application quitting): the dialog goes with it and nothing of the window
// is touched afterwards.
TEST_F(MainWindowExport, TheWindowMayGoWhileTheGraphPictureOrBatchDialogIsUp)
{
    struct Case {
        const char* entry;
        bool fileDialogFirst;
    };
    const Case cases[] = {{"Export Graph Image...", true}, {"Batch Process Images...", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        if (!window) {
            window = std::make_unique<MainWindow>(new XmlGraphState, plugins, nullptr);
            ASSERT_TRUE(openPictureIntoRender(writePicture("source.png")));
        }
        bool gone = false;
        QObject::connect(window.get(), &QObject::destroyed, [&] { gone = true; });
        if (c.fileDialogFirst)
            dialogs.answer(ModalDialogs::chooseFile(folder + "/graph.png"));
        dialogs.answer([this](QDialog*) { window.release()->deleteLater(); });
        entry(c.entry)->trigger();
        EXPECT_TRUE(gone);
        EXPECT_EQ(dialogs.unanswered(), 0);
    }
    EXPECT_FALSE(QFileInfo::exists(folder + "/graph.png"));
}
