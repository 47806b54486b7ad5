#include "core/image/files/ImageFileLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/image/files/FileSignature_p.h"

namespace Vellora {

namespace {

// Where the bytes come from: a file read piece by piece, or bytes in memory.
class Bytes {
public:
    virtual ~Bytes() = default;
    virtual std::uint64_t size() const = 0;
    // Copies `count` bytes from `offset`; false when they are not all there.
    virtual bool read(std::uint64_t offset, void* out, std::size_t count) const = 0;
};

class MemoryBytes : public Bytes {
public:
    explicit MemoryBytes(const std::vector<unsigned char>& data) : m_data(data) {}
    std::uint64_t size() const override { return m_data.size(); }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override
    {
        if (offset > m_data.size() || count > m_data.size() - offset)
            return false;
        std::memcpy(out, m_data.data() + offset, count);
        return true;
    }

private:
    const std::vector<unsigned char>& m_data;
};

class FileBytes : public Bytes {
public:
    explicit FileBytes(const std::string& path)
    {
        // Without waiting and without becoming a terminal's: only regular files are read.
        m_descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat status;
        if (m_descriptor >= 0 && ::fstat(m_descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
            m_size = std::uint64_t(status.st_size);
            m_open = true;
        }
    }
    ~FileBytes() override
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    bool isOpen() const { return m_open; }
    std::uint64_t size() const override { return m_size; }
    bool read(std::uint64_t offset, void* out, std::size_t count) const override
    {
        if (offset > m_size || count > m_size - offset)
            return false;
        auto* target = static_cast<unsigned char*>(out);
        while (count > 0) {
            const ssize_t got = ::pread(m_descriptor, target, count, off_t(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            target += got;
            offset += std::uint64_t(got);
            count -= std::size_t(got);
        }
        return true;
    }

private:
    int m_descriptor = -1;
    std::uint64_t m_size = 0;
    bool m_open = false;
};

std::uint64_t number(const unsigned char* bytes, unsigned int length, bool bigEndian)
{
    std::uint64_t value = 0;
    for (unsigned int i = 0; i < length; ++i)
        value |= std::uint64_t(bytes[bigEndian ? i : length - 1 - i]) << (8 * (length - 1 - i));
    return value;
}

void setSize(ImageFileLayout& layout, std::uint64_t width, std::uint64_t height)
{
    const std::uint64_t largest = std::numeric_limits<std::uint32_t>::max();
    if (width <= largest && height <= largest) {
        layout.width = std::uint32_t(width);
        layout.height = std::uint32_t(height);
    }
}

// ---- PNG: the signature, IHDR first, then chunks up to IEND ----

bool isChunkType(const unsigned char* type)
{
    return std::all_of(type, type + 4, [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Only a file whose chunks hold together as far as it goes counts as cut
// short; bytes that are no chunks at all are damage.
void readPNG(const Bytes& bytes, bool toTheEnd, ImageFileLayout& layout)
{
    unsigned char header[24];
    if (!bytes.read(0, header, sizeof header)) {
        layout.truncated = true;
        return;
    }
    if (number(header + 8, 4, true) != 13 || std::memcmp(header + 12, "IHDR", 4) != 0)
        return;
    setSize(layout, number(header + 16, 4, true), number(header + 20, 4, true));
    if (!toTheEnd)
        return;
    for (std::uint64_t offset = 8;;) {
        unsigned char chunk[8];
        if (!bytes.read(offset, chunk, sizeof chunk)) {
            layout.truncated = true;
            return;
        }
        const std::uint64_t length = number(chunk, 4, true);
        if (length > 0x7FFFFFFFu || !isChunkType(chunk + 4))
            return;
        const std::uint64_t next = offset + 12 + length;
        if (next > bytes.size()) {
            layout.truncated = true;
            return;
        }
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return;
        offset = next;
    }
}

// ---- JPEG: segments up to the frame header, scans up to the end of image ----

bool isFrameHeader(unsigned int marker)
{
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The next marker within entropy-coded data from `from` on: 0xFF and a code,
// skipping stuffed zeros, fill bytes and restart markers. False at the end.
bool nextMarkerInScan(const Bytes& bytes, std::uint64_t from, std::uint64_t& at, unsigned int& code)
{
    constexpr std::size_t Piece = 64 * 1024;
    std::vector<unsigned char> buffer(Piece);
    const std::uint64_t size = bytes.size();
    for (std::uint64_t position = from; position < size && size - position >= 2;) {
        const auto count = std::size_t(std::min<std::uint64_t>(Piece, size - position));
        if (!bytes.read(position, buffer.data(), count))
            return false;
        for (std::size_t i = 0; i + 1 < count; ++i) {
            if (buffer[i] != 0xFF)
                continue;
            const unsigned int next = buffer[i + 1];
            if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7))
                continue;
            at = position + i;
            code = next;
            return true;
        }
        // The last byte again, with what follows it.
        position += count - 1;
    }
    return false;
}

// The marker at `at` between segments, after any fill bytes. False, with
// `truncated` set, at the end; false alone where there is no marker (damage).
bool markerAt(const Bytes& bytes, std::uint64_t& at, unsigned int& code, bool& truncated)
{
    unsigned char pair[2];
    for (;;) {
        if (!bytes.read(at, pair, sizeof pair)) {
            truncated = true;
            return false;
        }
        if (pair[0] != 0xFF)
            return false;
        if (pair[1] != 0xFF)
            break;
        ++at;
    }
    code = pair[1];
    return true;
}

// Whether the last two bytes are the end-of-image marker: a file that has its
// end is not cut short, whatever damage comes before it.
bool endsWithEndOfImage(const Bytes& bytes)
{
    unsigned char last[2];
    return bytes.size() >= 4 && bytes.read(bytes.size() - 2, last, sizeof last) && last[0] == 0xFF && last[1] == 0xD9;
}

// Segments follow each other without a gap; only a scan's coded data is searched.
void readJPEG(const Bytes& bytes, bool toTheEnd, ImageFileLayout& layout)
{
    bool inScan = false;
    for (std::uint64_t offset = 2;;) {
        std::uint64_t at = offset;
        unsigned int code = 0;
        if (inScan) {
            if (!nextMarkerInScan(bytes, offset, at, code)) {
                layout.truncated = true;
                return;
            }
        } else if (!markerAt(bytes, at, code, layout.truncated)) {
            return;
        }
        if (code == 0xD9)
            return; // end of image
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            offset = at + 2;
            continue;
        }
        unsigned char length[2];
        if (!bytes.read(at + 2, length, sizeof length)) {
            layout.truncated = true;
            return;
        }
        const std::uint64_t segment = number(length, 2, true);
        if (segment < 2)
            return; // damaged
        const std::uint64_t end = at + 2 + segment;
        if (end > bytes.size()) {
            // Damaged coded data may hold what looks like a marker with any length.
            layout.truncated = !endsWithEndOfImage(bytes);
            return;
        }
        if (isFrameHeader(code) && segment >= 7) {
            unsigned char frame[5];
            if (bytes.read(at + 4, frame, sizeof frame))
                setSize(layout, number(frame + 3, 2, true), number(frame + 1, 2, true));
            if (!toTheEnd)
                return;
        }
        if (code == 0xDA) {
            if (!toTheEnd)
                return; // scans without a frame header before them: no size to be had
            inScan = true;
        } else {
            // Tables and other segments between scans come with lengths of their own.
            inScan = false;
        }
        offset = end;
    }
}

// ---- TIFF: the first directory's size tags, and its strips or tiles ----

class TIFFDirectory {
public:
    TIFFDirectory(const Bytes& bytes, ImageFileLayout& layout) : m_bytes(bytes), m_layout(layout) {}

    // False when no directory can be read (the layout says whether it was cut short).
    bool read()
    {
        unsigned char header[16];
        if (!m_bytes.read(0, header, 8)) {
            m_layout.truncated = true;
            return false;
        }
        m_bigEndian = header[0] == 'M';
        m_big = number(header + 2, 2, m_bigEndian) == 43;
        std::uint64_t directory = number(header + 4, 4, m_bigEndian);
        if (m_big) {
            if (!m_bytes.read(0, header, 16)) {
                m_layout.truncated = true;
                return false;
            }
            directory = number(header + 8, 8, m_bigEndian);
        }
        const unsigned int countBytes = m_big ? 8 : 2;
        unsigned char count[8];
        if (!m_bytes.read(directory, count, countBytes)) {
            m_layout.truncated = true;
            return false;
        }
        const std::uint64_t entries = number(count, countBytes, m_bigEndian);
        if (entries == 0 || entries > MaxEntries)
            return false; // damaged
        m_table.resize(std::size_t(entries) * entryBytes());
        if (!m_bytes.read(directory + countBytes, m_table.data(), m_table.size())) {
            m_layout.truncated = true;
            return false;
        }
        return true;
    }

    // The values of a tag; empty when it is absent, of another type or its
    // values are not in the file (the layout then says it was cut short).
    std::vector<std::uint64_t> values(unsigned int tag)
    {
        for (std::size_t entry = 0; entry < m_table.size(); entry += entryBytes()) {
            const unsigned char* field = m_table.data() + entry;
            if (number(field, 2, m_bigEndian) == tag)
                return valuesOf(field);
        }
        return {};
    }

private:
    static constexpr std::uint64_t MaxEntries = 4096;
    static constexpr std::uint64_t MaxValues = std::uint64_t(1) << 24;

    std::size_t entryBytes() const { return m_big ? 20 : 12; }

    static unsigned int typeBytes(std::uint64_t type)
    {
        switch (type) {
        case 3: // SHORT
            return 2;
        case 4:  // LONG
        case 13: // IFD
            return 4;
        case 16: // LONG8
        case 18: // IFD8
            return 8;
        default:
            return 0;
        }
    }

    std::vector<std::uint64_t> valuesOf(const unsigned char* field)
    {
        const unsigned int size = typeBytes(number(field + 2, 2, m_bigEndian));
        const unsigned int countBytes = m_big ? 8 : 4;
        const std::uint64_t count = number(field + 4, countBytes, m_bigEndian);
        const unsigned char* inline_ = field + 4 + countBytes;
        const unsigned int inlineBytes = m_big ? 8 : 4;
        if (size == 0 || count == 0 || count > MaxValues)
            return {};
        // Values the file cannot hold are not allocated for.
        if (count * size > m_bytes.size()) {
            m_layout.truncated = true;
            return {};
        }
        std::vector<unsigned char> raw(static_cast<std::size_t>(count) * size);
        if (raw.size() <= inlineBytes) {
            std::memcpy(raw.data(), inline_, raw.size());
        } else if (!m_bytes.read(number(inline_, inlineBytes, m_bigEndian), raw.data(), raw.size())) {
            m_layout.truncated = true;
            return {};
        }
        std::vector<std::uint64_t> values(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = number(raw.data() + i * size, size, m_bigEndian);
        return values;
    }

    const Bytes& m_bytes;
    ImageFileLayout& m_layout;
    bool m_bigEndian = false;
    bool m_big = false;
    std::vector<unsigned char> m_table;
};

// Whether the pieces named by `offsets` and `counts` (in pairs) all end within the file.
bool piecesInFile(const std::vector<std::uint64_t>& offsets, const std::vector<std::uint64_t>& counts,
                  std::uint64_t size)
{
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        if (offsets[i] > size || counts[i] > size - offsets[i])
            return false;
    }
    return true;
}

void readTIFF(const Bytes& bytes, bool toTheEnd, ImageFileLayout& layout)
{
    TIFFDirectory directory(bytes, layout);
    if (!directory.read())
        return;
    const std::vector<std::uint64_t> width = directory.values(256);
    const std::vector<std::uint64_t> height = directory.values(257);
    if (width.size() == 1 && height.size() == 1)
        setSize(layout, width[0], height[0]);
    if (!toTheEnd)
        return;
    for (const auto& [offsetsTag, countsTag] : {std::pair<unsigned, unsigned>{273, 279}, {324, 325}}) {
        const std::vector<std::uint64_t> offsets = directory.values(offsetsTag);
        const std::vector<std::uint64_t> counts = directory.values(countsTag);
        if (!offsets.empty() && offsets.size() == counts.size() && !piecesInFile(offsets, counts, bytes.size()))
            layout.truncated = true;
    }
}

ImageFileLayout layoutOf(const Bytes& bytes, bool toTheEnd)
{
    ImageFileLayout layout;
    std::vector<unsigned char> start(std::size_t(std::min<std::uint64_t>(8, bytes.size())));
    if (!bytes.read(0, start.data(), start.size()))
        return layout;
    using FilesDetail::FileSignature;
    switch (FilesDetail::SignatureOf(start)) {
    case FileSignature::PNG:
        layout.format = ImageFileLayout::PNG;
        readPNG(bytes, toTheEnd, layout);
        break;
    case FileSignature::JPEG:
        layout.format = ImageFileLayout::JPEG;
        readJPEG(bytes, toTheEnd, layout);
        break;
    case FileSignature::TIFF:
        layout.format = ImageFileLayout::TIFF;
        readTIFF(bytes, toTheEnd, layout);
        break;
    case FileSignature::Unknown:
        break;
    }
    return layout;
}

} // namespace

bool ReadImageFileHeader(std::string const& path, ImageFileLayout& layout)
{
    const FileBytes file(path);
    if (!file.isOpen())
        return false;
    try {
        layout = layoutOf(file, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

ImageFileLayout ImageFileLayoutOf(std::vector<unsigned char> const& data)
{
    try {
        return layoutOf(MemoryBytes(data), true);
    } catch (const std::bad_alloc&) {
        return ImageFileLayout();
    }
}

} // namespace Vellora
