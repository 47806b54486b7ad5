#pragma once
// The anonymous mappings that hold pixel memory. A fresh page costs a fault,
// a zeroing and, when given back, a page-table entry to tear down: a 24 MP
// 16-bit picture is 46875 small pages. Large mappings therefore start on a
// 2 MiB boundary, run whole 2 MiB pages long and are advised for transparent
// huge pages where the kernel gives them only on request ("madvise" mode; in
// "always" mode it does so by itself, in "never" mode not at all): 96 faults
// for that picture, and unmapping it takes a fraction of the time.
#include <cstdint>

namespace Vellora::PixelMapping {

// Pixel memory from this size on goes into huge-page mappings.
constexpr std::uint64_t HugePageThreshold = std::uint64_t(4) << 20;
constexpr std::uint64_t HugePageBytes = std::uint64_t(2) << 20;

// A new, readable and writable mapping for `bytes` (not 0), placed and advised
// as above. A small one comes with its pages committed; a large one's pages
// are committed on first touch, so that the caller commits them on as many
// threads as it likes. Null when the system refuses it.
void* map(std::uint64_t bytes);

// Returns a mapping made by map() for `bytes` to the system.
void unmap(void* memory, std::uint64_t bytes);

} // namespace Vellora::PixelMapping
