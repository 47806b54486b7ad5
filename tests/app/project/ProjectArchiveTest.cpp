// The zip side of project files: minizip writing through a save file, entries
// in chunks with progress, size-checked reads, and a table of damaged and
// hostile archives and documents that FileManager::load must refuse or read
// into a usable graph, never crashing or hanging.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <tbb/task_arena.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/project/FileManager.h"
#include "app/project/ProjectArchive.h"
#include "core/image/ImageLimits.h"
#include "core/image/files/ImageBuffer.h"
#include "core/image/files/SaveFile.h"
#include "tests/app/project/ProjectFixtures.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

using NodeNetwork::State;
using VelloraTest::RunTool;

namespace {

QString root()
{
    return VelloraTest::temporaryRoot();
}

QByteArray pattern(int size, int seed = 1)
{
    QByteArray bytes(size, '\0');
    std::uint32_t state = std::uint32_t(seed) * 2654435761u;
    for (int i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

struct Entry {
    QByteArray name;
    QByteArray bytes;
    bool stored = false; // no compression
};

// An archive written with minizip's own file functions.
QString writeZip(const QString& name, const std::vector<Entry>& entries)
{
    const QString path = root() + "/" + name;
    zipFile archive = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    EXPECT_NE(archive, nullptr);
    for (const Entry& entry : entries) {
        const zip_fileinfo information{};
        EXPECT_EQ(zipOpenNewFileInZip64(archive, entry.name.constData(), &information, nullptr, 0, nullptr, 0,
                                        nullptr, entry.stored ? 0 : Z_DEFLATED, entry.stored ? 0 : 9, 1),
                  ZIP_OK);
        if (!entry.bytes.isEmpty()) {
            EXPECT_EQ(zipWriteInFileInZip(archive, entry.bytes.constData(), unsigned(entry.bytes.size())), ZIP_OK);
        }
        EXPECT_EQ(zipCloseFileInZip(archive), ZIP_OK);
    }
    EXPECT_EQ(zipClose(archive, nullptr), ZIP_OK);
    return path;
}

void put32(QByteArray& bytes, int offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char(value >> (8 * i));
}

// Rewrites the CRC-32 and sizes that the local and the central header of
// `name` declare; `patch` receives (crc, compressed, uncompressed).
void patchHeaders(const QString& path, const QByteArray& name,
                  const std::function<void(std::uint32_t&, std::uint32_t&, std::uint32_t&)>& patch)
{
    QByteArray bytes = VelloraTest::ReadBytes(path);
    const auto read32 = [&](int offset) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | std::uint8_t(bytes[offset + i]);
        return value;
    };
    for (const auto& [signature, nameOffset, crcOffset] :
         {std::make_tuple(QByteArray("PK\x03\x04"), 30, 14), std::make_tuple(QByteArray("PK\x01\x02"), 46, 16)}) {
        for (int at = bytes.indexOf(signature); at >= 0; at = bytes.indexOf(signature, at + 4)) {
            if (bytes.mid(at + nameOffset, name.size()) != name)
                continue;
            std::uint32_t crc = read32(at + crcOffset), compressed = read32(at + crcOffset + 4),
                          uncompressed = read32(at + crcOffset + 8);
            patch(crc, compressed, uncompressed);
            put32(bytes, at + crcOffset, crc);
            put32(bytes, at + crcOffset + 4, compressed);
            put32(bytes, at + crcOffset + 8, uncompressed);
        }
    }
    ASSERT_TRUE(VelloraTest::WriteBytes(path, bytes));
}

// The compressed and uncompressed sizes the local and then the central
// header of `name` give in their 32-bit fields; a size not marked reads 0.
std::vector<std::uint32_t> declaredSizes(const QString& path, const QByteArray& name)
{
    std::vector<std::uint32_t> sizes;
    patchHeaders(path, name, [&sizes](auto&, std::uint32_t& compressed, std::uint32_t& uncompressed) {
        for (const std::uint32_t size : {compressed, uncompressed})
            sizes.push_back(size == 0xFFFFFFFFu ? size : 0u);
    });
    return sizes;
}

bool readEntry(const QString& path, const char* name, std::vector<unsigned char>& bytes,
               std::uint64_t limit = std::uint64_t(1) << 40)
{
    const ZipArchive archive(QFile::encodeName(path).toStdString());
    return ReadZipEntry(archive, ZipDirectory(archive), name, bytes, limit);
}

std::vector<unsigned char> bytesOf(const QByteArray& bytes)
{
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// A project whose one picture is an image buffer of width x height black
// pixels (a whole number of megabytes), deflated honestly: the zeros are
// deflated a million at a time with
// the history cleared after each, so one compressed million stands for every
// other and gigabytes are written in moments.
QString blackPictureProject(const QString& name, std::uint32_t width, std::uint32_t height)
{
    constexpr std::uint64_t Chunk = 1000000;
    const std::uint64_t pixelBytes = std::uint64_t(width) * height * 8;
    EXPECT_EQ(pixelBytes % Chunk, 0u);
    unsigned char header[ImageBufferHeaderSize] = {0};
    for (int i = 0; i < 4; ++i) {
        header[1 + i] = static_cast<unsigned char>(width >> (8 * i));
        header[5 + i] = static_cast<unsigned char>(height >> (8 * i));
    }
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const std::vector<unsigned char> zeros(Chunk, 0);
    const auto deflated = [&stream](const unsigned char* in, std::size_t size, int flush) {
        std::vector<unsigned char> out(deflateBound(&stream, uLong(size)) + 64);
        stream.next_in = const_cast<unsigned char*>(in);
        stream.avail_in = uInt(size);
        stream.next_out = out.data();
        stream.avail_out = uInt(out.size());
        deflate(&stream, flush);
        EXPECT_EQ(stream.avail_in, 0u);
        out.resize(out.size() - stream.avail_out);
        return out;
    };
    const std::vector<unsigned char> start = deflated(header, sizeof header, Z_FULL_FLUSH);
    const std::vector<unsigned char> million = deflated(zeros.data(), Chunk, Z_FULL_FLUSH);
    EXPECT_EQ(deflated(zeros.data(), Chunk, Z_FULL_FLUSH), million);
    const std::vector<unsigned char> end = deflated(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);

    const uLong zerosCrc = crc32(0, zeros.data(), uInt(Chunk));
    uLong crc = crc32(0, header, sizeof header);
    for (std::uint64_t done = 0; done < pixelBytes; done += Chunk)
        crc = crc32_combine(crc, zerosCrc, z_off_t(Chunk));

    const QByteArray document = "<data><resources><resource><id>1</id><filepath>black.raw</filepath>"
                                "<format>imagebuffer</format></resource></resources><graph><nodes><node>"
                                "<name>render</name><id>1</id></node></nodes></graph></data>";
    const QString path = root() + "/" + name;
    zipFile archive = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    const zip_fileinfo information{};
    EXPECT_EQ(zipOpenNewFileInZip64(archive, "data.xml", &information, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1),
              ZIP_OK);
    EXPECT_EQ(zipWriteInFileInZip(archive, document.constData(), unsigned(document.size())), ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(archive), ZIP_OK);
    EXPECT_EQ(zipOpenNewFileInZip2_64(archive, "1", &information, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1, 1),
              ZIP_OK);
    zipWriteInFileInZip(archive, start.data(), unsigned(start.size()));
    for (std::uint64_t done = 0; done < pixelBytes; done += Chunk)
        zipWriteInFileInZip(archive, million.data(), unsigned(million.size()));
    zipWriteInFileInZip(archive, end.data(), unsigned(end.size()));
    EXPECT_EQ(zipCloseFileInZipRaw64(archive, sizeof header + pixelBytes, crc), ZIP_OK);
    EXPECT_EQ(zipClose(archive, nullptr), ZIP_OK);
    return path;
}

} // namespace

TEST(ZipDevice, TheCallbacksWorkOnTheSaveFile)
{
    Vellora::SaveFile file(root() + "/device.bin");
    zlib_filefunc64_def functions = ZipDeviceFunctions(&file);
    EXPECT_EQ(functions.opaque, &file);
    EXPECT_EQ(functions.zread_file, nullptr);
    ASSERT_EQ(ZipDeviceOpen(&file, "ignored", ZLIB_FILEFUNC_MODE_CREATE), &file);
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(ZipDeviceWrite(&file, nullptr, "abcdefgh", 8), 8u);
    EXPECT_EQ(ZipDeviceTell(&file, nullptr), 8u);
    EXPECT_EQ(ZipDeviceSeek(&file, nullptr, 2, ZLIB_FILEFUNC_SEEK_SET), 0);
    EXPECT_EQ(ZipDeviceTell(&file, nullptr), 2u);
    EXPECT_EQ(ZipDeviceSeek(&file, nullptr, 3, ZLIB_FILEFUNC_SEEK_CUR), 0);
    EXPECT_EQ(ZipDeviceTell(&file, nullptr), 5u);
    EXPECT_EQ(ZipDeviceSeek(&file, nullptr, ZPOS64_T(-1), ZLIB_FILEFUNC_SEEK_END), 0);
    EXPECT_EQ(ZipDeviceTell(&file, nullptr), 7u);
    EXPECT_EQ(ZipDeviceWrite(&file, nullptr, "X", 1), 1u);
    EXPECT_EQ(ZipDeviceTestError(&file, nullptr), 0);
    EXPECT_EQ(ZipDeviceClose(&file, nullptr), 0);
    EXPECT_TRUE(file.isOpen()) << "the caller commits";
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(VelloraTest::ReadBytes(root() + "/device.bin"), "abcdefgX");

    Vellora::SaveFile nowhere(root() + "/no/folder/device.bin");
    EXPECT_EQ(ZipDeviceOpen(&nowhere, nullptr, ZLIB_FILEFUNC_MODE_CREATE), nullptr);
}

namespace {

// An archive written through the save file with WriteZipEntry, each entry
// reporting its progress into `progress` when given.
QString writeEntries(const QString& name, const std::vector<std::pair<const char*, std::vector<ZipPiece>>>& entries,
                     std::vector<std::uint64_t>* progress = nullptr)
{
    const QString path = root() + "/" + name;
    Vellora::SaveFile file(path);
    zlib_filefunc64_def functions = ZipDeviceFunctions(&file);
    zipFile archive = zipOpen2_64(name.toUtf8().constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    EXPECT_NE(archive, nullptr);
    const ZipByteProgress record = [progress](std::uint64_t bytes) {
        progress->push_back(bytes);
        return true;
    };
    for (const auto& [entry, pieces] : entries)
        EXPECT_EQ(WriteZipEntry(archive, file, entry, pieces, progress ? &record : nullptr), 0) << entry;
    EXPECT_EQ(zipClose(archive, nullptr), ZIP_OK);
    EXPECT_TRUE(file.commit());
    return path;
}

std::vector<ZipPiece> piecesOf(const std::vector<QByteArray>& parts)
{
    std::vector<ZipPiece> pieces;
    for (const QByteArray& part : parts)
        pieces.push_back({reinterpret_cast<const unsigned char*>(part.constData()), std::uint64_t(part.size())});
    return pieces;
}

} // namespace

// Blocks of input in order, progress after each, none for an empty entry;
// pieces are one input across the blocks; a false from the progress stops
// the entry at once.
TEST(WriteZipEntry, WritesInBlocksWithProgressAndStopsWhenCancelled)
{
    const int block = int(DeflateBlockBytes);
    const QByteArray large = pattern(2 * block + 1);
    const QByteArray header = pattern(9, 2), body = pattern(block + 100, 3);
    std::vector<std::uint64_t> blocks;
    const QString path = writeEntries(
        "blocks.zip", {{"empty", {}}, {"large", piecesOf({large})}, {"pieces", piecesOf({header, body})}}, &blocks);
    EXPECT_EQ(blocks, (std::vector<std::uint64_t>{std::uint64_t(block), std::uint64_t(block), 1, std::uint64_t(block),
                                                  109}));

    EXPECT_EQ(RunTool("unzip", {"-tq", path}).exitCode, 0);
    std::vector<unsigned char> read;
    ASSERT_TRUE(readEntry(path, "large", read));
    EXPECT_EQ(read, bytesOf(large));
    ASSERT_TRUE(readEntry(path, "pieces", read));
    EXPECT_EQ(read, bytesOf(header + body));
    ASSERT_TRUE(readEntry(path, "empty", read));
    EXPECT_TRUE(read.empty());

    // Cancelled after the second block.
    Vellora::SaveFile cancelled(root() + "/cancelled.zip");
    zlib_filefunc64_def functions = ZipDeviceFunctions(&cancelled);
    zipFile archive = zipOpen2_64("cancelled.zip", APPEND_STATUS_CREATE, nullptr, &functions);
    int calls = 0;
    const ZipByteProgress stop = [&](std::uint64_t) { return ++calls < 2; };
    EXPECT_EQ(WriteZipEntry(archive, cancelled, "large", reinterpret_cast<const unsigned char*>(large.constData()),
                            std::uint64_t(large.size()), &stop),
              1);
    EXPECT_EQ(calls, 2);
    zipClose(archive, nullptr);
    cancelled.discard();
    EXPECT_FALSE(QFile::exists(root() + "/cancelled.zip"));
}

// The blocks are deflated on all threads, cut at the same places whatever
// their number: the same archive on one thread and on many. Each is primed
// with the 32 KiB before it, so a pattern repeating across the blocks' edges
// deflates as small as in one stream, and every reader inflates the blocks
// as one stream: unzip, the program's own reader, and zlib's inflate through
// minizip.
TEST(WriteZipEntry, BlocksJoinIntoOneStreamWhateverTheThreads)
{
    QByteArray repeated;
    const QByteArray motif = pattern(20000, 5); // random, so only its repeats deflate
    while (repeated.size() < int(3 * DeflateBlockBytes + 12345))
        repeated += motif;
    const QByteArray noise = pattern(int(DeflateBlockBytes) + 4321, 6);
    const auto write = [&](int threads) {
        tbb::task_arena arena(threads);
        QString path;
        arena.execute([&] {
            path = writeEntries("threads-" + QString::number(threads) + ".zip",
                                {{"repeated", piecesOf({repeated})}, {"noise", piecesOf({noise.left(7), noise.mid(7)})}});
        });
        return path;
    };
    const QString one = write(1);
    const QByteArray written = VelloraTest::ReadBytes(one);
    for (const int threads : {2, 3, 8})
        EXPECT_EQ(VelloraTest::ReadBytes(write(threads)), written) << threads << " threads";

    EXPECT_EQ(RunTool("unzip", {"-tq", one}).exitCode, 0);
    std::vector<unsigned char> read;
    ASSERT_TRUE(readEntry(one, "repeated", read));
    EXPECT_EQ(read, bytesOf(repeated));
    ASSERT_TRUE(readEntry(one, "noise", read));
    EXPECT_EQ(read, bytesOf(noise));

    // Deflated as one stream by minizip itself, for the size.
    const QString single = writeZip("single.zip", {{"repeated", repeated}});
    EXPECT_LT(QFileInfo(one).size() - VelloraTest::ReadBytes(single).size(), std::int64_t(noise.size()) + 2000)
        << "the blocks after the first cost their motif again: no dictionary";
}

// Info-ZIP's zip -fz puts every size in a zip64 extra field, behind its other
// extra fields, and 0xFFFFFFFF in the 32-bit fields: the entries are read
// whole, with their CRC-32 checked, and a project so written opens.
TEST(ReadZipEntry, SizesInAZip64ExtraFieldAreReadAsTheFormatDefinesThem)
{
    const QString unpacked = root() + "/zip64";
    ASSERT_TRUE(QDir().mkpath(unpacked));
    const QByteArray picture = VelloraTest::ImageBufferBytes(VelloraTest::NoiseImage(40, 30, 4));
    const QByteArray document = "<data version=\"1.0\"><resources><resource><id>1</id><filepath/><format>imagebuffer"
                                "</format></resource></resources><graph><nodes><node><name>render</name><id>1</id>"
                                "<inputs><input name=\"image\" type=\"resource\">1</input></inputs></node></nodes>"
                                "</graph></data>";
    ASSERT_TRUE(VelloraTest::WriteBytes(unpacked + "/data.xml", document));
    ASSERT_TRUE(VelloraTest::WriteBytes(unpacked + "/1", picture));
    const QString path = root() + "/zip64.vellora";
    ASSERT_EQ(RunTool("zip", {"-q", "-j", "-fz", path, unpacked + "/data.xml", unpacked + "/1"}).exitCode, 0);
    ASSERT_TRUE(VelloraTest::ReadBytes(path).contains(QByteArray("\xff\xff\xff\xff", 4)));

    {
        const ZipArchive archive(QFile::encodeName(path).toStdString());
        const ZipDirectory directory(archive);
        ASSERT_NE(directory.find("1"), nullptr);
        EXPECT_EQ(directory.find("1")->size, std::uint64_t(picture.size()));
    }

    const std::unique_ptr<FileManager> files = std::make_unique<FileManager>(VelloraTest::BuiltInRegistry().release());
    State state;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    std::vector<FileManagerMessage> messages;
    QString reason;
    ASSERT_TRUE(files->load(path.toStdString(), state, profiles, records, messages, &reason)) << reason.toStdString();
    ASSERT_EQ(records.count(1), 1u);
    std::vector<unsigned char> buffer;
    WriteImageBuffer(records.at(1)->image, buffer);
    EXPECT_EQ(buffer, bytesOf(picture));

    // The CRC-32 that minizip leaves unchecked for such an entry is checked.
    patchHeaders(path, "1", [](std::uint32_t& crc, auto&, auto&) { crc ^= 1; });
    std::vector<unsigned char> bytes;
    EXPECT_FALSE(readEntry(path, "1", bytes));
}

// Python's zipfile writing every entry with zip64 headers (force_zip64), as
// it is; then with every size and later offset past its zip64 limit: both
// sizes marked 0xFFFFFFFF in the central record and given in its zip64 field,
// the second entry's offset too, and a zip64 end record. As other tools
// write entries of 4 GiB and more.
const char* const PythonZip64 = R"(
import sys, zipfile
path, data = sys.argv[1], open(sys.argv[2], 'rb').read()
if sys.argv[3] == 'marked':
    zipfile.ZIP64_LIMIT = 0
with zipfile.ZipFile(path, 'w') as archive:
    for name, method in (('deflated', zipfile.ZIP_DEFLATED), ('stored', zipfile.ZIP_STORED)):
        info = zipfile.ZipInfo(name)
        info.compress_type = method
        with archive.open(info, 'w', force_zip64=True) as entry:
            entry.write(data)
)";

// Zip64 entries as other tools write them read back whole, stored and
// deflated, their CRC-32 checked.
TEST(ReadZipEntry, Zip64EntriesOfOtherToolsReadWhole)
{
    const QByteArray data = pattern(150000, 11) + QByteArray(150000, 'z');
    const QString source = root() + "/zip64-source";
    ASSERT_TRUE(VelloraTest::WriteBytes(source, data));
    for (const char* kind : {"local", "marked"}) {
        SCOPED_TRACE(kind);
        const QString path = root() + "/python-" + kind + ".zip";
        const VelloraTest::ToolRun python = RunTool("python3", {"-c", PythonZip64, path, source, kind});
        ASSERT_EQ(python.exitCode, 0) << python.output.toStdString();
        const bool marked = QString(kind) == "marked";
        for (const char* name : {"deflated", "stored"})
            EXPECT_EQ(declaredSizes(path, name), (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu,
                                                                             marked ? 0xFFFFFFFFu : 0u,
                                                                             marked ? 0xFFFFFFFFu : 0u}))
                << name << ": the fixture marks the sizes it should";

        const ZipArchive archive(QFile::encodeName(path).toStdString());
        const ZipDirectory directory(archive);
        ASSERT_TRUE(directory.isComplete());
        for (const char* name : {"deflated", "stored"}) {
            ASSERT_NE(directory.find(name), nullptr) << name;
            EXPECT_EQ(directory.find(name)->size, std::uint64_t(data.size())) << name;
            std::vector<unsigned char> bytes;
            EXPECT_TRUE(ReadZipEntry(archive, directory, name, bytes, 1u << 30)) << name;
            EXPECT_EQ(bytes, bytesOf(data)) << name;
        }
        for (const char* name : {"deflated", "stored"}) {
            patchHeaders(path, name, [](std::uint32_t& crc, auto&, auto&) { crc ^= 1; });
            std::vector<unsigned char> bytes;
            EXPECT_FALSE(readEntry(path, name, bytes)) << name << ": a wrong CRC-32";
        }
    }
}

namespace {

// The bytes at `offset` of a file, without reading all before them.
QByteArray bytesAt(const QString& path, qint64 offset, qint64 count)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return QByteArray();
    return file.read(count);
}

std::uint64_t little(const QByteArray& bytes, int at, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes[at + i]);
    return value;
}

} // namespace

