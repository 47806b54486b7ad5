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

// A file read through two blocks of its bytes: one stays on the central
// directory while the other follows the entries. Reads of a block or more
// go to the file directly.
class BlockReader {
public:
    static constexpr std::uint64_t BlockSize = 65536;

    explicit BlockReader(int descriptor, std::uint64_t size) : m_descriptor(descriptor), m_size(size) {}
    ~BlockReader() { ::close(m_descriptor); }

    std::uint64_t read(unsigned char* out, std::uint64_t wanted)
    {
        std::uint64_t done = 0;
        if (wanted >= BlockSize) {
            while (done < wanted && m_position < m_size) {
                const ssize_t got = ::pread(m_descriptor, out + done, std::min<std::uint64_t>(wanted - done, 1u << 30),
                                            off_t(m_position));
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    m_error = got < 0;
                    break;
                }
                done += std::uint64_t(got);
                m_position += std::uint64_t(got);
            }
            return done;
        }
        while (done < wanted && m_position < m_size) {
            const Block* block = blockHolding(m_position);
            if (!block)
                break;
            const std::uint64_t offset = m_position - block->start;
            const std::uint64_t count = std::min(wanted - done, block->length - offset);
            std::memcpy(out + done, block->bytes.data() + offset, count);
            done += count;
            m_position += count;
        }
        return done;
    }

    std::uint64_t position() const { return m_position; }
    bool seek(std::uint64_t base, std::uint64_t offset)
    {
        // minizip moves back by wrapping the unsigned offset around.
        m_position = base + offset;
        return true;
    }
    std::uint64_t size() const { return m_size; }
    bool failed() const { return m_error; }

private:
    struct Block {
        std::uint64_t start = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t length = 0;
        std::uint64_t lastUse = 0;
        std::vector<unsigned char> bytes;
    };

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
        block.length = 0;
        while (block.length < BlockSize && block.start + block.length < m_size) {
            const ssize_t got = ::pread(m_descriptor, block.bytes.data() + block.length, BlockSize - block.length,
                                        off_t(block.start + block.length));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                m_error = got < 0;
                break;
            }
            block.length += std::uint64_t(got);
        }
        block.lastUse = m_clock;
        if (position - block.start >= block.length) {
            block.start = std::numeric_limits<std::uint64_t>::max();
            return nullptr;
        }
        return &block;
    }

    int m_descriptor;
    std::uint64_t m_size;
    std::uint64_t m_position = 0;
    std::uint64_t m_clock = 0;
    bool m_error = false;
    std::array<Block, 2> m_blocks;
};

BlockReader* readerOf(voidpf stream)
{
    return static_cast<BlockReader*>(stream);
}

voidpf ZCALLBACK blockOpen(voidpf, const void* filename, int mode)
{
    if (!filename || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ)
        return nullptr;
    const int descriptor = ::open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return nullptr;
    }
    try {
        return new BlockReader(descriptor, std::uint64_t(status.st_size));
    } catch (const std::bad_alloc&) {
        ::close(descriptor);
        return nullptr;
    }
}

uLong ZCALLBACK blockRead(voidpf, voidpf stream, void* buffer, uLong size)
{
    try {
        return uLong(readerOf(stream)->read(static_cast<unsigned char*>(buffer), size));
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

uLong ZCALLBACK blockWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK blockTell(voidpf, voidpf stream)
{
    return readerOf(stream)->position();
}

long ZCALLBACK blockSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    BlockReader* reader = readerOf(stream);
    std::uint64_t base = 0;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR)
        base = reader->position();
    else if (origin == ZLIB_FILEFUNC_SEEK_END)
        base = reader->size();
    else if (origin != ZLIB_FILEFUNC_SEEK_SET)
        return -1;
    return reader->seek(base, offset) ? 0 : -1;
}

int ZCALLBACK blockClose(voidpf, voidpf stream)
{
    delete readerOf(stream);
    return 0;
}

int ZCALLBACK blockTestError(voidpf, voidpf stream)
{
    return readerOf(stream)->failed() ? -1 : 0;
}

