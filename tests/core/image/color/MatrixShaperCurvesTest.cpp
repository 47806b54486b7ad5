// The inverse curves of the matrix-and-curve conversion: where a curve is
// followed between nodes, the result at every float around its bends (a
// lifted black's foot, a breakpoint, black) and at random floats is within
// the bound the table was built to, so that the rounded sample stays within
// two units of Little CMS; a curve whose error cannot be bounded is refused.
#include <gtest/gtest.h>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/image/color/MatrixShaperKernel_p.h"

using namespace Vellora::MatrixShaperDetail;

namespace {

struct ParametricCurve {
    const char* name;
    int type;
    std::vector<double> parameters;
    // Where it bends, as linear light.
    std::vector<double> bends;
};

double joinedOffset(double g, double a, double b, double c, double d, double e)
{
    return std::pow(a * d + b, g) + e - c * d;
}

} // namespace

TEST(MatrixShaperCurves, FollowedInversesStayWithinTheirBound)
{
    const double a = 1.0 / 1.055, b = 0.055 / 1.055;
    const ParametricCurve curves[] = {
        {"sRGB", 4, {2.4, a, b, 1.0 / 12.92, 0.04045}, {0.0, 0.0031308}},
        {"lifted black, 2 %, gamma 2.2", 3, {2.2, 1.0, 0.0, 0.02}, {0.02}},
        {"lifted black, 0.1 %, gamma 3", 3, {3.0, 1.0, 0.0, 0.001}, {0.001}},
        {"line and power with offsets, joined", 5, {2.4, a, b, 0.1, 0.04, 0.01, joinedOffset(2.4, a, b, 0.1, 0.04, 0.01)},
         {0.0, 0.1 * 0.04 + joinedOffset(2.4, a, b, 0.1, 0.04, 0.01)}},
        {"line below zero, joined", 5, {2.4, a, b, 0.1, 0.04, -0.005, joinedOffset(2.4, a, b, 0.1, 0.04, -0.005)},
         {0.0, joinedOffset(2.4, a, b, 0.1, 0.04, -0.005), 0.1 * 0.04 + joinedOffset(2.4, a, b, 0.1, 0.04, -0.005)}},
        {"black cut off", 2, {2.2, 1.1, -0.1}, {0.0}},
    };
    std::mt19937 random(12);
    for (const ParametricCurve& curve : curves) {
        SCOPED_TRACE(curve.name);
        cmsToneCurve* forward = cmsBuildParametricToneCurve(nullptr, curve.type, curve.parameters.data());
        cmsToneCurve* reversed = cmsReverseToneCurve(forward);
        const auto inverse = MakeInverseCurve(forward);
        ASSERT_TRUE(inverse && !inverse->quantised);

        // Every float within 2^17 of each bend, and random ones across the range.
        std::vector<float> linear;
        for (double bend : curve.bends) {
            float x = float(bend);
            for (int k = 0; k < (1 << 17); ++k)
                x = std::nextafter(x, -1.0f);
            for (int k = 0; k < (1 << 18); ++k, x = std::nextafter(x, 2.0f))
                linear.push_back(x);
        }
        for (int k = 0; k < (1 << 18); ++k)
            linear.push_back(std::uniform_real_distribution<float>(-0.5f, 1.5f)(random));
        std::vector<float> followed(linear.size());
        FollowInverse(*inverse, linear.data(), followed.data(), linear.size());
        double worst = 0.0;
        float worstAt = 0.0f;
        for (std::size_t i = 0; i < linear.size(); ++i) {
            const double exact =
                std::clamp(double(cmsEvalToneCurveFloat(reversed, linear[i])), 0.0, 1.0) * 65535.0;
            if (std::fabs(followed[i] - exact) > worst) {
                worst = std::fabs(followed[i] - exact);
                worstAt = linear[i];
            }
        }
        // Rounded, a result less than 1.5 units off is within two units of
        // Little CMS's result rounded.
        EXPECT_LT(worst, 1.5) << "at linear light " << worstAt;
        cmsFreeToneCurve(reversed);
        cmsFreeToneCurve(forward);
    }
}

TEST(MatrixShaperCurves, CurvesThatCannotBeBoundedAreRefused)
{
    const double a = 1.0 / 1.055, b = 0.055 / 1.055;
    const ParametricCurve curves[] = {
        // Little CMS's inverse drops to zero past the breakpoint and rises
        // again from a second foot as steep as a lifted black's.
        {"a jump onto a second foot", 5, {2.4, a, b, 1.0 / 12.92, 0.04045, 0.01, 0.005}, {}},
        {"falling", 2, {2.2, -1.0, 1.0}, {}},
    };
    for (const ParametricCurve& curve : curves) {
        cmsToneCurve* forward = cmsBuildParametricToneCurve(nullptr, curve.type, curve.parameters.data());
        EXPECT_FALSE(MakeInverseCurve(forward)) << curve.name;
        cmsFreeToneCurve(forward);
    }
}
