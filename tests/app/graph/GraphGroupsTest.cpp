// Moving nodes into groups and out again through the graph model, with real
// group nodes: fields made, links rerouted, dropped and joined, what the
// handler hears, and that the render engine's flattened graph stays the same.
#include <gtest/gtest.h>

#include <map>

#include "app/graph/GroupNode.h"
#include "tests/app/graph/GraphFixture.h"

using NodeNetwork::GroupNode;
using Vellora::Anchor;
using Vellora::Node;
using VelloraTest::SampleNode;

namespace {

class GraphGroups : public VelloraTest::GraphFixture {
protected:
    // Every anchor of the graph's nodes is marked connected exactly when a
    // connection uses it.
    void expectFlagsMatchConnections()
    {
        std::map<const Anchor*, bool> used;
        for (const auto& connection : graph.connections())
            used[connection.inputAnchor] = used[connection.outputAnchor] = true;
        for (const Node* node : graph.nodes()) {
            for (QGraphicsItem* item : node->childItems()) {
                for (QGraphicsItem* inner : QList<QGraphicsItem*>{item} + item->childItems()) {
                    if (auto* anchor = dynamic_cast<Anchor*>(inner)) {
                        EXPECT_EQ(anchor->connected(), used.count(anchor) > 0) << node->header().toStdString();
                    }
                }
            }
        }
    }

    // The line of the connection from `from` to `to`.
    const NodeNetwork::Graph::Connection* connection(const Node* from, const Node* to) const
    {
        for (const auto& c : graph.connections()) {
            if (c.outputNode == from && c.inputNode == to)
                return &c;
        }
        return nullptr;
    }
};

} // namespace

TEST_F(GraphGroups, GroupingTheMiddleOfAChainMakesTwoFieldsAndFourLinks)
{
    SampleNode* a = add("A", {0, 0});
    SampleNode* b = add("B", {300, 0});
    SampleNode* c = add("C", {600, 0});
    link(a, b);
    link(b, c);
    GroupNode* g = addGroup("G", {-100, -100});
    const QStringList flat = flatLinks();
    handler.take();

    graph.groupNodes(g, {b}, true);
    EXPECT_EQ(handler.take(), (QStringList{"beginGroupNodes", "endGroupNodes"}));
    EXPECT_EQ(b->groupNode(), g);
    EXPECT_EQ(b->parentItem(), g);
    ASSERT_EQ(g->inputFieldCount(), 1u);
    ASSERT_EQ(g->outputFieldCount(), 1u);
    EXPECT_EQ(g->inputNameOfFieldByIndex(0), "0");
    EXPECT_EQ(g->outputNameOfFieldByIndex(0), "1");
    EXPECT_EQ(g->inputDisplayNameOfFieldByIndex(0), "Image");
    EXPECT_EQ(g->outputDisplayNameOfFieldByIndex(0), "Image");
    EXPECT_EQ(savedLinks(graph.save()), (QStringList{"A.image>G.0", "G.0>B.image", "B.image>G.1", "G.1>C.image"}));
    // Lines inside hang from the group, the others from nothing.
    EXPECT_EQ(connection(a, g)->tether->parentItem(), nullptr);
    EXPECT_EQ(connection(g, b)->tether->parentItem(), g);
    EXPECT_EQ(connection(b, g)->tether->parentItem(), g);
    EXPECT_EQ(connection(g, c)->tether->parentItem(), nullptr);
    expectFlagsMatchConnections();
    // The engine renders what it rendered before.
    EXPECT_EQ(flatLinks(), flat);
    EXPECT_EQ(flat, (QStringList{"A.image>B.image", "B.image>C.image"}));
}

TEST_F(GraphGroups, InsideInputsGetAFieldEachAndAnInsideOutputOneForAllReaders)
{
    SampleNode* x = add("X", {0, 0});
    SampleNode* a = add("A", {300, 0});
    SampleNode* b = add("B", {300, 200});
    SampleNode* y = add("Y", {700, 0});
    SampleNode* z = add("Z", {700, 200});
    link(x, a);
    link(x, b);
    link(a, y);
    link(a, z);
    GroupNode* g = addGroup("G", {0, -300});
    const QStringList flat = flatLinks();

    graph.groupNodes(g, {b, a}, false);
    ASSERT_EQ(g->inputFieldCount(), 2u);
    ASSERT_EQ(g->outputFieldCount(), 1u);
    // Fields from top to bottom: A lies above B.
    EXPECT_EQ(savedLinks(graph.save()), (QStringList{"X.image>G.0", "G.0>A.image", "X.image>G.1", "G.1>B.image",
                                                     "A.image>G.2", "G.2>Y.image", "G.2>Z.image"}));
    EXPECT_EQ(flatLinks(), flat);
    expectFlagsMatchConnections();
    EXPECT_TRUE(handler.calls.isEmpty());
}

