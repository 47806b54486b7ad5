#include "app/graph/Graph.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include <algorithm>
#include <functional>
#include <iterator>

#include "app/graph/GraphHandler.h"
#include "app/graph/GroupNode.h"
#include "app/graph/LinkReach.h"
#include "app/graph/Tether.h"
#include "core/nodes/InputField.h"
#include "core/nodes/Node.h"

using Vellora::Anchor;
using Vellora::Node;

namespace NodeNetwork {

namespace {

// Sets the handler aside for the length of a scope, so that selection
// bookkeeping underneath reports nothing.
class HandlerAside {
public:
    explicit HandlerAside(GraphHandler*& handler)
        : m_slot(handler)
        , m_kept(handler)
    {
        m_slot = nullptr;
    }
    ~HandlerAside() { m_slot = m_kept; }
    HandlerAside(const HandlerAside&) = delete;
    HandlerAside& operator=(const HandlerAside&) = delete;

private:
    GraphHandler*& m_slot;
    GraphHandler* m_kept;
};

// The level a connection's line is drawn in: the group whose inside holds
// it, null at the top.
Node* levelOf(const Graph::Connection& connection)
{
    Node* const inputLevel = connection.inputNode->groupNode();
    Node* const outputLevel = connection.outputNode->groupNode();
    if (inputLevel == outputLevel)
        return inputLevel;
    if (inputLevel == connection.outputNode)
        return inputLevel; // a group feeding its own child
    if (outputLevel == connection.inputNode)
        return outputLevel; // a child feeding its own group
    return nullptr;
}

// Without an index the scene keeps its items (children too) in one list in
// address order, and each removal moves everything behind the gap. Taken out
// from the highest address down, many items leave in time linear in their
// number; in any other order, in time with its square.
template <typename Item>
void sortHighestAddressFirst(std::vector<Item*>& items)
{
    std::sort(items.begin(), items.end(), std::greater<Item*>());
}

} // namespace

class Graph::Batch {
public:
    explicit Batch(Graph& graph)
        : m_graph(graph)
    {
        ++m_graph.m_batchDepth;
    }
    ~Batch()
    {
        if (--m_graph.m_batchDepth == 0 && m_graph.m_selectionStale) {
            m_graph.m_selectionStale = false;
            m_graph.selectionChanged();
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    Graph& m_graph;
};

Graph::Graph(QGraphicsScene* scene)
    : m_scene(scene)
{
    if (m_scene)
        connect(m_scene, &QGraphicsScene::selectionChanged, this, &Graph::selectionChanged, Qt::DirectConnection);
}

// Nodes and lines belong to the scene; the graph leaves them there.
Graph::~Graph() = default;

// --- Handler ---------------------------------------------------------------

void Graph::setGraphHandler(GraphHandler* handler)
{
    m_handler = handler;
}

void Graph::saveGraphHandler()
{
    if (!m_handlerParked) {
        m_parkedHandler = m_handler;
        m_handlerParked = true;
    }
    m_handler = nullptr;
}

void Graph::loadGraphHandler()
{
    // Without a parked handler there is nothing to bring back; dropping the
    // current one would silence the graph for good.
    if (!m_handlerParked)
        return;
    m_handler = m_parkedHandler;
    m_parkedHandler = nullptr;
    m_handlerParked = false;
}

// --- Nodes -----------------------------------------------------------------

bool Graph::containsNode(const Node* node) const
{
    return node && m_nodeMembers.count(node) != 0;
}

void Graph::assignId(Node* node, unsigned long id)
{
    releaseId(node->id());
    node->setId(id);
    useId(node, id);
}

void Graph::useId(Node* node, unsigned long id)
{
    m_nodesById[id] = node;
    if (id < m_freeMark)
        m_freeBelow.erase(id);
}

void Graph::releaseId(unsigned long id)
{
    if (m_nodesById.erase(id) != 0 && id < m_freeMark)
        m_freeBelow.insert(id);
}

unsigned long Graph::freeId(const unsigned long* except) const
{
    for (const unsigned long id : m_freeBelow)
        if (!except || id != *except)
            return id;
    for (;; ++m_freeMark) {
        if (m_nodesById.count(m_freeMark) != 0)
            continue;
        if (except && m_freeMark == *except) {
            m_freeBelow.insert(m_freeMark);
            continue;
        }
        return m_freeMark;
    }
}

void Graph::addNode(Node* node)
{
    // A node listed twice would be deleted twice.
    if (!node || containsNode(node))
        return;
    connect(node, &Node::selected, this, &Graph::selectedNode);
    connect(node, &Node::deselected, this, &Graph::deselectedNode);
    m_nodes.push_back(node);
    m_nodeMembers.insert(node);
    if (m_scene)
        m_scene->addItem(node);
    // The node's own current id counts as taken.
    const unsigned long own = node->id();
    node->setId(freeId(&own));
    useId(node, node->id());
}

void Graph::deleteNode(Node* node)
{
    deleteNodes({node});
}

void Graph::deleteNodes(const std::vector<Node*>& nodes)
{
    Batch batch(*this);
    // The nodes the handler lets go, in the order they were offered: a
    // group's children after it. The children all leave their groups, their
    // lines redrawn at the top level, since the handler may keep some.
    std::vector<Node*> doomed;
    std::vector<GroupNode*> groups;
    std::unordered_set<const Node*> doomedSet;
    std::vector<Node*> pending(nodes.rbegin(), nodes.rend());
    while (!pending.empty()) {
        Node* const node = pending.back();
        pending.pop_back();
        // A node the graph does not hold is left alone entirely.
        if (!containsNode(node) || doomedSet.count(node))
            continue;
        if (m_handler && !m_handler->aboutToDeleteNode(node))
            continue;
        if (auto* group = node->isGroupNode() ? qobject_cast<GroupNode*>(node) : nullptr) {
            groups.push_back(group);
            pending.insert(pending.end(), std::make_reverse_iterator(group->childNodesEnd()),
                           std::make_reverse_iterator(group->childNodesBegin()));
        }
        doomed.push_back(node);
        doomedSet.insert(node);
    }
    dissolveGroups(groups);
    // The handler may have changed the lists meanwhile.
    doomed.erase(std::remove_if(doomed.begin(), doomed.end(), [this](const Node* node) { return !containsNode(node); }),
                 doomed.end());
    if (doomed.empty())
        return;
    doomedSet = std::unordered_set<const Node*>(doomed.begin(), doomed.end());

    m_nodes.erase(std::remove_if(m_nodes.begin(), m_nodes.end(), [&](const Node* node) { return doomedSet.count(node); }),
                  m_nodes.end());
    for (Node* node : doomed) {
        m_nodeMembers.erase(node);
        releaseId(node->id());
    }
    // Links between two deleted nodes are reported to nobody.
    removeConnectionsOf(doomedSet, doomedSet);
    m_selectionOrder.erase(std::remove_if(m_selectionOrder.begin(), m_selectionOrder.end(),
                                          [&](const Node* node) { return doomedSet.count(node); }),
                           m_selectionOrder.end());
    for (Node* node : doomed)
        m_selectionMembers.erase(node);

    deleteWidgetsInNodes(doomed);
    // A node inside a doomed group leaves the scene with it.
    std::vector<Node*> leaving;
    leaving.reserve(doomed.size());
    for (Node* node : doomed) {
        QObject::disconnect(node, nullptr, nullptr, nullptr);
        node->setGraphicsEffect(nullptr);
        node->hide();
        if (node->scene() && !doomedSet.count(qgraphicsitem_cast<const Node*>(node->parentItem())))
            leaving.push_back(node);
    }
    sortHighestAddressFirst(leaving);
    for (Node* node : leaving)
        node->scene()->removeItem(node);
    for (Node* node : doomed)
        node->deleteLater();
}

void Graph::deleteSelectedNodes()
{
    const std::vector<Node*> selection = m_selectionOrder;
    if (selection.empty())
        return;
    if (m_handler)
        m_handler->beginDeleteNodes();
    Node* const before = firstSelectedNode();
    deleteNodes(selection);
    reportFirstSelectedChange(before);
    if (m_handler)
        m_handler->endDeleteNodes();
}

void Graph::clear()
{
    m_pauseBookkeeping = true;
    m_selectionOrder.clear();
    m_selectionMembers.clear();

    // Groups keep quiet while their children go.
    for (Node* node : m_nodes)
        if (node->isGroupNode())
            node->blockSignals(true);
    if (sceneHoldsGraphWhole()) {
        // The scene's own clear drops its item index first. Removed one by
        // one, every item costs a shift of that index (a list in address
        // order), and a large graph would take time with the square of its
        // items. What else the scene holds (the canvas modes' overlay) is
        // taken out for that time, so nothing of it may die in the clear:
        // the nodes' controls go first, each with the windows it opened (Qt
        // shows a popup of a widget in a proxy through a proxy of its own at
        // the scene's top level, owned by the popup). Nor is a graphics
        // widget left to die inside a node: it would make itself a top-level
        // item, which once the first of them is gone costs a sort of all.
        deleteWidgetsInNodes(m_nodes);
        const std::vector<QGraphicsItem*> others = otherTopLevelItems();
        for (QGraphicsItem* other : others)
            m_scene->removeItem(other);
        m_connections.clear();
        m_scene->clear();
        for (QGraphicsItem* other : others)
            m_scene->addItem(other);
    } else {
        deleteNodesAndLines();
    }

    m_connectionsByNodeValid = false;
    m_pauseBookkeeping = false;
    m_nodes.clear();
    m_nodeMembers.clear();
    m_nodesById.clear();
    m_freeMark = 0;
    m_freeBelow.clear();
}

bool Graph::sceneHoldsGraphWhole() const
{
    if (!m_scene)
        return false;
    for (const Node* node : m_nodes) {
        const QGraphicsItem* parent = node->parentItem();
        if (node->scene() != m_scene || (parent && !m_nodeMembers.count(qgraphicsitem_cast<const Node*>(parent))))
            return false;
    }
    for (const Connection& connection : m_connections) {
        const QGraphicsItem* parent = connection.tether->parentItem();
        if (connection.tether->scene() != m_scene
            || (parent && !m_nodeMembers.count(qgraphicsitem_cast<const Node*>(parent))))
            return false;
    }
    return true;
}

std::vector<QGraphicsItem*> Graph::otherTopLevelItems() const
{
    std::unordered_set<const QGraphicsItem*> graphItems;
    for (const Node* node : m_nodes)
        graphItems.insert(node);
    for (const Connection& connection : m_connections)
        graphItems.insert(connection.tether);
    std::vector<QGraphicsItem*> others;
    // Without an index the scene hands out its list as it is.
    for (QGraphicsItem* item : m_scene->items())
        if (!item->parentItem() && !graphItems.count(item))
            others.push_back(item);
    return others;
}

void Graph::deleteWidgetsInNodes(const std::vector<Node*>& nodes)
{
    std::vector<QGraphicsItem*> widgets, pending(nodes.begin(), nodes.end());
    while (!pending.empty()) {
        QGraphicsItem* item = pending.back();
        pending.pop_back();
        for (QGraphicsItem* child : item->childItems()) {
            // A group's child nodes are visited as nodes.
            if (child->type() == Node::Type)
                continue;
            if (child->isWidget())
                widgets.push_back(child);
            else
                pending.push_back(child);
        }
    }
    // A proxy takes its widget along, and the widget its windows' proxies.
    for (QGraphicsItem* widget : widgets)
        delete widget;
}

void Graph::deleteNodesAndLines()
{
    deleteWidgetsInNodes(m_nodes);
    // Lines inside groups first: a group would otherwise take them with it.
    std::vector<Tether*> topLevelLines;
    for (Connection& connection : m_connections) {
        if (connection.tether->parentItem())
            delete connection.tether;
        else
            topLevelLines.push_back(connection.tether);
    }
    m_connections.clear();

    // Children first: a group would otherwise take its children with it and
    // leave the list pointing at them.
    std::vector<Node*> plainNodes, groupNodes;
    for (Node* node : m_nodes)
        (node->isGroupNode() ? groupNodes : plainNodes).push_back(node);
    for (Node* node : plainNodes) {
        if (node->scene())
            node->scene()->removeItem(node);
        delete node;
    }
    for (Node* group : groupNodes) {
        if (group->scene())
            group->scene()->removeItem(group);
        delete group;
    }
    for (Tether* line : topLevelLines)
        delete line;
}

Node* Graph::findNodeById(unsigned long id) const
{
    const auto found = m_nodesById.find(id);
    return found == m_nodesById.end() ? nullptr : found->second;
}

std::vector<Node*> Graph::findNodesById(const std::vector<unsigned long>& ids) const
{
    std::vector<Node*> found;
    found.reserve(ids.size());
    for (unsigned long id : ids) {
        if (Node* node = findNodeById(id))
            found.push_back(node);
    }
    return found;
}

unsigned long Graph::createUniqueNodeId() const
{
    return freeId(nullptr);
}

bool Graph::setNodeId(Node* node, unsigned long id)
{
    if (!node)
        return false;
    if (node->id() == id)
        return true;
    bool unique = true;
    if (Node* other = findNodeById(id)) {
        // Counted while the node still holds its old id: neither that one nor
        // the requested one is handed out.
        assignId(other, freeId(nullptr));
        unique = false;
    }
    if (containsNode(node))
        assignId(node, id);
    else
        node->setId(id);
    return unique;
}

void Graph::restackNode(Node* node)
{
    if (!node || m_nodes.empty() || m_nodes.back() == node)
        return;
    auto position = std::find(m_nodes.begin(), m_nodes.end(), node);
    if (position == m_nodes.end())
        return;
    m_nodes.erase(position);
    m_nodes.push_back(node);
    // Qt draws siblings of one Z value in the order they joined their parent,
    // and stackBefore moves one sibling below another at a time, walking
    // every sibling each time: raising the lowest of N top-level nodes so
    // takes time with the square of N. A top-level item that leaves the top
    // level for a moment and comes back joins it last, in linear time. A
    // group's children keep to stackBefore: their group follows leaving.
    // The holder is a panel the scene never activates: Qt hands the keyboard
    // back to the last control a node focused when it moves into an active
    // parent, and a raised node would take it from the graph.
    if (!node->groupNode() && m_scene && node->scene() == m_scene) {
        QGraphicsRectItem holder;
        holder.setFlag(QGraphicsItem::ItemIsPanel);
        holder.setActive(false);
        m_scene->addItem(&holder);
        node->setParentItem(&holder);
        node->setParentItem(nullptr);
        m_scene->removeItem(&holder);
        return;
    }
    for (Node* other : m_nodes) {
        if (other != node && other->groupNode() == node->groupNode())
            other->stackBefore(node);
    }
}

void Graph::restackNodes(const std::vector<unsigned long>& ids)
{
    if (m_nodes.empty())
        return;
    // The named nodes in the order of the ids, each once; nodes the ids leave
    // out follow in their old order, so that no node drops out of the lists
    // while it stays in the scene.
    std::vector<Node*> ordered;
    ordered.reserve(m_nodes.size());
    std::unordered_set<const Node*> placed;
    for (unsigned long id : ids) {
        Node* node = findNodeById(id);
        if (node && placed.insert(node).second)
            ordered.push_back(node);
    }
    const std::size_t namedCount = ordered.size();
    for (Node* node : m_nodes) {
        if (!placed.count(node))
            ordered.push_back(node);
    }
    m_nodes = std::move(ordered);

    // Siblings are drawn in list order. Stacking each node below the next one
    // of its level, walking from the back, holds for any earlier drawing order.
    // The levels are sorted out in one pass: a walk of every node for each
    // group would take time with the square of a graph of many groups.
    std::unordered_map<const Node*, std::vector<Node*>> levels;
    for (Node* node : m_nodes)
        levels[node->groupNode()].push_back(node);
    auto stackLevel = [&levels](const Node* level) {
        const auto members = levels.find(level);
        if (members == levels.end())
            return;
        Node* above = nullptr;
        for (auto it = members->second.rbegin(); it != members->second.rend(); ++it) {
            if (above)
                (*it)->stackBefore(above);
            above = *it;
        }
    };
    stackLevel(nullptr);
    for (std::size_t i = 0; i < namedCount; ++i) {
        if (m_nodes[i]->isGroupNode())
            stackLevel(m_nodes[i]);
    }
}

std::vector<Node*> Graph::nodesUnderPoint(const QPointF& scenePoint) const
{
    std::vector<Node*> found;
    if (!m_scene)
        return found;
    const QList<QGraphicsItem*> items =
        m_scene->items(scenePoint, Qt::IntersectsItemShape, Qt::DescendingOrder, QTransform());
    for (QGraphicsItem* item : items) {
        if (item->type() == Node::Type)
            found.push_back(static_cast<Node*>(item));
    }
    return found;
}

QRectF Graph::nodesBoundingRect() const
{
    QRectF bounds;
    for (const Node* node : m_nodes)
        bounds = bounds.united(node->sceneBoundingRect());
    return bounds;
}

bool Graph::isNodeADependency(const Node* a, const Node* b) const
{
    return LinkReach::feedsAtLevel(m_connections, a, b);
}

// --- Selection -------------------------------------------------------------

Node* Graph::firstSelectedNode() const
{
    return m_selectionOrder.empty() ? nullptr : m_selectionOrder.front();
}

std::vector<Node*> Graph::selectedNodesInDescendingOrder() const
{
    std::vector<Node*> selected;
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
        if ((*it)->isSelected())
            selected.push_back(*it);
    }
    return selected;
}

void Graph::reportFirstSelectedChange(Node* before)
{
    Node* const first = firstSelectedNode();
    if (first != before && m_handler)
        m_handler->changedFirstSelectedNode(first);
}

void Graph::deselectOutsideLevel(const Node* level)
{
    HandlerAside aside(m_handler);
    Batch batch(*this);
    const std::vector<Node*> selection = m_selectionOrder;
    for (Node* node : selection) {
        if (node->groupNode() != level)
            node->setSelected(false);
    }
}

void Graph::selectionChanged()
{
    if (m_pauseBookkeeping)
        return;
    if (m_batchDepth > 0) {
        m_selectionStale = true;
        return;
    }
    Node* const before = firstSelectedNode();

    // Entries no longer selected are swapped with the nearest selected entry
    // from the back, then cut off: A, B, C, D without B becomes A, D, C.
    std::size_t front = 0, back = m_selectionOrder.size();
    while (true) {
        while (front < back && m_selectionOrder[front]->isSelected())
            ++front;
        while (front < back && !m_selectionOrder[back - 1]->isSelected())
            --back;
        if (front + 1 >= back)
            break;
        std::swap(m_selectionOrder[front], m_selectionOrder[back - 1]);
        ++front;
        --back;
    }
    const std::size_t kept = std::min(front, back);
    for (std::size_t i = kept; i < m_selectionOrder.size(); ++i)
        m_selectionMembers.erase(m_selectionOrder[i]);
    m_selectionOrder.resize(kept);

    for (Node* node : selectedNodesInDescendingOrder()) {
        if (m_selectionMembers.insert(node).second)
            m_selectionOrder.push_back(node);
    }

    reportFirstSelectedChange(before);
    Node* const first = firstSelectedNode();
    for (Node* node : m_nodes)
        node->setFirstSelected(node == first);
}

void Graph::selectNodes(const std::vector<Node*>& nodes, bool notify)
{
    selectNodesAtLevel(nodes, notify, nullptr);
}

void Graph::selectNodesAtLevel(const std::vector<Node*>& nodes, bool notify, const Node* levelWhenEmpty)
{
    if (notify && m_handler)
        m_handler->beginSelectNodes();
    Node* const before = firstSelectedNode();
    const Node* const level = before ? before->groupNode() : levelWhenEmpty;
    {
        HandlerAside aside(m_handler);
        Batch batch(*this);
        for (Node* node : nodes) {
            if (!containsNode(node) || node->groupNode() != level)
                continue;
            node->setSelected(true);
            // The nodes enter the order in the given order, as they would
            // selected one by one.
            if (node->isSelected() && m_selectionMembers.insert(node).second)
                m_selectionOrder.push_back(node);
        }
    }
    if (notify && m_handler)
        m_handler->endSelectNodes();
    reportFirstSelectedChange(before);
}

void Graph::selectNodes(const QPointF& start, const QRectF& band, bool notify)
{
    // The band selects inside one level: the expanded group it starts in,
    // or the top level. A collapsed group shows no children to pick.
    const Node* container = nullptr;
    const std::vector<Node*> under = nodesUnderPoint(start);
    if (!under.empty() && under.front()->isGroupNode()) {
        const auto* group = qobject_cast<const GroupNode*>(under.front());
        if (group && group->isExpanded() && group->isPointOverExpandedContent(start))
            container = group;
    }
    std::vector<Node*> touched;
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
        if ((*it)->groupNode() == container && (*it)->sceneBoundingRect().intersects(band))
            touched.push_back(*it);
    }
    // With nothing selected yet, the band's own level is the one to select
    // on; otherwise the selection's level still rules.
    selectNodesAtLevel(touched, notify, container);
}

void Graph::deselectNodes(bool notify)
{
    if (notify && m_handler)
        m_handler->beginSelectNodes();
    Node* const before = firstSelectedNode();
    {
        HandlerAside aside(m_handler);
        Batch batch(*this);
        const std::vector<Node*> selection = m_selectionOrder;
        for (Node* node : selection)
            node->setSelected(false);
    }
    if (notify && m_handler)
        m_handler->endSelectNodes();
    reportFirstSelectedChange(before);
}

void Graph::restoreSelectedNodes(const std::vector<Node*>& nodes)
{
    Node* const before = firstSelectedNode();
    {
        HandlerAside aside(m_handler);
        deselectNodes(false);
        // On the level of the nodes: a selection inside a group comes back too.
        selectNodesAtLevel(nodes, false, nodes.empty() ? nullptr : nodes.front()->groupNode());
    }
    reportFirstSelectedChange(before);
}

// The clicked node comes to the top within the selection's step: the
// stacking order is saved with the graph, and a raise recorded nowhere would
// leave the step's snapshot, and so its undo, short of it.
void Graph::selectedNode(Node* node)
{
    if (m_handler)
        m_handler->beginSelectNodes();
    restackNode(node);
    if (m_handler)
        m_handler->endSelectNodes();
}

void Graph::deselectedNode(Node* node)
{
    selectedNode(node);
}

// --- Connections -----------------------------------------------------------

bool Graph::anchorHasConnection(const Anchor* anchor) const
{
    for (const Connection& connection : m_connections) {
        if (connection.inputAnchor == anchor || connection.outputAnchor == anchor)
            return true;
    }
    return false;
}

Anchor* Graph::firstFreeVisibleInputAnchor(const Node* node) const
{
    for (unsigned long i = 0; i < node->inputFieldCount(); ++i) {
        Anchor* anchor = node->inputAnchorOfFieldByIndex(i);
        if (anchor && anchor->isVisible() && !anchorHasConnection(anchor))
            return anchor;
    }
    return nullptr;
}

Anchor* Graph::firstFreeOutputAnchor(const Node* node) const
{
    for (unsigned long i = 0; i < node->outputFieldCount(); ++i) {
        Anchor* anchor = node->outputAnchorOfFieldByIndex(i);
        if (anchor && !anchorHasConnection(anchor))
            return anchor;
    }
    return nullptr;
}

void Graph::connectNodes(Node* outputNode, Anchor* outputAnchor, Node* inputNode, Anchor* inputAnchor,
                         std::size_t place)
{
    if (!outputNode || !outputAnchor || !inputNode || !inputAnchor)
        return;
    auto* tether = new Tether(QPoint(0, 0), QPoint(0, 0));
    tether->setInteracting(false);
    tether->setZValue(-1.0);
    if (m_scene)
        m_scene->addItem(tether);

    Connection connection{tether, inputNode, inputAnchor, outputNode, outputAnchor};
    updateConnectionParentItemForTether(&connection);
    tether->setEnds(inputAnchor, outputAnchor);

    m_connections.insert(m_connections.begin() + std::ptrdiff_t(std::min(place, m_connections.size())), connection);
    m_connectionsByNodeValid = false;
    // Both ends now have a connection; no need to look through all of them.
    inputAnchor->setConnected(true);
    outputAnchor->setConnected(true);
}

bool Graph::connectNodes(std::vector<Node*> nodes)
{
    nodes.erase(std::remove(nodes.begin(), nodes.end(), nullptr), nodes.end());
    std::stable_sort(nodes.begin(), nodes.end(), [](const Node* a, const Node* b) {
        const QPointF pa = a->scenePos(), pb = b->scenePos();
        return pa.x() != pb.x() ? pa.x() < pb.x() : pa.y() < pb.y();
    });
    bool connected = false;
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        Node* const left = nodes[i - 1];
        Node* const right = nodes[i];
        // Only neighbours of one level: the free anchors are the nodes' outer
        // ones, and a child's line into its own group would end at an anchor
        // that no field of the group names.
        if (left->groupNode() != right->groupNode())
            continue;
        Anchor* const outputAnchor = firstFreeOutputAnchor(left);
        Anchor* const inputAnchor = firstFreeVisibleInputAnchor(right);
        if (!outputAnchor || !inputAnchor || isNodeADependency(left, right)
            || LinkReach(*this, left, outputAnchor).closesFlatCycle(right, inputAnchor))
            continue;
        connectNodes(left, outputAnchor, right, inputAnchor);
        connected = true;
        if (m_handler)
            m_handler->connectedNodeAnchor(right, inputAnchor);
    }
    return connected;
}