// An entry of more than 4 GiB, as WriteZipEntry writes a picture at the pixel
// limit, read back whole through the entry reader a piece at a time, its
// CRC-32 checked (counted in 32 bits, it stopped at 4 GiB - 1). Its local
// header gives both sizes in its zip64 field, the 32-bit ones marked; the
// central record marks the one past 4 GiB. The input is one mebibyte handed
// over again and again, a random motif of 16 KiB repeated, so that it
// deflates to some tens of megabytes and nothing of its size is held.
TEST(ZipEntryReader, AnEntryOver4GiBReadsBackWhole)
{
    constexpr std::uint64_t Motif = 16384, Piece = std::uint64_t(1) << 20;
    const QByteArray motif = pattern(int(Motif), 12);
    QByteArray piece;
    while (std::uint64_t(piece.size()) < Piece)
        piece += motif;
    std::vector<ZipPiece> pieces(4099, ZipPiece{reinterpret_cast<const unsigned char*>(piece.constData()), Piece});
    pieces.push_back({reinterpret_cast<const unsigned char*>(piece.constData()), 5});
    const std::uint64_t size = 4099 * Piece + 5;
    ASSERT_GT(size, std::uint64_t(0xFFFFFFFFu));

    const QString path = writeEntries("large.zip", {{"big", pieces}, {"after", piecesOf({"a small entry"})}});
    const ZipArchive archive(QFile::encodeName(path).toStdString());
    const ZipDirectory directory(archive);
    ASSERT_TRUE(directory.isComplete());
    const ZipDirectory::Entry* entry = directory.find("big");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->size, size);

    ZipEntryReader reader(archive, directory, "big", size);
    ASSERT_TRUE(reader.isOpen());
    std::vector<unsigned char> chunk(8 * Piece);
    for (std::uint64_t done = 0; done < size;) {
        const std::uint64_t count = std::min<std::uint64_t>(chunk.size(), size - done);
        ASSERT_TRUE(reader.read(chunk.data(), count)) << "at " << done;
        for (std::uint64_t at = 0; at < count; at += Motif) {
            const std::uint64_t run = std::min(Motif, count - at);
            ASSERT_EQ(std::memcmp(chunk.data() + at, motif.constData(), run), 0) << "at " << done + at;
        }
        done += count;
    }
    EXPECT_TRUE(reader.finish());
    std::vector<unsigned char> after;
    EXPECT_TRUE(ReadZipEntry(archive, directory, "after", after, 1u << 20));
    EXPECT_EQ(after, bytesOf("a small entry"));

    // The local header: "PK\3\4", sizes marked, then the name and the zip64 field.
    const QByteArray local = bytesAt(path, 0, 30 + 3 + 20);
    ASSERT_EQ(local.size(), 30 + 3 + 20);
    EXPECT_EQ(little(local, 0, 4), 0x04034b50u);
    EXPECT_EQ(little(local, 18, 4), 0xFFFFFFFFu);
    EXPECT_EQ(little(local, 22, 4), 0xFFFFFFFFu);
    EXPECT_EQ(little(local, 28, 2), 20u);
    EXPECT_EQ(little(local, 33, 2), 1u);
    EXPECT_EQ(little(local, 35, 2), 16u);
    EXPECT_EQ(little(local, 37, 8), size);
    EXPECT_EQ(little(local, 45, 8), entry->compressedSize);
    EXPECT_LT(entry->compressedSize, std::uint64_t(0xFFFFFFFFu));
}