// The fields grouping makes are laid out together once their links are
// made: each row under the one before, all inside the group.
TEST_F(GraphGroups, GroupingLaysOutAllItsNewFields)
{
    SampleNode* x = add("X", {0, 0});
    std::vector<Node*> inside;
    for (int i = 0; i < 4; ++i) {
        SampleNode* node = add(QString("N%1").arg(i), {300, 200.0 * i});
        link(x, node);
        inside.push_back(node);
    }
    GroupNode* g = addGroup("G", {0, -300});

    graph.groupNodes(g, inside, false);
    ASSERT_EQ(g->inputFieldCount(), 4u);
    const QRectF box = g->sceneBoundingRect();
    for (unsigned long i = 0; i < g->inputFieldCount(); ++i) {
        const QPointF point = g->inputAnchorOfFieldByIndex(i)->scenePos();
        EXPECT_TRUE(box.adjusted(-20, 0, 20, 0).contains(point)) << i;
        if (i > 0)
            EXPECT_GT(point.y(), g->inputAnchorOfFieldByIndex(i - 1)->scenePos().y()) << i;
    }
}

TEST_F(GraphGroups, LinksThatCannotPassTheGroupAreDroppedAndReported)
{
    // The group's own output fed the node that now moves inside it.
    SampleNode* k = add("K", {0, 0});
    SampleNode* n = add("N", {600, 0});
    link(k, n);
    GroupNode* g = addGroup("G", {-300, -100});
    graph.groupNodes(g, {k}, false);
    ASSERT_EQ(savedLinks(graph.save()), (QStringList{"K.image>G.0", "G.0>N.image"}));
    handler.take();
    graph.groupNodes(g, {n}, true);
    EXPECT_EQ(handler.take(), (QStringList{"beginGroupNodes", "disconnectedNodeAnchor(G.0)",
                                           "disconnectedNodeAnchor(N.image)", "endGroupNodes"}));
    EXPECT_EQ(savedLinks(graph.save()), (QStringList{"K.image>G.0"}));
    expectFlagsMatchConnections();

    // A reader outside that already feeds the group would close a cycle.
    SampleNode* x = add("X", {0, 600});
    SampleNode* m = add("M", {300, 600});
    graph.connectNodes(x, x->output(SampleNode::ImageOutput), g,
                       g->inputAnchorOfFieldByName(g->addInputPassThroughField("In")));
    link(m, x);
    handler.take();
    graph.groupNodes(g, {m}, true);
    EXPECT_EQ(handler.take(), (QStringList{"beginGroupNodes", "disconnectedNodeAnchor(M.image)",
                                           "disconnectedNodeAnchor(X.image)", "endGroupNodes"}));
    EXPECT_EQ(m->groupNode(), g);
    EXPECT_EQ(connection(m, x), nullptr);
    expectFlagsMatchConnections();

    // Nothing that the group refuses moves, and nothing is cut for it.
    GroupNode* other = addGroup("H", {2000, 0});
    handler.take();
    graph.groupNodes(g, {g, other, m, nullptr}, true);
    EXPECT_EQ(handler.take(), (QStringList{"beginGroupNodes", "endGroupNodes"}));
    EXPECT_EQ(other->groupNode(), nullptr);
}

