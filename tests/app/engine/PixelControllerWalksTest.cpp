// The graph walks against plain recursive forms on random acyclic graphs
// (where those end, the answers must agree), then on cycles and on ladders of
// diamonds, where the plain forms never end or take exponential time.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "app/engine/PixelController.h"
#include "tests/app/engine/EngineFixtures.h"
#include "tests/app/engine/TestNodeTypes.h"
#include "tests/app/snapshot/SnapshotGroups.h"

namespace {

using NodeNetwork::State;
using Ids = std::set<std::uint64_t>;
using VelloraTest::TestTypes::Blur;
using VelloraTest::TestTypes::Mirror;

// The walks as first written, without visited sets.
void plainDependents(const State& state, std::uint64_t id, Ids& out)
{
    // Follows links from producer to consumer and skips those whose consumer is missing. A node
    // reached by several paths is walked again each time, and on a cycle the recursion would not
    // return.
    for (const State::Connection& c : state.connections) {
        if (c.outputNodeId == id && state.getNodeById(c.inputNodeId)) {
            out.insert(c.inputNodeId);
            plainDependents(state, c.inputNodeId, out);
        }
    }
}

Ids plainRequireFull(const State& state)
{
    // A node is listed if it, or something downstream of it, has a type flagged NODE_REQUIRE_FULL:
    // a Blur that feeds a Mirror is in, a Blur fed by one is not.
    Ids out;
    for (const State::Node& node : state.nodes) {
        Ids dependents;
        plainDependents(state, node.id, dependents);
        bool flagged = PixelNodeEngine::Get()->IsNodeFlagSet(node.type, Vellora::NODE_REQUIRE_FULL);
        for (std::uint64_t id : dependents)
            flagged = flagged || PixelNodeEngine::Get()->IsNodeFlagSet(state.getNodeById(id)->type,
                                                                        Vellora::NODE_REQUIRE_FULL);
        if (flagged)
            out.insert(node.id);
    }
    return out;
}

std::vector<std::uint64_t> plainUpstream(State& state, State::Node* start)
{
    // Reorders the caller's connections, which the test compares with those left by the real walk.
    // The sort has to be stable: links into the same node keep their order, and that order decides
    // which producer is visited first.
    std::stable_sort(state.connections.begin(), state.connections.end(),
                     [](const auto& a, const auto& b) { return a.inputNodeId < b.inputNodeId; });
    std::vector<std::uint64_t> list;
    // A node being visited and the index of the next connection to examine, so the scan resumes
    // there when a producer is done.
    struct Frame {
        State::Node* node;
        std::size_t next;
    };
    std::vector<Frame> stack{{start, 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        State::Node* pushed = nullptr;
        while (frame.next < state.connections.size() && !pushed) {
            const State::Connection& c = state.connections[frame.next++];
            // A link from a missing node gives a null pointer, and the scan simply moves on to the
            // next connection.
            if (c.inputNodeId == frame.node->id)
                pushed = state.getNodeById(c.outputNodeId);
        }
        if (pushed) {
            // May move the stack's storage and leave the frame reference dangling, so the loop
            // starts over and fetches it again.
            stack.push_back({pushed, 0});
            continue;
        }
        // Reached once the node's producers are finished, so they stand before it in the list. A
        // node with several consumers gets here more than once, hence the search.
        if (std::find(list.begin(), list.end(), frame.node->id) == list.end())
            list.push_back(frame.node->id);
        stack.pop_back();
    }
    return list;
}

std::vector<std::uint64_t> ids(const std::vector<State::Node*>& nodes)
{
    std::vector<std::uint64_t> out;
    for (const State::Node* node : nodes)
        out.push_back(node->id);
    return out;
}

// A random acyclic snapshot: ids shuffled against the order of dependence,
// nodes listed in any order, parallel links, links from missing nodes, some
// nodes of a full-resolution type. No groups: their pass-through links run
// from the group to a child and back, a cycle the plain walks never leave.
State randomSnapshot(std::mt19937& random)
{
    State state;
    const int count = 1 + int(random() % 14);
    std::vector<std::uint64_t> idOf(static_cast<std::size_t>(count));
    // Maps a position in the order of dependence to an id; without the shuffle below, sorting by
    // id would already give a valid order and could hide a mistake.
    for (int i = 0; i < count; ++i)
        idOf[std::size_t(i)] = std::uint64_t(i + 1);
    std::shuffle(idOf.begin(), idOf.end(), random);
    for (int i = 0; i < count; ++i)
        VelloraTest::addNode(state, idOf[std::size_t(i)], random() % 5 == 0 ? Mirror : Blur);
    for (int i = 1; i < count; ++i) {
        for (const char* input : {"image", "mask", "amount"}) {
            if (random() % 3 == 0)
                continue;
            // Takes the producer from positions 0 to i - 1, so links only run forward and no cycle
            // can arise. Several inputs may draw the same producer, which makes the parallel
            // links.
            const int from = int(random() % std::uint32_t(i));
            VelloraTest::connect(state, idOf[std::size_t(from)], idOf[std::size_t(i)], "image", input);
        }
    }
    if (random() % 4 == 0)
        VelloraTest::connect(state, 99, idOf[0]);
    std::shuffle(state.nodes.begin(), state.nodes.end(), random);
    std::shuffle(state.connections.begin(), state.connections.end(), random);
    return state;
}

// 1 -> (2, 3) -> 4 -> (5, 6) -> 7 ... : 2^n paths from the top to the bottom.
State ladder(int diamonds)
{
    State state;
    std::uint64_t step = 1;
    VelloraTest::addNode(state, step, Blur);
    for (int i = 0; i < diamonds; ++i) {
        const std::uint64_t left = step + 1, right = step + 2, next = step + 3;
        // Each round adds three nodes, 3n + 1 in total. The bottom node must come last, as a test
        // takes it from the back of the list; it is a Mirror only in the final round, so the need
        // for full resolution has to travel up the whole ladder.
        VelloraTest::addNode(state, left, Blur);
        VelloraTest::addNode(state, right, Blur);
        VelloraTest::addNode(state, next, i + 1 == diamonds ? Mirror : Blur);
        VelloraTest::connect(state, step, left);
        VelloraTest::connect(state, step, right);
        VelloraTest::connect(state, left, next, "image", "image");
        VelloraTest::connect(state, right, next, "image", "mask");
        step = next;
    }
    return state;
}

class Walks : public ::testing::Test {
protected:
    void SetUp() override { VelloraTest::registerTestNodeTypes(); }
};

} // namespace

TEST_F(Walks, AgreeWithThePlainWalksOnAcyclicGraphs)
{
    // A fixed seed makes a failing round repeatable.
    std::mt19937 random(23);
    for (int round = 0; round < 400; ++round) {
        const State state = randomSnapshot(random);
        for (const State::Node& node : state.nodes) {
            // The id 12345 belongs to no node. Its presence afterwards shows that the walk adds to
            // the set it is given instead of clearing it.
            Ids expected, actual{12345};
            plainDependents(state, node.id, expected);
            PixelController::CollectDependentNodes(state, node.id, actual);
            expected.insert(12345);
            ASSERT_EQ(actual, expected) << "round " << round << " node " << node.id;

            // Both walks sort the connections of their snapshot, so each needs its own copy, with
            // the start node looked up in that copy.
            State plain = state;
            State mine = state;
            std::vector<State::Node*> listed;
            PixelController::CollectUpstreamNodes(mine, mine.getNodeById(node.id), listed);
            ASSERT_EQ(ids(listed), plainUpstream(plain, plain.getNodeById(node.id))) << "round " << round;
            ASSERT_EQ(mine.connections, plain.connections) << "sorted alike";
        }
        Ids requireFull;
        PixelController::FindRequireFullNodes(state, requireFull);
        ASSERT_EQ(requireFull, plainRequireFull(state)) << "round " << round;
    }
}

TEST_F(Walks, CollectUpstreamNodesListsEachNodeOnce)
{
    State state;
    // Node 4 is listed first although it depends on the others, so the expected result cannot come
    // from the listing order.
    for (std::uint64_t id : {4, 1, 2, 3})
        VelloraTest::addNode(state, id, Blur);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 1, 3);
    VelloraTest::connect(state, 2, 4);
    VelloraTest::connect(state, 3, 4, "image", "mask");
    std::vector<State::Node*> listed;
    PixelController::CollectUpstreamNodes(state, state.getNodeById(2), listed);
    EXPECT_EQ(ids(listed), std::vector<std::uint64_t>({1, 2}));
    // The list already holds 1 and 2 from the call before; only 3 and 4 are appended, and 4 still
    // follows both of its producers. A null start then adds nothing.
    PixelController::CollectUpstreamNodes(state, state.getNodeById(4), listed);
    EXPECT_EQ(ids(listed), std::vector<std::uint64_t>({1, 2, 3, 4})) << "appends what is not listed yet";
    PixelController::CollectUpstreamNodes(state, nullptr, listed);
    EXPECT_EQ(listed.size(), 4u);
}

