/*
 * Turns a graph snapshot into an ordered list of node tasks for one level, and takes a finished or
 * stopped order back into the cache. AddTaskToWorkOrderLevel walks upstream from a requested node,
 * fills inputs from controllerCache where a producer's output is available and gives the other
 * producers their entries first. ConsumeCompletedWorkOrder stores what ran, returns the dirty
 * regions of what did not, and frees the order. Tasks hold bare pointers into node data owned by
 * the level's nodes map, so the two must go together.
 */
#include "app/engine/PixelController.h"

#include <algorithm>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "app/engine/PixelNodeEngine.h"
#include "app/engine/QVariantUtility.h"
#include "app/common/StandardOutput.h"
#include "core/image/Image.h"

namespace {

using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;
using Connection = NodeNetwork::State::Connection;

// A runTime with this value is no measurement: CacheNode then stores the node without a time.
const long long NotRun = std::numeric_limits<long long>::max();

// Such tasks return no dirty regions when an order stops. A task without a node gives false, so
// callers test the node themselves.
bool isPseudoTask(const Task& task)
{
    return task.node && task.node->type.endsWith(QLatin1String("__no-op"), Qt::CaseSensitive);
}

// Brings the level's lookup tables up to date with its snapshot.
void refreshLookup(Level& level)
{
    Level::Lookup& lookup = level.lookup;
    const NodeNetwork::State* state = level.state.get();
    // The tables point straight into the snapshot's arrays, so another state, address or size
    // forces a rebuild. Ids edited in place would go unnoticed: leave the snapshot alone while a
    // level is built.
    if (lookup.state == state && state && lookup.nodesData == state->nodes.data()
        && lookup.nodeCount == state->nodes.size() && lookup.connectionsData == state->connections.data()
        && lookup.connectionCount == state->connections.size())
        return;

    lookup = Level::Lookup();
    lookup.state = state;
    if (!state)
        return;
    lookup.nodesData = state->nodes.data();
    lookup.nodeCount = state->nodes.size();
    lookup.connectionsData = state->connections.data();
    lookup.connectionCount = state->connections.size();

    lookup.nodesById.reserve(state->nodes.size());
    for (const NodeNetwork::State::Node& node : state->nodes)
        lookup.nodesById.emplace(node.id, &node);

    lookup.connectionsByInput.resize(state->connections.size());
    for (std::uint32_t position = 0; position < lookup.connectionsByInput.size(); ++position)
        lookup.connectionsByInput[position] = position;
    const auto& connections = state->connections;
    // Sorting positions leaves the snapshot untouched, and a stable sort keeps list order among
    // the connections into one node. Input node ids 7, 3, 7 give positions 1, 0, 2.
    std::stable_sort(lookup.connectionsByInput.begin(), lookup.connectionsByInput.end(),
                     [&connections](std::uint32_t a, std::uint32_t b) {
                         return connections[a].inputNodeId < connections[b].inputNodeId;
                     });
}

// Reads the tables as they are, so refreshLookup must have run for the current snapshot.
const NodeNetwork::State::Node* stateNode(const Level& level, std::uint64_t id)
{
    const auto it = level.lookup.nodesById.find(id);
    return it == level.lookup.nodesById.end() ? nullptr : it->second;
}

// Positions [first, last) in lookup.connectionsByInput of the connections into the node.
std::pair<std::size_t, std::size_t> connectionsInto(const Level& level, std::uint64_t id)
{
    const auto& positions = level.lookup.connectionsByInput;
    const auto& connections = level.state->connections;
    // Both searches rely on the sorted positions and a non-null state. For input node ids 7, 3, 7,
    // id 7 yields [1, 3); an id nothing leads into yields an empty range.
    const auto first = std::lower_bound(positions.begin(), positions.end(), id,
                                        [&connections](std::uint32_t position, std::uint64_t value) {
                                            return connections[position].inputNodeId < value;
                                        });
    const auto last = std::upper_bound(first, positions.end(), id,
                                       [&connections](std::uint64_t value, std::uint32_t position) {
                                           return value < connections[position].inputNodeId;
                                       });
    return {std::size_t(first - positions.begin()), std::size_t(last - positions.begin())};
}

// A run that left out part of an image input does not stand for the node's
// full cost, so its time is not recorded.
bool isPartialRun(const Task& task)
{
    for (auto it = task.inputUpdateRects.cbegin(); it != task.inputUpdateRects.cend(); ++it) {
        const Vellora::Rect& rect = it.value();
        if (rect.isInvalid())
            continue;
        // A region away from the origin counts as partial whatever the input holds; the size is
        // compared only for images.
        if (rect.left() != 0 || rect.top() != 0)
            return true;
        const QVariant input = task.node->inputs.value(it.key());
        if (!QVariantUtility::isVelloraImagePtr(input))
            continue;
        const Vellora::ImagePtr image = input.value<Vellora::ImagePtr>();
        // On a 100 x 100 image, a 50 x 100 region at the origin is partial and a 100 x 100 one is
        // not. A null image decides nothing.
        if (image && (rect.width() != int(image->width) || rect.height() != int(image->height)))
            return true;
    }
    return false;
}

void reportCycle(const Connection& connection)
{
    WriteStandardOutputLine(QStringLiteral("Warning: Ignoring the connection from node ")
                            + QString::number(connection.outputNodeId) + QStringLiteral(" field \"")
                            + connection.outputFieldName + QStringLiteral("\" to node ")
                            + QString::number(connection.inputNodeId) + QStringLiteral(" field \"")
                            + connection.inputFieldName + QStringLiteral("\": it closes a cycle."));
}

} // namespace

