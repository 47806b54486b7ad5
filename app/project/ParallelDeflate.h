#pragma once
// Deflate at zlib's level 9 on all threads, as parallel gzip tools do: the
// input is cut into blocks at fixed places, each block is deflated on its own
// with the 32 KiB before it as preset dictionary, and every block but the
// last ends with a sync flush, so that the next starts on a byte boundary and
// the blocks join into one raw deflate stream that any inflater reads. The
// CRC-32 of the input is combined from the blocks'.
//
// The blocks fall at the same places whatever the number of threads and
// however they are scheduled, so the bytes are the same on every machine.
// The deflated blocks are handed on in order on the calling thread as soon as
// they and those before them are done; only a few blocks per thread are under
// way at a time, each in a buffer of its slot, so memory stays bounded for
// entries of any size.
#include <cstdint>
#include <functional>
#include <vector>

// One run of bytes of an entry.
struct ZipPiece {
    const unsigned char* data = nullptr;
    std::uint64_t size = 0;
};

// Input bytes per block: a block's compressed header and flush cost under
// 0.5 % even for a picture of one colour, and a 24 MP picture gives every
// thread dozens of blocks.
constexpr std::uint64_t DeflateBlockBytes = std::uint64_t(2) << 20;

// Called on the calling thread with each deflated block in order and the
// number of input bytes it holds; any result but 0 stops and is returned.
using DeflatedBlockConsumer =
    std::function<int(const unsigned char* deflated, std::uint64_t size, std::uint64_t inputBytes)>;

// Deflates the bytes of `pieces`, one after the other as one input, and hands
// the raw deflate stream to `consume` block by block (an empty input gives
// one block: the stream's end). 0 when every block was consumed, with `crc`
// the CRC-32 of the input; what `consume` returned when it stopped; 2 when
// deflating failed (memory, zlib). What `consume` throws is passed on. Nothing
// of it runs any more once it returns or throws.
int DeflateInBlocks(const std::vector<ZipPiece>& pieces, const DeflatedBlockConsumer& consume, std::uint32_t& crc);
