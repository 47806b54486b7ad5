#pragma once
// Synthetic content drawn into images: linear and elliptical gradients, in RGB
// or in CIE LCh, and the two-colour checkerboard shown behind transparency.
#include <QColor>
#include <QImage>

#include <vector>

#include "core/VelloraExport.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/GradientStops.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"

namespace Vellora {

// How stop colours are blended. Every value other than RGB blends in CIE LCh.
enum class GradientColorInterpolation : int { RGB = 0, Lab = 1 };

} // namespace Vellora

// All coordinates are fractions of the whole image's width (x) and height (y),
// not of the rectangle being filled, so a part of the image can be filled alone.
struct GradientLinearGeometry {
    float startX = 0.0f; // where the position is 0
    float startY = 0.0f;
    float endX = 0.0f; // where the position is 1
    float endY = 0.0f;
};

struct GradientRadialGeometry {
    float centerX = 0.0f;
    float centerY = 0.0f;
    float radiusX = 0.0f; // semi-axes
    float radiusY = 0.0f;
    float angle = 0.0f; // rotation of the ellipse, radians
    float focalX = 0.0f; // focal point as an offset from the centre
    float focalY = 0.0f;
};

// Sorts the stops and pins the first to 0 and the last to 1; keeps neighbours at
// least 1/65535 apart and drops everything after the first stop at 1. An empty
// list becomes black to white, a single stop a uniform pair. Positions that are
// not a number count as 0.
VELLORA_EXPORT void SanitizeGradientStops(std::vector<Vellora::GradientStop>& stops);

// Fill `rect` (right and bottom exclusive) of `image`. The stops are used as
// they are when already sanitized, else a sanitized copy; the rectangle is
// clipped to the image. `positionCurve` (0 ... 65535 on both axes) remaps the
// position when it has two points or more. In Lab mode the image's profile must
// be registered and be RGB or CIELAB; otherwise the whole image becomes
// transparent black.
VELLORA_EXPORT void GradientLinear(Vellora::Image& image, Vellora::Rect const& rect,
                                   GradientLinearGeometry const& geometry,
                                   std::vector<Vellora::GradientStop> const& stops,
                                   Vellora::GradientColorInterpolation interpolation,
                                   std::vector<Vellora::CubicBezierSpline::Point> const& positionCurve);
// The position is 0 at the focal point and 1 on and outside the ellipse.
VELLORA_EXPORT void GradientRadial(Vellora::Image& image, Vellora::Rect const& rect,
                                   GradientRadialGeometry const& geometry,
                                   std::vector<Vellora::GradientStop> const& stops,
                                   Vellora::GradientColorInterpolation interpolation,
                                   std::vector<Vellora::CubicBezierSpline::Point> const& positionCurve);

// Colour 1 everywhere, colour 2 in every other cell, phased so that a cell
// corner sits at the image centre with colour 2 to its upper left and lower
// right. A cell size of 0 counts as 1.
VELLORA_EXPORT void Checkerboard(Vellora::Image& image, unsigned int cellWidth, unsigned int cellHeight,
                                 unsigned short r1, unsigned short g1, unsigned short b1, unsigned short a1,
                                 unsigned short r2, unsigned short g2, unsigned short b2, unsigned short a2);
// The same layout painted with QPainter (colour 2 is drawn over colour 1).
VELLORA_EXPORT void Checkerboard(QImage& image, unsigned int cellWidth, unsigned int cellHeight, QColor const& color1,
                                 QColor const& color2);
