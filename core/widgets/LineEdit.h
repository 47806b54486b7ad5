#pragma once
// A line edit of the dark theme: styled by "lineedit.css" and painting its own
// rounded background in the application palette's colour.
#include <QLineEdit>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT LineEdit : public QLineEdit {
public:
    explicit LineEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A line edit editing a value in place whose every keystroke reaches its
// owner at once (a group's title, a field's name): Escape puts back the text
// it had when it took the keyboard (InPlaceEditorKeys).
VELLORA_EXPORT LineEdit* NewLiveInPlaceLineEdit();

} // namespace Vellora
