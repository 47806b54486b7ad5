#include "core/image/color/MatrixShaper_p.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <mutex>
#include <utility>

namespace Vellora::MatrixShaperDetail {

namespace {

// The largest difference from Little CMS a path may show on its check, in
// 16-bit units: one rounding, with room for Little CMS's single precision.
constexpr double CheckTolerance = 1.0;

// A curve's description, the key under which its tables are shared: its
// parametric type and parameters, or its 16-bit table.
std::vector<double> curveKey(const cmsToneCurve* curve)
{
    std::vector<double> key;
    const cmsInt32Number type = cmsGetToneCurveParametricType(curve);
    key.push_back(type);
    if (type != 0) {
        const cmsFloat64Number* parameters = cmsGetToneCurveParams(curve);
        key.insert(key.end(), parameters, parameters + 10);
    } else {
        const cmsUInt16Number* table = cmsGetToneCurveEstimatedTable(curve);
        key.insert(key.end(), table, table + cmsGetToneCurveEstimatedTableEntries(curve));
    }
    return key;
}

// Tables made recently, shared by the transforms that use the same curves: a
// thumbnail or a layer's conversion then costs only the check.
template <typename Table>
class TableCache {
public:
    template <typename Make>
    std::shared_ptr<const Table> get(const cmsToneCurve* curve, const Make& make)
    {
        constexpr std::size_t Capacity = 12;
        std::vector<double> key = curveKey(curve);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
                if (it->first == key) {
                    m_entries.splice(m_entries.begin(), m_entries, it);
                    return it->second;
                }
        }
        // Made outside the lock: two threads may make the same table, which is harmless.
        std::shared_ptr<const Table> table = make(curve);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.emplace_front(std::move(key), table);
        if (m_entries.size() > Capacity)
            m_entries.pop_back();
        return table;
    }

private:
    std::mutex m_mutex;
    std::list<std::pair<std::vector<double>, std::shared_ptr<const Table>>> m_entries;
};

TableCache<ForwardCurve>& forwardTables()
{
    static TableCache<ForwardCurve>* const cache = new TableCache<ForwardCurve>; // outlives every thread
    return *cache;
}

TableCache<InverseCurve>& inverseTables()
{
    static TableCache<InverseCurve>* const cache = new TableCache<InverseCurve>;
    return *cache;
}

// An RGB profile that Little CMS converts through its curves and colorant
// matrix, not through lookup tables.
bool isMatrixShaperRGB(cmsHPROFILE profile)
{
    const cmsProfileClassSignature deviceClass = cmsGetDeviceClass(profile);
    if (cmsGetColorSpace(profile) != cmsSigRgbData || cmsGetPCS(profile) != cmsSigXYZData
        || deviceClass == cmsSigLinkClass || deviceClass == cmsSigAbstractClass
        || deviceClass == cmsSigNamedColorClass || !cmsIsMatrixShaper(profile))
        return false;
    // Little CMS prefers any lookup table to the matrix.
    for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag, cmsSigBToA1Tag,
                                cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag,
                                cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag, cmsSigBToD3Tag})
        if (cmsIsTag(profile, tag))
            return false;
    return true;
}

// Interleaved R, G, B (and extra samples) of `bytes` each, nothing swapped, planar or float.
bool isPlainRGB(unsigned int format, unsigned int bytes)
{
    return T_CHANNELS(format) == 3 && T_BYTES(format) == bytes && !T_FLOAT(format) && !T_PLANAR(format)
        && !T_DOSWAP(format) && !T_ENDIAN16(format) && !T_SWAPFIRST(format) && !T_FLAVOR(format)
        && !T_PREMUL(format) && (T_COLORSPACE(format) == PT_ANY || T_COLORSPACE(format) == PT_RGB);
}

// Column j of the colorant matrix is the XYZ of primary j, as Little CMS reads it.
bool colorantMatrix(cmsHPROFILE profile, double matrix[3][3])
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int j = 0; j < 3; ++j) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[j]));
        if (!xyz)
            return false;
        matrix[0][j] = xyz->X;
        matrix[1][j] = xyz->Y;
        matrix[2][j] = xyz->Z;
    }
    return true;
}

bool invert(const double a[3][3], double b[3][3])
{
    const double c0 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    const double c1 = -a[1][0] * a[2][2] + a[1][2] * a[2][0];
    const double c2 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    const double determinant = a[0][0] * c0 + a[0][1] * c1 + a[0][2] * c2;
    if (std::fabs(determinant) < 0.0001) // Little CMS's own tolerance
        return false;
    b[0][0] = c0 / determinant;
    b[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) / determinant;
    b[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) / determinant;
    b[1][0] = c1 / determinant;
    b[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) / determinant;
    b[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) / determinant;
    b[2][0] = c2 / determinant;
    b[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) / determinant;
    b[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) / determinant;
    return true;
}

// The flags that leave the conversion itself as it is: optimisation choices,
// alpha copying and black-point compensation (which the check settles).
constexpr unsigned int FollowedFlags = OptimisationFlags | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE
    | cmsFLAGS_NOWHITEONWHITEFIXUP | cmsFLAGS_KEEP_SEQUENCE | cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA;

} // namespace

