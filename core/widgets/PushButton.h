#pragma once
// A push button that first fills its whole rectangle with the node body
// colour, so that a style sheet with transparent parts shows the node and not
// the scene behind it.
#include <QPushButton>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT PushButton : public QPushButton {
public:
    explicit PushButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace Vellora
