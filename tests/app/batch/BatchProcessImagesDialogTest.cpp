// The batch dialog's "Images" tab and its "Batch Process" button (offscreen)
// on a live graph of the real core plug-in's nodes (Image Open -> render):
// what is built and read from the settings, inputs added through the real
// validation dialog (by directory, by chooser, by drop), removal, and the
// checks and questions before a batch, answered through ModalDialogs.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTextCodec>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <utility>

#include "app/engine/PixelNodeEngine.h"
#include "app/batch/BatchProcessImagesDialog.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"
#include "app/batch/NameBuilderWidget.h"
#include "core/image/Platform.h"
#include "tests/app/batch/BatchDialogFixtures.h"
#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/app/export/GraphPictureFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Privileges.h"
#include "tests/support/Screenshots.h"
#include "tests/support/SocketFile.h"

using VelloraTest::Gate;
using VelloraTest::LiveGraph;
using VelloraTest::ModalDialogs;
using VelloraTest::temporaryRoot;

using VelloraTest::BatchDialog;
using VelloraTest::Box;
using VelloraTest::finishBatch;
using VelloraTest::ImagesTab;
using VelloraTest::noteAndPress;
using VelloraTest::OutName;
using VelloraTest::SameName;
using VelloraTest::Titles;

// With no settings stored by the test, the dialog has to come up on its built-in defaults. The
// checks go from the frame inwards: tabs, window flags, button box, input list, output area, then
// the values the output fields start with.
TEST_F(BatchDialog, BuiltWithImagesTabFirstAndDefaults)
{
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    auto* tabs = dialog->findChild<QTabWidget*>();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("Images"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("Graph"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Batch Process Images"));
    EXPECT_EQ(dialog->minimumSize(), QSize(900, 640));
    // The mask keeps four hints and the comparison names two of them, so this also demands that
    // the close button and the context help button are off. Other flags of the window are masked
    // out and may change freely.
    EXPECT_EQ(dialog->windowFlags() & (Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                       Qt::WindowContextHelpButtonHint),
              Qt::WindowTitleHint | Qt::WindowSystemMenuHint);

    // The texts are gathered and sorted, so the comparison depends on which buttons exist and not
    // on the order the button box returns them in.
    QStringList buttons;
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
        buttons << button->text();
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Batch Process", "Cancel"}));

    EXPECT_TRUE(tab.button("Add Images...")->isEnabled());
    EXPECT_TRUE(tab.button("Add Directory...")->isEnabled());
    // Nothing is selected in an empty list, so there is nothing Remove could act on.
    EXPECT_FALSE(tab.button("Remove")->isEnabled());
    EXPECT_TRUE(tab.view->acceptDrops());
    EXPECT_EQ(tab.view->dragDropMode(), QAbstractItemView::DropOnly);
    EXPECT_EQ(tab.view->columnWidth(2), 180);
    EXPECT_EQ(tab.view->columnWidth(3), 180);

    // Found by object name, so renaming the scroll area breaks this lookup. The assertion stops
    // the test before the null pointer would be followed on the next line.
    auto* output = dialog->findChild<QScrollArea*>(QStringLiteral("batchdialog_imagestab_outputscrollarea"));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->widget()->objectName(), QStringLiteral("batchdialog_imagestab_outputscrollarea_widget"));
    EXPECT_EQ(qobject_cast<QSplitter*>(tabs->widget(0))->styleSheet(), QStringLiteral("QSplitter { padding: 10px; }"));

    EXPECT_EQ(tab.directory->text(), Vellora::Platform::UserPictureDirectory());
    EXPECT_EQ(tab.format->currentText(), QStringLiteral("JPEG"));
    EXPECT_EQ(tab.panelsShown(), QStringList{"JPEG"});
    // A list without rows counts as loaded, so waiting for thumbnails on an empty dialog ends at
    // once.
    EXPECT_TRUE(VelloraTest::AllLoaded(*tab.model));

    dialog->resize(900, 640);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));
    EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, QStringLiteral("images-tab-empty")).isEmpty());
}

// Two round trips through QSettings. Values written by hand must show up in a first dialog, and
// what that dialog saves after being changed must show up in a second one. The inner scopes end
// the settings object and the first dialog before the next reader is built, so the values can only
// travel through the store.
TEST_F(BatchDialog, StoredSettingsReopen)
{
    REQUIRE_CONVERT();
    const QString input = picture("in/a.png");
    {
        QSettings settings;
        settings.setValue("batchprocess/output/directory", root + "/out");
        settings.setValue("batchprocess/output/format", "TIFF");
        // The name pattern is stored as the bytes storedForm makes of it, not as readable text. A
        // value written in another form would be treated as damaged and replaced by the default
        // pattern.
        settings.setValue("batchprocess/output/name", NameBuilderWidget::storedForm(OutName));
    }
    {
        auto dialog = makeDialog();
        ImagesTab tab(*dialog);
        EXPECT_EQ(tab.directory->text(), root + "/out");
        EXPECT_EQ(tab.format->currentText(), QStringLiteral("TIFF"));
        EXPECT_EQ(tab.panelsShown(), QStringList{"TIFF"});
        EXPECT_EQ(tab.nameBuilder->save().size(), 2);
        add(*dialog, {input});
        // The path is put together from all three stored values: the directory, the two-part
        // pattern that turns a.png into a_out, and the format, which supplies the extension .tiff.
        EXPECT_EQ(tab.outputs(), QStringList{root + "/out/a_out.tiff"});

        // What saveSettings writes, the next dialog reads.
        tab.format->setCurrentText("PNG");
        // Changing the format has to swap the settings panel and rename the outputs at once,
        // without adding the input again: a_out.tiff becomes a_out.png.
        EXPECT_EQ(tab.panelsShown(), QStringList{"PNG"});
        EXPECT_EQ(tab.outputs(), QStringList{root + "/out/a_out.png"});
        tab.directory->setText(root + "/elsewhere");
        // Going from the two-part pattern to a one-part one makes the size check in the second
        // dialog meaningful: 2 would mean the old pattern survived, 1 that the saved one was read.
        tab.nameBuilder->load(SameName);
        dialog->saveSettings();
    }
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    EXPECT_EQ(tab.directory->text(), root + "/elsewhere");
    EXPECT_EQ(tab.format->currentText(), QStringLiteral("PNG"));
    EXPECT_EQ(tab.nameBuilder->save().size(), 1);
    EXPECT_EQ(tab.nameBuilder->save().first().value("string.input"), QStringLiteral("Original File Name"));
}

