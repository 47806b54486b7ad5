// The PNG, JPEG and TIFF encoders. What they write is read back by independent
// tools (ImageMagick, libvips, libtiff's tiffinfo, exiftool) as well as by our
// own decoders.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <lcms2.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/ParallelRows_p.h"
#include "core/image/files/ExportProgress_p.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/Privileges.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/TestEnvironment.h"

using Fixtures::Bytes;
using Fixtures::temp;
using Vellora::ColorManager;

namespace {

// Read by the CMYK TIFF test alone, which skips itself when this path yields no bytes.
const char* const CMYKFixture = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// The numeric values show up in test traces through int(format): 0 is PNG, 1 is JPEG and 2 is
// TIFF.
enum class Format { PNG, JPEG, TIFF };

// The hash by which the writers look the profile up. A test image carries this hash rather than
// the profile itself.
ColorProfileHash sRGBHash()
{
    return VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
}

// 16-bit RGBA noise in the built-in sRGB profile.
Vellora::Image noise(unsigned int width, unsigned int height, std::uint32_t seed = 3)
{
    // Four channels are filled, so alpha is noise too. That lets the round trips tell a kept alpha
    // from one that was dropped and read back as opaque.
    const Fixtures::Samples s = Fixtures::pattern(width, height, 4, 65535, seed);
    Vellora::Image image(width, height);
    // The samples go over in one run, so image.data has to hold the rows back to back, four values
    // to a pixel.
    std::copy(s.values.begin(), s.values.end(), image.data);
    image.colorProfileHash = sRGBHash();
    return image;
}

// A smooth picture, for the lossy encoder.
Vellora::Image gradient(unsigned int width, unsigned int height)
{
    // Both sides must be at least 2, because the ramps divide by width - 1 and height - 1. With
    // width 64, column 0 gives 0, column 1 gives 65535 / 63 = 1040 and column 63 gives 65535.
    Vellora::Image image(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            unsigned short* p = image.data + image.pixelOffset(x, y);
            p[0] = (unsigned short)(x * 65535 / (width - 1));
            p[1] = (unsigned short)(y * 65535 / (height - 1));
            // The product is formed in unsigned int and fits as long as x + y stays at or below
            // 65537, far beyond the sizes used here.
            p[2] = (unsigned short)((x + y) * 65535 / (width + height - 2));
            p[3] = 65535;
        }
    image.colorProfileHash = sRGBHash();
    return image;
}

// One value that can stand for an export in any of the three formats, so that the tests can loop
// over mixed cases. The format field selects which member exportImage passes on; the other two
// keep their defaults apart from the profile.
struct Settings {
    Format format = Format::PNG;
    ResourceEngine::ExportPNGSettings png;
    ResourceEngine::ExportJPEGSettings jpeg;
    ResourceEngine::ExportTIFFSettings tiff;

    // Sets the profile in all three members, whatever the format is. A test may therefore change
    // format afterwards and still have the same target profile.
    void setProfile(const ColorProfileHash& hash)
    {
        png.colorProfile = jpeg.colorProfile = tiff.colorProfile = hash;
    }
};

// colorType and bitDepth are choices, not counts: colorType 1 keeps alpha where 0 drops it, and
// bitDepth 1 writes 16 bits where 0 writes 8. The compression level is handed on unchecked, which
// the failure tests use to make the encoder fail with level 42.
Settings pngSettings(int colorType, int bitDepth, int compression = 6)
{
    Settings s;
    s.format = Format::PNG;
    s.png.colorType = colorType;
    s.png.bitDepth = bitDepth;
    s.png.compression = compression;
    // The default target is the image's own profile, so the samples go out unconverted unless a
    // test calls setProfile with something else.
    s.setProfile(EmbeddedColorProfileHash);
    return s;
}

// The colour type and depth choices mean the same as for PNG. Compression is a choice as well: 0
// none, 1 Deflate, 2 LZW and 3 PackBits, as the tag test checks with tiffinfo.
Settings tiffSettings(unsigned int colorType, unsigned int bitDepth, unsigned int compression = 0)
{
    Settings s;
    s.format = Format::TIFF;
    s.tiff.colorType = colorType;
    s.tiff.bitDepth = bitDepth;
    s.tiff.compression = compression;
    s.setProfile(EmbeddedColorProfileHash);
    return s;
}

// There is no alpha or depth choice here: the expected samples for a JPEG are opaque and 8 bits
// deep.
Settings jpegSettings(int quality, bool progressive = false, bool optimize = false, int smoothing = 0)
{
    Settings s;
    s.format = Format::JPEG;
    s.jpeg.quality = quality;
    s.jpeg.progressive = progressive;
    s.jpeg.optimize = optimize;
    s.jpeg.smoothing = smoothing;
    s.setProfile(EmbeddedColorProfileHash);
    return s;
}

// True means that the export did not fail, which includes one stopped by the progress callback. A
// test that needs to know whether a file was written has to look at the file. The cause of a
// failure goes to the optional last argument.
bool exportImage(const QString& path, const Vellora::Image& image, const Settings& s,
                 ResourceEngine::ProgressCallback progress = nullptr, void* context = nullptr,
                 ResourceEngine::WriteFailure* failure = nullptr)
{
    switch (s.format) {
    case Format::PNG:
        return ResourceEngine::ExportPNG(path, image, s.png, progress, context, failure);
    case Format::JPEG:
        return ResourceEngine::ExportJPEG(path, image, s.jpeg, progress, context, failure);
    case Format::TIFF:
        return ResourceEngine::ExportTIFF(path, image, s.tiff, progress, context, failure);
    }
    // Reached only if format holds none of the three enumerators.
    return false;
}

// The cause an export that must fail reports; -1 when it did not fail.
int failureOf(const QString& path, const Vellora::Image& image, const Settings& s)
{
    // Starting at -1 keeps the value apart from the real causes. An export that returned false
    // without naming its cause would leave -1 here and so fail a comparison with the expected
    // cause.
    auto failure = ResourceEngine::WriteFailure(-1);
    return exportImage(path, image, s, nullptr, nullptr, &failure) ? -1 : int(failure);
}

// Loads the whole file and decodes it from memory with the decoder for the given format; the
// file's name plays no part in the choice. A caller that passes profile receives an lcms profile
// there and has to close it, as OutputProfiles does.
bool readBack(const QString& path, Format format, Vellora::Image& image, void** profile = nullptr)
{
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    record->data = VelloraTest::ReadFileBytes(path);
    switch (format) {
    case Format::PNG:
        return ResourceEngine::ReadPNG(record, image, profile);
    case Format::JPEG:
        return ResourceEngine::ReadJPEG(record, image, profile, EmbeddedColorProfileHash);
    case Format::TIFF:
        return ResourceEngine::ReadTIFF(record, image, profile, EmbeddedColorProfileHash);
    }
    return false;
}

// What the file should hold, widened back to 16 bits: alpha dropped for RGB,
// 8-bit samples truncated (PNG) or rounded (JPEG, TIFF).
std::vector<std::uint16_t> expectedSamples(const Vellora::Image& image, bool alpha, bool sixteen, bool truncate)
{
    // Starts from the picture's own 16-bit samples, four to a pixel, and changes just those the
    // file cannot hold.
    std::vector<std::uint16_t> out = Fixtures::pixels(image);
    // The dropped alpha is tested first, so it becomes 65535 at either depth, while a kept alpha
    // is reduced like a colour. Multiplying by 257 widens 8 bits to the full range: 32768 is
    // truncated to 127, which gives 32639, or rounded to 128, which gives 32896.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 4 == 3 && !alpha)
            out[i] = 65535;
        else if (!sixteen)
            out[i] = std::uint16_t((truncate ? Vellora::TruncateTo8Bit(out[i]) : Vellora::RoundTo8Bit(out[i])) * 257);
    }
    return out;
}

