// Large single-scan JPEGs are decoded by several decompressors at once, each
// taking a band of rows: the picture must be the one a single decompressor
// makes, byte for byte, at any number of threads, for every layout of the
// file (subsampling, colour model, coding, restart markers, orientation) and
// every way the reader converts it.
#include <gtest/gtest.h>

#include <QFile>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <tbb/global_control.h>
#include <tbb/task_arena.h>

#include <lcms2.h>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/files/JPEGBands_p.h"
#include "core/image/files/JPEGDecoder_p.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/AddressSpace.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/TestEnvironment.h"

namespace {

using Fixtures::Bytes;
using Fixtures::temp;
using Vellora::JPEGDetail::DecoderBands;
using Vellora::JPEGDetail::RowBand;
using Vellora::JPEGDetail::SkipPieceRows;

const char* const CMYKFixture = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const char* const sRGBFixture = "/usr/share/color/icc/colord/sRGB.icc";

// A binary PPM of `s`, which cjpeg reads.
bool writePPM(const QString& path, const Fixtures::Samples& s)
{
    const std::string header = "P6\n" + std::to_string(s.width) + " " + std::to_string(s.height) + "\n255\n";
    Bytes bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), s.values.begin(), s.values.end());
    return VelloraTest::WriteFileBytes(path, bytes);
}

// Smooth colour that changes in both directions (so that upsampling at a
// band's edge reads neighbours that differ) with fine detail over it.
Fixtures::Samples picture(unsigned int width, unsigned int height)
{
    Fixtures::Samples s;
    s.width = width;
    s.height = height;
    s.channels = 3;
    s.values.resize(std::size_t(width) * height * 3);
    std::uint32_t state = 1;
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28) - 8;
            std::uint16_t* p = &s.values[(std::size_t(y) * width + x) * 3];
            p[0] = std::uint16_t(std::clamp(int((x * 255) / width) + noise, 0, 255));
            p[1] = std::uint16_t(std::clamp(int((y * 255) / height) + noise, 0, 255));
            p[2] = std::uint16_t(std::clamp(int(((x / 3) ^ (y / 5)) & 255) + noise, 0, 255));
        }
    return s;
}

struct Decoded {
    bool read = false;
    unsigned int width = 0;
    unsigned int height = 0;
    ColorProfileHash hash{};
    std::vector<std::uint16_t> pixels;
};

// Decoded with `threads` threads, however many the machine has.
Decoded decode(const Bytes& file, const ColorProfileHash& working, int threads)
{
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
    tbb::task_arena arena(threads);
    Vellora::Image image;
    Decoded out;
    out.read = arena.execute([&] { return ResourceEngine::ReadJPEG(Fixtures::recordOf(file), image, nullptr, working); });
    out.width = image.width;
    out.height = image.height;
    out.hash = image.colorProfileHash;
    out.pixels = Fixtures::pixels(image);
    return out;
}

// libjpeg's message that refused `file`, as the reader's decompressors keep it
// (read with `threads` threads into RGB); empty when none refused it.
std::string refusalReason(const Bytes& file, int threads)
{
    using namespace Vellora::JPEGDetail;
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
    tbb::task_arena arena(threads);
    return arena.execute([&] {
        ReadStop stop;
        ReadJob job(file.data(), (unsigned long)file.size(), stop);
        if (ReadHeader(job, false)) {
            job.error.multipleScans = jpeg_has_multiple_scans(&job.cinfo);
            job.cinfo.out_color_space = JCS_RGB;
            if (StartDecompress(job))
                DecodeRows(job, 3, [] { return true; }, [](const unsigned char*, unsigned int, unsigned int) {});
        }
        return stop.reason.empty() ? std::string() : std::string(stop.reason.text);
    });
}

