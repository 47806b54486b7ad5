// Reading the graph part of a project document back into a snapshot: strict
// about ids and view coordinates, tolerant of everything else, and leaving
// out, with a message each, what the installed plug-ins cannot recreate or
// what would make the graph unusable (repeated node ids, a second render
// node, doubly fed inputs, cycles).
#include "app/project/XmlGraphState.h"

#include <QByteArray>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

#include "app/engine/PixelNodeEngine.h"
#include "app/project/CraftedConnections.h"
#include "app/project/DocumentText.h"
#include "core/image/XmlHelpers.h"

using NodeNetwork::State;

namespace {

bool isElementNamed(const QDomNode& node, const QString& name)
{
    return node.isElement() && node.nodeName() == name;
}

// "string" keeps its text; an untyped text that is a decimal int becomes one.
QVariant intOrText(const QString& text)
{
    // A number outside the range of int stays text here: "3000000000" is kept as a string, whereas
    // integerValue makes it an unsigned int.
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? QVariant(number) : QVariant(text);
}

// The narrowest of int, unsigned int and the two 64-bit types holding the
// number; the text itself when it is no decimal integer.
QVariant integerValue(const QString& text)
{
    // The order decides the type of the variant: "5" and "-5" become int, "3000000000" unsigned
    // int, "5000000000" and "-5000000000" signed 64-bit, and "10000000000000000000" unsigned
    // 64-bit. Each call sets `ok` afresh.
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
    // A field that falls back to -1 sorts ahead of those numbered from 0.
    field.index = Vellora::AttributeAsInt(element, QStringLiteral("index"), -1);
    return field;
}

void sortByIndex(std::vector<State::Node::GroupField>& fields)
{
    // The sort is stable so that fields with equal indexes, such as several at -1, keep the order
    // of the file.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const State::Node::GroupField& a, const State::Node::GroupField& b) { return a.index < b.index; });
}

// A coordinate as the editor would hold it: the nearest integer (halves
// upward, as the graph's snapshot rounds), brought into the reach of the
// graph view, where a damaged file's extremes would overflow the arithmetic
// of placing nodes. What is read is what the next save writes, so a fraction
// or an extreme moves a node once, on reading, and never again. A text that
// is no number is 0.
int coordinate(const QDomNode& element)
{
    double value = 0.0;
    // NaN has to be caught here: std::clamp would let it through, and converting it to int is
    // undefined.
    if (!RealFromText(Vellora::NodeTextValue(element).trimmed(), value) || std::isnan(value))
        return 0;
    const double reach = State::Node::PositionReach;
    // Rounding by floor sends 2.5 to 3 and -2.5 to -2. The clamp comes before the conversion,
    // because turning a double beyond the range of int into an int is undefined.
    return int(std::clamp(std::floor(value + 0.5), -reach, reach));
}

} // namespace

