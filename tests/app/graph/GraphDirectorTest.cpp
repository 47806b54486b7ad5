// The graph director: its hooks, opacity, connection drags (snapping, loop
// refusals, the release table), node moves and what a clear does to a drag.
// Drags arrive as the anchors send them; the view is shown offscreen.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QSignalSpy>

#include <cmath>

#include "tests/app/graph/GraphEditor.h"

using NodeNetwork::GroupNode;
using Vellora::Anchor;
using Vellora::Node;
using VelloraTest::GraphEditor;
using VelloraTest::SampleNode;

namespace {

// A sample node that writes down what it is told about new connections.
class ListeningNode : public SampleNode {
public:
    // Both image inputs shown, so a connection can move between them.
    explicit ListeningNode(const QString& header)
        : SampleNode(header)
    {
        m_inputFields[MaskInput]->setVisible(true);
        layout();
    }
    QStringList heard;
    void anchorHasBeenConnected(const Anchor* anchor, const QString& displayName) override
    {
        const QString field = anchor->direction() == Anchor::Input
            ? inputNameOfFieldByAnchor(const_cast<Anchor*>(anchor))
            : outputNameOfFieldByAnchor(const_cast<Anchor*>(anchor));
        heard << field + "<-" + displayName;
    }
};

class GraphDirector : public ::testing::Test, public GraphEditor {
protected:
    ListeningNode* addListening(const QString& header, QPointF position)
    {
        auto* node = new ListeningNode(header);
        director->addNode(node, &position);
        return node;
    }

    // Moves the node so that the anchor's centre lies on whole scene units.
    static void alignAnchor(Node* node, const Anchor* anchor, QPointF fraction = {})
    {
        const QPointF centre = GraphEditor::centre(anchor);
        node->moveBy(std::round(centre.x()) - centre.x() + fraction.x(),
                     std::round(centre.y()) - centre.y() + fraction.y());
    }
};

} // namespace

TEST_F(GraphDirector, AddNodeWiresAndPlaces)
{
    // Without any view the node keeps its position.
    {
        QGraphicsScene bare;
        NodeNetwork::Graph bareGraph(&bare);
        auto* bareDirector = new NodeNetwork::GraphDirector(&bare, &bareGraph);
        EXPECT_EQ(bareGraph.graphHandler(), bareDirector);
        auto* loose = new SampleNode("Loose");
        loose->setPos(7, 9);
        bareDirector->addNode(loose, nullptr);
        EXPECT_EQ(loose->pos(), QPointF(7, 9));
        EXPECT_EQ(loose->scene(), &bare);
        bareDirector->clear();
    }

    // With a view: the centre of the visible area, no offset for the size.
    ASSERT_TRUE(show());
    view.centerOn(5000, 4000);
    auto* centred = new SampleNode("Centred");
    director->addNode(centred, nullptr);
    EXPECT_EQ(centred->pos(), view.mapToScene(view.viewport()->rect()).boundingRect().center());
    const QPointF at(10, 20);
    SampleNode* placed = add("Placed", at);
    EXPECT_EQ(placed->pos(), at);
    EXPECT_EQ(placed->scene(), &scene);
    EXPECT_EQ(graph.nodes().size(), 2u);
    director->addNode(nullptr, nullptr);
    EXPECT_EQ(graph.nodes().size(), 2u);

    // Its signals reach the director: a click raises the node.
    Q_EMIT centred->selected(centred);
    EXPECT_EQ(graph.nodes().back(), centred);
    EXPECT_TRUE(director->aboutToDeleteNode(placed));
    EXPECT_EQ(director->save().nodes.size(), 2u);
}

TEST_F(GraphDirector, OpacityGivesEveryNodeAndLineItsOwnEffect)
{
    ASSERT_TRUE(show());
    SampleNode* a = add("A", {0, 0});
    SampleNode* b = add("B", {300, 0});
    link(a, b);
    director->setOpacity(0.5);
    std::vector<QGraphicsItem*> items{a, b, graph.connections()[0].tether};
    SampleNode* later = add("Later", {600, 0});
    items.push_back(later);
    std::set<QGraphicsEffect*> effects;
    for (QGraphicsItem* item : items) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(item->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->opacity(), 0.5);
        effects.insert(effect);
    }
    EXPECT_EQ(effects.size(), items.size());
    EXPECT_TRUE(view.optimizationFlags().testFlag(QGraphicsView::IndirectPainting));

    director->setOpacity(1.0);
    for (QGraphicsItem* item : items)
        EXPECT_EQ(item->graphicsEffect(), nullptr);
    EXPECT_FALSE(view.optimizationFlags().testFlag(QGraphicsView::IndirectPainting));
    EXPECT_EQ(add("Later still", {900, 0})->graphicsEffect(), nullptr);
}

