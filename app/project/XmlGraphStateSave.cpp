// The graph part of a project document: nodes with their values, placement
// and group data, connections, the preview ids and view rectangles, and the
// plug-ins the nodes come from.
#include "app/project/XmlGraphState.h"

#include <QByteArray>
#include <QPointF>
#include <QStringList>

#include <algorithm>
#include <cstdint>

#include "app/common/StandardOutput.h"
#include "app/project/DocumentText.h"
#include "app/project/ProjectDocument.h"
#include "core/image/XmlHelpers.h"

using NodeNetwork::State;

namespace {

// Ids are unsigned 64-bit numbers but go out as signed text, so one with the top bit set reads as
// negative: 18446744073709551615 becomes "-1". Node ids and both ends of a connection use this
// form and therefore match as text; the child and preview ids go through TextElementFromUnsigned
// instead.
QString signedDecimal(std::uint64_t id)
{
    return QString::number(qlonglong(id));
}

// A coordinate as the reader takes it back, within the graph view's reach: a
// node the editor placed further (a group may push its members out) does not
// move on the next open, and the save after it writes the same.
QString coordinateText(int value)
{
    // Each axis is clamped by itself, and only the written text changes: the record in the state
    // keeps its own position.
    return QString::number(std::clamp(value, -State::Node::PositionReach, State::Node::PositionReach));
}

// One value in the document's own encodings; false for a value they do not cover.
bool writeOwnEncoding(QDomDocument& document, QDomElement& input, const QVariant& value)
{
    // The type is set as an attribute only after the switch, so a false return leaves `input`
    // untouched, with no attribute and no child. The caller relies on that when it fills the same
    // element itself.
    QString type;
    switch (value.userType()) {
    // The four integer kinds share one label, so the width is not recorded: an Int 7 and a
    // ULongLong 7 give the same element.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong: // numbers past 32 bits, as the reader gives them back
    case QMetaType::ULongLong:
        type = QStringLiteral("integer");
        input.appendChild(document.createTextNode(value.toString()));
        break;
    case QMetaType::QString:
        // An empty text is written as a value without type is, since that is
        // how either reads back: one save and the next write the same.
        if (value.toString().isEmpty())
            return false;
        type = QStringLiteral("string");
        input.appendChild(document.createTextNode(value.toString()));
        break;
    case QMetaType::Bool:
        type = QStringLiteral("bool");
        input.appendChild(document.createTextNode(value.toBool() ? QStringLiteral("true") : QStringLiteral("false")));
        break;
    // Raw bytes may hold zeros and control characters that XML text cannot carry; base64 is plain
    // ASCII, so fromLatin1 loses nothing. Unlike an empty text, an empty array still gets its
    // type.
    case QMetaType::QByteArray:
        type = QStringLiteral("base64");
        input.appendChild(document.createTextNode(QString::fromLatin1(value.toByteArray().toBase64())));
        break;
    // The one case that writes child elements instead of text. The braces keep `point` in its own
    // scope, since the later case labels may not jump over its initialisation.
    case QMetaType::QPointF: {
        type = QStringLiteral("point_decimal");
        const QPointF point = value.toPointF();
        input.appendChild(TextElementFromDouble(document, QStringLiteral("x"), point.x()));
        input.appendChild(TextElementFromDouble(document, QStringLiteral("y"), point.y()));
        break;
    }
    case QMetaType::Double:
        type = QStringLiteral("double");
        input.appendChild(document.createTextNode(ShortestRealText(value.toDouble())));
        break;
    // An invalid variant ends here, as does a type without a case, such as float.
    default:
        return false;
    }
    input.setAttribute(QStringLiteral("type"), type);
    return true;
}

} // namespace

