/*
 * Runs Little CMS over an image in runs of rows on several threads. Each run picks up its thread's
 * transform from the cache and converts its rows in one call, since they lie back to back.
 */
#include "bench/support/LittleCMSRows.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdint>

#include "core/image/ParallelRows_p.h"

namespace VelloraBench {

void LittleCMSRows(void* input, unsigned int inputFormat, void* output, unsigned int outputFormat,
                   unsigned int flags, Vellora::ColorTransformCache& cache, const void* in, unsigned int inBytes,
                   void* out, unsigned int outBytes, unsigned int width, unsigned int height)
{
    // A grain of about 65536 pixels: 10 rows at a width of 6000, and one row where a row is wider.
    Vellora::ParallelRuns(0u, height, std::max(1u, 65536u / width), [&](unsigned int top, unsigned int bottom) {
        void*& transform = cache.local();
        if (!transform)
            transform = cmsCreateTransform(input, inputFormat, output, outputFormat, INTENT_PERCEPTUAL, flags);
        const std::uint64_t first = std::uint64_t(top) * width;
        cmsDoTransform(transform, static_cast<const unsigned char*>(in) + first * inBytes,
                       static_cast<unsigned char*>(out) + first * outBytes,
                       cmsUInt32Number(std::uint64_t(bottom - top) * width));
    });
}

} // namespace VelloraBench
