#pragma once
// The resampling filter of scaling, rotation and projective transforms.
#include <QString>

#include "core/VelloraExport.h"

namespace Vellora {

enum FilterMethod { NearestNeighbor = 0, Bilinear = 1, Bicubic = 2 };

// Reads the setting texts "Nearest Neighbor", "Bilinear" and "Bicubic" (case-sensitive);
// anything else is nearest neighbour.
VELLORA_EXPORT FilterMethod InterpolationToFilter(const QString& text);

} // namespace Vellora
