// Writing a PNG's image data on all threads; see PNGImageData_p.h.
#include "core/image/files/PNGImageData_p.h"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <emmintrin.h>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/image/ParallelRows_p.h"
#include "core/image/files/ExportProgress_p.h"
#include "core/image/files/ExportRows_p.h"
#include "core/image/files/PNGFilters_p.h"

namespace Vellora::PNGDetail {

namespace {

// Filtered bytes per slice: enough that the 32 KiB dictionary costs little,
// small enough for every thread to get several slices of a wave.
constexpr std::uint64_t SliceBytes = 256 * 1024;
// Filtered bytes per wave: the rows filtered and deflated between two writes
// to the file. Fixed, so that slices fall at the same places on any machine.
constexpr std::uint64_t WaveBytes = 16 * 1024 * 1024;
// Rows packed and filtered at a time: between two pieces the slices of the
// wave before that are done meanwhile are written and reported.
constexpr std::uint64_t PieceBytes = 1024 * 1024;
constexpr std::uint64_t Window = 32 * 1024;
// IDAT chunks are cut well below the format's 2^31 - 1 bytes.
constexpr std::uint64_t MaximumChunkData = std::uint64_t(1) << 30;

// ------------------------------------------------------------ deflating one slice

// Levels 1 and 2 go to ISA-L, several times faster than zlib there and as
// small; zlib's own levels 3 to 9 compress better than ISA-L can, and level 0
// stores. zlib runs with libpng's settings for filtered rows.
bool usesISAL(int level)
{
    return level == 1 || level == 2;
}

class SliceDeflater {
public:
    explicit SliceDeflater(int level)
        : m_level(level)
    {
    }
    ~SliceDeflater()
    {
        if (m_zlibReady)
            deflateEnd(&m_zlib);
    }
    SliceDeflater(const SliceDeflater&) = delete;
    SliceDeflater& operator=(const SliceDeflater&) = delete;