// Entries whose headers lie 4 GiB and more into the file, as behind a large
// picture that does not deflate: the archive is written after a hole of
// 4 GiB (a sparse file, nothing of it on the disk), so that every offset in
// its directory needs zip64 fields and a zip64 end record. Read back whole,
// and whole to unzip (7-Zip looks for an archive that does not start the file
// only so far).
TEST(ZipArchive, EntriesPast4GiBIntoTheFileReadBack)
{
    const QString path = root() + "/far.zip";
    const QByteArray data = pattern(300000, 13);
    {
        Vellora::SaveFile file(path);
        zlib_filefunc64_def functions = ZipDeviceFunctions(&file);
        ASSERT_EQ(ZipDeviceOpen(&file, nullptr, ZLIB_FILEFUNC_MODE_CREATE), &file);
        ASSERT_EQ(ZipDeviceSeek(&file, nullptr, (ZPOS64_T(1) << 32) + 100, ZLIB_FILEFUNC_SEEK_SET), 0);
        zipFile archive = zipOpen2_64("far.zip", APPEND_STATUS_CREATE, nullptr, &functions);
        ASSERT_NE(archive, nullptr);
        for (const char* name : {"first", "second"})
            EXPECT_EQ(WriteZipEntry(archive, file, name, piecesOf({data}), nullptr), 0) << name;
        EXPECT_EQ(zipClose(archive, nullptr), ZIP_OK);
        ASSERT_TRUE(file.commit());
    }
    const ZipArchive archive(QFile::encodeName(path).toStdString());
    const ZipDirectory directory(archive);
    ASSERT_TRUE(directory.isComplete());
    for (const char* name : {"first", "second"}) {
        ASSERT_NE(directory.find(name), nullptr) << name;
        EXPECT_GT(directory.find(name)->header, std::uint64_t(1) << 32) << name;
        std::vector<unsigned char> bytes;
        EXPECT_TRUE(ReadZipEntry(archive, directory, name, bytes, 1u << 20)) << name;
        EXPECT_EQ(bytes, bytesOf(data)) << name;
    }
    const VelloraTest::ToolRun unzip = RunTool("unzip", {"-tq", path});
    EXPECT_EQ(unzip.exitCode, 0) << unzip.output.toStdString();
}

