// The PNG, JPEG and TIFF decoders on files made by independent tools
// (ImageMagick, libvips, libtiff's tools, exiftool) and on a few files put
// together byte by byte where the structure itself is under test.
#include <gtest/gtest.h>

#include <QDir>

#include <lcms2.h>
#include <tiffio.h>

#include <cmath>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/TestEnvironment.h"

using Fixtures::Bytes;
using Fixtures::recordOf;
using Fixtures::temp;
using Fixtures::Samples;
using Vellora::ColorManager;

namespace {

// These are absolute paths of profiles installed on the system, so a machine may not have them.
// Tests that need one read it first and skip when the bytes come back empty; a new use of one of
// these constants needs the same check.
const char* const AdobeRGBFixture = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
const char* const GrayFixture = "/usr/share/color/icc/Gray.icc";
const char* const sRGBFixture = "/usr/share/color/icc/colord/sRGB.icc";
const char* const CMYKFixture = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Uses EXPECT because gtest's ASSERT macros return without a value and so fit only void functions.
// An unreadable file is therefore reported by its path here, and the empty bytes still go on to
// the reader under test.
std::shared_ptr<ResourceEngine::ImageInfo> recordOfFile(const QString& path)
{
    const Bytes bytes = VelloraTest::ReadFileBytes(path);
    EXPECT_FALSE(bytes.empty()) << path.toStdString();
    return recordOf(bytes);
}

// The hash of the built-in sRGB profile is the common yardstick of these tests: a decoded image
// either carries exactly this hash or is expected to differ from it. It is derived from the
// generated profile rather than written down as a constant, so it follows any change to that
// profile.
ColorProfileHash sRGBHash()
{
    return VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
}

// Opens the installed profile from memory and hashes the open handle, the same function the tests
// apply to profiles handed out by the readers. The hash has to be taken before the handle is
// closed. It is returned by value, so nothing is left for the caller to release.
ColorProfileHash hashOfFileProfile(const char* path)
{
    const Bytes bytes = VelloraTest::ReadFileBytes(QString::fromUtf8(path));
    void* profile = cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size()));
    const ColorProfileHash hash = ColorManager::buildColorProfileHash(profile);
    if (profile)
        cmsCloseProfile(profile);
    return hash;
}

// The buffer starts out zeroed, so the result is an empty string if lcms writes nothing. Callers
// must have checked that the profile is not null. The text tells apart profiles a reader built
// itself ("PNG Image RGB", "TIFF Image RGB") from embedded ones.
std::string descriptionOf(void* profile)
{
    char text[256] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof text);
    return text;
}

// Estimates the exponent of the red curve only. The curve returned by cmsReadTag belongs to the
// profile and must not be freed here. A profile without the tag gives -1, which is also lcms's
// answer for a curve that is no pure power, so neither can pass for one of the positive gammas
// expected by the tests.
double redGamma(void* profile)
{
    auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag));
    return curve ? cmsEstimateGamma(curve, 0.01) : -1.0;
}

// Narrows the 16-bit storage of Samples to the bytes that lcms's 8-bit formats expect. It fits
// only pictures whose values end at 255; a larger value would keep just its low byte.
std::vector<unsigned char> bytes8(const Samples& s)
{
    return std::vector<unsigned char>(s.values.begin(), s.values.end());
}

// 8-bit sRGB samples converted into the registered profile `hash`.
std::vector<std::uint16_t> fromSRGB(const Samples& source, const ColorProfileHash& hash)
{
    // The source is a freshly generated sRGB profile and the target a copy from the registry; both
    // handles belong to this function and are closed here. The source picture must have three
    // channels, as its sample count is divided by 3 to get the pixels: 33 x 17 x 3 = 1683 samples
    // are 561 pixels.
    void* from = Vellora::Create_sRGBColorProfile();
    void* to = ColorManager::copyColorProfileByHash(hash);
    EXPECT_TRUE(to);
    const std::vector<unsigned char> raw = bytes8(source);
    std::vector<std::uint16_t> out;
    // An unregistered hash has already been reported by the EXPECT above; the guard then keeps a
    // null target out of the conversion and leaves the result empty.
    if (to) {
        out = VelloraTest::ExactRGBA16(from, TYPE_RGB_8, raw.data(), to, raw.size() / 3);
        cmsCloseProfile(to);
    }
    cmsCloseProfile(from);
    return out;
}

// Converts a PAM picture into `file` with ImageMagick.
bool imageMagick(const Samples& source, const QStringList& options, const QString& file)
{
    // The options stand between input and output, so ImageMagick applies them to the loaded
    // picture before it writes, and the extension of `file` picks the format. Every call
    // overwrites the same source.pam, which is fine because the command has finished with it on
    // return. False means no tool, no PAM or a failed run.
    const QString convert = Fixtures::toolPath("convert");
    const QString pam = temp("source.pam");
    if (convert.isEmpty() || !Fixtures::writePAM(pam, source))
        return false;
    return Fixtures::run(convert, QStringList{pam} + options + QStringList{file});
}

// The same little-endian TIFF with the compression code of its first directory
// changed; the compressed data stays as it was.
Bytes withCompressionCode(Bytes tiff, std::uint16_t code)
{
    // Reads two bytes, low byte first: 0x03 0x01 gives 0x0103. The shift binds tighter than the
    // OR, so no inner parentheses are needed. The lambda refers to the local copy of the file and
    // is first called after the size check below.
    auto at16 = [&](std::size_t i) { return std::uint16_t(tiff[i] | tiff[i + 1] << 8); };
    if (tiff.size() < 8 || tiff[0] != 'I')
        return {};
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory. The top byte is
    // widened before its shift because a value of 0x80 or more shifted by 24 would not fit a
    // signed int.
    const std::size_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | std::size_t(tiff[7]) << 24;
    for (std::size_t entry = 0; entry < at16(directory); ++entry) {
        // A directory is a two-byte entry count followed by entries of 12 bytes, so entry 3 starts
        // 2 + 36 = 38 bytes after the start of the directory.
        const std::size_t at = directory + 2 + entry * 12;
        if (at16(at) == TIFFTAG_COMPRESSION) {
            // Within an entry the tag takes 2 bytes, the type 2 and the count 4, so the value
            // begins at byte 8. A single 16-bit value is stored there directly, low byte first:
            // 32946 is 0x80B2 and becomes 0xB2 0x80.
            tiff[at + 8] = (unsigned char)(code & 0xFF);
            tiff[at + 9] = (unsigned char)(code >> 8);
            return tiff;
        }
    }
    // A directory without a compression entry gives an empty result, as does a header that is too
    // short or not little-endian. The caller asserts that the result is not empty before decoding
    // it.
    return {};
}

} // namespace

// ------------------------------------------------------------------ PNG

TEST(ReadPNG, SampleLayouts)
{
    REQUIRE_TOOL(convert, "convert");
    // Leaving out the optional chunks removes every hint about colour, which is what makes the
    // built-in sRGB profile the expected one below. The colour type is forced in each case because
    // ImageMagick otherwise picks the PNG layout from the picture's content, and the case would no
    // longer test what its name says.
    const QStringList noChunks = {"-define", "png:exclude-chunk=all"};
    const struct {
        const char* name;
        Samples source;
        QStringList options;
    } cases[] = {
        {"8-bit RGB", Fixtures::pattern(7, 5, 3, 255), QStringList{"-define", "png:color-type=2"} + noChunks},
        {"16-bit RGB", Fixtures::pattern(7, 5, 3, 65535),
         QStringList{"-depth", "16", "-define", "png:color-type=2"} + noChunks},
        {"16-bit RGBA", Fixtures::pattern(7, 5, 4, 65535),
         QStringList{"-depth", "16", "-define", "png:color-type=6"} + noChunks},
        {"8-bit RGBA, interlaced", Fixtures::pattern(11, 9, 4, 255),
         QStringList{"-define", "png:color-type=6", "-interlace", "PNG"} + noChunks},
        {"8-bit grey", Fixtures::pattern(7, 5, 1, 255), QStringList{"-define", "png:color-type=0"} + noChunks},
        {"16-bit grey", Fixtures::pattern(7, 5, 1, 65535),
         QStringList{"-depth", "16", "-define", "png:color-type=0"} + noChunks},
        {"8-bit grey-alpha", Fixtures::pattern(7, 5, 2, 255), QStringList{"-define", "png:color-type=4"} + noChunks},
    };
    // Each layout runs the same path: write the picture, decode it, compare size and samples, then
    // check that the hash on the image, the profile handed out and the registry agree. The image
    // is new for each case, so nothing left by an earlier decode can satisfy a check.
    for (const auto& c : cases) {
        const QString file = temp("layout.png");
        ASSERT_TRUE(imageMagick(c.source, c.options, file)) << c.name;
        Vellora::Image image;
        // Starting from null makes the later check meaningful: a non-null pointer can only have
        // been put there by the reader.
        void* profile = nullptr;
        ASSERT_TRUE(ResourceEngine::ReadPNG(recordOfFile(file), image, &profile)) << c.name;
        EXPECT_EQ(image.width, c.source.width) << c.name;
        EXPECT_EQ(image.height, c.source.height) << c.name;
        // The expected picture is the source widened to 16-bit RGBA: 8-bit values are multiplied
        // by 257, grey is repeated in all three colours and a picture without alpha becomes
        // opaque. The comparison is exact, so a reader that rounded or converted anything would
        // fail.
        EXPECT_EQ(Fixtures::pixels(image), c.source.asRGBA16()) << c.name;
        // No colour chunks: the built-in sRGB profile, which the registry knows.
        EXPECT_EQ(image.colorProfileHash, sRGBHash()) << c.name;
        ASSERT_TRUE(profile) << c.name;
        EXPECT_EQ(ColorManager::buildColorProfileHash(profile), image.colorProfileHash) << c.name;
        // The reader hands over ownership of the profile, so the test closes it. The copy taken
        // from the registry next is a handle of its own and is closed separately.
        cmsCloseProfile(profile);
        void* registered = ColorManager::copyColorProfileByHash(image.colorProfileHash);
        EXPECT_TRUE(registered) << c.name;
        if (registered)
            cmsCloseProfile(registered);
    }
}

