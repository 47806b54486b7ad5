/*
 * Turns the process's current VmSize into an address-space limit with the requested headroom.
 */
#include "tests/support/AddressSpace.h"

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace VelloraTest {

bool LimitAddressSpaceGrowth(std::uint64_t bytes)
{
    std::ifstream status("/proc/self/status");
    std::uint64_t inUseKilobytes = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0)
            inUseKilobytes = std::stoull(line.substr(7));
    if (inUseKilobytes == 0)
        return false;
    rlimit limit = {};
    ::getrlimit(RLIMIT_AS, &limit);
    // VmSize is in kilobytes: 500000 in use plus 1048576 bytes gives 513048576. Only the soft
    // limit changes.
    limit.rlim_cur = (inUseKilobytes << 10) + bytes;
    return ::setrlimit(RLIMIT_AS, &limit) == 0;
}

} // namespace VelloraTest
