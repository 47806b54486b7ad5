// Display packing, the threaded conversion and the display conversion, checked
// against single conversions over whole buffers and against Little CMS's own
// tificc without precalculation (the exact conversion).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <lcms2.h>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "core/image/SIMDCompatibility.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/color/DisplayPacking_p.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

using Vellora::ColorManager;
using Vellora::Image;
using Profile = Vellora::ColorManager::ColorProfile;

namespace {

// The comparison relies on the levels being ordered, so a processor reporting a level above AVX
// also counts as having it.
bool hasAVX()
{
    return CheckSIMDCompatibility() >= SIMDCompatibility::AVX;
}

// The packing kernels this processor can run.
std::vector<SIMDCompatibility> packingLevels()
{
    // SSE3 goes in without a check and serves as the baseline, so loops over this list run at
    // least once. AVX is added only where the processor reports it, which keeps the tests from
    // executing instructions it lacks.
    std::vector<SIMDCompatibility> levels = {SIMDCompatibility::SSE3};
    if (hasAVX())
        levels.push_back(SIMDCompatibility::AVX);
    return levels;
}

// Samples with many extremes (0, 1, 65534, 65535) between random values.
Image randomImage(unsigned int width, unsigned int height, std::uint32_t seed, bool opaque = false)
{
    // Extremes are switched on for all images made here; alpha is overridden only when an opaque
    // image is asked for and otherwise keeps the default of NoiseOptions.
    VelloraTest::NoiseOptions options;
    options.extremes = true;
    if (opaque)
        options.alpha = VelloraTest::NoiseOptions::Alpha::Opaque;
    return VelloraTest::NoiseImage(width, height, seed, options);
}

// The packing formula written out: single-precision products in this order,
// rounded to nearest even.
std::vector<unsigned char> referencePacking(const unsigned short* samples, std::uint64_t pixels)
{
    std::vector<unsigned char> bytes(pixels * 4);
    // The samples are multiplied by a rounded reciprocal instead of being divided by 65535. The
    // two can differ in the last bit of a float, so writing a division here would change the
    // formula that the kernels are compared with.
    const float c = 1.0f / 65535.0f;
    // nearbyint follows the current rounding mode, by default nearest with ties to even: 0.5 gives
    // 0, 1.5 gives 2 and 2.5 gives 2. The clamp comes after rounding and keeps the value within a
    // byte before the cast.
    auto round = [](float v) { return static_cast<unsigned char>(std::min(255.0f, std::max(0.0f, std::nearbyint(v)))); };
    for (std::uint64_t i = 0; i < pixels; ++i) {
        const unsigned short* p = samples + i * 4;
        const float r = float(p[0]) * c, g = float(p[1]) * c, b = float(p[2]) * c, a = float(p[3]) * c;
        // Samples come in as R, G, B, A and leave as B, G, R, A. Colour is multiplied by alpha
        // first and scaled to 255 afterwards; keep that grouping, since float products depend on
        // it. Full red with alpha 32768 gives 1.0 * 0.5000076 * 255 = 127.502, stored as 128.
        bytes[i * 4 + 0] = round((b * a) * 255.0f);
        bytes[i * 4 + 1] = round((g * a) * 255.0f);
        bytes[i * 4 + 2] = round((r * a) * 255.0f);
        // Alpha is scaled but not multiplied by itself: 1.0 takes the place a colour has in the
        // lines above. Alpha 32768 therefore also becomes 128.
        bytes[i * 4 + 3] = round((a * 1.0f) * 255.0f);
    }
    return bytes;
}

std::vector<unsigned char> referencePacking(const Image& image)
{
    // The width is widened before the multiplication, so the pixel count is computed in 64 bits
    // and cannot wrap in unsigned int.
    return referencePacking(image.data, std::uint64_t(image.width) * image.height);
}

// Copies one scan line at a time and takes width * 4 bytes from each, so the result is tightly
// packed whatever the stride of the image. A wrong format is recorded as a failure without
// stopping, because the fatal ASSERT macros cannot be used in a function that returns a value. On
// a little-endian machine this format lies in memory as B, G, R, A, the order referencePacking
// produces.
std::vector<unsigned char> bytesOf(const QImage& image)
{
    EXPECT_EQ(image.format(), QImage::Format_ARGB32_Premultiplied);
    std::vector<unsigned char> bytes;
    for (int y = 0; y < image.height(); ++y)
        bytes.insert(bytes.end(), image.constScanLine(y), image.constScanLine(y) + image.width() * 4);
    return bytes;
}

// Goes to the private converter because a test has to force a packing level; the calls to the
// public ColorTransformer::toQImage in this file pass none.
QImage display(const Image& image, bool withoutColorManagement, SIMDCompatibility level)
{
    return ColorTransformerPrivate::get().toQImage(image, withoutColorManagement, level);
}

// What the display shows for `image` converted from `source` (closed here) to the
// current display profile by one exact conversion on one thread.
std::vector<unsigned char> expectedDisplay(const Image& image, void* source)
{
    ColorProfileHash displayHash;
    // The handle belongs to this function, which closes it below. The hash is a required output
    // argument and is not used afterwards.
    void* target = ColorManager::copyDisplayProfile(displayHash);
    EXPECT_NE(target, nullptr);
    // Starting from a copy gives the output the right size and the alpha of the source. The
    // conversion leaves alpha samples alone, and referencePacking then multiplies the converted
    // colours by them.
    Image converted(image);
    // Both pixel formats are derived from the profiles, so a Lab source is read as Lab samples
    // without the caller saying so. The intent is the one ColorManager currently reports, so a
    // call made after reload() follows the new settings.
    const Vellora::ColorTransform transform(source, Vellora::ImagePixelFormatForProfile(source), target,
                                            Vellora::ImagePixelFormatForProfile(target),
                                            ColorManager::getDisplayRenderingIntent());
    EXPECT_TRUE(transform.isValid());
    transform.convert(image.data, converted.data, std::uint64_t(image.width) * image.height);
    // Ownership of the source handle ends here: callers pass a freshly opened profile and must
    // neither reuse nor close it.
    cmsCloseProfile(source);
    cmsCloseProfile(target);
    return referencePacking(converted);
}

} // namespace

