// The graph walks that decide which nodes an order touches. Each keeps a
// visited set and an explicit stack, so a cycle in a snapshot (which the editor
// refuses to make, but a project file may hold) ends the walk, ladders of
// diamonds cost linear time and long chains need no deep recursion.
#include "app/engine/PixelController.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/engine/PixelNodeEngine.h"

namespace {

using Connection = NodeNetwork::State::Connection;
using StateNode = NodeNetwork::State::Node;

// Lets a walk drop connections whose far end has no node record, so an id that occurs only in a
// connection never ends up in a result.
std::unordered_set<std::uint64_t> idsOf(const NodeNetwork::State& state)
{
    std::unordered_set<std::uint64_t> ids;
    ids.reserve(state.nodes.size());
    for (const StateNode& node : state.nodes)
        ids.insert(node.id);
    return ids;
}

// Connections sorted by input node: those into one node form a run, found by bisection.
std::pair<std::size_t, std::size_t> runInto(const std::vector<Connection>& sorted, std::uint64_t id)
{
    // Bisection holds only while `sorted` is ordered by inputNodeId, which callers ensure before
    // the walk. With input ids 2, 5, 5, 9, id 5 gives {1, 3} and id 7 gives the empty run {3, 3}.
    const auto first = std::lower_bound(sorted.begin(), sorted.end(), id,
                                        [](const Connection& c, std::uint64_t value) { return c.inputNodeId < value; });
    const auto last = std::upper_bound(first, sorted.end(), id,
                                       [](std::uint64_t value, const Connection& c) { return value < c.inputNodeId; });
    return {std::size_t(first - sorted.begin()), std::size_t(last - sorted.begin())};
}

// Appends `start` and its producers, each after the nodes it depends on. A
// node is pushed only once: `seen` holds everything listed or on the stack, so
// a producer still on the stack (a cycle) is passed over.
void collectUpstream(const NodeNetwork::State& state,
                     const std::unordered_map<std::uint64_t, StateNode*>& records, StateNode* start,
                     std::vector<StateNode*>& list, std::unordered_set<std::uint64_t>& seen)
{
    // Several calls may share `list` and `seen`: a start that an earlier call already listed adds
    // nothing.
    if (!start || !seen.insert(start->id).second)
        return;
    // `next` and `end` are indices into state.connections, so the connections must not be
    // reordered or resized during the walk. `next` remembers where to resume once a producer's own
    // branch is finished.
    struct Frame {
        StateNode* node;
        std::size_t next;
        std::size_t end;
    };
    std::vector<Frame> stack;
    const auto push = [&](StateNode* node) {
        const auto run = runInto(state.connections, node->id);
        stack.push_back({node, run.first, run.second});
    };
    push(start);
    while (!stack.empty()) {
        // This reference is good only until the next push, which may reallocate the stack; hence
        // the `continue` right after pushing.
        Frame& frame = stack.back();
        StateNode* producer = nullptr;
        while (frame.next < frame.end && !producer) {
            const auto record = records.find(state.connections[frame.next++].outputNodeId);
            // A connection from an id without a record is skipped. Marking the producer here,
            // before it is listed, is what stops a cycle from pushing it twice.
            if (record != records.end() && seen.insert(record->first).second)
                producer = record->second;
        }
        if (producer) {
            push(producer);
            continue;
        }
        // The run is used up, so each recorded producer is listed already or, in a cycle, still on
        // the stack. With connections A to C, B to C and A to B, starting at C lists A, B, C.
        list.push_back(frame.node);
        stack.pop_back();
    }
}

} // namespace

void PixelController::CollectDependentNodes(const NodeNetwork::State& state, std::uint64_t id,
                                            std::set<std::uint64_t>& nodes)
{
    CollectDependentNodes(state, std::vector<std::uint64_t>{id}, nodes);
}

// Adds to `nodes` without clearing it. The starting ids are not added themselves, unless one is
// reached downstream of a starting id.
void PixelController::CollectDependentNodes(const NodeNetwork::State& state, const std::vector<std::uint64_t>& ids,
                                            std::set<std::uint64_t>& nodes)
{
    const std::unordered_set<std::uint64_t> present = idsOf(state);
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> readers;
    for (const Connection& connection : state.connections) {
        // Only the reading end needs a record: the readers of a starting id are found even when
        // that id has no node in the state.
        if (present.count(connection.inputNodeId))
            readers[connection.outputNodeId].push_back(connection.inputNodeId);
    }

    std::unordered_set<std::uint64_t> visited;
    // The starting ids are deliberately left out of `visited`, so a cycle can report them: with 1
    // feeding 2 and 2 feeding 1, starting at 1 gives {1, 2}.
    std::vector<std::uint64_t> stack(ids.begin(), ids.end());
    while (!stack.empty()) {
        const auto found = readers.find(stack.back());
        stack.pop_back();
        if (found == readers.end())
            continue;
        for (const std::uint64_t reader : found->second) {
            nodes.insert(reader);
            if (visited.insert(reader).second)
                stack.push_back(reader);
        }
    }
}

