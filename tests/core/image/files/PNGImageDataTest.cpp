// The PNG image data (IDAT) as the writer deflates it in slices and the reader
// inflates and unfilters it on several threads: whatever they make must be
// what libpng, ImageMagick and libvips make of the same file, and a file the
// fast reader does not take whole is judged by libpng alone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <dirent.h>
#include <unistd.h>
#include <stdexcept>

#include "core/image/color/ICCProfiles.h"
#include "core/image/files/ExportProgress_p.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/TestEnvironment.h"

using Fixtures::Bytes;
using Fixtures::recordOf;
using Fixtures::temp;
using Fixtures::Samples;

namespace {

// ------------------------------------------------------------ libpng itself

struct MemoryFile {
    // Borrowed: the vector must outlive the libpng calls that read it. It is set for reading only;
    // when writing it stays null and the bytes gather in `out`.
    const Bytes* in = nullptr;
    std::size_t position = 0;
    Bytes out;
};

// Libpng has no way to be told of a short read, so a truncated file ends in png_error, which jumps
// to the setjmp of the helper that is running and does not return here. `position` grows only by
// lengths that passed the check, so it never exceeds the size and the subtraction cannot wrap.
void readMemory(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<MemoryFile*>(png_get_io_ptr(png));
    if (file->in->size() - file->position < length)
        png_error(png, "past the end");
    std::memcpy(data, file->in->data() + file->position, length);
    file->position += length;
}

void writeMemory(png_structp png, png_bytep data, png_size_t length)
{
    auto* file = static_cast<MemoryFile*>(png_get_io_ptr(png));
    file->out.insert(file->out.end(), data, data + length);
}

// There is nothing buffered to flush, yet the function must be given: with a null one libpng takes
// its own, which treats the io pointer as a stdio FILE.
void flushMemory(png_structp) {}

// Installed as the handler of errors as well as of warnings. After an error handler returns,
// libpng itself jumps to the buffer of png_jmpbuf, and that is how a refusal becomes `false` in
// the helpers below.
void quiet(png_structp, png_const_charp) {}

// The layout libpng reads from the header; false when libpng refuses it.
bool libpngHeader(png_structp png, png_infop info, MemoryFile& file, Samples& s, int& passes)
{
    // Each helper that calls into libpng sets its own jump target, because jumping into a function
    // that has already returned is undefined. The helpers create no objects with destructors,
    // since a jump would skip them; buffers and structs belong to the callers.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, &file, readMemory);
    png_read_info(png, info);
    s.width = png_get_image_width(png, info);
    s.height = png_get_image_height(png, info);
    s.channels = png_get_channels(png, info);
    s.maxval = png_get_bit_depth(png, info) == 16 ? 65535 : 255;
    // Has to come before png_read_update_info, which fixes the row layout. The result is 7 for an
    // Adam7 file and 1 otherwise. No expanding transform is requested, so the samples arrive in
    // the depth and channels of the file.
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return true;
}

bool libpngRows(png_structp png, png_infop info, int passes, unsigned char* rows, std::size_t rowBytes,
                png_uint_32 height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // For an interlaced file libpng expects every row in each pass and merges the pixels of that
    // pass into what the row already holds. The whole picture therefore has to stay in memory
    // between passes, and one row buffer used again would lose the earlier ones.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < height; ++y)
            png_read_row(png, rows + rowBytes * y, nullptr);
    // Reads on to IEND, so damage behind the last row can still make the decoder refuse the file.
    // The rows are complete by then, but the answer becomes false.
    png_read_end(png, nullptr);
    (void)info;
    return true;
}

// The samples libpng reads, row by row as the decoder under test once did, with
// libpng's default handling of every damage; only 8- and 16-bit grey and RGB
// files with or without alpha are asked for.
bool decodeWithLibpng(const Bytes& bytes, Samples& s)
{
    MemoryFile file;
    file.in = &bytes;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet, quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    int passes = 1;
    bool ok = info && libpngHeader(png, info, file, s, passes);
    Bytes rows;
    const std::size_t rowBytes = std::size_t(s.width) * s.channels * (s.maxval > 255 ? 2 : 1);
    if (ok) {
        rows.resize(rowBytes * s.height);
        ok = libpngRows(png, info, passes, rows.data(), rowBytes, s.height);
    }
    // The helpers return instead of jumping past this function, so success and every failure meet
    // here and the structs are freed once. When no info struct was made, a null pointer stands in
    // for its address.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (!ok)
        return false;
    // PNG stores 16-bit samples high byte first: the bytes 0x12 0x34 become 0x1234. An 8-bit
    // sample keeps its value from 0 to 255, and `maxval` tells the two scales apart.
    s.values.resize(std::size_t(s.width) * s.height * s.channels);
    for (std::size_t i = 0; i < s.values.size(); ++i)
        s.values[i] = s.maxval > 255 ? std::uint16_t(rows[2 * i] << 8 | rows[2 * i + 1]) : rows[i];
    return true;
}

bool libpngWrite(png_structp png, png_infop info, const Samples& s, int filters, bool interlaced,
                 const unsigned char* rows, std::size_t rowBytes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    // Indexed by the channel count, so entry 0 is only a filler: 1 is grey, 2 grey with alpha, 3
    // RGB and 4 RGB with alpha. A count outside 1 to 4 must not reach this table.
    static const int types[] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                PNG_COLOR_TYPE_RGB_ALPHA};
    png_set_IHDR(png, info, s.width, s.height, s.maxval > 255 ? 16 : 8, types[s.channels],
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // `filters` is a mask: with a single flag every row gets that filter, with several libpng
    // chooses one for each row. It is set before the first row is written, as the choice decides
    // which earlier row data libpng keeps.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_write_info(png, info);
    // In an interlaced file the full rows are handed over once for each of the 7 passes, and
    // libpng picks out the pixels that belong to the pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < s.height; ++y)
            png_write_row(png, rows + rowBytes * y);
    png_write_end(png, info);
    return true;
}

// `s` written by libpng with only the row filters `filters` (PNG_FILTER_NONE ... PNG_FILTER_PAETH).
Bytes encodeWithLibpng(const Samples& s, int filters, bool interlaced = false)
{
    const std::size_t sampleBytes = s.maxval > 255 ? 2 : 1;
    const std::size_t rowBytes = std::size_t(s.width) * s.channels * sampleBytes;
    Bytes rows(rowBytes * s.height);
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        if (sampleBytes == 2) {
            // High byte first, the order PNG asks for and decodeWithLibpng undoes: 0x1234 is
            // stored as 0x12 0x34.
            rows[2 * i] = (unsigned char)(s.values[i] >> 8);
            rows[2 * i + 1] = (unsigned char)s.values[i];
        } else {
            rows[i] = (unsigned char)s.values[i];
        }
    }
    MemoryFile file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet, quiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    if (info) {
        png_set_write_fn(png, &file, writeMemory, flushMemory);
        ok = libpngWrite(png, info, s, filters, interlaced, rows.data(), rowBytes);
    }
    png_destroy_write_struct(&png, info ? &info : nullptr);
    // A failed write is recorded against the running test without stopping it, and the caller
    // receives an empty file. A caller that goes on to take the file apart has to check for that
    // first.
    EXPECT_TRUE(ok);
    return ok ? file.out : Bytes();
}