// Checks two PNG forms against values that do not come from the usual pattern: a grey picture with
// its 16-bit result written out by hand, and a palette picture whose alpha sits in a separate
// chunk.
TEST(ReadPNG, GreyValueAndPaletteAlpha)
{
    REQUIRE_TOOL(convert, "convert");
    Samples grey;
    grey.width = 2;
    grey.height = 1;
    grey.channels = 1;
    grey.values = {128, 255};
    ASSERT_TRUE(imageMagick(grey, {"-define", "png:color-type=0", "-define", "png:exclude-chunk=all"}, temp("g.png")));
    Vellora::Image image;
    ASSERT_TRUE(ResourceEngine::ReadPNG(recordOfFile(temp("g.png")), image, nullptr));
    // 128 becomes 128 x 257 = 32896 and 255 becomes 65535. The eight numbers are two RGBA pixels,
    // with the grey level repeated three times and an opaque alpha added to each.
    EXPECT_EQ(Fixtures::pixels(image), (std::vector<std::uint16_t>{32896, 32896, 32896, 65535, 65535, 65535, 65535, 65535}));

    // Four colours, one of them transparent: a palette with a tRNS chunk.
    Samples palette;
    palette.width = 4;
    palette.height = 2;
    palette.channels = 4;
    // Eight pixels that use only four different RGBA values, few enough for a palette. The second
    // row repeats the colours in another order, so a decoder that mixed up palette indices would
    // not match.
    palette.values = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 10, 20, 30, 0,
                      0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 10, 20, 30, 0};
    const QString file = temp("palette.png");
    // The chunks to drop are named one by one here, unlike in the other tests, so that tRNS stays
    // in the file; it holds the alpha values of the palette entries.
    ASSERT_TRUE(imageMagick(palette, {"-type", "PaletteAlpha", "-define", "png:exclude-chunk=gAMA,cHRM,bKGD,tIME,tEXt,zTXt"}, file));
    const Bytes bytes = VelloraTest::ReadFileBytes(file);
    ASSERT_GT(bytes.size(), 26u);
    // The PNG signature takes 8 bytes, the length and type of the header chunk 8 more, width and
    // height 8 and the bit depth 1, which puts the colour type at byte 25. Type 3 is a palette.
    // Without this check the test could pass on a plain RGBA file.
    ASSERT_EQ(bytes[25], 3) << "ImageMagick wrote no palette";
    ASSERT_TRUE(ResourceEngine::ReadPNG(recordOf(bytes), image, nullptr));
    const std::vector<std::uint16_t> expected = palette.asRGBA16();
    const std::vector<std::uint16_t> decoded = Fixtures::pixels(image);
    ASSERT_EQ(decoded.size(), expected.size());
    // Walks pixel by pixel, four samples at a time. Alpha is compared everywhere, but colour only
    // where the pixel is opaque: the colour stored under a fully transparent pixel cannot be seen,
    // and the writing tool need not keep it.
    for (std::size_t i = 0; i < expected.size(); i += 4) {
        EXPECT_EQ(decoded[i + 3], expected[i + 3]) << "alpha of pixel " << i / 4;
        if (expected[i + 3] == 65535) {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(decoded[i + c], expected[i + c]) << "pixel " << i / 4;
        }
    }
}

// Stores the same samples with different colour chunks and checks which profile the reader derives
// from each, while the decoded samples stay the same in every case. An sRGB chunk leads to the
// built-in profile, otherwise the cHRM chunk leads to one built for the file.
TEST(ReadPNG, ProfileFromColourChunks)
{
    REQUIRE_TOOL(convert, "convert");
    const Samples source = Fixtures::pattern(6, 4, 3, 255);
    const QString plain = temp("plain.png");
    const QString defaults = temp("defaults.png");
    const QString chrmOnly = temp("chrm.png");
    const QString linear = temp("linear.png");
    ASSERT_TRUE(imageMagick(source, {"-define", "png:color-type=2", "-define", "png:exclude-chunk=all"}, plain));
    // ImageMagick's defaults: gAMA 0.45455 and cHRM with the sRGB primaries.
    ASSERT_TRUE(imageMagick(source, {"-define", "png:color-type=2"}, defaults));
    // Excluding gAMA alone leaves cHRM in place, so the profile must be built from primaries
    // without a stated gamma; the expected exponent is then 2.2.
    ASSERT_TRUE(imageMagick(source, {"-define", "png:color-type=2", "-define", "png:exclude-chunk=gAMA"}, chrmOnly));
    // Setting the gamma attribute changes what the file says about its samples and not the samples
    // themselves, which is why the pixel check below can use the same source for this file.
    ASSERT_TRUE(imageMagick(source, {"-define", "png:color-type=2", "-set", "gamma", "1.0"}, linear));

    const ColorProfileHash srgb = sRGBHash();
    // The payload of an sRGB chunk is a single byte, the rendering intent, hence the {0} in the
    // last two cases. The gamma column is the exponent of the profile, the inverse of the number
    // in gAMA: 1 / 0.45455 is about 2.2.
    const struct {
        const char* name;
        Bytes file;
        double gamma; // of the profile built from cHRM; 0 when another profile is expected
        bool isSRGB;
    } cases[] = {
        {"cHRM and gAMA 0.45455", VelloraTest::ReadFileBytes(defaults), 2.2, false},
        {"cHRM without gAMA", VelloraTest::ReadFileBytes(chrmOnly), 2.2, false},
        // A linear file keeps its samples; only the profile says it is linear.
        {"cHRM and gAMA 1.0", VelloraTest::ReadFileBytes(linear), 1.0, false},
        {"sRGB chunk", Fixtures::insertPNGChunk(VelloraTest::ReadFileBytes(plain), "sRGB", {0}), 0, true},
        {"sRGB chunk wins over cHRM", Fixtures::insertPNGChunk(VelloraTest::ReadFileBytes(defaults), "sRGB", {0}), 0, true},
    };
    for (const auto& c : cases) {
        Vellora::Image image;
        void* profile = nullptr;
        ASSERT_TRUE(ResourceEngine::ReadPNG(recordOf(c.file), image, &profile)) << c.name;
        ASSERT_TRUE(profile) << c.name;
        EXPECT_EQ(Fixtures::pixels(image), source.asRGBA16()) << c.name << ": samples are never converted";
        EXPECT_EQ(image.colorProfileHash, ColorManager::buildColorProfileHash(profile)) << c.name;
        // Compares two truth values, so it fails in both directions: when an sRGB chunk does not
        // give the built-in profile, and when a cHRM file does. Even with the sRGB primaries a
        // plain 2.2 power curve is not the sRGB curve, so the hashes have to differ.
        EXPECT_EQ(image.colorProfileHash == srgb, c.isSRGB) << c.name;
        // Zero marks the cases that end in the built-in profile; its curve is no pure power, so
        // there is no exponent to compare.
        if (c.gamma != 0) {
            EXPECT_EQ(descriptionOf(profile), "PNG Image RGB") << c.name;
            EXPECT_NEAR(redGamma(profile), c.gamma, 0.01) << c.name;
            EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData) << c.name;
        }
        cmsCloseProfile(profile);
    }
}

TEST(ReadPNG, GammaSeriesDecodesToOneBrightness)
{
    REQUIRE_TOOL(convert, "convert");
    // One picture in linear light, stored as 8-bit light^g for each file gamma g
    // of the PNG test suite's series, with a gAMA chunk and no other colour chunk.
    const unsigned int width = 64;
    const unsigned int height = 16;
    // A horizontal ramp with a slope of its own for each channel (0.4, 0.6, 0.8) plus a vertical
    // one. Blue passes 1 in the far corner: 63.5 / 64 x 0.8 + 15 / 16 x 0.3 = 1.075. That is why
    // both the stored samples and the reference clip to 1.
    auto light = [&](unsigned int x, unsigned int y, unsigned int c) {
        return (double(x) + 0.5) / width * (0.4 + 0.2 * c) + (double(y) / height) * 0.3;
    };
    // The sRGB transfer curve, with a straight piece near black and a 1 / 2.4 power above it. The
    // input is clipped first so that the reference saturates where the 8-bit samples did.
    auto srgbEncoded = [](double linear) {
        linear = std::min(std::max(linear, 0.0), 1.0);
        return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    };
    const ColorProfileHash srgb = sRGBHash();
    for (const double gamma : {0.35, 0.45, 0.55, 0.7, 1.0, 2.5}) {
        Samples stored;
        stored.width = width;
        stored.height = height;
        stored.channels = 3;
        for (unsigned int y = 0; y < height; ++y)
            for (unsigned int x = 0; x < width; ++x)
                for (unsigned int c = 0; c < 3; ++c)
                    stored.values.push_back(std::uint16_t(std::lround(255 * std::pow(std::min(light(x, y, c), 1.0), gamma))));
        const QString plain = temp("plain.png");
        ASSERT_TRUE(imageMagick(stored, {"-define", "png:color-type=2", "-define", "png:exclude-chunk=all"}, plain));
        // gAMA holds the file gamma times 100000 as a big-endian 32-bit number: 0.45 becomes
        // 45000, or bytes 00 00 AF C8. Rounding instead of truncating keeps a product that lands
        // just below the whole number from losing one.
        const std::uint32_t value = std::uint32_t(std::lround(gamma * 100000));
        const Bytes file = Fixtures::insertPNGChunk(VelloraTest::ReadFileBytes(plain), "gAMA",
                                                    {(unsigned char)(value >> 24), (unsigned char)(value >> 16),
                                                     (unsigned char)(value >> 8), (unsigned char)value});

        // The file's own profile keeps the samples and describes them...
        Vellora::Image image;
        void* profile = nullptr;
        ASSERT_TRUE(ResourceEngine::ReadPNG(recordOf(file), image, &profile)) << gamma;
        ASSERT_TRUE(profile) << gamma;
        EXPECT_EQ(Fixtures::pixels(image), stored.asRGBA16()) << gamma;
        EXPECT_EQ(descriptionOf(profile), "PNG Image RGB") << gamma;
        // The profile decodes what the file encoded, so its exponent is the inverse of the file
        // gamma: 0.45 gives about 2.22 and 2.5 gives 0.4.
        EXPECT_NEAR(redGamma(profile), 1 / gamma, 0.01) << gamma;

        // ...so that in sRGB every file shows the same picture.
        void* to = Vellora::Create_sRGBColorProfile();
        const std::vector<std::uint16_t> inSRGB = VelloraTest::ExactRGBA16(
            profile, TYPE_RGBA_16, Fixtures::pixels(image).data(), to, std::size_t(width) * height);
        cmsCloseProfile(to);
        cmsCloseProfile(profile);
        // The errors are summed with their signs, so rounding up and down cancels out and what
        // remains is a shift in brightness. The sum is divided by 64 x 16 x 3 = 3072 colour
        // samples; alpha is left out.
        double difference = 0;
        for (unsigned int y = 0; y < height; ++y)
            for (unsigned int x = 0; x < width; ++x)
                for (unsigned int c = 0; c < 3; ++c)
                    difference += inSRGB[(std::size_t(y) * width + x) * 4 + c] - 65535 * srgbEncoded(light(x, y, c));
        // Read as sRGB, the series spreads over 30000 units; what is left is the
        // 8-bit quantisation of the darks (most at gamma 2.5).
        EXPECT_LT(std::fabs(difference / (width * height * 3)), 500) << "mean brightness off at file gamma " << gamma;
        // Holds for 0.45 too, the file gamma nearest to sRGB: a gAMA chunk alone must lead to a
        // profile of its own and not be rounded off to the built-in one.
        EXPECT_NE(image.colorProfileHash, srgb) << gamma;
    }
}

