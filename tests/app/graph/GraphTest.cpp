#include <gtest/gtest.h>

#include <QGraphicsDropShadowEffect>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QLineEdit>
#include <QPointer>

#include "tests/app/graph/GraphFixture.h"

using Vellora::Node;
using VelloraTest::SampleNode;

namespace {

class Graph : public VelloraTest::GraphFixture {};

} // namespace

TEST_F(Graph, IdsAreTheSmallestFreeNumberFromOne)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    EXPECT_EQ(a->id(), 1u);
    EXPECT_EQ(b->id(), 2u);
    EXPECT_EQ(a->scene(), &scene);
    EXPECT_EQ(nodeHeaders(), (QStringList{"A", "B"}));
    EXPECT_TRUE(handler.calls.isEmpty());

    graph.deleteNode(a);
    SampleNode* c = add("C");
    EXPECT_EQ(c->id(), 1u);
    SampleNode* d = add("D");
    EXPECT_EQ(d->id(), 3u);

    EXPECT_EQ(graph.findNodeById(2), b);
    EXPECT_EQ(graph.findNodeById(9), nullptr);
    EXPECT_EQ(graph.findNodesById({3, 9, 1, 2}), (std::vector<Node*>{d, c, b}));

    // A node that brings an id of its own gets the smallest free number,
    // counting from 0: its own id is not in use while it is not listed.
    auto* e = new SampleNode("E");
    e->setId(7);
    graph.addNode(e);
    EXPECT_EQ(e->id(), 0u);
    EXPECT_EQ(add("F")->id(), 4u);

    // Null and a second add of the same node are ignored.
    graph.addNode(nullptr);
    graph.addNode(b);
    EXPECT_EQ(nodeHeaders(), (QStringList{"B", "C", "D", "E", "F"}));
}

TEST_F(Graph, SetNodeIdRenumbersTheHolder)
{
    SampleNode* a = add("A"); // 1
    SampleNode* b = add("B"); // 2
    SampleNode* c = add("C"); // 3
    EXPECT_TRUE(graph.setNodeId(b, 2));
    EXPECT_EQ(b->id(), 2u);

    // C takes 1 from A; A gets the smallest id free while C still holds 3:
    // neither 1 nor 3, so 0.
    EXPECT_FALSE(graph.setNodeId(c, 1));
    EXPECT_EQ(c->id(), 1u);
    EXPECT_EQ(a->id(), 0u);

    EXPECT_TRUE(graph.setNodeId(a, 10));
    EXPECT_EQ(a->id(), 10u);
    EXPECT_EQ(graph.createUniqueNodeId(), 0u);
    EXPECT_TRUE(handler.calls.isEmpty());
}

TEST_F(Graph, HandlerParking)
{
    VelloraTest::RecordingGraphHandler other;
    SampleNode* a = add("A");

    graph.saveGraphHandler();
    EXPECT_EQ(graph.graphHandler(), nullptr);
    graph.selectNodes({a}, true);
    EXPECT_TRUE(handler.calls.isEmpty());

    // A second save while one is parked keeps the parked handler.
    graph.saveGraphHandler();
    graph.loadGraphHandler();
    EXPECT_EQ(graph.graphHandler(), &handler);

    // Loading with nothing parked changes nothing.
    graph.setGraphHandler(&other);
    graph.loadGraphHandler();
    EXPECT_EQ(graph.graphHandler(), &other);
    graph.saveGraphHandler();
    graph.loadGraphHandler();
    EXPECT_EQ(graph.graphHandler(), &other);
}