TEST_F(GraphDirector, SnapReachesThirtyUnitsAndNoFurther)
{
    SampleNode* from = add("From", {0, 0});
    SampleNode* to = add("To", {500, 0});
    Anchor* target = to->input(SampleNode::ImageInput);
    alignAnchor(to, target);
    press(from, from->output(SampleNode::ImageOutput));
    const QPointF centre = GraphEditor::centre(target);

    EXPECT_TRUE(director->snapMovingConnectionToAnchor((centre + QPointF(-30, 0)).toPoint()));
    EXPECT_EQ(director->movingConnection()->inputAnchor, target);
    EXPECT_FALSE(director->snapMovingConnectionToAnchor((centre + QPointF(-31, 0)).toPoint()));
    EXPECT_EQ(director->movingConnection()->inputAnchor, nullptr);
    // Half a unit further: the anchor's centre moved by 0.5.
    to->moveBy(0.5, 0);
    EXPECT_FALSE(director->snapMovingConnectionToAnchor((centre + QPointF(-30, 0)).toPoint()));
    to->moveBy(-0.5, 0);
    EXPECT_TRUE(director->snapMovingConnectionToAnchor((centre + QPointF(0, 30)).toPoint()));
    mouse(QEvent::GraphicsSceneMouseRelease, from, from->output(SampleNode::ImageOutput), centre);
    EXPECT_EQ(links(), QStringList{"From>To"});
}

TEST_F(GraphDirector, SnapTieGoesToTheEarlierNodeAndNeverToTheFixedNode)
{
    SampleNode* from = add("From", {0, 300});
    SampleNode* first = add("First", {400, 0});
    SampleNode* second = add("Second", {400, 40});
    alignAnchor(first, first->input(SampleNode::ImageInput));
    second->setPos(first->pos() + QPointF(0, 40));
    // 20 units from either input.
    const QPointF between = GraphEditor::centre(first->input(SampleNode::ImageInput)) + QPointF(0, 20);
    ASSERT_EQ(QLineF(between, GraphEditor::centre(second->input(SampleNode::ImageInput))).length(), 20.0);
    press(from, from->output(SampleNode::ImageOutput));
    EXPECT_TRUE(director->snapMovingConnectionToAnchor(between.toPoint()));
    EXPECT_EQ(director->movingConnection()->inputNode, first);

    // Its own inputs are never candidates.
    EXPECT_FALSE(director->snapMovingConnectionToAnchor(
        GraphEditor::centre(from->input(SampleNode::ImageInput)).toPoint()));
    EXPECT_EQ(director->movingConnection()->inputNode, nullptr);
    mouse(QEvent::GraphicsSceneMouseRelease, from, from->output(SampleNode::ImageOutput), {-500, -500});
    EXPECT_TRUE(links().isEmpty());
    EXPECT_EQ(linesInScene(), 0);
}

TEST_F(GraphDirector, SnapRefusesLoops)
{
    SampleNode* a = add("A", {0, 0});
    SampleNode* m = add("M", {300, 0});
    SampleNode* b = add("B", {600, 0});
    link(a, m);
    link(m, b);
    // From B's output back to A's input: A already feeds B.
    press(b, b->output(SampleNode::ImageOutput));
    EXPECT_FALSE(director->snapMovingConnectionToAnchor(GraphEditor::centre(a->input(SampleNode::ImageInput)).toPoint()));
    mouse(QEvent::GraphicsSceneMouseRelease, b, b->output(SampleNode::ImageOutput), {-500, -500});
    // From A's input back to B's output, the same loop from the other end.
    SampleNode* c = add("C", {900, 0});
    press(c, c->input(SampleNode::ImageInput));
    EXPECT_TRUE(director->snapMovingConnectionToAnchor(GraphEditor::centre(b->output(SampleNode::ImageOutput)).toPoint()));
    mouse(QEvent::GraphicsSceneMouseRelease, c, c->input(SampleNode::ImageInput), {-500, -500});
    EXPECT_EQ(links(), (QStringList{"A>M", "M>B"}));
}