// Compares with bytes written out by hand instead of with referencePacking, so the formula itself
// is checked too. Colour management is switched off in the display() call, which leaves packing as
// the one step that changes the values.
TEST(DisplayPacking, TableOfValues)
{
    struct Case {
        // The inputs are listed in sample order, R, G, B, A, while the expected bytes follow in
        // memory order, B, G, R, A. A red pixel therefore has its 65535 first on the left and its
        // result third on the right.
        unsigned short r, g, b, a;
        unsigned char blue, green, red, alpha;
    };
    // Some rows sit next to a rounding step. Opaque grey 32768 scales to 127.502 and gives 128;
    // 128 scales to 0.498 and gives 0; 257 is exactly 65535 / 255, so it should give 1 although
    // the float product falls just short of it.
    const Case cases[] = {
        {65535, 65535, 65535, 65535, 255, 255, 255, 255},
        {65535, 0, 0, 32768, 0, 0, 128, 128},
        {12345, 54321, 65535, 0, 0, 0, 0, 0}, // transparent, whatever its colour
        {32768, 32768, 32768, 65535, 128, 128, 128, 255},
        {257, 257, 257, 65535, 1, 1, 1, 255}, // 0.99999994 before rounding
        {128, 128, 128, 65535, 0, 0, 0, 255},
        {0, 65535, 0, 65535, 0, 255, 0, 255},
        {65535, 65535, 65535, 257, 1, 1, 1, 1},
    };
    constexpr int Count = sizeof cases / sizeof cases[0];
    // Repeated so that every value passes through the vector bodies as well as the tails.
    constexpr int Repeats = 5;
    Image image(Count * Repeats, 1);
    for (int i = 0; i < Count * Repeats; ++i) {
        const Case& c = cases[i % Count];
        unsigned short* p = image.data + i * 4;
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
    for (SIMDCompatibility level : packingLevels()) {
        const std::vector<unsigned char> bytes = bytesOf(display(image, true, level));
        // This has to be fatal, because the loop below indexes the vector by pixel and would read
        // past its end if the picture were too small.
        ASSERT_EQ(bytes.size(), std::size_t(Count * Repeats * 4));
        for (int i = 0; i < Count * Repeats; ++i) {
            const Case& c = cases[i % Count];
            const unsigned char* p = bytes.data() + i * 4;
            EXPECT_EQ(p[0], c.blue) << "level " << int(level) << ", pixel " << i;
            EXPECT_EQ(p[1], c.green) << "level " << int(level) << ", pixel " << i;
            EXPECT_EQ(p[2], c.red) << "level " << int(level) << ", pixel " << i;
            EXPECT_EQ(p[3], c.alpha) << "level " << int(level) << ", pixel " << i;
        }
    }
}

// Compares complete buffers with the written-out formula for each packing level the processor can
// run. Equality is exact: a difference of one in a single byte fails.
TEST(DisplayPacking, EveryPathGivesTheSameBytes)
{
    struct Size {
        unsigned int width, height;
    };
    // Rows of 1 to 12 pixels cover each remainder of a division by 4 and by 8, where a vector loop
    // hands over to its tail. 1001 is 7 * 143, so the first two larger sizes hold the same number
    // of pixels in different shapes.
    std::vector<Size> sizes;
    for (unsigned int n = 1; n <= 12; ++n)
        sizes.push_back({n, 1});
    // 1001 pixels as one row and as rows of odd width; then more than one parallel chunk.
    sizes.insert(sizes.end(), {{1001, 1}, {7, 143}, {3, 5}, {307, 251}, {1024, 129}});
    for (const Size& size : sizes) {
        // The seed follows from the size, which is printed on failure, so a failing size can be
        // run again by itself with the same arguments.
        const Image image = randomImage(size.width, size.height, size.width * 31 + size.height);
        const std::vector<unsigned char> expected = referencePacking(image);
        for (SIMDCompatibility level : packingLevels())
            EXPECT_EQ(bytesOf(display(image, true, level)), expected)
                << size.width << " x " << size.height << ", level " << int(level);
    }

    // Buffers off the 16-byte grid still pack correctly.
    if (hasAVX()) {
        // Skipping the first of 41 pixels moves the input by 8 bytes and the output by 4, and
        // leaves 40 pixels to pack. The kernel is called directly because display() offers no way
        // to choose the addresses.
        const Image image = randomImage(41, 1, 5);
        std::vector<unsigned char> output(41 * 4 + 4);
        Vellora::PackDisplayPixelsAVX(image.data + 4, output.data() + 4, 40);
        const std::vector<unsigned char> expected = referencePacking(image.data + 4, 40);
        // The comparison starts after the four skipped bytes, which belong to the pixel that was
        // not packed.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.begin() + 4));
    }
}

// Covers a default-constructed image and images with just one side zero, each with and without
// colour management. The result must be a null QImage, so callers can test for it with isNull().
TEST(DisplayConversion, EmptyImagesGiveNullImages)
{
    ColorManager::get(); // colour management on
    for (const Image& image : {Image(), Image(0, 5), Image(5, 0)}) {
        EXPECT_TRUE(Vellora::ColorTransformer::toQImage(image, false).isNull());
        EXPECT_TRUE(Vellora::ColorTransformer::toQImage(image, true).isNull());
    }
}

// A caller may hand over an old picture so that its memory is used again. The test identifies
// memory by comparing pixel addresses: equal means taken over, different means newly allocated.
TEST(DisplayConversion, PacksIntoAPictureShownBeforeOnlyWhenNothingElseSharesIt)
{
    ColorManager::get();
    const Image image = randomImage(61, 23, 7);
    // The reference comes from the same converter without a picture to reuse, so this test shows
    // that reuse changes nothing; whether the colours are right is checked in
    // ConvertsToTheDisplayProfile.
    const std::vector<unsigned char> expected = bytesOf(Vellora::ColorTransformer::toQImage(image, false));
    // The fill is a valid premultiplied pixel, with no colour above its alpha of 0x80. Its known
    // value also lets the last check of this test detect a write into the shared picture.
    const QImage garbage = [] {
        QImage filled(61, 23, QImage::Format_ARGB32_Premultiplied);
        filled.fill(0x80402010u);
        return filled;
    }();

    // Its own: the result takes over its memory, every byte rewritten.
    QImage own = garbage.copy();
    // The address is taken before the move, since own no longer holds the picture afterwards.
    // constBits() never detaches, so asking for the address does not change it.
    const uchar* memory = own.constBits();
    const QImage packed = Vellora::ColorTransformer::toQImage(image, false, std::move(own));
    EXPECT_EQ(packed.constBits(), memory);
    EXPECT_EQ(bytesOf(packed), expected);

    // Shared, of another size or format: left as it was, the result new.
    const struct {
        const char* name;
        QImage picture;
    } refused[] = {
        {"shared", garbage},
        {"another size", QImage(60, 23, QImage::Format_ARGB32_Premultiplied)},
        {"another format", QImage(61, 23, QImage::Format_RGB32)},
    };
    for (const auto& c : refused) {
        const QImage kept = c.picture;
        const QImage result = Vellora::ColorTransformer::toQImage(image, false, c.picture);
        // A different address shows that the result did not take over the refused picture, and the
        // next line that it is nevertheless complete.
        EXPECT_NE(result.constBits(), kept.constBits()) << c.name;
        EXPECT_EQ(bytesOf(result), expected) << c.name;
    }
    EXPECT_EQ(garbage.pixel(0, 0), 0x80402010u) << "a shared picture is never written into";
}

// One transform applied to the whole buffer in a single call is the reference, and the threaded
// version must match it byte for byte. The cases change the sample depth, the channel count and
// the colour space, so the strides of input and output differ in some of them.
TEST(ThreadedTransform, MatchesOneTransformOverTheWholeBuffer)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    // 700 rows are two grains of 256 and a rest of 188, so the last, shorter piece is covered as
    // well.
    const unsigned int width = 61, height = 700; // several 256-row grains

    struct Case {
        const char* name;
        void* input;
        // inputBytes and outputBytes are bytes per pixel and must agree with the format beside
        // them: 8 for four 16-bit samples, 6 for three, and 3 for RGB with 8 bits.
        unsigned int inputFormat, inputBytes;
        void* output;
        unsigned int outputFormat, outputBytes;
        unsigned int intent;
    };
    const Case cases[] = {
        {"RGBA 16 to RGBA 16", Vellora::CreateProPhotoRGBColorProfile(), TYPE_RGBA_16, 8,
         Vellora::Create_sRGBColorProfile(), TYPE_RGBA_16, 8, INTENT_PERCEPTUAL},
        {"RGB 16 to RGB 8", cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size())), TYPE_RGB_16, 6,
         Vellora::Create_sRGBColorProfile(), TYPE_RGB_8, 3, INTENT_RELATIVE_COLORIMETRIC},
        {"RGBA 16 to CMYK 16", Vellora::Create_sRGBColorProfile(), TYPE_RGBA_16, 8,
         cmsOpenProfileFromMem(cmyk.data(), cmsUInt32Number(cmyk.size())), TYPE_CMYK_16, 8, INTENT_PERCEPTUAL},
        {"Lab 16 to RGBA 16", Vellora::CreateLabColorProfile(), TYPE_LabA_16, 8, Vellora::CreateProPhotoRGBColorProfile(),
         TYPE_RGBA_16, 8, INTENT_PERCEPTUAL},
    };
    // All cases read this one buffer. With RGB 16 input it is walked at 6 bytes per pixel instead
    // of 8, so that case uses the first three quarters of it and reads alpha samples as colour,
    // which is harmless for noise.
    const Image source = randomImage(width, height, 11);
    for (const Case& c : cases) {
        ASSERT_NE(c.input, nullptr) << c.name;
        ASSERT_NE(c.output, nullptr) << c.name;
        // Extra (alpha) samples are left alone: both buffers start alike.
        std::vector<unsigned char> expected(std::size_t(width) * height * c.outputBytes, 0xCD);
        const Vellora::ColorTransform whole(c.input, c.inputFormat, c.output, c.outputFormat, c.intent);
        ASSERT_TRUE(whole.isValid()) << c.name;
        whole.convert(source.data, expected.data(), std::uint64_t(width) * height);

        // However the rows are split among threads, and again through the filled cache.
        Vellora::ColorTransformCache cache;
        // The cache lives outside this loop, so the first round starts with it empty and later
        // rounds find what earlier ones left. The count of 8 appears twice so that the same degree
        // of parallelism also runs on a cache already filled at that degree.
        for (std::size_t threads : {std::size_t(1), std::size_t(2), std::size_t(8), std::size_t(8)}) {
            // The limit holds for the lifetime of this object, hence for one round of the loop. It
            // is an upper bound: a machine with fewer cores may use fewer threads.
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            std::vector<unsigned char> output(expected.size(), 0xCD);
            EXPECT_TRUE(Vellora::DoMultithreadedCMSTransform(c.input, c.inputFormat, c.output, c.outputFormat,
                                                             c.intent, &cache, source.data, c.inputBytes,
                                                             output.data(), c.outputBytes, width, height))
                << c.name;
            EXPECT_EQ(output, expected) << c.name << ", " << threads << " threads";
        }
        // Entries made from these two profiles are dropped while the handles are still open.
        cache.clear();
        cmsCloseProfile(c.input);
        cmsCloseProfile(c.output);
    }
}

