/*
 * Keeps whatever QVariant setValue() was last given, with no check or conversion; until then
 * value() returns an invalid QVariant.
 */
#include "core/nodes/fields/HiddenField.h"

#include <utility>

namespace Vellora {

HiddenField::HiddenField(QString name, QGraphicsItem* parent)
    : InputField(std::move(name), parent, nullptr, QString())
{
}

float HiddenField::minWidth() const
{
    return 0;
}

float HiddenField::minHeight() const
{
    return 0;
}

void HiddenField::setValue(const QVariant& newValue)
{
    m_value = newValue;
}

} // namespace Vellora
