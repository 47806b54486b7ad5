// The steps of camera RAW decoding that work on plain values: folding the
// second green, choosing multipliers, the tone curve, the camera profile and the
// sample scaling. Stateless: the tests compile this file themselves.
#include "core/image/store/RawDecodingSteps_p.h"

#include <lcms2.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/image/ParallelRows_p.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/ops/CurveUtilities.h"

namespace Vellora::RawDetail {

// Derives the multipliers, tone curve and colour profile that accompany a decoded mosaic, and
// adjusts its samples in place. The two pixel passes share one layout, four 16-bit samples per
// pixel, and their order matters: the second green has to be copied out of the fourth sample
// before level scaling overwrites that sample with 65535. Both leave an image without data alone.
// The curve and profile builders answer unusable input with null. The fallback hash is the one
// piece of lasting state, computed on first use and then read by any thread.
ColorProfileHash FallbackColorProfileHash()
{
    static const ColorProfileHash hash = [] {
        void* profile = CreateLinear_sRGBColorProfile();
        const ColorProfileHash result = ColorManager::buildColorProfileHash(profile);
        if (profile)
            cmsCloseProfile(profile);
        return result;
    }();
    return hash;
}

unsigned int FoldSecondGreen(unsigned int filters)
{
    // The pattern is sixteen 2-bit colours. Clearing the upper bit of a field that holds 3 leaves
    // 1, so a low byte of 0xE1 becomes 0x61 and the other fields keep their value.
    for (unsigned int bit = 0; bit <= 30; bit += 2) {
        if (((filters >> bit) & 3u) == 3u)
            filters &= ~(1u << (bit + 1));
    }
    return filters;
}

void ChooseCameraMultipliers(const float* cameraMultipliers, const float* preMultipliers, float* out)
{
    // The three values are taken as one set, never mixed: 2.1, 0, 1.4 from the camera fails the
    // test, and all three then come from preMultipliers.
    const float* chosen =
        (cameraMultipliers[0] > 0.0f && cameraMultipliers[1] > 0.0f && cameraMultipliers[2] > 0.0f)
        ? cameraMultipliers
        : preMultipliers;
    if (chosen[0] == 0.0f && chosen[1] == 0.0f && chosen[2] == 0.0f) {
        out[0] = 2.0f;
        out[1] = 1.0f;
        out[2] = 1.5f;
        return;
    }
    out[0] = chosen[0];
    out[1] = chosen[1];
    out[2] = chosen[2];
}

std::shared_ptr<const std::vector<CubicBezierSpline::Point>> BuildToneCurve(const unsigned short* curve)
{
    // The rising run from entry 0; entry 65535 is never examined.
    bool linear = true;
    unsigned int largest = 0;
    unsigned int last = 65535;
    bool flat = false;
    for (unsigned int i = 0; i < 65535; ++i) {
        if (i >= 1 && curve[i] <= curve[i - 1]) {
            last = i - 1;
            // Entry 1 not rising above entry 0 leaves a run length of 0. Returning null for it
            // below also keeps the division by runLength from dividing by zero.
            flat = (i == 1);
            break;
        }
        // Linearity is judged over the rising run alone, so 0, 1, 2, 2 still counts as linear.
        linear = linear && curve[i] == i;
        largest = std::max<unsigned int>(largest, curve[i]);
    }
    if (largest == 0 || linear || flat)
        return nullptr;

    // The run mirrored on both axes and scaled to the 0 ... 65535 square.
    std::vector<CubicBezierSpline::Point> knots;
    knots.reserve(last);
    const float runLength = float(last);
    const float range = float(largest);
    // For a curve starting 0, 10, 40, 40 the run ends at entry 2 and the range is 40. Entry 0
    // gives the knot (65535, 65535); entry 1 gives 65535 - 32767 = 32768 across and 65535 - 16383
    // = 49152 up.
    for (unsigned int j = 0; j < last; ++j) {
        unsigned int x = 65535u - (unsigned int)(float(j) / runLength * 65535.0f);
        unsigned int y = 65535u - (unsigned int)(float(curve[j]) / range * 65535.0f);
        if (x > 65535u)
            x = 65535u;
        if (y > 65535u)
            y = 65535u;
        CubicBezierSpline::Point point;
        point.x = int(x);
        point.y = int(y);
        knots.push_back(point);
    }
    // Mirroring made x fall as j rose; reversing puts the knots in ascending x before
    // ValidateCurve sees them.
    std::reverse(knots.begin(), knots.end());
    ValidateCurve(knots);
    return std::make_shared<const std::vector<CubicBezierSpline::Point>>(std::move(knots));
}

void* ColorProfileFromCameraMatrix(const double m[3][3])
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    // A NaN determinant would pass the threshold comparison, so the finite test is needed beside
    // it.
    if (!std::isfinite(det) || std::fabs(det) <= 1e-12)
        return nullptr;

