#pragma once
// A row holding a small icon button, plain or toggling between two icons,
// for plug-ins that build nodes in code. It has no label. The row holds the
// toggle's state; the button is made only while it is in use
// (core/nodes/SceneControl.h). GUI thread only.
#include <QString>

#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"

class QGraphicsProxyWidget;

namespace Vellora {

class IconPushButton;
class SceneControl;

class VELLORA_EXPORT IconPushButtonInputField : public InputField {
    Q_OBJECT

public:
    // A plain button showing `icon`.
    IconPushButtonInputField(QString name, QGraphicsItem* parent, const QString& icon, const QString& toolTip);
    // A toggle showing `checkedIcon` while checked and `uncheckedIcon` while not.
    IconPushButtonInputField(QString name, QGraphicsItem* parent, const QString& checkedIcon,
                             const QString& uncheckedIcon, bool checked, const QString& toolTip);
    ~IconPushButtonInputField() override;

    void setChecked(bool checked);
    bool isChecked() const;

    // The button, made now when it is not and kept from then on.
    IconPushButton* button() const;
    // Null while the button is not in use.
    QGraphicsProxyWidget* proxy() const;

    float minWidth() const override;
    float minHeight() const override;

Q_SIGNALS:
    void clicked(bool checked = false);

protected:
    // The button takes exactly the row's size.
    void sizeChanged(float width, float height, float labelWidth) override;

private Q_SLOTS:
    void buttonClicked(bool checked);

private:
    void setUp();

    // Both empty for a plain button.
    QString m_checkedIcon;
    QString m_uncheckedIcon;
    QString m_icon;
    QString m_toolTip;
    bool m_checkable = false;
    bool m_checked = false;
    SceneControl* m_control = nullptr;
};

} // namespace Vellora
