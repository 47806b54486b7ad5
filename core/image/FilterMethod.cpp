/*
 * Turns an interpolation setting's text into a resampling filter by exact comparison, falling back
 * to nearest neighbour.
 */
#include "core/image/FilterMethod.h"

namespace Vellora {

FilterMethod InterpolationToFilter(const QString& text)
{
    if (text == QLatin1String("Bilinear"))
        return Bilinear;
    if (text == QLatin1String("Bicubic"))
        return Bicubic;
    return NearestNeighbor;
}

} // namespace Vellora