    // Inverse by cofactors: XYZ from camera; its columns are the primaries.
    double inverse[3][3];
    // Cofactors are stored transposed, which is why row and column indices look swapped. A
    // diagonal of 2, 1, 4 has determinant 8 and inverts to 0.5, 1, 0.25.
    inverse[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    inverse[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    inverse[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    inverse[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    inverse[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    inverse[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    inverse[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    inverse[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    inverse[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;

    cmsCIExyY primaries[3];
    for (int k = 0; k < 3; ++k) {
        const double X = inverse[0][k];
        const double Y = inverse[1][k];
        const double Z = inverse[2][k];
        const float sum = float(X + Y + Z);
        primaries[k].x = X / sum;
        primaries[k].y = Y / sum;
        // Dividing by the sum has already removed the column's scale. Little CMS works out the
        // relative strength of the primaries from the white point.
        primaries[k].Y = 1.0;
        // A primary whose XYZ sums to zero has no chromaticity.
        if (!std::isfinite(primaries[k].x) || !std::isfinite(primaries[k].y))
            return nullptr;
    }
    cmsCIExyYTRIPLE triple;
    triple.Red = primaries[0];
    triple.Green = primaries[1];
    triple.Blue = primaries[2];

    cmsCIExyY whitePoint;
    if (!cmsWhitePointFromTemp(&whitePoint, 6503.6))
        return nullptr;

    const cmsFloat64Number gamma[1] = {1.0};
    cmsToneCurve* linear = cmsBuildParametricToneCurve(nullptr, 1, gamma);
    if (!linear)
        return nullptr;
    cmsToneCurve* curves[3] = {linear, linear, linear};
    cmsHPROFILE profile = cmsCreateRGBProfile(&whitePoint, &triple, curves);
    // The array names one curve three times, so it is freed once. The profile holds its own copy,
    // and freeing before the null test covers both outcomes.
    cmsFreeToneCurve(linear);
    if (!profile)
        return nullptr;

    if (!SetICCProfileDescription(profile, "RAW Image RGB")) {
        cmsCloseProfile(profile);
        return nullptr;
    }
    return ReproducibleColorProfile(profile);
}

void SecondGreenIntoGreen(unsigned int filters, Image& image)
{
    // Most patterns never name colour 3: nothing to move.
    if (FoldSecondGreen(filters) == filters || !image.data)
        return;
    const unsigned int width = image.width;
    unsigned short* data = image.data;
    ParallelRows(0u, image.height, 16u, [data, width, filters](unsigned int row) {
        // The pattern repeats after eight rows. Rows 3 and 11 both give 6, and an odd column then
        // selects field 7, bits 14 and 15.
        const unsigned int rowShift = (row * 2) & 14;
        // Widened before multiplying: row 20000 of a 60000 pixel wide image starts at sample 4.8
        // billion, beyond 32 bits.
        unsigned short* line = data + std::uint64_t(row) * width * 4;
        // The colour depends only on the column's parity within a row.
        for (unsigned int parity = 0; parity < 2; ++parity) {
            if (((filters >> (2 * (rowShift | parity))) & 3) != 3)
                continue;
            for (unsigned int column = parity; column < width; column += 2)
                line[std::size_t(column) * 4 + 1] = line[std::size_t(column) * 4 + 3];
        }
    });
}

void ScaleColors(unsigned int black, unsigned int maximum, Image& image)
{
    const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
    if (pixels == 0 || !image.data)
        return;
    // Equal levels would divide by zero and a lower maximum would wrap around. With black 1000 and
    // maximum 5000, a sample of 3000 becomes 32767, 500 becomes 0 and 6000 becomes 65535.
    const float factor = 65535.0f / float(std::uint32_t(maximum - black));
    const float offset = float(black);
    unsigned short* data = image.data;
    const auto scaleRun = [data, factor, offset](std::uint64_t first, std::uint64_t last) {
        // One pixel is one vector of four lanes; the fourth lane becomes opaque.
        const __m128 scale = _mm_set1_ps(factor);
        const __m128 black = _mm_set1_ps(offset);
        const __m128 top = _mm_set1_ps(65535.0f);
        const __m128 zero = _mm_setzero_ps();
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i signFlip = _mm_set1_epi16(short(0x8000));
        const __m128i opaque = _mm_set_epi16(0, 0, 0, 0, -1, 0, 0, 0);
        unsigned short* pixel = data + first * 4;
        for (std::uint64_t i = first; i != last; ++i, pixel += 4) {
            // Loads exactly the eight bytes of one pixel, with no alignment needed; the store
            // below writes the same eight, so neighbouring runs never touch each other's pixels.
            const __m128i samples = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel));
            const __m128 values = _mm_cvtepi32_ps(_mm_unpacklo_epi16(samples, _mm_setzero_si128()));
            // Clamped to 0 ... 65535 before truncating: above 65535 gives
            // 65535, at or below 0 gives 0.
            const __m128 scaled = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_sub_ps(values, black), scale), zero), top);
            // Unsigned 16-bit packing with SSE2: shift into the signed range and back.
            const __m128i whole = _mm_sub_epi32(_mm_cvttps_epi32(scaled), bias);
            // The signed pack would saturate 40000 to 32767. Biased it is 7232, which fits, and
            // flipping the top bit restores 40000.
            __m128i packed = _mm_xor_si128(_mm_packs_epi32(whole, whole), signFlip);
            packed = _mm_or_si128(packed, opaque);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pixel), packed);
        }
    };
    ParallelRuns(std::uint64_t(0), pixels, std::uint64_t(128), scaleRun);
}

} // namespace Vellora::RawDetail
