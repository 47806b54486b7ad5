#pragma once
// The one size limit every image of the process obeys. Sizes coming from files,
// buffers or parameters are checked against it, in 64-bit, before allocating.
#include <cmath>
#include <cstdint>

namespace Vellora {

// Width x height must stay below 2^29 pixels (4 GiB of 16-bit samples).
constexpr std::uint64_t MaxImagePixels = std::uint64_t(1) << 29;

constexpr bool IsImageSizeAllowed(std::uint64_t width, std::uint64_t height)
{
    // Check each side first so that the product cannot wrap.
    return width < MaxImagePixels && height < MaxImagePixels && width * height < MaxImagePixels;
}

// For sizes computed in floating point: non-finite or negative values are refused.
inline bool IsComputedImageSizeAllowed(double width, double height)
{
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0.0 || height < 0.0)
        return false;
    if (width >= double(MaxImagePixels) || height >= double(MaxImagePixels))
        return false;
    return IsImageSizeAllowed(std::uint64_t(width), std::uint64_t(height));
}

// Bytes of pixel memory of an allowed size (8 bytes a pixel).
constexpr std::uint64_t ImageByteSize(std::uint64_t width, std::uint64_t height)
{
    return width * height * 8;
}

} // namespace Vellora
