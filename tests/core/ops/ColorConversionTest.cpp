// Conversion between registered profiles (checked against Little CMS's tificc
// without precalculation, the exact conversion),
// soft proofing with the gamut alarm, and the daylight colour temperature table.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSettings>

#include <lcms2.h>

#include <tbb/global_control.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/ops/ColorConversion.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

using Vellora::ColorManager;
using Vellora::Image;
using Profile = Vellora::ColorManager::ColorProfile;

namespace {

// Copies the raw hash bytes, not a hex form, because ConvertColorSpace and SoftProof take their
// profiles as byte arrays. The length is passed explicitly, so a zero byte inside the hash does
// not end the array early.
QByteArray asBytes(const ColorProfileHash& hash)
{
    return QByteArray(reinterpret_cast<const char*>(hash.data()), int(hash.size()));
}

ColorProfileHash registerFixture(const std::vector<unsigned char>& bytes)
{
    // EXPECT rather than ASSERT, since the fatal macros can only be used in functions returning
    // void. After a failed registration the test is marked as failed but carries on with whatever
    // the hash holds.
    ColorProfileHash hash = {};
    EXPECT_TRUE(ColorManager::addColorProfile(bytes, Profile::System, &hash));
    return hash;
}

Image randomImage(unsigned int width, unsigned int height, std::uint32_t seed)
{
    VelloraTest::NoiseOptions options;
    options.extremes = true;
    return VelloraTest::NoiseImage(width, height, seed, options);
}

// Compares sizes and samples only; profile tag and other metadata need their own checks. The sizes
// come first so that std::equal does not run past the end of b, and byteSize is halved because
// each sample takes two bytes.
bool samePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height && std::equal(a.data, a.data + a.byteSize / 2, b.data);
}

bool isOpaqueBlack(const Image& image)
{
    // One operand is widened before the multiplication so that the pixel count is computed in 64
    // bits. Each pixel has four samples, with alpha at offset 3.
    for (std::uint64_t i = 0; i < std::uint64_t(image.width) * image.height; ++i)
        if (image.data[i * 4] != 0 || image.data[i * 4 + 1] != 0 || image.data[i * 4 + 2] != 0
            || image.data[i * 4 + 3] != 65535)
            return false;
    // With a width of 0 the loop checks nothing, so this keeps such an image from passing as
    // black.
    return image.width > 0;
}

bool sameAlpha(const Image& a, const Image& b)
{
    if (a.width != b.width || a.height != b.height)
        return false;
    for (std::uint64_t i = 0; i < std::uint64_t(a.width) * a.height; ++i)
        if (a.data[i * 4 + 3] != b.data[i * 4 + 3])
            return false;
    return true;
}

// The setting outlives the test that wrote it, so each SoftProof test calls this before its first
// proof instead of relying on test order. The value has to be written before reload() for the
// reload to see it.
void setColorManagement(bool enabled)
{
    QSettings().setValue("settings/colormanagement/colormanagement", enabled ? "Enabled" : "Disabled");
    ColorManager::reload();
}

} // namespace

// ---------------------------------------------------------------- ConvertColorSpace

