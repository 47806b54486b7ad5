// The loops of the matrix-and-curve conversion: the SSE2 loop and the AVX loop
// give the same bytes for every pixel layout and count, so the conversion does
// not depend on the processor it runs on.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/image/SIMDCompatibility.h"
#include "core/image/color/MatrixShaperKernel_p.h"

using namespace Vellora::MatrixShaperDetail;

TEST(MatrixShaperKernel, SSE2AndAVXGiveTheSameBytes)
{
    if (CheckSIMDCompatibility() < SIMDCompatibility::AVX)
        GTEST_SKIP() << "this processor has no AVX";
    // Curves of every kind: parametric (sRGB's, a plain gamma) and sampled.
    const double srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    cmsToneCurve* curves[3] = {cmsBuildParametricToneCurve(nullptr, 4, srgb), cmsBuildGamma(nullptr, 1.8), nullptr};
    std::vector<cmsUInt16Number> sampled(1024);
    for (std::size_t i = 0; i < sampled.size(); ++i)
        sampled[i] = cmsUInt16Number(65535.0 * std::pow(i / 1023.0, 2.6) + 0.5);
    curves[2] = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(sampled.size()), sampled.data());
    std::shared_ptr<const ForwardCurve> forward[3];
    std::shared_ptr<const InverseCurve> inverse[3];
    Tables tables;
    for (int c = 0; c < 3; ++c) {
        forward[c] = MakeForwardCurve(curves[c]);
        inverse[c] = MakeInverseCurve(curves[(c + 1) % 3]);
        ASSERT_TRUE(forward[c] && inverse[c]);
        tables.forward[c] = forward[c].get();
        tables.inverse[c] = inverse[c].get();
    }
    EXPECT_TRUE(inverse[1]->quantised) << "the sampled curve's inverse";
    // A wide gamut into a small one: results below 0 and above 1 as well.
    const double matrix[3][3] = {{1.35, -0.26, -0.09}, {-0.03, 1.1, -0.07}, {0.001, -0.12, 1.12}};
    std::memcpy(tables.matrix, matrix, sizeof matrix);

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
    for (const Layout& layout : layouts) {
        tables.inputBytes = layout.inputBytes;
        tables.inputExtra = layout.inputExtra;
        tables.outputExtra = layout.outputExtra;
        tables.copyExtra = layout.copyExtra;
        for (std::uint64_t count : {1u, 3u, 4u, 5u, 11u, 300u, 65537u}) {
            SCOPED_TRACE(std::string(layout.name) + ", " + std::to_string(count) + " pixels");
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
    for (cmsToneCurve* curve : curves)
        cmsFreeToneCurve(curve);
}
