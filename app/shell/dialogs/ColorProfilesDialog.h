#pragma once
// Lists every profile of the colour-profile registry under its colour space
// ("CMYK", "Lab", "RGB") and manages the user's own ones: New and Edit through
// the profile editor, Delete, Import of a profile file and Export to one. Only
// User profiles can be edited, deleted or exported. Every change goes straight
// into the registry, which keeps User profiles as files.
//
// The registry is shared with worker threads behind one non-recursive mutex;
// the dialog holds it only for short stretches that show nothing and run no
// event loop (a nested loop may paint a control that asks the registry).
// GUI thread only.
#include <QDialog>

#include <vector>

class QItemSelection;
class QPushButton;
class QTreeWidget;

class ColorProfilesDialog : public QDialog {
    Q_OBJECT

public:
    explicit ColorProfilesDialog(QWidget* parent);
    ~ColorProfilesDialog() override;

    void selectedRowChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void newColorProfile();
    void editColorProfile();
    void deleteColorProfile();
    void importColorProfile();
    void exportColorProfile();

private:
    // Stores the profile as a User one and lists it; a failure is shown under
    // `title`, with `refusedText` for bytes the registry will not take.
    void addUserProfile(const std::vector<unsigned char>& bytes, const QString& title, const QString& refusedText);
    // Lists the registry afresh, with nothing selected.
    void refillTree();

    QTreeWidget* m_tree = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_exportButton = nullptr;
};
