// The validation worker on real files: signatures written byte by byte,
// pictures from ImageMagick, libtiff's tools and our own TIFF writer, DNGs
// from the DNG writer, and what must never block (a FIFO, a socket, a
// device). LibRaw is asked through the real RAW check program beside the
// test programs; fake programs written here crash, stall or babble on marked
// files to show that the worker restarts the program and goes on.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QObject>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "app/batch/BatchProcessImagesValidateWorker.h"
#include "core/image/color/ColorProfileHash.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/Privileges.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/SocketFile.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

namespace {

using VelloraTest::temporaryRoot;

struct Result {
    QString kind; // "PNG", "JPEG", "TIFF", "RAW", "unavailable", "no Image Open", "no Raw Image Open"
    int progress = -1;
    QString path;
};

QString kindName(ResourceEngine::Format format)
{
    switch (format) {
    case ResourceEngine::PNGFile:
        return "PNG";
    case ResourceEngine::JPEGFile:
        return "JPEG";
    case ResourceEngine::TIFFFile:
        return "TIFF";
    case ResourceEngine::RawFile:
        return "RAW";
    default:
        return "other";
    }
}

// The worker's signals in order, and whether finished() came last.
struct Examination {
    std::vector<Result> results;
    int finished = 0;
    int afterFinished = 0;

    void record(const QString& kind, int progress, const QString& path)
    {
        afterFinished += finished;
        results.push_back({kind, progress, path});
    }

