#pragma once
// Turns what the user does with the mouse and keyboard in the graph scene
// into edits of the graph model: dragging a new connection out of an anchor
// or an existing one off an input, snapping its loose end to the nearest
// suitable anchor, reconnecting, swapping and deleting connections on
// release, moving nodes with their lines, dropping a node into the
// connection under it or a selection into the expanded group under the
// cursor, taking nodes out of their group with Control+Alt, and one opacity
// for all nodes and lines.
//
// It is the graph's handler. Every completed edit is reported through a
// virtual hook that does nothing here: the application's director derives
// from this class and turns the reports into renders and undo commands. The
// drag state is readable, so that undo can wait while a drag is under way.
// GUI thread only.
#include <QObject>
#include <QPointer>
#include <QPointF>
#include <QRectF>

#include <vector>

#include "app/graph/Graph.h"
#include "app/graph/GraphHandler.h"
#include "app/graph/LinkReach.h"
#include "app/snapshot/State.h"
#include "core/nodes/Anchor.h"

class QGraphicsScene;
class QGraphicsSceneMouseEvent;

namespace Vellora {
class Node;
} // namespace Vellora

namespace NodeNetwork {

class GroupNode;

class GraphDirector : public QObject, public GraphHandler {
    Q_OBJECT

public:
    // Installs itself as the graph's handler; the scene becomes its parent.
    GraphDirector(QGraphicsScene* scene, Graph* graph);
    ~GraphDirector() override;

    // Hooks, in this order. The graph model calls the handler's ones around
    // its edits; the others are the director's own reports.
    //
    // Adds the node to the graph, wires its signals to the director and
    // places it: at `scenePos`, or at the centre of the first view's visible
    // area; the common opacity follows.
    void addNode(Vellora::Node* node, const QPointF* scenePos) override;
    virtual State save() const;

public Q_SLOTS:
    // Clears the graph; a connection being dragged goes with its line, and
    // a node drag is forgotten.
    virtual void clear();
    virtual void nodeEditedEvent(Vellora::Node* node);
    virtual void beginNodeFieldsMadeUnavailable();
    // The anchor loses its connections.
    virtual void nodeFieldMadeUnavailable(Vellora::Node* node, Vellora::Anchor* anchor);
    virtual void endNodeFieldsMadeUnavailable();

public:
    bool aboutToDeleteNode(Vellora::Node* node) override;
    void beginDeleteNodes() override;
    void endDeleteNodes() override;
    void connectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* anchor) override;
    void disconnectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* anchor) override;
    void beginConnectSelectedNodes() override;
    void endConnectSelectedNodes() override;
    void beginDisconnectSelectedNodes() override;
    void endDisconnectSelectedNodes() override;
    void insertedNode(Vellora::Node* upstreamNode, Vellora::Anchor* upstreamOutputAnchor, Vellora::Node* insertedNode,
                      Vellora::Anchor* insertedInputAnchor, Vellora::Anchor* insertedOutputAnchor,
                      Vellora::Node* downstreamNode, Vellora::Anchor* downstreamInputAnchor) override;
    void beginGroupNodes() override;
    void endGroupNodes() override;
    void beginUngroupNodes() override;
    void endUngroupNodes() override;
    void beginSelectNodes() override;
    void endSelectNodes() override;
    void changedFirstSelectedNode(Vellora::Node* node) override;
    // A picked-up connection was dropped on another free input of its node.
    virtual void movedNodeAnchorConnection(Vellora::Node* node, Vellora::Anchor* fromAnchor, Vellora::Anchor* toAnchor);
    // ... on an occupied one: the two connections traded inputs.
    virtual void swappedNodeAnchorConnections(Vellora::Node* node, Vellora::Anchor* fromAnchor,
                                              Vellora::Anchor* toAnchor);
    // A node move that changed no structure.
    virtual void nodeMovedEvent(Vellora::Node* node);
    virtual void connectedSelectedNodes();
    virtual void disconnectedSelectedNodes();
    virtual void expandedNode(Vellora::Node* node, bool expanded);
    // The user renamed a group or one of its fields, or moved a field.
    virtual void editedGroup(Vellora::Node* node);

    // Forwarded to the graph model.
    std::vector<Vellora::Node*> nodesUnderPoint(const QPointF& scenePoint) const;
    void selectNodes(const QPointF& start, const QRectF& band, bool notify);

    // Keeps the selection (muting the graph's handler first, if asked), and
    // brings it back (restoring the handler, if asked).
    void saveSelection(bool muteHandler);
    void loadSelection(bool restoreHandler);

    // Looks for the anchor the dragged connection's loose end snaps to near
    // `scenePoint`; true when one is within 30 scene units.
    bool snapMovingConnectionToAnchor(const QPoint& scenePoint);
    // The last expanded group whose content lies under the mouse.
    GroupNode* groupNodeUnderCursor() const;
    // The selection into the group under the cursor; true when it went in.
    bool tryAddingSelectedNodesToGroup();
    void clearConnectionInteractingIndicators();
    void clearGroupNodeAddIndicators();

    // The drag state: the node being moved, and the connection being dragged
    // (its loose end null while nothing is snapped).
    Vellora::Node* movingNode() const { return m_movingNode; }
    const Graph::Connection* movingConnection() const { return m_movingConnection; }
    bool isDragging() const { return m_movingNode || m_movingConnection; }
    qreal opacity() const { return m_opacity; }
    QGraphicsScene* scene() const { return m_scene; }
    Graph* graph() const { return m_graph; }

