#pragma once
// An input that holds a value without a control: it takes no room, draws
// nothing and tells nobody when the value changes. The value travels with
// the node's input values.
#include <QVariant>

#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"

namespace Vellora {

class VELLORA_EXPORT HiddenField : public InputField {
    Q_OBJECT

public:
    HiddenField(QString name, QGraphicsItem* parent);

    float minWidth() const override;
    float minHeight() const override;

    QVariant value() const { return m_value; }

public Q_SLOTS:
    void setValue(const QVariant& newValue);

private:
    QVariant m_value;
};

} // namespace Vellora
