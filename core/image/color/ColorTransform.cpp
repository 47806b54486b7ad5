/*
 * Binds one conversion to one of two engines when it is constructed: the matrix shaper if it
 * accepts the request, otherwise a Little CMS transform. After that nothing in the object changes,
 * so convert() only reads shared state. convertRows() cuts an image into runs of whole rows and
 * passes each to convert(), which picks the engine and steps through the buffers by the pixel
 * sizes worked out at construction.
 */
#include "core/image/color/ColorTransform.h"

#include <lcms2.h>

#include <algorithm>

#include "core/image/ParallelRows_p.h"
#include "core/image/color/MatrixShaper_p.h"

namespace Vellora {

namespace {

unsigned int pixelBytes(unsigned int format)
{
    // Three 16-bit colour samples and one extra give (3 + 1) * 2 = 8 bytes; three doubles give 3 *
    // 8 = 24.
    const unsigned int bytes = T_BYTES(format) == 0 ? 8 : T_BYTES(format); // 0 means double
    return (T_CHANNELS(format) + T_EXTRA(format)) * bytes;
}

// Pixels a piece of a parallel conversion: enough to make each piece's start a
// small part, few enough that all threads stay busy to the end.
constexpr unsigned int PixelsPerPiece = 65536;

} // namespace

struct ColorTransform::Private {
    // At most one of `shaper` and `fallback` is set; with neither, the transform is invalid.
    std::unique_ptr<MatrixShaperDetail::MatrixShaper> shaper;
    // Without its one-pixel cache a Little CMS transform holds no state that a
    // conversion changes, so one serves every thread.
    cmsHTRANSFORM fallback = nullptr;
    unsigned int inputBytes = 0;
    unsigned int outputBytes = 0;

    ~Private()
    {
        if (fallback)
            cmsDeleteTransform(fallback);
    }
};

ColorTransform::ColorTransform(void* inputProfile, unsigned int inputFormat, void* outputProfile,
                               unsigned int outputFormat, unsigned int intent, unsigned int flags)
    : d(new Private)
{
    // Set before the null check, so the pixel sizes can be read even from an invalid transform.
    d->inputBytes = pixelBytes(inputFormat);
    d->outputBytes = pixelBytes(outputFormat);
    if (!inputProfile || !outputProfile)
        return;
    d->shaper = MatrixShaperDetail::MatrixShaper::make(inputProfile, inputFormat, outputProfile, outputFormat, intent,
                                                       flags);
    if (!d->shaper)
        d->fallback = cmsCreateTransform(inputProfile, inputFormat, outputProfile, outputFormat, intent,
                                         (flags & ~MatrixShaperDetail::OptimisationFlags) | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
}

ColorTransform::~ColorTransform() = default;

bool ColorTransform::isValid() const
{
    return d->shaper || d->fallback;
}

bool ColorTransform::isMatrixShaper() const
{
    return d->shaper != nullptr;
}

unsigned int ColorTransform::inputPixelBytes() const
{
    return d->inputBytes;
}

unsigned int ColorTransform::outputPixelBytes() const
{
    return d->outputBytes;
}

void ColorTransform::convert(const void* input, void* output, std::uint64_t count) const
{
    if (d->shaper) {
        d->shaper->convert(input, output, count);
        return;
    }
    // An invalid transform leaves the output untouched.
    if (!d->fallback)
        return;
    // Little CMS counts pixels in 32 bits.
    constexpr std::uint64_t MaxPixelsPerCall = std::uint64_t(1) << 30;
    const auto* source = static_cast<const unsigned char*>(input);
    auto* target = static_cast<unsigned char*>(output);
    while (count > 0) {
        // For 2.5 * 2^30 pixels the calls take 2^30, 2^30 and 2^29. `pixels` is 64 bits wide, so
        // the byte steps below cannot wrap.
        const std::uint64_t pixels = std::min(count, MaxPixelsPerCall);
        cmsDoTransform(d->fallback, source, target, cmsUInt32Number(pixels));
        source += pixels * d->inputBytes;
        target += pixels * d->outputBytes;
        count -= pixels;
    }
}

void ColorTransform::convertRows(const void* input, void* output, unsigned int width, unsigned int height) const
{
    // The zero width has to be caught here, as the grain below divides by it.
    if (width == 0 || height == 0 || !isValid())
        return;
    const auto* source = static_cast<const unsigned char*>(input);
    auto* target = static_cast<unsigned char*>(output);
    // A width of 6000 gives 10 rows a piece; above 65536 the division gives 0 and is raised to one
    // row.
    const unsigned int grain = std::max(1u, PixelsPerPiece / width);
    ParallelRuns(0u, height, grain, [&](unsigned int top, unsigned int bottom) {
        // Widened before multiplying: row 50000 at width 100000 starts at pixel 5000000000, beyond
        // 32 bits.
        const std::uint64_t first = std::uint64_t(top) * width;
        convert(source + first * d->inputBytes, target + first * d->outputBytes, std::uint64_t(bottom - top) * width);
    });
}

} // namespace Vellora
