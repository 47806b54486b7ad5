#pragma once
// The value snapshot of a whole node graph: every node with its values and
// editor placement, every connection, the two preview node ids and the two
// view rectangles. It is the form in which a graph leaves the live editor for
// the render engine, the undo commands, project files, copy and paste, export
// and printing. Nothing in it points into the live graph: records refer to
// each other by node id. Copies are cheap until one side changes, because the
// texts and hashes inside are implicitly shared.
#include <QMetaType>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

#include "core/plugin/RunInterface.h"

namespace NodeNetwork {

// One node of a snapshot, known as State::Node. It stands outside State so
// that the plug-in records of the core library can name it (a node
// compatibility check receives one) without seeing this header.
// The node's run record comes first, so that a pointer to the record is a
// pointer to its Vellora::NodeData; the rest is the editor's placement and
// the data only group nodes carry.
struct StateNode : Vellora::NodeData {
    // One pass-through row of a group.
    struct GroupField {
        // A decimal number unique across both sides of its group; the
        // field name connections use at the group's end.
        QString name;
        QString displayName;
        // The row within its side, from 0.
        std::int32_t index = 0;

        bool operator==(const GroupField& other) const
        {
            return name == other.name && displayName == other.displayName && index == other.index;
        }
    };

    // Scene position, each coordinate rounded to the nearest integer.
    QPoint position;
    // How far from the origin a node may lie on either axis: the reach of the
    // graph view. Stored graphs are read into it, so placing nodes never
    // overflows.
    static constexpr int PositionReach = 100000;
    // The place in the graph's ordered selection (0: the first selected
    // node); -1 when not selected.
    std::int32_t selectionOrder = -1;
    // Group nodes only: direct children in the group's order.
    std::vector<std::uint64_t> children;
    std::vector<GroupField> inputGroupFields;
    std::vector<GroupField> outputGroupFields;
    QString header;
    bool expanded = false;
};

struct State {
    using Node = StateNode;

    struct Connection {
        std::uint64_t inputNodeId = 0;
        QString inputFieldName;
        std::uint64_t outputNodeId = 0;
        QString outputFieldName;

        bool operator==(const Connection& other) const
        {
            return inputNodeId == other.inputNodeId && inputFieldName == other.inputFieldName
                && outputNodeId == other.outputNodeId && outputFieldName == other.outputFieldName;
        }
        bool operator!=(const Connection& other) const { return !(*this == other); }
    };

    // In the graph's node-list order; groups and their children in one flat list.
    std::vector<Node> nodes;
    std::vector<Connection> connections;
    // Filled only by the application's director; 0 otherwise.
    std::uint64_t primaryNodeId = 0;
    std::uint64_t secondaryNodeId = 0;
    // Filled by the views; null otherwise.
    QRectF graphView;
    QRectF canvasView;

    // The first record with the id, or null. Valid until `nodes` changes.
    Node* getNodeById(unsigned long id);
    const Node* getNodeById(unsigned long id) const;
    Vellora::NodeData* getNodeDataById(unsigned long id);
    const Vellora::NodeData* getNodeDataById(unsigned long id) const;

    // Every id in list order.
    std::vector<std::uint64_t> getNodeIds() const;
    // The ids of selected records, first selected first; of two records with
    // the same order the later one comes first.
    std::vector<std::uint64_t> getSelectedNodeIds() const;

    // The fixed estimate the undo limit counts: 128 for the snapshot, 136 per
    // node record, 32 per connection, 24 per group field and 48 per value.
    std::uint64_t memoryCount() const;

    // Flattens the snapshot for rendering, in place: every link through a
    // group's pass-through field is joined into a direct link between the
    // nodes on both sides, then every connection still touching a "group"
    // record and the group records themselves are removed. Everything else
    // keeps its order and values. Ends on any snapshot, also one with nested,
    // self-listing or dangling groups.
    void applyGroups();
};

} // namespace NodeNetwork

Q_DECLARE_METATYPE(NodeNetwork::State)
