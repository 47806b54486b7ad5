// Orders beside full and incremental renders: a node rendered for several
// values of one field (previews of a field's choices), and a node rendered
// again after its images were flushed. Both are built on the cache's dirt
// without disturbing it: the dirt the graph's real edits left is saved first
// and put back afterwards.
#include "app/engine/PixelController.h"

#include <algorithm>
#include <utility>

namespace {

using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;
using Ids = std::set<std::uint64_t>;

// A level that loses its tasks consumes nothing from level 0 either.
void dropTasks(PixelController::WorkOrder& order, Level& level)
{
    level.tasks.clear();
    if (order.levels.empty())
        return;
    for (Task& producer : order.levels.front().tasks) {
        auto& dependencies = producer.outputDependencies;
        const auto kept = std::remove_if(dependencies.begin(), dependencies.end(),
                                         [&level](const Task::OutputDependency& d) { return d.level == level.index; });
        producer.consumerCount -= std::uint32_t(std::min<std::size_t>(producer.consumerCount,
                                                                      std::size_t(dependencies.end() - kept)));
        dependencies.erase(kept, dependencies.end());
    }
}

// A search, not the level's index: a node-set order takes a task out of
// the middle of its level, which the index does not follow.
Task* findTask(Level& level, std::uint64_t id)
{
    for (Task& task : level.tasks) {
        if (task.node && task.node->id == id)
            return &task;
    }
    return nullptr;
}

Level* findLevel(PixelController::WorkOrder& order, std::uint32_t index)
{
    for (Level& level : order.levels) {
        if (level.index == index)
            return &level;
    }
    return nullptr;
}

} // namespace

PixelController::WorkOrder PixelController::RenderNodeSet(std::uint32_t level, NodeNetwork::State& state,
                                                          std::uint64_t id, const QString& field,
                                                          const std::vector<QVariant>& values)
{
    controllerCache.PushNodeDirtyRegions();
    PruneStateToNode(state, id);
    std::vector<NodeNetwork::State::Connection> connections;
    controllerCache.QueryConnections(connections);

    // The node is marked as an update would mark it, but the cache is not
    // fitted to the pruned snapshot: every node outside it keeps its results.
    Ids requireFull;
    FindRequireFullNodes(state, requireFull);
    MarkDirty(id, {}, requireFull);
    WorkOrder order = BuildWorkOrder(state);

    controllerCache.SetConnections(connections);
    controllerCache.PopNodeDirtyRegions();

    if (values.empty())
        return WorkOrder();
    for (std::size_t position = 1; position < order.levels.size(); ++position) {
        if (order.levels[position].index != level)
            dropTasks(order, order.levels[position]);
    }

    // The first level rendering the node: its task becomes the template of
    // one task per value, each on a copy of the node in the level's snapshot.
    Level* target = nullptr;
    Task* own = nullptr;
    for (Level& candidate : order.levels) {
        if ((own = findTask(candidate, id))) {
            target = &candidate;
            break;
        }
    }
    const NodeNetwork::State::Node* original = target ? target->state->getNodeById(id) : nullptr;
    if (!original)
        return WorkOrder();
    const Task pattern = *own;
    target->tasks.erase(target->tasks.begin() + (own - target->tasks.data()));

    // All copies are in place before any task points at one.
    NodeNetwork::State& snapshot = *target->state;
    const NodeNetwork::State::Node node = *original;
    const std::size_t first = snapshot.nodes.size();
    snapshot.nodes.reserve(first + values.size());
    for (const QVariant& value : values) {
        NodeNetwork::State::Node copy = node;
        copy.inputs = pattern.node->inputs;
        copy.inputs.insert(field, value);
        snapshot.nodes.push_back(std::move(copy));
    }
    target->nodeSetField = field;
    std::vector<Vellora::NodeData*> copies;
    for (std::size_t j = 0; j < values.size(); ++j) {
        target->nodeSetIndexes.push_back(first + j);
        Task task = pattern;
        task.node = &snapshot.nodes[first + j];
        copies.push_back(task.node);
        target->tasks.push_back(std::move(task));
    }

    // Every copy needs what the node's own task needed: its producers serve
    // each copy, and results handed on from level 0 go to each copy.
    const auto extra = std::uint32_t(values.size() - 1);
    for (const Task::Parent& parent : pattern.parents) {
        Level* producerLevel = findLevel(order, parent.level);
        if (Task* producer = producerLevel ? findTask(*producerLevel, parent.nodeId) : nullptr)
            producer->consumerCount += extra;
    }
    for (Task& producer : order.levels.front().tasks) {
        std::vector<Task::OutputDependency> dependencies;
        for (const Task::OutputDependency& dependency : producer.outputDependencies) {
            if (dependency.consumer != pattern.node) {
                dependencies.push_back(dependency);
                continue;
            }
            for (Vellora::NodeData* copy : copies)
                dependencies.push_back({dependency.inputField, dependency.outputField, copy, dependency.level});
        }
        producer.outputDependencies = std::move(dependencies);
    }
    return order;
}

PixelController::WorkOrder PixelController::RestoreNode(std::uint64_t id)
{
    // The graph as the cache knows it: its connections, already flattened,
    // and the nodes it holds at level 0 and level 1.
    NodeNetwork::State state;
    controllerCache.QueryConnections(state.connections);
    std::vector<Vellora::NodeData> cached;
    controllerCache.QueryNodes(0, cached, false);
    controllerCache.QueryNodes(1, cached, true);
    state.nodes.reserve(cached.size());
    for (Vellora::NodeData& data : cached) {
        NodeNetwork::State::Node node;
        static_cast<Vellora::NodeData&>(node) = std::move(data);
        state.nodes.push_back(std::move(node));
    }

    // Levels 0 and 2 are the editor's full-resolution and canvas levels.
    const auto available = [this](std::uint64_t node) {
        return controllerCache.IsNodeOutputAvailable(0, node) || controllerCache.IsNodeOutputAvailable(2, node);
    };
    if (controllerCache.IsNodeInputOutputAvailable(0, id) || controllerCache.IsNodeInputOutputAvailable(2, id))
        return BuildNoOpWorkOrder(state);

    controllerCache.PushNodeDirtyRegions();
    controllerCache.ClearNodeDirtyRegions();
    controllerCache.AddNodeDirtyRegionsAutoLevel(id, {});
    WalkUpstreamNodes(state, id, [this, &available](std::uint64_t producer) {
        if (available(producer))
            return false;
        controllerCache.AddNodeDirtyRegionsAutoLevel(producer, {});
        return true;
    });
    WorkOrder order = BuildWorkOrder(state);
    controllerCache.PopNodeDirtyRegions();
    return order;
}
