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

// Little CMS unpacks pixels of three 16-bit samples a good deal faster than
// three with a fourth to skip, to the same results: the colour samples of images
// (four samples a pixel) are handed over as three. Transforms for
// TransformImagePixels are made with this input format.
inline unsigned int ThreeSampleFormat(unsigned int imageFormat)
{
    return imageFormat & ~EXTRA_SH(7);
}

// Converts `count` pixels of four 16-bit samples from `input` into `output` (which
// may be `input`), through `transform` made for ThreeSampleFormat input and the
// image format as output. Little CMS leaves the output's alpha samples alone;
// with `copyAlpha` they are copied from the input, a block at a time while it is in cache.
inline void TransformImagePixels(void* transform, const unsigned short* input, unsigned short* output,
                                 std::uint64_t count, bool copyAlpha)
{
    constexpr std::uint64_t Block = 2048;
    unsigned short samples[Block * 3];
    for (std::uint64_t first = 0; first < count; first += Block) {
        const std::uint64_t pixels = std::min(Block, count - first);
        const unsigned short* in = input + first * 4;
        for (std::uint64_t i = 0; i < pixels; ++i) {
            samples[i * 3 + 0] = in[i * 4 + 0];
            samples[i * 3 + 1] = in[i * 4 + 1];
            samples[i * 3 + 2] = in[i * 4 + 2];
        }
        unsigned short* out = output + first * 4;
        cmsDoTransform(transform, samples, out, cmsUInt32Number(pixels));
        if (copyAlpha)
            for (std::uint64_t i = 0; i < pixels; ++i)
                out[i * 4 + 3] = in[i * 4 + 3];
    }
}

// Rows per piece of a conversion `width` pixels wide: about a millisecond of
// Little CMS's work, so that all threads stay busy to the end (also when some are
// slowed by other work on the machine) while making a transform of their own
// stays a small part.
inline unsigned int RowGrainFor(unsigned int width)
{
    constexpr unsigned int PixelsPerPiece = 65536;
    return std::max(1u, PixelsPerPiece / std::max(1u, width));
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