// Hidden entries are included so that a leftover temporary file with a leading dot is seen, and
// system entries so that a link leading nowhere is listed too. Folders are left out. The list
// comes sorted by name, which lets tests compare it with a fixed list.
QStringList filesIn(const QString& directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The state behind logProgress. With stopAt at its default of -1 no call index matches, so the
// export runs to its end.
struct ProgressLog {
    std::vector<int> calls;
    int stopAt = -1; // index of the call that returns false
};

// Records the share before answering, so the refused call is in the log as well. After a stop at
// index n a writer that obeys leaves n + 1 entries.
bool logProgress(int percent, void* context)
{
    auto* log = static_cast<ProgressLog*>(context);
    log->calls.push_back(percent);
    // The index comes from the length of the log, so a log used for a second export must have its
    // calls cleared first, or the stop would not come at the intended call.
    return int(log->calls.size()) - 1 != log->stopAt;
}

// Answers false, stopping the writer, at the first share of `percent` or more.
struct StopAtPercent {
    // At 0 the very first report stops the writer, since no share is below it.
    int percent = 0;
    std::vector<int> calls;
};

// Stops by share rather than by call index, for writers whose number of reports is not known
// beforehand. The share that caused the stop is the last entry in calls.
bool stopAtPercent(int percent, void* context)
{
    auto* stop = static_cast<StopAtPercent*>(context);
    stop->calls.push_back(percent);
    return percent < stop->percent;
}

// Makes the profile known to ColorManager, so that an export can find it by the returned hash. A
// failure is noted with EXPECT, because ASSERT cannot be used in a function that returns a value;
// the test then goes on with whatever is in hash.
ColorProfileHash registerProfile(const std::vector<unsigned char>& bytes)
{
    ColorProfileHash hash = {};
    EXPECT_TRUE(ColorManager::addColorProfile(bytes, ColorManager::ColorProfile::System, &hash));
    return hash;
}

// Saves the profile to bytes and closes it. The handle belongs to this function from the call on,
// and the caller must not use or close it again.
std::vector<unsigned char> profileBytes(void* profile)
{
    std::vector<unsigned char> bytes;
    Vellora::GetICCProfileData(profile, bytes);
    cmsCloseProfile(profile);
    return bytes;
}

// The iCCP chunk's keyword and whether there is one.
bool pngProfileKeyword(const Bytes& png, std::string& keyword)
{
    // The chunks start after the 8-byte PNG signature.
    std::size_t pos = 8;
    // 12 bytes is the smallest chunk: length, type and checksum of 4 bytes each, with no data.
    // Stopping when fewer remain keeps the reads of length and type inside the file.
    while (pos + 12 <= png.size()) {
        const std::size_t length = std::size_t(png[pos]) << 24 | std::size_t(png[pos + 1]) << 16
            | std::size_t(png[pos + 2]) << 8 | png[pos + 3];
        if (std::memcmp(&png[pos + 4], "iCCP", 4) == 0) {
            // The chunk's data begins with the keyword and a zero byte, so the assignment ends at
            // that zero and leaves out the compressed profile behind it.
            keyword.assign(reinterpret_cast<const char*>(&png[pos + 8]));
            return true;
        }
        // The length field counts the data alone, so the other 12 bytes are added. The IHDR chunk
        // with 13 bytes of data takes 25, which puts the next chunk at offset 33.
        pos += 12 + length;
    }
    return false;
}

// Picks the APP2 segments that carry a piece of an ICC profile, in file order. The 12 bytes
// compared are the text and its closing zero; the next two are the piece's number and the number
// of pieces, so profile data starts at offset 14.
std::vector<Fixtures::Segment> iccSegments(const Bytes& jpeg)
{
    std::vector<Fixtures::Segment> out;
    for (const Fixtures::Segment& s : Fixtures::jpegSegments(jpeg))
        if (s.code == 0xE2 && s.data.size() >= 14 && std::memcmp(s.data.data(), "ICC_PROFILE", 12) == 0)
            out.push_back(s);
    return out;
}

// Returns an empty string when the tool is missing or fails, and a search in that string would
// look like a missing tag. The tests that call this therefore ask for tiffinfo at their start.
QString tiffInfo(const QString& path)
{
    QByteArray out;
    const QString tiffinfo = Fixtures::toolPath("tiffinfo");
    if (tiffinfo.isEmpty() || !Fixtures::run(tiffinfo, {path}, &out))
        return {};
    return QString::fromUtf8(out);
}

} // namespace

TEST(Writers, EightBitConversions)
{
    // Every 16-bit value against the exact rules: PNG floor(v / 257), JPEG and
    // TIFF the nearest integer to v / 257.
    for (unsigned int v = 0; v <= 65535; ++v) {
        // The two rules differ in the upper half of a step: 256 / 257 is about 0.996, so
        // truncation gives 0 and rounding gives 1. As 257 is odd, no value lies exactly halfway,
        // and the test needs no rule for ties.
        ASSERT_EQ(Vellora::TruncateTo8Bit((unsigned short)v), unsigned(std::floor(v / 257.0))) << v;
        ASSERT_EQ(Vellora::RoundTo8Bit((unsigned short)v), unsigned(std::lround(v / 257.0))) << v;
    }
}

TEST(Writers, RoundingTable)
{
    REQUIRE_TOOL(convert, "convert");
    // Grey blocks of 16 x 16 pixels, so that the JPEG stores each exactly at quality 100.
    const std::vector<unsigned short> values = {0, 257 * 3, 32767, 32768, 65534, 65535};
    // Truncated quotients by 257: 32768 gives 127.502 and so 127, and 65534 gives 254.996 and so
    // 254.
    const std::vector<unsigned int> png = {0, 3, 127, 127, 254, 255};
    // The same quotients rounded: 32767 gives 127.498 and stays at 127, 32768 goes up to 128, and
    // 65534 goes up to 255.
    const std::vector<unsigned int> others = {0, 3, 127, 128, 255, 255};
    // Six values make a picture 96 pixels wide, one block for each value from left to right.
    Vellora::Image image(16 * unsigned(values.size()), 16);
    for (unsigned int y = 0; y < 16; ++y)
        for (unsigned int x = 0; x < image.width; ++x) {
            unsigned short* p = image.data + image.pixelOffset(x, y);
            p[0] = p[1] = p[2] = values[x / 16];
            p[3] = 65535;
        }
    image.colorProfileHash = sRGBHash();

    const struct {
        const char* name;
        Settings settings;
        std::vector<unsigned int> expected;
    } cases[] = {
        {"PNG", pngSettings(0, 0), png},
        {"JPEG", jpegSettings(100), others},
        {"TIFF", tiffSettings(0, 0), others},
    };
    // Taken by value, because the profile is changed in the copy while the table is const.
    for (auto c : cases) {
        // With None the samples go out unconverted and no profile is embedded, so the decoded
        // numbers show the rounding alone.
        c.settings.setProfile(NoneColorProfileHash);
        const QString file = temp("rounding");
        ASSERT_TRUE(exportImage(file, image, c.settings)) << c.name;
        Fixtures::Samples decoded;
        ASSERT_TRUE(Fixtures::decodeWithImageMagick(file, decoded)) << c.name;
        ASSERT_EQ(decoded.width, image.width) << c.name;
        // Looks at one pixel in the middle of each block, away from its edges: block 2 is read at
        // column 40, row 8. The decoded samples are 16 bits wide, so the expected 8-bit value is
        // multiplied by 257.
        for (std::size_t i = 0; i < values.size(); ++i)
            for (unsigned int ch = 0; ch < 3; ++ch)
                EXPECT_EQ(decoded.at(unsigned(i * 16 + 8), 8, ch), c.expected[i] * 257)
                    << c.name << ": " << values[i] << " channel " << ch;
    }
}