// Format and name pattern are read independently, and a value that cannot be used falls back to
// its own default without spoiling the other. The format "tiff" is refused although "TIFF" is
// known, so the comparison is case-sensitive.
TEST_F(BatchDialog, DamagedSettingsGiveDefaults)
{
    // A widget built without any stored state gives the default pattern to compare with, so the
    // test need not spell that default out.
    const std::unique_ptr<NameBuilderWidget> fresh = std::make_unique<NameBuilderWidget>();
    const struct {
        const char* name;
        QVariant format;
        QByteArray pattern;
    } cases[] = {
        {"lower-case format", "tiff", NameBuilderWidget::storedForm(OutName)},
        {"unknown format", "GIF", QByteArray::fromHex("0000000a")},
        // A list count asking for far more entries than the bytes hold.
        {"huge count", "JPEG", QByteArray::fromHex("7fffffff00")},
        {"truncated", "JPEG", NameBuilderWidget::storedForm(OutName).left(20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round overwrites the same two keys before it builds its dialog, so no value from
        // the previous case is left for this one to read.
        QSettings().setValue("batchprocess/output/format", c.format);
        QSettings().setValue("batchprocess/output/name", c.pattern);
        auto dialog = makeDialog();
        ImagesTab tab(*dialog);
        EXPECT_EQ(tab.format->currentText(), QStringLiteral("JPEG"));
        EXPECT_EQ(tab.panelsShown(), QStringList{"JPEG"});
        // In the lower-case format case the pattern is intact and is expected to differ from the
        // default, so the comparison with a fresh widget is left to the cases whose pattern is
        // damaged.
        if (c.pattern != NameBuilderWidget::storedForm(OutName)) {
            EXPECT_EQ(tab.nameBuilder->save(), fresh->save());
        }
    }
}

// The folder holds two visible pictures, one hidden picture and two links that lead to folders
// already in the tree. A walk that followed links blindly would circle through sub/up, and one
// that did not remember folders would add c.tif twice.
TEST_F(BatchDialog, DirectoriesAreWalkedDepthFirstWithoutHiddenEntriesOrCycles)
{
    REQUIRE_CONVERT();
    const QString a = picture("tree/a.png");
    picture("tree/.b.png");
    const QString c = picture("tree/sub/c.tif");
    // A link back up and a second link to the same folder: each folder once.
    ASSERT_TRUE(QFile::link(root + "/tree", root + "/tree/sub/up"));
    // The picture can now be met as tree/sub/c.tif or as tree/again/c.tif, depending on which
    // entry the walk reaches first. That is why the check below matches the end of the path and
    // counts one hit.
    ASSERT_TRUE(QFile::link(root + "/tree/sub", root + "/tree/again"));

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    // Answers are queued before the click, because the click runs the modal dialogs and returns
    // when they are done. They are used in order: the first goes to the folder chooser, the second
    // to the dialog that validates the files.
    dialogs.answer(ModalDialogs::chooseFile(root + "/tree"));
    dialogs.answer(ModalDialogs::leaveOpen());
    tab.button("Add Directory...")->click();
    QStringList added = tab.inputs();
    EXPECT_EQ(added.size(), 2) << added.join(", ").toStdString();
    EXPECT_TRUE(added.contains(a));
    // Through one of the two links it is reached by, never both.
    EXPECT_EQ(added.filter(QRegularExpression("/c\\.tif$")).size(), 1);
    for (const QString& path : added)
        EXPECT_TRUE(QFileInfo(path).isAbsolute());
    // Two dialogs and no third: the hidden file, the link back up and the second link to a known
    // folder are passed over without a "Skipped Files" box.
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].title, QStringLiteral("Add Directory"));
}

namespace {

// The lines of the "Skipped Files" list, sorted: the walk meets entries in
// the file system's order.
QStringList sortedLines(const QString& text)
{
    QStringList lines = text.split('\n');
    lines.sort();
    return lines;
}

// The box noted, its detailed list shown and pictured, then OK pressed.
ModalDialogs::Answer readSkippedFiles(std::vector<Box>& boxes, const QString& screenshot)
{
    // The returned closure runs later, when the box opens. It holds a reference to the caller's
    // vector, which must therefore outlive the click, but its own copy of the screenshot name,
    // since the parameter may be gone by then.
    return [&boxes, screenshot](QDialog* dialog) {
        noteAndPress(boxes, QStringLiteral("OK"), [dialog, screenshot] {
            // An empty screenshot name skips both opening the details and taking the picture. The
            // box is still noted and OK still pressed, and the detailed text can be compared
            // without having been shown.
            if (screenshot.isEmpty())
                return;
            auto* box = static_cast<QMessageBox*>(dialog); // noteAndPress found it one
            for (QAbstractButton* button : box->buttons())
                if (box->buttonRole(button) == QMessageBox::ActionRole)
                    button->click(); // "Show Details..."
            VelloraTest::saveScreenshot(*box, screenshot);
        })(dialog);
    };
}

} // namespace

