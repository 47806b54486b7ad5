// The loops of the matrix-and-curve conversion: the SSE2 loop and the AVX loop
// give the same bytes for every pixel layout and count, and every way of
// following a curve, so the conversion does not depend on the processor it
// runs on.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/image/SIMDCompatibility.h"
#include "core/image/color/MatrixShaperKernel_p.h"

using namespace Vellora::MatrixShaperDetail;

namespace {

cmsToneCurve* sampledCurve(double gamma)
{
    std::vector<cmsUInt16Number> sampled(1024);
    for (std::size_t i = 0; i < sampled.size(); ++i)
        sampled[i] = cmsUInt16Number(65535.0 * std::pow(i / 1023.0, gamma) + 0.5);
    return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(sampled.size()), sampled.data());
}

} // namespace

TEST(MatrixShaperKernel, SSE2AndAVXGiveTheSameBytes)
{
    if (CheckSIMDCompatibility() < SIMDCompatibility::AVX)
        GTEST_SKIP() << "this processor has no AVX";
    // Curves of every kind, three to a conversion: parametric ones whose
    // inverses are followed plainly (sRGB's, a gamma); from a lifted black's
    // level, with denser nodes at a bend (a line and a power with offsets),
    // with a result of their own below black (black cut off); and sampled
    // ones, whose inverses are 16-bit tables.
    const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    const double lifted[4] = {2.2, 1.0, 0.0, 0.02};
    const double a = 1.0 / 1.055, b = 0.055 / 1.055, c = 0.1, d = 0.04, e = 0.01;
    const double offsets[7] = {2.4, a, b, c, d, e, std::pow(a * d + b, 2.4) + e - c * d};
    const double cutOff[3] = {2.2, 1.1, -0.1};
    const std::vector<std::vector<cmsToneCurve*>> sets = {
        {cmsBuildParametricToneCurve(nullptr, 4, srgb), cmsBuildGamma(nullptr, 1.8), sampledCurve(2.6)},
        {cmsBuildParametricToneCurve(nullptr, 3, lifted), cmsBuildParametricToneCurve(nullptr, 5, offsets),
         cmsBuildParametricToneCurve(nullptr, 2, cutOff)},
    };
    // The second set takes every way of following a curve.
    const auto withOffsets = MakeInverseCurve(sets[1][1]);
    const auto withCutOff = MakeInverseCurve(sets[1][2]);
    ASSERT_TRUE(withOffsets && withCutOff);
    EXPECT_FALSE(withOffsets->buckets.empty()) << "denser nodes at the bend";
    EXPECT_TRUE(withCutOff->holdBelow) << "a result of its own below black";

    struct Layout {
        const char* name;
        unsigned int inputBytes, inputExtra, outputExtra;
        bool copyExtra;
    };
    const Layout layouts[] = {
        {"RGBA 16, alpha copied", 2, 1, 1, true},
        {"RGBA 16, alpha left alone", 2, 1, 1, false},
        {"RGB 8 into RGBA 16", 1, 0, 1, false},
        {"RGBA 8, alpha copied", 1, 1, 1, true},
        {"RGB 16", 2, 0, 0, false},
    };
    std::mt19937 random(3);
    const std::uint16_t edges[] = {0, 1, 257, 32768, 65534, 65535};
    for (std::size_t set = 0; set < sets.size(); ++set) {
        const std::vector<cmsToneCurve*>& curves = sets[set];
        std::shared_ptr<const ForwardCurve> forward[3];
        std::shared_ptr<const InverseCurve> inverse[3];
        Tables tables;
        for (std::size_t k = 0; k < 3; ++k) {
            forward[k] = MakeForwardCurve(curves[k]);
            inverse[k] = MakeInverseCurve(curves[(k + 1) % 3]);
            ASSERT_TRUE(forward[k] && inverse[k]);
            tables.forward[k] = forward[k].get();
            tables.inverse[k] = inverse[k].get();
        }
        // A wide gamut into a small one: results below 0 and above 1 as well.
        const double matrix[3][3] = {{1.35, -0.26, -0.09}, {-0.03, 1.1, -0.07}, {0.001, -0.12, 1.12}};
        std::memcpy(tables.matrix, matrix, sizeof matrix);

        for (const Layout& layout : layouts) {
            tables.inputBytes = layout.inputBytes;
            tables.inputExtra = layout.inputExtra;
            tables.outputExtra = layout.outputExtra;
            tables.copyExtra = layout.copyExtra;
            for (std::uint64_t count : {1u, 3u, 4u, 5u, 11u, 300u, 65537u}) {
                SCOPED_TRACE("curve set " + std::to_string(set) + ", " + layout.name + ", " + std::to_string(count)
                             + " pixels");
                std::vector<unsigned char> input(count * (3 + layout.inputExtra) * layout.inputBytes);
                for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
                    const std::uint16_t value = random() % 6 == 0 ? edges[random() % 6] : std::uint16_t(random());
                    std::memcpy(&input[i], &value, 2);
                }
                const std::size_t outputSamples = count * (3 + layout.outputExtra);
                std::vector<std::uint16_t> sse2(outputSamples, 777), avx(outputSamples, 777);
                ConvertSSE2(tables, input.data(), sse2.data(), count);
                ConvertAVX(tables, input.data(), avx.data(), count);
                EXPECT_EQ(sse2, avx);
            }
        }
    }
    for (const auto& curves : sets)
        for (cmsToneCurve* curve : curves)
            cmsFreeToneCurve(curve);
}