TEST(ConvertColorSpace, AgreesWithTificc)
{
    const QString tificc = VelloraTest::TificcPath();
    if (tificc.isEmpty())
        GTEST_SKIP() << "tificc (liblcms2-utils) is not installed";
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(rec709, VelloraTest::Rec709ProfilePath);
    const ColorProfileHash adobeHash = registerFixture(adobe);
    const ColorProfileHash rec709Hash = registerFixture(rec709);
    const ColorProfileHash srgbHash = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    const ColorProfileHash prophotoHash = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile);

    struct Case {
        const char* name;
        ColorProfileHash source, destination;
        bool automatic; // name the source "Automatic" and tag the image with it
        // Numbered as in ICC and Little CMS: 0 perceptual, 1 relative colorimetric, 2 saturation,
        // 3 absolute colorimetric. The same number goes to ConvertColorSpace and to tificc's -t
        // option.
        unsigned int intent;
    };
    const Case cases[] = {
        {"Adobe RGB to sRGB, perceptual", adobeHash, srgbHash, false, 0},
        {"ProPhoto to Rec. 709, relative colorimetric, automatic source", prophotoHash, rec709Hash, true, 1},
        {"sRGB to ProPhoto, saturation", srgbHash, prophotoHash, false, 2},
        {"Rec. 709 to Adobe RGB, absolute colorimetric", rec709Hash, adobeHash, true, 3},
    };
    const QDir directory(VelloraTest::temporaryRoot());
    // Tall enough for several row chunks of the threaded conversion.
    const Image image = randomImage(53, 700, 11);
    for (const Case& c : cases) {
        Image input(image);
        // When the source is named explicitly the tag is cleared, so only the argument identifies
        // the real source profile. In the automatic cases it is the other way round: the argument
        // is just a word and the tag carries the hash.
        input.colorProfileHash = c.automatic ? c.source : ColorProfileHash{};
        const Image converted = ConvertColorSpace(input, c.automatic ? QByteArray("Automatic") : asBytes(c.source),
                                                  asBytes(c.destination), c.intent);
        // The sizes must match before anything below indexes converted with positions computed
        // from image.
        ASSERT_EQ(converted.width, image.width) << c.name;
        ASSERT_EQ(converted.height, image.height) << c.name;
        EXPECT_EQ(converted.colorProfileHash, c.destination) << c.name;
        EXPECT_TRUE(sameAlpha(converted, image)) << c.name;

        // All cases share these four file names, so each round overwrites the inputs of the one
        // before.
        const QString in = directory.filePath("in.tif"), out = directory.filePath("out.tif");
        const QString sourceIcc = directory.filePath("source.icc"), destinationIcc = directory.filePath("dest.icc");
        // tificc gets the profile data exactly as ColorManager holds it, so both sides convert
        // between the same two profiles.
        ASSERT_TRUE(VelloraTest::WriteFileBytes(sourceIcc, ColorManager::copyColorProfileDataByHash(c.source)));
        ASSERT_TRUE(VelloraTest::WriteFileBytes(destinationIcc, ColorManager::copyColorProfileDataByHash(c.destination)));
        ASSERT_TRUE(VelloraTest::WriteRGB16Tiff(in, image));
        // Removes the result of the previous case. Otherwise a run of tificc that wrote nothing
        // would be compared with old pixels.
        QFile::remove(out);
        QProcess process;
        // -c0 turns precalculation off, so that each pixel goes through the full profile pipeline
        // instead of an interpolated table, and -w16 asks for 16-bit output. The values are joined
        // directly to their option letters, as tificc expects.
        process.start(
            tificc, { "-c0", "-w16", QString("-t%1").arg(c.intent), "-i" + sourceIcc, "-o" + destinationIcc, in, out });
        // Also false when the process could not be started, so the exit code below is read only
        // after a run that really ended.
        ASSERT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs)) << c.name;
        ASSERT_EQ(process.exitCode(), 0) << c.name << ": " << process.readAllStandardError().toStdString();
        const std::vector<uint16_t> expected = VelloraTest::ReadRGB16Tiff(out, image.width, image.height);
        // Guards the indexing below against a short or empty read.
        ASSERT_EQ(expected.size(), std::size_t(image.width) * image.height * 3) << c.name;

        // The TIFF has three samples per pixel and the image four, hence the two strides: green of
        // pixel 2 is converted.data[9] but expected[7]. Keeping only the largest difference gives
        // one message per case instead of one per sample.
        int worst = 0;
        for (std::size_t i = 0; i < std::size_t(image.width) * image.height; ++i)
            for (int channel = 0; channel < 3; ++channel)
                worst
                    = std::max(worst, std::abs(int(converted.data[i * 4 + channel]) - int(expected[i * 3 + channel])));
        // One step of 65535 is allowed for differences in rounding between the two routes.
        EXPECT_LE(worst, 1) << c.name;
    }
}

