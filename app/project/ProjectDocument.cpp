#include "app/project/ProjectDocument.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QStringList>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <unordered_set>

#include "app/project/XmlGraphState.h"
#include "core/image/XmlHelpers.h"
#include "core/image/files/ImageBuffer.h"

using NodeNetwork::State;

namespace {

// Inputs in a fixed order, the one the graph part is written in.
template <typename Visit>
void forEachInput(const State& state, Visit visit)
{
    for (const State::Node& node : state.nodes) {
        QStringList names = node.inputs.keys();
        std::sort(names.begin(), names.end());
        for (const QString& name : names)
            visit(name, node.inputs.find(name).value());
    }
}

QString formatName(ResourceEngine::Format format)
{
    switch (format) {
    case ResourceEngine::PNGFile:
        return QStringLiteral("png");
    case ResourceEngine::JPEGFile:
        return QStringLiteral("jpeg");
    case ResourceEngine::TIFFFile:
        return QStringLiteral("tiff");
    case ResourceEngine::ImageBuffer:
        return QStringLiteral("imagebuffer");
    case ResourceEngine::RawFile:
    default:
        return QStringLiteral("raw");
    }
}

// What the store holds under the referenced ids, in the order of the ids.
std::vector<ProjectImageEntry> storedEntries(const std::vector<Vellora::ResourceId>& referenced)
{
    const std::set<Vellora::ResourceId> ids(referenced.begin(), referenced.end());
    std::vector<ProjectImageEntry> entries;
    ResourceEngine::ResourceMap* table = nullptr;
    ResourceEngine::Get()->BeginManualResources(&table);
    if (table) {
        for (const Vellora::ResourceId id : ids) {
            const auto found = table->find(id.value);
            if (found == table->end() || !found->second)
                continue;
            ProjectImageEntry entry;
            entry.id = id;
            entry.format = found->second->format;
            entry.record = found->second;
            entry.image = found->second->image;
            entries.push_back(std::move(entry));
        }
    }
    ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
    return entries;
}

// Only XML's own white space: blanks, tabs and line ends.
bool isBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    });
}

// How deeply the document's elements nest, read from its markup: the parser
// descends one level of the stack per level of elements, so a crafted file
// must be refused before it is parsed. Counts the elements that entities
// would add only as far as they are written out.
int elementDepth(const QByteArray& xml)
{
    const auto skipPast = [&xml](int from, const char* end) {
        const int found = xml.indexOf(end, from);
        return found < 0 ? xml.size() : found + int(std::strlen(end));
    };
    int depth = 0, deepest = 0;
    for (int i = xml.indexOf('<'); i >= 0 && i < xml.size(); i = xml.indexOf('<', i)) {
        const QByteArray rest = QByteArray::fromRawData(xml.constData() + i, std::min(9, xml.size() - i));
        if (rest.startsWith("<!--")) {
            i = skipPast(i + 4, "-->");
        } else if (rest.startsWith("<![CDATA[")) {
            i = skipPast(i + 9, "]]>");
        } else if (rest.startsWith("<?")) {
            i = skipPast(i + 2, "?>");
        } else if (rest.startsWith("<!")) {
            i += 2; // declarations open no element
        } else if (rest.startsWith("</")) {
            --depth;
            i += 2;
        } else {
            // To the end of the tag; attribute values may hold '>'.
            char quote = 0;
            int end = i + 1;
            for (; end < xml.size(); ++end) {
                const char c = xml[end];
                if (quote)
                    quote = c == quote ? 0 : quote;
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            if (xml[end - 1] != '/')
                deepest = std::max(deepest, ++depth);
            i = end + 1;
        }
    }
    return deepest;
}

// Far deeper than any project and far from the end of the stack.
constexpr int MaxElementDepth = 1000;

} // namespace

