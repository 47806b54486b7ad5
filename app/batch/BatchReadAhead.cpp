#include "app/batch/BatchReadAhead.h"

#include <algorithm>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/engine/PixelControllerScheduler.h"
#include "core/image/ImageLimits.h"
#include "core/image/RunTimeStatistics.h"
#include "core/image/files/ImageFileLayout.h"

namespace {

// Address space the reading thread takes besides what it reads: its stack
// and the allocator's arena it may start.
constexpr std::uint64_t ThreadReserve = std::uint64_t(128) << 20;
// No file of that size is read ahead; it keeps the sums below from wrapping.
constexpr std::uint64_t LargestFile = std::uint64_t(1) << 40;

// The address space the process uses now; 0 when it cannot be read.
std::uint64_t addressSpaceInUse()
{
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages))
        return 0;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? pages * std::uint64_t(pageSize) : 0;
}

} // namespace

bool BatchReadAheadFits(const std::string& path, std::uint64_t pictureInHand)
{
    struct stat status;
    Vellora::ImageFileLayout layout;
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || std::uint64_t(status.st_size) > LargestFile
        || !Vellora::ReadImageFileHeader(path, layout) || layout.width == 0 || layout.height == 0
        || !Vellora::IsImageSizeAllowed(layout.width, layout.height))
        return false;
    const std::uint64_t picture = Vellora::ImageByteSize(layout.width, layout.height);
    pictureInHand = std::min(pictureInHand, Vellora::ImageByteSize(Vellora::MaxImagePixels, 1));

    // Pixel memory: all pictures now, the next one, and a copy of the one in hand.
    const std::uint64_t pixels = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
    if (pixels + picture + pictureInHand > PixelControllerScheduler::MemoryLimit())
        return false;

    // Address space: the file's bytes, the picture, the decoders' buffers (at
    // most the 8-bit samples, half the picture) and the thread, beside the copy.
    rlimit limit = {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const std::uint64_t inUse = addressSpaceInUse();
        const std::uint64_t reading = std::uint64_t(status.st_size) + picture + picture / 2 + ThreadReserve;
        if (inUse == 0 || inUse + reading + pictureInHand > std::uint64_t(limit.rlim_cur))
            return false;
    }
    return true;
}
