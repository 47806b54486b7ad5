#pragma once
// Tone-curve knot lists: bringing outside input into the shape the spline
// expects, the identity curve, and three curves applied to an image through
// 16-bit look-up tables.
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/Image.h"

namespace Vellora {

// True only for exactly (0, 0), (65535, 65535); a longer straight line is not
// recognised as the identity.
VELLORA_EXPORT bool IsCurveLinear(std::vector<CubicBezierSpline::Point> const& points);

// Replaces the list with the identity curve.
VELLORA_EXPORT void SetCurveLinear(std::vector<CubicBezierSpline::Point>& points);
// The identity on rgb, red, green and blue.
VELLORA_EXPORT void SetCurvesLinear(Curves& curves);

// Makes a knot list from a file or a decoder safe to sample: coordinates are
// clamped to 0..65535, knots sorted by x, and of knots sharing an x only the
// first in the given order stays. A list left with fewer than two knots
// becomes the identity.
VELLORA_EXPORT void ValidateCurve(std::vector<CubicBezierSpline::Point>& points);
// ValidateCurve on rgb, red, green and blue.
VELLORA_EXPORT void ValidateCurves(Curves& curves);

// A new image whose red, green and blue samples went through the three curves;
// alpha is kept. When all three are the identity the result is a plain copy
// (profile hash and RAW information included); otherwise it carries an all-zero
// hash and no RAW information.
VELLORA_EXPORT Image CurvesRGB(Image const& image, std::vector<CubicBezierSpline::Point> const& red,
                               std::vector<CubicBezierSpline::Point> const& green,
                               std::vector<CubicBezierSpline::Point> const& blue);

} // namespace Vellora
