#include "core/image/color/MatrixShaperKernel_p.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vellora::MatrixShaperDetail {

namespace {

// --------------------------------------------------------------- the two instruction sets

// The arithmetic that differs between the loops. Both compute the same IEEE
// operations in the same order (no fused multiply-add), so their results
// are identical.
struct SSE2 {
    struct Wide {
        __m128d low, high;
    };
    static __attribute__((always_inline)) inline void widen(__m128 v, Wide& wide)
    {
        wide = {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))};
    }
    // row . linear in double precision, summed in Little CMS's order, kept in single.
    static __attribute__((always_inline)) inline __m128 dot(const double* row, const Wide linear[3])
    {
        const __m128d m0 = _mm_set1_pd(row[0]), m1 = _mm_set1_pd(row[1]), m2 = _mm_set1_pd(row[2]);
        const __m128d low = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m0, linear[0].low), _mm_mul_pd(m1, linear[1].low)),
                                       _mm_mul_pd(m2, linear[2].low));
        const __m128d high = _mm_add_pd(_mm_add_pd(_mm_mul_pd(m0, linear[0].high), _mm_mul_pd(m1, linear[1].high)),
                                        _mm_mul_pd(m2, linear[2].high));
        return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    }
    // The 16-bit step Little CMS evaluates a sampled curve at: v x 65535 + 0.5
    // rounded to a multiple of 2^-16 (its fast floor), then its integer part,
    // within 0 ... 65535 (not a number gives 0).
    static __attribute__((always_inline)) inline __m128i quantise(__m128 linear)
    {
        auto half = [](__m128d v) {
            const __m128d magic = _mm_set1_pd(68719476736.0 * 1.5);
            __m128d d = _mm_add_pd(_mm_mul_pd(v, _mm_set1_pd(65535.0)), _mm_set1_pd(0.5));
            d = _mm_sub_pd(_mm_add_pd(d, magic), magic);
            return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(d, _mm_setzero_pd()), _mm_set1_pd(65535.0)));
        };
        return _mm_unpacklo_epi64(half(_mm_cvtps_pd(linear)), half(_mm_cvtps_pd(_mm_movehl_ps(linear, linear))));
    }
};

struct AVX {
    using Wide = __m256d;
    // Written through a reference: a 256-bit vector returned by value from a
    // loop compiled without AVX would change the calling convention.
    static __attribute__((target("avx"))) inline void widen(__m128 v, Wide& wide) { wide = _mm256_cvtps_pd(v); }
    static __attribute__((target("avx"))) inline __m128 dot(const double* row, const Wide linear[3])
    {
        const __m256d first = _mm256_mul_pd(_mm256_set1_pd(row[0]), linear[0]);
        const __m256d second = _mm256_mul_pd(_mm256_set1_pd(row[1]), linear[1]);
        const __m256d third = _mm256_mul_pd(_mm256_set1_pd(row[2]), linear[2]);
        return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(first, second), third));
    }
    static __attribute__((target("avx"))) inline __m128i quantise(__m128 linear)
    {
        const __m256d magic = _mm256_set1_pd(68719476736.0 * 1.5);
        __m256d d = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(linear), _mm256_set1_pd(65535.0)), _mm256_set1_pd(0.5));
        d = _mm256_sub_pd(_mm256_add_pd(d, magic), magic);
        return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(d, _mm256_setzero_pd()), _mm256_set1_pd(65535.0)));
    }
};

// ------------------------------------------------------------------ the shared loop

// Four 32-bit lanes of 0 ... 65535 as 16-bit samples in the low half: shifted
// into the signed range, packed with signed saturation, shifted back.
__attribute__((always_inline)) inline __m128i toSixteenBits(__m128i samples)
{
    const __m128i shifted = _mm_sub_epi32(samples, _mm_set1_epi32(32768));
    return _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(short(-32768)));
}

// Whether a curve is followed the common way: from 0, by evenly spaced nodes,
// with the first node's result below 0 (sRGB, gamma curves). Loops whose curves
// all are take no branch on how.
bool isPlain(const InverseCurve& curve)
{
    return curve.quantised || (curve.origin == 0.0f && curve.buckets.empty() && !curve.holdBelow);
}