// Everything "Add Directory..." meets and cannot add is listed with its
// reason: a FIFO, a socket, a dangling link, links in a circle, and a file
// and a folder whose names are not valid UTF-8 (no text names them). Hidden
// entries stay out without a word; the pictures are added.
TEST_F(BatchDialog, AddDirectoryListsWhatItLeavesOutWithTheReason)
{
    REQUIRE_CONVERT();
    // File names are UTF-8 here whatever the test's locale.
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    const QString tree = root + "/tree";
    const QString a = picture("tree/a.png");
    const QString c = picture("tree/sub/c.png");
    picture("tree/.hidden.png");
    const QByteArray bytes = VelloraTest::FileBytes(a);
    // From here on names are built as bytes. A QString holds Unicode text and could not carry the
    // invalid bytes used below to the file system unchanged.
    const QByteArray rawTree = QFile::encodeName(tree);
    // Writes the bytes of a real picture under a raw name through the system calls, so that a file
    // left out can only be left out for its name and not for its content. O_EXCL makes a name
    // already taken fail instead of being overwritten.
    const auto rawFile = [&](const QByteArray& path) {
        const int descriptor = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(descriptor, 0) << path.constData();
        ASSERT_EQ(::write(descriptor, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(descriptor);
    };
    // A hex escape in a string literal runs on for as long as hex digits follow. The dot here, and
    // the slash or closing quote after \xfe below, end it; a letter from a to f in that place
    // would become part of the escape.
    rawFile(rawTree + "/bad\xff.png");
    ASSERT_EQ(::mkdir((rawTree + "/folder\xfe").constData(), 0755), 0);
    // This picture is valid in itself and has a plain name, but it lies below a folder whose name
    // is not. The folder is listed once and the file inside it is neither added nor counted.
    rawFile(rawTree + "/folder\xfe/inside.png");
    ASSERT_EQ(::mkfifo((rawTree + "/fifo").constData(), 0644), 0);
    // A link target without a slash is looked up in the link's own folder. The name missing.png is
    // not created there, so this link dangles, while the next one names itself and can never be
    // resolved.
    ASSERT_EQ(::symlink("missing.png", (rawTree + "/nowhere.png").constData()), 0);
    ASSERT_EQ(::symlink("loop.png", (rawTree + "/loop.png").constData()), 0);
    const VelloraTest::SocketFile socket(QByteArray(rawTree + "/socket"));
    ASSERT_TRUE(socket.bound()) << socket.why().toStdString();

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    std::vector<Box> boxes;
    dialogs.answer(ModalDialogs::chooseFile(tree));
    dialogs.answer(ModalDialogs::leaveOpen());
    // The third answer is for the box that opens after validation. It differs from the earlier
    // directory test, where nothing had to be reported and two answers were enough.
    dialogs.answer(readSkippedFiles(boxes, QStringLiteral("skipped-by-the-walk")));
    tab.button("Add Directory...")->click();

    QStringList added = tab.inputs();
    added.sort();
    EXPECT_EQ(added, (QStringList{a, c}));
    ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[0].title, QStringLiteral("Skipped Files"));
    // The six are the badly named file, the badly named folder, the FIFO, the socket, the dangling
    // link and the self-referring link. The hidden picture and the picture inside the bad folder
    // do not count.
    EXPECT_EQ(boxes[0].informative,
              QStringLiteral("6 items found in the added folders could not be added.\n\nSee below for a complete list."));
    const QString invalid = QStringLiteral(": a name that is not valid in the system's encoding");
    // The invalid byte in each name appears as the replacement character U+FFFD. Expected and
    // actual text go through the same sorting, so the file system's order of entries has no
    // influence on the result.
    EXPECT_EQ(sortedLines(boxes[0].detailed),
              sortedLines(QStringList{tree + "/bad" + QChar(0xFFFD) + ".png" + invalid,
                                      tree + "/folder" + QChar(0xFFFD) + invalid,
                                      tree + "/fifo: a FIFO, not a regular file",
                                      tree + "/socket: a socket, not a regular file",
                                      tree + "/nowhere.png: a link that leads to nothing",
                                      tree + "/loop.png: links that lead round in a circle"}
                              .join('\n')));
}

TEST_F(BatchDialog, CancelledChooserAddsNothingAndDropsAreValidated)
{
    REQUIRE_CONVERT();
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    // Cancelling the chooser does not end the action early: an empty selection still goes through
    // the validation dialog, which is why two dialogs are counted below although no row appears.
    dialogs.answer(ModalDialogs::reject());
    tab.button("Add Images...")->click();
    EXPECT_EQ(tab.model->rowCount(), 0);
    ASSERT_EQ(dialogs.shown().size(), 2u) << "the chooser, then validation of nothing";
    EXPECT_EQ(dialogs.shown()[0].title, QStringLiteral("Add Images"));

    const QString good = picture("drop/good.png");
    // The name claims a PNG while the content is plain text, so a check of the extension alone
    // would let it through. Refusing it shows that validation looks into dropped files just as it
    // does into chosen ones.
    const QString text = root + "/drop/text.png";
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(good), QUrl::fromLocalFile(text)});
    ASSERT_TRUE(mime.hasFormat("text/uri-list"));
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::press("OK")); // "Skipped Files"
    // The drop is handed straight to the model, without mouse events. Row and column -1 with an
    // invalid parent is how Qt describes a drop on the view's empty area, so the model must accept
    // files there and not only between rows.
    EXPECT_TRUE(tab.model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(tab.inputs(), QStringList{good});
}

TEST_F(BatchDialog, RemoveFollowsTheNewSelectionAndRenumbers)
{
    REQUIRE_CONVERT();
    // Stored before the dialog is built, since the dialog reads its directory on construction.
    // This gives the output paths checked at the end a known folder.
    QSettings().setValue("batchprocess/output/directory", root + "/out");
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    // Names from the sequence number show the renumbering.
    tab.nameBuilder->load({{{"type", "Sequence Number"}, {"sequence_number.initial_number", "1"}, {"sequence_number.number_of_digits", "2"}}});
    add(*dialog, {picture("r/a.png", "red"), picture("r/b.png", "green"), picture("r/c.png", "blue")});
    ASSERT_EQ(tab.model->rowCount(), 3);
    dialog->resize(900, 640);
    // The clicks below are aimed at cell rectangles, so the view has to be laid out and on screen
    // first. Waiting for the thumbnails as well lets the screenshot show finished rows.
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));
    ASSERT_TRUE(VelloraTest::WaitUntil(*tab.model, [&] { return VelloraTest::AllLoaded(*tab.model); }));
    EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, QStringLiteral("images-tab-three-inputs")).isEmpty());

    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        // The visual rectangle is in viewport coordinates, so the click goes to the viewport and
        // not to the view, whose origin also covers the headers and the frame.
        const QRect cell = tab.view->visualRect(tab.model->index(row, 0));
        QTest::mouseClick(tab.view->viewport(), Qt::LeftButton, modifiers, cell.center());
    };
    clickRow(0, Qt::NoModifier);
    EXPECT_TRUE(tab.button("Remove")->isEnabled());
    // Ctrl adds row 1 to row 0, and Remove stays on with both selected.
    clickRow(1, Qt::ControlModifier);
    EXPECT_TRUE(tab.button("Remove")->isEnabled());
    // The second Ctrl+click takes row 1 out again. Row 0 is still selected, yet Remove is expected
    // to be off: the button follows what the latest change newly selected, and this change
    // selected nothing.
    clickRow(1, Qt::ControlModifier);
    EXPECT_EQ(tab.view->selectionModel()->selectedRows().size(), 1);
    EXPECT_FALSE(tab.button("Remove")->isEnabled());

    // A plain click replaces the selection, so row 1 alone is removed. The names were 01, 02 and
    // 03; afterwards c.png moves up and takes 02, which shows that numbers follow the row and are
    // not fixed when a file is added.
    clickRow(1, Qt::NoModifier);
    tab.button("Remove")->click();
    EXPECT_EQ(tab.outputs(), (QStringList{root + "/out/01.jpg", root + "/out/02.jpg"}));
    EXPECT_TRUE(tab.inputs().last().endsWith("/c.png"));
}

