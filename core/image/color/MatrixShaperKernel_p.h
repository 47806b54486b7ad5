#pragma once
// The tables and pixel loops of the exact matrix-and-curve conversion
// (MatrixShaper_p.h): every sample through its source curve into linear
// light, one 3 x 3 matrix in double precision, the target's inverse curves,
// rounded once. The tables are filled from Little CMS's own evaluation of the
// curves (MatrixShaperCurves.cpp), so that results agree with Little CMS's
// unoptimised transform. Stateless: tests run the SSE2 and AVX loops side by
// side.
#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/image/SIMDCompatibility.h"

namespace Vellora::MatrixShaperDetail {

// A source curve: linear light of every 16-bit sample value (8-bit samples v are
// looked up as v x 257, as Little CMS widens them).
struct ForwardCurve {
    std::vector<float> linear; // 65536 entries
    float lowest = 0.0f, highest = 0.0f; // among them
};

// A target's inverse curve, out of linear light into 16-bit samples.
struct InverseCurve {
    // Little CMS evaluates sampled curves at linear light rounded to 16 bits:
    // then the result is looked up at that rounding, in `samples`.
    bool quantised = false;
    std::vector<unsigned short> samples; // 65536 entries when quantised

    // Otherwise the curve is followed between nodes. Linear light L is taken
    // from the curve's origin, d = L - origin: the point where the curve is
    // steepest (0, or the level of a lifted black). d is held within
    // [first, top] (powers of two), and below the origin the result is
    // `below` where that differs from the first node's. The floats of the
    // range have nodes every 2^UniformShift floats (2^7 within each power of
    // two); where the curve bends more, they are cut into buckets of
    // 2^BucketBits floats, each with its own spacing.
    static constexpr int UniformShift = 16;
    static constexpr int BucketBits = 18;
    // The bound holds for linear light within (-Reach, Reach), far beyond
    // what any conversion's matrix makes of its source curves' results.
    static constexpr float Reach = 65536.0f;
    struct Bucket {
        std::int32_t firstNode; // index into `nodes` (pairs)
        float nodeScale; // 2^-shift, the spacing 2^shift floats
    };
    float origin = 0.0f;
    float below = 0.0f; // in 16-bit units
    bool holdBelow = false;
    std::uint32_t firstBits = 0, topBits = 0; // the bits of first and top
    // Empty when every node is 2^UniformShift floats from the next; else one
    // more than the range holds: top's own.
    std::vector<Bucket> buckets;
    // Each node's result in 16-bit units and the step to the next, interleaved.
    std::vector<float> nodes;
};

// Tables from Little CMS's own curves; null when the curve cannot be followed
// exactly (an inverse whose error cannot be bounded within the path's limit).
std::shared_ptr<const ForwardCurve> MakeForwardCurve(const cmsToneCurve* curve);
std::shared_ptr<const InverseCurve> MakeInverseCurve(const cmsToneCurve* curve);

// One conversion: the tables of each channel, the matrix (linear target from
// linear source), and the pixel layouts.
struct Tables {
    const ForwardCurve* forward[3] = {};
    const InverseCurve* inverse[3] = {};
    double matrix[3][3] = {};
    unsigned int inputBytes = 2; // per sample: 1 or 2 (the output has 2)
    unsigned int inputExtra = 0; // extra samples after R, G, B
    unsigned int outputExtra = 0;
    bool copyExtra = false; // else the output's extra samples are left alone
};

// Converts `count` pixels. Both loops give the same bytes.
using ConvertFunction = void (*)(const Tables& tables, const void* input, void* output, std::uint64_t count);
void ConvertSSE2(const Tables& tables, const void* input, void* output, std::uint64_t count);
// Only on processors with AVX.
void ConvertAVX(const Tables& tables, const void* input, void* output, std::uint64_t count);
ConvertFunction ConvertFunctionFor(SIMDCompatibility level);

// What the loops make of `count` linear values through a curve that is not
// quantised, before the final rounding: 16-bit units within 0 ... 65535. The
// bound of each curve is proven on this arithmetic.
void FollowInverse(const InverseCurve& curve, const float* linear, float* units, std::size_t count);

} // namespace Vellora::MatrixShaperDetail
