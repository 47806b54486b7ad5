/*
 * Pins down the snapshot type by itself, with no graph or director running: its empty defaults,
 * memory estimate, lookups, copies, moves, comparison and the trip through a QVariant. Each test
 * builds its own State, mostly from record(), and shares no data with the others, so they can run
 * in any order. The byte counts and id orders are exact, so a change to the estimate or to the
 * selection sort fails here.
 */
#include <gtest/gtest.h>

#include <QVariant>

#include <type_traits>
#include <utility>

#include "app/snapshot/State.h"

using NodeNetwork::State;

namespace {

// An order of -1, the default, leaves the node unselected; 0 and up give its place in the
// selection.
State::Node record(std::uint64_t id, std::int32_t selectionOrder = -1)
{
    State::Node node;
    node.id = id;
    node.type = "vellora.test.node.sample";
    node.selectionOrder = selectionOrder;
    return node;
}

} // namespace

TEST(State, EmptySnapshot)
{
    const State state;
    EXPECT_TRUE(state.nodes.empty());
    EXPECT_TRUE(state.connections.empty());
    EXPECT_EQ(state.primaryNodeId, 0u);
    EXPECT_EQ(state.secondaryNodeId, 0u);
    EXPECT_TRUE(state.graphView.isNull());
    EXPECT_TRUE(state.canvasView.isNull());
    EXPECT_EQ(state.memoryCount(), 128u);
    EXPECT_TRUE(state.getNodeIds().empty());
    EXPECT_TRUE(state.getSelectedNodeIds().empty());
    EXPECT_EQ(state.getNodeById(0), nullptr);

    const State::Node node;
    EXPECT_EQ(node.id, 0u);
    EXPECT_EQ(node.selectionOrder, -1);
    EXPECT_FALSE(node.expanded);
}

TEST(State, MemoryCountIsTheFixedEstimate)
{
    State state;
    State::Node plain = record(1);
    plain.inputs.insert("image", QVariant());
    plain.inputs.insert("amount", 5);
    plain.outputs.insert("image", QString("long text that is not counted"));
    state.nodes.push_back(plain);
    // 408 is the 128 of an empty snapshot plus 280 for this record with its two inputs and one
    // output.
    EXPECT_EQ(state.memoryCount(), 408u);

    State::Node group = record(2);
    group.type = "group";
    group.children = {3, 4, 5};
    group.inputGroupFields = {{"0", "Image", 0}, {"1", "Mask", 1}};
    group.outputGroupFields = {{"2", "Image", 0}};
    group.inputs.insert("0", QVariant());
    group.inputs.insert("1", QVariant());
    group.outputs.insert("2", QString());
    group.header = "Group";
    state.nodes.push_back(group);
    // This record has as many inputs and outputs as the plain one. The 72 bytes it costs beyond
    // 280 come from what only the group fills in: three children, three group fields and a header.
    EXPECT_EQ(state.memoryCount(), 408u + 352u);

    // The receiving end comes first: the group's field 0 is fed by node 1's image. Each link adds
    // 32 bytes, 64 for the two.
    state.connections.push_back({2, "0", 1, "image"});
    state.connections.push_back({1, "image", 2, "2"});
    EXPECT_EQ(state.memoryCount(), 408u + 352u + 64u);
}

TEST(State, LookupsByIdAndSelection)
{
    State state;
    // Orders 2, -1, 0, 1 in list order; the first selected node comes first.
    state.nodes = {record(10, 2), record(20, -1), record(30, 0), record(40, 1)};
    EXPECT_EQ(state.getNodeIds(), (std::vector<std::uint64_t>{10, 20, 30, 40}));
    EXPECT_EQ(state.getSelectedNodeIds(), (std::vector<std::uint64_t>{30, 40, 10}));

    // Equal orders (a hand-made snapshot): the later record first.
    state.nodes = {record(1, 0), record(2, 1), record(3, 0), record(4, 1)};
    // Nodes 1 and 3 have order 0, nodes 2 and 4 order 1. The lower order still leads, and only
    // inside each pair does the later record win, which gives 3, 1, 4, 2.
    EXPECT_EQ(state.getSelectedNodeIds(), (std::vector<std::uint64_t>{3, 1, 4, 2}));

    // Two records with one id: the first is found, as the record and as its node data.
    state.nodes = {record(7), record(8), record(7)};
    state.nodes[0].type = "first";
    State::Node* found = state.getNodeById(7);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found, &state.nodes[0]);
    EXPECT_EQ(found->type, "first");
    Vellora::NodeData* data = state.getNodeDataById(7);
    EXPECT_EQ(static_cast<void*>(data), static_cast<void*>(found));
    EXPECT_EQ(state.getNodeById(9), nullptr);
    EXPECT_EQ(state.getNodeDataById(9), nullptr);
    const State& constState = state;
    EXPECT_EQ(constState.getNodeById(8), &state.nodes[1]);
}