TEST_F(Graph, SelectionOrderFollowsTheScene)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    SampleNode* d = add("D");
    const std::vector<SampleNode*> all{a, b, c, d};

    // From A, B, C, D selected in that order, one node is deselected: its
    // entry is swapped with the last entry still selected and cut off.
    struct Case {
        int deselected;
        QStringList order;
        QStringList reports;
    };
    const Case cases[] = {
        {1, {"A", "D", "C"}, {}},
        {0, {"D", "B", "C"}, {"changedFirstSelectedNode(D)"}},
        {3, {"A", "B", "C"}, {}},
        {2, {"A", "B", "D"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deselected);
        graph.deselectNodes(false);
        for (SampleNode* node : all)
            node->setSelected(true);
        EXPECT_EQ(selectionHeaders(), (QStringList{"A", "B", "C", "D"}));
        EXPECT_EQ(graph.firstSelectedNode(), a);
        handler.take();

        all[std::size_t(c.deselected)]->setSelected(false);
        EXPECT_EQ(selectionHeaders(), c.order);
        EXPECT_EQ(handler.take(), c.reports);
        // Only the first selected node carries the mark.
        for (SampleNode* node : all)
            EXPECT_EQ(node->isFirstSelected(), node->header() == c.order.front()) << node->header().toStdString();
    }

    // Nodes the scene selects together enter topmost first.
    graph.deselectNodes(false);
    handler.take();
    QPainterPath everything;
    everything.addRect(QRectF(-1000, -1000, 2000, 2000));
    scene.setSelectionArea(everything);
    EXPECT_EQ(selectionHeaders(), (QStringList{"D", "C", "B", "A"}));
    EXPECT_EQ(graph.selectedNodesInDescendingOrder(), (std::vector<Node*>{d, c, b, a}));
    EXPECT_EQ(handler.take(), (QStringList{"changedFirstSelectedNode(D)"}));
}

TEST_F(Graph, SelectNodesReportsOnceAndKeepsToOneLevel)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* container = add("Container");
    SampleNode* inner = add("Inner");
    inner->setGroupNode(container);

    // With nothing selected only the top level can be selected, in the given order.
    graph.selectNodes({b, inner, a}, true);
    EXPECT_EQ(selectionHeaders(), (QStringList{"B", "A"}));
    EXPECT_FALSE(inner->isSelected());
    EXPECT_EQ(handler.take(), (QStringList{"beginSelectNodes", "endSelectNodes", "changedFirstSelectedNode(B)"}));

    // Without notify only the change of the first node is told.
    graph.deselectNodes(false);
    EXPECT_EQ(handler.take(), (QStringList{"changedFirstSelectedNode(null)"}));
    graph.selectNodes({a}, false);
    EXPECT_EQ(handler.take(), (QStringList{"changedFirstSelectedNode(A)"}));

    // Nothing changes first: begin and end only; an empty selection stays quiet too.
    graph.selectNodes({b}, true);
    EXPECT_EQ(handler.take(), (QStringList{"beginSelectNodes", "endSelectNodes"}));
    graph.deselectNodes(true);
    EXPECT_EQ(handler.take(), (QStringList{"beginSelectNodes", "endSelectNodes", "changedFirstSelectedNode(null)"}));
    graph.deselectNodes(true);
    EXPECT_EQ(handler.take(), (QStringList{"beginSelectNodes", "endSelectNodes"}));

    // A selection inside a level stays there; nodes outside the graph are ignored.
    inner->setSelected(true);
    handler.take();
    SampleNode stranger("Stranger");
    scene.addItem(&stranger);
    graph.selectNodes({a, &stranger}, true);
    EXPECT_EQ(selectionHeaders(), (QStringList{"Inner"}));
    EXPECT_FALSE(stranger.isSelected());
    scene.removeItem(&stranger);
}

TEST_F(Graph, RestoreSelectedNodesWithoutBeginAndEnd)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    graph.selectNodes({a, b}, false);
    handler.take();

    graph.restoreSelectedNodes({c, a});
    EXPECT_EQ(selectionHeaders(), (QStringList{"C", "A"}));
    EXPECT_EQ(handler.take(), (QStringList{"changedFirstSelectedNode(C)"}));
    graph.restoreSelectedNodes({c, b});
    EXPECT_EQ(selectionHeaders(), (QStringList{"C", "B"}));
    EXPECT_TRUE(handler.take().isEmpty());
}

TEST_F(Graph, ClickSlotsOnlyBracket)
{
    SampleNode* a = add("A");
    graph.selectedNode(a);
    graph.deselectedNode(a);
    EXPECT_EQ(handler.take(), (QStringList{"beginSelectNodes", "endSelectNodes", "beginSelectNodes", "endSelectNodes"}));
    // The node's own signals reach them.
    Q_EMIT a->selected(a);
    EXPECT_EQ(handler.take(), (QStringList{"beginSelectNodes", "endSelectNodes"}));
}

