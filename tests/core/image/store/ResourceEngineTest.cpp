// The resource store: its table, ids and file loading; adding with validation,
// decoding with the cache, image buffers, removal with embedded profiles, sizes
// and manual edits.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <lcms2.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <thread>

#include "core/image/RunTimeStatistics.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/RawDecoding.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DngWriter.h"
#include "tests/support/Privileges.h"
#include "tests/support/SocketFile.h"
#include "tests/support/StandardOutputCapture.h"
#include "tests/support/TestEnvironment.h"

using Vellora::ColorManager;
using Bytes = std::vector<unsigned char>;

// Each test case runs in its own process, so every case starts with a fresh store.
struct ResourceEngineTestAccess {
    // Returned by value, so the caller holds a snapshot that later adds and removals do not
    // change. StoppedAddStoresNothing relies on this when it compares the list taken before the
    // refused adds with the list after them.
    static std::vector<ColorProfileHash> embeddedHashes() { return ResourceEngine::Get()->embeddedProfileHashes; }
    // Uses find rather than operator[], which would insert a null record for an unknown id and
    // change the table being examined. The shared pointer keeps the record alive for the caller
    // after its resource is removed, so tests can still read it. No lock is taken here, so no
    // other thread may edit the table during the call.
    static std::shared_ptr<ResourceEngine::ImageInfo> record(Vellora::ResourceId id)
    {
        auto& resources = ResourceEngine::Get()->resources;
        const auto found = resources.find(id.value);
        return found == resources.end() ? nullptr : found->second;
    }
    // Looks the id up in the cache without asking for a decode. A check through CopyImage would
    // fill the entry it was meant to find missing.
    static bool cached(Vellora::ResourceId id) { return ResourceEngine::Get()->cache.count(id.value) != 0; }
    // Hands out a reference, so a test can both read the counter and set it, for instance to the
    // last 32-bit value to reach the wrap within a few calls.
    static std::uint32_t& nextId() { return ResourceEngine::Get()->nextId; }
    // Takes an id but stores no record under it; callers here follow it with store().
    static bool createId(Vellora::ResourceId& id) { return ResourceEngine::Get()->CreateId(id); }
    // Puts the record straight into the table, replacing what the id held before. No bytes are
    // validated and no profile is registered on this path, so the record is exactly what the test
    // built.
    static void store(Vellora::ResourceId id, std::shared_ptr<ResourceEngine::ImageInfo> record)
    {
        ResourceEngine::Get()->resources[id.value] = std::move(record);
    }
    // Erases the table entry alone. RemoveResource, by contrast, also lets go of the embedded
    // profile, so this shortcut suits records that have none.
    static void remove(Vellora::ResourceId id) { ResourceEngine::Get()->resources.erase(id.value); }
    // Reaches the loader without adding anything, so its effect on the record passed in can be
    // checked alone, including that a refusal leaves the record's bytes as they were.
    static bool load(const std::string& path, std::shared_ptr<ResourceEngine::ImageInfo>& record)
    {
        return ResourceEngine::LoadDataFromFile(path, record);
    }
};

namespace {

// Adds an empty record under a freshly created id, as adding a resource does.
Vellora::ResourceId addEmptyRecord()
{
    // EXPECT is used because the function returns a value, and the ASSERT macros work only in
    // functions returning void. If no id can be made, the failure is recorded and the record still
    // lands under the default id.
    Vellora::ResourceId id;
    EXPECT_TRUE(ResourceEngineTestAccess::createId(id));
    ResourceEngineTestAccess::store(id, std::make_shared<ResourceEngine::ImageInfo>());
    return id;
}

ResourceEngine* store()
{
    return ResourceEngine::Get();
}

// Red rises along x, green along y and blue along the diagonal, so swapped axes, shifted rows or
// mixed channels show up in a comparison. Samples wrap at 16 bits: x = 41 gives 41 * 1601 = 65641,
// stored as 105. The seed moves red by 97 and green by 13 a step and leaves blue alone; pixel (0,
// 0) is (0, 0, 0) for seed 0 and (97, 13, 0) for seed 1.
Vellora::Image pattern(unsigned int width, unsigned int height, unsigned int seed = 0)
{
    Vellora::Image image(width, height);
    for (unsigned int y = 0; y < height; ++y)
        for (unsigned int x = 0; x < width; ++x) {
            // The offset is added to a pointer to 16-bit samples, so it counts samples rather than
            // bytes. Going through pixelOffset keeps this loop free of any assumption about how
            // rows are laid out.
            unsigned short* p = image.data + image.pixelOffset(x, y);
            p[0] = (unsigned short)((x * 1601 + seed * 97) & 0xffff);
            p[1] = (unsigned short)((y * 2311 + seed * 13) & 0xffff);
            p[2] = (unsigned short)(((x + y) * 907) & 0xffff);
            p[3] = 65535;
        }
    // Tags the picture as sRGB without converting a sample. Several cases depend on this tag,
    // comparing it with the hash a stored or decoded picture reports.
    image.colorProfileHash = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    return image;
}

// Chooses the encoder in encode(). It is kept apart from ResourceEngine::Format because that one
// also names RAW files and image buffers, which encode() cannot write.
enum class Kind { PNG, JPEG, TIFF };

// A real file of the image, written by our own encoders; `profile` is the
// registered profile to convert to and embed (NoneColorProfileHash for none).
Bytes encode(Kind kind, const Vellora::Image& image, const ColorProfileHash& profile = NoneColorProfileHash)
{
    // The same path serves each call, so a call overwrites the file of the one before. That works
    // because the bytes are read back before returning; two threads must not encode at once. The
    // neutral suffix gives no hint of the format.
    const QString path = QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("encoded.bin"));
    bool ok = false;
    if (kind == Kind::PNG) {
        ResourceEngine::ExportPNGSettings settings;
        settings.colorProfile = profile;
        settings.bitDepth = 1;
        ok = ResourceEngine::ExportPNG(path, image, settings, nullptr, nullptr);
    } else if (kind == Kind::JPEG) {
        ResourceEngine::ExportJPEGSettings settings;
        settings.colorProfile = profile;
        ok = ResourceEngine::ExportJPEG(path, image, settings, nullptr, nullptr);
    } else {
        ResourceEngine::ExportTIFFSettings settings;
        settings.colorProfile = profile;
        settings.bitDepth = 1;
        ok = ResourceEngine::ExportTIFF(path, image, settings, nullptr, nullptr);
    }
    // A failed export is recorded but does not stop the caller, which goes on with whatever could
    // be read back. Cases that depend on the bytes therefore assert that they are not empty.
    EXPECT_TRUE(ok);
    return VelloraTest::ReadFileBytes(path);
}

// For adds that are expected to succeed. A refusal is recorded as a failure and the default id is
// returned, so later lookups in the same case are likely to fail as well; the first message is the
// one to read.
Vellora::ResourceId add(ResourceEngine::Format format, const Bytes& bytes)
{
    Vellora::ResourceId id;
    EXPECT_TRUE(store()->AddImageByData(format, bytes, "pasted", id));
    return id;
}

// A profile counts as registered when the colour manager returns bytes for its hash. The type it
// was registered under (System, User or Embedded) makes no difference to this answer.
bool registered(const ColorProfileHash& hash)
{
    return !ColorManager::copyColorProfileDataByHash(hash).empty();
}

// Dimensions are compared first, so memcmp reads a.byteSize bytes from two pictures of the same
// size. Empty pictures skip memcmp, which must not be given null pointers even for a length of 0.
// The colour profile is not compared, so callers that care about it check the hash separately.
bool samePixels(const Vellora::Image& a, const Vellora::Image& b)
{
    return a.width == b.width && a.height == b.height
        && (a.byteSize == 0 || std::memcmp(a.data, b.data, a.byteSize) == 0);
}

// The Adobe RGB fixture registered the way the store registers file profiles:
// through a Little CMS handle, so the hash is that of the re-serialised bytes.
struct AdobeProfile {
    Bytes bytes;
    ColorProfileHash hash = {};
};

} // namespace

// ---- Adding ----------------------------------------------------------------------

TEST(ResourceEngine, GetReturnsOneStore)
{
    EXPECT_NE(ResourceEngine::Get(), nullptr);
    EXPECT_EQ(ResourceEngine::Get(), ResourceEngine::Get());
}

// Ids 1 and 2 are handed out, 1 is erased, and the next id is 3 rather than 1. An id that someone
// still holds after a removal therefore does not start to name a newer resource straight away.
TEST(ResourceEngine, IdsRiseFromOneAndAreNotReused)
{
    EXPECT_EQ(addEmptyRecord(), Vellora::ResourceId(1u));
    EXPECT_EQ(addEmptyRecord(), Vellora::ResourceId(2u));
    ResourceEngineTestAccess::remove(Vellora::ResourceId(1));
    EXPECT_EQ(addEmptyRecord(), Vellora::ResourceId(3u));
}

// Ids 1 and 2 are occupied first, so that the search after the wrap has something to step over.
TEST(ResourceEngine, IdCounterWrapsPastZeroAndSkipsIdsInUse)
{
    EXPECT_EQ(addEmptyRecord(), Vellora::ResourceId(1u));
    EXPECT_EQ(addEmptyRecord(), Vellora::ResourceId(2u));
    // 4294967295 is the largest 32-bit value. It is still handed out, then the unsigned counter
    // wraps to 0. The next search passes over 0, which is no valid id, and over 1 and 2, which
    // have records, and stops at 3.
    ResourceEngineTestAccess::nextId() = 4294967295u;
    EXPECT_EQ(addEmptyRecord(), Vellora::ResourceId(4294967295u));
    // 0 is never handed out, and 1 and 2 are in use.
    EXPECT_EQ(addEmptyRecord(), Vellora::ResourceId(3u));

    // Starting at 0 repeats the search with one more id taken: 0 is skipped, 1, 2 and 3 are in
    // use, so 4 comes out.
    ResourceEngineTestAccess::nextId() = 0;
    EXPECT_EQ(addEmptyRecord(), Vellora::ResourceId(4u));
}

TEST(ResourceEngine, CopyData)
{
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    record->path = "/photos/a.jpg";
    record->data = {1, 2, 3};
    record->format = ResourceEngine::JPEGFile;
    Vellora::ResourceId id;
    ASSERT_TRUE(ResourceEngineTestAccess::createId(id));
    ResourceEngineTestAccess::store(id, record);

    // The three outputs begin with values the record does not have, so a lookup that writes to
    // them before it fails is noticed. The successful call afterwards must replace all three; in
    // particular the {9} gives way to the record's bytes instead of being extended.
    ResourceEngine::Format format = ResourceEngine::RawFile;
    std::vector<unsigned char> data = {9};
    std::string path = "untouched";
    // One past the only id in the table, so it is sure to be unknown.
    EXPECT_FALSE(ResourceEngine::Get()->CopyData(Vellora::ResourceId(id.value + 1), format, data, path));
    EXPECT_EQ(format, ResourceEngine::RawFile);
    EXPECT_EQ(data, std::vector<unsigned char>{9});
    EXPECT_EQ(path, "untouched");

    EXPECT_TRUE(ResourceEngine::Get()->CopyData(id, format, data, path));
    EXPECT_EQ(format, ResourceEngine::JPEGFile);
    EXPECT_EQ(data, record->data);
    EXPECT_EQ(path, "/photos/a.jpg");
}

TEST(ResourceEngine, NewRecordIsEmpty)
{
    // Value initialisation matters here because project loading fills in path, bytes and format
    // and nothing else. Whatever remains has to read as "not known yet": null pointers for
    // picture, profile and tone curve, and a size of 0.
    const ResourceEngine::ImageInfo record;
    EXPECT_TRUE(record.path.empty());
    EXPECT_TRUE(record.data.empty());
    EXPECT_FALSE(record.image);
    EXPECT_FALSE(record.embeddedProfileHash);
    EXPECT_EQ(record.format, ResourceEngine::PNGFile);
    EXPECT_EQ(record.info.width, 0u);
    EXPECT_FALSE(record.info.raw);
    EXPECT_EQ(record.info.preMultipliers[0], 0.0f);
    EXPECT_FALSE(record.info.toneCurve);
}

