#include "app/project/FileManager.h"

#include <QByteArray>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include <sys/resource.h>
#include <unistd.h>

#include "app/common/HumanReadableByteDisplayString.h"
#include "app/project/ProjectArchive.h"
#include "app/project/ProjectDocument.h"
#include "app/project/XmlGraphState.h"
#include "core/image/ImageLimits.h"
#include "core/image/color/ColorManager.h"
#include "core/image/files/ImageBuffer.h"
#include "core/image/files/SaveFile.h"

namespace {

QByteArray entryName(std::uint32_t id)
{
    return QByteArray::number(id);
}

// The image entries and their progress; 0, 1 (cancelled) or 2.
int writeImages(zipFile archive, Vellora::SaveFile& file, const std::vector<ProjectImageEntry>& images,
                const FileManager::ProgressFunction& progress)
{
    double total = 0.1; // never 0, and the percentage stays below 100
    for (const ProjectImageEntry& entry : images)
        total += double(entry.size());
    ZipEntryProgressCallback tracker(total, progress);
    const ZipByteProgress byteProgress = [&tracker](std::uint64_t bytes) { return tracker(bytes); };

    for (const ProjectImageEntry& entry : images) {
        std::vector<ZipPiece> pieces;
        std::array<unsigned char, ImageBufferHeaderSize> header;
        if (entry.format == ResourceEngine::ImageBuffer) {
            // The image buffer streamed from the image's own memory, not copied.
            const std::uint64_t samples = WriteImageBufferHeader(entry.image.get(), header);
            pieces.push_back({header.data(), header.size()});
            if (samples != 0)
                pieces.push_back({reinterpret_cast<const unsigned char*>(entry.image->data), samples});
        } else {
            pieces.push_back({entry.record->data.data(), entry.record->data.size()});
        }
        const int result = WriteZipEntry(archive, file, entryName(entry.id.value).constData(), pieces, &byteProgress);
        if (result != 0)
            return result;
    }
    return 0;
}

int writeProfiles(zipFile archive, Vellora::SaveFile& file, const std::vector<ProjectProfileEntry>& profiles)
{
    for (const ProjectProfileEntry& profile : profiles) {
        if (WriteZipEntry(archive, file, entryName(profile.id).constData(), profile.bytes.data(),
                          profile.bytes.size(), nullptr)
            != 0)
            return 2;
    }
    return 0;
}

// The profile each image buffer is shown in. The buffer format leaves it out;
// the node showing the picture names it beside it, in its "color_profile"
// input (the first such node counts).
std::unordered_map<std::uint32_t, ColorProfileHash> imageBufferProfiles(const NodeNetwork::State& state)
{
    const int resourceType = qMetaTypeId<Vellora::ResourceId>();
    std::unordered_map<std::uint32_t, ColorProfileHash> profiles;
    for (const NodeNetwork::State::Node& node : state.nodes) {
        const QVariant named = node.inputs.value(QStringLiteral("color_profile"));
        const QByteArray hash = named.userType() == QMetaType::QByteArray ? named.toByteArray() : QByteArray();
        if (hash.size() != int(std::tuple_size<ColorProfileHash>::value))
            continue;
        for (const QVariant& value : node.inputs)
            if (value.userType() == resourceType)
                profiles.emplace(qvariant_cast<Vellora::ResourceId>(value).value,
                                 Vellora::QByteArrayToColorProfileHash(hash));
    }
    return profiles;
}

// Values naming a picture that the document does not hold name none: the
// store would hand the id to the next picture made (an empty one, that a
// save would keep). Each is named in a message.
void forgetMissingPictures(NodeNetwork::State& state, const ResourceEngine::ResourceMap& resources,
                           std::vector<FileManagerMessage>& messages)
{
    const int resourceType = qMetaTypeId<Vellora::ResourceId>();
    for (NodeNetwork::State::Node& node : state.nodes) {
        for (const QString& name : SortedNames(node.inputs)) {
            QVariant& value = node.inputs[name];
            if (value.userType() != resourceType)
                continue;
            const std::uint32_t id = qvariant_cast<Vellora::ResourceId>(value).value;
            if (id == 0 || resources.count(id) != 0)
                continue;
            FileManagerMessage message = FileManagerMessage::aboutNode(FileManagerMessage::MissingPicture, node);
            message.fieldName = name;
            message.resourceId = id;
            messages.push_back(message);
            value = QVariant::fromValue(Vellora::ResourceId());
        }
    }
}

// A stored picture without pixels is no picture, and a save writes its
// nodes' values as none: it is taken so when opened, and named, by ascending id.
void forgetEmptyPictures(NodeNetwork::State& state, ResourceEngine::ResourceMap& resources,
                         std::vector<FileManagerMessage>& messages)
{
    std::vector<std::uint32_t> empty;
    for (const auto& [id, record] : resources)
        if (record->format == ResourceEngine::ImageBuffer && (!record->image || record->image->byteSize == 0))
            empty.push_back(id);
    if (empty.empty())
        return;
    std::sort(empty.begin(), empty.end());
    for (const std::uint32_t id : empty) {
        FileManagerMessage message;
        message.type = FileManagerMessage::EmptyPicture;
        message.resourceId = id;
        message.resourcePath = QString::fromStdString(resources.at(id)->path);
        messages.push_back(message);
        resources.erase(id);
    }
    const int resourceType = qMetaTypeId<Vellora::ResourceId>();
    for (NodeNetwork::State::Node& node : state.nodes)
        for (QVariant& value : node.inputs)
            if (value.userType() == resourceType
                && std::binary_search(empty.begin(), empty.end(), qvariant_cast<Vellora::ResourceId>(value).value))
                value = QVariant::fromValue(Vellora::ResourceId());
}

// An archive whose writing failed half-way is closed only to free it: the
// save file it went to is discarded, and the old file stays.
void abandon(zipFile archive)
{
    if (archive)
        zipClose(archive, nullptr);
}

// Why the file at `path` could not be opened as an archive.
QString unopenedArchiveReason(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("The file does not exist.");
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return QStringLiteral("The file cannot be read. Please check its permissions.");
    return QStringLiteral("The file is not a Vellora project: it is no zip archive, or a damaged one.");
}

} // namespace