// ------------------------------------------------------------ other decoders

// The samples libvips decodes, as raw samples of the layout given.
bool decodeWithVips(const QString& path, unsigned int width, unsigned int height, unsigned int channels,
                    bool sixteen, Samples& s)
{
    const QString vips = Fixtures::toolPath("vips");
    const QString raw = temp("vips.raw");
    // The name is the same for every call, so the output of an earlier one is removed and cannot
    // be taken for the result of this one.
    QFile::remove(raw);
    if (vips.isEmpty() || !Fixtures::run(vips, {"rawsave", path, raw}))
        return false;
    const Bytes bytes = VelloraTest::ReadFileBytes(raw);
    s.width = width;
    s.height = height;
    s.channels = channels;
    s.maxval = sixteen ? 65535 : 255;
    s.values.resize(std::size_t(width) * height * channels);
    // The raw file has no header, so its size is the only check that libvips decoded the layout
    // the caller named. For 301 x 157 RGB at 8 bits that is 141771 bytes.
    if (bytes.size() != s.values.size() * (sixteen ? 2 : 1))
        return false;
    // The pairs are taken low byte first, the reverse of the order inside a PNG: 0x34 0x12 becomes
    // 0x1234.
    for (std::size_t i = 0; i < s.values.size(); ++i)
        s.values[i] = sixteen ? std::uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8) : bytes[i];
    return true;
}

