#include "core/image/PixelMapping_p.h"

#include <sys/mman.h>

#include <fstream>
#include <string>

namespace Vellora::PixelMapping {

namespace {

// Whether the system hands out transparent huge pages (read once per process).
bool hugePagesOffered()
{
    // The mode is the bracketed word: "always [madvise] never".
    static const bool offered = [] {
        std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        std::getline(file, modes);
        return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
    }();
    return offered;
}

bool large(std::uint64_t bytes)
{
    return bytes >= HugePageThreshold && hugePagesOffered();
}

std::uint64_t roundUp(std::uint64_t value, std::uint64_t step)
{
    return (value + step - 1) / step * step;
}

// A private anonymous mapping of `length`, readable and writable; null when refused.
void* anonymous(std::uint64_t length, int flags)
{
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | flags, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
}

// The length of the mapping that holds `bytes` of pixel memory: map() makes
// it and unmap() gives it back.
std::uint64_t lengthOf(std::uint64_t bytes)
{
    return large(bytes) ? roundUp(bytes, HugePageBytes) : bytes;
}

} // namespace

void* map(std::uint64_t bytes)
{
    // Only a small mapping is committed here; a large one's caller commits it
    // on many threads, with huge pages or without.
    if (bytes < HugePageThreshold)
        return anonymous(bytes, MAP_POPULATE);
    if (!hugePagesOffered())
        return anonymous(bytes, 0);
    // One huge page more than needed, then the ends cut off at 2 MiB boundaries.
    const std::uint64_t length = lengthOf(bytes);
    void* reserved = anonymous(length + HugePageBytes, 0);
    if (!reserved)
        return nullptr;
    auto* begin = static_cast<unsigned char*>(reserved);
    const std::uint64_t head = roundUp(std::uint64_t(reinterpret_cast<std::uintptr_t>(begin)), HugePageBytes)
        - std::uint64_t(reinterpret_cast<std::uintptr_t>(begin));
    if (head != 0)
        ::munmap(begin, head);
    if (head != HugePageBytes)
        ::munmap(begin + head + length, HugePageBytes - head);
    unsigned char* memory = begin + head;
    ::madvise(memory, length, MADV_HUGEPAGE);
    return memory;
}

void unmap(void* memory, std::uint64_t bytes)
{
    if (memory)
        ::munmap(memory, lengthOf(bytes));
}

} // namespace Vellora::PixelMapping
