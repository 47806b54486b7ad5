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
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QUrl>

#include <memory>

#include "app/export/BatchProcessImagesDialog.h"
#include "app/export/BatchProcessImagesInputModel.h"
#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"
#include "app/export/NameBuilderWidget.h"
#include "core/image/Platform.h"
#include "tests/app/export/BatchInputFixtures.h"
#include "tests/app/export/GraphPictureFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"

using VelloraTest::LiveGraph;
using VelloraTest::ModalDialogs;
using VelloraTest::temporaryRoot;

namespace {

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of the first picture(). Inside a helper it would leave only the helper, and it does not
// compile where a value must be returned.
#define REQUIRE_CONVERT()                                                                           \
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())                                   \
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";

// "<input base name>_out"
const NameBuilderWidget::State OutName{{{"type", "String"}, {"string.input", "Original File Name"}},
                                       {{"type", "String"}, {"string.input", "Custom"}, {"string.custom", "_out"}}};
// The input's base name alone.
const NameBuilderWidget::State SameName{{{"type", "String"}, {"string.input", "Original File Name"}}};

// What the Images tab shows, found as a person finds it.
struct ImagesTab {
    // Widgets are looked up by type, and findChild gives the first match in the dialog's object
    // tree, or null if there is none. The pointers stay owned by the dialog, so an ImagesTab must
    // not be used after its dialog is destroyed.
    explicit ImagesTab(BatchProcessImagesDialog& dialog)
        : dialog(dialog)
        , view(dialog.findChild<QTableView*>())
        , model(dialog.findChild<BatchProcessImagesInputModel*>())
        , directory(dialog.findChild<QLineEdit*>())
        , nameBuilder(dialog.findChild<NameBuilderWidget*>())
        , jpeg(dialog.findChild<ExportJPEGSettingsWidget*>())
        , png(dialog.findChild<ExportPNGSettingsWidget*>())
        , tiff(dialog.findChild<ExportTIFFSettingsWidget*>())
    {
        // The dialog can hold other combo boxes, so the format box is recognised by its content:
        // exactly three entries with JPEG first. A fourth format, or another order, leaves
        // `format` null until this test is adapted.
        for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
            if (box->count() == 3 && box->itemText(0) == QLatin1String("JPEG"))
                format = box;
        }
    }

    // Compares the whole label, dots included ("Add Images..."), and takes the first match. Gives
    // null if no button carries that text.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->text() == text)
                return button;
        }
        return nullptr;
    }
    // Input paths in row order, so a test can check both what was added and where it landed.
    QStringList inputs() const
    {
        QStringList paths;
        for (int row = 0; row < model->rowCount(); ++row)
            paths << model->inputFilePathForRow(row);
        return paths;
    }
    QStringList outputs() const
    {
        QStringList paths;
        // The full output path is read from the tooltip of column 1. It depends on directory, name
        // pattern and format together, which makes it the place where a change to one of them
        // shows.
        for (int row = 0; row < model->rowCount(); ++row)
            paths << model->data(model->index(row, 1), Qt::ToolTipRole).toString();
        return paths;
    }
    // Which panels are shown, as "JPEG", "PNG", "TIFF".
    QStringList panelsShown() const
    {
        QStringList shown;
        // isHidden() tells whether the panel itself was hidden. isVisible() would be false for all
        // three until the dialog is shown, and most cases here never show it.
        if (!jpeg->isHidden())
            shown << "JPEG";
        if (!png->isHidden())
            shown << "PNG";
        if (!tiff->isHidden())
            shown << "TIFF";
        return shown;
    }

    BatchProcessImagesDialog& dialog;
    QTableView* view;
    BatchProcessImagesInputModel* model;
    QLineEdit* directory;
    NameBuilderWidget* nameBuilder;
    ExportJPEGSettingsWidget* jpeg;
    ExportPNGSettingsWidget* png;
    ExportTIFFSettingsWidget* tiff;
    QComboBox* format = nullptr;
};

