// The colour profiles dialog on the real registry: rows per colour space and
// type, which rows may be changed, and New, Edit, Delete, Import and Export
// with the file dialogs, the profile editor and the message boxes answered as
// a user would. User profiles are checked in the user profile folder.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <lcms2.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <random>
#include <vector>

#include "app/shell/dialogs/ColorProfileEditorDialog.h"
#include "app/shell/dialogs/ColorProfilesDialog.h"
#include "core/image/Platform.h"
#include "core/image/color/ColorManager.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"

using Vellora::ColorManager;
using VelloraTest::ModalDialogs;
using ColorProfile = ColorManager::ColorProfile;

namespace {

const QString RefusedText = "Could not import color profile. Either not a valid ICC color profile or not of an RGB or "
                            "CMYK color space.";
const QString ExportFailedText = "Could not export color profile. Make sure you have the proper permissions and "
                                 "enough disk space (usually about 1 MB).";

// Returns the first tree widget below the dialog, or null. Tests keep this pointer, but look rows
// up again after an import, edit or delete, because the items are rebuilt.
QTreeWidget* Tree(ColorProfilesDialog& dialog) { return dialog.findChild<QTreeWidget*>(); }

QPushButton* Button(ColorProfilesDialog& dialog, const QString& text)
{
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Without Qt::MatchRecursive the search covers top-level items only, the colour space headings.
// The parent test keeps to that should the flags ever be widened.
QTreeWidgetItem* Group(QTreeWidget* tree, const QString& name)
{
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly, 0);
    for (QTreeWidgetItem* item : found) {
        if (!item->parent())
            return item;
    }
    return nullptr;
}

// Searches below the headings and skips the headings themselves, so a profile called "RGB" would
// be found rather than the group. With equal names the first match wins; RowOf tells such rows
// apart.
QTreeWidgetItem* Row(QTreeWidget* tree, const QString& name)
{
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0);
    for (QTreeWidgetItem* item : found) {
        if (item->parent())
            return item;
    }
    return nullptr;
}

// The row of the profile registered from a fixture file's bytes.
QTreeWidgetItem* RowOf(QTreeWidget* tree, const char* fixture)
{
    // The rows carry the profile hash in Qt::UserRole of column 0. Building the same hash from the
    // file's bytes finds the row without knowing the name written inside the profile.
    const QByteArray hash = Vellora::ColorProfileHashToQByteArray(
        ColorManager::buildColorProfileHash(VelloraTest::ReadFileBytes(fixture)));
    for (int group = 0; group < tree->topLevelItemCount(); ++group) {
        for (int i = 0; i < tree->topLevelItem(group)->childCount(); ++i) {
            QTreeWidgetItem* item = tree->topLevelItem(group)->child(i);
            if (item->data(0, Qt::UserRole).toByteArray() == hash)
                return item;
        }
    }
    return nullptr;
}

int RowsNamed(QTreeWidget* tree, const QString& name)
{
    int rows = 0;
    for (QTreeWidgetItem* item : tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive, 0))
        rows += item->parent() ? 1 : 0;
    return rows;
}

// Gives bare file names, so callers put the folder in front. Hidden files are included, which
// makes a leftover temporary file with a leading dot count too. A missing folder gives an empty
// list.
QStringList UserProfileFiles()
{
    return QDir(Vellora::Platform::UserColorProfileDirectory()).entryList(QDir::Files | QDir::Hidden);
}

// Name and type of every registry entry, to see that a refusal changed nothing.
std::map<QByteArray, QString> Registry()
{
    // The result is a copy sorted by hash, so two snapshots can be compared with == after the map
    // has been given back.
    std::map<QByteArray, QString> entries;
    if (const ColorManager::ColorProfileMap* map = ColorManager::beginUsingColorProfileMap()) {
        for (const auto& [hash, entry] : *map)
            entries[Vellora::ColorProfileHashToQByteArray(hash)] = entry.name + " " + ColorManager::typeName(entry.type);
    }
    ColorManager::endUsingColorProfileMap();
    return entries;
}

