#pragma once
// The document of a project file ("data.xml") around its graph part: which
// application and plug-ins wrote it, and which image resources and colour
// profiles are stored beside it in the archive.
#include <QByteArray>
#include <QDomDocument>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/snapshot/State.h"
#include "core/image/Image.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/store/ResourceEngine.h"
#include "core/plugin/PluginInterface.h"

class XmlGraphState;

// One image resource to store beside the document, as the store held it
// when the document was written. The record is shared with the store, which
// never changes the bytes of a stored record.
struct ProjectImageEntry {
    Vellora::ResourceId id;
    ResourceEngine::Format format = ResourceEngine::PNGFile;
    std::shared_ptr<const ResourceEngine::ImageInfo> record;
    // Format 4: the image; the entry is its image buffer.
    Vellora::ImagePtr image;

    // Bytes of the archive entry.
    std::uint64_t size() const;
};

// One colour profile a node names, under the resource id the document gives
// it, with the bytes its entry holds.
struct ProjectProfileEntry {
    std::uint32_t id = 0;
    ColorProfileHash hash = {};
    std::vector<unsigned char> bytes;
};

// The bytes of colour profiles by their hashes: those a project was opened
// with, saved back as they were read. (The registry keeps the bytes it got
// first for a hash, a built-in profile's with the date it was made.)
using ColorProfileBytes = std::map<ColorProfileHash, std::vector<unsigned char>>;
// `profiles` by the hashes the registry gives them; the first of equal hashes counts.
ColorProfileBytes ColorProfilesByHash(const std::vector<std::vector<unsigned char>>& profiles);

struct ProjectContents {
    QByteArray document; // UTF-8, indented by four spaces
    std::vector<ProjectImageEntry> images;
    std::vector<ProjectProfileEntry> profiles;
};

// The names of `values` in ascending order: the order in which a node's
// inputs are written, and gone through wherever what is found reaches the
// document or the user, never the hash's own.
QStringList SortedNames(const QHash<QString, QVariant>& values);

// Every input value holding a Vellora::ResourceId, node by node, each node's
// inputs by name; repeated ids stay repeated.
std::vector<Vellora::ResourceId> ReferencedResourceIds(const NodeNetwork::State& state);
// Every 32-byte byte array held under an input whose name contains
// "color_profile", in the same order; repeated hashes stay repeated.
std::vector<ColorProfileHash> ReferencedColorProfiles(const NodeNetwork::State& state);
// Resource ids for `count` profiles: each the smallest positive number that
// is neither in `taken` nor given to an earlier profile.
std::vector<std::uint32_t> ColorProfileResourceIds(const std::vector<Vellora::ResourceId>& taken, std::size_t count);

// Builds "data.xml" for `state` and lists what goes beside it: the stored
// resources the graph references (by id) and the colour profiles it names,
// with the bytes in `opened` or else those the registry holds, each once
// however many nodes name it; a profile neither knows is not listed (an entry
// without bytes is no profile). The resource store is locked only while its
// entries are looked up. The text is ProjectDocumentBytes': the same state
// gives the same bytes in every run.
ProjectContents WriteProjectDocument(const XmlGraphState& serialiser, const NodeNetwork::State& state,
                                     const ColorProfileBytes& opened = {});

// Parses a project document. Values that are only blanks, tabs or line ends
// are kept (a plain QDomDocument drops them); the whitespace between elements
// is not. False, with a sentence for the user in `reason` when one is given
// (naming the document "data.xml"), when `xml` declares a document type (the
// program never writes one, and its entities could expand past any memory),
// nests its elements more than a thousand deep (the parser would run out of
// stack), is not well-formed, or needs more memory than can be had.
bool ParseProjectDocument(const QByteArray& xml, QDomDocument& document, QString* reason = nullptr);

// The "plugin" entries of the document's first "application" element, in order.
std::vector<Vellora::PluginInfo> ReadProjectPlugins(const QDomDocument& document);
// The image resources of the first "resources" element into `resources`
// (path and format; the bytes come from the archive), and the ids of its
// colour profiles in document order. Resources without a usable id are left out.
void ReadProjectResources(const QDomDocument& document, ResourceEngine::ResourceMap& resources,
                          std::vector<std::uint32_t>& profileIds);