TEST_F(GraphDirector, SnapRefusesLoopsThroughGroupsAndKeepsInnerDragsInside)
{
    // Inside G: C2 feeds output field Out, which Y reads outside; Y feeds
    // input field In, which reaches C1. Flattened, C2 feeds C1 through Y.
    SampleNode* c1 = add("C1", {400, 300});
    SampleNode* c2 = add("C2", {800, 300});
    SampleNode* c3 = add("C3", {400, 700});
    SampleNode* y = add("Y", {2000, 0});
    SampleNode* outside = add("Outside", {2000, 600});
    GroupNode* g = addGroup("G", {0, 0});
    graph.groupNodes(g, {c1, c2, c3}, false);
    const QString in = g->addInputPassThroughField("In");
    const QString out = g->addOutputPassThroughField("Out");
    graph.connectNodes(c2, c2->output(SampleNode::ImageOutput), g, g->internalInputAnchorOfFieldByName(out));
    graph.connectNodes(g, g->outputAnchorOfFieldByName(out), y, y->input(SampleNode::ImageInput));
    graph.connectNodes(y, y->output(SampleNode::ImageOutput), g, g->inputAnchorOfFieldByName(in));
    graph.connectNodes(g, g->internalOutputAnchorOfFieldByName(in), c1, c1->input(SampleNode::ImageInput));
    const QPointF nowhere(-500, -500);

    // C1 into C2: nothing links them at their level, yet it closes a cycle.
    press(c1, c1->output(SampleNode::ImageOutput));
    EXPECT_FALSE(
        director->snapMovingConnectionToAnchor(GraphEditor::centre(c2->input(SampleNode::ImageInput)).toPoint()));
    mouse(QEvent::GraphicsSceneMouseRelease, c1, c1->output(SampleNode::ImageOutput), nowhere);

    // C1 into the group's inner Out anchor: the group is spared by the level
    // test, but C1 would feed Y, which feeds C1.
    Anchor* innerOut = g->internalInputAnchorOfFieldByName(out);
    press(c1, c1->output(SampleNode::MaskOutput));
    director->snapMovingConnectionToAnchor(GraphEditor::centre(innerOut).toPoint());
    EXPECT_NE(director->movingConnection()->inputAnchor, innerOut);
    mouse(QEvent::GraphicsSceneMouseRelease, c1, c1->output(SampleNode::MaskOutput), nowhere);

    // From the inner In anchor only children are candidates, and of them not
    // C2, which would feed itself through Y.
    Anchor* innerIn = g->internalOutputAnchorOfFieldByName(in);
    press(g, innerIn);
    EXPECT_FALSE(director->snapMovingConnectionToAnchor(
        GraphEditor::centre(outside->input(SampleNode::ImageInput)).toPoint()));
    EXPECT_FALSE(
        director->snapMovingConnectionToAnchor(GraphEditor::centre(c2->input(SampleNode::ImageInput)).toPoint()));
    EXPECT_TRUE(
        director->snapMovingConnectionToAnchor(GraphEditor::centre(c3->input(SampleNode::ImageInput)).toPoint()));
    mouse(QEvent::GraphicsSceneMouseRelease, g, innerIn, GraphEditor::centre(c3->input(SampleNode::ImageInput)));
    EXPECT_TRUE(links().contains("G>C3"));

    // From a child, the enclosing group's inner anchors are candidates.
    press(c3, c3->output(SampleNode::MaskOutput));
    EXPECT_TRUE(director->snapMovingConnectionToAnchor(GraphEditor::centre(g->rightExpansionAnchor()).toPoint()));
    EXPECT_EQ(director->movingConnection()->inputNode, g);
    mouse(QEvent::GraphicsSceneMouseRelease, c3, c3->output(SampleNode::MaskOutput), nowhere);
    EXPECT_EQ(linesInScene(), int(graph.connections().size()));
}