// Holds the graph that the dialogs work on and the queue of answers for modal dialogs. Googletest
// builds a new fixture for each test, so neither nodes nor leftover answers pass from one case to
// the next.
class BatchDialog : public ::testing::Test {
protected:
    BatchDialog()
    {
        VelloraTest::UseDarkTheme();
        render = live.add(QStringLiteral("render"), {400, 0});
        open = live.add(QStringLiteral("imageopen"), {0, 0});
        // Wires the opened image into the render node, which gives the dialog a complete path from
        // an input file to a rendered result.
        live.graph.connectNodes(open, open->outputAnchorOfFieldByName(QStringLiteral("image")), render,
                                render->inputAnchorOfFieldByName(QStringLiteral("image")));
    }

    // Stored settings are read while the dialog is built, so a test writes its QSettings before
    // calling this. The dialog gets plain pointers into `live`, a fixture member that outlives the
    // test's local dialogs.
    std::unique_ptr<BatchProcessImagesDialog> makeDialog()
    {
        return std::make_unique<BatchProcessImagesDialog>(&live.graph, &live.scene, &live.view);
    }

    // A solid PNG (or any suffix ImageMagick knows) under the test's folder.
    QString picture(const QString& relativePath, const QString& colour = QStringLiteral("red"))
    {
        const QString path = root + QLatin1Char('/') + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this helper
        // returns the path. After a failed conversion the path still comes back and the test goes
        // on, already marked as failed.
        EXPECT_TRUE(Fixtures::run(Fixtures::toolPath(QStringLiteral("convert")),
                                  {"-size", "8x6", "xc:" + colour, path}))
            << path.toStdString();
        return path;
    }

    // Inputs added as a drop would add them, the validation left to run.
    void add(BatchProcessImagesDialog& dialog, const QStringList& paths)
    {
        // The answer has to be queued first: addInputImages() opens the validation dialog itself
        // and comes back only when that has closed.
        dialogs.answer(ModalDialogs::leaveOpen());
        dialog.addInputImages(paths);
    }

    LiveGraph live;
    Vellora::Node* render = nullptr;
    Vellora::Node* open = nullptr;
    // Each case has a fresh temporary home and settings.
    const QString root = temporaryRoot();
    ModalDialogs dialogs;
};

} // namespace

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
    // Only the four flags in the mask are compared, so the close and help buttons must be off
    // while other window flags may differ.
    EXPECT_EQ(dialog->windowFlags() & (Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                       Qt::WindowContextHelpButtonHint),
              Qt::WindowTitleHint | Qt::WindowSystemMenuHint);

    QStringList buttons;
    for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
        buttons << button->text();
    // A button box orders its buttons by the platform's style, so the texts are sorted before they
    // are compared.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Batch Process", "Cancel"}));

    EXPECT_TRUE(tab.button("Add Images...")->isEnabled());
    EXPECT_TRUE(tab.button("Add Directory...")->isEnabled());
    EXPECT_FALSE(tab.button("Remove")->isEnabled());
    EXPECT_TRUE(tab.view->acceptDrops());
    EXPECT_EQ(tab.view->dragDropMode(), QAbstractItemView::DropOnly);
    EXPECT_EQ(tab.view->columnWidth(2), 180);
    EXPECT_EQ(tab.view->columnWidth(3), 180);

    auto* output = dialog->findChild<QScrollArea*>(QStringLiteral("batchdialog_imagestab_outputscrollarea"));
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->widget()->objectName(), QStringLiteral("batchdialog_imagestab_outputscrollarea_widget"));
    EXPECT_EQ(qobject_cast<QSplitter*>(tabs->widget(0))->styleSheet(), QStringLiteral("QSplitter { padding: 10px; }"));

    EXPECT_EQ(tab.directory->text(), Vellora::Platform::UserPictureDirectory());
    EXPECT_EQ(tab.format->currentText(), QStringLiteral("JPEG"));
    EXPECT_EQ(tab.panelsShown(), QStringList{"JPEG"});
    // A model without a single row has to count as loaded, or waiting for it would never end.
    EXPECT_TRUE(VelloraTest::AllLoaded(*tab.model));

    // The smallest size the dialog allows, so the screenshot shows the tightest layout a user can
    // get.
    dialog->resize(900, 640);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, QStringLiteral("images-tab-empty")).isEmpty());
}