TEST(ZipEntryProgressCallback, PercentOfTheTotalTruncated)
{
    std::vector<unsigned> seen;
    ZipEntryProgressCallback progress(200.1, [&](unsigned percent) {
        seen.push_back(percent);
        return percent < 60;
    });
    EXPECT_TRUE(progress(1));
    EXPECT_TRUE(progress(99));
    EXPECT_FALSE(progress(100));
    EXPECT_EQ(seen, (std::vector<unsigned>{0, 49, 99}));
    ZipEntryProgressCallback silent(1.0, {});
    EXPECT_TRUE(silent(5));
}

// Whatever the headers say, an entry comes back whole and checked, or not at all.
TEST(ReadZipEntry, SizesChecksumsAndLimits)
{
    const QByteArray data = pattern(100000, 7);
    const QByteArray text = QByteArray(200000, 'a');
    struct Case {
        const char* what;
        std::function<void(const QString&)> damage;
        std::uint64_t limit;
        bool readable;
    };
    const auto patch = [](const char* name, std::function<void(std::uint32_t&, std::uint32_t&, std::uint32_t&)> f) {
        return [name, f](const QString& path) { patchHeaders(path, name, f); };
    };
    const Case cases[] = {
        {"whole", {}, std::uint64_t(1) << 40, true},
        {"exactly the limit", {}, 100000, true},
        {"over the limit", {}, 99999, false},
        {"declared larger", patch("data", [](auto&, auto&, std::uint32_t& size) { size += 10; }), 1u << 30, false},
        {"declared smaller", patch("data", [](auto&, auto&, std::uint32_t& size) { size -= 10; }), 1u << 30, false},
        {"wrong CRC", patch("data", [](std::uint32_t& crc, auto&, auto&) { crc ^= 1; }), 1u << 30, false},
        {"more than deflate can hold", patch("text", [](auto&, auto&, std::uint32_t& size) { size = 0xfffffff0u; }),
         std::uint64_t(1) << 40, false},
        {"stored with two sizes", patch("stored", [](auto&, std::uint32_t& packed, auto&) { packed += 1; }),
         1u << 30, false},
        {"damaged data",
         [](const QString& path) {
             QByteArray bytes = VelloraTest::ReadBytes(path);
             const int at = bytes.indexOf("data") + 4 + 20 + 5000; // inside the compressed bytes
             bytes[at] = char(bytes[at] ^ 0x5a);
             ASSERT_TRUE(VelloraTest::WriteBytes(path, bytes));
         },
         1u << 30, false},
    };
    for (const Case& c : cases) {
        const QString path = writeZip("entries.zip", {{"data", data}, {"text", text}, {"stored", data.left(500), true}});
        if (c.damage)
            c.damage(path);
        std::vector<unsigned char> bytes;
        const char* name = QString(c.what).contains("deflate") ? "text"
                           : QString(c.what).contains("stored") ? "stored"
                                                                 : "data";
        EXPECT_EQ(readEntry(path, name, bytes, c.limit), c.readable) << c.what;
        if (c.readable) {
            EXPECT_EQ(bytes, bytesOf(data)) << c.what;
        }
    }
    std::vector<unsigned char> bytes;
    const QString path = writeZip("entries.zip", {{"data", data}, {"Data.xml", "x"}});
    EXPECT_FALSE(readEntry(path, "missing", bytes));
    EXPECT_FALSE(readEntry(path, "DATA", bytes)) << "names are exact";
    EXPECT_FALSE(readEntry(path, "data.xml", bytes));
}

