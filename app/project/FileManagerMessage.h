#pragma once
// A problem met while opening a project that does not stop it from opening:
// a plug-in the file needs is missing, the installed one cannot recreate one
// of its nodes, or the file holds a node, a value, a group member, a
// connection or a picture the editor cannot take. What cannot be taken is left out of the opened graph;
// the user reads the message.
#include <QString>

#include <cstdint>
#include <vector>

#include "app/snapshot/State.h"
#include "core/plugin/PluginInterface.h"

struct FileManagerMessage {
    enum Type : int {
        MissingPlugin = 0,    // a plug-in the file lists is not installed
        RefusedNode = 1,      // the installed plug-in's check refused a node
        UnknownPluginNode = 2, // the installed plug-in lacks the node's type
        UnlistedPlugin = 3,   // a node of a plug-in the file's list does not name
        UnknownNodeType = 4,  // a node of a type no plug-in provides
        DuplicateNodeId = 5,  // a node repeating an earlier node's id
        SecondRenderNode = 6, // a render node after the first
        InputFedTwice = 7,    // a connection into an input that is connected already
        ClosesCycle = 8,      // a connection that would close a cycle
        UnreadablePicture = 9, // a stored picture that is damaged or too large to open
        MissingPicture = 10,  // a node showing a picture the file does not hold
        UnknownInput = 11,    // a value for an input the node's type does not have
        GroupMemberLeftOut = 12, // a group's member it cannot hold (a group, a node of another group)
        UnconnectableConnection = 13, // a connection between missing fields or across a group's frame
        UnknownGroupMember = 14, // a group's member id naming no node of the file
        EmptyPicture = 15,    // a stored picture without pixels
    };

    int type = MissingPlugin;
    // As the project file describes the plug-in (types 0 to 2); for type 3
    // only its name, the plug-in part of the node's type.
    Vellora::PluginInfo requiredPlugin;
    // The installed plug-in of that name (types 1 and 2).
    Vellora::PluginInfo installedPlugin;
    // The node's type id as written in the file (types 1 to 6, 10 to 12).
    QString nodeTypeId;
    // The name the installed plug-in registered for that type (type 1).
    QString nodeName;
    // The node's id (types 3 to 6, 10 to 12); the member's id (type 14).
    std::uint64_t nodeId = 0;
    // The dropped connection (types 7, 8 and 13).
    NodeNetwork::State::Connection connection;
    // The picture: its resource id (types 9, 10 and 15; 0 when the file
    // names none) and the path it was recorded with (types 9 and 15).
    std::uint32_t resourceId = 0;
    QString resourcePath;
    // The input (types 10 and 11).
    QString fieldName;
    // The group that lists the node (types 12 and 14).
    std::uint64_t groupId = 0;

    // A message of `type` about `node`: its type id and id filled.
    static FileManagerMessage aboutNode(Type type, const NodeNetwork::State::Node& node);
    // A message of `type` about the connection `link`.
    static FileManagerMessage aboutConnection(Type type, const NodeNetwork::State::Connection& link);

    // The text shown to the user, plain text with values inserted as they
    // are; a null text for a type not listed above.
    QString formatMessage() const;
};

// The texts of `messages` in order, a blank line between two, as the
// "Compatibility Issues" box shows them. A crafted file can hold very many
// problems: past the first `shown` the rest are counted in one last line.
QString JoinCompatibilityMessages(const std::vector<FileManagerMessage>& messages, std::size_t shown = 100);