// Takes the child elements in whatever order the file has them and passes over tags it does not
// know. Ids are the only content that can make it fail; other damaged values fall back to a
// default or are left out. After a false return `node` is partly filled and should be dropped.
bool XmlGraphState::NodeFromElement(QDomNode& element, State::Node& node,
                                    const QHash<QString, Vellora::PluginInfo>& filePlugins) const
{
    // Starts from defaults, so nothing from an earlier use of `node` remains for elements the file
    // lacks.
    node = State::Node();
    node.header = Vellora::AttributeAsString(element, QStringLiteral("display_header"), QString());
    // The element is not asked for a selection order: every node read gets -1.
    node.selectionOrder = -1;
    // A node without the attribute counts as expanded. "True" does too, as the text is put in
    // lower case first; any other word collapses the node.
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
            node.position.setX(coordinate(child));
        } else if (tag == QLatin1String("y")) {
            node.position.setY(coordinate(child));
        } else if (tag == QLatin1String("children")) {
            for (QDomElement entry = child.firstChildElement(); !entry.isNull(); entry = entry.nextSiblingElement()) {
                std::uint64_t id = 0;
                // Only the form of the id is checked here. Whether it names a node can be judged
                // only once all nodes are read, which load leaves to its end.
                if (!NodeIdFromText(Vellora::NodeTextValue(entry), id))
                    return false;
                node.children.push_back(id);
            }
        } else if (tag == QLatin1String("inputs")) {
            for (QDomElement input = child.firstChildElement(); !input.isNull(); input = input.nextSiblingElement()) {
                // Names keep their letter case: fields are looked up by their exact names.
                const QString name = Vellora::AttributeAsString(input, QStringLiteral("name"), QString());
                // The type, unlike the name, is compared in lower case, which is also how the
                // registry holds its reader keys.
                const QString type = Vellora::AttributeAsLowerString(input, QStringLiteral("type"), QString());
                const QString text = Vellora::NodeTextValue(input);
                QVariant value;
                // Becomes false only when readRegisteredValue cannot read the input. The value is
                // then left out, but the group field below is still recorded, so the name, display
                // name and index are kept.
                bool known = true;
                // An input without a type is guessed from its text: "12" becomes the int 12, while
                // the same text with type "string" stays text.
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
            // Sorted only after all entries are in, as the file need not list them by index.
            sortByIndex(node.inputGroupFields);
        } else if (tag == QLatin1String("outputs")) {
            for (QDomElement output = child.firstChildElement(); !output.isNull();
                 output = output.nextSiblingElement()) {
                const QString name = Vellora::AttributeAsLowerString(output, QStringLiteral("name"), QString());
                // Only the output's name is taken from the file; its value starts as an empty
                // variant.
                node.outputs.insert(name, QVariant());
                node.outputGroupFields.push_back(groupField(output, name));
            }
            sortByIndex(node.outputGroupFields);
        }
    }
    return true;
}