// An embedded RGB profile is kept with untouched samples and handed out. An embedded grey profile
// is used up by the decode instead: the image arrives in sRGB and the caller gets no profile.
TEST(ReadPNG, EmbeddedProfileOnlyWhenRGB)
{
    REQUIRE_TOOL(convert, "convert");
    if (VelloraTest::ReadFileBytes(AdobeRGBFixture).empty() || VelloraTest::ReadFileBytes(GrayFixture).empty())
        GTEST_SKIP() << "ICC fixtures are not installed";
    const Samples rgb = Fixtures::pattern(6, 4, 3, 255);
    // The source PAM carries no profile, so -profile only attaches Adobe RGB and converts nothing.
    // The check that the samples are unchanged depends on this.
    ASSERT_TRUE(imageMagick(rgb, {"-define", "png:color-type=2", "-profile", AdobeRGBFixture}, temp("adobe.png")));
    Vellora::Image image;
    void* profile = nullptr;
    ASSERT_TRUE(ResourceEngine::ReadPNG(recordOfFile(temp("adobe.png")), image, &profile));
    EXPECT_EQ(image.colorProfileHash, hashOfFileProfile(AdobeRGBFixture));
    ASSERT_TRUE(profile);
    EXPECT_EQ(descriptionOf(profile), "Compatible with Adobe RGB (1998)");
    cmsCloseProfile(profile);
    EXPECT_EQ(Fixtures::pixels(image), rgb.asRGBA16());

    // A grey profile describes the greys, which are converted through it into
    // sRGB here (ImageReadersColourTest checks how exactly) and handed out to
    // nobody: no RGB picture can carry it.
    const Samples grey = Fixtures::pattern(6, 4, 1, 255);
    ASSERT_TRUE(imageMagick(grey, {"-define", "png:color-type=0", "-define", "png:exclude-chunk=gAMA,cHRM", "-profile", GrayFixture},
                            temp("grey-icc.png")));
    // A cHRM chunk beside the unusable profile does not take its place.
    Bytes chrm;
    // cHRM is eight big-endian 32-bit numbers, each a coordinate times 100000: white x and y, then
    // red, green and blue. 31270 stands for 0.3127 and the whole chunk is 32 bytes long.
    for (std::uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u})
        chrm.insert(chrm.end(), {(unsigned char)(v >> 24), (unsigned char)(v >> 16), (unsigned char)(v >> 8), (unsigned char)v});
    const Bytes greyFile = VelloraTest::ReadFileBytes(temp("grey-icc.png"));
    const struct {
        const char* name;
        Bytes file;
    } greyCases[] = {
        {"grey profile", greyFile},
        {"grey profile beside cHRM", Fixtures::insertPNGChunk(greyFile, "cHRM", chrm)},
    };
    // Filled by the first case and used as the reference for the second, so the order of the cases
    // matters: the file without cHRM has to come first.
    std::vector<std::uint16_t> converted;
    for (const auto& c : greyCases) {
        // The pointer still holds the Adobe RGB handle closed above, or the outcome of the
        // previous case. It has to be null again for the check that nothing is handed out to mean
        // anything.
        profile = nullptr;
        ASSERT_TRUE(ResourceEngine::ReadPNG(recordOf(c.file), image, &profile)) << c.name;
        if (converted.empty())
            converted = Fixtures::pixels(image);
        EXPECT_EQ(Fixtures::pixels(image), converted) << c.name;
        // Shows that the grey profile was really applied. If the reader ignored it and only
        // widened the greys, the result would equal this plain expansion while the sRGB hash would
        // still match.
        EXPECT_NE(Fixtures::pixels(image), grey.asRGBA16()) << c.name;
        EXPECT_EQ(image.colorProfileHash, sRGBHash()) << c.name;
        EXPECT_FALSE(profile) << c.name;
    }
}

// Damages one valid file in several ways and checks that each read fails without a trace: no
// profile handed out, and the caller's image as it was.
TEST(ReadPNG, BrokenFilesFail)
{
    REQUIRE_TOOL(convert, "convert");
    ASSERT_TRUE(imageMagick(Fixtures::pattern(40, 30, 3, 255),
                            {"-define", "png:color-type=2", "-define", "png:exclude-chunk=all"}, temp("ok.png")));
    const Bytes good = VelloraTest::ReadFileBytes(temp("ok.png"));
    auto withSize = [&](std::uint32_t width, std::uint32_t height) { return Fixtures::pngWithSize(good, width, height); };
    Bytes badSignature = good;
    // The second byte of the signature is the letter P; the rest of the file stays valid, so only
    // the signature test can refuse it.
    badSignature[1] = 'Q';
    Bytes badCRC = good;
    // The signature and the header chunk take 8 + 25 = 33 bytes. The next chunk has its length in
    // bytes 33 to 36 and its type in 37 to 40, so this flips the last letter of the type. The
    // chunk's checksum covers its type, so it no longer matches.
    badCRC[40] ^= 0xFF;

    // The cuts follow the layout: 7 bytes is one short of the signature, and 33 bytes ends exactly
    // after the header chunk, with no pixel data at all. The sizes are patched into the header;
    // 70000 x 70000 is 4.9 thousand million pixels, more than 32 bits can count.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"7 bytes", Bytes(good.begin(), good.begin() + 7)},
        {"wrong signature", badSignature},
        {"cut in the pixel data", Bytes(good.begin(), good.begin() + long(good.size() * 2 / 3))},
        {"header only", Bytes(good.begin(), good.begin() + 33)},
        {"corrupt data", badCRC},
        {"70000 x 70000, past the image limit", withSize(70000, 70000)},
        {"1 x 2^29", withSize(1, 1u << 29)},
        {"0 x 30", withSize(0, 30)},
    };
    for (const auto& c : cases) {
        // A small image with a marked first sample shows whether a failing read touched it: both
        // the width of 3 and the 77 have to survive.
        Vellora::Image image(3, 3);
        image.data[0] = 77;
        void* profile = nullptr;
        EXPECT_FALSE(ResourceEngine::ReadPNG(recordOf(c.bytes), image, &profile)) << c.name;
        EXPECT_EQ(profile, nullptr) << c.name;
        EXPECT_EQ(image.width, 3u) << c.name << ": a failed read leaves the image alone";
        EXPECT_EQ(image.data[0], 77) << c.name;
    }
    Vellora::Image image;
    EXPECT_FALSE(ResourceEngine::ReadPNG(nullptr, image, nullptr));
    // The undamaged file opens, here through the path-based import, so the failures above come
    // from the changes made to it and not from the file they started as.
    EXPECT_TRUE(ResourceEngine::ImportPNG(temp("ok.png"), image));
    EXPECT_EQ(image.width, 40u);
}

// ------------------------------------------------------------------ JPEG

namespace {

// The 8-bit RGB samples libvips decodes from a JPEG, as reference.
bool decodeWithVips(const QString& jpeg, Samples& out)
{
    // The old reference is deleted first, since every caller shares its name: if vips failed
    // without writing, a picture left by an earlier call would otherwise be parsed as this one.
    // The conditions run left to right, so the file is read only after a successful run.
    const QString vips = Fixtures::toolPath("vips");
    const QString ppm = temp("reference.ppm");
    QFile::remove(ppm);
    return !vips.isEmpty() && Fixtures::run(vips, {"copy", jpeg, ppm})
        && Fixtures::parseNetpbm(VelloraTest::ReadFileBytes(ppm), out);
}

} // namespace

// Reads one file with three kinds of working profile. Keeping the file's own profile or naming
// sRGB must leave the samples exact, while another profile must convert them, within the tolerance
// of an exact reference conversion.
TEST(ReadJPEG, RGBInItsOwnOrAWorkingProfile)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(vips, "vips");
    const QString file = temp("rgb.jpg");
    ASSERT_TRUE(imageMagick(Fixtures::pattern(33, 17, 3, 255), {"-quality", "85"}, file));
    Samples reference;
    // JPEG loses detail, so the pattern itself cannot be the expected result. The samples another
    // decoder gets from the same file are used instead, and the reader has to match them exactly.
    ASSERT_TRUE(decodeWithVips(file, reference));
    ASSERT_EQ(reference.channels, 3u);

    // Kept in its own (sRGB) profile: the samples are widened exactly.
    Vellora::Image image;
    void* profile = nullptr;
    // The last argument is the working profile. This special hash asks the reader to stay in the
    // file's own profile, so the image gets that profile's hash and the optional pointer receives
    // a handle the test must close.
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(file), image, &profile, EmbeddedColorProfileHash));
    EXPECT_EQ(Fixtures::pixels(image), reference.asRGBA16());
    EXPECT_EQ(image.colorProfileHash, sRGBHash());
    ASSERT_TRUE(profile);
    EXPECT_EQ(ColorManager::buildColorProfileHash(profile), sRGBHash());
    cmsCloseProfile(profile);

    // Converted to another registered profile, and tagged with it.
    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(Vellora::CreateProPhotoRGBColorProfile);
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(file), image, nullptr, prophoto));
    EXPECT_EQ(image.colorProfileHash, prophoto);
    // The decoder converts to the registered copy of the profile.
    EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(image), fromSRGB(reference, prophoto)),
              VelloraTest::ExactUnits);

    // In the registered sRGB working profile, which is the file's own, and with a
    // hash that names no profile (all zero, as ImportJPEG passes), which gives
    // sRGB: the samples are only widened.
    for (const ColorProfileHash& working : {sRGBHash(), ColorProfileHash{}}) {
        ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(file), image, nullptr, working));
        EXPECT_EQ(Fixtures::pixels(image), reference.asRGBA16());
        EXPECT_EQ(image.colorProfileHash, sRGBHash());
    }
}

