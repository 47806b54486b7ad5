/*
 * Converts rows of 16-bit RGBA pixels to 8-bit BGRA, multiplying colour by alpha on the way. The
 * entry point picks one kernel for the processor level, then runs it directly on small inputs or
 * once per chunk in parallel. Chunks cover separate pixel ranges, so they share only the read-only
 * arguments. The SSE2 kernel finishes with the scalar one, so both must round and multiply in the
 * same order to avoid a visible seam.
 */
#include "core/image/color/DisplayPacking_p.h"

#include <emmintrin.h>

#include <algorithm>

#include "core/image/ParallelRows_p.h"

namespace Vellora {

namespace {

// Pixels per parallel task: a multiple of 8, large enough to amortise scheduling,
// small enough to spread a canvas-sized image over all threads.
constexpr std::uint64_t ChunkPixels = 65536;

// Follows the same rounding mode as _mm_cvtps_epi32 in the SSE2 kernel, so ties agree: by default
// 126.5 gives 126 and 127.5 gives 128.
inline unsigned char roundToByte(float value)
{
    // The processor's rounding: to nearest, ties to even.
    const int rounded = _mm_cvtss_si32(_mm_set_ss(value));
    return static_cast<unsigned char>(std::clamp(rounded, 0, 255));
}

} // namespace

void PackDisplayPixelsScalar(const unsigned short* input, unsigned char* output, std::uint64_t count)
{
    const float c = 1.0f / 65535.0f;
    for (std::uint64_t i = 0; i < count; ++i, input += 4, output += 4) {
        const float r = float(input[0]) * c;
        const float g = float(input[1]) * c;
        const float b = float(input[2]) * c;
        const float a = float(input[3]) * c;
        // Alpha is applied before the scaling to 255; regrouping the product could change the last
        // float bit and so a byte. Red 65535 with alpha 32768 gives about 127.502, stored as 128.
        output[0] = roundToByte((b * a) * 255.0f);
        output[1] = roundToByte((g * a) * 255.0f);
        output[2] = roundToByte((r * a) * 255.0f);
        output[3] = roundToByte((a * 1.0f) * 255.0f);
    }
}

void PackDisplayPixelsSSE2(const unsigned short* input, unsigned char* output, std::uint64_t count)
{
    // Each step stores 16 bytes for two pixels; keeping the last (count mod 8) + 4
    // pixels for the scalar tail keeps those stores inside the output.
    const std::uint64_t tail = (count % 8) + 4;
    // Testing first keeps the unsigned subtraction from wrapping. For 21 pixels the tail is 9 and
    // 12 go through the loop; its last store covers bytes 40 to 55 of 84.
    const std::uint64_t vectorPixels = count < tail ? 0 : count - tail;

    const __m128 scale = _mm_set1_ps(1.0f / 65535.0f);
    const __m128 byteScale = _mm_set1_ps(255.0f);
    const __m128 colourLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 alphaOne = _mm_set_ps(1.0f, 0.0f, 0.0f, 0.0f);
    const __m128i zero = _mm_setzero_si128();

    auto premultiply = [&](__m128i samples) {
        const __m128 rgba = _mm_mul_ps(_mm_cvtepi32_ps(samples), scale);
        const __m128 alpha = _mm_shuffle_ps(rgba, rgba, _MM_SHUFFLE(3, 3, 3, 3));
        // Yields (a, a, a, 1), so alpha itself is not squared.
        const __m128 factor = _mm_or_ps(_mm_and_ps(alpha, colourLanes), alphaOne);
        return _mm_cvtps_epi32(_mm_mul_ps(_mm_mul_ps(rgba, factor), byteScale));
    };

    std::uint64_t i = 0;
    for (; i < vectorPixels; i += 2) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i * 4));
        // Interleaving with zero widens without sign, keeping samples above 32767 positive.
        const __m128i first = premultiply(_mm_unpacklo_epi16(samples, zero));
        const __m128i second = premultiply(_mm_unpackhi_epi16(samples, zero));
        __m128i words = _mm_packs_epi32(first, second);
        words = _mm_shufflelo_epi16(words, _MM_SHUFFLE(3, 0, 1, 2)); // R G B A -> B G R A
        words = _mm_shufflehi_epi16(words, _MM_SHUFFLE(3, 0, 1, 2));
        // The upper 8 bytes repeat the two pixels and are overwritten by the next step or the
        // scalar tail.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i * 4), _mm_packus_epi16(words, words));
    }
    PackDisplayPixelsScalar(input + i * 4, output + i * 4, count - i);
}

PackingKernel PackingKernelFor(SIMDCompatibility level)
{
    // Relies on the enumerators being ordered by capability.
    return level >= SIMDCompatibility::AVX ? &PackDisplayPixelsAVX : &PackDisplayPixelsSSE2;
}

void PackDisplayPixels(const unsigned short* input, unsigned char* output, std::uint64_t count,
                       SIMDCompatibility level)
{
    const PackingKernel kernel = PackingKernelFor(level);
    if (count <= ChunkPixels) {
        kernel(input, output, count);
        return;
    }
    // Rounds up: 65537 pixels make two chunks, the second holding one pixel.
    const std::uint64_t chunks = (count + ChunkPixels - 1) / ChunkPixels;
    ParallelRows(std::uint64_t(0), chunks, std::uint64_t(1), [&](std::uint64_t chunk) {
        const std::uint64_t first = chunk * ChunkPixels;
        const std::uint64_t pixels = std::min(ChunkPixels, count - first);
        kernel(input + first * 4, output + first * 4, pixels);
    });
}

} // namespace Vellora
