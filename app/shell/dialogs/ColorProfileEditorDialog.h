#pragma once
// Defines a matrix-and-curve RGB profile by its name, the xy chromaticities of
// its white point and primaries and one gamma shared by the three channels,
// and turns them into ICC bytes with Little CMS. Opened empty (starting from
// Little CMS's sRGB) or on a profile handle, which it only reads while it is
// constructed. The caller registers what save() gives; the editor itself never
// touches the colour-profile registry. GUI thread only.
#include <QDialog>

#include <vector>

class QDialogButtonBox;
class QLineEdit;

class ColorProfileEditorDialog : public QDialog {
    Q_OBJECT

public:
    // `profile` is a Little CMS handle to start from, or null for a new profile.
    ColorProfileEditorDialog(void* profile, QWidget* parent);
    ~ColorProfileEditorDialog() override;

    // The ICC bytes of the profile the fields describe. Left empty when Little
    // CMS builds no usable profile from them (coinciding primaries, a zero y).
    void save(std::vector<unsigned char>& bytes);

public Q_SLOTS:
    // Save is enabled only while every field holds a value its validator
    // accepts and no chromaticity has y = 0.
    void validateCanAccept();

private:
    void initializeFields(void* profile);

    QLineEdit* m_name = nullptr;
    QLineEdit* m_whitePointX = nullptr;
    QLineEdit* m_whitePointY = nullptr;
    QLineEdit* m_redX = nullptr;
    QLineEdit* m_redY = nullptr;
    QLineEdit* m_greenX = nullptr;
    QLineEdit* m_greenY = nullptr;
    QLineEdit* m_blueX = nullptr;
    QLineEdit* m_blueY = nullptr;
    QLineEdit* m_gamma = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
};
