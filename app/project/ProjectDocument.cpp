/*
 * Turns a node graph state into the "data.xml" of a project plus the lists of pictures and colour
 * profiles to store beside it, and reads such a document back. On the way out, the state's inputs
 * are gone through in sorted order, the pictures they name are looked up in the resource store,
 * profiles get ids no picture reference uses, and the graph serialiser adds its part before the
 * whole becomes bytes. On the way in, a guarded parse has to come first. The plug-in and resource
 * readers then work on the DOM it filled, and neither of them reports an error: what they can't
 * use is ignored or left out.
 */
#include "app/project/ProjectDocument.h"

#include <QCoreApplication>
#include <QDomElement>
#include <QStringList>
#include <QXmlInputSource>
#include <QXmlSimpleReader>

#include <algorithm>
#include <array>
#include <new>
#include <set>
#include <unordered_set>
#include <utility>

#include "app/project/ProjectDocumentText.h"
#include "app/project/XmlGraphState.h"
#include "core/image/XmlHelpers.h"
#include "core/image/color/ColorManager.h"
#include "core/image/files/ImageBuffer.h"

using NodeNetwork::State;

namespace {

// Inputs in a fixed order, the one the graph part is written in.
template <typename Visit>
void forEachInput(const State& state, Visit visit)
{
    // Going through node.inputs directly would follow the hash's order, which can differ from run
    // to run. Since the names come from the same hash, find() here does hit an entry.
    for (const State::Node& node : state.nodes)
        for (const QString& name : SortedNames(node.inputs))
            visit(name, node.inputs.find(name).value());
}

// These words are what ReadProjectResources compares with, so a new format needs a branch in both
// places. "raw" has none over there: a word it doesn't know becomes RawFile, just as a format
// unknown here becomes "raw".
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
    // The set both sorts and removes repeats: references 7, 3, 7 give the entries 3 and 7. It is
    // built before the store is locked, which keeps the locked stretch short.
    const std::set<Vellora::ResourceId> ids(referenced.begin(), referenced.end());
    std::vector<ProjectImageEntry> entries;
    ResourceEngine::ResourceMap* table = nullptr;
    ResourceEngine::Get()->BeginManualResources(&table);
    if (table) {
        for (const Vellora::ResourceId id : ids) {
            const auto found = table->find(id.value);
            // An id the store doesn't know, or knows without a record, gets no entry, so callers
            // may follow entry.record without a null check. The graph may still name such an id.
            if (found == table->end() || !found->second)
                continue;
            ProjectImageEntry entry;
            entry.id = id;
            entry.format = found->second->format;
            // The entry shares ownership of the record, so it stays usable after the store is
            // unlocked below and even if the store drops it.
            entry.record = found->second;
            entry.image = found->second->image;
            entries.push_back(std::move(entry));
        }
    }
    // Has to be reached on the path without a table too, as it pairs with BeginManualResources;
    // don't put a return between the two.
    ResourceEngine::Get()->EndManualResources(ResourceEngine::UnlockOnly);
    return entries;
}

// A copy of `state` whose values naming one of `pictures` name none.
State withoutPictures(const State& state, const std::set<Vellora::ResourceId>& pictures)
{
    // The caller's state stays as it is. Only values are replaced, never keys, so the iterators
    // stay valid and each input remains present, holding a default ResourceId.
    State copy = state;
    const int resourceType = qMetaTypeId<Vellora::ResourceId>();
    for (State::Node& node : copy.nodes)
        for (auto value = node.inputs.begin(); value != node.inputs.end(); ++value)
            if (value->userType() == resourceType && pictures.count(qvariant_cast<Vellora::ResourceId>(*value)) != 0)
                *value = QVariant::fromValue(Vellora::ResourceId());
    return copy;
}

// Only XML's own white space: blanks, tabs and line ends.
bool isBlank(const QString& text)
{
    // QChar::isSpace would be too wide here: it also accepts characters such as the no-break
    // space, which in a project is content to be kept. An empty text counts as blank.
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
    });
}

// Far deeper than any project and far from the end of the stack: the DOM
// parser descends one level of the stack per level of elements.
constexpr int MaxElementDepth = 1000;

