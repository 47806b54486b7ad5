#pragma once
// The tables and pixel loops of the exact matrix-and-curve conversion
// (MatrixShaper_p.h): every sample through its source curve into linear
// light, one 3 x 3 matrix in double precision, the target's inverse curves,
// rounded once. The tables are filled from Little CMS's own evaluation of the
// curves, so that results agree with Little CMS's unoptimised transform (it
// evaluates sampled curves through 16-bit tables, and near black the inverse
// of a steep curve magnifies the smallest difference). Stateless: tests run
// the SSE2 and AVX loops side by side.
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
};

// A target's inverse curve, out of linear light into 16-bit samples.
struct InverseCurve {
    // Little CMS evaluates sampled curves at linear light rounded to 16 bits:
    // then the result is looked up at that rounding, in `samples`.
    bool quantised = false;
    std::vector<unsigned short> samples; // 65536 entries when quantised
    // Otherwise the curve is followed between nodes spaced evenly within each
    // power of two, from the smallest value whose result is within a twentieth
    // of a unit of the result at 0 (finely near black, where the inverse is
    // steep) up to 1: each node's value and the step to the next, interleaved.
    // Linear light is held within the nodes.
    std::vector<float> nodes;
    std::uint32_t firstNodeBits = 0; // the bits of the first node's float
};

// Tables from Little CMS's own curves; null when the curve cannot be followed.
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

} // namespace Vellora::MatrixShaperDetail
