#pragma once
// One colour stop of a gradient and the list of them. Renderers and widgets
// expect lists brought into shape by SanitizeGradientStops (core/ops/Gradients.h):
// at least two stops, ascending, the first at 0 and the last at 1.
#include <QMetaType>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Vellora {

struct GradientStop {
    float position = 0.0f; // 0 at the start of the gradient, 1 at its end
    unsigned short r = 0;
    unsigned short g = 0;
    unsigned short b = 0;
    unsigned short a = 65535;
};

// The same colour, and positions within a 10^-5 part of the smaller one (so
// 0 equals only 0): what an editor's float arithmetic leaves of one position.
inline bool operator==(const GradientStop& a, const GradientStop& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a
        && std::fabs(a.position - b.position) * 100000.0f <= std::min(std::fabs(a.position), std::fabs(b.position));
}
inline bool operator!=(const GradientStop& a, const GradientStop& b) { return !(a == b); }

using GradientStops = std::vector<GradientStop>;

} // namespace Vellora

Q_DECLARE_METATYPE(Vellora::GradientStops)