// Snapshots with cycles (a project file may hold one): every walk ends, and
// every node on a cycle counts as downstream of itself.
TEST_F(Walks, EndOnCycles)
{
    State state;
    VelloraTest::addNode(state, 1, Blur);
    VelloraTest::addNode(state, 2, Blur);
    VelloraTest::addNode(state, 3, Mirror);
    VelloraTest::addNode(state, 4, Blur);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    VelloraTest::connect(state, 3, 1, "image", "mask");
    VelloraTest::connect(state, 3, 4);
    // Links 1, 2 and 3 form a ring, and node 4 hangs below it with a link to itself, the shortest
    // possible cycle.
    VelloraTest::connect(state, 4, 4, "image", "mask");

    Ids dependents;
    PixelController::CollectDependentNodes(state, 2, dependents);
    EXPECT_EQ(dependents, Ids({1, 2, 3, 4}));
    Ids requireFull;
    PixelController::FindRequireFullNodes(state, requireFull);
    // Node 4 is fed by the Mirror but leads only to itself, so it stays out.
    EXPECT_EQ(requireFull, Ids({1, 2, 3}));
    std::vector<State::Node*> listed;
    PixelController::CollectUpstreamNodes(state, state.getNodeById(4), listed);
    std::vector<std::uint64_t> found = ids(listed);
    // On a ring no order puts each producer first, so the test fixes just the start node's place
    // at the end and sorts the rest.
    EXPECT_EQ(found.back(), 4u);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, std::vector<std::uint64_t>({1, 2, 3, 4}));
}

