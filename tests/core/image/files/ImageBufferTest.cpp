// The resource store's table, ids, file loading and the image buffer format.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "core/image/store/ResourceEngine.h"
#include "tests/support/TestEnvironment.h"

// Reaches the store's private members; each test case runs in its own process,
// so every case starts with a fresh store.
struct ResourceEngineTestAccess {
    static bool createId(Vellora::ResourceId& id) { return ResourceEngine::Get()->CreateId(id); }
    static std::uint32_t& nextId() { return ResourceEngine::Get()->nextId; }
    static void store(Vellora::ResourceId id, std::shared_ptr<ResourceEngine::ImageInfo> record)
    {
        ResourceEngine::Get()->resources[id] = std::move(record);
    }
    static void remove(Vellora::ResourceId id) { ResourceEngine::Get()->resources.erase(id); }
    static bool load(const std::string& path, std::shared_ptr<ResourceEngine::ImageInfo>& record)
    {
        return ResourceEngine::LoadDataFromFile(path, record);
    }
};

namespace {

// Adds an empty record under a freshly created id, as adding a resource does.
Vellora::ResourceId add()
{
    Vellora::ResourceId id = 0;
    EXPECT_TRUE(ResourceEngineTestAccess::createId(id));
    ResourceEngineTestAccess::store(id, std::make_shared<ResourceEngine::ImageInfo>());
    return id;
}

std::vector<unsigned char> buffer(std::uint8_t version, std::uint32_t width, std::uint32_t height, std::size_t samples)
{
    std::vector<unsigned char> bytes(9 + samples, 0);
    bytes[0] = version;
    for (int i = 0; i < 4; ++i) {
        bytes[1 + i] = (unsigned char)(width >> (8 * i));
        bytes[5 + i] = (unsigned char)(height >> (8 * i));
    }
    for (std::size_t i = 0; i < samples; ++i)
        bytes[9 + i] = (unsigned char)(i * 7 + 1);
    return bytes;
}

} // namespace

TEST(ResourceEngine, GetReturnsOneStore)
{
    EXPECT_NE(ResourceEngine::Get(), nullptr);
    EXPECT_EQ(ResourceEngine::Get(), ResourceEngine::Get());
}

TEST(ResourceEngine, IdsRiseFromOneAndAreNotReused)
{
    EXPECT_EQ(add(), 1u);
    EXPECT_EQ(add(), 2u);
    ResourceEngineTestAccess::remove(1);
    EXPECT_EQ(add(), 3u);
}

TEST(ResourceEngine, IdCounterWrapsPastZeroAndSkipsIdsInUse)
{
    EXPECT_EQ(add(), 1u);
    EXPECT_EQ(add(), 2u);
    ResourceEngineTestAccess::nextId() = 4294967295u;
    EXPECT_EQ(add(), 4294967295u);
    // 0 is never handed out, and 1 and 2 are in use.
    EXPECT_EQ(add(), 3u);

    ResourceEngineTestAccess::nextId() = 0;
    EXPECT_EQ(add(), 4u);
}

TEST(ResourceEngine, CopyData)
{
    auto record = std::make_shared<ResourceEngine::ImageInfo>();
    record->path = "/photos/a.jpg";
    record->data = {1, 2, 3};
    record->format = ResourceEngine::JPEGFile;
    Vellora::ResourceId id = 0;
    ASSERT_TRUE(ResourceEngineTestAccess::createId(id));
    ResourceEngineTestAccess::store(id, record);

    ResourceEngine::Format format = ResourceEngine::RawFile;
    std::vector<unsigned char> data = {9};
    std::string path = "untouched";
    EXPECT_FALSE(ResourceEngine::Get()->CopyData(id + 1, format, data, path));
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
    QByteArray content(300000, '\0');
    for (int i = 0; i < content.size(); ++i)
        content[i] = char(i * 13);
    {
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
        other->data = {7};
        EXPECT_FALSE(ResourceEngineTestAccess::load(c.path.toStdString(), other)) << c.name;
        EXPECT_EQ(other->data, std::vector<unsigned char>{7}) << c.name;
    }
}