QString WriteFixture(const char* fixture, const QString& name)
{
    const QString path = VelloraTest::temporaryRoot() + '/' + name;
    VelloraTest::WriteFileBytes(path, VelloraTest::ReadFileBytes(fixture));
    return path;
}

// Imports a file through the dialog, answering the file dialog.
std::vector<ModalDialogs::Shown> Import(ColorProfilesDialog& dialog, const QString& path)
{
    // The answers must be queued before importColorProfile, which returns only after its dialogs
    // are closed. The first goes to the file dialog, the second to a message box if one comes up.
    // After a successful import it stays unused and shown() holds one entry, the file dialog.
    ModalDialogs dialogs;
    dialogs.answer(ModalDialogs::chooseFile(path));
    dialogs.answer(ModalDialogs::press("OK"));
    dialog.importColorProfile();
    return dialogs.shown();
}

// The last message box shown, as "title: text".
QString BoxText(const std::vector<ModalDialogs::Shown>& shown)
{
    // Stays empty when no QMessageBox was among the dialogs, and the tests read that as success.
    // With several boxes the last one wins.
    QString text;
    for (const ModalDialogs::Shown& s : shown) {
        if (s.className == "QMessageBox")
            text = s.title + ": " + s.text;
    }
    return text;
}

// An answer for the profile editor: sets fields by their row (0 name .. 9 gamma), then presses Save.
ModalDialogs::Answer EditAndSave(std::map<int, QString> texts, QString* titleSeen = nullptr)
{
    // The lambda runs later, inside the editor's event loop, so it takes the texts by value.
    // titleSeen is a plain pointer, and the string behind it must outlive that call.
    return [texts, titleSeen](QDialog* dialog) {
        if (titleSeen)
            *titleSeen = dialog->windowTitle();
        // findChildren returns the line edits in the order of the object tree, so the field
        // numbers hold only while the editor creates its fields in row order. Fields not in the
        // map keep their text.
        const QList<QLineEdit*> fields = dialog->findChildren<QLineEdit*>();
        for (const auto& [field, text] : texts)
            fields[field]->setText(text);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    };
}

// Files may not grow beyond `bytes` while it lives: writes fail as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Both limits are saved, but just the soft one is lowered below. An unprivileged process
        // may raise its soft limit up to the hard one again, whereas a lowered hard limit could
        // not be taken back.
        getrlimit(RLIMIT_FSIZE, &m_old);
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with EFBIG, an error the exporting code can report. This has to
        // happen before the limit is lowered.
        m_oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit goes back before the old signal action returns, so there is no moment in which
        // a large write would kill the test.
        setrlimit(RLIMIT_FSIZE, &m_old);
        signal(SIGXFSZ, m_oldHandler);
    }

private:
    // Limit and signal handler belong to the whole process, so an instance should live just as
    // long as the one call that is to fail.
    rlimit m_old;
    sighandler_t m_oldHandler;
};

} // namespace

