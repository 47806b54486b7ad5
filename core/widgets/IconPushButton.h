#pragma once
// A square push button showing an SVG icon tinted to the theme: every
// "#000000" in the icon file takes the palette's button-text colour, or its
// disabled button-text colour while the button is disabled. Checkable buttons
// may show separate icons for the checked and unchecked states.
#include <QPushButton>
#include <QSvgRenderer>

#include <memory>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT IconPushButton : public QPushButton {
public:
    enum Bevel {
        StyleBevel = 0,   // the widget style paints the button, the icon goes on top
        RoundedBevel = 1, // the button paints its own rounded bevel frame
    };

    explicit IconPushButton(const QString& iconPath, QWidget* parent = nullptr);

    void setBevel(Bevel bevel);
    // Icons for a checkable button; making the button checkable is the caller's.
    void setCheckableIcons(const QString& checkedIconPath, const QString& uncheckedIconPath);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Tinted when loaded: a later palette change does not re-tint them.
    // Shared by every button showing the same file in the same colour; null
    // when the file is missing.
    std::shared_ptr<QSvgRenderer> m_normalIcon;
    std::shared_ptr<QSvgRenderer> m_normalIconDisabled;
    std::shared_ptr<QSvgRenderer> m_checkedIcon;
    std::shared_ptr<QSvgRenderer> m_checkedIconDisabled;
    std::shared_ptr<QSvgRenderer> m_uncheckedIcon;
    std::shared_ptr<QSvgRenderer> m_uncheckedIconDisabled;
    Bevel m_bevel = StyleBevel;
};

} // namespace Vellora
