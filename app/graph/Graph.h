#pragma once
// The live node graph the editor shows: every node at every group level in
// stacking order, the connections between their anchors with one line each
// in the scene, the ordered selection and the node ids. It answers the
// structural questions editing needs and reports every structural change to
// one GraphHandler. It renders nothing, makes no undo commands and knows no
// node types; group nodes are the only kind it treats specially.
// GUI thread only; nothing is locked.
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/snapshot/State.h"

class QGraphicsItem;
class QGraphicsScene;

namespace Vellora {
class Anchor;
class Node;
} // namespace Vellora

namespace NodeNetwork {

class GraphHandler;
class GroupNode;
class Tether;

class Graph : public QObject {
    Q_OBJECT

public:
    // One link from an output anchor to an input anchor. The tether belongs
    // to the connection and goes with it.
    struct Connection {
        Tether* tether = nullptr;
        Vellora::Node* inputNode = nullptr;
        // An input anchor of a field, or the inner anchor of one of a group
        // input node's output pass-through fields.
        Vellora::Anchor* inputAnchor = nullptr;
        Vellora::Node* outputNode = nullptr;
        // An output anchor of a field, or the inner anchor of one of a group
        // output node's input pass-through fields.
        Vellora::Anchor* outputAnchor = nullptr;
    };

    // Follows the scene's selection from now on; the scene is not owned.
    explicit Graph(QGraphicsScene* scene);
    ~Graph() override;

    // Handler. Null: no notifications. Saving parks the handler and silences
    // the graph; loading brings the parked handler back.
    void setGraphHandler(GraphHandler* handler);
    GraphHandler* graphHandler() const { return m_handler; }
    void saveGraphHandler();
    void loadGraphHandler();

    // Nodes. The graph adds a node to the scene and gives it the smallest
    // free id; it deletes nodes only in deleteNode and clear.
    void addNode(Vellora::Node* node);
    void deleteNode(Vellora::Node* node);
    // Deletes the nodes (a group with its children) as one edit: each is
    // offered to the handler, then the node list, the connections and the
    // selection change in one pass each.
    void deleteNodes(const std::vector<Vellora::Node*>& nodes);
    void deleteSelectedNodes();
    void clear();
    Vellora::Node* findNodeById(unsigned long id) const;
    std::vector<Vellora::Node*> findNodesById(const std::vector<unsigned long>& ids) const;
    unsigned long createUniqueNodeId() const;
    // Gives the node the id; another node holding it is renumbered, and then
    // the answer is false.
    bool setNodeId(Vellora::Node* node, unsigned long id);
    // Raises the node above its siblings.
    void restackNode(Vellora::Node* node);
    // Orders the node list and the drawing of siblings by the ids.
    void restackNodes(const std::vector<unsigned long>& ids);
    // Topmost first, group nodes included.
    std::vector<Vellora::Node*> nodesUnderPoint(const QPointF& scenePoint) const;
    QRectF nodesBoundingRect() const;
    // Where a snapshot places the node: its scene position, each coordinate
    // the nearest integer with halves upward.
    static QPoint savedPosition(const Vellora::Node* node);
    // True when a is b, or b feeds a directly or through links at a's level.
    bool isNodeADependency(const Vellora::Node* a, const Vellora::Node* b) const;
    const std::vector<Vellora::Node*>& nodes() const { return m_nodes; }

    // Selection, kept in the order in which nodes became selected; it always
    // lies within one group level.
    std::vector<Vellora::Node*> selectedNodes() const { return m_selectionOrder; }
    Vellora::Node* firstSelectedNode() const;
    std::vector<Vellora::Node*> selectedNodesInDescendingOrder() const;
    void selectNodes(const std::vector<Vellora::Node*>& nodes, bool notify);
    // The nodes of one level that the selection band touches.
    void selectNodes(const QPointF& start, const QRectF& band, bool notify);
    void deselectNodes(bool notify);
    // Replaces the selection without begin and end notifications; the nodes
    // of the first one's level are selected.
    void restoreSelectedNodes(const std::vector<Vellora::Node*>& nodes);

