// The samples of a print document: the picture over white, packed as 8-bit
// RGB, or converted to the printer's CMYK as Little CMS's own tificc does without
// precalculation.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <lcms2.h>

#include <cmath>
#include <vector>

#include "app/print/PrintSamples.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/app/print/PrintFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

namespace {

using Vellora::Image;

} // namespace

// The backdrop is laid in place, so the test first checks chosen colour and alpha pairs and then a
// large noise picture against the exact formula, (colour · alpha + 65535 · (65535 - alpha)) /
// 65535. For colour 40000 at alpha 32768 that is 20000.3 + 32767, so 52767. Since 65535 is odd,
// the quotient never ends in exactly one half, and the way ties round cannot matter.
TEST(ApplyWhiteBackdrop, ColourWeightedByAlphaOverWhite)
{
    struct Case {
        unsigned short colour, alpha, expected;
    };
    const Case cases[] = {
        {12345, 65535, 12345}, // opaque: unchanged
        {0, 65535, 0},
        {65535, 65535, 65535},
        {0, 0, 65535}, // transparent: white
        {40000, 0, 65535},
        {0, 32768, 32767}, // black at half alpha
        {40000, 32768, 52767},
        {65535, 32768, 65535},
        {0, 32767, 32768},
        {20000, 1, 65534}, // 65534.3
        {1, 65534, 2},     // 1·a + 1 rounds to 2
    };
    // One row with one pixel a case, so the column is the index into the table.
    Image image(unsigned(std::size(cases)), 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        image.Fill(cases[i].colour, cases[i].colour, cases[i].colour, cases[i].alpha, unsigned(i), 0, 1, 1);
    ApplyWhiteBackdrop(image);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const unsigned short* pixel = image.data + image.pixelOffset(unsigned(i), 0);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(pixel[c], cases[i].expected) << cases[i].colour << " at alpha " << cases[i].alpha;
        // The colours are blended but alpha keeps its old value; the result is not marked opaque.
        EXPECT_EQ(pixel[3], cases[i].alpha);
    }

    // Every sample of a tall picture (many row pieces) is the nearest integer
    // to the exact weighted sum.
    const Image noise = VelloraTest::NoiseImage(61, 900, 7, {VelloraTest::NoiseOptions::Alpha::Mixed, true});
    // The expected values are computed from the untouched samples after the call, so the blend has
    // to run on a copy.
    Image laid(noise);
    ApplyWhiteBackdrop(laid);
    // Mismatches are counted and checked once, so a broken blend gives one failure instead of one
    // for each sample.
    int wrong = 0;
    for (std::uint64_t i = 0; i < std::uint64_t(noise.width) * noise.height; ++i) {
        const double alpha = noise.data[i * 4 + 3];
        for (int c = 0; c < 4; ++c) {
            const double exact =
                c == 3 ? alpha : (noise.data[i * 4 + c] * alpha + 65535.0 * (65535.0 - alpha)) / 65535.0;
            if (laid.data[i * 4 + c] != std::lround(exact))
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

// Going from 65535 steps to 255 is a division by 257: 32767 gives 127.498 and so 127, 32768 gives
// 127.502 and so 128. Likewise 128 falls just below one half and 129 just above it, which tells
// rounding from truncation.
TEST(PackRGB8, RoundsEachSampleToEightBits)
{
    const unsigned short values[] = {0, 65535, 32767, 32768, 128, 129};
    const unsigned char expected[] = {0, 255, 127, 128, 0, 1};
    // One value a pixel, in all three channels; alpha is dropped.
    Image image(3, 2);
    // Six values fill the 3 x 2 picture row by row: index 4 lands in column 1 of row 1.
    for (unsigned int i = 0; i < 6; ++i)
        image.Fill(values[i], values[i], values[i], 777, i % 3, i / 3, 1, 1);
    // Six pixels of three bytes, with no padding between rows. The filler 0xee is none of the
    // expected values, so a byte left unwritten fails the comparison.
    std::vector<unsigned char> samples(18, 0xee);
    PackRGB8(image, samples.data());
    for (unsigned int i = 0; i < 6; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(samples[i * 3 + c], expected[i]) << values[i];

    // Every 16-bit value, against the single-precision formula itself.
    Image ramp(65536, 1);
    // Green runs against red and blue, so swapping it with red shows: the first pixel must pack to
    // 0 in red and 255 in green.
    for (unsigned int c = 0; c < 65536; ++c)
        ramp.Fill((unsigned short)c, (unsigned short)(65535 - c), (unsigned short)c, 65535, c, 0, 1, 1);
    std::vector<unsigned char> rampSamples(65536 * 3);
    PackRGB8(ramp, rampSamples.data());
    int differences = 0;
    for (unsigned int c = 0; c < 65536; ++c) {
        // Kept in float on purpose: the packing has to match the single-precision result for each
        // value, with no tolerance.
        const auto expectedByte = [](unsigned int value) {
            return (unsigned char)std::roundf(float(value) / 65535.0f * 255.0f);
        };
        differences += rampSamples[c * 3] != expectedByte(c);
        differences += rampSamples[c * 3 + 1] != expectedByte(65535 - c);
    }
    EXPECT_EQ(differences, 0);

    // Channels and rows keep their places in a tall picture.
    const Image noise = VelloraTest::NoiseImage(37, 2000, 3, {VelloraTest::NoiseOptions::Alpha::Noise, true});
    // A row here is 37 · 3 = 111 bytes, not a multiple of four, so rows aligned to four bytes
    // would shift the samples after the first row.
    std::vector<unsigned char> packed(std::size_t(noise.width) * noise.height * 3);
    PackRGB8(noise, packed.data());
    int wrong = 0;
    for (std::size_t i = 0; i < std::size_t(noise.width) * noise.height; ++i)
        for (int c = 0; c < 3; ++c)
            if (packed[i * 3 + c] != (unsigned char)std::lround(noise.data[i * 4 + c] / 65535.0 * 255.0))
                ++wrong;
    EXPECT_EQ(wrong, 0);
}

// The same pixels go through ConvertToCMYK8 and through the tificc program, with equal profiles,
// intent and black point compensation, and the two sets of bytes are compared.
TEST(ConvertToCMYK8, AgreesWithTificc)
{
    const QString tificc = VelloraTest::TificcPath();
    if (tificc.isEmpty())
        GTEST_SKIP() << "tificc (liblcms2-utils) is not installed";
    VELLORA_READ_FIXTURE(defaultCmyk, VelloraTest::CMYKProfilePath);
    VELLORA_READ_FIXTURE(psCmyk, "/usr/share/color/icc/ghostscript/ps_cmyk.icc");
    using Profile = Vellora::ColorManager::ColorProfile;
    ColorProfileHash defaultHash = {}, psHash = {};
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(defaultCmyk, Profile::User, &defaultHash));
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(psCmyk, Profile::User, &psHash));
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);

    struct Case {
        const char* name;
        ColorProfileHash printer;
        // Little CMS's intent number, handed unchanged to the conversion and to tificc's -t
        // option.
        unsigned int intent;
        bool blackPointCompensation;
    };
    const Case cases[] = {
        {"default_cmyk perceptual", defaultHash, 0, false},
        {"default_cmyk relative colorimetric with black point compensation", defaultHash, 1, true},
        {"ps_cmyk saturation", psHash, 2, false},
        {"ps_cmyk absolute colorimetric", psHash, 3, false},
        {"ps_cmyk relative colorimetric with black point compensation", psHash, 1, true},
    };
    const QDir folder(VelloraTest::temporaryRoot());
    // Tall enough for several row pieces of the parallel conversion.
    Image image = VelloraTest::NoiseImage(41, 800, 19, {VelloraTest::NoiseOptions::Alpha::Opaque, true});
    image.colorProfileHash = srgb;
    const QString in = folder.filePath("in.tif"), input = folder.filePath("input.icc");
    ASSERT_TRUE(VelloraTest::WriteRGB16Tiff(in, image));
    // tificc takes its profiles as files, so the bytes of the registered profile are written out
    // for it.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(input, Vellora::ColorManager::copyColorProfileDataByHash(srgb)));
    for (const Case& c : cases) {
        // Both handles belong to the caller, which opens them anew for each case and closes them
        // below.
        void* from = Vellora::ColorManager::copyColorProfileByHash(srgb);
        void* to = Vellora::ColorManager::copyColorProfileByHash(c.printer);
        std::vector<unsigned char> samples(std::size_t(image.width) * image.height * 4);
        // An EXPECT rather than an ASSERT, so that a failed conversion still reaches the closing
        // of the profiles.
        EXPECT_TRUE(ConvertToCMYK8(image, from, to, c.intent, c.blackPointCompensation, samples.data())) << c.name;
        cmsCloseProfile(from);
        cmsCloseProfile(to);

        const QString output = folder.filePath("printer.icc"), out = folder.filePath("out.tif");
        ASSERT_TRUE(VelloraTest::WriteFileBytes(output, Vellora::ColorManager::copyColorProfileDataByHash(c.printer)));
        // Without this, a run that wrote nothing could be compared with the picture of the case
        // before.
        QFile::remove(out);
        // -c0 turns precalculation off and -w8 asks for 8-bit output; the input and output
        // pictures come last.
        QStringList arguments = {"-c0", "-w8", QString("-t%1").arg(c.intent), "-i" + input, "-o" + output, in, out};
        if (c.blackPointCompensation)
            arguments.prepend("-b");
        const VelloraTest::PrintToolRun run = VelloraTest::RunPrintTool(tificc, arguments);
        ASSERT_EQ(run.exitCode, 0) << c.name << ": " << run.errors.toStdString();
        const std::vector<unsigned char> expected = VelloraTest::ReadCMYK8Tiff(out, image.width, image.height);
        // The loop below indexes both arrays by the size of one, so unequal sizes have to stop the
        // test here.
        ASSERT_EQ(expected.size(), samples.size()) << c.name;
        int worst = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
            worst = std::max(worst, std::abs(int(samples[i]) - int(expected[i])));
        // One step of 255 is allowed for differences in rounding between the two paths.
        EXPECT_LE(worst, 1) << c.name;
    }
}

// A missing source, a missing destination and a destination of the wrong colour space must each
// return false.
TEST(ConvertToCMYK8, RefusesWhatItCannotConvert)
{
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    ColorProfileHash cmykHash = {};
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(cmyk, Vellora::ColorManager::ColorProfile::User, &cmykHash));
    const ColorProfileHash srgbHash = VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
    void* srgb = Vellora::ColorManager::copyColorProfileByHash(srgbHash);
    void* printer = Vellora::ColorManager::copyColorProfileByHash(cmykHash);
    const Image image = VelloraTest::NoiseImage(5, 4, 1);
    std::vector<unsigned char> samples(5 * 4 * 4, 0);

    EXPECT_FALSE(ConvertToCMYK8(image, nullptr, printer, 0, false, samples.data()));
    EXPECT_FALSE(ConvertToCMYK8(image, srgb, nullptr, 0, false, samples.data()));
    // An RGB profile cannot take CMYK samples: Little CMS makes no transform.
    EXPECT_FALSE(ConvertToCMYK8(image, srgb, srgb, 0, false, samples.data()));
    // The same picture and buffer succeed with a CMYK destination, which shows that the refusals
    // above came from the profiles.
    EXPECT_TRUE(ConvertToCMYK8(image, srgb, printer, 0, false, samples.data()));
    cmsCloseProfile(srgb);
    cmsCloseProfile(printer);
}