// A group whose child is fed and read through it: the snapshot as passed
// runs from the group to the child and back.
TEST_F(Walks, EndOnGroupedSnapshots)
{
    State state;
    VelloraTest::addNode(state, 1, Blur);
    VelloraTest::addNode(state, 2, Mirror);
    VelloraTest::addNode(state, 3, Blur);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    VelloraTest::foldIntoGroup(state, 10, {2});

    Ids dependents;
    PixelController::CollectDependentNodes(state, 1, dependents);
    // The group counts as a node on the way, so its id appears beside its child's.
    EXPECT_EQ(dependents, Ids({2, 3, 10}));
    Ids requireFull;
    PixelController::FindRequireFullNodes(state, requireFull);
    EXPECT_EQ(requireFull, Ids({1, 2, 10}));
    std::vector<State::Node*> listed;
    PixelController::CollectUpstreamNodes(state, state.getNodeById(3), listed);
    // The walk goes from 3 to the group and from there to 1 and 2. The child's link back to the
    // group, which is still being visited, must not start it again.
    EXPECT_EQ(ids(listed), std::vector<std::uint64_t>({1, 2, 10, 3}));
}

// 60 diamonds: 2^60 paths, which the plain walks would follow one by one.
TEST_F(Walks, TakeLinearTimeOnLaddersOfDiamonds)
{
    State state = ladder(60);
    Ids dependents;
    PixelController::CollectDependentNodes(state, 1, dependents);
    // 60 diamonds of three nodes and the top one make 181 nodes; the start is not its own
    // dependent here, which leaves 180.
    EXPECT_EQ(dependents.size(), 180u);
    Ids requireFull;
    PixelController::FindRequireFullNodes(state, requireFull);
    // The single Mirror at the bottom is downstream of each other node, so the whole ladder is
    // listed.
    EXPECT_EQ(requireFull.size(), 181u);
    std::vector<State::Node*> listed;
    PixelController::CollectUpstreamNodes(state, &state.nodes.back(), listed);
    EXPECT_EQ(listed.size(), 181u);
    EXPECT_EQ(listed.front()->id, 1u);

    PixelController controller;
    controller.AddLevel(QSize(182, 182));
    // Building an order on an empty cache has to walk the ladder too, and must give each node one
    // task however many paths lead to it.
    const PixelController::WorkOrder order = controller.Render(state);
    EXPECT_EQ(order.levels[0].tasks.size(), 181u);
}

TEST_F(Walks, PruningKeepsTheNodeAndItsUpstreamInOrder)
{
    State state;
    for (std::uint64_t id : {5, 1, 2, 3, 4})
        VelloraTest::addNode(state, id, Blur);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    VelloraTest::connect(state, 4, 3, "image", "mask");
    VelloraTest::connect(state, 3, 5);
    VelloraTest::foldIntoGroup(state, 10, {2});
    State pruned = state;
    PixelController::PruneStateToNode(pruned, 3);
    // The nodes keep the snapshot's listing order. Node 5 is gone because it lies downstream of 3,
    // and the group is gone although its child stays. The three connections left match 1 to 2, 2
    // to 3 and 4 to 3, with no end at the group.
    EXPECT_EQ(pruned.getNodeIds(), std::vector<std::uint64_t>({1, 2, 3, 4}));
    EXPECT_EQ(pruned.connections.size(), 3u);
    for (const State::Connection& c : pruned.connections)
        EXPECT_TRUE(c.inputNodeId != 5 && c.outputNodeId != 10 && c.inputNodeId != 10);

    // No node has id 77, so nothing is upstream of it and the snapshot ends up empty.
    PixelController::PruneStateToNode(state, 77);
    EXPECT_TRUE(state.nodes.empty());
    EXPECT_TRUE(state.connections.empty());
}