// The start of the reasons given for a refused document, and the whole of one.
const QString DamagedDocument = QStringLiteral("The project is damaged: its document \"data.xml\" ");
// Has to stay below DamagedDocument: objects at namespace scope are initialised in the order of
// their definition, and this one copies the other's text.
const QString NotWellFormed = DamagedDocument + QStringLiteral("is not well-formed XML.");

// Qt marks its SAX classes as deprecated, and the guard is built on them. The warning is off only
// up to the matching pop; ParseProjectDocument does the same around its own use.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED

// The parser's reports on their way to the DOM builder, which installs its
// handlers on the reader: everything is passed on, but a document type
// declaration (the program never writes one; its entities can expand past any
// memory) or an element nested too deeply ends the parse before the builder
// sees it. The levels are the parser's own, so no markup in declarations,
// comments or values can hide one, and no second pass over the document is
// needed.
class GuardedReader : public QXmlSimpleReader, private QXmlContentHandler, private QXmlLexicalHandler {
public:
    // Why the parse was ended; empty when the guard did not end it.
    const QString& refusal() const { return m_refusal; }

    // The DOM builder hands over its handler here; it is remembered and the guard registered in
    // its place. A null handler unregisters the guard, which is why the forwarding methods below
    // can use m_content unchecked.
    void setContentHandler(QXmlContentHandler* handler) override
    {
        m_content = handler;
        QXmlSimpleReader::setContentHandler(handler ? this : nullptr);
    }
    // Same exchange as for the content handler. Document type declarations are reported through
    // this interface, so startDTD can refuse one only while a lexical handler is registered.
    void setLexicalHandler(QXmlLexicalHandler* handler) override
    {
        m_lexical = handler;
        QXmlSimpleReader::setLexicalHandler(handler ? this : nullptr);
    }

private:
    // Returning false from a handler is how SAX ends a parse. The reason is stored first, so that
    // ParseProjectDocument can tell a refusal from a syntax error by its not being empty.
    bool refuse(const QString& reason)
    {
        m_refusal = reason;
        return false;
    }

    // The root counts as level 1, so with a limit of 1000 the element on level 1000 is still
    // passed on and one on level 1001 is refused. The check comes before forwarding, so the
    // builder never gets the element that is too deep.
    bool startElement(const QString& namespaceURI, const QString& localName, const QString& qName,
                      const QXmlAttributes& atts) override
    {
        if (++m_depth > MaxElementDepth)
            return refuse(DamagedDocument
                          + QStringLiteral("nests its elements more than %1 deep.").arg(MaxElementDepth));
        return m_content->startElement(namespaceURI, localName, qName, atts);
    }
    // Balances the increment in startElement, so m_depth counts open elements and not elements
    // seen: a thousand siblings under one parent add just one level. An element without content
    // reports a start and an end as well.
    bool endElement(const QString& namespaceURI, const QString& localName, const QString& qName) override
    {
        --m_depth;
        return m_content->endElement(namespaceURI, localName, qName);
    }
    // Reported at the start of the declaration, before the entities inside it are declared, so
    // none of them has been expanded when the parse ends.
    bool startDTD(const QString&, const QString&, const QString&) override
    {
        return refuse(DamagedDocument + QStringLiteral("declares a document type, which projects never have."));
    }

    // From here on, reports go through unchanged, and the builder's return value is handed back so
    // that it can still end the parse itself.
    void setDocumentLocator(QXmlLocator* locator) override { m_content->setDocumentLocator(locator); }
    bool startDocument() override { return m_content->startDocument(); }
    bool endDocument() override { return m_content->endDocument(); }
    bool startPrefixMapping(const QString& prefix, const QString& uri) override
    {
        return m_content->startPrefixMapping(prefix, uri);
    }
    bool endPrefixMapping(const QString& prefix) override { return m_content->endPrefixMapping(prefix); }
    bool characters(const QString& ch) override { return m_content->characters(ch); }
    bool ignorableWhitespace(const QString& ch) override { return m_content->ignorableWhitespace(ch); }
    bool processingInstruction(const QString& target, const QString& data) override
    {
        return m_content->processingInstruction(target, data);
    }
    bool skippedEntity(const QString& name) override { return m_content->skippedEntity(name); }