// Four linear values through an inverse curve that is not quantised: 16-bit
// units within 0 ... 65535, before rounding. `Plain` only skips what a plain
// curve does not use: the results are the same.
template <bool Plain>
__attribute__((always_inline)) inline __m128 followInverse(const InverseCurve& curve, __m128 linear)
{
    const __m128 d = !Plain && curve.origin != 0.0f ? _mm_sub_ps(linear, _mm_set1_ps(curve.origin)) : linear;
    const __m128i firstBits = _mm_set1_epi32(std::int32_t(curve.firstBits));
    const __m128 v = _mm_min_ps(_mm_max_ps(d, _mm_castsi128_ps(firstBits)),
                                _mm_castsi128_ps(_mm_set1_epi32(std::int32_t(curve.topBits))));
    // The float's place among the floats from first on gives its node and the
    // fraction beyond it (exact in floats).
    const __m128i place = _mm_sub_epi32(_mm_castps_si128(v), firstBits);
    alignas(16) std::int32_t index[4];
    const __m128 zero = _mm_setzero_ps();
    __m128 fraction;
    if (Plain || curve.buckets.empty()) {
        constexpr int Shift = InverseCurve::UniformShift;
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_srli_epi32(place, Shift));
        fraction = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(place, _mm_set1_epi32((1 << Shift) - 1))),
                              _mm_set1_ps(1.0f / float(1 << Shift)));
    } else {
        // First its bucket, then the node at the bucket's spacing.
        using Bucket = InverseCurve::Bucket;
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_srli_epi32(place, InverseCurve::BucketBits));
        const Bucket* buckets = curve.buckets.data();
        __m128 pair01 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(buckets + index[0]));
        pair01 = _mm_loadh_pi(pair01, reinterpret_cast<const __m64*>(buckets + index[1]));
        __m128 pair23 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(buckets + index[2]));
        pair23 = _mm_loadh_pi(pair23, reinterpret_cast<const __m64*>(buckets + index[3]));
        const __m128i firstNode = _mm_castps_si128(_mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128 nodeScale = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128i within = _mm_and_si128(place, _mm_set1_epi32((1 << InverseCurve::BucketBits) - 1));
        const __m128 scaled = _mm_mul_ps(_mm_cvtepi32_ps(within), nodeScale);
        const __m128i whole = _mm_cvttps_epi32(scaled);
        fraction = _mm_sub_ps(scaled, _mm_cvtepi32_ps(whole));
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_add_epi32(firstNode, whole));
    }
    const float* nodes = curve.nodes.data();
    __m128 pair01 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(nodes + index[0] * 2));
    pair01 = _mm_loadh_pi(pair01, reinterpret_cast<const __m64*>(nodes + index[1] * 2));
    __m128 pair23 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(nodes + index[2] * 2));
    pair23 = _mm_loadh_pi(pair23, reinterpret_cast<const __m64*>(nodes + index[3] * 2));
    const __m128 values = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 steps = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 result = _mm_add_ps(values, _mm_mul_ps(fraction, steps));
    const __m128 held = _mm_min_ps(_mm_max_ps(result, zero), _mm_set1_ps(65535.0f));
    if (Plain || !curve.holdBelow)
        return held;
    const __m128 below = _mm_cmplt_ps(d, zero);
    return _mm_or_ps(_mm_and_ps(below, _mm_set1_ps(curve.below)), _mm_andnot_ps(below, held));
}

// Four pixels' linear light through an inverse curve into 16-bit samples (as
// 32-bit lanes).
template <typename Ops, bool Plain>
__attribute__((always_inline)) inline __m128i applyInverse(const InverseCurve& curve, __m128 linear)
{
    if (curve.quantised) {
        alignas(16) std::int32_t index[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(index), Ops::quantise(linear));
        const unsigned short* samples = curve.samples.data();
        return _mm_setr_epi32(samples[index[0]], samples[index[1]], samples[index[2]], samples[index[3]]);
    }
    return _mm_cvtps_epi32(followInverse<Plain>(curve, linear));
}

// Four pixels: sample(c, k) is the 16-bit sample of channel c of pixel k; the
// results are 32-bit lanes of 0 ... 65535 for R, G and B.
template <typename Ops, bool Plain, typename Sample>
__attribute__((always_inline)) inline void convertFour(const Tables& tables, const Sample& sample, __m128i result[3])
{
    typename Ops::Wide linear[3];
    for (int c = 0; c < 3; ++c) {
        const float* forward = tables.forward[c]->linear.data();
        Ops::widen(_mm_setr_ps(forward[sample(c, 0)], forward[sample(c, 1)], forward[sample(c, 2)],
                               forward[sample(c, 3)]),
                   linear[c]);
    }
    for (int k = 0; k < 3; ++k)
        result[k] = applyInverse<Ops, Plain>(*tables.inverse[k], Ops::dot(tables.matrix[k], linear));
}

