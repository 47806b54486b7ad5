#pragma once
// One colour stop of a gradient and the list of them. Renderers and widgets
// expect lists brought into shape by SanitizeGradientStops (core/ops/Gradients.h):
// at least two stops, ascending, the first at 0 and the last at 1.
#include <QMetaType>

#include <vector>

namespace Vellora {

struct GradientStop {
    float position = 0.0f; // 0 at the start of the gradient, 1 at its end
    unsigned short r = 0;
    unsigned short g = 0;
    unsigned short b = 0;
    unsigned short a = 65535;
};

using GradientStops = std::vector<GradientStop>;

} // namespace Vellora

Q_DECLARE_METATYPE(Vellora::GradientStops)