    // True means "go on" to the parser, so having no lexical handler would not end the parse.
    bool endDTD() override { return !m_lexical || m_lexical->endDTD(); }
    bool startEntity(const QString& name) override { return !m_lexical || m_lexical->startEntity(name); }
    bool endEntity(const QString& name) override { return !m_lexical || m_lexical->endEntity(name); }
    bool startCDATA() override { return !m_lexical || m_lexical->startCDATA(); }
    bool endCDATA() override { return !m_lexical || m_lexical->endCDATA(); }
    bool comment(const QString& ch) override { return !m_lexical || m_lexical->comment(ch); }

    // Both interfaces name their error text alike: the guard's reason, else the builder's.
    QString errorString() const override
    {
        if (!m_refusal.isEmpty())
            return m_refusal;
        return m_content ? m_content->errorString() : QString();
    }

    QXmlContentHandler* m_content = nullptr;
    QXmlLexicalHandler* m_lexical = nullptr;
    // Levels now open. It isn't reset at the start of a document, and a refusal leaves it raised,
    // so a reader serves one parse only.
    int m_depth = 0;
    QString m_refusal;
};

QT_WARNING_POP

} // namespace

// For the other formats the entry is the stored file's bytes as they are. For an image buffer it
// is the header plus the byte count that WriteImageBufferHeader returns; the header is built in a
// scratch array just to get that count. WriteProjectDocument lists buffers only when they have an
// image with bytes.
std::uint64_t ProjectImageEntry::size() const
{
    if (format != ResourceEngine::ImageBuffer)
        return record ? record->data.size() : 0;
    std::array<unsigned char, ImageBufferHeaderSize> header;
    return ImageBufferHeaderSize + WriteImageBufferHeader(image.get(), header);
}

// QString's operator< compares UTF-16 code units, not by locale, so the order is the same on every
// machine: "B" comes before "a". A locale-aware sort would make the written document depend on the
// user's settings.
QStringList SortedNames(const QHash<QString, QVariant>& values)
{
    QStringList names = values.keys();
    std::sort(names.begin(), names.end());
    return names;
}

// The type has to match exactly; a number or text that happens to equal an id is not counted.
// Values naming no picture are included, as the id itself isn't looked at.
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

// The three tests run from left to right, so the conversion to a hash is reached only by byte
// arrays of exactly the hash's length. A byte array of another length is passed over silently.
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

// Candidates only go up, so the ids given differ from each other as well as from the taken ones:
// with 1 and 3 taken, three profiles get 2, 4 and 5. Counting starts at 1 because
// ReadProjectResources treats 0 as no id.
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

// emplace leaves a key that is already there alone, which is what lets the first of equal hashes
// win; assigning through operator[] would let the last one win.
ColorProfileBytes ColorProfilesByHash(const std::vector<std::vector<unsigned char>>& profiles)
{
    ColorProfileBytes byHash;
    for (const std::vector<unsigned char>& profile : profiles)
        byHash.emplace(Vellora::ColorManager::buildColorProfileHash(profile), profile);
    return byHash;
}

