#pragma once
// Projective warping of an image by a 3 x 3 matrix, with nearest-neighbour,
// bilinear or bicubic resampling. Where the warp shrinks the picture, a
// footprint wider than 1.5 source pixels is subdivided and averaged.
//
// The matrix maps input (source) coordinates to output coordinates, both in
// full-resolution units; the images themselves are at the render scale s.
// Coordinates of the extent and of the returned regions are in pixels of the
// output image at that scale.
#include <cstdint>
#include <memory>

#include "core/VelloraExport.h"
#include "core/image/FilterMethod.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"
#include "core/image/transform/TransformMatrix.h"

// How the output extent is chosen.
enum class TransformSize : std::int32_t {
    // The input rectangle, whatever the matrix.
    Keep = 0,
    // The bounding box of the four mapped input corners; its left and top may be negative.
    Expand = 1,
};

// The output extent for a width x height input. Another mode leaves `rect`
// as it was. An expanded extent that is not finite or lies beyond the image
// size limit (a singular or degenerate matrix) becomes the zero rectangle.
VELLORA_EXPORT void CalculateTransformOutputBoundingRect(unsigned int width, unsigned int height, float scale,
                                                         TransformSize size, Vellora::TransformMatrix const& matrix,
                                                         Vellora::RectT<float>& rect);

// Warps `image` into `result`, whose pixel (0, 0) lies at the extent's top-left
// corner, and returns the region of `result` it wrote.
//
// `rect` is the changed part of the input, or an invalid rectangle for all of it.
// With a valid `rect` and a result of the extent's size, only the output pixels
// that the change can reach are recomputed: in place when the caller holds the
// only reference to the result, otherwise in a copy that replaces it. In every
// other case `result` is replaced by a new, fully computed image.
//
// A scale that is 0, negative or not finite returns the invalid rectangle and
// leaves `result` alone. A matrix that cannot be inverted gives a transparent
// result; one whose expanded extent is unusable gives a 0 x 0 result.
VELLORA_EXPORT Vellora::Rect Transform(Vellora::Image const& image, Vellora::Rect rect, double scale,
                                       TransformSize size, Vellora::FilterMethod method,
                                       Vellora::TransformMatrix const& matrix,
                                       std::shared_ptr<Vellora::Image const>& result);

// Pixel (x, y) premultiplied, or transparent black outside the image.
VELLORA_EXPORT void GetPixelAsFloatRGBABlankPremultiplied(Vellora::Image const& image, int x, int y, float* out);
