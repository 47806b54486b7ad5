#pragma once
// Separable Gaussian blur with separate horizontal and vertical radii. The four
// channels are blurred alike and independently (colour is not weighted by
// alpha). A radius r reaches R = r + 1 pixels: the kernel is the Gaussian with
// sigma = R / sqrt(2 ln 100), lowered by its own value at R so that it ends at 0
// there. A radius of 0 leaves that axis unchanged; -1 or less (or NaN) switches
// it off. Radii above 10000 are taken as 10000.
#include <QSize>

#include <cstdint>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/image/RunStatus.h"

// How a pass reads pixels outside the image. Any other value is read as Repeat.
enum class GaussianEdge : std::int32_t {
    // The nearest edge pixel.
    Clamp = 0,
    // Transparent black: colour and alpha fade towards the border.
    Blank = 1,
    // The image tiled: coordinates taken modulo the width or height.
    Repeat = 2,
};

// Tries the OpenCL device and falls back to the processor. Both radii 0 give a
// copy of the source (hash and RAW information kept); a blurred result has a
// zero colour-profile hash. A cancel stops the device after its running slice
// of work; the result is then to be discarded (empty or all zero).
VELLORA_EXPORT Vellora::Image GaussianBlur(Vellora::Image const& image, float radiusX, float radiusY, GaussianEdge edge,
                                           Vellora::RunStatus const& status);

// The same on the processor only; never touches the OpenCL device. The status
// is read once, before the passes start: a cancel gives an empty image.
VELLORA_EXPORT Vellora::Image GaussianBlur_CPU(Vellora::Image const& image, float radiusX, float radiusY,
                                               GaussianEdge edge, Vellora::RunStatus const& status);

// Kernel taps along each axis, 2 * trunc(3 sigma + 1) + 1; the blur reads
// (taps - 1) / 2 pixels to either side. An axis that is switched off reads
// only its own pixel: 1.
VELLORA_EXPORT QSize GaussianSampleSize(float radiusX, float radiusY);
