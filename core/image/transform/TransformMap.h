#pragma once
// One transform a geometry node declares: how the image of one input field maps
// into the image of one output field, and where in that output it holds.
#include <QString>

#include "core/image/Rect.h"
#include "core/image/transform/TransformMatrix.h"

namespace Vellora {

struct TransformMap {
    // An inactive map is never followed when chains of transforms are searched.
    bool active = true;
    QString inputField;
    QString outputField;
    // Size of the input image when known, -1 otherwise.
    int widthHint = -1;
    int heightHint = -1;
    // Input coordinates to output coordinates.
    TransformMatrix matrix = TransformMatrix::Identity();
    // The region of the output image in which the transform holds.
    Rect clip;
};

} // namespace Vellora