// The archive's reader keeps blocks of the file: entries smaller and larger
// than a block, across block edges, stored and deflated, read in an order
// that goes back and forth, all come back as written; what is no readable
// zip file is not opened.
TEST(ZipArchive, EntriesOfEverySizeReadBackInAnyOrder)
{
    std::vector<Entry> entries;
    for (const int size : {0, 1, 65535, 65536, 65537, 200001})
        for (const bool stored : {false, true})
            entries.push_back({"sized-" + QByteArray::number(size) + (stored ? "-stored" : ""), pattern(size, size),
                               stored});
    for (int i = 0; i < 3000; ++i)
        entries.push_back({QByteArray::number(i), pattern(i % 97, i), i % 3 == 0});
    const QString path = writeZip("many.zip", entries);

    const ZipArchive archive(QFile::encodeName(path).toStdString());
    ASSERT_TRUE(archive.isOpen());
    const ZipDirectory directory(archive);
    ASSERT_TRUE(directory.isComplete());
    // From the last to the first, then every seventh from the first.
    std::vector<std::size_t> order;
    for (std::size_t i = entries.size(); i-- > 0;)
        order.push_back(i);
    for (std::size_t i = 0; i < entries.size(); i += 7)
        order.push_back(i);
    for (const std::size_t i : order) {
        std::vector<unsigned char> bytes;
        ASSERT_TRUE(ReadZipEntry(archive, directory, entries[i].name.toStdString(), bytes, 1u << 30))
            << entries[i].name.constData();
        ASSERT_EQ(bytes, bytesOf(entries[i].bytes)) << entries[i].name.constData();
    }

    // As Info-ZIP's zip writes them.
    const QString unpacked = root() + "/unpacked";
    ASSERT_TRUE(QDir().mkpath(unpacked));
    for (const Entry& entry : {entries[5], entries[11]})
        ASSERT_TRUE(VelloraTest::WriteBytes(unpacked + "/" + entry.name, entry.bytes));
    ASSERT_EQ(RunTool("zip", {"-q", "-j", root() + "/infozip.zip", unpacked + "/" + entries[5].name,
                              unpacked + "/" + entries[11].name})
                  .exitCode,
              0);
    for (const Entry& entry : {entries[5], entries[11]}) {
        std::vector<unsigned char> bytes;
        EXPECT_TRUE(readEntry(root() + "/infozip.zip", entry.name.constData(), bytes)) << entry.name.constData();
        EXPECT_EQ(bytes, bytesOf(entry.bytes)) << entry.name.constData();
    }

    ASSERT_TRUE(VelloraTest::WriteBytes(root() + "/text.zip", "not an archive"));
    for (const QString& refused : {root() + "/missing.zip", root()})
        EXPECT_FALSE(ZipArchive(QFile::encodeName(refused).toStdString()).isOpen()) << refused.toStdString();
    const ZipArchive text(QFile::encodeName(root() + "/text.zip").toStdString());
    EXPECT_TRUE(text.isOpen());
    EXPECT_FALSE(ZipDirectory(text).isComplete());
}