TEST_F(Graph, BandSelectsTopLevelNodesItTouches)
{
    SampleNode* a = add("A", QPointF(0, 0));
    SampleNode* b = add("B", QPointF(300, 0));
    add("C", QPointF(600, 0));
    SampleNode* container = add("Container", QPointF(0, 400));
    SampleNode* inner = add("Inner", QPointF(0, 400));
    inner->setGroupNode(container);

    graph.selectNodes(QPointF(-10, -10), QRectF(-10, -10, 350, 600), true);
    // Walked topmost first; the node inside another level is left out.
    EXPECT_EQ(selectionHeaders(), (QStringList{"Container", "B", "A"}));
    EXPECT_FALSE(inner->isSelected());
    EXPECT_EQ(handler.take(),
              (QStringList{"beginSelectNodes", "endSelectNodes", "changedFirstSelectedNode(Container)"}));
    Q_UNUSED(a);
    Q_UNUSED(b);
}

TEST_F(Graph, DeleteNodeTakesItOutOfEverything)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    link(a, b);
    link(b, c);
    graph.selectNodes({b, c}, false);
    b->setGraphicsEffect(new QGraphicsDropShadowEffect);
    handler.take();

    QPointer<SampleNode> watched(b);
    graph.deleteNode(b);
    // Only the link the node fed is reported; the link into it goes quietly.
    EXPECT_EQ(handler.take(), (QStringList{"aboutToDeleteNode(B)", "disconnectedNodeAnchor(C.image)"}));
    EXPECT_EQ(nodeHeaders(), (QStringList{"A", "C"}));
    EXPECT_TRUE(links().isEmpty());
    EXPECT_EQ(selectionHeaders(), (QStringList{"C"}));
    EXPECT_FALSE(a->output(SampleNode::ImageOutput)->connected());
    EXPECT_FALSE(c->input(SampleNode::ImageInput)->connected());
    // Out of the scene, hidden, without effect or connections, deleted later.
    ASSERT_TRUE(watched);
    EXPECT_EQ(b->scene(), nullptr);
    EXPECT_FALSE(b->isVisible());
    EXPECT_EQ(b->graphicsEffect(), nullptr);
    EXPECT_FALSE(QObject::disconnect(b, &Node::selected, &graph, &NodeNetwork::Graph::selectedNode));
    processDeferredDeletes();
    EXPECT_FALSE(watched);

    // The handler's veto keeps the node as it is.
    handler.keep.insert("A");
    graph.deleteNode(a);
    EXPECT_EQ(handler.take(), (QStringList{"aboutToDeleteNode(A)"}));
    EXPECT_EQ(nodeHeaders(), (QStringList{"A", "C"}));
    EXPECT_EQ(a->scene(), &scene);

    // A node the graph does not hold is left untouched: nothing is asked or done.
    SampleNode stranger("Stranger");
    scene.addItem(&stranger);
    graph.deleteNode(&stranger);
    graph.deleteNode(nullptr);
    EXPECT_TRUE(handler.calls.isEmpty());
    EXPECT_EQ(stranger.scene(), &scene);
    EXPECT_TRUE(stranger.isVisible());
    processDeferredDeletes();
    scene.removeItem(&stranger);
}

TEST_F(Graph, DeleteSelectedNodes)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    link(a, c);

    graph.deleteSelectedNodes();
    EXPECT_TRUE(handler.calls.isEmpty());

    graph.selectNodes({a, b, c}, false);
    handler.take();
    handler.keep.insert("B");
    graph.deleteSelectedNodes();
    // Every node is offered first; the link between the two that go is reported to nobody.
    EXPECT_EQ(handler.take(), (QStringList{"beginDeleteNodes", "aboutToDeleteNode(A)", "aboutToDeleteNode(B)",
                                           "aboutToDeleteNode(C)", "changedFirstSelectedNode(B)", "endDeleteNodes"}));
    EXPECT_EQ(nodeHeaders(), (QStringList{"B"}));
    EXPECT_EQ(selectionHeaders(), (QStringList{"B"}));
    EXPECT_TRUE(b->isSelected());
    EXPECT_TRUE(b->isFirstSelected());
}