// Indexes only the tasks added since the last call, and starts again if the list has become
// shorter. Between calls tasks may be appended, but not reordered or replaced.
PixelController::WorkOrder::Task* PixelController::WorkOrder::Level::findTask(std::uint64_t id)
{
    if (m_indexedTasks > tasks.size()) {
        m_taskPositions.clear();
        m_indexedTasks = 0;
    }
    for (; m_indexedTasks < tasks.size(); ++m_indexedTasks) {
        if (const Vellora::NodeData* node = tasks[m_indexedTasks].node)
            m_taskPositions[node->id] = m_indexedTasks;
    }
    // The pointer goes into the tasks vector, so the next task appended may invalidate it; keep a
    // position instead.
    const auto found = m_taskPositions.find(id);
    return found == m_taskPositions.end() ? nullptr : &tasks[found->second];
}

PixelController::PixelController()
{
    controllerCache.AddLevel(QSize(-1, -1));
}

// Refreshes the tables itself, so it can be called before any task is added. Null means no
// snapshot or an unknown id.
const NodeNetwork::State::Node* PixelController::FindLevelNode(WorkOrder::Level& level, std::uint64_t id)
{
    refreshLookup(level);
    return stateNode(level, id);
}

// Returns false for a null node or one that already has an entry on the level. True does not
// promise a task: an excluded node gets an entry only. A forced producer is scheduled even when
// its output is cached.
bool PixelController::AddTaskToWorkOrderLevel(WorkOrder::Level& level, const Vellora::NodeData* node,
                                              const std::set<std::uint64_t>& forced,
                                              const std::set<std::uint64_t>& excluded)
{
    if (!node || level.nodes.count(node->id))
        return false;
    refreshLookup(level);

    // Depth first without recursion, so that a long chain cannot exhaust the
    // stack: a node's frame stays until every producer it needs has its task.
    struct Frame {
        // On the heap because task.node points to it: the address must survive moves of the frame
        // and the final move into level.nodes.
        std::unique_ptr<Vellora::NodeData> data;
        Task task;
        // Positions in lookup.connectionsByInput still to be handled.
        std::size_t next = 0;
        std::size_t end = 0;
        // Positions in level.tasks of the parents; counted as consumers only
        // when the task is kept, since an excluded one never runs.
        std::vector<std::size_t> producerTasks;
    };
    std::vector<Frame> stack;
    // Ids of the nodes whose frames are open; a producer found here waits, directly or not, for
    // the current node.
    std::unordered_set<std::uint64_t> onStack;

    auto push = [&](const Vellora::NodeData& data) {
        Frame frame;
        frame.data = std::make_unique<Vellora::NodeData>(data);
        frame.task.node = frame.data.get();
        if (level.state)
            std::tie(frame.next, frame.end) = connectionsInto(level, data.id);
        onStack.insert(data.id);
        stack.push_back(std::move(frame));
    };

    push(*node);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        Vellora::NodeData& data = *frame.data;

        // The connections into the node, in list order. A producer still
        // without an entry gets its frame first; the connection is then taken
        // up again when the frame is back on top.
        bool producerPushed = false;
        while (frame.next < frame.end) {
            const Connection& connection =
                level.state->connections[level.lookup.connectionsByInput[frame.next]];
            const std::uint64_t producerId = connection.outputNodeId;

            // A cached producer needs no task. If the value of this one field cannot be fetched,
            // an input already present stays; otherwise an empty value marks the field.
            if (!forced.count(producerId) && controllerCache.IsNodeOutputAvailable(level.index, producerId)) {
                QVariant value;
                if (controllerCache.QueryNodeOutputValue(level.index, producerId, connection.outputFieldName, value))
                    data.inputs.insert(connection.inputFieldName, value);
                else if (!data.inputs.contains(connection.inputFieldName))
                    data.inputs.insert(connection.inputFieldName, QVariant());
                ++frame.next;
                continue;
            }

            const auto entry = level.nodes.find(producerId);
            if (entry == level.nodes.end()) {
                const NodeNetwork::State::Node* producer = stateNode(level, producerId);
                if (!producer) {
                    ++frame.next;
                    continue;
                }
                // With 1 feeding 2 and 2 feeding 1, a request for 2 opens 2, then 1, and drops the
                // connection from 2 to 1. Without this test the walk would not end.
                if (onStack.count(producerId)) {
                    reportCycle(connection);
                    ++frame.next;
                    continue;
                }
                // This may reallocate the stack and leave the frame reference dangling, so the
                // loop is left at once without touching it.
                push(*producer);
                producerPushed = true;
                break;
            }

            frame.task.inputDependencies.push_back(
                {connection.inputFieldName, connection.outputFieldName, entry->second.get()});
            // An excluded producer has an entry but no task, so it gives a dependency and no
            // parent. Two connections from one producer are listed, and later counted, twice.
            if (const Task* producerTask = level.findTask(producerId)) {
                frame.producerTasks.push_back(std::size_t(producerTask - level.tasks.data()));
                frame.task.parents.push_back({level.index, producerId});
            }
            ++frame.next;
        }
        if (producerPushed)
            continue;

        // Every producer is in place: the task is complete.
        Vellora::NodeData cached;
        // Outputs of an earlier run replace those copied from the snapshot; a node that is not
        // cached keeps the snapshot's.
        const bool isCached = controllerCache.QueryNode(level.index, data.id, cached);
        if (isCached)
            data.outputs = cached.outputs;
        frame.task.inputUpdateRects = controllerCache.QueryNodeDirtyRegions(level.index, data.id);

        // Dirt left on the "image" input by a stopped order must not narrow a
        // run whose controls changed: without its previous "image" output the
        // node renders its whole input.
        if (isCached && PixelNodeEngine::Get()->IsNodeFlagSet(data.type, Vellora::NODE_INCREMENTAL_UPDATE)
            && !PixelControllerCache::IsNodeDataCompatible(data, cached)) {
            data.outputs.remove(QStringLiteral("image"));
            frame.task.inputUpdateRects.remove(QStringLiteral("image"));
        }

        const std::uint64_t id = data.id;
        if (!excluded.count(id)) {
            for (std::size_t position : frame.producerTasks)
                ++level.tasks[position].consumerCount;
            // Appended only after its producers, so a chain 1, 2, 3 requested at 3 is queued in
            // that order.
            level.tasks.push_back(std::move(frame.task));
        }
        // Entered even when excluded, so that consumers find its data and no second frame is
        // opened for it.
        level.nodes.emplace(id, std::move(frame.data));
        onStack.erase(id);
        stack.pop_back();
    }
    return true;
}

