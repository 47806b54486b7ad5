// The controller's entry points: which nodes render at which level, the
// cache's dirt kept in step with the edits it is told about, each level's
// render scale, and the orders built from it all.
#include "app/engine/PixelController.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/engine/PixelControllerWorker.h"
#include "core/image/store/ImageInfo.h"

namespace {

using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;
using Ids = std::set<std::uint64_t>;

// Takes over the graph passed in and returns a level without tasks; callers add those afterwards.
// Size and scale are stored as given, not checked against each other.
Level newLevel(std::uint32_t index, bool fullResolution, const QSize& size, float scale,
               std::unique_ptr<NodeNetwork::State> state)
{
    Level level;
    level.index = index;
    level.fullResolution = fullResolution;
    level.filterMethod = Vellora::NearestNeighbor;
    level.targetRenderSize = size;
    level.targetRenderScale = scale;
    level.state = std::move(state);
    return level;
}

// The caller's snapshot stays grouped; only the copy has its groups applied. The connection list
// that BuildWorkOrder hands to the cache comes from such a flattened copy.
std::unique_ptr<NodeNetwork::State> flattenedCopy(const NodeNetwork::State& state)
{
    auto copy = std::make_unique<NodeNetwork::State>(state);
    copy->applyGroups();
    return copy;
}

// The smallest width and the smallest height (each on its own) among a
// snapshot's pictures, or nothing when it has none.
struct SmallestPicture {
    bool found = false;
    // Starting at the largest value lets the first picture found replace both sides through
    // std::min. Until then only `found` tells that the numbers mean nothing.
    std::uint32_t width = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t height = std::numeric_limits<std::uint32_t>::max();
};

// Gives the factor at which the smallest picture fits the target, never above 1.0, so nothing is
// enlarged. A 1000x500 target with a smallest picture of 4000x3000 gives min(0.25, 0.167) = 0.167.
// Without any picture the result is 1.0.
float scaleToFit(const QSize& target, const SmallestPicture& smallest)
{
    if (!smallest.found || std::uint32_t(target.width()) >= smallest.width
        || std::uint32_t(target.height()) >= smallest.height)
        return 1.0f;
    return std::min({float(target.width()) / float(smallest.width), float(target.height()) / float(smallest.height),
                     1.0f});
}

// The sizes come from a geometry pass over a cacheless order of a temporary
// controller, so the owner's cache is not touched.
SmallestPicture smallestPicture(const NodeNetwork::State& state)
{
    PixelController temporary;
    PixelController::WorkOrder order = temporary.CachelessRender(state);
    PixelControllerWorker worker(&order, nullptr);
    // The pass leaves its results in the outputs of the order's own task nodes, which the loops
    // below read, so it has to run first.
    worker.processForGeometry(nullptr);

    SmallestPicture smallest;
    const int infoType = qMetaTypeId<Vellora::ImageInfo>();
    for (const Level& level : order.levels) {
        for (const Task& task : level.tasks) {
            for (const QVariant& value : task.node->outputs) {
                if (value.userType() != infoType)
                    continue;
                const auto info = value.value<Vellora::ImageInfo>();
                // A side of zero would become the minimum, and scaleToFit would then answer 1.0
                // for the whole level whatever the other pictures measure.
                if (info.width == 0 || info.height == 0)
                    continue;
                smallest.found = true;
                // The two sides may come from different pictures: 4000x1000 and 2000x3000 together
                // give 2000x1000.
                smallest.width = std::min<std::uint32_t>(smallest.width, info.width);
                smallest.height = std::min<std::uint32_t>(smallest.height, info.height);
            }
        }
    }
    return smallest;
}

} // namespace

std::uint32_t PixelController::AddLevel(const QSize& targetRenderSize)
{
    return controllerCache.AddLevel(targetRenderSize);
}

void PixelController::ClearNode(std::uint64_t id)
{
    controllerCache.ClearNode(id);
}