TEST(ConvertColorSpace, CopiesAndImpossibleRequests)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    const ColorProfileHash cmykHash = registerFixture(cmyk);
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    const ColorProfileHash lab2 = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateLabColorProfile);
    // A second CIELAB profile, so that a conversion between two different ones can be asked for.
    ColorProfileHash lab4 = {};
    ASSERT_TRUE(ColorManager::addColorProfileAndClose(cmsCreateLab4Profile(nullptr), Profile::BuiltIn, &lab4));
    // If both Lab profiles had the same hash, the CIELAB case below would only repeat the
    // equal-hash case.
    ASSERT_NE(lab4, lab2);
    ColorProfileHash unregistered;
    // This test never registers the hash, so looking it up has to fail.
    unregistered.fill(0x3c);

    Image image = randomImage(17, 9, 5);
    // These fields are filled with recognisable values so that the copy cases can show that
    // metadata survives along with the pixels.
    image.raw = true;
    image.filters = 0x94949494;
    image.cameraMultipliers[0] = 2.0f;
    image.toneCurve = std::make_shared<const std::vector<Vellora::CubicBezierSpline::Point>>(
        std::vector<Vellora::CubicBezierSpline::Point>{{0, 0}, {65535, 65535}});
    // "Automatic" resolves to this tag, which is why the third case below has no usable source.
    image.colorProfileHash = unregistered;

    enum Expect { Copy, Black };
    struct Case {
        const char* name;
        QByteArray source, destination;
        Expect expect;
        // In each case this is the hash of the requested destination, also when the pixels come
        // out black. A result's tag therefore does not tell whether the conversion succeeded.
        ColorProfileHash tag;
    };
    // Equality of source and destination has to be decided before any profile is looked up: the
    // unregistered hash gives a copy when it stands on both sides, but black when it is the
    // destination alone. For two "Automatic" names the tag is made from the word itself and not
    // from the image's profile.
    const Case cases[] = {
        {"equal hashes, whatever they are", asBytes(unregistered), asBytes(unregistered), Copy, unregistered},
        {"two identical Automatic", "Automatic", "Automatic", Copy, Vellora::QByteArrayToColorProfileHash("Automatic")},
        {"Automatic from an unregistered image profile", "Automatic", asBytes(srgb), Black, srgb},
        {"unregistered destination", asBytes(srgb), asBytes(unregistered), Black, unregistered},
        {"None", asBytes(NoneColorProfileHash), asBytes(srgb), Black, srgb},
        {"Embedded", asBytes(srgb), asBytes(EmbeddedColorProfileHash), Black, EmbeddedColorProfileHash},
        {"two CIELAB profiles", asBytes(lab2), asBytes(lab4), Copy, lab4},
        {"a CMYK destination cannot be described", asBytes(srgb), asBytes(cmykHash), Black, cmykHash},
        {"a CMYK source cannot be described", asBytes(cmykHash), asBytes(srgb), Black, srgb},
    };
    for (const Case& c : cases) {
        const Image result = ConvertColorSpace(image, c.source, c.destination, 0);
        EXPECT_EQ(result.colorProfileHash, c.tag) << c.name;
        ASSERT_EQ(result.width, image.width) << c.name;
        ASSERT_EQ(result.height, image.height) << c.name;
        if (c.expect == Copy) {
            EXPECT_TRUE(samePixels(result, image)) << c.name;
            // Comparing the shared pointers checks that the copy refers to the same curve object,
            // not merely to equal knots.
            EXPECT_TRUE(result.raw && result.filters == image.filters && result.cameraMultipliers[0] == 2.0f
                        && result.toneCurve == image.toneCurve)
                << c.name;
        } else {
            EXPECT_TRUE(isOpaqueBlack(result)) << c.name;
        }
    }
}

TEST(ConvertColorSpace, LabImagesAndThreadCounts)
{
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    const ColorProfileHash lab = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateLabColorProfile);
    Image image = randomImage(40, 600, 9);
    image.colorProfileHash = srgb;

    // Images in CIELAB hold 16-bit L*, a*, b* (L* 100 is 65535, a* and b* 0 are 0x8080).
    const unsigned short known[][6] = {
        {65535, 65535, 65535, 65535, 32896, 32896},
        {0, 0, 0, 0, 32896, 32896},
    };
    // Plants white and black in the first two pixels. Their alpha stays random, so the alpha
    // checks still cover them.
    for (unsigned int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c)
            image.data[i * 4 + c] = known[i][c];
    const Image asLab = ConvertColorSpace(image, "Automatic", asBytes(lab), 1);
    EXPECT_EQ(asLab.colorProfileHash, lab);
    EXPECT_TRUE(sameAlpha(asLab, image));
    // "Automatic" now means CIELAB, because the first conversion tagged its result with that
    // profile. The way back therefore depends on the tag as well as on the pixels.
    const Image back = ConvertColorSpace(asLab, "Automatic", asBytes(srgb), 1);
    EXPECT_TRUE(sameAlpha(back, image));
    for (unsigned int i = 0; i < 2; ++i)
        for (int c = 0; c < 3; ++c) {
            // Little CMS's own rounding through the Lab tables stays within half a percent.
            EXPECT_NEAR(asLab.data[i * 4 + c], known[i][c + 3], 400) << "pixel " << i << " sample " << c;
            EXPECT_NEAR(back.data[i * 4 + c], known[i][c], 400) << "pixel " << i << " sample " << c;
        }

    // The same pixels whatever the number of threads.
    Image single;
    {
        // The limit lasts only as long as this object. The inner block ends it before the second
        // conversion, which then runs with the default parallelism; single is declared outside so
        // that it survives the block.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        single = ConvertColorSpace(image, asBytes(srgb), asBytes(lab), 0);
    }
    // The match must be exact, so neither the way rows are divided nor the order in which they
    // finish may influence a pixel.
    EXPECT_TRUE(samePixels(single, ConvertColorSpace(image, asBytes(srgb), asBytes(lab), 0)));
}

