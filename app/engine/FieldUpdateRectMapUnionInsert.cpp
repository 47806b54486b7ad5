/*
 * Folds one changed rectangle into a per-field map; an existing entry is grown in place through
 * its iterator.
 */
#include "app/engine/FieldUpdateRectMapUnionInsert.h"

void FieldUpdateRectMapUnionInsert(Vellora::FieldUpdateRectMap& map, const QString& field, const Vellora::Rect& rect)
{
    if (rect.isInvalid())
        return;
    auto entry = map.find(field);
    if (entry == map.end())
        map.insert(field, rect);
    else
        entry->addRect(rect);
}
