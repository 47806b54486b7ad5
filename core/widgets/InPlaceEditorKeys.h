#pragma once
// The keys of a line edit that edits a value in place (a slider's typed value,
// a group's title, a field's name). Escape is the editor's, not a shortcut of
// the window's: it puts back the value the editor stands for and lets the
// keyboard go, so leaving never commits a value the user did not choose.
// Undo and redo stay the line edit's own and act on its text; the owner
// starts that history at its value whenever it sets the text.
#include <QObject>
#include <QString>

#include <functional>

#include "core/VelloraExport.h"

class QLineEdit;

namespace Vellora {

class VELLORA_EXPORT InPlaceEditorKeys : public QObject {
    Q_OBJECT
public:
    // `value` gives the value Escape puts back; without one, the text the
    // editor had when it took the keyboard (for editors whose every change
    // reaches their owner at once). Owned by `editor`.
    explicit InPlaceEditorKeys(QLineEdit* editor, std::function<QString()> value = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void putBackAndLeave();

    QLineEdit* m_editor;
    std::function<QString()> m_value;
    QString m_textAtFocus;
};

} // namespace Vellora