// ---------------------------------------------------------------- SoftProof

TEST(SoftProof, GamutCheckMarksOutOfGamutPixelsRed)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    const ColorProfileHash printer = registerFixture(cmyk);
    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile);
    setColorManagement(true);

    // Columns: ProPhoto primaries far outside any press, and mid greys well inside.
    const unsigned short colours[][3] = {
        {0, 65535, 0}, {0, 0, 65535}, {65535, 0, 65535}, {30000, 30000, 30000}, {20000, 20000, 20000}};
    // Runs parallel to colours: entry x says whether column x should trigger the alarm.
    const bool outside[] = {true, true, true, false, false};
    Image image(5, 300);
    for (unsigned int y = 0; y < image.height; ++y)
        for (unsigned int x = 0; x < 5; ++x) {
            unsigned short* p = image.data + image.pixelOffset(x, y);
            p[0] = colours[x][0];
            p[1] = colours[x][1];
            p[2] = colours[x][2];
            // Gives each pixel an alpha of its own, so a shifted row or column is noticed. The
            // largest value, 299 * 200 + 4 = 59804, still fits in 16 bits.
            p[3] = (unsigned short)(y * 200 + x);
        }
    // SoftProof has no source argument; it takes the source profile from this tag.
    image.colorProfileHash = prophoto;

    for (bool gamutCheck : {true, false})
        for (bool blackPoint : {false, true}) {
            const Image proof = SoftProof(image, asBytes(printer), 1, gamutCheck, blackPoint);
            ASSERT_EQ(proof.width, image.width);
            ASSERT_EQ(proof.height, image.height);
            // A successful proof holds display values and is tagged accordingly, with neither the
            // image's nor the printer's profile.
            EXPECT_EQ(proof.colorProfileHash, ColorManager::displayProfileAsHash());
            EXPECT_TRUE(sameAlpha(proof, image));
            // Samples nine rows, 0 to 296, spread over the height so that different parts of a
            // threaded run are seen.
            for (unsigned int y = 0; y < image.height; y += 37)
                for (unsigned int x = 0; x < 5; ++x) {
                    const unsigned short* p = proof.data + proof.pixelOffset(x, y);
                    const bool red = p[0] == 65535 && p[1] == 0 && p[2] == 0;
                    // Works in both directions: the alarm must appear in the three outer columns
                    // when the check is on, must spare the greys, and must not appear anywhere
                    // when it is off.
                    EXPECT_EQ(red, gamutCheck && outside[x])
                        << "column " << x << " gamut check " << gamutCheck << " black point " << blackPoint;
                }
        }

    // Our alarm colour lives in a context of its own.
    cmsUInt16Number global[cmsMAXCHANNELS];
    // Reads the alarm codes of Little CMS's default context. The call fills cmsMAXCHANNELS
    // entries, so the array needs that length even though only three are inspected.
    cmsGetAlarmCodes(global);
    EXPECT_FALSE(global[0] == 65535 && global[1] == 0 && global[2] == 0);
}