// The check for an empty list comes before the checks of the output directory and before anything
// is stored, so one box is the only dialog that opens.
TEST_F(BatchDialog, EmptyListShowsOnlyNoInputImages)
{
    auto dialog = makeDialog();
    std::vector<Box> boxes;
    dialogs.answer(noteAndPress(boxes, "OK"));
    ImagesTab(*dialog).button("Batch Process")->click();
    ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[0].title, QStringLiteral("No Input Images"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("There are no images to process."));
    EXPECT_EQ(boxes[0].buttons, QStringList{"OK"});
    EXPECT_EQ(dialogs.shown().size(), 1u);
    // Rejected is also the value a QDialog starts with, so this says the batch dialog was not
    // accepted, not that it was closed.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(QSettings().contains("batchprocess/output/directory"));
}

// Three directories that fail in two ways. An empty field and a path below a regular file cannot
// be created; a path that is itself a regular file exists but is no directory, and gets its own
// text under the same title.
TEST_F(BatchDialog, UnusableOutputDirectoriesAreRefused)
{
    REQUIRE_CONVERT();
    // One file serves two cases: as the directory itself, and as the parent of "out", where no
    // folder can be made because a regular file has no entries.
    const QString file = picture("a-file.png");
    const struct {
        const char* name;
        QString directory;
        QString text;
    } cases[] = {
        {"empty field", QString(),
         "The output directory could not be created. Please make sure you have the required permissions and then "
         "try again."},
        {"below a file", file + "/out",
         "The output directory could not be created. Please make sure you have the required permissions and then "
         "try again."},
        {"a file", file,
         "The output directory is not actually a directory. Please select an output directory and then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = makeDialog();
        ImagesTab tab(*dialog);
        add(*dialog, {picture("in/x.png")});
        ASSERT_EQ(tab.model->rowCount(), 1);
        tab.directory->setText(c.directory);
        std::vector<Box> boxes;
        dialogs.answer(noteAndPress(boxes, "OK"));
        tab.button("Batch Process")->click();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, QStringLiteral("Output Directory Unavailable"));
        EXPECT_EQ(boxes[0].text, c.text);
        // A refusal leaves the input list as it was, so the user can correct the directory and
        // press the button again. The settings stay unwritten too, which keeps an unusable
        // directory from being offered next time.
        EXPECT_EQ(tab.model->rowCount(), 1);
        EXPECT_FALSE(QSettings().contains("batchprocess/output/directory"));
    }
    EXPECT_EQ(dialogs.unanswered(), 0);
}

// None of the three levels new/deeper/out exists beforehand, so the dialog has to create the whole
// path. A completed batch accepts the dialog and stores its settings, the counterpart of the
// refusals that store nothing.
TEST_F(BatchDialog, MissingDirectoryIsCreatedAndTheBatchRuns)
{
    REQUIRE_CONVERT();
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    const QString input = picture("in/x.png");
    add(*dialog, {input});
    tab.directory->setText(root + "/new/deeper/out");
    tab.format->setCurrentText("PNG");
    tab.nameBuilder->load(OutName);
    dialogs.answer(finishBatch());
    tab.button("Batch Process")->click();
    // The last dialog shown is the progress dialog, so nothing was left to ask after the batch.
    EXPECT_EQ(dialogs.shown().back().title, QStringLiteral("Batch Processing Images")) << Titles(dialogs).toStdString();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    const QString output = root + "/new/deeper/out/x_out.png";
    EXPECT_EQ(VelloraTest::FilesIn(root + "/new/deeper/out"), QStringList{"x_out.png"});
    // The width is read by a separate tool, so a file that merely exists under the right name, but
    // is no readable image, does not pass.
    EXPECT_EQ(VelloraTest::ToolOutput("vipsheader", {"-f", "width", output}), "8");

    QSettings settings;
    EXPECT_EQ(settings.value("batchprocess/output/directory").toString(), root + "/new/deeper/out");
    EXPECT_EQ(settings.value("batchprocess/output/format").toString(), "PNG");
    NameBuilderWidget::State stored;
    // The stored bytes are turned back into a pattern before comparing. The assertion matters
    // because the comparison below makes sense only if the bytes could be read.
    ASSERT_TRUE(NameBuilderWidget::fromStoredForm(settings.value("batchprocess/output/name").toByteArray(), stored));
    EXPECT_EQ(stored, tab.nameBuilder->save());
    // The JPEG quality is stored although this batch wrote PNG, so saving is not limited to the
    // panel of the chosen format.
    EXPECT_TRUE(settings.contains("batchprocess/output/export/jpeg/quality"));
}