// The overload taking images receives no pixel formats. Comparing it with a transform that names
// Lab and RGBA formats explicitly shows that it derived the same ones from the profiles.
TEST(ThreadedTransform, ImageFormPicksFormatsAndKeepsAlpha)
{
    void* lab = Vellora::CreateLabColorProfile();
    void* prophoto = Vellora::CreateProPhotoRGBColorProfile();
    const Image source = randomImage(300, 270, 3);
    Image output(300, 270);
    // 777 is also the initial value of the expected buffer below. Alpha samples that stay
    // untouched compare equal, and one that is overwritten or copied from the source shows up as a
    // difference.
    output.FastFill(777);
    ColorProfileHash tag;
    // A recognisable tag shows that the conversion leaves the hash of the output image alone.
    // Labelling the result with its new profile is up to the caller.
    tag.fill(9);
    output.colorProfileHash = tag;

    Vellora::ColorTransformCache cache;
    ASSERT_TRUE(Vellora::DoMultithreadedCMSTransform(lab, prophoto, INTENT_PERCEPTUAL, &cache, source, output));
    std::vector<unsigned short> expected(std::size_t(300) * 270 * 4, 777);
    // Uses Little CMS directly, without the project's own wrapper, as an independent reference.
    // NOOPTIMIZE keeps the library from replacing the calculation with a precalculated
    // approximation, and without the flag for copying alpha the extra channel of the output is not
    // written.
    cmsHTRANSFORM whole =
        cmsCreateTransform(lab, TYPE_LabA_16, prophoto, TYPE_RGBA_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    cmsDoTransform(whole, source.data, expected.data(), 300 * 270);
    cmsDeleteTransform(whole);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), output.data)) << "alpha samples are left alone";
    EXPECT_EQ(output.colorProfileHash, tag);
    cmsCloseProfile(lab);
    cmsCloseProfile(prophoto);
}

