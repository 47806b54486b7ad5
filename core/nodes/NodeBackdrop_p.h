#pragma once
// The process-wide pieces every node shadow is painted from: four corners and
// four one-pixel edge slices, each 25 pixels thick. There is no centre piece:
// the box above covers it.
#include <QImage>

#include "core/VelloraExport.h"

namespace Vellora {

struct NodeBackdropPieces {
    QImage topLeft;
    QImage topRight;
    QImage bottomLeft;
    QImage bottomRight;
    QImage left;   // 25 x 1
    QImage right;  // 25 x 1
    QImage top;    // 1 x 25
    QImage bottom; // 1 x 25
};

// Empty until the first NodeBackdrop is constructed. Exported for the tests.
VELLORA_EXPORT const NodeBackdropPieces& NodeBackdropSharedPieces();

} // namespace Vellora
