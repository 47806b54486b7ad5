#pragma once
// Bilinear demosaicing of a camera RAW sensor mosaic: each photosite holds
// one colour (in its own channel, the other two zero); every missing colour
// becomes the average of the neighbours in the 3 x 3 block around it that
// carry it, orthogonal neighbours weighing twice the diagonal ones. The
// colour of a photosite comes from the image's pattern: LibRaw's 8 x 2
// `filters` code, or the 6 x 6 `cfaPattern` when `filters` is 9 (X-Trans),
// followed through the quarter or half turn the decoder gave the picture.
#include "core/image/Image.h"
#include "core/image/RunStatus.h"

namespace QuorvaneCore {

// The colour (0 red, 1 green, 2 blue) of photosite (x, y) of `mosaic` as the
// decoder turned it.
unsigned int MosaicColor(const Vellora::Image& mosaic, unsigned int x, unsigned int y);

// The picture of a mosaic: white-balanced by the camera multipliers (scaled so
// that the smallest is 1, clipped at 65535) and interpolated; opaque, with the
// mosaic's profile and RAW information but without the CFA flag. An empty
// image for an empty mosaic, a refused allocation or a stop request.
Vellora::Image DemosaicBilinear(const Vellora::Image& mosaic, const Vellora::RunStatus& status);

} // namespace QuorvaneCore
