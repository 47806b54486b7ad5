#include "app/project/ParallelDeflate.h"

#include <zlib.h>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr std::uint64_t Window = 32 * 1024;
// zlib's avail_in and avail_out are 32 bits wide.
constexpr std::uint64_t MaximumFeed = std::uint64_t(1) << 30;

// The pieces as one run of bytes.
class Input {
public:
    explicit Input(const std::vector<ZipPiece>& pieces) : m_pieces(pieces)
    {
        for (const ZipPiece& piece : pieces)
            m_size += piece.size;
    }

    std::uint64_t size() const { return m_size; }

    // Calls visit(data, size) for the parts of [begin, end) in order.
    template<typename Visit>
    void visit(std::uint64_t begin, std::uint64_t end, Visit&& visit) const
    {
        std::uint64_t start = 0;
        for (const ZipPiece& piece : m_pieces) {
            const std::uint64_t from = std::max(begin, start), to = std::min(end, start + piece.size);
            for (std::uint64_t at = from; at < to;) {
                const std::uint64_t part = std::min(to - at, MaximumFeed);
                visit(piece.data + (at - start), part);
                at += part;
            }
            start += piece.size;
            if (start >= end)
                break;
        }
    }

private:
    const std::vector<ZipPiece>& m_pieces;
    std::uint64_t m_size = 0;
};

// Deflated bytes of one block. Its memory stays for the slot's next block and
// is never zero-filled: zlib writes every byte that is handed on.
struct DeflatedBytes {
    std::unique_ptr<unsigned char[]> data;
    std::uint64_t capacity = 0;
    std::uint64_t size = 0;

    // Throws std::bad_alloc when the memory cannot be had.
    void reserve(std::uint64_t bytes)
    {
        if (bytes <= capacity)
            return;
        data.reset(new unsigned char[bytes]);
        capacity = bytes;
    }
};

// A zlib stream of one thread, reset for each block it deflates; the same
// settings as minizip's own entries.
class BlockDeflater {
public:
    BlockDeflater() { m_ready = deflateInit2(&m_stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~BlockDeflater()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    BlockDeflater(const BlockDeflater&) = delete;
    BlockDeflater& operator=(const BlockDeflater&) = delete;

    // Input bytes [begin, end), primed with the window before them, into
    // `out`: ended by a sync flush, or by the stream's end when `last`.
    // `crc` receives the CRC-32 of the block's bytes. Memory that cannot be
    // had throws std::bad_alloc.
    bool deflate(const Input& input, std::uint64_t begin, std::uint64_t end, bool last,
                 DeflatedBytes& out, std::uint32_t& crc)
    {
        if (!m_ready || deflateReset(&m_stream) != Z_OK)
            return false;
        if (begin > 0) {
            const std::uint64_t start = begin - std::min(begin, Window);
            std::uint64_t filled = 0;
            input.visit(start, begin, [&](const unsigned char* data, std::uint64_t size) {
                std::memcpy(m_dictionary + filled, data, size);
                filled += size;
            });
            if (deflateSetDictionary(&m_stream, m_dictionary, uInt(filled)) != Z_OK)
                return false;
        }
        // Room for the worst case, so each part is deflated in one call.
        out.reserve(deflateBound(&m_stream, uLong(end - begin)) + 64);
        m_stream.next_out = out.data.get();
        m_stream.avail_out = uInt(out.capacity);
        uLong sum = crc32(0, nullptr, 0);
        bool ok = true;
        input.visit(begin, end, [&](const unsigned char* data, std::uint64_t size) {
            sum = crc32(sum, data, uInt(size));
            m_stream.next_in = const_cast<unsigned char*>(data);
            m_stream.avail_in = uInt(size);
            ok = ok && ::deflate(&m_stream, Z_NO_FLUSH) == Z_OK && m_stream.avail_in == 0;
        });
        const int ended = ::deflate(&m_stream, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (!ok || ended != (last ? Z_STREAM_END : Z_OK) || m_stream.avail_out == 0)
            return false;
        out.size = out.capacity - m_stream.avail_out;
        crc = std::uint32_t(sum);
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
    unsigned char m_dictionary[Window];
};

struct Block {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    DeflatedBytes deflated;
    std::uint32_t crc = 0;
    bool ok = false;
    tbb::task_group running;
};

} // namespace

int DeflateInBlocks(const std::vector<ZipPiece>& pieces, const DeflatedBlockConsumer& consume, std::uint32_t& crc)
{
    const Input input(pieces);
    const std::uint64_t count = std::max<std::uint64_t>(1, (input.size() + DeflateBlockBytes - 1) / DeflateBlockBytes);
    // Enough blocks under way to keep every thread busy while the oldest is
    // consumed; each holds its deflated bytes until then.
    const std::uint64_t underWay =
        std::min<std::uint64_t>(count, std::uint64_t(std::max(1, tbb::this_task_arena::max_concurrency())) + 2);
    std::unique_ptr<Block[]> blocks;
    try {
        blocks.reset(new Block[underWay]);
    } catch (const std::bad_alloc&) {
        return 2;
    }
    tbb::enumerable_thread_specific<std::unique_ptr<BlockDeflater>> deflaters;
    std::atomic<bool> stopped{false};

    const auto start = [&](std::uint64_t index) {
        Block* block = &blocks[index % underWay];
        block->begin = index * DeflateBlockBytes;
        block->end = std::min(input.size(), block->begin + DeflateBlockBytes);
        block->ok = false;
        const bool last = index + 1 == count;
        block->running.run([&input, &deflaters, &stopped, block, last] {
            if (stopped)
                return;
            try {
                std::unique_ptr<BlockDeflater>& deflater = deflaters.local();
                if (!deflater)
                    deflater = std::make_unique<BlockDeflater>();
                block->ok = deflater->deflate(input, block->begin, block->end, last, block->deflated, block->crc);
            } catch (const std::bad_alloc&) {
                block->ok = false;
            }
        });
    };

    // Every block is stopped and waited for before anything the tasks use goes
    // away, whichever way this returns: a consumer that throws leaves blocks
    // deflating. What a task threw is dropped here; the caller's error counts.
    const auto stopAll = [&] {
        stopped = true;
        tbb::this_task_arena::isolate([&] {
            for (std::uint64_t b = 0; b < underWay; ++b) {
                try {
                    blocks[b].running.wait();
                } catch (...) {
                }
            }
        });
    };

    int result = 0;
    std::uint32_t combined = 0;
    try {
        // Waiting, the calling thread deflates blocks of this entry only, never
        // work of whatever else runs in the process.
        tbb::this_task_arena::isolate([&] {
            std::uint64_t started = 0;
            for (std::uint64_t next = 0; next < count; ++next) {
                for (; started < count && started < next + underWay; ++started)
                    start(started);
                Block& block = blocks[next % underWay];
                block.running.wait();
                if (!block.ok) {
                    result = 2;
                    break;
                }
                const std::uint64_t size = block.end - block.begin;
                combined = next == 0 ? block.crc : std::uint32_t(crc32_combine(combined, block.crc, z_off_t(size)));
                result = consume(block.deflated.data.get(), block.deflated.size, size);
                if (result != 0)
                    break;
            }
        });
    } catch (...) {
        stopAll();
        throw;
    }
    // Blocks not begun yet are skipped.
    stopAll();
    if (result == 0)
        crc = combined;
    return result;
}
