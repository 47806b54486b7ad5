#pragma once
// Number handling shared by the precision sliders. Slider texts come from
// project files and may hold anything ("1e300", "nan", 25 digits): every
// conversion to the 64-bit held value saturates instead of overflowing, and
// NaN counts as 0.
#include <QString>

#include <cmath>
#include <cstdint>
#include <limits>

namespace Vellora::SliderNumbers {

constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();

// Decimal values are held in fixed point with nine fractional digits.
constexpr double FixedPointScale = 1e9;

// trunc(value), saturated to the int64 range; NaN gives 0.
inline int64_t TruncateToInt64(double value)
{
    if (std::isnan(value))
        return 0;
    // 2^63 is exact as a double; anything at or beyond it saturates.
    if (value >= 9223372036854775808.0)
        return Int64Max;
    if (value <= -9223372036854775808.0)
        return Int64Min;
    return int64_t(std::trunc(value));
}

inline int64_t SaturatingAdd(int64_t a, int64_t b)
{
    int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? Int64Max : Int64Min;
    return sum;
}

inline int64_t SaturatingSubtract(int64_t a, int64_t b)
{
    int64_t difference;
    if (__builtin_sub_overflow(a, b, &difference))
        return b < 0 ? Int64Max : Int64Min;
    return difference;
}

inline int64_t SaturatingMultiply(int64_t a, int64_t b)
{
    int64_t product;
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) != (b < 0) ? Int64Min : Int64Max;
    return product;
}

inline int64_t Clamp(int64_t value, int64_t minimum, int64_t maximum)
{
    return value < minimum ? minimum : (value > maximum ? maximum : value);
}

// A base-10 integer text. A well-formed integer too large for 64 bits
// saturates; anything else is not an integer (ok false, 0).
inline int64_t ParseInteger(const QString& text, bool* ok = nullptr)
{
    bool parsed = false;
    int64_t value = text.toLongLong(&parsed, 10);
    if (!parsed) {
        const QString t = text.trimmed();
        int digitsFrom = (t.startsWith('-') || t.startsWith('+')) ? 1 : 0;
        bool digits = t.size() > digitsFrom;
        for (int i = digitsFrom; i < t.size() && digits; ++i)
            digits = t[i] >= '0' && t[i] <= '9';
        if (digits) {
            parsed = true;
            value = t.startsWith('-') ? Int64Min : Int64Max;
        } else {
            value = 0;
        }
    }
    if (ok)
        *ok = parsed;
    return value;
}

// A decimal text as a double (0 when it is no number, NaN counting as 0).
inline double ParseDecimal(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok && !std::isnan(value) ? value : 0.0;
}

// The held fixed-point value of a decimal text.
inline int64_t DecimalToFixedPoint(double value) { return TruncateToInt64(value * FixedPointScale); }

inline QString FixedPointText(int64_t value) { return QString::number(double(value) / FixedPointScale, 'g', 6); }

// A validator bound: int64 values clamp to the 32-bit range rather than wrap.
inline int ToInt32Bound(int64_t value)
{
    return int(Clamp(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Where `value` lies in [minimum, maximum] as 0..1; an empty range gives 0.
inline double Fraction(double value, double minimum, double maximum)
{
    const double range = maximum - minimum;
    return range > 0 ? (value - minimum) / range : 0.0;
}

} // namespace Vellora::SliderNumbers