// libjpeg's own decode of an RGB file, one decompressor, widened to 16-bit RGBA.
std::vector<std::uint16_t> decodeWithLibjpeg(const Bytes& file)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    std::vector<unsigned char> row(std::size_t(cinfo.output_width) * 3);
    std::vector<std::uint16_t> out;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW pointer = row.data();
        jpeg_read_scanlines(&cinfo, &pointer, 1);
        for (std::size_t x = 0; x < cinfo.output_width; ++x)
            out.insert(out.end(), {std::uint16_t(row[x * 3] * 257), std::uint16_t(row[x * 3 + 1] * 257),
                                   std::uint16_t(row[x * 3 + 2] * 257), 65535});
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

class JPEGBands : public ::testing::Test {
protected:
    void SetUp() override
    {
        cjpeg = Fixtures::toolPath(QStringLiteral("cjpeg"));
        convert = Fixtures::toolPath(QStringLiteral("convert"));
        exiftool = Fixtures::toolPath(QStringLiteral("exiftool"));
        if (cjpeg.isEmpty() || convert.isEmpty() || exiftool.isEmpty())
            GTEST_SKIP() << "libjpeg's cjpeg, ImageMagick's convert or exiftool is missing (tools/install-deps.sh)";
    }

    // `source` as a JPEG by cjpeg with `options`.
    Bytes withCjpeg(const QString& source, const QStringList& options)
    {
        QByteArray out;
        if (!Fixtures::run(cjpeg, options + QStringList{source}, &out))
            return {};
        return Bytes(out.begin(), out.end());
    }

    Bytes withImageMagick(const QString& source, const QStringList& options, const QString& name)
    {
        const QString file = temp(name);
        if (!Fixtures::run(convert, QStringList{source} + options + QStringList{file}))
            return {};
        return VelloraTest::ReadFileBytes(file);
    }

    QString cjpeg;
    QString convert;
    QString exiftool;
};

// Properties every plan keeps, whatever the picture and the threads.
TEST(JPEGBandPlan, EveryRowOnceBandsOnRowsOfMCUs)
{
    const struct {
        unsigned int width, height, rowsPerIMCU, threads;
    } cases[] = {
        {6000, 4000, 16, 8}, {6000, 4000, 8, 2},   {1999, 1501, 16, 2}, {1999, 1501, 8, 64},
        {257, 9001, 16, 8},  {100000, 40, 16, 8}, {640, 480, 16, 8},   {6000, 4000, 16, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " + std::to_string(c.threads)
                     + " threads");
        const std::vector<RowBand> bands = DecoderBands(c.width, c.height, c.rowsPerIMCU, c.threads);
        ASSERT_FALSE(bands.empty());
        EXPECT_LE(bands.size(), std::max(c.threads, 1u));
        EXPECT_EQ(bands.front().first, 0u);
        EXPECT_EQ(bands.back().last, c.height);
        for (std::size_t i = 0; i < bands.size(); ++i) {
            EXPECT_LT(bands[i].first, bands[i].last);
            if (i > 0) {
                EXPECT_EQ(bands[i].first, bands[i - 1].last);
                EXPECT_EQ(bands[i].first % c.rowsPerIMCU, 0u);
            }
        }
        // A skip ends exactly only on a row of MCUs.
        const unsigned int piece = SkipPieceRows(c.width, c.rowsPerIMCU);
        EXPECT_GE(piece, c.rowsPerIMCU);
        EXPECT_EQ(piece % c.rowsPerIMCU, 0u);
    }
    // One decoder for every two threads in large pictures; small ones, and
    // one or two threads, keep one decoder.
    EXPECT_EQ(DecoderBands(6000, 4000, 16, 8).size(), 4u);
    EXPECT_EQ(DecoderBands(6000, 4000, 16, 2).size(), 1u);
    EXPECT_EQ(DecoderBands(640, 480, 16, 8).size(), 1u);
}

