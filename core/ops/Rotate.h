#pragma once
// Turning images: quarter and half turns by exact pixel moves, and any angle
// through the projective resampler. Angles are degrees; a positive angle turns
// the picture counter-clockwise on screen (a point right of the centre moves
// above it). Every result is a new image with a zero colour-profile hash and no
// RAW information; uncovered pixels are transparent black.
#include <QSize>

#include <cstdint>

#include "core/VelloraExport.h"
#include "core/image/FilterMethod.h"
#include "core/image/Image.h"

enum class RotateSize : std::int32_t {
    // The input's size: the turned picture centred on it, cut where it overflows.
    Keep = 0,
    // The bounding box of the turned picture.
    Expand = 1,
    // The largest axis-aligned rectangle inside the turned picture.
    Inscribed = 2,
};

// A quarter turn counter-clockwise. With RotateSize::Keep a non-square image
// keeps its size and only its central square is turned; any other value turns
// the whole picture.
VELLORA_EXPORT Vellora::Image Rotate90(Vellora::Image const& image, RotateSize size);
VELLORA_EXPORT Vellora::Image Rotate180(Vellora::Image const& image);
// A quarter turn clockwise, with the same size rule as Rotate90.
VELLORA_EXPORT Vellora::Image Rotate270(Vellora::Image const& image, RotateSize size);

// The size Rotate gives for an input of `size`; (0, 0) for an empty input, an
// unknown mode at an angle off the quarter turns, a non-finite angle, or a size
// beyond the image limit.
VELLORA_EXPORT QSize CalculateRotateSize(QSize const& size, float angle, RotateSize mode);

// A turn by any angle; quarter and half turns are exact pixel moves, other
// angles are resampled with `filter`. A zero-sized outcome is an empty image.
VELLORA_EXPORT Vellora::Image Rotate(Vellora::Image const& image, float angle, RotateSize size,
                                     Vellora::FilterMethod filter);