TEST_F(GraphGroups, GroupingTheSelectionPlacesTheGroupAroundIt)
{
    SampleNode* a = add("A", {100.7, 40});
    SampleNode* b = add("B", {-20.2, 90.9});
    GroupNode* existing = addGroup("Old", {900, 900});
    graph.selectNodes({a, existing, b}, false);
    handler.take();

    graph.groupSelectedNodes();
    ASSERT_EQ(graph.nodes().size(), 4u);
    auto* g = qobject_cast<GroupNode*>(graph.nodes().back());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(handler.take(), (QStringList{"beginGroupNodes", "addNode()", "endGroupNodes"}));
    EXPECT_EQ(g->name(), "group");
    EXPECT_EQ(g->pos(), QPointF(-280, 40 - Node::headerHeight() - 35));
    EXPECT_EQ(a->groupNode(), g);
    EXPECT_EQ(b->groupNode(), g);
    EXPECT_EQ(existing->childNodesSize(), 0u);
    // The children keep their places on screen (to within the whole-number shift).
    EXPECT_NEAR(a->scenePos().x(), 100.7, 0.5);
    EXPECT_NEAR(b->scenePos().y(), 90.9, 0.5);
    // They stay selected, inside the group.
    EXPECT_EQ(graph.selectedNodes().size(), 2u);

    // The group left out was selected with them and is let go: the selection
    // stays on one level.
    EXPECT_FALSE(existing->isSelected());

    // Refusals are silent: groups only, an empty selection, a selection inside a group.
    for (const std::vector<Node*>& selection : {std::vector<Node*>{existing}, std::vector<Node*>{},
                                                 std::vector<Node*>{a, b}}) {
        graph.deselectNodes(false);
        // A click selects inside a group, where selectNodes starts at the top level.
        for (Node* node : selection)
            node->setSelected(true);
        handler.take();
        graph.groupSelectedNodes();
        EXPECT_TRUE(handler.calls.isEmpty()) << handler.calls.join(", ").toStdString();
        EXPECT_EQ(graph.nodes().size(), 4u);
    }
}

TEST_F(GraphGroups, GroupingWithoutAHandlerAddsTheGroupItself)
{
    SampleNode* a = add("A", {0, 0});
    graph.setGraphHandler(nullptr);
    graph.selectNodes({a}, false);
    graph.groupSelectedNodes();
    ASSERT_EQ(graph.nodes().size(), 2u);
    Node* g = graph.nodes().back();
    EXPECT_TRUE(g->isGroupNode());
    EXPECT_EQ(g->scene(), &scene);
    EXPECT_EQ(g->id(), 2u);
    EXPECT_EQ(a->groupNode(), g);
}

TEST_F(GraphGroups, TakingChildrenOutJoinsTheirBorderLinks)
{
    // X feeds A through field 0; A feeds B inside; B feeds Y through field 1;
    // C reads field 0 too.
    SampleNode* x = add("X", {0, 0});
    SampleNode* a = add("A", {300, 0});
    SampleNode* b = add("B", {600, 0});
    SampleNode* c = add("C", {300, 300});
    SampleNode* y = add("Y", {900, 0});
    link(x, a);
    link(a, b);
    link(b, y);
    GroupNode* g = addGroup("G", {0, -300});
    graph.groupNodes(g, {a, b, c}, false);
    graph.connectNodes(g, g->internalOutputAnchorOfFieldByName("0"), c, c->input(SampleNode::ImageInput));
    const QStringList flat = flatLinks();
    ASSERT_EQ(flat, (QStringList{"A.image>B.image", "B.image>Y.image", "X.image>A.image", "X.image>C.image"}));
    handler.take();

    // B fed field 1, which Y read: B now feeds Y, the field stays.
    graph.ungroupNodes({b}, true, true);
    EXPECT_EQ(handler.take(), (QStringList{"beginUngroupNodes", "disconnectedNodeAnchor(B.image)", "endUngroupNodes"}));
    EXPECT_EQ(b->groupNode(), nullptr);
    EXPECT_EQ(b->parentItem(), nullptr);
    EXPECT_EQ(b->zValue(), 0.0);
    EXPECT_EQ(g->outputFieldCount(), 1u);
    EXPECT_NE(connection(b, y), nullptr);
    EXPECT_EQ(connection(g, y), nullptr);
    EXPECT_EQ(flatLinks(), (QStringList{"B.image>Y.image", "X.image>A.image", "X.image>C.image"}));
    expectFlagsMatchConnections();

    // A read field 0: it now reads X, and the field keeps feeding C.
    graph.ungroupNodes({a}, true, true);
    EXPECT_EQ(handler.take(),
              (QStringList{"beginUngroupNodes", "connectedNodeAnchor(A.image)", "endUngroupNodes"}));
    EXPECT_NE(connection(x, a), nullptr);
    EXPECT_NE(connection(x, g), nullptr);
    EXPECT_EQ(flatLinks(), (QStringList{"B.image>Y.image", "X.image>A.image", "X.image>C.image"}));
    expectFlagsMatchConnections();

    // Nothing happens for an empty list or a node at the top level.
    graph.ungroupNodes({}, true, true);
    graph.ungroupNodes({a}, true, true);
    EXPECT_TRUE(handler.calls.isEmpty());
}

