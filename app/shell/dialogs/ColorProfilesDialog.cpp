/*
 * Lists the registered colour profiles in a tree by colour space and lets the user create, edit,
 * delete, import and export them. The registry in ColorManager holds the data; the tree is a copy
 * of it, linked back by the hash stored in each row. New and imported bytes go through
 * addUserProfile() and StoreUserProfile(), while an edit replaces an entry under its old hash.
 * After a successful addition or edit refillTree() rebuilds the tree, whereas a deletion removes
 * the one row. Buttons that act on a profile are enabled by selectedRowChanged(), and their
 * handlers look up the hash of the current row again before using it.
 */
#include "app/shell/dialogs/ColorProfilesDialog.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <lcms2.h>

#include <limits>
#include <vector>

#include "app/shell/dialogs/ColorProfileEditorDialog.h"
#include "core/image/color/ColorManager.h"
#include "core/image/files/SaveFile.h"

namespace {

using ColorProfile = Vellora::ColorManager::ColorProfile;

// Shared by the import and export file dialogs, so an exported file is also offered for import.
const char* const ProfileFileFilter = "ICC Color Profiles (*.icc *.icm)";

// Holds values and no pointer into the registry's map, so the rows stay usable after the lock is
// released and entries change.
struct ProfileRow {
    QByteArray hash;
    QString name;
    QString type;
    QString copyright;
    ColorProfile::Colorspace colorspace;
};

// Rebuilds the whole tree, in two phases: copy the registry's entries, then make the items. The
// former items are deleted, so pointers and indexes to them must not be kept across a call.
void FillColorProfileTree(QTreeWidget* tree)
{
    // Copied out under the registry's lock; the widgets are filled after it.
    std::vector<ProfileRow> rows;
    if (const Vellora::ColorManager::ColorProfileMap* map = Vellora::ColorManager::beginUsingColorProfileMap()) {
        rows.reserve(map->size());
        for (const auto& [hash, entry] : *map)
            rows.push_back({Vellora::ColorProfileHashToQByteArray(hash), entry.name,
                            Vellora::ColorManager::typeName(entry.type), entry.copyright, entry.colorspace});
    }
    // Stands outside the if on purpose: each begin call is paired with an end call, also when it
    // gave no map.
    Vellora::ColorManager::endUsingColorProfileMap();

    // With sorting on, items could move as they are inserted; it is turned on again once the tree
    // is complete.
    tree->setSortingEnabled(false);
    tree->clear();
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("Copyright")});
    auto* cmyk = new QTreeWidgetItem(tree, {QStringLiteral("CMYK")});
    auto* lab = new QTreeWidgetItem(tree, {QStringLiteral("Lab")});
    auto* rgb = new QTreeWidgetItem(tree, {QStringLiteral("RGB")});
    for (const ProfileRow& row : rows) {
        // RGB is the fallback: an entry that is neither CMYK nor Lab lands there instead of
        // disappearing from the list. The three groups are made even when they have no rows.
        QTreeWidgetItem* group = row.colorspace == ColorProfile::CMYK ? cmyk : row.colorspace == ColorProfile::Lab ? lab : rgb;
        auto* item = new QTreeWidgetItem(group, {row.name, row.type, row.copyright});
        // Kept in column 0 whatever column the user clicks; SelectedColorProfileHash() reads it
        // back from the same column and role.
        item->setData(0, Qt::UserRole, row.hash);
    }
    tree->expandAll();
    tree->setSortingEnabled(true);
    tree->sortByColumn(0, Qt::AscendingOrder);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
}

bool SelectedColorProfileHash(QTreeWidget* tree, ColorProfileHash& hash)
{
    const QModelIndex current = tree->currentIndex();
    if (!current.isValid() || !current.parent().isValid())
        return false;
    hash = Vellora::QByteArrayToColorProfileHash(current.sibling(current.row(), 0).data(Qt::UserRole).toByteArray());
    return true;
}

void ShowFailure(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox::critical(parent, title, text, QMessageBox::Ok);
}

// Shown for a new and for an edited profile when the editor's values lead to nothing that can be
// stored.
const char* const UnusableValuesText =
    "Could not save color profile. The values do not make a usable RGB color profile.";
const char* const WriteFailureText =
    "Could not save color profile. Make sure you have the proper permissions and enough disk space.";
// updateColorProfile() answers only yes or no, so one text has to name both causes.
const char* const UpdateFailureText =
    "Could not save color profile. Either another color profile has the same values or it could not be written. "
    "Make sure you have the proper permissions and enough disk space.";

// Refused means the registry did not take the bytes; NotWritten means it took them but has no file
// for them, and the entry was removed again. The two need different messages.
enum class Stored { Yes, Refused, NotWritten };

