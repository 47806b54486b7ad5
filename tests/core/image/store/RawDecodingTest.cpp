// Camera RAW decoding, checked on real DNG files written with libtiff and, where
// LibRaw's own tools are installed, against what raw-identify and dcraw_emu
// make of the same files.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <Eigen/Dense>
#include <lcms2.h>
#include <tiffio.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/RawDecoding.h"
#include "core/image/store/RawDecodingSteps_p.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

using Vellora::Image;
using Vellora::ImageInfo;
using VelloraTest::DngOptions;
using Point = Vellora::CubicBezierSpline::Point;

namespace {

// Ends in the line break because one test compares the whole captured stderr with it. The refusal
// test searches for it as a substring instead, since LibRaw may print lines of its own there.
const char* const InvalidResourceWarning = "Warning: Resource system is storing an invalid image resource.\n";

QString fixturePath(QString const& name) { return QDir(VelloraTest::temporaryRoot()).filePath(name); }

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. The
// path comes back even if the write failed, so the test then fails a second time where it reads
// the file.
QString writeDng(DngOptions const& options, QString const& name)
{
    const QString path = fixturePath(name);
    EXPECT_TRUE(VelloraTest::WriteDngFile(path, options));
    return path;
}

// The pointer leads into the image's own buffer and lasts no longer than it. The offset counts
// unsigned shorts, and the four values from there on are red, green, blue and alpha.
const unsigned short* pixelAt(Image const& image, unsigned int x, unsigned int y)
{
    return image.data + image.pixelOffset(x, y);
}

// LibRaw's own tools (Debian libraw-bin), from /usr/bin first so that no
// wrapper earlier on the path stands in.
QString libRawTool(QString const& name)
{
    // A search given explicit folders looks nowhere else, so the second call is what consults
    // PATH. An empty string means that neither search found the tool.
    QString path = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/bin")});
    return path.isEmpty() ? QStandardPaths::findExecutable(name) : path;
}

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test body
// itself. It also declares the variable there, so use it as a statement of its own, before the
// test does any work.
#define REQUIRE_LIBRAW_TOOL(variable, name)                                                            \
    const QString variable = libRawTool(QStringLiteral(name));                                        \
    if (variable.isEmpty())                                                                            \
        GTEST_SKIP() << name << " is not installed (tools/install-deps.sh installs libraw-bin)";

QByteArray runTool(QString const& program, QStringList const& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start, runs past the time limit, crashes or exits with a non-zero code
    // takes the same path: a recorded failure and an empty array. The test goes on after that, so
    // callers must check the output before relying on it.
    if (!process.waitForFinished(VelloraTest::HangTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

// A 16-bit TIFF written by dcraw_emu: samples per pixel and all samples.
bool readTiff16(QString const& path, unsigned int& width, unsigned int& height, unsigned int& channels,
                std::vector<std::uint16_t>& samples)
{
    // The deleter closes the file on each return path below. unique_ptr does not call it for a
    // null pointer, so a failed open needs no special care.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(QFile::encodeName(path).constData(), "r"), TIFFClose);
    if (!tiff)
        return false;
    std::uint32_t w = 0, h = 0;
    std::uint16_t bits = 0, spp = 0;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h);
    // The defaulted getter fills in the TIFF default of 1 when a tag is absent. A file without
    // BitsPerSample is thus turned away by the 16-bit check instead of being read with a sample
    // size of 0.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (bits != 16)
        return false;
    // The sizes are set before the rows are read, so a bad row returns false with them already
    // changed. Use the outputs after a true result alone.
    width = w;
    height = h;
    channels = spp;
    // The casts to size_t come first so that the product is not formed in 32 bits. One row takes w
    // * spp samples with the channels interleaved, which is the stride used for both the reads
    // below and the lookups in the callers.
    samples.assign(std::size_t(w) * h * spp, 0);
    for (std::uint32_t row = 0; row < h; ++row) {
        if (TIFFReadScanline(tiff.get(), &samples[std::size_t(row) * w * spp], row) < 0)
            return false;
    }
    return true;
}

// The field `name` of raw-identify -v output ("Image flip: 6" -> "6").
QString identifyField(QString const& output, QString const& name)
{
    // The name is escaped so that it matches literally, and it must start its line, apart from
    // leading space. White space has to follow it and the optional colon, so "black" does not
    // match a longer word that begins the same way. The first matching line wins, and a missing
    // field gives an empty string.
    const QRegularExpression line(QStringLiteral("^\\s*%1:?\\s+(.*)$").arg(QRegularExpression::escape(name)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(output);
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

std::vector<float> numbers(QString const& text)
{
    std::vector<float> values;
    // Runs of white space count as one separator. toFloat gives 0 for text that is no number, so a
    // stray word becomes a value instead of vanishing; callers check the count and then read the
    // first three.
    for (QString const& part : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        values.push_back(part.toFloat());
    return values;
}

// Sets a SHORT or LONG entry of the first directory of a little-endian TIFF.
bool patchFirstDirectory(std::vector<unsigned char>& bytes, std::uint16_t tag, std::uint32_t value)
{
    // Low byte first, whatever the byte order of the machine. Neither reader checks its position,
    // so the bytes must be a well-formed TIFF whose directory lies inside the buffer, as in the
    // files built by MakeDng.
    auto read16 = [&](std::size_t at) { return std::uint16_t(bytes[at] | bytes[at + 1] << 8); };
    auto read32 = [&](std::size_t at) { return std::uint32_t(read16(at)) | std::uint32_t(read16(at + 2)) << 16; };
    // Eight bytes are the TIFF header: the byte order mark, the magic number and, at offset 4, the
    // position of the first directory.
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I')
        return false;
    const std::size_t directory = read32(4);
    const unsigned int count = read16(directory);
    for (unsigned int i = 0; i < count; ++i) {
        // A directory is a two-byte count followed by 12-byte entries: tag, type, value count and
        // value. With the directory at 8, entry 1 starts at 8 + 2 + 12 = 22 and its value at 30.
        const std::size_t entry = directory + 2 + 12 * i;
        if (read16(entry) != tag)
            continue;
        const std::uint16_t type = read16(entry + 2);
        bytes[entry + 8] = (unsigned char)value;
        bytes[entry + 9] = (unsigned char)(value >> 8);
        // Type 4 is LONG and fills all four value bytes; a SHORT uses the first two, so it keeps
        // just the low 16 bits. 30000 is 0x7530 and fits either type, stored as 0x30, 0x75. The
        // value is patched in place, so the file keeps its length and its offsets.
        if (type == 4) {
            bytes[entry + 10] = (unsigned char)(value >> 16);
            bytes[entry + 11] = (unsigned char)(value >> 24);
        }
        return true;
    }
    return false;
}

// A 6 x 6 X-Trans block.
const std::vector<std::uint8_t> XTransPattern = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
                                                 1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};

// Switches the mosaic from 2 x 2 to 6 x 6, with 0 for red, 1 for green and 2 for blue, row by row.
// The width of 72 holds twelve whole blocks. Set a different width after this call, not before it.
void useXTrans(DngOptions& options)
{
    options.cfaRows = 6;
    options.cfaColumns = 6;
    options.cfaPattern = XTransPattern;
    options.width = 72;
}

} // namespace

// --- Camera RAW information ------------------------------------------------

TEST(RawInformation, SecondGreenIsFoldedIntoGreen)
{
    // A filter word packs sixteen colour indices of two bits, lowest bits first. 0xb4 reads 0, 1,
    // 3, 2, and turning the 3 into 1 gives 0, 1, 1, 2, which is 0x94. A field changes only if both
    // its bits are set; the marker 9 has the fields 1 and 2 and so passes through unharmed.
    struct Case {
        unsigned int filters;
        unsigned int expected;
    };
    const Case cases[] = {
        {0x94949494u, 0x94949494u}, // RGGB without a second green: unchanged
        {0x61616161u, 0x61616161u}, // GRBG without fields of 3
        {0xb4b4b4b4u, 0x94949494u}, // RGBG (second green marked 3)
        {0xffffffffu, 0x55555555u}, // every field 3
        {0u, 0u},
        {9u, 9u}, // X-Trans marker
    };
    for (Case const& c : cases)
        EXPECT_EQ(Vellora::RawDetail::FoldSecondGreen(c.filters), c.expected) << std::hex << c.filters;
}

TEST(RawInformation, SecondGreenSitesTakeTheirFourthValue)
{
    // RGBG by LibRaw's numbering: the second green sits at odd rows, even columns.
    Image image(4, 4);
    // The first three channels are 0 and the fourth holds a value unique to its pixel. Whatever
    // turns up in green therefore shows which pixel it was taken from.
    for (unsigned int i = 0; i < 16; ++i) {
        unsigned short* pixel = image.data + i * 4;
        pixel[0] = 0;
        pixel[1] = 0;
        pixel[2] = 0;
        pixel[3] = (unsigned short)(100 + i);
    }
    Vellora::RawDetail::SecondGreenIntoGreen(0xb4b4b4b4u, image);
    for (unsigned int y = 0; y < 4; ++y) {
        for (unsigned int x = 0; x < 4; ++x) {
            // Field 2 of the filter word, for row 1 and column 0, is the one that holds 3. Pixel
            // (0, 1) is number 4, so its green becomes 104; at the other sites green must stay 0
            // although their fourth value is not.
            const bool secondGreen = (y % 2 == 1) && (x % 2 == 0);
            EXPECT_EQ(pixelAt(image, x, y)[1], secondGreen ? 100 + y * 4 + x : 0) << x << ", " << y;
        }
    }
}

TEST(RawInformation, CameraMultipliersFallBackToDaylightThenDefault)
{
    // The three multipliers are taken or rejected as one set. An as-shot set of 2.1, 1, 0 is not
    // patched in blue alone but replaced by the daylight set, and by 2, 1, 1.5 if that one is
    // unusable too. Mixing two sets would change the colour balance.
    struct Case {
        std::array<float, 3> camera;
        std::array<float, 3> daylight;
        std::array<float, 3> expected;
    };
    const Case cases[] = {
        {{2.0f, 1.0f, 1.25f}, {1.8f, 1.0f, 1.3f}, {2.0f, 1.0f, 1.25f}},
        {{2.1f, 1.0f, 0.0f}, {1.9f, 1.0f, 1.4f}, {1.9f, 1.0f, 1.4f}}, // one as-shot value missing
        {{-1.0f, 1.0f, 1.0f}, {1.9f, 1.0f, 1.4f}, {1.9f, 1.0f, 1.4f}},
        {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 1.5f}},
        {{2.1f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 1.5f}},
    };
    for (Case const& c : cases) {
        // Compared exactly below, since the chosen set is expected to be copied and not
        // recomputed.
        float out[3] = {};
        Vellora::RawDetail::ChooseCameraMultipliers(c.camera.data(), c.daylight.data(), out);
        EXPECT_EQ(out[0], c.expected[0]);
        EXPECT_EQ(out[1], c.expected[1]);
        EXPECT_EQ(out[2], c.expected[2]);
    }
}

TEST(RawInformation, ToneCurveOnlyForARisingNonLinearCurve)
{
    // BuildToneCurve gets a bare pointer without a length, so the table is given the full 65536
    // entries, one for each 16-bit value.
    std::vector<unsigned short> curve(65536);
    auto fill = [&](std::function<unsigned short(unsigned int)> entry) {
        for (unsigned int i = 0; i < 65536; ++i)
            curve[i] = entry(i);
    };

    fill([](unsigned int i) { return (unsigned short)i; });
    EXPECT_EQ(Vellora::RawDetail::BuildToneCurve(curve.data()), nullptr) << "identity";
    fill([](unsigned int) { return (unsigned short)0; });
    EXPECT_EQ(Vellora::RawDetail::BuildToneCurve(curve.data()), nullptr) << "all zero";
    // Entry 0 is 900 and entry 1 is 501, so the curve already falls at its first step and there is
    // no rising run to build knots from, although the rest of the table climbs.
    fill([](unsigned int i) { return (unsigned short)(i == 0 ? 900 : 500 + i); });
    EXPECT_EQ(Vellora::RawDetail::BuildToneCurve(curve.data()), nullptr) << "flat at the start";
    // A straight run clipped by a constant tail (12-bit data) needs no curve.
    fill([](unsigned int i) { return (unsigned short)std::min(i, 4095u); });
    EXPECT_EQ(Vellora::RawDetail::BuildToneCurve(curve.data()), nullptr) << "linear run";

    // Rising for 4096 entries, constant after: knots for j = 0 ... 4094.
    fill([](unsigned int i) { return (unsigned short)(std::min(i, 4095u) * 16); });
    // This curve is a straight line too, but sixteen times its index, and it still has to yield
    // knots. The runs refused above for being linear had entries equal to their index.
    const auto knots = Vellora::RawDetail::BuildToneCurve(curve.data());
    ASSERT_NE(knots, nullptr);
    ASSERT_EQ(knots->size(), 4095u);
    const float largest = 4095.0f * 16.0f;
    // The knots are mirrored, 65535 minus the scaled value, so the first one comes from the
    // highest j, 4094. 4094 / 4095 of 65535 is about 65518.996, cut to 65518, which puts the first
    // knot at x = 17; y has the same ratio and is 17 as well.
    EXPECT_EQ(knots->front().x, 65535 - int(4094.0f / 4095.0f * 65535.0f));
    EXPECT_EQ(knots->front().y, 65535 - int(float(4094 * 16) / largest * 65535.0f));
    // The last knot comes from j = 0, where index and entry are both 0, so mirroring gives exactly
    // 65535 on both axes.
    EXPECT_EQ(knots->back().x, 65535);
    EXPECT_EQ(knots->back().y, 65535);
    // Knots with equal x would leave a curve segment of zero width. ASSERT stops at the first bad
    // pair instead of reporting thousands.
    for (std::size_t i = 1; i < knots->size(); ++i)
        ASSERT_LT((*knots)[i - 1].x, (*knots)[i].x) << i;
}

// --- Camera profile ----------------------------------------------------------

TEST(RawColorProfile, PrimariesAreTheColumnsOfTheInverseCameraMatrix)
{
    // Maps XYZ to camera values, the direction used by DNG colour matrices. The primaries are
    // therefore read from its inverse, not from the matrix itself.
    const double matrix[3][3] = {{0.6722, -0.0635, -0.0963}, {-0.4287, 1.2460, 0.2028}, {-0.0908, 0.2162, 0.5668}};
    void* profile = Vellora::RawDetail::ColorProfileFromCameraMatrix(matrix);
    ASSERT_NE(profile, nullptr);
    // Closes the profile on each way out, including the early returns of the ASSERT lines below.
    // Pointers from cmsReadTag belong to the profile and must not be freed here.
    std::unique_ptr<void, void (*)(void*)> owner(profile, [](void* p) { cmsCloseProfile(p); });

    char description[64] = {};
    cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", description, sizeof description);
    EXPECT_STREQ(description, "RAW Image RGB");
    EXPECT_EQ(cmsGetColorSpace(profile), cmsSigRgbData);
    for (cmsTagSignature tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag}) {
        auto* curve = static_cast<cmsToneCurve*>(cmsReadTag(profile, tag));
        ASSERT_NE(curve, nullptr);
        EXPECT_TRUE(cmsIsToneCurveLinear(curve));
    }

    // The colorants are adapted to D50 from the profile's white point; undo that
    // to read the chromaticity of each camera primary.
    // Little CMS hands the 'chad' tag out as nine doubles, row by row.
    auto* chad = static_cast<const cmsFloat64Number*>(cmsReadTag(profile, cmsSigChromaticAdaptationTag));
    ASSERT_NE(chad, nullptr);
    Eigen::Matrix3d adaptation;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            adaptation(r, c) = chad[r * 3 + c];
    Eigen::Matrix3d camera;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            camera(r, c) = matrix[r][c];
    const Eigen::Matrix3d xyzFromCamera = camera.inverse();

    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int k = 0; k < 3; ++k) {
        auto* xyz = static_cast<cmsCIEXYZ*>(cmsReadTag(profile, colorants[k]));
        ASSERT_NE(xyz, nullptr);
        // The stored colorant is the adaptation matrix times the original XYZ, so its inverse
        // brings back the value relative to the profile's own white.
        const Eigen::Vector3d original = adaptation.inverse() * Eigen::Vector3d(xyz->X, xyz->Y, xyz->Z);
        const Eigen::Vector3d expected = xyzFromCamera.col(k);
        // Chromaticities are compared, not XYZ values, because building the profile scales each
        // primary until the three add up to white. Dividing by the sum removes that scale.
        EXPECT_NEAR(original.x() / original.sum(), expected.x() / expected.sum(), 2e-3) << k;
        EXPECT_NEAR(original.y() / original.sum(), expected.y() / expected.sum(), 2e-3) << k;
    }

    // White: camera (1, 1, 1) is the D65 (6504 K) white point.
    cmsCIExyY white;
    ASSERT_TRUE(cmsWhitePointFromTemp(&white, 6503.6));
    // Turns the chromaticity into XYZ with Y = 1: X = x / y and Z = (1 - x - y) / y. For D65,
    // about 0.313 and 0.329, that gives roughly 0.95, 1, 1.09 before the adaptation to D50.
    const Eigen::Vector3d d50White =
        adaptation * Eigen::Vector3d(white.x / white.y, 1.0, (1 - white.x - white.y) / white.y);
    auto* r = static_cast<cmsCIEXYZ*>(cmsReadTag(profile, cmsSigRedColorantTag));
    auto* g = static_cast<cmsCIEXYZ*>(cmsReadTag(profile, cmsSigGreenColorantTag));
    auto* b = static_cast<cmsCIEXYZ*>(cmsReadTag(profile, cmsSigBlueColorantTag));
    // With linear curves, camera (1, 1, 1) maps to the plain sum of the three colorants. This
    // checks the scale of the primaries, which the chromaticity comparison above leaves out.
    EXPECT_NEAR(r->X + g->X + b->X, d50White.x(), 2e-3);
    EXPECT_NEAR(r->Y + g->Y + b->Y, d50White.y(), 2e-3);
    EXPECT_NEAR(r->Z + g->Z + b->Z, d50White.z(), 2e-3);
}

TEST(RawColorProfile, SingularOrBrokenMatrixGivesNoProfile)
{
    const double nan = std::nan("");
    // The second column is all zero, so the determinant is 0 and there is no inverse.
    const double singular[3][3] = {{1, 0, 0}, {2, 0, 0}, {0, 0, 1}};
    const double zero[3][3] = {};
    // Invertible on paper, but with a determinant of only 1e-15 it has to be refused like a
    // singular one.
    const double tiny[3][3] = {{1e-5, 0, 0}, {0, 1e-5, 0}, {0, 0, 1e-5}};
    const double notANumber[3][3] = {{nan, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Invertible, but the first primary's XYZ sums to zero.
    const double noChromaticity[3][3] = {{1, 0, 0}, {0, 1, 0}, {1, 1, 1}};
    // The arrays decay to pointers to their first row in this list, which is why the loop variable
    // is a pointer.
    for (auto* matrix : {singular, zero, tiny, notANumber, noChromaticity})
        EXPECT_EQ(Vellora::RawDetail::ColorProfileFromCameraMatrix(matrix), nullptr);
}

TEST(RawColorProfile, FallbackHashNamesTheRegisteredLinearProfile)
{
    // The caller owns this profile and closes it once its hash has been taken.
    void* linear = Vellora::CreateLinear_sRGBColorProfile();
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(Vellora::RawDetail::FallbackColorProfileHash(), Vellora::ColorManager::buildColorProfileHash(linear));
    cmsCloseProfile(linear);

    // Knowing the hash does not prove that the manager holds the profile, so it is fetched as
    // well. The copy belongs to the test and is closed here.
    void* registered = Vellora::ColorManager::copyColorProfileByHash(Vellora::RawDetail::FallbackColorProfileHash());
    ASSERT_NE(registered, nullptr) << "the conversion of decoded images needs the profile registered";
    cmsCloseProfile(registered);
}

// --- Scaling -----------------------------------------------------------------

TEST(RawDecoding, ScaleColorsMapsBlackToZeroAndWhiteToFull)
{
    struct Case {
        unsigned int black;
        unsigned int maximum;
        unsigned short value;
        unsigned short expected;
    };
    // The expected value is (value - black) * 65535 / (maximum - black), cut and not rounded. For
    // 2128 this is 1872 / 3744 of 65535 = 32767.5, giving 32767; a value of 1 with a maximum of
    // 3744 is 17.504 and gives 17. Values outside the two levels clip to 0 or 65535.
    const Case cases[] = {
        {256, 4000, 4000, 65535}, {256, 4000, 256, 0},     {256, 4000, 100, 0},
        {256, 4000, 5000, 65535}, {256, 4000, 2128, 32767}, {0, 3744, 3744, 65535},
        {0, 3744, 1, 17},         {0, 65535, 65535, 65535}, {0, 65535, 12345, 12345},
    };
    for (Case const& c : cases) {
        Image image(1, 1);
        image.data[0] = image.data[1] = image.data[2] = c.value;
        // A value that would scale to something else shows that alpha is overwritten with full and
        // not scaled with the colours.
        image.data[3] = 7;
        Vellora::RawDetail::ScaleColors(c.black, c.maximum, image);
        EXPECT_EQ(image.data[0], c.expected) << c.black << " " << c.maximum << " " << c.value;
        EXPECT_EQ(image.data[1], c.expected);
        EXPECT_EQ(image.data[2], c.expected);
        EXPECT_EQ(image.data[3], 65535);
    }
}

TEST(RawDecoding, LevelsOfTheFileClipAtBlackAndWhite)
{
    DngOptions options;
    options.blackLevel = 256;
    options.whiteLevel = 4000;
    // The sites follow the RGGB pattern: red at even column and row, blue at odd column and row,
    // green elsewhere. Each special value sits on a site of known colour, which decides the
    // channel checked below.
    options.sample = [](unsigned int x, unsigned int y) -> std::uint16_t {
        if (x == 0 && y == 0)
            return 4000; // red site at the white level
        if (x == 1 && y == 0)
            return 256; // green at the black level
        if (x == 0 && y == 1)
            return 100; // green below black
        if (x == 1 && y == 1)
            return 4095; // blue above white
        if (x == 2 && y == 0)
            return 2128; // red half-way
        // Column 0 of an odd row is a second green site. Its value must end up in channel 1, not
        // be lost in the fourth channel, where alpha overwrites it.
        if (x == 0 && y == 3)
            return 2128; // second green half-way
        return 1000;
    };
    const Image image = ProcessRawData(VelloraTest::MakeDng(options), {});
    ASSERT_EQ(image.width, 64u);
    ASSERT_EQ(image.height, 48u);
    EXPECT_EQ(pixelAt(image, 0, 0)[0], 65535);
    EXPECT_EQ(pixelAt(image, 1, 0)[1], 0);
    EXPECT_EQ(pixelAt(image, 0, 1)[1], 0);
    EXPECT_EQ(pixelAt(image, 1, 1)[2], 65535);
    EXPECT_EQ(pixelAt(image, 2, 0)[0], 32767);
    EXPECT_EQ(pixelAt(image, 0, 3)[1], 32767);
    // One colour per photosite; the others stay 0 and alpha is opaque.
    EXPECT_EQ(pixelAt(image, 2, 0)[1], 0);
    EXPECT_EQ(pixelAt(image, 2, 0)[2], 0);
    for (unsigned int y = 0; y < image.height; ++y)
        for (unsigned int x = 0; x < image.width; ++x)
            ASSERT_EQ(pixelAt(image, x, y)[3], 65535);
}

// --- Orientation ---------------------------------------------------------------

TEST(RawDecoding, OrientationTurnsTheMosaicAndTheSummary)
{
    using Place = std::array<unsigned int, 2>;
    // The place function gives the target position for a sensor pixel, so the test states the turn
    // on its own, without using the decoder's code. For orientation 6, sensor pixel (0, 0) of a 64
    // x 48 sensor lands at (47, 0) of a 48 x 64 image; for orientation 8 it lands at (0, 63).
    struct Case {
        std::uint16_t orientation; // TIFF orientation tag
        unsigned int rotation;     // code written into the image
        bool swapped;
        // Where the sensor pixel (x, y) of a W x H sensor lands.
        std::function<Place(unsigned int x, unsigned int y, unsigned int w, unsigned int h)> place;
    };
    const Case cases[] = {
        {1, 0, false, [](unsigned int x, unsigned int y, unsigned int, unsigned int) { return Place{x, y}; }},
        // Mirrored orientations cannot be expressed by a rotation code: left as stored.
        {2, 0, false, [](unsigned int x, unsigned int y, unsigned int, unsigned int) { return Place{x, y}; }},
        {3, 1, false,
         [](unsigned int x, unsigned int y, unsigned int w, unsigned int h) { return Place{w - 1 - x, h - 1 - y}; }},
        {6, 2, true, [](unsigned int x, unsigned int y, unsigned int, unsigned int h) { return Place{h - 1 - y, x}; }},
        {8, 3, true, [](unsigned int x, unsigned int y, unsigned int w, unsigned int) { return Place{y, w - 1 - x}; }},
    };

    DngOptions options;
    options.width = 64;
    options.height = 48;
    // The unturned decode is the reference for the cases below. Only the orientation tag changes
    // between the files, so a differing pixel comes from the turn.
    const Image upright = ProcessRawData(VelloraTest::MakeDng(options), {});
    ASSERT_EQ(upright.width, 64u);

    for (Case const& c : cases) {
        SCOPED_TRACE(c.orientation);
        options.orientation = c.orientation;
        const std::vector<unsigned char> bytes = VelloraTest::MakeDng(options);

        ImageInfo info;
        // The summary has to report the size after the turn, because it must match the decoded
        // image checked further down.
        ASSERT_TRUE(ValidateRawData(bytes, info, nullptr));
        const unsigned int width = c.swapped ? 48 : 64;
        const unsigned int height = c.swapped ? 64 : 48;
        EXPECT_EQ(info.width, width);
        EXPECT_EQ(info.height, height);

        const Image image = ProcessRawData(bytes, {});
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        EXPECT_EQ(image.rotation, c.rotation);
        for (unsigned int y = 0; y < 48; ++y) {
            for (unsigned int x = 0; x < 64; ++x) {
                const auto at = c.place(x, y, 64, 48);
                // Eight bytes are the four 16-bit channels of one pixel, alpha included.
                ASSERT_EQ(std::memcmp(pixelAt(image, at[0], at[1]), pixelAt(upright, x, y), 8), 0)
                    << "sensor pixel " << x << ", " << y;
            }
        }
        // The turn keeps the RAW information and the profile.
        EXPECT_TRUE(image.raw);
        // The filter word stays that of the sensor although the pixels have moved. To find the
        // colour of a site in a turned image, the rotation code has to be taken into account.
        EXPECT_EQ(image.filters, upright.filters);
        EXPECT_EQ(image.colorProfileHash, upright.colorProfileHash);
    }
}

// --- What travels with the image ------------------------------------------------

TEST(RawDecoding, ImageCarriesRawInformationAndCameraProfile)
{
    DngOptions options;
    options.colorMatrix = {0.8f, -0.2f, 0.0f, -0.3f, 1.1f, 0.1f, 0.0f, 0.1f, 0.6f};
    // The neutral is what the camera records for white, so the multipliers are its reciprocals: 1
    // / 0.5 = 2, 1 / 1 = 1 and 1 / 0.8 = 1.25.
    options.asShotNeutral = {0.5f, 1.0f, 0.8f};
    const std::vector<unsigned char> bytes = VelloraTest::MakeDng(options);

    ImageInfo info;
    void* profile = nullptr;
    ASSERT_TRUE(ValidateRawData(bytes, info, &profile));
    ASSERT_NE(profile, nullptr);
    // The hash has to be taken before the profile is closed. ValidateRawData hands the profile
    // over to the caller, who must close it.
    const ColorProfileHash profileHash = Vellora::ColorManager::buildColorProfileHash(profile);
    cmsCloseProfile(profile);

    EXPECT_TRUE(info.raw);
    EXPECT_TRUE(info.cfa);
    EXPECT_EQ(info.filters, 0x94949494u);
    EXPECT_FALSE(info.identityMatrix);
    EXPECT_EQ(info.toneCurve, nullptr);
    // As shot: the reciprocal of the neutral, green normalised to 1.
    EXPECT_FLOAT_EQ(info.cameraMultipliers[0], 2.0f);
    EXPECT_FLOAT_EQ(info.cameraMultipliers[1], 1.0f);
    EXPECT_FLOAT_EQ(info.cameraMultipliers[2], 1.25f);

    const Image image = ProcessRawData(bytes, {});
    ASSERT_EQ(image.width, 64u);
    EXPECT_EQ(image.colorProfileHash, profileHash);
    EXPECT_TRUE(image.raw);
    EXPECT_TRUE(image.cfa);
    EXPECT_EQ(image.filters, info.filters);
    EXPECT_EQ(image.identityMatrix, info.identityMatrix);
    EXPECT_EQ(image.rotation, 0u);
    for (int c = 0; c < 3; ++c) {
        // The summary and the decoded image fill these fields in separate calls, so they are
        // compared exactly to keep the two from drifting apart.
        EXPECT_EQ(image.preMultipliers[c], info.preMultipliers[c]);
        EXPECT_EQ(image.cameraMultipliers[c], info.cameraMultipliers[c]);
    }
    const unsigned char noPattern[6][6] = {};
    // The 6 x 6 block is for X-Trans. With a 2 x 2 mosaic the filter word says everything and the
    // block stays zero.
    EXPECT_EQ(std::memcmp(image.cfaPattern, noPattern, sizeof noPattern), 0);

    // An X-Trans sensor: LibRaw's marker 9 and the 6 x 6 block.
    DngOptions xtrans;
    useXTrans(xtrans);
    const Image xtransImage = ProcessRawData(VelloraTest::MakeDng(xtrans), {});
    ASSERT_EQ(xtransImage.width, 72u);
    EXPECT_TRUE(xtransImage.cfa);
    EXPECT_EQ(xtransImage.filters, 9u);
    for (unsigned int row = 0; row < 6; ++row)
        for (unsigned int column = 0; column < 6; ++column)
            EXPECT_EQ(xtransImage.cfaPattern[row][column], XTransPattern[row * 6 + column]) << row << ", " << column;

    // A singular matrix: no profile when added, the registered fallback when decoded.
    options.colorMatrix = {1.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    const std::vector<unsigned char> singular = VelloraTest::MakeDng(options);
    // A non-null marker that is never dereferenced. It shows that a successful call writes null
    // when no profile can be built, instead of leaving the old pointer in place.
    profile = reinterpret_cast<void*>(1);
    ASSERT_TRUE(ValidateRawData(singular, info, &profile));
    EXPECT_EQ(profile, nullptr);
    // Decoding has no profile of its own to register here, so the image must name the linear
    // fallback rather than carry an empty hash.
    EXPECT_EQ(ProcessRawData(singular, {}).colorProfileHash, Vellora::RawDetail::FallbackColorProfileHash());
}

TEST(RawDecoding, LinearisationTableBecomesTheToneCurve)
{
    DngOptions options;
    // A square root over the 12-bit range: entry 0 is 0, entry 1 is already 1024 and entry 4095 is
    // 65535. It rises at every step and is far from straight, so it must yield a tone curve.
    for (unsigned int i = 0; i < 4096; ++i)
        options.linearizationTable.push_back(std::uint16_t(65535.0 * std::sqrt(i / 4095.0)));
    const std::vector<unsigned char> bytes = VelloraTest::MakeDng(options);

    // LibRaw's curve: the table, then its last entry repeated.
    std::vector<unsigned short> curve(65536, options.linearizationTable.back());
    std::copy(options.linearizationTable.begin(), options.linearizationTable.end(), curve.begin());
    const auto expected = Vellora::RawDetail::BuildToneCurve(curve.data());
    ASSERT_NE(expected, nullptr);

    // Exact comparison is right here, because the expected knots come from the same function; what
    // is tested is the curve handed to it.
    auto same = [](std::vector<Point> const& a, std::vector<Point> const& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].x != b[i].x || a[i].y != b[i].y)
                return false;
        return true;
    };
    ImageInfo info;
    ASSERT_TRUE(ValidateRawData(bytes, info, nullptr));
    ASSERT_NE(info.toneCurve, nullptr);
    EXPECT_TRUE(same(*info.toneCurve, *expected));
    const Image image = ProcessRawData(bytes, {});
    ASSERT_NE(image.toneCurve, nullptr);
    EXPECT_TRUE(same(*image.toneCurve, *expected));
}

// --- Agreement with LibRaw's own tools --------------------------------------------

namespace {

// The name serves as failure trace and as file name, so it must be usable as one and differ from
// the others. The setup changes freshly built options, so nothing carries over from one case to
// the next.
struct ToolCase {
    const char* name;
    std::function<void(DngOptions&)> setup;
};

std::vector<ToolCase> toolCases()
{
    return {
        {"rggb", [](DngOptions& o) {
             o.blackLevel = 256;
             o.whiteLevel = 4000;
         }},
        {"orientation6", [](DngOptions& o) {
             o.blackLevel = 64;
             o.whiteLevel = 4095;
             o.orientation = 6;
         }},
        {"orientation8", [](DngOptions& o) { o.orientation = 8; }},
        {"orientation3", [](DngOptions& o) { o.orientation = 3; }},
        {"gbrg", [](DngOptions& o) {
             // Colour indices of the 2 x 2 block, row by row: green, blue, then red, green.
             o.cfaPattern = {1, 2, 0, 1};
             o.whiteLevel = 3000;
         }},
        {"bggr-odd-size", [](DngOptions& o) {
             o.cfaPattern = {2, 1, 1, 0};
             // An odd width and height cut the last column and row of 2 x 2 blocks in half, which
             // brings out code that assumes whole blocks.
             o.width = 61;
             o.height = 37;
         }},
        {"xtrans", [](DngOptions& o) {
             // Comes first because it also sets the width and the pattern.
             useXTrans(o);
             o.blackLevel = 512;
             o.whiteLevel = 3900;
         }},
        {"monochrome", [](DngOptions& o) {
             // No mosaic at all: the file has one colour, so the tests expect no filter pattern
             // and the same grey in all three channels.
             o.monochrome = true;
             o.blackLevel = 128;
             o.whiteLevel = 3500;
         }},
        {"linearised", [](DngOptions& o) {
             for (unsigned int i = 0; i < 4096; ++i)
                 o.linearizationTable.push_back(std::uint16_t(65535.0 * std::sqrt(i / 4095.0)));
         }},
    };
}

} // namespace

TEST(RawDecoding, SummaryAgreesWithRawIdentify)
{
    REQUIRE_LIBRAW_TOOL(rawIdentify, "raw-identify");
    for (ToolCase const& c : toolCases()) {
        SCOPED_TRACE(c.name);
        DngOptions options;
        c.setup(options);
        const QString path = writeDng(options, QString::fromLatin1(c.name) + QStringLiteral(".dng"));
        // Read back from disk so that the library and the tool work on the very same bytes.
        const std::vector<unsigned char> bytes = VelloraTest::ReadFileBytes(path);

        ImageInfo info;
        ASSERT_TRUE(ValidateRawData(bytes, info, nullptr));
        const QString output = QString::fromLocal8Bit(runTool(rawIdentify, {QStringLiteral("-v"), path}));
        // runTool has already recorded why the tool failed. Stopping here avoids a string of
        // further failures from empty fields.
        ASSERT_FALSE(output.isEmpty());

        // Sizes: the summary is LibRaw's output size (after the quarter turn).
        EXPECT_EQ(identifyField(output, QStringLiteral("Output size")),
                  QStringLiteral("%1 x %2").arg(info.width).arg(info.height));
        const Image image = ProcessRawData(bytes, {});
        EXPECT_EQ(image.width, info.width);
        EXPECT_EQ(image.height, info.height);

        // Levels: LibRaw reads the black level the file was written with.
        EXPECT_EQ(identifyField(output, QStringLiteral("black")).toUInt(), options.blackLevel);

        // Mosaic: the pattern letters of raw-identify ("RGBG" by colour index).
        if (options.monochrome) {
            EXPECT_EQ(identifyField(output, QStringLiteral("Raw colors")), QStringLiteral("1"));
            EXPECT_FALSE(info.cfa);
        } else {
            EXPECT_TRUE(info.cfa);
            // 9 is a marker for X-Trans and not a packed pattern, so unpacking it into letters
            // would be meaningless.
            if (info.filters != 9) {
                QString letters;
                // Two bits per letter, lowest first: 0x94949494 gives 0, 1, 1, 2 four times over,
                // which reads RGGBRGGBRGGBRGGB. An index of 3 would print as G as well.
                for (unsigned int i = 0; i < 16; ++i)
                    letters += QLatin1Char("RGBG"[(info.filters >> (2 * i)) & 3]);
                EXPECT_EQ(identifyField(output, QStringLiteral("Filter pattern")), letters);
            }

            // Multipliers: as shot and daylight (derived from the colour matrix).
            const std::vector<float> asShot = numbers(identifyField(output, QStringLiteral("As shot")));
            // The loop below indexes three values, and a missing field gives an empty list.
            ASSERT_GE(asShot.size(), 3u);
            const std::vector<float> daylight =
                numbers(identifyField(output, QStringLiteral("Derived D65 multipliers")));
            ASSERT_GE(daylight.size(), 3u);
            for (int k = 0; k < 3; ++k) {
                // The tool's numbers were printed as text and parsed again, so they are compared
                // with a tolerance.
                EXPECT_NEAR(info.cameraMultipliers[k], asShot[k], 1e-3);
                EXPECT_NEAR(info.preMultipliers[k], daylight[k], 1e-5);
            }
        }
    }
}

TEST(RawDecoding, MosaicAgreesWithDcrawEmu)
{
    // dcraw_emu without demosaicing, white balance, colour conversion, gamma or
    // white-level adjustment gives the same scaled, turned mosaic.
    REQUIRE_LIBRAW_TOOL(dcrawEmu, "dcraw_emu");
    for (ToolCase const& c : toolCases()) {
        SCOPED_TRACE(c.name);
        DngOptions options;
        c.setup(options);
        const QString path = writeDng(options, QString::fromLatin1(c.name) + QStringLiteral(".dng"));
        const QString output = fixturePath(QString::fromLatin1(c.name) + QStringLiteral("-dcraw.tiff"));
        // The switch -4 asks for linear 16-bit output without automatic brightening, -o 0 keeps
        // the camera's colours, four multipliers of 1 switch white balance off and -c 0 stops
        // LibRaw from lowering the white level to fit the picture. Leaving one out would change
        // the samples, and the exact comparison below would fail.
        runTool(dcrawEmu, {QStringLiteral("-4"), QStringLiteral("-T"), QStringLiteral("-o"), QStringLiteral("0"),
                           QStringLiteral("-r"), QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1"),
                           QStringLiteral("1"), QStringLiteral("-c"), QStringLiteral("0"), QStringLiteral("-disinterp"),
                           QStringLiteral("-Z"), output, path});
        unsigned int width = 0, height = 0, channels = 0;
        std::vector<std::uint16_t> samples;
        // Also catches a failed run of the tool, which leaves no readable TIFF behind.
        ASSERT_TRUE(readTiff16(output, width, height, channels, samples));

        const Image image = ProcessRawData(VelloraTest::ReadFileBytes(path), {});
        ASSERT_EQ(image.width, width);
        ASSERT_EQ(image.height, height);
        ASSERT_EQ(channels, options.monochrome ? 1u : 3u);
        for (unsigned int y = 0; y < height; ++y) {
            for (unsigned int x = 0; x < width; ++x) {
                const unsigned short* pixel = pixelAt(image, x, y);
                const std::uint16_t* expected = &samples[(std::size_t(y) * width + x) * channels];
                // The tool writes one channel for a monochrome file, while the image has the grey
                // in red, green and blue; all three are held against that one sample.
                for (unsigned int k = 0; k < 3; ++k)
                    ASSERT_EQ(pixel[k], expected[options.monochrome ? 0 : k]) << x << ", " << y << " channel " << k;
            }
        }
    }
}

// --- Failures ----------------------------------------------------------------------

TEST(RawDecoding, UnusableBytesAreRefused)
{
    DngOptions options;
    const std::vector<unsigned char> good = VelloraTest::MakeDng(options);
    ASSERT_FALSE(good.empty());

    // The slice assumes at least 600 bytes. It keeps the header but loses most of the picture, so
    // the file looks like a DNG at first.
    std::vector<unsigned char> truncated(good.begin(), good.begin() + 600);
    std::vector<unsigned char> huge = good;
    // A header that claims a 30000 x 30000 sensor (beyond the image limit).
    ASSERT_TRUE(patchFirstDirectory(huge, 256, 30000));
    ASSERT_TRUE(patchFirstDirectory(huge, 257, 30000));
    // With both levels at 256 the scale would divide by maximum - black = 0. The next file goes
    // one further, with a difference below zero.
    options.blackLevel = 256;
    options.whiteLevel = 256;
    const std::vector<unsigned char> whiteAtBlack = VelloraTest::MakeDng(options);
    options.whiteLevel = 200;
    const std::vector<unsigned char> whiteBelowBlack = VelloraTest::MakeDng(options);
    const std::string text = "not a camera file at all";

    // Pruned sample files: a 2048 x 1536 sensor whose strip was cut to a few
    // bytes. Cut at the end of the file, LibRaw runs out of data; marked lossless
    // JPEG, it finds no picture in them and would give black without a word.
    DngOptions pruned;
    pruned.width = 2048;
    pruned.height = 1536;
    // The sensor has over three million photosites, so 4096 bytes cannot hold the picture even at
    // one byte each.
    pruned.sensorStripBytes = 4096;
    const std::vector<unsigned char> cutStrip = VelloraTest::MakeDng(pruned);
    pruned.sensorClaimsLosslessJPEG = true;
    const std::vector<unsigned char> prunedLossless = VelloraTest::MakeDng(pruned);
    // Proves that the strip really was cut. With the full sensor data in the file, this case would
    // test nothing.
    ASSERT_LT(prunedLossless.size(), 8192u);

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"empty", {}},
        {"text", std::vector<unsigned char>(text.begin(), text.end())},
        {"truncated", truncated},
        {"huge", huge},
        {"white level at black level", whiteAtBlack},
        {"white level below black level", whiteBelowBlack},
        {"sensor strip cut at the end of the file", cutStrip},
        {"lossless JPEG sensor strip pruned to a few bytes", prunedLossless},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ImageInfo info;
        // Markers for the outputs. A refused file must leave both the information and the profile
        // pointer as they were, so callers can keep what they had.
        info.width = 17;
        void* profile = reinterpret_cast<void*>(1);
        EXPECT_FALSE(ValidateRawData(c.bytes, info, &profile));
        EXPECT_EQ(info.width, 17u);
        EXPECT_EQ(profile, reinterpret_cast<void*>(1));

        // The capture ends before the first check, so that a failure message is not swallowed by
        // it. Nothing between the two calls may return early, or stderr would stay redirected.
        testing::internal::CaptureStderr();
        const Image image = ProcessRawData(c.bytes, {});
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(image.width, 0u);
        EXPECT_EQ(image.height, 0u);
        EXPECT_EQ(image.data, nullptr);
        // Exactly one warning per attempt (LibRaw may add its own lines).
        const std::size_t first = errors.find(InvalidResourceWarning);
        EXPECT_NE(first, std::string::npos) << errors;
        // Searching again from one past the first hit finds a second warning. If there was no
        // first hit, npos + 1 wraps to 0 and the search simply fails again.
        EXPECT_EQ(errors.find(InvalidResourceWarning, first + 1), std::string::npos) << errors;
    }
}

TEST(RawDecoding, ResourceThatIsNotStoredGivesTheWarningAndNoImage)
{
    testing::internal::CaptureStderr();
    // No resource is stored under this number here, so the lookup fails before there are any bytes
    // to decode. That is why the whole of stderr can be compared, without room for lines from
    // LibRaw.
    const Image image = ProcessRaw(Vellora::ResourceId(4242), {});
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_EQ(errors, InvalidResourceWarning);
}

TEST(RawDecoding, ConcurrentDecodesGiveTheSameImage)
{
    DngOptions options;
    options.width = 256;
    options.height = 192;
    options.orientation = 6;
    const std::vector<unsigned char> bytes = VelloraTest::MakeDng(options);
    const Image reference = ProcessRawData(bytes, {});
    // The 256 x 192 sensor is turned by orientation 6, so its height becomes the width. This also
    // makes sure that the reference is a real image and not the empty one of a failure.
    ASSERT_EQ(reference.width, 192u);

    // Created at full size before the threads start, because each thread keeps a reference to its
    // element and growing the vector would move them.
    std::vector<Image> results(6);
    std::vector<std::thread> threads;
    // The threads share the input bytes, which they just read, and write to one result each, so
    // the test itself needs no lock.
    for (Image& result : results)
        threads.emplace_back([&bytes, &result] { result = ProcessRawData(bytes, {}); });
    // All threads are joined before a result is read, and before the vectors they refer to go out
    // of scope.
    for (std::thread& thread : threads)
        thread.join();
    for (Image const& result : results) {
        // Sizes are asserted before the bytes are compared, as memcmp reads the reference's byte
        // count from both buffers.
        ASSERT_EQ(result.width, reference.width);
        ASSERT_EQ(result.height, reference.height);
        EXPECT_EQ(std::memcmp(result.data, reference.data, reference.byteSize), 0);
    }
}

// --- Thumbnails ----------------------------------------------------------------------

TEST(RawThumbnail, EmbeddedPreviews)
{
    DngOptions options;
    options.previewWidth = 16;
    options.previewHeight = 12;
    // The largest values are 15 * 12 = 180 and 11 * 20 = 220, so the casts to 8 bits lose nothing.
    // Red depends on x and green on y, so swapped axes or channels show up.
    options.previewPixel = [](unsigned int x, unsigned int y) {
        return std::array<std::uint8_t, 3>{std::uint8_t(x * 12), std::uint8_t(y * 20), 200};
    };

    // An 8-bit bitmap is widened exactly (200 -> 51400) and carries no profile.
    options.preview = DngOptions::Preview::Bitmap;
    Image bitmap;
    ASSERT_TRUE(ImportRawThumbnail(writeDng(options, QStringLiteral("bitmap.dng")), bitmap));
    ASSERT_EQ(bitmap.width, 16u);
    ASSERT_EQ(bitmap.height, 12u);
    // A default hash stands for no profile.
    EXPECT_EQ(bitmap.colorProfileHash, ColorProfileHash{});
    for (unsigned int y = 0; y < 12; ++y) {
        for (unsigned int x = 0; x < 16; ++x) {
            const auto rgb = options.previewPixel(x, y);
            const unsigned short* pixel = pixelAt(bitmap, x, y);
            // 257 maps the 8-bit range exactly onto 16 bits, as 255 * 257 = 65535. Shifting left
            // by 8 would stop at 65280.
            ASSERT_EQ(pixel[0], rgb[0] * 257);
            ASSERT_EQ(pixel[1], rgb[1] * 257);
            ASSERT_EQ(pixel[2], 51400);
            ASSERT_EQ(pixel[3], 65535);
        }
    }

    // A JPEG preview is decoded into sRGB.
    options.preview = DngOptions::Preview::JPEG;
    Image jpeg;
    ASSERT_TRUE(ImportRawThumbnail(writeDng(options, QStringLiteral("jpeg.dng")), jpeg));
    ASSERT_EQ(jpeg.width, 16u);
    ASSERT_EQ(jpeg.height, 12u);
    // Made just to compute the hash to compare with, then closed.
    void* sRGB = Vellora::Create_sRGBColorProfile();
    EXPECT_EQ(jpeg.colorProfileHash, Vellora::ColorManager::buildColorProfileHash(sRGB));
    cmsCloseProfile(sRGB);
    // At (8, 6) the pattern gives 8 * 12 = 96, 6 * 20 = 120 and 200. JPEG is lossy, so the
    // channels may be off by 6 of the 8-bit steps, which is 1542 after widening; alpha is not part
    // of the JPEG and must be exact.
    const unsigned short* middle = pixelAt(jpeg, 8, 6);
    EXPECT_NEAR(middle[0], 96 * 257, 6 * 257);
    EXPECT_NEAR(middle[1], 120 * 257, 6 * 257);
    EXPECT_NEAR(middle[2], 200 * 257, 6 * 257);
    EXPECT_EQ(middle[3], 65535);
}

TEST(RawThumbnail, NothingToShowLeavesTheImageAlone)
{
    DngOptions options;
    // A sound RAW file whose sole shortcoming is the missing preview. The import must say so by
    // returning false, not by decoding the sensor data instead.
    options.preview = DngOptions::Preview::None;
    const QString noPreview = writeDng(options, QStringLiteral("no-preview.dng"));
    QFile text(fixturePath(QStringLiteral("text.dng")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a camera file");
    // Closing flushes the text to disk; before that the import might find an empty file.
    text.close();
    // A folder with a RAW file's extension exists as a path but cannot be read as a file.
    QDir(VelloraTest::temporaryRoot()).mkdir(QStringLiteral("folder.dng"));

    for (QString const& path : {noPreview, text.fileName(), fixturePath(QStringLiteral("missing.dng")),
                                fixturePath(QStringLiteral("folder.dng"))}) {
        SCOPED_TRACE(path.toStdString());
        // An odd little size to recognise afterwards: a failed import must not clear or resize the
        // image it was given.
        Image image(2, 3);
        EXPECT_FALSE(ImportRawThumbnail(path, image));
        EXPECT_EQ(image.width, 2u);
        EXPECT_EQ(image.height, 3u);
    }
}