// Puts a System, an Embedded and two User profiles beside the built-in ones, then selects headings
// and rows in turn. Edit, Delete and Export must be enabled on User rows alone, New and Import on
// each selection tried.
TEST(ColorProfilesDialog, RowsByColourSpaceAndWhatEachTypeAllows)
{
    VELLORA_READ_FIXTURE(rec709, VelloraTest::Rec709ProfilePath);
    // A system profile is one found in the folder of the user's desktop profiles.
    QDir().mkpath(Vellora::Platform::SystemColorProfileDirectory());
    // Must be on disk before addColorProfile below, the first use of the registry in this test, or
    // the folder would have been looked through without it.
    WriteFixture(VelloraTest::ProPhotoProfilePath, ".local/share/color/icc/prophoto.icc");
    ASSERT_TRUE(ColorManager::addColorProfile(rec709, ColorProfile::Embedded, nullptr));

    VelloraTest::UseDarkTheme();
    ColorProfilesDialog dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Color Profiles");
    EXPECT_EQ(dialog.minimumSize(), QSize(986, 420));
    EXPECT_EQ(dialog.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    QTreeWidget* tree = Tree(dialog);
    ASSERT_TRUE(tree);
    ASSERT_EQ(BoxText(Import(dialog, WriteFixture(VelloraTest::AdobeRGBProfilePath, "adobe.icc"))), "");
    ASSERT_EQ(BoxText(Import(dialog, WriteFixture(VelloraTest::CMYKProfilePath, "cmyk.icc"))), "");

    EXPECT_EQ(tree->headerItem()->text(0), "Name");
    EXPECT_EQ(tree->headerItem()->text(1), "Type");
    EXPECT_EQ(tree->headerItem()->text(2), "Copyright");
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "CMYK");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "Lab");
    EXPECT_EQ(tree->topLevelItem(2)->text(0), "RGB");

    QTreeWidgetItem* lab = Row(tree, "CIELAB D50 built-in");
    ASSERT_TRUE(lab);
    EXPECT_EQ(lab->parent()->text(0), "Lab");

    QPushButton* edit = Button(dialog, "Edit");
    QPushButton* remove = Button(dialog, "Delete");
    QPushButton* exportButton = Button(dialog, "Export");
    struct Case {
        QTreeWidgetItem* item;
        int column;
        const char* group;
        const char* type;
        bool changeable;
    };
    // Different columns of the same row are tried because setCurrentItem sets a cell, and the
    // column must not matter. The list ends on a heading after a User row, so the buttons are also
    // seen going from enabled back to disabled.
    const Case cases[] = {
        {Group(tree, "CMYK"), 0, nullptr, "", false},
        {Group(tree, "Lab"), 0, nullptr, "", false},
        {Group(tree, "RGB"), 1, nullptr, "", false},
        {Row(tree, "sRGB built-in"), 0, "RGB", "Built-in", false},
        {lab, 2, "Lab", "Built-in", false},
        {RowOf(tree, VelloraTest::Rec709ProfilePath), 0, "RGB", "Embedded", false},
        {RowOf(tree, VelloraTest::AdobeRGBProfilePath), 0, "RGB", "User", true},
        {RowOf(tree, VelloraTest::AdobeRGBProfilePath), 1, "RGB", "User", true},
        {RowOf(tree, VelloraTest::AdobeRGBProfilePath), 2, "RGB", "User", true},
        {RowOf(tree, VelloraTest::CMYKProfilePath), 2, "CMYK", "User", true},
        {Group(tree, "RGB"), 2, nullptr, "", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.item);
        SCOPED_TRACE((c.item->text(0) + " column " + QString::number(c.column)).toStdString());
        tree->setCurrentItem(c.item, c.column);
        EXPECT_EQ(c.item->parent() ? c.item->parent()->text(0) : QString(), QString(c.group ? c.group : ""));
        EXPECT_EQ(c.item->text(1), c.type);
        for (QPushButton* button : {edit, remove, exportButton})
            EXPECT_EQ(button->isEnabled(), c.changeable) << button->text().toStdString();
        EXPECT_TRUE(Button(dialog, "New")->isEnabled());
        EXPECT_TRUE(Button(dialog, "Import")->isEnabled());
    }

    // A profile from the desktop's folder is a System one, and stays closed too.
    bool systemSeen = false;
    // The type is in column 1, hence the search there. Without systemSeen the loop would pass
    // without checking a thing when no System row is found.
    for (QTreeWidgetItem* item : tree->findItems("System", Qt::MatchExactly | Qt::MatchRecursive, 1)) {
        systemSeen = true;
        tree->setCurrentItem(item, 0);
        EXPECT_FALSE(edit->isEnabled());
    }
    EXPECT_TRUE(systemSeen);

    tree->setCurrentItem(RowOf(tree, VelloraTest::AdobeRGBProfilePath), 0);
    dialog.resize(1100, 640);
    dialog.show();
    EXPECT_FALSE(VelloraTest::saveScreenshot(dialog).isEmpty());
}

