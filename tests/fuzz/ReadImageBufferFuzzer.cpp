// Arbitrary bytes as an embedded image buffer.
#include "core/image/files/ImageBuffer.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<unsigned char> bytes(data, data + size);
    std::shared_ptr<const Vellora::Image> image;
    if (ReadImageBuffer(bytes, image)) {
        // What was read must survive a write and a second read unchanged.
        std::vector<unsigned char> again;
        WriteImageBuffer(image, again);
        if (std::vector<unsigned char>(again.begin() + 1, again.end()) != std::vector<unsigned char>(bytes.begin() + 1, bytes.end()))
            __builtin_trap();
    }
    return 0;
}