std::unique_ptr<MatrixShaper> MatrixShaper::make(void* inputProfile, unsigned int inputFormat, void* outputProfile,
                                                 unsigned int outputFormat, unsigned int intent, unsigned int flags)
{
    if (!inputProfile || !outputProfile || (flags & ~FollowedFlags) != 0)
        return nullptr;
    if (!(isPlainRGB(inputFormat, 1) || isPlainRGB(inputFormat, 2)) || !isPlainRGB(outputFormat, 2))
        return nullptr;
    // Like Little CMS, extra samples are copied only between equal numbers of them.
    const bool copyExtra = (flags & cmsFLAGS_COPY_ALPHA) != 0 && T_EXTRA(inputFormat) == T_EXTRA(outputFormat);
    if (!isMatrixShaperRGB(inputProfile) || !isMatrixShaperRGB(outputProfile))
        return nullptr;

    // Little CMS joins the source's matrix (into XYZ) and the inverse of the
    // target's into one, in double precision.
    double source[3][3], target[3][3], inverse[3][3];
    if (!colorantMatrix(inputProfile, source) || !colorantMatrix(outputProfile, target) || !invert(target, inverse))
        return nullptr;
    std::unique_ptr<MatrixShaper> shaper(new MatrixShaper);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            shaper->m_tables.matrix[i][j] =
                inverse[i][0] * source[0][j] + inverse[i][1] * source[1][j] + inverse[i][2] * source[2][j];

    const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* forward = static_cast<const cmsToneCurve*>(cmsReadTag(inputProfile, curveTags[c]));
        const auto* backward = static_cast<const cmsToneCurve*>(cmsReadTag(outputProfile, curveTags[c]));
        if (!forward || !backward)
            return nullptr;
        shaper->m_forward[c] = forwardTables().get(forward, MakeForwardCurve);
        shaper->m_inverse[c] = inverseTables().get(backward, MakeInverseCurve);
        if (!shaper->m_forward[c] || !shaper->m_inverse[c])
            return nullptr;
        shaper->m_tables.forward[c] = shaper->m_forward[c].get();
        shaper->m_tables.inverse[c] = shaper->m_inverse[c].get();
    }
    shaper->m_tables.inputBytes = T_BYTES(inputFormat);
    shaper->m_tables.inputExtra = T_EXTRA(inputFormat);
    shaper->m_tables.outputExtra = T_EXTRA(outputFormat);
    shaper->m_tables.copyExtra = copyExtra;
    shaper->m_convert = ConvertFunctionFor(CheckSIMDCompatibility());

    // What the intent and black-point compensation do, and curves this path
    // would follow differently, show here.
    if (!(shaper->differenceFromLittleCMS(inputProfile, outputProfile, intent, flags) <= CheckTolerance))
        return nullptr;
    return shaper;
}

double MatrixShaper::differenceFromLittleCMS(void* inputProfile, void* outputProfile, unsigned int intent,
                                             unsigned int flags) const
{
    // Every corner, edge and face of the cube on a coarse grid, and the dark
    // end, where the inverse curves are steepest, finely along each axis and grey.
    std::vector<unsigned short> colors;
    constexpr unsigned int Steps = 9;
    for (unsigned int r = 0; r < Steps; ++r)
        for (unsigned int g = 0; g < Steps; ++g)
            for (unsigned int b = 0; b < Steps; ++b)
                colors.insert(colors.end(), {(unsigned short)(r * 65535 / (Steps - 1)),
                                             (unsigned short)(g * 65535 / (Steps - 1)),
                                             (unsigned short)(b * 65535 / (Steps - 1))});
    for (unsigned int v = 0; v < 4096; v += 37)
        for (int axis = 0; axis < 4; ++axis)
            colors.insert(colors.end(), {(unsigned short)(axis == 0 || axis == 3 ? v : 0),
                                         (unsigned short)(axis == 1 || axis == 3 ? v : 0),
                                         (unsigned short)(axis == 2 || axis == 3 ? v : 0)});
    const std::size_t count = colors.size() / 3;

    cmsHTRANSFORM reference =
        cmsCreateTransform(inputProfile, TYPE_RGB_DBL, outputProfile, TYPE_RGB_DBL, intent,
                           (flags & cmsFLAGS_BLACKPOINTCOMPENSATION) | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
    if (!reference)
        return HUGE_VAL;
    std::vector<double> exact(colors.begin(), colors.end());
    for (double& v : exact)
        v /= 65535.0;
    cmsDoTransform(reference, exact.data(), exact.data(), cmsUInt32Number(count));
    cmsDeleteTransform(reference);

    // Through the loop that converts, as 16-bit RGB.
    Tables rgb = m_tables;
    rgb.inputBytes = 2;
    rgb.inputExtra = rgb.outputExtra = 0;
    std::vector<unsigned short> results(colors.size());
    m_convert(rgb, colors.data(), results.data(), count);
    double worst = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            const double expected = std::min(std::max(exact[i * 3 + std::size_t(c)], 0.0), 1.0) * 65535.0;
            // Not a number counts as the worst difference of all.
            const double difference = std::fabs(results[i * 3 + std::size_t(c)] - expected);
            worst = std::isnan(difference) ? HUGE_VAL : std::max(worst, difference);
        }
    return worst;
}

} // namespace Vellora::MatrixShaperDetail