// The order of steps matters: empty pictures are dropped first, because that changes which ids the
// graph names; profile ids are given only after that; and the serialiser gets the cleaned state,
// so that the graph part and the resource list agree.
ProjectContents WriteProjectDocument(const XmlGraphState& serialiser, const State& state,
                                     const ColorProfileBytes& opened)
{
    ProjectContents contents;
    QDomDocument document;

    QDomElement application = document.createElement(QStringLiteral("application"));
    application.appendChild(
        Vellora::TextElement(document, QStringLiteral("name"), QCoreApplication::applicationName().toLower()));
    application.appendChild(
        Vellora::TextElement(document, QStringLiteral("version"), QCoreApplication::applicationVersion()));

    // An empty picture (one a resource row made for itself, never filled) is
    // written as no picture: an entry of it would come back as a picture the
    // document holds.
    std::vector<Vellora::ResourceId> named = ReferencedResourceIds(state);
    // Comes back in ascending id order without repeats, which also fixes the order of the
    // "resource" elements written below.
    std::vector<ProjectImageEntry> entries = storedEntries(named);
    std::set<Vellora::ResourceId> empty;
    for (ProjectImageEntry& entry : entries) {
        // Only in-memory pictures can be empty in this sense; an entry of another format is listed
        // whatever its record holds. Entries kept are moved out, so `entries` isn't to be used
        // after this loop.
        if (entry.format == ResourceEngine::ImageBuffer && (!entry.image || entry.image->byteSize == 0))
            empty.insert(entry.id);
        else
            contents.images.push_back(std::move(entry));
    }
    // The state is copied only if some picture was empty. `written` is a reference to either the
    // caller's state or `emptied`, so `emptied` has to live as long as it does.
    const State emptied = empty.empty() ? State() : withoutPictures(state, empty);
    const State& written = empty.empty() ? state : emptied;
    // With nothing emptied, the list gathered above still holds and is moved, leaving `named`
    // spent. Otherwise it is gathered again: an id taken out of the graph is no longer in use and
    // may go to a profile.
    const std::vector<Vellora::ResourceId> referenced =
        empty.empty() ? std::move(named) : ReferencedResourceIds(written);

    QDomElement resources = document.createElement(QStringLiteral("resources"));
    for (const ProjectImageEntry& entry : contents.images) {
        QDomElement resource = document.createElement(QStringLiteral("resource"));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("id"), QString::number(entry.id.value)));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("filepath"),
                                                  QString::fromStdString(entry.record->path)));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("format"), formatName(entry.format)));
        resources.appendChild(resource);
    }

    std::set<ColorProfileHash> listed;
    for (const ColorProfileHash& hash : ReferencedColorProfiles(written)) {
        // Every node naming a profile finds it by its hash: one entry serves them all.
        if (!listed.insert(hash).second)
            continue;
        // The bytes the project was opened with go before the registry's, so that saving again
        // gives the same entry back. The registry is asked only when the hash isn't among them.
        const auto read = opened.find(hash);
        std::vector<unsigned char> bytes = read != opened.end()
            ? read->second
            : Vellora::ColorManager::copyColorProfileDataByHash(hash);
        // A hash without bytes has already gone into `listed`, so a further node naming it doesn't
        // repeat the lookup. The 0 is a placeholder until the ids are given out below.
        if (!bytes.empty())
            contents.profiles.push_back({0, hash, std::move(bytes)});
    }
    // Pictures and profiles share one range of ids. The ids taken are those the graph names, not
    // just those of the listed images: if a node names picture 4 and the store no longer has it,
    // giving 4 to a profile would make that node point at the profile.
    const std::vector<std::uint32_t> profileIds = ColorProfileResourceIds(referenced, contents.profiles.size());
    for (std::size_t i = 0; i < contents.profiles.size(); ++i) {
        contents.profiles[i].id = profileIds[i];
        QDomElement resource = document.createElement(QStringLiteral("resource"));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("id"), QString::number(profileIds[i])));
        resource.appendChild(Vellora::TextElement(document, QStringLiteral("format"), QStringLiteral("icc")));
        resources.appendChild(resource);
    }

    QDomElement graph;
    // Gets `written`, not `state`: the caller's state may still name empty pictures, which have no
    // entry in the list above. `application` is passed along as well, so it is put under the root
    // only afterwards.
    serialiser.save(written, document, application, graph);

    QDomElement root = document.createElement(QStringLiteral("data"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    root.appendChild(application);
    root.appendChild(resources);
    root.appendChild(graph);
    document.appendChild(root);
    contents.document = ProjectDocumentBytes(document);
    return contents;
}

// Works in two passes: the guarded parse keeps every blank text, since during parsing it isn't
// known yet whether an element will follow, and the walk over the finished tree then removes those
// that are only layout.
bool ParseProjectDocument(const QByteArray& xml, QDomDocument& document, QString* reason)
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    // The reader QDomDocument uses for bytes, told to report blank texts too.
    GuardedReader reader;
    // With namespaces off and prefixes on, tag and attribute names stay exactly as written, prefix
    // included, and the readers below compare them as plain text.
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespaces"), false);
    reader.setFeature(QStringLiteral("http://xml.org/sax/features/namespace-prefixes"), true);
    reader.setFeature(QStringLiteral("http://trolltech.com/xml/features/report-whitespace-only-CharData"), true);
    QXmlInputSource source;
    // Given as bytes and not as a QString, so that the encoding is worked out from the data
    // itself, by its byte order mark or XML declaration.
    source.setData(xml);
    try {
        if (!document.setContent(&source, &reader)) {
            // A failed parse can leave the part built so far in the document; clearing it means
            // the caller never sees half a project. The path for lack of memory does the same.
            document.clear();
            // The guard's own sentence goes first, because it names the actual cause; without one,
            // the parser itself has stopped at malformed text.
            if (reason)
                *reason = reader.refusal().isEmpty() ? NotWellFormed : reader.refusal();
            return false;
        }
    } catch (const std::bad_alloc&) {
        // A document too large for the memory left is a file that cannot be opened, not the end of the program.
        document.clear();
        if (reason)
            *reason = QStringLiteral("There is not enough memory to read the project's document \"data.xml\".");
        return false;
    }
    QT_WARNING_POP

    // Blank texts beside elements are layout; a blank text alone is a value.
    std::vector<QDomNode> pending{document.documentElement()};
    // An explicit stack instead of recursion, so nesting costs heap and not call stack. The order
    // of visits doesn't matter, as each element's texts are judged by its own children only.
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
        // An element with no child elements keeps its text: "<a>  </a>" still holds two blanks,
        // while in "<a> <b/> </a>" both blanks around b are removed.
        if (!holdsElements)
            continue;
        for (QDomNode child = node.firstChild(); !child.isNull();) {
            // Fetched before the removal, because a node taken out of the tree no longer has a
            // next sibling.
            const QDomNode next = child.nextSibling();
            // isText() is true for CDATA sections too, hence the second test: blanks written as
            // CDATA are kept even beside elements. The temporary QDomNode is needed because `node`
            // is const; it is a handle to the same node, so the removal acts on the tree.
            if (child.isText() && !child.isCDATASection() && isBlank(child.nodeValue()))
                QDomNode(node).removeChild(child);
            child = next;
        }
    }
    return true;
}