    // Connections.
    const std::vector<Connection>& connections() const { return m_connections; }
    // Adds the connection as given, without a handler call, at `place` in
    // the list (the end by default).
    void connectNodes(Vellora::Node* outputNode, Vellora::Anchor* outputAnchor, Vellora::Node* inputNode,
                      Vellora::Anchor* inputAnchor, std::size_t place = SIZE_MAX);
    // Chains the nodes from left to right through free anchors, leaving out
    // links that would close a cycle; true when one was made.
    bool connectNodes(std::vector<Vellora::Node*> nodes);
    bool connectSelectedNodes();
    // Removes every connection of the node; only its downstream nodes are reported.
    void disconnectNode(Vellora::Node* node);
    // Removes every connection touching the nodes; every one is reported.
    bool disconnectNodes(const std::vector<Vellora::Node*>& nodes);
    bool disconnectSelectedNodes();
    void disconnectAnchor(Vellora::Anchor* anchor);
    bool nodeAndAnchorConnectedToInputAnchor(const Vellora::Anchor* inputAnchor, Vellora::Node** outputNode,
                                             Vellora::Anchor** outputAnchor) const;
    void updateConnectionStatusForAnchor(Vellora::Anchor* anchor) const;
    // Makes the lines of the node's connections follow it.
    void updateConnectionTethersForNode(Vellora::Node* node);
    void updateConnectionParentItemForTether(Connection* connection);
    // The one connection whose line, shown at the node's own level, lies
    // under the node and does not touch it; null otherwise. Valid until the
    // connection list changes.
    Connection* connectionUnderNode(const Vellora::Node* node);
    // Splices the node into the connection through its first free anchors;
    // false, with nothing changed, when it cannot go in.
    bool insertNode(Vellora::Node* node, Connection* connection);
    // The anchors insertNode would choose: the first input anchor that is
    // free and visible, and the first free output anchor; null when none.
    Vellora::Anchor* firstFreeVisibleInputAnchor(const Vellora::Node* node) const;
    Vellora::Anchor* firstFreeOutputAnchor(const Vellora::Node* node) const;

    // For the connection drags of the director. The first connection into
    // the input anchor, null when none; valid until the list changes.
    Connection* connectionIntoAnchor(const Vellora::Anchor* inputAnchor);
    // Takes the connection out of the list and hands its line to the caller;
    // the anchors' connected flags follow. `place`, when given, receives
    // where in the list it was.
    Tether* takeConnection(const Connection* connection, std::size_t* place = nullptr);
    // Removes the connection and its line; the anchors' flags follow.
    void removeConnection(const Connection* connection);
    // Makes the connections those of `wanted` (lines ignored), in its order:
    // the links it leaves out go with their lines, the links it adds get
    // lines of their own, the rest keep theirs; the anchors' flags follow and
    // nothing is reported. `added` and `removed`, when given, receive the
    // links made and taken away (the latter without lines). One pass over
    // the list however many links change.
    void replaceConnections(const std::vector<Connection>& wanted, std::vector<Connection>* added,
                            std::vector<Connection>* removed);

    // Snapshots: the whole graph, or the selected nodes and the connections among them.
    State save() const;
    State saveSelectedNodes() const;
    // Sets the selection marks of a snapshot of this graph as save() would
    // set them now: for a snapshot taken before a change of the selection alone.
    void saveSelection(State& state) const;

    // Grouping (GraphGroups.cpp). Connections that cross a group's border
    // run through its pass-through fields.
    //
    // Cuts the nodes loose from the rest of the graph: the links to nodes
    // outside the list are removed and handed back as copies without lines
    // (either list may be null); returns the links among the nodes. Neither
    // reports nor updates connected flags.
    std::vector<Connection*> isolateNodes(const std::vector<Vellora::Node*>& nodes, std::vector<Connection>* incoming,
                                          std::vector<Connection>* outgoing);
    // Moves the top-level plain nodes among `nodes` into the group, routing
    // their border links through new pass-through fields; links that would
    // close a cycle through the group are dropped and reported.
    void groupNodes(GroupNode* group, const std::vector<Vellora::Node*>& nodes, bool notify);
    // A new group around the selected plain nodes, placed so that they keep
    // their places on screen.
    void groupSelectedNodes();
    // Takes children of one group out to the top level and joins their
    // border links to what the group's fields carried.
    void ungroupNodes(const std::vector<Vellora::Node*>& nodes, bool updateLines, bool notify);
    // Dissolves the selected groups, or takes the selected children out of theirs.
    void ungroupSelectedNodes();

public Q_SLOTS:
    // Keeps the selection order in step with the scene.
    void selectionChanged();
    // A click selected or deselected the node: it is raised, in the same
    // selection step.
    void selectedNode(Vellora::Node* node);
    void deselectedNode(Vellora::Node* node);

private:
    // Holds an edit of many nodes together (edits nest): the scene's
    // selection changes inside it are followed once, when the outermost
    // closes, so that an edit of N nodes walks the graph once, not N times.
    class Batch;

    // Takes every child out of the groups, each border link joined to what
    // the group's field carried, with one pass over the connections for all
    // of them; the emptied groups are the caller's to delete.
    void dissolveGroups(const std::vector<GroupNode*>& groups);