TEST(SoftProof, EqualsOneLittleCMSCallOnAnyNumberOfThreads)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    const ColorProfileHash printer = registerFixture(cmyk);
    const ColorProfileHash adobe = registerFixture(VelloraTest::ReadFileBytes(VelloraTest::AdobeRGBProfilePath));
    setColorManagement(true);
    // Corresponds to INTENT_RELATIVE_COLORIMETRIC in the reference transform below. The proofing
    // intent is separate: it is the 0, perceptual, passed to SoftProof.
    QSettings().setValue("settings/colormanagement/displayrenderingintent", "Relative Colorimetric");

    Image image = randomImage(31, 777, 3);
    image.colorProfileHash = adobe;

    // The expected pixels from one transform in a private context.
    ColorProfileHash displayHash;
    // These three handles belong to the test and are closed once the reference pixels are ready.
    void* display = ColorManager::copyDisplayProfile(displayHash);
    void* source = ColorManager::copyColorProfileByHash(adobe);
    void* proofing = ColorManager::copyColorProfileByHash(printer);
    ASSERT_TRUE(display && source && proofing);
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    // The remaining entries are zero-initialised, which makes the alarm pure red in RGB.
    cmsUInt16Number alarm[cmsMAXCHANNELS] = {65535};
    cmsSetAlarmCodesTHR(context, alarm);
    // The flags have to mirror the two true arguments given to SoftProof below. Without the
    // soft-proofing or gamut flag Little CMS would ignore the proofing profile.
    cmsHTRANSFORM transform = cmsCreateProofingTransformTHR(
        context, source, TYPE_RGBA_16, display, TYPE_RGBA_16, proofing, INTENT_RELATIVE_COLORIMETRIC,
        INTENT_PERCEPTUAL, cmsFLAGS_SOFTPROOFING | cmsFLAGS_GAMUTCHECK | cmsFLAGS_BLACKPOINTCOMPENSATION);
    ASSERT_NE(transform, nullptr);
    // Starts as a copy because the transform skips the extra channel without writing it. The copy
    // supplies the original alpha, which samePixels compares too.
    Image expected(image);
    // Converts all 31 * 777 = 24087 pixels in one call, as the reference for a proof that may be
    // split between threads.
    cmsDoTransform(transform, image.data, expected.data, image.width * image.height);
    // The transform goes before its context, which it still refers to.
    cmsDeleteTransform(transform);
    cmsDeleteContext(context);
    for (void* profile : {display, source, proofing})
        cmsCloseProfile(profile);

    // 0 stands for no limit, leaving TBB's default parallelism in force.
    for (int threads : {1, 2, 0}) {
        // Released at the end of each round. TBB applies the smallest active limit, so a leftover
        // 1 would make the round with 2 threads meaningless.
        std::unique_ptr<tbb::global_control> limit;
        if (threads)
            limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism, threads);
        const Image proof = SoftProof(image, asBytes(printer), 0, true, true);
        EXPECT_TRUE(samePixels(proof, expected)) << threads << " threads";
    }
}

TEST(SoftProof, MissingProfilesAndEmptyImages)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    const ColorProfileHash printer = registerFixture(cmyk);
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    setColorManagement(true);
    ColorProfileHash unregistered;
    unregistered.fill(0x77);

    struct Case {
        const char* name;
        ColorProfileHash image;
        QByteArray proof;
    };
    // Each case has to give a black image that keeps the input's own tag. That differs from
    // ConvertColorSpace, whose black results carry the destination's hash, and from a successful
    // proof, which carries the display's.
    const Case cases[] = {
        {"unregistered image profile", unregistered, asBytes(printer)},
        {"unregistered proofing profile", srgb, asBytes(unregistered)},
        {"None as proofing profile", srgb, asBytes(NoneColorProfileHash)},
        {"an image in a CMYK profile cannot be described", printer, asBytes(printer)},
    };
    Image image = randomImage(8, 6, 1);
    for (const Case& c : cases) {
        image.colorProfileHash = c.image;
        const Image proof = SoftProof(image, c.proof, 0, true, false);
        EXPECT_EQ(proof.colorProfileHash, c.image) << c.name;
        EXPECT_TRUE(isOpaqueBlack(proof)) << c.name;
    }

    // Having no rows does not count as a failure: with both profiles registered the empty result
    // still gets the display tag.
    Image flat(12, 0);
    flat.colorProfileHash = srgb;
    const Image proof = SoftProof(flat, asBytes(printer), 0, true, false);
    EXPECT_EQ(proof.height, 0u);
    EXPECT_EQ(proof.colorProfileHash, ColorManager::displayProfileAsHash());
}

