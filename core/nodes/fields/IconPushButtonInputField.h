#pragma once
// A row holding a small icon button, plain or toggling between two icons,
// for plug-ins that build nodes in code. It has no label.
// GUI thread only.
#include <QString>

#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"

class QGraphicsProxyWidget;

namespace Vellora {

class IconPushButton;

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

    IconPushButton* button() const { return m_button; }
    QGraphicsProxyWidget* proxy() const { return m_proxy; }

    float minWidth() const override;
    float minHeight() const override;

Q_SIGNALS:
    void clicked(bool checked = false);

protected:
    void addedToScene() override;
    // The button takes exactly the row's size, with or without its proxy.
    void sizeChanged(float width, float height, float labelWidth) override;

private:
    void setUp(const QString& toolTip);

    IconPushButton* m_button = nullptr;
    QGraphicsProxyWidget* m_proxy = nullptr;
};

} // namespace Vellora
