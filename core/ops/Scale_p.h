#pragma once
// The premultiplied pixel arithmetic that the scaler and the projective
// transform share, so that their samplers agree bit for bit.
#include <emmintrin.h>

#include <cmath>

#include "core/image/Image.h"

namespace Vellora::ScaleDetail {

// The powers t, t^2 and t^3 of a Catmull-Rom fraction, each in all four lanes;
// made once for a position that many samples share.
struct CubicPowers {
    __m128 t;
    __m128 t2;
    __m128 t3;
};

inline CubicPowers PowersOf(float t)
{
    return {_mm_set1_ps(t), _mm_set1_ps(t * t), _mm_set1_ps(t * t * t)};
}

// Catmull-Rom (cubic convolution, a = -0.5) through p0 ... p3 at offsets -1 ... 2,
// four channels at once. Shared by every bicubic sampler so that they agree bit for bit.
inline __m128 CatmullRom(__m128 p0, __m128 p1, __m128 p2, __m128 p3, const CubicPowers& powers)
{
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 b = _mm_mul_ps(_mm_mul_ps(half, _mm_sub_ps(p2, p0)), powers.t);
    const __m128 c = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(p0, _mm_mul_ps(_mm_set1_ps(2.5f), p1)),
                                           _mm_mul_ps(_mm_set1_ps(2.0f), p2)),
                                _mm_mul_ps(half, p3));
    const __m128 d = _mm_add_ps(_mm_sub_ps(_mm_sub_ps(_mm_mul_ps(_mm_set1_ps(1.5f), p1), _mm_mul_ps(half, p0)),
                                           _mm_mul_ps(_mm_set1_ps(1.5f), p2)),
                                _mm_mul_ps(half, p3));
    return _mm_add_ps(_mm_add_ps(_mm_add_ps(p1, b), _mm_mul_ps(c, powers.t2)), _mm_mul_ps(d, powers.t3));
}

inline __m128 CatmullRom(__m128 p0, __m128 p1, __m128 p2, __m128 p3, float t)
{
    return CatmullRom(p0, p1, p2, p3, PowersOf(t));
}

// One pixel premultiplied, from its four samples widened to 32 bits.
inline __m128 Premultiplied(__m128i samples32)
{
    const __m128 f = _mm_div_ps(_mm_cvtepi32_ps(samples32), _mm_set1_ps(65535.0f));
    const __m128 alpha = _mm_shuffle_ps(f, f, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 colourLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    return _mm_or_ps(_mm_and_ps(colourLanes, _mm_mul_ps(f, alpha)), _mm_andnot_ps(colourLanes, f));
}

inline __m128 LoadPremultiplied(const unsigned short* pixel)
{
    const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel));
    return Premultiplied(_mm_unpacklo_epi16(raw, _mm_setzero_si128()));
}

// Bilinear mix of the four neighbours at fractions (fx, fy); shared by every
// bilinear sampler so that they agree bit for bit.
inline __m128 BilinearMix(__m128 p00, __m128 p10, __m128 p01, __m128 p11, float fx, float fy)
{
    const __m128 gx = _mm_set1_ps(1.0f - fx);
    const __m128 wx = _mm_set1_ps(fx);
    const __m128 top = _mm_add_ps(_mm_mul_ps(p00, gx), _mm_mul_ps(p10, wx));
    const __m128 bottom = _mm_add_ps(_mm_mul_ps(p01, gx), _mm_mul_ps(p11, wx));
    return _mm_add_ps(_mm_mul_ps(top, _mm_set1_ps(1.0f - fy)), _mm_mul_ps(bottom, _mm_set1_ps(fy)));
}

// Stores a premultiplied sample: colour divided by alpha (transparent black
// without alpha), each value above 1 stored as 65535 and the rest truncated;
// NaN becomes 0. Shared by every sampler, so that they store alike.
inline __m128i StoredWords(__m128 sample)
{
    float alpha;
    _mm_store_ss(&alpha, _mm_shuffle_ps(sample, sample, _MM_SHUFFLE(3, 3, 3, 3)));
    const float k = alpha != 0.0f ? 1.0f / alpha : 0.0f;
    const __m128 colourLanes = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    __m128 v = _mm_or_ps(_mm_and_ps(colourLanes, _mm_mul_ps(sample, _mm_set1_ps(k))),
                         _mm_andnot_ps(colourLanes, sample));
    // maxps gives its second operand for NaN.
    v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    __m128i words = _mm_cvttps_epi32(_mm_mul_ps(v, _mm_set1_ps(65535.0f)));
    // Unsigned saturation to 16 bits without SSE4.1: shift into the signed range and back.
    words = _mm_sub_epi32(words, _mm_set1_epi32(32768));
    return _mm_xor_si128(_mm_packs_epi32(words, words), _mm_set1_epi16(short(0x8000)));
}

inline void StorePixel(unsigned short* target, __m128 sample)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(target), StoredWords(sample));
}

// The same past the caches, for results far larger than they are; an _mm_sfence
// must follow before other threads read the pixels.
inline void StreamPixel(unsigned short* target, __m128 sample)
{
    _mm_stream_si64(reinterpret_cast<long long*>(target), _mm_cvtsi128_si64(StoredWords(sample)));
}

// Integer part and fraction of a coordinate; far-out or non-finite coordinates
// are pinned so that the conversion to int stays defined.
inline void SplitCoordinate(float v, int& index, float& fraction)
{
    if (!(v > -1.0e9f))
        v = -1.0e9f;
    else if (v > 1.0e9f)
        v = 1.0e9f;
    const float whole = std::floor(v);
    index = int(whole);
    fraction = v - whole;
}

} // namespace Vellora::ScaleDetail

// One bicubic sample at (x, y) from the 4 x 4 neighbourhood read through `Fetch`;
// `out` receives a premultiplied pixel, not clamped (overshoot is clamped when
// the pixel is stored).
template <void (*Fetch)(Vellora::Image const&, int, int, float*)>
void BicubicSample(Vellora::Image const& image, float x, float y, float* out)
{
    int ix, iy;
    float tx, ty;
    Vellora::ScaleDetail::SplitCoordinate(x, ix, tx);
    Vellora::ScaleDetail::SplitCoordinate(y, iy, ty);
    __m128 rows[4];
    for (int r = 0; r < 4; ++r) {
        float p[4][4];
        for (int c = 0; c < 4; ++c)
            Fetch(image, ix - 1 + c, iy - 1 + r, p[c]);
        rows[r] = Vellora::ScaleDetail::CatmullRom(_mm_loadu_ps(p[0]), _mm_loadu_ps(p[1]), _mm_loadu_ps(p[2]),
                                                   _mm_loadu_ps(p[3]), tx);
    }
    _mm_storeu_ps(out, Vellora::ScaleDetail::CatmullRom(rows[0], rows[1], rows[2], rows[3], ty));
}