// Imports the same file twice. The second time must succeed quietly and leave one row and one
// file, since a profile is identified by its contents.
TEST(ColorProfilesDialog, ImportKeepsTheProfileAsAUserFile)
{
    ColorProfilesDialog dialog(nullptr);
    const QString path = WriteFixture(VelloraTest::AdobeRGBProfilePath, "adobe.icm");
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto shown = Import(dialog, path);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Import ICC Color Profile");
        QTreeWidgetItem* row = RowOf(Tree(dialog), VelloraTest::AdobeRGBProfilePath);
        ASSERT_TRUE(row);
        EXPECT_EQ(RowsNamed(Tree(dialog), row->text(0)), 1);
        EXPECT_EQ(row->text(1), "User");
        EXPECT_EQ(UserProfileFiles().size(), 1);
    }
    // Rebuilt expanded and sorted by name within each group.
    QTreeWidget* tree = Tree(dialog);
    EXPECT_EQ(tree->sortColumn(), 0);
    for (int group = 0; group < tree->topLevelItemCount(); ++group) {
        QTreeWidgetItem* item = tree->topLevelItem(group);
        EXPECT_TRUE(item->isExpanded());
        for (int i = 1; i < item->childCount(); ++i)
            EXPECT_LE(item->child(i - 1)->text(0).localeAwareCompare(item->child(i)->text(0)), 0);
    }

    // What the next start reads from the user folder is the same profile.
    const QString kept = Vellora::Platform::UserColorProfileDirectory() + '/' + UserProfileFiles().value(0);
    EXPECT_EQ(ColorManager::buildColorProfileHash(VelloraTest::ReadFileBytes(kept)),
              ColorManager::buildColorProfileHash(VelloraTest::ReadFileBytes(path)));
}

// The grey, Lab and XYZ files are profiles of a colour space that is not accepted; the others in
// the table are no complete profiles. Each must give the same message and leave registry and user
// folder as they were.
TEST(ColorProfilesDialog, RefusedImportsChangeNothing)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfilesDialog dialog(nullptr);
    const auto before = Registry();
    const QString textFile = VelloraTest::temporaryRoot() + "/notes.icc";
    QFile text(textFile);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("This is not a colour profile.\n");
    text.close();
    // 100 bytes end inside the ICC header, which is 128 bytes long, so not even the header is
    // complete.
    std::vector<unsigned char> truncated(adobe.begin(), adobe.begin() + 100);

    const struct {
        const char* what;
        QString path;
    } cases[] = {
        {"a grey profile", WriteFixture(VelloraTest::GrayProfilePath, "gray.icc")},
        {"a Lab profile", WriteFixture(VelloraTest::LabProfilePath, "lab.icm")},
        {"an XYZ profile", WriteFixture(VelloraTest::XYZProfilePath, "xyz.icm")},
        {"a text file", textFile},
        {"an empty file", [] {
             const QString path = VelloraTest::temporaryRoot() + "/empty.icc";
             VelloraTest::WriteFileBytes(path, {});
             return path;
         }()},
        {"a file over 4 GiB (sparse)", [] {
             const QString path = VelloraTest::temporaryRoot() + "/huge.icc";
             // Resizing without writing makes a sparse file that takes hardly any disk space.
             // qint64(5) << 30 is 5,368,709,120 bytes; cut to 32 bits that would read as
             // 1,073,741,824, a size that looks far more harmless. The cast is needed because 5 <<
             // 30 does not fit an int.
             QFile huge(path);
             if (huge.open(QIODevice::WriteOnly))
                 huge.resize(qint64(5) << 30);
             return path;
         }()},
        {"a cut-off profile", [&] {
             const QString path = VelloraTest::temporaryRoot() + "/cut.icc";
             VelloraTest::WriteFileBytes(path, truncated);
             return path;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BoxText(Import(dialog, c.path)), "Import Color Profile: " + RefusedText);
        EXPECT_TRUE(UserProfileFiles().isEmpty());
        EXPECT_EQ(Registry(), before);
    }

    // A file gone between choosing and reading.
    ModalDialogs dialogs;
    const QString vanishing = WriteFixture(VelloraTest::AdobeRGBProfilePath, "vanishing.icc");
    // The file has to exist while the file dialog is answered and be gone when importColorProfile
    // goes on to read it. Removing it at the end of the answer falls between the two. The message
    // is not RefusedText, since the content was never seen.
    dialogs.answer([vanishing](QDialog* fileDialog) {
        ModalDialogs::chooseFile(vanishing)(fileDialog);
        QFile::remove(vanishing);
    });
    dialogs.answer(ModalDialogs::press("OK"));
    dialog.importColorProfile();
    EXPECT_EQ(BoxText(dialogs.shown()), "Import Color Profile: Could not open color profile. Make sure you have the "
                                        "proper permissions to access this file.");
    EXPECT_EQ(Registry(), before);

    // Cancelling the file dialog does nothing at all.
    ModalDialogs cancelled;
    cancelled.answer(ModalDialogs::reject());
    dialog.importColorProfile();
    EXPECT_EQ(cancelled.shown().size(), 1u);
    EXPECT_EQ(Registry(), before);
}

