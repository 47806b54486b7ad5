#include "core/image/color/MatrixShaperKernel_p.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vellora::MatrixShaperDetail {

namespace {

// Inverse curves: 2^7 nodes within each power of two keep interpolation
// within a tenth of a unit.
constexpr int NodesPerOctave = 7; // as a power of two
constexpr int MantissaShift = 23 - NodesPerOctave;
// Below the first node the result is taken as the first node's: within a
// twentieth of a unit of the result at 0. A gamma 2.2 curve needs 45
// octaves, a gamma 3 one 61.
constexpr double BlackTolerance = 0.05 / 65535.0;
constexpr int MaxOctaves = 120;

// --------------------------------------------------------------- the two instruction sets

// The arithmetic that differs between the loops. Both compute the same IEEE
// operations in the same order (no fused multiply-add), so their results
// are identical.
struct SSE2 {
    struct Wide {
        __m128d low, high;
    };
    static __attribute__((always_inline)) inline Wide widen(__m128 v)
    {
        return {_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v))};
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
    static __attribute__((target("avx"))) inline Wide widen(__m128 v) { return _mm256_cvtps_pd(v); }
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

// Four pixels' linear light through an inverse curve into 16-bit samples (as
// 32-bit lanes).
template <typename Ops>
__attribute__((always_inline)) inline __m128i applyInverse(const InverseCurve& curve, __m128 linear)
{
    alignas(16) std::int32_t index[4];
    if (curve.quantised) {
        _mm_store_si128(reinterpret_cast<__m128i*>(index), Ops::quantise(linear));
        const unsigned short* samples = curve.samples.data();
        return _mm_setr_epi32(samples[index[0]], samples[index[1]], samples[index[2]], samples[index[3]]);
    }
    const __m128i firstBits = _mm_set1_epi32(std::int32_t(curve.firstNodeBits));
    // Within the nodes; not a number gives the first.
    const __m128 v = _mm_min_ps(_mm_max_ps(linear, _mm_castsi128_ps(firstBits)), _mm_set1_ps(1.0f));
    const __m128i bits = _mm_castps_si128(v);
    _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_srli_epi32(_mm_sub_epi32(bits, firstBits), MantissaShift));
    const __m128 fraction =
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(bits, _mm_set1_epi32((1 << MantissaShift) - 1))),
                   _mm_set1_ps(1.0f / float(1 << MantissaShift)));
    const float* nodes = curve.nodes.data();
    const __m128 zero = _mm_setzero_ps();
    __m128 pair01 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(nodes + index[0] * 2));
    pair01 = _mm_loadh_pi(pair01, reinterpret_cast<const __m64*>(nodes + index[1] * 2));
    __m128 pair23 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(nodes + index[2] * 2));
    pair23 = _mm_loadh_pi(pair23, reinterpret_cast<const __m64*>(nodes + index[3] * 2));
    const __m128 values = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 steps = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 result = _mm_add_ps(values, _mm_mul_ps(fraction, steps));
    const __m128 top = _mm_set1_ps(65535.0f);
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(result, top), zero), top));
}

// Four pixels: sample(c, k) is the 16-bit sample of channel c of pixel k; the
// results are 32-bit lanes of 0 ... 65535 for R, G and B.
template <typename Ops, typename Sample>
__attribute__((always_inline)) inline void convertFour(const Tables& tables, const Sample& sample, __m128i result[3])
{
    typename Ops::Wide linear[3];
    for (int c = 0; c < 3; ++c) {
        const float* forward = tables.forward[c]->linear.data();
        linear[c] = Ops::widen(_mm_setr_ps(forward[sample(c, 0)], forward[sample(c, 1)], forward[sample(c, 2)],
                                           forward[sample(c, 3)]));
    }
    for (int k = 0; k < 3; ++k)
        result[k] = applyInverse<Ops>(*tables.inverse[k], Ops::dot(tables.matrix[k], linear));
}

template <typename Ops>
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
            convertFour<Ops>(tables, [s](int c, int k) { return s[k * 4 + c]; }, result);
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
            convertFour<Ops>(tables, [&](int c, int k) { return in[c][i + unsigned(k)]; }, result);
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

// The bits of a float, as Little CMS's curves and our nodes are indexed by them.
std::uint32_t floatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

} // namespace

std::shared_ptr<const ForwardCurve> MakeForwardCurve(const cmsToneCurve* curve)
{
    auto table = std::make_shared<ForwardCurve>();
    table->linear.resize(65536);
    // Little CMS hands 16-bit samples to its curves as v / 65535 in single precision.
    for (unsigned int v = 0; v < 65536; ++v)
        table->linear[v] = cmsEvalToneCurveFloat(curve, cmsFloat32Number(v / 65535.0));
    return table;
}

std::shared_ptr<const InverseCurve> MakeInverseCurve(const cmsToneCurve* curve)
{
    cmsToneCurve* reversed = cmsReverseToneCurve(curve);
    if (!reversed)
        return nullptr;
    auto table = std::make_shared<InverseCurve>();
    // A reversed sampled curve is a 16-bit table that Little CMS evaluates at the
    // rounded 16-bit input; a reversed parametric curve is evaluated exactly.
    table->quantised = cmsGetToneCurveParametricType(reversed) == 0;
    if (table->quantised) {
        table->samples.resize(65536);
        for (unsigned int v = 0; v < 65536; ++v)
            table->samples[v] = cmsEvalToneCurve16(reversed, cmsUInt16Number(v));
    } else {
        const double atZero = cmsEvalToneCurveFloat(reversed, 0.0f);
        int octaves = 1;
        while (octaves <= MaxOctaves
               && !(std::fabs(cmsEvalToneCurveFloat(reversed, cmsFloat32Number(std::ldexp(1.0, -octaves))) - atZero)
                    <= BlackTolerance))
            ++octaves;
        if (octaves > MaxOctaves) {
            cmsFreeToneCurve(reversed);
            return nullptr;
        }
        const int count = (octaves << NodesPerOctave) + 1;
        std::vector<float> values(std::size_t(count) + 1);
        for (int j = 0; j <= count; ++j) {
            const double x = std::ldexp(1.0 + double(j & ((1 << NodesPerOctave) - 1)) / (1 << NodesPerOctave),
                                        (j >> NodesPerOctave) - octaves);
            values[std::size_t(j)] = cmsEvalToneCurveFloat(reversed, cmsFloat32Number(x));
        }
        table->nodes.resize(std::size_t(count) * 2);
        for (std::size_t j = 0; j < std::size_t(count); ++j) {
            table->nodes[j * 2] = values[j];
            table->nodes[j * 2 + 1] = values[j + 1] - values[j];
        }
        table->firstNodeBits = floatBits(float(std::ldexp(1.0, -octaves)));
    }
    cmsFreeToneCurve(reversed);
    return table;
}

__attribute__((flatten)) void ConvertSSE2(const Tables& tables, const void* input, void* output, std::uint64_t count)
{
    convert<SSE2>(tables, input, output, count);
}

__attribute__((target("avx"), flatten)) void ConvertAVX(const Tables& tables, const void* input, void* output,
                                               std::uint64_t count)
{
    convert<AVX>(tables, input, output, count);
}

ConvertFunction ConvertFunctionFor(SIMDCompatibility level)
{
    return level >= SIMDCompatibility::AVX ? &ConvertAVX : &ConvertSSE2;
}

} // namespace Vellora::MatrixShaperDetail
