// EXIF orientation and split ICC profiles from saved JPEG markers, built byte by
// byte so that every boundary can be placed exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/image/files/JPEGMarkers_p.h"

using Vellora::JPEGMarker;

namespace {

using Bytes = std::vector<unsigned char>;

// The casts keep the low eight bits, so a value above 0xFFFF loses its upper half here without
// notice. With 0x0112, big-endian gives 01 12 and little-endian gives 12 01.
void put16(Bytes& b, std::uint32_t v, bool big)
{
    if (big) {
        b.push_back((unsigned char)(v >> 8));
        b.push_back((unsigned char)v);
    } else {
        b.push_back((unsigned char)v);
        b.push_back((unsigned char)(v >> 8));
    }
}

// The two halves have to swap places along with the bytes inside them: 0x01020304 becomes 01 02 03
// 04 in big-endian order and 04 03 02 01 in little-endian order.
void put32(Bytes& b, std::uint32_t v, bool big)
{
    if (big) {
        put16(b, v >> 16, true);
        put16(b, v & 0xFFFF, true);
    } else {
        put16(b, v & 0xFFFF, false);
        put16(b, v >> 16, false);
    }
}

// One IFD entry, written by exif() as 12 bytes: two for the tag, two for the type, four for the
// count and four for the value field. The byte positions used in the tests below rest on that
// size.
struct Entry {
    std::uint32_t tag;
    std::uint32_t type;
    std::uint32_t count;
    std::uint32_t value; // a SHORT goes into the first two bytes of the field
};

// "Exif\0\0", a TIFF header with IFD0 at `ifdOffset`, and IFD0's entries.
Bytes exif(bool big, const std::vector<Entry>& entries, std::uint32_t ifdOffset = 8)
{
    Bytes b = {'E', 'x', 'i', 'f', 0, 0};
    b.push_back(big ? 'M' : 'I');
    b.push_back(big ? 'M' : 'I');
    put16(b, 42, big);
    // TIFF offsets count from the byte order mark, which sits at byte 6 behind the EXIF signature.
    // The default offset of 8 therefore puts the IFD at byte 14 of the marker, and the offset
    // field itself fills bytes 10 to 13.
    put32(b, ifdOffset, big);
    // Zeros fill the space up to the IFD when it is placed further away. The default of 8 needs
    // none, as the header already ends at byte 14. An offset below 8 would not match where the IFD
    // is really written.
    while (b.size() < 6 + std::size_t(ifdOffset))
        b.push_back(0);
    put16(b, std::uint32_t(entries.size()), big);
    for (const Entry& e : entries) {
        put16(b, e.tag, big);
        put16(b, e.type, big);
        put32(b, e.count, big);
        // A SHORT is left-aligned in the four-byte field. In big-endian order 6 has to be 00 06 00
        // 00, while put32 would write 00 00 00 06 and a reader of the first two bytes would see 0.
        if (e.type == 3) {
            put16(b, e.value, big);
            put16(b, 0, big);
        } else {
            put32(b, e.value, big);
        }
    }
    put32(b, 0, big); // no next IFD
    return b;
}

Bytes orientation(bool big, std::uint32_t value)
{
    // The orientation (tag 274) stands between two other entries, so a reader has to step over one
    // to reach it. The entries take bytes 16 to 27, 28 to 39 and 40 to 51, and the whole marker is
    // 56 bytes long.
    return exif(big, {{271, 2, 4, 0}, {274, 3, 1, value}, {282, 5, 1, 0}});
}

// The marker is built from a pointer and a length, so callers keep the bytes in a named variable
// for as long as the marker is in use.
JPEGMarker app1(const Bytes& data)
{
    return {0xE1, data.data(), data.size()};
}

// The identifier with its closing zero takes bytes 0 to 11, the sequence number byte 12 and the
// count byte 13, so the payload starts at byte 14.
Bytes iccMarker(unsigned int sequence, unsigned int count, const std::string& payload)
{
    Bytes b = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};
    b.push_back((unsigned char)sequence);
    b.push_back((unsigned char)count);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

} // namespace

TEST(ExifOrientation, ValuesInBothByteOrders)
{
    const struct {
        std::uint32_t value;
        Vellora::ExifOrientation code;
    } cases[] = {
        {1, Vellora::ExifOrientationNone},      {2, Vellora::ExifOrientationNone},
        {3, Vellora::ExifOrientationRotate180}, {4, Vellora::ExifOrientationNone},
        {5, Vellora::ExifOrientationNone},      {6, Vellora::ExifOrientationRotate270},
        {7, Vellora::ExifOrientationNone},      {8, Vellora::ExifOrientationRotate90},
        {9, Vellora::ExifOrientationNone},
    };
    // Only 3, 6 and 8 are expected to give a rotation. 9 lies just above the range EXIF defines
    // and is treated like no orientation.
    for (bool big : {false, true}) {
        for (const auto& c : cases) {
            const Bytes data = orientation(big, c.value);
            EXPECT_EQ(Vellora::ExifOrientationCode({app1(data)}), c.code) << "value " << c.value << " big " << big;
        }
    }
}

