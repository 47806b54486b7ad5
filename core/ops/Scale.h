#pragma once
// Resampling to a new size by nearest neighbour, bilinear or bicubic filtering.
// The processor path works on premultiplied float pixels and supersamples when
// shrinking; bilinear and nearest neighbour also run on the OpenCL device.
//
// Premultiplied pixel: (red * alpha, green * alpha, blue * alpha, alpha), every
// 16-bit sample first divided by 65535. Source pixel (i, j) has its centre at (i, j).
#include <CL/opencl.hpp>

#include <memory>

#include "core/VelloraExport.h"
#include "core/image/FilterMethod.h"
#include "core/image/Image.h"

// Tries the OpenCL device for bilinear and falls back to the processor; nearest
// neighbour and bicubic always run on the processor. An empty source or its own
// size gives a copy of the source; otherwise the result carries the source's
// colour-profile hash.
VELLORA_EXPORT Vellora::Image Scale(Vellora::Image const& image, unsigned int width, unsigned int height,
                                    Vellora::FilterMethod method);

// The processor path. `result` is reused when it already has the target size;
// another method value leaves its pixels untouched.
VELLORA_EXPORT void Scale_CPU(Vellora::Image const& image, Vellora::Image& result, unsigned int width,
                              unsigned int height, Vellora::FilterMethod method);

// The device path for nearest neighbour and bilinear; false means: use the processor.
VELLORA_EXPORT bool Scale_OpenCL(Vellora::Image const& image, Vellora::Image& result, unsigned int width,
                                 unsigned int height, Vellora::FilterMethod method);

// Scales an image held in a device buffer of the selected device's context.
// `result` is written in place only when it has the target size and the caller
// holds the only reference to it; otherwise it is replaced by a new image, also
// when false is returned. The colour-profile hash is left to the caller. An empty
// source gives true with `result` untouched; the source's own size gives false.
VELLORA_EXPORT bool Scale_OpenCL(cl::Buffer& source, unsigned int sourceWidth, unsigned int sourceHeight,
                                 std::shared_ptr<Vellora::Image const>& result, unsigned int width, unsigned int height,
                                 Vellora::FilterMethod method);

// Pixel (x, y) premultiplied, with coordinates clamped to the image (edges repeat outward).
VELLORA_EXPORT void GetPixelAsFloatRGBAPremultiplied(Vellora::Image const& image, int x, int y, float* out);

// Averages of samples over a footprint: `xs` and `ys` are {start, centre, end}
// in source coordinates; `out` receives one premultiplied pixel.
VELLORA_EXPORT void BilinearSupersampleMultiplied(Vellora::Image const& image, float* xs, float* ys, float* out);
VELLORA_EXPORT void BicubicSupersampleMultiplied(Vellora::Image const& image, float* xs, float* ys, float* out);
