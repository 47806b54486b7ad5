#pragma once
// The first bytes by which batch processing knows its input files: PNG, JPEG
// and little- and big-endian TIFF. Shared by the validation worker and the
// RAW check program.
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

// The start of image, then any marker, as the image reader takes it: APP13
// (IPTC), APP14 (Adobe, CMYK), a comment or tables may come first as well as
// JFIF or EXIF. After 0xFF, 0x00 is a stuffed byte, never a marker; another
// 0xFF is fill before one.
inline bool isJPEG(const unsigned char* head)
{
    return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF && head[3] != 0x00;
}

inline bool isTIFF(const unsigned char* head)
{
    static const unsigned char little[4] = {0x49, 0x49, 0x2A, 0x00};
    static const unsigned char big[4] = {0x4D, 0x4D, 0x00, 0x2A};
    return std::memcmp(head, little, 4) == 0 || std::memcmp(head, big, 4) == 0;
}

} // namespace ImageSignatures