namespace {

// A small project as separate entries: a document naming an image buffer
// (entry "1") and a colour profile (entry "2"), and the two entries.
QByteArray documentWith(const QByteArray& nodes, const QByteArray& connections = "", const QByteArray& view = "")
{
    return "<data version=\"1.0\"><application><name>vellora</name><plugins/></application>"
           "<resources><resource><id>1</id><filepath/><format>imagebuffer</format></resource>"
           "<resource><id>2</id><format>icc</format></resource></resources>"
           "<graph>"
        + view + "<nodes>" + nodes + "</nodes><connections>" + connections + "</connections></graph></data>";
}

const QByteArray PlainNodes = "<node><name>render</name><id>1</id><inputs><input name=\"image\" type=\"resource\">1"
                              "</input></inputs></node><node><name>group</name><id>2</id></node>";

QByteArray imageBuffer(unsigned width, unsigned height)
{
    return VelloraTest::ImageBufferBytes(VelloraTest::NoiseImage(width, height, 4));
}

std::vector<Entry> projectEntries(const QByteArray& document)
{
    return {{"data.xml", document}, {"1", imageBuffer(20, 10)}, {"2", pattern(3000, 9)}};
}

QByteArray link(const char* input, const char* inputField, const char* output, const char* outputField)
{
    return QByteArray("<connection><inputnodeid>") + input + "</inputnodeid><inputfieldname>" + inputField
        + "</inputfieldname><outputnodeid>" + output + "</outputnodeid><outputfieldname>" + outputField
        + "</outputfieldname></connection>";
}

// A chain of `depth` nested elements inside an input.
QByteArray nested(int depth)
{
    return "<node><name>render</name><id>1</id><inputs><input name=\"deep\" type=\"curve\">"
        + QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth) + "</input></inputs></node>";
}

} // namespace

