// Arbitrary bytes through the PNG decoder: it may refuse them, but must not
// crash, hang, leak or allocate past the image limit.
#include <lcms2.h>

#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Vellora::Image image;
    void* profile = nullptr;
    ResourceEngine::ReadPNG(VelloraFuzz::record(data, size), image, &profile);
    if (profile)
        cmsCloseProfile(profile);
    return 0;
}