TEST_F(BatchDialog, StoredSettingsReopen)
{
    REQUIRE_CONVERT();
    const QString input = picture("in/a.png");
    {
        // The inner scopes matter: this QSettings is gone before the dialog reads, and the first
        // dialog is gone before the second one is built.
        QSettings settings;
        settings.setValue("batchprocess/output/directory", root + "/out");
        settings.setValue("batchprocess/output/format", "TIFF");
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
        // The stored parts all meet in this one path: directory "/out", base name "a" followed by
        // the custom "_out", and the suffix for TIFF, giving "/out/a_out.tiff".
        EXPECT_EQ(tab.outputs(), QStringList{root + "/out/a_out.tiff"});

        // What saveSettings writes, the next dialog reads.
        tab.format->setCurrentText("PNG");
        EXPECT_EQ(tab.panelsShown(), QStringList{"PNG"});
        // The row was added under TIFF, so a change of format must rename the outputs already
        // listed, not just those added later.
        EXPECT_EQ(tab.outputs(), QStringList{root + "/out/a_out.png"});
        tab.directory->setText(root + "/elsewhere");
        tab.nameBuilder->load(SameName);
        // Called directly, since this dialog is neither accepted nor run. The directory, the
        // format and the one-part name must all come back below.
        dialog->saveSettings();
    }
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    EXPECT_EQ(tab.directory->text(), root + "/elsewhere");
    EXPECT_EQ(tab.format->currentText(), QStringLiteral("PNG"));
    EXPECT_EQ(tab.nameBuilder->save().size(), 1);
    EXPECT_EQ(tab.nameBuilder->save().first().value("string.input"), QStringLiteral("Original File Name"));
}

TEST_F(BatchDialog, DamagedSettingsGiveDefaults)
{
    // A name builder that loaded nothing supplies the expected default, so the default pattern is
    // not spelled out here a second time.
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
    // Both keys are written anew for each case, so the damage of one case does not carry over into
    // the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue("batchprocess/output/format", c.format);
        QSettings().setValue("batchprocess/output/name", c.pattern);
        auto dialog = makeDialog();
        ImagesTab tab(*dialog);
        EXPECT_EQ(tab.format->currentText(), QStringLiteral("JPEG"));
        EXPECT_EQ(tab.panelsShown(), QStringList{"JPEG"});
        // The first case damages only the format and stores a valid name, so the default name is
        // expected just for the other three. It also shows that one bad key must not be judged by
        // the state of the other.
        if (c.pattern != NameBuilderWidget::storedForm(OutName)) {
            EXPECT_EQ(tab.nameBuilder->save(), fresh->save());
        }
    }
}

TEST_F(BatchDialog, DirectoriesAreWalkedDepthFirstWithoutHiddenEntriesOrCycles)
{
    REQUIRE_CONVERT();
    const QString a = picture("tree/a.png");
    picture("tree/.b.png");
    const QString c = picture("tree/sub/c.tif");
    // A link back up and a second link to the same folder: each folder once.
    ASSERT_TRUE(QFile::link(root + "/tree", root + "/tree/sub/up"));
    // With this link c.tif has two paths, tree/sub/c.tif and tree/again/c.tif, while "up" would
    // lead a careless walk round in circles.
    ASSERT_TRUE(QFile::link(root + "/tree/sub", root + "/tree/again"));

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    // Two modal dialogs follow one click, first the folder chooser and then the validation, and
    // the answers are used up in that order.
    dialogs.answer(ModalDialogs::chooseFile(root + "/tree"));
    dialogs.answer(ModalDialogs::leaveOpen());
    tab.button("Add Directory...")->click();
    QStringList added = tab.inputs();
    // Two files are left of three: a.png and c.tif, the hidden .b.png being passed over.
    EXPECT_EQ(added.size(), 2) << added.join(", ").toStdString();
    EXPECT_TRUE(added.contains(a));
    // Through one of the two links it is reached by, never both.
    EXPECT_EQ(added.filter(QRegularExpression("/c\\.tif$")).size(), 1);
    for (const QString& path : added)
        EXPECT_TRUE(QFileInfo(path).isAbsolute());
    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].title, QStringLiteral("Add Directory"));
}