TEST(ResourceEngine, LoadDataFromFileTakesRegularFilesWhole)
{
    const QString root = VelloraTest::temporaryRoot();
    const QString file = root + "/bytes.bin";
    // The pattern i * 13 runs through all 256 byte values before it repeats, since 13 is odd. Zero
    // bytes and line ends are thus among the content, and a loader that treated the file as text
    // or as a C string would return something else.
    QByteArray content(300000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    {
        // The inner scope closes the file, which flushes Qt's buffer, before the loader opens the
        // same path.
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    ASSERT_TRUE(ResourceEngineTestAccess::load(file.toStdString(), record));
    ASSERT_EQ(record->data.size(), std::size_t(content.size()));
    EXPECT_EQ(std::memcmp(record->data.data(), content.constData(), record->data.size()), 0);

    // A FIFO would block the reader, a directory or device has no file bytes.
    const QString fifo = root + "/pipe";
    // Nobody opens the write end of this pipe. A loader that opened it in the ordinary blocking
    // way would wait for a writer, and the case would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const struct {
        const char* name;
        QString path;
    } refused[] = {
        {"missing", root + "/missing.png"},
        {"directory", root},
        {"fifo", fifo},
        {"character device", "/dev/zero"},
    };
    for (const auto& c : refused) {
        auto other = std::make_shared<ResourceEngine::ImageInfo>();
        // The 7 stands for data a record already had. A refused load has to leave it alone, so the
        // caller need not save a copy first. /dev/zero is the row where reading to the end would
        // not finish at all.
        other->data = {7};
        EXPECT_FALSE(ResourceEngineTestAccess::load(c.path.toStdString(), other)) << c.name;
        EXPECT_EQ(other->data, std::vector<unsigned char>{7}) << c.name;
    }
}

TEST(ResourceEngine, ImportOfUnreadableFileFails)
{
    // The picture has a size beforehand, so an importer that resets its output before it finds the
    // file missing would be caught by the width check at the end.
    Vellora::Image image(2, 2);
    const QString missing = VelloraTest::temporaryRoot() + "/none";
    EXPECT_FALSE(ResourceEngine::ImportPNG(missing, image));
    EXPECT_FALSE(ResourceEngine::ImportJPEG(missing, image));
    EXPECT_FALSE(ResourceEngine::ImportTIFF(missing, image));
    EXPECT_EQ(image.width, 2u);
}

TEST(ResourceStoreAdd, ByDataDetectsTheFormatOrRefuses)
{
    const Vellora::Image image = pattern(24, 16);
    const Bytes png = encode(Kind::PNG, image);
    const Bytes jpeg = encode(Kind::JPEG, image);
    const Bytes tiff = encode(Kind::TIFF, image);
    VelloraTest::DngOptions dngOptions;
    const Bytes dng = VelloraTest::MakeDng(dngOptions);
    const Bytes text = {'h', 'e', 'l', 'l', 'o', '\n'};
    ASSERT_FALSE(png.empty() || jpeg.empty() || tiff.empty() || dng.empty());

    // The rows fall into two groups. Among PNG, JPEG and TIFF the given format is merely a hint,
    // and the bytes decide: a JPEG announced as PNG is stored as JPEG. A claim of RAW or of an
    // image buffer is not corrected, so PNG bytes given as either are refused.
    struct Case {
        const char* name;
        // Kept as a plain number so that a value outside the enumeration, such as 17, can be
        // passed through the cast below.
        std::uint32_t given;
        // A reference, so no file is copied into the table. The empty row binds a temporary; brace
        // initialisation of an aggregate extends its life to that of the array.
        const Bytes& bytes;
        bool stored;
        ResourceEngine::Format detected;
        unsigned int width, height;
    } cases[] = {
        {"png as png", 0, png, true, ResourceEngine::PNGFile, 24, 16},
        {"jpeg given as png", 0, jpeg, true, ResourceEngine::JPEGFile, 24, 16},
        {"tiff given as jpeg", 1, tiff, true, ResourceEngine::TIFFFile, 24, 16},
        {"png given as an unknown format", 17, png, true, ResourceEngine::PNGFile, 24, 16},
        {"dng as raw", 3, dng, true, ResourceEngine::RawFile, 64, 48},
        {"png given as raw", 3, png, false, ResourceEngine::PNGFile, 0, 0},
        {"image buffer format", 4, png, false, ResourceEngine::PNGFile, 0, 0},
        {"text", 0, text, false, ResourceEngine::PNGFile, 0, 0},
        {"nothing", 2, Bytes(), false, ResourceEngine::PNGFile, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 777 is a value the store would not give out here, as its ids start at 1. Finding it
        // unchanged after a refusal shows that the output id is written on success alone.
        Vellora::ResourceId id(777);
        const bool ok = store()->AddImageByData(ResourceEngine::Format(c.given), c.bytes, "file", id);
        ASSERT_EQ(ok, c.stored);
        if (!ok) {
            EXPECT_EQ(id, Vellora::ResourceId(777u));
            continue;
        }
        // Begins as a format that none of the accepted rows expects, so the comparison below
        // cannot pass on a value CopyData failed to set.
        ResourceEngine::Format format = ResourceEngine::ImageBuffer;
        Bytes data;
        std::string path;
        ASSERT_TRUE(store()->CopyData(id, format, data, path));
        EXPECT_EQ(format, c.detected);
        EXPECT_EQ(data, c.bytes);
        EXPECT_EQ(path, "file");
        Vellora::ImageInfo info;
        ASSERT_TRUE(store()->CopyImageInfo(id, info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.raw, c.detected == ResourceEngine::RawFile);
    }
    // Failed adds store nothing: ids 1 to 5 are the five accepted ones.
    EXPECT_EQ(ResourceEngineTestAccess::nextId(), 6u);
}

TEST(ResourceStoreAdd, FromFiles)
{
    const QDir root(VelloraTest::temporaryRoot());
    // The name holds a blank and a letter outside ASCII, which makes the path's encoding matter:
    // it goes in as UTF-8 and has to come back from the record as the same UTF-8.
    const QString png = root.filePath(QStringLiteral("picture ü.png"));
    const QString text = root.filePath(QStringLiteral("notes.txt"));
    const QString dng = root.filePath(QStringLiteral("camera.dng"));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(png, encode(Kind::PNG, pattern(8, 6))));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(text, {'n', 'o', 't', 'e', 's'}));
    VelloraTest::DngOptions options;
    // Orientation 6 is a quarter turn, so width and height change places: the sensor's 64 x 48
    // becomes the 48 x 64 expected of the summary further down.
    options.orientation = 6;
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, options));

    // Four refused adds share this id. They cover a file that is no image, one that does not
    // exist, a RAW file given to the ordinary add and a PNG given to the RAW add. The two adds do
    // not stand in for each other; a caller with an unknown file has to try both.
    Vellora::ResourceId id(42);
    EXPECT_FALSE(store()->AddImage(text.toStdString(), id));
    EXPECT_FALSE(store()->AddImage(root.filePath(QStringLiteral("missing.png")).toStdString(), id));
    EXPECT_FALSE(store()->AddImage(dng.toStdString(), id)) << "RAW files go through AddRawImage";
    EXPECT_FALSE(store()->AddRawImage(png.toStdString(), id));
    EXPECT_EQ(id, Vellora::ResourceId(42u));

    ASSERT_TRUE(store()->AddImage(png.toUtf8().toStdString(), id));
    ResourceEngine::Format format = ResourceEngine::ImageBuffer;
    Bytes data;
    std::string path;
    ASSERT_TRUE(store()->CopyData(id, format, data, path));
    EXPECT_EQ(format, ResourceEngine::PNGFile);
    EXPECT_EQ(QString::fromUtf8(path.c_str()), png);

    // The camera turns the picture: the summary is turned with it.
    Vellora::ResourceId raw;
    ASSERT_TRUE(store()->AddRawImage(dng.toStdString(), raw));
    Vellora::ImageInfo info;
    ASSERT_TRUE(store()->CopyImageInfo(raw, info));
    EXPECT_EQ(info.width, 48u);
    EXPECT_EQ(info.height, 64u);
    EXPECT_TRUE(info.raw);
    EXPECT_TRUE(info.cfa);
}

// A stop asked before an add leaves the store as it was: no record, no id
// used, no embedded profile registered; the same files add once it is lifted.
TEST(ResourceStoreAdd, StoppedAddStoresNothing)
{
    const QDir root(VelloraTest::temporaryRoot());
    // Files that embed a profile of their own, which an add would register.
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash = {};
    // Registered under the System type so that the encoders can find the profile by its hash and
    // embed it in the PNG, JPEG and TIFF files.
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::System, &adobeHash));
    const struct {
        const char* name;
        // Read for the three encoded files. The DNG row needs a value to fill the field, but its
        // raw flag sends it to the DNG writer instead.
        Kind kind;
        bool raw;
    } files[] = {
        {"picture.png", Kind::PNG, false},
        {"picture.jpg", Kind::JPEG, false},
        {"picture.tif", Kind::TIFF, false},
        {"camera.dng", Kind::PNG, true},
    };
    for (const auto& file : files) {
        const QString path = root.filePath(QString::fromUtf8(file.name));
        if (file.raw)
            ASSERT_TRUE(VelloraTest::WriteDngFile(path, VelloraTest::DngOptions()));
        else
            ASSERT_TRUE(VelloraTest::WriteFileBytes(path, encode(file.kind, pattern(8, 6), adobeHash)));
    }

    // Taken after the files are written and before the first add, so that anything the encoding
    // did is already included and a difference can come only from the adds.
    const std::vector<ColorProfileHash> embedded = ResourceEngineTestAccess::embeddedHashes();
    const std::uint32_t nextId = ResourceEngineTestAccess::nextId();
    // A status of 1 asks for a stop, and 0 lets the work run on. RunStatus keeps a pointer to it,
    // so the status has to outlive the calls that use it.
    const Vellora::ThreadedOperationStatus stop{1};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = root.filePath(QString::fromUtf8(file.name)).toStdString();
        Vellora::ResourceId id(42);
        EXPECT_FALSE(file.raw ? store()->AddRawImage(path, id, Vellora::RunStatus{&stop})
                              : store()->AddImage(path, id, Vellora::RunStatus{&stop}));
        EXPECT_EQ(id, Vellora::ResourceId(42u));
    }
    EXPECT_EQ(ResourceEngineTestAccess::nextId(), nextId);
    EXPECT_EQ(ResourceEngineTestAccess::embeddedHashes(), embedded);

    // The same files now go in. Without this second pass, the first would also succeed if the
    // files were unreadable for some other reason.
    const Vellora::ThreadedOperationStatus go{0};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const std::string path = root.filePath(QString::fromUtf8(file.name)).toStdString();
        Vellora::ResourceId id;
        EXPECT_TRUE(file.raw ? store()->AddRawImage(path, id, Vellora::RunStatus{&go})
                             : store()->AddImage(path, id, Vellora::RunStatus{&go}));
    }
    // Shows that these files do change the list of embedded profiles, which gives the earlier
    // equality its meaning.
    EXPECT_NE(ResourceEngineTestAccess::embeddedHashes(), embedded);
}

TEST(ResourceStoreAdd, PlainTIFFFromACameraOpensAsTIFFNotAsRAW)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(exiftool, "exiftool");
    // A thermal camera's 16-bit grey picture with the camera's make and model,
    // which LibRaw would take for a sensor mosaic.
    const QDir root(VelloraTest::temporaryRoot());
    const QString thermal = root.filePath(QStringLiteral("thermal.tif"));
    // Uncompressed 16-bit grey samples are the layout a sensor mosaic has too, so pixel format
    // alone cannot tell this picture from camera data.
    ASSERT_TRUE(Fixtures::run(convert, {"-size", "64x48", "gradient:black-white", "-colorspace", "Gray", "-depth", "16",
                                        "-compress", "none", thermal}));
    ASSERT_TRUE(Fixtures::run(exiftool, {"-q", "-overwrite_original", "-Make=FLIR Systems AB",
                                         "-Model=Thermal Test", thermal}));
    // Real camera RAW on TIFF: a DNG, and the same sensor mosaic without the DNG tags.
    const QString dng = root.filePath(QStringLiteral("camera.dng"));
    // Written exactly like the DNG and then stripped of its two version tags. The pair differs in
    // those tags alone, so the result shows that RAW recognition does not depend on them.
    const QString mosaic = root.filePath(QStringLiteral("mosaic.tif"));
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, VelloraTest::DngOptions()));
    ASSERT_TRUE(VelloraTest::WriteDngFile(mosaic, VelloraTest::DngOptions()));
    ASSERT_TRUE(Fixtures::run(exiftool, {"-q", "-overwrite_original", "-DNGVersion=", "-DNGBackwardVersion=", mosaic}));

    const struct {
        const char* name;
        QString path;
        bool raw;
    } cases[] = {
        {"thermal TIFF", thermal, false},
        {"DNG", dng, true},
        {"sensor mosaic in a TIFF without DNG tags", mosaic, true},
    };
    for (const auto& c : cases) {
        Vellora::ResourceId id;
        // For the thermal picture the refusal is the expected answer, and the ordinary add then
        // supplies the id that the checks below use. For the two camera files this call supplies
        // it.
        ASSERT_EQ(store()->AddRawImage(c.path.toStdString(), id), c.raw) << c.name;
        if (!c.raw) {
            ASSERT_TRUE(store()->AddImage(c.path.toStdString(), id)) << c.name;
        }
        ResourceEngine::Format format = ResourceEngine::ImageBuffer;
        Bytes data;
        std::string path;
        ASSERT_TRUE(store()->CopyData(id, format, data, path)) << c.name;
        EXPECT_EQ(format, c.raw ? ResourceEngine::RawFile : ResourceEngine::TIFFFile) << c.name;
        Vellora::ImageInfo info;
        ASSERT_TRUE(store()->CopyImageInfo(id, info)) << c.name;
        EXPECT_EQ(info.width, 64u) << c.name;
        EXPECT_EQ(info.height, 48u) << c.name;
        // The colour filter array flag must agree with the route taken: set for the two mosaics,
        // clear for the grey TIFF, although their dimensions are the same 64 x 48.
        EXPECT_EQ(info.cfa, c.raw) << c.name;
    }
}