// Covers the states an embedded profile can be in: whole but stored out of order, incomplete, and
// complete but unreadable. An incomplete one is ignored, whereas a complete one that is no profile
// makes the read fail.
TEST(ReadJPEG, EmbeddedProfiles)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(vips, "vips");
    const Bytes adobeBytes = VelloraTest::ReadFileBytes(AdobeRGBFixture);
    if (adobeBytes.empty())
        GTEST_SKIP() << AdobeRGBFixture << " is not installed";
    const QString plain = temp("plain.jpg");
    // Stripping the file gives a base without any profile, so each segment added below is the only
    // source of one. The compressed data is shared by all the variants, which lets one reference
    // serve them all.
    ASSERT_TRUE(imageMagick(Fixtures::pattern(20, 10, 3, 255), {"-quality", "90", "-strip"}, plain));
    const Bytes plainBytes = VelloraTest::ReadFileBytes(plain);
    Samples reference;
    ASSERT_TRUE(decodeWithVips(plain, reference));
    const std::vector<unsigned char> raw = bytes8(reference);

    // Adobe RGB split over three markers, stored out of order.
    const std::size_t third = adobeBytes.size() / 3;
    const Bytes part1(adobeBytes.begin(), adobeBytes.begin() + long(third));
    const Bytes part2(adobeBytes.begin() + long(third), adobeBytes.begin() + long(2 * third));
    const Bytes part3(adobeBytes.begin() + long(2 * third), adobeBytes.end());
    // Each segment carries its own number and the total. They are stored as 2, 1, 3, so a reader
    // that joined them in file order would get a scrambled profile.
    const Bytes adobe = Fixtures::insertJPEGSegments(
        plainBytes, {Fixtures::iccSegment(2, 3, part2), Fixtures::iccSegment(1, 3, part1), Fixtures::iccSegment(3, 3, part3)});

    Vellora::Image image;
    void* profile = nullptr;
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOf(adobe), image, &profile, EmbeddedColorProfileHash));
    EXPECT_EQ(Fixtures::pixels(image), reference.asRGBA16());
    EXPECT_EQ(image.colorProfileHash, hashOfFileProfile(AdobeRGBFixture));
    ASSERT_TRUE(profile);
    EXPECT_EQ(descriptionOf(profile), "Compatible with Adobe RGB (1998)");
    cmsCloseProfile(profile);

    // Imported: converted from Adobe RGB to sRGB, as the registry holds it.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(temp("adobe.jpg"), adobe));
    ASSERT_TRUE(ResourceEngine::ImportJPEG(temp("adobe.jpg"), image));
    EXPECT_EQ(image.colorProfileHash, sRGBHash());
    // The reference repeats the import by other means: from the installed Adobe RGB file to the
    // registry's sRGB, starting from the samples vips decoded. Both handles are owned here and
    // closed after the comparison.
    void* from = cmsOpenProfileFromMem(adobeBytes.data(), cmsUInt32Number(adobeBytes.size()));
    void* to = ColorManager::copyColorProfileByHash(sRGBHash());
    EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(image),
                                         VelloraTest::ExactRGBA16(from, TYPE_RGB_8, raw.data(), to, raw.size() / 3)),
              VelloraTest::ExactUnits);
    cmsCloseProfile(from);
    cmsCloseProfile(to);

    // Markers 1 and 3 of 3: the profile is dropped and sRGB used.
    const Bytes gap = Fixtures::insertJPEGSegments(plainBytes, {Fixtures::iccSegment(1, 3, part1), Fixtures::iccSegment(3, 3, part3)});
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOf(gap), image, nullptr, EmbeddedColorProfileHash));
    EXPECT_EQ(image.colorProfileHash, sRGBHash());
    EXPECT_EQ(Fixtures::pixels(image), reference.asRGBA16());

    // Complete markers whose bytes are no profile: the read fails.
    const Bytes garbage = Fixtures::insertJPEGSegments(
        plainBytes, {Fixtures::iccSegment(1, 2, Bytes(200, 7)), Fixtures::iccSegment(2, 2, Bytes(100, 9))});
    // Earlier reads left a 20-pixel-wide picture in this variable. Replacing it with a 2 x 2 one
    // makes it visible whether the failing read changes the image.
    image = Vellora::Image(2, 2);
    EXPECT_FALSE(ResourceEngine::ReadJPEG(recordOf(garbage), image, nullptr, EmbeddedColorProfileHash));
    EXPECT_EQ(image.width, 2u);
}

// Neither kind can keep its own profile in an RGB image, so both end up in sRGB even when the
// caller asks for the embedded profile. Grey is compared with an exact conversion, CMYK with the
// colours it was made from.
TEST(ReadJPEG, GreyAndCMYK)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(exiftool, "exiftool");
    if (VelloraTest::ReadFileBytes(sRGBFixture).empty() || VelloraTest::ReadFileBytes(CMYKFixture).empty()
        || VelloraTest::ReadFileBytes(GrayFixture).empty())
        GTEST_SKIP() << "ICC fixtures are not installed";

    // Grey without a profile: opened with the D50 gamma 2.2 grey profile.
    Samples grey;
    grey.width = 8;
    grey.height = 8;
    grey.channels = 1;
    // A single flat level survives JPEG exactly at quality 100: the one 8 x 8 block has only its
    // average to store. Every decoded pixel can therefore be compared with one converted value.
    grey.values.assign(64, 100);
    ASSERT_TRUE(imageMagick(grey, {"-quality", "100", "-strip"}, temp("grey.jpg")));
    Vellora::Image image;
    // An address that is no real profile serves as a marker and is never opened or closed. If the
    // reader wrote to the pointer at all, even null, the comparison after the call would show it;
    // a null start could not tell the difference.
    void* profile = reinterpret_cast<void*>(1);
    void* const untouched = profile;
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(temp("grey.jpg")), image, &profile, EmbeddedColorProfileHash));
    EXPECT_EQ(profile, untouched) << "only RGB files hand out their profile";
    EXPECT_EQ(image.colorProfileHash, sRGBHash());
    // The curve can be freed right after the profile is created because lcms stores a copy of it
    // in the profile.
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    void* greyProfile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    void* srgb = Vellora::Create_sRGBColorProfile();
    const unsigned char level = 100;
    // One pixel is enough, as the whole picture has the same level. The four results, alpha
    // included, are compared with each of the 64 decoded pixels below.
    const std::vector<std::uint16_t> expected = VelloraTest::ExactRGBA16(greyProfile, TYPE_GRAY_8, &level, srgb, 1);
    cmsCloseProfile(greyProfile);
    cmsCloseProfile(srgb);
    for (std::size_t i = 0; i < 64; ++i)
        for (int c = 0; c < 4; ++c)
            ASSERT_LE(std::abs(int(image.data[i * 4 + c]) - int(expected[std::size_t(c)])), VelloraTest::ExactUnits)
                << "pixel " << i;

    // Grey with a grey profile of its own.
    ASSERT_TRUE(imageMagick(grey, {"-quality", "100", "-profile", GrayFixture}, temp("grey-icc.jpg")));
    EXPECT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(temp("grey-icc.jpg")), image, nullptr, ColorProfileHash{}));

    // CMYK (Adobe-style inverted samples) with its profile: decodes to about the
    // colours it was made from. Without the profile it opens too, as sRGB (the
    // plain inverse of its inks, below).
    Samples colours;
    colours.width = 16;
    colours.height = 8;
    colours.channels = 3;
    for (unsigned int i = 0; i < 128; ++i) {
        // The picture is 16 wide, so i % 16 is the column and the colour changes half-way, at
        // column 8. That is a JPEG block boundary, which keeps the two colours in separate blocks.
        const bool left = (i % 16) < 8;
        colours.values.insert(colours.values.end(), {std::uint16_t(left ? 200 : 30), std::uint16_t(left ? 40 : 90),
                                                     std::uint16_t(left ? 50 : 180)});
    }
    // The first -profile declares the untagged samples to be sRGB, the second converts them to
    // CMYK and embeds that profile. Swapping the two would declare RGB samples to be CMYK.
    ASSERT_TRUE(imageMagick(colours, {"-profile", sRGBFixture, "-profile", CMYKFixture, "-quality", "100"}, temp("cmyk.jpg")));
    const Bytes cmyk = VelloraTest::ReadFileBytes(temp("cmyk.jpg"));
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOf(cmyk), image, nullptr, ColorProfileHash{}));
    ASSERT_EQ(image.width, 16u);
    // Samples one pixel well inside each half, at columns 2 and 12 of row 4, away from the edge
    // between the colours.
    const unsigned short* left = image.data + image.pixelOffset(2, 4);
    const unsigned short* right = image.data + image.pixelOffset(12, 4);
    // 20 steps of 8 bits, or 5140 units. The colours went through the CMYK profile and back as
    // well as through JPEG, so only a rough match can be asked for; uninverted inks would still be
    // far outside.
    const int tolerance = 20 * 257;
    EXPECT_NEAR(left[0], 200 * 257, tolerance);
    EXPECT_NEAR(left[1], 40 * 257, tolerance);
    EXPECT_NEAR(left[2], 50 * 257, tolerance);
    EXPECT_NEAR(right[0], 30 * 257, tolerance);
    EXPECT_NEAR(right[1], 90 * 257, tolerance);
    EXPECT_NEAR(right[2], 180 * 257, tolerance);
    EXPECT_EQ(left[3], 65535);

    // Removes only the profile and leaves the compressed data alone, so the same inks are read
    // again, now without a description. The option -overwrite_original keeps exiftool from leaving
    // a backup copy beside the file.
    ASSERT_TRUE(Fixtures::run(exiftool, {"-q", "-overwrite_original", "-icc_profile:all=", temp("cmyk.jpg")}));
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(temp("cmyk.jpg")), image, nullptr, ColorProfileHash{}));
    EXPECT_EQ(image.colorProfileHash, sRGBHash());
}