// A document without an "application" element gives a null element, on which the loops find
// nothing, so the result is empty. Should there be several "plugins" lists, their entries are
// joined in order.
std::vector<Vellora::PluginInfo> ReadProjectPlugins(const QDomDocument& document)
{
    std::vector<Vellora::PluginInfo> plugins;
    const QDomElement application = document.elementsByTagName(QStringLiteral("application")).item(0).toElement();
    for (QDomElement list = application.firstChildElement(QStringLiteral("plugins")); !list.isNull();
         list = list.nextSiblingElement(QStringLiteral("plugins"))) {
        for (QDomElement entry = list.firstChildElement(QStringLiteral("plugin")); !entry.isNull();
             entry = entry.nextSiblingElement(QStringLiteral("plugin"))) {
            Vellora::PluginInfo plugin;
            // Parts may come in any order. One that is missing leaves its field as it was made,
            // one that is repeated overwrites the earlier, and unknown tags are skipped.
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

// Adds to both outputs without clearing them. An image whose id is already in `resources` replaces
// the earlier one, while a profile id listed twice is added twice.
void ReadProjectResources(const QDomDocument& document, ResourceEngine::ResourceMap& resources,
                          std::vector<std::uint32_t>& profileIds)
{
    const QDomElement list = document.elementsByTagName(QStringLiteral("resources")).item(0).toElement();
    // Children are taken whatever their tag; only their parts decide whether they count as a
    // resource.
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
                // Lower-cased first, so "PNG" reads like "png". The other words must match what
                // formatName writes; "icc" comes from WriteProjectDocument and marks a profile,
                // not an image format.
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
        // Decided only after all parts are read, since "id" and "format" may come in either order.
        // toUInt also gives 0 for a number that doesn't fit, so "4294967296" and "-1" are left out
        // like a missing id.
        if (id == 0)
            continue;
        // For a profile only the id is kept and the record is dropped, so a profile never appears
        // among the images.
        if (profile)
            profileIds.push_back(id);
        else
            resources[id] = std::move(record);
    }
}