TEST(ResourceStoreAdd, CameraRawWhoseDataIsRefusedIsNotOpenedAsItsPreview)
{
    REQUIRE_TOOL(convert, "convert");
    REQUIRE_TOOL(exiftool, "exiftool");
    REQUIRE_TOOL(tiffinfo, "tiffinfo");
    REQUIRE_TOOL(tiffset, "tiffset");
    const QDir root(VelloraTest::temporaryRoot());
    // Camera files as sample collections prune them: a small preview in the
    // first directory (a reduced-resolution image), the sensor strip cut short.
    using Preview = VelloraTest::DngOptions::Preview;
    const QString bitmapPreview = root.filePath(QStringLiteral("bitmap-preview.dng"));
    ASSERT_TRUE(VelloraTest::WriteDngFile(bitmapPreview, VelloraTest::PrunedDngOptions(Preview::Bitmap)));
    const QString jpegPreview = root.filePath(QStringLiteral("jpeg-preview.dng"));
    ASSERT_TRUE(VelloraTest::WriteDngFile(jpegPreview, VelloraTest::PrunedDngOptions(Preview::JPEG)));
    // The same without the DNG tags: a camera maker's own TIFF-based RAW.
    const QString makersRaw = root.filePath(QStringLiteral("makers-raw.tif"));
    // Copied before exiftool touches it, since -overwrite_original edits in place and the first
    // file is still needed with its tags.
    ASSERT_TRUE(QFile::copy(bitmapPreview, makersRaw));
    ASSERT_TRUE(Fixtures::run(exiftool, {"-q", "-m", "-overwrite_original", "-DNGVersion=", "-DNGBackwardVersion=", makersRaw}));
    // Whole camera files with a preview still open as RAW.
    VelloraTest::DngOptions whole;
    // Same preview, but the sensor data is complete. This row shows that the refusal of the others
    // comes from the cut strip and not from having a preview.
    whole.preview = VelloraTest::DngOptions::Preview::Bitmap;
    const QString wholeDng = root.filePath(QStringLiteral("whole.dng"));
    ASSERT_TRUE(VelloraTest::WriteDngFile(wholeDng, whole));
    // An ordinary two-page TIFF whose first page is a reduced-resolution image.
    const QString twoPages = root.filePath(QStringLiteral("two-pages.tif"));
    // The parentheses make a 16 x 12 copy of the 64 x 48 gradient, and -reverse puts the small one
    // first. The file then has the same order of directories as the camera files, preview before
    // picture.
    ASSERT_TRUE(Fixtures::run(convert, {"-size", "64x48", "gradient:red-blue", "(", "+clone", "-resize", "16x12", ")",
                                        "-reverse", twoPages}));
    // Tag 254 is TIFF's subfile type, and 1 marks a reduced-resolution image. Setting it in
    // directory 0 makes this ordinary file look as much like a camera file as its first directory
    // allows.
    ASSERT_TRUE(Fixtures::run(tiffset, {"-d", "0", "-s", "254", "1", twoPages}));

    // The two flags are independent answers. Both false means that neither add takes the file,
    // which is the point of the three pruned rows: the preview would decode, but opening it would
    // pass off a tiny picture as the photograph.
    const struct {
        const char* name;
        QString path;
        bool raw;      // AddRawImage takes it
        bool ordinary; // AddImage takes it
    } cases[] = {
        {"pruned DNG, bitmap preview", bitmapPreview, false, false},
        {"pruned DNG, JPEG preview", jpegPreview, false, false},
        {"pruned maker's RAW on TIFF", makersRaw, false, false},
        {"whole DNG with a preview", wholeDng, true, false},
        {"ordinary TIFF, reduced first page", twoPages, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first directory really is the reduced-resolution one.
        QByteArray listing;
        ASSERT_TRUE(Fixtures::run(tiffinfo, {c.path}, &listing));
        // tiffinfo prints the directories in file order, so the first match belongs to the first
        // directory. The slice runs to the end of that line, which leaves out any subfile type
        // printed for later directories.
        const int firstType = listing.indexOf("Subfile Type:");
        EXPECT_EQ(listing.mid(firstType, listing.indexOf('\n', firstType) - firstType),
                  "Subfile Type: reduced-resolution image (1 = 0x1)");
        Vellora::ResourceId id;
        EXPECT_EQ(store()->AddRawImage(c.path.toStdString(), id), c.raw);
        EXPECT_EQ(store()->AddImage(c.path.toStdString(), id), c.ordinary);
        if (!c.raw && !c.ordinary) {
            // Asked only where both adds refused. ExplainRefusal gets nothing but the path, so it
            // has to recognise from the file itself that this is a camera file whose data was
            // turned down.
            EXPECT_EQ(ResourceEngine::ExplainRefusal(c.path.toStdString()), ResourceEngine::CameraRawRefused);
        }
    }
}

// `count` bytes of noise written over the middle of a file's bytes.
Bytes damagedMidway(Bytes bytes, std::size_t count)
{
    // The bytes are taken by value, so the caller's copy stays whole. The size does not change,
    // which keeps the file damaged rather than truncated. The input must be at least twice `count`
    // bytes long, since writing starts at the middle: 200 bytes of noise need a file of about 400.
    // The fixed start value repeats the same damage on each run.
    std::uint32_t state = 17;
    for (std::size_t i = 0; i < count; ++i)
        bytes[bytes.size() / 2 + i] = (unsigned char)((state = state * 1103515245u + 12345u) >> 16);
    return bytes;
}

// Each add says why it refused a file, the system's or the file's reason,
// and a damaged file of a supported format with its decoder's own words; the
// path alone (ExplainRefusal) tells what needs no decoding.
TEST(ResourceStoreAdd, RefusedFilesAreExplained)
{
    const QDir root(VelloraTest::temporaryRoot());
    Vellora::Image noisy(128, 96);
    std::uint32_t seed = 5;
    // 128 * 96 * 4 = 49152 samples of noise. Noise compresses badly, so the encoded files consist
    // mostly of picture data, and the damage in the middle hits that rather than a header. The
    // fixed seed keeps the files the same from run to run.
    for (std::size_t i = 0; i < std::size_t(noisy.width) * noisy.height * 4; ++i)
        noisy.data[i] = (unsigned short)((seed = seed * 1664525u + 1013904223u) >> 16);
    noisy.colorProfileHash = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    const QString damagedPNG = root.filePath(QStringLiteral("damaged.png"));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(damagedPNG, damagedMidway(encode(Kind::PNG, noisy), 200)));
    const QString damagedJPEG = root.filePath(QStringLiteral("damaged.jpg"));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(damagedJPEG, damagedMidway(encode(Kind::JPEG, noisy), 200)));
    // This file does not go through encode() because it needs its own compression setting. In
    // uncompressed strips the overwritten bytes would simply be other pixel values and decode
    // without complaint; a compressed stream breaks. The export is then read back, damaged and
    // written over itself.
    ResourceEngine::ExportTIFFSettings lzw;
    lzw.colorProfile = NoneColorProfileHash;
    lzw.compression = 2;
    const QString damagedTIFF = root.filePath(QStringLiteral("damaged.tif"));
    ASSERT_TRUE(ResourceEngine::ExportTIFF(damagedTIFF, noisy, lzw, nullptr, nullptr));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(damagedTIFF, damagedMidway(VelloraTest::ReadFileBytes(damagedTIFF), 200)));
    // A socket cannot even be opened, which says nothing of permissions.
    const QString socket = root.filePath(QStringLiteral("socket.png"));
    const VelloraTest::SocketFile socketFile(socket);
    ASSERT_TRUE(socketFile.bound()) << socketFile.why().toStdString();

    Bytes jpeg = encode(Kind::JPEG, pattern(64, 48));
    ASSERT_GT(jpeg.size(), 200u);
    const QString truncated = root.filePath(QStringLiteral("truncated.jpg"));
    // The first half keeps the header, so the file is recognised as a JPEG whose data ends too
    // early. That is a different refusal from the damaged JPEG, which has its full length.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(truncated, Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2))));
    const QString text = root.filePath(QStringLiteral("text.png"));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(text, {'h', 'e', 'l', 'l', 'o', '\n'}));
    // Noise has no signature of any format, so the .dng name is the one thing that suggests a
    // camera file, and it must not be believed.
    Bytes noise(2048);
    std::uint32_t state = 3;
    for (unsigned char& b : noise)
        b = (unsigned char)((state = state * 1664525u + 1013904223u) >> 24);
    const QString smallDng = root.filePath(QStringLiteral("small.dng"));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(smallDng, noise));
    const QString unreadable = root.filePath(QStringLiteral("unreadable.png"));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(unreadable, encode(Kind::PNG, pattern(8, 6))));
    // Leaves the owner the right to write and nobody the right to read. The content is a good PNG,
    // so the missing permission is the single reason for a refusal.
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFileDevice::WriteOwner));
    const QString folder = root.filePath(QStringLiteral("folder.png"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = root.filePath(QStringLiteral("fifo.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    const QString device = root.filePath(QStringLiteral("device.png"));
    // The path itself is a symbolic link, so the store has to judge what the link leads to. A
    // check of the link alone would miss the device.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    QString why;
    // Root may read files regardless of their permission bits, so the unreadable file would open.
    // The privileges are dropped after the files have been made and stay dropped for the rest of
    // the process, which belongs to this case alone.
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();

    using Refusal = ResourceEngine::Refusal;
    // The two refusal columns differ in the last three rows alone. Finding damage takes a decode,
    // so AddImage answers FileDamaged, while ExplainRefusal, which does not decode, can say no
    // more than NotAnImage.
    const struct {
        const char* name;
        QString path;
        Refusal refusal;
        const char* words; // how the decoder's words start; null for none
        Refusal explained; // from the path alone
    } cases[] = {
        {"missing", root.filePath(QStringLiteral("missing.jpg")), ResourceEngine::FileNotFound, nullptr,
         ResourceEngine::FileNotFound},
        {"inside a missing folder", root.filePath(QStringLiteral("nowhere/photo.jpg")), ResourceEngine::FileNotFound,
         nullptr, ResourceEngine::FileNotFound},
        {"no permission", unreadable, ResourceEngine::FileNotReadable, nullptr, ResourceEngine::FileNotReadable},
        {"a folder", folder, ResourceEngine::FolderNotFile, nullptr, ResourceEngine::FolderNotFile},
        {"a FIFO", fifo, ResourceEngine::NotARegularFile, nullptr, ResourceEngine::NotARegularFile},
        {"a link to a device", device, ResourceEngine::NotARegularFile, nullptr, ResourceEngine::NotARegularFile},
        {"a socket", socket, ResourceEngine::NotARegularFile, nullptr, ResourceEngine::NotARegularFile},
        {"truncated JPEG", truncated, ResourceEngine::FileTruncated, nullptr, ResourceEngine::FileTruncated},
        {"text named .png", text, ResourceEngine::NotAnImage, nullptr, ResourceEngine::NotAnImage},
        {"2 KB of noise named .dng", smallDng, ResourceEngine::NotAnImage, nullptr, ResourceEngine::NotAnImage},
        {"damaged PNG", damagedPNG, ResourceEngine::FileDamaged, "libpng: ", ResourceEngine::NotAnImage},
        {"damaged JPEG", damagedJPEG, ResourceEngine::FileDamaged, "libjpeg: ", ResourceEngine::NotAnImage},
        {"damaged TIFF", damagedTIFF, ResourceEngine::FileDamaged, "libtiff: ", ResourceEngine::NotAnImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vellora::ResourceId id;
        EXPECT_FALSE(store()->AddRawImage(c.path.toStdString(), id));
        ResourceEngine::ReadFailure failure;
        EXPECT_FALSE(store()->AddImage(c.path.toStdString(), id, {}, &failure));
        EXPECT_EQ(failure.refusal, c.refusal);
        // A null entry becomes an empty string, and the two checks below then work together. With
        // "libpng: " the first 8 characters of the detail must match. With no words, the prefix
        // check holds trivially and the second one demands that the detail be empty.
        const std::string words = c.words ? c.words : "";
        EXPECT_EQ(failure.detail.substr(0, words.size()), words) << failure.detail;
        EXPECT_EQ(failure.detail.empty(), words.empty()) << failure.detail;
        EXPECT_EQ(ResourceEngine::ExplainRefusal(c.path.toStdString()), c.explained);
    }
}

TEST(ResourceStoreAdd, RecognisingAFileIsSilent)
{
    // Adding a file tries it as camera RAW first, then as an ordinary picture,
    // as the graph's image nodes do: no library may complain about a file
    // meant for another one, whether the file is taken or not.
    const QDir root(VelloraTest::temporaryRoot());
    const QString dng = root.filePath(QStringLiteral("camera.dng"));
    ASSERT_TRUE(VelloraTest::WriteDngFile(dng, VelloraTest::DngOptions()));
    const QString prunedDng = root.filePath(QStringLiteral("pruned.dng"));
    ASSERT_TRUE(VelloraTest::WriteDngFile(prunedDng, VelloraTest::PrunedDngOptions(VelloraTest::DngOptions::Preview::JPEG)));
    const Vellora::Image picture = pattern(16, 12);
    const struct {
        const char* name;
        QString path;
        // The two DNG rows leave this empty because the DNG writer has already put those files on
        // disk.
        Bytes bytes; // written to the path unless empty
    } cases[] = {
        {"DNG", dng, {}},
        {"pruned DNG", prunedDng, {}},
        {"PNG", root.filePath(QStringLiteral("picture.png")), encode(Kind::PNG, picture)},
        {"JPEG", root.filePath(QStringLiteral("picture.jpg")), encode(Kind::JPEG, picture)},
        {"TIFF", root.filePath(QStringLiteral("picture.tif")), encode(Kind::TIFF, picture)},
        {"text", root.filePath(QStringLiteral("notes.png")), {'n', 'o', 't', 'e', 's'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.bytes.empty()) {
            ASSERT_TRUE(VelloraTest::WriteFileBytes(c.path, c.bytes));
        }
        // Started after the file is written, so only the recognition is listened to, and made anew
        // in each round, so output is blamed on the file that caused it.
        VelloraTest::StandardOutputCapture errors(VelloraTest::StandardOutputCapture::Error);
        Vellora::ResourceId id;
        // The outcome is deliberately not checked: the text and the pruned DNG are refused by both
        // adds, the rest are taken by one of them. Silence is required in either case.
        if (!store()->AddRawImage(c.path.toStdString(), id))
            store()->AddImage(c.path.toStdString(), id);
        EXPECT_EQ(errors.finish().toStdString(), "");
    }
}

TEST(ResourceStoreAdd, OpeningAndWritingPicturesPrintsNothing)
{
    // Ordinary work on a terminal: pictures without a profile (each takes the
    // sRGB entry the registry already holds), two pictures sharing a profile,
    // files a library takes with a warning, and Deflate TIFFs written to a
    // file and into memory.
    const QDir root(VelloraTest::temporaryRoot());
    const Vellora::Image picture = pattern(16, 12);
    const ColorProfileHash proPhoto = VelloraTest::HashOfGeneratedProfile(Vellora::CreateProPhotoRGBColorProfile);
    // Kept in a variable because it serves twice, as a row of its own and as the base into which
    // two gAMA chunks are inserted.
    const Bytes png = encode(Kind::PNG, picture);
    Bytes jpegWithGarbage = encode(Kind::JPEG, picture);
    // A JPEG ends with the two-byte marker FF D9, so end() - 2 puts the stray bytes between the
    // last scan data and that marker. The library can still finish the picture but has a reason to
    // warn.
    jpegWithGarbage.insert(jpegWithGarbage.end() - 2, {0x12, 0x34}); // before the end marker
    // 16 * 12 pixels of three 8-bit samples, 576 bytes, which matches the bits per sample (tag
    // 258) and samples per pixel (tag 277) given to the TIFF row below.
    const Bytes rgb(16 * 12 * 3, 0x80);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"PNG", png},
        {"JPEG", encode(Kind::JPEG, picture)},
        {"TIFF", encode(Kind::TIFF, picture)},
        {"PNG in ProPhoto", encode(Kind::PNG, picture, proPhoto)},
        {"JPEG in ProPhoto", encode(Kind::JPEG, picture, proPhoto)},
        {"PNG with its gamma twice", Fixtures::insertPNGChunk(Fixtures::insertPNGChunk(png, "gAMA", {0, 0, 0xB1, 0x8F}),
                                                              "gAMA", {0, 0, 0xB1, 0x8F})},
        {"JPEG with bytes before its end", jpegWithGarbage},
        {"TIFF with a private tag",
         Fixtures::buildTIFF(16, 12, {{258, 3, {8, 8, 8}}, {262, 3, {2}}, {277, 3, {3}}, {65000, 4, {7}}}, rgb)},
    };
    std::vector<std::pair<std::string, QString>> files;
    for (const auto& c : cases) {
        // The name is the row's label with blanks turned into hyphens, as in "PNG-in-ProPhoto". It
        // has no suffix, so the store must recognise the format from the bytes.
        files.push_back({c.name, root.filePath(QString::fromLatin1(c.name).replace(' ', '-'))});
        ASSERT_TRUE(VelloraTest::WriteFileBytes(files.back().second, c.bytes));
    }
    ResourceEngine::ExportTIFFSettings deflate;
    deflate.colorProfile = EmbeddedColorProfileHash;
    deflate.compression = 1;

    // Both streams are captured across the whole loop, and the files were written before it.
    // Reading, decoding and the two TIFF exports are therefore what the empty strings at the end
    // speak for.
    VelloraTest::StandardOutputCapture output;
    VelloraTest::StandardOutputCapture errors(VelloraTest::StandardOutputCapture::Error);
    for (const auto& [name, path] : files) {
        SCOPED_TRACE(name);
        Vellora::ResourceId id;
        ASSERT_TRUE(store()->AddImage(path.toStdString(), id));
        Vellora::ImagePtr decoded;
        ASSERT_TRUE(store()->CopyImage(id, decoded, NoneColorProfileHash, {}));
        EXPECT_TRUE(ResourceEngine::ExportTIFF(path + ".tif", *decoded, deflate, nullptr, nullptr));
        std::vector<unsigned char> memory;
        EXPECT_TRUE(ResourceEngine::ExportTIFFToMemory(memory, *decoded, deflate, nullptr, nullptr));
    }
    EXPECT_EQ(output.finish().toStdString(), "");
    EXPECT_EQ(errors.finish().toStdString(), "");

    // Nor does a file that is refused: the program says why in its own words.
    const Bytes jpeg = encode(Kind::JPEG, pattern(64, 64));
    const QString cut = root.filePath(QStringLiteral("cut.jpg"));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(cut, Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2))));
    // A new capture, because finish() has already ended the earlier ones.
    VelloraTest::StandardOutputCapture refusal(VelloraTest::StandardOutputCapture::Error);
    Vellora::ResourceId id;
    EXPECT_FALSE(store()->AddImage(cut.toStdString(), id));
    EXPECT_EQ(refusal.finish().toStdString(), "");
}