TEST(Writers, RoundTripOverSettings)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(identify, "identify");
    REQUIRE_TOOL(vipsheader, "vipsheader");
    // Odd sides, so that nothing depends on a width or height that is a multiple of 8 or 16.
    const Vellora::Image image = noise(37, 23);
    const Vellora::Image smooth = gradient(64, 48);

    // Eight PNG, sixteen TIFF and four JPEG cases, which all go through the same loop.
    std::vector<std::pair<std::string, Settings>> cases;
    for (int colorType : {0, 1})
        for (int bitDepth : {0, 1})
            for (int compression : {0, 9})
                cases.push_back({"PNG type " + std::to_string(colorType) + " depth " + std::to_string(bitDepth)
                                     + " level " + std::to_string(compression),
                                 pngSettings(colorType, bitDepth, compression)});
    for (unsigned int colorType : {0u, 1u})
        for (unsigned int bitDepth : {0u, 1u})
            for (unsigned int compression : {0u, 1u, 2u, 3u})
                cases.push_back({"TIFF type " + std::to_string(colorType) + " depth " + std::to_string(bitDepth)
                                     + " compression " + std::to_string(compression),
                                 tiffSettings(colorType, bitDepth, compression)});
    cases.push_back({"JPEG quality 90", jpegSettings(90)});
    cases.push_back({"JPEG progressive", jpegSettings(90, true)});
    cases.push_back({"JPEG optimised, smoothed", jpegSettings(85, false, true, 30)});
    cases.push_back({"JPEG progressive, optimised, quality 100", jpegSettings(100, true, true)});

    for (const auto& [name, s] : cases) {
        const bool jpeg = s.format == Format::JPEG;
        // A JPEG is judged by its mean error, which would be large for noise even from a correct
        // encoder, so the smooth picture is used there.
        const Vellora::Image& source = jpeg ? smooth : image;
        const QString file = temp("roundtrip");
        // Without this, the file of the previous case could be taken for the output of this one.
        QFile::remove(file);
        ASSERT_TRUE(exportImage(file, source, s)) << name;
        // The output itself is the one match; a leftover whose name is built on the output's would
        // be a second.
        EXPECT_EQ(filesIn(VelloraTest::temporaryRoot()).filter("roundtrip").size(), 1) << name << ": no temporary file left";

        // Our decoder: same size, same profile, the samples as written.
        Vellora::Image back;
        ASSERT_TRUE(readBack(file, s.format, back)) << name;
        EXPECT_EQ(back.width, source.width) << name;
        EXPECT_EQ(back.height, source.height) << name;
        EXPECT_EQ(back.colorProfileHash, sRGBHash()) << name << ": the embedded profile is the image's own";
        // A JPEG matches neither condition here nor in the next line, so both flags are false and
        // its expected samples are opaque and rounded to 8 bits.
        const bool alpha = s.format == Format::PNG ? s.png.colorType == 1 : s.format == Format::TIFF && s.tiff.colorType == 1;
        const bool sixteen = s.format == Format::PNG ? s.png.bitDepth == 1 : s.format == Format::TIFF && s.tiff.bitDepth == 1;
        const std::vector<std::uint16_t> expected = expectedSamples(source, alpha, sixteen, s.format == Format::PNG);
        if (jpeg) {
            const std::vector<std::uint16_t> got = Fixtures::pixels(back);
            double error = 0;
            for (std::size_t i = 0; i < got.size(); ++i)
                error += std::abs(int(got[i]) - int(expected[i]));
            // The mean difference may be up to three 8-bit steps, or 771 in 16-bit units. Alpha
            // samples count in the mean as well.
            EXPECT_LT(error / got.size(), 3.0 * 257) << name;
        } else {
            // The lossless formats have to match in every sample, including noise in a kept alpha.
            EXPECT_EQ(Fixtures::pixels(back), expected) << name;
            // An independent decoder sees the same samples.
            Fixtures::Samples decoded;
            ASSERT_TRUE(Fixtures::decodeWithImageMagick(file, decoded)) << name;
            // Brings whatever channels and depth ImageMagick found to the four 16-bit samples per
            // pixel that expectedSamples uses.
            std::vector<std::uint16_t> independent = decoded.asRGBA16();
            EXPECT_EQ(independent, expected) << name;
        }

        // Independent tools read the header.
        QByteArray out;
        ASSERT_TRUE(Fixtures::run(identify, {"-format", "%w %h", file}, &out)) << name;
        EXPECT_EQ(out.trimmed().toStdString(), std::to_string(source.width) + " " + std::to_string(source.height)) << name;
        ASSERT_TRUE(Fixtures::run(vipsheader, {"-f", "width", file}, &out)) << name;
        EXPECT_EQ(out.trimmed().toUInt(), source.width) << name;
    }
}

TEST(Writers, TheFileDoesNotDependOnTheNumberOfThreads)
{
    // Tall enough for several strips, slices and conversion blocks; the
    // ProPhoto cases convert every row on the way.
    const Vellora::Image image = noise(61, 1100);
    // A target other than the image's own profile, so that colour conversion, which also works on
    // rows in parallel, is part of the comparison.
    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(Vellora::CreateProPhotoRGBColorProfile);
    std::vector<std::pair<std::string, Settings>> cases = {
        {"JPEG", jpegSettings(90)},
        {"JPEG progressive", jpegSettings(80, true, true)},
        {"PNG 16-bit RGBA", pngSettings(1, 1, 6)},
        {"PNG 8-bit RGB, level 1", pngSettings(0, 0, 1)},
    };
    // The count is taken once, before the loop appends to the same vector. Testing cases.size()
    // each time would make the loop chase its own additions; like this, four cases become eight.
    for (std::size_t i = 0, count = cases.size(); i < count; ++i) {
        // A copy, so that the unconverted case stays in the list.
        Settings converted = cases[i].second;
        converted.setProfile(prophoto);
        cases.push_back({cases[i].first + " to ProPhoto", converted});
    }
    for (const auto& [name, s] : cases) {
        const QString file = temp("threads");
        Bytes serial;
        {
            // The limit holds while this object lives. The braces end it before the second export,
            // which may then use the usual number of threads.
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            ASSERT_TRUE(exportImage(file, image, s)) << name;
            serial = VelloraTest::ReadFileBytes(file);
        }
        ASSERT_TRUE(exportImage(file, image, s)) << name;
        EXPECT_EQ(VelloraTest::ReadFileBytes(file), serial) << name;
        Vellora::Image back;
        // Equal bytes could still be equally broken, so the file is also decoded.
        ASSERT_TRUE(readBack(file, s.format, back)) << name;
        EXPECT_EQ(back.height, image.height) << name;
    }
}

// Progressive JPEGs, their rows converted on all threads while libjpeg
// encodes: at any number of threads the file is byte for byte the one
// written on one, and its tables and scans are cjpeg's from the same samples;
// a cancel at any share, in the rows or in the passes over the scans, keeps
// the old file.
TEST(Writers, ProgressiveJPEGsAreCjpegsAtAnyNumberOfThreads)
{
    REQUIRE_TOOL(cjpeg, "cjpeg");
    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(Vellora::CreateProPhotoRGBColorProfile);
    // Quality 90 and progressive like the first case, but with a conversion ahead of the encoder.
    Settings converted = jpegSettings(90, true);
    converted.setProfile(prophoto);
    // Sizes off the 16-row and 16-column units and a strip's rows; smoothing
    // reads the rows around each one.
    const struct {
        const char* name;
        Vellora::Image image;
        Settings settings;
        bool likeCjpeg; // the writer's samples are the picture's (none converted)
    } cases[] = {
        {"noise, quality 90", noise(613, 517), jpegSettings(90, true), true},
        {"noise, quality 100, optimised", noise(520, 509, 7), jpegSettings(100, true, true), true},
        {"noise, quality 1", noise(700, 400, 5), jpegSettings(1, true), true},
        {"gradient, quality 75, smoothed", gradient(1001, 263), jpegSettings(75, true, false, 40), true},
        {"noise to ProPhoto", noise(640, 419, 11), converted, false},
    };
    for (const auto& c : cases) {
        const QString file = temp("progressive");
        Bytes oneThread;
        {
            tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
            ASSERT_TRUE(exportImage(file, c.image, c.settings)) << c.name;
            oneThread = VelloraTest::ReadFileBytes(file);
        }
        // cjpeg is given the picture's own samples and would not match an export that first
        // converts them to ProPhoto, so that case is compared just with its one-thread file.
        if (c.likeCjpeg) {
            const Bytes reference = Fixtures::cjpegOf(cjpeg, c.image, c.settings.jpeg);
            ASSERT_FALSE(reference.empty()) << c.name;
            // The comparison covers what fromTables returns, not the whole file, so what else the
            // two encoders put into their files need not agree.
            EXPECT_TRUE(Fixtures::fromTables(oneThread) == Fixtures::fromTables(reference))
                << c.name << ": not cjpeg's tables and scans";
        }
        for (const int threads : {2, 4, 8}) {
            // Lives for one round of the loop, so each thread count replaces the one before
            // instead of adding to it.
            tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
            ProgressLog log;
            ASSERT_TRUE(exportImage(file, c.image, c.settings, logProgress, &log)) << c.name;
            EXPECT_TRUE(VelloraTest::ReadFileBytes(file) == oneThread) << c.name << ", " << threads << " threads";
            ASSERT_FALSE(log.calls.empty()) << c.name;
            // Shares may repeat but not go back, which is_sorted allows and checks.
            EXPECT_TRUE(std::is_sorted(log.calls.begin(), log.calls.end())) << c.name;
            // The last report has to lie from 90 to 99: late enough to cover the final passes, and
            // short of 100, which the writer does not report.
            EXPECT_GE(log.calls.back(), 90) << c.name;
            EXPECT_LT(log.calls.back(), 100) << c.name;
        }

        // Cancels come at a share reached, from the rows to the last passes.
        for (const int stopAt : {0, 50, 90}) {
            // Puts known content at the target again, since the exports above have left a picture
            // there.
            ASSERT_TRUE(VelloraTest::WriteFileBytes(file, {'o', 'l', 'd'}));
            StopAtPercent cancel{stopAt};
            // A cancel is no failure, so the export still returns true; that the file was left
            // alone shows in the content check below.
            EXPECT_TRUE(exportImage(file, c.image, c.settings, stopAtPercent, &cancel)) << c.name << " at " << stopAt;
            EXPECT_GE(cancel.calls.back(), stopAt) << c.name;
            // The shares do not go back, so any report after the refused one would also be at or
            // above stopAt and raise the count to 2.
            EXPECT_EQ(std::count_if(cancel.calls.begin(), cancel.calls.end(), [&](int p) { return p >= stopAt; }), 1)
                << c.name << " at " << stopAt << ": no report after the cancel";
            EXPECT_EQ(VelloraTest::ReadFileBytes(file), (Bytes{'o', 'l', 'd'})) << c.name << " at " << stopAt;
            // The old file is the single match, so a temporary file abandoned by the cancel would
            // show here.
            EXPECT_EQ(filesIn(VelloraTest::temporaryRoot()).filter("progressive").size(), 1) << c.name;
        }
        QFile::remove(file);
    }
}

