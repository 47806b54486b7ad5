// Profile hashes, the reserved hash values and the Little CMS helpers.
#include <gtest/gtest.h>

#include <QFile>

#include <lcms2.h>

#include <cmath>
#include <functional>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/support/ColorFixtures.h"

using Vellora::ColorManager;

namespace {

// Checks how a colour profile is identified and how the Little CMS helpers treat it. The first
// tests hash byte vectors, some with expected digests that hashFromHex turns from 64 hex digits
// into the 32 bytes of a hash, and show which header bytes do not count. The later ones pass null,
// garbage, a real profile and generated ones through the helpers, comparing names, colours and
// bytes. Handles are plain void pointers that the test has to close itself; bytesOf serialises one
// so that header fields can be read by offset, and toxyY measures a colour through it.
ColorProfileHash hashFromHex(const char* hex)
{
    return Vellora::QByteArrayToColorProfileHash(QByteArray::fromHex(hex));
}

// Serialises the profile without closing it: the handle stays with the caller, who may go on using
// it and still has to close it.
std::vector<unsigned char> bytesOf(void* profile)
{
    std::vector<unsigned char> bytes;
    Vellora::GetICCProfileData(profile, bytes);
    return bytes;
}

// Chromaticity and luminance of one RGB value through the profile, in D50 XYZ.
cmsCIExyY toxyY(void* profile, double r, double g, double b)
{
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    // Both formats are doubles, so the measured colour is not rounded to 8 or 16 bits. The
    // relative colorimetric intent maps the profile's white to D50 with luminance 1, which is why
    // the Y values can be compared directly with a tone curve's output.
    cmsHTRANSFORM transform = cmsCreateTransform(profile, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_RELATIVE_COLORIMETRIC,
                                                 cmsFLAGS_NOOPTIMIZE);
    const double rgb[3] = {r, g, b};
    cmsCIEXYZ value = {};
    cmsDoTransform(transform, rgb, &value, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(xyz);
    cmsCIExyY result;
    // x and y are X and Y divided by X + Y + Z, so they are undefined for black; the callers pass
    // only colours with some light in them.
    cmsXYZ2xyY(&result, &value);
    return result;
}

} // namespace

TEST(ColorProfileHash, IsKeccak256OverShortInputs)
{
    // Keccak as submitted to SHA-3 (not FIPS 202 SHA3-256, whose empty digest is a7ffc6f8...).
    EXPECT_EQ(ColorManager::buildColorProfileHash(std::vector<unsigned char>{}),
              hashFromHex("c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"));
    // The three letters go in without a terminating zero, which would give another digest.
    EXPECT_EQ(ColorManager::buildColorProfileHash(std::vector<unsigned char>{'a', 'b', 'c'}),
              hashFromHex("4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"));

    // Shorter than an ICC header: every byte counts, also where a header's date would be.
    std::vector<unsigned char> a(127, 7), b(127, 7);
    // Byte 30 lies in the range 24 to 35 that holds the creation date of a full profile and is
    // skipped there. With 127 bytes, one less than a header, it has to count.
    b[30] = 8;
    EXPECT_NE(ColorManager::buildColorProfileHash(a), ColorManager::buildColorProfileHash(b));
}

TEST(ColorProfileHash, IgnoresExactlyTheVolatileHeaderFields)
{
    VELLORA_READ_FIXTURE(profile, VelloraTest::AdobeRGBProfilePath);
    ASSERT_GE(profile.size(), 128u);
    const ColorProfileHash original = ColorManager::buildColorProfileHash(profile);

    struct Case {
        const char* field;
        std::size_t first;
        std::size_t end;
        bool ignored;
    };
    // The ranges are half-open and follow each other without a gap from 0 to 132, so every byte of
    // the 128-byte header is tried. The ignored ones add up to 44 bytes: 12 of date, 4 of
    // platform, 8 of attributes, 4 of intent and 16 of profile ID. A field whose treatment changes
    // here changes the hash of existing profiles.
    const Case cases[] = {
        {"size", 0, 4, false},
        {"preferred CMM", 4, 8, false},
        {"version", 8, 12, false},
        {"class", 12, 16, false},
        {"colour space", 16, 20, false},
        {"connection space", 20, 24, false},
        {"creation date and time", 24, 36, true},
        {"file signature", 36, 40, false},
        {"primary platform", 40, 44, true},
        {"flags", 44, 48, false},
        {"device manufacturer", 48, 52, false},
        {"device model", 52, 56, false},
        {"device attributes", 56, 64, true},
        {"rendering intent", 64, 68, true},
        {"illuminant", 68, 80, false},
        {"creator", 80, 84, false},
        {"profile ID", 84, 100, true},
        {"reserved header bytes", 100, 128, false},
        {"tag table", 128, 132, false},
        {"last tag byte", profile.size() - 1, profile.size(), false},
    };
    for (const Case& c : cases) {
        // Each byte on its own, so that one byte outside a range is not hidden by the others.
        for (std::size_t i = c.first; i < c.end; ++i) {
            // A fresh copy for each byte, so that earlier changes do not add up.
            std::vector<unsigned char> changed = profile;
            // Exclusive or with a nonzero value changes the byte whatever it holds: 0x00 becomes
            // 0x5A and 0x5A becomes 0x00. Writing a constant could leave a byte as it was and make
            // it look ignored.
            changed[i] ^= 0x5A;
            const bool same = ColorManager::buildColorProfileHash(changed) == original;
            EXPECT_EQ(same, c.ignored) << c.field << ", byte " << i;
        }
    }

    // The digest covers as many bytes as the profile has.
    std::vector<unsigned char> longer = profile;
    // The size field in bytes 0 to 3 keeps its old value, so only the added zero itself can make
    // the digest differ.
    longer.push_back(0);
    EXPECT_NE(ColorManager::buildColorProfileHash(longer), original);
}

TEST(ColorProfileHash, ByteArraysArePaddedOrCut)
{
    // The bytes run from 1 to 40 and none is zero, so a copied byte cannot be mistaken for
    // padding, and a cut after 32 drops exactly 33 to 40.
    QByteArray forty(40, '\0');
    for (int i = 0; i < 40; ++i)
        forty[i] = char(i + 1);

    struct Case {
        const char* name;
        QByteArray input;
        int copied;
    };
    const Case cases[] = {
        {"four bytes", QByteArray("abcd"), 4},
        {"empty", QByteArray(), 0},
        {"exactly 32", forty.left(32), 32},
        {"forty", forty, 32},
    };
    for (const Case& c : cases) {
        // The first bytes are the input's and the rest zero: "abcd" gives 0x61 0x62 0x63 0x64 and
        // 28 zeros. The comparison reads the input only below the copied count, since shorter
        // inputs have no byte there.
        const ColorProfileHash hash = Vellora::QByteArrayToColorProfileHash(c.input);
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(hash[i], i < c.copied ? static_cast<unsigned char>(c.input[i]) : 0) << c.name << ", byte " << i;
    }

    // The reserved values are their names in ASCII, filled up with zeros to 32 bytes and without
    // any hashing.
    ColorProfileHash none = {};
    std::copy_n("None", 4, none.begin());
    ColorProfileHash embedded = {};
    std::copy_n("Embedded", 8, embedded.begin());
    EXPECT_EQ(NoneColorProfileHash, none);
    EXPECT_EQ(EmbeddedColorProfileHash, embedded);
}

TEST(ICCFunctions, RenderingIntentsByExactName)
{
    // The numbers are Little CMS's intent constants. The match is exact in case and spaces, and
    // what does not match gives 0, so a result of 0 does not tell "Perceptual" from an unknown
    // text.
    const std::pair<const char*, unsigned int> cases[] = {
        {"Perceptual", 0},     {"Relative Colorimetric", 1}, {"Saturation", 2}, {"Absolute Colorimetric", 3},
        {"saturation", 0},     {"Relative colorimetric", 0}, {"", 0},           {"Saturation ", 0},
    };
    for (const auto& [text, intent] : cases)
        EXPECT_EQ(Vellora::renderingIntentFromString(QString::fromLatin1(text)), intent) << '"' << text << '"';
}

TEST(ICCFunctions, NullAndUnreadableInputs)
{
    // Filled beforehand, to show that a null profile empties the vector rather than leaving old
    // bytes in it.
    std::vector<unsigned char> bytes = {1, 2, 3};
    Vellora::GetICCProfileData(nullptr, bytes);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(Vellora::CopyICCProfile(nullptr), nullptr);
    // The cast selects the overload that takes a handle. Its result for null differs from that for
    // an empty vector, which is the digest of no bytes.
    EXPECT_EQ(ColorManager::buildColorProfileHash(static_cast<void*>(nullptr)), ColorProfileHash{})
        << "no profile names nothing";

    // Long enough for a header, so length alone is no reason to refuse it; but bytes 36 to 39 read
    // "AAAA" where an ICC profile has the signature "acsp", and Little CMS does not open it.
    const std::vector<unsigned char> garbage(300, 0x41);
    EXPECT_TRUE(Vellora::GetICCProfileName(garbage.data(), garbage.size()).isEmpty());
    EXPECT_TRUE(Vellora::GetICCProfileName(nullptr, 0).isEmpty());
}

TEST(ICCFunctions, LongDescriptionsAreCutAt511Characters)
{
    // Each pair is the length written and the length read back, on both sides of the limit: 511
    // characters survive whole, 512 lose one.
    const std::pair<int, int> cases[] = {{1, 1}, {510, 510}, {511, 511}, {512, 511}, {600, 511}};
    for (const auto& [length, kept] : cases) {
        const QByteArray text(length, 'd');
        // The sRGB profile is only a carrier; its description tag is replaced by the text under
        // test.
        cmsHPROFILE profile = cmsCreate_sRGBProfile();
        cmsMLU* description = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(description, "en", "US", text.constData());
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
        // Little CMS stores its own duplicate of a written tag, so the description can be freed
        // before the profile is serialised.
        cmsMLUfree(description);
        const std::vector<unsigned char> bytes = bytesOf(profile);
        cmsCloseProfile(profile);
        const QString name = Vellora::GetICCProfileName(bytes.data(), bytes.size());
        EXPECT_EQ(name.size(), kept) << length << " characters";
        EXPECT_TRUE(name == QString::fromLatin1(text.left(kept))) << length << " characters";
    }
}

TEST(ICCFunctions, SerialisationRoundTripsRealProfiles)
{
    VELLORA_READ_FIXTURE(profile, VelloraTest::AdobeRGBProfilePath);
    EXPECT_EQ(Vellora::GetICCProfileName(profile.data(), profile.size()), QStringLiteral("Compatible with Adobe RGB (1998)"));

    cmsHPROFILE opened = cmsOpenProfileFromMem(profile.data(), cmsUInt32Number(profile.size()));
    ASSERT_NE(opened, nullptr);
    const std::vector<unsigned char> saved = bytesOf(opened);
    ASSERT_GE(saved.size(), 128u);
    // ICC numbers are big-endian: 00 00 02 30 declares 560 bytes. The first byte is widened before
    // the shift because from 0x80 up it would not fit a 32-bit int.
    const std::size_t declared = (std::size_t(saved[0]) << 24) | (saved[1] << 16) | (saved[2] << 8) | saved[3];
    EXPECT_EQ(saved.size(), declared) << "resized to exactly the profile's size";

    void* copy = Vellora::CopyICCProfile(opened);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, opened);
    cmsCloseProfile(opened); // the copy must not depend on the original
    // One hash comes from a handle and the other from bytes, so this also shows that both
    // overloads agree on the same profile.
    EXPECT_EQ(ColorManager::buildColorProfileHash(copy), ColorManager::buildColorProfileHash(saved));
    cmsCloseProfile(copy);
}

