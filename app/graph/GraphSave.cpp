// Turning the live graph into a snapshot.
#include <QGraphicsScene>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "app/graph/Graph.h"
#include "app/graph/GroupNode.h"
#include "core/nodes/Node.h"

using Vellora::Node;

namespace NodeNetwork {

namespace {

// The nearest integer, halves upward (2.5 gives 3, -2.5 gives -2), held
// inside the int range.
int roundHalfUp(double value)
{
    // NaN is the one value that differs from itself. It would fail both range tests below and
    // reach the cast, where converting it to int is undefined.
    if (!(value == value))
        return 0;
    const double rounded = std::floor(value + 0.5);
    // The limits are compared as doubles before the cast, because casting a double outside the int
    // range is undefined. Infinities end here too: a coordinate of 1e12 is saved as the largest
    // int.
    if (rounded <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (rounded >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(rounded);
}

// The name of the field that owns an input anchor. A link from a child into
// its group ends at an output field's inner anchor, named by the group.
QString inputFieldName(const Node* node, Vellora::Anchor* anchor, const Node* source)
{
    // A group has two faces, and the node at the other end of the link tells which one is meant.
    // If that node is a child of this group, the anchor is an inner one and the group must name
    // it; a link from outside falls through to the ordinary field lookup.
    if (source->groupNode() == node) {
        if (const auto* group = qobject_cast<const GroupNode*>(node))
            return group->internalInputNameOfFieldByAnchor(anchor);
    }
    // The sign is tested before the cast, since -1 turned into an unsigned long would be a huge
    // index. An anchor that no field owns gives an empty name.
    const int index = node->inputIndexOfFieldByAnchor(anchor);
    return index < 0 ? QString() : node->inputNameOfFieldByIndex(static_cast<unsigned long>(index));
}

// Likewise for output anchors: a group feeds its children from its input
// fields' inner anchors.
QString outputFieldName(const Node* node, Vellora::Anchor* anchor, const Node* reader)
{
    if (reader->groupNode() == node) {
        if (const auto* group = qobject_cast<const GroupNode*>(node))
            return group->internalOutputNameOfFieldByAnchor(anchor);
    }
    const int index = node->outputIndexOfFieldByAnchor(anchor);
    return index < 0 ? QString() : node->outputNameOfFieldByIndex(static_cast<unsigned long>(index));
}

} // namespace

// Positions are saved in scene coordinates, whether or not the node sits in a group. A child's own
// position is relative to its group, so with an unscaled group at (100, 50) a child at (10.5, 20)
// maps to (110.5, 70) and is saved as (111, 70).
QPoint Graph::savedPosition(const Node* node)
{
    const QPointF position = node->isInGroupNode() ? node->groupNode()->mapToScene(node->pos()) : node->pos();
    return QPoint(roundHalfUp(position.x()), roundHalfUp(position.y()));
}

// Records follow the order of m_nodes and m_connections, so the snapshot keeps the order of both
// lists.
State Graph::save() const
{
    State state;
    state.nodes.reserve(m_nodes.size());
    state.connections.reserve(m_connections.size());
    // Looked up once per node: a search of the selection for each selected
    // node would take time with the square of a large selection.
    std::unordered_map<const Node*, std::int32_t> selectionOrder;
    selectionOrder.reserve(m_selectionOrder.size());
    for (std::size_t i = 0; i < m_selectionOrder.size(); ++i)
        selectionOrder.emplace(m_selectionOrder[i], std::int32_t(i));

    for (Node* node : m_nodes) {
        State::Node record;
        record.id = node->id();
        record.type = node->name();
        record.position = savedPosition(node);
        // A node needs both the selected flag and a place in m_selectionOrder to get a number. The
        // number is its index in that list, so gaps can occur: with A, B, C listed and B no longer
        // selected, A gets 0 and C gets 2.
        if (node->isSelected()) {
            const auto found = selectionOrder.find(node);
            if (found != selectionOrder.end())
                record.selectionOrder = found->second;
        }
        const unsigned long inputCount = node->inputFieldCount();
        record.inputs.reserve(int(inputCount));
        for (unsigned long i = 0; i < inputCount; ++i)
            record.inputs.insert(node->inputNameOfFieldByIndex(i), node->inputValue(int(i)));

        // Pass-through rows are read through the node's own row lookups.
        if (node->isGroupNode()) {
            if (const auto* group = qobject_cast<const GroupNode*>(node)) {
                record.children.reserve(group->childNodesSize());
                for (auto child = group->childNodesBegin(); child != group->childNodesEnd(); ++child)
                    record.children.push_back((*child)->id());
                record.header = group->displayHeaderText();
                record.expanded = group->isExpanded();
            }
            // Each row carries its index beside its names, so the row order can be read from the
            // record itself.
            for (unsigned long i = 0; i < inputCount; ++i)
                record.inputGroupFields.push_back(
                    {node->inputNameOfFieldByIndex(i), node->inputDisplayNameOfFieldByIndex(i), std::int32_t(i)});
            const unsigned long outputCount = node->outputFieldCount();
            for (unsigned long j = 0; j < outputCount; ++j) {
                record.outputs.insert(node->outputNameOfFieldByIndex(j), QVariant(QString()));
                record.outputGroupFields.push_back(
                    {node->outputNameOfFieldByIndex(j), node->outputDisplayNameOfFieldByIndex(j), std::int32_t(j)});
            }
        }
        state.nodes.push_back(std::move(record));
    }

    // Links are stored as node ids and field names, not pointers, so the snapshot does not depend
    // on the live objects. Each name lookup also gets the node at the opposite end, which it needs
    // to tell a group's inner anchors from its outer ones.
    for (const Connection& connection : m_connections) {
        State::Connection record;
        record.inputNodeId = connection.inputNode->id();
        record.inputFieldName = inputFieldName(connection.inputNode, connection.inputAnchor, connection.outputNode);
        record.outputNodeId = connection.outputNode->id();
        record.outputFieldName = outputFieldName(connection.outputNode, connection.outputAnchor, connection.inputNode);
        state.connections.push_back(std::move(record));
    }
    return state;
}

// Rewrites just the selection numbers of an existing snapshot, leaving its nodes, values and links
// as they were. Matching goes by id because records hold no node pointers; a record whose node is
// not selected now is reset to -1, and selected nodes without a record are passed over.
void Graph::saveSelection(State& state) const
{
    std::unordered_map<std::uint64_t, std::int32_t> selectionOrder;
    selectionOrder.reserve(m_selectionOrder.size());
    for (std::size_t i = 0; i < m_selectionOrder.size(); ++i)
        if (m_selectionOrder[i]->isSelected())
            selectionOrder.emplace(m_selectionOrder[i]->id(), std::int32_t(i));
    for (State::Node& record : state.nodes) {
        const auto found = selectionOrder.find(record.id);
        record.selectionOrder = found == selectionOrder.end() ? -1 : found->second;
    }
}

// Takes a full snapshot and then filters it, so the kept records are built exactly as in save and
// keep their relative order and selection numbers.
State Graph::saveSelectedNodes() const
{
    State state = save();
    std::unordered_set<std::uint64_t> selectedIds;
    for (const Node* node : m_selectionOrder)
        selectedIds.insert(node->id());
    auto& nodes = state.nodes;
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&](const State::Node& record) { return !selectedIds.count(record.id); }),
                nodes.end());
    auto& connections = state.connections;
    // A link stays only if both its ends were kept. With A to B to C and just A and B selected, A
    // to B survives and B to C is dropped, so no link names a node absent from the result.
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [&](const State::Connection& record) {
                                         return !selectedIds.count(record.inputNodeId)
                                             || !selectedIds.count(record.outputNodeId);
                                     }),
                      connections.end());
    return state;
}

} // namespace NodeNetwork