    // Deflates `size` bytes primed with the `dictionarySize` bytes before them,
    // ending with a full flush, or the stream's end when `last`. `out` receives
    // the raw deflate data. Memory refused throws std::bad_alloc.
    bool deflate(const unsigned char* in, std::uint64_t size, std::uint64_t dictionarySize, bool last,
                 std::vector<unsigned char>& out)
    {
        out.resize(std::size_t(size + size / 8 + 4096));
        return usesISAL(m_level) ? deflateISAL(in, size, dictionarySize, last, out)
                                 : deflateZlib(in, size, dictionarySize, last, out);
    }

private:
    bool deflateZlib(const unsigned char* in, std::uint64_t size, std::uint64_t dictionarySize, bool last,
                     std::vector<unsigned char>& out)
    {
        if (!m_zlibReady) {
            std::memset(&m_zlib, 0, sizeof m_zlib);
            const int result = deflateInit2(&m_zlib, m_level, Z_DEFLATED, -15, 8, Z_FILTERED);
            if (result == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (result != Z_OK)
                return false;
            m_zlibReady = true;
        } else if (deflateReset(&m_zlib) != Z_OK) {
            return false;
        }
        if (dictionarySize && deflateSetDictionary(&m_zlib, in - dictionarySize, uInt(dictionarySize)) != Z_OK)
            return false;
        std::uint64_t written = 0;
        const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
        // avail_in is 32 bits wide: a slice of one huge row is fed in parts.
        std::uint64_t offset = 0;
        for (;;) {
            const std::uint64_t part = std::min<std::uint64_t>(size - offset, 1u << 30);
            m_zlib.next_in = const_cast<unsigned char*>(in + offset);
            m_zlib.avail_in = uInt(part);
            const bool final = offset + part == size;
            int result;
            do {
                if (written == out.size())
                    out.resize(out.size() + out.size() / 2 + 4096);
                m_zlib.next_out = out.data() + written;
                m_zlib.avail_out = uInt(std::min<std::uint64_t>(out.size() - written, 1u << 30));
                const uInt before = m_zlib.avail_out;
                result = ::deflate(&m_zlib, final ? flush : Z_NO_FLUSH);
                written += before - m_zlib.avail_out;
                if (result == Z_STREAM_ERROR)
                    return false;
            } while (m_zlib.avail_out == 0 || m_zlib.avail_in != 0);
            offset += part;
            if (final) {
                if (last && result != Z_STREAM_END)
                    return false;
                break;
            }
        }
        out.resize(std::size_t(written));
        return true;
    }

    bool deflateISAL(const unsigned char* in, std::uint64_t size, std::uint64_t dictionarySize, bool last,
                     std::vector<unsigned char>& out)
    {
        isal_deflate_init(&m_isal);
        m_isal.level = std::uint32_t(m_level);
        const std::size_t levelBuffer = m_level == 1 ? ISAL_DEF_LVL1_DEFAULT : ISAL_DEF_LVL2_DEFAULT;
        if (m_levelBuffer.size() != levelBuffer)
            m_levelBuffer.assign(levelBuffer, 0);
        m_isal.level_buf = m_levelBuffer.data();
        m_isal.level_buf_size = std::uint32_t(m_levelBuffer.size());
        m_isal.gzip_flag = IGZIP_DEFLATE;
        if (dictionarySize && isal_deflate_set_dict(&m_isal, const_cast<unsigned char*>(in - dictionarySize),
                                                    std::uint32_t(dictionarySize)) != COMP_OK)
            return false;
        m_isal.flush = FULL_FLUSH;
        std::uint64_t written = 0;
        std::uint64_t offset = 0;
        for (;;) {
            const std::uint64_t part = std::min<std::uint64_t>(size - offset, 1u << 30);
            m_isal.next_in = const_cast<unsigned char*>(in + offset);
            m_isal.avail_in = std::uint32_t(part);
            m_isal.end_of_stream = last && offset + part == size ? 1 : 0;
            for (;;) {
                if (written == out.size())
                    out.resize(out.size() + out.size() / 2 + 4096);
                m_isal.next_out = out.data() + written;
                m_isal.avail_out = std::uint32_t(std::min<std::uint64_t>(out.size() - written, 1u << 30));
                const std::uint32_t before = m_isal.avail_out;
                if (isal_deflate(&m_isal) != COMP_OK)
                    return false;
                written += before - m_isal.avail_out;
                // Done once the part's input is taken and its flush (or the
                // stream's end) is out: output space is left over.
                if (m_isal.avail_in == 0 && m_isal.avail_out != 0
                    && (!m_isal.end_of_stream || m_isal.internal_state.state == ZSTATE_END))
                    break;
            }
            offset += part;
            if (offset == size)
                break;
        }
        out.resize(std::size_t(written));
        return true;
    }

    int m_level;
    z_stream m_zlib;
    bool m_zlibReady = false;
    isal_zstream m_isal;
    std::vector<unsigned char> m_levelBuffer;
};

// ------------------------------------------------------------ packing rows

// The samples as the file stores them: 16-bit big-endian or 8-bit truncated,
// three or four of each pixel.
void packRow(const unsigned short* in, unsigned char* out, std::uint32_t width, const ImageDataLayout& layout)
{
    const bool alpha = layout.channels == 4;
    if (layout.bitDepth == 16 && alpha) {
        std::uint64_t i = 0;
        const std::uint64_t samples = std::uint64_t(width) * 4;
        for (; i + 8 <= samples; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i),
                             _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
        }
        for (; i < samples; ++i) {
            out[2 * i] = (unsigned char)(in[i] >> 8);
            out[2 * i + 1] = (unsigned char)in[i];
        }
    } else if (layout.bitDepth == 16) {
        for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 6)
            for (int c = 0; c < 3; ++c) {
                out[2 * c] = (unsigned char)(in[c] >> 8);
                out[2 * c + 1] = (unsigned char)in[c];
            }
    } else if (alpha) {
        const std::uint64_t samples = std::uint64_t(width) * 4;
        for (std::uint64_t i = 0; i < samples; ++i)
            out[i] = TruncateTo8Bit(in[i]);
    } else {
        for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = TruncateTo8Bit(in[0]);
            out[1] = TruncateTo8Bit(in[1]);
            out[2] = TruncateTo8Bit(in[2]);
        }
    }
}