std::uint64_t MaxImageEntryBytes()
{
    return ImageBufferHeaderSize + Vellora::ImageByteSize(Vellora::MaxImagePixels - 1, 1);
}

FileManager::FileManager(XmlGraphState* registry) : m_registry(registry) {}

FileManager::~FileManager() = default;

int FileManager::save(const std::string& path, const NodeNetwork::State& state, const ProgressFunction& progress,
                      const ColorProfileBytes& openedProfiles, QString* reason) const
{
    // The name is taken before anything is built or deflated: a folder there
    // (or no permission) is said at once.
    Vellora::SaveFile file(QString::fromStdString(path));
    if (!file.open()) {
        if (reason && file.error() == EISDIR)
            *reason = QStringLiteral("Failed to save file. A folder already has this name. Please choose another "
                                     "name and then try again.");
        return 2;
    }
    zipFile archive = nullptr;
    int result = 2;
    try {
        const ProjectContents contents = WriteProjectDocument(*m_registry, state, openedProfiles);
        zlib_filefunc64_def functions = ZipDeviceFunctions(&file);
        archive = zipOpen2_64(path.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
        if (!archive)
            return 2;

        result = WriteZipEntry(archive, file, "data.xml",
                               reinterpret_cast<const unsigned char*>(contents.document.constData()),
                               std::uint64_t(contents.document.size()), nullptr);
        if (result != 0)
            result = 2;
        if (result == 0)
            result = writeImages(archive, file, contents.images, progress);
        if (result == 0)
            result = writeProfiles(archive, file, contents.profiles);
    } catch (const std::bad_alloc&) {
        abandon(archive);
        if (reason)
            *reason = QStringLiteral("There is not enough memory to save the project.");
        return 2;
    } catch (...) {
        // The progress function threw.
        abandon(archive);
        return 2;
    }

    // The central directory; without it the archive is unreadable.
    if (zipClose(archive, nullptr) != ZIP_OK && result == 0)
        result = 2;
    // A commit also reports any write the save file failed before; the
    // temporary file goes with `file` otherwise.
    if (result == 0 && !file.commit())
        result = 2;
    return result;
}

void AppendUnreadablePictureMessages(const ResourceEngine::ResourceMap& resources,
                                     std::vector<FileManagerMessage>& messages)
{
    std::vector<std::uint32_t> ids;
    for (const auto& [id, record] : resources)
        if (record && record->format != ResourceEngine::ImageBuffer)
            ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (const std::uint32_t id : ids) {
        // The store keeps a picture it refuses, but without a size.
        Vellora::ImageInfo info;
        if (ResourceEngine::Get()->CopyImageInfo(Vellora::ResourceId(id), info) && info.width > 0 && info.height > 0)
            continue;
        FileManagerMessage message;
        message.type = FileManagerMessage::UnreadablePicture;
        message.resourceId = id;
        message.resourcePath = QString::fromStdString(resources.at(id)->path);
        messages.push_back(message);
    }
}

std::uint64_t ProjectMemoryBudget()
{
    // The memory the machine has, or less when the process may address less.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    std::uint64_t memory = pages > 0 && pageSize > 0 ? std::uint64_t(pages) * std::uint64_t(pageSize)
                                                     : std::uint64_t(4) << 30;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        memory = std::min<std::uint64_t>(memory, limit.rlim_cur);
    // A project's bytes stay in memory while it is open, beside the pictures
    // decoded from them and the renders of every level.
    return memory / 4;
}

bool FileManager::load(const std::string& path, NodeNetwork::State& state,
                       std::vector<std::vector<unsigned char>>& colorProfiles, ResourceEngine::ResourceMap& resources,
                       std::vector<FileManagerMessage>& messages, QString* reason) const
{
    try {
        return readProject(path, state, colorProfiles, resources, messages, reason);
    } catch (const std::bad_alloc&) {
        // A project too large for the memory left is a file that cannot be opened, not the end of the program.
        if (reason)
            *reason = QStringLiteral("There is not enough memory to open the project.");
        return false;
    }
}

bool FileManager::readProject(const std::string& path, NodeNetwork::State& state,
                              std::vector<std::vector<unsigned char>>& colorProfiles,
                              ResourceEngine::ResourceMap& resources, std::vector<FileManagerMessage>& messages,
                              QString* reason) const
{
    const auto explain = [reason](const QString& text) {
        if (reason)
            *reason = text;
        return false;
    };
    const ZipArchive archive(path);
    if (!archive.isOpen())
        return explain(unopenedArchiveReason(QString::fromStdString(path)));
    const auto fail = [&explain](const QString& damage) {
        return explain(QStringLiteral("The project is damaged: ") + damage);
    };
    const auto entryDamaged = [](const char* what, std::uint32_t id) {
        return QStringLiteral("the %1 in entry \"%2\" is missing, too large or unreadable.").arg(what).arg(id);
    };
    const ZipDirectory directory(archive);
    if (!directory.isComplete())
        return explain(unopenedArchiveReason(QString::fromStdString(path)));
    // No entry can inflate to more than deflate's best ratio of the whole file.
    const std::uint64_t archiveBytes = std::uint64_t(std::max<qint64>(0, QFileInfo(QString::fromStdString(path)).size()));
    const auto limit = [archiveBytes](std::uint64_t kind) { return std::min(kind, archiveBytes * MaxDeflateRatio + 65536); };

    std::vector<unsigned char> bytes;
    if (!ReadZipEntry(archive, directory, "data.xml", bytes, limit(MaxProjectDocumentBytes)))
        return fail(QStringLiteral("its document \"data.xml\" is missing, too large or unreadable."));
    QDomDocument document;
    QString why;
    if (!ParseProjectDocument(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), int(bytes.size())),
                              document, &why))
        return explain(why);
    const std::uint64_t documentBytes = bytes.size();
    std::vector<unsigned char>().swap(bytes);

    const std::vector<Vellora::PluginInfo> plugins = ReadProjectPlugins(document);
    std::vector<std::uint32_t> profileIds;
    ReadProjectResources(document, resources, profileIds);
    // An entry listed twice is one entry: it is read once.
    std::vector<std::uint32_t> distinctProfiles;
    std::unordered_set<std::uint32_t> seen;
    for (const std::uint32_t id : profileIds)
        if (seen.insert(id).second)
            distinctProfiles.push_back(id);

    // All that the entries declare, before any of them is read: a file of a
    // few megabytes can declare gigabytes. Each is held once: image buffers
    // are read straight into their pictures.
    std::uint64_t declared = documentBytes;
    const auto count = [&](std::uint32_t id) {
        if (const ZipDirectory::Entry* entry = directory.find(entryName(id).toStdString()))
            declared += entry->size;
    };
    std::for_each(distinctProfiles.begin(), distinctProfiles.end(), count);
    for (const auto& resource : resources)
        count(resource.first);
    const std::uint64_t budget = ProjectMemoryBudget();
    if (declared > budget)
        return explain(QStringLiteral("The project is too large for this machine: its pictures and profiles hold %1, "
                                      "and this machine can give a project %2.")
                           .arg(HumanReadableByteDisplayString(declared), HumanReadableByteDisplayString(budget)));

    // A missing or damaged profile fails like an image: the nodes naming it would render wrongly.
    for (const std::uint32_t id : distinctProfiles) {
        std::vector<unsigned char> profile;
        if (!ReadZipEntry(archive, directory, entryName(id).toStdString(), profile, limit(MaxColorProfileBytes)))
            return fail(entryDamaged("colour profile", id));
        colorProfiles.push_back(std::move(profile));
    }

    const QDomElement graph = document.elementsByTagName(QStringLiteral("graph")).item(0).toElement();
    if (graph.isNull() || !m_registry->load(state, graph, plugins, messages))
        return fail(QStringLiteral("its graph is missing or holds a value that cannot be read."));
    forgetMissingPictures(state, resources, messages);

    const std::unordered_map<std::uint32_t, ColorProfileHash> bufferProfiles = imageBufferProfiles(state);
    for (auto& [id, record] : resources) {
        const std::string name = entryName(id).toStdString();
        if (record->format == ResourceEngine::ImageBuffer) {
            const auto profile = bufferProfiles.find(id);
            Vellora::ImagePtr image;
            if (!ReadImageBufferEntry(archive, directory, name, limit(MaxImageEntryBytes()),
                                      profile == bufferProfiles.end() ? ColorProfileHash{} : profile->second, image))
                return fail(entryDamaged("picture", id));
            record->image = image;
            record->info.width = image->width;
            record->info.height = image->height;
        } else if (!ReadZipEntry(archive, directory, name, record->data, limit(MaxImageEntryBytes()))) {
            return fail(entryDamaged("picture", id));
        }
    }
    forgetEmptyPictures(state, resources, messages);
    return true;
}
