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
// 16-bit units: what the curves' tables are proven to keep.
constexpr double CheckTolerance = 2.0;

// Little CMS keeps XYZ in the connection space divided by this (1.15 fixed
// point's largest value), and scales its matrices by it on either side.
constexpr double MaxEncodableXYZ = 1.0 + 32767.0 / 32768.0;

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

// The inverse as Little CMS computes it.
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

// The white of a profile as absolute colorimetric takes it in Little CMS:
// D50 without a tag and for version 2 displays, else the tag's.
cmsCIEXYZ mediaWhite(cmsHPROFILE profile)
{
    const auto* tag = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigMediaWhitePointTag));
    if (!tag || (cmsGetEncodedICCversion(profile) < 0x4000000 && cmsGetDeviceClass(profile) == cmsSigDisplayClass))
        return *cmsD50_XYZ();
    return *tag;
}

// Whether Little CMS puts nothing between the source's XYZ and the target's:
// it drops a scaling (absolute colorimetric's whites, black-point
// compensation's blacks) that differs from none by less than 0.002 in all.
bool noLayerBetween(cmsHPROFILE source, cmsHPROFILE target, unsigned int intent, unsigned int flags)
{
    double scale[3] = {1.0, 1.0, 1.0}, offset[3] = {0.0, 0.0, 0.0};
    if (intent == INTENT_ABSOLUTE_COLORIMETRIC) {
        // Only an observer fully adapted to each white scales by the whites alone.
        if (cmsSetAdaptationState(-1.0) != 1.0)
            return false;
        const cmsCIEXYZ in = mediaWhite(source), out = mediaWhite(target);
        scale[0] = in.X / out.X;
        scale[1] = in.Y / out.Y;
        scale[2] = in.Z / out.Z;
    } else {
        // Black-point compensation, asked for or (as Little CMS does for
        // version 4 profiles) implied by the perceptual and saturation intents.
        const bool implied = (intent == INTENT_PERCEPTUAL || intent == INTENT_SATURATION)
            && (cmsGetEncodedICCversion(source) >= 0x4000000 || cmsGetEncodedICCversion(target) >= 0x4000000);
        if ((flags & cmsFLAGS_BLACKPOINTCOMPENSATION) || implied) {
            cmsCIEXYZ in = {0, 0, 0}, out = {0, 0, 0};
            cmsDetectBlackPoint(&in, source, intent, 0);
            cmsDetectDestinationBlackPoint(&out, target, intent, 0);
            if (in.X != out.X || in.Y != out.Y || in.Z != out.Z) {
                const cmsCIEXYZ* d50 = cmsD50_XYZ();
                const double inBlack[3] = {in.X, in.Y, in.Z}, outBlack[3] = {out.X, out.Y, out.Z};
                const double white[3] = {d50->X, d50->Y, d50->Z};
                for (int i = 0; i < 3; ++i) {
                    const double t = inBlack[i] - white[i];
                    scale[i] = (outBlack[i] - white[i]) / t;
                    offset[i] = -white[i] * (outBlack[i] - inBlack[i]) / t / MaxEncodableXYZ;
                }
            }
        }
    }
    // Little CMS's own measure: the differences from the identity, summed.
    double difference = 0.0;
    for (int i = 0; i < 3; ++i)
        difference += std::fabs(scale[i] - 1.0) + std::fabs(offset[i]);
    return difference < 0.002; // also false for a difference that is not a number
}

// The matrix Little CMS joins from the source's (scaled into the connection
// space's encoding) and the target's inverse (scaled out of it), in its order
// of operations; it drops a product within 0.00001 of the identity in every
// entry, and so does this.
bool joinedMatrix(cmsHPROFILE source, cmsHPROFILE target, double joined[3][3])
{
    double toXYZ[3][3], fromXYZ[3][3], inverse[3][3];
    if (!colorantMatrix(source, toXYZ) || !colorantMatrix(target, fromXYZ) || !invert(fromXYZ, inverse))
        return false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            toXYZ[i][j] *= 1.0 / MaxEncodableXYZ;
            inverse[i][j] *= MaxEncodableXYZ;
        }
    bool identity = true;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            joined[i][j] = inverse[i][0] * toXYZ[0][j] + inverse[i][1] * toXYZ[1][j] + inverse[i][2] * toXYZ[2][j];
            identity = identity && std::fabs(joined[i][j] - (i == j ? 1.0 : 0.0)) < 0.00001;
        }
    // One times a sample plus zeros is the sample itself, as without a matrix.
    if (identity)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                joined[i][j] = i == j ? 1.0 : 0.0;
    return true;
}

// The flags that leave the conversion itself as it is: optimisation choices,
// alpha copying and black-point compensation (where it moves nothing).
constexpr unsigned int FollowedFlags = OptimisationFlags | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE
    | cmsFLAGS_NOWHITEONWHITEFIXUP | cmsFLAGS_KEEP_SEQUENCE | cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA;

} // namespace

std::unique_ptr<MatrixShaper> MatrixShaper::make(void* inputProfile, unsigned int inputFormat, void* outputProfile,
                                                 unsigned int outputFormat, unsigned int intent, unsigned int flags)
{
    // The four ICC intents; Little CMS's own others are its to follow.
    if (!inputProfile || !outputProfile || (flags & ~FollowedFlags) != 0 || intent > INTENT_ABSOLUTE_COLORIMETRIC)
        return nullptr;
    if (!(isPlainRGB(inputFormat, 1) || isPlainRGB(inputFormat, 2)) || !isPlainRGB(outputFormat, 2))
        return nullptr;
    // Like Little CMS, extra samples are copied only between equal numbers of them.
    const bool copyExtra = (flags & cmsFLAGS_COPY_ALPHA) != 0 && T_EXTRA(inputFormat) == T_EXTRA(outputFormat);
    if (!isMatrixShaperRGB(inputProfile) || !isMatrixShaperRGB(outputProfile))
        return nullptr;

    // The linear light reaching the target's curves must be Little CMS's to
    // the last bit: near black an inverse curve magnifies the smallest
    // difference. So the path is made only where Little CMS's conversion is
    // one matrix between the curves, and that matrix is made as it makes it.
    std::unique_ptr<MatrixShaper> shaper(new MatrixShaper);
    if (!noLayerBetween(inputProfile, outputProfile, intent, flags)
        || !joinedMatrix(inputProfile, outputProfile, shaper->m_tables.matrix))
        return nullptr;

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
    // The inverse curves' bounds hold as far as linear light can reach.
    for (int k = 0; k < 3; ++k) {
        double lowest = 0.0, highest = 0.0;
        for (int j = 0; j < 3; ++j) {
            const double m = shaper->m_tables.matrix[k][j];
            lowest += std::min(m * shaper->m_forward[j]->lowest, m * shaper->m_forward[j]->highest);
            highest += std::max(m * shaper->m_forward[j]->lowest, m * shaper->m_forward[j]->highest);
        }
        if (!(lowest > -InverseCurve::Reach / 2 && highest < InverseCurve::Reach / 2))
            return nullptr;
    }
    shaper->m_tables.inputBytes = T_BYTES(inputFormat);
    shaper->m_tables.inputExtra = T_EXTRA(inputFormat);
    shaper->m_tables.outputExtra = T_EXTRA(outputFormat);
    shaper->m_tables.copyExtra = copyExtra;
    shaper->m_convert = ConvertFunctionFor(CheckSIMDCompatibility());

    // The curves' tables carry their own bounds; this guards the reading of
    // Little CMS's structure above (a layer or matrix it builds otherwise moves
    // whole regions of colours, which the check's grid and dark axes show).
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
