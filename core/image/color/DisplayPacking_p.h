#pragma once
// Packing of 16-bit RGBA samples into premultiplied 8-bit B, G, R, A bytes (the
// memory layout of QImage::Format_ARGB32_Premultiplied on x86). Every path gives
// the same bytes: each colour is (v / 65535) * (a / 65535) * 255 and alpha
// (a / 65535) * 1 * 255 in single precision, rounded to nearest even.
#include <cstdint>

#include "core/image/SIMDCompatibility.h"

namespace Vellora {

// One pixel at a time; the reference for the vector paths.
void PackDisplayPixelsScalar(const unsigned short* input, unsigned char* output, std::uint64_t count);

// Two pixels a step with SSE2. Its 16-byte stores never reach past output + count x 4.
void PackDisplayPixelsSSE2(const unsigned short* input, unsigned char* output, std::uint64_t count);

// Four pixels a step with AVX and streaming loads and stores; only on processors
// with AVX. Buffers that are not 16-byte aligned are handed to the SSE2 path.
void PackDisplayPixelsAVX(const unsigned short* input, unsigned char* output, std::uint64_t count);

// The kernel for `level`, for callers that pack their own pieces.
using PackingKernel = void (*)(const unsigned short* input, unsigned char* output, std::uint64_t count);
PackingKernel PackingKernelFor(SIMDCompatibility level);

// Packs `count` pixels in parallel chunks with the kernel for `level`.
void PackDisplayPixels(const unsigned short* input, unsigned char* output, std::uint64_t count,
                       SIMDCompatibility level);

} // namespace Vellora