TEST_F(JPEGBands, DecodeAsOneDecoderAtAnyNumberOfThreads)
{
    if (VelloraTest::ReadFileBytes(CMYKFixture).empty() || VelloraTest::ReadFileBytes(sRGBFixture).empty())
        GTEST_SKIP() << "ICC fixtures are not installed";
    // Odd sizes: the last row of MCUs and the last column of blocks are partial.
    const unsigned int width = 1999, height = 1501;
    const QString large = temp("large.ppm");
    const QString tall = temp("tall.ppm");
    const QString small = temp("small.ppm");
    ASSERT_TRUE(writePPM(large, picture(width, height)));
    ASSERT_TRUE(writePPM(tall, picture(257, 40001)));
    ASSERT_TRUE(writePPM(small, picture(301, 203)));

    // Inks without a profile, as libjpeg writes them with Adobe's marker.
    QByteArray inks;
    ASSERT_TRUE(Fixtures::run(convert, {large, "-colorspace", "CMYK", "-depth", "8", "cmyk:-"}, &inks));
    ASSERT_TRUE(Fixtures::writeCMYKJPEG(temp("adobe-cmyk.jpg"), Bytes(inks.begin(), inks.end()), width, height, true));

    // Turned by its EXIF orientation after decoding.
    Bytes oriented = withCjpeg(large, {"-sample", "2x2"});
    ASSERT_TRUE(VelloraTest::WriteFileBytes(temp("oriented.jpg"), oriented));
    ASSERT_TRUE(Fixtures::run(exiftool, {"-q", "-overwrite_original", "-Orientation#=6", temp("oriented.jpg")}));
    oriented = VelloraTest::ReadFileBytes(temp("oriented.jpg"));

    const ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(Vellora::CreateProPhotoRGBColorProfile);
    const struct {
        const char* name;
        Bytes file;
        ColorProfileHash working;
        bool rgb; // libjpeg's RGB widened is the picture
    } cases[] = {
        {"4:2:0", withCjpeg(large, {"-sample", "2x2"}), EmbeddedColorProfileHash, true},
        {"4:2:2", withCjpeg(large, {"-sample", "2x1"}), EmbeddedColorProfileHash, true},
        {"4:4:0", withCjpeg(large, {"-sample", "1x2"}), EmbeddedColorProfileHash, true},
        {"4:4:4", withCjpeg(large, {"-sample", "1x1"}), EmbeddedColorProfileHash, true},
        {"restart marker every row of MCUs", withCjpeg(large, {"-restart", "1"}), EmbeddedColorProfileHash, true},
        {"arithmetic coding", withCjpeg(large, {"-arithmetic"}), EmbeddedColorProfileHash, true},
        {"progressive", withCjpeg(large, {"-progressive"}), EmbeddedColorProfileHash, true},
        {"tall and narrow", withCjpeg(tall, {"-sample", "2x2"}), EmbeddedColorProfileHash, true},
        {"small", withCjpeg(small, {"-sample", "2x2"}), EmbeddedColorProfileHash, true},
        {"converted to a working profile", withImageMagick(large, {"-quality", "90"}, "magick.jpg"), prophoto, false},
        {"greyscale, converted from its grey profile", withCjpeg(large, {"-grayscale"}), EmbeddedColorProfileHash, false},
        {"EXIF orientation 6", oriented, EmbeddedColorProfileHash, false},
        {"Adobe YCCK without a profile", withImageMagick(large, {"-colorspace", "CMYK", "-strip"}, "ycck.jpg"), EmbeddedColorProfileHash, false},
        {"Adobe CMYK without a profile", VelloraTest::ReadFileBytes(temp("adobe-cmyk.jpg")), prophoto, false},
        {"CMYK with its profile", withImageMagick(small, {"-profile", sRGBFixture, "-profile", CMYKFixture}, "cmyk-icc.jpg"), ColorProfileHash{}, false},
    };
    // The large files are shared among decoders, the small one is not.
    ASSERT_EQ(DecoderBands(width, height, 16, 4).size(), 2u);
    ASSERT_EQ(DecoderBands(width, height, 16, 8).size(), 4u);
    ASSERT_EQ(DecoderBands(257, 40001, 16, 8).size(), 4u);
    // The tall one's lowest decoder skips in several pieces.
    ASSERT_GT(DecoderBands(257, 40001, 16, 8).back().first, 2 * SkipPieceRows(257, 16));
    ASSERT_EQ(DecoderBands(301, 203, 8, 8).size(), 1u);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        const Decoded one = decode(c.file, c.working, 1);
        ASSERT_TRUE(one.read);
        if (c.rgb) {
            EXPECT_TRUE(one.pixels == decodeWithLibjpeg(c.file)) << "one decoder's picture is not libjpeg's";
        }
        for (const int threads : {2, 4, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            const Decoded shared = decode(c.file, c.working, threads);
            ASSERT_TRUE(shared.read);
            EXPECT_EQ(shared.width, one.width);
            EXPECT_EQ(shared.height, one.height);
            EXPECT_EQ(shared.hash, one.hash);
            EXPECT_TRUE(shared.pixels == one.pixels) << "the picture differs from one decoder's";
        }
    }
}