// A CMYK JPEG without a profile opens: its inks become sRGB by the plain
// inverse red = (1 - C)(1 - K), green = (1 - M)(1 - K), blue = (1 - Y)(1 - K),
// as ImageMagick decodes them. Files with Adobe's marker store 1 - ink, as
// YCCK (ImageMagick's own files) or plain CMYK; a file without the marker
// stores the inks themselves, as the same file with a profile is read.
// ImageMagick inverts every CMYK JPEG as if it were Adobe's, so for that one
// its inks are negated back before its conversion. Both decoders take the same
// samples from libjpeg with its default IDCT and round the same product once:
// at most 1 unit of 65535 apart.
TEST(ReadJPEG, CMYKWithoutAProfileOpensAsImageMagickDecodesIt)
{
    REQUIRE_TOOL(convert, "convert");
    // The size of ImageMagick's built-in rose picture. The raw ink dump carries no size of its
    // own, so its length is checked against 70 x 46 x 4 = 12880 bytes before it is used to write
    // the two JPEGs.
    const unsigned int width = 70, height = 46;
    QByteArray inks;
    ASSERT_TRUE(Fixtures::run(convert, {"rose:", "-colorspace", "CMYK", "-depth", "8", "cmyk:-"}, &inks));
    ASSERT_EQ(inks.size(), int(width * height * 4));
    const Bytes inkBytes(inks.begin(), inks.end());
    ASSERT_TRUE(Fixtures::run(convert, {"rose:", "-colorspace", "CMYK", "-strip", temp("ycck.jpg")}));
    // The same inks are written twice and only the last argument, whether the file has Adobe's
    // marker, differs. The marker decides how the stored values are to be read.
    ASSERT_TRUE(Fixtures::writeCMYKJPEG(temp("adobe.jpg"), inkBytes, width, height, true));
    ASSERT_TRUE(Fixtures::writeCMYKJPEG(temp("plain.jpg"), inkBytes, width, height, false));

    const struct {
        const char* name;
        QString file;
        QStringList beforeConversion;
    } cases[] = {
        {"Adobe YCCK", temp("ycck.jpg"), {}},
        {"Adobe CMYK", temp("adobe.jpg"), {}},
        {"CMYK without Adobe's marker", temp("plain.jpg"), {"-channel", "CMYK", "-negate", "+channel"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Samples reference;
        ASSERT_TRUE(Fixtures::decodeAsSRGBWithImageMagick(c.file, reference, c.beforeConversion));
        ASSERT_EQ(reference.channels, 3u);
        // As the store validates a file: with its own profile kept where it has one.
        Vellora::Image image;
        // A marker address again: these files have no profile, so the pointer must come back as it
        // was, although the caller asked for the embedded one.
        void* profile = reinterpret_cast<void*>(1);
        void* const untouched = profile;
        ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(c.file), image, &profile, EmbeddedColorProfileHash));
        EXPECT_EQ(profile, untouched) << "no profile of its own to hand out";
        EXPECT_EQ(image.colorProfileHash, sRGBHash());
        EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(image), reference.asRGBA16()), 1);
    }

    // Into another working profile: that picture converted exactly and
    // tagged; unconverted sRGB would be thousands of units off.
    VELLORA_READ_FIXTURE(adobe, AdobeRGBFixture);
    ColorProfileHash adobeHash = {};
    // A working profile is named by its hash, so Adobe RGB has to be in the registry before the
    // reader can be asked for it. The call also supplies the hash used below.
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::User, &adobeHash));
    Vellora::Image srgb, converted;
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(temp("ycck.jpg")), srgb, nullptr, ColorProfileHash{}));
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(temp("ycck.jpg")), converted, nullptr, adobeHash));
    EXPECT_EQ(converted.colorProfileHash, adobeHash);
    void* from = ColorManager::copyColorProfileByHash(sRGBHash());
    void* to = ColorManager::copyColorProfileByHash(adobeHash);
    // The expected picture starts from the reader's own sRGB result, which the loop above has
    // already compared with ImageMagick. This part therefore tests only the extra step into the
    // working profile.
    const std::vector<std::uint16_t> expected =
        VelloraTest::ExactRGBA16(from, TYPE_RGBA_16, srgb.data, to, std::size_t(width) * height);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(converted), expected), VelloraTest::ExactUnits);
}

// Decodes three CMYK files under three working profiles that all end in sRGB, and compares each of
// the nine results with a conversion by a separate tool. All have to agree within one unit.
TEST(ReadJPEG, CMYKAgreesWithAnExactConversionWhateverTheWorkingProfile)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(vips, "vips");
    REQUIRE_TOOL(tificc, "tificc");
    if (VelloraTest::ReadFileBytes(CMYKFixture).empty())
        GTEST_SKIP() << CMYKFixture << " is not installed";
    // Every corner of the CMYK cube (where precalculated grids go wrong) and a
    // spread of other colours, in a JPEG and in 8- and 16-bit TIFFs.
    const unsigned int width = 16;
    const unsigned int height = 8;
    auto cmyk = [&](unsigned int maxval) {
        Samples s;
        s.width = width;
        s.height = height;
        s.channels = 4;
        s.maxval = maxval;
        // The first row holds the 16 corners, one bit of i per ink: i = 5 gives full C and Y
        // without M and K. Later pixels spread by a different step per ink: i = 16 gives 592 % 256
        // = 80 for C and 1467 % 256 = 187 for M. At 16 bits the remainder changes nothing, as the
        // largest value is 127 x 199 + 33 = 25306.
        for (unsigned int i = 0; i < width * height; ++i)
            for (unsigned int c = 0; c < 4; ++c)
                s.values.push_back(std::uint16_t(i < 16 ? ((i >> c) & 1) * maxval : (i * (37 + 54 * c) + 11 * c) % (maxval + 1)));
        return s;
    };
    // Writes a PAM whose tuple type is CMYK, so ImageMagick takes the four channels as inks and
    // not as RGB with alpha. Samples above 8 bits go out high byte first, as the format demands.
    auto writeCMYK = [](const QString& path, const Samples& s) {
        const std::string header = "P7\nWIDTH " + std::to_string(s.width) + "\nHEIGHT " + std::to_string(s.height)
            + "\nDEPTH 4\nMAXVAL " + std::to_string(s.maxval) + "\nTUPLTYPE CMYK\nENDHDR\n";
        Bytes bytes(header.begin(), header.end());
        for (std::uint16_t v : s.values) {
            if (s.maxval > 255)
                bytes.push_back((unsigned char)(v >> 8));
            bytes.push_back((unsigned char)v);
        }
        return VelloraTest::WriteFileBytes(path, bytes);
    };
    ASSERT_TRUE(writeCMYK(temp("cmyk8.pam"), cmyk(255)));
    ASSERT_TRUE(writeCMYK(temp("cmyk16.pam"), cmyk(65535)));
    ASSERT_TRUE(Fixtures::run(convert, {temp("cmyk8.pam"), "-profile", CMYKFixture, "-quality", "100", temp("cmyk.jpg")}));
    ASSERT_TRUE(Fixtures::run(convert, {temp("cmyk8.pam"), "-profile", CMYKFixture, "-depth", "8", "-compress", "none",
                                        temp("cmyk8-file.tif")}));
    ASSERT_TRUE(Fixtures::run(convert, {temp("cmyk16.pam"), "-profile", CMYKFixture, "-depth", "16", "-compress", "none",
                                        temp("cmyk16.tif")}));
    // The JPEG's own CMYK samples, as libjpeg decodes them, for the reference.
    ASSERT_TRUE(Fixtures::run(vips, {"copy", temp("cmyk.jpg"), temp("cmyk8.tif")}));

    // The reference tool reads TIFF, so the JPEG is paired with the TIFF that vips made from its
    // decoded inks, while the two TIFF files serve as their own samples. This keeps JPEG loss out
    // of the comparison.
    const struct {
        const char* name;
        QString file;
        QString samples;
        bool jpeg;
    } files[] = {
        {"8-bit CMYK JPEG", temp("cmyk.jpg"), temp("cmyk8.tif"), true},
        {"8-bit CMYK TIFF", temp("cmyk8-file.tif"), temp("cmyk8-file.tif"), false},
        {"16-bit CMYK TIFF", temp("cmyk16.tif"), temp("cmyk16.tif"), false},
    };
    // The store validates with the file's own profile kept (refused for CMYK,
    // so sRGB), and decodes with the working profile, here the registered sRGB:
    // one picture, one result.
    const struct {
        const char* name;
        ColorProfileHash hash;
    } workingProfiles[] = {
        {"own profile", EmbeddedColorProfileHash},
        {"registered sRGB", sRGBHash()},
        {"no profile", ColorProfileHash{}},
    };
    // Little CMS's own tool without precalculation into sRGB as the registry
    // holds it (the profile the decoded image's hash names): the exact conversion.
    const QString sRGB = temp("sRGB.icc");
    // Writes out the registry's own bytes, so that the tool converts to exactly the profile the
    // reader uses. A profile from elsewhere with the same name could differ by a few units and
    // break the tight limit.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(sRGB, ColorManager::copyColorProfileDataByHash(sRGBHash())));
    for (const auto& f : files) {
        const QString exact = temp("exact.tif");
        // The output name is shared by the three files. Removing it first makes sure the reference
        // that is read belongs to this run.
        QFile::remove(exact);
        // The options are -c0 for no precalculated tables, -w16 for 16-bit output, -t0 for the
        // perceptual intent and -o for the target profile. No source profile is named, so the one
        // embedded in the file applies.
        ASSERT_TRUE(Fixtures::run(tificc, {"-c0", "-w16", "-t0", "-o" + sRGB, f.samples, exact})) << f.name;
        const std::vector<std::uint16_t> reference = VelloraTest::ReadRGB16Tiff(exact, width, height);
        ASSERT_EQ(reference.size(), std::size_t(width) * height * 3) << f.name;

        for (const auto& working : workingProfiles) {
            SCOPED_TRACE(std::string(f.name) + ", " + working.name);
            Vellora::Image image;
            const auto record = recordOfFile(f.file);
            ASSERT_TRUE(f.jpeg ? ResourceEngine::ReadJPEG(record, image, nullptr, working.hash)
                               : ResourceEngine::ReadTIFF(record, image, nullptr, working.hash));
            ASSERT_EQ(image.width, width);
            EXPECT_EQ(image.colorProfileHash, sRGBHash());
            // The image has four samples per pixel and the reference three, hence the two strides.
            // Only colour is compared, and the largest difference is reported once instead of one
            // failure per sample.
            int worst = 0;
            for (std::size_t i = 0; i < std::size_t(width) * height; ++i)
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(image.data[i * 4 + k]) - int(reference[i * 3 + k])));
            EXPECT_LE(worst, 1);
        }
    }
}