void PixelController::FlushNode(std::uint64_t id)
{
    controllerCache.FlushNode(id);
}

void PixelController::SetUnflushableNodes(const std::set<std::uint64_t>& ids)
{
    controllerCache.SetUnflushableNodes(ids);
}

// Nothing is marked dirty and no order is built here. The next BuildWorkOrder works out the scale
// from the new size and marks the level's nodes only if it differs from the stored one.
void PixelController::SetLevelTargetRenderSizeUnsafe(std::uint32_t level, const QSize& size)
{
    controllerCache.SetTargetRenderSize(level, size);
}

// Puts dirt only where the node may live: level 0 for a member of `requireFull`, otherwise every
// level from 1 up. BuildWorkOrder filters by the same split, so dirt on the wrong side would
// produce no task. Empty `regions` stand for the whole node.
void PixelController::MarkDirty(std::uint64_t id, const Vellora::FieldUpdateRectMap& regions, const Ids& requireFull)
{
    if (requireFull.count(id)) {
        controllerCache.AddNodeDirtyRegions(0, id, regions);
        return;
    }
    for (std::uint32_t level = 1; level < controllerCache.LevelCount(); ++level)
        controllerCache.AddNodeDirtyRegions(level, id, regions);
}

// Clearing first removes old nodes and dirt and sets the scales to 0.0; then every node is marked
// whole, so the order reuses no earlier result.
PixelController::WorkOrder PixelController::Render(const NodeNetwork::State& state)
{
    controllerCache.Clear();
    Ids requireFull;
    FindRequireFullNodes(state, requireFull);
    for (const NodeNetwork::State::Node& node : state.nodes)
        MarkDirty(node.id, {}, requireFull);
    return BuildWorkOrder(state);
}

// The pruning is done on the caller's own snapshot, not on a copy, which is why `state` is not
// const here.
PixelController::WorkOrder PixelController::RenderNode(NodeNetwork::State& state, std::uint64_t id)
{
    controllerCache.Clear();
    PruneStateToNode(state, id);
    return Render(state);
}

// Only the edited node keeps its regions; the nodes depending on it are marked whole. SyncNodes
// runs before the marking so that the cache already matches the new snapshot and the current split
// between level 0 and the others.
PixelController::WorkOrder PixelController::UpdateRender(const NodeNetwork::State& state, std::uint64_t id,
                                                         const Vellora::FieldUpdateRectMap& regions)
{
    Ids requireFull;
    FindRequireFullNodes(state, requireFull);
    controllerCache.SyncNodes(state, requireFull);
    MarkDirty(id, regions, requireFull);
    Ids dependents;
    CollectDependentNodes(state, id, dependents);
    for (const std::uint64_t dependent : dependents)
        MarkDirty(dependent, {}, requireFull);
    return BuildWorkOrder(state);
}

// Same steps as the overload for one node, but without regions: each listed node is rendered
// whole. An id that is listed twice, or is also a dependent, ends up in the same dirt entry.
PixelController::WorkOrder PixelController::UpdateRender(const NodeNetwork::State& state,
                                                         const std::vector<std::uint64_t>& ids)
{
    Ids requireFull;
    FindRequireFullNodes(state, requireFull);
    controllerCache.SyncNodes(state, requireFull);
    for (const std::uint64_t id : ids)
        MarkDirty(id, {}, requireFull);
    Ids dependents;
    CollectDependentNodes(state, ids, dependents);
    for (const std::uint64_t dependent : dependents)
        MarkDirty(dependent, {}, requireFull);
    return BuildWorkOrder(state);
}

