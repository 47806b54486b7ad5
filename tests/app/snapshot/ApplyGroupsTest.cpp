// Flattening a snapshot's groups for rendering: the joins on both sides of a
// pass-through field, links between groups in either order, and snapshots the
// editor never makes (nested, self-listing, dangling) that must still end
// without group records.
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "app/snapshot/State.h"
#include "tests/app/snapshot/SnapshotGroups.h"

using NodeNetwork::State;
using Connection = NodeNetwork::State::Connection;

namespace {

State::Node& add(State& state, std::uint64_t id, const QString& type = "test.node")
{
    State::Node node;
    node.id = id;
    node.type = type;
    state.nodes.push_back(node);
    return state.nodes.back();
}

State::Node& addGroup(State& state, std::uint64_t id, std::vector<std::uint64_t> children)
{
    State::Node& group = add(state, id, "group");
    group.children = std::move(children);
    return group;
}

// "input node.field <- output node.field", in list order.
QStringList links(const State& state)
{
    QStringList out;
    for (const Connection& c : state.connections)
        out << QString("%1.%2 <- %3.%4").arg(c.inputNodeId).arg(c.inputFieldName).arg(c.outputNodeId).arg(
                   c.outputFieldName);
    return out;
}

std::vector<std::uint64_t> ids(const State& state)
{
    return state.getNodeIds();
}

} // namespace

TEST(ApplyGroups, ASnapshotWithoutGroupsStaysAsItWas)
{
    State state;
    add(state, 1).inputs.insert("amount", 3);
    add(state, 2).position = QPoint(5, 6);
    add(state, 3, "Group").children = {1}; // another case: not a group
    state.connections = {{2, "image", 1, "image"}, {3, "image", 2, "image"}, {2, "mask", 1, "image"}};
    state.primaryNodeId = 2;
    state.graphView = QRectF(1, 2, 3, 4);

    State flattened = state;
    flattened.applyGroups();
    EXPECT_EQ(ids(flattened), ids(state));
    EXPECT_EQ(links(flattened), links(state));
    EXPECT_EQ(flattened.nodes[0].inputs.value("amount").toInt(), 3);
    EXPECT_EQ(flattened.nodes[1].position, QPoint(5, 6));
    EXPECT_EQ(flattened.nodes[2].type, "Group");
    EXPECT_EQ(flattened.primaryNodeId, 2u);
    EXPECT_EQ(flattened.graphView, QRectF(1, 2, 3, 4));
}

