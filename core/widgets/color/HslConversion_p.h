#pragma once
// Hue, saturation and lightness against 16-bit RGB, shared by the colour
// picker's sliders and the radial disc so that both show the same colour for
// the same numbers. The disc works in float, the picker in double.
#include <algorithm>
#include <array>
#include <cmath>

namespace Vellora {
namespace HslDetail {

using Rgb16 = std::array<unsigned short, 3>;

// Hue in degrees (360 is red again), saturation and lightness 0 to 1. A grey
// (saturation 0) is truncated; colours are rounded, halves away from zero.
template <typename T>
inline Rgb16 HslToRgb16(T hue, T saturation, T lightness)
{
    auto to16 = [](T fraction, bool rounded) {
        T value = fraction * T(65535);
        value = rounded ? std::round(value) : std::trunc(value);
        return (unsigned short)std::clamp(value, T(0), T(65535));
    };
    if (saturation == T(0)) {
        const unsigned short grey = to16(lightness, false);
        return {grey, grey, grey};
    }
    const T chroma = (T(1) - std::abs(T(2) * lightness - T(1))) * saturation;
    const T sector = hue / T(60);
    const T x = chroma * (T(1) - std::abs(std::fmod(sector, T(2)) - T(1)));
    T r = 0, g = 0, b = 0;
    if (sector >= T(0) && sector < T(1)) {
        r = chroma, g = x;
    } else if (sector >= T(1) && sector < T(2)) {
        r = x, g = chroma;
    } else if (sector >= T(2) && sector < T(3)) {
        g = chroma, b = x;
    } else if (sector >= T(3) && sector < T(4)) {
        g = x, b = chroma;
    } else if (sector >= T(4) && sector < T(5)) {
        r = x, b = chroma;
    } else if (sector >= T(5) && sector <= T(6)) {
        r = chroma, b = x;
    }
    const T m = lightness - chroma / T(2);
    return {to16(r + m, true), to16(g + m, true), to16(b + m, true)};
}

struct Hsl {
    double hue = 0.0; // degrees, 0 to 360
    double saturation = 0.0;
    double lightness = 0.0;
};

// Greys have hue 0 and saturation 0.
inline Hsl Rgb16ToHsl(unsigned short red, unsigned short green, unsigned short blue)
{
    const double r = red / 65535.0, g = green / 65535.0, b = blue / 65535.0;
    const double maximum = std::max({r, g, b});
    const double minimum = std::min({r, g, b});
    const double chroma = maximum - minimum;
    Hsl hsl;
    hsl.lightness = (maximum + minimum) * 0.5;
    if (chroma == 0.0)
        return hsl;
    const double denominator = 1.0 - std::abs(2.0 * hsl.lightness - 1.0);
    if (denominator == 0.0)
        return hsl;
    hsl.saturation = chroma / denominator;
    if (hsl.saturation == 0.0)
        return hsl;
    double sector;
    if (maximum == r)
        sector = std::fmod((g - b) / chroma, 6.0);
    else if (maximum == g)
        sector = (b - r) / chroma + 2.0;
    else
        sector = (r - g) / chroma + 4.0;
    hsl.hue = 60.0 * sector;
    if (hsl.hue < 0.0)
        hsl.hue += 360.0;
    return hsl;
}

} // namespace HslDetail
} // namespace Vellora