TEST_F(GraphGroups, LeavingASiblingThatFedTheNodeCutsThatLink)
{
    SampleNode* a = add("A", {300, 0});
    SampleNode* b = add("B", {0, 0});
    link(b, a);
    GroupNode* g = addGroup("G", {-400, -100});
    graph.groupNodes(g, {a, b}, false);
    handler.take();
    graph.ungroupNodes({a}, false, true);
    EXPECT_EQ(handler.take(), (QStringList{"beginUngroupNodes", "disconnectedNodeAnchor(A.image)", "endUngroupNodes"}));
    EXPECT_TRUE(graph.connections().empty());
    expectFlagsMatchConnections();
}

TEST_F(GraphGroups, UngroupingTheSelection)
{
    SampleNode* x = add("X", {0, 0});
    SampleNode* a = add("A", {300, 0});
    SampleNode* b = add("B", {300, 300});
    SampleNode* c = add("C", {300, 600});
    link(x, a);
    GroupNode* g = addGroup("G", {0, -300});
    graph.groupNodes(g, {a, b, c}, false);
    const QStringList flat = flatLinks();

    // Two of three children leave; the group stays with the third. (Clicks
    // select inside a group; selectNodes starts at the top level.)
    a->setSelected(true);
    b->setSelected(true);
    handler.take();
    graph.ungroupSelectedNodes();
    EXPECT_EQ(handler.take(), (QStringList{"beginUngroupNodes", "connectedNodeAnchor(A.image)", "endUngroupNodes"}));
    EXPECT_EQ(a->groupNode(), nullptr);
    EXPECT_EQ(b->groupNode(), nullptr);
    EXPECT_EQ(c->groupNode(), g);
    EXPECT_EQ(g->childNodesSize(), 1u);
    EXPECT_EQ(flatLinks(), flat);

    // The last child leaving takes the group with it.
    graph.deselectNodes(false);
    c->setSelected(true);
    handler.take();
    graph.ungroupSelectedNodes();
    EXPECT_EQ(handler.take(), (QStringList{"beginUngroupNodes", "aboutToDeleteNode(G)", "endUngroupNodes"}));
    EXPECT_EQ(std::find(graph.nodes().begin(), graph.nodes().end(), g), graph.nodes().end());
    EXPECT_EQ(flatLinks(), flat);

    // A selected group is dissolved, expanded first, and deleted.
    GroupNode* h = addGroup("H", {0, -600});
    graph.groupNodes(h, {a, b}, false);
    h->setExpanded(false);
    graph.deselectNodes(false);
    graph.selectNodes({h, x}, false);
    handler.take();
    graph.ungroupSelectedNodes();
    EXPECT_EQ(handler.take(), (QStringList{"beginUngroupNodes", "connectedNodeAnchor(A.image)", "aboutToDeleteNode(H)",
                                           "changedFirstSelectedNode(X)", "endUngroupNodes"}));
    EXPECT_EQ(a->groupNode(), nullptr);
    EXPECT_TRUE(a->isVisible());
    EXPECT_EQ(graph.nodes().size(), 4u);
    EXPECT_EQ(flatLinks(), flat);
    expectFlagsMatchConnections();
}