// Impossible requests must come back as false and leave the output untouched. Having no rows is a
// success, because nothing was left undone.
TEST(ThreadedTransform, ReportsWhatItCannotDo)
{
    void* srgb = Vellora::Create_sRGBColorProfile();
    const std::vector<unsigned char> cmykBytes = VelloraTest::ReadFileBytes(VelloraTest::CMYKProfilePath);
    void* lab = Vellora::CreateLabColorProfile();
    const Image source = randomImage(20, 300, 1);
    // Filled with 5 so that the check after the calls can tell whether one of them wrote anything.
    std::vector<unsigned short> output(20 * 300 * 4, 5);
    Vellora::ColorTransformCache cache;

    // Fixes what the calls share: perceptual intent (0), 8 bytes per pixel on both sides and a
    // width of 20. Each call then varies just the profiles, the formats or the height.
    auto run = [&](void* in, unsigned int inFormat, void* out, unsigned int outFormat, unsigned int height) {
        return Vellora::DoMultithreadedCMSTransform(in, inFormat, out, outFormat, 0, &cache, source.data, 8,
                                                    output.data(), 8, 20, height);
    };
    EXPECT_FALSE(run(nullptr, TYPE_RGBA_16, srgb, TYPE_RGBA_16, 300));
    EXPECT_FALSE(run(srgb, TYPE_RGBA_16, nullptr, TYPE_RGBA_16, 300));
    // Little CMS refuses to create a transform when the colour space named in the pixel format
    // disagrees with the profile, so this failure arises while the transform is being set up.
    EXPECT_FALSE(run(srgb, TYPE_RGBA_16, lab, TYPE_RGBA_16, 300)) << "RGBA samples for a Lab profile";
    // Same valid profiles and formats as the successful call below, but with a null cache: the
    // cache is a required argument.
    EXPECT_FALSE(Vellora::DoMultithreadedCMSTransform(srgb, TYPE_RGBA_16, srgb, TYPE_RGBA_16, 0, nullptr,
                                                      source.data, 8, output.data(), 8, 20, 300));
    EXPECT_TRUE(run(srgb, TYPE_RGBA_16, srgb, TYPE_RGBA_16, 0)) << "no rows, nothing to do";
    // Covers all the calls above at once, the refused ones and the one without rows.
    EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](unsigned short s) { return s == 5; }));

    // The CMYK fixture may be absent. This part is then left out and the rest of the test still
    // counts.
    if (!cmykBytes.empty()) {
        void* cmyk = cmsOpenProfileFromMem(cmykBytes.data(), cmsUInt32Number(cmykBytes.size()));
        Image rgba(20, 300);
        Vellora::ColorTransformCache other;
        EXPECT_FALSE(Vellora::DoMultithreadedCMSTransform(cmyk, srgb, 0, &other, source, rgba))
            << "a CMYK profile cannot read RGBA images";
        cmsCloseProfile(cmyk);
    }
    // One row less than the source: the image form compares the dimensions and refuses, instead of
    // converting the part that would fit.
    Image smaller(20, 299);
    Vellora::ColorTransformCache third;
    EXPECT_FALSE(Vellora::DoMultithreadedCMSTransform(srgb, srgb, 0, &third, source, smaller));
    cmsCloseProfile(srgb);
    cmsCloseProfile(lab);
}

