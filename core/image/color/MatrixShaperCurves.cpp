// The curve tables of the matrix-and-curve conversion, and the proof that an
// inverse curve's nodes follow Little CMS's own evaluation closely enough.
//
// Source curves and sampled inverses are tables of Little CMS's own results at
// every 16-bit step, exact by construction. A parametric inverse is evaluated
// by Little CMS at any float, so its nodes interpolate it, and the error of the
// interpolation is bounded before the table is used:
//
// - Check points cover every float within the reach of linear light (Little
//   CMS's parametric curves end at +-1e22) so closely that
//   the curve (held within 0 ... 1) moves by at most CheckSpacing between two
//   of them, and they include every point where the curve may break (the
//   parameters' breakpoints, the origin, the ends of the nodes' range).
// - At every check point the loops' own arithmetic (FollowInverse) lies within
//   CheckError of Little CMS's result. Where it does not, that bucket's nodes
//   are made denser until it does; a curve that cannot be bounded is refused.
// - Between two check points the curve is monotonic (a power of an affine
//   function, a line or a constant, no breakpoint between), and the nodes
//   inside are its own values; so both the curve and the interpolation stay
//   within the two points' results, and the error anywhere is at most
//   CheckSpacing + CheckError, plus float rounding of a few hundredths. With
//   the final rounding a sample is within two 16-bit units of Little CMS.
#include "core/image/color/MatrixShaperKernel_p.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace Vellora::MatrixShaperDetail {