// Data cut short in any band's rows refuses the file at any number of
// threads and leaves the caller's picture alone. Nothing reaches the
// terminal, however many decoders met the cut: the read keeps libjpeg's
// reason, once.
TEST_F(JPEGBands, DataCutShortIsRefusedQuietlyWhicheverBandMeetsIt)
{
    const QString large = temp("cut.ppm");
    ASSERT_TRUE(writePPM(large, picture(1999, 1501)));
    const Bytes whole = withCjpeg(large, {"-sample", "2x2"});
    ASSERT_FALSE(whole.empty());
    for (const double share : {0.2, 0.6, 0.97}) {
        const Bytes cut(whole.begin(), whole.begin() + long(double(whole.size()) * share));
        for (const int threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::to_string(share) + " of the data, " + std::to_string(threads) + " threads");
            VelloraTest::StandardOutputCapture output;
            VelloraTest::StandardOutputCapture errors(VelloraTest::StandardOutputCapture::Error);
            const Decoded decoded = decode(cut, EmbeddedColorProfileHash, threads);
            const std::string reason = refusalReason(cut, threads);
            EXPECT_EQ(output.finish().toStdString(), "");
            EXPECT_EQ(errors.finish().toStdString(), "");
            EXPECT_FALSE(decoded.read);
            EXPECT_TRUE(decoded.pixels.empty());
            EXPECT_NE(reason.find("premature end of data segment"), std::string::npos) << reason;
        }
    }
}

// The picture's memory is made while the lower decoders already skip to
// their bands: where the system refuses it, the read fails at any number of
// threads, no decoder writes a row, and the caller's picture stays. In a
// child process (no oneTBB thread exists before the fork) whose address space
// may grow by less than the picture, after a read of another size has made
// the threads and the decoders' buffers once.
TEST_F(JPEGBands, PictureMemoryRefusedFailsTheRead)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    ASSERT_TRUE(writePPM(temp("refused.ppm"), picture(3000, 2000)));
    ASSERT_TRUE(writePPM(temp("first.ppm"), picture(2000, 1500)));
    const Bytes refused = withCjpeg(temp("refused.ppm"), {"-sample", "2x2"});
    const Bytes first = withCjpeg(temp("first.ppm"), {"-sample", "2x2"});
    ASSERT_FALSE(refused.empty());
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(DecoderBands(3000, 2000, 16, 8).size(), 4u);
    const std::uint64_t pictureBytes = std::uint64_t(3000) * 2000 * 8;

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (const int threads : {1, 8})
            if (!decode(first, EmbeddedColorProfileHash, threads).read)
                ::_exit(2);
        if (!VelloraTest::LimitAddressSpaceGrowth(pictureBytes / 2))
            ::_exit(3);
        for (const int threads : {1, 8}) {
            tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, std::size_t(threads));
            tbb::task_arena arena(threads);
            Vellora::Image image(3, 2);
            image.Fill(1, 2, 3, 4);
            const bool read = arena.execute([&] {
                return ResourceEngine::ReadJPEG(Fixtures::recordOf(refused), image, nullptr, EmbeddedColorProfileHash);
            });
            if (read || image.width != 3 || image.height != 2 || image.data[0] != 1 || image.data[23] != 4)
                ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_NE(WEXITSTATUS(status), 2) << "the first read failed";
    EXPECT_NE(WEXITSTATUS(status), 3) << "no address-space limit";
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

} // namespace