Vellora::Image imageOf(const Samples& s)
{
    Vellora::Image image(s.width, s.height);
    const std::vector<std::uint16_t> rgba = s.asRGBA16();
    std::copy(rgba.begin(), rgba.end(), image.data);
    image.colorProfileHash = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    return image;
}

// A picture that compresses as photographs do: smooth ramps with some noise.
Samples photoLike(unsigned int width, unsigned int height, unsigned int channels, unsigned int maxval)
{
    Samples s = Fixtures::pattern(width, height, channels, maxval);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x)
            for (unsigned int c = 0; c < channels; ++c) {
                std::uint16_t& v = s.values[(std::size_t(y) * width + x) * channels + c];
                // The factor maxval / 255 is 1 or 257, so the ramp has the same slope at both
                // depths. At x = 10, y = 20, c = 1 it is 10 * 2 + 60 = 80, thus 80 at 8 bits and
                // 20560 at 16. The old pattern value adds 0 to 16 on top, and both remainders wrap
                // the result into 0 to maxval.
                const unsigned int ramp = (x * (c + 1) + y * 3) * (maxval / 255) % (maxval + 1);
                v = std::uint16_t((ramp + v % 17) % (maxval + 1));
            }
    return s;
}

ResourceEngine::ExportPNGSettings pngSettings(bool alpha, bool sixteen, int level)
{
    ResourceEngine::ExportPNGSettings settings;
    settings.colorType = alpha ? 1 : 0;
    settings.bitDepth = sixteen ? 1 : 0;
    settings.compression = level;
    settings.colorProfile = NoneColorProfileHash;
    return settings;
}

// What a file of the settings holds of `image`, as the decoders return it.
std::vector<std::uint16_t> expectedOf(const Vellora::Image& image, bool alpha, bool sixteen)
{
    // A missing alpha reads back as opaque, whatever the image held, and the colours are expected
    // as they were, not blended. An 8-bit sample b returns as b * 257, which spreads it over the
    // full range: 128 gives 32896 and 255 gives 65535.
    std::vector<std::uint16_t> out = Fixtures::pixels(image);
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 4 == 3 && !alpha)
            out[i] = 65535;
        else if (!sixteen)
            out[i] = std::uint16_t(Vellora::TruncateTo8Bit(out[i]) * 257);
    }
    return out;
}

} // namespace

// ------------------------------------------------------------------ writing

TEST(PNGImageData, EveryLevelReadsBackTheSameEverywhere)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(vips, "vips");
    // Filtered data of several slices; the largest spans more than one wave of
    // rows, so that slices are primed across waves too.
    const struct {
        unsigned int width, height;
        bool alpha, sixteen;
        std::vector<int> levels;
    } cases[] = {
        {301, 157, true, true, {0, 1, 6, 9}},
        {301, 157, false, false, {0, 1, 6, 9}},
        {1201, 1800, true, true, {1, 6}},
    };
    for (const auto& c : cases) {
        // The source has four channels of 16 bits whatever the case asks for, so that dropping
        // alpha and reducing the depth are exercised in the writer too.
        const Vellora::Image image = imageOf(photoLike(c.width, c.height, 4, 65535));
        const std::vector<std::uint16_t> expected = expectedOf(image, c.alpha, c.sixteen);
        for (int level : c.levels) {
            const std::string name = std::to_string(c.width) + " x " + std::to_string(c.height)
                + (c.alpha ? " RGBA" : " RGB") + (c.sixteen ? " 16-bit" : " 8-bit") + " level " + std::to_string(level);
            const QString file = temp("level.png");
            const auto settings = pngSettings(c.alpha, c.sixteen, level);
            ASSERT_TRUE(ResourceEngine::ExportPNG(file, image, settings, nullptr, nullptr)) << name;
            const Bytes bytes = VelloraTest::ReadFileBytes(file);

            // One object is refilled by each decoder in turn. The ASSERT before each comparison
            // keeps the samples of the previous decoder from being compared when the next one
            // fails.
            Samples samples;
            ASSERT_TRUE(decodeWithLibpng(bytes, samples)) << name;
            EXPECT_EQ(samples.asRGBA16(), expected) << name << ": libpng";
            ASSERT_TRUE(Fixtures::decodeWithImageMagick(file, samples)) << name;
            EXPECT_EQ(samples.asRGBA16(), expected) << name << ": ImageMagick";
            ASSERT_TRUE(decodeWithVips(file, c.width, c.height, c.alpha ? 4 : 3, c.sixteen, samples)) << name;
            EXPECT_EQ(samples.asRGBA16(), expected) << name << ": libvips";
            Vellora::Image back;
            ASSERT_TRUE(ResourceEngine::ReadPNG(recordOf(bytes), back, nullptr)) << name;
            EXPECT_EQ(Fixtures::pixels(back), expected) << name << ": our reader";
        }
    }
}