TEST(Writers, OutputProfiles)
{
    REQUIRE_TOOL(tiffinfo, "tiffinfo");
    const Vellora::Image image = noise(9, 7);
    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(Vellora::CreateProPhotoRGBColorProfile);
    // The registered bytes are what has to come out of the files again, byte for byte in the JPEG
    // case.
    const std::vector<unsigned char> ownBytes = ColorManager::copyColorProfileDataByHash(sRGBHash());
    const std::vector<unsigned char> prophotoBytes = ColorManager::copyColorProfileDataByHash(prophoto);
    ASSERT_FALSE(ownBytes.empty());
    ASSERT_FALSE(prophotoBytes.empty());

    // ProPhoto samples as the encoders must produce them, within VelloraTest::ExactUnits.
    std::vector<std::uint16_t> converted;
    {
        void* from = ColorManager::copyColorProfileByHash(sRGBHash());
        void* to = ColorManager::copyColorProfileByHash(prophoto);
        // The last argument counts pixels, not samples. The two profiles are copies owned by this
        // block, which closes them once the reference samples exist.
        converted = VelloraTest::ExactRGBA16(from, TYPE_RGBA_16, image.data, to, 9 * 7);
        ASSERT_FALSE(converted.empty());
        cmsCloseProfile(from);
        cmsCloseProfile(to);
    }

    // The profile step on its own, for the whole picture.
    {
        // icc and whole start with content of their own, so the checks show that the call replaces
        // it rather than adding to it.
        std::vector<unsigned char> icc = {1};
        Vellora::Image whole(2, 2);
        ASSERT_TRUE(ResourceEngine::PrepareImageForExport(image, prophoto, icc, whole));
        EXPECT_EQ(icc, prophotoBytes);
        EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(whole), converted), VelloraTest::ExactUnits);
        EXPECT_EQ(whole.colorProfileHash, image.colorProfileHash) << "the hash is left as it was";
        // Reuses whole with the converted picture still in it. The width of 0 afterwards is how
        // the call says that the source's own samples are to be written.
        ASSERT_TRUE(ResourceEngine::PrepareImageForExport(image, EmbeddedColorProfileHash, icc, whole));
        EXPECT_EQ(icc, ownBytes);
        EXPECT_EQ(whole.width, 0u) << "nothing to convert";
        ASSERT_TRUE(ResourceEngine::PrepareImageForExport(image, NoneColorProfileHash, icc, whole));
        EXPECT_TRUE(icc.empty());
        // A hash under which no profile was registered makes the step fail instead of going on
        // without a profile.
        EXPECT_FALSE(ResourceEngine::PrepareImageForExport(image, ColorProfileHash{{7}}, icc, whole));
    }

    // The hash names a profile that ColorManager does not know. That differs from the untagged
    // picture below: keeping the unknown profile is refused, while the untagged picture is written
    // without one.
    Vellora::Image unknown = noise(9, 7);
    unknown.colorProfileHash.fill(0x5A);
    Vellora::Image untagged = noise(9, 7);
    untagged.colorProfileHash = ColorProfileHash{};

    // Each row gives a source picture, a target profile and what must follow: whether the export
    // succeeds, which profile bytes the file holds, and whether the samples are converted. With
    // None even the picture in an unknown profile can be written, as nothing then has to be looked
    // up.
    const struct {
        const char* name;
        const Vellora::Image* image;
        ColorProfileHash target;
        bool ok;
        const std::vector<unsigned char>* embedded; // null: no profile in the file
        bool convert;
    } cases[] = {
        {"None", &image, NoneColorProfileHash, true, nullptr, false},
        {"Embedded", &image, EmbeddedColorProfileHash, true, &ownBytes, false},
        {"its own profile named", &image, sRGBHash(), true, &ownBytes, false},
        {"ProPhoto", &image, prophoto, true, &prophotoBytes, true},
        {"unregistered target", &image, ColorProfileHash{{1, 2, 3}}, false, nullptr, false},
        // Its samples can be neither converted nor described.
        {"image in an unregistered profile converted", &unknown, prophoto, false, nullptr, false},
        {"image in an unregistered profile kept", &unknown, EmbeddedColorProfileHash, false, nullptr, false},
        {"image in an unregistered profile, None", &unknown, NoneColorProfileHash, true, nullptr, false},
        {"image naming no profile", &untagged, EmbeddedColorProfileHash, true, nullptr, false},
    };
    for (const auto& c : cases) {
        for (Format format : {Format::PNG, Format::JPEG, Format::TIFF}) {
            // 16 bits with alpha for PNG and TIFF, so that the samples can be compared without a
            // loss from the format. JPEG has no such setting and is left out of that comparison
            // further down.
            Settings s = format == Format::PNG ? pngSettings(1, 1) : format == Format::TIFF ? tiffSettings(1, 1) : jpegSettings(100);
            s.setProfile(c.target);
            const QString file = temp(format == Format::PNG ? "p.png" : format == Format::TIFF ? "p.tif" : "p.jpg");
            QFile::remove(file);
            const std::string name = std::string(c.name) + " " + file.toStdString();
            ASSERT_EQ(exportImage(file, *c.image, s), c.ok) << name;
            // A refused export must not leave a file, and there is nothing further to read.
            if (!c.ok) {
                EXPECT_FALSE(QFileInfo::exists(file)) << name;
                continue;
            }
            const Bytes bytes = VelloraTest::ReadFileBytes(file);
            Bytes embedded;
            if (format == Format::PNG) {
                std::string keyword;
                // Just the presence is checked here, since the profile inside the chunk is
                // compressed. Its content is covered below through the hash of the profile the
                // decoder returns.
                EXPECT_EQ(pngProfileKeyword(bytes, keyword), c.embedded != nullptr) << name;
            } else if (format == Format::JPEG) {
                // Drops the 14 bytes of marker text and numbering from each piece and joins the
                // rest in file order.
                for (const Fixtures::Segment& segment : iccSegments(bytes))
                    embedded.insert(embedded.end(), segment.data.begin() + 14, segment.data.end());
                EXPECT_EQ(!embedded.empty(), c.embedded != nullptr) << name;
                if (c.embedded) {
                    EXPECT_EQ(embedded, *c.embedded) << name;
                }
            } else {
                EXPECT_EQ(tiffInfo(file).contains("ICC Profile"), c.embedded != nullptr) << name;
            }
            Vellora::Image back;
            void* profile = nullptr;
            ASSERT_TRUE(readBack(file, format, back, &profile)) << name;
            if (c.embedded) {
                ASSERT_TRUE(profile) << name;
                // Compares by hash, because the decoder returns an open profile and the table
                // holds bytes.
                EXPECT_EQ(ColorManager::buildColorProfileHash(profile), ColorManager::buildColorProfileHash(*c.embedded)) << name;
            }
            // The decoder may return a profile or none; one that was returned belongs to this
            // test.
            if (profile)
                cmsCloseProfile(profile);
            if (format != Format::JPEG) {
                // Converted samples may differ from the reference by ExactUnits, while unconverted
                // ones have to be identical, hence the limit of 0.
                EXPECT_LE(VelloraTest::MaxDifference(Fixtures::pixels(back),
                                                     c.convert ? converted : Fixtures::pixels(*c.image)),
                          c.convert ? VelloraTest::ExactUnits : 0)
                    << name;
            }
        }
    }
}