TEST(ResourceStoreAdd, FilesCutShortAreRefusedBeforeTheirPictureIsAllocated)
{
    REQUIRE_TOOL(convert, "convert");
    // The first 4 KB of files that declare 23000 x 23000 pixels (20000 x 20000
    // for the TIFF): the picture would take gigabytes, the data cannot hold it;
    // and a whole file that declares far more pixels than it holds.
    const QDir root(VelloraTest::temporaryRoot());
    const QString pam = root.filePath(QStringLiteral("noise.pam"));
    ASSERT_TRUE(Fixtures::writePAM(pam, Fixtures::pattern(256, 256, 3, 255)));
    // Runs the same noise picture through ImageMagick, which picks the output format from the
    // suffix of the name. The result goes back as bytes, so a failed run is recorded with EXPECT
    // and shows up again in the size assertions below.
    auto made = [&](const QStringList& options, const QString& name) {
        const QString file = root.filePath(name);
        EXPECT_TRUE(Fixtures::run(convert, QStringList{pam} + options + QStringList{file}));
        return VelloraTest::ReadFileBytes(file);
    };
    // Shorter input is returned whole, since min() limits the cut to the data there is. The sizes
    // asserted below are over 8192 bytes, so for the JPEG and PNG files at least half is really
    // cut off.
    auto prefix = [](const Bytes& bytes) { return Bytes(bytes.begin(), bytes.begin() + long(std::min<std::size_t>(bytes.size(), 4096))); };
    const Bytes sequential = made({"-quality", "90"}, QStringLiteral("sequential.jpg"));
    const Bytes progressive = made({"-quality", "90", "-interlace", "JPEG"}, QStringLiteral("progressive.jpg"));
    const Bytes png = made({"-define", "png:exclude-chunk=all"}, QStringLiteral("noise.png"));
    ASSERT_GT(sequential.size(), 8192u);
    ASSERT_GT(progressive.size(), 8192u);
    ASSERT_GT(png.size(), 8192u);
    std::uint32_t state = 7;
    Bytes lzwStrip(65536);
    for (unsigned char& b : lzwStrip)
        b = (unsigned char)((state = state * 1664525u + 1013904223u) >> 24);
    // The directory promises 20000 x 20000 pixels in three 8-bit channels, compressed with LZW
    // (259 = 5), while the strip holds 65536 bytes of noise. At 8 bytes a pixel the decoded
    // picture would take 3.2 GB.
    const Bytes tiff = Fixtures::buildTIFF(
        20000, 20000, {{258, 3, {8, 8, 8}}, {259, 3, {5}}, {262, 3, {2}}, {277, 3, {3}}}, lzwStrip);

    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"sequential JPEG", prefix(Fixtures::jpegWithSize(sequential, 23000, 23000))},
        {"progressive JPEG", prefix(Fixtures::jpegWithSize(progressive, 23000, 23000))},
        // Enough data for the first scan's least, far too little for its blocks:
        // the file is read whole before the picture is allocated.
        {"progressive JPEG declaring 4000 x 4000", Fixtures::jpegWithSize(progressive, 4000, 4000)},
        {"PNG", prefix(Fixtures::pngWithSize(png, 23000, 23000))},
        {"LZW TIFF", prefix(tiff)},
    };
    for (const auto& c : cases) {
        // Drops the peak that earlier pictures left behind. The reading taken next is the level
        // this add starts from, and the difference of the two is what the add itself allocated at
        // its highest.
        RunTimeStatistics::ResetPeak(RunTimeStatistics::ImageMemory);
        const unsigned long before = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
        Vellora::ResourceId id;
        // The format is given as JPEG for each row. It is a hint that the bytes overrule, so the
        // PNG and the TIFF still reach their own readers.
        EXPECT_FALSE(store()->AddImageByData(ResourceEngine::JPEGFile, c.bytes, "cut", id)) << c.name;
        // 64ul << 20 is 64 MiB. A picture of 23000 x 23000 at 8 bytes a pixel needs about 4.2 GB,
        // and even the 4000 x 4000 row needs 128 MB, so allocating any of the declared pictures
        // would pass the limit. Refusing alone is not enough; it has to happen before the
        // allocation.
        EXPECT_LT(RunTimeStatistics::Peak(RunTimeStatistics::ImageMemory) - before, 64ul << 20)
            << c.name << ": pixel memory was allocated for a picture the data cannot hold";
    }
}

TEST(ResourceStoreAdd, ImageBufferIsADeepCopyOfAnySize)
{
    Vellora::Image image = pattern(5, 3);
    Vellora::ResourceId id;
    ASSERT_TRUE(store()->AddImageBuffer(image, id));
    // Copied before the source is painted over. If the store had kept a reference to the caller's
    // pixels, the comparison below would find the fill values in them.
    const Vellora::Image original = image;
    image.Fill(1, 2, 3, 4);

    Vellora::ImagePtr out;
    ASSERT_TRUE(store()->CopyImage(id, out, NoneColorProfileHash, {}));
    EXPECT_TRUE(samePixels(*out, original));
    EXPECT_EQ(out->colorProfileHash, original.colorProfileHash) << "image buffers are not converted";

    Vellora::ResourceId empty;
    ASSERT_TRUE(store()->AddImageBuffer(Vellora::Image(), empty));
    Vellora::ImageInfo info;
    // Preset to 9 so that the 0 found afterwards must have been written. An empty picture is a
    // valid resource, and its summary and its copy both report a width of 0 instead of failing.
    info.width = 9;
    ASSERT_TRUE(store()->CopyImageInfo(empty, info));
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_TRUE(store()->CopyImage(empty, out, NoneColorProfileHash, {}));
    EXPECT_EQ(out->width, 0u);
}