namespace {

// In 16-bit units.
constexpr double CheckSpacing = 0.6;
constexpr double CheckError = 0.7;
// Below the first node the result is the first node's: within a twentieth of
// a unit of the result at the origin.
constexpr double OriginTolerance = 0.05;
// The nodes start evenly every 2^InitialShift floats (2^7 within each power of
// two) and become denser by 2^RefineStep where the check asks for it.
constexpr int InitialShift = InverseCurve::UniformShift;
constexpr int RefineStep = 2;
// A curve needing more nodes than this is left to Little CMS.
constexpr std::size_t MaxNodes = std::size_t(1) << 18;
constexpr std::size_t MaxCheckPoints = std::size_t(1) << 22;

std::uint32_t bitsOf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float floatOf(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Floats in their order on the line as consecutive integers (-0 just below +0).
std::int64_t orderOf(float value)
{
    const std::uint32_t bits = bitsOf(value);
    return (bits & 0x80000000u) ? -std::int64_t(bits & 0x7fffffffu) - 1 : std::int64_t(bits);
}

float floatAtOrder(std::int64_t order)
{
    return order < 0 ? floatOf(std::uint32_t(-(order + 1)) | 0x80000000u) : floatOf(std::uint32_t(order));
}

// An inverse curve as Little CMS evaluates it, in 16-bit units.
struct Evaluation {
    const cmsToneCurve* curve;
    // Unbounded, as the nodes hold it.
    double units(float linear) const { return double(cmsEvalToneCurveFloat(curve, linear)) * 65535.0; }
    // Held within 0 ... 65535, as a sample is (not a number stays so).
    double sample(float linear) const
    {
        const double u = units(linear);
        return std::isnan(u) ? u : std::min(std::max(u, 0.0), 65535.0);
    }
};

// The builder of one followed inverse: its layout, its nodes by bucket, its check.
class FollowedInverse {
public:
    FollowedInverse(const cmsToneCurve* curve, const cmsToneCurve* reversed, int type)
        : m_forward(curve), m_evaluation{reversed}, m_type(type)
    {
        const cmsFloat64Number* p = cmsGetToneCurveParams(reversed);
        std::copy(p, p + 7, m_p);
    }

    std::shared_ptr<const InverseCurve> make()
    {
        if (!placeRange())
            return nullptr;
        makeCheckPoints();
        if (m_checks.empty())
            return nullptr;
        m_shifts.assign(m_bucketCount, InitialShift);
        m_values.assign(m_bucketCount, {});
        for (int round = 0; round <= InitialShift / RefineStep + 1; ++round) {
            if (!fillNodes())
                return nullptr;
            std::vector<std::size_t> failing;
            if (!check(failing))
                return nullptr;
            if (failing.empty())
                return m_table;
            for (std::size_t bucket : failing) {
                if (m_shifts[bucket] == 0)
                    return nullptr;
                m_shifts[bucket] = std::max(0, m_shifts[bucket] - RefineStep);
                m_values[bucket].clear();
            }
        }
        return nullptr;
    }

private:
    float at(double d) const { return float(double(m_origin) + d); }

    // The origin (where the inverse is steepest), the first and top nodes.
    bool placeRange()
    {
        const double g = m_p[0], a = m_p[1], b = m_p[2], c = m_p[3], d = m_p[4], e = m_p[5];
        // Curves that rise, as every transfer curve does; anything else is Little CMS's.
        if (!(g > 0.0) || (m_type >= 2 && !(a > 0.0)) || (m_type >= 4 && !(c > 0.0)))
            return false;
        double origin = 0.0;
        if (m_type == 3)
            origin = c; // a lifted black: (Y - c)^(1/g) from c on
        else if (m_type == 5)
            // The power's foot where it lies above the breakpoint, else where
            // the line below it leaves zero.
            origin = a * d + b <= 0.0 ? e : std::min(0.0, m_p[6]);
        m_origin = float(origin);
        if (!std::isfinite(m_origin))
            return false;
        const double atOrigin = m_evaluation.units(m_origin);
        int firstExponent = 0;
        while (true) {
            const float x = at(std::ldexp(1.0, firstExponent - 1));
            if (x == m_origin || std::fabs(m_evaluation.units(x) - atOrigin) <= OriginTolerance)
                break;
            if (--firstExponent <= FLT_MIN_EXP)
                return false;
        }
        // Up to the first power of two where the result reaches 1.
        int topExponent = 0;
        while (!(m_evaluation.sample(at(std::ldexp(1.0, topExponent))) >= 65535.0))
            if (++topExponent > 8)
                return false;
        m_first = std::ldexp(1.0f, firstExponent - 1);
        m_top = std::ldexp(1.0f, topExponent);
        const std::uint64_t floats = std::uint64_t(bitsOf(m_top) - bitsOf(m_first));
        m_bucketCount = std::size_t(floats >> InverseCurve::BucketBits);
        return true;
    }

    // The d of node `node` of `bucket` at the bucket's spacing.
    float nodePosition(std::size_t bucket, std::uint32_t node) const
    {
        const std::uint32_t start = bitsOf(m_first) + (std::uint32_t(bucket) << InverseCurve::BucketBits);
        return floatOf(node == 0 ? start : start + (node << m_shifts[bucket]));
    }

    bool fillNodes()
    {
        std::size_t total = 1;
        for (std::size_t bucket = 0; bucket < m_bucketCount; ++bucket)
            total += std::size_t(1) << (InverseCurve::BucketBits - m_shifts[bucket]);
        if (total > MaxNodes)
            return false;
        auto table = std::make_shared<InverseCurve>();
        table->origin = m_origin;
        table->below = float(m_evaluation.sample(std::nextafter(m_origin, -INFINITY)));
        table->firstBits = bitsOf(m_first);
        table->topBits = bitsOf(m_top);
        table->buckets.resize(m_bucketCount + 1);
        const bool uniform = std::all_of(m_shifts.begin(), m_shifts.end(), [](int shift) { return shift == InitialShift; });
        table->nodes.reserve(total * 2);
        for (std::size_t bucket = 0; bucket <= m_bucketCount; ++bucket) {
            // The last bucket is top's own: one node.
            const bool last = bucket == m_bucketCount;
            const std::uint32_t count = last ? 1u : 1u << (InverseCurve::BucketBits - m_shifts[bucket]);
            std::vector<float> values;
            if (last) {
                const float value = float(m_evaluation.units(at(m_top)));
                values = {value, value};
            } else {
                values = m_values[bucket];
                if (values.empty()) {
                    // Each node's value, and the next bucket's first as the end.
                    values.resize(count + 1);
                    for (std::uint32_t node = 0; node <= count; ++node)
                        values[node] = float(m_evaluation.units(at(
                            node == count ? nodePosition(bucket + 1, 0) : nodePosition(bucket, node))));
                    m_values[bucket] = values;
                }
            }
            table->buckets[bucket] = {std::int32_t(table->nodes.size() / 2),
                                      last ? 1.0f : std::ldexp(1.0f, -m_shifts[bucket])};
            for (std::uint32_t node = 0; node < count; ++node) {
                if (!std::isfinite(values[node]) || !std::isfinite(values[node + 1]))
                    return false;
                table->nodes.push_back(values[node]);
                table->nodes.push_back(values[node + 1] - values[node]);
            }
        }
        // Evenly spaced nodes need no buckets; the first node's result, rounded, may serve below the origin.
        if (uniform)
            table->buckets.clear();
        table->holdBelow = std::lround(table->below) != std::lround(std::min(std::max(table->nodes[0], 0.0f), 65535.0f));
        m_table = std::move(table);
        return true;
    }

    // Points around `value` where the curve may break, up to four floats either side.
    void addAround(double value, std::vector<float>& points) const
    {
        if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
            return;
        float x = float(value);
        for (int k = 0; k < 4; ++k)
            x = std::nextafter(x, -INFINITY);
        for (int k = 0; k < 9; ++k, x = std::nextafter(x, INFINITY))
            points.push_back(x);
    }

    void makeCheckPoints()
    {
        const float reach = InverseCurve::Reach;
        std::vector<float> points = {0.0f, -0.0f, reach, -reach};
        for (int exponent = -149; std::ldexp(1.0f, exponent) < reach; ++exponent) {
            points.push_back(std::ldexp(1.0f, exponent));
            points.push_back(-std::ldexp(1.0f, exponent));
        }
        // The breakpoints of every parametric form, whichever applies.
        const double g = m_p[0], a = m_p[1], b = m_p[2], c = m_p[3], d = m_p[4], e = m_p[5], f = m_p[6];
        const double foot = a * d + b;
        for (double point : {0.0, c, e, f, c * d, c * d + f, d, -b / a, foot > 0.0 ? std::pow(foot, g) : 0.0,
                             (foot > 0.0 ? std::pow(foot, g) : 0.0) + e, double(m_origin),
                             double(at(m_first)), double(at(m_top))})
            addAround(point, points);
        // The forward curve's values at half-unit steps put the inverse's
        // results about half a unit apart; they come in order as the curve rises.
        auto inOrder = [](float x, float y) { return orderOf(x) < orderOf(y); };
        std::sort(points.begin(), points.end(), inOrder);
        constexpr int Steps = 2 * 65535;
        std::vector<float> forward;
        forward.reserve(Steps + 1);
        for (int i = 0; i <= Steps; ++i) {
            const float y = cmsEvalToneCurveFloat(m_forward, cmsFloat32Number(double(i) / Steps));
            if (std::fabs(y) < InverseCurve::Reach)
                forward.push_back(y);
        }
        if (!std::is_sorted(forward.begin(), forward.end(), inOrder))
            std::sort(forward.begin(), forward.end(), inOrder);
        std::vector<float> merged(points.size() + forward.size());
        std::merge(points.begin(), points.end(), forward.begin(), forward.end(), merged.begin(), inOrder);
        merged.erase(std::unique(merged.begin(), merged.end(),
                                 [](float x, float y) { return bitsOf(x) == bitsOf(y); }),
                     merged.end());
        points = std::move(merged);

        // Between neighbours that differ by more than the spacing: halve, down to adjacent floats.
        m_checks.clear();
        m_expected.clear();
        m_checks.reserve(points.size() * 5 / 4);
        m_expected.reserve(points.size() * 5 / 4);
        std::vector<std::pair<float, double>> pending; // right ends still to reach, nearest last
        for (float point : points) {
            const double sample = m_evaluation.sample(point);
            if (std::isnan(sample))
                return fail();
            if (m_checks.empty()) {
                push(point, sample);
                continue;
            }
            pending.push_back({point, sample});
            while (!pending.empty()) {
                const auto [right, rightSample] = pending.back();
                const std::int64_t left = orderOf(m_checks.back());
                if (std::fabs(rightSample - m_expected.back()) <= CheckSpacing || orderOf(right) - left <= 1) {
                    push(right, rightSample);
                    pending.pop_back();
                } else {
                    const float middle = floatAtOrder(left + (orderOf(right) - left) / 2);
                    const double middleSample = m_evaluation.sample(middle);
                    if (std::isnan(middleSample))
                        return fail();
                    pending.push_back({middle, middleSample});
                }
                if (m_checks.size() > MaxCheckPoints)
                    return fail();
            }
        }
    }

    void push(float point, double sample)
    {
        m_checks.push_back(point);
        m_expected.push_back(sample);
    }

    void fail()
    {
        m_checks.clear();
        m_expected.clear();
    }

    // The buckets whose check points the nodes miss; false when a miss lies
    // where no node can help (below the origin, before the first node or past the top).
    bool check(std::vector<std::size_t>& failing) const
    {
        std::vector<float> followed(m_checks.size());
        FollowInverse(*m_table, m_checks.data(), followed.data(), m_checks.size());
        for (std::size_t i = 0; i < m_checks.size(); ++i) {
            if (std::fabs(double(followed[i]) - m_expected[i]) <= CheckError)
                continue;
            const float d = m_checks[i] - m_origin;
            if (!(d > m_first) || !(d < m_top))
                return false;
            const std::size_t bucket = (bitsOf(d) - bitsOf(m_first)) >> InverseCurve::BucketBits;
            if (failing.empty() || failing.back() != bucket)
                failing.push_back(bucket);
        }
        std::sort(failing.begin(), failing.end());
        failing.erase(std::unique(failing.begin(), failing.end()), failing.end());
        return true;
    }

    const cmsToneCurve* m_forward;
    Evaluation m_evaluation;
    int m_type;
    double m_p[7] = {};
    float m_origin = 0.0f, m_first = 0.0f, m_top = 0.0f;
    std::size_t m_bucketCount = 0;
    std::vector<int> m_shifts;
    std::vector<std::vector<float>> m_values; // by bucket, kept between rounds
    std::vector<float> m_checks;
    std::vector<double> m_expected;
    std::shared_ptr<InverseCurve> m_table;
};

} // namespace

std::shared_ptr<const ForwardCurve> MakeForwardCurve(const cmsToneCurve* curve)
{
    // Curves of several segments are keyed by their 16-bit estimate, which does
    // not tell them apart: Little CMS converts them.
    if (cmsIsToneCurveMultisegment(curve))
        return nullptr;
    auto table = std::make_shared<ForwardCurve>();
    table->linear.resize(65536);
    // Little CMS hands 16-bit samples to its curves as v / 65535 in single precision.
    for (unsigned int v = 0; v < 65536; ++v) {
        table->linear[v] = cmsEvalToneCurveFloat(curve, cmsFloat32Number(v / 65535.0));
        if (!std::isfinite(table->linear[v]))
            return nullptr;
    }
    const auto [lowest, highest] = std::minmax_element(table->linear.begin(), table->linear.end());
    table->lowest = *lowest;
    table->highest = *highest;
    return table;
}

std::shared_ptr<const InverseCurve> MakeInverseCurve(const cmsToneCurve* curve)
{
    if (cmsIsToneCurveMultisegment(curve))
        return nullptr;
    cmsToneCurve* reversed = cmsReverseToneCurve(curve);
    if (!reversed)
        return nullptr;
    std::shared_ptr<const InverseCurve> table;
    // A reversed sampled curve is a 16-bit table that Little CMS evaluates at the
    // rounded 16-bit input; a reversed parametric curve is evaluated exactly.
    const int type = cmsGetToneCurveParametricType(reversed);
    if (type == 0) {
        auto samples = std::make_shared<InverseCurve>();
        samples->quantised = true;
        samples->samples.resize(65536);
        for (unsigned int v = 0; v < 65536; ++v)
            samples->samples[v] = cmsEvalToneCurve16(reversed, cmsUInt16Number(v));
        table = samples;
    } else if (type >= -5 && type <= -1) {
        // The inverses of the five ICC forms, whose breakpoints the check knows.
        table = FollowedInverse(curve, reversed, -type).make();
    }
    cmsFreeToneCurve(reversed);
    return table;
}

} // namespace Vellora::MatrixShaperDetail
