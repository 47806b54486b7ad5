#pragma once
// A row choosing a colour: its label, then a swatch button that opens a
// colour picker. The value is a 16-bit RGBA colour, opaque black at first.
// GUI thread only.
#include <QString>

#include "core/VelloraExport.h"
#include "core/image/Color.h"
#include "core/nodes/InputField.h"

class QGraphicsProxyWidget;

namespace Vellora {

class ColorPushButton;

class VELLORA_EXPORT ColorField : public InputField {
    Q_OBJECT

public:
    // `showAlpha` gives the picker an alpha slider.
    ColorField(QString name, QGraphicsItem* parent, QString displayName, bool showAlpha);
    ~ColorField() override;

    Color color() const;

    ColorPushButton* button() const { return m_button; }
    QGraphicsProxyWidget* proxy() const { return m_proxy; }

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
    void addedToScene() override;
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    ColorPushButton* m_button = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace Vellora