TEST(PNGImageData, LevelsKeepTheirMeaning)
{
    // Stored data is the largest, and each higher level no larger than the one below.
    const Vellora::Image image = imageOf(photoLike(400, 300, 4, 65535));
    std::vector<qint64> sizes;
    for (int level = 0; level <= 9; ++level) {
        const QString file = temp("size.png");
        ASSERT_TRUE(ResourceEngine::ExportPNG(file, image, pngSettings(true, true, level), nullptr, nullptr));
        sizes.push_back(QFileInfo(file).size());
    }
    // The rows alone are 400 * 300 * 8 = 960000 bytes. Stored data adds a filter byte for each row
    // and the block headers, so the file must be strictly larger.
    EXPECT_GT(sizes[0], qint64(400 * 300 * 8)) << "level 0 stores";
    for (int level = 1; level <= 9; ++level)
        EXPECT_LT(sizes[std::size_t(level)], sizes[0]) << level;
    // Only levels 1, 6 and 9 are ordered among themselves; the others just have to beat stored
    // data.
    EXPECT_LE(sizes[9], sizes[6]);
    EXPECT_LE(sizes[6], sizes[1]);
}

TEST(PNGImageData, OddSizesRoundTrip)
{
    // The extremes of row length: a width of 1 gives 100000 rows of 4 bytes in 8-bit RGB, filter
    // byte included, and a height of 1 gives a single row of 800001 bytes in 16-bit RGBA.
    const struct {
        unsigned int width, height;
    } sizes[] = {{1, 1}, {1, 100000}, {100000, 1}, {17, 3}};
    for (const auto& size : sizes)
        for (bool sixteen : {false, true})
            for (bool alpha : {false, true}) {
                const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height)
                    + (sixteen ? " 16-bit" : " 8-bit") + (alpha ? " RGBA" : " RGB");
                const Vellora::Image image = imageOf(Fixtures::pattern(size.width, size.height, 4, 65535));
                const QString file = temp("odd.png");
                ASSERT_TRUE(ResourceEngine::ExportPNG(file, image, pngSettings(alpha, sixteen, 6), nullptr, nullptr))
                    << name;
                const Bytes bytes = VelloraTest::ReadFileBytes(file);
                Vellora::Image back;
                ASSERT_TRUE(ResourceEngine::ReadPNG(recordOf(bytes), back, nullptr)) << name;
                // The pixel lists alone would not tell 1 x 100000 from 100000 x 1, so the
                // dimensions are compared first.
                ASSERT_EQ(back.width, size.width) << name;
                ASSERT_EQ(back.height, size.height) << name;
                const std::vector<std::uint16_t> expected = expectedOf(image, alpha, sixteen);
                EXPECT_EQ(Fixtures::pixels(back), expected) << name;
                Samples samples;
                ASSERT_TRUE(decodeWithLibpng(bytes, samples)) << name;
                EXPECT_EQ(samples.asRGBA16(), expected) << name << ": libpng";
            }
}

