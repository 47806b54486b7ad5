#pragma once
// What the JPEG reader takes from the APP1 and APP2 markers it keeps: the EXIF
// orientation and the ICC profile split over several markers.
#include <cstddef>
#include <vector>

namespace Vellora {

// One saved marker: its code (0xE1 for APP1, 0xE2 for APP2) and its data.
struct JPEGMarker {
    unsigned int code = 0;
    const unsigned char* data = nullptr;
    std::size_t length = 0;
};

// Orientation codes: how the decoded picture must be turned.
enum ExifOrientation : int {
    ExifOrientationNone = 0,
    ExifOrientationRotate180 = 1, // EXIF value 3
    ExifOrientationRotate270 = 2, // EXIF value 6
    ExifOrientationRotate90 = 3,  // EXIF value 8
};

// The first orientation entry (tag 274, SHORT, count 1) of IFD0 of the first EXIF
// marker that has one, in file order. Every read stays inside its marker.
ExifOrientation ExifOrientationCode(const std::vector<JPEGMarker>& markers);

// APP2, at least 14 bytes, starting "ICC_PROFILE" and a zero byte.
bool IsICCProfileMarker(const JPEGMarker& marker);

// Joins the data of the ICC markers in sequence order. False, with `profile`
// empty, when there are none or their numbering is inconsistent (counts differ,
// a number is 0, above the count, repeated or missing).
bool AssembleICCProfile(const std::vector<JPEGMarker>& markers, std::vector<unsigned char>& profile);

} // namespace Vellora
