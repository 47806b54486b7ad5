// Arbitrary bytes added to the resource store and decoded through it, for every
// file format: adding may refuse them, but nothing may crash, hang or leak, a
// second decode must come from the cache, and removal must leave no trace.
#include "core/image/RunStatus.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The last byte picks the format the bytes are given as (3 is camera RAW,
    // the others detect PNG, JPEG or TIFF) and the working profile.
    const std::uint8_t selector = data[size - 1];
    const auto format = ResourceEngine::Format(selector & 3);
    const ColorProfileHash working = (selector & 4) ? EmbeddedColorProfileHash : ColorProfileHash{};
    const std::vector<unsigned char> bytes(data, data + size);

    ResourceEngine* store = ResourceEngine::Get();
    Vellora::ResourceId id;
    if (!store->AddImageByData(format, bytes, "fuzz", id))
        return 0;
    Vellora::ImageInfo info;
    if (!store->CopyImageInfo(id, info) || info.width == 0 || info.height == 0)
        __builtin_trap();

    Vellora::ImagePtr first;
    if (store->CopyImage(id, first, working, Vellora::RunStatus())) {
        if (!first || first->width != info.width || first->height != info.height)
            __builtin_trap();
        Vellora::ImagePtr second;
        if (!store->CopyImage(id, second, working, Vellora::RunStatus()) || second != first)
            __builtin_trap();
        if (store->SumMemorySizes({id}) != bytes.size() + first->byteSize)
            __builtin_trap();
    } else if (first || store->SumMemorySizes({id}) != bytes.size()) {
        __builtin_trap(); // a failed decode must cache nothing and hand out nothing
    }

    if (!store->RemoveResource(id) || store->CopyImageInfo(id, info))
        __builtin_trap();
    return 0;
}
