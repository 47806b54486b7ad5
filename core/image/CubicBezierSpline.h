#pragma once
// A smooth curve through integer knots, sampled into float or 16-bit tables.
#include <vector>

#include <QMetaType>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT CubicBezierSpline {
public:
    struct Point {
        int x = 0;
        int y = 0;
    };

    CubicBezierSpline() = default;

    void setPoints(const std::vector<Point>& points);
    const std::vector<Point>& points() const { return m_points; }

    bool operator==(const CubicBezierSpline& other) const;
    bool operator!=(const CubicBezierSpline& other) const { return !(*this == other); }

    // Samples the curve at the positions 0 ... size - 1, limited to 0 ... maxValue.
    void smoothSpline(std::vector<float>& values, int size, int maxValue) const;
    // The same samples rounded to integers.
    void roundedSpline(std::vector<unsigned short>& values, int size, int maxValue) const;

private:
    std::vector<Point> m_points;
};

inline bool operator==(const CubicBezierSpline::Point& a, const CubicBezierSpline::Point& b)
{
    return a.x == b.x && a.y == b.y;
}
inline bool operator!=(const CubicBezierSpline::Point& a, const CubicBezierSpline::Point& b) { return !(a == b); }

// One tone curve as its list of knots; the identity is (0, 0), (65535, 65535).
using Curve = std::vector<CubicBezierSpline::Point>;

// The four tone curves of a curves adjustment; rgb applies to all three colour channels.
struct Curves {
    Curve rgb;
    Curve red;
    Curve green;
    Curve blue;
};

inline bool operator==(const Curves& a, const Curves& b)
{
    return a.rgb == b.rgb && a.red == b.red && a.green == b.green && a.blue == b.blue;
}
inline bool operator!=(const Curves& a, const Curves& b) { return !(a == b); }

} // namespace Vellora

Q_DECLARE_METATYPE(Vellora::Curve)
Q_DECLARE_METATYPE(Vellora::Curves)