// Registers the bytes as a User profile. The registry keeps one whose file it
// could not write for this session only; here that is a failure, and the entry
// goes again, so that what the list shows is also there after a restart.
Stored StoreUserProfile(const std::vector<unsigned char>& bytes)
{
    ColorProfileHash hash = {};
    if (!Vellora::ColorManager::addColorProfile(bytes, ColorProfile::User, &hash))
        return Stored::Refused;
    bool written = true;
    if (const Vellora::ColorManager::ColorProfileMap* map = Vellora::ColorManager::beginUsingColorProfileMap()) {
        const auto found = map->find(hash);
        // The one case that counts as not written is a User entry with an empty path. An entry of
        // another type was not put there as a user's file, so its path says nothing about a failed
        // write and it must not be removed here.
        written = found == map->end() || found->second.type != ColorProfile::User || !found->second.path.isEmpty();
    }
    // Ended before removeColorProfile() is called, so the registry is not changed while its map is
    // in use here.
    Vellora::ColorManager::endUsingColorProfileMap();
    if (written)
        return Stored::Yes;
    Vellora::ColorManager::removeColorProfile(hash, ColorProfile::User);
    return Stored::NotWritten;
}

} // namespace

ColorProfilesDialog::ColorProfilesDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    m_tree = new QTreeWidget;
    // Filled before the signals are connected, so building the rows does not call
    // selectedRowChanged() while the buttons do not exist yet.
    FillColorProfileTree(m_tree);

    auto* newButton = new QPushButton(QStringLiteral("New"));
    m_editButton = new QPushButton(QStringLiteral("Edit"));
    m_deleteButton = new QPushButton(QStringLiteral("Delete"));
    auto* importButton = new QPushButton(QStringLiteral("Import"));
    m_exportButton = new QPushButton(QStringLiteral("Export"));
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, Qt::Horizontal);

    auto* buttonColumn = new QVBoxLayout;
    buttonColumn->addStretch(1);
    buttonColumn->addWidget(newButton);
    buttonColumn->addWidget(m_editButton);
    buttonColumn->addWidget(m_deleteButton);
    buttonColumn->addStretch(1);
    buttonColumn->addWidget(importButton);
    buttonColumn->addWidget(m_exportButton);
    buttonColumn->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(m_tree);
    row->addLayout(buttonColumn);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttonBox);

    // Close has the reject role, so the box reports rejected; there is nothing to cancel, and the
    // dialog ends as accepted.
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::accept);
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &ColorProfilesDialog::selectedRowChanged);
    connect(newButton, &QPushButton::clicked, this, &ColorProfilesDialog::newColorProfile);
    connect(m_editButton, &QPushButton::clicked, this, &ColorProfilesDialog::editColorProfile);
    connect(m_deleteButton, &QPushButton::clicked, this, &ColorProfilesDialog::deleteColorProfile);
    connect(importButton, &QPushButton::clicked, this, &ColorProfilesDialog::importColorProfile);
    connect(m_exportButton, &QPushButton::clicked, this, &ColorProfilesDialog::exportColorProfile);

    setMinimumSize(986, 420);
    setWindowTitle(QStringLiteral("Color Profiles"));
    // No selection signal has reached the slot yet, so the buttons get their first state from this
    // call. The arguments are ignored by the slot and may be empty.
    selectedRowChanged(QItemSelection(), QItemSelection());
}

ColorProfilesDialog::~ColorProfilesDialog() = default;

// Reads the tree's current row rather than its arguments, so it can be called directly after
// changes to the tree. Edit, Delete and Export need a row whose type column holds the name of the
// User type; a group heading has no text there. FillColorProfileTree() has to keep writing that
// column with the same typeName().
void ColorProfilesDialog::selectedRowChanged(const QItemSelection&, const QItemSelection&)
{
    const QModelIndex current = m_tree->currentIndex();
    const bool user = current.isValid()
                      && current.sibling(current.row(), 1).data(Qt::DisplayRole).toString()
                             == Vellora::ColorManager::typeName(ColorProfile::User);
    for (QPushButton* button : {m_editButton, m_deleteButton, m_exportButton})
        button->setEnabled(user);
}

void ColorProfilesDialog::newColorProfile()
{
    ColorProfileEditorDialog editor(nullptr, this);
    if (editor.exec() != QDialog::Accepted)
        return;
    // Stays empty when the values give no usable profile. It is passed on all the same, and a
    // refusal by the registry is then explained with the text about unusable values.
    std::vector<unsigned char> bytes;
    editor.save(bytes);
    addUserProfile(bytes, QStringLiteral("New Color Profile"), QString::fromLatin1(UnusableValuesText));
}

void ColorProfilesDialog::editColorProfile()
{
    ColorProfileHash hash;
    if (!SelectedColorProfileHash(m_tree, hash))
        return;
    // The editor reads a private copy: the registry's own handle may be used by
    // other threads, and its lock must not be held while the editor runs.
    void* copy = Vellora::ColorManager::copyColorProfileByHash(hash);
    if (!copy)
        return;
    // The editor reads the copy in its constructor and not afterwards, but the handle is kept
    // until exec() returns and then closed for both answers, before the early return.
    ColorProfileEditorDialog editor(copy, this);
    const bool accepted = editor.exec() == QDialog::Accepted;
    cmsCloseProfile(copy);
    if (!accepted)
        return;
    std::vector<unsigned char> bytes;
    editor.save(bytes);
    // Empty bytes are caught first, so updateColorProfile() is never called with them. `hash`
    // still names the entry as it was before the edit, which is how the registry finds what to
    // replace.
    if (bytes.empty() || !Vellora::ColorManager::updateColorProfile(hash, bytes)) {
        ShowFailure(this, QStringLiteral("Edit Color Profile"),
                    QString::fromLatin1(bytes.empty() ? UnusableValuesText : UpdateFailureText));
        return;
    }
    refillTree();
}