// `graph` is purely an output: it is replaced by a new element and left unattached, so the caller
// has to place it in the document. The plug-in list goes straight into `application`. It can only
// be written after the node loop, which collects the plug-in ids.
void XmlGraphState::save(const State& state, QDomDocument& document, QDomElement& application,
                         QDomElement& graph) const
{
    const QString groupType = QStringLiteral("group");
    QStringList pluginIds;

    QDomElement nodes = document.createElement(QStringLiteral("nodes"));
    for (const State::Node& record : state.nodes) {
        QDomElement node = document.createElement(QStringLiteral("node"));
        node.appendChild(Vellora::TextElement(document, QStringLiteral("name"), record.type));
        node.appendChild(Vellora::TextElement(document, QStringLiteral("id"), signedDecimal(record.id)));
        node.appendChild(Vellora::TextElement(document, QStringLiteral("x"), coordinateText(record.position.x())));
        node.appendChild(Vellora::TextElement(document, QStringLiteral("y"), coordinateText(record.position.y())));
        // Only groups carry these two attributes; other nodes are written without them.
        if (record.type == groupType) {
            node.setAttribute(QStringLiteral("display_header"), record.header);
            node.setAttribute(QStringLiteral("expanded"),
                              record.expanded ? QStringLiteral("true") : QStringLiteral("false"));
        }

        // An empty id means there is no plug-in to record. Three nodes from one plug-in add its id
        // once, and the list keeps the order of first use.
        const QString pluginId = PluginIdFromNodeType(record.type);
        if (!pluginId.isEmpty() && !pluginIds.contains(pluginId))
            pluginIds.append(pluginId);

        // Written even when the node has no inputs, whereas `children` and `outputs` are left out
        // when empty.
        QDomElement inputs = document.createElement(QStringLiteral("inputs"));
        for (const QString& name : SortedNames(record.inputs)) {
            // The test is on the start of the name: "cache_x" is skipped, "my_cache_x" is kept.
            if (name.startsWith(QLatin1String("cache_")))
                continue; // rebuilt by the node itself
            // The lookup is used without a check for a miss, so SortedNames must return nothing
            // but keys of this same container.
            const QVariant& value = record.inputs.find(name).value();
            // Three routes, tried in order: the registered writer, then the document's own
            // encodings, then an untyped empty element. A null element from the first means that
            // it did not take the value.
            QDomElement input = writeRegisteredValue(document, value);
            if (input.isNull()) {
                input = document.createElement(QStringLiteral("input"));
                if (!writeOwnEncoding(document, input, value)) {
                    // Untyped and empty; a group's pass-through input says which row it is.
                    input.appendChild(document.createTextNode(QString()));
                    // Row data is looked up only for a value that neither writer took. The first
                    // field with this name wins; without a match the element carries just its
                    // name.
                    for (const State::Node::GroupField& field : record.inputGroupFields) {
                        if (field.name == name) {
                            input.setAttribute(QStringLiteral("display_name"), field.displayName);
                            input.setAttribute(QStringLiteral("index"), field.index);
                            break;
                        }
                    }
                }
            }
            // Set here for all three routes, because neither writer is given the name.
            input.setAttribute(QStringLiteral("name"), name);
            inputs.appendChild(input);
        }
        node.appendChild(inputs);

        if (!record.children.empty()) {
            QDomElement children = document.createElement(QStringLiteral("children"));
            // Members are listed by id only; their records are not nested inside the group.
            for (const std::uint64_t child : record.children)
                children.appendChild(TextElementFromUnsigned(document, QStringLiteral("child"), child));
            node.appendChild(children);
        }
        // Outputs have no value to store, only the field's name, its label and its row index.
        if (!record.outputGroupFields.empty()) {
            QDomElement outputs = document.createElement(QStringLiteral("outputs"));
            for (const State::Node::GroupField& field : record.outputGroupFields) {
                QDomElement output = Vellora::TextElement(document, QStringLiteral("output"), QString());
                output.setAttribute(QStringLiteral("name"), field.name);
                output.setAttribute(QStringLiteral("display_name"), field.displayName);
                output.setAttribute(QStringLiteral("index"), field.index);
                outputs.appendChild(output);
            }
            node.appendChild(outputs);
        }
        nodes.appendChild(node);
    }

    QDomElement connections = document.createElement(QStringLiteral("connections"));
    // A link refers to its nodes by id and to their fields by name, so it holds no position in the
    // node list and does not depend on the order of nodes.
    for (const State::Connection& link : state.connections) {
        QDomElement connection = document.createElement(QStringLiteral("connection"));
        connection.appendChild(
            Vellora::TextElement(document, QStringLiteral("inputnodeid"), signedDecimal(link.inputNodeId)));
        connection.appendChild(Vellora::TextElement(document, QStringLiteral("inputfieldname"), link.inputFieldName));
        connection.appendChild(
            Vellora::TextElement(document, QStringLiteral("outputnodeid"), signedDecimal(link.outputNodeId)));
        connection.appendChild(
            Vellora::TextElement(document, QStringLiteral("outputfieldname"), link.outputFieldName));
        connections.appendChild(connection);
    }

    QDomElement view = document.createElement(QStringLiteral("view"));
    view.appendChild(TextElementFromUnsigned(document, QStringLiteral("primarynodeid"), state.primaryNodeId));
    view.appendChild(TextElementFromUnsigned(document, QStringLiteral("secondarynodeid"), state.secondaryNodeId));
    // One table and one loop give both rectangles the same four children, so the two cannot drift
    // apart in format.
    const std::pair<QString, QRectF> rectangles[] = {{QStringLiteral("graphview"), state.graphView},
                                                     {QStringLiteral("canvasview"), state.canvasView}};
    for (const auto& [tag, rectangle] : rectangles) {
        QDomElement element = document.createElement(tag);
        element.appendChild(TextElementFromDouble(document, QStringLiteral("x"), rectangle.x()));
        element.appendChild(TextElementFromDouble(document, QStringLiteral("y"), rectangle.y()));
        element.appendChild(TextElementFromDouble(document, QStringLiteral("width"), rectangle.width()));
        element.appendChild(TextElementFromDouble(document, QStringLiteral("height"), rectangle.height()));
        view.appendChild(element);
    }

    graph = document.createElement(QStringLiteral("graph"));
    // The view comes first in the file although it is built after the nodes and connections.
    graph.appendChild(view);
    graph.appendChild(nodes);
    graph.appendChild(connections);

    QDomElement plugins = document.createElement(QStringLiteral("plugins"));
    for (const QString& pluginId : pluginIds) {
        const Plugins::Plugin* installed = plugin(pluginId);
        // A missing plug-in does not stop the save. Its nodes are already in `nodes` and stay
        // there; only the entry describing the plug-in is left out.
        if (!installed) {
            WriteStandardOutputLine(QStringLiteral("Warning: Could not find plugin named \"") + pluginId
                                    + QStringLiteral("\" to reference in save file."));
            continue;
        }
        QDomElement entry = document.createElement(QStringLiteral("plugin"));
        entry.appendChild(Vellora::TextElement(document, QStringLiteral("name"), pluginId));
        // These details come from the plug-in installed now, at the time of saving.
        entry.appendChild(Vellora::TextElement(document, QStringLiteral("displayname"), installed->displayName));
        entry.appendChild(Vellora::TextElement(document, QStringLiteral("version"), installed->version));
        entry.appendChild(Vellora::TextElement(document, QStringLiteral("url"), installed->url));
        entry.appendChild(
            Vellora::TextElement(document, QStringLiteral("xmlformatversion"), installed->xmlFormatVersion));
        plugins.appendChild(entry);
    }
    // Appended even when no node comes from a plug-in, as an empty element.
    application.appendChild(plugins);
}
