/*
 * Builds node graphs, has the controller turn them into levels of tasks and checks the outcome
 * against rules worked out separately from the connections. Random graphs go through a partly
 * filled cache, forced and excluded nodes and an order that stops midway, while small cyclic
 * graphs and one very long chain have their exact task order spelled out. The cache has to be
 * filled before the first task is added, because wellFormed later compares the level with that
 * same cache. Requests name single nodes, and the producers they need are expected to be pulled in
 * ahead of them.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

#include "app/engine/PixelController.h"
#include "tests/app/engine/EngineFixtures.h"
#include "tests/support/StandardOutputCapture.h"

namespace {

using Vellora::ImagePtr;
using Vellora::NodeData;
using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;
using Connection = NodeNetwork::State::Connection;
using Ids = std::set<std::uint64_t>;

// What a level must satisfy after any sequence of AddTaskToWorkOrderLevel calls.
::testing::AssertionResult wellFormed(const Level& level, const PixelControllerCache& cache, const Ids& forced,
                                      const Ids& excluded)
{
    // Two indexes are needed because a dependency names its source by pointer, while a parent
    // names its node by id.
    std::unordered_map<std::uint64_t, std::size_t> positions;
    std::unordered_map<const NodeData*, std::size_t> positionsByNode;
    for (std::size_t p = 0; p < level.tasks.size(); ++p) {
        const Task& task = level.tasks[p];
        if (!positions.emplace(task.node->id, p).second)
            return ::testing::AssertionFailure() << "two tasks for node " << task.node->id;
        // Compares pointers, not ids: a task working on a second copy of the node's data would
        // fail here even with the right id.
        if (level.nodes.count(task.node->id) == 0 || level.nodes.at(task.node->id).get() != task.node)
            return ::testing::AssertionFailure() << "task " << task.node->id << " works on data the level does not hold";
        if (excluded.count(task.node->id))
            return ::testing::AssertionFailure() << "excluded node " << task.node->id << " has a task";
        positionsByNode.emplace(task.node, p);
    }

    // Counted over all tasks first and compared only after the loop, since a producer's consumers
    // come later in the list than the producer itself.
    std::unordered_map<const NodeData*, std::uint32_t> consumers;
    for (std::size_t p = 0; p < level.tasks.size(); ++p) {
        const Task& task = level.tasks[p];
        std::size_t taskDependencies = 0;
        for (const Task::InputDependency& dependency : task.inputDependencies) {
            // Counts sources without a task as well, and counts one consumer per connection: two
            // connections between the same pair of nodes add two.
            ++consumers[dependency.source];
            const auto producer = positionsByNode.find(dependency.source);
            // A source without a task, such as an excluded node, is still a dependency but can't
            // be a parent, so it takes no part in the order check.
            if (producer == positionsByNode.end())
                continue;
            ++taskDependencies;
            // Equality is refused too, which rules out a task that depends on itself.
            if (producer->second >= p)
                return ::testing::AssertionFailure() << "task " << task.node->id << " comes before its producer";
        }
        // Parents aren't merged: a task that takes both "image" and "count" from one producer has
        // two task dependencies and must list that producer twice.
        if (task.parents.size() != taskDependencies)
            return ::testing::AssertionFailure() << "task " << task.node->id << " has " << task.parents.size()
                                                 << " parents for " << taskDependencies << " task dependencies";
        for (const Task::Parent& parent : task.parents) {
            // Checked by id and level, because the size comparison above would also pass with the
            // right number of wrong parents.
            if (parent.level != level.index || positions.count(parent.nodeId) == 0
                || positions.at(parent.nodeId) >= p)
                return ::testing::AssertionFailure() << "task " << task.node->id << " names parent " << parent.nodeId
                                                     << " at level " << parent.level;
        }

        // Every connection into the node either took a cached value or became a dependency.
        std::vector<const Connection*> needed;
        // Walks the connections in snapshot order, so the comparison by position below also
        // demands that dependencies keep that order. Connections from nodes the snapshot lacks are
        // skipped and must leave no dependency.
        for (const Connection& connection : level.state->connections) {
            if (connection.inputNodeId != task.node->id || !level.state->getNodeById(connection.outputNodeId))
                continue;
            // A forced producer has to run again, so its cached output doesn't count and the
            // connection stays a dependency.
            if (!forced.count(connection.outputNodeId)
                && cache.IsNodeOutputAvailable(level.index, connection.outputNodeId)) {
                QVariant cached;
                const QVariant input = task.node->inputs.value(connection.inputFieldName);
                // An output here is either an image or a number, so the value is compared in both
                // readings and a difference in either one fails. When the cache yields no value
                // for the field, nothing is compared.
                if (cache.QueryNodeOutputValue(level.index, connection.outputNodeId, connection.outputFieldName,
                                               cached)
                    && (VelloraTest::imageOf(cached) != VelloraTest::imageOf(input) || cached.toInt() != input.toInt()))
                    return ::testing::AssertionFailure() << "task " << task.node->id << " misses a cached input";
                continue;
            }
            needed.push_back(&connection);
        }
        // Has to come before the loop below, which uses one index for both lists.
        if (needed.size() != task.inputDependencies.size())
            return ::testing::AssertionFailure() << "task " << task.node->id << " has "
                                                 << task.inputDependencies.size() << " dependencies for "
                                                 << needed.size() << " connections";
        for (std::size_t d = 0; d < needed.size(); ++d) {
            const Task::InputDependency& dependency = task.inputDependencies[d];
            if (dependency.inputField != needed[d]->inputFieldName
                || dependency.outputField != needed[d]->outputFieldName
                || dependency.source != level.nodes.at(needed[d]->outputNodeId).get())
                return ::testing::AssertionFailure() << "task " << task.node->id << ": dependency " << d
                                                     << " does not follow its connection";
        }
    }
    // A task nobody consumes has no entry in the map yet; the lookup creates one with 0, which is
    // the count expected of it.
    for (const Task& task : level.tasks) {
        if (task.consumerCount != consumers[task.node])
            return ::testing::AssertionFailure() << "task " << task.node->id << " counts " << task.consumerCount
                                                 << " consumers of " << consumers[task.node];
    }
    return ::testing::AssertionSuccess();
}

// A random acyclic graph: nodes in a hidden topological order, connections
// only forward, with fan-outs and fan-ins that form diamonds, parallel
// connections and connections from nodes the snapshot does not hold; the
// snapshot lists nodes and connections shuffled.
NodeNetwork::State randomGraph(std::mt19937& random, std::vector<std::uint64_t>& order)
{
    const int count = std::uniform_int_distribution<int>(1, 40)(random);
    std::set<std::uint64_t> used;
    order.clear();
    // Ids are drawn at random and a repeated one is drawn again, so a node's id says nothing about
    // its place in the topological order.
    while (int(order.size()) < count) {
        const std::uint64_t id = std::uniform_int_distribution<std::uint64_t>(1, 1000)(random);
        if (used.insert(id).second)
            order.push_back(id);
    }
    NodeNetwork::State state;
    for (std::uint64_t id : order)
        VelloraTest::addNode(state, id);
    // Keeps graphs of any size about equally dense. With 40 nodes the chance is 0.075, which gives
    // the last node about 2.9 inputs on average; with 3 nodes or fewer it is 1, so every forward
    // pair is linked.
    std::bernoulli_distribution link(std::min(1.0, 3.0 / count));
    std::bernoulli_distribution often(0.2);
    for (int to = 1; to < count; ++to) {
        int inputs = 0;
        for (int from = 0; from < to; ++from) {
            if (!link(random))
                continue;
            // The counter is raised before the name is built, so a node's inputs are called
            // "image", "in2", "in3" and so on. No field gets two connections, which would make the
            // cached input check ambiguous.
            const QString field = inputs++ == 0 ? QStringLiteral("image") : QStringLiteral("in%1").arg(inputs);
            VelloraTest::connect(state, order[from], order[to], "image", field);
            if (often(random))
                VelloraTest::connect(state, order[from], order[to], "count", "amount" + field);
        }
        // Drawn ids end at 1000, so an id above 5000 can never belong to a node of the snapshot.
        if (often(random))
            VelloraTest::connect(state, 5000 + to, order[to], "image", "ghost");
    }
    std::shuffle(state.nodes.begin(), state.nodes.end(), random);
    std::shuffle(state.connections.begin(), state.connections.end(), random);
    return state;
}

// Picks each id independently, so the subset may be empty or hold all of them.
Ids randomSubset(std::mt19937& random, const std::vector<std::uint64_t>& ids, double share)
{
    std::bernoulli_distribution pick(share);
    Ids subset;
    for (std::uint64_t id : ids) {
        if (pick(random))
            subset.insert(id);
    }
    return subset;
}

TEST(WorkOrderGraphs, RandomAcyclicGraphsGiveWellFormedLevels)
{
    // The fixed seed repeats the same graphs on each run with the same standard library, so the
    // graph number in a failure message is enough to find the case again.
    std::mt19937 random(20240611);
    const ImagePtr image = VelloraTest::sharedImage(2, 2);
    for (int graph = 0; graph < 300; ++graph) {
        std::vector<std::uint64_t> ids;
        const NodeNetwork::State state = randomGraph(random, ids);
        VelloraTest::TestController controller;
        PixelControllerCache& cache = controller.writableCache();
        cache.AddLevel(QSize(182, 182));
        cache.AddLevel(QSize(640, 480));
        cache.SetConnections(state.connections);
        const std::uint32_t index = std::uniform_int_distribution<std::uint32_t>(0, 2)(random);

        // All cached nodes share one image but each has its own id as "count", so a number taken
        // from the wrong node is noticed where the image would not tell.
        for (std::uint64_t id : randomSubset(random, ids, 0.6)) {
            NodeData data = *state.getNodeDataById(id);
            data.outputs.insert("image", VelloraTest::imageValue(image));
            data.outputs.insert("count", int(id));
            cache.SetNode(index, data, nullptr);
            // The test doesn't state what a dirty region does to availability; wellFormed asks the
            // cache itself.
            if (std::bernoulli_distribution(0.3)(random))
                cache.AddNodeDirtyRegions(index, id, {{"image", Vellora::Rect(0, 0, 1, 1)}});
        }
        // Drawn from all ids, so nodes that were never cached are flushed as well.
        for (std::uint64_t id : randomSubset(random, ids, 0.2))
            cache.FlushNode(id);
        // Forced and excluded are drawn independently and may overlap; an excluded node must get
        // no task even when it is forced.
        const Ids forced = randomSubset(random, ids, 0.3);
        const Ids excluded = randomSubset(random, ids, 0.15);

        PixelController::WorkOrder order;
        order.levels.push_back(VelloraTest::makeLevel(index, state));
        Level& level = order.levels[0];
        std::vector<std::uint64_t> requests = ids;
        std::shuffle(requests.begin(), requests.end(), random);
        // Keeps at least one request, and usually leaves out some nodes that can then enter the
        // level only as producers of others.
        requests.resize(std::uniform_int_distribution<std::size_t>(1, requests.size())(random));
        std::vector<bool> added;
        VelloraTest::StandardOutputCapture capture;
        for (std::uint64_t id : requests) {
            // Has to be read before the call, which puts the node into the level. An earlier
            // request may already have brought it in as a producer.
            const bool known = level.nodes.count(id) != 0;
            // Stores whether the result was right, not the result itself: true for a new node and
            // false for a known one both give true here.
            added.push_back(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(id), forced,
                                                               excluded) != known);
        }
        ASSERT_TRUE(capture.finish().isEmpty()) << "no warnings for acyclic graphs";
        ASSERT_EQ(std::count(added.begin(), added.end(), true), std::ptrdiff_t(requests.size()))
            << "true exactly for nodes not yet in the level";
        for (std::uint64_t id : requests)
            ASSERT_TRUE(level.nodes.count(id));
        ASSERT_TRUE(wellFormed(level, cache, forced, excluded)) << "graph " << graph;
        // Covers nodes pulled in as producers as well as requested ones: an excluded node is held
        // by the level without a task.
        for (const auto& entry : level.nodes) {
            const bool hasTask = std::any_of(level.tasks.begin(), level.tasks.end(),
                                             [&](const Task& task) { return task.node->id == entry.first; });
            ASSERT_EQ(hasTask, !excluded.count(entry.first)) << "node " << entry.first << " in graph " << graph;
        }

        // Stopped somewhere: the tasks that ran are stored, the rest is dirty again.
        cache.ClearNodeDirtyRegions();
        // Tasks complete from the front, so this count is also the position of the first one that
        // didn't run. With 5 tasks and a count of 2, positions 2, 3 and 4 are undone. Both ends,
        // nothing done and everything done, can be drawn.
        level.completedTasks = std::uniform_int_distribution<std::uint32_t>(0, std::uint32_t(level.tasks.size()))(random);
        Ids undone;
        for (std::size_t p = level.completedTasks; p < level.tasks.size(); ++p)
            undone.insert(level.tasks[p].node->id);
        controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
        std::vector<std::uint64_t> dirty;
        cache.QueryDirtyNodes(index, dirty);
        // Compared as sets, since the order in which the cache lists dirty nodes doesn't matter.
        // The dirty regions set up earlier were cleared above, so what shows here comes from the
        // consumed order.
        ASSERT_EQ(Ids(dirty.begin(), dirty.end()), undone) << "graph " << graph;
    }
}

// Every node of a graph, each in turn, into one level with nothing cached.
Level wholeLevel(VelloraTest::TestController& controller, const NodeNetwork::State& state)
{
    Level level = VelloraTest::makeLevel(0, state);
    // Forcing every node makes each connection a dependency, apart from one that is cut to break a
    // cycle.
    Ids all;
    for (const NodeNetwork::State::Node& node : state.nodes)
        all.insert(node.id);
    for (const NodeNetwork::State::Node& node : state.nodes)
        controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(node.id), all, {});
    return level;
}

QStringList lines(const QByteArray& output)
{
    // Skipping empty parts keeps the final line break from counting as another line.
    return QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts);
}

TEST(WorkOrderGraphs, ACycleIsCutAtOneConnectionAndTheRestRenders)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> links;
        std::vector<std::uint64_t> tasks;
        QString warning;
    };
    // In "two nodes" the walk starts at 4 and goes to 2, then to 1, which needs 3 and again 2.
    // Node 2 is still being visited, so its connection to 1 is cut and the tasks come out as 3, 1,
    // 2, 4.
    const Case cases[] = {
        {"self-loop", {{1, 1}, {1, 2}}, {1, 2}, "node 1 field \"image\" to node 1"},
        {"two nodes", {{3, 1}, {1, 2}, {2, 1}, {2, 4}}, {3, 1, 2, 4}, "node 2 field \"image\" to node 1"},
        {"three nodes", {{1, 2}, {2, 3}, {3, 1}}, {1, 2, 3}, "node 3 field \"image\" to node 1"},
    };
    for (const Case& c : cases) {
        NodeNetwork::State state;
        // The set gives each node once and in ascending order, so after the reversal below the
        // highest id is first.
        std::set<std::uint64_t> ids;
        for (const auto& link : c.links) {
            ids.insert(link.first);
            ids.insert(link.second);
        }
        for (std::uint64_t id : ids)
            VelloraTest::addNode(state, id);
        // Numbered across the whole graph, not per node: "image", "in2", "in3" and so on. The
        // "image" in the expected warnings is therefore the output field, which is the same for
        // every connection.
        int field = 0;
        for (const auto& link : c.links)
            VelloraTest::connect(state, link.first, link.second, "image", field++ == 0 ? "image" : QString("in%1").arg(field));
        // Reverse the node list so the walk starts at the last node.
        std::reverse(state.nodes.begin(), state.nodes.end());

        VelloraTest::TestController controller;
        VelloraTest::StandardOutputCapture capture;
        const Level level = wholeLevel(controller, state);
        const QStringList printed = lines(capture.finish());
        // Stops the test unless there is exactly one line, as the checks below read the first
        // entry.
        ASSERT_EQ(printed.size(), 1) << c.name;
        EXPECT_TRUE(printed[0].startsWith("Warning: ")) << c.name;
        EXPECT_TRUE(printed[0].contains(c.warning)) << c.name << ": " << printed[0].toStdString();

        std::vector<std::uint64_t> order;
        for (const Task& task : level.tasks)
            order.push_back(task.node->id);
        EXPECT_EQ(order, c.tasks) << c.name;
        // Only the cut connection is missing, and every task follows its producers.
        std::size_t dependencies = 0;
        for (std::size_t p = 0; p < level.tasks.size(); ++p) {
            for (const Task::InputDependency& dependency : level.tasks[p].inputDependencies) {
                ++dependencies;
                // If the source had no task, the search would return the end and give a position
                // past every task, so the comparison below would fail for that too.
                const auto producer = std::find_if(level.tasks.begin(), level.tasks.end(),
                                                   [&](const Task& task) { return task.node == dependency.source; });
                EXPECT_LT(std::size_t(producer - level.tasks.begin()), p) << c.name;
            }
        }
        EXPECT_EQ(dependencies, c.links.size() - 1) << c.name;
    }
}

TEST(WorkOrderGraphs, ALongChainNeedsNoDeepRecursion)
{
    // Long enough that a walk using a stack frame or more for each node would risk running out of
    // stack.
    const std::uint64_t length = 20000;
    NodeNetwork::State state;
    // Listed downstream first, with descending ids, so nothing is found by luck.
    for (std::uint64_t id = length; id >= 1; --id) {
        // The connection added with a node names a producer that only the next round adds, so it
        // points to a node not yet in the state.
        VelloraTest::addNode(state, id);
        if (id > 1)
            VelloraTest::connect(state, id - 1, id);
    }
    VelloraTest::TestController controller;
    PixelController::WorkOrder order;
    order.levels.push_back(VelloraTest::makeLevel(0, state));
    Level& level = order.levels[0];
    // Only the last node is requested and forced; the other 19999 have to come in as uncached
    // producers through this single call.
    ASSERT_TRUE(controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(length), {length}, {}));

    ASSERT_EQ(level.tasks.size(), length);
    // Position p must hold node p + 1. Position 0 is node 1, with no dependency and one consumer;
    // position 19999 is node 20000, with one dependency and no consumer.
    for (std::uint64_t p = 0; p < length; ++p) {
        const Task& task = level.tasks[p];
        ASSERT_EQ(task.node->id, p + 1);
        ASSERT_EQ(task.consumerCount, p + 1 < length ? 1u : 0u);
        ASSERT_EQ(task.inputDependencies.size(), p == 0 ? 0u : 1u);
        ASSERT_EQ(task.parents.size(), p == 0 ? 0u : 1u);
    }

    // Marks every task as done without running any, so the whole chain goes through the storing
    // path.
    level.completedTasks = std::uint32_t(length);
    std::set<std::uint64_t> completed;
    // The set collects the ids of completed nodes; its size equals the chain's length only if each
    // node is reported.
    controller.ConsumeCompletedWorkOrder(order, true, nullptr, &completed);
    EXPECT_EQ(completed.size(), length);
    std::vector<NodeData> cached;
    controller.cache().QueryNodes(0, cached, false);
    EXPECT_EQ(cached.size(), length);
}

} // namespace