TEST(Writers, ProgressAndCancel)
{
    // With 100 rows each row is one percent, so row i reports exactly i and the expected log is 0
    // to 99.
    const Vellora::Image image = noise(5, 100);
    std::vector<int> rows(100);
    for (int i = 0; i < 100; ++i)
        rows[std::size_t(i)] = i;

    // One pass over the rows reports each row's share. A progressive JPEG is
    // written in jpeg_finish_compress's passes after the rows: they report as
    // they go, so the rows take only the first share.
    const struct {
        const char* name;
        Settings settings;
        bool onePass;
    } cases[] = {
        {"PNG", pngSettings(1, 1), true},
        {"JPEG", jpegSettings(90), true},
        {"JPEG progressive", jpegSettings(90, true), false},
        {"TIFF", tiffSettings(1, 0), true},
    };
    for (const auto& c : cases) {
        const QString file = temp("progress");
        ProgressLog log;
        ASSERT_TRUE(exportImage(file, image, c.settings, logProgress, &log)) << c.name;
        if (c.onePass) {
            EXPECT_EQ(log.calls, rows) << c.name;
        } else {
            // The rows alone account for 100 reports; more than that shows that the later passes
            // report too.
            ASSERT_GT(log.calls.size(), rows.size()) << c.name;
            EXPECT_TRUE(std::is_sorted(log.calls.begin(), log.calls.end())) << c.name;
            EXPECT_EQ(log.calls.front(), 0) << c.name;
            // Entry 99 is the report of the last row. It stays below 20 because the passes over
            // the scans still have to follow.
            EXPECT_LT(log.calls[99], 20) << c.name << ": the rows are the first of several passes";
            EXPECT_GE(log.calls.back(), 90) << c.name;
            EXPECT_LT(log.calls.back(), 100) << c.name;
        }

        // A cancel at the first call or the last (in the last pass): true, and
        // the file that was there stays as it was; without one, no file is left.
        for (const int stopAt : {0, int(log.calls.size()) - 1}) {
            // The old content is written anew for each stop, as the uncancelled export or the
            // removal below has changed the target.
            ASSERT_TRUE(VelloraTest::WriteFileBytes(file, {'o', 'l', 'd'}));
            ProgressLog cancel;
            cancel.stopAt = stopAt;
            EXPECT_TRUE(exportImage(file, image, c.settings, logProgress, &cancel)) << c.name;
            // Stopping at index n has to leave n + 1 reports; a longer log would mean that the
            // writer went on after being refused.
            EXPECT_EQ(cancel.calls.size(), std::size_t(stopAt) + 1) << c.name;
            EXPECT_EQ(VelloraTest::ReadFileBytes(file), (Bytes{'o', 'l', 'd'})) << c.name;
            QFile::remove(file);
            // logProgress takes the call index from the length of the log, so the second run
            // starts from an empty one. stopAt is kept and stops it at the same call.
            cancel.calls.clear();
            EXPECT_TRUE(exportImage(file, image, c.settings, logProgress, &cancel)) << c.name;
            EXPECT_FALSE(QFileInfo::exists(file)) << c.name << ": a cancelled export leaves no file";
            EXPECT_TRUE(filesIn(VelloraTest::temporaryRoot()).filter("progress").isEmpty()) << c.name;
        }
    }

    // Memory encoders: a cancel keeps what was written so far, and is no failure.
    std::vector<unsigned char> out;
    ProgressLog log;
    ASSERT_TRUE(ResourceEngine::ExportTIFFToMemory(out, image, tiffSettings(0, 0).tiff, logProgress, &log));
    // The encoder that writes to memory reports the same shares as the one that writes to a file.
    EXPECT_EQ(log.calls, rows);
    ProgressLog cancel;
    // Index 49 is the fiftieth call, halfway through the rows.
    cancel.stopAt = 49;
    EXPECT_TRUE(ResourceEngine::ExportTIFFToMemory(out, image, tiffSettings(0, 0).tiff, logProgress, &cancel));
    EXPECT_EQ(cancel.calls.size(), 50u);
    EXPECT_FALSE(out.empty());
}

// A PNG's rows are reported as soon as the slice that ends them is in the
// file, not a wave of 16 MiB at a time: while they are reported, the
// temporary file beside the target grows step by step.
TEST(Writers, PNGReportsRowsAsTheirDataReachesTheFile)
{
    // 16-bit RGBA noise: 18 MB of filtered rows, some 70 slices in two waves.
    const Vellora::Image image = noise(2048, 1100);
    const QString folder = temp("slices");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Collects the distinct sizes seen, so a size that stays the same over many rows counts once.
    // The folder is held in its canonical form, because the links under /proc show resolved paths.
    struct Sizes {
        QString folder;
        std::set<qint64> seen;
    } sizes{QFileInfo(folder).canonicalFilePath(), {}};
    // The temporary file may have no name: it is found among this process's open files.
    const auto record = [](int, void* context) {
        // The callback captures nothing and gets its state through the context pointer, as the
        // progress interface hands it over.
        auto* sizes = static_cast<Sizes*>(context);
        // On Linux this directory holds one link for each open descriptor of the process, which
        // also finds a file that has no entry in its folder.
        const QDir descriptors(QStringLiteral("/proc/self/fd"));
        for (const QFileInfo& descriptor : descriptors.entryInfoList(QDir::Files | QDir::System)) {
            struct stat status;
            // The prefix with the closing slash selects files inside the folder, whatever their
            // names. stat then follows the descriptor's link and so gives the size of the open
            // file, named or not.
            if (descriptor.symLinkTarget().startsWith(sizes->folder + "/")
                && ::stat(QFile::encodeName(descriptor.filePath()).constData(), &status) == 0)
                sizes->seen.insert(qint64(status.st_size));
        }
        return true;
    };
    ASSERT_TRUE(ResourceEngine::ExportPNG(folder + "/out.png", image, pngSettings(1, 1, 1).png, record, &sizes));
    // Some 70 slices should show nearly as many sizes; 50 leaves room for reports that see the
    // same size. Writing a whole wave at once would show just a few.
    EXPECT_GE(sizes.seen.size(), 50u);
}

