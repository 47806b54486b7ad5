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

} // namespace Vellora
