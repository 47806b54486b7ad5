// The AVX kernel lives in its own file so that only these functions are compiled
// for AVX; the rest of the library runs on any SSE3 processor.
#include "core/image/color/DisplayPacking_p.h"

#include <immintrin.h>

namespace Vellora {

namespace {

// Four 16-bit samples of two pixels at a time: 8 lanes of float arithmetic in the
// same order as the scalar path, then packing with unsigned saturation to 16 bits.
__attribute__((target("avx"))) inline __m128i premultiplyTwoPixels(__m128i samples)
{
    const __m256 scale = _mm256_set1_ps(1.0f / 65535.0f);
    const __m256 byteScale = _mm256_set1_ps(255.0f);
    const __m256 ones = _mm256_set1_ps(1.0f);

    const __m128i low = _mm_cvtepu16_epi32(samples);
    const __m128i high = _mm_cvtepu16_epi32(_mm_srli_si128(samples, 8));
    const __m256i wide = _mm256_insertf128_si256(_mm256_castsi128_si256(low), high, 1);
    const __m256 rgba = _mm256_mul_ps(_mm256_cvtepi32_ps(wide), scale);
    const __m256 alpha = _mm256_permute_ps(rgba, _MM_SHUFFLE(3, 3, 3, 3));
    const __m256 factor = _mm256_blend_ps(alpha, ones, 0x88); // alpha lanes are multiplied by 1
    const __m256i rounded = _mm256_cvtps_epi32(_mm256_mul_ps(_mm256_mul_ps(rgba, factor), byteScale));
    return _mm_packus_epi32(_mm256_castsi256_si128(rounded), _mm256_extractf128_si256(rounded, 1));
}

} // namespace

__attribute__((target("avx"))) void PackDisplayPixelsAVX(const unsigned short* input, unsigned char* output,
                                                         std::uint64_t count)
{
    // Streaming loads and stores need 16-byte alignment. Image memory is
    // page-aligned and QImage rows are at least 16-byte aligned, so this only
    // guards callers with buffers of their own.
    if ((reinterpret_cast<std::uintptr_t>(input) | reinterpret_cast<std::uintptr_t>(output)) & 15) {
        PackDisplayPixelsSSE2(input, output, count);
        return;
    }

    const __m128i toBGRA = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    const std::uint64_t vectorPixels = count - count % 4;
    std::uint64_t i = 0;
    for (; i < vectorPixels; i += 4) {
        const unsigned short* source = input + i * 4;
        _mm_prefetch(reinterpret_cast<const char*>(source) + 512, _MM_HINT_NTA);
        // The loads only read; the intrinsic's parameter is merely not const.
        auto* block = reinterpret_cast<__m128i*>(const_cast<unsigned short*>(source));
        const __m128i first = premultiplyTwoPixels(_mm_stream_load_si128(block));
        const __m128i second = premultiplyTwoPixels(_mm_stream_load_si128(block + 1));
        const __m128i bytes = _mm_shuffle_epi8(_mm_packus_epi16(first, second), toBGRA);
        _mm_stream_si128(reinterpret_cast<__m128i*>(output + i * 4), bytes);
    }
    // Streaming stores are weakly ordered: make them visible before anyone reads.
    _mm_sfence();
    PackDisplayPixelsScalar(input + i * 4, output + i * 4, count - i);
}

} // namespace Vellora