void PixelController::FindRequireFullNodes(const NodeNetwork::State& state, std::set<std::uint64_t>& nodes)
{
    // A node belongs when a NODE_REQUIRE_FULL node is downstream of it (or it
    // is one): one walk upstream from those nodes finds the same set.
    const PixelNodeEngine* engine = PixelNodeEngine::Get();
    const std::unordered_set<std::uint64_t> present = idsOf(state);
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> producers;
    for (const Connection& connection : state.connections) {
        if (present.count(connection.outputNodeId))
            producers[connection.inputNodeId].push_back(connection.outputNodeId);
    }

    std::unordered_set<std::uint64_t> visited;
    std::vector<std::uint64_t> stack;
    for (const StateNode& node : state.nodes) {
        // The flag is tested first, so only nodes that are pushed get marked. Marking an unflagged
        // node here would make the walk below pass it over when it is reached as a producer.
        if (engine->IsNodeFlagSet(node.type, Vellora::NODE_REQUIRE_FULL) && visited.insert(node.id).second)
            stack.push_back(node.id);
    }
    while (!stack.empty()) {
        const std::uint64_t id = stack.back();
        stack.pop_back();
        nodes.insert(id);
        const auto found = producers.find(id);
        if (found == producers.end())
            continue;
        for (const std::uint64_t producer : found->second) {
            if (visited.insert(producer).second)
                stack.push_back(producer);
        }
    }
}

// Appends to `nodes` and reorders state.connections. Nodes already in the list count as seen, so
// the walk does not go through them again; the list must hold no null pointer. The pointers refer
// into state.nodes and last only until that vector changes.
void PixelController::CollectUpstreamNodes(NodeNetwork::State& state, NodeNetwork::State::Node* node,
                                           std::vector<NodeNetwork::State::Node*>& nodes)
{
    if (!node)
        return;
    // runInto needs this order. The sort is stable so that producers of one node are walked in the
    // order their connections had.
    std::stable_sort(state.connections.begin(), state.connections.end(),
                     [](const Connection& a, const Connection& b) { return a.inputNodeId < b.inputNodeId; });
    std::unordered_map<std::uint64_t, StateNode*> records;
    for (StateNode& record : state.nodes)
        records.emplace(record.id, &record);
    std::unordered_set<std::uint64_t> seen;
    for (const StateNode* listed : nodes)
        seen.insert(listed->id);
    collectUpstream(state, records, node, nodes, seen);
}

// Orders the whole state so that producers come before their consumers, whatever the stored order:
// nodes stored as C, A with A feeding C give A, C. In a cycle no such order exists, but each id is
// still listed once.
std::vector<NodeNetwork::State::Node*> PixelController::UpstreamFirst(NodeNetwork::State& state)
{
    std::vector<StateNode*> list;
    list.reserve(state.nodes.size());
    std::stable_sort(state.connections.begin(), state.connections.end(),
                     [](const Connection& a, const Connection& b) { return a.inputNodeId < b.inputNodeId; });
    std::unordered_map<std::uint64_t, StateNode*> records;
    for (StateNode& record : state.nodes)
        records.emplace(record.id, &record);
    std::unordered_set<std::uint64_t> seen;
    // Each start adds only the part of its upstream that earlier starts did not reach.
    for (StateNode& node : state.nodes)
        collectUpstream(state, records, &node, list, seen);
    return list;
}

void PixelController::PruneStateToNode(NodeNetwork::State& state, std::uint64_t id)
{
    state.applyGroups();
    std::vector<StateNode*> upstream;
    // When the lookup yields null, nothing is collected and the state ends up with no nodes and no
    // connections.
    CollectUpstreamNodes(state, state.getNodeById(id), upstream);

    // The ids are copied out before erasing, because remove_if moves records around and the
    // pointers in `upstream` would then refer to other nodes or to erased ones.
    std::unordered_set<std::uint64_t> kept;
    for (const StateNode* node : upstream)
        kept.insert(node->id);
    state.nodes.erase(std::remove_if(state.nodes.begin(), state.nodes.end(),
                                     [&kept](const StateNode& node) { return !kept.count(node.id); }),
                      state.nodes.end());
    state.connections.erase(std::remove_if(state.connections.begin(), state.connections.end(),
                                           [&kept](const Connection& c) {
                                               // Both ends must survive. With 1 feeding 2 and 3,
                                               // pruning to 2 keeps nodes 1 and 2 and drops the
                                               // connection from 1 to 3.
                                               return !kept.count(c.inputNodeId) || !kept.count(c.outputNodeId);
                                           }),
                            state.connections.end());
}

// Calls `visit` depth first, at most once per producer and not for `id` itself. Returning false
// stops the walk from going above that producer, though its own producers may still be reached
// along another path.
void PixelController::WalkUpstreamNodes(const NodeNetwork::State& state, std::uint64_t id,
                                        const std::function<bool(std::uint64_t)>& visit)
{
    const std::unordered_set<std::uint64_t> present = idsOf(state);
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> producers;
    for (const Connection& connection : state.connections) {
        if (present.count(connection.outputNodeId))
            producers[connection.inputNodeId].push_back(connection.outputNodeId);
    }

    // A node reached again along another path, or through a cycle, is passed over.
    std::unordered_set<std::uint64_t> visited{id};
    // Points into the lists held by the local map, which is not changed once the walk has begun.
    struct Frame {
        const std::vector<std::uint64_t>* producers;
        std::size_t next;
    };
    std::vector<Frame> stack;
    const auto push = [&](std::uint64_t node) {
        const auto found = producers.find(node);
        if (found != producers.end())
            stack.push_back({&found->second, 0});
    };
    push(id);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.producers->size()) {
            stack.pop_back();
            continue;
        }
        const std::uint64_t producer = (*frame.producers)[frame.next++];
        // The id is marked before `visit` is asked, so a refused producer is not offered again. An
        // empty `visit` ends the walk without going further up. The push may invalidate `frame`,
        // so it comes last.
        if (visited.insert(producer).second && visit && visit(producer))
            push(producer);
    }
}