// The lines among children that leave together come out with them, from a
// group dissolved and from one whose every child is taken out: drawn at the
// top level, shown though the group was collapsed, from anchor to anchor.
TEST_F(GraphGroups, LinesAmongLeavingChildrenComeOutWithThem)
{
    for (const bool dissolve : {true, false}) {
        SCOPED_TRACE(dissolve ? "the group dissolved" : "every child taken out");
        const QString tag = dissolve ? "D" : "T";
        SampleNode* a = add(tag + "A", {300, 0});
        SampleNode* b = add(tag + "B", {600, 0});
        SampleNode* c = add(tag + "C", {900, 0});
        link(a, b);
        link(b, c);
        GroupNode* g = addGroup(tag + "G", {0, -300});
        graph.groupNodes(g, {a, b, c}, false);
        ASSERT_EQ(connection(a, b)->tether->parentItem(), g);
        g->setPos(40, -260);
        g->setExpanded(false);
        graph.deselectNodes(false);
        if (dissolve) {
            graph.selectNodes({g}, false);
        } else {
            g->setExpanded(true);
            for (Node* child : {a, b, c})
                child->setSelected(true);
        }
        graph.ungroupSelectedNodes();
        ASSERT_EQ(std::find(graph.nodes().begin(), graph.nodes().end(), g), graph.nodes().end());

        for (const auto& [from, to] : {std::pair{a, b}, std::pair{b, c}}) {
            const auto* line = connection(from, to);
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->tether->parentItem(), nullptr);
            EXPECT_EQ(line->tether->scene(), a->scene());
            EXPECT_TRUE(line->tether->isVisible());
            const QPainterPath path = line->tether->mapToScene(line->tether->path());
            const QPointF ends[] = {path.pointAtPercent(0), path.pointAtPercent(1)};
            const QPointF anchors[] = {line->inputAnchor->sceneBoundingRect().center(),
                                       line->outputAnchor->sceneBoundingRect().center()};
            for (int i = 0; i < 2; ++i)
                EXPECT_LE(QLineF(ends[i], anchors[i]).length(), 1.0) << i;
        }
    }
    expectFlagsMatchConnections();
}

// Groups dissolved together, one feeding the next: each is joined through
// to what its fields carry by then, links made for the groups before it
// included, and the lines and flags end as the links do.
TEST_F(GraphGroups, DissolvingGroupsThatFeedOneAnother)
{
    SampleNode* x = add("X", {0, 0});
    SampleNode* a = add("A", {300, 0});
    SampleNode* b = add("B", {600, 0});
    SampleNode* c = add("C", {600, 300});
    SampleNode* y = add("Y", {900, 0});
    link(x, a);
    link(a, b);
    link(b, y);
    link(b, c);
    const QStringList flat = flatLinks();
    GroupNode* ga = addGroup("GA", {200, -100});
    graph.groupNodes(ga, {a}, false);
    GroupNode* gb = addGroup("GB", {500, -100});
    graph.groupNodes(gb, {b}, false);
    GroupNode* gc = addGroup("GC", {500, 200});
    graph.groupNodes(gc, {c}, false);
    gc->setExpanded(false);
    ASSERT_EQ(flatLinks(), flat);

    // B's group first: A's then reaches B through the link dissolving B's made.
    graph.deselectNodes(false);
    graph.selectNodes({gb, ga, gc}, false);
    handler.take();
    graph.ungroupSelectedNodes();
    EXPECT_EQ(handler.take(),
              (QStringList{"beginUngroupNodes", "connectedNodeAnchor(B.image)", "connectedNodeAnchor(A.image)",
                           "connectedNodeAnchor(C.image)", "aboutToDeleteNode(GB)", "aboutToDeleteNode(GA)",
                           "aboutToDeleteNode(GC)", "changedFirstSelectedNode(null)", "endUngroupNodes"}));
    EXPECT_EQ(nodeHeaders(), (QStringList{"X", "A", "B", "C", "Y"}));
    QStringList now = links();
    now.sort();
    EXPECT_EQ(now, (QStringList{"A>B", "B>C", "B>Y", "X>A"}));
    EXPECT_EQ(flatLinks(), flat);
    for (const auto& connection : graph.connections()) {
        EXPECT_EQ(connection.tether->parentItem(), nullptr);
        EXPECT_TRUE(connection.tether->isVisible());
    }
    EXPECT_TRUE(c->isVisible());
    expectFlagsMatchConnections();
}

// Inside group G: C2 feeds output field "1", which Y reads outside; Y feeds
// input field "0", which reaches C1. Flattened, C2 feeds C1 through Y, which
// no test at G's level sees.
class GraphGroupCycles : public GraphGroups {
protected:
    SampleNode* c1 = add("C1", {400, 300});
    SampleNode* c2 = add("C2", {700, 300});
    SampleNode* n = add("N", {550, 600});
    SampleNode* y = add("Y", {1500, 0});
    GroupNode* g = addGroup("G", {0, 0});