// A picture handed over shared is stored as it is: readers share it, and the
// pixel-memory statistic grows by nothing.
TEST(ResourceStoreAdd, SharedImageBufferIsStoredWithoutACopy)
{
    const auto image = std::make_shared<const Vellora::Image>(pattern(64, 48));
    // Read after the picture exists, so its own pixels are part of the baseline and a single
    // further copy would raise the figure.
    const unsigned long before = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
    Vellora::ResourceId id;
    ASSERT_TRUE(store()->AddImageBuffer(Vellora::ImagePtr(image), id));
    EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), before);
    Vellora::ImagePtr shared;
    ASSERT_TRUE(store()->ShareImageBuffer(id, shared));
    // Compares the pointers: the reader gets the very object that was handed in, not an equal one.
    EXPECT_EQ(shared, image);
    Vellora::ImageInfo info;
    ASSERT_TRUE(store()->CopyImageInfo(id, info));
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);

    Vellora::ResourceId none;
    // An empty pointer is refused, in contrast to a picture of size 0, which can be stored.
    EXPECT_FALSE(store()->AddImageBuffer(Vellora::ImagePtr(), none));
}

// ---- Decoding and the cache -----------------------------------------------------

TEST(ResourceStoreDecode, SecondRequestReturnsTheCachedImage)
{
    const Vellora::Image image = pattern(32, 20);
    VelloraTest::DngOptions dngOptions;
    const Bytes dng = VelloraTest::MakeDng(dngOptions);
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    const ColorProfileHash linear = VelloraTest::HashOfGeneratedProfile(Vellora::CreateLinear_sRGBColorProfile);
    // Both working profiles have to be in the registry beforehand, since the store finds the
    // target of a conversion by its hash. A missing one would otherwise look like a decoding
    // failure.
    ASSERT_TRUE(registered(srgb));
    ASSERT_TRUE(registered(linear));

    struct Case {
        const char* name;
        ResourceEngine::Format format;
        Bytes bytes;
    } cases[] = {
        {"png", ResourceEngine::PNGFile, encode(Kind::PNG, image)},
        {"jpeg", ResourceEngine::JPEGFile, encode(Kind::JPEG, image)},
        {"tiff", ResourceEngine::TIFFFile, encode(Kind::TIFF, image)},
        {"dng", ResourceEngine::RawFile, dng},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vellora::ResourceId id = add(c.format, c.bytes);
        Vellora::ImagePtr first, second, other, again;
        ASSERT_TRUE(store()->CopyImage(id, first, srgb, {}));
        ASSERT_TRUE(store()->CopyImage(id, second, srgb, {}));
        // The same address twice means that the second request was served from the cache; a fresh
        // decode would give an equal picture in another object.
        EXPECT_EQ(first.get(), second.get());
        EXPECT_EQ(first->colorProfileHash, srgb);
        // The size of a file resource is its encoded bytes plus the decoded picture, as long as
        // that is cached.
        EXPECT_EQ(store()->SumMemorySizes({id}), c.bytes.size() + first->byteSize);

        // Another working profile decodes again and replaces the entry.
        ASSERT_TRUE(store()->CopyImage(id, other, linear, {}));
        // `first` is still held, so its memory cannot have been given to the new picture, and
        // different addresses really mean different objects. The sum below counts `other` and no
        // longer `first`: the cache keeps one picture per id, not one per profile.
        EXPECT_NE(other.get(), first.get());
        EXPECT_EQ(other->colorProfileHash, linear);
        EXPECT_EQ(store()->SumMemorySizes({id}), c.bytes.size() + other->byteSize);
        ASSERT_TRUE(store()->CopyImage(id, again, srgb, {}));
        // Going back to sRGB has to decode anew, because the linear picture took the place of the
        // sRGB one. The pixels must nevertheless match the first decode exactly.
        EXPECT_NE(again.get(), first.get());
        EXPECT_TRUE(samePixels(*again, *first));

        store()->ClearCache();
        EXPECT_FALSE(ResourceEngineTestAccess::cached(id));
        EXPECT_EQ(store()->SumMemorySizes({id}), c.bytes.size());
    }
}

// Adding a file decodes it once to validate it; that picture, in the file's
// own profile, is the one Image Open asks for next: it is cached, and it is
// exactly what a decode of its own gives.
TEST(ResourceStoreDecode, TheValidatingDecodeIsCachedForTheFilesOwnProfile)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::System, &adobeHash));
    const Vellora::Image image = pattern(40, 24);
    const struct {
        const char* name;
        ResourceEngine::Format format;
        Bytes bytes;
    } cases[] = {
        {"png with a profile", ResourceEngine::PNGFile, encode(Kind::PNG, image, adobeHash)},
        {"jpeg with a profile", ResourceEngine::JPEGFile, encode(Kind::JPEG, image, adobeHash)},
        {"tiff", ResourceEngine::TIFFFile, encode(Kind::TIFF, image)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const Vellora::ResourceId id = add(c.format, c.bytes);
        // Checked before any CopyImage, so the entry can only come from the add itself.
        EXPECT_TRUE(ResourceEngineTestAccess::cached(id));
        Vellora::ImagePtr added;
        // EmbeddedColorProfileHash asks for the picture in its file's own profile, which is the
        // form the add left in the cache. After ClearCache the same request has to decode, and
        // holding on to `added` makes the address comparison reliable.
        ASSERT_TRUE(store()->CopyImage(id, added, EmbeddedColorProfileHash, {}));
        store()->ClearCache();
        Vellora::ImagePtr decoded;
        ASSERT_TRUE(store()->CopyImage(id, decoded, EmbeddedColorProfileHash, {}));
        EXPECT_NE(decoded.get(), added.get());
        EXPECT_TRUE(samePixels(*decoded, *added));
        EXPECT_EQ(decoded->colorProfileHash, added->colorProfileHash);
    }
}

TEST(ResourceStoreDecode, PNGKeepsOrConvertsItsProfile)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::System, &adobeHash));
    const Bytes png = encode(Kind::PNG, pattern(16, 8), adobeHash);
    const Vellora::ResourceId id = add(ResourceEngine::PNGFile, png);

    Vellora::ImagePtr own;
    // With the embedded profile requested, the samples stay in the file's own space, and the
    // picture is tagged with the hash noted in the record. That makes it the source for the exact
    // conversion below.
    ASSERT_TRUE(store()->CopyImage(id, own, EmbeddedColorProfileHash, {}));
    const auto record = ResourceEngineTestAccess::record(id);
    ASSERT_TRUE(record && record->embeddedProfileHash);
    EXPECT_EQ(own->colorProfileHash, *record->embeddedProfileHash);

    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    Vellora::ImagePtr converted;
    ASSERT_TRUE(store()->CopyImage(id, converted, srgb, {}));
    EXPECT_EQ(converted->colorProfileHash, srgb);

    // The same conversion made exactly by Little CMS.
    void* from = cmsOpenProfileFromMem(record->embeddedProfileData.data(), record->embeddedProfileData.size());
    // The colour manager returns a profile handle that belongs to the caller, so it is closed here
    // along with the one opened from the record's bytes.
    void* to = ColorManager::copyColorProfileByHash(srgb);
    const std::vector<std::uint16_t> expected =
        VelloraTest::ExactRGBA16(from, TYPE_RGBA_16, own->data, to, std::size_t(own->width) * own->height);
    cmsCloseProfile(from);
    cmsCloseProfile(to);
    // byteSize counts bytes and the vector holds 16-bit samples, hence the division: 16 * 8 pixels
    // take 1024 bytes, which are 512 samples.
    const std::vector<std::uint16_t> samples(converted->data, converted->data + converted->byteSize / 2);
    EXPECT_LE(VelloraTest::MaxDifference(samples, expected), VelloraTest::ExactUnits);
    // Guards the tolerance check above. If the two profiles gave the same samples, a store that
    // changed nothing but the tag would pass it as well.
    EXPECT_FALSE(samePixels(*converted, *own));
}

TEST(ResourceStoreDecode, FilesAlreadyInTheWorkingProfileAreOnlyWidened)
{
    // Files without a profile are sRGB; decoded into the registered sRGB working
    // profile they must give exactly their own samples, with no transform's rounding.
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    const Vellora::Image image = pattern(40, 24, 3);
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {{"PNG", Kind::PNG}, {"JPEG", Kind::JPEG}, {"TIFF", Kind::TIFF}};
    for (const auto& c : cases) {
        // JPEG and TIFF bytes are announced as PNG too; the store detects what they are, so one
        // call serves the three kinds.
        const Vellora::ResourceId id = add(ResourceEngine::PNGFile, encode(c.kind, image));
        Vellora::ImagePtr own;
        Vellora::ImagePtr working;
        ASSERT_TRUE(store()->CopyImage(id, own, EmbeddedColorProfileHash, {})) << c.name;
        ASSERT_TRUE(store()->CopyImage(id, working, srgb, {})) << c.name;
        EXPECT_EQ(own->colorProfileHash, srgb) << c.name;
        EXPECT_EQ(working->colorProfileHash, srgb) << c.name;
        // Equality is exact, with no tolerance. Running the samples through a transform from sRGB
        // to sRGB could round some of them differently, so this holds only if the store notices
        // that source and target are the same.
        EXPECT_TRUE(samePixels(*working, *own)) << c.name;
    }
}

// A CMYK JPEG without a profile (ImageMagick's Adobe YCCK, stripped) is
// added, and decodes into each working profile as the reader reads it.
TEST(ResourceStoreDecode, CMYKJPEGWithoutAProfileOpensInEveryWorkingProfile)
{
    REQUIRE_TOOL(convert, "convert");
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::User, &adobeHash));
    const QString file = QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("cmyk.jpg"));
    // "rose:" is a picture built into ImageMagick, 70 x 46 pixels, which is where the expected
    // size comes from. -strip takes out the profile, so the reader must manage without a
    // description of the inks.
    ASSERT_TRUE(Fixtures::run(convert, {"rose:", "-colorspace", "CMYK", "-strip", file}));

    Vellora::ResourceId id;
    ASSERT_TRUE(store()->AddImage(file.toStdString(), id));
    Vellora::ImageInfo info;
    ASSERT_TRUE(store()->CopyImageInfo(id, info));
    EXPECT_EQ(QSize(int(info.width), int(info.height)), QSize(70, 46));
    const auto record = ResourceEngineTestAccess::record(id);
    ASSERT_TRUE(record);
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    // The first round asks for no particular profile and gets sRGB, as there is no embedded one to
    // keep; the second converts to Adobe RGB.
    for (const ColorProfileHash& working : {EmbeddedColorProfileHash, adobeHash}) {
        Vellora::ImagePtr stored;
        ASSERT_TRUE(store()->CopyImage(id, stored, working, {}));
        Vellora::Image read;
        // Reads the same record directly, past the store and its cache, to get an independent
        // picture for comparison.
        ASSERT_TRUE(ResourceEngine::ReadJPEG(record, read, nullptr, working));
        EXPECT_EQ(stored->colorProfileHash, working == adobeHash ? adobeHash : srgb);
        EXPECT_TRUE(samePixels(*stored, read));
    }
}

TEST(ResourceStoreDecode, ImageBufferWritesIntoTheCallersImageOnlyWhenItIsTheOnlyHolder)
{
    const Vellora::Image stored = pattern(6, 4, 1);
    Vellora::ResourceId id;
    ASSERT_TRUE(store()->AddImageBuffer(stored, id));

    // Sole holder of an image of the same byte size: its memory is reused.
    auto mine = std::make_shared<Vellora::Image>(pattern(6, 4, 2));
    const unsigned short* memory = mine->data;
    Vellora::ImagePtr out = std::move(mine);
    const Vellora::Image* object = out.get();
    ASSERT_TRUE(store()->CopyImage(id, out, NoneColorProfileHash, {}));
    // Both addresses are checked: the picture object and its pixel memory. Keeping the object but
    // replacing its pixels would still cost an allocation.
    EXPECT_EQ(out.get(), object);
    EXPECT_EQ(out->data, memory);
    EXPECT_TRUE(samePixels(*out, stored));

    // Shared with someone else: that holder's image must not change.
    const Vellora::Image before = pattern(6, 4, 3);
    // A copy of `before`, so the other holder's pixels can be compared with something no store
    // call has access to.
    Vellora::ImagePtr shared = std::make_shared<const Vellora::Image>(before);
    Vellora::ImagePtr otherHolder = shared;
    ASSERT_TRUE(store()->CopyImage(id, shared, NoneColorProfileHash, {}));
    EXPECT_NE(shared.get(), otherHolder.get());
    EXPECT_TRUE(samePixels(*otherHolder, before));
    EXPECT_TRUE(samePixels(*shared, stored));
}