std::uint64_t ProjectImageEntry::size() const
{
    if (format != ResourceEngine::ImageBuffer)
        return record ? record->data.size() : 0;
    std::array<unsigned char, ImageBufferHeaderSize> header;
    return ImageBufferHeaderSize + WriteImageBufferHeader(image.get(), header);
}

std::vector<Vellora::ResourceId> ReferencedResourceIds(const State& state)
{
    std::vector<Vellora::ResourceId> ids;
    const int resourceType = qMetaTypeId<Vellora::ResourceId>();
    forEachInput(state, [&](const QString&, const QVariant& value) {
        if (value.userType() == resourceType)
            ids.push_back(qvariant_cast<Vellora::ResourceId>(value));
    });
    return ids;
}

std::vector<ColorProfileHash> ReferencedColorProfiles(const State& state)
{
    std::vector<ColorProfileHash> hashes;
    forEachInput(state, [&](const QString& name, const QVariant& value) {
        // Texts such as "Automatic" or "Embedded" name no stored profile.
        if (name.contains(QLatin1String("color_profile")) && value.userType() == QMetaType::QByteArray
            && value.toByteArray().size() == int(std::tuple_size<ColorProfileHash>::value))
            hashes.push_back(Vellora::QByteArrayToColorProfileHash(value.toByteArray()));
    });
    return hashes;
}

std::vector<std::uint32_t> ColorProfileResourceIds(const std::vector<Vellora::ResourceId>& taken, std::size_t count)
{
    std::unordered_set<std::uint32_t> used;
    for (const Vellora::ResourceId id : taken)
        used.insert(id.value);
    std::vector<std::uint32_t> ids;
    std::uint32_t candidate = 1;
    while (ids.size() < count) {
        if (used.count(candidate) == 0)
            ids.push_back(candidate);
        ++candidate;
    }
    return ids;
}

ProjectContents WriteProjectDocument(const XmlGraphState& serialiser, const State& state)
{
    ProjectContents contents;
    QDomDocument document;

    QDomElement application = document.createElement(QStringLiteral("application"));
    application.appendChild(
        Vellora::TextElement(document, QStringLiteral("name"), QCoreApplication::applicationName().toLower()));
    application.appendChild(
        Vellora::TextElement(document, QStringLiteral("version"), QCoreApplication::applicationVersion()));

    const std::vector<Vellora::ResourceId> referenced = ReferencedResourceIds(state);
    contents.images = storedEntries(referenced);

    QDomElement resources = document.createElement(QStringLiteral("resources"));
    for (const ProjectImageEntry& entry : contents.images) {
        QDomElement resource = document.createElement(QStringLiteral("resource"));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("id"), QString::number(entry.id.value)));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("filepath"),
                                                  QString::fromStdString(entry.record->path)));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("format"), formatName(entry.format)));
        resources.appendChild(resource);
    }

    const std::vector<ColorProfileHash> hashes = ReferencedColorProfiles(state);
    const std::vector<std::uint32_t> profileIds = ColorProfileResourceIds(referenced, hashes.size());
    for (std::size_t i = 0; i < hashes.size(); ++i) {
        contents.profiles.push_back({profileIds[i], hashes[i]});
        QDomElement resource = document.createElement(QStringLiteral("resource"));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("id"), QString::number(profileIds[i])));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("format"), QStringLiteral("icc")));
        resources.appendChild(resource);
    }

    QDomElement graph;
    serialiser.save(state, document, application, graph);

    QDomElement root = document.createElement(QStringLiteral("data"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    root.appendChild(application);
    root.appendChild(resources);
    root.appendChild(graph);
    document.appendChild(root);
    contents.document = document.toByteArray(4);
    return contents;
}

bool ParseProjectDocument(const QByteArray& xml, QDomDocument& document)
{
    if (elementDepth(xml) > MaxElementDepth)
        return false;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    // The reader QDomDocument uses for bytes, told to report blank texts too.
    QXmlSimpleReader reader;
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    reader.setFeature(QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"), true);
    QXmlInputSource source;
    source.setData(xml);
    if (!document.setContent(&source, &reader))
        return false;
    QT_WARNING_POP

    // Blank texts beside elements are layout; a blank text alone is a value.
    std::vector<QDomNode> pending{document.documentElement()};
    while (!pending.empty()) {
        const QDomNode node = pending.back();
        pending.pop_back();
        bool holdsElements = false;
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.isElement()) {
                holdsElements = true;
                pending.push_back(child);
            }
        }
        if (!holdsElements)
            continue;
        for (QDomNode child = node.firstChild(); !child.isNull();) {
            const QDomNode next = child.nextSibling();
            if (child.isText() && !child.isCDATASection() && isBlank(child.nodeValue()))
                QDomNode(node).removeChild(child);
            child = next;
        }
    }
    return true;
}