bool Graph::connectSelectedNodes()
{
    if (m_handler)
        m_handler->beginConnectSelectedNodes();
    const bool connected = connectNodes(m_selectionOrder);
    if (m_handler)
        m_handler->endConnectSelectedNodes();
    return connected;
}

std::unordered_set<const Anchor*> Graph::connectedAnchors() const
{
    std::unordered_set<const Anchor*> anchors;
    for (const Connection& connection : m_connections) {
        anchors.insert(connection.inputAnchor);
        anchors.insert(connection.outputAnchor);
    }
    return anchors;
}

void Graph::deleteLine(Tether* line)
{
    if (!line)
        return;
    if (line->scene())
        line->scene()->removeItem(line);
    delete line;
}

void Graph::deleteLines(std::vector<Tether*> lines)
{
    sortHighestAddressFirst(lines);
    for (Tether* line : lines)
        deleteLine(line);
}

void Graph::removeConnectionAt(std::size_t index, bool updateFlags)
{
    const Connection connection = m_connections[index];
    deleteLine(connection.tether);
    m_connections.erase(m_connections.begin() + std::ptrdiff_t(index));
    m_connectionsByNodeValid = false;
    if (!updateFlags)
        return;
    updateConnectionStatusForAnchor(connection.inputAnchor);
    updateConnectionStatusForAnchor(connection.outputAnchor);
}

