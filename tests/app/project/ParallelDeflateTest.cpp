// Deflating in blocks on all threads when whoever takes the blocks throws:
// the exception comes out as it was thrown, and only once every block is
// stopped or done. Run under AddressSanitizer (the sanitizer build), a block
// still deflating while the function unwinds is a use after free.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <zlib.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "app/project/ParallelDeflate.h"

namespace {

// Random bytes: every block takes real work, so that others are still
// deflating while the first ones are handed on.
std::vector<unsigned char> noise(std::uint64_t size)
{
    std::vector<unsigned char> bytes(size);
    std::uint32_t state = 12345;
    for (unsigned char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        byte = (unsigned char)(state >> 24);
    }
    return bytes;
}

// The deflated blocks inflated as one stream.
std::vector<unsigned char> inflated(const std::vector<unsigned char>& deflated, std::uint64_t size)
{
    std::vector<unsigned char> out(size + 1);
    z_stream stream{};
    EXPECT_EQ(inflateInit2(&stream, -MAX_WBITS), Z_OK);
    stream.next_in = const_cast<unsigned char*>(deflated.data());
    stream.avail_in = uInt(deflated.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

} // namespace

// The consumer throws at the first block, at one with later blocks under way,
// and at the last; a runtime error and memory that ran out alike. Afterwards
// the same input deflates whole.
TEST(DeflateInBlocks, AConsumerThatThrowsGetsItsExceptionOnceEveryBlockStopped)
{
    constexpr std::uint64_t Blocks = 32;
    const std::vector<unsigned char> input = noise(Blocks * DeflateBlockBytes);
    const std::vector<ZipPiece> pieces = {{input.data(), input.size()}};
    tbb::task_arena arena(4);

    const struct {
        const char* name;
        std::uint64_t at; // the block whose hand-over throws
        bool memory;
    } cases[] = {
        {"the first block", 0, false},
        {"a block with later ones deflating", 2, false},
        {"a block with later ones deflating, out of memory", 2, true},
        {"the last block", Blocks - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t handed = 0;
        const DeflatedBlockConsumer consume = [&](const unsigned char*, std::uint64_t, std::uint64_t) {
            if (handed++ == c.at) {
                if (c.memory)
                    throw std::bad_alloc();
                throw std::runtime_error("the archive cannot be written");
            }
            return 0;
        };
        std::uint32_t crc = 0x5a5a5a5a;
        arena.execute([&] {
            if (c.memory) {
                EXPECT_THROW(DeflateInBlocks(pieces, consume, crc), std::bad_alloc);
            } else {
                try {
                    DeflateInBlocks(pieces, consume, crc);
                    ADD_FAILURE() << "no exception";
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ(error.what(), "the archive cannot be written");
                }
            }
        });
        EXPECT_EQ(handed, c.at + 1) << "no block is handed on after the one that threw";
        EXPECT_EQ(crc, 0x5a5a5a5au) << "no CRC for an entry that was not written";
    }

    std::vector<unsigned char> deflated;
    std::uint32_t crc = 0;
    arena.execute([&] {
        EXPECT_EQ(DeflateInBlocks(pieces,
                                  [&](const unsigned char* data, std::uint64_t size, std::uint64_t) {
                                      deflated.insert(deflated.end(), data, data + size);
                                      return 0;
                                  },
                                  crc),
                  0);
    });
    EXPECT_EQ(crc, std::uint32_t(crc32(0, input.data(), uInt(input.size()))));
    EXPECT_TRUE(inflated(deflated, input.size()) == input);
}
