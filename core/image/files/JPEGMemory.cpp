// libjpeg's large buffers in pixel mappings. A progressive JPEG is written
// and read through coefficient arrays of the whole picture (72 MB for 24 MP),
// which libjpeg takes from malloc: some 18 000 fresh small pages for every
// file, each faulted in on its own. Its memory manager leaves the large
// allocations to two functions of the system-dependent part, which libjpeg
// calls through the dynamic linker; these definitions, met before libjpeg's
// own, put the large ones in huge-page mappings and keep them for the next
// file of the same size, as pictures' are kept.
#include <cstdio> // before jpeglib.h, which uses FILE

#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/image/PixelMapping_p.h"
#include "core/image/RecycledPixelMemory_p.h"

namespace {

// Before each block: its size and where it came from, so that freeing it does
// not rely on the size libjpeg passes back.
struct alignas(16) BlockHeader {
    std::uint64_t bytes;
    bool mapped;
};

} // namespace

extern "C" {

__attribute__((visibility("default"))) void* jpeg_get_large(j_common_ptr, std::size_t sizeofobject)
{
    const std::uint64_t bytes = std::uint64_t(sizeofobject) + sizeof(BlockHeader);
    const bool mapped = bytes >= Vellora::PixelMapping::HugePageThreshold;
    void* block = nullptr;
    if (!mapped)
        block = std::malloc(bytes);
    else if (!(block = Vellora::RecycledPixelMemory::get().take(bytes)))
        block = Vellora::PixelMapping::map(bytes);
    if (!block)
        return nullptr;
    auto* header = static_cast<BlockHeader*>(block);
    header->bytes = bytes;
    header->mapped = mapped;
    return header + 1;
}

__attribute__((visibility("default"))) void jpeg_free_large(j_common_ptr, void* object, std::size_t)
{
    if (!object)
        return;
    auto* header = static_cast<BlockHeader*>(object) - 1;
    if (header->mapped)
        Vellora::RecycledPixelMemory::get().give(header, header->bytes);
    else
        std::free(header);
}

} // extern "C"