// A size of 0xFFFFFFFF in an entry's 32-bit field means that the size is in
// the entry's zip64 extra field (id 1), which holds 8 bytes for each size so
// marked: the uncompressed size first, then the compressed size. The minizip
// in use leaves such sizes at 0xFFFFFFFF; here the field is found wherever it
// stands among the extra fields. True when a size was taken from it.
bool takeZip64Sizes(const std::vector<unsigned char>& extra, unz_file_info64& information)
{
    constexpr ZPOS64_T Marked = 0xFFFFFFFFu;
    const bool uncompressed = information.uncompressed_size == Marked;
    const bool compressed = information.compressed_size == Marked;
    if (!uncompressed && !compressed)
        return false;
    const auto little = [&extra](std::size_t at, int bytes) {
        std::uint64_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = value << 8 | extra[at + std::size_t(i)];
        return value;
    };
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint64_t id = little(at, 2);
        const std::size_t size = std::size_t(little(at + 2, 2));
        at += 4;
        if (size > extra.size() - at)
            return false;
        if (id == 1) {
            std::size_t field = at;
            bool taken = false;
            if (uncompressed && field + 8 <= at + size) {
                information.uncompressed_size = little(field, 8);
                field += 8;
                taken = true;
            }
            if (compressed && field + 8 <= at + size) {
                information.compressed_size = little(field, 8);
                taken = true;
            }
            return taken;
        }
        at += size;
    }
    return false;
}

// The current entry's information with its sizes as the format defines them
// (above), and its name when `name` is given. `zip64` tells whether a size
// came from the zip64 extra field. False when minizip cannot read it.
bool currentEntry(unzFile archive, unz_file_info64& information, std::string* name, bool* zip64 = nullptr)
{
    // Names and extra fields are at most 65535 bytes; most fit at once.
    char nameBytes[256];
    std::vector<unsigned char> extra(256);
    if (unzGetCurrentFileInfo64(archive, &information, nameBytes, sizeof nameBytes, extra.data(), uLong(extra.size()),
                                nullptr, 0)
        != UNZ_OK)
        return false;
    std::vector<char> longName;
    if (information.size_filename >= sizeof nameBytes || information.size_file_extra > extra.size()) {
        longName.resize(information.size_filename + 1);
        extra.resize(std::max<std::size_t>(information.size_file_extra, 1));
        if (unzGetCurrentFileInfo64(archive, &information, longName.data(), uLong(longName.size()), extra.data(),
                                    uLong(extra.size()), nullptr, 0)
            != UNZ_OK)
            return false;
    }
    extra.resize(information.size_file_extra);
    if (name)
        name->assign(longName.empty() ? nameBytes : longName.data(), information.size_filename);
    const bool taken = takeZip64Sizes(extra, information);
    if (zip64)
        *zip64 = taken;
    return true;
}

} // namespace

unzFile OpenZipArchive(const std::string& path)
{
    zlib_filefunc64_def functions{};
    functions.zopen64_file = blockOpen;
    functions.zread_file = blockRead;
    functions.zwrite_file = blockWrite;
    functions.ztell64_file = blockTell;
    functions.zseek64_file = blockSeek;
    functions.zclose_file = blockClose;
    functions.zerror_file = blockTestError;
    return unzOpen2_64(path.c_str(), &functions);
}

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

int WriteZipEntry(zipFile archive, const char* name, const std::vector<ZipPiece>& pieces,
                  const ZipByteProgress* progress)
{
    const zip_fileinfo information{}; // dates and attributes 0: the same graph gives the same archive
    // Raw: the deflated bytes are made here, on all threads; level 9 still
    // sets the entry's flags as for minizip's own deflating.
    if (zipOpenNewFileInZip2_64(archive, name, &information, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 1, 1)
        != ZIP_OK)
        return 2;
    std::uint64_t size = 0;
    for (const ZipPiece& piece : pieces)
        size += piece.size;
    std::uint32_t crc = 0;
    const int result = DeflateInBlocks(
        pieces,
        [archive, progress](const unsigned char* deflated, std::uint64_t bytes, std::uint64_t inputBytes) {
            for (std::uint64_t done = 0; done < bytes;) {
                const std::uint64_t chunk = std::min<std::uint64_t>(bytes - done, 1u << 30);
                if (zipWriteInFileInZip(archive, deflated + done, unsigned(chunk)) != ZIP_OK)
                    return 2;
                done += chunk;
            }
            // An empty entry's one block reports nothing.
            return inputBytes > 0 && progress && *progress && !(*progress)(inputBytes) ? 1 : 0;
        },
        crc);
    if (result != 0)
        return result;
    return zipCloseFileInZipRaw64(archive, size, crc) == ZIP_OK ? 0 : 2;
}