TEST(ApplyGroups, LinksThroughPassThroughFieldsAreJoined)
{
    struct Case {
        const char* what;
        std::vector<std::uint64_t> order; // of the records; 10 and 20 are groups
        std::vector<Connection> connections;
        std::vector<std::uint64_t> expectedIds;
        QStringList expectedLinks;
    };
    // X (1) feeds G (10) field "0", which feeds child A (2); A feeds G's field
    // "1", read by Y (3). B (4) is a second child, C (5) a child of G2 (20).
    const std::vector<Case> cases = {
        {"in and out",
         {1, 10, 2, 3},
         {{10, "0", 1, "image"}, {2, "image", 10, "0"}, {10, "1", 2, "image"}, {3, "image", 10, "1"}},
         {1, 2, 3},
         {"2.image <- 1.image", "3.image <- 2.image"}},
        {"input field without an outer feed",
         {10, 2, 3},
         {{2, "image", 10, "0"}, {10, "1", 2, "image"}, {3, "image", 10, "1"}},
         {2, 3},
         {"3.image <- 2.image"}},
        {"three readers of one output field",
         {10, 2, 1, 3, 6},
         {{10, "1", 2, "image"}, {1, "a", 10, "1"}, {3, "b", 10, "1"}, {6, "c", 10, "1"}},
         {2, 1, 3, 6},
         {"1.a <- 2.image", "3.b <- 2.image", "6.c <- 2.image"}},
        {"two children fed from one input field",
         {1, 2, 4, 10},
         {{2, "image", 10, "0"}, {10, "0", 1, "out"}, {4, "mask", 10, "0"}},
         {1, 2, 4},
         {"2.image <- 1.out", "4.mask <- 1.out"}},
        {"links among children and outside stay",
         {1, 2, 4, 3, 10},
         {{4, "image", 2, "image"}, {3, "image", 1, "image"}},
         {1, 2, 4, 3},
         {"4.image <- 2.image", "3.image <- 1.image"}},
        {"one group's output into another's input, G1 first",
         {10, 20, 2, 5},
         {{10, "0", 2, "image"}, {20, "1", 10, "0"}, {5, "image", 20, "1"}},
         {2, 5},
         {"5.image <- 2.image"}},
        {"the same, G2 first",
         {20, 10, 2, 5},
         {{10, "0", 2, "image"}, {20, "1", 10, "0"}, {5, "image", 20, "1"}},
         {2, 5},
         {"5.image <- 2.image"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        State state;
        for (std::uint64_t id : c.order) {
            if (id == 10)
                addGroup(state, 10, {2, 4});
            else if (id == 20)
                addGroup(state, 20, {5});
            else
                add(state, id);
        }
        state.connections = c.connections;
        state.primaryNodeId = 10; // names no record afterwards, and is left alone
        state.applyGroups();
        EXPECT_EQ(ids(state), c.expectedIds);
        EXPECT_EQ(links(state), c.expectedLinks);
        EXPECT_EQ(state.primaryNodeId, 10u);
    }
}

// Any flat acyclic graph, folded into groups as the editor folds them (also
// groups wired to groups), flattens back to the same nodes and links.
TEST(ApplyGroups, FoldedGraphsFlattenBackToTheOriginal)
{
    std::mt19937 random(2023);
    for (int round = 0; round < 300; ++round) {
        State flat;
        const int count = 2 + int(random() % 14);
        for (int i = 1; i <= count; ++i)
            add(flat, std::uint64_t(i));
        for (int i = 2; i <= count; ++i) {
            const QStringList inputs = {"image", "mask", "amount"};
            for (const QString& input : inputs) {
                if (random() % 3 == 0)
                    continue;
                const std::uint64_t from = 1 + random() % std::uint64_t(i - 1);
                flat.connections.push_back({std::uint64_t(i), input, from, random() % 2 ? "image" : "mask"});
            }
        }

        State grouped = flat;
        std::vector<std::uint64_t> free = grouped.getNodeIds();
        std::shuffle(free.begin(), free.end(), random);
        std::uint64_t groupId = 100;
        while (free.size() >= 2 && random() % 3 != 0) {
            const std::size_t size = 1 + random() % std::min<std::size_t>(free.size(), 4);
            const std::vector<std::uint64_t> children(free.end() - std::ptrdiff_t(size), free.end());
            free.resize(free.size() - size);
            VelloraTest::foldIntoGroup(grouped, groupId++, children);
        }
        std::shuffle(grouped.nodes.begin(), grouped.nodes.end(), random);
        const std::vector<std::uint64_t> order = [&] {
            std::vector<std::uint64_t> kept;
            for (const State::Node& node : grouped.nodes)
                if (node.type != "group")
                    kept.push_back(node.id);
            return kept;
        }();

        grouped.applyGroups();
        EXPECT_EQ(ids(grouped), order) << "round " << round;
        QStringList expected = links(flat);
        QStringList actual = links(grouped);
        expected.sort();
        actual.sort();
        ASSERT_EQ(actual, expected) << "round " << round;
    }
}

// Snapshots the editor never writes: a group listing itself, a group inside a
// group, children and links naming records that do not exist, two records with
// one id. The operation ends, no group record stays and no link touches one.
TEST(ApplyGroups, MalformedSnapshotsLoseEveryGroup)
{
    State state;
    addGroup(state, 10, {10, 20, 2, 99, 2});
    addGroup(state, 20, {3, 10});
    add(state, 2);
    add(state, 3);
    add(state, 10); // a plain record sharing a group's id
    addGroup(state, 30, {});
    state.connections = {{10, "0", 1, "image"}, {2, "image", 10, "0"},  {20, "1", 2, "image"},
                         {3, "image", 20, "1"}, {10, "2", 3, "image"},  {10, "0", 10, "0"},
                         {20, "5", 20, "6"},    {2, "mask", 77, "out"}, {30, "0", 2, "image"},
                         {3, "mask", 30, "9"}};
    state.applyGroups();
    EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{2, 3, 10}));
    for (const Connection& c : state.connections) {
        for (std::uint64_t group : {10u, 20u, 30u}) {
            EXPECT_NE(c.inputNodeId, group);
            EXPECT_NE(c.outputNodeId, group);
        }
    }
    EXPECT_TRUE(links(state).contains("2.mask <- 77.out")) << links(state).join(", ").toStdString();
}