// Works in stages: plug-ins, nodes, connections, view, then the removal of members and connections
// that cannot stay. The nodes need the plug-in list for their checks and value readers, and the
// removal needs all nodes and links. A false return skips the removal, so `state` may then still
// hold links and members that a full load would have taken out.
bool XmlGraphState::load(State& state, const QDomElement& graph, const std::vector<Vellora::PluginInfo>& filePlugins,
                         std::vector<FileManagerMessage>& messages) const
{
    // The file's plug-ins that are installed, with the versions the file was written with.
    QHash<QString, Vellora::PluginInfo> installedFilePlugins;
    // A missing plug-in is reported once here, and its nodes are later dropped without a message
    // each. Only the plug-ins that are both listed and installed go on to the node stage.
    for (const Vellora::PluginInfo& required : filePlugins) {
        if (!plugin(required.name)) {
            FileManagerMessage missing;
            missing.type = FileManagerMessage::MissingPlugin;
            missing.requiredPlugin = required;
            messages.push_back(missing);
            continue;
        }
        installedFilePlugins.insert(required.name, required);
    }

    state.nodes.clear();
    state.connections.clear();

    // Ids of the nodes kept so far. A node that was left out does not claim its id: if the first
    // of two nodes with id 7 is dropped for its type, the second can still be kept.
    std::unordered_set<std::uint64_t> ids;
    // Every node's id the file holds, also of the nodes left out.
    std::unordered_set<std::uint64_t> fileNodeIds;
    bool renderNodeRead = false;
    const QDomElement nodes = graph.firstChildElement(QStringLiteral("nodes"));
    for (QDomNode element = nodes.firstChild(); !element.isNull(); element = element.nextSibling()) {
        if (!isElementNamed(element, QStringLiteral("node")))
            continue;
        State::Node node;
        // An id that does not parse ends the whole load, whereas the problems found below cost
        // only the node concerned.
        if (!NodeFromElement(element, node, installedFilePlugins))
            return false;
        // Recorded ahead of the checks, each of which may skip the node.
        fileNodeIds.insert(node.id);
        if (ids.count(node.id) != 0) {
            messages.push_back(FileManagerMessage::aboutNode(FileManagerMessage::DuplicateNodeId, node));
            continue;
        }

        // The plug-in id decides which rules apply: types without one are checked against the
        // editor itself, the others against their plug-in.
        const QString pluginId = PluginIdFromNodeType(node.type);
        if (pluginId.isEmpty()) {
            // The editor holds one render node, and nodes of the types it can create.
            if (node.type == QLatin1String("render")) {
                if (renderNodeRead) {
                    messages.push_back(FileManagerMessage::aboutNode(FileManagerMessage::SecondRenderNode, node));
                    continue;
                }
                // Set only for a render node that passed the test for a repeated id, so a
                // duplicate does not use up the one place.
                renderNodeRead = true;
            } else if (node.type != QLatin1String("group") && !PixelNodeEngine::Get()->IsNodeFlagSet(node.type, 0)) {
                messages.push_back(FileManagerMessage::aboutNode(FileManagerMessage::UnknownNodeType, node));
                continue;
            }
        } else {
            // This lookup is by the exact name, letter case included, unlike the one for value
            // types in readRegisteredValue.
            const auto required = installedFilePlugins.constFind(pluginId);
            if (required == installedFilePlugins.constEnd()) {
                // A plug-in the file lists that is missing was reported once already.
                if (std::none_of(filePlugins.begin(), filePlugins.end(),
                                 [&](const Vellora::PluginInfo& listed) { return listed.name == pluginId; })) {
                    // Unlike a missing plug-in, an unlisted one is reported for every node that
                    // uses it.
                    FileManagerMessage unlisted =
                        FileManagerMessage::aboutNode(FileManagerMessage::UnlistedPlugin, node);
                    unlisted.requiredPlugin.name = pluginId;
                    messages.push_back(unlisted);
                }
                continue;
            }
            // Not null, because installedFilePlugins took in only names that plugin() had found.
            const Plugins::Plugin* installed = plugin(pluginId);
            const auto type = installed->nodes.constFind(node.type);
            // Filled in once for both failures below; each of them sets the message type itself.
            FileManagerMessage problem;
            problem.requiredPlugin = required.value();
            problem.installedPlugin = *installed;
            problem.nodeTypeId = node.type;
            if (type == installed->nodes.constEnd()) {
                problem.type = FileManagerMessage::UnknownPluginNode;
                messages.push_back(problem);
                continue;
            }
            // A type without a check is accepted. The check sees the node completely read, with
            // the versions the file recorded rather than those of the installed plug-in.
            if (type->compatibilityCheck
                && !type->compatibilityCheck(node, required->version, required->xmlFormatVersion)) {
                problem.type = FileManagerMessage::RefusedNode;
                problem.nodeName = type->name;
                messages.push_back(problem);
                continue;
            }
        }
        // Reached only by nodes that passed every check. The id is stored before the node is moved
        // away.
        ids.insert(node.id);
        state.nodes.push_back(std::move(node));
    }

    const QDomElement connections = graph.firstChildElement(QStringLiteral("connections"));
    for (QDomElement element = connections.firstChildElement(); !element.isNull();
         element = element.nextSiblingElement()) {
        // A fresh link per element, so that a part one connection lacks is not filled from the
        // connection before it.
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
        // Added as read, even when it feeds an input a second time; such links are dealt with at
        // the end.
        state.connections.push_back(link);
    }

    // Set before the view is read, so that a file without a "view" element, or with only some of
    // its parts, gives these values and not those `state` held earlier.
    state.primaryNodeId = 0;
    state.secondaryNodeId = 0;
    state.graphView = QRectF(0.0, 0.0, 0.0, 0.0);
    state.canvasView = QRectF(0.0, 0.0, -1.0, -1.0);
    const QDomElement view = graph.firstChildElement(QStringLiteral("view"));
    for (QDomElement part = view.firstChildElement(); !part.isNull(); part = part.nextSiblingElement()) {
        const QString tag = part.nodeName();
        if (tag == QLatin1String("primarynodeid")) {
            // Preview ids are as strict as node ids: one that does not parse fails the load, even
            // though all nodes and connections have been read by then.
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

    // Members go before connections, because the search for cycles looks through groups and has to
    // see the members that remain. fileNodeIds brings in the ids of the nodes left out above as
    // well as of those kept.
    LeaveOutCraftedMembers(state, fileNodeIds, messages);
    LeaveOutCraftedConnections(state, messages);
    return true;
}