bool Graph::removeConnectionsOf(const Node* node, const Node* quietInput)
{
    std::unordered_set<const Node*> quiet;
    if (quietInput)
        quiet.insert(quietInput);
    return removeConnectionsOf(std::unordered_set<const Node*>{node}, quiet);
}

bool Graph::removeConnectionsOf(const std::unordered_set<const Node*>& nodes,
                                const std::unordered_set<const Node*>& quietInputs)
{
    std::vector<Connection> kept, removed;
    kept.reserve(m_connections.size());
    for (const Connection& connection : m_connections) {
        if (nodes.count(connection.inputNode) || nodes.count(connection.outputNode))
            removed.push_back(connection);
        else
            kept.push_back(connection);
    }
    if (removed.empty())
        return false;
    m_connections = std::move(kept);
    m_connectionsByNodeValid = false;

    std::vector<Tether*> lines;
    lines.reserve(removed.size());
    for (const Connection& connection : removed)
        lines.push_back(connection.tether);
    deleteLines(std::move(lines));
    const std::unordered_set<const Anchor*> stillConnected = connectedAnchors();
    for (const Connection& connection : removed) {
        connection.inputAnchor->setConnected(stillConnected.count(connection.inputAnchor) != 0);
        connection.outputAnchor->setConnected(stillConnected.count(connection.outputAnchor) != 0);
    }
    if (m_handler) {
        for (const Connection& connection : removed)
            if (!quietInputs.count(connection.inputNode))
                m_handler->disconnectedNodeAnchor(connection.inputNode, connection.inputAnchor);
    }
    return true;
}