TEST(ResourceEngine, ImportOfUnreadableFileFails)
{
    Vellora::Image image(2, 2);
    const QString missing = VelloraTest::temporaryRoot() + "/none";
    EXPECT_FALSE(ResourceEngine::ImportPNG(missing, image));
    EXPECT_FALSE(ResourceEngine::ImportJPEG(missing, image));
    EXPECT_FALSE(ResourceEngine::ImportTIFF(missing, image));
    EXPECT_EQ(image.width, 2u);
}

TEST(ImageBuffer, Reading)
{
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        bool ok;
        unsigned int width;
        unsigned int height;
    } cases[] = {
        {"8 bytes", std::vector<unsigned char>(8, 0), false, 0, 0},
        {"empty 0 x 0", buffer(0, 0, 0, 0), true, 0, 0},
        {"1 x 1", buffer(0, 1, 1, 8), true, 1, 1},
        {"version 7 read like 0", buffer(7, 1, 1, 8), true, 1, 1},
        {"3 x 2", buffer(0, 3, 2, 48), true, 3, 2},
        {"one byte too many", buffer(0, 1, 1, 9), false, 0, 0},
        {"one byte too few", buffer(0, 1, 1, 7), false, 0, 0},
        {"0 x 5 with samples", buffer(0, 0, 5, 8), false, 0, 0},
        // Sizes whose byte count wraps in 32 bits, or beyond the image limit:
        // refused before anything is allocated.
        {"2^29 x 2", buffer(0, 1u << 29, 2, 8), false, 0, 0},
        {"65536 x 8192", buffer(0, 65536, 8192, 0), false, 0, 0},
        {"4294967295 squared", buffer(0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0), false, 0, 0},
    };
    for (const auto& c : cases) {
        auto sentinel = std::make_shared<const Vellora::Image>(4, 4);
        std::shared_ptr<const Vellora::Image> out = sentinel;
        EXPECT_EQ(ReadImageBuffer(c.bytes, out), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(out, sentinel) << c.name << ": left untouched";
            continue;
        }
        ASSERT_TRUE(out) << c.name;
        EXPECT_NE(out, sentinel) << c.name;
        EXPECT_EQ(out->width, c.width) << c.name;
        EXPECT_EQ(out->height, c.height) << c.name;
        EXPECT_EQ(out->colorProfileHash, ColorProfileHash{}) << c.name;
        if (c.width * c.height != 0) {
            EXPECT_EQ(std::memcmp(out->data, c.bytes.data() + 9, c.bytes.size() - 9), 0) << c.name;
        }
    }
}

TEST(ImageBuffer, WritingAndRoundTrip)
{
    Vellora::Image image(2, 1);
    const unsigned short samples[8] = {1, 0x0203, 0xFFFF, 0x8000, 5, 6, 7, 0x1234};
    std::memcpy(image.data, samples, sizeof samples);
    image.colorProfileHash[0] = 9;
    auto shared = std::make_shared<const Vellora::Image>(image);

    std::vector<unsigned char> bytes(100, 0xAA); // earlier content is overwritten
    WriteImageBuffer(shared, bytes);
    const std::vector<unsigned char> expected = {0,    2,    0,    0,    0,    1,    0,    0,    0,
                                                 1,    0,    3,    2,    0xFF, 0xFF, 0x00, 0x80,
                                                 5,    0,    6,    0,    7,    0,    0x34, 0x12};
    EXPECT_EQ(bytes, expected);

    std::shared_ptr<const Vellora::Image> back;
    ASSERT_TRUE(ReadImageBuffer(bytes, back));
    EXPECT_EQ(back->width, 2u);
    EXPECT_EQ(back->height, 1u);
    EXPECT_EQ(std::memcmp(back->data, samples, sizeof samples), 0);
    // The hash is not stored.
    EXPECT_EQ(back->colorProfileHash, ColorProfileHash{});

    WriteImageBuffer(std::make_shared<const Vellora::Image>(), bytes);
    EXPECT_EQ(bytes, std::vector<unsigned char>(9, 0));

    // An image with no rows keeps its width through a round trip.
    ASSERT_TRUE(ReadImageBuffer(buffer(0, 262144, 0, 0), back));
    EXPECT_EQ(back->width, 262144u);
    WriteImageBuffer(back, bytes);
    EXPECT_EQ(bytes, buffer(0, 262144, 0, 0));
}
