/*
 * Turns the problems met while opening a project into plain text for the user. The two factories
 * fill the fields that several kinds of problem share, and callers add what is special to one
 * kind, such as an input name or a group id. formatMessage picks the wording by type and reads
 * just the fields that type uses, so a message must be filled to match its type.
 * JoinCompatibilityMessages strings the finished texts together and limits how many are formatted.
 */
#include "app/project/FileManagerMessage.h"

#include <QStringList>

namespace {

// The helpers down to pictureLine each begin with a line break and four spaces and end without a
// break. They can therefore be appended straight after a sentence or after one another, and the
// sentences before them must not end in a line break.
QString skippedNode(const FileManagerMessage& message)
{
    // Values are joined with + instead of being put into a template with arg(), so a type name
    // that happens to contain "%1" is shown as it is and cannot swallow a later value.
    return QStringLiteral("\n    Skipped Node: ") + message.nodeTypeId + QStringLiteral(" (id ")
        + QString::number(qulonglong(message.nodeId)) + QLatin1Char(')');
}

QString skippedConnection(const NodeNetwork::State::Connection& link)
{
    // Names both ends, output first, in the direction the data flows. For output field "out" of
    // node 3 and input field "in" of node 8 the line reads: node 3 field "out" into node 8 field
    // "in".
    return QStringLiteral("\n    Skipped Connection: node ") + QString::number(qulonglong(link.outputNodeId))
        + QStringLiteral(" field \"") + link.outputFieldName + QStringLiteral("\" into node ")
        + QString::number(qulonglong(link.inputNodeId)) + QStringLiteral(" field \"") + link.inputFieldName
        + QLatin1Char('"');
}

QString nodeLine(const FileManagerMessage& message)
{
    // Differs from skippedNode in the label alone: it is for nodes that stay in the opened graph
    // but lose something, such as a value or their place in a group.
    return QStringLiteral("\n    Node: ") + message.nodeTypeId + QStringLiteral(" (id ")
        + QString::number(qulonglong(message.nodeId)) + QLatin1Char(')');
}

QString pictureLine(const FileManagerMessage& message)
{
    return QStringLiteral("\n    Picture: ") + message.resourcePath + QStringLiteral(" (resource ")
        + QString::number(message.resourceId) + QLatin1Char(')');
}

} // namespace

// Copies the type id and id, so the message does not depend on the node's lifetime. The other
// fields keep their defaults; a caller that needs fieldName, groupId or resourceId sets it
// afterwards.
FileManagerMessage FileManagerMessage::aboutNode(Type type, const NodeNetwork::State::Node& node)
{
    FileManagerMessage message;
    message.type = type;
    message.nodeTypeId = node.type;
    message.nodeId = node.id;
    return message;
}

// Copies the whole connection, because skippedConnection later prints both node ids and both field
// names from it.
FileManagerMessage FileManagerMessage::aboutConnection(Type type, const NodeNetwork::State::Connection& link)
{
    FileManagerMessage message;
    message.type = type;
    message.connection = link;
    return message;
}