void Graph::disconnectNode(Node* node)
{
    if (node)
        removeConnectionsOf(node, node);
}

bool Graph::disconnectNodes(const std::vector<Node*>& nodes)
{
    std::unordered_set<const Node*> given(nodes.begin(), nodes.end());
    given.erase(nullptr);
    return !given.empty() && removeConnectionsOf(given, {});
}

bool Graph::disconnectSelectedNodes()
{
    if (m_handler)
        m_handler->beginDisconnectSelectedNodes();
    const bool removed = disconnectNodes(std::vector<Node*>(m_selectionOrder));
    if (m_handler)
        m_handler->endDisconnectSelectedNodes();
    return removed;
}

void Graph::disconnectAnchor(Anchor* anchor)
{
    if (!anchor)
        return;
    std::size_t i = 0;
    while (i < m_connections.size()) {
        const Connection connection = m_connections[i];
        if (connection.inputAnchor != anchor && connection.outputAnchor != anchor) {
            ++i;
            continue;
        }
        removeConnectionAt(i);
        if (m_handler)
            m_handler->disconnectedNodeAnchor(connection.inputNode, connection.inputAnchor);
    }
}

bool Graph::nodeAndAnchorConnectedToInputAnchor(const Anchor* inputAnchor, Node** outputNode,
                                                Anchor** outputAnchor) const
{
    // Looked up: an edit that joins many anchors asks once for each.
    indexConnections();
    const auto found = m_connectionIntoAnchor.find(inputAnchor);
    const bool indexed = found != m_connectionIntoAnchor.end() && found->second < m_connections.size()
        && m_connections[found->second].inputAnchor == inputAnchor;
    const std::size_t first = indexed ? found->second : 0;
    for (std::size_t i = first; i < m_connections.size(); ++i) {
        const Connection& connection = m_connections[i];
        if (connection.inputAnchor == inputAnchor) {
            if (outputNode)
                *outputNode = connection.outputNode;
            if (outputAnchor)
                *outputAnchor = connection.outputAnchor;
            return true;
        }
    }
    return false;
}

