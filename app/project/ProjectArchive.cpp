#include "app/project/ProjectArchive.h"

#include "core/image/ImageLimits.h"
#include "core/image/files/ImageBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

Vellora::SaveFile* saveFileOf(voidpf opaque)
{
    return static_cast<Vellora::SaveFile*>(opaque);
}

// Little-endian fields of the zip format.
std::uint64_t little(const unsigned char* at, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

void putLittle(unsigned char* at, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = (unsigned char)(value >> (8 * i));
}

constexpr std::uint32_t LocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t CentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t EndSignature = 0x06054b50;
constexpr std::uint32_t Zip64EndSignature = 0x06064b50;
constexpr std::uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr std::uint64_t LocalHeaderSize = 30;
constexpr std::uint64_t CentralHeaderSize = 46;
constexpr std::uint64_t EndSize = 22;
constexpr std::uint64_t Zip64LocatorSize = 20;
constexpr std::uint64_t Zip64EndSize = 56;
constexpr std::uint64_t Marked32 = 0xFFFFFFFFu;

// The most an entry of `size` bytes deflates to in blocks: deflate's worst
// case (stored blocks) adds well under 1/2048, each block's flush a few bytes.
std::uint64_t deflatedBound(std::uint64_t size)
{
    return size + size / 2048 + (size / DeflateBlockBytes + 1) * 64;
}

// minizip leaves the local zip64 field of an entry whose sizes both came out
// below 4 GiB at zero, beside the real sizes in the 32-bit fields. A local
// header with that field gives both sizes there and marks the 32-bit ones, as
// minizip does itself for an entry of 4 GiB or more: written so for every
// zip64 entry, the header `header` bytes into the file. The field follows the
// name: minizip writes no other local extra field.
bool markLocalZip64Sizes(QFile& device, qint64 header, std::size_t nameLength, std::uint64_t size,
                         std::uint64_t compressedSize)
{
    unsigned char marked[8];
    putLittle(marked, Marked32, 4);
    putLittle(marked + 4, Marked32, 4);
    unsigned char sizes[16];
    putLittle(sizes, size, 8);
    putLittle(sizes + 8, compressedSize, 8);
    const qint64 end = device.pos();
    return device.seek(header + 18) && device.write(reinterpret_cast<const char*>(marked), 8) == 8
        && device.seek(header + qint64(LocalHeaderSize + nameLength) + 4)
        && device.write(reinterpret_cast<const char*>(sizes), 16) == 16 && device.seek(end);
}

} // namespace

voidpf ZCALLBACK ZipDeviceOpen(voidpf opaque, const void*, int)
{
    return saveFileOf(opaque)->open() ? opaque : nullptr;
}

uLong ZCALLBACK ZipDeviceWrite(voidpf opaque, voidpf, const void* buffer, uLong size)
{
    const qint64 written = saveFileOf(opaque)->device()->write(static_cast<const char*>(buffer), qint64(size));
    return written < 0 ? 0 : uLong(written);
}

ZPOS64_T ZCALLBACK ZipDeviceTell(voidpf opaque, voidpf)
{
    return ZPOS64_T(saveFileOf(opaque)->device()->pos());
}

long ZCALLBACK ZipDeviceSeek(voidpf opaque, voidpf, ZPOS64_T offset, int origin)
{
    QFile* file = saveFileOf(opaque)->device();
    qint64 base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = file->pos();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = file->size();
    // The offset is unsigned; moving back from the current position or the end wraps around to it.
    return file->seek(qint64(ZPOS64_T(base) + offset)) ? 0 : -1;
}

int ZCALLBACK ZipDeviceClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK ZipDeviceTestError(voidpf opaque, voidpf)
{
    return saveFileOf(opaque)->device()->error() == QFileDevice::NoError ? 0 : -1;
}

zlib_filefunc64_def ZipDeviceFunctions(Vellora::SaveFile* file)
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = ZipDeviceOpen;
    functions.zread_file = nullptr;
    functions.zwrite_file = ZipDeviceWrite;
    functions.ztell64_file = ZipDeviceTell;
    functions.zseek64_file = ZipDeviceSeek;
    functions.zclose_file = ZipDeviceClose;
    functions.zerror_file = ZipDeviceTestError;
    functions.opaque = file;
    return functions;
}