    QStringList kinds() const
    {
        QStringList list;
        for (const Result& result : results)
            list << result.kind;
        return list;
    }
};

void listen(BatchProcessImagesValidateWorker& worker, Examination& examination)
{
    QObject::connect(&worker, &BatchProcessImagesValidateWorker::fileValidated,
                     [&examination](int progress, const QString& path, ResourceEngine::Format format) {
                         examination.record(kindName(format), progress, path);
                     });
    QObject::connect(&worker, &BatchProcessImagesValidateWorker::fileNotAvailable,
                     [&examination](int progress, const QString& path) {
                         examination.record("unavailable", progress, path);
                     });
    QObject::connect(&worker, &BatchProcessImagesValidateWorker::fileUnsupportedStandardImage,
                     [&examination](int progress, const QString& path) {
                         examination.record("no Image Open", progress, path);
                     });
    QObject::connect(&worker, &BatchProcessImagesValidateWorker::fileUnsupportedRawImage,
                     [&examination](int progress, const QString& path) {
                         examination.record("no Raw Image Open", progress, path);
                     });
    QObject::connect(&worker, &BatchProcessImagesValidateWorker::finished,
                     [&examination] { ++examination.finished; });
}

// Runs the worker on this thread, as its own thread would.
Examination examine(const QStringList& files, bool standard = true, bool raw = true,
                    const QString& rawCheckProgram = QString(),
                    const RawFileCheck::Clock& clock = RawFileCheck::steadyClock)
{
    BatchProcessImagesValidateWorker worker(files, standard, raw);
    if (!rawCheckProgram.isEmpty())
        worker.setRawCheckProgram(rawCheckProgram, clock);
    Examination examination;
    listen(worker, examination);
    worker.process();
    return examination;
}

QString inRoot(const QString& name) { return temporaryRoot() + QLatin1Char('/') + name; }

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = inRoot(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QString convert(const QString& name, const QStringList& arguments)
{
    const QString tool = Fixtures::toolPath(QStringLiteral("convert"));
    const QString path = inRoot(name);
    if (tool.isEmpty() || !Fixtures::run(tool, arguments + QStringList{path}))
        return QString();
    return path;
}

// A TIFF written by our own exporter, as a batch or an export leaves it.
QString exportedTIFF(const QString& name, std::uint32_t bitDepth, std::uint32_t colorType, std::uint32_t compression)
{
    ResourceEngine::ExportTIFFSettings settings;
    settings.colorProfile = NoneColorProfileHash;
    settings.bitDepth = bitDepth;
    settings.colorType = colorType;
    settings.compression = compression;
    const QString path = inRoot(name);
    return ResourceEngine::ExportTIFF(path, VelloraTest::NoiseImage(48, 32, 7), settings, nullptr, nullptr) ? path
                                                                                                          : QString();
}

TEST(BatchValidation, KnowsEachKindByItsFirstBytesOrByLibRaw)
{
    const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a");
    VelloraTest::DngOptions dng;
    const QByteArray dngBytes = [&] {
        const std::vector<unsigned char> bytes = VelloraTest::MakeDng(dng);
        return QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    }();
    ASSERT_FALSE(dngBytes.isEmpty());
    const struct {
        QString path;
        const char* kind;
    } cases[] = {
        {writeFile("seven.png", png.left(7)), "unavailable"},
        {writeFile("empty.png", QByteArray()), "unavailable"},
        {writeFile("nine.png", png + 'x'), "PNG"},
        {writeFile("e0.jpg", QByteArray::fromHex("ffd8ffe000104a46")), "JPEG"},
        {writeFile("e1.jpg", QByteArray::fromHex("ffd8ffe100000000")), "JPEG"},
        {writeFile("e2.jpg", QByteArray::fromHex("ffd8ffe200000000")), "JPEG"},
        {writeFile("db.jpg", QByteArray::fromHex("ffd8ffdb00000000")), "JPEG"},
        // Whatever marker comes first: APP12-14, a comment, Huffman tables, fill.
        {writeFile("ec.jpg", QByteArray::fromHex("ffd8ffec00000000")), "JPEG"},
        {writeFile("ed.jpg", QByteArray::fromHex("ffd8ffed00000000")), "JPEG"},
        {writeFile("ee.jpg", QByteArray::fromHex("ffd8ffee00000000") + QByteArray(64, '\0')), "JPEG"},
        {writeFile("fe.jpg", QByteArray::fromHex("ffd8fffe00000000")), "JPEG"},
        {writeFile("c4.jpg", QByteArray::fromHex("ffd8ffc400000000")), "JPEG"},
        {writeFile("fill.jpg", QByteArray::fromHex("ffd8ffffe0000000")), "JPEG"},
        // No marker after the start of image.
        {writeFile("stuffed.jpg", QByteArray::fromHex("ffd8ff0000000000") + QByteArray(64, '\0')), "unavailable"},
        {writeFile("no-ff.jpg", QByteArray::fromHex("ffd8e0ff00000000") + QByteArray(64, '\0')), "unavailable"},
        {writeFile("text.tif", "Some words that are no picture at all.\n"), "unavailable"},
        {writeFile("bare-little.tif", QByteArray::fromHex("49492a0008000000")), "TIFF"},
        {writeFile("bare-big.tif", QByteArray::fromHex("4d4d002a00000008")), "TIFF"},
        {writeFile("camera.dng", dngBytes), "RAW"},
        {writeFile("camera.png", dngBytes), "RAW"}, // by its bytes, not its name
        {inRoot("missing.png"), "unavailable"},
        {temporaryRoot(), "unavailable"}, // a directory
        {QStringLiteral("/dev/zero"), "unavailable"},
        {QString(), "unavailable"},
        {inRoot("nul") + QChar(0) + "camera.dng", "unavailable"},
    };
    QStringList files;
    QStringList expected;
    for (const auto& c : cases) {
        files << c.path;
        expected << c.kind;
    }
    const Examination examination = examine(files);
    EXPECT_EQ(examination.kinds(), expected);
    EXPECT_EQ(examination.finished, 1);
    EXPECT_EQ(examination.afterFinished, 0);
}

// Pictures as other programs and our own exporter write them. LibRaw opens
// plain TIFFs that name a camera it knows (a thermal camera's grey picture,
// our export of it); the store's rule leaves them to the TIFF reader, and so
// does validation, while a sensor mosaic in a TIFF stays RAW.
TEST(BatchValidation, PicturesOfRealWritersKeepTheirKind)
{
    REQUIRE_TOOL(convertTool, "convert");
    REQUIRE_TOOL(tiffcp, "tiffcp");
    REQUIRE_TOOL(exiftool, "exiftool");
    const QString magickTIFF = convert("magick.tif", {"-size", "40x30", "gradient:red-blue", "-depth", "16"});
    const QString compressed = inRoot("deflate.tif");
    ASSERT_TRUE(Fixtures::run(tiffcp, {"-c", "zip", magickTIFF, compressed}));
    const QString thermal = convert("thermal.tif", {"-size", "64x48", "gradient:black-white", "-colorspace", "Gray",
                                                     "-depth", "16", "-compress", "none"});
    const QString thermalExport = exportedTIFF("thermal-export.tif", 1, 0, 0);
    for (const QString& camera : {thermal, thermalExport})
        ASSERT_TRUE(Fixtures::run(exiftool, {"-q", "-overwrite_original", "-Make=FLIR Systems AB",
                                             "-Model=Thermal Test", camera}));
    const QString mosaic = inRoot("mosaic.tif");
    ASSERT_TRUE(VelloraTest::WriteDngFile(mosaic, VelloraTest::DngOptions()));
    ASSERT_TRUE(Fixtures::run(exiftool, {"-q", "-overwrite_original", "-DNGVersion=", "-DNGBackwardVersion=", mosaic}));
    const struct {
        QString path;
        const char* kind;
    } cases[] = {
        {convert("magick.png", {"-size", "40x30", "gradient:red-blue"}), "PNG"},
        {convert("magick.jpg", {"-size", "40x30", "gradient:red-blue"}), "JPEG"},
        {magickTIFF, "TIFF"},
        {compressed, "TIFF"},
        {convert("grey.tif", {"-size", "40x30", "gradient:", "-depth", "16", "-colorspace", "Gray"}), "TIFF"},
        {exportedTIFF("ours-16.tif", 1, 0, 0), "TIFF"},
        {exportedTIFF("ours-16-alpha.tif", 1, 1, 1), "TIFF"},
        {exportedTIFF("ours-8.tif", 0, 0, 2), "TIFF"},
        {exportedTIFF("ours-8-alpha.tif", 0, 1, 3), "TIFF"},
        {thermal, "TIFF"},
        {thermalExport, "TIFF"},
        {mosaic, "RAW"},
    };
    QStringList files;
    QStringList expected;
    for (const auto& c : cases) {
        ASSERT_FALSE(c.path.isEmpty());
        files << c.path;
        expected << c.kind;
    }
    EXPECT_EQ(examine(files).kinds(), expected);
}

// Real JPEGs whose first segment is not JFIF, EXIF or tables: ImageMagick's
// CMYK (Adobe APP14), exiftool's IPTC (APP13) and comment, and ImageMagick's
// picture with a Ducky segment (APP12) or its Huffman tables spliced in
// first. The image reader reads each, so validation takes each as JPEG.
TEST(BatchValidation, JPEGsStartingWithAnyMarkerAreJPEGs)
{
    REQUIRE_TOOL(convertTool, "convert");
    REQUIRE_TOOL(exiftool, "exiftool");
    const QString plain = convert("plain.jpg", {"-size", "40x30", "gradient:red-blue"});
    ASSERT_FALSE(plain.isEmpty());
    const auto edited = [&](const QString& name, const QStringList& arguments) {
        const QString path = inRoot(name);
        QFile::copy(plain, path);
        return Fixtures::run(exiftool, QStringList{"-q", "-overwrite_original", "-JFIF:all="} + arguments + QStringList{path})
            ? path
            : QString();
    };
    const Fixtures::Bytes bytes = VelloraTest::ReadFileBytes(plain);
    Fixtures::Segment tables;
    for (const Fixtures::Segment& segment : Fixtures::jpegSegments(bytes))
        if (segment.code == 0xC4 && tables.code == 0)
            tables = segment;
    ASSERT_EQ(tables.code, 0xC4u);
    const auto spliced = [&](const QString& name, const Fixtures::Segment& first) {
        const Fixtures::Bytes out = Fixtures::insertJPEGSegments(bytes, {first});
        return writeFile(name, QByteArray(reinterpret_cast<const char*>(out.data()), int(out.size())));
    };
    const struct {
        QString path;
        unsigned char marker;
    } cases[] = {
        // CMYK with its profile, which the reader needs to convert it.
        {convert("cmyk.jpg", {"-size", "40x30", "gradient:red-blue", "-colorspace", "CMYK", "-profile",
                              "/usr/share/color/icc/ghostscript/default_cmyk.icc"}),
         0xEE},
        {edited("iptc.jpg", {"-IPTC:Keywords=batch"}), 0xED},
        {edited("comment.jpg", {"-Comment=a comment first"}), 0xFE},
        {spliced("ducky.jpg", {0xEC, {'D', 'u', 'c', 'k', 'y', 0, 1, 0, 4, 0, 0, 0, 60, 0, 0}}), 0xEC},
        {spliced("tables.jpg", tables), 0xC4},
    };
    QStringList files;
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_FALSE(c.path.isEmpty());
        const Fixtures::Bytes file = VelloraTest::ReadFileBytes(c.path);
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(file[3], c.marker);
        Vellora::Image image;
        EXPECT_TRUE(ResourceEngine::ReadJPEG(Fixtures::recordOf(file), image, nullptr, EmbeddedColorProfileHash));
        EXPECT_EQ(image.width, 40u);
        files << c.path;
        expected << "JPEG";
    }
    EXPECT_EQ(examine(files).kinds(), expected);
}

TEST(BatchValidation, KindsWithoutTheirNodeAreRefused)
{
    VelloraTest::DngOptions options;
    const QString dng = inRoot("camera.dng");
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, options));
    const QString png = writeFile("a.png", QByteArray::fromHex("89504e470d0a1a0a00"));
    const QString tiff = writeFile("a.tif", QByteArray::fromHex("49492a0008000000"));
    const QString text = writeFile("a.txt", "no picture here");
    const QStringList files = {png, dng, tiff, text};

    EXPECT_EQ(examine(files, true, false).kinds(),
              (QStringList{"PNG", "no Raw Image Open", "TIFF", "unavailable"}));
    EXPECT_EQ(examine(files, false, true).kinds(),
              (QStringList{"no Image Open", "RAW", "no Image Open", "unavailable"}));
    EXPECT_EQ(examine(files, false, false).kinds(),
              (QStringList{"no Image Open", "no Raw Image Open", "no Image Open", "unavailable"}));
}