// ------------------------------------------------------------ the stream

void putBigEndian(unsigned char* out, std::uint32_t value)
{
    out[0] = (unsigned char)(value >> 24);
    out[1] = (unsigned char)(value >> 16);
    out[2] = (unsigned char)(value >> 8);
    out[3] = (unsigned char)value;
}

// The zlib header: deflate with a 32 KiB window, the level class zlib writes.
void zlibHeader(int level, unsigned char header[2])
{
    const unsigned int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    const unsigned int cmf = 0x78;
    unsigned int flags = levelClass << 6;
    flags += 31 - (cmf * 256 + flags) % 31;
    header[0] = (unsigned char)cmf;
    header[1] = (unsigned char)flags;
}

const unsigned char IDATType[4] = {'I', 'D', 'A', 'T'};

// The deflated data of one slice, ready to be written as IDAT chunks: the
// zlib header goes before the first slice, and the CRC of each chunk is
// made beside the deflating. Each slice is waited for on its own, so that it
// is written, and its rows reported, as soon as it and those before it are done.
struct Slice {
    std::uint64_t begin = 0; // in the wave's filtered bytes
    std::uint64_t size = 0;
    std::vector<unsigned char> deflated;
    std::uint32_t adler = 1;
    std::vector<std::uint32_t> chunkCRCs; // one per chunk of MaximumChunkData
    bool ok = false;
    std::atomic<bool> done{false}; // deflated, skipped or failed
    tbb::task_group deflating;
};

// One wave of rows: its filtered bytes, after the 32 KiB of the stream
// before them, and its slices. Two waves are under way at a time: the next
// is packed, filtered and deflated while the slices of this one finish and
// are written, so that no thread waits at the end of a wave. A slice starts
// deflating as soon as its rows are filtered.
struct Wave {
    std::uint32_t first = 0; // row
    std::uint32_t rows = 0;
    std::uint64_t bytes = 0; // filtered
    std::uint64_t streamBytes = 0; // filtered bytes of the waves before
    bool last = false;
    std::vector<unsigned char> filtered; // Window bytes, then the wave's rows
    std::unique_ptr<Slice[]> slices;
    std::size_t sliceCount = 0;

    // Nothing of the wave runs any more once this returns; what a slice threw is dropped.
    void wait()
    {
        for (std::size_t s = 0; s < sliceCount; ++s) {
            try {
                slices[s].deflating.wait();
            } catch (...) {
            }
        }
    }
};

class ImageDataWriter {
public:
    ImageDataWriter(std::FILE* stream, ExportRows& rows, const ImageDataLayout& layout, int level)
        : m_stream(stream)
        , m_rows(rows)
        , m_layout(layout)
        , m_level(level)
        , m_deflaters([this] { return std::make_unique<SliceDeflater>(m_level); })
    {
        zlibHeader(m_level, m_header);
    }

    bool write(ResourceEngine::ProgressCallback progress, void* context, bool& cancelled)
    {
        const std::uint64_t rowBytes = m_layout.rowBytes();
        const std::uint64_t filteredRow = rowBytes + 1;
        m_waveRows = std::uint32_t(std::clamp<std::uint64_t>(WaveBytes / filteredRow, 1, m_layout.height));
        // Packed rows keep a zero row in front for the first row of the image
        // and carry the last row of each wave into the next.
        m_packedStride = (rowBytes + 15) / 16 * 16;
        try {
            m_packed.assign(std::size_t(m_packedStride * (std::uint64_t(m_waveRows) + 1)), 0);
            const std::uint32_t waves = (m_layout.height + m_waveRows - 1) / m_waveRows;
            for (std::uint32_t w = 0; w < std::min(waves, 2u); ++w)
                m_waves[w].filtered.assign(std::size_t(Window + filteredRow * m_waveRows), 0);
        } catch (const std::bad_alloc&) {
            return refuseMemory();
        }

        m_progress = progress;
        m_context = context;
        bool ok = true;
        try {
            tbb::this_task_arena::isolate([&] {
                try {
                    ok = startWave(m_waves[0], 0, nullptr, nullptr);
                    for (std::uint32_t w = 0; ok; ++w) {
                        Wave& wave = m_waves[w % 2];
                        Wave& next = m_waves[(w + 1) % 2];
                        m_nextSlice = 0;
                        if (!wave.last)
                            ok = startWave(next, wave.first + wave.rows, &wave, &wave);
                        ok = ok && writeSlices(wave, true);
                        if (!ok || m_cancelled || wave.last)
                            break;
                    }
                } catch (const std::bad_alloc&) {
                    ok = refuseMemory();
                }
            });
        } catch (...) {
            // The rows, the progress or a slice threw: slices may still be
            // deflating with this writer's streams.
            stopAll();
            throw;
        }
        stopAll();
        cancelled = m_cancelled;
        return ok && !m_memoryRefused;
    }