// Returns an order without levels when the level does not exist or already has this size.
// Otherwise the level is emptied and all its nodes marked; Require Full nodes among them are
// passed over by BuildWorkOrder for levels above 0. Dirt waiting at other levels goes into the
// same order.
PixelController::WorkOrder PixelController::SetLevelTargetRenderSize(std::uint32_t level, const QSize& size,
                                                                     const NodeNetwork::State& state)
{
    QSize current;
    if (!controllerCache.QueryTargetRenderSize(level, current) || current == size)
        return WorkOrder();
    controllerCache.SetTargetRenderSize(level, size);
    controllerCache.Clear(level);
    for (const NodeNetwork::State::Node& node : state.nodes)
        controllerCache.AddNodeDirtyRegions(level, node.id, {});
    return BuildWorkOrder(state);
}

// Turns the cache's dirt into tasks and uses it up, so a second call does not see the same dirt
// again. Level 0 is begun first but finished last, because the other levels may still add
// producers to it while their inputs are linked.
PixelController::WorkOrder PixelController::BuildWorkOrder(const NodeNetwork::State& state)
{
    Ids requireFull;
    FindRequireFullNodes(state, requireFull);
    const Ids none;

    Level zero = newLevel(0, true, QSize(-1, -1), 1.0f, flattenedCopy(state));
    std::vector<std::uint64_t> dirty;
    controllerCache.QueryDirtyNodes(0, dirty);
    Ids dirtySet(dirty.begin(), dirty.end());
    for (const std::uint64_t id : dirty) {
        if (requireFull.count(id))
            AddTaskToWorkOrderLevel(zero, FindLevelNode(zero, id), dirtySet, none);
    }

    // The geometry pass is the same for every level: run it once, when a level needs it.
    SmallestPicture smallest;
    bool measured = false;

    std::vector<Level> levels;
    for (std::uint32_t index = 1; index < controllerCache.LevelCount(); ++index) {
        QSize size;
        controllerCache.QueryTargetRenderSize(index, size);
        float scale = 1.0f;
        // A negative side means full resolution: the scale stays 1.0 and no geometry pass is
        // needed.
        if (size.width() >= 0 && size.height() >= 0) {
            if (!measured) {
                smallest = smallestPicture(state);
                measured = true;
            }
            scale = scaleToFit(size, smallest);
        }
        Level level = newLevel(index, false, size, scale, std::make_unique<NodeNetwork::State>(*zero.state));

        // Another scale makes every picture of the level another size.
        float stored = 0.0f;
        controllerCache.QueryTargetRenderScale(index, stored);
        if (scale != stored) {
            for (const NodeNetwork::State::Node& node : state.nodes)
                controllerCache.AddNodeDirtyRegions(index, node.id, {});
        }

        // QueryDirtyNodes appends, so without this the ids of the previous level would be carried
        // into this one.
        dirty.clear();
        controllerCache.QueryDirtyNodes(index, dirty);
        dirtySet = Ids(dirty.begin(), dirty.end());
        for (const std::uint64_t id : dirty) {
            if (!requireFull.count(id))
                AddTaskToWorkOrderLevel(level, FindLevelNode(level, id), dirtySet, requireFull);
        }

        // Inputs from the Require Full set come from level 0, rescaled: by the
        // node's task there, by tasks added for it, or by a pseudo-task that
        // hands on what the cache holds.
        for (Task& task : level.tasks) {
            // The loop header does not advance: erasing a dependency moves the next one into
            // `position`, and only a kept dependency steps on.
            for (std::size_t position = 0; position < task.inputDependencies.size();) {
                const Task::InputDependency dependency = task.inputDependencies[position];
                const std::uint64_t source = dependency.source->id;
                if (!requireFull.count(source)) {
                    ++position;
                    continue;
                }
                Task* producer = zero.findTask(source);
                if (!producer) {
                    if (!controllerCache.IsNodeOutputAvailable(0, source)) {
                        AddTaskToWorkOrderLevel(zero, FindLevelNode(zero, source), none, none);
                    } else if (const NodeNetwork::State::Node* record = FindLevelNode(zero, source);
                               record && !zero.nodes.count(source)) {
                        auto data = std::make_unique<Vellora::NodeData>(*record);
                        controllerCache.QueryNodeOutputValues(0, source, data->outputs);
                        data->type += QStringLiteral("__no-op");
                        Task pseudo;
                        // The raw pointer stays valid after the move below, which hands over
                        // ownership without moving the node itself.
                        pseudo.node = data.get();
                        zero.nodes.emplace(source, std::move(data));
                        zero.tasks.push_back(std::move(pseudo));
                    }
                    producer = zero.findTask(source);
                }
                if (producer) {
                    // The link is turned round: the level 0 task records which field of which node
                    // at which level it feeds, and the consumer names it as a parent. The count
                    // grows per link, so a node taking two inputs from one source adds two.
                    producer->outputDependencies.push_back(
                        {dependency.inputField, dependency.outputField, task.node, index});
                    ++producer->consumerCount;
                    task.parents.push_back({0, source});
                }
                task.inputDependencies.erase(task.inputDependencies.begin() + std::ptrdiff_t(position));
            }
        }
        levels.push_back(std::move(level));
    }

    // Must wait until every level has read its dirt. The connections are taken before `zero` is
    // moved into the order.
    controllerCache.ClearNodeDirtyRegions();
    controllerCache.SetConnections(zero.state->connections);

    WorkOrder order;
    order.levels.reserve(levels.size() + 1);
    // Level 0 goes in first and the others follow in rising order, so a level's position in the
    // order equals its index.
    order.levels.push_back(std::move(zero));
    for (Level& level : levels)
        order.levels.push_back(std::move(level));
    return order;
}