void Graph::updateConnectionStatusForAnchor(Anchor* anchor) const
{
    if (anchor)
        anchor->setConnected(anchorHasConnection(anchor));
}

void Graph::indexConnections() const
{
    if (m_connectionsByNodeValid)
        return;
    m_connectionsByNode.clear();
    m_connectionIntoAnchor.clear();
    for (std::size_t i = 0; i < m_connections.size(); ++i) {
        const Connection& connection = m_connections[i];
        m_connectionsByNode[connection.inputNode].push_back(i);
        if (connection.outputNode != connection.inputNode)
            m_connectionsByNode[connection.outputNode].push_back(i);
        m_connectionIntoAnchor.emplace(connection.inputAnchor, i);
    }
    m_connectionsByNodeValid = true;
}

void Graph::updateConnectionTethersForNode(Node* node)
{
    // Every node lays itself out, and follows with its lines, once it is
    // shown: looked up, not searched for, so a large graph opens in linear time.
    indexConnections();
    const auto found = m_connectionsByNode.find(node);
    if (found == m_connectionsByNode.end())
        return;
    for (const std::size_t i : found->second) {
        Connection& connection = m_connections[i];
        connection.tether->setEnds(connection.inputAnchor, connection.outputAnchor);
    }
}

void Graph::updateConnectionParentItemForTether(Connection* connection)
{
    if (!connection || !connection->tether || !connection->inputNode || !connection->outputNode)
        return;
    Node* const parent = levelOf(*connection);
    connection->tether->setParentItem(parent);
    // A collapsed group shows none of its lines, as it shows none of its nodes.
    auto* group = qobject_cast<GroupNode*>(parent);
    connection->tether->setVisible(!group || group->isExpanded());
}