TEST(State, NodeDataHeadsTheRecord)
{
    static_assert(std::is_base_of<Vellora::NodeData, State::Node>::value, "a record is a NodeData");
    State::Node node = record(5);
    Vellora::NodeData* data = &node;
    // Compared as void pointers because a typed comparison would first convert the record pointer
    // to its base, and so would hold even if the base part did not start at the record's own
    // address.
    EXPECT_EQ(static_cast<void*>(data), static_cast<void*>(&node));
    EXPECT_EQ(data->id, 5u);
}

TEST(State, CopiesAreIndependentAndMovesLeaveEmptyRecords)
{
    State source;
    State::Node node = record(1, 0);
    node.inputs.insert("amount", 10);
    node.children = {2};
    node.inputGroupFields = {{"0", "Image", 0}};
    node.header = "Group";
    source.nodes.push_back(node);
    source.connections.push_back({1, "image", 2, "image"});
    source.primaryNodeId = 1;
    source.graphView = QRectF(1, 2, 3, 4);

    State copy = source;
    // Qt containers share their data until one of them is written, so these writes must detach the
    // copy and leave the source at 10, Group and image.
    copy.nodes[0].inputs["amount"] = 20;
    copy.nodes[0].header = "Changed";
    copy.connections[0].inputFieldName = "mask";
    EXPECT_EQ(source.nodes[0].inputs.value("amount").toInt(), 10);
    EXPECT_EQ(source.nodes[0].header, "Group");
    EXPECT_EQ(source.connections[0].inputFieldName, "image");
    EXPECT_EQ(copy.primaryNodeId, 1u);
    EXPECT_EQ(copy.graphView, QRectF(1, 2, 3, 4));

    State::Node moved = std::move(source.nodes[0]);
    EXPECT_EQ(moved.inputs.value("amount").toInt(), 10);
    EXPECT_EQ(moved.header, "Group");
    EXPECT_EQ(moved.children, std::vector<std::uint64_t>{2});
    // The moved-from record still works as an empty one.
    source.nodes[0].inputs.insert("x", 1);
    source.nodes[0].children.push_back(3);
    // One entry, not two: the old amount left with the move and only x is there.
    EXPECT_EQ(source.nodes[0].inputs.size(), 1);
    EXPECT_EQ(source.nodes[0].header.size(), 0);

    State movedState = std::move(copy);
    EXPECT_EQ(movedState.nodes.size(), 1u);
    EXPECT_EQ(movedState.nodes[0].header, "Changed");
}

TEST(State, ConnectionsAreEqualWhenAllFourFieldsAre)
{
    // Each unequal case below differs from base in a single field, so a comparison that skipped a
    // field would fail on that field's line.
    const State::Connection base{1, "image", 2, "image"};
    EXPECT_EQ(base, (State::Connection{1, "image", 2, "image"}));
    EXPECT_NE(base, (State::Connection{3, "image", 2, "image"}));
    EXPECT_NE(base, (State::Connection{1, "mask", 2, "image"}));
    EXPECT_NE(base, (State::Connection{1, "image", 3, "image"}));
    EXPECT_NE(base, (State::Connection{1, "image", 2, "mask"}));
}

TEST(State, TravelsInsideAVariant)
{
    EXPECT_GT(qRegisterMetaType<NodeNetwork::State>("NodeNetwork::State"), 0);
    EXPECT_STREQ(QMetaType::typeName(qMetaTypeId<NodeNetwork::State>()), "NodeNetwork::State");
    State state;
    state.nodes.push_back(record(3, 0));
    const QVariant value = QVariant::fromValue(state);
    ASSERT_TRUE(value.canConvert<NodeNetwork::State>());
    EXPECT_EQ(value.value<NodeNetwork::State>().getNodeIds(), std::vector<std::uint64_t>{3});
}