// Rotations by EXIF values 3, 6 and 8 are applied to the pixels, while mirrored orientations are
// left as stored. Both byte orders of the EXIF block occur, and the position of the red corner
// together with the size shows what was done.
TEST(ReadJPEG, ExifOrientation)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(exiftool, "exiftool");
    // 400 x 300, red top-left quarter on grey.
    Samples source;
    source.width = 400;
    source.height = 300;
    source.channels = 3;
    for (unsigned int y = 0; y < 300; ++y)
        for (unsigned int x = 0; x < 400; ++x) {
            // The red area is a quarter of each side, 100 x 75 pixels. Being in one corner only,
            // it lands in a different corner for each rotation.
            const bool red = x < 100 && y < 75;
            source.values.insert(source.values.end(), {std::uint16_t(red ? 255 : 128), std::uint16_t(red ? 0 : 128),
                                                       std::uint16_t(red ? 0 : 128)});
        }
    // For value 6 a pixel (x, y) moves to (299 - y, x), so the red corner covers columns 225 to
    // 299 and rows 0 to 99, and (250, 50) lies inside. Value 8 maps to (y, 399 - x), which puts it
    // at rows 300 to 399. For value 5 the corner would stay top left, so there the unchanged size
    // is what proves it was not turned.
    const struct {
        const char* name;
        const char* order;
        const char* value;
        unsigned int width;
        unsigned int height;
        int redX; // a pixel inside the turned red corner
        int redY;
    } cases[] = {
        {"6, little-endian EXIF", "II", "6", 300, 400, 250, 50},
        {"6, big-endian EXIF", "MM", "6", 300, 400, 250, 50},
        {"8", "II", "8", 300, 400, 50, 350},
        {"3", "MM", "3", 400, 300, 350, 250},
        {"1", "II", "1", 400, 300, 50, 50},
        {"2 (mirror) is not turned", "II", "2", 400, 300, 50, 50},
        {"5 (transpose) is not turned", "MM", "5", 400, 300, 50, 50},
    };
    for (const auto& c : cases) {
        const QString file = temp("oriented.jpg");
        QFile::remove(file);
        ASSERT_TRUE(imageMagick(source, {"-strip", "-quality", "95"}, file)) << c.name;
        // The # after the tag name makes exiftool take the plain number rather than a description.
        // The byte order is set in the same call, as it applies to the EXIF block being created.
        ASSERT_TRUE(Fixtures::run(exiftool, {"-q", "-overwrite_original", QStringLiteral("-ExifByteOrder=") + c.order,
                                             QStringLiteral("-Orientation#=") + c.value, file}))
            << c.name;
        Vellora::Image image;
        ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(file), image, nullptr, EmbeddedColorProfileHash)) << c.name;
        EXPECT_EQ(image.width, c.width) << c.name;
        EXPECT_EQ(image.height, c.height) << c.name;
        ASSERT_TRUE(image.data);
        const unsigned short* pixel = image.data + image.pixelOffset(unsigned(c.redX), unsigned(c.redY));
        // The grey background decodes to about 128 x 257 = 32896 in each channel, so these limits
        // separate red from it with room for JPEG loss on both sides.
        EXPECT_GT(pixel[0], 60000) << c.name;
        EXPECT_LT(pixel[1], 5000) << c.name;
        EXPECT_EQ(image.colorProfileHash, sRGBHash()) << c.name;
    }
}

TEST(ReadJPEG, BrokenFilesFail)
{
    REQUIRE_TOOL(convert, "convert");
    ASSERT_TRUE(imageMagick(Fixtures::pattern(64, 48, 3, 255), {"-quality", "80"}, temp("ok.jpg")));
    const Bytes good = VelloraTest::ReadFileBytes(temp("ok.jpg"));
    // The cuts stop before any pixel data: 2 bytes hold just the start marker, and 30 bytes end
    // inside the header segments. Files that break off later are the subject of the next test.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"empty", {}},
        {"not a JPEG", Bytes(100, 0x42)},
        {"SOI only", Bytes(good.begin(), good.begin() + 2)},
        {"header cut", Bytes(good.begin(), good.begin() + 30)},
    };
    for (const auto& c : cases) {
        Vellora::Image image(2, 2);
        EXPECT_FALSE(ResourceEngine::ReadJPEG(recordOf(c.bytes), image, nullptr, EmbeddedColorProfileHash)) << c.name;
        EXPECT_EQ(image.width, 2u) << c.name;
    }
}

// A file is accepted when all its pixel data is there, even without the end marker, and refused
// when data is lacking, even with one. The marker alone must not decide.
TEST(ReadJPEG, DataEndingBeforeThePixelsIsRefused)
{
    REQUIRE_TOOL(convert, "convert");
    ASSERT_TRUE(imageMagick(Fixtures::pattern(64, 48, 3, 255), {"-quality", "80"}, temp("sequential.jpg")));
    ASSERT_TRUE(imageMagick(Fixtures::pattern(64, 48, 3, 255), {"-quality", "80", "-interlace", "JPEG"},
                            temp("progressive.jpg")));
    const Bytes sequential = VelloraTest::ReadFileBytes(temp("sequential.jpg"));
    const Bytes progressive = VelloraTest::ReadFileBytes(temp("progressive.jpg"));
    // Makes sure the files are long enough for the cuts below to mean something; subtracting 40
    // from a smaller unsigned size would wrap around.
    ASSERT_GT(sequential.size(), 1000u);
    ASSERT_GT(progressive.size(), 1000u);
    auto cut = [](const Bytes& jpeg, std::size_t size) { return Bytes(jpeg.begin(), jpeg.begin() + long(size)); };
    // Appends the two bytes of JPEG's end marker, so that a truncated file looks properly
    // finished. Cutting the last two bytes of the whole file is the opposite case.
    auto withEnd = [](Bytes jpeg) {
        jpeg.insert(jpeg.end(), {0xFF, 0xD9});
        return jpeg;
    };
    // libjpeg would pad what is missing and carry on; the picture would not be the file's.
    const struct {
        const char* name;
        Bytes bytes;
        bool accepted;
    } cases[] = {
        {"whole sequential file", sequential, true},
        {"whole progressive file", progressive, true},
        {"only the end marker missing", cut(sequential, sequential.size() - 2), true},
        {"sequential, cut in the pixel data", cut(sequential, sequential.size() / 2), false},
        {"sequential, cut and an end marker appended", withEnd(cut(sequential, sequential.size() / 2)), false},
        {"progressive, cut in a later scan", cut(progressive, progressive.size() - 40), false},
        {"progressive, cut in the first scan", cut(progressive, progressive.size() / 4), false},
    };
    for (const auto& c : cases) {
        Vellora::Image image(2, 2);
        EXPECT_EQ(ResourceEngine::ReadJPEG(recordOf(c.bytes), image, nullptr, EmbeddedColorProfileHash), c.accepted)
            << c.name;
        // 64 is the width of the decoded picture and 2 that of the image passed in, so a refused
        // file must also leave the caller's image untouched.
        EXPECT_EQ(image.width, c.accepted ? 64u : 2u) << c.name;
    }
}

// Checks that decoding in strips leaves no seams, with and without a conversion, and that a
// failure far down the picture still changes nothing in the caller's image.
TEST(ReadJPEG, TallPicturesDecodeWholeOrNotAtAll)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(vips, "vips");
    // Tall enough that rows are decoded and converted in several strips.
    const QString file = temp("tall.jpg");
    ASSERT_TRUE(imageMagick(Fixtures::pattern(45, 700, 3, 255), {"-quality", "85"}, file));
    Samples reference;
    ASSERT_TRUE(decodeWithVips(file, reference));
    Vellora::Image image;
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(file), image, nullptr, EmbeddedColorProfileHash));
    EXPECT_EQ(Fixtures::pixels(image), reference.asRGBA16());

    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(Vellora::CreateProPhotoRGBColorProfile);
    ASSERT_TRUE(ResourceEngine::ReadJPEG(recordOfFile(file), image, nullptr, prophoto));
    EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(image), fromSRGB(reference, prophoto)),
              VelloraTest::ExactUnits);

    // Data ending in a later strip leaves the image alone.
    const Bytes whole = VelloraTest::ReadFileBytes(file);
    // At these lengths many rows can be decoded before the data runs out. The 2 x 2 image must
    // survive all the same, so rows already decoded may not show up in it.
    for (double share : {0.5, 0.9}) {
        Vellora::Image kept(2, 2);
        EXPECT_FALSE(ResourceEngine::ReadJPEG(recordOf(Bytes(whole.begin(), whole.begin() + long(whole.size() * share))),
                                              kept, nullptr, EmbeddedColorProfileHash))
            << share;
        EXPECT_EQ(kept.width, 2u) << share;
    }
}

// ------------------------------------------------------------------ TIFF

TEST(ReadTIFF, LayoutsAndCompressionsDecodeAlike)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(tiffcp, "tiffcp");
    // Odd sizes, so that tiles overhang the right and bottom edges.
    const Samples source = Fixtures::pattern(37, 21, 4, 65535);
    const QString base = temp("base.tif");
    // The alpha kind is named outright because the samples are expected back unchanged; associated
    // alpha would be divided out on reading and could not match exactly.
    ASSERT_TRUE(imageMagick(source, {"-depth", "16", "-define", "tiff:alpha=unassociated", "-compress", "none"}, base));

    // Kept in the file's own profile (built from its chromaticities): exact samples,
    // unassociated alpha kept.
    Vellora::Image reference;
    void* profile = nullptr;
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOfFile(base), reference, &profile, EmbeddedColorProfileHash));
    EXPECT_EQ(Fixtures::pixels(reference), source.asRGBA16());
    ASSERT_TRUE(profile);
    EXPECT_EQ(descriptionOf(profile), "TIFF Image RGB");
    EXPECT_EQ(reference.colorProfileHash, ColorManager::buildColorProfileHash(profile));
    cmsCloseProfile(profile);

    // tiffcp cannot split 16-bit samples into planes; ImageMagick can.
    const QString planar = temp("planar.tif");
    ASSERT_TRUE(imageMagick(source, {"-depth", "16", "-define", "tiff:alpha=unassociated", "-compress", "none",
                                     "-interlace", "Plane"},
                            planar));
    // Every variant holds the same picture in another storage form, so all of them are compared
    // with the one source. Each starts from a file made by ImageMagick and is rewritten by tiffcp.
    const struct {
        const char* name;
        QString from;
        QStringList options;
    } cases[] = {
        {"LZW", base, {"-c", "lzw"}},
        {"Deflate", base, {"-c", "zip"}},
        {"PackBits", base, {"-c", "packbits"}},
        {"strips of 4 rows", base, {"-r", "4"}},
        {"tiles of 16 x 16", base, {"-t", "-w", "16", "-l", "16"}},
        {"big-endian", base, {"-B"}},
        {"separate planes", planar, {}},
        {"separate planes, strips of 5 rows", planar, {"-r", "5"}},
    };
    for (const auto& c : cases) {
        const QString file = temp("variant.tif");
        QFile::remove(file);
        ASSERT_TRUE(Fixtures::run(tiffcp, c.options + QStringList{c.from, file})) << c.name;
        Vellora::Image image;
        ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOfFile(file), image, nullptr, EmbeddedColorProfileHash)) << c.name;
        EXPECT_EQ(Fixtures::pixels(image), source.asRGBA16()) << c.name;
    }
    // tiffcp writes Deflate as code 8 (the case above); older writers, ours
    // among them, wrote the same data under 32946.
    ASSERT_TRUE(Fixtures::run(tiffcp, {"-c", "zip", base, temp("code8.tif")}));
    // Changes the two bytes of the compression code and nothing else, so the file differs from the
    // one tiffcp wrote only in how its data is named. The empty check catches a file in which no
    // such entry was found.
    const Bytes legacy = withCompressionCode(VelloraTest::ReadFileBytes(temp("code8.tif")), COMPRESSION_DEFLATE);
    ASSERT_FALSE(legacy.empty());
    Vellora::Image legacyImage;
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(legacy), legacyImage, nullptr, EmbeddedColorProfileHash));
    EXPECT_EQ(Fixtures::pixels(legacyImage), source.asRGBA16());

    // Nor can it tile separate 16-bit planes correctly; ImageMagick again.
    ASSERT_TRUE(imageMagick(source, {"-depth", "16", "-define", "tiff:alpha=unassociated", "-compress", "lzw",
                                     "-interlace", "Plane", "-define", "tiff:tile-geometry=16x16"},
                            temp("planar-tiles.tif")));
    Vellora::Image tiled;
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOfFile(temp("planar-tiles.tif")), tiled, nullptr, EmbeddedColorProfileHash));
    EXPECT_EQ(Fixtures::pixels(tiled), source.asRGBA16());

    // 8-bit and float samples of the same picture.
    const Samples eight = Fixtures::pattern(37, 21, 4, 255);
    ASSERT_TRUE(imageMagick(eight, {"-depth", "8", "-define", "tiff:alpha=unassociated"}, temp("eight.tif")));
    Vellora::Image image;
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOfFile(temp("eight.tif")), image, nullptr, EmbeddedColorProfileHash));
    EXPECT_EQ(Fixtures::pixels(image), eight.asRGBA16());

    // Float samples 0 ... 1 (values outside are clipped, NaN counts as 0).
    const std::vector<float> floats = {0.0f, 0.25f, 1.0f, 0.5f, 2.0f, -1.0f, 0.125f, std::nanf("")};
    Bytes floatBytes(floats.size() * 4);
    std::memcpy(floatBytes.data(), floats.data(), floatBytes.size());
    // Each entry is a tag number, a field type (3 is a 16-bit number) and its values. Here they
    // are bits per sample, photometric 2 for RGB, samples per pixel, extra sample 2 for
    // unassociated alpha and sample format 3 for floating point.
    const Bytes floatFile = Fixtures::buildTIFF(
        2, 1, {{258, 3, {32, 32, 32, 32}}, {262, 3, {2}}, {277, 3, {4}}, {338, 3, {2}}, {339, 3, {3, 3, 3, 3}}},
        floatBytes);
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(floatFile), image, nullptr, EmbeddedColorProfileHash));
    EXPECT_EQ(Fixtures::pixels(image), (std::vector<std::uint16_t>{0, 16384, 65535, 32768, 65535, 0, 8192, 0}));
}