// Damages a valid profile in 40 ways and accepts both outcomes as long as each is complete: a
// refusal changes nothing, an acceptance adds an entry together with its file, or neither.
TEST(ColorProfilesDialog, FuzzedProfilesAreEitherRefusedOrKeptWhole)
{
    VELLORA_READ_FIXTURE(original, VelloraTest::ProPhotoProfilePath);
    ColorProfilesDialog dialog(nullptr);
    // The fixed seed and the plain % repeat the same damage on every run, because the standard
    // lays down the output of mt19937 but not that of the library's distributions.
    std::mt19937 random(34);
    int refused = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<unsigned char> bytes = original;
        // Between 1 and 8 changes. Odd rounds hit the first 128 bytes, the ICC header; even rounds
        // hit any byte of the file. The XOR value is 1 to 255, never 0, so each step really alters
        // its byte, though two steps on the same byte may cancel out.
        const int flips = 1 + int(random() % 8);
        for (int i = 0; i < flips; ++i)
            bytes[random() % (round % 2 ? 128 : bytes.size())] ^= (unsigned char)(1 + random() % 255);
        const QString path = VelloraTest::temporaryRoot() + QString("/fuzz%1.icc").arg(round);
        ASSERT_TRUE(VelloraTest::WriteFileBytes(path, bytes));

        const auto before = Registry();
        const int filesBefore = UserProfileFiles().size();
        const QString box = BoxText(Import(dialog, path));
        if (!box.isEmpty()) {
            ++refused;
            EXPECT_EQ(box, "Import Color Profile: " + RefusedText);
            EXPECT_EQ(Registry(), before);
            EXPECT_EQ(UserProfileFiles().size(), filesBefore);
        } else {
            // Accepted: registered once, or already known; a new entry has its file.
            const auto after = Registry();
            // With 10 entries and 3 files before, a new profile must give 11 and 4, a known one 10
            // and 3. Entries and files have to grow by the same number.
            EXPECT_LE(after.size(), before.size() + 1);
            EXPECT_EQ(UserProfileFiles().size() - filesBefore, int(after.size() - before.size()));
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(ColorProfilesDialog, AUserFolderThatCannotBeWrittenFailsTheImport)
{
    // Before the registry first looks: where its folder should be lies a file.
    const QString settingsFolder = Vellora::Platform::UserColorProfileDirectory().section('/', 0, -3);
    // section('/', 0, -3) drops the last two parts of the path: /a/b/color/c becomes /a/b. The
    // folder "color" goes and a one-byte file takes its name, so no folder can be made below it.
    // That also stops a process running as root, which permission bits would not.
    QDir(settingsFolder + "/color").removeRecursively();
    VelloraTest::WriteFileBytes(settingsFolder + "/color", {'x'});

    ColorProfilesDialog dialog(nullptr);
    const auto before = Registry();
    const QString box = BoxText(Import(dialog, WriteFixture(VelloraTest::AdobeRGBProfilePath, "adobe.icc")));
    EXPECT_EQ(box, "Import Color Profile: Could not save color profile. Make sure you have the proper permissions "
                   "and enough disk space.");
    EXPECT_EQ(Registry(), before);
    EXPECT_FALSE(RowOf(Tree(dialog), VelloraTest::AdobeRGBProfilePath));
}

// The cases share one import. The two refusals must leave the profile in place for the next case,
// so Delete comes last.
TEST(ColorProfilesDialog, DeleteAsksFirst)
{
    ColorProfilesDialog dialog(nullptr);
    QTreeWidget* tree = Tree(dialog);
    Import(dialog, WriteFixture(VelloraTest::AdobeRGBProfilePath, "adobe.icc"));
    ASSERT_EQ(UserProfileFiles().size(), 1);

    const struct {
        const char* what;
        ModalDialogs::Answer answer;
        bool deleted;
    } cases[] = {
        {"Cancel", ModalDialogs::press("Cancel"), false},
        {"Escape", ModalDialogs::key(Qt::Key_Escape), false},
        {"Delete", ModalDialogs::press("Delete"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTreeWidgetItem* row = RowOf(tree, VelloraTest::AdobeRGBProfilePath);
        ASSERT_TRUE(row);
        tree->setCurrentItem(row, 1);
        ModalDialogs dialogs;
        dialogs.answer(c.answer);
        dialog.deleteColorProfile();
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].title, "Delete Color Profile");
        EXPECT_EQ(dialogs.shown()[0].text, "Are you sure you want to delete this color profile?");
        EXPECT_EQ(RowOf(tree, VelloraTest::AdobeRGBProfilePath) != nullptr, !c.deleted);
        EXPECT_EQ(UserProfileFiles().size(), c.deleted ? 0 : 1);
        EXPECT_EQ(Button(dialog, "Delete")->isEnabled(), !c.deleted);
    }
}

TEST(ColorProfilesDialog, ExportWritesTheRegisteredBytesUnderTheTypedName)
{
    ColorProfilesDialog dialog(nullptr);
    QTreeWidget* tree = Tree(dialog);
    const QString source = WriteFixture(VelloraTest::AdobeRGBProfilePath, "adobe.icc");
    Import(dialog, source);
    QTreeWidgetItem* row = RowOf(tree, VelloraTest::AdobeRGBProfilePath);
    ASSERT_TRUE(row);
    tree->setCurrentItem(row, 0);
    // The export is compared with the registry's own bytes, fetched through the row's hash, and
    // not with the source file.
    const std::vector<unsigned char> registered = ColorManager::copyColorProfileDataByHash(
        Vellora::QByteArrayToColorProfileHash(row->data(0, Qt::UserRole).toByteArray()));
    ASSERT_FALSE(registered.empty());

    const QString target = VelloraTest::temporaryRoot() + "/exported profile";
    {
        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::chooseFile(target));
        dialog.exportColorProfile();
        ASSERT_EQ(dialogs.shown().size(), 1u);
        EXPECT_EQ(dialogs.shown()[0].title, "Export ICC Color Profile");
    }
    EXPECT_EQ(VelloraTest::ReadFileBytes(target), registered);
    cmsHPROFILE reread = cmsOpenProfileFromFile(target.toUtf8().constData(), "r");
    EXPECT_TRUE(reread);
    if (reread)
        cmsCloseProfile(reread);

    // A link at the name is replaced, as every file the user keeps replaces
    // one: what it pointed to stays as it was.
    const QString linked = VelloraTest::temporaryRoot() + "/linked.icc";
    ASSERT_TRUE(VelloraTest::WriteFileBytes(VelloraTest::temporaryRoot() + "/pointed.icc", {'o', 'l', 'd'}));
    ASSERT_EQ(::symlink("pointed.icc", QFile::encodeName(linked).constData()), 0);
    {
        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::chooseFile(linked));
        dialogs.answer(ModalDialogs::press("Yes")); // replacing what is there
        dialog.exportColorProfile();
    }
    EXPECT_FALSE(QFileInfo(linked).isSymLink());
    EXPECT_EQ(VelloraTest::ReadFileBytes(linked), registered);
    EXPECT_EQ(VelloraTest::ReadFileBytes(VelloraTest::temporaryRoot() + "/pointed.icc"),
              (std::vector<unsigned char>{'o', 'l', 'd'}));

    // Failures: a folder that does not exist, a disk that fills up, and a
    // profile gone from the registry. An existing file stays as it was.
    const std::vector<unsigned char> previous = {'o', 'l', 'd'};
    const QString existing = VelloraTest::temporaryRoot() + "/existing.icc";
    // full puts a FileSizeLimit in force during the export; removed takes the profile out of the
    // registry beforehand. The removal is not undone, so that case must stay last.
    const struct {
        const char* what;
        QString path;
        bool full;
        bool removed;
    } failures[] = {
        {"missing folder", VelloraTest::temporaryRoot() + "/missing/profile.icc", false, false},
        {"full disk", existing, true, false},
        {"gone from the registry", existing, false, true},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        ASSERT_TRUE(VelloraTest::WriteFileBytes(existing, previous));
        tree->setCurrentItem(row, 0);
        if (f.removed)
            ColorManager::removeColorProfile(
                Vellora::QByteArrayToColorProfileHash(row->data(0, Qt::UserRole).toByteArray()), ColorProfile::User);
        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::chooseFile(f.path));
        dialogs.answer(ModalDialogs::press("Yes")); // replacing an existing file
        dialogs.answer(ModalDialogs::press("OK"));
        {
            // 64 bytes are less than an ICC header alone, so writing the profile must fail. For
            // the other cases the pointer is null. The inner scope lifts the limit before the
            // checks and before the next round writes its file.
            std::unique_ptr<FileSizeLimit> limit(f.full ? new FileSizeLimit(64) : nullptr);
            dialog.exportColorProfile();
        }
        EXPECT_EQ(BoxText(dialogs.shown()), "Export Color Profile: " + ExportFailedText);
        EXPECT_EQ(VelloraTest::ReadFileBytes(existing), previous);
        EXPECT_FALSE(QFile::exists(VelloraTest::temporaryRoot() + "/missing"));
        // A temporary file left beside the target, such as existing.icc with a suffix, would
        // appear in this list.
        EXPECT_EQ(QDir(VelloraTest::temporaryRoot()).entryList({"existing*"}, QDir::Files | QDir::Hidden),
                  QStringList({"existing.icc"}));
    }
}

