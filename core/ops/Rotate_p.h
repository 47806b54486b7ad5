#pragma once
// The angle arithmetic of the turns (Rotate.cpp), which the tests reach.
#include <QSize>

#include <cmath>

#include "core/image/transform/TransformMatrix.h"

namespace Vellora::RotateDetail {

// -90 becomes 270, 450 becomes 90, 360 becomes 0; all in float.
inline float NormaliseAngle(float angle)
{
    if (angle < 0.0f)
        angle = 360.0f - std::fmod(-angle, 360.0f);
    return std::fmod(angle, 360.0f);
}

inline float Radians(float degrees)
{
    return float(double(degrees) * 0.017453292519943295);
}

} // namespace Vellora::RotateDetail

// The forward matrix of a turn by `angle` about (width / 2, height / 2), both
// halves rounded down.
inline Vellora::TransformMatrix RotationAboutCentreMatrix(QSize const& size, float angle)
{
    const float rad = Vellora::RotateDetail::Radians(Vellora::RotateDetail::NormaliseAngle(angle));
    const double c = std::cos(rad);
    const double s = std::sin(rad);
    const double cx = double(size.width() / 2);
    const double cy = double(size.height() / 2);
    Vellora::TransformMatrix m;
    m << c, s, cx - c * cx - s * cy, -s, c, cy + s * cx - c * cy, 0.0, 0.0, 1.0;
    return m;
}