TEST(ReadTIFF, SamplesAlreadyInTheWorkingProfileAreKeptExactly)
{
    // Neither profile nor chromaticities: the file counts as sRGB, the working
    // profile too, so the samples need no transform and must come out unchanged.
    const std::vector<std::uint16_t> samples = {0, 1, 2, 257, 32768, 65534, 65535, 12345, 54321};
    Bytes strip(samples.size() * 2);
    std::memcpy(strip.data(), samples.data(), strip.size());
    const Bytes file = Fixtures::buildTIFF(3, 1, {{258, 3, {16, 16, 16}}, {262, 3, {2}}, {277, 3, {3}}}, strip);
    Vellora::Image image;
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(file), image, nullptr, sRGBHash()));
    EXPECT_EQ(image.colorProfileHash, sRGBHash());
    EXPECT_EQ(Fixtures::pixels(image),
              (std::vector<std::uint16_t>{0, 1, 2, 65535, 257, 32768, 65534, 65535, 65535, 12345, 54321, 65535}));
}

TEST(ReadTIFF, AlphaOfExtraSamples)
{
    // Builds a one-row RGBA file from its samples, so the width is the sample count divided by 4.
    // The first argument is the kind of the fourth sample: 0 unspecified, 1 associated alpha, 2
    // unassociated.
    auto rgba = [](std::uint16_t extraType, std::vector<std::uint16_t> samples) {
        std::vector<Fixtures::TiffTag> tags = {{258, 3, {16, 16, 16, 16}}, {262, 3, {2}}, {277, 3, {4}}};
        if (extraType != 99)
            tags.push_back({338, 3, {extraType}});
        return Fixtures::buildTIFF(std::uint32_t(samples.size() / 4), 1, tags, Fixtures::littleEndian16(samples));
    };
    // In the associated case 16384 x 65535 / 32768 = 32767.5 rounds up to 32768 and 8192 gives
    // 16384. Its second pixel has alpha 0, where no division is possible, and becomes all zero
    // although colours are stored.
    const struct {
        const char* name;
        Bytes file;
        std::vector<std::uint16_t> expected;
    } cases[] = {
        {"unassociated alpha kept", rgba(2, {1000, 2000, 3000, 1234}), {1000, 2000, 3000, 1234}},
        // 16384 / (32768 / 65535) lies half-way between 32767 and 32768.
        {"associated alpha divided out", rgba(1, {16384, 8192, 0, 32768, 500, 600, 700, 0}),
         {32768, 16384, 0, 32768, 0, 0, 0, 0}},
        {"unspecified extra sample: opaque", rgba(0, {1000, 2000, 3000, 1234}), {1000, 2000, 3000, 65535}},
    };
    for (const auto& c : cases) {
        Vellora::Image image;
        // No profile, no chromaticities: sRGB, which converts to itself exactly.
        ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(c.file), image, nullptr, EmbeddedColorProfileHash)) << c.name;
        EXPECT_EQ(Fixtures::pixels(image), c.expected) << c.name;
        EXPECT_EQ(image.colorProfileHash, sRGBHash()) << c.name;
    }
}

TEST(ReadTIFF, GreyAndCMYK)
{
    REQUIRE_TOOL(convert, "convert");
    // Grey, 0 black and 0 white: both give the D50 gamma 2.2 grey profile's colours.
    const std::vector<std::uint16_t> levels = {0, 1000, 40000, 65535};
    Bytes blackIsZero = Fixtures::littleEndian16(levels);
    std::vector<std::uint16_t> invertedLevels;
    for (std::uint16_t v : levels)
        invertedLevels.push_back(std::uint16_t(65535 - v));
    const Bytes whiteIsZero = Fixtures::littleEndian16(invertedLevels);
    Vellora::Image black;
    Vellora::Image white;
    // A marker address that is never used as a profile; it has to come back unchanged, since a
    // grey file hands nothing out.
    void* profile = reinterpret_cast<void*>(1);
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(Fixtures::buildTIFF(4, 1, {{258, 3, {16}}, {262, 3, {1}}}, blackIsZero)),
                                         black, &profile, ColorProfileHash{}));
    EXPECT_EQ(profile, reinterpret_cast<void*>(1)) << "grey files hand out no profile";
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(Fixtures::buildTIFF(4, 1, {{258, 3, {16}}, {262, 3, {0}}}, whiteIsZero)),
                                         white, nullptr, ColorProfileHash{}));
    EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(black), Fixtures::pixels(white)), 1);
    // Four samples per pixel: index 0 is the black first pixel, 12 the red of the white last one,
    // and 4 and 5 are red and green of the second, which must be equal for a neutral grey.
    EXPECT_EQ(black.data[0], 0);
    EXPECT_EQ(black.data[12], 65535);
    EXPECT_EQ(black.data[4], black.data[5]);

    // Chromaticities describe RGB primaries; a grey file carrying them still opens.
    const Bytes greyWithPrimaries = Fixtures::buildTIFF(
        4, 1,
        {{258, 3, {16}}, {262, 3, {1}}, {318, 5, {3127, 10000, 3290, 10000}},
         {319, 5, {64, 100, 33, 100, 30, 100, 60, 100, 15, 100, 6, 100}}},
        blackIsZero);
    Vellora::Image image;
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(greyWithPrimaries), image, nullptr, ColorProfileHash{}));
    EXPECT_EQ(Fixtures::pixels(image), Fixtures::pixels(black));

    // RGB with chromaticities: they give the file's profile, unless an embedded
    // profile is there, which wins even when it cannot be read (then sRGB).
    const Fixtures::TiffTag whitePoint = {318, 5, {3127, 10000, 3290, 10000}};
    const Fixtures::TiffTag primaries = {319, 5, {64, 100, 33, 100, 30, 100, 60, 100, 15, 100, 6, 100}};
    // 200 numbers under the tag for an embedded ICC profile that form no valid profile. In the
    // case table it comes last because TIFF directories are sorted by tag number.
    const Fixtures::TiffTag brokenICC = {34675, 4, std::vector<std::uint32_t>(200, 1)};
    const Fixtures::TiffTag rgb16[] = {{258, 3, {16, 16, 16}}, {262, 3, {2}}, {277, 3, {3}}};
    const Bytes rgbStrip = Fixtures::littleEndian16({1000, 20000, 40000});
    const struct {
        const char* name;
        std::vector<Fixtures::TiffTag> tags;
        bool fromChromaticities;
    } rgbCases[] = {
        {"chromaticities", {rgb16[0], rgb16[1], rgb16[2], whitePoint, primaries}, true},
        {"unreadable profile and chromaticities", {rgb16[0], rgb16[1], rgb16[2], whitePoint, primaries, brokenICC}, false},
    };
    // Both comparisons are between truth values, so each case checks that the right profile was
    // chosen and the other one was not. Unlike a JPEG with an unreadable profile, the TIFF still
    // opens and hands out a profile, which the test closes.
    for (const auto& c : rgbCases) {
        void* own = nullptr;
        ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(Fixtures::buildTIFF(1, 1, c.tags, rgbStrip)), image, &own,
                                             EmbeddedColorProfileHash))
            << c.name;
        ASSERT_TRUE(own) << c.name;
        EXPECT_EQ(descriptionOf(own) == "TIFF Image RGB", c.fromChromaticities) << c.name;
        EXPECT_EQ(image.colorProfileHash == sRGBHash(), !c.fromChromaticities) << c.name;
        cmsCloseProfile(own);
    }

    // The skip stands this far down so that the checks above, which need no installed profile, run
    // everywhere. What follows runs only when both fixtures are present.
    if (VelloraTest::ReadFileBytes(sRGBFixture).empty() || VelloraTest::ReadFileBytes(CMYKFixture).empty())
        GTEST_SKIP() << "ICC fixtures are not installed";
    Samples colours;
    colours.width = 2;
    colours.height = 1;
    colours.channels = 3;
    colours.values = {200, 40, 50, 30, 90, 180};
    ASSERT_TRUE(imageMagick(colours, {"-profile", sRGBFixture, "-profile", CMYKFixture}, temp("cmyk.tif")));
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOfFile(temp("cmyk.tif")), image, nullptr, ColorProfileHash{}));
    // Indices 0 and 1 are red and green of the first pixel and 6 is blue of the second. The
    // tolerance of 20 steps of 8 bits allows for the trip through the CMYK profile and back.
    EXPECT_NEAR(image.data[0], 200 * 257, 20 * 257);
    EXPECT_NEAR(image.data[1], 40 * 257, 20 * 257);
    EXPECT_NEAR(image.data[6], 180 * 257, 20 * 257);
    EXPECT_EQ(image.data[3], 65535);

    // CMYK with no profile of its own is the plain inverse of its inks in sRGB
    // (ImageReadersColourTest compares it with ImageMagick's decode).
    const Bytes cmykWithoutProfile =
        Fixtures::buildTIFF(2, 1, {{258, 3, {8, 8, 8, 8}}, {262, 3, {5}}, {277, 3, {4}}}, {0, 0, 0, 0, 255, 0, 0, 0});
    ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(cmykWithoutProfile), image, nullptr, ColorProfileHash{}));
    EXPECT_EQ(image.colorProfileHash, sRGBHash());
    EXPECT_EQ(Fixtures::pixels(image), (std::vector<std::uint16_t>{65535, 65535, 65535, 65535, 0, 65535, 65535, 65535}));
    // Other separations without a profile still have nothing to be converted from.
    const Bytes threeInks = Fixtures::buildTIFF(1, 1, {{258, 3, {8, 8, 8}}, {262, 3, {5}}, {277, 3, {3}}}, {0, 0, 0});
    EXPECT_FALSE(ResourceEngine::ReadTIFF(recordOf(threeInks), image, nullptr, ColorProfileHash{}));
}