void ColorProfilesDialog::deleteColorProfile()
{
    QMessageBox question(QMessageBox::Warning, QStringLiteral("Delete Color Profile"),
                         QStringLiteral("Are you sure you want to delete this color profile?"), QMessageBox::Cancel,
                         this);
    QPushButton* deleteButton = question.addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    // The answer is read from clickedButton(), since Delete is a custom button. Escape chooses
    // Cancel and so deletes nothing.
    question.exec();
    ColorProfileHash hash;
    if (question.clickedButton() != deleteButton || !SelectedColorProfileHash(m_tree, hash))
        return;

    Vellora::ColorManager::removeColorProfile(hash, ColorProfile::User);
    const QModelIndex current = m_tree->currentIndex();
    // Takes out the single row instead of rebuilding the tree, so the other rows keep their place.
    // The index is fetched just before, as it has to be valid for this model.
    m_tree->model()->removeRow(current.row(), current.parent());
    // Another row may be current now, perhaps of a type that cannot be edited, so the buttons are
    // worked out again.
    selectedRowChanged(QItemSelection(), QItemSelection());
}

void ColorProfilesDialog::importColorProfile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import ICC Color Profile"), QString(),
                                                      QString::fromLatin1(ProfileFileFilter));
    // The path is empty when the user cancels, which is no error and shows no message.
    if (path.isEmpty())
        return;
    const QString title = QStringLiteral("Import Color Profile");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowFailure(this, title,
                    QStringLiteral("Could not open color profile. Make sure you have the proper permissions to access "
                                   "this file."));
        return;
    }
    // An ICC profile states its size in 32 bits; anything larger is not one.
    std::vector<unsigned char> bytes;
    // The limit is 4294967295 bytes. A file one byte larger is not read into memory at all; the
    // vector stays empty and goes on to addUserProfile() like other contents.
    if (file.size() <= qint64(std::numeric_limits<std::uint32_t>::max())) {
        const QByteArray contents = file.readAll();
        bytes.assign(contents.begin(), contents.end());
    }
    file.close();
    addUserProfile(bytes, title,
                   QStringLiteral("Could not import color profile. Either not a valid ICC color profile or not of an "
                                  "RGB or CMYK color space."));
}

// The common end of New and Import. Each caller brings its own text for a refusal, because the
// likely cause differs, while a failed write has the same explanation for both.
void ColorProfilesDialog::addUserProfile(const std::vector<unsigned char>& bytes, const QString& title,
                                         const QString& refusedText)
{
    const Stored stored = StoreUserProfile(bytes);
    if (stored != Stored::Yes) {
        ShowFailure(this, title, stored == Stored::Refused ? refusedText : QString::fromLatin1(WriteFailureText));
        return;
    }
    // Reached only after a success; on failure the tree already matches the registry, because
    // StoreUserProfile() takes back an entry without a file.
    refillTree();
}

void ColorProfilesDialog::refillTree()
{
    FillColorProfileTree(m_tree);
    // The former rows are gone and with them the user's selection, so the buttons must not keep
    // the state they had for the old row.
    selectedRowChanged(QItemSelection(), QItemSelection());
}

void ColorProfilesDialog::exportColorProfile()
{
    ColorProfileHash hash;
    if (!SelectedColorProfileHash(m_tree, hash))
        return;
    // Asked before the bytes are fetched, so the registry is not held up while the user picks a
    // name.
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export ICC Color Profile"), QString(),
                                                      QString::fromLatin1(ProfileFileFilter));
    if (path.isEmpty())
        return;

    // The bytes are copied out first, so no file is written under the registry's
    // lock; the file is written beside the target and renamed over it only once
    // complete, so a failure leaves an existing file as it was (a link there is
    // replaced, as every file the user keeps is).
    const std::vector<unsigned char> bytes = Vellora::ColorManager::copyColorProfileDataByHash(hash);
    Vellora::SaveFile file(path);
    // Each step runs only if the one before it succeeded: empty bytes never open the file, and a
    // short write, say 500 of 560 bytes, stops before commit() and leaves the target alone.
    const bool exported = !bytes.empty() && file.open()
                          && file.device()->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()))
                                 == qint64(bytes.size())
                          && file.commit();
    if (!exported)
        ShowFailure(this, QStringLiteral("Export Color Profile"),
                    QStringLiteral("Could not export color profile. Make sure you have the proper permissions and "
                                   "enough disk space (usually about 1 MB)."));
}