    bool memoryRefused() const { return m_memoryRefused; }

private:
    // Slices not begun yet are skipped; nothing of this writer may still run
    // when it returns or throws. What a slice threw is dropped: the writer
    // has already failed or finished.
    void stopAll()
    {
        m_stopped = true;
        tbb::this_task_arena::isolate([&] {
            for (Wave& wave : m_waves)
                wave.wait();
        });
    }

    bool refuseMemory()
    {
        m_memoryRefused = true;
        return false;
    }

    unsigned char* packedRow(std::uint32_t index) { return m_packed.data() + m_packedStride * index; }

    // Packs and filters the rows from `first` into `wave` a piece at a time,
    // setting each slice deflating once its bytes are filtered; `before` is
    // the wave before, whose last 32 KiB prime the first slice. Between the
    // pieces the slices of `writing` that are done meanwhile are written.
    bool startWave(Wave& wave, std::uint32_t first, const Wave* before, Wave* writing)
    {
        const std::uint64_t filteredRow = m_layout.rowBytes() + 1;
        wave.first = first;
        wave.rows = std::min(m_waveRows, m_layout.height - first);
        wave.bytes = filteredRow * wave.rows;
        wave.last = first + wave.rows == m_layout.height;
        wave.streamBytes = before ? before->streamBytes + before->bytes : 0;
        if (before) {
            // The dictionary of the first slice, and the row above the first row.
            const std::uint64_t kept = std::min(Window, wave.streamBytes);
            std::memcpy(wave.filtered.data() + Window - kept, before->filtered.data() + Window + before->bytes - kept,
                        std::size_t(kept));
            std::memcpy(packedRow(0), packedRow(before->rows), std::size_t(m_layout.rowBytes()));
        }
        const std::size_t sliceCount = std::size_t((wave.bytes + SliceBytes - 1) / SliceBytes);
        try {
            wave.slices.reset(new Slice[sliceCount]);
        } catch (const std::bad_alloc&) {
            wave.sliceCount = 0;
            return refuseMemory();
        }
        wave.sliceCount = sliceCount;

        const std::uint32_t pieceRows = std::uint32_t(std::clamp<std::uint64_t>(PieceBytes / filteredRow, 1, wave.rows));
        std::size_t started = 0;
        for (std::uint32_t packed = 0; packed < wave.rows;) {
            const std::uint32_t count = std::min(pieceRows, wave.rows - packed);
            if (!packRows(first + packed, packed, count))
                return false;
            filterRows(wave, packed, count);
            packed += count;
            const std::uint64_t filtered = filteredRow * packed;
            for (; started < sliceCount && (packed == wave.rows || (started + 1) * SliceBytes <= filtered); ++started)
                startSlice(wave, started);
            if (writing && !writeSlices(*writing, false))
                return false;
            if (m_cancelled)
                return true;
        }
        return true;
    }

    void startSlice(Wave& wave, std::size_t s)
    {
        const std::uint64_t begin = s * SliceBytes;
        const bool last = wave.last && s + 1 == wave.sliceCount;
        wave.slices[s].deflating.run([this, &wave, s, begin, last] {
            Slice& slice = wave.slices[s];
            deflateSlice(wave, slice, begin, std::min(SliceBytes, wave.bytes - begin), last);
            slice.done = true;
        });
    }

