// Reading the graph part of a project document back into a snapshot: strict
// about ids and view coordinates, tolerant of everything else, and leaving
// out what the installed plug-ins cannot recreate or what would make the
// graph unusable (repeated node ids, doubly fed inputs, cycles).
#include "app/project/XmlGraphState.h"

#include <QByteArray>
#include <QPointF>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/common/StandardOutput.h"
#include "app/project/DocumentText.h"
#include "core/image/XmlHelpers.h"

using NodeNetwork::State;

namespace {

bool isElementNamed(const QDomNode& node, const QString& name)
{
    return node.isElement() && node.nodeName() == name;
}

QString decimal(std::uint64_t id)
{
    return QString::number(qulonglong(id));
}

// "string" keeps its text; an untyped text that is a decimal int becomes one.
QVariant intOrText(const QString& text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? QVariant(number) : QVariant(text);
}

// The narrowest of int, unsigned int and the two 64-bit types holding the
// number; the text itself when it is no decimal integer.
QVariant integerValue(const QString& text)
{
    bool ok = false;
    if (const int number = text.toInt(&ok, 10); ok)
        return number;
    if (const uint number = text.toUInt(&ok, 10); ok)
        return number;
    if (const qlonglong number = text.toLongLong(&ok, 10); ok)
        return number;
    if (const qulonglong number = text.toULongLong(&ok, 10); ok)
        return number;
    return text;
}

double lenientReal(const QDomNode& element)
{
    bool ok = false;
    const double value = Vellora::NodeTextValue(element).toDouble(&ok);
    return ok ? value : 0.0;
}

State::Node::GroupField groupField(const QDomElement& element, const QString& name)
{
    State::Node::GroupField field;
    field.name = name;
    field.displayName = Vellora::AttributeAsString(element, QStringLiteral("display_name"), QString());
    field.index = Vellora::AttributeAsInt(element, QStringLiteral("index"), -1);
    return field;
}

void sortByIndex(std::vector<State::Node::GroupField>& fields)
{
    std::stable_sort(fields.begin(), fields.end(),
                     [](const State::Node::GroupField& a, const State::Node::GroupField& b) { return a.index < b.index; });
}

// The flattened links of the snapshot, groups joined through, close a cycle.
bool closesCycle(const State& shape, const std::vector<State::Connection>& connections)
{
    State flat;
    flat.nodes = shape.nodes;
    flat.connections = connections;
    flat.applyGroups();

    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> readers;
    for (const State::Connection& link : flat.connections)
        readers[link.outputNodeId].push_back(link.inputNodeId);
    // Depth-first over the links, on a stack of our own: 1 on the path, 2 done.
    std::unordered_map<std::uint64_t, char> mark;
    for (const auto& start : readers) {
        if (mark[start.first] != 0)
            continue;
        std::vector<std::pair<std::uint64_t, std::size_t>> path{{start.first, 0}};
        mark[start.first] = 1;
        while (!path.empty()) {
            auto& [node, next] = path.back();
            const auto found = readers.find(node);
            if (found == readers.end() || next == found->second.size()) {
                mark[node] = 2;
                path.pop_back();
                continue;
            }
            const std::uint64_t reader = found->second[next++];
            char& state = mark[reader];
            if (state == 1)
                return true;
            if (state == 0) {
                state = 1;
                path.emplace_back(reader, 0);
            }
        }
    }
    return false;
}

void warnClosesCycle(const State::Connection& link)
{
    WriteStandardOutputLine(QStringLiteral("Warning: Skipping connection from node ") + decimal(link.outputNodeId)
                            + QStringLiteral(" into node ") + decimal(link.inputNodeId) + QStringLiteral(" field \"")
                            + link.inputFieldName + QStringLiteral("\": it would close a cycle."));
}

// Without groups the flattened links are the links themselves: a link closes
// a cycle exactly when its input node already reaches its output node, which
// one search over the links kept so far answers. Only files with a cycle get
// here; a crafted one can still make the searches long (quadratic at worst).
std::vector<State::Connection> leaveOutCyclesWithoutGroups(const std::vector<State::Connection>& links)
{
    std::vector<State::Connection> kept;
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> readers;
    std::unordered_set<std::uint64_t> seen;
    std::vector<std::uint64_t> pending;
    for (const State::Connection& link : links) {
        seen.clear();
        pending.assign(1, link.inputNodeId);
        bool cycle = false;
        while (!pending.empty() && !cycle) {
            const std::uint64_t node = pending.back();
            pending.pop_back();
            if (node == link.outputNodeId) {
                cycle = true;
            } else if (seen.insert(node).second) {
                const auto found = readers.find(node);
                if (found != readers.end())
                    pending.insert(pending.end(), found->second.begin(), found->second.end());
            }
        }
        if (cycle) {
            warnClosesCycle(link);
            continue;
        }
        readers[link.outputNodeId].push_back(link.inputNodeId);
        kept.push_back(link);
    }
    return kept;
}

// With groups a link may only join others into flattened links, so more links
// never close fewer cycles: the first link that closes one is the end of the
// shortest prefix with a cycle, found by galloping and halving from the last
// link left out. Every pass ends on a real check of what is kept.
std::vector<State::Connection> leaveOutCyclesWithGroups(const State& shape, std::vector<State::Connection> links)
{
    std::size_t from = 0; // the links before it are kept
    while (closesCycle(shape, links)) {
        const auto prefixCloses = [&](std::size_t end) {
            return closesCycle(shape, std::vector<State::Connection>(links.begin(), links.begin() + std::ptrdiff_t(end)));
        };
        // The shortest prefix ending in [from + 1, links.size()] with a cycle.
        std::size_t low = from + 1, step = 1, high = from + 1;
        while (high < links.size() && !prefixCloses(high)) {
            low = high + 1;
            high = std::min(links.size(), high + step);
            step *= 2;
        }
        while (low < high) {
            const std::size_t middle = low + (high - low) / 2;
            if (prefixCloses(middle))
                high = middle;
            else
                low = middle + 1;
        }
        warnClosesCycle(links[high - 1]);
        links.erase(links.begin() + std::ptrdiff_t(high - 1));
        from = high - 1;
    }
    return links;
}

// In document order, leaves out every connection into an input that is
// already fed, then every connection that closes a cycle with those before it.
void leaveOutCraftedConnections(State& state)
{
    std::vector<State::Connection> kept;
    QSet<QPair<quint64, QString>> fedInputs;
    for (const State::Connection& link : state.connections) {
        if (fedInputs.contains(qMakePair(quint64(link.inputNodeId), link.inputFieldName))) {
            WriteStandardOutputLine(QStringLiteral("Warning: Skipping connection from node ") + decimal(link.outputNodeId)
                                    + QStringLiteral(" into node ") + decimal(link.inputNodeId)
                                    + QStringLiteral(" field \"") + link.inputFieldName
                                    + QStringLiteral("\": the field is connected already."));
            continue;
        }
        fedInputs.insert(qMakePair(quint64(link.inputNodeId), link.inputFieldName));
        kept.push_back(link);
    }

    // Only the group structure matters for flattening.
    State shape;
    bool grouped = false;
    for (const State::Node& node : state.nodes) {
        State::Node outline;
        outline.id = node.id;
        outline.type = node.type;
        outline.children = node.children;
        grouped = grouped || !node.children.empty() || node.type == QLatin1String("group");
        shape.nodes.push_back(std::move(outline));
    }
    if (!grouped && closesCycle(shape, kept))
        kept = leaveOutCyclesWithoutGroups(kept);
    else if (grouped)
        kept = leaveOutCyclesWithGroups(shape, std::move(kept));
    state.connections.swap(kept);
}

} // namespace

