#pragma once
// The row-parallel loop behind every Little CMS conversion of pixel rows: each
// run of rows is handed to the caller with the running thread's transform, so
// that work on the converted rows (alpha, packing) happens in the same pass,
// while the rows are still in cache.
#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/image/ParallelRows_p.h"
#include "core/image/color/ColorTransformer.h"

namespace Vellora::ColorTransformDetail {

// Converts `count` pixels, in calls of at most 2^30 pixels (Little CMS counts in 32 bits).
inline void TransformPixels(void* transform, const void* input, unsigned int inputPixelBytes, void* output,
                            unsigned int outputPixelBytes, std::uint64_t count)
{
    constexpr std::uint64_t MaxPixelsPerCall = std::uint64_t(1) << 30;
    const auto* source = static_cast<const unsigned char*>(input);
    auto* target = static_cast<unsigned char*>(output);
    while (count > 0) {
        const std::uint64_t pixels = std::min(count, MaxPixelsPerCall);
        cmsDoTransform(transform, source, target, cmsUInt32Number(pixels));
        source += pixels * inputPixelBytes;
        target += pixels * outputPixelBytes;
        count -= pixels;
    }
}

// Calls run(top, bottom, transform) for runs of rows that together cover
// [0, height), in parallel, with the calling thread's transform from `cache`,
// made on first use from the profiles, formats, intent and flags. False, with
// some runs possibly not made, when Little CMS cannot make the transform.
// Isolated, so callers may hold locks.
template <typename Run>
bool TransformRowRuns(void* inputProfile, unsigned int inputFormat, void* outputProfile, unsigned int outputFormat,
                      unsigned int intent, unsigned int flags, ColorTransformCache& cache, unsigned int height,
                      unsigned int grain, const Run& run)
{
    std::atomic<bool> failed{false};
    ParallelRuns(0u, height, grain, [&](unsigned int top, unsigned int bottom) {
        if (failed.load(std::memory_order_relaxed))
            return;
        void*& transform = cache.local();
        if (!transform)
            transform = cmsCreateTransform(inputProfile, inputFormat, outputProfile, outputFormat, intent, flags);
        if (!transform) {
            failed = true;
            return;
        }
        run(top, bottom, transform);
    });
    return !failed.load();
}

} // namespace Vellora::ColorTransformDetail
