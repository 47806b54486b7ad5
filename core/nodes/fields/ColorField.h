#pragma once
// A row choosing a colour: its label, then a swatch button that opens a
// colour picker. The value is a 16-bit RGBA colour, opaque black at first.
// The row holds the colour; the button is made only while it is in use
// (core/nodes/SceneControl.h). GUI thread only.
#include <QString>

#include "core/VelloraExport.h"
#include "core/image/Color.h"
#include "core/nodes/InputField.h"

class QGraphicsProxyWidget;

namespace Vellora {

class ColorPushButton;
class SceneControl;

class VELLORA_EXPORT ColorField : public InputField {
    Q_OBJECT

public:
    // `showAlpha` gives the picker an alpha slider.
    ColorField(QString name, QGraphicsItem* parent, QString displayName, bool showAlpha);
    ~ColorField() override;

    Color color() const;

    // The button, made now when it is not and kept from then on.
    ColorPushButton* button() const;
    // Null while the button is not in use.
    QGraphicsProxyWidget* proxy() const;

    // The label and 150 for the swatch.
    float minWidth() const override;
    // The button's own height (at least 22).
    float minHeight() const override;

public Q_SLOTS:
    // Shows the colour; reports nothing.
    void setColor(Vellora::Color color);

Q_SIGNALS:
    // The user picked a colour.
    void valueChanged();

protected:
    void sizeChanged(float width, float height, float labelWidth) override;

private Q_SLOTS:
    void buttonValueChanged(Vellora::Color color);

private:
    bool m_showAlpha;
    Color m_color;
    SceneControl* m_control = nullptr;
};

} // namespace Vellora
