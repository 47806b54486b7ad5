// Opening a project file: whatever the archive holds, FileManager::load fails
// or hands out a usable graph and records whose bytes or images match what
// the document says they are, within the size limits.
//
// Input: the bytes of a ".vellora" file.
#include <QFile>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/host/LoadPlugins.h"
#include "app/project/FileManager.h"
#include "app/project/XmlGraphState.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/fuzz/ProjectGraph.h"

namespace {

const FileManager& files()
{
    static const FileManager* manager = [] {
        auto* registry = new XmlGraphState;
        Plugins plugins;
        LoadPlugins(registry, plugins);
        return new FileManager(registry);
    }();
    return *manager;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initialize();
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The archive is opened by path, so each input becomes a file for a moment.
    static const std::string path = "/tmp/vellora-fuzz-project-" + std::to_string(getpid()) + ".vellora";
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char*>(data), qint64(size)) != qint64(size))
        return 0;
    file.close();

    NodeNetwork::State state;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    std::vector<FileManagerMessage> messages;
    const bool opened = files().load(path, state, profiles, records, messages);
    std::remove(path.c_str());
    if (!opened)
        return 0;

    VelloraFuzz::requireUsableGraph(state);
    for (const std::vector<unsigned char>& profile : profiles)
        if (profile.size() > MaxColorProfileBytes)
            std::abort();
    for (const auto& [id, record] : records) {
        if (id == 0 || !record)
            std::abort();
        if (record->format == ResourceEngine::ImageBuffer
            && (!record->image || record->info.width != record->image->width
                || record->info.height != record->image->height))
            std::abort();
    }
    return 0;
}
