/*
 * Finds what a project lost on opening by comparing the state read from the file with the state of
 * the graph made from it. Nodes are matched by id, inputs by name and connections by both their
 * ends. Each difference is appended as a message, in file order, nodes before connections. A loss
 * that follows from a missing node gets no message of its own.
 */
#include "app/project/OpeningLosses.h"

#include "app/project/ProjectDocument.h"
#include "core/image/store/ImageInfo.h"

#include <QPair>
#include <QSet>
#include <QString>

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

using NodeNetwork::State;

namespace {

using LinkEnd = QPair<quint64, QString>;
using LinkKey = QPair<LinkEnd, LinkEnd>;

LinkKey keyOf(const State::Connection& link)
{
    // Both ends are part of the key, so a link into the same input from another output counts as
    // different.
    return {{link.inputNodeId, link.inputFieldName}, {link.outputNodeId, link.outputFieldName}};
}

} // namespace

void AppendLeftOutMessages(const State& read, const State& opened, std::vector<FileManagerMessage>& messages)
{
    // Points into opened.nodes, which must stay unchanged during the call.
    std::unordered_map<std::uint64_t, const State::Node*> openedNodes;
    openedNodes.reserve(opened.nodes.size());
    for (const State::Node& node : opened.nodes)
        openedNodes.emplace(node.id, &node);
    const auto openedNode = [&openedNodes](std::uint64_t id) -> const State::Node* {
        const auto found = openedNodes.find(id);
        return found == openedNodes.end() ? nullptr : found->second;
    };

    const int resourceType = qMetaTypeId<Vellora::ResourceId>();
    for (const State::Node& node : read.nodes) {
        const State::Node* made = openedNode(node.id);
        if (!made) {
            messages.push_back(FileManagerMessage::aboutNode(FileManagerMessage::UnknownNodeType, node));
            continue;
        }
        for (const QString& name : SortedNames(node.inputs)) {
            if (made->inputs.contains(name))
                continue;
            FileManagerMessage message = FileManagerMessage::aboutNode(FileManagerMessage::UnknownInput, node);
            message.fieldName = name;
            messages.push_back(message);
        }
        // A picture row the file gave nothing holds the empty picture the
        // node made itself, which a save writes as none.
        for (const QString& name : SortedNames(made->inputs)) {
            if (made->inputs.value(name).userType() != resourceType || node.inputs.contains(name))
                continue;
            // The resource id stays 0, so the message text names the input without a resource
            // number.
            FileManagerMessage message = FileManagerMessage::aboutNode(FileManagerMessage::MissingPicture, node);
            message.fieldName = name;
            messages.push_back(message);
        }
        if (node.children.empty())
            continue;
        const std::unordered_set<std::uint64_t> held(made->children.begin(), made->children.end());
        for (const std::uint64_t child : node.children) {
            const State::Node* member = openedNode(child);
            // A child with no opened node is passed over: if the file holds that node, the outer
            // loop reports it as lost.
            if (!member || held.count(child) != 0)
                continue;
            FileManagerMessage message = FileManagerMessage::aboutNode(FileManagerMessage::GroupMemberLeftOut, *member);
            message.groupId = node.id;
            messages.push_back(message);
        }
    }

    QSet<LinkKey> made;
    made.reserve(int(opened.connections.size()));
    for (const State::Connection& link : opened.connections)
        made.insert(keyOf(link));
    for (const State::Connection& link : read.connections) {
        // A link with a lost node at either end is skipped, as that node's message already
        // accounts for it; what remains joins two opened nodes and is still absent.
        if (!openedNode(link.inputNodeId) || !openedNode(link.outputNodeId) || made.contains(keyOf(link)))
            continue;
        messages.push_back(FileManagerMessage::aboutConnection(FileManagerMessage::UnconnectableConnection, link));
    }
}
