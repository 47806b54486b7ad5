#pragma once
// A row holding a push button, for plug-ins that build nodes in code. The
// button is at least 150 wide and covers the row's label.
// GUI thread only.
#include <QString>

#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"

class QGraphicsProxyWidget;

namespace Vellora {

class PushButton;

class VELLORA_EXPORT PushButtonInputField : public InputField {
    Q_OBJECT

public:
    PushButtonInputField(QString name, QGraphicsItem* parent, QString displayName, QString text);
    ~PushButtonInputField() override;

    PushButton* button() const { return m_button; }
    QGraphicsProxyWidget* proxy() const { return m_proxy; }

    // The larger of 150 and the label, a gap of 10 and the button's text.
    float minWidth() const override;
    // The button's own height.
    float minHeight() const override;

Q_SIGNALS:
    void clicked(bool checked = false);

protected:
    void addedToScene() override;
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    PushButton* m_button = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace Vellora