// Each case describes a 2 x 1 picture in a form the reader does not take. A refusal must leave the
// image and the profile pointer as they were.
TEST(ReadTIFF, RefusedLayouts)
{
    const Bytes rgb8 = {1, 2, 3, 4, 5, 6};
    const Bytes rgba32(32, 0);
    // The strips are sized to fit their tags where the layout itself is under test: two pixels of
    // three 32-bit samples are 24 bytes, and of three 12-bit samples 9. The refusal then cannot be
    // put down to lacking data. The short strip is the exception: compression 5 is LZW, and its 3
    // bytes cannot yield the 6 needed.
    const struct {
        const char* name;
        std::vector<Fixtures::TiffTag> tags;
        Bytes strip;
    } cases[] = {
        {"32-bit integer samples", {{258, 3, {32, 32, 32}}, {262, 3, {2}}, {277, 3, {3}}}, Bytes(24, 0)},
        {"palette", {{258, 3, {8}}, {262, 3, {3}}, {320, 3, std::vector<std::uint32_t>(768, 0)}}, {0, 1}},
        {"12 bits per sample", {{258, 3, {12, 12, 12}}, {262, 3, {2}}, {277, 3, {3}}}, Bytes(9, 0)},
        {"signed samples", {{258, 3, {8, 8, 8}}, {262, 3, {2}}, {277, 3, {3}}, {339, 3, {2, 2, 2}}}, rgb8},
        {"16-bit float", {{258, 3, {16, 16, 16}}, {262, 3, {2}}, {277, 3, {3}}, {339, 3, {3, 3, 3}}}, Bytes(12, 0)},
        {"RGB with one sample", {{258, 3, {8}}, {262, 3, {2}}, {277, 3, {1}}}, {1, 2}},
        {"as many extra samples as samples", {{258, 3, {8, 8, 8}}, {262, 3, {2}}, {277, 3, {3}}, {338, 3, {0, 0, 0}}}, rgb8},
        {"subsampled YCbCr", {{258, 3, {8, 8, 8}}, {262, 3, {6}}, {277, 3, {3}}, {530, 3, {2, 2}}}, Bytes(12, 0)},
        {"YCbCr without a YCbCr profile", {{258, 3, {8, 8, 8}}, {262, 3, {6}}, {277, 3, {3}}, {530, 3, {1, 1}}}, rgb8},
        {"strip shorter than the rows", {{258, 3, {8, 8, 8}}, {262, 3, {2}}, {277, 3, {3}}, {259, 3, {5}}}, Bytes(3, 0)},
        {"unknown photometric", {{258, 3, {8}}, {262, 3, {7}}}, {1, 2}},
    };
    for (const auto& c : cases) {
        Vellora::Image image(1, 1);
        image.data[0] = 5;
        void* profile = nullptr;
        EXPECT_FALSE(ResourceEngine::ReadTIFF(recordOf(Fixtures::buildTIFF(2, 1, c.tags, c.strip)), image, &profile,
                                              EmbeddedColorProfileHash))
            << c.name;
        EXPECT_EQ(image.width, 1u) << c.name;
        EXPECT_EQ(image.data[0], 5) << c.name;
        EXPECT_EQ(profile, nullptr) << c.name << ": no profile handed out on failure";
    }
    Vellora::Image image;
    // Neither 64 zero bytes nor an empty record has a TIFF header, so these fail before any layout
    // can be looked at.
    EXPECT_FALSE(ResourceEngine::ReadTIFF(recordOf(Bytes(64, 0)), image, nullptr, ColorProfileHash{}));
    EXPECT_FALSE(ResourceEngine::ReadTIFF(recordOf({}), image, nullptr, ColorProfileHash{}));
}

namespace {

// An uncompressed 8-bit RGB TIFF of `source`, in strips of two rows or in tiles
// of 16 x 16, written with libtiff's raw calls so that the data of one strip or
// tile (`cut`) can be stored shorter than its pixels need. The strips and tiles
// after it follow in the file, as they do in real files.
Bytes uncompressedTIFF(const Samples& source, bool tiled, bool planar, int cut, tmsize_t missing)
{
    const QString path = temp("raw-calls.tif");
    TIFF* tiff = TIFFOpen(path.toUtf8().constData(), "w");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, source.width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, source.height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    // A strip is treated as a block as wide as the picture, so the same loops serve strips and
    // tiles; there is then just one block across.
    const unsigned int blockWidth = tiled ? 16 : source.width;
    const unsigned int blockHeight = tiled ? 16 : 2;
    if (tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, blockWidth);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, blockHeight);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, blockHeight);
    }
    // Rounds up so that a partly filled block counts: a width of 37 needs (37 + 15) / 16 = 3
    // tiles, and 9 rows need 5 strips of two.
    const unsigned int across = (source.width + blockWidth - 1) / blockWidth;
    const unsigned int down = (source.height + blockHeight - 1) / blockHeight;
    const unsigned int planes = planar ? 3 : 1;
    // Counts in TIFF's own order, plane by plane, then down, then across. With 5 strips per plane,
    // index 6 is the second green strip; with 3 tiles per plane, index 7 is the second blue tile.
    // The cases below rely on this order.
    int index = 0;
    for (unsigned int plane = 0; plane < planes; ++plane)
        for (unsigned int by = 0; by < down; ++by)
            for (unsigned int bx = 0; bx < across; ++bx, ++index) {
                // Tiles are whole; the last strip has only the rows that are left.
                const unsigned int rows = tiled ? blockHeight : std::min(blockHeight, source.height - by * blockHeight);
                Bytes block;
                for (unsigned int y = by * blockHeight; y < by * blockHeight + rows; ++y)
                    for (unsigned int x = bx * blockWidth; x < bx * blockWidth + blockWidth; ++x)
                        for (unsigned int c = 0; c < 3; ++c) {
                            // With separate planes a block holds one channel only, a third of the
                            // bytes it has when the channels are interleaved.
                            if (planar && c != plane)
                                continue;
                            // Pixels of a tile beyond the picture are stored as zero, because a
                            // tile always has its full size in the file.
                            const bool inside = x < source.width && y < source.height;
                            block.push_back(inside ? (unsigned char)source.at(x, y, c) : 0);
                        }
                // Only the block numbered `cut` is stored short; -1 matches none. The raw calls
                // record the length they are given as the block's byte count, which is how the
                // file comes to state fewer bytes than its pixels need.
                const tmsize_t size = tmsize_t(block.size()) - (index == cut ? missing : 0);
                const tmsize_t written = tiled ? TIFFWriteRawTile(tiff, std::uint32_t(index), block.data(), size)
                                               : TIFFWriteRawStrip(tiff, std::uint32_t(index), block.data(), size);
                EXPECT_EQ(written, size);
            }
    EXPECT_TRUE(TIFFWriteDirectory(tiff));
    TIFFClose(tiff);
    // The file can be read back only after TIFFClose, which writes out whatever the library still
    // holds.
    return VelloraTest::ReadFileBytes(path);
}

} // namespace

TEST(ReadTIFF, UncompressedStripOrTileShorterThanItsPixelsIsRefused)
{
    // Read past its end, a short strip or tile takes its neighbour's bytes and
    // the picture comes out scrambled. (When the first two byte counts of
    // contiguous data differ, libtiff itself replaces them all by estimates, so
    // the cuts are made further on.)
    const Samples source = Fixtures::pattern(37, 9, 3, 255);
    // The numbers follow from 37 x 9 pixels: a full strip is 37 x 2 x 3 = 222 bytes, so the third
    // keeps a single one. The last strip has one row, 111 bytes, and loses one. An interleaved
    // tile is 768 bytes and a single-plane tile 256.
    const struct {
        const char* name;
        bool tiled;
        bool planar;
        int cut;
        tmsize_t missing;
    } cases[] = {
        {"strips", false, false, -1, 0},
        {"strips, the third one holding a byte", false, false, 2, 37 * 2 * 3 - 1},
        {"strips, the short last one a byte short", false, false, 4, 1},
        {"separate planes", false, true, -1, 0},
        {"separate planes, a green strip short", false, true, 6, 10},
        {"tiles", true, false, -1, 0},
        {"tiles, the third one short", true, false, 2, 100},
        {"separate planes in tiles, a blue tile short", true, true, 7, 1},
    };
    for (const auto& c : cases) {
        const Bytes file = uncompressedTIFF(source, c.tiled, c.planar, c.cut, c.missing);
        ASSERT_FALSE(file.empty()) << c.name;
        Vellora::Image image;
        // Files with nothing cut go through the same writer and must decode exactly, which shows
        // that the refusals come from the shortened block and not from the way the files are put
        // together.
        const bool whole = c.missing == 0;
        EXPECT_EQ(ResourceEngine::ReadTIFF(recordOf(file), image, nullptr, EmbeddedColorProfileHash), whole) << c.name;
        if (whole) {
            EXPECT_EQ(Fixtures::pixels(image), source.asRGBA16()) << c.name;
        }
    }
}

// The import takes a path and no working profile, and always ends in sRGB here. The limit of 3000
// units allows for the difference between the two curves and would still catch swapped channels or
// a wrong profile.
TEST(ReadTIFF, ImportConvertsToSRGB)
{
    REQUIRE_TOOL(convert, "convert");
    const Samples source = Fixtures::pattern(9, 7, 3, 65535);
    ASSERT_TRUE(imageMagick(source, {"-depth", "16"}, temp("import.tif")));
    Vellora::Image image;
    ASSERT_TRUE(ResourceEngine::ImportTIFF(temp("import.tif"), image));
    EXPECT_EQ(image.colorProfileHash, sRGBHash());
    EXPECT_EQ(image.width, 9u);
    // ImageMagick's chromaticities are sRGB's, with a gamma 2.2 transfer curve:
    // close to sRGB, but converted.
    EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(image), source.asRGBA16()), 3000);
}
