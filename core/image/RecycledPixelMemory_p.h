#pragma once
// Pixel mappings kept after their image is gone, for the next image of the
// same size. Where the system builds each page's mapping on its first use
// (virtual machines with shadow page tables, as this project's machines are),
// a fresh mapping costs microseconds a page: a 1200 x 800 canvas picture took
// 12 ms to fill for the first time and half a millisecond after. An edit at
// the canvas level makes such a picture each time. Pictures up to the size
// of a screen are kept, within a bound in bytes and count; the mapping given
// back longest ago is unmapped first.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace Vellora {

class RecycledPixelMemory {
public:
    // The pool of the process, never destroyed: images may be released while
    // the process exits.
    static RecycledPixelMemory& get();

    // A kept mapping of exactly `bytes`, the one given back last; null when
    // there is none. Its contents are whatever the last image left.
    void* take(std::uint64_t bytes);

    // Keeps `memory` (a mapping of `bytes`) for a later take(), unmapping
    // what no longer fits; unmaps `memory` itself when it is larger than MaximumMapping.
    void give(void* memory, std::uint64_t bytes);

    static constexpr std::uint64_t MaximumMapping = std::uint64_t(64) << 20;
    static constexpr std::uint64_t MaximumBytes = std::uint64_t(128) << 20;
    static constexpr std::size_t MaximumMappings = 16;

private:
    struct Mapping {
        void* memory;
        std::uint64_t bytes;
    };

    std::mutex m_mutex;
    std::deque<Mapping> m_mappings; // given back longest ago first
    std::uint64_t m_bytes = 0;
};

} // namespace Vellora