public Q_SLOTS:
    // 1.0 removes every opacity effect; anything else gives every node and
    // line an effect of its own, nodes added later included.
    void setOpacity(qreal opacity);
    void deselectNodes();
    void connectSelectedNodes();
    void disconnectSelectedNodes();
    void groupSelectedNodes();
    void ungroupSelectedNodes();
    // The ungroup modifiers changed: the drag's indicators follow at once.
    void updateMovingNode();
    // Not while a node or a connection is being dragged.
    void deleteSelectedNodes();
    void nodeMoved(Vellora::Node* node, bool movedByUser);
    void nodeMoveComplete(Vellora::Node* node);
    void nodeFieldAnchorPressEvent(Vellora::Node* node, Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void nodeFieldAnchorReleaseEvent(Vellora::Node* node, Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void nodeFieldAnchorMoveEvent(Vellora::Node* node, Vellora::Anchor* anchor, QGraphicsSceneMouseEvent* event);
    void nodeExpanded(Vellora::Node* node, bool expanded);

private:
    // The dragged line and record go; the drag fields are cleared.
    void endConnectionDrag();
    bool hasFreeAnchorsForInsert(const Vellora::Node* node) const;

    QGraphicsScene* m_scene;
    QPointer<Graph> m_graph;
    // Guarded: a node deleted mid-drag must not be moved by a later key.
    QPointer<Vellora::Node> m_movingNode;
    Graph::Connection* m_movingConnection = nullptr;
    Vellora::Node* m_detachedNode = nullptr;
    Vellora::Anchor* m_detachedAnchor = nullptr;
    // Where the picked-up connection stood in the list: dropped back, it
    // returns there, and the saved graph keeps its bytes.
    std::size_t m_detachedPlace = SIZE_MAX;
    Vellora::Anchor::IODirection m_fixedDirection = Vellora::Anchor::Input;
    std::vector<Vellora::Node*> m_savedSelection;
    qreal m_opacity = 1.0;
    // Whether an indicator may be on: the clearing functions, called on every
    // move of a node, walk the graph only then, so building a graph node by
    // node stays linear.
    bool m_groupIndicatorShown = false;
    bool m_connectionIndicatorsShown = false;
    // Where data flows from the dragged connection's fixed end, worked out
    // once per drag for the snap's loop tests.
    LinkReach m_dragReach;
};

} // namespace NodeNetwork