QString FileManagerMessage::formatMessage() const
{
    switch (type) {
    // Nothing is installed to ask, so name, version and URL all come from the project file's own
    // description; the closing warning about the URL belongs to that.
    case MissingPlugin:
        return QStringLiteral("Missing Plugin\n"
                              "    This document depends on a plugin you don't have installed. Some nodes will be "
                              "missing.\n"
                              "    Plugin Name: ")
            + requiredPlugin.displayName + QStringLiteral("\n    Version:  >= ") + requiredPlugin.version
            + QStringLiteral("\n    URL: ") + requiredPlugin.url
            + QStringLiteral("\n    (WARNING: URLs are not validated. Follow at your own risk.)");
    // Both types share one text. The required version is what the file asks for, while the display
    // name, the installed version and the URL come from the installed plug-in. The last line
    // differs: a refused type has a registered name to show, whereas an unknown one has just its
    // type id.
    case RefusedNode:
    case UnknownPluginNode:
        return QStringLiteral("Plugin Outdated\n"
                              "    This document depends on a newer version of a plugin than the one you have "
                              "installed. Some nodes will be missing.\n"
                              "    Plugin Name: ")
            + installedPlugin.displayName + QStringLiteral("\n    Installed Version: ") + installedPlugin.version
            + QStringLiteral("\n    Required Version: >= ") + requiredPlugin.version + QStringLiteral("\n    URL: ")
            + installedPlugin.url + QStringLiteral("\n    Skipped Node: ")
            + (type == RefusedNode ? nodeName : nodeTypeId);
    // Uses name and not displayName, since the plug-in part of the node's type is all that is
    // known here.
    case UnlistedPlugin:
        return QStringLiteral("Unlisted Plugin\n"
                              "    This document holds a node of a plugin that its list of plugins does not name. "
                              "The node will be missing.\n"
                              "    Plugin Name: ")
            + requiredPlugin.name + skippedNode(*this);
    case UnknownNodeType:
        return QStringLiteral("Unknown Node\n"
                              "    This document holds a node of a type that no installed plugin provides. The "
                              "node will be missing.")
            + skippedNode(*this);
    case DuplicateNodeId:
        return QStringLiteral("Duplicate Node Id\n"
                              "    Two nodes of this document have the same id. The later one will be missing.")
            + skippedNode(*this);
    case SecondRenderNode:
        return QStringLiteral("Second Render Node\n"
                              "    This document holds more than one render node. Only the first is kept.")
            + skippedNode(*this);
    case InputFedTwice:
        return QStringLiteral("Input Connected Twice\n"
                              "    An input of this document is connected more than once. Only the first "
                              "connection is kept.")
            + skippedConnection(connection);
    case ClosesCycle:
        return QStringLiteral("Connection Cycle\n"
                              "    A connection of this document would close a cycle. The connection will be "
                              "missing.")
            + skippedConnection(connection);
    case UnreadablePicture:
        return QStringLiteral("Unreadable Picture\n"
                              "    A picture stored in this document is damaged or larger than this program opens. "
                              "Its nodes will show no picture.")
            + pictureLine(*this);
    case EmptyPicture:
        return QStringLiteral("Empty Picture\n"
                              "    A picture stored in this document holds no pixels. Its nodes will show no "
                              "picture.")
            + pictureLine(*this);
    // The resource number is added when the file names one: input "image" with resource 7 gives
    // "Input: image (resource 7)", with resource 0 just "Input: image".
    case MissingPicture:
        return QStringLiteral("Missing Picture\n"
                              "    A node of this document shows a picture that the document does not hold. The "
                              "node will show no picture.")
            + nodeLine(*this) + QStringLiteral("\n    Input: ") + fieldName
            + (resourceId == 0 ? QString() : QStringLiteral(" (resource %1)").arg(resourceId));
    case UnknownInput:
        return QStringLiteral("Unknown Input\n"
                              "    A node of this document holds a value for an input that its type does not have. "
                              "The value will be missing.")
            + nodeLine(*this) + QStringLiteral("\n    Input: ") + fieldName;
    case GroupMemberLeftOut:
        return QStringLiteral("Group Member Left Out\n"
                              "    A group of this document lists a node that it cannot hold: a group (groups hold "
                              "no groups), or a node that another group holds. The node will stand outside the "
                              "group.\n    Group: ")
            + QString::number(qulonglong(groupId)) + nodeLine(*this);
    // The member's id is printed directly and not through nodeLine, because no node with that id
    // exists and its type would come out empty.
    case UnknownGroupMember:
        return QStringLiteral("Unknown Group Member\n"
                              "    A group of this document lists a member that is no node of the document. The "
                              "group will not list it.\n    Group: ")
            + QString::number(qulonglong(groupId)) + QStringLiteral("\n    Member: ")
            + QString::number(qulonglong(nodeId));
    case UnconnectableConnection:
        return QStringLiteral("Unconnectable Connection\n"
                              "    A connection of this document joins fields that cannot be joined: a field its "
                              "node does not have, or fields inside and outside a group. The connection will be "
                              "missing.")
            + skippedConnection(connection);
    // The type is a plain int, so a value outside the enum can get here and yields a null text. A
    // new enum value needs its own case above, or its messages will say nothing.
    default:
        return QString();
    }
}

// With 250 messages and shown at 100, the result is 100 texts and then "... and 150 more."; with
// exactly 100 there is no closing line. An empty list gives an empty string.
QString JoinCompatibilityMessages(const std::vector<FileManagerMessage>& messages, std::size_t shown)
{
    QStringList texts;
    // Stopping at the limit also spares the work of formatting texts that would not be displayed.
    for (std::size_t i = 0; i < messages.size() && i < shown; ++i)
        texts.append(messages[i].formatMessage());
    // The comparison also guards the unsigned subtraction below, which would wrap round if there
    // were fewer messages than the limit.
    if (messages.size() > shown)
        texts.append(QStringLiteral("... and %1 more.").arg(messages.size() - shown));
    return texts.join(QStringLiteral("\n\n"));
}
