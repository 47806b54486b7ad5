#include "core/image/color/MatrixShaper_p.h"

#include <lcms2.h>

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>

namespace Vellora::MatrixShaperDetail {

namespace {

// Inverse curves: nodes from 2^-40 (below it even the steepest inverse of a
// gamma 2.2 curve stays within a fifth of a unit of a straight line from 0) up
// to 1, 2^7 of them within each power of two (interpolation between them stays
// within a tenth of a unit).
constexpr int Octaves = 40;
constexpr int NodesPerOctave = 7; // as a power of two
constexpr int NodeCount = (Octaves << NodesPerOctave) + 1;
constexpr int MantissaShift = 23 - NodesPerOctave;
constexpr std::uint32_t FirstNodeBits = std::uint32_t(127 - Octaves) << 23;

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

std::shared_ptr<const ForwardCurve> makeForward(const cmsToneCurve* curve)
{
    auto table = std::make_shared<ForwardCurve>();
    table->linear.resize(65536);
    // Little CMS hands 16-bit samples to its curves as v / 65535 in single precision.
    for (unsigned int v = 0; v < 65536; ++v)
        table->linear[v] = cmsEvalToneCurveFloat(curve, cmsFloat32Number(v / 65535.0));
    return table;
}

std::shared_ptr<const InverseCurve> makeInverse(const cmsToneCurve* curve)
{
    cmsToneCurve* reversed = cmsReverseToneCurve(curve);
    if (!reversed)
        return nullptr;
    auto table = std::make_shared<InverseCurve>();
    // A reversed sampled curve is a 16-bit table that Little CMS evaluates at the
    // rounded 16-bit input; a reversed parametric curve is evaluated exactly.
    table->quantised = cmsGetToneCurveParametricType(reversed) == 0;
    if (table->quantised) {
        table->samples.resize(65536);
        for (unsigned int v = 0; v < 65536; ++v)
            table->samples[v] = cmsEvalToneCurve16(reversed, cmsUInt16Number(v));
    } else {
        std::vector<float> values(NodeCount);
        for (int j = 0; j < NodeCount; ++j) {
            const double x = std::ldexp(1.0 + double(j & ((1 << NodesPerOctave) - 1)) / (1 << NodesPerOctave),
                                        (j >> NodesPerOctave) - Octaves);
            values[std::size_t(j)] = cmsEvalToneCurveFloat(reversed, cmsFloat32Number(x));
        }
        table->nodes.resize(std::size_t(NodeCount) * 2);
        for (int j = 0; j < NodeCount; ++j) {
            const float next = j + 1 < NodeCount ? values[std::size_t(j) + 1] : values[std::size_t(j)];
            table->nodes[std::size_t(j) * 2] = values[std::size_t(j)];
            table->nodes[std::size_t(j) * 2 + 1] = next - values[std::size_t(j)];
        }
        table->atZero = cmsEvalToneCurveFloat(reversed, 0.0f);
        table->slopeBelowFirst = float((double(values[0]) - table->atZero) / std::ldexp(1.0, -Octaves));
    }
    cmsFreeToneCurve(reversed);
    return table;
}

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

// The flags that leave the conversion itself as it is: optimisation choices
// (this path is exact whatever they ask), alpha copying and black-point
// compensation (which the check settles).
constexpr unsigned int FollowedFlags = cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE
    | cmsFLAGS_NOOPTIMIZE | cmsFLAGS_HIGHRESPRECALC | cmsFLAGS_LOWRESPRECALC | cmsFLAGS_NOWHITEONWHITEFIXUP
    | cmsFLAGS_CLUT_POST_LINEARIZATION | cmsFLAGS_CLUT_PRE_LINEARIZATION | cmsFLAGS_FORCE_CLUT
    | cmsFLAGS_KEEP_SEQUENCE | cmsFLAGS_GRIDPOINTS(255);

// Four pixels' linear light through an inverse curve into 16-bit samples (as
// 32-bit lanes).
inline __m128i applyInverse(const InverseCurve& curve, __m128 linear)
{
    alignas(16) std::int32_t index[4];
    if (curve.quantised) {
        // As Little CMS rounds v x 65535 + 0.5 to multiples of 2^-16 (its fast
        // floor) before it takes the integer part.
        const __m128d scale = _mm_set1_pd(65535.0);
        const __m128d half = _mm_set1_pd(0.5);
        const __m128d magic = _mm_set1_pd(68719476736.0 * 1.5);
        const __m128d zero = _mm_setzero_pd();
        const __m128d top = _mm_set1_pd(65535.0);
        auto quantise = [&](__m128d v) {
            __m128d d = _mm_add_pd(_mm_mul_pd(v, scale), half);
            d = _mm_sub_pd(_mm_add_pd(d, magic), magic);
            return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(d, zero), top)); // not a number gives 0
        };
        const __m128i low = quantise(_mm_cvtps_pd(linear));
        const __m128i high = quantise(_mm_cvtps_pd(_mm_movehl_ps(linear, linear)));
        _mm_store_si128(reinterpret_cast<__m128i*>(index), _mm_unpacklo_epi64(low, high));
        const unsigned short* samples = curve.samples.data();
        return _mm_setr_epi32(samples[index[0]], samples[index[1]], samples[index[2]], samples[index[3]]);
    }
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128i firstBits = _mm_set1_epi32(std::int32_t(FirstNodeBits));
    const __m128 first = _mm_castsi128_ps(firstBits);
    const __m128 v = _mm_min_ps(_mm_max_ps(linear, zero), one); // not a number gives 0
    const __m128i bits = _mm_castps_si128(_mm_max_ps(v, first));
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                    _mm_srli_epi32(_mm_sub_epi32(bits, firstBits), MantissaShift));
    const __m128 fraction =
        _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(bits, _mm_set1_epi32((1 << MantissaShift) - 1))),
                   _mm_set1_ps(1.0f / float(1 << MantissaShift)));
    const float* nodes = curve.nodes.data();
    __m128 pair01 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(nodes + index[0] * 2));
    pair01 = _mm_loadh_pi(pair01, reinterpret_cast<const __m64*>(nodes + index[1] * 2));
    __m128 pair23 = _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(nodes + index[2] * 2));
    pair23 = _mm_loadh_pi(pair23, reinterpret_cast<const __m64*>(nodes + index[3] * 2));
    const __m128 values = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 steps = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 between = _mm_add_ps(values, _mm_mul_ps(fraction, steps));
    const __m128 below = _mm_add_ps(_mm_set1_ps(curve.atZero), _mm_mul_ps(v, _mm_set1_ps(curve.slopeBelowFirst)));
    const __m128 isBelow = _mm_cmplt_ps(v, first);
    const __m128 result = _mm_or_ps(_mm_and_ps(isBelow, below), _mm_andnot_ps(isBelow, between));
    const __m128 scaled = _mm_min_ps(_mm_max_ps(_mm_mul_ps(result, _mm_set1_ps(65535.0f)), zero),
                                     _mm_set1_ps(65535.0f));
    return _mm_cvtps_epi32(scaled);
}

