/*
 * Turns mouse drags on nodes and anchors into edits of one Graph and passes editor commands on to
 * it. The constructor registers the object as the graph's handler, and addNode connects a node's
 * signals, so reports and gestures both arrive here. A link drag lives in m_movingConnection,
 * outside the graph's list: the press fills the fixed end, moves snap or free the loose one, and
 * the release gives the result to the graph before endConnectionDrag frees the record and its
 * line. A node drag runs through nodeMoved, which refreshes lines and highlights, and ends in
 * nodeMoveComplete, which tries grouping, ungrouping and splicing in that order before reporting a
 * plain move.
 */
#include "app/graph/GraphDirector.h"

#include <QCursor>
#include <QGraphicsOpacityEffect>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>

#include <algorithm>
#include <cmath>

#include "app/graph/GraphicsScene.h"
#include "app/graph/GroupNode.h"
#include "app/graph/Tether.h"
#include "core/nodes/Node.h"
#include "core/nodes/PreviewNode.h"

using Vellora::Anchor;
using Vellora::Node;

namespace NodeNetwork {

namespace {

// How close the loose end must come to an anchor to snap, in scene units.
constexpr float SnapDistance = 30.0f;

// Null for a null or plain node; the isGroupNode test comes first, so plain nodes skip the cast.
GroupNode* asGroup(Node* node)
{
    return node && node->isGroupNode() ? qobject_cast<GroupNode*>(node) : nullptr;
}

// When a scene has several views, the first one alone supplies the viewport centre and the cursor
// mapping. Null without a scene or a view.
QGraphicsView* firstView(const QGraphicsScene* scene)
{
    return scene && !scene->views().isEmpty() ? scene->views().first() : nullptr;
}

// Accepts null because the loose end of a dragged connection has no anchor until it snaps.
void setInteracting(Anchor* anchor, bool interacting)
{
    if (anchor)
        anchor->setInteracting(interacting);
}

// Preview nodes alone are told; for another kind of node, or null, the cast yields null and
// nothing happens.
void tellConnected(Node* node, const Anchor* anchor, const QString& otherDisplayName)
{
    if (auto* preview = qobject_cast<Vellora::PreviewNode*>(node))
        preview->anchorHasBeenConnected(anchor, otherDisplayName);
}

} // namespace

// The scene becomes the QObject parent, so the director is deleted with it at the latest.
GraphDirector::GraphDirector(QGraphicsScene* scene, Graph* graph)
    : QObject(scene)
    , m_scene(scene)
    , m_graph(graph)
{
    if (m_graph)
        m_graph->setGraphHandler(this);
}

GraphDirector::~GraphDirector()
{
    // The dragged line belongs to the scene by now, which deletes it.
    delete m_movingConnection;
    // Another handler may have been registered since the constructor ran; that one must stay in
    // place.
    if (m_graph && m_graph->graphHandler() == this)
        m_graph->setGraphHandler(nullptr);
}

// --- Hooks -------------------------------------------------------------------

void GraphDirector::addNode(Node* node, const QPointF* scenePos)
{
    if (!node || !m_graph)
        return;
    // The graph takes the node before the connections below exist, so signals sent while it is
    // being added do not reach the director.
    m_graph->addNode(node);
    connect(node, &Node::moved, this, &GraphDirector::nodeMoved);
    connect(node, &Node::moveComplete, this, &GraphDirector::nodeMoveComplete);
    connect(node, &Node::updated, this, &GraphDirector::nodeEditedEvent);
    connect(node, &Node::beginFieldsMadeUnavailable, this, &GraphDirector::beginNodeFieldsMadeUnavailable);
    connect(node, &Node::fieldMadeUnavailable, this, &GraphDirector::nodeFieldMadeUnavailable);
    connect(node, &Node::endFieldsMadeUnavailable, this, &GraphDirector::endNodeFieldsMadeUnavailable);
    connect(node, &Node::fieldAnchorPressEvent, this, &GraphDirector::nodeFieldAnchorPressEvent);
    connect(node, &Node::fieldAnchorReleaseEvent, this, &GraphDirector::nodeFieldAnchorReleaseEvent);
    connect(node, &Node::fieldAnchorMoveEvent, this, &GraphDirector::nodeFieldAnchorMoveEvent);
    // Expansion and edit signals exist on group nodes alone, so these two connections need the
    // cast pointer.
    if (GroupNode* group = asGroup(node)) {
        connect(group, &GroupNode::groupExpanded, this, &GraphDirector::nodeExpanded);
        connect(group, &GroupNode::edited, this, &GraphDirector::editedGroup);
    }

    if (scenePos) {
        // Positioning comes after the connections, so a moved signal sent from here would already
        // reach nodeMoved.
        node->setPos(*scenePos);
    } else if (QGraphicsView* view = firstView(m_scene)) {
        // Puts the node's origin at the middle of what the view shows: with scene x from 100 to
        // 900 and y from 0 to 600 visible, that is (500, 300). Without a position and without a
        // view the node stays where it is.
        node->setPos(view->mapToScene(view->viewport()->rect()).boundingRect().center());
    }
    // Full opacity means no effect on any item: only the new node can differ,
    // and a graph built node by node stays linear.
    if (m_opacity == 1.0)
        node->setGraphicsEffect(nullptr);
    else
        setOpacity(m_opacity);
}

State GraphDirector::save() const
{
    return m_graph ? m_graph->save() : State();
}

void GraphDirector::clear()
{
    // The dragged line and record are the director's, not the graph's.
    endConnectionDrag();
    // The graph's clear deletes the nodes, and updateMovingNode would use a pointer kept here. For
    // the same reason the link drag is ended first: ending it touches anchors that go with their
    // nodes.
    m_movingNode = nullptr;
    if (m_graph)
        m_graph->clear();
}

void GraphDirector::nodeEditedEvent(Node*) {}

void GraphDirector::beginNodeFieldsMadeUnavailable() {}

// A field that becomes unavailable loses the connections at its anchor; the node argument is not
// needed, as the anchor identifies them.
void GraphDirector::nodeFieldMadeUnavailable(Node*, Anchor* anchor)
{
    if (m_graph)
        m_graph->disconnectAnchor(anchor);
}

void GraphDirector::endNodeFieldsMadeUnavailable() {}

bool GraphDirector::aboutToDeleteNode(Node*)
{
    return true;
}

void GraphDirector::beginDeleteNodes() {}
void GraphDirector::endDeleteNodes() {}
// The director calls this hook and some of its neighbours itself at the end of a gesture. During a
// release they run after the graph has changed but before endConnectionDrag, so the drag record
// still exists then.
void GraphDirector::connectedNodeAnchor(Node*, Anchor*) {}
void GraphDirector::disconnectedNodeAnchor(Node*, Anchor*) {}
void GraphDirector::beginConnectSelectedNodes() {}
void GraphDirector::endConnectSelectedNodes() {}
void GraphDirector::beginDisconnectSelectedNodes() {}
void GraphDirector::endDisconnectSelectedNodes() {}
void GraphDirector::insertedNode(Node*, Anchor*, Node*, Anchor*, Anchor*, Node*, Anchor*) {}
void GraphDirector::beginGroupNodes() {}
void GraphDirector::endGroupNodes() {}
void GraphDirector::beginUngroupNodes() {}
void GraphDirector::endUngroupNodes() {}
void GraphDirector::beginSelectNodes() {}
void GraphDirector::endSelectNodes() {}
void GraphDirector::changedFirstSelectedNode(Node*) {}
void GraphDirector::movedNodeAnchorConnection(Node*, Anchor*, Anchor*) {}
void GraphDirector::swappedNodeAnchorConnections(Node*, Anchor*, Anchor*) {}
void GraphDirector::nodeMovedEvent(Node*) {}
void GraphDirector::connectedSelectedNodes() {}
void GraphDirector::disconnectedSelectedNodes() {}
void GraphDirector::expandedNode(Node*, bool) {}

void GraphDirector::editedGroup(Node*) {}

// --- Forwarded and mechanical --------------------------------------------------

std::vector<Node*> GraphDirector::nodesUnderPoint(const QPointF& scenePoint) const
{
    return m_graph ? m_graph->nodesUnderPoint(scenePoint) : std::vector<Node*>();
}

void GraphDirector::selectNodes(const QPointF& start, const QRectF& band, bool notify)
{
    if (m_graph)
        m_graph->selectNodes(start, band, notify);
}

// Keeps one selection as plain node pointers; a second call overwrites it. A muted handler stays
// parked until the graph is told to load it again, so a call with muteHandler needs a matching
// loadSelection with restoreHandler.
void GraphDirector::saveSelection(bool muteHandler)
{
    if (!m_graph)
        return;
    if (muteHandler)
        m_graph->saveGraphHandler();
    m_savedSelection = m_graph->selectedNodes();
}

// A selection lies within one group level, so the current one is emptied before nodes of a
// possibly different level are selected. A parked handler returns after both steps and hears of
// neither.
void GraphDirector::loadSelection(bool restoreHandler)
{
    if (!m_graph)
        return;
    m_graph->deselectNodes(false);
    m_graph->selectNodes(m_savedSelection, false);
    if (restoreHandler)
        m_graph->loadGraphHandler();
}

// Sets the opacity of the nodes and lines now in the graph and remembers it for addNode. An
// opacity of 1.0 is expressed by having no effect at all, which spares the cost of rendering
// through one. Indirect painting follows the value: on for 0.5, off for 0.0 and 1.0.
void GraphDirector::setOpacity(qreal opacity)
{
    if (m_graph) {
        std::vector<QGraphicsItem*> items(m_graph->nodes().begin(), m_graph->nodes().end());
        for (const Graph::Connection& connection : m_graph->connections())
            items.push_back(connection.tether);
        for (QGraphicsItem* item : items) {
            if (opacity == 1.0) {
                item->setGraphicsEffect(nullptr);
            } else {
                // Qt lets an effect serve a single item, which then owns it, so one object cannot
                // be shared across the loop. Setting a new effect deletes the item's previous one.
                auto* effect = new QGraphicsOpacityEffect;
                effect->setOpacity(opacity);
                item->setGraphicsEffect(effect);
            }
        }
    }
    m_opacity = opacity;
    // Translucent items paint one by one.
    if (QGraphicsView* view = firstView(m_scene))
        view->setOptimizationFlag(QGraphicsView::IndirectPainting, !(opacity == 0.0 || opacity == 1.0));
}

void GraphDirector::deselectNodes()
{
    if (m_graph)
        m_graph->deselectNodes(true);
}

// When the graph made no link, neither the hook nor the repaint follows.
void GraphDirector::connectSelectedNodes()
{
    if (!m_graph || !m_graph->connectSelectedNodes())
        return;
    connectedSelectedNodes();
    if (m_scene) {
        for (QGraphicsView* view : m_scene->views())
            view->viewport()->update();
    }
}

// The hook runs only if a connection was really removed.
void GraphDirector::disconnectSelectedNodes()
{
    if (m_graph && m_graph->disconnectSelectedNodes())
        disconnectedSelectedNodes();
}

void GraphDirector::groupSelectedNodes()
{
    if (m_graph)
        m_graph->groupSelectedNodes();
}

void GraphDirector::ungroupSelectedNodes()
{
    if (m_graph)
        m_graph->ungroupSelectedNodes();
}

// Replays the current drag step without a mouse move, so that the indicators can follow a change
// of the modifier keys. Between drags m_movingNode is null and nothing happens.
void GraphDirector::updateMovingNode()
{
    if (m_movingNode)
        nodeMoved(m_movingNode, true);
}

// Refused during a drag, because the drag state holds plain pointers to nodes and anchors that
// deletion would free.
void GraphDirector::deleteSelectedNodes()
{
    if (m_graph && !isDragging())
        m_graph->deleteSelectedNodes();
}

void GraphDirector::nodeExpanded(Node* node, bool expanded)
{
    expandedNode(node, expanded);
}

// --- Connection drags ----------------------------------------------------------

void GraphDirector::nodeFieldAnchorPressEvent(Node* node, Anchor* anchor, QGraphicsSceneMouseEvent* event)
{
    // A press during a link drag is ignored; starting over would lose the record and the line
    // already in hand.
    if (!m_graph || !node || !anchor || m_movingConnection)
        return;
    const QPoint mouse = event->scenePos().toPoint();
    // Pressing an input picks up the link that ends there. Pressing an output starts a new link,
    // since one output may feed several inputs.
    Graph::Connection* existing =
        anchor->direction() == Anchor::Input ? m_graph->connectionIntoAnchor(anchor) : nullptr;
    if (existing) {
        // The connection is picked up by its input end; the line stays in the
        // scene and follows the mouse.
        m_detachedNode = existing->inputNode;
        m_detachedAnchor = existing->inputAnchor;
        // The record must be a copy: takeConnection below removes the list entry that `existing`
        // points to. The detached node and anchor are saved first, so that the release can tell a
        // return, a move within the node and a disconnection apart.
        m_movingConnection = new Graph::Connection(*existing);
        m_movingConnection->inputNode = nullptr;
        m_movingConnection->inputAnchor = nullptr;
        m_connectionIndicatorsShown = true;
        setInteracting(m_movingConnection->outputAnchor, true);
        Tether* line = m_movingConnection->tether;
        // Without a parent the line becomes a top-level item of the same scene, free of any group
        // it was drawn in, and the raised z value puts it above top-level items with a lower one.
        line->setParentItem(nullptr);
        line->setZValue(1.0);
        line->setInteracting(true);
        line->setEnds(m_movingConnection->outputAnchor, mouse);
        m_fixedDirection = Anchor::Output;
        // From here on `existing` is invalid. The returned line is the one the record already
        // holds, and the saved place lets a link dropped back regain its position in the list.
        m_graph->takeConnection(existing, &m_detachedPlace);
        // Computed once per drag, from the graph without the picked-up link, and then queried for
        // the candidates on each mouse move.
        m_dragReach = LinkReach(*m_graph, m_movingConnection->outputNode, m_movingConnection->outputAnchor);
        return;
    }

    m_detachedNode = nullptr;
    m_detachedAnchor = nullptr;
    m_movingConnection = new Graph::Connection;
    // The side left null is the loose end, which snapping fills in later.
    if (anchor->direction() == Anchor::Input) {
        m_movingConnection->inputNode = node;
        m_movingConnection->inputAnchor = anchor;
    } else {
        m_movingConnection->outputNode = node;
        m_movingConnection->outputAnchor = anchor;
    }
    m_connectionIndicatorsShown = true;
    anchor->setInteracting(true);
    auto* line = new Tether(QPoint(0, 0), QPoint(0, 0));
    line->setZValue(1.0);
    line->setInteracting(true);
    line->setEnds(anchor, mouse);
    if (m_scene)
        m_scene->addItem(line);
    m_movingConnection->tether = line;
    // Names the end that stays put; moves and snapping read it to decide which end may change.
    m_fixedDirection = anchor->direction();
    m_dragReach = LinkReach(*m_graph, node, anchor);
}

void GraphDirector::nodeFieldAnchorMoveEvent(Node*, Anchor*, QGraphicsSceneMouseEvent* event)
{
    if (!m_movingConnection)
        return;
    const QPoint mouse = event->scenePos().toPoint();
    Tether* line = m_movingConnection->tether;
    // A successful snap has written the loose end into the record, so both anchors are set here
    // and the line jumps to the target instead of following the mouse.
    if (snapMovingConnectionToAnchor(mouse)) {
        line->setEnds(m_movingConnection->inputAnchor, m_movingConnection->outputAnchor);
        return;
    }
    line->setEnds(m_fixedDirection == Anchor::Input ? m_movingConnection->inputAnchor
                                                    : m_movingConnection->outputAnchor,
                  mouse);
}

// Finds the nearest anchor the loose end may join and writes it into the record, or clears that
// end if none is close enough. Both the moves and the release go through here, so what is
// highlighted is what a drop connects.
bool GraphDirector::snapMovingConnectionToAnchor(const QPoint& scenePoint)
{
    if (!m_movingConnection || !m_graph)
        return false;
    const bool fixedIsInput = m_fixedDirection == Anchor::Input;
    Node* const fixedNode = fixedIsInput ? m_movingConnection->inputNode : m_movingConnection->outputNode;
    Anchor* const fixedAnchor = fixedIsInput ? m_movingConnection->inputAnchor : m_movingConnection->outputAnchor;
    if (!fixedNode || !fixedAnchor)
        return false;

    // An anchor on the inside of one of the fixed group's fields reaches its children.
    bool inner = false;
    // A group's pass-through field has an anchor on each side of the border; a non-empty internal
    // name means the drag started at the inner one.
    if (GroupNode* group = asGroup(fixedNode)) {
        inner = !(fixedIsInput ? group->internalInputNameOfFieldByAnchor(fixedAnchor)
                               : group->internalOutputNameOfFieldByAnchor(fixedAnchor))
                     .isEmpty();
    }
    const Anchor::IODirection wanted = fixedIsInput ? Anchor::Output : Anchor::Input;

    float best = 10000.0f;
    Node* bestNode = nullptr;
    Anchor* bestAnchor = nullptr;
    for (Node* node : m_graph->nodes()) {
        if (node == fixedNode)
            continue;
        // An outer anchor reaches nodes of the same level, an inner one the group's children. The
        // last clause lets a child reach the group around it.
        const bool candidate = (!inner && node->groupNode() == fixedNode->groupNode())
            || (inner && node->groupNode() == fixedNode) || node == fixedNode->groupNode();
        if (!candidate)
            continue;
        // The level test spares groups and the fixed group's children; the
        // flat test below sees through them.
        if (!node->isGroupNode() && node->groupNode() != fixedNode && m_dragReach.isLevelDependency(node))
            continue;
        Anchor* anchor = nullptr;
        float distance = 10000.0f;
        node->findClosestAnchor(scenePoint, wanted, fixedAnchor, &anchor, distance);
        // No anchor means the node offers nothing in the wanted direction. The cycle test applies
        // to the node's nearest anchor alone.
        if (!anchor || m_dragReach.closesFlatCycle(node, anchor))
            continue;
        // The strict comparison lets the node earlier in the list win a tie.
        if (distance < best) {
            best = distance;
            bestNode = node;
            bestAnchor = anchor;
        }
    }

    // These are references into the record, so the assignments below change the dragged connection
    // itself.
    Node*& looseNode = fixedIsInput ? m_movingConnection->outputNode : m_movingConnection->inputNode;
    Anchor*& looseAnchor = fixedIsInput ? m_movingConnection->outputAnchor : m_movingConnection->inputAnchor;
    // The old target is switched off before the new one is switched on; both may be the same
    // anchor, which must end up highlighted.
    setInteracting(looseAnchor, false);
    // With anchors at 45 and 22 units the one at 22 is taken; if the nearest is 31 away, the end
    // stays loose.
    if (bestAnchor && best <= SnapDistance) {
        looseNode = bestNode;
        looseAnchor = bestAnchor;
        m_connectionIndicatorsShown = true;
        bestAnchor->setInteracting(true);
        return true;
    }
    looseNode = nullptr;
    looseAnchor = nullptr;
    return false;
}

void GraphDirector::nodeFieldAnchorReleaseEvent(Node* node, Anchor* anchor, QGraphicsSceneMouseEvent* event)
{
    if (!m_movingConnection || !m_graph)
        return;
    // Repeats the move at the release position, so the drop is decided where the button came up,
    // not at the last move event.
    nodeFieldAnchorMoveEvent(node, anchor, event);
    Graph::Connection& record = *m_movingConnection;
    setInteracting(record.inputAnchor, false);
    setInteracting(record.outputAnchor, false);

    // Holds when a picked-up link was dropped on another node or on empty space, where inputNode
    // is null. A drop on another input of the same node is reported further down as a move or swap
    // instead.
    if (m_detachedAnchor && record.inputNode != m_detachedNode && record.inputAnchor != m_detachedAnchor) {
        m_graph->updateConnectionStatusForAnchor(m_detachedAnchor);
        disconnectedNodeAnchor(m_detachedNode, m_detachedAnchor);
    }

    if (record.inputAnchor && record.outputAnchor) {
        bool replaced = false;
        // An input holds one link, so an existing one must give way. A link dropped back finds no
        // occupant, as the press already took it out of the list.
        if (Graph::Connection* occupant = m_graph->connectionIntoAnchor(record.inputAnchor)) {
            replaced = true;
            if (m_detachedNode && record.inputNode == m_detachedNode) {
                // The two connections of one node trade inputs.
                occupant->inputAnchor = m_detachedAnchor;
                // The occupant is edited in place. If link x came from input A and is dropped on
                // B, which holds y, then y now ends at A and its line must be redrawn to there.
                occupant->tether->setEnds(occupant->inputAnchor, occupant->outputAnchor);
                // The press left the detached input without a link, and the edit in place does not
                // touch its connected flag.
                m_graph->updateConnectionStatusForAnchor(m_detachedAnchor);
            } else {
                m_graph->removeConnection(occupant);
            }
        }
        // Dropped back where it came from: nothing changed, nothing to report.
        const bool droppedBack = record.inputAnchor == m_detachedAnchor;
        // The graph makes a line of its own for the link; the dragged one goes in
        // endConnectionDrag. A link taken from place 2 and dropped back returns to place 2, while
        // a changed or new one goes to the end.
        m_graph->connectNodes(record.outputNode, record.outputAnchor, record.inputNode, record.inputAnchor,
                              droppedBack ? m_detachedPlace : SIZE_MAX);
        if (!droppedBack) {
            // Each end learns the display name of the field at the other end.
            tellConnected(record.inputNode, record.inputAnchor,
                          record.outputNode->outputDisplayNameOfFieldByAnchor(record.outputAnchor));
            tellConnected(record.outputNode, record.outputAnchor,
                          record.inputNode->inputDisplayNameOfFieldByAnchor(record.inputAnchor));
            // One hook per drop: swapped if the node's other input was occupied, moved if it was
            // free, connected if the link is new to this node.
            if (m_detachedNode && record.inputNode == m_detachedNode) {
                if (replaced)
                    swappedNodeAnchorConnections(record.inputNode, m_detachedAnchor, record.inputAnchor);
                else
                    movedNodeAnchorConnection(record.inputNode, m_detachedAnchor, record.inputAnchor);
            } else {
                connectedNodeAnchor(record.inputNode, record.inputAnchor);
            }
        }
    }
    m_graph->updateConnectionStatusForAnchor(record.outputAnchor);
    // Must come last, because `record` refers to the object deleted here.
    endConnectionDrag();
}

// Ends a link drag with or without a result and resets its state; without a drag it merely resets,
// so clear can call it at any time.
void GraphDirector::endConnectionDrag()
{
    if (m_movingConnection) {
        setInteracting(m_movingConnection->inputAnchor, false);
        setInteracting(m_movingConnection->outputAnchor, false);
        if (Tether* line = m_movingConnection->tether) {
            // Taking the item out of the scene makes the caller its owner, which the delete below
            // relies on. A line made without a scene was not added to one.
            if (line->scene())
                line->scene()->removeItem(line);
            delete line;
        }
        delete m_movingConnection;
    }
    m_movingConnection = nullptr;
    m_detachedNode = nullptr;
    m_detachedAnchor = nullptr;
    m_detachedPlace = SIZE_MAX;
    m_dragReach = LinkReach();
}

// --- Node drags ----------------------------------------------------------------

bool GraphDirector::hasFreeAnchorsForInsert(const Node* node) const
{
    // Splicing needs a way in and a way out, so one free anchor is not enough. Callers have
    // checked m_graph.
    return m_graph->firstFreeVisibleInputAnchor(node) && m_graph->firstFreeOutputAnchor(node);
}

// Serves two kinds of move: a user's drag, which may show drop targets, and a new layout, which
// just pulls the lines along.
void GraphDirector::nodeMoved(Node* node, bool movedByUser)
{
    if (!m_graph || !node)
        return;
    if (movedByUser)
        m_movingNode = node;
    m_graph->updateConnectionTethersForNode(node);
    // A drag moves the whole selection with the node; a node laid out anew
    // moves alone.
    if (movedByUser) {
        for (Node* selected : m_graph->selectedNodes()) {
            if (selected != node)
                m_graph->updateConnectionTethersForNode(selected);
        }
    }
    // Earlier highlights are wiped before new ones are set, so a target the node has left does not
    // stay lit.
    clearGroupNodeAddIndicators();
    clearConnectionInteractingIndicators();
    // Only a drag shows indicators. The keys are not read for a node laid
    // out anew: on X11 each read is a round trip to the server.
    if (!movedByUser)
        return;

    bool indicatorShown = false;
    // A group under the cursor takes precedence over a link under the node, matching the order in
    // which nodeMoveComplete tries them.
    if (UngroupKeyboardModifiersNotPressed()) {
        if (!node->isGroupNode() && !node->isInGroupNode()) {
            if (GroupNode* group = groupNodeUnderCursor()) {
                m_groupIndicatorShown = true;
                group->showAddIndicator(true);
                indicatorShown = true;
            }
        }
    }

    // A child can neither join another group nor be spliced into a link by this drag, so the step
    // ends here. While the keys are not held, the group is handed an empty list.
    if (!node->isGroupNode() && node->isInGroupNode()) {
        // With Control and Alt the selection is on its way out of the group.
        if (GroupNode* group = asGroup(node->groupNode()))
            group->stageNodes(UngroupKeyboardModifiersPressed() ? m_graph->selectedNodes() : std::vector<Node*>());
        return;
    }

    // Splicing concerns a single top-level node; with several selected, no link is offered.
    if (!indicatorShown && m_graph->selectedNodes().size() == 1 && hasFreeAnchorsForInsert(node)
        && !node->isInGroupNode()) {
        if (Graph::Connection* under = m_graph->connectionUnderNode(node)) {
            m_connectionIndicatorsShown = true;
            setInteracting(under->inputAnchor, true);
            setInteracting(under->outputAnchor, true);
            under->tether->setInteracting(true);
        }
    }
}

// Settles a drag with one outcome: the first that applies returns, and nodeMovedEvent reports the
// rest as a plain move.
void GraphDirector::nodeMoveComplete(Node* node)
{
    if (!m_graph || !node)
        return;
    nodeMoved(node, true);
    clearGroupNodeAddIndicators();
    clearConnectionInteractingIndicators();
    // The nodeMoved call above set this again, so it can be cleared only after it.
    m_movingNode = nullptr;

    if (!node->isInGroupNode() && UngroupKeyboardModifiersNotPressed()) {
        if (tryAddingSelectedNodesToGroup())
            return;
    }
    if (node->isInGroupNode() && UngroupKeyboardModifiersPressed()) {
        // Dragged out one by one, a group may stay without children.
        m_graph->ungroupNodes(m_graph->selectedNodes(), true, true);
        return;
    }
    // A refused insertion leaves a plain move, which is a step of its own.
    if (m_graph->selectedNodes().size() == 1 && hasFreeAnchorsForInsert(node) && !node->isInGroupNode()) {
        // The link is looked up afresh, since the pointer is valid only until the connection list
        // changes and nodeMoved kept none.
        if (Graph::Connection* under = m_graph->connectionUnderNode(node); under && m_graph->insertNode(node, under))
            return;
    }
    nodeMovedEvent(node);
}

// Reads the global cursor position and maps it through the viewport into the scene, so it needs no
// mouse event and also works for updateMovingNode.
GroupNode* GraphDirector::groupNodeUnderCursor() const
{
    QGraphicsView* view = firstView(m_scene);
    if (!view || !m_graph)
        return nullptr;
    const QPointF point = view->mapToScene(view->viewport()->mapFromGlobal(QCursor::pos()));
    // The walk does not stop at a hit: a later match replaces an earlier one, so among overlapping
    // groups the last in stacking order is returned.
    GroupNode* found = nullptr;
    for (Node* node : m_graph->nodes()) {
        GroupNode* group = asGroup(node);
        // A collapsed group shows no content to drop into.
        if (group && group->isExpanded() && group->isUnderMouse() && group->isPointOverExpandedContent(point))
            found = group;
    }
    return found;
}

bool GraphDirector::tryAddingSelectedNodesToGroup()
{
    if (!m_graph)
        return false;
    const std::vector<Node*> selection = m_graph->selectedNodes();
    // The selection lies within one level, so its first node answers the level question for the
    // rest. A group in first place turns the attempt down.
    if (selection.empty() || selection.front()->isInGroupNode() || selection.front()->isGroupNode())
        return false;
    GroupNode* group = groupNodeUnderCursor();
    if (!group)
        return false;
    // Groups further along in the selection stay outside, as groupNodes takes plain top-level
    // nodes only.
    m_graph->groupNodes(group, selection, true);
    return true;
}

void GraphDirector::clearConnectionInteractingIndicators()
{
    // The flag spares a walk over the connections on each mouse move while nothing is highlighted.
    if (!m_graph || !m_connectionIndicatorsShown)
        return;
    for (const Graph::Connection& connection : m_graph->connections()) {
        setInteracting(connection.inputAnchor, false);
        setInteracting(connection.outputAnchor, false);
        connection.tether->setInteracting(false);
    }
    // A dragged connection's own ends are not in the graph yet.
    m_connectionIndicatorsShown = m_movingConnection != nullptr;
}

void GraphDirector::clearGroupNodeAddIndicators()
{
    // As with the links, the nodes are walked only if an indicator was shown since the last
    // clearing.
    if (!m_graph || !m_groupIndicatorShown)
        return;
    for (Node* node : m_graph->nodes()) {
        GroupNode* group = asGroup(node);
        if (group && group->isAddIndicatorShown())
            group->showAddIndicator(false);
    }
    m_groupIndicatorShown = false;
}

} // namespace NodeNetwork
