// The exact colour conversion: within two 16-bit units of Little CMS's
// conversion in double precision without optimisation, for a million random
// and a million in-gamut colours between sRGB, Adobe RGB and ProPhoto, through
// every road a picture takes (the Color Profile node's ConvertColorSpace, the
// readers' embedded profiles, export into a chosen profile); the pixel formats
// and alpha handling of the matrix-and-curve path; and the profiles and
// options it must leave to Little CMS.
#include <gtest/gtest.h>

#include <QFile>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorTransform.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "core/ops/ColorConversion.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/TestEnvironment.h"

using Vellora::ColorManager;
using Vellora::Image;
using Profile = Vellora::ColorManager::ColorProfile;

namespace {

// A profile handle closed at the end of its scope.
struct Handle {
    void* profile;
    explicit Handle(void* p)
        : profile(p)
    {
    }
    ~Handle()
    {
        if (profile)
            cmsCloseProfile(profile);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

std::vector<std::uint16_t> samplesOf(const Image& image)
{
    return std::vector<std::uint16_t>(image.data, image.data + image.byteSize / 2);
}

std::shared_ptr<ResourceEngine::ImageInfo> recordOf(std::vector<unsigned char> bytes)
{
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    record->data = std::move(bytes);
    return record;
}

// A million random colours (about one sample in eight an edge value) and a
// million colours inside the target's gamut: random target colours brought
// back into the source exactly. Opaque, 1000 pixels a row.
Image pairImage(void* source, void* target, std::uint32_t seed)
{
    constexpr unsigned int Width = 1000, Height = 2000, Half = Width * Height / 2;
    Image image(Width, Height);
    std::mt19937 random(seed);
    const std::uint16_t edges[] = {0, 1, 128, 257, 32767, 32768, 65534, 65535};
    for (std::uint64_t i = 0; i < Half; ++i) {
        for (int c = 0; c < 3; ++c)
            image.data[i * 4 + c] = random() % 8 == 0 ? edges[random() % 8] : std::uint16_t(random());
        image.data[i * 4 + 3] = 65535;
    }
    Image targetColors(Width, Height / 2);
    for (std::uint64_t i = 0; i < Half * 4; ++i)
        targetColors.data[i] = i % 4 == 3 ? 65535 : std::uint16_t(random());
    const std::vector<std::uint16_t> back =
        VelloraTest::ExactRGBA16(target, TYPE_RGBA_16, targetColors.data, source, Half);
    std::copy(back.begin(), back.end(), image.data + std::uint64_t(Half) * 4);
    return image;
}

// How far `converted` is from the exact conversion, with the place of the worst sample.
std::string worstOf(const std::vector<std::uint16_t>& converted, const std::vector<std::uint16_t>& exact, int& worst)
{
    worst = VelloraTest::MaxDifference(converted, exact);
    for (std::size_t i = 0; i < std::min(converted.size(), exact.size()); ++i)
        if (std::abs(int(converted[i]) - int(exact[i])) == worst)
            return "sample " + std::to_string(i) + ": " + std::to_string(converted[i]) + " instead of "
                + std::to_string(exact[i]);
    return "sizes differ";
}

// The largest difference of the colour samples of `pixels` pixels of
// `samplesPerPixel` 16-bit samples from the exact conversion (16-bit RGBA).
int worstColor(const std::vector<std::uint16_t>& output, unsigned int samplesPerPixel,
               const std::vector<std::uint16_t>& exact, std::size_t pixels)
{
    int worst = 0;
    for (std::size_t i = 0; i < pixels; ++i)
        for (int k = 0; k < 3; ++k)
            worst = std::max(worst, std::abs(int(output[i * samplesPerPixel + k]) - int(exact[i * 4 + k])));
    return worst;
}

// A conversion to make, by its Little CMS arguments.
struct Conversion {
    const char* name;
    void* from;
    unsigned int inputFormat;
    void* to;
    unsigned int outputFormat;
    unsigned int flags;
};

// A profile made of sRGB's primaries with its own curve on every channel.
void* profileWithCurve(cmsToneCurve* curve)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    void* profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
}

// The same profile as its ICC bytes hold it (colorants in fixed point), as
// every profile of a file or of the registry is opened.
void* asStored(void* profile)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return cmsOpenProfileFromMem(bytes.data(), size);
}

// A named transfer curve for a profile.
struct NamedCurve {
    std::string name;
    cmsToneCurve* curve;
};

// Curves of every form a matrix-and-curve profile may carry, with random
// parameters: the five ICC parametric forms (gamma; black cut off; black
// lifted; line then power; line and power with offsets, joined or with a
// jump) and sampled tables of 2 to 4096 entries (rising, lifted, with flat
// stretches, with a dip). Besides, the lifted blacks of IEC 61966-3 at
// levels and gammas where the nodes once cut across the bend.
std::vector<NamedCurve> curvesOfEveryForm(std::mt19937& random)
{
    auto uniform = [&random](double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random);
    };
    std::vector<NamedCurve> curves;
    auto parametric = [&](const std::string& name, int type, std::vector<double> p) {
        p.resize(10, 0.0);
        std::string text = name + " (type " + std::to_string(type);
        for (int i = 0; i < std::vector<int>{0, 1, 3, 4, 5, 7}[std::size_t(type)]; ++i)
            text += (i ? ", " : ": ") + std::to_string(p[std::size_t(i)]);
        curves.push_back({text + ")", cmsBuildParametricToneCurve(nullptr, type, p.data())});
    };
    for (const auto& [level, gamma] : {std::pair{0.02, 2.2}, {0.02, 3.0}, {0.001, 2.2}, {0.005, 3.0}})
        parametric("IEC 61966-3 lifted black", 3, {gamma, 1.0, 0.0, level});
    for (int i = 0; i < 2; ++i) {
        parametric("gamma", 1, {uniform(0.45, 3.2)});
        parametric("black cut off", 2, {uniform(1.8, 3.0), uniform(0.8, 1.2), uniform(-0.1, 0.1)});
        parametric("black lifted", 3, {uniform(1.8, 3.0), uniform(0.9, 1.0), uniform(-0.05, 0.05), uniform(0.0, 0.05)});
        // Line then power, joined at the breakpoint.
        const double g = uniform(2.0, 3.0), offset = uniform(0.01, 0.1), d = uniform(0.01, 0.1);
        const double a = 1.0 / (1.0 + offset), b = offset / (1.0 + offset);
        parametric("line then power", 4, {g, a, b, std::pow(a * d + b, g) / d, d});
        // With offsets, joined, and with a jump at the breakpoint.
        const double c = uniform(0.05, 0.3), e = uniform(-0.01, 0.03);
        parametric("offsets, joined", 5, {g, a, b, c, d, e, std::pow(a * d + b, g) + e - c * d});
        parametric("offsets, jump", 5, {g, a, b, c, d, uniform(0.0, 0.02), uniform(0.0, 0.02)});
    }
    for (std::size_t entries : {2u, 3u, 17u, 256u, 1024u, 4096u}) {
        const double gamma = uniform(1.0, 3.0), lift = entries % 2 ? uniform(0.0, 0.05) : 0.0;
        const bool flat = entries == 17 || entries == 1024, dip = entries == 256;
        std::vector<cmsUInt16Number> table(entries);
        for (std::size_t i = 0; i < entries; ++i) {
            double x = double(i) / double(entries - 1);
            if (flat)
                x = std::floor(x * 6.0) / 6.0 + std::max(0.0, x * 6.0 - std::floor(x * 6.0) - 0.5) / 3.0;
            double y = lift + (1.0 - lift) * std::pow(x, gamma);
            if (dip)
                y -= 0.03 * std::exp(-std::pow((x - 0.4) * 20.0, 2));
            table[i] = cmsUInt16Number(std::lround(std::clamp(y, 0.0, 1.0) * 65535.0));
        }
        curves.push_back({"sampled, " + std::to_string(entries) + " entries" + (lift > 0 ? ", lifted" : "")
                              + (flat ? ", flat stretches" : "") + (dip ? ", a dip" : ""),
                          cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(entries), table.data())});
    }
    return curves;
}

} // namespace