TEST_F(Graph, ClearRemovesEverythingQuietly)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* container = add("Container");
    SampleNode* inner = add("Inner");
    inner->setGroupNode(container);
    link(a, b);
    graph.selectNodes({a, b}, false);
    handler.take();
    QPointer<SampleNode> watched(a);

    graph.clear();
    EXPECT_TRUE(handler.calls.isEmpty());
    EXPECT_TRUE(graph.nodes().empty());
    EXPECT_TRUE(graph.connections().empty());
    EXPECT_TRUE(graph.selectedNodes().empty());
    EXPECT_EQ(graph.firstSelectedNode(), nullptr);
    // Deleted at once, lines included.
    EXPECT_FALSE(watched);
    EXPECT_TRUE(scene.items().isEmpty());

    // The graph goes on as a new one.
    SampleNode* d = add("D");
    EXPECT_EQ(d->id(), 1u);
    d->setSelected(true);
    EXPECT_EQ(selectionHeaders(), (QStringList{"D"}));
    EXPECT_EQ(handler.take(), (QStringList{"changedFirstSelectedNode(D)"}));
}

TEST_F(Graph, RestackNodeRaisesWithinItsLevel)
{
    SampleNode* a = add("A", QPointF(0, 0));
    SampleNode* b = add("B", QPointF(10, 10));
    SampleNode* c = add("C", QPointF(20, 20));
    graph.restackNode(a);
    EXPECT_EQ(nodeHeaders(), (QStringList{"B", "C", "A"}));
    // A is drawn on top where all three overlap.
    EXPECT_EQ(graph.nodesUnderPoint(QPointF(30, 30)), (std::vector<Node*>{a, c, b}));

    // Nothing happens for the last node, null or a stranger.
    graph.restackNode(a);
    graph.restackNode(nullptr);
    SampleNode stranger("Stranger");
    graph.restackNode(&stranger);
    EXPECT_EQ(nodeHeaders(), (QStringList{"B", "C", "A"}));
    graph.restackNode(b);
    EXPECT_EQ(graph.nodesUnderPoint(QPointF(30, 30)), (std::vector<Node*>{b, a, c}));
    EXPECT_TRUE(handler.calls.isEmpty());
}

TEST_F(Graph, RestackNodesOrdersListAndDrawing)
{
    SampleNode* a = add("A", QPointF(0, 0));    // 1
    SampleNode* b = add("B", QPointF(10, 10));  // 2
    SampleNode* c = add("C", QPointF(20, 20));  // 3
    SampleNode* d = add("D", QPointF(30, 30));  // 4

    // Any earlier drawing order ends up as the list order.
    graph.restackNodes({3, 1, 4, 2});
    EXPECT_EQ(nodeHeaders(), (QStringList{"C", "A", "D", "B"}));
    EXPECT_EQ(graph.nodesUnderPoint(QPointF(40, 40)), (std::vector<Node*>{b, d, a, c}));
    graph.restackNodes({2, 4, 3, 1});
    EXPECT_EQ(graph.nodesUnderPoint(QPointF(40, 40)), (std::vector<Node*>{a, c, d, b}));

    // Nodes the ids leave out stay, after the named ones in their old order;
    // unknown and repeated ids are skipped.
    graph.restackNodes({1, 9, 1});
    EXPECT_EQ(nodeHeaders(), (QStringList{"A", "B", "D", "C"}));
    EXPECT_EQ(graph.nodesUnderPoint(QPointF(40, 40)), (std::vector<Node*>{c, d, b, a}));
    // Every id given: the same as before the mend.
    graph.restackNodes({4, 3, 2, 1});
    EXPECT_EQ(nodeHeaders(), (QStringList{"D", "C", "B", "A"}));
    EXPECT_EQ(graph.nodesUnderPoint(QPointF(40, 40)), (std::vector<Node*>{a, b, c, d}));
}