TEST(ICCFunctions, GeneratedProfiles)
{
    struct Case {
        void* (*create)();
        const char* description;
        cmsColorSpaceSignature colorspace;
        double redX, redY; // chromaticity of full red (D50-adapted)
        double greyLuminance; // luminance of RGB 0.5
    };
    // ProPhoto's primaries are D50-based already; sRGB's red is Bradford-adapted to D50.
    const Case cases[] = {
        {&Vellora::CreateProPhotoRGBColorProfile, "ProPhoto RGB", cmsSigRgbData, 0.7347, 0.2653, std::pow(0.5, 1.8)},
        {&Vellora::CreateLinearProPhotoRGBColorProfile, "Linear ProPhoto RGB", cmsSigRgbData, 0.7347, 0.2653, 0.5},
        {&Vellora::Create_sRGBColorProfile, "sRGB built-in", cmsSigRgbData, 0.6485, 0.3309, 0.2140},
        {&Vellora::CreateLinear_sRGBColorProfile, "Linear sRGB", cmsSigRgbData, 0.6485, 0.3309, 0.5},
        {&Vellora::CreateLabColorProfile, "CIELAB D50 built-in", cmsSigLabData, 0, 0, 0},
    };
    for (const Case& c : cases) {
        void* profile = c.create();
        ASSERT_NE(profile, nullptr) << c.description;
        const std::vector<unsigned char> bytes = bytesOf(profile);
        EXPECT_EQ(Vellora::GetICCProfileName(bytes.data(), bytes.size()), QString::fromLatin1(c.description));
        EXPECT_EQ(cmsGetColorSpace(profile), c.colorspace) << c.description;
        // toxyY feeds RGB triples, which a Lab profile cannot take as input.
        if (c.colorspace == cmsSigRgbData) {
            const cmsCIExyY red = toxyY(profile, 1, 0, 0);
            EXPECT_NEAR(red.x, c.redX, 0.002) << c.description;
            EXPECT_NEAR(red.y, c.redY, 0.002) << c.description;
            EXPECT_NEAR(toxyY(profile, 0.5, 0.5, 0.5).Y, c.greyLuminance, 0.004) << c.description;
            const cmsCIExyY white = toxyY(profile, 1, 1, 1);
            EXPECT_NEAR(white.x, 0.3457, 0.001) << c.description << ": D50 white";
        }
        cmsCloseProfile(profile);
    }

    // Generated twice (at different times): the same identity.
    void* first = Vellora::CreateProPhotoRGBColorProfile();
    void* second = Vellora::CreateProPhotoRGBColorProfile();
    EXPECT_EQ(ColorManager::buildColorProfileHash(first), ColorManager::buildColorProfileHash(second));
    cmsCloseProfile(first);
    cmsCloseProfile(second);
}