TEST_F(BatchDialog, ExistingOutputsAreAskedAboutAndCancelStoresNothing)
{
    REQUIRE_CONVERT();
    struct Case {
        const char* name;
        QStringList inputs;   // relative to the test's folder
        QStringList existing; // output names made beforehand
        QString title, informative, detailed;
        bool duplicates;
    };
    // The question lists one name per row whose output exists. In the case of three, c.jpg is not
    // there and is not listed; in the last case a single file is reached by two rows, so it is
    // listed twice and the plural title is used.
    const Case cases[] = {
        {"one", {"in/a.png", "in/b.png"}, {"a.jpg"}, "A File Already Exists", "Do you want to overwrite this file?",
         "File:\na.jpg", false},
        {"three",
         {"in/a.png", "in/b.png", "in/c.png", "in/d.png"},
         {"a.jpg", "b.jpg", "d.jpg"},
         "Some Files Already Exist",
         "Do you want to overwrite these files?",
         "Files:\na.jpg\nb.jpg\nd.jpg",
         false},
        {"two rows on one existing path", {"one/x.png", "two/x.png"}, {"x.jpg"}, "Some Files Already Exist",
         "Do you want to overwrite these files?", "Files:\nx.jpg\nx.jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, made from its name: "one" gives out-one. Files put there
        // for one case cannot make another case ask its question.
        const QString out = root + "/out-" + QString::fromLatin1(c.name).replace(' ', '-');
        QDir().mkpath(out);
        for (const QString& name : c.existing) {
            QFile file(out + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("kept");
        }
        auto dialog = makeDialog();
        ImagesTab tab(*dialog);
        QStringList inputs;
        for (const QString& input : c.inputs)
            inputs << picture(input);
        add(*dialog, inputs);
        ASSERT_EQ(tab.model->rowCount(), c.inputs.size());
        tab.directory->setText(out);
        tab.nameBuilder->load(SameName);

        // Overwrite, then cancel the duplicates question where there is one.
        std::vector<Box> boxes;
        // The record of shown dialogs grows over the cases and already holds the validation
        // dialogs from adding the inputs. The difference taken after the click counts just what
        // that click opened.
        const int before = int(dialogs.shown().size());
        // The question about existing files comes before the one about duplicates. Cancelling the
        // first ends the matter, so the duplicates case has to answer Overwrite to reach the
        // second box at all.
        dialogs.answer(noteAndPress(boxes, c.duplicates ? "Overwrite" : "Cancel"));
        if (c.duplicates)
            dialogs.answer(noteAndPress(boxes, "Cancel"));
        tab.button("Batch Process")->click();
        ASSERT_EQ(boxes.size(), c.duplicates ? 2u : 1u) << Titles(dialogs).toStdString();
        EXPECT_EQ(int(dialogs.shown().size()) - before, int(boxes.size()));
        EXPECT_EQ(boxes[0].title, c.title);
        EXPECT_EQ(boxes[0].text, c.title);
        EXPECT_EQ(boxes[0].informative, c.informative);
        EXPECT_EQ(boxes[0].detailed, c.detailed);
        EXPECT_EQ(boxes[0].buttons, (QStringList{"Cancel", "Overwrite"}));
        EXPECT_EQ(boxes[0].defaultButton, QStringLiteral("Cancel"));
        if (c.duplicates) {
            EXPECT_EQ(boxes[1].title, QStringLiteral("Duplicate Output File Names"));
            EXPECT_EQ(boxes[1].informative,
                      QStringLiteral(
                          "Do you want to continue even though some output images will overwrite each other?"));
            EXPECT_EQ(boxes[1].buttons, (QStringList{"Cancel", "Continue"}));
            EXPECT_EQ(boxes[1].defaultButton, QStringLiteral("Cancel"));
        }
        // In the duplicates case Overwrite was pressed before the second box was cancelled, and
        // the old content must still be there. Agreeing to overwrite therefore removes nothing by
        // itself; files are touched after the last question has been answered.
        for (const QString& name : c.existing)
            EXPECT_EQ(VelloraTest::FileBytes(out + "/" + name), QByteArray("kept"));
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(QSettings().contains("batchprocess/output/directory"));
    }
}

// Links in the output folder named like outputs, one dangling, one leading to
// a file elsewhere: both are named in the question, and the batch replaces
// the links themselves, writing nothing outside the output folder.
TEST_F(BatchDialog, OutputsReplaceLinksNeverWhatTheyLeadTo)
{
    REQUIRE_CONVERT();
    const VelloraTest::LinksOutOfFolder links(root, "0002.png", "0001.png");
    ASSERT_TRUE(links.made);
    const QString out = links.out;

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    add(*dialog, {picture("in/a.png", "red"), picture("in/b.png", "blue")});
    tab.directory->setText(out);
    tab.format->setCurrentText("PNG");
    // Starting at 1 with four digits, the two rows are written to 0001.png and 0002.png, exactly
    // the names the two links occupy.
    tab.nameBuilder->load({{{"type", "Sequence Number"},
                            {"sequence_number.initial_number", "1"},
                            {"sequence_number.number_of_digits", "4"}}});
    std::vector<Box> boxes;
    dialogs.answer(noteAndPress(boxes, "Overwrite"));
    dialogs.answer(finishBatch());
    tab.button("Batch Process")->click();
    ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[0].title, QStringLiteral("Some Files Already Exist"));
    // The dangling link counts as an existing file too. A plain existence check follows links and
    // would report that name as free, so the link itself has to be examined.
    EXPECT_EQ(boxes[0].detailed, QStringLiteral("Files:\n0001.png\n0002.png"));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);

    EXPECT_TRUE(links.victimUntouched());
    EXPECT_EQ(VelloraTest::FilesIn(out), (QStringList{"0001.png", "0002.png"}));
    for (const auto& [name, colour] : {std::make_pair("0001.png", Qt::red), std::make_pair("0002.png", Qt::blue)}) {
        const QString path = out + "/" + name;
        // Writing through a link would leave the link in place and change or create its target. An
        // ordinary file under the name shows that the link was replaced.
        EXPECT_FALSE(QFileInfo(path).isSymLink()) << name;
        // PNG is lossless, so the pixel can be compared exactly. Red in 0001.png and blue in
        // 0002.png also show that the rows kept their order.
        EXPECT_EQ(QImage(path).pixelColor(0, 0), QColor(colour)) << name;
    }
}

TEST_F(BatchDialog, SameFileNameFromTwoFoldersAsksAboutDuplicatesThenRuns)
{
    REQUIRE_CONVERT();
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    add(*dialog, {picture("a/x.jpg", "red"), picture("b/x.jpg", "blue")});
    // This folder does not exist yet, so there is nothing to overwrite and the duplicates question
    // is the one box that opens.
    tab.directory->setText(root + "/out");
    tab.nameBuilder->load(SameName);
    ASSERT_EQ(tab.outputs(), (QStringList{root + "/out/x.jpg", root + "/out/x.jpg"}));
    std::vector<Box> boxes;
    dialogs.answer(noteAndPress(boxes, "Continue"));
    dialogs.answer(finishBatch());
    tab.button("Batch Process")->click();
    ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[0].title, QStringLiteral("Duplicate Output File Names"));
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // Two rows were processed but one file remains, since both were written to the same path.
    // Choosing Continue accepts that loss.
    EXPECT_EQ(VelloraTest::FilesIn(root + "/out"), QStringList{"x.jpg"});
}

