#pragma once
// One colour conversion of pixels between two ICC profiles, exact: within two
// 16-bit units of Little CMS evaluating the same conversion in double precision
// without optimisation. Little CMS's optimised transforms precalculate grids
// that put colours thousands of units off; every conversion of the library
// runs through this class instead, but for the soft proof, whose proofing
// transforms are Little CMS's own.
//
// RGB to RGB between matrix-and-curve profiles (the profiles we generate, sRGB,
// Adobe RGB, ProPhoto, most camera and monitor profiles) takes a vectorised
// path of its own: curves into linear light, one matrix, the target's inverse
// curves, rounded once. Everything else (lookup-table profiles, CMYK, Lab,
// float samples) is Little CMS without optimisation, which is exact at several
// times the cost.
#include <cstdint>
#include <memory>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT ColorTransform {
public:
    // The conversion from `inputFormat` pixels in `inputProfile` to
    // `outputFormat` pixels in `outputProfile` (Little CMS profile handles and
    // pixel formats, both staying the caller's). `flags` are Little CMS's:
    // black-point compensation changes the conversion as in Little CMS; with
    // cmsFLAGS_COPY_ALPHA the output's extra samples are copied from the input
    // when the two formats have as many, else they are left alone;
    // optimisation flags are ignored. Check isValid().
    ColorTransform(void* inputProfile, unsigned int inputFormat, void* outputProfile, unsigned int outputFormat,
                   unsigned int intent, unsigned int flags = 0);
    ~ColorTransform();
    ColorTransform(const ColorTransform&) = delete;
    ColorTransform& operator=(const ColorTransform&) = delete;

    // False when the conversion cannot be made (a null profile, or formats that
    // do not fit the profiles' colour spaces).
    bool isValid() const;
    // Whether the matrix-and-curve path converts (else Little CMS does).
    bool isMatrixShaper() const;

    unsigned int inputPixelBytes() const;
    unsigned int outputPixelBytes() const;

    // Converts `count` pixels from `input` to `output` (which may be `input`
    // when both formats have the same size) on the calling thread. Any number
    // of threads may convert through one transform at once.
    void convert(const void* input, void* output, std::uint64_t count) const;

    // Converts `height` rows of `width` pixels, back to back in both buffers,
    // in parallel on all threads (isolated, so callers may hold a lock).
    // Results do not depend on the number of threads.
    void convertRows(const void* input, void* output, unsigned int width, unsigned int height) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace Vellora
