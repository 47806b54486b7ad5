#include "core/image/CubicBezierSpline.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace Vellora {

namespace {

constexpr int MaxCoordinate = 65535;

// Truncates toward zero; values beyond the int range saturate instead of being undefined.
int TruncateToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= double(INT_MAX))
        return INT_MAX;
    if (value <= double(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

void CubicBezierSpline::setPoints(const std::vector<Point>& points)
{
    m_points = points;
}

bool CubicBezierSpline::operator==(const CubicBezierSpline& other) const
{
    return m_points == other.m_points;
}

void CubicBezierSpline::smoothSpline(std::vector<float>& values, int size, int maxValue) const
{
    if (m_points.empty())
        return;

    // Knots may come straight from a project file. Keeping them on the 0..65535 square
    // means no position derived from x lies before the table and no difference overflows.
    std::vector<Point> knots = m_points;
    for (Point& knot : knots) {
        knot.x = std::clamp(knot.x, 0, MaxCoordinate);
        knot.y = std::clamp(knot.y, 0, MaxCoordinate);
    }

    values.assign(size > 0 ? static_cast<size_t>(size) : 0, 0.0f);
    if (size <= 0)
        return;

    const size_t count = knots.size();
    const float top = float(maxValue);
    auto limit = [top](float value) { return std::max(std::min(value, top), 0.0f); };

    // Slope at each inner knot, taken from its two neighbours.
    std::vector<float> slopes(count, 0.0f);
    for (size_t k = 1; k + 1 < count; ++k) {
        const int run = knots[k + 1].x - knots[k - 1].x;
        if (run != 0)
            slopes[k] = float(knots[k + 1].y - knots[k - 1].y) / float(run);
    }

    for (size_t i = 0; i + 1 < count; ++i) {
        const Point& p0 = knots[i];
        const Point& p1 = knots[i + 1];
        if (p0.x >= size || p0.x >= p1.x)
            continue;

        const float dx = float(p1.x - p0.x);
        int c1 = 0;
        int c2 = 0;
        if (count == 2) {
            c1 = TruncateToInt(p0.y + (p1.y - p0.y) / 3.0);
            c2 = TruncateToInt(p0.y + (p1.y - p0.y) * 0.6666666666666666);
        } else if (i == 0) {
            const float rise = slopes[i + 1] * dx;
            c2 = TruncateToInt(p1.y - double(rise) / 3.0);
            c1 = TruncateToInt(p0.y + (double(c2) - p0.y) * 0.5);
        } else if (i + 2 == count) {
            const float rise = slopes[i] * dx;
            c1 = TruncateToInt(p0.y + double(rise) / 3.0);
            c2 = TruncateToInt(p1.y + (double(c1) - p1.y) * 0.5);
        } else {
            const float rise0 = slopes[i] * dx;
            const float rise1 = slopes[i + 1] * dx;
            c1 = TruncateToInt(p0.y + double(rise0) / 3.0);
            c2 = TruncateToInt(p1.y - double(rise1) / 3.0);
        }

        const float y0 = float(p0.y);
        const float y1 = float(p1.y);
        const float f1 = float(c1);
        const float f2 = float(c2);
        const int end = std::min(size, p1.x);
        for (int x = p0.x; x < end; ++x) {
            const float t = float(x - p0.x) / dx;
            const float s = 1.0f - t;
            const float value = ((s * s * s * y0 + 3.0f * s * s * t * f1) + 3.0f * s * t * t * f2) + t * t * t * y1;
            values[size_t(x)] = limit(value);
        }
    }

    // Left of the first knot the curve stays at its first value. When that knot lies
    // beyond the table, use what its segment would have stored there.
    const Point& first = knots.front();
    float lead = 0.0f;
    if (first.x < size)
        lead = values[size_t(first.x)];
    else if (count >= 2 && first.x < knots[1].x)
        lead = limit(float(first.y));
    const int leadEnd = std::min(first.x, size);
    for (int x = 0; x < leadEnd; ++x)
        values[size_t(x)] = lead;

    const Point& last = knots.back();
    for (int x = last.x; x < size; ++x)
        values[size_t(x)] = float(last.y);
}

void CubicBezierSpline::roundedSpline(std::vector<unsigned short>& values, int size, int maxValue) const
{
    std::vector<float> samples;
    smoothSpline(samples, size, maxValue);
    values.resize(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        int rounded = TruncateToInt(samples[i] + 0.5f);
        if (rounded > maxValue)
            rounded = maxValue;
        values[i] = static_cast<unsigned short>(rounded);
    }
}

} // namespace Vellora
