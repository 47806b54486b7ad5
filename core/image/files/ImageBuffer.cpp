#include "core/image/store/ResourceEngine.h"

#include <QMutexLocker>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "core/image/files/ExportRows_p.h"
#include "core/image/ImageLimits.h"

namespace {

constexpr std::uint64_t ImageBufferHeaderSize = 9;

std::uint32_t readLittleEndian32(const unsigned char* bytes)
{
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
        | std::uint32_t(bytes[3]) << 24;
}

void writeLittleEndian32(unsigned char* bytes, std::uint32_t value)
{
    bytes[0] = (unsigned char)(value);
    bytes[1] = (unsigned char)(value >> 8);
    bytes[2] = (unsigned char)(value >> 16);
    bytes[3] = (unsigned char)(value >> 24);
}

// Image samples are stored in the buffer exactly as they lie in memory.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "image buffers copy little-endian samples as they are");

} // namespace

ResourceEngine* ResourceEngine::Get()
{
    static ResourceEngine engine;
    return &engine;
}

bool ResourceEngine::CopyData(Vellora::ResourceId id, Format& format, std::vector<unsigned char>& data,
                              std::string& path)
{
    if (InsideManualEdit())
        return false;
    QMutexLocker lock(&resourceMutex);
    const auto found = resources.find(id);
    if (found == resources.end() || !found->second)
        return false;
    const ImageInfo& record = *found->second;
    try {
        // Copied aside first so that running out of memory leaves the out-arguments alone.
        std::vector<unsigned char> bytes(record.data);
        std::string name(record.path);
        data.swap(bytes);
        path.swap(name);
    } catch (const std::bad_alloc&) {
        return false;
    }
    format = record.format;
    return true;
}

bool ResourceEngine::CreateId(Vellora::ResourceId& id)
{
    if (resources.size() > 4294967293u)
        return false;
    // Some id other than 0 is free, so this ends within one turn of the counter.
    while (nextId == 0 || resources.count(nextId) != 0)
        ++nextId;
    id = nextId;
    ++nextId;
    return true;
}

bool ResourceEngine::LoadDataFromFile(std::string const& path, std::shared_ptr<ImageInfo>& record)
{
    if (!record)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool ok = false;
    struct stat status;
    // Only regular files: a FIFO or device would block or never end.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0) {
        const std::uint64_t size = std::uint64_t(status.st_size);
        try {
            std::vector<unsigned char> bytes(size);
            std::uint64_t done = 0;
            while (done < size) {
                const ssize_t count = ::read(fd, bytes.data() + done, std::size_t(size - done));
                if (count < 0 && errno == EINTR)
                    continue;
                if (count <= 0)
                    break;
                done += std::uint64_t(count);
            }
            if (done == size) {
                record->data.swap(bytes);
                ok = true;
            }
        } catch (const std::bad_alloc&) {
            ok = false;
        } catch (const std::length_error&) {
            ok = false;
        }
    }
    ::close(fd);
    return ok;
}

bool ResourceEngine::ImportPNG(QString const& path, Vellora::Image& image)
{
    auto record = std::make_shared<ImageInfo>();
    if (!LoadDataFromFile(path.toUtf8().toStdString(), record))
        return false;
    return ReadPNG(record, image, nullptr);
}

bool ResourceEngine::ImportJPEG(QString const& path, Vellora::Image& image)
{
    auto record = std::make_shared<ImageInfo>();
    if (!LoadDataFromFile(path.toUtf8().toStdString(), record))
        return false;
    // 32 zero bytes name no profile, so the result is in sRGB.
    return ReadJPEG(record, image, nullptr, ColorProfileHash{});
}

bool ResourceEngine::ImportTIFF(QString const& path, Vellora::Image& image)
{
    auto record = std::make_shared<ImageInfo>();
    if (!LoadDataFromFile(path.toUtf8().toStdString(), record))
        return false;
    return ReadTIFF(record, image, nullptr, ColorProfileHash{});
}

bool ResourceEngine::PrepareImageForExport(Vellora::Image const& image, ColorProfileHash const& colorProfile,
                                           std::vector<unsigned char>& icc, Vellora::Image& converted)
{
    Vellora::ExportRows rows(image);
    if (!rows.prepare(colorProfile, icc) || !rows.convertAll(converted)) {
        icc.clear();
        converted = Vellora::Image();
        return false;
    }
    return true;
}

bool ReadImageBuffer(std::vector<unsigned char> const& bytes, std::shared_ptr<const Vellora::Image>& out)
{
    if (bytes.size() < ImageBufferHeaderSize)
        return false;
    // The version byte is not examined.
    const std::uint32_t width = readLittleEndian32(bytes.data() + 1);
    const std::uint32_t height = readLittleEndian32(bytes.data() + 5);
    // Size and length are checked before anything is allocated.
    if (!Vellora::IsImageSizeAllowed(width, height))
        return false;
    const std::uint64_t sampleBytes = Vellora::ImageByteSize(width, height);
    if (std::uint64_t(bytes.size()) != ImageBufferHeaderSize + sampleBytes)
        return false;
    try {
        auto image = std::make_shared<Vellora::Image>(width, height);
        if (sampleBytes != 0) {
            if (!image->data)
                return false; // the system refused the pixel memory
            std::memcpy(image->data, bytes.data() + ImageBufferHeaderSize, sampleBytes);
        }
        out = std::move(image);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void WriteImageBuffer(std::shared_ptr<const Vellora::Image> image, std::vector<unsigned char>& bytes)
{
    unsigned int width = image ? image->width : 0;
    unsigned int height = image ? image->height : 0;
    std::uint64_t sampleBytes = Vellora::ImageByteSize(width, height);
    if (sampleBytes != 0 && !image->data) {
        // No pixels to write: written as an empty image.
        width = 0;
        height = 0;
        sampleBytes = 0;
    }
    try {
        bytes.resize(ImageBufferHeaderSize + sampleBytes);
    } catch (const std::bad_alloc&) {
        // An empty vector is no valid buffer, so readers refuse it.
        std::vector<unsigned char>().swap(bytes);
        return;
    }
    bytes[0] = 0;
    writeLittleEndian32(bytes.data() + 1, width);
    writeLittleEndian32(bytes.data() + 5, height);
    if (sampleBytes != 0)
        std::memcpy(bytes.data() + ImageBufferHeaderSize, image->data, sampleBytes);
}
