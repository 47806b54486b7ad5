#pragma once
// A row of plain text. Its label width is 0, so however long the text, it
// never widens its node.
#include "core/VelloraExport.h"
#include "core/nodes/InputField.h"

namespace Vellora {

class VELLORA_EXPORT LabelField : public InputField {
    Q_OBJECT

public:
    LabelField(const QString& name, QGraphicsItem* parent, const QString& text);

    float labelWidth() const override;
};

} // namespace Vellora