TEST(SoftProof, PlaceholderWhileColorManagementIsOff)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    const ColorProfileHash printer = registerFixture(cmyk);
    setColorManagement(false);

    Image image = randomImage(900, 300, 8);
    image.colorProfileHash = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    const Image placeholder = SoftProof(image, asBytes(printer), 0, true, false);
    ASSERT_EQ(placeholder.width, image.width);
    ASSERT_EQ(placeholder.height, image.height);
    EXPECT_EQ(placeholder.colorProfileHash, DefaultDisplayProfileHash);

    const QPalette palette = QGuiApplication::palette();
    const QColor text = palette.color(QPalette::Text), window = palette.color(QPalette::Window);
    // Sums the 8-bit differences of the three channels, from 0 for a match to 765. Dividing by 257
    // maps 16 bits to 8 exactly at the ends: 65535 gives 255. Each pixel probed this way is also
    // checked for full opacity.
    auto distance = [&](unsigned int x, unsigned int y, const QColor& colour) {
        const unsigned short* p = placeholder.data + placeholder.pixelOffset(x, y);
        EXPECT_EQ(p[3], 65535);
        return std::abs(p[0] / 257 - colour.red()) + std::abs(p[1] / 257 - colour.green())
               + std::abs(p[2] / 257 - colour.blue());
    };
    // The radial background: the text colour in the middle, fading towards the window colour.
    EXPECT_LE(distance(450, 2, text), distance(0, 0, text));
    // Only relative distances are compared, since the palette depends on the platform. The corner
    // lies further from the centre than the middle of the top edge, so it must be closer to the
    // window colour.
    EXPECT_LT(distance(0, 0, window), distance(450, 2, window));
    // Text in the window colour across the middle band, none along the top.
    int textPixels = 0;
    // Counts the pixels in rows 100 to 199 that match the window colour to within a total of 6
    // over three channels, which leaves room for rounding.
    for (unsigned int y = 100; y < 200; ++y)
        for (unsigned int x = 0; x < 900; ++x)
            textPixels += distance(x, y, window) <= 6;
    EXPECT_GT(textPixels, 50);
    // The top row contains the corners, where the faded background comes closest to the window
    // colour. If even these stay more than 6 away, the pixels counted above come from the text and
    // not from the background.
    for (unsigned int x = 0; x < 900; ++x)
        ASSERT_GT(distance(x, 0, window), 6) << x;
}

// ---------------------------------------------------------------- colour temperature

TEST(ColourTemperature, DaylightTableRows)
{
    struct Row {
        double kelvin;
        float r, g, b;
    };
    // In each row the largest channel is 1. Inputs below 1667 K and NaN use the first row, inputs
    // above 25000 K the last, and fractions are cut off rather than rounded: 6504.9 gives the row
    // for 6504.
    const Row rows[] = {
        {1667, 1.000000f, 0.695487f, 0.387081f},
        {2267, 1.000000f, 0.386184f, 0.081864f},
        {4000, 1.000000f, 0.674368f, 0.357304f},
        {5000, 1.000000f, 0.830093f, 0.613194f},
        {6504, 0.998981f, 1.000000f, 0.999097f},
        {10000, 0.587340f, 0.720797f, 1.000000f},
        {25000, 0.352199f, 0.528030f, 1.000000f},
        // Outside the table and between whole kelvins.
        {1000, 1.000000f, 0.695487f, 0.387081f},
        {std::nan(""), 1.000000f, 0.695487f, 0.387081f},
        {25000.5, 0.352199f, 0.528030f, 1.000000f},
        {1e9, 0.352199f, 0.528030f, 1.000000f},
        {6504.9, 0.998981f, 1.000000f, 0.999097f},
    };
    // One unit in the sixth decimal, plus the float's own step.
    const float tolerance = 1.0e-6f + 1.0e-7f;
    for (const Row& row : rows) {
        // Starting from -1, which no row contains, shows up an output that was never written.
        float r = -1, g = -1, b = -1;
        TemperatureToRGB(row.kelvin, r, g, b);
        EXPECT_NEAR(r, row.r, tolerance) << row.kelvin;
        EXPECT_NEAR(g, row.g, tolerance) << row.kelvin;
        EXPECT_NEAR(b, row.b, tolerance) << row.kelvin;
    }
    // Below 2267 K the first formula turns back: b/r rises again towards 1667 K.
    float r1, g1, b1, r2, g2, b2;
    TemperatureToRGB(1700, r1, g1, b1);
    TemperatureToRGB(2267, r2, g2, b2);
    EXPECT_GT(b1 / r1, b2 / r2);
}

