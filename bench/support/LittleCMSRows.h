#pragma once
// Little CMS's own transforms run over rows on all threads, as the library ran
// every conversion before its conversions were exact: kept for the benchmarks
// alone, as the reference the exact conversion's speed is held to.
#include "core/image/color/ColorTransformer.h"

namespace VelloraBench {

// Converts `height` rows of `width` pixels (back to back; `inBytes` and
// `outBytes` a pixel) with perceptual intent through Little CMS transforms made
// with `flags`, one per thread in `cache`, made on first use.
void LittleCMSRows(void* input, unsigned int inputFormat, void* output, unsigned int outputFormat,
                   unsigned int flags, Vellora::ColorTransformCache& cache, const void* in, unsigned int inBytes,
                   void* out, unsigned int outBytes, unsigned int width, unsigned int height);

} // namespace VelloraBench