int WriteZipEntry(zipFile archive, Vellora::SaveFile& file, const char* name, const std::vector<ZipPiece>& pieces,
                  const ZipByteProgress* progress)
{
    std::uint64_t size = 0;
    for (const ZipPiece& piece : pieces)
        size += piece.size;
    // zip64 headers only where a size may need them: no reader then meets a
    // zip64 field beside sizes that fit in 32 bits.
    const bool zip64 = deflatedBound(size) >= Marked32;
    // Attributes 0 and one fixed date, the first a DOS date can hold: the
    // same graph gives the same archive.
    zip_fileinfo information{};
    information.tmz_date.tm_mday = 1;
    const qint64 header = file.device()->pos();
    // Raw: the deflated bytes are made here, on all threads; level 9 still
    // sets the entry's flags as for minizip's own deflating.
    if (zipOpenNewFileInZip2_64(archive, name, &information, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1,
                                zip64 ? 1 : 0)
        != ZIP_OK)
        return 2;
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    const int result = DeflateInBlocks(
        pieces,
        [archive, progress, &compressedSize](const unsigned char* deflated, std::uint64_t bytes,
                                             std::uint64_t inputBytes) {
            for (std::uint64_t done = 0; done < bytes;) {
                const std::uint64_t chunk = std::min<std::uint64_t>(bytes - done, 1u << 30);
                if (zipWriteInFileInZip(archive, deflated + done, unsigned(chunk)) != ZIP_OK)
                    return 2;
                done += chunk;
            }
            compressedSize += bytes;
            // An empty entry's one block reports nothing.
            return inputBytes > 0 && progress && *progress && !(*progress)(inputBytes) ? 1 : 0;
        },
        crc);
    if (result != 0)
        return result;
    if (zipCloseFileInZipRaw64(archive, size, crc) != ZIP_OK)
        return 2;
    return !zip64 || markLocalZip64Sizes(*file.device(), header, std::strlen(name), size, compressedSize) ? 0 : 2;
}

int WriteZipEntry(zipFile archive, Vellora::SaveFile& file, const char* name, const unsigned char* data,
                  std::uint64_t size, const ZipByteProgress* progress)
{
    return WriteZipEntry(archive, file, name, {ZipPiece{data, size}}, progress);
}

ZipEntryProgressCallback::ZipEntryProgressCallback(double total, std::function<bool(unsigned int percent)> progress)
    : m_total(total), m_progress(std::move(progress))
{
}

bool ZipEntryProgressCallback::operator()(std::uint64_t bytes)
{
    if (!m_progress)
        return true;
    m_written += double(bytes);
    return m_progress(unsigned(m_written / m_total * 100.0));
}

// ------------------------------------------------------------------ reading

// The file read through two blocks of its bytes.
class ZipArchive::File {
public:
    static constexpr std::uint64_t BlockSize = 65536;

    File(int descriptor, std::uint64_t size) : m_descriptor(descriptor), m_size(size) {}
    ~File() { ::close(m_descriptor); }

    std::uint64_t size() const { return m_size; }

    bool read(std::uint64_t offset, unsigned char* out, std::uint64_t count)
    {
        if (offset > m_size || count > m_size - offset)
            return false;
        if (count >= BlockSize)
            return readDirectly(offset, out, count);
        for (std::uint64_t done = 0; done < count;) {
            const Block* block = blockHolding(offset + done);
            if (!block)
                return false;
            const std::uint64_t at = offset + done - block->start;
            const std::uint64_t part = std::min(count - done, block->length - at);
            std::memcpy(out + done, block->bytes.data() + at, part);
            done += part;
        }
        return true;
    }

private:
    struct Block {
        std::uint64_t start = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t length = 0;
        std::uint64_t lastUse = 0;
        std::vector<unsigned char> bytes;
    };