    // Rows [first, first + count) of the image into packed rows index + 1 on.
    bool packRows(std::uint32_t first, std::uint32_t index, std::uint32_t count)
    {
        const std::uint64_t samplesPerRow = std::uint64_t(m_layout.width) * 4;
        for (std::uint32_t done = 0; done < count;) {
            unsigned int run = count - done;
            const unsigned short* source = m_rows.rows(first + done, run);
            if (!source || run == 0)
                return false;
            ParallelRows(0u, run, 4u, [&](unsigned int r) {
                packRow(source + samplesPerRow * r, packedRow(index + done + r + 1), m_layout.width, m_layout);
            });
            done += run;
        }
        return true;
    }

    // Rows [index, index + count) of the wave, packed, into its filtered bytes.
    void filterRows(Wave& wave, std::uint32_t index, std::uint32_t count)
    {
        const std::uint64_t rowBytes = m_layout.rowBytes();
        unsigned char* filtered = wave.filtered.data() + Window;
        ParallelRows(index, index + count, 4u, [&](unsigned int r) {
            FilterRow(packedRow(r + 1), packedRow(r), std::size_t(rowBytes), m_layout.bytesPerPixel(),
                      filtered + (rowBytes + 1) * r);
        });
    }

    void deflateSlice(const Wave& wave, Slice& slice, std::uint64_t begin, std::uint64_t size, bool last)
    {
        slice.begin = begin;
        slice.size = size;
        slice.ok = false;
        if (m_stopped)
            return;
        const unsigned char* filtered = wave.filtered.data() + Window;
        const std::uint64_t dictionary = std::min(Window, wave.streamBytes + begin);
        try {
            deflateInto(wave, slice, filtered, begin, size, dictionary, last);
        } catch (const std::bad_alloc&) {
            refuseMemory();
        }
    }

    void deflateInto(const Wave& wave, Slice& slice, const unsigned char* filtered, std::uint64_t begin,
                     std::uint64_t size, std::uint64_t dictionary, bool last)
    {
        if (!m_deflaters.local()->deflate(filtered + begin, size, dictionary, last, slice.deflated))
            return;
        slice.adler = isal_adler32(1, filtered + begin, size);
        // The chunks' CRCs: the very first chunk holds the zlib header too.
        const bool first = wave.streamBytes == 0 && begin == 0;
        const std::uint64_t chunks =
            std::max<std::uint64_t>(1, (slice.deflated.size() + MaximumChunkData - 1) / MaximumChunkData);
        slice.chunkCRCs.clear();
        for (std::uint64_t c = 0; c < chunks; ++c) {
            const std::uint64_t offset = c * MaximumChunkData;
            const std::uint64_t part = std::min<std::uint64_t>(MaximumChunkData, slice.deflated.size() - offset);
            std::uint32_t crc = crc32_gzip_refl(0, IDATType, 4);
            if (first && c == 0)
                crc = crc32_gzip_refl(crc, m_header, 2);
            slice.chunkCRCs.push_back(crc32_gzip_refl(crc, slice.deflated.data() + offset, part));
        }
        slice.ok = true;
    }

    bool writeChunk(const unsigned char* prefix, std::size_t prefixSize, const unsigned char* data, std::uint64_t size,
                    const unsigned char* suffix, std::size_t suffixSize, std::uint32_t crc)
    {
        unsigned char head[8];
        putBigEndian(head, std::uint32_t(prefixSize + size + suffixSize));
        std::memcpy(head + 4, IDATType, 4);
        unsigned char tail[4];
        putBigEndian(tail, crc);
        return std::fwrite(head, 1, 8, m_stream) == 8
            && (prefixSize == 0 || std::fwrite(prefix, 1, prefixSize, m_stream) == prefixSize)
            && (size == 0 || std::fwrite(data, 1, std::size_t(size), m_stream) == size)
            && (suffixSize == 0 || std::fwrite(suffix, 1, suffixSize, m_stream) == suffixSize)
            && std::fwrite(tail, 1, 4, m_stream) == 4;
    }

