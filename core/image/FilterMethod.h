#pragma once
// The resampling filter of scaling, rotation and projective transforms.
#include <QString>

namespace Vellora {

enum FilterMethod { NearestNeighbor = 0, Bilinear = 1, Bicubic = 2 };

// Reads the setting texts "Nearest Neighbor", "Bilinear" and "Bicubic" (case-sensitive);
// anything else is nearest neighbour.
FilterMethod InterpolationToFilter(const QString& text);

} // namespace Vellora