// An output that is one of the batch's inputs would be read after it was
// written (or while): refused before any question, by the same file rather
// than the same text.
TEST_F(BatchDialog, OutputThatIsAnInputIsRefused)
{
    REQUIRE_CONVERT();
    const QString x = picture("in/x.png", "red");
    const QString y = picture("in/y.png", "blue");
    ASSERT_TRUE(QFile::link(root + "/in", root + "/linked"));
    // The first round names the input folder itself, the second reaches it through a link. In the
    // second the output path differs as text from the input path, so comparing strings would miss
    // that both are the same file.
    for (const QString& directory : {root + "/in", root + "/linked"}) {
        SCOPED_TRACE(directory.toStdString());
        // Content and modification time are taken before the dialog runs. Comparing both
        // afterwards also catches a rewrite that happens to produce the same bytes.
        const QByteArray bytes = VelloraTest::FileBytes(x);
        const QDateTime modified = QFileInfo(x).lastModified();
        auto dialog = makeDialog();
        ImagesTab tab(*dialog);
        add(*dialog, {x, y});
        tab.directory->setText(directory);
        tab.format->setCurrentText("PNG");
        tab.nameBuilder->load(SameName);
        std::vector<Box> boxes;
        // The outputs exist already, so the overwrite question would apply as well. Getting one
        // box with the refusal shows that this check comes first and gives the user no way to
        // agree to it.
        dialogs.answer(noteAndPress(boxes, "OK"));
        tab.button("Batch Process")->click();
        ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
        EXPECT_EQ(boxes[0].title, QStringLiteral("Output Would Replace Input"));
        EXPECT_EQ(boxes[0].text, QStringLiteral("Some output files would replace input images of this batch. Please "
                                                "choose another output directory or name and then try again."));
        // The inputs are listed by the paths they were added with, in row order, even when the
        // output directory was given as the link.
        EXPECT_EQ(boxes[0].detailed, x + "\n" + y);
        EXPECT_EQ(VelloraTest::FileBytes(x), bytes);
        EXPECT_EQ(QFileInfo(x).lastModified(), modified);
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_FALSE(QSettings().contains("batchprocess/output/directory"));
    }
}

// A name from the input's date names the file the question named, even when
// the date changes while the question is open.
TEST_F(BatchDialog, OutputPathsStayAsAskedAbout)
{
    REQUIRE_CONVERT();
    const QString input = picture("in/x.png");
    // Qt sets file times through an open file, hence the open call. A date in the middle of the
    // year keeps its year in every time zone, so the YYYY part of the name does not depend on
    // where the test runs.
    const auto setYear = [&input](int year) {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_TRUE(file.setFileTime(QDateTime(QDate(year, 6, 1), QTime(12, 0)), QFileDevice::FileModificationTime));
    };
    setYear(2001);
    QDir().mkpath(root + "/out");
    // This is the name the pattern gives while the year is 2001: x followed by 2001. The file has
    // to exist, otherwise there would be no question during which the date could change.
    QFile existing(root + "/out/x2001.png");
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("old");
    existing.close();

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    add(*dialog, {input});
    tab.directory->setText(root + "/out");
    tab.format->setCurrentText("PNG");
    tab.nameBuilder->load({{{"type", "String"}, {"string.input", "Original File Name"}},
                           {{"type", "Date and Time"},
                            {"date_and_time.source", "File Changed Date"},
                            {"date_and_time.format", "Custom"},
                            {"date_and_time.custom", "YYYY"}}});
    std::vector<Box> boxes;
    // The callback runs while the question is open, before its button is pressed. Working the name
    // out again after that would give x2002.png, a file the user was not asked about.
    dialogs.answer(noteAndPress(boxes, "Overwrite", [&] { setYear(2002); }));
    dialogs.answer(finishBatch());
    tab.button("Batch Process")->click();
    ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[0].detailed, QStringLiteral("File:\nx2001.png"));
    EXPECT_EQ(VelloraTest::FilesIn(root + "/out"), QStringList{"x2001.png"});
    // The old content was the word "old", which has no width. A width of 8 proves that the file
    // named in the question was really replaced.
    EXPECT_EQ(VelloraTest::ToolOutput("vipsheader", {"-f", "width", root + "/out/x2001.png"}), "8");
    // Thawed once the batch is over.
    EXPECT_EQ(tab.outputs(), QStringList{root + "/out/x2002.png"});
}

namespace {

// Root writes anywhere: the case gives it up before the graph, the list's
// thread or any other thread exists.
struct WithoutRoot {
    // The members are initialised before the constructor's body runs, so the reason can be written
    // into the string here. Whether it worked is only recorded; the tests assert it, where a
    // failure can be reported with the reason.
    WithoutRoot() { dropped = VelloraTest::DropRootPrivileges(&why); }
    bool dropped = false;
    QString why;
};

// Bases are constructed in the order they are listed, so WithoutRoot must stay in front of
// BatchDialog. Swapped, the fixture would be built while the process still has root's rights.
class BatchDialogWithoutRoot : protected WithoutRoot, public BatchDialog {
};

} // namespace

// Folders the user may not read: one not at all (its files are never met,
// so the folder is named), one that lists its names but lets none be looked
// at (each name is listed). The added folder itself may be unreadable too.
TEST_F(BatchDialogWithoutRoot, UnreadableFoldersAreListedWithTheReason)
{
    // Root is not held back by permission bits. Without this check the folders below would be
    // readable and the failure would point at the dialog instead of at the test's surroundings.
    ASSERT_TRUE(dropped) << why.toStdString();
    REQUIRE_CONVERT();
    const QString tree = root + "/tree";
    const QString a = picture("tree/a.png");
    picture("tree/closed/x.png");
    picture("tree/names-only/y.png");
    // The modes are changed after the pictures are in place, because no file could be created in
    // these folders afterwards.
    ASSERT_EQ(::chmod(QFile::encodeName(tree + "/closed").constData(), 0), 0);
    // Mode 0444 gives read permission without search permission: the names in the folder can be
    // listed, but looking at an entry fails. This is what separates "could not be examined" from
    // "could not be read".
    ASSERT_EQ(::chmod(QFile::encodeName(tree + "/names-only").constData(), 0444), 0);
    picture("shut/z.png");
    ASSERT_EQ(::chmod(QFile::encodeName(root + "/shut").constData(), 0), 0);

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    std::vector<Box> boxes;
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(readSkippedFiles(boxes, QString()));
    // The paths are handed over directly, so no chooser opens and the first queued answer already
    // belongs to the validation dialog.
    dialog->addInputImages({tree, root + "/shut"});
    EXPECT_EQ(tab.inputs(), QStringList{a});
    ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
    // The three are the closed folder, the file y.png in names-only, and the added folder shut.
    // The pictures in closed and shut are never met, so each of these folders counts as one item.
    EXPECT_EQ(boxes[0].informative,
              QStringLiteral("3 items found in the added folders could not be added.\n\nSee below for a complete list."));
    EXPECT_EQ(sortedLines(boxes[0].detailed),
              sortedLines(QStringList{tree + "/closed: a folder that could not be read: Permission denied",
                                      tree + "/names-only/y.png: could not be examined: Permission denied",
                                      root + "/shut: a folder that could not be read: Permission denied"}
                              .join('\n')));
}