Graph::Connection* Graph::connectionUnderNode(const Node* node)
{
    if (!node)
        return nullptr;
    const QRectF bounds = node->sceneBoundingRect();
    const QPolygonF outline(bounds);
    Connection* hit = nullptr;
    for (Connection& connection : m_connections) {
        Tether* const tether = connection.tether;
        // Only a line the node's own level shows: one inside a group, seen
        // through or hidden by it, joins anchors a node outside cannot reach.
        if (levelOf(connection) != node->groupNode() || !tether->isVisible())
            continue;
        if (!tether->sceneBoundingRect().intersects(bounds))
            continue;
        // The line's polygon is in its own coordinates, which are a group's
        // inside a group: compare in the scene.
        if (tether->mapToScene(tether->polygon()).intersected(outline).isEmpty())
            continue;
        if (hit)
            return nullptr;
        hit = &connection;
    }
    if (hit && (hit->inputNode == node || hit->outputNode == node))
        return nullptr;
    return hit;
}

bool Graph::insertNode(Node* node, Connection* connection)
{
    if (!node || !connection)
        return false;
    // Only a connection of this graph can be split.
    const std::less<const Connection*> before;
    if (m_connections.empty() || before(connection, m_connections.data())
        || !before(connection, m_connections.data() + m_connections.size()))
        return false;
    Anchor* const inputAnchor = firstFreeVisibleInputAnchor(node);
    Anchor* const outputAnchor = firstFreeOutputAnchor(node);
    if (!inputAnchor || !outputAnchor)
        return false;
    if (isNodeADependency(node, connection->inputNode) || isNodeADependency(connection->outputNode, node))
        return false;
    // Nor may either new link close a cycle through a group's fields.
    if (LinkReach(*this, connection->outputNode, connection->outputAnchor).closesFlatCycle(node, inputAnchor)
        || LinkReach(*this, node, outputAnchor).closesFlatCycle(connection->inputNode, connection->inputAnchor))
        return false;

    const Connection old = *connection;
    m_connections.erase(m_connections.begin() + (connection - m_connections.data()));
    m_connectionsByNodeValid = false;
    deleteLine(old.tether);
    connectNodes(old.outputNode, old.outputAnchor, node, inputAnchor);
    connectNodes(node, outputAnchor, old.inputNode, old.inputAnchor);
    if (m_handler)
        m_handler->insertedNode(old.outputNode, old.outputAnchor, node, inputAnchor, outputAnchor, old.inputNode,
                                old.inputAnchor);
    return true;
}

Graph::Connection* Graph::connectionIntoAnchor(const Anchor* inputAnchor)
{
    for (Connection& connection : m_connections) {
        if (connection.inputAnchor == inputAnchor)
            return &connection;
    }
    return nullptr;
}

Tether* Graph::takeConnection(const Connection* connection, std::size_t* place)
{
    for (std::size_t i = 0; i < m_connections.size(); ++i) {
        if (&m_connections[i] != connection)
            continue;
        if (place)
            *place = i;
        const Connection taken = m_connections[i];
        m_connections.erase(m_connections.begin() + std::ptrdiff_t(i));
        m_connectionsByNodeValid = false;
        updateConnectionStatusForAnchor(taken.inputAnchor);
        updateConnectionStatusForAnchor(taken.outputAnchor);
        return taken.tether;
    }
    return nullptr;
}

void Graph::removeConnection(const Connection* connection)
{
    for (std::size_t i = 0; i < m_connections.size(); ++i) {
        if (&m_connections[i] == connection) {
            removeConnectionAt(i);
            return;
        }
    }
}

} // namespace NodeNetwork
