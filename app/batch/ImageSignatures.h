#pragma once
// The first bytes by which batch processing knows its input files: PNG, the
// four JPEG starts it accepts, and little- and big-endian TIFF. Shared by the
// validation worker and the RAW check program.
#include <cstddef>
#include <cstring>

namespace ImageSignatures {

// Bytes read from the start of every file.
constexpr std::size_t Length = 8;

// Each takes the first Length bytes of a file.
inline bool isPNG(const unsigned char* head)
{
    static const unsigned char png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    return std::memcmp(head, png, 8) == 0;
}

inline bool isJPEG(const unsigned char* head)
{
    if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF)
        return false;
    return head[3] == 0xE0 || head[3] == 0xE1 || head[3] == 0xE2 || head[3] == 0xDB;
}

inline bool isTIFF(const unsigned char* head)
{
    static const unsigned char little[4] = {0x49, 0x49, 0x2A, 0x00};
    static const unsigned char big[4] = {0x4D, 0x4D, 0x00, 0x2A};
    return std::memcmp(head, little, 4) == 0 || std::memcmp(head, big, 4) == 0;
}

} // namespace ImageSignatures
