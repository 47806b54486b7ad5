#pragma once
// Project files: a snapshot of the graph with the image resources and colour
// profiles it uses, saved atomically as a zip archive (".vellora") and
// opened again. GUI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "app/snapshot/State.h"
#include "app/project/FileManagerMessage.h"
#include "app/project/ProjectDocument.h"
#include "core/image/store/ResourceEngine.h"

class XmlGraphState;

class FileManager {
public:
    // Called with 0 ... 99 while image entries are written; false cancels.
    using ProgressFunction = std::function<bool(unsigned int percent)>;

    // Takes ownership of the registry.
    explicit FileManager(XmlGraphState* registry);
    ~FileManager();
    FileManager(const FileManager&) = delete;
    FileManager& operator=(const FileManager&) = delete;

    // Writes the project to `path` (UTF-8): "data.xml", then every stored
    // image resource the graph references, then every colour profile it
    // names, through a temporary file beside the target that replaces it only
    // when everything was written (a link at `path` is replaced, never
    // followed: Vellora::SaveFile). Picture entries are deflated on all
    // threads. A profile's entry holds the bytes it was
    // opened with (`openedProfiles`, ColorProfilesByHash of what load gave),
    // else the registry's; a profile neither holds is not written. 0 written,
    // 1 cancelled by `progress`, 2 failed (also when memory runs out or
    // `progress` throws); after 1 and 2 nothing at `path` has changed. A
    // folder at `path` fails before anything is built; it and memory that
    // ran out give `reason` (when given) a sentence for the user. The
    // resource store is locked only while the document is built, never
    // during writing or a progress call.
    int save(const std::string& path, const NodeNetwork::State& state, const ProgressFunction& progress,
             const ColorProfileBytes& openedProfiles = {}, QString* reason = nullptr) const;

    // Opens the project at `path` (UTF-8): fills `state`, appends the colour
    // profiles' bytes to `colorProfiles` (an entry listed twice once), adds
    // the image records (with their bytes or images) to `resources` and
    // appends compatibility messages. An image buffer is read straight into
    // its picture, which is tagged with the profile the node showing it names
    // ("color_profile"); a value naming a picture the file does not hold, or
    // one without pixels, is set to no picture, with a message. Neither the store nor the colour
    // manager is touched; the caller installs what it gets. False when the
    // file is no readable project: no archive, a missing, oversized or
    // unparsable "data.xml", entries declaring more than
    // ProjectMemoryBudget(), no graph, a damaged number in the graph, a
    // missing, oversized or damaged image or profile entry, or memory that
    // cannot be had; what was handed out is then incomplete, and `reason`
    // (when given) receives a sentence for the user saying why.
    bool load(const std::string& path, NodeNetwork::State& state, std::vector<std::vector<unsigned char>>& colorProfiles,
              ResourceEngine::ResourceMap& resources, std::vector<FileManagerMessage>& messages,
              QString* reason = nullptr) const;

    const XmlGraphState& registry() const { return *m_registry; }

private:
    // load without its guard against running out of memory.
    bool readProject(const std::string& path, NodeNetwork::State& state,
                     std::vector<std::vector<unsigned char>>& colorProfiles, ResourceEngine::ResourceMap& resources,
                     std::vector<FileManagerMessage>& messages, QString* reason) const;

    std::unique_ptr<XmlGraphState> m_registry;
};

// Entry sizes accepted when a project is read, checked before anything is allocated.
constexpr std::uint64_t MaxProjectDocumentBytes = std::uint64_t(256) << 20;
constexpr std::uint64_t MaxColorProfileBytes = std::uint64_t(64) << 20;
// An image buffer of the largest image the global limit allows; no image file is larger.
std::uint64_t MaxImageEntryBytes();
// Once the resource store has taken in the records of a load and checked
// them, a message for each picture file among them that it could not read
// (damaged, or larger than the image size limit), by ascending id: its nodes
// open without a picture. Image buffers were checked while reading.
void AppendUnreadablePictureMessages(const ResourceEngine::ResourceMap& resources,
                                     std::vector<FileManagerMessage>& messages);

// What the entries of one project may declare together: a quarter of the
// machine's memory, or of the address space the process may use when that is
// less. A project past it is refused as too large for this machine.
std::uint64_t ProjectMemoryBudget();