TEST_F(BatchDialog, CancelledChooserAddsNothingAndDropsAreValidated)
{
    REQUIRE_CONVERT();
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    dialogs.answer(ModalDialogs::reject());
    tab.button("Add Images...")->click();
    EXPECT_EQ(tab.model->rowCount(), 0);
    // Cancelling the chooser does not end the action: validation still runs, over an empty list,
    // and adds no row.
    ASSERT_EQ(dialogs.shown().size(), 2u) << "the chooser, then validation of nothing";
    EXPECT_EQ(dialogs.shown()[0].title, QStringLiteral("Add Images"));

    const QString good = picture("drop/good.png");
    // Plain text under a .png name, so a check of the suffix alone would let it through and only
    // reading the content can refuse it.
    const QString text = root + "/drop/text.png";
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(good), QUrl::fromLocalFile(text)});
    ASSERT_TRUE(mime.hasFormat("text/uri-list"));
    // The drop first opens the validation and then, because of text.png, the box about skipped
    // files. Both answers must be waiting before dropMimeData() is called.
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::press("OK")); // "Skipped Files"
    // Row and column -1 with an invalid parent is how Qt reports a drop on the view outside its
    // rows. The model is called directly, without a simulated drag.
    EXPECT_TRUE(tab.model->dropMimeData(&mime, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(tab.inputs(), QStringList{good});
}

TEST_F(BatchDialog, RemoveFollowsTheNewSelectionAndRenumbers)
{
    REQUIRE_CONVERT();
    QSettings().setValue("batchprocess/output/directory", root + "/out");
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    // Names from the sequence number show the renumbering.
    tab.nameBuilder->load({{{"type", "Sequence Number"}, {"sequence_number.initial_number", "1"}, {"sequence_number.number_of_digits", "2"}}});
    add(*dialog, {picture("r/a.png"), picture("r/b.png"), picture("r/c.png")});
    ASSERT_EQ(tab.model->rowCount(), 3);
    // Clicks need cell positions on screen, and the view has a dependable layout only once it is
    // shown.
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));

    const auto clickRow = [&](int row, Qt::KeyboardModifiers modifiers) {
        const QRect cell = tab.view->visualRect(tab.model->index(row, 0));
        QTest::mouseClick(tab.view->viewport(), Qt::LeftButton, modifiers, cell.center());
    };
    clickRow(0, Qt::NoModifier);
    EXPECT_TRUE(tab.button("Remove")->isEnabled());
    clickRow(1, Qt::ControlModifier);
    EXPECT_TRUE(tab.button("Remove")->isEnabled());
    // Takes row 1 out of the selection again. Row 0 stays selected, yet the button goes off,
    // because this click selected nothing new.
    clickRow(1, Qt::ControlModifier);
    EXPECT_EQ(tab.view->selectionModel()->selectedRows().size(), 1);
    EXPECT_FALSE(tab.button("Remove")->isEnabled());

    // A plain click makes row 1 the whole selection, so just b.png is removed. The names are then
    // counted afresh: a.png keeps 01 and c.png moves from 03 to 02.
    clickRow(1, Qt::NoModifier);
    tab.button("Remove")->click();
    EXPECT_EQ(tab.outputs(), (QStringList{root + "/out/01.jpg", root + "/out/02.jpg"}));
    EXPECT_TRUE(tab.inputs().last().endsWith("/c.png"));
}