TEST(ResourceStoreDecode, FailedOrCancelledDecodeReturnsFalseAndCachesNothing)
{
    const Bytes png = encode(Kind::PNG, pattern(10, 10));
    VelloraTest::DngOptions dngOptions;
    const Bytes dng = VelloraTest::MakeDng(dngOptions);
    const Vellora::ResourceId pngId = add(ResourceEngine::PNGFile, png);
    const Vellora::ResourceId jpegId = add(ResourceEngine::JPEGFile, encode(Kind::JPEG, pattern(10, 10)));
    const Vellora::ResourceId tiffId = add(ResourceEngine::TIFFFile, encode(Kind::TIFF, pattern(10, 10)));
    const Vellora::ResourceId rawId = add(ResourceEngine::RawFile, dng);
    // The same bytes are added a second time to get a record of its own. Damaging this one leaves
    // rawId intact for the rows that must succeed; brokenPngId is paired with pngId in the same
    // way.
    const Vellora::ResourceId brokenRawId = add(ResourceEngine::RawFile, dng);
    const Vellora::ResourceId brokenPngId = add(ResourceEngine::PNGFile, png);

    // Bytes broken behind the store's back, as a manual edit can leave them;
    // the pictures decoded when they were added go with the cache.
    ResourceEngine::ResourceMap* table = nullptr;
    // UnlockOnly ends the edit without looking at the records, so the cut bytes stay in the table
    // unnoticed until a decode meets them. The cache has to be cleared as well, or the pictures
    // decoded at the adds would still be served.
    store()->BeginManualResources(&table);
    (*table)[brokenRawId.value]->data.resize(200);
    (*table)[brokenPngId.value]->data.resize(60);
    store()->EndManualResources(ResourceEngine::UnlockOnly);
    store()->ClearCache();

    const Vellora::ThreadedOperationStatus stop{1};
    const Vellora::ThreadedOperationStatus go{0};
    // The order of the rows matters. For the same id, the stopped request comes before the one
    // that succeeds; the other way round, the successful decode would have filled the cache and
    // the check that nothing is cached would fail.
    struct Case {
        const char* name;
        Vellora::ResourceId id;
        const Vellora::ThreadedOperationStatus* status;
        bool ok;
    } cases[] = {
        {"not stored", Vellora::ResourceId(99), nullptr, false},
        {"truncated png", brokenPngId, nullptr, false},
        {"truncated raw", brokenRawId, nullptr, false},
        {"cancelled raw", rawId, &stop, false},
        {"stopped png", pngId, &stop, false},
        {"stopped jpeg", jpegId, &stop, false},
        {"stopped tiff", tiffId, &stop, false},
        {"raw running on", rawId, &go, true},
        {"png", pngId, nullptr, true},
        {"jpeg running on", jpegId, &go, true},
        {"tiff running on", tiffId, &go, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two pointers hold this picture, so the store may not write into it, and the address in
        // `out` shows whether a failed call replaced it.
        auto mine = std::make_shared<const Vellora::Image>(pattern(3, 3));
        Vellora::ImagePtr out = mine;
        Vellora::RunStatus status;
        status.status = c.status;
        EXPECT_EQ(store()->CopyImage(c.id, out, EmbeddedColorProfileHash, status), c.ok);
        EXPECT_EQ(ResourceEngineTestAccess::cached(c.id), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out.get(), mine.get()) << "a failure leaves the caller's image alone";
        } else {
            EXPECT_GT(out->width, 0u);
        }
    }
}

// ---- Sub-images ------------------------------------------------------------------

TEST(ResourceStoreSubImage, RefreshesTheRectangleOrMakesANewCanvas)
{
    const Vellora::Image stored = pattern(8, 6, 4);
    Vellora::ResourceId id;
    ASSERT_TRUE(store()->AddImageBuffer(stored, id));
    // Left, top, width and height: the rectangle covers columns 2 to 4 and rows 1 and 2, which is
    // the range the loop below tests with x < 5 and y < 3.
    const Vellora::Rect rect(2, 1, 3, 2);

    // The caller's own image of the requested size: only the rectangle changes.
    Vellora::Image canvas(8, 6);
    canvas.Fill(7, 7, 7, 7);
    // The picture is a copy of `canvas`, and `out` is its single holder, so the store may update
    // it in place. The separate `canvas` remains as the reference for the pixels outside the
    // rectangle.
    Vellora::ImagePtr out = std::make_shared<const Vellora::Image>(canvas);
    const Vellora::Image* object = out.get();
    ASSERT_TRUE(store()->CopySubImage(id, out, QSize(8, 6), rect, false));
    ASSERT_EQ(out.get(), object);
    for (unsigned int y = 0; y < 6; ++y)
        for (unsigned int x = 0; x < 8; ++x) {
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            const Vellora::Image& expected = inside ? stored : canvas;
            for (int s = 0; s < 4; ++s)
                ASSERT_EQ(out->data[out->pixelOffset(x, y) + s], expected.data[expected.pixelOffset(x, y) + s])
                    << x << "," << y;
        }

    // Held by someone else too: a new image; the other holder keeps its pixels.
    Vellora::ImagePtr held = out;
    ASSERT_TRUE(store()->CopySubImage(id, out, QSize(8, 6), Vellora::Rect(0, 0, 8, 6), false));
    EXPECT_NE(out.get(), held.get());
    EXPECT_TRUE(samePixels(*out, stored));
    // The rectangle of the call above covers pixel (0, 0), so a 7 there proves that the old
    // picture was not written to.
    EXPECT_EQ(held->data[held->pixelOffset(0, 0)], 7);

    // Another size: the stored image on a canvas padded with opaque white.
    Vellora::ImagePtr larger;
    // The stored 8 x 6 picture sits at the top left of the 10 x 7 canvas. Pixel (3, 2) is
    // therefore a stored one, while (9, 0) lies to its right and (0, 6) below it; both of these
    // must be 65535 in all four samples.
    ASSERT_TRUE(store()->CopySubImage(id, larger, QSize(10, 7), rect, false));
    ASSERT_EQ(larger->width, 10u);
    ASSERT_EQ(larger->height, 7u);
    EXPECT_EQ(larger->colorProfileHash, stored.colorProfileHash);
    EXPECT_EQ(larger->data[larger->pixelOffset(3, 2) + 1], stored.data[stored.pixelOffset(3, 2) + 1]);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(larger->data[larger->pixelOffset(9, 0) + s], 65535);
        EXPECT_EQ(larger->data[larger->pixelOffset(0, 6) + s], 65535);
    }

    // An invalid rectangle: a whole new copy even for the right size.
    Vellora::ImagePtr whole = std::make_shared<const Vellora::Image>(canvas);
    ASSERT_TRUE(store()->CopySubImage(id, whole, QSize(8, 6), Vellora::Rect::invalid(), false));
    EXPECT_TRUE(samePixels(*whole, stored));
}

// Readers that need no copy get the stored image itself; it outlives its
// record for whoever still holds it.
TEST(ResourceStoreSubImage, ShareGivesTheStoredImageItself)
{
    const Vellora::Image stored = pattern(8, 6, 4);
    Vellora::ResourceId id;
    ASSERT_TRUE(store()->AddImageBuffer(stored, id));
    Vellora::ImagePtr shared, again, copy;
    ASSERT_TRUE(store()->ShareImageBuffer(id, shared));
    ASSERT_TRUE(store()->ShareImageBuffer(id, again));
    EXPECT_EQ(shared.get(), again.get());
    EXPECT_TRUE(samePixels(*shared, stored));
    EXPECT_EQ(shared->colorProfileHash, stored.colorProfileHash);
    ASSERT_TRUE(store()->CopySubImage(id, copy, QSize(8, 6), Vellora::Rect::invalid(), false));
    // A copy owns separate pixels, while the two shared pointers above are one picture. Readers
    // who mean to change pixels need the copy.
    EXPECT_NE(copy->data, shared->data);

    // Removal drops the store's own reference and nothing more. New requests for the id fail, but
    // the picture lives until its last holder lets it go.
    ASSERT_TRUE(store()->RemoveResource(id));
    EXPECT_FALSE(store()->ShareImageBuffer(id, again));
    EXPECT_TRUE(samePixels(*shared, stored));
}

TEST(ResourceStoreSubImage, RefusesWhatIsNoStoredImage)
{
    Vellora::ResourceId buffer, empty;
    ASSERT_TRUE(store()->AddImageBuffer(pattern(4, 4), buffer));
    ASSERT_TRUE(store()->AddImageBuffer(Vellora::Image(), empty));
    const Vellora::ResourceId png = add(ResourceEngine::PNGFile, encode(Kind::PNG, pattern(4, 4)));
    // The first three rows are refused for what the id names, the last two for the requested size.
    // 1 << 20 in both directions asks for 2^40 pixels, which has to be rejected before a canvas is
    // allocated.
    struct Case {
        const char* name;
        Vellora::ResourceId id;
        QSize size;
    } cases[] = {
        {"not stored", Vellora::ResourceId(1234), QSize(4, 4)},
        {"file resource", png, QSize(4, 4)},
        {"stored image of width 0", empty, QSize(4, 4)},
        {"negative size", buffer, QSize(-1, 4)},
        {"size past the image limit", buffer, QSize(1 << 20, 1 << 20)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vellora::ImagePtr out;
        EXPECT_FALSE(store()->CopySubImage(c.id, out, c.size, Vellora::Rect(0, 0, 2, 2), true));
        EXPECT_EQ(out, nullptr);
        // Sharing asks for no size: only the ids are refused.
        if (c.id.value != buffer.value) {
            const Vellora::ImagePtr mine = std::make_shared<const Vellora::Image>(pattern(2, 2));
            out = mine;
            EXPECT_FALSE(store()->ShareImageBuffer(c.id, out));
            EXPECT_EQ(out, mine);
        }
    }
}

// ---- Removal and embedded profiles ------------------------------------------------

TEST(ResourceStoreRemove, EmbeddedProfileStaysWhileAnyRecordUsesIt)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    // Registered only while the files are written, so that the store registers it itself.
    ColorProfileHash exportHash = {};
    // The encoders need the profile in the registry while they write. It is removed again
    // afterwards and its absence asserted, so a later entry can only come from the store's adds.
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::Embedded, &exportHash));
    const Vellora::Image image = pattern(12, 9);
    const Bytes png1 = encode(Kind::PNG, image, exportHash);
    const Bytes png2 = encode(Kind::PNG, pattern(12, 9, 5), exportHash);
    const Bytes jpeg = encode(Kind::JPEG, image, exportHash);
    const Bytes plain = encode(Kind::PNG, image);
    ColorManager::removeColorProfile(exportHash, ColorManager::ColorProfile::Embedded);
    ASSERT_FALSE(registered(exportHash));

    const Vellora::ResourceId first = add(ResourceEngine::PNGFile, png1);
    const Vellora::ResourceId second = add(ResourceEngine::PNGFile, png2);
    const Vellora::ResourceId third = add(ResourceEngine::JPEGFile, jpeg);
    const Vellora::ResourceId untagged = add(ResourceEngine::PNGFile, plain);
    // Gives the default hash when there is no record or no embedded profile, which spares the
    // callers a null check. The assertion that follows rules that value out, so the equalities
    // after it compare real hashes.
    const auto hashOf = [](Vellora::ResourceId id) {
        const auto record = ResourceEngineTestAccess::record(id);
        return record && record->embeddedProfileHash ? *record->embeddedProfileHash : ColorProfileHash{};
    };
    const ColorProfileHash adobeHash = hashOf(first);
    ASSERT_NE(adobeHash, ColorProfileHash{});
    ASSERT_EQ(hashOf(second), adobeHash);
    ASSERT_EQ(hashOf(third), adobeHash);
    const ColorProfileHash untaggedHash = hashOf(untagged);
    ASSERT_NE(untaggedHash, adobeHash);
    EXPECT_TRUE(registered(adobeHash));
    // Four resources, two entries: the profile shared by the two PNG files and the JPEG is listed
    // once, and the order is that of first use.
    EXPECT_EQ(ResourceEngineTestAccess::embeddedHashes(), (std::vector<ColorProfileHash>{adobeHash, untaggedHash}));

    // Files without colour information are sRGB, the registry's built-in
    // profile: removing them must leave that profile in place.
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    EXPECT_EQ(untaggedHash, srgb);
    EXPECT_TRUE(store()->RemoveResource(untagged));
    EXPECT_TRUE(registered(srgb));

    // The resources go in the order first, third, second. The profile survives two removals and
    // disappears with the last user, whichever record that is and whatever its format.
    EXPECT_TRUE(store()->RemoveResource(first));
    EXPECT_TRUE(registered(adobeHash));
    EXPECT_TRUE(store()->RemoveResource(third));
    EXPECT_TRUE(registered(adobeHash));
    EXPECT_TRUE(store()->RemoveResource(second));
    EXPECT_FALSE(registered(adobeHash));
    EXPECT_TRUE(ResourceEngineTestAccess::embeddedHashes().empty());

    // Removing the same id again reports false and has no profile left to release.
    EXPECT_FALSE(store()->RemoveResource(second));
    Vellora::ImageInfo info;
    EXPECT_FALSE(store()->CopyImageInfo(second, info));

    // Added again later: registered again.
    add(ResourceEngine::PNGFile, png1);
    EXPECT_TRUE(registered(adobeHash));
}