// Follows an image from its profile tag to the bytes on screen: the hash selects a source profile,
// the pixels are converted to the display profile, then packed. The expected bytes take the same
// route through one exact conversion in expectedDisplay, or skip the conversion where none should
// happen.
TEST(DisplayConversion, ConvertsToTheDisplayProfile)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash;
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, Profile::Embedded, &adobeHash));
    // Stays all zero when the fixture is missing; the case that uses it is added below under the
    // same condition.
    ColorProfileHash cmykHash = {};
    const std::vector<unsigned char> cmyk = VelloraTest::ReadFileBytes(VelloraTest::CMYKProfilePath);
    if (!cmyk.empty()) {
        ASSERT_TRUE(ColorManager::addColorProfile(cmyk, Profile::Embedded, &cmykHash));
    }
    const ColorProfileHash labHash = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateLabColorProfile);
    // A hash that no profile was registered under. Such an image is expected to be read as sRGB,
    // not shown unconverted.
    ColorProfileHash unregistered;
    unregistered.fill(0x42);

    Image image = randomImage(123, 301, 17);
    // Computed once, since packing looks at the samples and not at the profile tag, which changes
    // from case to case.
    const std::vector<unsigned char> unconverted = referencePacking(image);
    image.colorProfileHash = adobeHash;
    // If converting from Adobe RGB gave the same bytes as plain packing, a converter that did
    // nothing would pass the first case. This stops the test in that situation.
    ASSERT_NE(expectedDisplay(image, ColorManager::copyColorProfileByHash(adobeHash)), unconverted)
        << "the fixture must show a conversion";

    struct Case {
        const char* name;
        ColorProfileHash tag;
        bool withoutColorManagement;
        bool converted;
        // Returns a newly opened handle, which expectedDisplay closes. It may be null when
        // converted is false, because it is not called then. The lambdas below capture nothing,
        // which is what lets them convert to this pointer type.
        void* (*source)(const ColorProfileHash&); // the profile the pixels are read in
    };
    auto registered = [](const ColorProfileHash& hash) { return ColorManager::copyColorProfileByHash(hash); };
    auto srgb = [](const ColorProfileHash&) { return Vellora::Create_sRGBColorProfile(); };
    std::vector<Case> cases = {
        {"a registered profile", adobeHash, false, true, registered},
        {"the display profile itself", DefaultDisplayProfileHash, false, true, registered},
        {"a Lab image", labHash, false, true, registered},
        {"an unregistered profile, as sRGB", unregistered, false, true, srgb},
        {"without colour management", adobeHash, true, false, nullptr},
    };
    if (!cmyk.empty()) {
        // Image samples are read as RGBA, which does not fit a CMYK profile, so no transform can
        // be built. The picture must then still appear, packed without conversion, instead of
        // coming back null.
        cases.push_back({"a CMYK profile, no usable transform", cmykHash, false, false, nullptr});
    }

    for (int pass = 0; pass < 2; ++pass) { // the second pass runs through filled caches
        for (const Case& c : cases) {
            image.colorProfileHash = c.tag;
            // The tag is set before this call because the same image is used for all cases. A new
            // source handle is opened each time, as expectedDisplay consumes it.
            const std::vector<unsigned char> expected =
                c.converted ? expectedDisplay(image, c.source(c.tag)) : unconverted;
            for (SIMDCompatibility level : packingLevels())
                EXPECT_EQ(bytesOf(display(image, c.withoutColorManagement, level)), expected)
                    << c.name << ", level " << int(level) << ", pass " << pass;
            // The public entry point is checked too, with whatever packing level it selects
            // itself.
            EXPECT_EQ(bytesOf(Vellora::ColorTransformer::toQImage(image, c.withoutColorManagement)), expected) << c.name;
        }
    }

    // A new display profile and intent: transforms cached for Adobe RGB are rebuilt.
    QSettings settings;
    // Both the profile and the intent change before a single reload(). The converter has already
    // handled Adobe RGB for the old display, so a transform kept from then would give the old
    // colours here.
    settings.setValue("settings/colormanagement/displayprofile",
                      Vellora::ColorProfileHashToQByteArray(
                          VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile)));
    settings.setValue("settings/colormanagement/displayrenderingintent", "Absolute Colorimetric");
    ColorManager::reload();
    image.colorProfileHash = adobeHash;
    // Must come after reload(): expectedDisplay asks ColorManager for the display profile and
    // intent in force at that moment.
    const std::vector<unsigned char> toProPhoto = expectedDisplay(image, ColorManager::copyColorProfileByHash(adobeHash));
    EXPECT_EQ(bytesOf(Vellora::ColorTransformer::toQImage(image, false)), toProPhoto);

    settings.setValue("settings/colormanagement/colormanagement", "Disabled");
    ColorManager::reload();
    // The argument still asks for colour management, but the setting switches it off, so the
    // result is plain packing.
    EXPECT_EQ(bytesOf(Vellora::ColorTransformer::toQImage(image, false)), unconverted);
}