// -------------------------------------------------------- every road a picture takes

TEST(ExactConversion, EveryRoadWithinTwoUnitsOfLittleCMS)
{
    VELLORA_READ_FIXTURE(adobeBytes, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobe = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobeBytes, Profile::Embedded, &adobe));
    const struct {
        const char* name;
        ColorProfileHash hash;
    } profiles[] = {
        {"sRGB", VelloraTest::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile)},
        {"Adobe RGB", adobe},
        {"ProPhoto", VelloraTest::HashOfGeneratedProfile(&Vellora::CreateProPhotoRGBColorProfile)},
    };
    const QString jpegFile = VelloraTest::temporaryRoot() + "/tagged.jpg";

    std::uint32_t seed = 1;
    for (const auto& from : profiles) {
        for (const auto& to : profiles) {
            if (&from == &to)
                continue;
            SCOPED_TRACE(std::string(from.name) + " to " + to.name);
            const Handle source(ColorManager::copyColorProfileByHash(from.hash));
            const Handle target(ColorManager::copyColorProfileByHash(to.hash));
            ASSERT_TRUE(source.profile && target.profile);
            Image image = pairImage(source.profile, target.profile, seed++);
            image.colorProfileHash = from.hash;
            const std::uint64_t pixels = std::uint64_t(image.width) * image.height;
            const std::vector<std::uint16_t> exact =
                VelloraTest::ExactRGBA16(source.profile, TYPE_RGBA_16, image.data, target.profile, pixels);
            int worst = 0;

            // The Color Profile node's conversion.
            const Image converted =
                ConvertColorSpace(image, "Automatic", Vellora::ColorProfileHashToQByteArray(to.hash), 0);
            EXPECT_EQ(converted.colorProfileHash, to.hash);
            std::string where = worstOf(samplesOf(converted), exact, worst);
            EXPECT_LE(worst, VelloraTest::ExactUnits) << "ConvertColorSpace, " << where;

            // A 16-bit TIFF embedding the source profile, decoded into the target as working profile.
            ResourceEngine::ExportTIFFSettings tiff;
            tiff.colorType = 1;
            tiff.bitDepth = 1;
            tiff.colorProfile = EmbeddedColorProfileHash;
            std::vector<unsigned char> tagged;
            ASSERT_TRUE(ResourceEngine::ExportTIFFToMemory(tagged, image, tiff, nullptr, nullptr));
            Image decoded;
            ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(tagged), decoded, nullptr, to.hash));
            EXPECT_EQ(decoded.colorProfileHash, to.hash);
            where = worstOf(samplesOf(decoded), exact, worst);
            EXPECT_LE(worst, VelloraTest::ExactUnits) << "TIFF reader, " << where;

            // Exported into the target profile and read back as written.
            tiff.colorProfile = to.hash;
            std::vector<unsigned char> exported;
            ASSERT_TRUE(ResourceEngine::ExportTIFFToMemory(exported, image, tiff, nullptr, nullptr));
            Image written;
            ASSERT_TRUE(ResourceEngine::ReadTIFF(recordOf(exported), written, nullptr, EmbeddedColorProfileHash));
            EXPECT_EQ(written.colorProfileHash, to.hash);
            where = worstOf(samplesOf(written), exact, worst);
            EXPECT_LE(worst, VelloraTest::ExactUnits) << "export, " << where;

            // An 8-bit JPEG embedding the source profile: its decoded samples, converted.
            ResourceEngine::ExportJPEGSettings jpeg;
            jpeg.quality = 100;
            jpeg.colorProfile = EmbeddedColorProfileHash;
            ASSERT_TRUE(ResourceEngine::ExportJPEG(jpegFile, image, jpeg, nullptr, nullptr));
            const auto jpegRecord = recordOf(VelloraTest::ReadFileBytes(jpegFile));
            Image own, inTarget;
            ASSERT_TRUE(ResourceEngine::ReadJPEG(jpegRecord, own, nullptr, EmbeddedColorProfileHash));
            ASSERT_TRUE(ResourceEngine::ReadJPEG(jpegRecord, inTarget, nullptr, to.hash));
            std::vector<unsigned char> bytes(pixels * 3);
            for (std::uint64_t i = 0; i < pixels; ++i)
                for (int c = 0; c < 3; ++c)
                    bytes[i * 3 + c] = (unsigned char)(own.data[i * 4 + c] / 257);
            where = worstOf(samplesOf(inTarget),
                            VelloraTest::ExactRGBA16(source.profile, TYPE_RGB_8, bytes.data(), target.profile, pixels),
                            worst);
            EXPECT_LE(worst, VelloraTest::ExactUnits) << "JPEG reader, " << where;
        }
    }
}

