#pragma once
// The steps of camera RAW decoding (RawDecoding.cpp) that work on plain values.
#include <memory>
#include <vector>

#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"

namespace Vellora::RawDetail {

// The profile hash of decoded images whose camera gave no usable matrix: the
// built-in "Linear sRGB" profile, which the colour-profile registry always holds.
ColorProfileHash FallbackColorProfileHash();

// LibRaw's pattern with every photosite of the second green (colour 3) turned
// into green (colour 1).
unsigned int FoldSecondGreen(unsigned int filters);

// The as-shot multipliers: `cameraMultipliers` when all three are positive,
// else `preMultipliers`; 2.0, 1.0, 1.5 when that is 0, 0, 0.
void ChooseCameraMultipliers(const float* cameraMultipliers, const float* preMultipliers, float* out);

// The camera tone curve from LibRaw's 65536-entry curve, as knots on the
// 0 ... 65535 square; null when the curve is linear, flat or all zero.
std::shared_ptr<const std::vector<CubicBezierSpline::Point>> BuildToneCurve(const unsigned short* curve);

// The camera profile from a camera-from-XYZ matrix (row by row).
void* ColorProfileFromCameraMatrix(const double matrix[3][3]);

// For every pixel whose colour by LibRaw's (unfolded) pattern is 3, the second
// green, copies its fourth value into green: that is where LibRaw leaves it.
void SecondGreenIntoGreen(unsigned int filters, Image& image);

// Black and white level scaling of interleaved R, G, B, A samples in place:
// R, G and B become (v - black) * 65535 / (maximum - black), clipped to
// 0 ... 65535; A becomes 65535. `maximum` must be above `black`.
void ScaleColors(unsigned int black, unsigned int maximum, Image& image);

} // namespace Vellora::RawDetail
