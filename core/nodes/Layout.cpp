/*
 * Gives rows with an anchor less side padding than rows without.
 */
#include "core/nodes/Layout.h"

#include "core/nodes/FieldBase.h"

namespace Vellora {

float Layout::fieldHorizontalPadding(const FieldBase* field)
{
    return field->anchor() ? 2.0f : 9.0f;
}

} // namespace Vellora