TEST_F(GraphDirector, ReleaseGestures)
{
    ListeningNode* a = addListening("A", {0, 0});
    ListeningNode* b = addListening("B", {400, 0});
    ListeningNode* c = addListening("C", {400, 400});
    Anchor* bImage = b->input(SampleNode::ImageInput);
    Anchor* bMask = b->input(SampleNode::MaskInput);
    Anchor* cImage = c->input(SampleNode::ImageInput);
    Anchor* aOut = a->output(SampleNode::ImageOutput);

    // Output onto input: a new connection; both ends hear the other's name.
    drag(a, aOut, {centre(bImage)});
    EXPECT_EQ(director->take(), QStringList{"connectedNodeAnchor(B.image)"});
    EXPECT_EQ(b->heard, QStringList{"image<-Image"});
    EXPECT_EQ(a->heard, QStringList{"image<-Image"});
    EXPECT_EQ(links(), QStringList{"A>B"});
    EXPECT_EQ(director->movingConnection(), nullptr);
    EXPECT_EQ(linesInScene(), 1);

    // A free input onto an output.
    drag(c, cImage, {centre(a->output(SampleNode::MaskOutput))});
    EXPECT_EQ(director->take(), QStringList{"connectedNodeAnchor(C.image)"});
    EXPECT_EQ(links(), (QStringList{"A>B", "A>C"}));

    // Dropped back where it was picked up: nothing changes, nothing is told,
    // and the connection keeps its place in the list, which a save writes.
    a->heard.clear();
    drag(b, bImage, {QPointF(-300, -300), centre(bImage)});
    EXPECT_TRUE(director->take().isEmpty());
    EXPECT_TRUE(a->heard.isEmpty());
    EXPECT_EQ(links(), (QStringList{"A>B", "A>C"}));
    EXPECT_TRUE(bImage->connected());

    // Onto another free input of the same node: moved.
    drag(b, bImage, {centre(bMask)});
    EXPECT_EQ(director->take(), QStringList{"movedNodeAnchorConnection(B.image, B.mask)"});
    EXPECT_FALSE(bImage->connected());
    EXPECT_TRUE(bMask->connected());

    // Onto a connected input of the same node: the two trade inputs.
    graph.connectNodes(c, c->output(SampleNode::ImageOutput), b, bImage);
    drag(b, bMask, {centre(bImage)});
    EXPECT_EQ(director->take(), QStringList{"swappedNodeAnchorConnections(B.mask, B.image)"});
    ASSERT_NE(graph.connectionIntoAnchor(bImage), nullptr);
    EXPECT_EQ(graph.connectionIntoAnchor(bImage)->outputNode, a);
    EXPECT_EQ(graph.connectionIntoAnchor(bMask)->outputNode, c);
    EXPECT_EQ(graph.connections().size(), 3u);

    // Onto an input of another node: re-routed.
    ListeningNode* d = addListening("D", {800, 400});
    drag(b, bMask, {centre(d->input(SampleNode::ImageInput))});
    EXPECT_EQ(director->take(), (QStringList{"disconnectedNodeAnchor(B.mask)", "connectedNodeAnchor(D.image)"}));
    EXPECT_FALSE(bMask->connected());
    EXPECT_EQ(graph.connectionIntoAnchor(d->input(SampleNode::ImageInput))->outputNode, c);

    // A new connection onto an occupied input replaces the old one, which
    // goes without a report.
    drag(a, a->output(SampleNode::MaskOutput), {centre(d->input(SampleNode::ImageInput))});
    EXPECT_EQ(director->take(), QStringList{"connectedNodeAnchor(D.image)"});
    EXPECT_EQ(graph.connectionIntoAnchor(d->input(SampleNode::ImageInput))->outputNode, a);
    EXPECT_TRUE(c->output(SampleNode::ImageOutput)->connected() == false);

    // Into empty space: deleted.
    drag(b, bImage, {QPointF(-800, -800)});
    EXPECT_EQ(director->take(), QStringList{"disconnectedNodeAnchor(B.image)"});
    EXPECT_EQ(graph.connectionIntoAnchor(bImage), nullptr);
    EXPECT_EQ(linesInScene(), int(graph.connections().size()));
    for (const auto& connection : graph.connections()) {
        EXPECT_FALSE(connection.tether->isInteracting());
        EXPECT_EQ(connection.tether->zValue(), -1.0);
    }
}

TEST_F(GraphDirector, AConnectionMadeAtAGroupsExpansionAnchorMakesAField)
{
    SampleNode* child = add("Child", {400, 300});
    GroupNode* g = addGroup("G", {0, 0});
    graph.groupNodes(g, {child}, false);
    Anchor* expansion = g->rightExpansionAnchor();
    drag(child, child->output(SampleNode::MaskOutput), {centre(expansion)});
    ASSERT_EQ(g->outputFieldCount(), 1u);
    EXPECT_EQ(g->outputDisplayNameOfFieldByIndex(0), "Mask");
    EXPECT_EQ(g->internalInputAnchorOfFieldByName(g->outputNameOfFieldByIndex(0)), expansion);
    EXPECT_EQ(graph.save().connections.back().inputFieldName, "0");
}

