// Reading a PNG's image data on all threads; see PNGImageData_p.h.
#include "core/image/files/PNGImageData_p.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <emmintrin.h>

#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/image/ParallelRows_p.h"
#include "core/image/files/PNGFilters_p.h"

namespace Vellora::PNGDetail {

namespace {

// Filtered bytes inflated, undone and widened together.
constexpr std::uint64_t ChunkBytes = 256 * 1024;
// Chunks other than the image data after it: more than libpng lets through
// without asking is left to libpng.
constexpr std::uint32_t MaximumTrailingChunk = 64 * 1024;

// Each byte is widened to 32 bits before its shift, since a first byte of 0x80 or more shifted
// left by 24 would not fit a signed int. The bytes 00 00 01 02 give 258.
std::uint32_t bigEndian(const unsigned char* p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool isLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A chunk at `offset` that lies within the file, with a legal length, a
// type of letters and a correct CRC.
struct Chunk {
    // Counts the data bytes alone; the length, type and CRC fields add 12 more to the chunk's
    // place in the file.
    std::uint32_t length = 0;
    // Points into the file's bytes and has no terminating zero, so it is compared as exactly four
    // bytes.
    const unsigned char* type = nullptr;
    const unsigned char* data = nullptr;
    std::size_t next = 0;
};

// Fills `chunk` step by step while checking, so its fields mean something only after true is
// returned.
bool soundChunk(const unsigned char* file, std::size_t size, std::size_t offset, Chunk& chunk)
{
    // 12 is the size of an empty chunk: length, type and CRC of four bytes each. The offset is
    // compared first because `size - offset` would wrap if it lay past the end.
    if (offset > size || size - offset < 12)
        return false;
    chunk.length = bigEndian(file + offset);
    // Subtracting from what is left, rather than adding to the offset, cannot overflow. With 20
    // bytes left, a length of up to 8 passes.
    if (chunk.length > 0x7fffffffu || size - offset - 12 < chunk.length)
        return false;
    chunk.type = file + offset + 4;
    if (!std::all_of(chunk.type, chunk.type + 4, isLetter))
        return false;
    chunk.data = chunk.type + 4;
    // The CRC covers the type and the data but not the length, and is stored right after the data.
    if (crc32_gzip_refl(0, chunk.type, 4 + std::uint64_t(chunk.length)) != bigEndian(chunk.data + chunk.length))
        return false;
    chunk.next = offset + 12 + chunk.length;
    return true;
}

bool isType(const Chunk& chunk, const char* type)
{
    return std::memcmp(chunk.type, type, 4) == 0;
}

// After the image data: ancillary chunks, then an empty IEND. Anything else
// (a critical chunk, a damaged one, more image data) is libpng's to judge.
bool soundEnd(const unsigned char* file, std::size_t size, std::size_t offset)
{
    Chunk chunk;
    // Each sound chunk moves the offset on by at least 12 bytes, so the loop ends at IEND, at a
    // refused chunk or where no sound chunk follows.
    while (soundChunk(file, size, offset, chunk)) {
        if (isType(chunk, "IEND"))
            return chunk.length == 0;
        // An upper-case first letter marks a critical chunk. Comparing with 'a' is enough because
        // soundChunk has let only letters through. A later IDAT is caught here too.
        const bool critical = chunk.type[0] < 'a';
        if (critical || chunk.length > MaximumTrailingChunk)
            return false;
        offset = chunk.next;
    }
    return false;
}

// ------------------------------------------------------------ widening

void widenRow(const unsigned char* in, unsigned short* out, std::uint32_t width, const ImageDataLayout& layout)
{
    const unsigned int channels = layout.channels;
    if (layout.bitDepth == 16 && channels == 4) {
        const std::uint64_t samples = std::uint64_t(width) * 4;
        std::uint64_t i = 0;
        // Swaps the bytes of eight samples at a time: the file's bytes 12 34 load as 0x3412 and
        // are stored as 0x1234. The sample count is a multiple of four, so either none or four are
        // left for the loop below.
        for (; i + 8 <= samples; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                             _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
        }
        for (; i < samples; ++i)
            out[i] = (unsigned short)(in[2 * i] << 8 | in[2 * i + 1]);
        return;
    }
    if (layout.bitDepth == 8 && channels == 4) {
        const std::uint64_t samples = std::uint64_t(width) * 4;
        std::uint64_t i = 0;
        for (; i + 16 <= samples; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            // Interleaving the bytes with themselves puts each one in both halves of its sample,
            // the same as multiplying by 257: 0x80 becomes 0x8080. This keeps 0 at 0 and takes 255
            // to 65535.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, v));
        }
        for (; i < samples; ++i)
            out[i] = (unsigned short)(in[i] * 257u);
        return;
    }
    // Grey becomes R = G = B; a missing alpha is opaque.
    const bool wide = layout.bitDepth == 16;
    // The index counts samples, not bytes, so the 16-bit case doubles it.
    const auto sample = [&](std::uint64_t index) -> unsigned short {
        return wide ? (unsigned short)(in[2 * index] << 8 | in[2 * index + 1]) : (unsigned short)(in[index] * 257u);
    };
    for (std::uint32_t x = 0; x < width; ++x, out += 4) {
        const std::uint64_t first = std::uint64_t(x) * channels;
        if (channels >= 3) {
            out[0] = sample(first);
            out[1] = sample(first + 1);
            out[2] = sample(first + 2);
        } else {
            out[0] = out[1] = out[2] = sample(first);
        }
        // Alpha, where there is one, is the pixel's last sample. With two channels, pixel 5 has
        // its grey at sample 10 and its alpha at 11.
        out[3] = channels == 2 || channels == 4 ? sample(first + channels - 1) : 65535;
    }
}

// ------------------------------------------------------------ the pipeline

struct Segment {
    // Borrowed from the file's bytes, which must stay in place until the reading is over.
    const unsigned char* data;
    std::uint32_t size;
};

// The unit handed from stage to stage: inflateChunk fills it, unfilter rewrites it in place, and
// widen copies it to the image and returns it to the pool.
struct RowChunk {
    std::uint32_t first = 0;
    std::uint32_t rows = 0;
    // Holds a type byte and the row's bytes for each row. A reused chunk may be longer than its
    // present rows need, so `rows` decides how much is valid.
    std::vector<unsigned char> bytes;
};

// Inflating and unfiltering both carry state from one chunk to the next, so neither may overlap
// itself and both need the chunks in row order. Widening touches only its own chunk's image rows
// and the locked pool, so it has no such need.
class ImageDataReader {
public:
    // The image and the status are kept by reference and must outlive the reader.
    ImageDataReader(std::vector<Segment> segments, const ImageDataLayout& layout, Image& image,
                    const RunStatus& status)
        : m_segments(std::move(segments))
        , m_layout(layout)
        , m_image(image)
        , m_status(status)
    {
        isal_inflate_init(&m_inflate);
        // The zlib header is checked by the caller; the Adler-32 at the end is verified here.
        m_inflate.crc_flag = ISAL_ZLIB_NO_HDR_VER;
    }

    // Good for one call per reader, as the row counter and the inflate state are not set back.
    bool read()
    {
        const std::uint64_t filteredRow = m_layout.rowBytes() + 1;
        // Filtered rows of 8001 bytes give 262144 / 8001 = 32 rows a chunk; a row longer than
        // ChunkBytes gets a chunk to itself. The clamp needs a height of at least 1, which
        // ReadImageData has checked.
        m_chunkRows = std::uint32_t(std::clamp<std::uint64_t>(ChunkBytes / filteredRow, 1, m_layout.height));
        try {
            // The zeros stand for the row above the first one, as UnfilterRow expects.
            m_previous.assign(std::size_t(m_layout.rowBytes()), 0);
        } catch (const std::bad_alloc&) {
            m_memoryRefused = true;
            return false;
        }
        const std::size_t tokens = std::size_t(2 * tbb::this_task_arena::max_concurrency() + 2);
        ParallelStages<RowChunk>(
            tokens, [this] { return inflateChunk(); }, [this](RowChunk& chunk) { unfilter(chunk); },
            [this](RowChunk& chunk) { widen(chunk); });
        // The failure flag is tested as well as the row count, since unfilter can fail on a chunk
        // after the last row has been inflated. finish comes last because it uses up the rest of
        // the stream.
        return !m_failed && m_nextRow == m_layout.height && finish();
    }

private:
    // Inflates the next rows; null at the end, on any fault or once a stop is asked.
    RowChunk* inflateChunk()
    {
        if (m_failed || m_nextRow == m_layout.height)
            return nullptr;
        // A stop is reported as a failure without memoryRefused, and is looked for once per chunk.
        if (m_status.isCancelled())
            return fail();
        std::unique_ptr<RowChunk> chunk = takeChunk();
        if (!chunk)
            return refuseMemory();
        chunk->first = m_nextRow;
        // The last chunk takes what remains: 100 rows in chunks of 32 go as 32, 32, 32 and 4.
        chunk->rows = std::min(m_chunkRows, m_layout.height - m_nextRow);
        const std::uint64_t bytes = (m_layout.rowBytes() + 1) * chunk->rows;
        try {
            if (chunk->bytes.size() < bytes)
                chunk->bytes.resize(std::size_t(bytes));
        } catch (const std::bad_alloc&) {
            return refuseMemory();
        }
        if (!inflateInto(chunk->bytes.data(), bytes))
            return fail();
        // Moved on only after success, so reaching the height means that every row was inflated.
        m_nextRow += chunk->rows;
        // Ownership leaves as a bare pointer here and is taken up again in widen.
        return chunk.release();
    }

    RowChunk* fail()
    {
        m_failed = true;
        return nullptr;
    }

    RowChunk* refuseMemory()
    {
        m_memoryRefused = true;
        return fail();
    }

public:
    bool memoryRefused() const { return m_memoryRefused; }

private:

    // Called only when the current input is used up, since it replaces it. The deflate stream may
    // cross from one IDAT chunk to the next at any byte; an empty segment still counts as fed, and
    // the next round moves past it.
    bool feed()
    {
        if (m_segment == m_segments.size())
            return false;
        m_inflate.next_in = const_cast<unsigned char*>(m_segments[m_segment].data);
        m_inflate.avail_in = m_segments[m_segment].size;
        ++m_segment;
        return true;
    }

    // Exactly `bytes` more of the stream; false when it ends before or is damaged.
    // ISA-L reads ahead into its own bit buffer, so it may still give output
    // once all the input is taken.
    bool inflateInto(unsigned char* out, std::uint64_t bytes)
    {
        std::uint64_t done = 0;
        while (done < bytes) {
            if (m_inflate.block_state == ISAL_BLOCK_FINISH)
                return false;
            const bool more = m_inflate.avail_in != 0 || feed();
            m_inflate.next_out = out + done;
            // avail_out is 32 bits wide, so a larger request is met in rounds of at most 1 GiB.
            m_inflate.avail_out = std::uint32_t(std::min<std::uint64_t>(bytes - done, 1u << 30));
            const std::uint32_t before = m_inflate.avail_out;
            if (isal_inflate(&m_inflate) != ISAL_DECOMP_OK)
                return false;
            const std::uint32_t produced = before - m_inflate.avail_out;
            // With no input left and nothing produced the stream is cut short; without this test
            // the loop would never end.
            if (!more && produced == 0)
                return false;
            done += produced;
        }
        return true;
    }

    // The stream must end here, with its Adler-32, and the image data with it.
    bool finish()
    {
        // Room for a single byte that must stay unused: if it gets filled, the stream holds more
        // than the image's rows.
        unsigned char spare = 0;
        while (m_inflate.block_state != ISAL_BLOCK_FINISH) {
            const bool more = m_inflate.avail_in != 0 || feed();
            const std::uint32_t input = m_inflate.avail_in;
            const int state = m_inflate.block_state;
            m_inflate.next_out = &spare;
            m_inflate.avail_out = 1;
            if (isal_inflate(&m_inflate) != ISAL_DECOMP_OK || m_inflate.avail_out == 0)
                return false; // damaged, or more data than the rows
            // A round that does not reach the end must have had input to work on and have either
            // taken some of it or changed the block state. Otherwise the stream is cut short or
            // stuck, and the loop would go on forever.
            if (m_inflate.block_state != ISAL_BLOCK_FINISH
                && (!more || (m_inflate.avail_in == input && m_inflate.block_state == state)))
                return false;
        }
        if (m_inflate.avail_in != 0)
            return false;
        // Empty IDAT chunks may follow the end of the stream, but none with data.
        for (; m_segment < m_segments.size(); ++m_segment)
            if (m_segments[m_segment].size != 0)
                return false;
        return true;
    }

    // Each row is undone from the finished row above it, so the rows go strictly from top to
    // bottom, and m_previous links one chunk to the next.
    void unfilter(RowChunk& chunk)
    {
        if (m_failed)
            return;
        const std::uint64_t rowBytes = m_layout.rowBytes();
        const unsigned int bpp = m_layout.bytesPerPixel();
        const unsigned char* above = m_previous.data();
        for (std::uint32_t r = 0; r < chunk.rows; ++r) {
            unsigned char* row = chunk.bytes.data() + (rowBytes + 1) * r;
            if (!UnfilterRow(row, above, std::size_t(rowBytes), bpp)) {
                m_failed = true;
                return;
            }
            // Steps over the type byte, which is not part of the row's pixels.
            above = row + 1;
        }
        // Copied rather than pointed to, because the chunk moves on to widen and may be refilled.
        // A chunk has at least one row, so `above` points into it here and the copy never overlaps
        // itself.
        std::memcpy(m_previous.data(), above, std::size_t(rowBytes));
    }

    void widen(RowChunk& chunk)
    {
        if (!m_failed) {
            const std::uint64_t rowBytes = m_layout.rowBytes();
            for (std::uint32_t r = 0; r < chunk.rows; ++r)
                widenRow(chunk.bytes.data() + (rowBytes + 1) * r + 1,
                         m_image.data + m_image.pixelOffset(0, chunk.first + r), m_layout.width, m_layout);
        }
        // Done after a failure too, since this is where the bare pointer from inflateChunk gets an
        // owner again.
        giveBack(std::unique_ptr<RowChunk>(&chunk));
    }

    // Prefers a used chunk, whose buffer is already allocated; null when a new one cannot be had.
    std::unique_ptr<RowChunk> takeChunk()
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        if (m_pool.empty())
            return std::unique_ptr<RowChunk>(new (std::nothrow) RowChunk);
        std::unique_ptr<RowChunk> chunk = std::move(m_pool.back());
        m_pool.pop_back();
        return chunk;
    }

    // If the pool cannot grow, the chunk is simply freed on return: only its reuse is lost, and
    // the read goes on.
    void giveBack(std::unique_ptr<RowChunk> chunk)
    {
        std::lock_guard<std::mutex> lock(m_poolMutex);
        try {
            m_pool.push_back(std::move(chunk));
        } catch (const std::bad_alloc&) {
        }
    }

    std::vector<Segment> m_segments;
    // Index of the next segment to feed, so the one being inflated is the one before it.
    std::size_t m_segment = 0;
    ImageDataLayout m_layout;
    Image& m_image;
    const RunStatus& m_status;
    inflate_state m_inflate;
    std::uint32_t m_chunkRows = 1;
    std::uint32_t m_nextRow = 0;
    std::vector<unsigned char> m_previous; // the last row undone
    // Atomic because the inflating and unfiltering stages set it and all three stages read it,
    // possibly on different threads.
    std::atomic<bool> m_failed{false};
    bool m_memoryRefused = false; // set on the inflating thread only
    std::mutex m_poolMutex;
    std::vector<std::unique_ptr<RowChunk>> m_pool;
};

} // namespace

// On false the image may already hold some rows, as widen writes straight into it.
bool ReadImageData(const unsigned char* data, std::size_t size, std::size_t firstChunk,
                   const ImageDataLayout& layout, Image& image, const RunStatus& status, bool* memoryRefused)
{
    if (memoryRefused)
        *memoryRefused = false;
    if (layout.width == 0 || layout.height == 0 || layout.channels < 1 || layout.channels > 4
        || (layout.bitDepth != 8 && layout.bitDepth != 16) || image.width != layout.width
        || image.height != layout.height || !image.data)
        return false;

    // The run of IDAT chunks; libpng would refuse one longer than all the rows.
    std::vector<Segment> segments;
    std::size_t offset = firstChunk;
    Chunk chunk;
    // Stops at the first chunk that is not a sound IDAT and leaves `offset` on it, so soundEnd
    // judges that same chunk again and refuses it if it is damaged.
    while (soundChunk(data, size, offset, chunk) && isType(chunk, "IDAT")) {
        if (chunk.length > layout.filteredBytes())
            return false;
        try {
            segments.push_back({chunk.data, chunk.length});
        } catch (const std::bad_alloc&) {
            if (memoryRefused)
                *memoryRefused = true;
            return false;
        }
        offset = chunk.next;
    }
    if (segments.empty() || !soundEnd(data, size, offset))
        return false;

    // A zlib header of deflate with a 32 KiB window and no preset dictionary:
    // a smaller window limits how far back the data may reach, which only
    // zlib checks.
    if (segments.front().size < 2)
        return false;
    const unsigned char cmf = segments.front().data[0];
    const unsigned char flags = segments.front().data[1];
    // Bit 0x20 announces a preset dictionary, and the two bytes read as one big-endian number must
    // be a multiple of 31: 78 9C is 30876 = 31 * 996.
    if (cmf != 0x78 || (flags & 0x20) != 0 || (cmf * 256u + flags) % 31 != 0)
        return false;
    // The inflate state is set to expect no header, so these two bytes must not reach it. A first
    // segment left empty by this is allowed.
    segments.front().data += 2;
    segments.front().size -= 2;

    ImageDataReader reader(std::move(segments), layout, image, status);
    const bool read = reader.read();
    if (memoryRefused)
        *memoryRefused = reader.memoryRefused();
    return read;
}

} // namespace Vellora::PNGDetail
