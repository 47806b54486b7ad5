#pragma once
// The exact conversion between two RGB profiles made of three tone curves and a
// 3 x 3 matrix (matrix-and-curve profiles: sRGB, Adobe RGB, ProPhoto, the
// profiles we generate, most camera and monitor profiles): every sample through
// its source curve into linear light, one matrix in double precision, the
// target's inverse curves, rounded once.
//
// The reference is Little CMS's own unoptimised transform. It evaluates the
// curves its own way (sampled curves through 16-bit tables, their inverses
// resampled), and near black the inverse of a steep curve magnifies the
// smallest difference, so every table is filled from Little CMS's own curve
// evaluation. A path is only made after it has been checked against Little CMS
// on a set of colours; profiles or options it cannot follow (lookup-table
// profiles, absolute colorimetric between different whites, black-point
// compensation that moves black) are left to Little CMS.
#include <emmintrin.h>

#include <cstdint>
#include <memory>
#include <vector>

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
    // power of two (finely near black, where the inverse is steep): a node's
    // value and the step to the next, interleaved, and below the first node a
    // straight line from the curve's value at 0.
    std::vector<float> nodes;
    float atZero = 0.0f;
    float slopeBelowFirst = 0.0f;
};

class MatrixShaper {
public:
    // The path for converting `inputFormat` pixels in `inputProfile` into
    // `outputFormat` pixels in `outputProfile`, or null when the profiles,
    // formats, intent or flags are ones it cannot follow exactly.
    static std::unique_ptr<MatrixShaper> make(void* inputProfile, unsigned int inputFormat, void* outputProfile,
                                              unsigned int outputFormat, unsigned int intent, unsigned int flags);

    // Converts `count` pixels; may run on any number of threads at once. The
    // output's extra samples are copied from the input when the path was made
    // with cmsFLAGS_COPY_ALPHA and both formats have as many, else left alone.
    void convert(const void* input, void* output, std::uint64_t count) const;

private:
    MatrixShaper() = default;
    // Four pixels: sample(c, k) is the 16-bit sample of channel c of pixel k;
    // the results are 32-bit lanes of 0 ... 65535 for R, G and B.
    template <typename Sample>
    void convertFour(const Sample& sample, __m128i result[3]) const;
    // Converts 16-bit R, G, B planes of `count` pixels (a multiple of 4).
    void convertPlanes(const unsigned short* const in[3], unsigned short* const out[3], unsigned int count) const;
    // Largest difference from Little CMS's unoptimised transform in double
    // precision over a set of colours, in 16-bit units.
    double differenceFromLittleCMS(void* inputProfile, void* outputProfile, unsigned int intent,
                                   unsigned int flags) const;

    std::shared_ptr<const ForwardCurve> m_forward[3];
    std::shared_ptr<const InverseCurve> m_inverse[3];
    double m_matrix[3][3] = {};
    unsigned int m_inputBytes = 2;     // bytes per sample
    unsigned int m_inputExtra = 0;     // extra samples after R, G, B
    unsigned int m_outputExtra = 0;
    bool m_copyExtra = false;
};

} // namespace Vellora::MatrixShaperDetail