template <typename Ops, bool Plain>
__attribute__((always_inline)) inline void convert(const Tables& tables, const void* input, void* output,
                                                   std::uint64_t count)
{
    std::uint64_t done = 0;
    // 16-bit RGBA to 16-bit RGBA, the images' own layout: four pixels at a time,
    // straight from and into the buffers.
    if (tables.inputBytes == 2 && tables.inputExtra == 1 && tables.outputExtra == 1) {
        const auto* source = static_cast<const unsigned short*>(input);
        auto* target = static_cast<unsigned short*>(output);
        for (; done + 4 <= count; done += 4) {
            const unsigned short* s = source + done * 4;
            unsigned short* t = target + done * 4;
            __m128i result[3];
            convertFour<Ops, Plain>(tables, [s](int c, int k) { return s[k * 4 + c]; }, result);
            const unsigned short* alpha = tables.copyExtra ? s : t;
            const __m128i a = _mm_setr_epi32(alpha[3], alpha[7], alpha[11], alpha[15]);
            const __m128i rg = _mm_unpacklo_epi16(toSixteenBits(result[0]), toSixteenBits(result[1]));
            const __m128i ba = _mm_unpacklo_epi16(toSixteenBits(result[2]), toSixteenBits(a));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_unpacklo_epi32(rg, ba));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 8), _mm_unpackhi_epi32(rg, ba));
        }
        if (done == count)
            return;
    }

    // Any other layout, and the last pixels: a block at a time through planes.
    constexpr unsigned int Block = 256;
    alignas(16) unsigned short in[3][Block];
    const unsigned int inputSamples = 3 + tables.inputExtra;
    const unsigned int outputSamples = 3 + tables.outputExtra;
    const auto* source = static_cast<const unsigned char*>(input);
    auto* target = static_cast<unsigned short*>(output);
    // Sample s of pixel p of the input, widened to 16 bits.
    auto inputSample = [&](std::uint64_t p, unsigned int s) -> unsigned short {
        const std::uint64_t index = p * inputSamples + s;
        return tables.inputBytes == 1 ? (unsigned short)(source[index] * 257u)
                                      : reinterpret_cast<const unsigned short*>(source)[index];
    };
    for (std::uint64_t first = done; first < count; first += Block) {
        const unsigned int n = unsigned(std::min<std::uint64_t>(Block, count - first));
        for (unsigned int i = 0; i < n; ++i)
            for (unsigned int c = 0; c < 3; ++c)
                in[c][i] = inputSample(first + i, c);
        for (unsigned int i = n; i < ((n + 3) & ~3u); ++i)
            in[0][i] = in[1][i] = in[2][i] = 0;
        for (unsigned int i = 0; i < n; i += 4) {
            __m128i result[3];
            convertFour<Ops, Plain>(tables, [&](int c, int k) { return in[c][i + unsigned(k)]; }, result);
            alignas(16) std::int32_t samples[3][4];
            for (int c = 0; c < 3; ++c)
                _mm_store_si128(reinterpret_cast<__m128i*>(samples[c]), result[c]);
            for (unsigned int k = 0; k < 4 && i + k < n; ++k) {
                unsigned short* t = target + (first + i + k) * outputSamples;
                for (int c = 0; c < 3; ++c)
                    t[c] = (unsigned short)samples[c][k];
                if (tables.copyExtra)
                    for (unsigned int e = 3; e < outputSamples; ++e)
                        t[e] = inputSample(first + i + k, e);
            }
        }
    }
}

} // namespace

__attribute__((flatten)) void ConvertSSE2(const Tables& tables, const void* input, void* output, std::uint64_t count)
{
    if (isPlain(*tables.inverse[0]) && isPlain(*tables.inverse[1]) && isPlain(*tables.inverse[2]))
        convert<SSE2, true>(tables, input, output, count);
    else
        convert<SSE2, false>(tables, input, output, count);
}

__attribute__((target("avx"), flatten)) void ConvertAVX(const Tables& tables, const void* input, void* output,
                                               std::uint64_t count)
{
    if (isPlain(*tables.inverse[0]) && isPlain(*tables.inverse[1]) && isPlain(*tables.inverse[2]))
        convert<AVX, true>(tables, input, output, count);
    else
        convert<AVX, false>(tables, input, output, count);
}

void FollowInverse(const InverseCurve& curve, const float* linear, float* units, std::size_t count)
{
    for (std::size_t i = 0; i < count; i += 4) {
        alignas(16) float in[4] = {}, out[4];
        for (std::size_t k = 0; k < 4 && i + k < count; ++k)
            in[k] = linear[i + k];
        _mm_store_ps(out, followInverse<false>(curve, _mm_load_ps(in)));
        for (std::size_t k = 0; k < 4 && i + k < count; ++k)
            units[i + k] = out[k];
    }
}

ConvertFunction ConvertFunctionFor(SIMDCompatibility level)
{
    return level >= SIMDCompatibility::AVX ? &ConvertAVX : &ConvertSSE2;
}

} // namespace Vellora::MatrixShaperDetail