    bool readDirectly(std::uint64_t offset, unsigned char* out, std::uint64_t count)
    {
        for (std::uint64_t done = 0; done < count;) {
            const ssize_t got =
                ::pread(m_descriptor, out + done, std::min<std::uint64_t>(count - done, 1u << 30), off_t(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += std::uint64_t(got);
        }
        return true;
    }

    // The block holding `position`, read when none does; null on a read error.
    const Block* blockHolding(std::uint64_t position)
    {
        ++m_clock;
        for (Block& block : m_blocks) {
            if (position >= block.start && position - block.start < block.length) {
                block.lastUse = m_clock;
                return &block;
            }
        }
        Block& block = *std::min_element(m_blocks.begin(), m_blocks.end(),
                                          [](const Block& a, const Block& b) { return a.lastUse < b.lastUse; });
        block.bytes.resize(BlockSize);
        block.start = position - position % BlockSize;
        block.length = std::min(BlockSize, m_size - block.start);
        block.lastUse = m_clock;
        if (!readDirectly(block.start, block.bytes.data(), block.length)) {
            block.start = std::numeric_limits<std::uint64_t>::max();
            block.length = 0;
            return nullptr;
        }
        return &block;
    }

    int m_descriptor;
    std::uint64_t m_size;
    std::uint64_t m_clock = 0;
    std::array<Block, 2> m_blocks;
};

ZipArchive::ZipArchive(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return;
    }
    try {
        m_file = std::make_unique<File>(descriptor, std::uint64_t(status.st_size));
    } catch (...) {
        ::close(descriptor);
        throw;
    }
}

ZipArchive::~ZipArchive() = default;

std::uint64_t ZipArchive::size() const
{
    return m_file ? m_file->size() : 0;
}

bool ZipArchive::read(std::uint64_t offset, unsigned char* out, std::uint64_t count) const
{
    return m_file && m_file->read(offset, out, count);
}

namespace {

// Where the central directory is: its first byte in the file, its size, the
// entries it declares, and how far the archive's own offsets are moved by
// bytes before it.
struct CentralDirectory {
    std::uint64_t start = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    std::uint64_t shift = 0;
};

// The end record is the last in the file, before a comment of at most 65535
// bytes: the last signature there counts. A zip64 end record, named by a
// locator just before it, gives the directory in 64 bits. Only archives on
// one disk are read.
bool findCentralDirectory(const ZipArchive& archive, CentralDirectory& directory)
{
    const std::uint64_t fileSize = archive.size();
    if (fileSize < EndSize)
        return false;
    const std::uint64_t tail = std::min<std::uint64_t>(fileSize, EndSize + 0xFFFF);
    std::vector<unsigned char> bytes(tail);
    if (!archive.read(fileSize - tail, bytes.data(), tail))
        return false;
    std::uint64_t at = tail;
    for (std::uint64_t candidate = tail - EndSize + 1; candidate-- > 0;) {
        if (little(&bytes[candidate], 4) == EndSignature) {
            at = candidate;
            break;
        }
    }
    if (at == tail)
        return false;
    const unsigned char* end = &bytes[at];
    const std::uint64_t endPosition = fileSize - tail + at;
    if (little(end + 4, 2) != 0 || little(end + 6, 2) != 0 || little(end + 8, 2) != little(end + 10, 2))
        return false;
    std::uint64_t entries = little(end + 10, 2), size = little(end + 12, 4), offset = little(end + 16, 4);
    std::uint64_t recordPosition = endPosition;
    unsigned char locator[Zip64LocatorSize];
    if (endPosition >= Zip64LocatorSize && archive.read(endPosition - Zip64LocatorSize, locator, Zip64LocatorSize)
        && little(locator, 4) == Zip64LocatorSignature) {
        const std::uint64_t zip64End = little(locator + 8, 8);
        unsigned char record[Zip64EndSize];
        if (little(locator + 4, 4) != 0 || little(locator + 16, 4) > 1
            || !archive.read(zip64End, record, Zip64EndSize) || little(record, 4) != Zip64EndSignature
            || little(record + 16, 4) != 0 || little(record + 20, 4) != 0
            || little(record + 24, 8) != little(record + 32, 8))
            return false;
        entries = little(record + 32, 8);
        size = little(record + 40, 8);
        offset = little(record + 48, 8);
        recordPosition = zip64End;
    }
    // The directory ends where the record after it begins; anything more
    // before the record is bytes before the archive.
    if (offset > recordPosition || size > recordPosition - offset)
        return false;
    directory.shift = recordPosition - (offset + size);
    directory.start = offset + directory.shift;
    directory.size = size;
    directory.entries = entries;
    return true;
}

// The zip64 extra field (id 1) holds 8 bytes for each of the uncompressed
// size, the compressed size and the local header's offset that is marked
// 0xFFFFFFFF in its 32-bit field, in that order (then 4 for a disk marked
// 0xFFFF); it may stand anywhere among the extra fields. A value it does not
// hold stays marked.
void takeZip64Values(const std::vector<unsigned char>& extra, ZipDirectory::Entry& entry)
{
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint64_t id = little(&extra[at], 2);
        const std::size_t size = std::size_t(little(&extra[at + 2], 2));
        at += 4;
        if (size > extra.size() - at)
            return;
        if (id == 1) {
            std::size_t field = at;
            for (std::uint64_t* value : {&entry.size, &entry.compressedSize, &entry.header}) {
                if (*value != Marked32)
                    continue;
                if (field + 8 > at + size)
                    return;
                *value = little(&extra[field], 8);
                field += 8;
            }
            return;
        }
        at += size;
    }
}

} // namespace

