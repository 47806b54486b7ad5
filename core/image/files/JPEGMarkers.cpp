/*
 * Finds a picture's orientation and its embedded colour profile in a list of JPEG markers. Both
 * searches walk the markers in list order and read through their pointers, so the marker bytes
 * must stay alive during the call. The orientation search ends at the first usable Exif entry or
 * at a broken directory offset. Profile pieces are placed by their sequence number, so they may
 * come in any order, and one inconsistent piece refuses the whole profile.
 */
#include "core/image/files/JPEGMarkers_p.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace Vellora {

namespace {

constexpr unsigned int APP1 = 0xE1;
constexpr unsigned int APP2 = 0xE2;
constexpr std::size_t ICCHeaderSize = 14; // "ICC_PROFILE", 0, sequence number, count

// Values of one EXIF block in its own byte order, with every read bounds-checked.
class ExifReader {
public:
    ExifReader(const unsigned char* data, std::size_t length, bool bigEndian)
        : m_data(data), m_length(length), m_bigEndian(bigEndian)
    {
    }

    // The first test keeps the subtraction from wrapping: with a length of 20, offset 18 fits 2
    // bytes but not 3.
    bool fits(std::uint64_t offset, std::uint64_t bytes) const { return offset <= m_length && bytes <= m_length - offset; }

    // Does no check of its own: the caller must have established the range, through fits() or the
    // marker's minimum length.
    std::uint32_t read16(std::uint64_t offset) const
    {
        const unsigned char* p = m_data + offset;
        return m_bigEndian ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[1]) << 8 | p[0];
    }

    std::uint32_t read32(std::uint64_t offset) const
    {
        const unsigned char* p = m_data + offset;
        return m_bigEndian ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                           : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }

private:
    const unsigned char* m_data;
    std::size_t m_length;
    bool m_bigEndian;
};

// Stop ends the search over all markers, while NextMarker lets a later one supply the orientation.
enum class ExifSearch { NextMarker, Stop, Found };

ExifSearch searchMarker(const JPEGMarker& marker, ExifOrientation& code)
{
    // The length test comes first because it covers the comparison, the byte-order mark and the
    // read of bytes 10 to 13 below.
    if (marker.code != APP1 || marker.length <= 15 || std::memcmp(marker.data, "Exif\0\0", 6) != 0)
        return ExifSearch::NextMarker;
    bool bigEndian;
    if (marker.data[6] == 'I' && marker.data[7] == 'I')
        bigEndian = false;
    else if (marker.data[6] == 'M' && marker.data[7] == 'M')
        bigEndian = true;
    else
        return ExifSearch::NextMarker;

    const ExifReader exif(marker.data, marker.length, bigEndian);
    // Offsets count from the TIFF header at byte 6; 64-bit so that none can wrap.
    const std::uint64_t ifd = std::uint64_t(exif.read32(10)) + 6;
    if (!exif.fits(ifd, 2))
        return ExifSearch::Stop;
    const std::uint32_t entries = exif.read16(ifd);
    for (std::uint64_t i = 0; i < entries; ++i) {
        // Entries of 12 bytes follow the 2-byte count: a stored offset of 8 puts the directory at
        // 14 and its third entry at 14 + 2 + 24 = 40.
        const std::uint64_t entry = ifd + 2 + i * 12;
        if (!exif.fits(entry, 12))
            break;
        if (exif.read16(entry) == 274 && exif.read16(entry + 2) == 3 && exif.read32(entry + 4) == 1) {
            // A single SHORT sits in the first two bytes of the value field.
            switch (exif.read16(entry + 8)) {
            case 6:
                code = ExifOrientationRotate270;
                break;
            case 8:
                code = ExifOrientationRotate90;
                break;
            case 3:
                code = ExifOrientationRotate180;
                break;
            default:
                // Value 1, the mirrored values 2, 4, 5 and 7, and numbers outside the standard
                // leave the picture as decoded, yet still count as found.
                code = ExifOrientationNone;
                break;
            }
            return ExifSearch::Found;
        }
    }
    return ExifSearch::NextMarker;
}

} // namespace

ExifOrientation ExifOrientationCode(const std::vector<JPEGMarker>& markers)
{
    for (const JPEGMarker& marker : markers) {
        if (!marker.data)
            continue;
        ExifOrientation code = ExifOrientationNone;
        switch (searchMarker(marker, code)) {
        case ExifSearch::Found:
            return code;
        case ExifSearch::Stop:
            return ExifOrientationNone;
        case ExifSearch::NextMarker:
            break;
        }
    }
    return ExifOrientationNone;
}

bool IsICCProfileMarker(const JPEGMarker& marker)
{
    // Fourteen bytes guarantee that the sequence number and count at 12 and 13 can be read.
    return marker.code == APP2 && marker.data && marker.length >= ICCHeaderSize
        && std::memcmp(marker.data, "ICC_PROFILE\0", 12) == 0;
}

// On false the profile is left empty, and ReadJPEG goes on as if the file had none.
bool AssembleICCProfile(const std::vector<JPEGMarker>& markers, std::vector<unsigned char>& profile)
{
    profile.clear();
    // Indexed by a one-byte number, so 256 slots suffice; slot 0 stays null.
    const JPEGMarker* bySequence[256] = {};
    unsigned int count = 0;
    unsigned int found = 0;
    for (const JPEGMarker& marker : markers) {
        if (!IsICCProfileMarker(marker))
            continue;
        const unsigned int sequence = marker.data[12];
        const unsigned int markerCount = marker.data[13];
        if (found == 0)
            count = markerCount;
        // The first piece sets the count that the others must repeat; a filled slot means a
        // duplicate number.
        if (markerCount != count || sequence == 0 || sequence > count || bySequence[sequence])
            return false;
        bySequence[sequence] = &marker;
        ++found;
    }
    // Every number from 1 to the count was seen exactly once.
    if (found == 0 || found != count)
        return false;

    std::uint64_t total = 0;
    for (unsigned int i = 1; i <= count; ++i)
        total += bySequence[i]->length - ICCHeaderSize;
    try {
        profile.reserve(total);
        for (unsigned int i = 1; i <= count; ++i)
            profile.insert(profile.end(), bySequence[i]->data + ICCHeaderSize,
                           bySequence[i]->data + bySequence[i]->length);
    } catch (const std::bad_alloc&) {
        profile.clear();
        return false;
    }
    return true;
}

} // namespace Vellora
