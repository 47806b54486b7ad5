/*
 * Hands its text to InputField as the row's label, then reports that label's width as 0.
 */
#include "core/nodes/fields/LabelField.h"

namespace Vellora {

LabelField::LabelField(const QString& name, QGraphicsItem* parent, const QString& text)
    : InputField(name, parent, nullptr, text)
{
}

float LabelField::labelWidth() const
{
    return 0;
}

} // namespace Vellora