ZipDirectory::ZipDirectory(const ZipArchive& archive)
{
    CentralDirectory directory;
    if (!archive.isOpen() || !findCentralDirectory(archive, directory))
        return;
    std::uint64_t at = directory.start;
    std::string name;
    std::vector<unsigned char> extra;
    for (std::uint64_t i = 0; i < directory.entries; ++i) {
        unsigned char header[CentralHeaderSize];
        if (!archive.read(at, header, CentralHeaderSize) || little(header, 4) != CentralHeaderSignature)
            return;
        const std::uint64_t nameLength = little(header + 28, 2), extraLength = little(header + 30, 2),
                            commentLength = little(header + 32, 2);
        name.resize(nameLength);
        extra.resize(extraLength);
        if (!archive.read(at + CentralHeaderSize, reinterpret_cast<unsigned char*>(name.data()), nameLength)
            || !archive.read(at + CentralHeaderSize + nameLength, extra.data(), extraLength))
            return;
        Entry entry;
        entry.flags = std::uint16_t(little(header + 8, 2));
        entry.method = std::uint16_t(little(header + 10, 2));
        entry.crc = std::uint32_t(little(header + 16, 4));
        entry.compressedSize = little(header + 20, 4);
        entry.size = little(header + 24, 4);
        entry.header = little(header + 42, 4);
        takeZip64Values(extra, entry);
        if (entry.header > std::numeric_limits<std::uint64_t>::max() - directory.shift)
            return;
        entry.header += directory.shift;
        m_entries.emplace(name, entry);
        at += CentralHeaderSize + nameLength + extraLength + commentLength;
    }
    m_complete = true;
}

const ZipDirectory::Entry* ZipDirectory::find(const std::string& name) const
{
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : &found->second;
}