TEST_F(Graph, NodesUnderPointAndBounds)
{
    EXPECT_EQ(graph.nodesBoundingRect(), QRectF());
    EXPECT_TRUE(graph.nodesBoundingRect().isNull());
    SampleNode* a = add("A", QPointF(0, 0));
    SampleNode* b = add("B", QPointF(500, 300));
    link(a, b);
    EXPECT_EQ(graph.nodesBoundingRect(), a->sceneBoundingRect().united(b->sceneBoundingRect()));
    // Only nodes: the line, rows and anchors under the point are left out.
    EXPECT_EQ(graph.nodesUnderPoint(a->sceneBoundingRect().center()), std::vector<Node*>{a});
    const QPointF anchorCentre = a->output(SampleNode::ImageOutput)->sceneBoundingRect().center();
    EXPECT_EQ(graph.nodesUnderPoint(anchorCentre), std::vector<Node*>{a});
    EXPECT_TRUE(graph.nodesUnderPoint(QPointF(-100, -100)).empty());
}

TEST_F(Graph, BandStartingInsideAnExpandedGroupSelectsItsChildren)
{
    SampleNode* outside = add("Outside", QPointF(0, 0));
    SampleNode* a = add("A", QPointF(400, 200));
    SampleNode* b = add("B", QPointF(700, 200));
    NodeNetwork::GroupNode* g = addGroup("G", QPointF(100, 100));
    graph.groupNodes(g, {a, b}, false);
    const QPointF content = g->mapToScene(NodeNetwork::GroupNode::contentOffset() - QPointF(10, 10));
    const QRectF band(content, QSizeF(2000, 2000));
    ASSERT_TRUE(g->isPointOverExpandedContent(content));

    graph.selectNodes(content, band, true);
    EXPECT_EQ(selectionHeaders(), (QStringList{"B", "A"}));

    // A selection elsewhere keeps its level: the band adds nothing from inside.
    graph.deselectNodes(false);
    graph.selectNodes({outside}, false);
    graph.selectNodes(content, band, true);
    EXPECT_EQ(selectionHeaders(), (QStringList{"Outside"}));

    // Collapsed, the group shows no children: a band starting over it picks
    // from the top level, and its hidden children stay unselected.
    graph.deselectNodes(false);
    g->setExpanded(false);
    g->setRect(QRectF(0, 0, 2000, 2000)); // as wide as an expanded group once was
    ASSERT_TRUE(g->isPointOverExpandedContent(content));
    graph.selectNodes(content, QRectF(-100, -100, 3000, 3000), true);
    EXPECT_EQ(selectionHeaders(), (QStringList{"G", "Outside"}));
    EXPECT_FALSE(a->isSelected());
}

TEST_F(Graph, ClearAndRestackWithRealGroups)
{
    SampleNode* a = add("A", QPointF(0, 0));
    SampleNode* b = add("B", QPointF(300, 0));
    SampleNode* c = add("C", QPointF(600, 0));
    link(a, b);
    link(b, c);
    NodeNetwork::GroupNode* g = addGroup("G", QPointF(-100, -100));
    graph.groupNodes(g, {a, b}, false);

    // Stacking within the group follows the ids too.
    graph.restackNodes({5, 4, 2, 1, 3});
    EXPECT_EQ(nodeHeaders(), (QStringList{"G", "B", "A", "C"}));
    EXPECT_LT(g->childItems().indexOf(b), g->childItems().indexOf(a));

    QPointer<SampleNode> watchedChild(a);
    QPointer<NodeNetwork::GroupNode> watchedGroup(g);
    handler.take();
    graph.clear();
    EXPECT_TRUE(handler.calls.isEmpty());
    EXPECT_FALSE(watchedChild);
    EXPECT_FALSE(watchedGroup);
    EXPECT_TRUE(scene.items().isEmpty());
}