// ------------------------------------------------------------- the matrix-and-curve path

TEST(ColorTransform, PixelFormatsAndAlpha)
{
    VELLORA_READ_FIXTURE(adobeBytes, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(sampledBytes, "/usr/share/color/icc/sRGB.icc");
    const Handle adobe(cmsOpenProfileFromMem(adobeBytes.data(), cmsUInt32Number(adobeBytes.size())));
    // Curves of 1024 samples, whose inverses Little CMS evaluates at 16-bit steps.
    const Handle sampled(cmsOpenProfileFromMem(sampledBytes.data(), cmsUInt32Number(sampledBytes.size())));
    const Handle prophoto(Vellora::CreateProPhotoRGBColorProfile());
    const Handle srgb(Vellora::Create_sRGBColorProfile());

    const Conversion cases[] = {
        {"8-bit RGB into RGBA, alpha left alone", adobe.profile, TYPE_RGB_8, srgb.profile, TYPE_RGBA_16, 0},
        {"16-bit RGB", srgb.profile, TYPE_RGB_16, sampled.profile, TYPE_RGB_16, 0},
        {"16-bit RGBA, alpha left alone", prophoto.profile, TYPE_RGBA_16, adobe.profile, TYPE_RGBA_16, 0},
        {"16-bit RGBA, alpha copied", sampled.profile, TYPE_RGBA_16, prophoto.profile, TYPE_RGBA_16,
         cmsFLAGS_COPY_ALPHA},
        {"8-bit RGBA, alpha copied and widened", srgb.profile, TYPE_RGBA_8, adobe.profile, TYPE_RGBA_16,
         cmsFLAGS_COPY_ALPHA},
        {"optimisation asked for", prophoto.profile, TYPE_RGBA_16, srgb.profile, TYPE_RGBA_16,
         cmsFLAGS_HIGHRESPRECALC},
    };
    std::mt19937 random(5);
    // Every count up to three whole steps of four and a tail, and a long run.
    for (unsigned int pixels : {1u, 2u, 3u, 4u, 5u, 7u, 13u, 100003u}) {
        for (const Conversion& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pixels) + " pixels");
            const Vellora::ColorTransform transform(c.from, c.inputFormat, c.to, c.outputFormat, INTENT_PERCEPTUAL,
                                                    c.flags);
            ASSERT_TRUE(transform.isValid());
            EXPECT_TRUE(transform.isMatrixShaper());
            std::vector<unsigned char> input(std::size_t(pixels) * transform.inputPixelBytes());
            for (unsigned char& byte : input)
                byte = (unsigned char)random();
            const unsigned int outputSamples = transform.outputPixelBytes() / 2;
            std::vector<std::uint16_t> output(std::size_t(pixels) * outputSamples, 4321);
            transform.convert(input.data(), output.data(), pixels);

            // The same pixels as 16-bit RGBA for the exact conversion.
            const unsigned int inputSamples = T_CHANNELS(c.inputFormat) + T_EXTRA(c.inputFormat);
            std::vector<std::uint16_t> wide(std::size_t(pixels) * 4, 65535);
            for (std::size_t i = 0; i < pixels; ++i)
                for (unsigned int s = 0; s < inputSamples; ++s) {
                    std::uint16_t value = input[i * inputSamples + s] * 257;
                    if (T_BYTES(c.inputFormat) == 2)
                        std::memcpy(&value, &input[(i * inputSamples + s) * 2], 2);
                    wide[i * 4 + s] = value;
                }
            const std::vector<std::uint16_t> exact =
                VelloraTest::ExactRGBA16(c.from, TYPE_RGBA_16, wide.data(), c.to, pixels);
            bool alphaAsExpected = true;
            if (outputSamples == 4)
                for (std::size_t i = 0; i < pixels; ++i)
                    alphaAsExpected &= output[i * 4 + 3] == ((c.flags & cmsFLAGS_COPY_ALPHA) ? wide[i * 4 + 3] : 4321);
            EXPECT_LE(worstColor(output, outputSamples, exact, pixels), VelloraTest::ExactUnits);
            EXPECT_TRUE(alphaAsExpected);

            // In place, where both formats have one size.
            if (transform.inputPixelBytes() == transform.outputPixelBytes()) {
                std::vector<unsigned char> inPlace = input;
                transform.convert(inPlace.data(), inPlace.data(), pixels);
                EXPECT_EQ(std::memcmp(inPlace.data(), output.data(), inPlace.size()) == 0,
                          (c.flags & cmsFLAGS_COPY_ALPHA) != 0 || outputSamples == 3)
                    << "in place the alpha left alone is the input's own";
            }
        }
    }
}