// Damaged and hostile files: each is refused (false) or read into a graph
// the editor can hold, and nothing is written anywhere.
TEST(FileManagerLoad, DamagedAndHostileFilesAreRefusedOrReadSafely)
{
    const std::unique_ptr<FileManager> files = std::make_unique<FileManager>(VelloraTest::BuiltInRegistry().release());
    struct Case {
        const char* what;
        std::function<QString()> make; // the archive's path
        bool readable;
    };
    const auto project = [](const QByteArray& document) {
        return [document] { return writeZip("case.vellora", projectEntries(document)); };
    };
    const auto withEntries = [](std::vector<Entry> entries) { return [entries] { return writeZip("case.vellora", entries); }; };
    const auto cut = [](double share) {
        return [share] {
            const QString path = writeZip("case.vellora", projectEntries(documentWith(PlainNodes)));
            const QByteArray bytes = VelloraTest::ReadBytes(path);
            EXPECT_TRUE(VelloraTest::WriteBytes(path, bytes.left(int(bytes.size() * share))));
            return path;
        };
    };
    const auto patched = [](const char* name, std::function<void(std::uint32_t&, std::uint32_t&, std::uint32_t&)> f) {
        return [name, f] {
            const QString path = writeZip("case.vellora", projectEntries(documentWith(PlainNodes)));
            patchHeaders(path, name, f);
            return path;
        };
    };
    const QByteArray entityBomb = "<!DOCTYPE data [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaa\">"
                                  "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                                  "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                                  "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
                                  "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>";
    const Case cases[] = {
        {"a well-formed project", project(documentWith(PlainNodes)), true},
        {"no archive at all", [] { VelloraTest::WriteBytes(root() + "/case.vellora", "PK not really"); return root() + "/case.vellora"; }, false},
        {"an empty file", [] { VelloraTest::WriteBytes(root() + "/case.vellora", ""); return root() + "/case.vellora"; }, false},
        {"no such file", [] { return root() + "/nothing.vellora"; }, false},
        {"a folder", [] { return root(); }, false},
        {"cut to 90 %", cut(0.9), false},
        {"cut to half", cut(0.5), false},
        {"cut to 10 bytes", cut(0.0001), false},
        {"data.xml missing", withEntries({{"1", imageBuffer(2, 2)}, {"2", "x"}}), false},
        {"the image entry missing", withEntries({{"data.xml", documentWith(PlainNodes)}, {"2", "x"}}), false},
        {"the profile entry missing", withEntries({{"data.xml", documentWith(PlainNodes)}, {"1", imageBuffer(2, 2)}}),
         false},
        {"a bomb: data.xml inflating past its limit",
         withEntries({{"data.xml", QByteArray(int(MaxProjectDocumentBytes + 1), ' ')}}), false},
        {"data.xml claiming more than its bytes hold",
         patched("data.xml", [](auto&, auto&, std::uint32_t& size) { size = 0xf0000000u; }), false},
        {"an image claiming 4 GiB", patched("1", [](auto&, auto&, std::uint32_t& size) { size = 0xffffffffu; }),
         false},
        {"a bad CRC in the image", patched("1", [](std::uint32_t& crc, auto&, auto&) { crc = ~crc; }), false},
        {"a bad CRC in the profile", patched("2", [](std::uint32_t& crc, auto&, auto&) { crc = ~crc; }), false},
        {"an image buffer claiming 65535 x 65535",
         withEntries({{"data.xml", documentWith(PlainNodes)},
                      {"1", QByteArray("\0\xff\xff\0\0\xff\xff\0\0", 9) + pattern(64)},
                      {"2", "x"}}),
         false},
        {"an image buffer of the wrong length",
         withEntries({{"data.xml", documentWith(PlainNodes)}, {"1", imageBuffer(4, 4).chopped(1)}, {"2", "x"}}),
         false},
        {"entries named ../escaped and with an absolute path, looked up only by their names",
         withEntries({{"data.xml", documentWith(PlainNodes)}, {"1", imageBuffer(2, 2)}, {"2", "x"},
                      {"../escaped", "outside"}, {QFile::encodeName(root() + "/absolute"), "outside"}}),
         true},
        {"data.xml that is no XML", project("<data><graph>"), false},
        {"an entity bomb", project(entityBomb + documentWith("<node><name>&h;</name></node>")), false},
        {"no graph", project("<data><resources/></data>"), false},
        {"node ids -1 and +5", project(documentWith("<node><name>render</name><id>-1</id></node>"
                                                   "<node><name>render</name><id>+5</id></node>")),
         true},
        {"node id 2^64", project(documentWith("<node><name>render</name><id>18446744073709551616</id></node>")),
         false},
        {"node id 1e3", project(documentWith("<node><name>render</name><id>1e3</id></node>")), false},
        {"view rectangles of nan", project(documentWith(PlainNodes, "", "<view><graphview><x>nan</x></graphview>"
                                                                        "<canvasview><width>-inf</width></canvasview></view>")),
         true},
        {"comments everywhere", project("<!-- a --><data><!-- b --><application><!-- c --></application>"
                                        "<resources><!-- d --><resource><id>1</id><format>imagebuffer</format>"
                                        "</resource><resource><id>2</id><format>icc</format></resource></resources>"
                                        "<graph><!-- e --><nodes><!-- f -->"
                                        + PlainNodes + "</nodes><connections><!-- g --></connections></graph></data>"),
         true},
        {"a group listing itself and a group",
         project(documentWith("<node><name>group</name><id>2</id><children><child>2</child><child>3</child>"
                              "</children></node><node><name>group</name><id>3</id><children><child>2</child>"
                              "</children></node>",
                              link("2", "0", "3", "0") + link("3", "0", "2", "0"))),
         true},
        {"a cycle and two links into one input",
         project(documentWith("<node><name>render</name><id>1</id></node><node><name>blur</name><id>2</id></node>",
                              link("1", "image", "2", "image") + link("2", "image", "1", "image")
                                  + link("1", "image", "1", "mask"))),
         true},
        {"elements nested 900 deep", project(documentWith(nested(900))), true},
        {"elements nested 200000 deep", project(documentWith(nested(200000))), false},
        {"30000 nested elements in a value behind a decoy entity of closing tags",
         project("<!DOCTYPE data [<!ENTITY decoy \"" + QByteArray("</a>").repeated(30000) + "\">]>"
                 + documentWith(nested(30000))),
         false},
        {"a 100 KB entity referenced 20000 times",
         project("<!DOCTYPE data [<!ENTITY big \"" + QByteArray(100000, 'x') + "\">]>"
                 + documentWith("<node><name>render</name><id>1</id><inputs><input name=\"s\" type=\"string\">"
                                + QByteArray("&big;").repeated(20000) + "</input></inputs></node>")),
         false},
        {"positions at the ends of int", project(documentWith("<node><name>render</name><id>1</id><x>2147483647</x>"
                                                              "<y>-2147483648</y></node>")),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = c.make();
        State state;
        std::vector<std::vector<unsigned char>> profiles;
        ResourceEngine::ResourceMap records;
        std::vector<FileManagerMessage> messages;
        VelloraTest::StandardOutputCapture output;
        QString reason;
        EXPECT_EQ(files->load(path.toStdString(), state, profiles, records, messages, &reason), c.readable);
        output.finish();
        // Every refusal says why, in a sentence the open boxes show.
        if (!c.readable) {
            EXPECT_TRUE(reason.endsWith('.')) << reason.toStdString();
            continue;
        }
        // What a readable file gives the editor: unique ids, inputs fed once, no cycle.
        std::set<std::uint64_t> ids;
        for (const State::Node& node : state.nodes)
            EXPECT_TRUE(ids.insert(node.id).second);
        std::set<std::pair<std::uint64_t, QString>> fed;
        for (const State::Connection& connection : state.connections) {
            EXPECT_TRUE(fed.insert({connection.inputNodeId, connection.inputFieldName}).second);
            EXPECT_NE(connection.inputNodeId, connection.outputNodeId);
        }
        EXPECT_EQ(records.size(), 1u);
        EXPECT_EQ(profiles.size(), 1u);
    }
    EXPECT_FALSE(QFile::exists(root() + "/../escaped"));
    EXPECT_FALSE(QFile::exists(root() + "/absolute"));
}

// What the entries of a project declare is added up before any is read: past
// what this machine can give a project, the file is refused and the reason
// says so. An entry listed many times is read once.
TEST(FileManagerLoad, ProjectsDeclaringMoreThanTheMachineGivesAreRefused)
{
    const std::unique_ptr<FileManager> files = std::make_unique<FileManager>(VelloraTest::BuiltInRegistry().release());
    const std::uint32_t declared = 0xf0000000u; // 3.75 GiB an entry
    const int count = int(ProjectMemoryBudget() / declared) + 1;
    QByteArray resources;
    std::vector<Entry> entries{{"data.xml", ""}};
    for (int id = 1; id <= count; ++id) {
        resources += "<resource><id>" + QByteArray::number(id) + "</id><filepath>big.png</filepath><format>png"
            "</format></resource>";
        entries.push_back({QByteArray::number(id), pattern(4096, id), true});
    }
    entries[0].bytes = "<data><resources>" + resources + "</resources><graph><nodes/></graph></data>";
    const QString path = writeZip("large.vellora", entries);
    for (int id = 1; id <= count; ++id)
        patchHeaders(path, QByteArray::number(id), [&](auto&, auto&, std::uint32_t& size) { size = declared; });

    State state;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    std::vector<FileManagerMessage> messages;
    QString reason;
    EXPECT_FALSE(files->load(path.toStdString(), state, profiles, records, messages, &reason));
    EXPECT_TRUE(reason.startsWith("The project is too large for this machine")) << reason.toStdString();

    // One profile entry listed 120 times: read once, handed out once.
    const QByteArray profile = pattern(1 << 20, 7);
    QByteArray listed;
    for (int i = 0; i < 120; ++i)
        listed += "<resource><id>5</id><format>icc</format></resource>";
    const QString repeated =
        writeZip("repeated.vellora", {{"data.xml", "<data><resources>" + listed + "</resources><graph><nodes>"
                                                   "<node><name>render</name><id>1</id></node></nodes></graph></data>"},
                                      {"5", profile}});
    profiles.clear();
    records.clear();
    ASSERT_TRUE(files->load(repeated.toStdString(), state, profiles, records, messages));
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_EQ(profiles[0], bytesOf(profile));
}

// A picture of 23 000 x 23 000 black pixels (4.2 GB) deflated into a file of
// 4 MB, opened where the process may address 8 GB: the project is refused as
// too large for this machine before anything is inflated, with no crash and
// no abort. A twin of 500 x 250 pixels opens with its picture.
TEST(FileManagerLoad, AHugePictureInASmallFileIsRefusedUnderAnAddressSpaceLimit)
{
    const std::unique_ptr<FileManager> files = std::make_unique<FileManager>(VelloraTest::BuiltInRegistry().release());
    const auto open = [&files](const QString& path, ResourceEngine::ResourceMap& records, QString& reason) {
        State state;
        std::vector<std::vector<unsigned char>> profiles;
        std::vector<FileManagerMessage> messages;
        return files->load(path.toStdString(), state, profiles, records, messages, &reason);
    };
    ResourceEngine::ResourceMap small;
    QString reason;
    ASSERT_TRUE(open(blackPictureProject("small-black.vellora", 500, 250), small, reason)) << reason.toStdString();
    ASSERT_EQ(small.count(1), 1u);
    ASSERT_TRUE(small.at(1)->image);
    EXPECT_EQ(small.at(1)->image->width, 500u);
    EXPECT_EQ(small.at(1)->image->height, 250u);

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    const QString huge = blackPictureProject("huge-black.vellora", 23000, 23000);
    EXPECT_LT(QFileInfo(huge).size(), 8 << 20);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit = {};
        ::getrlimit(RLIMIT_AS, &limit);
        limit.rlim_cur = std::uint64_t(8) << 30;
        if (::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(3);
        ResourceEngine::ResourceMap records;
        QString why;
        if (open(huge, records, why))
            ::_exit(1);
        ::_exit(why.startsWith(QLatin1String("The project is too large for this machine")) ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: opened, 2: refused for another reason, 3: no limit set";
#endif
}

// An image buffer is read straight into its picture: opening a project of a
// 200 MB picture takes about 200 MB more, not twice that with the entry's
// bytes held beside the picture.
TEST(FileManagerLoad, AnImageBufferIsReadIntoItsPictureWithoutACopyOfTheEntry)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtime counts memory of its own";
#else
    const std::unique_ptr<FileManager> files = std::make_unique<FileManager>(VelloraTest::BuiltInRegistry().release());
    const QString path = blackPictureProject("large-black.vellora", 5000, 5000);
    const std::uint64_t picture = Vellora::ImageByteSize(5000, 5000);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before = {}, after = {};
        ::getrusage(RUSAGE_SELF, &before);
        State state;
        std::vector<std::vector<unsigned char>> profiles;
        ResourceEngine::ResourceMap records;
        std::vector<FileManagerMessage> messages;
        if (!files->load(path.toStdString(), state, profiles, records, messages) || !records.at(1)->image
            || records.at(1)->image->byteSize != picture)
            ::_exit(2);
        ::getrusage(RUSAGE_SELF, &after);
        const std::uint64_t grown = std::uint64_t(after.ru_maxrss - before.ru_maxrss) * 1024;
        ::_exit(grown < picture * 3 / 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the peak grew by more than the picture and a half, 2: not opened";
#endif
}