int WriteZipEntry(zipFile archive, const char* name, const unsigned char* data, std::uint64_t size,
                  const ZipByteProgress* progress)
{
    return WriteZipEntry(archive, name, {ZipPiece{data, size}}, progress);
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

ZipDirectory::ZipDirectory(unzFile archive)
{
    if (!archive)
        return;
    int status = unzGoToFirstFile(archive);
    std::string name;
    while (status == UNZ_OK) {
        unz_file_info64 information;
        if (!currentEntry(archive, information, &name))
            return;
        Entry entry;
        entry.size = information.uncompressed_size;
        if (unzGetFilePos64(archive, &entry.position) != UNZ_OK)
            return;
        m_entries.emplace(name, entry);
        status = unzGoToNextFile(archive);
    }
    m_complete = status == UNZ_END_OF_LIST_OF_FILE;
}

const ZipDirectory::Entry* ZipDirectory::find(const std::string& name) const
{
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? nullptr : &found->second;
}

ZipEntryReader::ZipEntryReader(unzFile archive, const ZipDirectory& directory, const std::string& name,
                               std::uint64_t limit)
    : m_archive(archive)
{
    const ZipDirectory::Entry* entry = directory.find(name);
    if (!entry)
        return;
    unz64_file_pos position = entry->position;
    if (unzGoToFilePos64(archive, &position) != UNZ_OK)
        return;
    unz_file_info64 information;
    bool zip64 = false;
    if (!currentEntry(archive, information, nullptr, &zip64))
        return;
    // minizip checks the CRC-32 only of an entry whose 32-bit size it took
    // for the whole: one whose size is in the zip64 field is checked here.
    m_ownCheck = zip64;
    m_expectedCrc = std::uint32_t(information.crc);
    // Sizes are checked before anything is allocated: a damaged or hostile
    // archive must not claim more memory than its bytes could fill.
    m_size = information.uncompressed_size;
    if (m_size > limit)
        return;
    if (information.compression_method == 0 ? m_size != information.compressed_size
                                             : m_size / MaxDeflateRatio > information.compressed_size + 1)
        return;
    m_open = unzOpenCurrentFile(archive) == UNZ_OK;
}

ZipEntryReader::~ZipEntryReader()
{
    if (m_open)
        unzCloseCurrentFile(m_archive);
}

bool ZipEntryReader::read(unsigned char* out, std::uint64_t count)
{
    if (!m_open || m_failed || count > m_size - m_done)
        return false;
    for (std::uint64_t done = 0; done < count;) {
        const unsigned chunk = unsigned(std::min(ZipChunkSize, count - done));
        const int read = unzReadCurrentFile(m_archive, out + done, chunk);
        if (read <= 0) {
            m_failed = true; // an error, or the data ended before the declared size
            return false;
        }
        if (m_ownCheck)
            m_crc = std::uint32_t(crc32(m_crc, out + done, unsigned(read)));
        done += std::uint64_t(read);
        m_done += std::uint64_t(read);
    }
    return true;
}

bool ZipEntryReader::finish()
{
    if (!m_open)
        return false;
    m_open = false;
    // Checks the CRC-32 of an entry read to its end.
    const int closed = unzCloseCurrentFile(m_archive);
    return !m_failed && m_done == m_size && closed == UNZ_OK && (!m_ownCheck || m_crc == m_expectedCrc);
}

bool ReadZipEntry(unzFile archive, const ZipDirectory& directory, const std::string& name,
                  std::vector<unsigned char>& bytes, std::uint64_t limit)
{
    ZipEntryReader entry(archive, directory, name, limit);
    if (!entry.isOpen())
        return false;
    // Memory that cannot be had is the caller's to report: the entry is sound.
    bytes.resize(entry.size());
    return entry.read(bytes.data(), bytes.size()) && entry.finish();
}

bool ReadImageBufferEntry(unzFile archive, const ZipDirectory& directory, const std::string& name,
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
