#include "app/print/PrintSamples.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "core/image/color/ColorTransformer.h"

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

// roundf(c / 65535 x 255) in single precision for every 16-bit sample.
const std::array<unsigned char, 65536>& EightBitTable()
{
    static const std::array<unsigned char, 65536> table = [] {
        std::array<unsigned char, 65536> values{};
        for (unsigned int c = 0; c < 65536; ++c)
            values[c] = (unsigned char)std::roundf(float(c) / 65535.0f * 255.0f);
        return values;
    }();
    return table;
}

} // namespace

void ApplyWhiteBackdrop(Vellora::Image& image)
{
    if (!image.data)
        return;
    ParallelRowRuns(image, [&](unsigned int top, unsigned int bottom) {
        unsigned short* pixel = image.data + image.pixelOffset(0, top);
        const std::uint64_t count = std::uint64_t(bottom - top) * image.width;
        for (std::uint64_t i = 0; i < count; ++i, pixel += 4) {
            // (c·a + 65535·(65535 - a)) / 65535 rounded to nearest; the sum
            // stays below 2^32, and (x + (x >> 16) + 1) >> 16 is x / 65535
            // for all of its values (no halves can occur).
            const std::uint32_t alpha = pixel[3];
            const std::uint32_t white = 65535u * (65535u - alpha) + 32767u;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t x = pixel[c] * alpha + white;
                pixel[c] = (unsigned short)((x + (x >> 16) + 1) >> 16);
            }
        }
    });
}

void PackRGB8(const Vellora::Image& image, unsigned char* samples)
{
    if (!image.data)
        return;
    const std::array<unsigned char, 65536>& table = EightBitTable();
    ParallelRowRuns(image, [&](unsigned int top, unsigned int bottom) {
        const unsigned short* pixel = image.data + image.pixelOffset(0, top);
        unsigned char* out = samples + std::uint64_t(top) * image.width * 3;
        const std::uint64_t count = std::uint64_t(bottom - top) * image.width;
        for (std::uint64_t i = 0; i < count; ++i, pixel += 4, out += 3) {
            out[0] = table[pixel[0]];
            out[1] = table[pixel[1]];
            out[2] = table[pixel[2]];
        }
    });
}

bool ConvertToCMYK8(const Vellora::Image& image, void* inputProfile, void* outputProfile, unsigned int intent,
                    bool blackPointCompensation, unsigned char* samples)
{
    if (image.width == 0 || image.height == 0)
        return true;
    if (!image.data || !samples)
        return false;
    // One transform per thread, made on first use, for this conversion only.
    Vellora::ColorTransformCache transforms;
    const unsigned int flags = blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0;
    return Vellora::DoMultithreadedCMSTransform(inputProfile, TYPE_RGBA_16, outputProfile, TYPE_CMYK_8, intent,
                                                &transforms, image.data, 8, samples, 4, image.width, image.height,
                                                flags);
}