// Four 32-bit lanes of 0 ... 65535 as 16-bit samples in the low half: shifted
// into the signed range, packed with signed saturation, shifted back.
inline __m128i toSixteenBits(__m128i samples)
{
    const __m128i shifted = _mm_sub_epi32(samples, _mm_set1_epi32(32768));
    return _mm_xor_si128(_mm_packs_epi32(shifted, shifted), _mm_set1_epi16(short(-32768)));
}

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
            shaper->m_matrix[i][j] =
                inverse[i][0] * source[0][j] + inverse[i][1] * source[1][j] + inverse[i][2] * source[2][j];

    const cmsTagSignature curveTags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* forward = static_cast<const cmsToneCurve*>(cmsReadTag(inputProfile, curveTags[c]));
        const auto* backward = static_cast<const cmsToneCurve*>(cmsReadTag(outputProfile, curveTags[c]));
        if (!forward || !backward)
            return nullptr;
        shaper->m_forward[c] = forwardTables().get(forward, makeForward);
        shaper->m_inverse[c] = inverseTables().get(backward, makeInverse);
        if (!shaper->m_forward[c] || !shaper->m_inverse[c])
            return nullptr;
    }
    shaper->m_inputBytes = T_BYTES(inputFormat);
    shaper->m_inputExtra = T_EXTRA(inputFormat);
    shaper->m_outputExtra = T_EXTRA(outputFormat);
    shaper->m_copyExtra = copyExtra;

    // What the intent and black-point compensation do, and curves this path
    // would follow differently, show here.
    if (!(shaper->differenceFromLittleCMS(inputProfile, outputProfile, intent, flags) <= CheckTolerance))
        return nullptr;
    return shaper;
}

template <typename Sample>
inline void MatrixShaper::convertFour(const Sample& sample, __m128i result[3]) const
{
    __m128d low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        const float* forward = m_forward[c]->linear.data();
        const __m128 linear = _mm_setr_ps(forward[sample(c, 0)], forward[sample(c, 1)], forward[sample(c, 2)],
                                          forward[sample(c, 3)]);
        low[c] = _mm_cvtps_pd(linear);
        high[c] = _mm_cvtps_pd(_mm_movehl_ps(linear, linear));
    }
    for (int k = 0; k < 3; ++k) {
        const __m128d m0 = _mm_set1_pd(m_matrix[k][0]);
        const __m128d m1 = _mm_set1_pd(m_matrix[k][1]);
        const __m128d m2 = _mm_set1_pd(m_matrix[k][2]);
        // Summed in Little CMS's order, in double precision, then kept in single.
        const __m128d lowSum =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(m0, low[0]), _mm_mul_pd(m1, low[1])), _mm_mul_pd(m2, low[2]));
        const __m128d highSum =
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(m0, high[0]), _mm_mul_pd(m1, high[1])), _mm_mul_pd(m2, high[2]));
        result[k] = applyInverse(*m_inverse[k], _mm_movelh_ps(_mm_cvtpd_ps(lowSum), _mm_cvtpd_ps(highSum)));
    }
}

