#pragma once
// Geometry changes without resampling: canvas resize, in-place shrink, cropping,
// sub-images, mirroring and translation, plus the target-size rule of scaling
// and a fast nearest-neighbour scaling of a corner region. Every function
// returns a new image and leaves its argument alone, except ResizeInPlace.
#include <QSize>
#include <QString>

#include "core/VelloraExport.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"

// The canvas resized to width x height with the source at the top-left corner
// and the rest filled with the colour. Its own size gives a plain copy; a size
// outside the image limit gives an empty image.
VELLORA_EXPORT Vellora::Image Resize(Vellora::Image const& image, unsigned int width, unsigned int height,
                                     unsigned short red, unsigned short green, unsigned short blue,
                                     unsigned short alpha);

// Shrinks the image to its top-left width x height part inside its own pixel
// buffer. A width or height larger than the current one is refused: the image
// stays as it is.
VELLORA_EXPORT void ResizeInPlace(Vellora::Image& image, unsigned int width, unsigned int height);

// Target size for scaling a width x height image. `mode` is "Percentage" or
// "Pixels"; `aspect` is "Ignore", "Keep" (fit inside) or anything else (cover).
// Each side is limited to 15000. An empty source, another mode, or a negative
// or non-finite parameter or side gives 0 x 0.
VELLORA_EXPORT void CalculateScaleSize(QString const& mode, QString const& aspect, unsigned int width,
                                       unsigned int height, float percentWidth, float percentHeight,
                                       unsigned int pixelWidth, unsigned int pixelHeight, float scale,
                                       unsigned int& outWidth, unsigned int& outHeight);

// The top-left regionWidth x regionHeight part of the image scaled to
// width x height by nearest neighbour; any zero size gives an empty image.
VELLORA_EXPORT Vellora::Image ScaleSubImageFast(Vellora::Image const& image, unsigned int regionWidth,
                                                unsigned int regionHeight, unsigned int width, unsigned int height);

// The size left after removing the four margins, or QSize(-1, -1) when nothing is left.
VELLORA_EXPORT QSize CalculateCropSize(QSize const& size, unsigned int left, unsigned int top, unsigned int right,
                                       unsigned int bottom);
VELLORA_EXPORT Vellora::Image Crop(Vellora::Image const& image, unsigned int left, unsigned int top, unsigned int right,
                                   unsigned int bottom);

// The region clipped to the image; keeps the source's colour-profile hash, also
// when the region lies outside and the result is empty.
VELLORA_EXPORT Vellora::Image SubImage(Vellora::Image const& image, unsigned int x, unsigned int y, unsigned int width,
                                       unsigned int height);
VELLORA_EXPORT Vellora::Image SubImage(Vellora::Image const& image, Vellora::Rect const& rect);

VELLORA_EXPORT Vellora::Image HorizontalMirror(Vellora::Image const& image);
VELLORA_EXPORT Vellora::Image VerticalMirror(Vellora::Image const& image);

// A positive offset enlarges the canvas, a negative one does not shrink it. An
// empty size, or a canvas beyond the image limit, gives 0 x 0.
VELLORA_EXPORT QSize CalculateTranslateSize(QSize const& size, int dx, int dy);
// The image moved by (dx, dy) on that canvas; uncovered pixels are transparent black.
VELLORA_EXPORT Vellora::Image Translate(Vellora::Image const& image, int dx, int dy);