    // Writes the wave's slices from the next unwritten one on, in order: all
    // of them, each as soon as it is deflated, when `wait`; else those already
    // done. After each, the rows whose filtered bytes are all written are
    // reported; a report answered false stops it and sets m_cancelled.
    bool writeSlices(Wave& wave, bool wait)
    {
        const std::uint64_t filteredRow = m_layout.rowBytes() + 1;
        for (; m_nextSlice < wave.sliceCount && !m_cancelled; ++m_nextSlice) {
            Slice& slice = wave.slices[m_nextSlice];
            if (!wait && !slice.done)
                return true;
            slice.deflating.wait();
            if (!slice.ok || !writeSlice(wave, slice, m_nextSlice + 1 == wave.sliceCount))
                return false;
            const std::uint64_t written = wave.streamBytes + slice.begin + slice.size;
            const std::uint32_t rows = std::uint32_t(written / filteredRow);
            for (; m_reportedRows < rows && !m_cancelled; ++m_reportedRows)
                m_cancelled = m_progress && !m_progress(ExportProgressPercent(m_reportedRows, m_layout.height), m_context);
            // Its deflated bytes are in the file: they need not stay.
            std::vector<unsigned char>().swap(slice.deflated);
        }
        return true;
    }

    bool writeSlice(const Wave& wave, const Slice& slice, bool lastOfWave)
    {
        m_adler = std::uint32_t(adler32_combine(m_adler, slice.adler, z_off_t(slice.size)));
        const bool streamEnd = wave.last && lastOfWave;
        unsigned char trailer[4];
        putBigEndian(trailer, m_adler);
        const std::size_t chunks = slice.chunkCRCs.size();
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::uint64_t offset = std::uint64_t(c) * MaximumChunkData;
            const std::uint64_t part = std::min<std::uint64_t>(MaximumChunkData, slice.deflated.size() - offset);
            const bool withHeader = wave.streamBytes == 0 && slice.begin == 0 && c == 0;
            const bool withTrailer = streamEnd && c + 1 == chunks;
            const std::uint32_t crc = withTrailer ? crc32_gzip_refl(slice.chunkCRCs[c], trailer, 4) : slice.chunkCRCs[c];
            if (!writeChunk(m_header, withHeader ? 2 : 0, slice.deflated.data() + offset, part, trailer,
                            withTrailer ? 4 : 0, crc))
                return false;
        }
        return true;
    }

    std::FILE* m_stream;
    ExportRows& m_rows;
    ImageDataLayout m_layout;
    int m_level;
    unsigned char m_header[2];
    tbb::enumerable_thread_specific<std::unique_ptr<SliceDeflater>> m_deflaters;
    std::uint32_t m_waveRows = 1;
    std::uint64_t m_packedStride = 0;
    std::vector<unsigned char> m_packed;
    Wave m_waves[2];
    std::uint32_t m_adler = 1;
    ResourceEngine::ProgressCallback m_progress = nullptr;
    void* m_context = nullptr;
    std::size_t m_nextSlice = 0; // of the wave being written
    std::uint32_t m_reportedRows = 0;
    bool m_cancelled = false;
    std::atomic<bool> m_stopped{false};
    // Set on whichever thread the system refused memory.
    std::atomic<bool> m_memoryRefused{false};
};

} // namespace

bool WriteImageData(std::FILE* stream, ExportRows& rows, const ImageDataLayout& layout, int level,
                    ResourceEngine::ProgressCallback progress, void* context, bool& cancelled, bool* memoryRefused)
{
    cancelled = false;
    if (!stream || layout.width == 0 || layout.height == 0 || (layout.channels != 3 && layout.channels != 4)
        || (layout.bitDepth != 8 && layout.bitDepth != 16))
        return false;
    // zlib's levels, its default (-1) being 6; any other value is refused as zlib refuses it.
    if (level == Z_DEFAULT_COMPRESSION)
        level = 6;
    if (level < 0 || level > 9)
        return false;
    ImageDataWriter writer(stream, rows, layout, level);
    const bool written = writer.write(progress, context, cancelled);
    if (memoryRefused)
        *memoryRefused = writer.memoryRefused();
    return written;
}

} // namespace Vellora::PNGDetail