// The share of files before each one, in single precision.
TEST(BatchValidation, ProgressIsTheShareOfFilesBefore)
{
    const QString png = writeFile("a.png", QByteArray::fromHex("89504e470d0a1a0a"));
    const struct {
        int count;
        std::vector<int> expected;
    } cases[] = {
        {10, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {3, {0, 33, 66}},
        {1, {0}},
        {100, [] {
             std::vector<int> values;
             for (int i = 0; i < 100; ++i)
                 values.push_back(i == 53 ? 52 : i == 59 ? 58 : i);
             return values;
         }()},
    };
    for (const auto& c : cases) {
        const Examination examination = examine(QVector<QString>(c.count, png).toList());
        std::vector<int> progress;
        for (const Result& result : examination.results)
            progress.push_back(result.progress);
        EXPECT_EQ(progress, c.expected) << c.count << " files";
    }
    const Examination none = examine({});
    EXPECT_TRUE(none.results.empty());
    EXPECT_EQ(none.finished, 1);
}

// Opened without waiting, only regular files count: nothing here may block
// (a FIFO without a writer would hold a blocking open for ever).
TEST(BatchValidation, FilesThatWouldBlockAreUnavailableAtOnce)
{
    const QString fifo = inRoot("pipe.png");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString socketPath = inRoot("socket.png");
    const VelloraTest::SocketFile socket(socketPath);
    ASSERT_TRUE(socket.bound()) << socket.why().toStdString();
    const QString after = writeFile("after.png", QByteArray::fromHex("89504e470d0a1a0a"));

    const Examination examination = examine({fifo, socketPath, QStringLiteral("/dev/null"), after});
    EXPECT_EQ(examination.kinds(), (QStringList{"unavailable", "unavailable", "unavailable", "PNG"}));
}

// Root reads any file: this process gives root up first.
TEST(BatchValidation, UnreadableFilesAreUnavailable)
{
    const QString locked = writeFile("locked.png", QByteArray::fromHex("89504e470d0a1a0a"));
    const QString open = writeFile("open.png", QByteArray::fromHex("89504e470d0a1a0a"));
    QString why;
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    EXPECT_EQ(examine({locked, open}).kinds(), (QStringList{"unavailable", "PNG"}));
}

// A stop word set from the first result: no file after it is examined.
TEST(BatchValidation, AStopEndsBeforeTheNextFile)
{
    const QString png = writeFile("a.png", QByteArray::fromHex("89504e470d0a1a0a"));
    Vellora::ThreadedOperationStatus stop{0};
    BatchProcessImagesValidateWorker worker({png, png, png}, true, true, &stop);
    Examination examination;
    listen(worker, examination);
    QObject::connect(&worker, &BatchProcessImagesValidateWorker::fileValidated, [&stop] { stop.store(1); });
    worker.process();
    EXPECT_EQ(examination.kinds(), QStringList{"PNG"});
    EXPECT_EQ(examination.finished, 1);
}

// A RAW check program of the test's own: it crashes on files named "crash",
// stalls on "stall" (after a line in `stalls`), babbles on "babble", calls
// "raw" files RAW and everything else not, and notes each start in `log`.
QString fakeRawCheck(const QString& log, const QString& stalls)
{
    const QString path = inRoot("fake-rawcheck");
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    script.write(QStringLiteral("#!/bin/bash\n"
                                "echo start >> '%1'\n"
                                "while IFS= read -r -d '' path; do\n"
                                "  case \"$path\" in\n"
                                "    *crash*) kill -KILL $$ ;;\n"
                                "    *stall*) echo stalled >> '%2'; exec sleep 600 ;;\n"
                                "    *babble*) echo maybe ;;\n"
                                "    *raw*) echo raw ;;\n"
                                "    *) echo no ;;\n"
                                "  esac\n"
                                "done\n")
                     .arg(log, stalls)
                     .toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

TEST(BatchValidation, ARawCheckThatDiesOrStallsIsRestarted)
{
    const QString log = inRoot("starts.log");
    const QString stalls = inRoot("stalls.log");
    const QString program = fakeRawCheck(log, stalls);
    ASSERT_FALSE(program.isEmpty());
    // Time passes for the check only as the program says it stalled: each
    // stall carries the clock past the bound, and nothing else moves it, so a
    // slow answer is never taken for a stall.
    const RawFileCheck::Clock clock = [stalls] {
        QFile said(stalls);
        const qint64 count = said.open(QIODevice::ReadOnly) ? said.readAll().count('\n') : 0;
        return count * (RawFileCheck::DefaultTimeoutMilliseconds + 1);
    };
    const QByteArray text = "eight or more bytes of no known kind";
    const QByteArray tiff = QByteArray::fromHex("49492a0008000000");
    const QStringList files = {
        writeFile("1-raw", text),    writeFile("2-crash", text),  writeFile("3.tif", tiff),
        writeFile("4-stall", tiff),  writeFile("5-raw", text),    writeFile("6-babble", tiff),
        writeFile("7.tif", tiff),    writeFile("8-crash", tiff),
    };
    const Examination examination = examine(files, true, true, program, clock);
    EXPECT_EQ(examination.kinds(), (QStringList{"RAW", "unavailable", "TIFF", "unavailable", "RAW", "unavailable",
                                                "TIFF", "unavailable"}));
    // Started for the first file and after each of the first three failures;
    // nothing follows the last one.
    QFile starts(log);
    ASSERT_TRUE(starts.open(QIODevice::ReadOnly));
    EXPECT_EQ(starts.readAll(), QByteArray("start\n").repeated(4));
    EXPECT_EQ(clock(), RawFileCheck::DefaultTimeoutMilliseconds + 1) << "one stall";
}

// Without the program nothing can be asked: a file that needs LibRaw's word
// is unavailable, and the reason goes to standard output once.
TEST(BatchValidation, AMissingRawCheckLeavesOnlySignatures)
{
    const QString png = writeFile("a.png", QByteArray::fromHex("89504e470d0a1a0a"));
    const QString tiff = writeFile("a.tif", QByteArray::fromHex("49492a0008000000"));
    VelloraTest::StandardOutputCapture output;
    const Examination examination = examine({tiff, png, tiff}, true, true, inRoot("no-such-program"));
    const QByteArray lines = output.finish();
    EXPECT_EQ(examination.kinds(), (QStringList{"unavailable", "PNG", "unavailable"}));
    EXPECT_EQ(lines.count("Could not start the RAW file check"), 1) << lines.toStdString();
}

TEST(BatchValidation, RawCheckAnswersAreReadStrictly)
{
    using Answer = RawFileCheck::Answer;
    const struct {
        QByteArray line;
        Answer answer;
    } cases[] = {
        {"raw", Answer::Raw}, {"no", Answer::NotRaw},   {"", Answer::Failed},
        {"RAW", Answer::Failed}, {"raw ", Answer::Failed}, {"yes", Answer::Failed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RawFileCheck::parseAnswer(c.line), c.answer) << c.line.toStdString();
}

} // namespace