// Clearing a scene that holds only the graph empties the scene at once; a
// scene shared with other items keeps those, and the graph's go one by one.
TEST_F(Graph, ClearTakesTheGraphsItemsAndNoOthers)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared scene" : "graph alone");
        SampleNode* a = add("A", {0, 0});
        SampleNode* b = add("B", {300, 0});
        SampleNode* c = add("C", {600, 0});
        link(a, b);
        link(b, c);
        NodeNetwork::GroupNode* g = addGroup("G", {-100, -100});
        graph.groupNodes(g, {a, b}, false);
        g->setSelected(true);
        std::unique_ptr<QGraphicsRectItem> other;
        if (shared) {
            other = std::make_unique<QGraphicsRectItem>(0, 0, 10, 10);
            other->setFlag(QGraphicsItem::ItemIsSelectable);
            scene.addItem(other.get());
            other->setSelected(true);
        }
        std::vector<QPointer<Vellora::Node>> nodes{a, b, c, g};
        std::vector<QGraphicsItem*> lines;
        for (const auto& connection : graph.connections())
            lines.push_back(connection.tether);
        ASSERT_FALSE(lines.empty());
        handler.take();

        graph.clear();
        EXPECT_TRUE(handler.calls.isEmpty());
        for (const QPointer<Vellora::Node>& node : nodes)
            EXPECT_FALSE(node);
        const QList<QGraphicsItem*> left = scene.items();
        for (QGraphicsItem* line : lines)
            EXPECT_FALSE(left.contains(line));
        EXPECT_EQ(left, shared ? QList<QGraphicsItem*>{other.get()} : QList<QGraphicsItem*>{});
        EXPECT_TRUE(graph.nodes().empty());
        EXPECT_TRUE(graph.connections().empty());
        EXPECT_TRUE(graph.selectedNodes().empty());
        EXPECT_EQ(add("D")->id(), 1u);
        graph.clear();
    }
}

// A graphics widget (the proxy of a control inside a node) makes itself a
// top-level item of its scene while it dies, and once the scene has deleted
// its first top-level item every such one costs a sort of all the others:
// clearing deletes the proxies in their nodes before any node, in a scene of
// the graph alone and in one shared with other items.
TEST_F(Graph, ClearDeletesTheControlsInTheirNodesBeforeAnyNode)
{
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared scene" : "graph alone");
        std::unique_ptr<QGraphicsRectItem> other;
        if (shared) {
            other = std::make_unique<QGraphicsRectItem>(0, 0, 10, 10);
            scene.addItem(other.get());
        }
        SampleNode* a = add("A", {0, 0});
        SampleNode* b = add("B", {300, 0});
        link(a, b);
        NodeNetwork::GroupNode* g = addGroup("G", {-100, -100});
        graph.groupNodes(g, {b}, false);
        QStringList events;
        for (SampleNode* node : {a, b}) {
            for (const char* name : {"first", "second"}) {
                auto* proxy = new QGraphicsProxyWidget(node);
                proxy->setWidget(new QLineEdit);
                const QString label = node->header() + "." + name;
                QObject::connect(proxy, &QGraphicsObject::parentChanged, [&events, label] {
                    events << label + " lifted";
                });
            }
            QObject::connect(node, &QObject::destroyed, [&events, node] { events << "node deleted"; });
        }

        graph.clear();
        ASSERT_EQ(events.size(), 6);
        EXPECT_EQ(events.indexOf("node deleted"), 4) << events.join(", ").toStdString();
    }
}

TEST_F(Graph, DeletingAGroupOffersEachChildAndKeepsTheRefusedOnesOutside)
{
    SampleNode* a = add("A", {0, 0});
    SampleNode* b = add("B", {300, 0});
    SampleNode* c = add("C", {600, 0});
    link(a, b);
    link(b, c);
    NodeNetwork::GroupNode* g = addGroup("G", {-300, -100});
    graph.groupNodes(g, {a, b, c}, false);
    handler.keep = {"B", "C"};
    handler.take();

    graph.deleteNode(g);
    EXPECT_EQ(handler.take(), (QStringList{"aboutToDeleteNode(G)", "aboutToDeleteNode(A)", "aboutToDeleteNode(B)",
                                           "aboutToDeleteNode(C)", "disconnectedNodeAnchor(B.image)"}));
    processDeferredDeletes();
    EXPECT_EQ(nodeHeaders(), (QStringList{"B", "C"}));
    EXPECT_EQ(b->groupNode(), nullptr);
    EXPECT_EQ(b->scene(), &scene);
    // The kept link is drawn at the top level between its anchors.
    ASSERT_EQ(graph.connections().size(), 1u);
    const NodeNetwork::Tether* line = graph.connections()[0].tether;
    EXPECT_EQ(line->parentItem(), nullptr);
    const QPointF start = line->path().elementAt(0);
    const QPointF anchor = c->input(SampleNode::ImageInput)->sceneBoundingRect().center();
    EXPECT_LT(QLineF(start, anchor).length(), 1.0);
}