// Compares with a separate program, so an error shared by the converter and expectedDisplay would
// still be noticed. Both sides receive the same pixels, the same two ICC profiles and the same
// intent.
TEST(DisplayConversion, AgreesWithTificc)
{
    const QString tificc = VelloraTest::TificcPath();
    if (tificc.isEmpty())
        GTEST_SKIP() << "tificc (liblcms2-utils) is not installed";
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(rec709, VelloraTest::Rec709ProfilePath);

    ColorProfileHash adobeHash, rec709Hash;
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, Profile::Embedded, &adobeHash));
    ASSERT_TRUE(ColorManager::addColorProfile(rec709, Profile::System, &rec709Hash));
    const ColorProfileHash prophotoHash = VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile);

    struct Case {
        const char* name;
        ColorProfileHash source;
        ColorProfileHash display; // all zero: the default
        // The intent is needed in two spellings, the text stored in the settings and the matching
        // tificc option, and the two must be kept in step.
        const char* intent;
        const char* tificcIntent;
    };
    const Case cases[] = {
        {"Adobe RGB to the default sRGB display", adobeHash, ColorProfileHash{}, "Perceptual", "-t0"},
        {"ProPhoto RGB to a Rec. 709 display", prophotoHash, rec709Hash, "Relative Colorimetric", "-t1"},
    };
    const QDir directory(VelloraTest::temporaryRoot());
    // The image is opaque because the TIFF carries RGB alone. With alpha at its maximum,
    // premultiplying leaves the colours as they are, so the shown bytes can be compared directly
    // with the output of tificc.
    const Image image = randomImage(96, 64, 23, true);
    for (const Case& c : cases) {
        QSettings settings;
        // Removing the key, as opposed to storing an all-zero hash, is what selects the default
        // display profile. It also clears a value left by an earlier case.
        if (c.display == ColorProfileHash{})
            settings.remove("settings/colormanagement/displayprofile");
        else
            settings.setValue("settings/colormanagement/displayprofile",
                              Vellora::ColorProfileHashToQByteArray(c.display));
        settings.setValue("settings/colormanagement/displayrenderingintent", c.intent);
        ColorManager::reload();

        // The tag goes on a copy, so the source image stays the same for the next case.
        Image tagged(image);
        tagged.colorProfileHash = c.source;
        const std::vector<unsigned char> shown = bytesOf(Vellora::ColorTransformer::toQImage(tagged, false));

        std::vector<unsigned char> displayProfile;
        // The profile is taken from ColorManager after the reload, so tificc works with the
        // display profile actually in force, including the default one.
        ColorManager::displayProfileAsICCProfile(displayProfile);
        const QString in = directory.filePath("in.tif"), out = directory.filePath("out.tif");
        const QString sourceIcc = directory.filePath("source.icc"), displayIcc = directory.filePath("display.icc");
        ASSERT_TRUE(VelloraTest::WriteFileBytes(sourceIcc, ColorManager::copyColorProfileDataByHash(c.source)));
        ASSERT_TRUE(VelloraTest::WriteFileBytes(displayIcc, displayProfile));
        ASSERT_TRUE(VelloraTest::WriteRGB16Tiff(in, image));
        // The cases share their file names. Without this, a run that wrote nothing could be
        // mistaken for a success by reading the result of the case before.
        QFile::remove(out);

        QProcess process;
        // -c0 turns precalculation off, which makes tificc calculate each pixel exactly, and -w16
        // keeps 16 bits in the output so that the reduction to 8 bits happens below.
        process.start(tificc, {"-c0", "-w16", c.tificcIntent, "-i" + sourceIcc, "-o" + displayIcc, in, out});
        // waitForFinished also returns false when the program could not be started, so this
        // catches that as well as a hang.
        ASSERT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs)) << c.name;
        ASSERT_EQ(process.exitCode(), 0) << c.name << ": " << process.readAllStandardError().toStdString();
        const std::vector<uint16_t> converted = VelloraTest::ReadRGB16Tiff(out, image.width, image.height);
        ASSERT_EQ(converted.size(), std::size_t(image.width) * image.height * 3) << c.name;

        int worst = 0;
        for (std::size_t i = 0; i < std::size_t(image.width) * image.height; ++i) {
            // Maps a TIFF channel to its byte in the picture: red, channel 0, is byte 2 of the
            // pixel, and blue, channel 2, is byte 0.
            const int rgbOrder[3] = {2, 1, 0}; // shown bytes are B, G, R, A
            for (int channel = 0; channel < 3; ++channel) {
                // Scales to 8 bits in double precision, apart from the packing formula: 32768
                // gives 127.502 and so 128.
                const int independent = int(std::lround(converted[i * 3 + channel] / 65535.0 * 255.0));
                worst = std::max(worst, std::abs(int(shown[i * 4 + rgbOrder[channel]]) - independent));
            }
            ASSERT_EQ(shown[i * 4 + 3], 255);
        }
        // One step out of 255 is allowed, since the two sides calculate and round separately and a
        // value near a half can fall either way.
        EXPECT_LE(worst, 1) << c.name;
    }
}

TEST(DisplayConversion, ConcurrentCallersFromParallelLoops)
{
    // Each outer task converts an image tall enough for several inner row grains.
    // The converter runs its inner loop under its mutex; a thread waiting in that
    // loop must not pick up another outer task, which would lock the mutex again
    // (this test then hangs until ctest's time-out).
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash;
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, Profile::Embedded, &adobeHash));
    // 4096 rows make 16 grains of 256, enough for the inner loop to have work to hand to other
    // threads while its caller waits.
    Image image = randomImage(64, 4096, 29);
    image.colorProfileHash = adobeHash;
    // Computed before the parallel loop by a single conversion, then only read by the tasks, so
    // they can share it without a lock.
    const std::vector<unsigned char> expected = expectedDisplay(image, ColorManager::copyColorProfileByHash(adobeHash));

    // Tasks on several threads may count at the same time, hence the atomic. The total is checked
    // once after the loop, which gives one message instead of one per task.
    std::atomic<int> mismatches{0};
    tbb::parallel_for(0, 24, [&](int) {
        if (bytesOf(Vellora::ColorTransformer::toQImage(image, false)) != expected)
            ++mismatches;
    });
    EXPECT_EQ(mismatches.load(), 0);
}