void MatrixShaper::convertPlanes(const unsigned short* const in[3], unsigned short* const out[3],
                                 unsigned int count) const
{
    for (unsigned int i = 0; i < count; i += 4) {
        __m128i result[3];
        convertFour([&](int c, int k) { return in[c][i + unsigned(k)]; }, result);
        for (int c = 0; c < 3; ++c)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out[c] + i), toSixteenBits(result[c]));
    }
}

void MatrixShaper::convert(const void* input, void* output, std::uint64_t count) const
{
    std::uint64_t done = 0;
    // 16-bit RGBA to 16-bit RGBA, the images' own layout: four pixels at a time,
    // straight from and into the buffers.
    if (m_inputBytes == 2 && m_inputExtra == 1 && m_outputExtra == 1) {
        const auto* source = static_cast<const unsigned short*>(input);
        auto* target = static_cast<unsigned short*>(output);
        for (; done + 4 <= count; done += 4) {
            const unsigned short* s = source + done * 4;
            unsigned short* t = target + done * 4;
            __m128i result[3];
            convertFour([s](int c, int k) { return s[k * 4 + c]; }, result);
            const unsigned short* alpha = m_copyExtra ? s : t;
            const __m128i a = _mm_setr_epi32(alpha[3], alpha[7], alpha[11], alpha[15]);
            const __m128i rg = _mm_unpacklo_epi16(toSixteenBits(result[0]), toSixteenBits(result[1]));
            const __m128i ba = _mm_unpacklo_epi16(toSixteenBits(result[2]), toSixteenBits(a));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t), _mm_unpacklo_epi32(rg, ba));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(t + 8), _mm_unpackhi_epi32(rg, ba));
        }
        if (done == count)
            return;
    }

    constexpr unsigned int Block = 256;
    alignas(16) unsigned short in[3][Block];
    alignas(16) unsigned short out[3][Block];
    const unsigned short* const inPlanes[3] = {in[0], in[1], in[2]};
    unsigned short* const outPlanes[3] = {out[0], out[1], out[2]};
    const unsigned int inputSamples = 3 + m_inputExtra;
    const unsigned int outputSamples = 3 + m_outputExtra;
    const auto* source = static_cast<const unsigned char*>(input);
    auto* target = static_cast<unsigned char*>(output);
    // Sample s of pixel p of the input, widened to 16 bits.
    auto inputSample = [&](std::uint64_t p, unsigned int s) -> unsigned short {
        const std::uint64_t index = p * inputSamples + s;
        return m_inputBytes == 1 ? (unsigned short)(source[index] * 257u)
                                 : reinterpret_cast<const unsigned short*>(source)[index];
    };
    for (std::uint64_t first = done; first < count; first += Block) {
        const unsigned int n = unsigned(std::min<std::uint64_t>(Block, count - first));
        const unsigned int padded = (n + 3) & ~3u;
        for (unsigned int i = 0; i < n; ++i)
            for (unsigned int c = 0; c < 3; ++c)
                in[c][i] = inputSample(first + i, c);
        for (unsigned int i = n; i < padded; ++i)
            in[0][i] = in[1][i] = in[2][i] = 0;
        convertPlanes(inPlanes, outPlanes, padded);
        auto* t = reinterpret_cast<unsigned short*>(target) + first * outputSamples;
        for (unsigned int i = 0; i < n; ++i) {
            for (unsigned int c = 0; c < 3; ++c)
                t[i * outputSamples + c] = out[c][i];
            if (m_copyExtra)
                for (unsigned int e = 3; e < outputSamples; ++e)
                    t[i * outputSamples + e] = inputSample(first + i, e);
        }
    }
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

    std::vector<unsigned short> planes[3], results[3];
    const std::size_t padded = (count + 3) & ~std::size_t(3);
    for (int c = 0; c < 3; ++c) {
        planes[c].assign(padded, 0);
        results[c].assign(padded, 0);
        for (std::size_t i = 0; i < count; ++i)
            planes[c][i] = colors[i * 3 + std::size_t(c)];
    }
    const unsigned short* const in[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    unsigned short* const out[3] = {results[0].data(), results[1].data(), results[2].data()};
    convertPlanes(in, out, unsigned(padded));
    double worst = 0.0;
    for (std::size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c) {
            const double expected = std::min(std::max(exact[i * 3 + std::size_t(c)], 0.0), 1.0) * 65535.0;
            // Not a number counts as the worst difference of all.
            const double difference = std::fabs(results[c][i] - expected);
            worst = std::isnan(difference) ? HUGE_VAL : std::max(worst, difference);
        }
    return worst;
}

} // namespace Vellora::MatrixShaperDetail