ZipEntryReader::ZipEntryReader(const ZipArchive& archive, const ZipDirectory& directory, const std::string& name,
                               std::uint64_t limit)
    : m_archive(archive)
{
    const ZipDirectory::Entry* entry = directory.find(name);
    // Encrypted entries are none of a project's.
    if (!entry || (entry->flags & 1) != 0 || (entry->method != 0 && entry->method != Z_DEFLATED))
        return;
    m_stored = entry->method == 0;
    m_expectedCrc = entry->crc;
    // Sizes are checked before anything is allocated: a damaged or hostile
    // archive must not claim more memory than its bytes could fill.
    m_size = entry->size;
    if (m_size > limit)
        return;
    if (m_stored ? m_size != entry->compressedSize : m_size / MaxDeflateRatio > entry->compressedSize + 1)
        return;
    // The local header names the same method and a name as long, and where
    // it gives the CRC-32 and sizes (not marked for its zip64 field, nor left
    // to a descriptor after the data) the same ones.
    unsigned char local[LocalHeaderSize];
    if (!archive.read(entry->header, local, LocalHeaderSize) || little(local, 4) != LocalHeaderSignature
        || little(local + 8, 2) != entry->method || little(local + 26, 2) != name.size())
        return;
    const auto agrees = [](std::uint64_t field, std::uint64_t value) { return field == Marked32 || field == value; };
    if ((little(local + 6, 2) & 8) == 0
        && (little(local + 14, 4) != entry->crc || !agrees(little(local + 18, 4), entry->compressedSize)
            || !agrees(little(local + 22, 4), entry->size)))
        return;
    m_next = entry->header + LocalHeaderSize + little(local + 26, 2) + little(local + 28, 2);
    m_left = entry->compressedSize;
    if (m_next > archive.size() || m_left > archive.size() - m_next)
        return;
    if (!m_stored) {
        m_input.resize(std::size_t(std::min(ZipChunkSize, std::max<std::uint64_t>(m_left, 1))));
        const int initialised = inflateInit2(&m_stream, -MAX_WBITS);
        if (initialised == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (initialised != Z_OK)
            return;
        m_inflating = true;
    }
    m_crc = std::uint32_t(crc32(0, nullptr, 0));
    m_open = true;
}

ZipEntryReader::~ZipEntryReader()
{
    if (m_inflating)
        inflateEnd(&m_stream);
}

bool ZipEntryReader::refill()
{
    if (m_left == 0)
        return false;
    const std::uint64_t chunk = std::min<std::uint64_t>(m_left, m_input.size());
    if (!m_archive.read(m_next, m_input.data(), chunk))
        return false;
    m_next += chunk;
    m_left -= chunk;
    m_stream.next_in = m_input.data();
    m_stream.avail_in = uInt(chunk);
    return true;
}

bool ZipEntryReader::inflateInto(unsigned char* out, std::uint64_t count)
{
    for (std::uint64_t done = 0; done < count;) {
        if (m_ended)
            return false; // the stream ended before the declared size
        // With no input left zlib may still hold the last bits of the stream.
        if (m_stream.avail_in == 0)
            refill();
        m_stream.next_out = out + done;
        m_stream.avail_out = uInt(std::min<std::uint64_t>(count - done, 1u << 30));
        const uInt before = m_stream.avail_out;
        const int result = inflate(&m_stream, Z_NO_FLUSH);
        done += before - m_stream.avail_out;
        if (result == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (result == Z_STREAM_END)
            m_ended = true;
        else if (result != Z_OK)
            return false; // damaged, or no progress: the data ended before the stream
    }
    return true;
}

bool ZipEntryReader::read(unsigned char* out, std::uint64_t count)
{
    if (!m_open || m_failed || count > m_size - m_done)
        return false;
    // Nothing to read (zlib's CRC-32 of a null pointer would start over).
    if (count == 0)
        return true;
    bool ok;
    if (m_stored) {
        ok = m_archive.read(m_next, out, count);
        m_next += count;
        m_left -= count;
    } else {
        ok = inflateInto(out, count);
    }
    if (!ok) {
        m_failed = true;
        return false;
    }
    m_crc = std::uint32_t(crc32_z(m_crc, out, z_size_t(count)));
    m_done += count;
    return true;
}

bool ZipEntryReader::finish()
{
    if (!m_open)
        return false;
    m_open = false;
    if (m_failed || m_done != m_size)
        return false;
    // The deflate stream ends right after the declared bytes: one byte more
    // means the entry declares fewer than it holds.
    unsigned char more;
    if (!m_stored && !m_ended && inflateInto(&more, 1))
        return false;
    return (m_stored || m_ended) && m_crc == m_expectedCrc;
}

bool ReadZipEntry(const ZipArchive& archive, const ZipDirectory& directory, const std::string& name,
                  std::vector<unsigned char>& bytes, std::uint64_t limit)
{
    ZipEntryReader entry(archive, directory, name, limit);
    if (!entry.isOpen())
        return false;
    // Memory that cannot be had is the caller's to report: the entry is sound.
    bytes.resize(entry.size());
    return entry.read(bytes.data(), bytes.size()) && entry.finish();
}

bool ReadImageBufferEntry(const ZipArchive& archive, const ZipDirectory& directory, const std::string& name,
                          std::uint64_t limit, const ColorProfileHash& profile, Vellora::ImagePtr& out)
{
    ZipEntryReader entry(archive, directory, name, limit);
    std::array<unsigned char, ImageBufferHeaderSize> header;
    std::uint32_t width = 0, height = 0;
    if (!entry.isOpen() || entry.size() < header.size() || !entry.read(header.data(), header.size())
        || !ReadImageBufferHeader(header, width, height))
        return false;
    const std::uint64_t samples = Vellora::ImageByteSize(width, height);
    if (entry.size() != header.size() + samples)
        return false;
    auto image = std::make_shared<Vellora::Image>(width, height);
    if (samples != 0 && !image->data)
        throw std::bad_alloc(); // the system refused the pixel memory
    if (!entry.read(reinterpret_cast<unsigned char*>(image->data), samples) || !entry.finish())
        return false;
    image->colorProfileHash = profile;
    out = std::move(image);
    return true;
}
