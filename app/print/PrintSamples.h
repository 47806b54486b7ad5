#pragma once
// The picture of a print job turned into the 8-bit samples of its document:
// laid over white paper, then converted to sRGB and packed, or converted to
// the printer's CMYK.
// Rows run in parallel; the results do not depend on the number of threads.
#include <cstdint>
#include <vector>

#include "core/image/Image.h"

// In place: every colour sample becomes c·a + 65535·(1 - a) (a the pixel's
// alpha as a fraction, rounded to nearest), the picture over white as the
// preview shows it. Alpha stays as it is.
void ApplyWhiteBackdrop(Vellora::Image& image);

// 3 bytes a pixel into `samples` (sized by the caller): each R, G, B sample
// scaled to 0..255 and rounded, halves away from zero. No colour conversion.
void PackRGB8(const Vellora::Image& image, unsigned char* samples);

// The ICC bytes of the built-in sRGB profile: what the RGB samples of a job
// without a printer profile are in, and what its document declares. Made once,
// so that every document of the process carries the same bytes.
const std::vector<unsigned char>& PrintSystemProfile();

// In place: the colours of `image` from its own profile into
// PrintSystemProfile(), tagged with its hash; alpha stays. A picture already in
// it is left alone, and so is one whose profile is not registered: the screen
// shows that as sRGB too. False when Little CMS cannot convert between the two.
bool ConvertToSRGB(Vellora::Image& image);

// 4 bytes a pixel (C, M, Y, K; 0 no ink) into `samples` (sized by the caller)
// through a transform from `inputProfile` to `outputProfile` with the intent,
// with black-point compensation when asked; alpha is not carried over. False,
// with the samples incomplete, when a profile is missing or Little CMS cannot
// make the transform.
bool ConvertToCMYK8(const Vellora::Image& image, void* inputProfile, void* outputProfile, unsigned int intent,
                    bool blackPointCompensation, unsigned char* samples);

// Bytes of the samples of `image` with `bytesPerPixel`, in 64 bits.
inline std::uint64_t PrintSampleBytes(const Vellora::Image& image, unsigned int bytesPerPixel)
{
    return std::uint64_t(image.width) * image.height * bytesPerPixel;
}