// Renders every node in a single level 0, with no node split off as Require Full. The cache is
// asked only for the target size, which stays (-1, -1) if there is no level 0; its nodes, dirt and
// connections are left alone.
PixelController::WorkOrder PixelController::CachelessRender(const NodeNetwork::State& state)
{
    QSize size(-1, -1);
    controllerCache.QueryTargetRenderSize(0, size);
    Level level = newLevel(0, true, size, 1.0f, flattenedCopy(state));

    const std::vector<NodeNetwork::State::Node*> listed = UpstreamFirst(*level.state);
    // The set is completed before the first task is added, so each call sees all nodes as dirty.
    Ids all;
    for (const NodeNetwork::State::Node* node : listed)
        all.insert(node->id);
    for (const NodeNetwork::State::Node* node : listed)
        AddTaskToWorkOrderLevel(level, node, all, Ids());

    WorkOrder order;
    order.levels.push_back(std::move(level));
    return order;
}

// Gives 1.0 for a missing level or a full-resolution size. Otherwise each call runs a new geometry
// pass, and the result is not stored.
float PixelController::CalculateTargetRenderScale(std::uint32_t level, const NodeNetwork::State& state) const
{
    QSize size;
    if (!controllerCache.QueryTargetRenderSize(level, size) || size.width() < 0 || size.height() < 0)
        return 1.0f;
    return scaleToFit(size, smallestPicture(state));
}

// Builds every level with its graph but without tasks. Dirt and connections in the cache stay as
// they are, so pending work is still there for the next real order.
PixelController::WorkOrder PixelController::BuildNoOpWorkOrder(const NodeNetwork::State& state)
{
    WorkOrder order;
    order.levels.reserve(controllerCache.LevelCount());
    order.levels.push_back(newLevel(0, true, QSize(-1, -1), 1.0f, flattenedCopy(state)));
    // The state is held by pointer, so this reference survives the levels appended below.
    const NodeNetwork::State& flattened = *order.levels.front().state;
    for (std::uint32_t index = 1; index < controllerCache.LevelCount(); ++index) {
        QSize size;
        controllerCache.QueryTargetRenderSize(index, size);
        // The scale the level already has, so that consuming the order changes none.
        float scale = 0.0f;
        controllerCache.QueryTargetRenderScale(index, scale);
        order.levels.push_back(newLevel(index, false, size, scale, std::make_unique<NodeNetwork::State>(flattened)));
    }
    return order;
}