namespace {

struct ThrowingProgress {
    int throwAt = 0; // the call that throws
    int calls = 0;
};

// Ignores the value it is passed and goes by its own count, so the test relies on one call for
// each row, in order. The count is raised before the throw: with `throwAt` 500 the 501st call
// throws and `calls` is left at 501.
bool throwingProgress(int, void* context)
{
    auto* progress = static_cast<ThrowingProgress*>(context);
    if (progress->calls++ == progress->throwAt)
        throw std::runtime_error("stopped by the caller");
    return true;
}

// The descriptors of this process open on a file of `folder`, removed ones included.
int descriptorsInto(const QString& folder)
{
    // `folder` has to be absolute and free of links, since the kernel reports resolved paths. The
    // slash keeps a sibling whose name merely begins the same from matching.
    const QByteArray prefix = QFile::encodeName(folder) + '/';
    int count = 0;
    DIR* descriptors = ::opendir("/proc/self/fd");
    while (dirent* entry = descriptors ? ::readdir(descriptors) : nullptr) {
        char target[4096];
        // readlinkat writes no terminating zero, so the length bounds the text. It fails on "."
        // and "..", which are then not counted. For a removed file the kernel appends "
        // (deleted)", which leaves the prefix intact.
        const ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, target, sizeof target - 1);
        count += length > 0 && QByteArray(target, int(length)).startsWith(prefix) ? 1 : 0;
    }
    if (descriptors)
        ::closedir(descriptors);
    return count;
}

} // namespace

// A progress callback that throws, at the first row, while the second of two
// waves is filtered (slices of both deflating) and at the last row: the
// exception comes out of the export as thrown, once no slice runs any more
// (AddressSanitizer watches that in the sanitizer build); nothing is left at
// the name or beside it, nor a descriptor open on the temporary file.
TEST(PNGImageData, AProgressThatThrowsStopsEverySliceFirst)
{
    constexpr unsigned int Width = 2048, Height = 1300; // 16 KiB rows: two waves of rows
    const Vellora::Image image = imageOf(photoLike(Width, Height, 4, 65535));
    const QString folder = temp("throwing");
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const int row : {0, 500, int(Height) - 1}) {
        SCOPED_TRACE(row);
        ThrowingProgress progress{row};
        try {
            ResourceEngine::ExportPNG(folder + "/out.png", image, pngSettings(true, true, 6), throwingProgress,
                                      &progress);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "stopped by the caller");
        }
        EXPECT_EQ(progress.calls, row + 1) << "no row is reported after the one that threw";
        // The listing finds a temporary file that still has a name, hidden or not; the descriptor
        // count after it finds one that was unlinked but is still open.
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
        EXPECT_EQ(descriptorsInto(folder), 0);
    }
}

// ------------------------------------------------------------------ reading

TEST(PNGImageData, EveryFilterOfEveryLayoutReadsAsLibpngReadsIt)
{
    // Widths around the 16-byte blocks the filters work in; enough rows that
    // libpng writes the usual 32 KiB window.
    const int filters[] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH,
                           PNG_ALL_FILTERS};
    // Makes 4 * 2 * 4 * 6 * 2 = 384 files. The distance to the pixel on the left runs from 1 byte
    // (8-bit grey) to 8 bytes (16-bit RGBA). With a width of 1 there is no left pixel, and three
    // of the seven Adam7 passes have no columns.
    for (unsigned int channels = 1; channels <= 4; ++channels)
        for (unsigned int maxval : {255u, 65535u})
            for (unsigned int width : {1u, 5u, 16u, 33u})
                for (int filter : filters)
                    for (bool interlaced : {false, true}) {
                        const std::string name = std::to_string(channels) + " channels of "
                            + (maxval > 255 ? "16" : "8") + " bits, width " + std::to_string(width) + ", filters "
                            + std::to_string(filter) + (interlaced ? ", interlaced" : "");
                        // Keeps the samples above 32768 bytes even at 8 bits: width 33 with 4
                        // channels gives 303 + 7 = 310 rows of 132 bytes, 40920 in all. The 7 more
                        // than makes up for the row the division may round away.
                        const unsigned int height = 40000 / (width * channels) + 7;
                        const Samples source = photoLike(width, height, channels, maxval);
                        const Bytes bytes = encodeWithLibpng(source, filter, interlaced);
                        Vellora::Image image;
                        ASSERT_TRUE(ResourceEngine::ReadPNG(recordOf(bytes), image, nullptr)) << name;
                        EXPECT_EQ(Fixtures::pixels(image), source.asRGBA16()) << name;
                    }
}