TEST(Writers, FailuresLeaveExistingFilesAlone)
{
    const Vellora::Image image = noise(20, 20);
    const QString file = temp("keep.png");
    ASSERT_TRUE(VelloraTest::WriteFileBytes(file, {'o', 'l', 'd'}));
    Settings broken = pngSettings(0, 0, 42); // no such zlib level: libpng fails mid-way
    EXPECT_FALSE(exportImage(file, image, broken));
    EXPECT_EQ(VelloraTest::ReadFileBytes(file), (Bytes{'o', 'l', 'd'}));
    // The whole temporary root is listed, so any leftover shows, whatever its name.
    EXPECT_EQ(filesIn(VelloraTest::temporaryRoot()), QStringList{"keep.png"});

    EXPECT_FALSE(exportImage(temp("missing/dir/a.png"), image, pngSettings(0, 0)));
    EXPECT_FALSE(exportImage(temp("missing/dir/a.jpg"), image, jpegSettings(90)));
    EXPECT_FALSE(exportImage(temp("missing/dir/a.tif"), image, tiffSettings(0, 0)));
    for (Format format : {Format::PNG, Format::JPEG, Format::TIFF}) {
        // The PNG settings serve all three formats: setProfile has filled the profile in each, and
        // the other fields keep their defaults.
        Settings s = pngSettings(0, 0);
        s.format = format;
        // A picture without pixels has to be refused before a file appears, which the listing
        // after the loop confirms.
        EXPECT_FALSE(exportImage(temp("empty"), Vellora::Image(), s));
    }
    EXPECT_EQ(filesIn(VelloraTest::temporaryRoot()), QStringList{"keep.png"});

    // A new file gets the usual permissions, not those of a private temporary file.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // The umask can be read only by setting it, so it has been put back by now and applies to the
    // file created here.
    ASSERT_TRUE(exportImage(temp("new.png"), image, pngSettings(0, 0)));
    struct stat status;
    ASSERT_EQ(::stat(temp("new.png").toUtf8().constData(), &status), 0);
    // The permissions of an ordinary new file: with a umask of 022 this is 0644. A private
    // temporary file put in place without a change of mode would show 0600.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// A link named like the output is replaced by the written file: nothing is
// written through it into another folder, whether it leads to a file or nowhere.
TEST(Writers, LinksAtTheTargetAreReplacedNotFollowed)
{
    const Vellora::Image image = noise(16, 12);
    const struct {
        const char* name;
        Settings settings;
        Format format;
    } cases[] = {
        {"PNG", pngSettings(1, 1), Format::PNG},
        {"JPEG", jpegSettings(90), Format::JPEG},
        {"TIFF", tiffSettings(1, 1), Format::TIFF},
    };
    for (const auto& c : cases) {
        // A folder for each format, so that links replaced by one writer do not stand in for those
        // of the next.
        const QString folder = temp(QString("links-") + c.name);
        ASSERT_TRUE(QDir().mkpath(folder + "/out"));
        ASSERT_TRUE(QDir().mkpath(folder + "/victim"));
        ASSERT_TRUE(VelloraTest::WriteFileBytes(folder + "/victim/existing", {'k', 'e', 'e', 'p'}));
        // A relative target is resolved from the folder that holds the link, so this leads from
        // out to victim/new, which does not exist. Writing through it would create that file.
        ASSERT_EQ(::symlink("../victim/new", (folder + "/out/dangling").toUtf8().constData()), 0);
        ASSERT_EQ(::symlink("../victim/existing", (folder + "/out/live").toUtf8().constData()), 0);
        for (const QString name : {"dangling", "live"}) {
            const QString path = folder + "/out/" + name;
            ASSERT_TRUE(exportImage(path, image, c.settings)) << c.name << " " << name.toStdString();
            EXPECT_FALSE(QFileInfo(path).isSymLink()) << c.name << " " << name.toStdString();
            Vellora::Image back;
            EXPECT_TRUE(readBack(path, c.format, back)) << c.name << " " << name.toStdString();
        }
        // Shows that nothing was created through the dangling link; the next check shows that the
        // live link's file was not overwritten.
        EXPECT_EQ(filesIn(folder + "/victim"), QStringList{"existing"}) << c.name;
        EXPECT_EQ(VelloraTest::ReadFileBytes(folder + "/victim/existing"), (Bytes{'k', 'e', 'e', 'p'})) << c.name;
        EXPECT_EQ(filesIn(folder + "/out"), (QStringList{"dangling", "live"})) << c.name;
    }
}

TEST(Writers, DiskFullLeavesNoFile)
{
    // 256 x 256 pixels of 8 bytes are 512 KiB of noise, and the settings below keep the output far
    // above the 16 KiB limit.
    const Vellora::Image image = noise(256, 256);
    const struct {
        const char* name;
        Settings settings;
    } cases[] = {
        {"PNG", pngSettings(1, 1, 0)},
        {"JPEG", jpegSettings(100)},
        {"TIFF", tiffSettings(1, 1)},
    };
    for (const auto& c : cases) {
        const QString directory = temp(QString("full-") + c.name);
        ASSERT_TRUE(QDir().mkpath(directory));
        const QString existing = directory + "/existing";
        ASSERT_TRUE(VelloraTest::WriteFileBytes(existing, {'o', 'l', 'd'}));
        const QString fresh = directory + "/fresh";

        // In a child process: no file may grow past 16 KiB there.
        const pid_t child = ::fork();
        // The limit is set in a child because it holds for a whole process: the test itself could
        // not lift a lowered hard limit again without privileges.
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN); // writes fail with EFBIG instead of killing us
            // The soft and the hard limit, both 16 KiB.
            struct rlimit limit = {16384, 16384};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The child reports through its exit status, bit 0 for this export and bit 1 for the
            // next, because expectations recorded in the child would be lost to the parent. It
            // leaves with _exit, which skips the exit handlers inherited from the test program.
            const bool first = exportImage(existing, image, c.settings);
            const bool second = exportImage(fresh, image, c.settings);
            ::_exit((first ? 1 : 0) | (second ? 2 : 0));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Tells a normal exit from a death by signal, whose status would hold no export results.
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        // 0 means that neither bit was set, so both exports returned false. A 1 would mean that
        // the first had succeeded, a 2 the second.
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name << ": both exports report the failure";
        EXPECT_EQ(VelloraTest::ReadFileBytes(existing), (Bytes{'o', 'l', 'd'})) << c.name;
        EXPECT_FALSE(QFileInfo::exists(fresh)) << c.name;
        EXPECT_EQ(filesIn(directory), QStringList{"existing"}) << c.name << ": no temporary file left";
    }
}

