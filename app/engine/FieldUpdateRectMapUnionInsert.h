#pragma once
// Merging of changed regions per field, as the render engine collects them
// from several upstream nodes.
#include <QString>

#include "core/image/Rect.h"

// An invalid rectangle (the whole field) is dropped; a field not in the map
// takes the rectangle as it is; otherwise the stored rectangle grows to cover
// it. The union tests neither rectangle, so merging the zero rectangle
// stretches the stored one to the origin.
void FieldUpdateRectMapUnionInsert(Vellora::FieldUpdateRectMap& map, const QString& field, const Vellora::Rect& rect);
