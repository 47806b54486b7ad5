// libjpeg's whole-picture coefficient arrays come from pixel mappings advised
// for huge pages, not from malloc's small pages: the definitions that put them
// there must be the ones libjpeg's calls reach.
#include <gtest/gtest.h>

#include <QString>

#include <fstream>
#include <string>

#include "core/image/Image.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Mappings of the process advised for transparent huge pages ("hg" among
// their flags).
int hugePageMappings()
{
    std::ifstream smaps("/proc/self/smaps");
    int count = 0;
    for (std::string line; std::getline(smaps, line);) {
        if (line.rfind("VmFlags:", 0) == 0 && (line + " ").find(" hg ") != std::string::npos)
            ++count;
    }
    return count;
}

std::string hugePageMode()
{
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(file, modes);
    return modes;
}

struct Observation {
    int before = 0;
    int during = -1;
};

// Counts the mappings once, at the first report after the rows: libjpeg is
// then in its passes over the coefficients.
bool observe(int percent, void* context)
{
    auto* seen = static_cast<Observation*>(context);
    if (seen->during < 0 && percent >= 10)
        seen->during = hugePageMappings();
    return true;
}

} // namespace

TEST(JPEGMemory, ProgressiveCoefficientsLiveInHugePageMappings)
{
    if (hugePageMode().find("[madvise]") == std::string::npos)
        GTEST_SKIP() << "huge pages are advised only in the kernel's \"madvise\" mode";
    // The luminance's coefficients alone take 2048 x 2048 x 2 bytes: past the
    // size that pixel memory maps for huge pages.
    Vellora::Image image(2048, 2048);
    for (std::size_t i = 0; i < std::size_t(image.width) * image.height * 4; ++i)
        image.data[i] = (unsigned short)(i * 2654435761u >> 16);
    image.colorProfileHash = NoneColorProfileHash;
    ResourceEngine::ExportJPEGSettings settings;
    settings.progressive = true;
    settings.colorProfile = NoneColorProfileHash;

    Observation seen;
    seen.before = hugePageMappings();
    ASSERT_TRUE(ResourceEngine::ExportJPEG(VelloraTest::temporaryRoot() + "/memory.jpg", image, settings, observe,
                                           &seen));
    EXPECT_GT(seen.during, seen.before);
}
