#pragma once
// Shared by the encoders: the percentage reported after a row.
#include <cstdint>

namespace Vellora {

// The share of rows finished before 0-based `row` of `height`, truncated: row
// 29 of 100 reports 29 (exact integer arithmetic, so no rounding error can turn
// it into 28).
inline int ExportProgressPercent(unsigned int row, unsigned int height)
{
    return height == 0 ? 0 : int(std::uint64_t(row) * 100 / height);
}

// 16-bit to 8-bit sample conversions of the encoders: PNG truncates, JPEG and
// TIFF round to the nearest value (v / 257 is never exactly half-way).
inline unsigned char TruncateTo8Bit(unsigned short value)
{
    return (unsigned char)(value / 257u);
}

inline unsigned char RoundTo8Bit(unsigned short value)
{
    return (unsigned char)((value + 128u) / 257u);
}

} // namespace Vellora