TEST_F(GraphDirector, NodeMovesInsertASingleFreeNodeAndOtherwiseReportTheMove)
{
    SampleNode* a = add("A", {0, 0});
    SampleNode* c = add("C", {800, 0});
    SampleNode* b = add("B", {400, 600});
    link(a, c);
    // Over the line between A and C.
    const QPointF middle = graph.connections()[0].tether->sceneBoundingRect().center();
    b->setPos(middle - QPointF(b->rect().width() / 2, b->rect().height() / 2));

    // Two nodes selected: only a move.
    graph.selectNodes({b, a}, false);
    director->take();
    Q_EMIT b->moved(b, true);
    EXPECT_EQ(director->movingNode(), b);
    EXPECT_FALSE(graph.connections()[0].tether->isInteracting());
    Q_EMIT b->moveComplete(b);
    EXPECT_EQ(director->movingNode(), nullptr);
    EXPECT_EQ(director->take(), QStringList{"nodeMovedEvent(B)"});
    EXPECT_EQ(links(), QStringList{"A>C"});

    // One node: the line under it lights up while it moves, and it goes in.
    graph.deselectNodes(false);
    graph.selectNodes({b}, false);
    director->take();
    Q_EMIT b->moved(b, true);
    EXPECT_TRUE(graph.connections()[0].tether->isInteracting());
    Q_EMIT b->moveComplete(b);
    EXPECT_EQ(director->take(), QStringList{"insertedNode(A, B, C)"});
    EXPECT_EQ(links(), (QStringList{"A>B", "B>C"}));
    for (const auto& connection : graph.connections())
        EXPECT_FALSE(connection.tether->isInteracting());
}

TEST_F(GraphDirector, ANodeTheLineUnderItRefusesIsStillReportedAsMoved)
{
    // The line from A back to C passes under B. B feeds A by a straight, level line,
    // which covers no node: in the line from A to C, B would close a cycle.
    SampleNode* a = add("A", {1000, 0});
    SampleNode* b = add("B", {500, 44});
    SampleNode* c = add("C", {0, 100});
    link(a, c);
    link(b, a);

    graph.selectNodes({b}, false);
    director->take();
    Q_EMIT b->moved(b, true);
    ASSERT_EQ(graph.connectionUnderNode(b), &graph.connections()[0]);
    Q_EMIT b->moveComplete(b);
    // Without the report the move would have no undo step of its own.
    EXPECT_EQ(director->take(), QStringList{"nodeMovedEvent(B)"});
    EXPECT_EQ(links(), (QStringList{"A>C", "B>A"}));
}

TEST_F(GraphDirector, DeletingWaitsForTheDragToEnd)
{
    SampleNode* a = add("A", {0, 0});
    graph.selectNodes({a}, false);
    press(a, a->output(SampleNode::ImageOutput));
    EXPECT_TRUE(director->isDragging());
    director->deleteSelectedNodes();
    EXPECT_EQ(graph.nodes().size(), 1u);
    mouse(QEvent::GraphicsSceneMouseRelease, a, a->output(SampleNode::ImageOutput), {-500, -500});

    Q_EMIT a->moved(a, true);
    director->deleteSelectedNodes();
    EXPECT_EQ(graph.nodes().size(), 1u);
    Q_EMIT a->moveComplete(a);
    director->deleteSelectedNodes();
    EXPECT_TRUE(graph.nodes().empty());
}

TEST_F(GraphDirector, ClearDuringDragsLeavesNothingBehind)
{
    SampleNode* a = add("A", {0, 0});
    SampleNode* b = add("B", {400, 0});
    link(a, b);
    // A connection picked up, a node moved: then the document is cleared.
    press(b, b->input(SampleNode::ImageInput));
    ASSERT_NE(director->movingConnection(), nullptr);
    Q_EMIT a->moved(a, true);
    ASSERT_EQ(director->movingNode(), a);
    director->clear();
    EXPECT_EQ(director->movingConnection(), nullptr);
    EXPECT_EQ(director->movingNode(), nullptr);
    EXPECT_TRUE(scene.items().isEmpty());
    // A later modifier change moves nothing.
    director->updateMovingNode();

    // A new connection being drawn goes too.
    SampleNode* c = add("C", {0, 0});
    press(c, c->output(SampleNode::ImageOutput));
    director->clear();
    EXPECT_TRUE(scene.items().isEmpty());
}

TEST_F(GraphDirector, SavedSelectionComesBack)
{
    SampleNode* a = add("A", {0, 0});
    SampleNode* b = add("B", {400, 0});
    graph.selectNodes({b, a}, false);
    director->saveSelection(true);
    EXPECT_EQ(graph.graphHandler(), nullptr);
    graph.deselectNodes(false);
    graph.selectNodes({a}, false);
    director->loadSelection(true);
    EXPECT_EQ(graph.selectedNodes(), (std::vector<Node*>{b, a}));
    EXPECT_EQ(graph.graphHandler(), director);
    director->take();
    director->deselectNodes();
    EXPECT_TRUE(graph.selectedNodes().empty());
}
