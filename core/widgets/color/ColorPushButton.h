#pragma once
// A swatch button for one colour: the upper-left half shows it opaque, the
// rest over a checkerboard. A click opens a colour picker in a popup below
// it; the picker's page is remembered between openings, and the eye dropper
// hides the popup while it runs and reopens it afterwards.
#include <QColor>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include "core/VelloraExport.h"
#include "core/image/Color.h"
#include "core/widgets/color/ColorPickerWidget.h"

namespace Vellora {

class VELLORA_EXPORT ColorPushButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorPushButton(bool alphaSliderShown, QWidget* parent = nullptr);
    // Also deletes a popup or picker that is still open (they have no parent).
    ~ColorPushButton() override;

    Color color() const { return m_color; }
    QColor qColor() const;

    // The open popup and its picker; null while closed.
    QMenu* popupMenu() const { return m_menu; }
    ColorPickerWidget* colorPicker() const { return m_picker; }

public Q_SLOTS:
    // Shows the colour (also in an open picker); emits nothing itself.
    void setColor(Vellora::Color color);
    void setColor(QColor color);

Q_SIGNALS:
    // After an edit in the picker: first as Color, then the same as QColor.
    void valueChanged(Vellora::Color color);
    void valueChanged(QColor color);

private Q_SLOTS:
    void displayColorPicker();
    void cleanUpMenuPopUpFrame();
    void cleanUpColorPickerWidget();
    void colorPickerColorChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_alphaSliderShown;
    Color m_color{0, 0, 0, 65535};
    ColorPickerWidget::ColorSpacePage m_page = ColorPickerWidget::RGB;
    QPointer<ColorPickerWidget> m_picker;
    QPointer<QMenu> m_menu;
};

} // namespace Vellora