std::vector<Vellora::PluginInfo> ReadProjectPlugins(const QDomDocument& document)
{
    std::vector<Vellora::PluginInfo> plugins;
    const QDomElement application = document.elementsByTagName(QStringLiteral("application")).item(0).toElement();
    for (QDomElement list = application.firstChildElement(QStringLiteral("plugins")); !list.isNull();
         list = list.nextSiblingElement(QStringLiteral("plugins"))) {
        for (QDomElement entry = list.firstChildElement(QStringLiteral("plugin")); !entry.isNull();
             entry = entry.nextSiblingElement(QStringLiteral("plugin"))) {
            Vellora::PluginInfo plugin;
            for (QDomElement part = entry.firstChildElement(); !part.isNull(); part = part.nextSiblingElement()) {
                const QString tag = part.tagName();
                const QString text = Vellora::NodeTextValue(part);
                if (tag == QLatin1String("name"))
                    plugin.name = text;
                else if (tag == QLatin1String("displayname"))
                    plugin.displayName = text;
                else if (tag == QLatin1String("version"))
                    plugin.version = text;
                else if (tag == QLatin1String("url"))
                    plugin.url = text;
                else if (tag == QLatin1String("xmlformatversion"))
                    plugin.xmlFormatVersion = text;
            }
            plugins.push_back(plugin);
        }
    }
    return plugins;
}

void ReadProjectResources(const QDomDocument& document, ResourceEngine::ResourceMap& resources,
                          std::vector<std::uint32_t>& profileIds)
{
    const QDomElement list = document.elementsByTagName(QStringLiteral("resources")).item(0).toElement();
    for (QDomElement resource = list.firstChildElement(); !resource.isNull();
         resource = resource.nextSiblingElement()) {
        std::uint32_t id = 0;
        bool profile = false;
        auto record = std::make_shared<ResourceEngine::ImageInfo>();
        for (QDomElement part = resource.firstChildElement(); !part.isNull(); part = part.nextSiblingElement()) {
            const QString tag = part.tagName();
            const QString text = Vellora::NodeTextValue(part);
            if (tag == QLatin1String("id")) {
                id = text.toUInt(nullptr, 10); // 0 when it is no number
            } else if (tag == QLatin1String("filepath")) {
                record->path = text.toStdString(); // a record of where the image came from, never opened
            } else if (tag == QLatin1String("format")) {
                const QString format = text.toLower();
                if (format == QLatin1String("icc"))
                    profile = true;
                else if (format == QLatin1String("png"))
                    record->format = ResourceEngine::PNGFile;
                else if (format == QLatin1String("jpeg"))
                    record->format = ResourceEngine::JPEGFile;
                else if (format == QLatin1String("tiff"))
                    record->format = ResourceEngine::TIFFFile;
                else if (format == QLatin1String("imagebuffer"))
                    record->format = ResourceEngine::ImageBuffer;
                else
                    record->format = ResourceEngine::RawFile;
            }
        }
        if (id == 0)
            continue;
        if (profile)
            profileIds.push_back(id);
        else
            resources[id] = std::move(record);
    }
}
