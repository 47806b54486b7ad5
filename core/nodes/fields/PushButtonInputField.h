#pragma once
// A row holding a push button, for plug-ins that build nodes in code. The
// button is at least 150 wide and covers the row's label. It is made only
// while it is in use (core/nodes/SceneControl.h). GUI thread only.
#include <QString>

#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"

class QGraphicsProxyWidget;

namespace Vellora {

class PushButton;
class SceneControl;

class VELLORA_EXPORT PushButtonInputField : public InputField {
    Q_OBJECT

public:
    PushButtonInputField(QString name, QGraphicsItem* parent, QString displayName, QString text);
    ~PushButtonInputField() override;

    // The button, made now when it is not and kept from then on.
    PushButton* button() const;
    // Null while the button is not in use.
    QGraphicsProxyWidget* proxy() const;

    // The larger of 150 and the label, a gap of 10 and the button's text.
    float minWidth() const override;
    // The button's own height.
    float minHeight() const override;

Q_SIGNALS:
    void clicked(bool checked = false);

protected:
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    QString m_text;
    SceneControl* m_control = nullptr;
};

} // namespace Vellora