// Follows one user profile: created, edited, then kept through three refused saves. The steps
// build on one another, and the refusals must leave the registry as the successful edit left it.
TEST(ColorProfilesDialog, NewAndEditGoThroughTheEditor)
{
    ColorProfilesDialog dialog(nullptr);
    QTreeWidget* tree = Tree(dialog);

    // Cancelled: nothing.
    {
        ModalDialogs dialogs;
        dialogs.answer(ModalDialogs::press("Cancel"));
        dialog.newColorProfile();
        EXPECT_EQ(dialogs.shown().size(), 1u);
        EXPECT_TRUE(UserProfileFiles().isEmpty());
    }
    // Saved as it opened: a user profile "sRGB like".
    QString title;
    {
        ModalDialogs dialogs;
        dialogs.answer(EditAndSave({}, &title));
        dialog.newColorProfile();
        EXPECT_EQ(title, "New Color Profile");
        EXPECT_EQ(BoxText(dialogs.shown()), "");
    }
    QTreeWidgetItem* row = Row(tree, "sRGB like");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(1), "User");
    EXPECT_EQ(row->text(2), "");
    ASSERT_EQ(UserProfileFiles().size(), 1);
    const QString file = UserProfileFiles()[0];

    // Edited: the same file holds the new profile, listed under its new name.
    tree->setCurrentItem(row, 0);
    {
        ModalDialogs dialogs;
        dialogs.answer(EditAndSave({{0, "Warmer"}, {1, "0.36"}}, &title));
        dialog.editColorProfile();
        EXPECT_EQ(title, "Edit Color Profile");
        EXPECT_EQ(BoxText(dialogs.shown()), "");
    }
    EXPECT_EQ(RowsNamed(tree, "sRGB like"), 0);
    ASSERT_EQ(RowsNamed(tree, "Warmer"), 1);
    EXPECT_EQ(UserProfileFiles(), QStringList({file}));
    // Ties disk and dialog together: the hash of the file must be the one stored in the row. The
    // bytes are kept for the comparison after the refused edit.
    const auto keptBytes = VelloraTest::ReadFileBytes(Vellora::Platform::UserColorProfileDirectory() + '/' + file);
    EXPECT_EQ(Vellora::ColorProfileHashToQByteArray(ColorManager::buildColorProfileHash(keptBytes)),
              Row(tree, "Warmer")->data(0, Qt::UserRole).toByteArray());

    // Values no profile can be built from are reported, and change nothing.
    const std::map<int, QString> unusable = {{3, "0.3"}, {4, "0.3"}, {5, "0.3"}, {6, "0.3"}, {7, "0.3"}, {8, "0.3"}};
    const auto before = Registry();
    {
        ModalDialogs dialogs;
        // The editor lets these texts through its Save button; the refusal comes afterwards as a
        // message box, hence the second answer.
        dialogs.answer(EditAndSave(unusable));
        dialogs.answer(ModalDialogs::press("OK"));
        dialog.newColorProfile();
        EXPECT_EQ(BoxText(dialogs.shown()),
                  "New Color Profile: Could not save color profile. The values do not make a usable RGB color profile.");
    }
    tree->setCurrentItem(Row(tree, "Warmer"), 2);
    {
        ModalDialogs dialogs;
        dialogs.answer(EditAndSave(unusable));
        dialogs.answer(ModalDialogs::press("OK"));
        dialog.editColorProfile();
        EXPECT_EQ(BoxText(dialogs.shown()), "Edit Color Profile: Could not save color profile. The values do not "
                                            "make a usable RGB color profile.");
    }
    EXPECT_EQ(Registry(), before);
    EXPECT_EQ(VelloraTest::ReadFileBytes(Vellora::Platform::UserColorProfileDirectory() + '/' + file), keptBytes);

    // A profile file that cannot be rewritten (a folder took its place): the
    // registry refuses the update, and that is said.
    const QString kept = Vellora::Platform::UserColorProfileDirectory() + '/' + file;
    // A folder in place of the file makes rewriting it fail whatever the permissions are.
    ASSERT_TRUE(QFile::remove(kept));
    ASSERT_TRUE(QDir().mkpath(kept));
    tree->setCurrentItem(Row(tree, "Warmer"), 0);
    {
        ModalDialogs dialogs;
        dialogs.answer(EditAndSave({{0, "Cooler"}}));
        dialogs.answer(ModalDialogs::press("OK"));
        dialog.editColorProfile();
        // Just the start is compared. "Either" is enough to tell this message from the one about
        // unusable values, which goes on with "The values".
        EXPECT_TRUE(BoxText(dialogs.shown()).startsWith("Edit Color Profile: Could not save color profile. Either"));
    }
    EXPECT_EQ(Registry(), before);
    EXPECT_EQ(RowsNamed(tree, "Warmer"), 1);
}