TEST_F(BatchDialogWithoutRoot, NotWritableDirectoryIsRefused)
{
    ASSERT_TRUE(dropped) << why.toStdString();
    REQUIRE_CONVERT();
    const QString locked = root + "/locked";
    QDir().mkpath(locked);
    // Mode 0555 lets the folder be listed and entered but allows no new entries. It exists and is
    // a directory, so it passes the checks of the previous refusals and is stopped by the one for
    // writing.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    add(*dialog, {picture("in/x.png")});
    tab.directory->setText(locked);
    std::vector<Box> boxes;
    dialogs.answer(noteAndPress(boxes, "OK"));
    tab.button("Batch Process")->click();
    ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[0].title, QStringLiteral("Output Directory Not Writable"));
    EXPECT_EQ(boxes[0].text, QStringLiteral("The output directory is not writable. Please make sure you have the "
                                            "required permissions and then try again."));
    EXPECT_TRUE(VelloraTest::FilesIn(locked).isEmpty());
    EXPECT_FALSE(QSettings().contains("batchprocess/output/directory"));
}

TEST_F(BatchDialog, UnprocessedImagesAreRemovedLeftOrClosed)
{
    REQUIRE_CONVERT();
    // The batch is the same in each case: a.png and c.png succeed and b.png fails. The answer
    // decides which rows stay and whether the dialog ends; Close is the one answer that accepts
    // it.
    const struct {
        const char* answer;
        QStringList remaining; // input names
        QStringList outputs;   // of the remaining rows
        QDialog::DialogCode result;
    } cases[] = {
        // Failed rows keep their numbers.
        {"Remove Completed Images", {"b.png"}, {"02.png"}, QDialog::Rejected},
        {"Leave Completed Images", {"a.png", "b.png", "c.png"}, {"01.png", "02.png", "03.png"}, QDialog::Rejected},
        {"Close", {"a.png", "b.png", "c.png"}, {"01.png", "02.png", "03.png"}, QDialog::Accepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const QString folder = root + "/" + QString::fromLatin1(c.answer).replace(' ', '-');
        auto dialog = makeDialog();
        ImagesTab tab(*dialog);
        // The helper takes paths relative to the test's folder, so the root and its slash are cut
        // off again. The path it returns is kept in order to delete the file later.
        const QString gone = picture(folder.mid(root.size() + 1) + "/b.png");
        add(*dialog, {picture(folder.mid(root.size() + 1) + "/a.png"), gone,
                      picture(folder.mid(root.size() + 1) + "/c.png")});
        ASSERT_EQ(tab.model->rowCount(), 3);
        // Gone after validation: its row fails.
        ASSERT_TRUE(QFile::remove(gone));
        tab.directory->setText(folder + "/out");
        tab.format->setCurrentText("PNG");
        tab.nameBuilder->load({{{"type", "Sequence Number"},
                                {"sequence_number.initial_number", "1"},
                                {"sequence_number.number_of_digits", "2"}}});
        std::vector<Box> boxes;
        dialogs.answer(finishBatch());
        dialogs.answer(noteAndPress(boxes, c.answer));
        tab.button("Batch Process")->click();
        ASSERT_EQ(boxes.size(), 1u) << Titles(dialogs).toStdString();
        EXPECT_EQ(boxes[0].title, QStringLiteral("Unprocessed Images"));
        EXPECT_EQ(boxes[0].informative,
                  QStringLiteral("Would you like to remove any completed images from the batch processing queue?"));
        EXPECT_EQ(boxes[0].buttons, (QStringList{"Close", "Leave Completed Images", "Remove Completed Images"}));
        // No button is preset, so pressing Enter without looking does not pick one of the three
        // answers.
        EXPECT_EQ(boxes[0].defaultButton, QString());
        // The outputs are the same whatever is answered, since the question comes after the batch
        // and concerns the list of inputs. The failed row leaves a gap at 02.png; the numbers of
        // the others do not close up.
        EXPECT_EQ(VelloraTest::FilesIn(folder + "/out"), (QStringList{"01.png", "03.png"}));

        QStringList remaining;
        for (const QString& path : tab.inputs())
            remaining << QFileInfo(path).fileName();
        EXPECT_EQ(remaining, c.remaining);
        QStringList outputs;
        for (const QString& path : tab.outputs())
            outputs << QFileInfo(path).fileName();
        // When completed rows are taken away, b.png keeps 02.png, unlike after the Remove button,
        // where the rows below are renumbered. Running the batch again thus fills the gap and does
        // not write over 01.png.
        EXPECT_EQ(outputs, c.outputs);
        EXPECT_EQ(dialog->result(), c.result);
    }
}

// Image Open -> gate -> render: the gate holds a row in its render where a
// cancel must land. Confirmed while row 1 of 3 is held, that row ends
// without a file, row 2 is never queued, the progress dialog closes rejected
// and the batch dialog asks about the unprocessed images.
TEST_F(BatchDialog, CancelMidBatchEndsAfterTheImageInHand)
{
    REQUIRE_CONVERT();
    VelloraTest::registerSchedulerTestTypes();
    Gate& gate = Gate::get();
    // Adding the inputs makes previews that run through the same graph, so the gate has to be open
    // until they are done. A closed gate would keep the wait for the thumbnails from ending.
    gate.open();
    live.graph.disconnectNode(open);
    Vellora::Node* held = PixelNodeEngine::Get()->CreateNode(VelloraTest::TestTypes::Gate);
    ASSERT_NE(held, nullptr);
    live.graph.addNode(held);
    // The two links rebuild the chain with the gate in the middle: the first pass joins open to
    // the gate, the second the gate to the render node.
    for (const auto& [from, to] : {std::pair{open, held}, std::pair{held, render}})
        live.graph.connectNodes(from, from->outputAnchorOfFieldByName("image"), to,
                                to->inputAnchorOfFieldByName("image"));

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    add(*dialog, {picture("in/a.png", "red"), picture("in/b.png", "green"), picture("in/c.png", "blue")});
    ASSERT_EQ(tab.model->rowCount(), 3);
    tab.directory->setText(root + "/out");
    tab.format->setCurrentText("PNG");
    tab.nameBuilder->load(OutName);
    // The previews have passed the gate before it closes.
    ASSERT_TRUE(VelloraTest::WaitUntil(*tab.model, [&] { return VelloraTest::AllLoaded(*tab.model); }));
    gate.close();
    // Whatever fails below, the batch thread is not left waiting at the gate.
    struct OpenGateAtEnd {
        ~OpenGateAtEnd() { Gate::get().open(); }
    } openGateAtEnd;

    // The start value is neither Rejected, which is 0, nor Accepted, which is 1. Reading 0 later
    // therefore proves that the finished signal arrived.
    int progressResult = -1;
    std::vector<Box> boxes;
    dialogs.answer([&](QDialog* progress) {
        QObject::connect(progress, &QDialog::finished, [&progressResult](int result) { progressResult = result; });
        // The first wait finds a.png at the gate and passOne lets that one through. The second
        // wait finds b.png, which is row 1 counting from 0, and Cancel is pressed while it is
        // held, so the cancel cannot land between two images.
        ASSERT_TRUE(VelloraTest::WaitUntilHeld());
        gate.passOne();
        ASSERT_TRUE(VelloraTest::WaitUntilHeld());
        progress->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    // Pressing Cancel opens a question of its own on top of the progress dialog. Its answer is
    // taken from the queue while the callback above is still being served.
    dialogs.answer(noteAndPress(boxes, "Yes"));
    dialogs.answer(noteAndPress(boxes, "Remove Completed Images"));
    tab.button("Batch Process")->click();
    ASSERT_EQ(boxes.size(), 2u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[0].title, QStringLiteral("Cancel Batch Processing"));
    EXPECT_EQ(progressResult, QDialog::Rejected);
    EXPECT_EQ(boxes[1].title, QStringLiteral("Unprocessed Images"));
    // One cancelled run is b.png, the row in hand. Had c.png been queued as well, it would have
    // left a second run or a file behind.
    EXPECT_EQ(gate.cancelledRuns(), 1);
    EXPECT_EQ(VelloraTest::FilesIn(root + "/out"), QStringList{"a_out.png"});
    EXPECT_EQ(VelloraTest::ToolOutput("vipsheader", {"-f", "width", root + "/out/a_out.png"}), "8");
    // The finished a.png has been removed from the list. The cancelled row and the row that was
    // not started both stay, ready for another batch.
    EXPECT_EQ(tab.outputs(), (QStringList{root + "/out/b_out.png", root + "/out/c_out.png"}));
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

// A full disk, played by a file size limit on this case's process: the
// rows whose files do not fit fail with the writer's reason, in bold, and
// leave neither a partial file nor a changed old one; the files written
// before stay whole.
TEST_F(BatchDialog, FullDiskFailsTheRowsThatDoNotFit)
{
    REQUIRE_CONVERT();
    const QString saveFailed =
        QStringLiteral("Could not save to disk. Make sure you have enough disk space and any necessary permissions.");
    QStringList inputs;
    // Small and large files alternate, so a row that fits follows a failed one. That c is written
    // after noise1 shows that one failure does not end the batch.
    for (const QString name : {"a", "noise1", "c", "noise2"}) {
        const QString path = root + "/in/" + name + ".png";
        QDir().mkpath(root + "/in");
        // A picture of a single colour compresses to very little, while 256 x 256 pixels of plasma
        // stay above the limit set below. The fixed seed makes the same pictures on every run.
        const QStringList content = name.startsWith("noise") ? QStringList{"-size", "256x256", "plasma:"}
                                                             : QStringList{"-size", "8x6", "xc:red"};
        ASSERT_TRUE(Fixtures::run(Fixtures::toolPath("convert"), QStringList{"-seed", "3"} + content + QStringList{path}));
        inputs << path;
    }
    const QString out = root + "/out";
    QDir().mkpath(out);
    // An old file is placed under the name of the second large output and none under the first.
    // One failing row can thus show that old content survives, the other that no partial file is
    // left.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(out + "/noise2_out.png", {'o', 'l', 'd'}));

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    add(*dialog, inputs);
    ASSERT_EQ(tab.model->rowCount(), 4);
    tab.directory->setText(out);
    tab.format->setCurrentText("PNG");
    tab.nameBuilder->load(OutName);

    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
    // The soft limit only, given back at the end, should the cases share a process.
    struct FileSizeLimit {
        FileSizeLimit() { getrlimit(RLIMIT_FSIZE, &before); }
        ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &before); }
        rlimit before{};
    } restored;
    // The soft limit becomes 65536 bytes and the hard limit is passed on unchanged. Lowering the
    // hard one as well would stop an ordinary process from raising the soft limit again at the
    // end.
    const rlimit limit{64 * 1024, restored.before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    std::vector<Box> boxes;
    VelloraTest::ProgressLog log;
    dialogs.answer(noteAndPress(boxes, "Overwrite"));
    // The log is read in the same answer, right after the batch has finished, while the progress
    // dialog still exists.
    dialogs.answer([&log](QDialog* progress) {
        finishBatch()(progress);
        log.read(progress);
    });
    dialogs.answer(noteAndPress(boxes, "Leave Completed Images"));
    tab.button("Batch Process")->click();
    ASSERT_EQ(boxes.size(), 2u) << Titles(dialogs).toStdString();
    EXPECT_EQ(boxes[1].title, QStringLiteral("Unprocessed Images"));

    // A dash stands for a row without a bold reason, that is one that succeeded. Comparing the
    // whole table also catches a row that is absent or reported in excess.
    const QHash<QString, QString> expected{
        {"a.png", "-"}, {"noise1.png", saveFailed}, {"c.png", "-"}, {"noise2.png", saveFailed}};
    EXPECT_EQ(log.boldByInput, expected);
    // There is no noise1_out.png, so the failed write left nothing behind, not even under a
    // temporary name. The noise2_out.png listed here is the old file, as the next check shows.
    EXPECT_EQ(VelloraTest::FilesIn(out), (QStringList{"a_out.png", "c_out.png", "noise2_out.png"}));
    EXPECT_EQ(VelloraTest::FileBytes(out + "/noise2_out.png"), QByteArray("old"));
    for (const QString name : {"a_out.png", "c_out.png"})
        EXPECT_EQ(VelloraTest::ToolOutput("vipsheader", {"-f", "width", out + "/" + name}), "8") << name.toStdString();
    EXPECT_EQ(tab.model->rowCount(), 4);
}

// The check is a static function on a graph, so no dialog and no fixture is needed. A render node
// alone is not enough; adding either kind of image open node is.
TEST(BatchDialogAvailability, NeedsAnImageOpenNodeOfEitherKind)
{
    const struct {
        const char* name;
        QStringList types;
        bool available;
    } cases[] = {
        {"render only", {"render"}, false},
        {"image open", {"render", "imageopen"}, true},
        {"raw image open", {"render", "rawimageopen"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so an open node added for one cannot make the next one pass.
        LiveGraph graph;
        for (const QString& type : c.types)
            graph.add(type, {0, 0});
        EXPECT_EQ(BatchProcessImagesDialog::areImageOpenNodesAvailable(&graph.graph), c.available);
    }
}
