#pragma once
// The exact conversion between two RGB profiles made of three tone curves and a
// 3 x 3 matrix (matrix-and-curve profiles: sRGB, Adobe RGB, ProPhoto, the
// profiles we generate, most camera and monitor profiles), its tables and
// loops in MatrixShaperKernel_p.h. It is exact by construction: the matrix is
// Little CMS's own to the last bit, the source curves and sampled inverses are
// tables of Little CMS's results, and every parametric inverse carries a
// proven bound (MatrixShaperCurves.cpp). Profiles, options or curves it cannot
// follow so (lookup-table profiles, absolute colorimetric between different
// whites, black-point compensation that moves black, an inverse it cannot
// bound) are left to Little CMS.
#include <lcms2.h>

#include <cstdint>
#include <memory>

#include "core/image/color/MatrixShaperKernel_p.h"

namespace Vellora::MatrixShaperDetail {

// Little CMS flags that only choose how it optimises: this path is exact
// whatever they ask, and the fallback transforms are made without them.
constexpr unsigned int OptimisationFlags = cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_LOWRESPRECALC | cmsFLAGS_FORCE_CLUT
    | cmsFLAGS_CLUT_POST_LINEARIZATION | cmsFLAGS_CLUT_PRE_LINEARIZATION | cmsFLAGS_GRIDPOINTS(255);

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
    void convert(const void* input, void* output, std::uint64_t count) const
    {
        m_convert(m_tables, input, output, count);
    }

private:
    MatrixShaper() = default;
    // Largest difference from Little CMS's unoptimised transform in double
    // precision over a set of colours (a grid of the cube, the dark end of
    // each axis and grey), in 16-bit units.
    double differenceFromLittleCMS(void* inputProfile, void* outputProfile, unsigned int intent,
                                   unsigned int flags) const;

    std::shared_ptr<const ForwardCurve> m_forward[3];
    std::shared_ptr<const InverseCurve> m_inverse[3];
    Tables m_tables;
    ConvertFunction m_convert = nullptr;
};

} // namespace Vellora::MatrixShaperDetail
