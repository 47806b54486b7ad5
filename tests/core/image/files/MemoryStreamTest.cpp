// The libtiff client procedures over bytes in memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/image/files/MemoryStream_p.h"

using Vellora::MemoryStream;

namespace {

// -3 becomes 2^64 - 3 in the 64-bit unsigned type, and adding that to position 3 wraps round to 0.
toff_t back(std::int64_t offset)
{
    return toff_t(offset); // libtiff hands negative moves over as two's complement
}

} // namespace

TEST(MemoryStream, Seek)
{
    // Results are expected against a stream of ten bytes. Moves from the start or the end may land
    // beyond the data, but a move from the current position must end within 0 to 10: 3 + 8 = 11
    // fails, and so does 50 - 1 = 49.
    const toff_t failed = toff_t(-1);
    const struct {
        const char* name;
        std::uint64_t from;
        toff_t offset;
        int whence;
        toff_t result;
    } cases[] = {
        {"start", 3, 7, SEEK_SET, 7},
        {"start, past the end", 3, 50, SEEK_SET, 50},
        {"current, forward", 3, 7, SEEK_CUR, 10},
        {"current, to the end", 3, 7, SEEK_CUR, 10},
        {"current, past the end", 3, 8, SEEK_CUR, failed},
        {"current, backward", 3, back(-3), SEEK_CUR, 0},
        {"current, before the start", 3, back(-4), SEEK_CUR, failed},
        {"current, huge forward", 3, toff_t(INT64_MAX), SEEK_CUR, failed},
        {"end, huge forward", 3, toff_t(INT64_MAX), SEEK_END, toff_t(INT64_MAX) + 10},
        {"current, from past the end, backward but still past it", 50, back(-1), SEEK_CUR, failed},
        {"end", 3, 0, SEEK_END, 10},
        {"end, backward", 3, back(-10), SEEK_END, 0},
        {"end, before the start", 3, back(-11), SEEK_END, failed},
        {"end, forward", 3, 5, SEEK_END, 15},
        {"unknown origin", 3, 0, 7, failed},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> data(10, 1);
        MemoryStream stream;
        stream.data = &data;
        stream.position = c.from;
        const toff_t result = Vellora::MemoryStreamSeek(&stream, c.offset, c.whence);
        EXPECT_EQ(result, c.result) << c.name;
        // A failed seek must leave the position where it was.
        EXPECT_EQ(stream.position, c.result == failed ? c.from : c.result) << c.name;
    }
}

TEST(MemoryStream, ReadWriteAndSize)
{
    std::vector<unsigned char> data = {1, 2, 3, 4, 5};
    MemoryStream stream;
    // The stream works on the test's own vector, so what is written through it can be checked in
    // data directly.
    stream.data = &data;
    unsigned char buffer[8] = {};

    // Two bytes remain from position 3, so a request for eight is cut to two and the position
    // moves by two.
    stream.position = 3;
    EXPECT_EQ(Vellora::MemoryStreamRead(&stream, buffer, 8), 2);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[1], 5);
    EXPECT_EQ(stream.position, 5u);
    // Reading from beyond the end returns 0 as at the end of a file, and the position is not
    // pulled back to 5.
    stream.position = 9;
    EXPECT_EQ(Vellora::MemoryStreamRead(&stream, buffer, 8), 0);
    EXPECT_EQ(stream.position, 9u);

    // Writing past the end fills the gap with zeros.
    unsigned char bytes[2] = {8, 9};
    // The data ends at 5 and the position is 9, so four zeros go in before the two bytes and the
    // size becomes 11.
    EXPECT_EQ(Vellora::MemoryStreamWrite(&stream, bytes, 2), 2);
    EXPECT_EQ(data, (std::vector<unsigned char>{1, 2, 3, 4, 5, 0, 0, 0, 0, 8, 9}));
    EXPECT_EQ(stream.position, 11u);
    // A write inside the data replaces bytes in place and leaves the size alone.
    stream.position = 1;
    EXPECT_EQ(Vellora::MemoryStreamWrite(&stream, bytes, 2), 2);
    EXPECT_EQ(data[1], 8);
    EXPECT_EQ(data[2], 9);
    EXPECT_EQ(data.size(), 11u);
    EXPECT_EQ(Vellora::MemoryStreamSize(&stream), 11u);

    EXPECT_EQ(Vellora::MemoryStreamClose(&stream), 0);
    void* base = nullptr;
    toff_t size = 0;
    // A result of 0 tells libtiff that the stream cannot be mapped, so it uses the read procedure
    // instead.
    EXPECT_EQ(Vellora::MemoryStreamMap(&stream, &base, &size), 0);
}
