#include "app/print/PrintSamples.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <lcms2.h>

#include <algorithm>
#include <emmintrin.h>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/ICCProfiles.h"

namespace {

// Calls run(firstRow, endRow) over pieces of about 64K pixels, in parallel.
// Isolated, so a thread waiting here never picks up unrelated outer work.
template <typename Run>
void ParallelRowRuns(const Vellora::Image& image, const Run& run)
{
    const unsigned int grain = std::max(1u, 65536u / std::max(1u, image.width));
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_for(tbb::blocked_range<unsigned int>(0, image.height, grain),
                          [&](const tbb::blocked_range<unsigned int>& rows) { run(rows.begin(), rows.end()); });
    });
}

// round(c·a / 65535) for 16-bit c and a, exactly (there are no halves, as
// 65535 is odd): with t = c·a + 32768, (t + (t >> 16)) >> 16.
inline std::uint32_t ScaleByAlpha(std::uint32_t sample, std::uint32_t alpha)
{
    const std::uint32_t t = sample * alpha + 32768u;
    return (t + (t >> 16)) >> 16;
}

// c·a + 65535·(1 - a) rounded, with a as a fraction: round(c·a / 65535) + 65535 - a.
inline unsigned short OverWhite(unsigned short sample, unsigned short alpha)
{
    return (unsigned short)(ScaleByAlpha(sample, alpha) + (65535u - alpha));
}

// The same for two pixels; the alpha lanes are scaled by 65535 and offset by
// 0, so they stay as they are.
inline __m128i OverWhite(__m128i pixels)
{
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    const __m128i factors = _mm_or_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(pixels, 0xff), 0xff), alphaLanes);
    const __m128i offsets = _mm_xor_si128(factors, _mm_set1_epi16(-1)); // 65535 - a
    const __m128i low = _mm_mullo_epi16(pixels, factors);
    const __m128i high = _mm_mulhi_epu16(pixels, factors);
    const __m128i half = _mm_set1_epi32(32768);
    __m128i first = _mm_add_epi32(_mm_unpacklo_epi16(low, high), half);
    __m128i second = _mm_add_epi32(_mm_unpackhi_epi16(low, high), half);
    first = _mm_srli_epi32(_mm_add_epi32(first, _mm_srli_epi32(first, 16)), 16);
    second = _mm_srli_epi32(_mm_add_epi32(second, _mm_srli_epi32(second, 16)), 16);
    // Back to 16 bits without SSE4.1's unsigned pack: sign-extended low halves
    // pass the signed pack unchanged.
    first = _mm_srai_epi32(_mm_slli_epi32(first, 16), 16);
    second = _mm_srai_epi32(_mm_slli_epi32(second, 16), 16);
    return _mm_add_epi16(_mm_packs_epi32(first, second), offsets);
}

// roundf(c / 65535 x 255) in single precision, halves away from zero, which is
// c / 257 rounded: with v = min(c + 128, 65535), (v - (v >> 8)) >> 8.
inline unsigned char EightBits(unsigned short sample)
{
    const std::uint32_t v = std::min(std::uint32_t(sample) + 128u, 65535u);
    return (unsigned char)((v - (v >> 8)) >> 8);
}

inline __m128i EightBits(__m128i samples)
{
    const __m128i v = _mm_adds_epu16(samples, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_sub_epi16(v, _mm_srli_epi16(v, 8)), 8);
}

} // namespace

void ApplyWhiteBackdrop(Vellora::Image& image)
{
    if (!image.data)
        return;
    ParallelRowRuns(image, [&](unsigned int top, unsigned int bottom) {
        unsigned short* pixel = image.data + image.pixelOffset(0, top);
        const std::uint64_t count = std::uint64_t(bottom - top) * image.width;
        std::uint64_t i = 0;
        for (; i + 2 <= count; i += 2, pixel += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel),
                             OverWhite(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel))));
        for (; i < count; ++i, pixel += 4)
            for (int c = 0; c < 3; ++c)
                pixel[c] = OverWhite(pixel[c], pixel[3]);
    });
}

void PackRGB8(const Vellora::Image& image, unsigned char* samples)
{
    if (!image.data)
        return;
    ParallelRowRuns(image, [&](unsigned int top, unsigned int bottom) {
        const unsigned short* pixel = image.data + image.pixelOffset(0, top);
        unsigned char* out = samples + std::uint64_t(top) * image.width * 3;
        const std::uint64_t count = std::uint64_t(bottom - top) * image.width;
        std::uint64_t i = 0;
        alignas(16) unsigned char four[16];
        for (; i + 4 <= count; i += 4, pixel += 16, out += 12) {
            const __m128i first = EightBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel)));
            const __m128i second = EightBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + 8)));
            _mm_store_si128(reinterpret_cast<__m128i*>(four), _mm_packus_epi16(first, second));
            for (int k = 0; k < 4; ++k) {
                out[k * 3 + 0] = four[k * 4 + 0];
                out[k * 3 + 1] = four[k * 4 + 1];
                out[k * 3 + 2] = four[k * 4 + 2];
            }
        }
        for (; i < count; ++i, pixel += 4, out += 3)
            for (int c = 0; c < 3; ++c)
                out[c] = EightBits(pixel[c]);
    });
}

const std::vector<unsigned char>& PrintSystemProfile()
{
    // Saving stamps the date into the header.
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> saved;
        if (void* srgb = Vellora::Create_sRGBColorProfile()) {
            Vellora::GetICCProfileData(srgb, saved);
            cmsCloseProfile(srgb);
        }
        return saved;
    }();
    return bytes;
}

bool ConvertToSRGB(Vellora::Image& image)
{
    if (image.width == 0 || image.height == 0)
        return true;
    const std::vector<unsigned char>& srgbProfile = PrintSystemProfile();
    static const ColorProfileHash srgbHash = Vellora::ColorManager::buildColorProfileHash(srgbProfile);
    if (image.colorProfileHash == srgbHash)
        return true; // a transform to itself would only add rounding
    void* input = Vellora::ColorManager::copyColorProfileByHash(image.colorProfileHash);
    if (!input)
        return true;
    // Opened from the bytes the document carries, so that its numbers are
    // exactly in the profile it declares.
    void* output = srgbProfile.empty() || srgbProfile.size() > 0xFFFFFFFFu
                       ? nullptr
                       : cmsOpenProfileFromMem(srgbProfile.data(), cmsUInt32Number(srgbProfile.size()));
    bool converted = false;
    if (output && image.data) {
        Vellora::ColorTransformCache transforms;
        converted = Vellora::DoMultithreadedCMSTransform(input, output, INTENT_PERCEPTUAL, &transforms, image, image);
    }
    cmsCloseProfile(input);
    if (output)
        cmsCloseProfile(output);
    if (converted)
        image.colorProfileHash = srgbHash;
    return converted;
}

bool ConvertToCMYK8(const Vellora::Image& image, void* inputProfile, void* outputProfile, unsigned int intent,
                    bool blackPointCompensation, unsigned char* samples)
{
    if (image.width == 0 || image.height == 0)
        return true;
    if (!image.data || !samples)
        return false;
    // The exact conversion, made for this call only.
    Vellora::ColorTransformCache transforms;
    const unsigned int flags = blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    return Vellora::DoMultithreadedCMSTransform(inputProfile, TYPE_RGBA_16, outputProfile, TYPE_CMYK_8, intent,
                                                &transforms, image.data, 8, samples, 4, image.width, image.height,
                                                flags);
}