TEST(ColourTemperature, WhiteBalanceMultipliers)
{
    const float reference[3] = {2.1f, 1.0f, 1.6f};
    float rT, gT, bT;
    TemperatureToRGB(5000, rT, gT, bT);

    float r, g, b;
    // A tint of 1000 is neutral. The reference is divided by the light's colour and scaled to a
    // green of 1: at 5000 K red becomes 2.1 / 1 * 0.830093, about 1.743, and blue 1.6 / 0.613194 *
    // 0.830093, about 2.166.
    TemperatureToRGBWB(reference, 5000, 1000, r, g, b);
    EXPECT_FLOAT_EQ(g, 1.0f);
    EXPECT_FLOAT_EQ(r, (reference[0] / rT) / (reference[1] / gT));
    EXPECT_FLOAT_EQ(b, (reference[2] / bT) / (reference[1] / gT));

    // More tint, less green in the light: the green multiplier grows against red and blue.
    float rTinted, gTinted, bTinted;
    // Green stays scaled to 1, so doubling the tint appears as halved red and blue, here about
    // 0.872 and 1.083.
    TemperatureToRGBWB(reference, 5000, 2000, rTinted, gTinted, bTinted);
    EXPECT_FLOAT_EQ(gTinted, 1.0f);
    EXPECT_FLOAT_EQ(rTinted, r / 2.0f);
    EXPECT_FLOAT_EQ(bTinted, b / 2.0f);

    // A tint of 0 makes green infinite: every multiplier becomes 0.
    TemperatureToRGBWB(reference, 5000, 0, r, g, b);
    EXPECT_EQ(r, 0.0f);
    // Green is 0 here too, unlike the 1 of the calls above. These comparisons would also fail on
    // NaN.
    EXPECT_EQ(g, 0.0f);
    EXPECT_EQ(b, 0.0f);
}

TEST(ColourTemperature, FromRGB)
{
    // Whole kelvins must survive the round trip exactly. b/r falls from 0.387 at 1667 K to 0.082
    // at 2267 K and is back at 0.357 at 4000 K, so similar ratios can lie on both sides of the
    // turn; 2500 and 3200 must not come back as a lower temperature.
    for (int kelvin : {2500, 3200, 5000, 6504, 9000, 15000}) {
        float r, g, b;
        TemperatureToRGB(kelvin, r, g, b);
        int foundKelvin = -1, tint = -1;
        RGBToTemperature(r, g, b, foundKelvin, tint);
        EXPECT_EQ(foundKelvin, kelvin);
        EXPECT_EQ(tint, 1000) << kelvin;
    }

    struct Case {
        const char* name;
        float r, g, b;
        int kelvin, tint; // kelvin -1: any
    };
    // Tint runs against green and is limited to 100 to 2000. With b/r at 0.61, close to the 5000 K
    // row whose green is 0.83, a green of 50 ends at the lower limit and 0.01 at the upper. Where
    // no row matches, the result is 0 K with the neutral tint of 1000.
    const Case cases[] = {
        {"green-heavy input is limited to 100", 1.0f, 50.0f, 0.61f, -1, 100},
        {"green-poor input is limited to 2000", 1.0f, 0.01f, 0.61f, -1, 2000},
        {"no green at all", 1.0f, 0.0f, 0.61f, -1, 2000},
        {"no red matches no temperature", 0.0f, 1.0f, 1.0f, 0, 1000},
        {"not a number", std::nanf(""), 1.0f, 1.0f, 0, 1000},
        {"a ratio far from every row", 1.0f, 1.0f, 1e6f, 0, 1000},
    };
    for (const Case& c : cases) {
        int kelvin = -1, tint = -1;
        RGBToTemperature(c.r, c.g, c.b, kelvin, tint);
        // Where the exact temperature does not matter, the lower bound of 1667 still proves that a
        // row was found, as a failed search gives 0.
        if (c.kelvin >= 0)
            EXPECT_EQ(kelvin, c.kelvin) << c.name;
        else
            EXPECT_GE(kelvin, 1667) << c.name;
        EXPECT_EQ(tint, c.tint) << c.name;
    }
}