    GraphGroupCycles()
    {
        std::vector<Node*> children{c1, c2, n};
        g->addNodes(children);
        const QString in = g->addInputPassThroughField("In");
        const QString out = g->addOutputPassThroughField("Out");
        graph.connectNodes(c2, c2->output(SampleNode::ImageOutput), g, g->internalInputAnchorOfFieldByName(out));
        graph.connectNodes(g, g->outputAnchorOfFieldByName(out), y, y->input(SampleNode::ImageInput));
        graph.connectNodes(y, y->output(SampleNode::ImageOutput), g, g->inputAnchorOfFieldByName(in));
        graph.connectNodes(g, g->internalOutputAnchorOfFieldByName(in), c1, c1->input(SampleNode::ImageInput));
        handler.take();
    }

};

TEST_F(GraphGroupCycles, ListConnectRefusesALinkClosingACycleThroughTheGroupsFields)
{
    // C1 to C2 (left to right) would close C2, Y, C1; the level test sees no
    // link between them.
    EXPECT_FALSE(graph.isNodeADependency(c2, c1));
    const QStringList before = links();
    EXPECT_FALSE(graph.connectNodes(std::vector<Node*>{c2, c1}));
    EXPECT_EQ(links(), before);
    EXPECT_TRUE(handler.calls.isEmpty());
    // A link that closes nothing is still made.
    EXPECT_TRUE(graph.connectNodes(std::vector<Node*>{c1, n}));
}

TEST_F(GraphGroupCycles, InsertRefusesANodeThatWouldCloseACycleThroughTheGroupsFields)
{
    // N already feeds C2 by its mask. Spliced between the group's input field
    // and C1, N would be fed through Y by C2, which it feeds.
    graph.connectNodes(n, n->output(SampleNode::MaskOutput), c2, c2->input(SampleNode::ImageInput));
    handler.take();
    const auto into = std::find_if(graph.connections().begin(), graph.connections().end(),
                                   [this](const auto& c) { return c.outputNode == g && c.inputNode == c1; });
    ASSERT_NE(into, graph.connections().end());
    EXPECT_FALSE(graph.isNodeADependency(n, c1));
    EXPECT_FALSE(graph.isNodeADependency(g, n));
    const QStringList before = links();
    graph.insertNode(n, connectionAt(std::size_t(into - graph.connections().begin())));
    EXPECT_EQ(links(), before);
    EXPECT_TRUE(handler.calls.isEmpty());
}

// A node dropped on a line is spliced into it only where the line is drawn
// at the node's own level: a line inside a group, seen through it or hidden
// by its collapse, ends at the group's inner anchors, which no node outside
// may join.
TEST_F(GraphGroupCycles, OnlyALineOfTheNodesOwnLevelLiesUnderIt)
{
    SampleNode* top = add("Top");
    // Y below, so that its two lines part.
    y->setPos(1500, 900);
    graph.updateConnectionTethersForNode(y);
    const struct {
        const char* line;
        const Node* from;
        const Node* to;
        bool expanded;
        bool childDropped; // N, inside the group, instead of a top-level node
        bool found;
    } cases[] = {
        {"C2 into the output field, expanded", c2, g, true, false, false},
        {"C2 into the output field, collapsed", c2, g, false, false, false},
        {"the input field into C1, expanded", g, c1, true, false, false},
        {"the output field into Y", g, y, true, false, true},
        {"the output field into Y, collapsed", g, y, false, false, true},
        {"C2 into the output field, under a child", c2, g, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        g->setExpanded(c.expanded);
        const NodeNetwork::Graph::Connection* line = connection(c.from, c.to);
        ASSERT_TRUE(line);
        const QPolygonF path = line->tether->mapToScene(line->tether->polygon());
        ASSERT_FALSE(path.isEmpty());
        // Centred on a point of the line's path (the polygon goes there and
        // back) where the node lies over no other line.
        Node* dropped = c.childDropped ? static_cast<Node*>(n) : top;
        const auto linesUnder = [this, dropped] {
            const QPolygonF bounds(dropped->sceneBoundingRect());
            int count = 0;
            for (const auto& other : graph.connections())
                if (!other.tether->mapToScene(other.tether->polygon()).intersected(bounds).isEmpty())
                    ++count;
            return count;
        };
        bool alone = false;
        for (int i = 1; i < path.size() / 2 && !alone; ++i) {
            dropped->setPos(dropped->pos() + path.at(i) - dropped->sceneBoundingRect().center());
            alone = linesUnder() == 1;
        }
        ASSERT_TRUE(alone) << "the case needs a node over this line alone";
        EXPECT_EQ(graph.connectionUnderNode(dropped), c.found ? line : nullptr);
    }
}
