#pragma once
// What the graph reports of its structural edits. The graph director
// implements it and turns the reports into renders, undo snapshots and preview
// updates. The begin and end calls of one operation always come in pairs
// around its whole effect.
#include <QPointF>

namespace Vellora {
class Anchor;
class Node;
} // namespace Vellora

namespace NodeNetwork {

class GraphHandler {
public:
    virtual ~GraphHandler() = default;

    // Grouping hands over a new group node; on return it must be in the graph.
    virtual void addNode(Vellora::Node* node, const QPointF* scenePos) = 0;
    // Asked before a node is deleted; false keeps it.
    virtual bool aboutToDeleteNode(Vellora::Node* node) = 0;
    virtual void beginDeleteNodes() = 0;
    virtual void endDeleteNodes() = 0;
    // The graph chose and connected this input anchor itself; the connection exists.
    virtual void connectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* anchor) = 0;
    // A connection into this anchor is gone.
    virtual void disconnectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* anchor) = 0;
    virtual void beginConnectSelectedNodes() = 0;
    virtual void endConnectSelectedNodes() = 0;
    virtual void beginDisconnectSelectedNodes() = 0;
    virtual void endDisconnectSelectedNodes() = 0;
    // A node was spliced into a connection, both new connections exist.
    virtual void insertedNode(Vellora::Node* upstreamNode, Vellora::Anchor* upstreamOutputAnchor,
                              Vellora::Node* insertedNode, Vellora::Anchor* insertedInputAnchor,
                              Vellora::Anchor* insertedOutputAnchor, Vellora::Node* downstreamNode,
                              Vellora::Anchor* downstreamInputAnchor) = 0;
    virtual void beginGroupNodes() = 0;
    virtual void endGroupNodes() = 0;
    virtual void beginUngroupNodes() = 0;
    virtual void endUngroupNodes() = 0;
    virtual void beginSelectNodes() = 0;
    virtual void endSelectNodes() = 0;
    // An operation ended with another first selected node; null: nothing selected.
    virtual void changedFirstSelectedNode(Vellora::Node* node) = 0;
};

} // namespace NodeNetwork