// Every curve converted to and from sRGB in every intent, over every value of
// each channel and random colours: within two units of Little CMS, whether the
// matrix and curves or Little CMS itself convert. Lifted blacks that Little
// CMS leaves as they are (relative colorimetric) keep the matrix and curves.
TEST(ExactConversion, CurvesOfEveryFormToAndFromSRGB)
{
    constexpr std::size_t Pixels = 65536 + 8192;
    std::vector<std::uint16_t> colors(Pixels * 4, 65535);
    std::mt19937 random(66);
    for (std::uint32_t v = 0; v < 65536; ++v) {
        colors[v * 4] = std::uint16_t(v);
        colors[v * 4 + 1] = std::uint16_t(v * 40503u + 17u);
        colors[v * 4 + 2] = std::uint16_t(v * 9973u + 31337u);
    }
    for (std::size_t i = 65536; i < Pixels; ++i)
        for (int c = 0; c < 3; ++c)
            colors[i * 4 + std::size_t(c)] = std::uint16_t(random());

    const Handle srgb(asStored(Vellora::Create_sRGBColorProfile()));
    int fastPairs = 0, pairs = 0;
    for (const NamedCurve& curve : curvesOfEveryForm(random)) {
        const Handle profile(asStored(profileWithCurve(curve.curve)));
        ASSERT_TRUE(profile.profile) << curve.name;
        for (unsigned int intent = 0; intent < 4; ++intent) {
            for (bool intoCurve : {true, false}) {
                void* from = intoCurve ? srgb.profile : profile.profile;
                void* to = intoCurve ? profile.profile : srgb.profile;
                SCOPED_TRACE(curve.name + (intoCurve ? ", from sRGB" : ", to sRGB") + ", intent "
                             + std::to_string(intent));
                const Vellora::ColorTransform transform(from, TYPE_RGBA_16, to, TYPE_RGBA_16, intent);
                ASSERT_TRUE(transform.isValid());
                std::vector<std::uint16_t> output(colors.size());
                transform.convert(colors.data(), output.data(), Pixels);
                const std::vector<std::uint16_t> exact =
                    VelloraTest::ExactRGBA16(from, TYPE_RGBA_16, colors.data(), to, Pixels, intent);
                EXPECT_LE(worstColor(output, 4, exact, Pixels), VelloraTest::ExactUnits)
                    << (transform.isMatrixShaper() ? "matrix and curves" : "Little CMS");
                if (curve.name.rfind("IEC", 0) == 0 && intent == INTENT_RELATIVE_COLORIMETRIC) {
                    EXPECT_TRUE(transform.isMatrixShaper());
                }
                fastPairs += transform.isMatrixShaper();
                ++pairs;
            }
        }
    }
    RecordProperty("matrix and curves", std::to_string(fastPairs) + " of " + std::to_string(pairs));
}