// A real full file system (a tmpfs of 64 KiB): every writer reports the
// disk as full, keeps the old file and leaves no temporary file.
TEST(Writers, AFullFileSystemIsReportedAsSuch)
{
    // Gives the test a mounted file system under the name disk, whose path the cases below write
    // to.
    REQUIRE_SMALL_FILE_SYSTEM(disk, "small", 64 * 1024);
    const Vellora::Image image = noise(256, 256); // every file far larger than the disk
    const Settings cases[] = {pngSettings(1, 1, 0), jpegSettings(100), tiffSettings(1, 1)};
    for (const Settings& settings : cases) {
        SCOPED_TRACE(int(settings.format));
        const QString existing = disk.path() + "/existing";
        ASSERT_TRUE(VelloraTest::WriteFileBytes(existing, {'o', 'l', 'd'}));
        // Covers replacing a file, and the next line creating a new one. The cause has to be
        // DiskFull in both, not a general failure.
        EXPECT_EQ(failureOf(existing, image, settings), int(ResourceEngine::DiskFull));
        EXPECT_EQ(failureOf(disk.path() + "/fresh", image, settings), int(ResourceEngine::DiskFull));
        EXPECT_EQ(VelloraTest::ReadFileBytes(existing), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(filesIn(disk.path()), QStringList{"existing"}) << "no temporary file left";
    }
}

// A JPEG export that meets a full disk is reported in the program's own
// words (the cause) only: libjpeg's message stays off the terminal, whether
// it meets the full disk among the rows or in the passes over the scans.
TEST(Writers, AJPEGExportToAFullDiskPrintsNothing)
{
    REQUIRE_SMALL_FILE_SYSTEM(disk, "small", 64 * 1024);
    const struct {
        // The two cases meet the full disk at different moments: the baseline file is written
        // along with the rows, the progressive one in the passes after them.
        const char* name;
        Vellora::Image image;
        Settings settings;
    } cases[] = {
        {"baseline", noise(256, 256), jpegSettings(100)},
        {"progressive, optimised", noise(800, 600), jpegSettings(95, true, true)},
    };
    for (const auto& c : cases) {
        // Both streams are captured before the export starts, since a message could go to either.
        VelloraTest::StandardOutputCapture output;
        VelloraTest::StandardOutputCapture errors(VelloraTest::StandardOutputCapture::Error);
        // The cause is kept and checked after both captures have finished, so that output from a
        // failed check does not end up in what is being examined.
        const int failure = failureOf(disk.path() + "/full.jpg", c.image, c.settings);
        EXPECT_EQ(output.finish().toStdString(), "") << c.name;
        EXPECT_EQ(errors.finish().toStdString(), "") << c.name;
        EXPECT_EQ(failure, int(ResourceEngine::DiskFull)) << c.name;
        EXPECT_TRUE(filesIn(disk.path()).isEmpty()) << c.name;
    }
}

// Without root, permissions hold: a folder that may not be written is
// reported as such; every other failure is no refusal of the file system.
TEST(Writers, FailuresNameTheirCause)
{
    const Vellora::Image image = noise(32, 24);
    const QString locked = temp("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    QString why;
    // Root may write regardless of permission bits, so the read-only folder would refuse nothing
    // without this step.
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();
    // Readable and searchable but not writable: no file can be created inside, yet the listing at
    // the end of the test still works.
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    const QString folder = temp("a-folder.png");
    ASSERT_TRUE(QDir().mkpath(folder));

    // Five cases, each tried with the three writers. The name of 300 letters is past the 255 bytes
    // that common Linux file systems take for one name.
    const struct {
        const char* name;
        QString path;
        Vellora::Image image;
        ResourceEngine::WriteFailure failure;
    } cases[] = {
        {"a read-only folder", locked + "/new", image, ResourceEngine::WriteNotPermitted},
        {"a missing folder", temp("missing/new"), image, ResourceEngine::WriteFailed},
        {"an empty image", temp("empty"), Vellora::Image(), ResourceEngine::WriteFailed},
        {"a name longer than the file system takes", temp(QString(300, QLatin1Char('n'))), image,
         ResourceEngine::NameTooLong},
        {"a folder at the name", folder, image, ResourceEngine::NameIsFolder},
    };
    for (const auto& c : cases) {
        for (const Settings& settings : {pngSettings(0, 0), jpegSettings(90), tiffSettings(0, 0)}) {
            SCOPED_TRACE(c.name + std::string(" ") + std::to_string(int(settings.format)));
            EXPECT_EQ(failureOf(c.path, c.image, settings), int(c.failure));
        }
    }
    // Samples in a profile nobody knows, or a target nobody knows: never
    // written as something they are not.
    Vellora::Image unknown = image;
    unknown.colorProfileHash.fill(0x5A);
    for (const Settings& settings : {pngSettings(0, 0), jpegSettings(90), tiffSettings(0, 0)}) {
        // The settings in the braced list are const, so the profile is changed in a copy.
        Settings unknownTarget = settings;
        unknownTarget.setProfile(ColorProfileHash{{1, 2, 3}});
        // First an unknown source profile that would have to be embedded, then a known picture
        // with an unknown target. Both have to give the same cause.
        EXPECT_EQ(failureOf(temp("unknown"), unknown, settings), int(ResourceEngine::ProfileUnusable));
        EXPECT_EQ(failureOf(temp("unknown"), image, unknownTarget), int(ResourceEngine::ProfileUnusable));
    }
    // JPEG holds no side past 65 500 pixels; PNG and TIFF take the picture.
    const Vellora::Image wide = noise(65501, 1);
    // One pixel past the limit, with a single row to keep the picture small. The PNG in the next
    // line shows that the picture itself is in order, as -1 stands for no failure.
    EXPECT_EQ(failureOf(temp("wide.jpg"), wide, jpegSettings(90)), int(ResourceEngine::TooLargeForFormat));
    EXPECT_EQ(failureOf(temp("wide.png"), wide, pngSettings(0, 0)), -1);
    // An encoder that fails part of the way (no such zlib level).
    EXPECT_EQ(failureOf(temp("broken.png"), image, pngSettings(0, 0, 42)), int(ResourceEngine::WriteFailed));
    EXPECT_TRUE(filesIn(locked).isEmpty());
}

// libpng's own default refuses sides past a million pixels; every picture the
// image limit allows is written and read back.
TEST(Writers, PNGTakesSidesPastAMillion)
{
    // One pixel past the million, and two rows, so that the samples take just 16 MB.
    const Vellora::Image wide = noise(1000001, 2);
    const QString file = temp("wide.png");
    ASSERT_TRUE(exportImage(file, wide, pngSettings(1, 1)));
    Vellora::Image back;
    // The decoder has to accept the width as well as the encoder, or the file could not be opened
    // again.
    ASSERT_TRUE(readBack(file, Format::PNG, back));
    EXPECT_EQ(Fixtures::pixels(back), Fixtures::pixels(wide));
}

TEST(Writers, LargeProfileInJPEG)
{
    REQUIRE_TOOL(exiftool, "exiftool");
    // An sRGB profile padded with a private tag to exactly 140000 bytes.
    std::vector<unsigned char> bytes;
    // A first guess for the tag's size; the loop works out the rest from the size of the profile
    // it gets.
    std::uint32_t pad = 100000;
    // Ends at the exact size or after ten attempts, and the assertion after the loop catches the
    // second.
    for (int attempt = 0; attempt < 10 && bytes.size() != 140000; ++attempt) {
        // A new profile for each attempt, because profileBytes closes the one it is given.
        void* profile = Vellora::Create_sRGBColorProfile();
        std::vector<unsigned char> filler(pad, 0x33);
        cmsWriteRawTag(profile, cmsTagSignature(0x76656c6c), filler.data(), pad);
        bytes = profileBytes(profile);
        // Corrects the padding by what is missing or too much. If 100000 bytes of padding gave a
        // profile of 103000, the next would use 137000. The sum is signed and 64 bits wide, so a
        // profile that came out too large lowers the padding.
        pad = std::uint32_t(std::int64_t(pad) + 140000 - std::int64_t(bytes.size()));
    }
    ASSERT_EQ(bytes.size(), 140000u);
    const ColorProfileHash hash = registerProfile(bytes);

    Vellora::Image image = noise(16, 16);
    Settings s = jpegSettings(90);
    s.setProfile(hash);
    const QString file = temp("large.jpg");
    ASSERT_TRUE(exportImage(file, image, s));

    const std::vector<Fixtures::Segment> markers = iccSegments(VelloraTest::ReadFileBytes(file));
    // A marker holds at most 65535 bytes including its 2 length bytes, and 14 go to the ICC text
    // and numbering, which leaves 65519 for the profile. 140000 is 65519 + 65519 + 8962, hence
    // three markers.
    ASSERT_EQ(markers.size(), 3u);
    const std::size_t sizes[3] = {65519, 65519, 8962};
    Bytes joined;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(markers[i].data.size(), sizes[i] + 14);
        // The pieces are numbered from 1, not 0, and each also names the total in the byte that
        // follows.
        EXPECT_EQ(markers[i].data[12], i + 1);
        EXPECT_EQ(markers[i].data[13], 3);
        joined.insert(joined.end(), markers[i].data.begin() + 14, markers[i].data.end());
    }
    // The pieces joined in file order give back the registered profile exactly.
    EXPECT_EQ(joined, bytes);

    // exiftool joins the markers too.
    const QString extracted = temp("extracted.icc");
    QByteArray out;
    ASSERT_TRUE(Fixtures::run(exiftool, {"-b", "-icc_profile", file}, &out));
    EXPECT_EQ(Bytes(out.begin(), out.end()), bytes);

    Vellora::Image back;
    ASSERT_TRUE(readBack(file, Format::JPEG, back));
    EXPECT_EQ(back.colorProfileHash, ColorManager::buildColorProfileHash(bytes));
}

TEST(Writers, PNGProfileKeyword)
{
    REQUIRE_TOOL(identify, "identify");
    // Builds an sRGB profile whose description is the given text and returns its bytes. The bytes
    // differ with the text, so each case registers a profile of its own.
    auto withDescription = [](const char* text) {
        void* profile = Vellora::Create_sRGBColorProfile();
        cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
        cmsMLUsetASCII(mlu, "en", "US", text);
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
        // cmsWriteTag stores its own copy of the text, so this one can be freed before the profile
        // is saved.
        cmsMLUfree(mlu);
        return profileBytes(profile);
    };
    void* bare = Vellora::Create_sRGBColorProfile();
    cmsWriteTag(bare, cmsSigProfileDescriptionTag, nullptr); // removes the description
    const std::vector<unsigned char> noDescription = profileBytes(bare);

    // A PNG keyword has 1 to 79 characters, without leading, trailing or doubled spaces. The cases
    // cover each rule: tabs and line breaks count as spaces and runs shrink to one, 200 letters
    // are cut to 79, and a description with nothing left falls back to a fixed name.
    const struct {
        const char* name;
        std::vector<unsigned char> profile;
        std::string keyword;
    } cases[] = {
        {"plain", withDescription("Studio Monitor"), "Studio Monitor"},
        {"no description", noDescription, "ICC Profile"},
        {"spaces only", withDescription("   "), "ICC Profile"},
        {"leading, trailing and doubled spaces, control characters", withDescription("  My\t\tProfile \n v2  "),
         "My Profile v2"},
        {"too long", withDescription(std::string(200, 'x').c_str()), std::string(79, 'x')},
    };
    for (const auto& c : cases) {
        const ColorProfileHash hash = registerProfile(c.profile);
        Vellora::Image image = noise(4, 4);
        // The profile is the image's own rather than a target, so it is embedded without a
        // conversion.
        image.colorProfileHash = hash;
        const QString file = temp("keyword.png");
        ASSERT_TRUE(exportImage(file, image, pngSettings(0, 0))) << c.name;
        std::string keyword;
        ASSERT_TRUE(pngProfileKeyword(VelloraTest::ReadFileBytes(file), keyword)) << c.name;
        EXPECT_EQ(keyword, c.keyword) << c.name;
        QByteArray out;
        // An independent reader has to accept the file with this keyword; what it prints is not
        // examined.
        EXPECT_TRUE(Fixtures::run(identify, {"-verbose", file}, &out)) << c.name;
        Vellora::Image back;
        ASSERT_TRUE(readBack(file, Format::PNG, back)) << c.name;
        // Tidying the keyword must not touch the profile, so the one read back still has the
        // registered hash.
        EXPECT_EQ(back.colorProfileHash, ColorManager::buildColorProfileHash(c.profile)) << c.name;
    }
}

TEST(Writers, TIFFTagsAndByteOrder)
{
    REQUIRE_TOOL(tiffinfo, "tiffinfo");
    // Set before the export, because the Software tag checked below is built from the
    // application's version. The value stays set for the rest of the process.
    QCoreApplication::setApplicationVersion("0.8.2 Beta");
    const Vellora::Image image = noise(6, 5);
    const QString file = temp("tags.tif");
    ASSERT_TRUE(exportImage(file, image, tiffSettings(1, 1, 1)));
    const QString info = tiffInfo(file);
    // Each text is looked for on its own, so the order in which tiffinfo prints the tags does not
    // matter.
    for (const char* line : {"Samples/Pixel: 4", "Bits/Sample: 16", "Extra Samples: 1<unassoc-alpha>", "Rows/Strip: 1",
                             "Software: Vellora 0.8.2 Beta", "Photometric Interpretation: RGB color",
                             "Resolution: 90, 90 pixels/inch", "Compression Scheme: AdobeDeflate",
                             "Planar Configuration: single image plane", "ICC Profile: <present>"})
        EXPECT_TRUE(info.contains(line)) << line << " in\n" << info.toStdString();
    EXPECT_EQ(VelloraTest::ReadFileBytes(file)[0], 'I');

    // Deflate goes out as code 8 ("AdobeDeflate"), which every reader takes,
    // not as the old 32946 ("Deflate").
    const struct {
        unsigned int setting;
        const char* scheme;
    } schemes[] = {{0, "None"}, {1, "AdobeDeflate"}, {2, "LZW"}, {3, "PackBits"}};
    for (const auto& c : schemes) {
        const QString compressed = temp("compressed.tif");
        ASSERT_TRUE(exportImage(compressed, image, tiffSettings(0, 0, c.setting))) << c.scheme;
        // The line break is part of the text searched for, so the scheme has to match up to the
        // end of its line.
        const QString line = QStringLiteral("Compression Scheme: %1\n").arg(c.scheme);
        EXPECT_TRUE(tiffInfo(compressed).contains(line)) << line.toStdString() << tiffInfo(compressed).toStdString();
    }

    std::vector<unsigned char> memory;
    // Colour type 0, depth 0 and compression 2: three 8-bit channels with LZW.
    ASSERT_TRUE(ResourceEngine::ExportTIFFToMemory(memory, image, tiffSettings(0, 0, 2).tiff, nullptr, nullptr));
    ASSERT_GT(memory.size(), 2u);
    EXPECT_EQ(memory[0], 'M');
    EXPECT_EQ(memory[1], 'M');
    // tiffinfo and readBack work on files, so the bytes are put into one first.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(temp("memory.tif"), memory));
    const QString memoryInfo = tiffInfo(temp("memory.tif"));
    EXPECT_TRUE(memoryInfo.contains("Samples/Pixel: 3"));
    EXPECT_TRUE(memoryInfo.contains("Compression Scheme: LZW"));
    Vellora::Image back;
    ASSERT_TRUE(readBack(temp("memory.tif"), Format::TIFF, back));
    // The expected samples have alpha dropped and the colours rounded to 8 bits, not truncated.
    EXPECT_EQ(Fixtures::pixels(back), expectedSamples(image, false, false, false));
}

TEST(Writers, CMYKTIFF)
{
    REQUIRE_TOOL(tiffinfo, "tiffinfo");
    REQUIRE_TOOL(identify, "identify");
    // An absent file gives no bytes, and the test is then skipped rather than failed.
    const Bytes cmykProfile = VelloraTest::ReadFileBytes(CMYKFixture);
    if (cmykProfile.empty())
        GTEST_SKIP() << CMYKFixture << " is not installed";
    const ColorProfileHash cmyk = registerProfile(cmykProfile);

    std::vector<unsigned char> samples;
    // 21 pixels of four 8-bit inks, 84 bytes in all. The values stay within a byte: the first ink
    // ends at 200 and the third at 180.
    for (unsigned int i = 0; i < 7 * 3; ++i)
        samples.insert(samples.end(), {(unsigned char)(i * 10), 20, (unsigned char)(200 - i), 0});
    ResourceEngine::ExportTIFFSettings settings;
    settings.compression = 2;

    // The samples are CMYK from the start, so the export needs a named CMYK profile and exactly as
    // many samples as the size calls for. The first four cases each lack one of these.
    const struct {
        const char* name;
        ColorProfileHash profile;
        std::size_t length;
        bool ok;
    } cases[] = {
        {"Embedded", EmbeddedColorProfileHash, samples.size(), false},
        {"None", NoneColorProfileHash, samples.size(), false},
        {"an RGB profile", sRGBHash(), samples.size(), false},
        {"samples too short", cmyk, samples.size() - 1, false},
        {"CMYK profile", cmyk, samples.size(), true},
    };
    for (const auto& c : cases) {
        settings.colorProfile = c.profile;
        // Starts with bytes of its own, so an encoder that appended to them would give a file that
        // tiffinfo cannot read.
        std::vector<unsigned char> out = {1, 2, 3};
        // The first c.length samples, which in the case that is too short means 83 of the 84
        // bytes.
        const std::vector<unsigned char> given(samples.begin(), samples.begin() + long(c.length));
        ProgressLog log;
        EXPECT_EQ(ResourceEngine::ExportCMYKTIFFToMemory(out, given, 7, 3, settings, logProgress, &log), c.ok) << c.name;
        if (!c.ok)
            continue;
        // Three rows report 0, 100 / 3 = 33 and 200 / 3 = 66, each rounded down.
        EXPECT_EQ(log.calls, (std::vector<int>{0, 33, 66}));
        ASSERT_TRUE(VelloraTest::WriteFileBytes(temp("cmyk.tif"), out));
        const QString info = tiffInfo(temp("cmyk.tif"));
        // The byte count is that of the profile registered above, so a different profile installed
        // at the same path would fail this line.
        for (const char* line : {"Photometric Interpretation: separated", "InkSet: 1", "Samples/Pixel: 4",
                                 "Bits/Sample: 8", "Rows/Strip: 1", "ICC Profile: <present>, 187484 bytes"})
            EXPECT_TRUE(info.contains(line)) << line << " in\n" << info.toStdString();
        QByteArray colorspace;
        ASSERT_TRUE(Fixtures::run(identify, {"-format", "%[colorspace] %w %h", temp("cmyk.tif")}, &colorspace));
        EXPECT_EQ(colorspace.trimmed().toStdString(), "CMYK 7 3");
        // Our decoder reads it back through the embedded CMYK profile.
        Vellora::Image back;
        EXPECT_TRUE(readBack(temp("cmyk.tif"), Format::TIFF, back));
        // Just the size is compared, because the decoder converts the inks and the result cannot
        // be set against the CMYK samples.
        EXPECT_EQ(back.width, 7u);
    }
}