// The node's values are stored in either case; only the time is withheld after an untimed or
// partial run.
void PixelController::CacheNode(std::uint32_t level, const WorkOrder::Task& task)
{
    if (!task.node)
        return;
    const bool recordTime = task.runTime != NotRun && !isPartialRun(task);
    controllerCache.SetNode(level, *task.node, recordTime ? &task.runTime : nullptr);
}

void PixelController::ConsumeCompletedWorkOrder(WorkOrder& order, bool cache,
                                                std::unordered_map<std::uint32_t, NodeNetwork::State>* states,
                                                std::set<std::uint64_t>* completed)
{
    // One level with node set indexes marks the whole order: its regions and snapshots are still
    // handed back, but nothing is cached, reported as completed or rescaled.
    const bool nodeSetOrder = std::any_of(order.levels.begin(), order.levels.end(),
                                          [](const WorkOrder::Level& level) { return !level.nodeSetIndexes.empty(); });

    for (WorkOrder::Level& level : order.levels) {
        // The first completedTasks tasks count as run. With 3 of 5 done, positions 0 to 2 are
        // stored and 3 and 4 return their regions.
        const std::size_t finished = std::min<std::size_t>(level.completedTasks, level.tasks.size());

        // What did not run is still missing, including the regions the worker
        // merged in from finished producers.
        for (std::size_t position = finished; position < level.tasks.size(); ++position) {
            const Task& task = level.tasks[position];
            if (task.node && !isPseudoTask(task))
                controllerCache.AddNodeDirtyRegions(level.index, task.node->id, task.inputUpdateRects);
        }

        // The level's snapshot, to carry the rendered values, with its records by id.
        NodeNetwork::State* levelState = nullptr;
        std::unordered_map<std::uint64_t, Vellora::NodeData*> stateRecords;
        if (states) {
            // The copy must be made before the records are indexed, since stateRecords points into
            // its nodes.
            levelState = &(*states)[level.index];
            *levelState = level.state ? *level.state : NodeNetwork::State();
            for (NodeNetwork::State::Node& record : levelState->nodes)
                stateRecords.emplace(record.id, &record);
        }

        if (nodeSetOrder)
            continue;
        for (std::size_t position = 0; position < finished; ++position) {
            const Task& task = level.tasks[position];
            if (!task.node)
                continue;
            if (levelState) {
                const auto record = stateRecords.find(task.node->id);
                if (record != stateRecords.end())
                    *record->second = *task.node;
            }
            if (completed)
                completed->insert(task.node->id);
            if (cache)
                CacheNode(level.index, task);
        }
        controllerCache.SetTargetRenderScale(level.index, level.targetRenderScale);
    }
    // Last, because the loops above still read node data through the tasks.
    FreeWorkOrder(order);
}

// Ends the life of each Task and NodeData pointer taken from the order; an order already empty
// stays so.
void PixelController::FreeWorkOrder(WorkOrder& order)
{
    // The levels own their snapshots and node data; tasks only point into them.
    order.levels.clear();
}