// A canvas rendered from a picture keeps that picture's profile: the stored
// in-memory image tagged with it holds it registered after the file's record
// is gone, and lets it go once it is removed itself. A revalidation of the
// table keeps it too.
TEST(ResourceStoreRemove, InMemoryImageTaggedWithAnEmbeddedProfileKeepsItRegistered)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash exportHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::Embedded, &exportHash));
    const Bytes png = encode(Kind::PNG, pattern(12, 9), exportHash);
    ColorManager::removeColorProfile(exportHash, ColorManager::ColorProfile::Embedded);

    const Vellora::ResourceId file = add(ResourceEngine::PNGFile, png);
    const auto record = ResourceEngineTestAccess::record(file);
    ASSERT_TRUE(record && record->embeddedProfileHash);
    const ColorProfileHash hash = *record->embeddedProfileHash;
    ASSERT_TRUE(registered(hash));
    Vellora::ImagePtr decoded;
    // Asked for in the file's own profile, so the picture carries the embedded profile's hash.
    // Stored as a buffer, that tag is the link between the canvas and the profile.
    ASSERT_TRUE(store()->CopyImage(file, decoded, EmbeddedColorProfileHash, {}));
    ASSERT_EQ(decoded->colorProfileHash, hash);
    Vellora::ResourceId canvas;
    ASSERT_TRUE(store()->AddImageBuffer(*decoded, canvas));

    EXPECT_TRUE(store()->RemoveResource(file));
    EXPECT_TRUE(registered(hash)) << "the canvas is tagged with it";
    ResourceEngine::ResourceMap* table = nullptr;
    // Nothing is changed in this edit; its end makes the store work out again which profiles are
    // in use. The canvas has no file bytes to read a profile from, so its tag must be counted.
    store()->BeginManualResources(&table);
    store()->EndManualResources(ResourceEngine::RevalidateResources);
    EXPECT_TRUE(registered(hash)) << "a revalidation keeps it for the canvas";
    // The last user is gone now, so the profile leaves the registry and the store's list.
    EXPECT_TRUE(store()->RemoveResource(canvas));
    EXPECT_FALSE(registered(hash));
    EXPECT_TRUE(ResourceEngineTestAccess::embeddedHashes().empty());

    // A buffer tagged with a profile the store did not register takes nothing with it.
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);
    Vellora::Image tagged = pattern(3, 3);
    tagged.colorProfileHash = srgb;
    ASSERT_TRUE(store()->AddImageBuffer(tagged, canvas));
    EXPECT_TRUE(store()->RemoveResource(canvas));
    EXPECT_TRUE(registered(srgb));
}

TEST(ResourceStoreRemove, ProfileOfAnotherTypeIsNeverRemoved)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash systemHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::System, &systemHash));
    const Vellora::ResourceId id = add(ResourceEngine::TIFFFile, encode(Kind::TIFF, pattern(4, 4), systemHash));
    const auto record = ResourceEngineTestAccess::record(id);
    ASSERT_TRUE(record && record->embeddedProfileHash);
    const ColorProfileHash hash = *record->embeddedProfileHash;
    // The state before the removal is recorded and compared afterwards, so removing the resource
    // must make no difference to this hash. The System entry is checked separately by its own
    // hash.
    const bool before = registered(hash);
    EXPECT_TRUE(store()->RemoveResource(id));
    EXPECT_EQ(registered(hash), before);
    EXPECT_TRUE(registered(systemHash));
}

// ---- The profile a picture is in ---------------------------------------------------

namespace {

// RGB to CIELab and back through sRGB, for the tables of a printer profile.
cmsInt32Number rgbToLab(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform)
{
    // Called for one node of the table at a time. The result is written in the version 2 encoding
    // of CIELab, which is the one lut16 tables use. The transform arrives as the sampler's user
    // data.
    cmsCIELab lab;
    cmsDoTransform(transform, in, &lab, 1);
    cmsFloat2LabEncodedV2(out, &lab);
    // A non-zero result tells Little CMS to go on to the next node; 0 would end the sampling.
    return 1;
}

cmsInt32Number labToRGB(const cmsUInt16Number in[], cmsUInt16Number out[], void* transform)
{
    // The reverse direction: the node's position is read as version 2 encoded CIELab, turned into
    // floating point and then into 16-bit RGB. Encoding and decoding must use the same version, or
    // the two tables would not be inverses of each other.
    cmsCIELab lab;
    cmsLabEncoded2FloatV2(&lab, in);
    cmsDoTransform(transform, &lab, out, 1);
    return 1;
}

// Builds a pipeline of a single table with 17 points along each of three inputs, so the sampler
// runs for 17 * 17 * 17 = 4913 nodes. The pipeline takes over the stage when it is inserted; the
// caller frees the pipeline and must not free the stage.
cmsPipeline* lookupTable(cmsSAMPLER16 sampler, void* transform)
{
    cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage* table = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(table, sampler, transform, 0);
    cmsPipelineInsertStage(pipeline, cmsAT_END, table);
    return pipeline;
}

// Two calls are needed: with a null buffer Little CMS reports the size, and the second call fills
// a buffer of that size. If no size can be had, the result is empty, which callers treat as a
// failure.
Bytes saved(cmsHPROFILE profile)
{
    Bytes bytes;
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size) {
        bytes.resize(size);
        cmsSaveProfileToMem(profile, bytes.data(), &size);
    }
    return bytes;
}

// An RGB printer profile of lookup tables, made by Little CMS: CIELab
// connection, 16-bit tables (lut16) in a version 4 profile, the layout of
// Ghostscript's own CMYK profile. Little CMS writes a table it has read back
// as another table type, so this profile's bytes change once a conversion has
// read it.
Bytes lookupTablePrinterProfile()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // The samplers do the conversion through ready transforms, one in each direction. Optimisation
    // is switched off so that Little CMS does not put a table of its own in place of the exact
    // steps before ours is sampled.
    cmsHTRANSFORM toLab = cmsCreateTransform(srgb, TYPE_RGB_16, lab, TYPE_Lab_DBL, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    cmsHTRANSFORM toRGB = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_16, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    // Must be set before the profile is saved, since the version decides which table type Little
    // CMS writes. Version 2 leads to lut16.
    cmsSetProfileVersion(profile, 2.1);
    cmsPipeline* forward = lookupTable(rgbToLab, toLab);
    cmsPipeline* backward = lookupTable(labToRGB, toRGB);
    // Writing a tag stores a copy, so the two pipelines and the description still belong to this
    // function and are freed here.
    cmsWriteTag(profile, cmsSigAToB0Tag, forward);
    cmsWriteTag(profile, cmsSigBToA0Tag, backward);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsMLU* description = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(description, "en", "US", "RGB printer of lookup tables");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, description);
    cmsMLUfree(description);
    // Saved as version 2, which writes the tables as lut16, then that profile
    // relabelled version 4: its tables, never read, are copied as they are.
    const Bytes version2 = saved(profile);
    cmsHPROFILE relabelled = cmsOpenProfileFromMem(version2.data(), cmsUInt32Number(version2.size()));
    Bytes bytes;
    // If the version 2 bytes could not be opened, the result stays empty and the assertion on
    // printerProfile in the case below stops it there.
    if (relabelled) {
        cmsSetProfileVersion(relabelled, 4.3);
        bytes = saved(relabelled);
        cmsCloseProfile(relabelled);
    }
    cmsPipelineFree(forward);
    cmsPipelineFree(backward);
    cmsCloseProfile(profile);
    cmsDeleteTransform(toLab);
    cmsDeleteTransform(toRGB);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return bytes;
}

} // namespace

// The store registers the profile a file embeds when it reads the file, and
// the picture it decodes names exactly that registered profile, whatever the
// format and whatever Little CMS makes of the profile once it has converted
// through it. So the picture can always be written, in that profile or
// converted out of it, while its file is stored (batch processing writes its
// output before it removes the input), and also after the table is revalidated
// as a project opens.
TEST(ResourceStoreProfiles, PictureCanBeWrittenInItsFilesOwnProfileWhateverTheFormat)
{
    REQUIRE_TOOL(convert, "convert");
    const QDir folder(VelloraTest::temporaryRoot());
    const QString printer = folder.filePath("printer.icc");
    const Bytes printerProfile = lookupTablePrinterProfile();
    ASSERT_FALSE(printerProfile.empty());
    ASSERT_TRUE(VelloraTest::WriteFileBytes(printer, printerProfile));
    // The generated profile is there on any machine. The second one is added only if the system
    // has it; ReadFileBytes gives nothing for a file that is missing, and then the case runs with
    // one profile.
    std::vector<std::pair<std::string, QString>> profiles = {{"lookup-table printer profile", printer}};
    // A real version 4 profile of curves that Little CMS writes back as parametric ones.
    const QString ghostscriptRGB = QStringLiteral("/usr/share/color/icc/ghostscript/ps_rgb.icc");
    if (!VelloraTest::ReadFileBytes(ghostscriptRGB).empty())
        profiles.emplace_back("Ghostscript's RGB profile", ghostscriptRGB);
    const QString source = folder.filePath("source.pam");
    ASSERT_TRUE(Fixtures::writePAM(source, Fixtures::pattern(23, 11, 3, 255)));
    const ColorProfileHash srgb = VelloraTest::HashOfGeneratedProfile(Vellora::Create_sRGBColorProfile);

    for (const auto& [profileName, profile] : profiles) {
        for (const char* suffix : {"tif", "jpg", "png"}) {
            SCOPED_TRACE(profileName + " in a " + suffix);
            const QString file = folder.filePath(QStringLiteral("input.") + suffix);
            // The same names are used again for the second profile. Removing the old file first
            // means that a conversion which writes nothing cannot go unnoticed behind the previous
            // one.
            QFile::remove(file);
            // The source has no profile, so -profile attaches the given one without converting the
            // samples.
            ASSERT_TRUE(Fixtures::run(convert, {source, "-profile", profile, file}));
            Vellora::ResourceId id;
            ASSERT_TRUE(store()->AddImage(file.toStdString(), id));
            const auto record = ResourceEngineTestAccess::record(id);
            ASSERT_TRUE(record && record->embeddedProfileHash);

            // Decoded three ways: as validated, decoded again, revalidated.
            for (const char* how : {"as added", "decoded again", "revalidated"}) {
                SCOPED_TRACE(how);
                if (std::string(how) == "decoded again") {
                    store()->ClearCache();
                } else if (std::string(how) == "revalidated") {
                    ResourceEngine::ResourceMap* table = nullptr;
                    store()->BeginManualResources(&table);
                    store()->EndManualResources(ResourceEngine::RevalidateResources);
                }
                Vellora::ImagePtr picture;
                ASSERT_TRUE(store()->CopyImage(id, picture, EmbeddedColorProfileHash, {}));
                EXPECT_EQ(picture->colorProfileHash, *record->embeddedProfileHash);
                EXPECT_TRUE(registered(picture->colorProfileHash));
                // Each picture is written twice in the three formats, once keeping its own profile
                // and once converted to sRGB. Both need the picture's profile to be found in the
                // registry by the hash it is tagged with.
                for (const ColorProfileHash& output : {EmbeddedColorProfileHash, srgb}) {
                    ResourceEngine::ExportPNGSettings png;
                    png.colorProfile = output;
                    ResourceEngine::ExportJPEGSettings jpeg;
                    jpeg.colorProfile = output;
                    ResourceEngine::ExportTIFFSettings tiff;
                    tiff.colorProfile = output;
                    EXPECT_TRUE(ResourceEngine::ExportPNG(folder.filePath("out.png"), *picture, png, nullptr, nullptr));
                    EXPECT_TRUE(ResourceEngine::ExportJPEG(folder.filePath("out.jpg"), *picture, jpeg, nullptr, nullptr));
                    EXPECT_TRUE(ResourceEngine::ExportTIFF(folder.filePath("out.tif"), *picture, tiff, nullptr, nullptr));
                }
            }
            // Copied out so that the check after the removal does not depend on the record. The
            // profile must be gone then, which also gives the next format a clean start.
            const ColorProfileHash hash = *record->embeddedProfileHash;
            EXPECT_TRUE(store()->RemoveResource(id));
            EXPECT_FALSE(registered(hash));
        }
    }
}

// ---- Sizes -----------------------------------------------------------------------