TEST(ExifOrientation, WhichEntriesAndMarkersCount)
{
    const Bytes six = orientation(false, 6);
    const Bytes eight = orientation(true, 8);
    // In little-endian order a LONG 6 and a SHORT 6 fill the value field with the same four bytes,
    // so only the type can make the reader turn this entry down.
    const Bytes wrongType = exif(false, {{274, 4, 1, 6}}); // LONG, not SHORT
    const Bytes wrongCount = exif(false, {{274, 3, 2, 6}});
    const Bytes noOrientation = exif(false, {{271, 2, 4, 0}});
    Bytes notExif = six;
    notExif[0] = 'X';
    Bytes badByteOrder = six;
    badByteOrder[6] = 'X';
    const Bytes iccData = iccMarker(1, 1, "x");
    // The bytes are a valid EXIF block with orientation 6, which leaves the marker code as the
    // only reason to ignore them.
    const JPEGMarker app2 = {0xE2, six.data(), six.size()};

    const struct {
        const char* name;
        std::vector<JPEGMarker> markers;
        Vellora::ExifOrientation code;
    } cases[] = {
        {"no markers", {}, Vellora::ExifOrientationNone},
        {"first marker decides", {app1(eight), app1(six)}, Vellora::ExifOrientationRotate90},
        {"EXIF data in an APP2 marker", {app2}, Vellora::ExifOrientationNone},
        {"wrong type, then a good marker", {app1(wrongType), app1(six)}, Vellora::ExifOrientationRotate270},
        {"wrong count", {app1(wrongCount)}, Vellora::ExifOrientationNone},
        {"no orientation entry, then one", {app1(noOrientation), app1(eight)}, Vellora::ExifOrientationRotate90},
        {"not EXIF, then EXIF", {app1(notExif), app1(six)}, Vellora::ExifOrientationRotate270},
        {"unknown byte order", {app1(badByteOrder)}, Vellora::ExifOrientationNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Vellora::ExifOrientationCode(c.markers), c.code) << c.name;
}

TEST(ExifOrientation, ReadsStayInsideTheMarker)
{
    const Bytes good = orientation(true, 6);
    // The entry sits at bytes 28..39 (IFD at 14, count, one entry before it).
    const std::size_t entryEnd = 6 + 8 + 2 + 12 * 2;

    // IFD offsets past the end, including ones that wrap a 32-bit sum.
    for (std::uint32_t offset : {0x7FFFFFFFu, 0xFFFFFFF0u, 0xFFFFFFFAu, 0xFFFFFFFFu, 1000u}) {
        Bytes data = exif(false, {{274, 3, 1, 6}});
        // The offset field is overwritten in little-endian order to match the marker's byte order.
        // Adding the 6 bytes of signature to 0xFFFFFFFA gives exactly 0 in 32 bits, which would
        // look like a position inside the marker.
        data[10] = (unsigned char)offset;
        data[11] = (unsigned char)(offset >> 8);
        data[12] = (unsigned char)(offset >> 16);
        data[13] = (unsigned char)(offset >> 24);
        // Copied into a buffer of exactly the marker's length, so that a read past
        // its end shows up under the address sanitizer.
        const Bytes exact(data);
        // The second marker alone would give Rotate270, so a result of None shows that the search
        // stopped at the first one and did not just skip it.
        EXPECT_EQ(Vellora::ExifOrientationCode({app1(exact), app1(good)}), Vellora::ExifOrientationNone)
            << "offset " << offset << ": a marker whose IFD lies outside ends the search";
    }

    // Marker cut inside the entry count (IFD at 20, count at bytes 26 and 27): the search stops.
    {
        // With the IFD in its usual place, a cut inside the count would leave 15 bytes, which is
        // too short to be EXIF and would be skipped. Moving the IFD to byte 26 keeps the marker
        // long enough to be taken as EXIF.
        const Bytes padded = exif(true, {{274, 3, 1, 6}}, 20);
        const Bytes cut(padded.begin(), padded.begin() + 27);
        EXPECT_EQ(Vellora::ExifOrientationCode({app1(cut), app1(good)}), Vellora::ExifOrientationNone);
        // 40 bytes are the 26 before the IFD, 2 of count and 12 of entry. The offset of the next
        // IFD is cut off, and the orientation must be found without it.
        const Bytes whole(padded.begin(), padded.begin() + 40);
        EXPECT_EQ(Vellora::ExifOrientationCode({app1(whole)}), Vellora::ExifOrientationRotate270);
    }
    // Marker cut inside the orientation entry: the entry is not read.
    for (std::size_t length = entryEnd - 11; length < entryEnd; ++length) {
        // The lengths run from 29 to 39, leaving between 1 and 11 of the entry's 12 bytes, while
        // the entry before it stays whole.
        const Bytes cut(good.begin(), good.begin() + long(length));
        EXPECT_EQ(Vellora::ExifOrientationCode({app1(cut)}), Vellora::ExifOrientationNone) << length;
    }
    // One byte more than the longest cut completes the entry. The count still promises three
    // entries although only two are present, and that must not matter.
    const Bytes whole(good.begin(), good.begin() + long(entryEnd));
    EXPECT_EQ(Vellora::ExifOrientationCode({app1(whole)}), Vellora::ExifOrientationRotate270);

    // A huge entry count only walks the entries that are there.
    Bytes many = good;
    // Bytes 14 and 15 hold the entry count, which becomes 65535.
    many[14] = 0xFF;
    many[15] = 0xFF;
    EXPECT_EQ(Vellora::ExifOrientationCode({app1(many)}), Vellora::ExifOrientationRotate270);

    // 15 bytes or fewer are too short to be EXIF.
    const Bytes shortMarker(good.begin(), good.begin() + 15);
    EXPECT_EQ(Vellora::ExifOrientationCode({app1(shortMarker), app1(good)}), Vellora::ExifOrientationRotate270);
}

TEST(ICCMarkers, Recognition)
{
    // With an empty payload this is the bare 14-byte header, the shortest marker that is accepted.
    // Each rejected variant differs from it in one respect: the marker code, the zero closing the
    // identifier, or the missing count byte.
    const Bytes good = iccMarker(1, 1, "");
    Bytes noZero = good;
    noZero[11] = ' ';
    const Bytes thirteen(good.begin(), good.begin() + 13);
    EXPECT_TRUE(Vellora::IsICCProfileMarker({0xE2, good.data(), good.size()}));
    EXPECT_FALSE(Vellora::IsICCProfileMarker({0xE1, good.data(), good.size()}));
    EXPECT_FALSE(Vellora::IsICCProfileMarker({0xE2, noZero.data(), noZero.size()}));
    EXPECT_FALSE(Vellora::IsICCProfileMarker({0xE2, thirteen.data(), thirteen.size()}));
}

TEST(ICCMarkers, Assembly)
{
    // The payloads differ in length and content, so a piece put in the wrong place or left out
    // changes the assembled string.
    const Bytes one = iccMarker(1, 3, "abc");
    const Bytes two = iccMarker(2, 3, "de");
    const Bytes three = iccMarker(3, 3, "f");
    const Bytes twoOfTwo = iccMarker(2, 2, "de");
    // This one and the next are added to a complete set of three, so that merely ignoring the bad
    // sequence number would still yield a profile and fail the test.
    const Bytes zero = iccMarker(0, 3, "z");
    const Bytes four = iccMarker(4, 3, "z");
    const Bytes single = iccMarker(1, 1, "whole");
    auto m = [](const Bytes& b) { return JPEGMarker{0xE2, b.data(), b.size()}; };
    const Bytes exifData = orientation(false, 6);
    const JPEGMarker exifMarker = app1(exifData);

    const struct {
        const char* name;
        std::vector<JPEGMarker> markers;
        bool ok;
        std::string profile;
    } cases[] = {
        {"in order", {m(one), m(two), m(three)}, true, "abcdef"},
        {"out of order, other markers between", {m(three), exifMarker, m(one), m(two)}, true, "abcdef"},
        {"single", {m(single)}, true, "whole"},
        {"none", {exifMarker}, false, ""},
        {"1 and 3 of 3", {m(one), m(three)}, false, ""},
        {"counts disagree", {m(one), m(twoOfTwo), m(three)}, false, ""},
        {"sequence 0", {m(one), m(two), m(three), m(zero)}, false, ""},
        {"sequence above count", {m(one), m(two), m(three), m(four)}, false, ""},
        {"repeated", {m(one), m(two), m(two), m(three)}, false, ""},
    };
    for (const auto& c : cases) {
        // Old content in the output shows whether it is replaced: success must leave only the
        // profile, and failure must leave the vector empty.
        std::vector<unsigned char> profile = {1, 2};
        EXPECT_EQ(Vellora::AssembleICCProfile(c.markers, profile), c.ok) << c.name;
        EXPECT_EQ(std::string(profile.begin(), profile.end()), c.profile) << c.name;
    }
}
