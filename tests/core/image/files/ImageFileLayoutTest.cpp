// What a file's structure says without decoding it, for files written by
// ImageMagick and libtiff's tiffcp in each layout the readers meet (PNG,
// baseline and progressive JPEG, TIFF in strips and tiles, big-endian and
// BigTIFF), whole, cut short at several points, and damaged in ways that
// are no cut: the format, the picture's size, and whether the file ends
// before the bytes its structure names.
#include <gtest/gtest.h>

#include <QDir>

#include "core/image/files/ImageFileLayout.h"
#include "tests/core/image/files/ImageFileFixtures.h"

namespace {

using Fixtures::Bytes;
using Layout = Vellora::ImageFileLayout;

// A 300 x 200 picture in the given form; empty when the tool failed.
Bytes writtenBy(const QString& tool, const QStringList& arguments, const QString& output)
{
    if (!Fixtures::run(tool, arguments))
        return {};
    return VelloraTest::ReadFileBytes(output);
}

Bytes cut(const Bytes& bytes, std::size_t size)
{
    return Bytes(bytes.begin(), bytes.begin() + long(std::min(size, bytes.size())));
}

Bytes plus(Bytes bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

TEST(ImageFileLayout, WholeCutAndDamagedFiles)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(tiffcp, "tiffcp");
    const QString source = Fixtures::temp("source.png");
    const QStringList make = {"-size", "300x200", "-seed", "3", "plasma:"};
    const Bytes png = writtenBy(convert, make + QStringList{source}, source);
    const Bytes jpeg = writtenBy(convert, QStringList{source, Fixtures::temp("b.jpg")}, Fixtures::temp("b.jpg"));
    const Bytes progressive = writtenBy(convert, QStringList{source, "-interlace", "Plane", Fixtures::temp("p.jpg")},
                                        Fixtures::temp("p.jpg"));
    const Bytes tiff = writtenBy(convert, QStringList{source, Fixtures::temp("s.tif")}, Fixtures::temp("s.tif"));
    const Bytes tiled = writtenBy(tiffcp, {"-t", "-w", "64", "-l", "64", Fixtures::temp("s.tif"), Fixtures::temp("t.tif")},
                                  Fixtures::temp("t.tif"));
    const Bytes bigEndian = writtenBy(tiffcp, {"-B", Fixtures::temp("s.tif"), Fixtures::temp("m.tif")},
                                      Fixtures::temp("m.tif"));
    const Bytes bigTiff = writtenBy(tiffcp, {"-8", Fixtures::temp("s.tif"), Fixtures::temp("8.tif")},
                                    Fixtures::temp("8.tif"));
    for (const Bytes* made : {&png, &jpeg, &progressive, &tiff, &tiled, &bigEndian, &bigTiff})
        ASSERT_GT(made->size(), 1000u);
    // The last of a JPEG's scans, cut in its coded data.
    std::size_t lastScan = 0;
    for (std::size_t i = 0; i + 1 < progressive.size(); ++i)
        if (progressive[i] == 0xFF && progressive[i + 1] == 0xDA)
            lastScan = i;
    ASSERT_GT(lastScan, 0u);

    const struct {
        const char* name;
        Bytes bytes;
        Layout::Format format;
        std::uint32_t width, height;
        bool truncated;
    } cases[] = {
        {"PNG", png, Layout::PNG, 300, 200, false},
        {"PNG with bytes after its end", plus(png, {1, 2, 3}), Layout::PNG, 300, 200, false},
        {"PNG cut in its data", cut(png, png.size() / 2), Layout::PNG, 300, 200, true},
        {"PNG without its end chunk", cut(png, png.size() - 12), Layout::PNG, 300, 200, true},
        {"PNG cut in its header", cut(png, 20), Layout::PNG, 0, 0, true},
        {"PNG signature and no chunks", plus(cut(png, 8), Bytes(200, 'x')), Layout::PNG, 0, 0, false},
        {"baseline JPEG", jpeg, Layout::JPEG, 300, 200, false},
        {"baseline JPEG with bytes after its end", plus(jpeg, {0, 0}), Layout::JPEG, 300, 200, false},
        {"baseline JPEG cut in its scan", cut(jpeg, jpeg.size() / 2), Layout::JPEG, 300, 200, true},
        {"baseline JPEG without its end marker", cut(jpeg, jpeg.size() - 2), Layout::JPEG, 300, 200, true},
        {"JPEG cut before its frame header", cut(jpeg, 6), Layout::JPEG, 0, 0, true},
        {"JPEG start and words", plus(cut(jpeg, 2), {'w', 'o', 'r', 'd', 's'}), Layout::JPEG, 0, 0, false},
        {"progressive JPEG", progressive, Layout::JPEG, 300, 200, false},
        {"progressive JPEG cut in its last scan", cut(progressive, lastScan + 40), Layout::JPEG, 300, 200, true},
        {"TIFF in strips", tiff, Layout::TIFF, 300, 200, false},
        {"TIFF in strips cut before its directory", cut(tiff, tiff.size() / 2), Layout::TIFF, 0, 0, true},
        {"TIFF in tiles", tiled, Layout::TIFF, 300, 200, false},
        {"big-endian TIFF", bigEndian, Layout::TIFF, 300, 200, false},
        {"BigTIFF", bigTiff, Layout::TIFF, 300, 200, false},
        {"a TIFF header naming a directory past the end", {'I', 'I', 42, 0, 8, 0, 0, 0}, Layout::TIFF, 0, 0, true},
        {"words", {'w', 'o', 'r', 'd', 's', '.', '.', '.', '.'}, Layout::Unknown, 0, 0, false},
        {"nothing", {}, Layout::Unknown, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Layout layout = Vellora::ImageFileLayoutOf(c.bytes);
        EXPECT_EQ(layout.format, c.format);
        EXPECT_EQ(layout.width, c.width);
        EXPECT_EQ(layout.height, c.height);
        EXPECT_EQ(layout.truncated, c.truncated);
    }
}

// A grey 300 x 200 TIFF with its directory first (libtiff's tools put it
// last), in one strip or in two 256 x 256 tiles, assembled here.
Bytes directoryFirstTIFF(bool tiled)
{
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const std::uint32_t pieces = tiled ? 2 : 1;
    const std::uint32_t pieceBytes = tiled ? 256 * 256 : 300 * 200;
    std::vector<Entry> entries = {{256, 3, 1, 300}, {257, 3, 1, 200}, {258, 3, 1, 8}, {262, 3, 1, 1}};
    const std::uint32_t directoryBytes = 2 + 7 * 12 + 4;
    // Out of line after the directory: the tiles' offsets and byte counts.
    const std::uint32_t arrays = 8 + directoryBytes;
    const std::uint32_t pixels = arrays + (tiled ? 16 : 0);
    if (tiled) {
        entries.push_back({322, 3, 1, 256});
        entries.push_back({323, 3, 1, 256});
        entries.push_back({324, 4, 2, arrays});
        entries.push_back({325, 4, 2, arrays + 8});
        entries.erase(entries.begin() + 3); // no photometric: seven entries either way
    } else {
        entries.push_back({273, 4, 1, pixels});
        entries.push_back({278, 3, 1, 200});
        entries.push_back({279, 4, 1, pieceBytes});
    }
    Bytes bytes = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto add = [&bytes](std::uint64_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back((unsigned char)(value >> (8 * i)));
    };
    add(entries.size(), 2);
    for (const Entry& e : entries) {
        add(e.tag, 2);
        add(e.type, 2);
        add(e.count, 4);
        add(e.value, 4);
    }
    add(0, 4);
    if (tiled) {
        add(pixels, 4);
        add(pixels + pieceBytes, 4);
        add(pieceBytes, 4);
        add(pieceBytes, 4);
    }
    bytes.resize(bytes.size() + std::size_t(pieces) * pieceBytes, 0x80);
    return bytes;
}

// Strips or tiles that run past the end of a file whose directory is whole.
TEST(ImageFileLayout, TIFFPiecesPastTheEnd)
{
    for (const bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiles" : "strip");
        const Bytes whole = directoryFirstTIFF(tiled);
        const Layout kept = Vellora::ImageFileLayoutOf(whole);
        EXPECT_EQ(kept.format, Layout::TIFF);
        EXPECT_EQ(kept.width, 300u);
        EXPECT_EQ(kept.height, 200u);
        EXPECT_FALSE(kept.truncated);
        const Layout cutShort = Vellora::ImageFileLayoutOf(cut(whole, whole.size() - 100));
        EXPECT_EQ(cutShort.width, 300u);
        EXPECT_TRUE(cutShort.truncated);
    }
}

// From a file, only the header is read: its size where the file keeps it,
// a TIFF's directory at the end included. What is no regular file is not read.
TEST(ImageFileLayout, HeaderOfAFile)
{
    REQUIRE_TOOL(convert, "convert");
    const struct {
        const char* name;
        Layout::Format format;
    } files[] = {{"h.png", Layout::PNG}, {"h.jpg", Layout::JPEG}, {"h.tif", Layout::TIFF}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = Fixtures::temp(f.name);
        ASSERT_TRUE(Fixtures::run(convert, {"-size", "640x480", "plasma:", path}));
        Layout layout;
        ASSERT_TRUE(Vellora::ReadImageFileHeader(path.toStdString(), layout));
        EXPECT_EQ(layout.format, f.format);
        EXPECT_EQ(layout.width, 640u);
        EXPECT_EQ(layout.height, 480u);
        EXPECT_FALSE(layout.truncated);
    }
    ASSERT_TRUE(QDir().mkpath(Fixtures::temp("folder.png")));
    Layout untouched;
    EXPECT_FALSE(Vellora::ReadImageFileHeader(Fixtures::temp("folder.png").toStdString(), untouched));
    EXPECT_FALSE(Vellora::ReadImageFileHeader(Fixtures::temp("missing.png").toStdString(), untouched));
    EXPECT_EQ(untouched.format, Layout::Unknown);
}

} // namespace