// Profiles and options whose conversion the matrix and curves cannot follow:
// Little CMS converts them, exactly. Each case also shows that following the
// matrix and curves would have been far off.
TEST(ColorTransform, LittleCMSWhereTheMatrixCannotFollow)
{
    VELLORA_READ_FIXTURE(cmykBytes, VelloraTest::CMYKProfilePath);
    const Handle cmyk(cmsOpenProfileFromMem(cmykBytes.data(), cmsUInt32Number(cmykBytes.size())));
    const Handle srgb(Vellora::Create_sRGBColorProfile());
    const Handle prophoto(Vellora::CreateProPhotoRGBColorProfile());

    // sRGB's matrix and curves, with a lookup table that turns red and blue
    // around: Little CMS prefers the table.
    const Handle swapped(Vellora::Create_sRGBColorProfile());
    {
        // Without a target profile Little CMS converts into the connection space.
        cmsHTRANSFORM toPCS = cmsCreateTransform(srgb.profile, TYPE_RGB_16, nullptr, TYPE_XYZ_16, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_NOOPTIMIZE);
        ASSERT_TRUE(toPCS);
        cmsPipeline* table = cmsPipelineAlloc(nullptr, 3, 3);
        cmsStage* grid = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
        ASSERT_TRUE(cmsStageSampleCLut16bit(
            grid,
            [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
                const cmsUInt16Number turned[3] = {in[2], in[1], in[0]};
                cmsDoTransform(cargo, turned, out, 1);
                return 1;
            },
            toPCS, 0));
        cmsPipelineInsertStage(table, cmsAT_END, grid);
        ASSERT_TRUE(cmsWriteTag(swapped.profile, cmsSigAToB0Tag, table));
        cmsPipelineFree(table);
        cmsDeleteTransform(toPCS);
    }
    // A black lifted to 5 %: black-point compensation moves it.
    const Handle lifted(profileWithCurve([] {
        std::vector<cmsUInt16Number> values(256);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = cmsUInt16Number(std::lround((0.05 + 0.95 * std::pow(i / 255.0, 2.2)) * 65535));
        return cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(values.size()), values.data());
    }()));
    // A version 2 camera whose medium is D65: absolute colorimetric keeps its
    // blue cast (Little CMS takes every version 2 display's white as D50).
    const Handle bluish(profileWithCurve(cmsBuildGamma(nullptr, 2.2)));
    {
        cmsSetProfileVersion(bluish.profile, 2.1);
        cmsSetDeviceClass(bluish.profile, cmsSigInputClass);
        cmsCIEXYZ d65;
        cmsCIExyY white;
        cmsWhitePointFromTemp(&white, 6504);
        cmsxyY2XYZ(&d65, &white);
        ASSERT_TRUE(cmsWriteTag(bluish.profile, cmsSigMediaWhitePointTag, &d65));
    }

    struct Case {
        const char* name;
        void* from;
        unsigned int inputFormat;
        void* to;
        unsigned int intent, flags;
        // The same conversion as the matrix and curves would make it.
        void* plainFrom;
        unsigned int plainIntent, plainFlags;
    };
    const Case cases[] = {
        {"a lookup table beside the matrix", swapped.profile, TYPE_RGB_16, prophoto.profile, INTENT_PERCEPTUAL, 0,
         srgb.profile, INTENT_PERCEPTUAL, 0},
        {"black-point compensation of a lifted black", lifted.profile, TYPE_RGB_16, srgb.profile,
         INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION, lifted.profile, INTENT_RELATIVE_COLORIMETRIC,
         0},
        {"absolute colorimetric from another white", bluish.profile, TYPE_RGB_16, prophoto.profile,
         INTENT_ABSOLUTE_COLORIMETRIC, 0, bluish.profile, INTENT_RELATIVE_COLORIMETRIC, 0},
        {"CMYK", cmyk.profile, TYPE_CMYK_16, srgb.profile, INTENT_PERCEPTUAL, 0, nullptr, 0, 0},
    };
    const unsigned int pixels = 20000;
    std::mt19937 random(9);
    std::vector<std::uint16_t> input(std::size_t(pixels) * 4);
    for (std::uint16_t& sample : input)
        sample = std::uint16_t(random());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vellora::ColorTransform transform(c.from, c.inputFormat, c.to, TYPE_RGB_16, c.intent, c.flags);
        ASSERT_TRUE(transform.isValid());
        EXPECT_FALSE(transform.isMatrixShaper());
        std::vector<std::uint16_t> output(std::size_t(pixels) * 3);
        transform.convert(input.data(), output.data(), pixels);
        const std::vector<std::uint16_t> exact = VelloraTest::ExactRGBA16(
            c.from, c.inputFormat, input.data(), c.to, pixels, c.intent, c.flags & cmsFLAGS_BLACKPOINTCOMPENSATION);
        ASSERT_FALSE(exact.empty());
        EXPECT_LE(worstColor(output, 3, exact, pixels), VelloraTest::ExactUnits);

        if (c.plainFrom) {
            const Vellora::ColorTransform plain(c.plainFrom, c.inputFormat, c.to, TYPE_RGB_16, c.plainIntent,
                                                c.plainFlags);
            ASSERT_TRUE(plain.isMatrixShaper());
            std::vector<std::uint16_t> matrix(output.size());
            plain.convert(input.data(), matrix.data(), pixels);
            EXPECT_GT(VelloraTest::MaxDifference(matrix, output), 500) << "the fixture must need Little CMS";
        }
    }
}

TEST(ColorTransform, RefusesWhatCannotBeConverted)
{
    const Handle srgb(Vellora::Create_sRGBColorProfile());
    const Handle lab(Vellora::CreateLabColorProfile());
    const Conversion cases[] = {
        {"no source", nullptr, TYPE_RGB_16, srgb.profile, TYPE_RGB_16, 0},
        {"no target", srgb.profile, TYPE_RGB_16, nullptr, TYPE_RGB_16, 0},
        {"RGB samples for a Lab profile", srgb.profile, TYPE_RGB_16, lab.profile, TYPE_RGB_16, 0},
    };
    for (const Conversion& c : cases) {
        const Vellora::ColorTransform transform(c.from, c.inputFormat, c.to, c.outputFormat, INTENT_PERCEPTUAL,
                                                c.flags);
        EXPECT_FALSE(transform.isValid()) << c.name;
        std::vector<std::uint16_t> output(6, 7);
        const std::vector<std::uint16_t> input(8, 1000);
        transform.convert(input.data(), output.data(), 2);
        transform.convertRows(input.data(), output.data(), 1, 2);
        EXPECT_EQ(output, std::vector<std::uint16_t>(6, 7)) << c.name << ": nothing is written";
    }
}
