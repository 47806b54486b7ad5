// Arbitrary bytes through the TIFF decoder: it may refuse them, but must not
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
    ResourceEngine::ReadTIFF(VelloraFuzz::record(data, size), image, &profile, VelloraFuzz::workingProfile(data, size));
    if (profile)
        cmsCloseProfile(profile);
    return 0;
}