bool XmlGraphState::NodeFromElement(QDomNode& element, State::Node& node,
                                    const QHash<QString, Vellora::PluginInfo>& filePlugins) const
{
    node = State::Node();
    node.header = Vellora::AttributeAsString(element, QStringLiteral("display_header"), QString());
    node.selectionOrder = -1;
    node.expanded = Vellora::AttributeAsLowerString(element, QStringLiteral("expanded"), QStringLiteral("true"))
        == QLatin1String("true");

    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        const QString tag = child.nodeName();
        if (tag == QLatin1String("name")) {
            node.type = Vellora::NodeTextValue(child);
        } else if (tag == QLatin1String("id")) {
            if (!NodeIdFromText(Vellora::NodeTextValue(child), node.id))
                return false;
        } else if (tag == QLatin1String("x")) {
            node.position.setX(Vellora::NodeTextValue(child).toInt(nullptr, 10));
        } else if (tag == QLatin1String("y")) {
            node.position.setY(Vellora::NodeTextValue(child).toInt(nullptr, 10));
        } else if (tag == QLatin1String("children")) {
            for (QDomElement entry = child.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement()) {
                std::uint64_t id = 0;
                if (!NodeIdFromText(Vellora::NodeTextValue(entry), id))
                    return false;
                node.children.push_back(id);
            }
        } else if (tag == QLatin1String("inputs")) {
            for (QDomElement input = child.firstChildElement(); !input.isNull(); input = input.nextSiblingElement()) {
                // Names keep their letter case: fields are looked up by their exact names.
                const QString name = Vellora::AttributeAsString(input, QStringLiteral("name"), QString());
                const QString type = Vellora::AttributeAsLowerString(input, QStringLiteral("type"), QString());
                const QString text = Vellora::NodeTextValue(input);
                QVariant value;
                bool known = true;
                if (type.isEmpty())
                    value = intOrText(text);
                else if (type == QLatin1String("string"))
                    value = text;
                else if (type == QLatin1String("integer"))
                    value = integerValue(text);
                else if (type == QLatin1String("bool"))
                    value = text == QLatin1String("true");
                else if (type == QLatin1String("base64"))
                    value = QByteArray::fromBase64(text.toLatin1());
                else if (type == QLatin1String("point_decimal"))
                    value = QPointF(lenientReal(input.firstChildElement(QStringLiteral("x"))),
                                    lenientReal(input.firstChildElement(QStringLiteral("y"))));
                else if (type == QLatin1String("double")) {
                    double number = 0.0;
                    RealFromText(text, number);
                    value = number;
                } else
                    known = readRegisteredValue(input, filePlugins, value);
                if (known)
                    node.inputs.insert(name, value);
                node.inputGroupFields.push_back(groupField(input, name));
            }
            sortByIndex(node.inputGroupFields);
        } else if (tag == QLatin1String("outputs")) {
            for (QDomElement output = child.firstChildElement(); !output.isNull();
                 output = output.nextSiblingElement()) {
                const QString name = Vellora::AttributeAsLowerString(output, QStringLiteral("name"), QString());
                node.outputs.insert(name, QVariant());
                node.outputGroupFields.push_back(groupField(output, name));
            }
            sortByIndex(node.outputGroupFields);
        }
    }
    return true;
}

