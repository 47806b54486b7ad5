/*
 * Saves small graphs built by hand and compares the resulting State with expected records, field
 * by field. Node records follow the graph's list order, while the selection is kept apart as a
 * rank in each record, so raising a node and selecting it affect different parts of a snapshot.
 * Expected ids rely on a fresh graph numbering its nodes from 1 in the order they are added, so
 * changing the order of the add calls changes the expectations. The later tests cover partial
 * snapshots of the selection and the records of groups.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <limits>

#include "tests/app/graph/GraphFixture.h"

using NodeNetwork::State;
using Vellora::Node;
using VelloraTest::SampleNode;

namespace {

class GraphSave : public VelloraTest::GraphFixture {};

// One entry per record, in record order: 0 for the first selected node, then 1 and so on, and -1
// for a node that is not selected.
std::vector<std::int32_t> selectionOrders(const State& state)
{
    std::vector<std::int32_t> orders;
    for (const State::Node& node : state.nodes)
        orders.push_back(node.selectionOrder);
    return orders;
}

} // namespace

TEST_F(GraphSave, EmptyGraph)
{
    const State state = graph.save();
    EXPECT_TRUE(state.nodes.empty());
    EXPECT_TRUE(state.connections.empty());
    EXPECT_EQ(state.primaryNodeId, 0u);
    EXPECT_EQ(state.secondaryNodeId, 0u);
    EXPECT_TRUE(state.graphView.isNull());
    EXPECT_TRUE(state.canvasView.isNull());
    EXPECT_TRUE(graph.saveSelectedNodes().nodes.empty());
}

TEST_F(GraphSave, NodeRecords)
{
    SampleNode* a = add("A");
    add("B");
    a->setInputValue(SampleNode::AmountInput, 75);
    // Two rows under one name, to show that the record keeps a single value for them.
    a->addValue("extra", "first");
    a->addValue("extra", "second");

    const State state = graph.save();
    ASSERT_EQ(state.nodes.size(), 2u);
    const State::Node& record = state.nodes[0];
    EXPECT_EQ(record.id, 1u);
    EXPECT_EQ(record.type, "vellora.test.node.sample");
    // One value per field name: the later of two rows with one name wins.
    EXPECT_EQ(record.inputs.size(), 5);
    // value() returns an invalid QVariant for a missing name as well, so these two lines do not
    // tell a missing entry from an empty one. The mask is therefore tested with contains().
    EXPECT_FALSE(record.inputs.value("preview").isValid());
    EXPECT_FALSE(record.inputs.value("image").isValid());
    EXPECT_TRUE(record.inputs.contains("mask"));
    EXPECT_EQ(record.inputs.value("amount").toInt(), 75);
    EXPECT_EQ(record.inputs.value("extra").toString(), "second");
    // A processing node: no outputs, nothing of a group.
    EXPECT_TRUE(record.outputs.isEmpty());
    EXPECT_TRUE(record.children.empty());
    EXPECT_TRUE(record.inputGroupFields.empty());
    EXPECT_TRUE(record.outputGroupFields.empty());
    EXPECT_TRUE(record.header.isEmpty());
    EXPECT_FALSE(record.expanded);
    EXPECT_EQ(record.selectionOrder, -1);
    EXPECT_EQ(state.nodes[1].id, 2u);
    // Taking a snapshot tells the handler nothing.
    EXPECT_TRUE(handler.calls.isEmpty());
}

// Halves go towards positive infinity, as with floor(v + 0.5): 10.5 becomes 11, but -3.5 becomes
// -3, where std::round would give -4. Values beyond the range of int end at its limits instead of
// wrapping, as the last case shows.
TEST_F(GraphSave, PositionsRoundHalvesUpward)
{
    struct Case {
        QPointF position;
        QPoint saved;
    };
    const Case cases[] = {
        {{10.5, -3.5}, {11, -3}},
        {{-0.4, 0.49}, {0, 0}},
        {{2.5, -2.5}, {3, -2}},
        {{-2.6, 7.4999}, {-3, 7}},
        {{1e12, -1e12}, {std::numeric_limits<int>::max(), std::numeric_limits<int>::min()}},
    };
    for (const Case& c : cases)
        add("N", c.position);
    const State state = graph.save();
    // Record i belongs to case i because the snapshot keeps the order in which the nodes were
    // added.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(state.nodes[i].position, cases[i].saved) << i;
}

TEST_F(GraphSave, PositionInsideAContainerIsTheScenePosition)
{
    SampleNode* container = add("Container", QPointF(100.25, 50));
    SampleNode* inner = add("Inner");
    // The parent item is what makes the inner position relative; setting the group node alone only
    // assigns the level.
    inner->setParentItem(container);
    inner->setGroupNode(container);
    inner->setPos(20, 30.5);
    const State state = graph.save();
    // The sums are 100.25 + 20 = 120.25 and 50 + 30.5 = 80.5, saved as 120 and 81.
    EXPECT_EQ(state.nodes[1].position, QPoint(120, 81));
}

TEST_F(GraphSave, SelectionOrderAndListOrder)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    add("D");
    graph.selectNodes({c, a, b}, false);
    State state = graph.save();
    // Read by record, A is second, B third and C first in the selection, and D is not in it.
    // Sorting the ids by these ranks gives 3, 1, 2.
    EXPECT_EQ(selectionOrders(state), (std::vector<std::int32_t>{1, 2, 0, -1}));
    EXPECT_EQ(state.getSelectedNodeIds(), (std::vector<std::uint64_t>{3, 1, 2}));

    // Raising a node moves its record to the end of the next snapshot.
    graph.restackNode(a);
    state = graph.save();
    EXPECT_EQ(state.getNodeIds(), (std::vector<std::uint64_t>{2, 3, 4, 1}));
    // The ranks travel with their nodes: A still has 1, now in the last record, so the selection
    // order itself has not changed.
    EXPECT_EQ(selectionOrders(state), (std::vector<std::int32_t>{2, 0, -1, 1}));
}

TEST_F(GraphSave, ConnectionRecordsNameTheFields)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    link(a, b);
    graph.connectNodes(b, b->output(SampleNode::MaskOutput), c, c->input(SampleNode::MaskInput));
    // An anchor that no row owns gives an empty name.
    Vellora::Anchor* loose = new Vellora::Anchor(c, Vellora::Anchor::Input);
    graph.connectNodes(a, a->output(SampleNode::ImageOutput), c, loose);

    const State state = graph.save();
    ASSERT_EQ(state.connections.size(), 3u);
    // A record puts the receiving end first: the link from A to B reads as input node 2 with its
    // field, then output node 1 with its field.
    EXPECT_EQ(state.connections[0], (State::Connection{2, "image", 1, "image"}));
    EXPECT_EQ(state.connections[1], (State::Connection{3, "mask", 2, "mask"}));
    EXPECT_EQ(state.connections[2], (State::Connection{3, "", 1, "image"}));
}

// A connection is kept only if both of its ends are selected. Of the four links here that is just
// A to C; those through B or D have one end outside and are dropped.
TEST_F(GraphSave, SelectedNodesAndTheConnectionsAmongThem)
{
    SampleNode* a = add("A");
    SampleNode* b = add("B");
    SampleNode* c = add("C");
    SampleNode* d = add("D");
    link(a, b);
    link(b, c);
    graph.connectNodes(c, c->output(SampleNode::MaskOutput), d, d->input(SampleNode::MaskInput));
    graph.connectNodes(a, a->output(SampleNode::MaskOutput), c, c->input(SampleNode::MaskInput));
    graph.selectNodes({c, a}, false);

    const State selected = graph.saveSelectedNodes();
    // The records stay in list order although C was selected first; the ranks 1 and 0 carry the
    // selection order.
    EXPECT_EQ(selected.getNodeIds(), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(selectionOrders(selected), (std::vector<std::int32_t>{1, 0}));
    ASSERT_EQ(selected.connections.size(), 1u);
    EXPECT_EQ(selected.connections[0], (State::Connection{3, "mask", 1, "mask"}));
    EXPECT_EQ(graph.save().connections.size(), 4u);
    Q_UNUSED(b);
}

TEST_F(GraphSave, GroupRecordsCarryChildrenFieldsHeaderAndForm)
{
    SampleNode* x = add("X", {0, 0});
    SampleNode* a = add("A", {300, 0});
    SampleNode* b = add("B", {300, 300});
    SampleNode* y = add("Y", {800, 0});
    link(x, a);
    graph.connectNodes(x, x->output(SampleNode::MaskOutput), b, b->input(SampleNode::ImageInput));
    link(a, y);
    NodeNetwork::GroupNode* g = addGroup("G", {-100, -200});
    // All three links cross the group's border, so each is split into an outer and an inner one,
    // making six. The children are handed over as B, A to differ from the list order.
    graph.groupNodes(g, {b, a}, false);
    g->setDisplayHeaderText("Skin");
    g->setExpanded(false);

    const State state = graph.save();
    ASSERT_EQ(state.nodes.size(), 5u);
    const State::Node& group = state.nodes[4];
    EXPECT_EQ(group.type, "group");
    // Children in the group's order: the order they were handed in.
    EXPECT_EQ(group.children, (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(group.header, "Skin");
    EXPECT_FALSE(group.expanded);
    // Two input fields with invalid values, one output field with an empty text.
    ASSERT_EQ(group.inputs.size(), 2);
    EXPECT_FALSE(group.inputs.value("0").isValid());
    EXPECT_FALSE(group.inputs.value("1").isValid());
    ASSERT_EQ(group.outputs.size(), 1);
    EXPECT_EQ(group.outputs.value("2"), QVariant(QString()));
    ASSERT_EQ(group.inputGroupFields.size(), 2u);
    EXPECT_EQ(group.inputGroupFields[0].name, "0");
    EXPECT_EQ(group.inputGroupFields[0].displayName, "Image");
    // Names count through both sides of the group while the index starts again on each side: the
    // inputs are named 0 and 1, and the output named 2 has index 0.
    EXPECT_EQ(group.inputGroupFields[0].index, 0);
    EXPECT_EQ(group.inputGroupFields[1].index, 1);
    ASSERT_EQ(group.outputGroupFields.size(), 1u);
    EXPECT_EQ(group.outputGroupFields[0].name, "2");
    EXPECT_EQ(group.outputGroupFields[0].index, 0);
    // Children are recorded at their scene positions.
    EXPECT_EQ(state.nodes[1].position, QPoint(300, 0));
    EXPECT_EQ(state.nodes[0].children, std::vector<std::uint64_t>{});
    EXPECT_TRUE(state.nodes[0].header.isEmpty());

    // The pass-through field's name at the group's end, outside and inside alike.
    EXPECT_EQ(savedLinks(state), (QStringList{"X.image>G.0", "G.0>A.image", "X.mask>G.1", "G.1>B.image",
                                              "A.image>G.2", "G.2>Y.image"}));
    // The group is the receiving node of the outer half and the feeding node of the inner half,
    // with the same field name 0 in both records.
    EXPECT_EQ(state.connections[0], (State::Connection{5, "0", 1, "image"}));
    EXPECT_EQ(state.connections[1], (State::Connection{2, "image", 5, "0"}));

    // Raising the group moves its record to the end; a child raised moves too.
    graph.restackNode(a);
    EXPECT_EQ(graph.save().getNodeIds(), (std::vector<std::uint64_t>{1, 3, 4, 5, 2}));
    graph.restackNode(g);
    // Raising the group moves its own record alone; A keeps its place before it and B stays near
    // the front.
    EXPECT_EQ(graph.save().getNodeIds(), (std::vector<std::uint64_t>{1, 3, 4, 2, 5}));
}

// The group's record still lists child 2 although the snapshot has no record for that node, so a
// reader of such a partial State cannot expect every child id to be found in it.
TEST_F(GraphSave, SelectedGroupAndNeighbourWithoutTheChildren)
{
    SampleNode* x = add("X", {0, 0});
    SampleNode* a = add("A", {300, 0});
    link(x, a);
    NodeNetwork::GroupNode* g = addGroup("G", {-100, -200});
    graph.groupNodes(g, {a}, false);
    graph.selectNodes({g, x}, false);

    const State selected = graph.saveSelectedNodes();
    EXPECT_EQ(selected.getNodeIds(), (std::vector<std::uint64_t>{1, 3}));
    EXPECT_EQ(selected.nodes[1].children, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(selected.nodes[1].inputGroupFields.size(), 1u);
    // The inner half of the split link leads to A, which is not selected, so only the outer half
    // is saved.
    EXPECT_EQ(savedLinks(selected), (QStringList{"X.image>G.0"}));
}