TEST(PNGImageData, DamagedImageDataIsJudgedAsLibpngJudgesIt)
{
    const Samples source = photoLike(211, 190, 4, 65535);
    const Bytes good = encodeWithLibpng(source, PNG_ALL_FILTERS);
    ASSERT_FALSE(good.empty());

    // The chunks of the file, and the file put together again from them.
    struct Chunk {
        std::string type;
        Bytes data;
    };
    std::vector<Chunk> chunks;
    // Starts behind the 8-byte signature. A chunk is a 4-byte length, high byte first, a 4-byte
    // type, the data and a 4-byte CRC, hence the 12. The 13 bytes of IHDR put the next chunk at 8
    // + 12 + 13 = 33.
    for (std::size_t at = 8; at + 12 <= good.size();) {
        const std::uint32_t length =
            std::uint32_t(good[at]) << 24 | good[at + 1] << 16 | good[at + 2] << 8 | good[at + 3];
        chunks.push_back({std::string(good.begin() + long(at) + 4, good.begin() + long(at) + 8),
                          Bytes(good.begin() + long(at) + 8, good.begin() + long(at) + 8 + length)});
        at += 12 + length;
    }
    // The IDAT chunks carry a single zlib stream cut at arbitrary places, so their data has to be
    // joined in file order before it can be inflated or changed.
    Bytes header, idat;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "IHDR")
            header = chunk.data;
        else if (chunk.type == "IDAT")
            idat.insert(idat.end(), chunk.data.begin(), chunk.data.end());
    }
    ASSERT_FALSE(idat.empty());
    // `data` as IDAT chunks of `pieces` parts, with `after` between them and IEND.
    auto fileOf = [&](const Bytes& data, std::size_t pieces, const std::vector<Chunk>& after = {},
                      bool end = true) {
        Bytes file(good.begin(), good.begin() + 8);
        const Bytes ihdr = Fixtures::pngChunk("IHDR", header);
        file.insert(file.end(), ihdr.begin(), ihdr.end());
        // Rounded up, so that no more than `pieces` chunks come out and the last may be shorter:
        // 100 bytes in 3 pieces are cut as 34, 34 and 32. `pieces` must not be 0.
        const std::size_t step = (data.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < data.size(); at += step) {
            const Bytes part(data.begin() + long(at), data.begin() + long(std::min(data.size(), at + step)));
            const Bytes chunk = Fixtures::pngChunk("IDAT", part);
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        for (const Chunk& chunk : after) {
            const Bytes bytes = Fixtures::pngChunk(chunk.type.c_str(), chunk.data);
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
        // Left out for the file without IEND, and for the one that brings a malformed IEND through
        // `after`.
        if (end) {
            const Bytes iend = Fixtures::pngChunk("IEND", {});
            file.insert(file.end(), iend.begin(), iend.end());
        }
        return file;
    };
    // The rows inflated, changed and deflated again with a sound stream.
    Bytes rows(std::size_t(211 * 8 + 1) * 190);
    uLongf rowsSize = uLongf(rows.size());
    // `rowsSize` goes in as the capacity and comes out as the length. Z_OK also means that the
    // Adler-32 matched, so the altered copies below start from sound rows of 211 * 8 + 1 = 1689
    // bytes, filter byte first.
    ASSERT_EQ(uncompress(rows.data(), &rowsSize, idat.data(), uLong(idat.size())), Z_OK);
    // Compressing anew gives the altered rows a valid stream and checksum, so that inflating
    // succeeds and only the rows themselves are wrong. compressBound is the worst case, and the
    // buffer is then cut to what was used.
    auto deflated = [](const Bytes& raw) {
        Bytes out(compressBound(uLong(raw.size())));
        uLongf size = uLongf(out.size());
        EXPECT_EQ(compress2(out.data(), &size, raw.data(), uLong(raw.size()), 6), Z_OK);
        out.resize(size);
        return out;
    };
    auto flipped = [&](std::size_t at) {
        Bytes data = idat;
        data[at] ^= 0x10;
        return data;
    };
    Bytes badFilter = rows;
    // Offset 1689 * 100 is the filter byte of row 100. The types defined end at 4 (Paeth), so 5 is
    // the first unknown one.
    badFilter[std::size_t(211 * 8 + 1) * 100] = 5;
    const Bytes fewerRows(rows.begin(), rows.end() - 211 * 8 - 1);
    Bytes moreRows = rows;
    // 100 bytes are less than one row of 1689, so the surplus does not even make up a whole row.
    moreRows.insert(moreRows.end(), 100, 0);
    Bytes badAdler = idat;
    // A zlib stream ends with its Adler-32, so this changes the checksum and leaves the compressed
    // data as it was.
    badAdler.back() ^= 1;
    Bytes smallWindow(rows.size() + 1024);
    {
        z_stream z = {};
        // Window bits of 9 make a window of 2^9 = 512 bytes, which the stream header declares. The
        // single deflate call has to finish the stream, so the output buffer must hold all of it;
        // the assertion on Z_STREAM_END makes sure.
        ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 9, 8, Z_DEFAULT_STRATEGY), Z_OK);
        z.next_in = rows.data();
        z.avail_in = uInt(rows.size());
        z.next_out = smallWindow.data();
        z.avail_out = uInt(smallWindow.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        smallWindow.resize(z.total_out);
        deflateEnd(&z);
    }
    const Bytes whole = fileOf(idat, 3);

    // The table holds no verdicts: each one comes from libpng while the test runs. The last entry
    // loses 3 of the 4 CRC bytes that close IEND.
    const struct {
        const char* name;
        Bytes file;
    } cases[] = {
        {"sound, in one chunk", fileOf(idat, 1)},
        {"sound, in 40 chunks and empty ones", fileOf(idat, 40, {{"IDAT", {}}})},
        {"text after the image data", fileOf(idat, 3, {{"tEXt", {'a', 0, 'b'}}})},
        {"a critical chunk after the image data", fileOf(idat, 3, {{"PLTE", {0, 0, 0}}})},
        {"no IEND", fileOf(idat, 3, {}, false)},
        {"IEND with data", fileOf(idat, 3, {{"IEND", {1}}}, false)},
        {"a bit flipped early", fileOf(flipped(idat.size() / 5), 3)},
        {"a bit flipped late", fileOf(flipped(idat.size() - 40), 3)},
        {"wrong Adler-32", fileOf(badAdler, 3)},
        {"unknown filter type", fileOf(deflated(badFilter), 3)},
        {"a row short", fileOf(deflated(fewerRows), 3)},
        {"more data than rows", fileOf(deflated(moreRows), 3)},
        {"data after the stream", fileOf([&] { Bytes d = idat; d.push_back(0); d.push_back(1); return d; }(), 3)},
        {"a 512-byte window", fileOf(smallWindow, 3)},
        {"cut in the image data", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2))},
        {"cut in IEND", Bytes(whole.begin(), whole.end() - 3)},
    };
    for (const auto& c : cases) {
        Samples reference;
        const bool libpng = decodeWithLibpng(c.file, reference);
        // A size and a sample the source does not share serve as markers: a reader that resizes or
        // fills the image before it fails is caught by them.
        Vellora::Image image(3, 3);
        image.data[0] = 77;
        const bool ours = ResourceEngine::ReadPNG(recordOf(c.file), image, nullptr);
        EXPECT_EQ(ours, libpng) << c.name;
        // If only our reader accepts the file, there is no reference to compare with, and the
        // comparison of the verdicts above is what reports it.
        if (ours && libpng) {
            EXPECT_EQ(Fixtures::pixels(image), reference.asRGBA16()) << c.name;
        } else if (!ours) {
            EXPECT_EQ(image.width, 3u) << c.name << ": a failed read leaves the image alone";
            EXPECT_EQ(image.data[0], 77) << c.name;
        }
    }
}