// Profiles made in code carry a fixed creation date, never the clock's, and
// from version 4 on the ICC profile ID of their bytes (as Little CMS computes
// it), so the same recipe gives the same bytes in every run. Neither changes
// the profile's hash: projects and settings naming a generated profile by
// its hash find it as before.
TEST(ICCFunctions, ProfilesMadeInCodeHaveFixedDatesAndTheirIDs)
{
    // A matrix profile with a D65 white and a plain gamma, dated by Little CMS with the current
    // time. It serves both as input to the sealing and as the undated original.
    const auto madeRGB = []() -> void* {
        const cmsCIExyY white = {0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
        cmsToneCurve* curves[3] = {curve, curve, curve};
        void* profile = cmsCreateRGBProfile(&white, &primaries, curves);
        // The profile keeps duplicates of the curve, which is one object passed three times and so
        // freed once.
        cmsFreeToneCurve(curve);
        return profile;
    };
    struct Case {
        const char* name;
        std::function<void*()> make;     // as the program makes it
        std::function<void*()> original; // the same recipe without a fixed date
        bool hasID;                      // version 4 and later
    };
    // A null original makes an empty function, and the hash comparison is skipped for that row.
    // Where a profile is sealed, only the handle that comes back is closed.
    const Case cases[] = {
        {"ProPhoto RGB", &Vellora::CreateProPhotoRGBColorProfile, nullptr, true},
        {"Linear ProPhoto RGB", &Vellora::CreateLinearProPhotoRGBColorProfile, nullptr, true},
        {"sRGB", &Vellora::Create_sRGBColorProfile, [] { return cmsCreate_sRGBProfile(); }, true},
        {"Linear sRGB", &Vellora::CreateLinear_sRGBColorProfile, nullptr, true},
        {"CIELAB, version 2, sealed", [] { return Vellora::ReproducibleColorProfile(Vellora::CreateLabColorProfile()); },
         &Vellora::CreateLabColorProfile, false},
        {"grey fallback", &Vellora::CreateFallbackGrayColorProfile, nullptr, true},
        {"made by a reader", [&] { return Vellora::ReproducibleColorProfile(madeRGB()); }, madeRGB, true},
    };
    // 2020-01-01 00:00:00, six big-endian 16-bit numbers.
    const std::vector<unsigned char> date = {0x07, 0xE4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        void* profile = c.make();
        ASSERT_NE(profile, nullptr);
        const std::vector<unsigned char> bytes = bytesOf(profile);
        cmsCloseProfile(profile);
        ASSERT_GE(bytes.size(), 128u);
        EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 24, bytes.begin() + 36), date);
        void* again = c.make();
        // Compares whole files, so a difference in any field counts here, also in those the hash
        // ignores.
        EXPECT_EQ(bytesOf(again), bytes) << "made twice";
        cmsCloseProfile(again);

        // Little CMS's own profile ID of the bytes, where the version has one.
        const std::vector<unsigned char> id(bytes.begin() + 84, bytes.begin() + 100);
        cmsHPROFILE reopened = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
        ASSERT_NE(reopened, nullptr);
        // Puts the computed ID into the header of the reopened handle, from where serialising
        // brings it to bytes 84 to 99.
        ASSERT_TRUE(cmsMD5computeID(reopened));
        const std::vector<unsigned char> computed = bytesOf(reopened);
        cmsCloseProfile(reopened);
        ASSERT_EQ(computed.size(), bytes.size());
        if (c.hasID)
            EXPECT_EQ(id, std::vector<unsigned char>(computed.begin() + 84, computed.begin() + 100));
        else
            EXPECT_EQ(id, std::vector<unsigned char>(16, 0)) << "reserved before version 4";

        if (c.original) {
            void* original = c.original();
            // The original carries the clock's date and may lack the ID; the hashes still agree
            // because both fields are among the ignored ones.
            EXPECT_EQ(ColorManager::buildColorProfileHash(original), ColorManager::buildColorProfileHash(bytes));
            cmsCloseProfile(original);
        }
    }
    EXPECT_EQ(Vellora::ReproducibleColorProfile(nullptr), nullptr);

    // The registry's generated profiles, the bytes projects and exports embed, CIELAB's included.
    const Vellora::ColorManager::ColorProfileMap* map = ColorManager::beginUsingColorProfileMap();
    int generated = 0;
    for (const auto& [hash, profile] : *map) {
        // Built-in profiles that have a path are passed over; the ones made in code have none.
        if (profile.type != Vellora::ColorManager::ColorProfile::BuiltIn || !profile.path.isEmpty())
            continue;
        ++generated;
        EXPECT_EQ(std::vector<unsigned char>(profile.data.begin() + 24, profile.data.begin() + 36), date)
            << profile.name.toStdString();
    }
    ColorManager::endUsingColorProfileMap();
    // Without the count, the loop would also pass if it found nothing. Registering another
    // generated profile means raising it.
    EXPECT_EQ(generated, 5);
}
