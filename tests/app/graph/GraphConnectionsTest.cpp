/*
 * Checks how the graph keeps its list of connections and the line drawn for each of them. Nodes
 * are placed and linked, the graph is asked to link, cut, splice or look something up, and then
 * the list, the anchors' connected state, the lines in the scene and the handler's reports are
 * compared with what is expected. The handler collects reports from the setup as well, so most
 * tests empty it with take() just before the call they examine. Positions matter in the tests of
 * list connecting and of the line under a node, since order and overlap are worked out from them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "tests/app/graph/GraphFixture.h"

using Vellora::Anchor;
using Vellora::Node;
using VelloraTest::SampleNode;

namespace {

class GraphConnections : public VelloraTest::GraphFixture {};

} // namespace

TEST_F(GraphConnections, ConnectNodesAddsALineBelowTheNodes)
{
    SampleNode* a = add("A", QPointF(0, 0));
    SampleNode* b = add("B", QPointF(400, 100));
    link(a, b);
    // Linking two given anchors sends no report. Only the calls that work on lists or selections,
    // and the disconnects and insertions, are heard by the handler in these tests.
    EXPECT_TRUE(handler.calls.isEmpty());
    ASSERT_EQ(graph.connections().size(), 1u);
    const auto& connection = graph.connections()[0];
    EXPECT_EQ(connection.inputNode, b);
    EXPECT_EQ(connection.inputAnchor, b->input(SampleNode::ImageInput));
    EXPECT_EQ(connection.outputNode, a);
    EXPECT_EQ(connection.outputAnchor, a->output(SampleNode::ImageOutput));
    ASSERT_NE(connection.tether, nullptr);
    EXPECT_EQ(connection.tether->scene(), &scene);
    // Qt stacks sibling items by z value, so a line at -1 is painted under siblings that have the
    // default of 0.
    EXPECT_EQ(connection.tether->zValue(), -1.0);
    EXPECT_EQ(connection.tether->parentItem(), nullptr);
    EXPECT_FALSE(connection.tether->isInteracting());
    EXPECT_TRUE(a->output(SampleNode::ImageOutput)->connected());
    EXPECT_TRUE(b->input(SampleNode::ImageInput)->connected());
    EXPECT_FALSE(a->output(SampleNode::MaskOutput)->connected());

    // From the input anchor's centre to the output anchor's.
    const QPainterPath path = connection.tether->path();
    // The ends are rounded to whole units, so the expected centre goes through toPoint() too;
    // compared unrounded, it could differ by up to half a unit. In a path of one move and one
    // cubic curve, element 0 is the start, 1 and 2 are the control points and 3 is the end.
    EXPECT_EQ(QPointF(path.elementAt(0)), QPointF(b->input(SampleNode::ImageInput)->sceneBoundingRect().center().toPoint()));
    EXPECT_EQ(QPointF(path.elementAt(3)), QPointF(a->output(SampleNode::ImageOutput)->sceneBoundingRect().center().toPoint()));

    // The line follows a moved node when asked to.
    b->moveBy(50, 20);
    graph.updateConnectionTethersForNode(b);
    EXPECT_EQ(QPointF(connection.tether->path().elementAt(0)),
              QPointF(b->input(SampleNode::ImageInput)->sceneBoundingRect().center().toPoint()));

    // The graph adds what it is given, even a second link into one input;
    // null arguments are refused.
    link(a, b);
    EXPECT_EQ(graph.connections().size(), 2u);
    graph.connectNodes(a, nullptr, b, b->input(SampleNode::ImageInput));
    graph.connectNodes(nullptr, a->output(SampleNode::ImageOutput), b, b->input(SampleNode::ImageInput));
    EXPECT_EQ(graph.connections().size(), 2u);

    Node* source = nullptr;
    Anchor* sourceAnchor = nullptr;
    EXPECT_TRUE(graph.nodeAndAnchorConnectedToInputAnchor(b->input(SampleNode::ImageInput), &source, &sourceAnchor));
    EXPECT_EQ(source, a);
    EXPECT_EQ(sourceAnchor, a->output(SampleNode::ImageOutput));
    // Set to a node that is not the answer, so that a failed lookup that wrote to its out
    // parameter, even null, would show below.
    source = b;
    EXPECT_FALSE(graph.nodeAndAnchorConnectedToInputAnchor(a->input(SampleNode::ImageInput), &source, &sourceAnchor));
    EXPECT_EQ(source, b);
}

TEST_F(GraphConnections, TetherParentFollowsTheLevels)
{
    SampleNode* top = add("Top");
    SampleNode* container = add("Container", QPointF(300, 200));
    SampleNode* inner = add("Inner");
    SampleNode* inner2 = add("Inner2");
    SampleNode* other = add("Other");
    SampleNode* otherInner = add("OtherInner");
    // Being inside a container takes two settings: the parent item, which carries the coordinates,
    // and the group node, which the graph reads as the level.
    for (SampleNode* child : {inner, inner2}) {
        child->setParentItem(container);
        child->setGroupNode(container);
    }
    otherInner->setParentItem(other);
    otherInner->setGroupNode(other);

    struct Case {
        SampleNode* from;
        SampleNode* to;
        QGraphicsItem* parent;
    };
    // A line hangs from the container when both ends are inside it, or when one end is the
    // container and the other its child. In the remaining pairs it has no parent, even when one
    // end is at the top level and the other inside.
    const Case cases[] = {
        {top, container, nullptr},   // both at the top level
        {inner, inner2, container},  // both inside one container
        {container, inner, container}, // a container feeding its own child
        {inner, container, container}, // a child feeding its own container
        {top, inner, nullptr},       // across levels otherwise: no parent
        {otherInner, inner, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.from->header() + ">" + c.to->header()).toStdString());
        link(c.from, c.to);
        const auto& connection = graph.connections().back();
        EXPECT_EQ(connection.tether->parentItem(), c.parent);
        EXPECT_EQ(connection.tether->zValue(), -1.0);
        // Its ends are the anchors' centres wherever it hangs.
        const QPainterPath path = connection.tether->path();
        // The path is in the line's own coordinates. Under the container, which stands at (300,
        // 200), these are not the scene's, so the point is mapped before it is compared.
        EXPECT_EQ(connection.tether->mapToScene(path.elementAt(0)),
                  QPointF(c.to->input(SampleNode::ImageInput)->sceneBoundingRect().center().toPoint()));
        // Removes the round's only link, so the next round starts with an empty list and a free
        // input; "inner" is the target in three of the cases. The reference to the connection must
        // not be used after this.
        graph.disconnectNode(c.to);
    }
}

TEST_F(GraphConnections, ListConnectChainsLeftToRight)
{
    // Placed out of order; the sort is by x, then y.
    SampleNode* c = add("C", QPointF(600, 0));
    // A has the smallest x but the largest y: if y were compared first, A would come last instead
    // of first.
    SampleNode* a = add("A", QPointF(0, 50));
    SampleNode* b = add("B", QPointF(300, 0));
    graph.selectNodes({c, a, b}, false);
    handler.take();

    EXPECT_TRUE(graph.connectSelectedNodes());
    EXPECT_EQ(links(), (QStringList{"A>B", "B>C"}));
    // The first visible free input: "mask" is hidden, so "image" is taken.
    EXPECT_EQ(graph.connections()[0].inputAnchor, b->input(SampleNode::ImageInput));
    EXPECT_EQ(graph.connections()[0].outputAnchor, a->output(SampleNode::ImageOutput));
    // One report for each link made, naming the input end, between a begin and an end. The pair is
    // sent even when nothing could be linked, as the second run shows.
    EXPECT_EQ(handler.take(), (QStringList{"beginConnectSelectedNodes", "connectedNodeAnchor(B.image)",
                                           "connectedNodeAnchor(C.image)", "endConnectSelectedNodes"}));

    // Again: the next free output of each node, but no visible free input is left.
    EXPECT_FALSE(graph.connectSelectedNodes());
    EXPECT_EQ(handler.take(), (QStringList{"beginConnectSelectedNodes", "endConnectSelectedNodes"}));
    EXPECT_EQ(graph.connections().size(), 2u);
}

TEST_F(GraphConnections, ListConnectSkipsPairsThatWouldCloseACycle)
{
    SampleNode* a = add("A", QPointF(0, 0));
    SampleNode* b = add("B", QPointF(300, 0));
    SampleNode* c = add("C", QPointF(600, 0));
    SampleNode* d = add("D", QPointF(900, 0));
    // C already feeds A.
    graph.connectNodes(c, c->output(SampleNode::MaskOutput), a, a->input(SampleNode::MaskInput));
    handler.take();

    // A>B fine, B>C would close C>A>B>C: skipped, C>D fine.
    EXPECT_TRUE(graph.connectNodes(std::vector<Node*>{d, c, b, a}));
    // The nodes were handed over from right to left and still chained by position. The refused
    // pair does not break the chain: C is passed over as a target but still serves as the source
    // for D.
    EXPECT_EQ(links(), (QStringList{"C>A", "A>B", "C>D"}));
    // Given a list of nodes, the graph reports each link but sends no begin and end around them,
    // unlike connectSelectedNodes().
    EXPECT_EQ(handler.take(), (QStringList{"connectedNodeAnchor(B.image)", "connectedNodeAnchor(D.image)"}));

    // A node next to itself, and a lone node, make nothing.
    EXPECT_FALSE(graph.connectNodes(std::vector<Node*>{d}));
    EXPECT_FALSE(graph.connectNodes(std::vector<Node*>{}));

    // Nor neighbours of two levels, either way round: a child and its
    // container have no outer anchors facing each other.
    SampleNode* container = add("Container", QPointF(0, 400));
    SampleNode* inner = add("Inner", QPointF(300, 400));
    inner->setParentItem(container);
    inner->setGroupNode(container);
    handler.take();
    EXPECT_FALSE(graph.connectNodes(std::vector<Node*>{container, inner}));
    // As a child, inner is placed in the container's coordinates. The container stands at x 0, so
    // inner is at x -300 in the scene as well and now sorts before its container.
    inner->setPos(-300, 0);
    EXPECT_FALSE(graph.connectNodes(std::vector<Node*>{container, inner}));
    EXPECT_EQ(links(), (QStringList{"C>A", "A>B", "C>D"}));
}

TEST_F(GraphConnections, TheThreeDisconnectsReportDifferently)
{
    struct Case {
        const char* name;
        // Gives the three calls one signature. The lambda for disconnectNode() answers true by
        // itself, so the check of the result tells something only about the other two.
        std::function<bool(NodeNetwork::Graph&, SampleNode*)> disconnect;
        QStringList reports;
    };
    // All three remove the same two links, A>B and B>C, from the chain A>B>C>D. disconnectNode()
    // reports only the link leaving B, at C's input; the link into B goes unreported.
    // disconnectNodes() reports both, and disconnectSelectedNodes() adds a begin and an end around
    // them.
    const Case cases[] = {
        {"disconnectNode(B)", [](NodeNetwork::Graph& g, SampleNode* b) { g.disconnectNode(b); return true; },
         {"disconnectedNodeAnchor(C.image)"}},
        {"disconnectNodes([B])", [](NodeNetwork::Graph& g, SampleNode* b) { return g.disconnectNodes({b}); },
         {"disconnectedNodeAnchor(B.image)", "disconnectedNodeAnchor(C.image)"}},
        {"disconnectSelectedNodes", [](NodeNetwork::Graph& g, SampleNode*) { return g.disconnectSelectedNodes(); },
         {"beginDisconnectSelectedNodes", "disconnectedNodeAnchor(B.image)", "disconnectedNodeAnchor(C.image)",
          "endDisconnectSelectedNodes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graph.clear();
        SampleNode* a = add("A");
        SampleNode* b = add("B");
        SampleNode* cNode = add("C");
        SampleNode* d = add("D");
        link(a, b);
        link(b, cNode);
        link(cNode, d);
        // Only disconnectSelectedNodes() depends on the selection; it is made in every round so
        // that the cases differ in the call alone.
        graph.selectNodes({b}, false);
        handler.take();

        EXPECT_TRUE(c.disconnect(graph, b));
        EXPECT_EQ(handler.take(), c.reports);
        EXPECT_EQ(links(), QStringList{"C>D"});
        EXPECT_FALSE(b->input(SampleNode::ImageInput)->connected());
        EXPECT_FALSE(b->output(SampleNode::ImageOutput)->connected());
        EXPECT_TRUE(cNode->output(SampleNode::ImageOutput)->connected());
        Q_UNUSED(a);
        Q_UNUSED(d);
    }
    // Nothing to remove.
    SampleNode* lone = add("Lone");
    // The result tells whether a link was removed, so a node without links and an empty list both
    // give false.
    EXPECT_FALSE(graph.disconnectNodes({lone}));
    EXPECT_FALSE(graph.disconnectNodes({}));
}

TEST_F(GraphConnections, DisconnectAnchorAndSharedOutputs)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    link(a, b);
    link(a, c);
    handler.take();
    Anchor* output = a->output(SampleNode::ImageOutput);

    // One of two links from the output goes: the output stays connected.
    graph.disconnectAnchor(b->input(SampleNode::ImageInput));
    EXPECT_EQ(handler.take(), QStringList{"disconnectedNodeAnchor(B.image)"});
    EXPECT_TRUE(output->connected());
    EXPECT_EQ(links(), QStringList{"A>C"});

    // Cutting at the output removes each link that leaves it, and the report still names the input
    // end, C.image.
    graph.disconnectAnchor(output);
    EXPECT_EQ(handler.take(), QStringList{"disconnectedNodeAnchor(C.image)"});
    EXPECT_FALSE(output->connected());
    // Keeps the loop below from passing on an empty scene: the three nodes must still be there
    // while the lines are gone.
    EXPECT_TRUE(scene.items().size() > 0);
    for (QGraphicsItem* item : scene.items())
        EXPECT_NE(item->type(), int(NodeNetwork::Tether::Type));
    graph.disconnectAnchor(nullptr);
}

TEST_F(GraphConnections, HandlerReactionsInsideADisconnectAreSafe)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    link(a, b);
    link(a, c);
    link(b, c);
    // The handler takes a snapshot inside every report, as a director does.
    int snapshots = 0;
    // The reaction runs while disconnectNodes() is still at work, so the list has to be fit to be
    // saved at every report and not only once the call is over.
    handler.reaction = [&](const QString& call) {
        if (call.startsWith("disconnected")) {
            const NodeNetwork::State state = graph.save();
            EXPECT_EQ(state.connections.size(), graph.connections().size());
            ++snapshots;
        }
    };
    EXPECT_TRUE(graph.disconnectNodes({a}));
    // One for each link that leaves A, to B and to C. B>C does not touch A and stays.
    EXPECT_EQ(snapshots, 2);
    EXPECT_EQ(links(), QStringList{"B>C"});
}

TEST_F(GraphConnections, DependencyFollowsLinksAtTheLevel)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    SampleNode* d = add("D");
    SampleNode* container = add("Container");
    SampleNode* inner = add("Inner");
    // Only the group node is set here, not the parent item: for dependencies the level comes from
    // the group node alone.
    inner->setGroupNode(container);
    link(a, b);
    link(b, c);
    link(inner, a);     // a link from another level is seen directly...
    link(container, inner);  // ...but not followed further.

    // The second argument is the node that may feed the first. C is fed by B and B by A, so A
    // counts for C but not C for A. A node counts as a dependency of itself.
    EXPECT_TRUE(graph.isNodeADependency(c, c));
    EXPECT_TRUE(graph.isNodeADependency(c, b));
    EXPECT_TRUE(graph.isNodeADependency(c, a));
    EXPECT_FALSE(graph.isNodeADependency(a, c));
    EXPECT_FALSE(graph.isNodeADependency(c, d));
    // The search from C goes to B, then A, and meets inner as a direct source of A. It does not go
    // on through inner, which is on another level, so the container that feeds inner is not found.
    EXPECT_TRUE(graph.isNodeADependency(c, inner));
    EXPECT_FALSE(graph.isNodeADependency(c, container));
    EXPECT_FALSE(graph.isNodeADependency(c, nullptr));
    EXPECT_FALSE(graph.isNodeADependency(nullptr, c));
}

TEST_F(GraphConnections, InsertNodeSplicesIntoAConnection)
{
    SampleNode* a = add("A", QPointF(0, 0));
    SampleNode* b = add("B", QPointF(300, 300));
    SampleNode* c = add("C", QPointF(600, 0));
    link(a, c);
    handler.take();

    EXPECT_TRUE(graph.insertNode(b, connectionAt(0)));
    EXPECT_EQ(links(), (QStringList{"A>B", "B>C"}));
    EXPECT_EQ(graph.connections()[0].inputAnchor, b->input(SampleNode::ImageInput));
    EXPECT_EQ(graph.connections()[1].outputAnchor, b->output(SampleNode::ImageOutput));
    // The splice is a single report, with no disconnect or connect beside it: the output that fed
    // the line, the node, the node's input and output, and the input the line led to.
    EXPECT_EQ(handler.take(), QStringList{"insertedNode(A.image, B, B.image, B.image, C.image)"});
    for (const auto& connection : graph.connections()) {
        EXPECT_EQ(connection.tether->scene(), &scene);
        EXPECT_TRUE(connection.inputAnchor->connected());
        EXPECT_TRUE(connection.outputAnchor->connected());
    }
    // Two lines for two links: a third would be the line of the replaced connection, left behind
    // in the scene.
    int lines = 0;
    for (QGraphicsItem* item : scene.items())
        lines += item->type() == NodeNetwork::Tether::Type;
    EXPECT_EQ(lines, 2);
}

// Lines follow their nodes through a lookup of each node's connections,
// made again after the list changes: every way of changing it is followed by
// moves, after which each line runs between its own two anchors.
TEST_F(GraphConnections, LinesFollowTheirNodesAfterEveryChangeOfTheList)
{
    struct Case {
        const char* what;
        // Changes the graph and keeps the list of nodes in step with it, since every node in that
        // list is moved afterwards.
        std::function<void(std::vector<SampleNode*>&)> change;
    };
    // Each round starts from the chain A>B>C>D, so index 0 is A>B and index 1 is B>C.
    // takeConnection() hands the line over to the caller, which is why that case deletes it.
    const Case cases[] = {
        {"nothing", [](std::vector<SampleNode*>&) {}},
        {"a link added", [this](std::vector<SampleNode*>& n) { link(n[0], n[3]); }},
        {"the first link removed", [this](std::vector<SampleNode*>&) { graph.removeConnection(connectionAt(0)); }},
        {"a node spliced into the middle link",
         [this](std::vector<SampleNode*>& n) {
             n.push_back(add("E", QPointF(450, 200)));
             graph.insertNode(n.back(), connectionAt(1));
         }},
        {"the first line taken", [this](std::vector<SampleNode*>&) { delete graph.takeConnection(connectionAt(0)); }},
        {"a node deleted",
         [this](std::vector<SampleNode*>& n) {
             graph.deleteNode(n[1]);
             // The deleted node must leave the list before the nodes are moved again, or the move
             // would go through a dead pointer.
             n.erase(n.begin() + 1);
         }},
        {"an input disconnected",
         [this](std::vector<SampleNode*>& n) { graph.disconnectAnchor(n[2]->input(SampleNode::ImageInput)); }},
    };
    const auto centre = [](const Anchor* anchor) { return QPointF(anchor->sceneBoundingRect().center().toPoint()); };
    // Each node is moved and its lines updated at once. A line between two moved nodes is updated
    // twice: for A>B, the end at B is still old after A's turn and right after B's.
    const auto moveAll = [this](const std::vector<SampleNode*>& nodes, QPointF by) {
        for (SampleNode* node : nodes) {
            node->moveBy(by.x(), by.y());
            graph.updateConnectionTethersForNode(node);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SampleNode*> nodes{add("A", {0, 0}), add("B", {300, 0}), add("C", {600, 0}), add("D", {900, 0})};
        link(nodes[0], nodes[1]);
        link(nodes[1], nodes[2]);
        link(nodes[2], nodes[3]);
        // Moving before the change makes the graph build its lookup from the old list, so a lookup
        // not renewed after the change would leave lines behind in the second move.
        moveAll(nodes, {10, 10});
        c.change(nodes);
        moveAll(nodes, {37, 91});
        // Without a connection the loop would check nothing. Even deleting B, which takes A>B and
        // B>C with it, leaves C>D.
        ASSERT_FALSE(graph.connections().empty());
        for (const auto& connection : graph.connections()) {
            const QPainterPath path = connection.tether->path();
            EXPECT_EQ(QPointF(path.elementAt(0)), centre(connection.inputAnchor))
                << connection.inputNode->header().toStdString();
            EXPECT_EQ(QPointF(path.elementAt(path.elementCount() - 1)), centre(connection.outputAnchor))
                << connection.outputNode->header().toStdString();
        }
        graph.clear();
        processDeferredDeletes();
    }
}

TEST_F(GraphConnections, InsertNodeRefusals)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    SampleNode* busy = add("Busy");
    link(a, c);
    // B feeds A: inserting B between A and C would close a cycle.
    graph.connectNodes(b, b->output(SampleNode::MaskOutput), a, a->input(SampleNode::MaskInput));
    // Busy has no free visible input.
    SampleNode* feeder = add("Feeder");
    link(feeder, busy);
    handler.take();

    // Taken after the last link is made. The refusals below leave the list as it is, so the
    // pointer stays good throughout.
    NodeNetwork::Graph::Connection* aToC = connectionAt(0);
    EXPECT_FALSE(graph.insertNode(b, aToC));
    EXPECT_FALSE(graph.insertNode(busy, aToC));
    EXPECT_FALSE(graph.insertNode(a, aToC)); // the connection's own ends
    EXPECT_FALSE(graph.insertNode(c, aToC));
    EXPECT_FALSE(graph.insertNode(nullptr, aToC));
    EXPECT_FALSE(graph.insertNode(b, nullptr));
    // A record that is not in the graph's list.
    NodeNetwork::Graph::Connection copy = *aToC;
    // The copy equals the record in every field and D could be spliced in, yet it is refused: a
    // connection is known by its address, not by its contents.
    EXPECT_FALSE(graph.insertNode(add("D"), &copy));
    EXPECT_EQ(links(), (QStringList{"A>C", "B>A", "Feeder>Busy"}));
    EXPECT_TRUE(handler.calls.isEmpty());
}

TEST_F(GraphConnections, ConnectionUnderANode)
{
    // A long horizontal line from A's output to C's input.
    SampleNode* a = add("A", QPointF(0, 0));
    SampleNode* c = add("C", QPointF(1200, 0));
    link(a, c);
    const auto* aToC = &graph.connections()[0];
    const qreal lineY = aToC->tether->sceneBoundingRect().center().y();

    // The node's top edge is 20 units above the line, and its height is checked further down to be
    // over 40, so the line runs through its body.
    SampleNode* dragged = add("Dragged", QPointF(600, lineY - 20));
    EXPECT_EQ(graph.connectionUnderNode(dragged), aToC);
    // Beside the line: nothing.
    dragged->setPos(600, lineY + 400);
    EXPECT_EQ(graph.connectionUnderNode(dragged), nullptr);
    // A node that is an end of the only connection under it gets nothing.
    EXPECT_EQ(graph.connectionUnderNode(a), nullptr);
    EXPECT_EQ(graph.connectionUnderNode(nullptr), nullptr);

    // Over two connections at once: nothing.
    SampleNode* e = add("E", QPointF(0, lineY + 300));
    SampleNode* f = add("F", QPointF(1200, lineY - 300));
    link(e, f);
    dragged->setPos(600, lineY - 20);
    // These two checks are on the setup: they make sure that the second line's bounds really meet
    // the node, so that the null below comes from there being two candidates.
    ASSERT_GT(dragged->sceneBoundingRect().height(), 40);
    const QRectF crossing = graph.connections()[1].tether->sceneBoundingRect();
    ASSERT_TRUE(crossing.intersects(dragged->sceneBoundingRect()));
    EXPECT_EQ(graph.connectionUnderNode(dragged), nullptr);
}

TEST_F(GraphConnections, ConnectionUnderANodeInsideAContainer)
{
    // Lines inside a level hang from its node, in its coordinates.
    SampleNode* container = add("Container", QPointF(2000, 1000));
    SampleNode* a = add("A");
    SampleNode* c = add("C");
    SampleNode* dragged = add("Dragged");
    for (SampleNode* child : {a, c, dragged}) {
        child->setParentItem(container);
        child->setGroupNode(container);
    }
    // Set after the parent, so these are positions in the container and the line lies far from (0,
    // 100) in the scene.
    a->setPos(0, 100);
    c->setPos(1200, 100);
    link(a, c);
    const auto* aToC = &graph.connections()[0];
    ASSERT_EQ(aToC->tether->parentItem(), container);
    // Taken to the scene here and back into the container for each placement. With the container
    // at y 1000, a line at scene y 1150 is at 150 inside it, and the dragged node's top goes to
    // 130.
    const qreal lineY = aToC->tether->mapToScene(aToC->tether->boundingRect().center()).y();

    // Found where the line is drawn, not where its own coordinates would
    // put it in the scene.
    dragged->setPos(600, container->mapFromScene(QPointF(0, lineY)).y() - 20);
    EXPECT_EQ(graph.connectionUnderNode(dragged), aToC);
    dragged->setPos(600, container->mapFromScene(QPointF(0, lineY)).y() + 400);
    EXPECT_EQ(graph.connectionUnderNode(dragged), nullptr);
}
