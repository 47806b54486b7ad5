#pragma once
// The projective 3 x 3 transform between two images. Column-major, so a point
// (x, y) maps to ((m0 x + m3 y + m6) / w, (m1 x + m4 y + m7) / w) with
// w = m2 x + m5 y + m8, where m0 ... m8 is data()[0 ... 8].
#include <QMetaType>

#include <Eigen/Core>

namespace Vellora {

using TransformMatrix = Eigen::Matrix<double, 3, 3, 0, 3, 3>;

} // namespace Vellora

Q_DECLARE_METATYPE(Vellora::TransformMatrix)
