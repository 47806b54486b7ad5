#pragma once
// One opening of a project file through FileManager::load, timed, for the
// benchmarks that compare opening with other work on the same file.
#include <chrono>
#include <string>
#include <vector>

#include "app/project/FileManager.h"
#include "bench/support/BenchSupport.h"

namespace VelloraBench {

struct TimedProjectLoad {
    bool opened = false;
    double seconds = 0.0;
    NodeNetwork::State state;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    std::vector<FileManagerMessage> messages;
};

inline TimedProjectLoad LoadProjectTimed(const FileManager& files, const std::string& path)
{
    TimedProjectLoad load;
    const auto start = std::chrono::steady_clock::now();
    load.opened = files.load(path, load.state, load.profiles, load.records, load.messages);
    load.seconds = SecondsSince(start);
    return load;
}

} // namespace VelloraBench