TEST(ResourceStoreSizes, SumMemorySizes)
{
    const Bytes jpeg = encode(Kind::JPEG, pattern(100, 50));
    const Vellora::ResourceId file = add(ResourceEngine::JPEGFile, jpeg);
    Vellora::ResourceId buffer;
    ASSERT_TRUE(store()->AddImageBuffer(pattern(3, 2), buffer));

    // An empty list and an unknown id both count as 0 rather than as an error.
    EXPECT_EQ(store()->SumMemorySizes({}), 0u);
    EXPECT_EQ(store()->SumMemorySizes({Vellora::ResourceId(555)}), 0u);
    // The picture the add decoded is cached until the cache is cleared.
    EXPECT_EQ(store()->SumMemorySizes({file}), jpeg.size() + 100u * 50u * 8u);
    store()->ClearCache();
    EXPECT_EQ(store()->SumMemorySizes({file}), jpeg.size());
    EXPECT_EQ(store()->SumMemorySizes({buffer}), 3u * 2u * 8u);
    Vellora::ImagePtr decoded;
    ASSERT_TRUE(store()->CopyImage(file, decoded, EmbeddedColorProfileHash, {}));
    EXPECT_EQ(store()->SumMemorySizes({file}), jpeg.size() + 100u * 50u * 8u);
    // Image buffers are never cached: copying one adds nothing.
    ASSERT_TRUE(store()->CopyImage(buffer, decoded, EmbeddedColorProfileHash, {}));
    // The sum runs over the list as given. `file` appears twice and counts twice, the buffer adds
    // 3 * 2 * 8 = 48 bytes, and the unknown id adds nothing.
    EXPECT_EQ(store()->SumMemorySizes({file, buffer, file, Vellora::ResourceId(555)}),
              2 * (jpeg.size() + 100u * 50u * 8u) + 3u * 2u * 8u);
}

// ---- Manual editing --------------------------------------------------------------

TEST(ResourceStoreManual, EndProcessing)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash exportHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::Embedded, &exportHash));
    const Bytes tagged = encode(Kind::JPEG, pattern(20, 10), exportHash);
    ColorManager::removeColorProfile(exportHash, ColorManager::ColorProfile::Embedded);

    // The value given at the end of an edit selects how much is redone. 0 checks the records and
    // rebuilds the rest, 1 brings the summaries up to date, 2 just unlocks, and 7, which names no
    // mode, behaves like 2.
    struct Case {
        std::uint32_t processing;
        bool summaries;   // the inserted record is visible to CopyImageInfo
        bool revalidated; // format detected, profile registered, cache emptied
    } cases[] = {{0, true, true}, {1, true, false}, {2, false, false}, {7, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processing);
        // A decoded resource to see whether the cache is emptied.
        const Vellora::ResourceId decoded = add(ResourceEngine::PNGFile, encode(Kind::PNG, pattern(4, 4)));
        Vellora::ImagePtr out;
        ASSERT_TRUE(store()->CopyImage(decoded, out, EmbeddedColorProfileHash, {}));

        // As project loading does: path, bytes and a format, nothing else.
        const Vellora::ResourceId id(1000 + c.processing);
        ResourceEngine::ResourceMap* table = nullptr;
        store()->BeginManualResources(&table);
        ASSERT_NE(table, nullptr);
        // The case keeps its own pointer to the record, so what the end of the edit does to format
        // and profile can be read here directly.
        auto record = std::make_shared<ResourceEngine::ImageInfo>();
        record->path = "loaded.jpg";
        record->data = tagged;
        // Deliberately the wrong format for JPEG bytes. Whether it has become JPEGFile afterwards
        // tells if the bytes were examined.
        record->format = ResourceEngine::TIFFFile;
        (*table)[id.value] = record;
        store()->EndManualResources(ResourceEngine::EndManualProcessing(c.processing));

        Vellora::ImageInfo info;
        // In the last two rows the record is in the table, yet CopyImageInfo does not know it: it
        // answers from the summaries, which were not rebuilt.
        EXPECT_EQ(store()->CopyImageInfo(id, info), c.summaries);
        if (c.summaries) {
            // Rebuilding copies what the record says, and an unexamined record says width 0. Only
            // the revalidation reads the bytes and finds the 20.
            EXPECT_EQ(info.width, c.revalidated ? 20u : 0u);
        }
        EXPECT_EQ(record->format, c.revalidated ? ResourceEngine::JPEGFile : ResourceEngine::TIFFFile);
        EXPECT_EQ(record->embeddedProfileHash != nullptr, c.revalidated);
        if (c.revalidated) {
            EXPECT_TRUE(registered(*record->embeddedProfileHash));
        }
        EXPECT_EQ(ResourceEngineTestAccess::cached(decoded), !c.revalidated);

        // Ids the edit inserted are skipped later.
        Vellora::ResourceId next;
        ASSERT_TRUE(store()->AddImageBuffer(pattern(1, 1), next));
        EXPECT_NE(next, id);

        // Clean up for the next case; a later full end resynchronises everything.
        store()->BeginManualResources(&table);
        table->clear();
        store()->EndManualResources(ResourceEngine::RevalidateResources);
    }
}

TEST(ResourceStoreManual, EmptiedTableUnregistersEveryEmbeddedProfile)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash exportHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::Embedded, &exportHash));
    const Bytes tagged = encode(Kind::PNG, pattern(6, 6), exportHash);
    ColorManager::removeColorProfile(exportHash, ColorManager::ColorProfile::Embedded);

    const Vellora::ResourceId id = add(ResourceEngine::PNGFile, tagged);
    // Dereferenced into a copy, as the record disappears when the table is emptied.
    const ColorProfileHash hash = *ResourceEngineTestAccess::record(id)->embeddedProfileHash;
    Vellora::ImagePtr out;
    ASSERT_TRUE(store()->CopyImage(id, out, EmbeddedColorProfileHash, {}));
    ASSERT_TRUE(registered(hash));

    ResourceEngine::ResourceMap* table = nullptr;
    store()->BeginManualResources(&table);
    table->clear();
    // Clearing the table by hand tells the store nothing. It is this end of the edit that notices
    // the missing records and drops their profiles, cached pictures and summaries.
    store()->EndManualResources(ResourceEngine::RevalidateResources);
    EXPECT_FALSE(registered(hash));
    EXPECT_TRUE(ResourceEngineTestAccess::embeddedHashes().empty());
    EXPECT_FALSE(ResourceEngineTestAccess::cached(id));
    Vellora::ImageInfo info;
    EXPECT_FALSE(store()->CopyImageInfo(id, info));
}

TEST(ResourceStoreManual, RecordThatFailsValidationKeepsItsProfile)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash exportHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(adobe, ColorManager::ColorProfile::Embedded, &exportHash));
    const Bytes tagged = encode(Kind::PNG, pattern(6, 6), exportHash);
    ColorManager::removeColorProfile(exportHash, ColorManager::ColorProfile::Embedded);
    const Vellora::ResourceId id = add(ResourceEngine::PNGFile, tagged);
    // The same record the table holds, not a copy, so shortening its bytes below changes the
    // stored resource.
    const auto record = ResourceEngineTestAccess::record(id);
    const ColorProfileHash hash = *record->embeddedProfileHash;

    ResourceEngine::ResourceMap* table = nullptr;
    store()->BeginManualResources(&table);
    record->data.resize(30); // no longer decodes
    store()->EndManualResources(ResourceEngine::RevalidateResources);

    // Unchanged, still registered, and counted when it goes.
    ASSERT_TRUE(record->embeddedProfileHash);
    EXPECT_EQ(*record->embeddedProfileHash, hash);
    EXPECT_TRUE(registered(hash));
    Vellora::ImagePtr out;
    // Also shows that the picture cached by the add is gone after the revalidation; otherwise this
    // request would still succeed.
    EXPECT_FALSE(store()->CopyImage(id, out, EmbeddedColorProfileHash, {}));
    // The record kept its profile hash through the failed validation, so the removal can release
    // the profile. Had the hash been lost, the profile would stay registered with nobody using it.
    EXPECT_TRUE(store()->RemoveResource(id));
    EXPECT_FALSE(registered(hash));
}

TEST(ResourceStoreManual, TryBeginFailsAtOnceWhileAnotherThreadEdits)
{
    Vellora::ResourceId buffer;
    ASSERT_TRUE(store()->AddImageBuffer(pattern(3, 2), buffer));
    // Passes control back and forth: 1 says the editor holds the lock, 2 allows it to let go, 3
    // says it has. The second thread is needed because the thread that holds the lock may begin
    // another edit itself.
    std::atomic<int> stage{0};
    std::thread editor([&] {
        ResourceEngine::ResourceMap* table = nullptr;
        store()->BeginManualResources(&table);
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        store()->EndManualResources(ResourceEngine::UnlockOnly);
        stage = 3;
    });
    while (stage.load() != 1)
        std::this_thread::yield();

    // An address that is compared but not dereferenced. A null pointer would not do as the marker,
    // as a failed call that set the output to null would go unnoticed.
    auto* const untouched = reinterpret_cast<ResourceEngine::ResourceMap*>(0x1);
    ResourceEngine::ResourceMap* table = untouched;
    EXPECT_FALSE(store()->TryBeginManualResources(&table));
    EXPECT_EQ(table, untouched);
    // Summaries never wait for the edit (this would hang otherwise).
    Vellora::ImageInfo info;
    ASSERT_TRUE(store()->CopyImageInfo(buffer, info));
    EXPECT_EQ(info.width, 3u);

    stage = 2;
    // After the join the lock is certainly free, so the second attempt has to succeed and must
    // this time replace the marker.
    editor.join();
    ASSERT_TRUE(store()->TryBeginManualResources(&table));
    EXPECT_NE(table, untouched);
    store()->EndManualResources(ResourceEngine::UnlockOnly);
}

TEST(ResourceStoreManual, StoreCallsFromInsideAnEditFailInsteadOfDeadlocking)
{
    const Bytes png = encode(Kind::PNG, pattern(4, 4));
    const Vellora::ResourceId file = add(ResourceEngine::PNGFile, png);
    Vellora::ResourceId buffer;
    ASSERT_TRUE(store()->AddImageBuffer(pattern(2, 2), buffer));

    ResourceEngine::ResourceMap* table = nullptr;
    store()->BeginManualResources(&table);
    // Taken inside the edit to show afterwards that none of the refused calls added or removed a
    // record.
    const std::size_t count = table->size();
    struct Case {
        const char* name;
        // Wraps calls with different parameters and results in one signature. The size query
        // counts as failed when it returns 0, although both its resource and the cached picture
        // exist.
        std::function<bool()> call;
    } cases[] = {
        {"AddImageByData", [&] { Vellora::ResourceId id; return store()->AddImageByData(ResourceEngine::PNGFile, png, "", id); }},
        {"AddImageBuffer", [&] { Vellora::ResourceId id; return store()->AddImageBuffer(pattern(1, 1), id); }},
        {"AddImageBuffer shared", [&] {
             Vellora::ResourceId id;
             return store()->AddImageBuffer(std::make_shared<const Vellora::Image>(pattern(1, 1)), id);
         }},
        {"RemoveResource", [&] { return store()->RemoveResource(file); }},
        {"CopyImage", [&] { Vellora::ImagePtr out; return store()->CopyImage(file, out, EmbeddedColorProfileHash, {}); }},
        {"CopySubImage", [&] { Vellora::ImagePtr out; return store()->CopySubImage(buffer, out, QSize(2, 2), {}, false); }},
        {"CopyData", [&] {
             ResourceEngine::Format format;
             Bytes data;
             std::string path;
             return store()->CopyData(file, format, data, path);
         }},
        {"SumMemorySizes", [&] { return store()->SumMemorySizes({file}) != 0; }},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(c.call()) << c.name;
    EXPECT_EQ(table->size(), count);

    // A nested begin on the same thread is counted; the outer end unlocks.
    ResourceEngine::ResourceMap* inner = nullptr;
    // Succeeds because this thread already holds the lock; the same call from another thread would
    // return false. Both begins lead to the same table.
    ASSERT_TRUE(store()->TryBeginManualResources(&inner));
    EXPECT_EQ(inner, table);
    // Ends the inner edit only. The request that follows is still refused, which shows that the
    // lock is held until the outer end.
    store()->EndManualResources(ResourceEngine::UnlockOnly);
    Vellora::ImagePtr out;
    EXPECT_FALSE(store()->CopyImage(file, out, EmbeddedColorProfileHash, {}));
    store()->EndManualResources(ResourceEngine::UnlockOnly);

    // An end without a begin is ignored rather than unlocking someone else's lock.
    store()->EndManualResources(ResourceEngine::UnlockOnly);
    // After one end too many the store still works normally, and the file resource, which was
    // refused during the edit, can be decoded.
    EXPECT_TRUE(store()->CopyImage(file, out, EmbeddedColorProfileHash, {}));
}