bool XmlGraphState::load(State& state, const QDomElement& graph, const std::vector<Vellora::PluginInfo>& filePlugins,
                         std::vector<FileManagerMessage>& messages) const
{
    // The file's plug-ins that are installed, with the versions the file was written with.
    QHash<QString, Vellora::PluginInfo> installedFilePlugins;
    for (const Vellora::PluginInfo& required : filePlugins) {
        if (!plugin(required.name)) {
            FileManagerMessage missing;
            missing.type = 0;
            missing.requiredPlugin = required;
            messages.push_back(missing);
            continue;
        }
        installedFilePlugins.insert(required.name, required);
    }

    state.nodes.clear();
    state.connections.clear();

    std::unordered_set<std::uint64_t> ids;
    const QDomElement nodes = graph.firstChildElement(QStringLiteral("nodes"));
    for (QDomNode element = nodes.firstChild(); !element.isNull(); element = element.nextSibling()) {
        if (!isElementNamed(element, QStringLiteral("node")))
            continue;
        State::Node node;
        if (!NodeFromElement(element, node, installedFilePlugins))
            return false;
        if (ids.count(node.id) != 0) {
            WriteStandardOutputLine(QStringLiteral("Warning: Skipping node ") + decimal(node.id)
                                    + QStringLiteral(" of type \"") + node.type
                                    + QStringLiteral("\": an earlier node has the same id."));
            continue;
        }

        const QString pluginId = PluginIdFromNodeType(node.type);
        if (!pluginId.isEmpty()) {
            // Plug-ins missing from the table were reported once already, or the file never named them.
            const auto required = installedFilePlugins.constFind(pluginId);
            if (required == installedFilePlugins.constEnd())
                continue;
            const Plugins::Plugin* installed = plugin(pluginId);
            const auto type = installed->nodes.constFind(node.type);
            FileManagerMessage problem;
            problem.requiredPlugin = required.value();
            problem.installedPlugin = *installed;
            problem.nodeTypeId = node.type;
            if (type == installed->nodes.constEnd()) {
                problem.type = 2;
                messages.push_back(problem);
                continue;
            }
            if (type->compatibilityCheck
                && !type->compatibilityCheck(node, required->version, required->xmlFormatVersion)) {
                problem.type = 1;
                problem.nodeName = type->name;
                messages.push_back(problem);
                continue;
            }
        }
        ids.insert(node.id);
        state.nodes.push_back(std::move(node));
    }

    const QDomElement connections = graph.firstChildElement(QStringLiteral("connections"));
    for (QDomElement element = connections.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        State::Connection link;
        for (QDomElement part = element.firstChildElement(); !part.isNull(); part = part.nextSiblingElement()) {
            const QString tag = part.nodeName();
            const QString text = Vellora::NodeTextValue(part);
            if (tag == QLatin1String("inputnodeid")) {
                if (!NodeIdFromText(text, link.inputNodeId))
                    return false;
            } else if (tag == QLatin1String("outputnodeid")) {
                if (!NodeIdFromText(text, link.outputNodeId))
                    return false;
            } else if (tag == QLatin1String("inputfieldname")) {
                link.inputFieldName = text;
            } else if (tag == QLatin1String("outputfieldname")) {
                link.outputFieldName = text;
            }
        }
        state.connections.push_back(link);
    }

    state.primaryNodeId = 0;
    state.secondaryNodeId = 0;
    state.graphView = QRectF(0.0, 0.0, 0.0, 0.0);
    state.canvasView = QRectF(0.0, 0.0, -1.0, -1.0);
    const QDomElement view = graph.firstChildElement(QStringLiteral("view"));
    for (QDomElement part = view.firstChildElement(); !part.isNull(); part = part.nextSiblingElement()) {
        const QString tag = part.nodeName();
        if (tag == QLatin1String("primarynodeid")) {
            if (!NodeIdFromText(Vellora::NodeTextValue(part), state.primaryNodeId))
                return false;
        } else if (tag == QLatin1String("secondarynodeid")) {
            if (!NodeIdFromText(Vellora::NodeTextValue(part), state.secondaryNodeId))
                return false;
        } else if (tag == QLatin1String("graphview")) {
            if (!RectFFromElement(part, state.graphView))
                return false;
        } else if (tag == QLatin1String("canvasview")) {
            if (!RectFFromElement(part, state.canvasView))
                return false;
        }
    }

    leaveOutCraftedConnections(state);
    return true;
}
