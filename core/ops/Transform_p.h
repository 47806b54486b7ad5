#pragma once
// Pieces of the projective transform (Transform.cpp) that the turns of
// Rotate.cpp and the tests reach: footprint quads, corner projection and the
// rendering of a window of the output.
#include <QPointF>

#include <array>
#include <cmath>
#include <limits>

#include "core/image/FilterMethod.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"
#include "core/image/transform/TransformMatrix.h"

// The source-space image of one output pixel, in source pixel coordinates
// (pixel centres at integers): top-left, top-right, bottom-left, bottom-right, centre.
struct TransformQuadPoint {
    double x;
    double y;
};
using TransformQuad = std::array<TransformQuadPoint, 5>;

namespace Vellora::TransformDetail {

inline bool WideDifference(double a, double b)
{
    return std::fabs(float(a - b)) > 1.5f;
}

inline bool IsWide(const TransformQuadPoint* p)
{
    // Top edge, the two diagonals and the bottom edge, in stored order.
    return WideDifference(p[0].x, p[1].x) || WideDifference(p[1].x, p[2].x) || WideDifference(p[2].x, p[3].x)
        || WideDifference(p[3].x, p[0].x) || WideDifference(p[0].y, p[1].y) || WideDifference(p[1].y, p[2].y)
        || WideDifference(p[2].y, p[3].y) || WideDifference(p[3].y, p[0].y);
}

// Maps the rectangle's corners (image pixels at scale s) and accumulates them.
// False when a corner does not land on a finite point, or, with `sameSide`,
// when the corners lie on both sides of the horizon (the image of the
// rectangle is then unbounded, not the box of its corners).
inline bool ProjectCorners(const TransformMatrix& m, double left, double top, double right, double bottom,
                           double scale, bool sameSide, RectT<float>& box)
{
    box.initializeBoundingBox();
    const double corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    int positive = 0;
    for (const auto& corner : corners) {
        const double x = corner[0] / scale;
        const double y = corner[1] / scale;
        const double w = m(2, 0) * x + m(2, 1) * y + m(2, 2);
        const double mx = (m(0, 0) * x + m(0, 1) * y + m(0, 2)) / w * scale;
        const double my = (m(1, 0) * x + m(1, 1) * y + m(1, 2)) / w * scale;
        if (!std::isfinite(mx) || !std::isfinite(my))
            return false;
        positive += w > 0.0 ? 1 : 0;
        box.addPoint(QPointF(mx, my));
    }
    return !sameSide || positive == 0 || positive == 4;
}

// Renders the window of the fully computed Transform output (for `extent`) whose
// top-left pixel is (offsetX, offsetY) into `target`, a fresh transparent image
// of the window's size; the pixels are exactly those Transform gives there.
// Returns false, leaving `target` transparent, when the matrix cannot be inverted.
bool RenderWindow(Vellora::Image const& image, double scale, Vellora::FilterMethod method,
                  Vellora::TransformMatrix const& matrix, Vellora::RectT<float> const& extent, unsigned int offsetX,
                  unsigned int offsetY, Vellora::Image& target);

} // namespace Vellora::TransformDetail

// True when the quad spans more than 1.5 source pixels along its top or bottom
// edge or either diagonal.
inline bool IsWideQuad(TransformQuad const& quad)
{
    return Vellora::TransformDetail::IsWide(quad.data());
}

// Anti-aliased premultiplied sample of a quad: split into four sub-quads, each
// sampled bilinearly at its centre or split again while it is wide and `depth`
// lasts.
void SampleFootprintAdaptive(Vellora::Image const& image, TransformQuad const& quad, float* out, int depth);

// Bounding box of the rectangle's four corners mapped at scale s: each corner
// is divided by s, mapped by the matrix and multiplied by s.
inline Vellora::RectT<float> ProjectCornerBounds(Vellora::TransformMatrix const& matrix, Vellora::Rect const& rect,
                                                 double scale)
{
    Vellora::RectT<float> box;
    if (!Vellora::TransformDetail::ProjectCorners(matrix, rect.left(), rect.top(), rect.right(), rect.bottom(), scale,
                                                  false, box)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return Vellora::RectT<float>(nan, nan, nan, nan);
    }
    return box;
}