    bool containsNode(const Vellora::Node* node) const;
    bool anchorHasConnection(const Vellora::Anchor* anchor) const;
    // Every anchor some connection ends at, for setting many flags at once.
    std::unordered_set<const Vellora::Anchor*> connectedAnchors() const;
    // Takes a connection's line out of the scene and deletes it (null is none).
    static void deleteLine(Tether* line);
    // The same for many lines, in the order the scene removes fastest.
    static void deleteLines(std::vector<Tether*> lines);
    // Removes the connection at `index` and its line; recomputes its
    // anchors' flags unless told otherwise.
    void removeConnectionAt(std::size_t index, bool updateFlags = true);
    // Removes every connection that `node` touches; reports each whose input
    // node is not `quietInput` (pass null to report all). True when one was removed.
    bool removeConnectionsOf(const Vellora::Node* node, const Vellora::Node* quietInput);
    // Removes, in one pass, every connection touching one of the nodes, with
    // its line, and sets the flags of its anchors; reports each whose input
    // node is not among `quietInputs`. True when one was removed.
    bool removeConnectionsOf(const std::unordered_set<const Vellora::Node*>& nodes,
                             const std::unordered_set<const Vellora::Node*>& quietInputs);
    void reportFirstSelectedChange(Vellora::Node* before);
    // selectNodes, taking `levelWhenEmpty` as the level while nothing is selected.
    void selectNodesAtLevel(const std::vector<Vellora::Node*>& nodes, bool notify,
                            const Vellora::Node* levelWhenEmpty);
    // Deselects, without notifications, the selected nodes outside `level`.
    void deselectOutsideLevel(const Vellora::Node* level);
    // Makes the position lists of connections again if the list changed.
    void indexConnections() const;
    // Whether every node and line of the graph is in the scene, at its top
    // level or inside a node of the graph.
    bool sceneHoldsGraphWhole() const;
    // The scene's top-level items that are neither nodes nor lines of the graph.
    std::vector<QGraphicsItem*> otherTopLevelItems() const;
    // Deletes every graphics widget inside the nodes (the proxies of their
    // live controls, with the proxies of the windows those opened), their
    // child nodes aside. Done before a node leaves the scene: the scene does
    // not take a widget that leaves with a plain item above it out of its
    // chain of tab focus, and would reach it there once it is deleted.
    static void deleteWidgetsInNodes(const std::vector<Vellora::Node*>& nodes);
    // clear() when the scene lost some of the graph: each node and line
    // deleted on its own, the lists emptied.
    void deleteNodesAndLines();

    // Gives `node` the id, keeping the index of ids in use.
    void assignId(Vellora::Node* node, unsigned long id);
    void useId(Vellora::Node* node, unsigned long id);
    void releaseId(unsigned long id);
    // The smallest id no node holds, other than `except` when given.
    unsigned long freeId(const unsigned long* except) const;

    std::vector<Vellora::Node*> m_nodes;
    // The members of m_nodes, and which of them holds each id (ids are
    // unique in a graph, and only the graph changes them): membership, lookups
    // by id and free ids are answered without a walk over the nodes. Every id
    // below m_freeMark is in use but those in m_freeBelow.
    std::unordered_set<const Vellora::Node*> m_nodeMembers;
    std::unordered_map<unsigned long, Vellora::Node*> m_nodesById;
    mutable unsigned long m_freeMark = 0;
    mutable std::set<unsigned long> m_freeBelow;
    std::vector<Connection> m_connections;
    // The positions in m_connections of the connections reaching each node,
    // made again when asked for after the list changed. A connection edited
    // in place keeps its two nodes.
    // The same for the first connection into each input anchor; a drag may
    // move an input end in place, so a found position is checked.
    mutable std::unordered_map<const Vellora::Node*, std::vector<std::size_t>> m_connectionsByNode;
    mutable std::unordered_map<const Vellora::Anchor*, std::size_t> m_connectionIntoAnchor;
    mutable bool m_connectionsByNodeValid = false;
    QGraphicsScene* m_scene = nullptr;
    GraphHandler* m_handler = nullptr;
    GraphHandler* m_parkedHandler = nullptr;
    // Parking does not nest: a second save keeps what the first one parked.
    bool m_handlerParked = false;
    // Set while clear() runs: selection changes are not followed.
    bool m_pauseBookkeeping = false;
    // Open batches, and whether the scene's selection changed in them.
    int m_batchDepth = 0;
    bool m_selectionStale = false;
    std::vector<Vellora::Node*> m_selectionOrder;
    // The members of m_selectionOrder, to append new ones without a search.
    std::unordered_set<const Vellora::Node*> m_selectionMembers;
};

} // namespace NodeNetwork
