#pragma once
// Builds render jobs (work orders) over its render cache and takes them back.
//
// A work order holds, per cache level it renders, the node runs (tasks) in an
// order in which every task follows the tasks it takes input from, with the
// wiring that moves values between them: inside a level by input dependencies,
// and from full resolution to the other levels by output dependencies. A
// worker runs the order on its own thread, writing only into the order; the
// owner then hands it back with ConsumeCompletedWorkOrder, which stores the
// results, returns unfinished work to the cache as dirt and frees the order.
//
// A level owns its snapshot and the node data of its tasks. Levels and orders
// can only be moved, so whatever owns an order frees it exactly once, whether
// it was consumed, cancelled or never started; FreeWorkOrder empties an order
// early. Used on its owner's thread only.
#include <QSize>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "app/engine/PixelControllerCache.h"
#include "app/snapshot/State.h"
#include "core/plugin/RunInterface.h"

class PixelController {
public:
    struct WorkOrder {
        struct Task {
            // An input taken from another task of the same level before the run.
            struct InputDependency {
                QString inputField;  // of this task's node
                QString outputField; // of the producer
                Vellora::NodeData* source = nullptr;
            };
            // An output pushed, rescaled, into a task of another level after the run.
            struct OutputDependency {
                QString inputField;  // of the consumer
                QString outputField; // of this task's node
                Vellora::NodeData* consumer = nullptr;
                std::uint32_t level = 0; // the consuming level's index
            };
            // A task this one takes input from.
            struct Parent {
                std::uint32_t level = 0; // index of the level holding it
                std::uint64_t nodeId = 0;
            };

            // The values the run works on; owned by the level, not the task.
            Vellora::NodeData* node = nullptr;
            std::vector<InputDependency> inputDependencies;
            // Changed regions of the node's input fields, handed to the run.
            Vellora::FieldUpdateRectMap inputUpdateRects;
            std::vector<OutputDependency> outputDependencies;
            // One entry per dependency on another task.
            std::vector<Parent> parents;
            // Dependencies of other tasks on this one that have not run yet.
            std::uint32_t consumerCount = 0;
            // Milliseconds of the run; the largest value until it has run, and after a failed run.
            long long runTime = std::numeric_limits<long long>::max();
        };

        struct Level {
            // The cache level rendered.
            std::uint32_t index = 0;
            // Nodes see size (-1, -1) and scale 1.0 whatever the target fields hold.
            bool fullResolution = false;
            Vellora::FilterMethod filterMethod = Vellora::NearestNeighbor;
            // The level's own copy of the snapshot, groups flattened; nodes are looked up in it.
            std::unique_ptr<NodeNetwork::State> state;
            QSize targetRenderSize;
            float targetRenderScale = 1.0f;
            // Every node the level touches, with a task or without.
            std::unordered_map<std::uint64_t, std::unique_ptr<Vellora::NodeData>> nodes;
            // Node-set renders: the varied field, and the positions in `state` of
            // the node copies; a non-empty list marks the whole order.
            QString nodeSetField;
            std::vector<std::uint64_t> nodeSetIndexes;
            // Each after the tasks it takes input from.
            std::vector<Task> tasks;
            // Tasks 0 to completedTasks - 1 have finished; the rest never ran.
            std::uint32_t completedTasks = 0;

            // Where AddTaskToWorkOrderLevel finds the snapshot's nodes and the
            // connections into a node, built on first use and again whenever
            // the snapshot or its lists were replaced.
            struct Lookup {
                const NodeNetwork::State* state = nullptr;
                const void* nodesData = nullptr;
                std::size_t nodeCount = 0;
                const void* connectionsData = nullptr;
                std::size_t connectionCount = 0;
                // The first record of each id.
                std::unordered_map<std::uint64_t, const NodeNetwork::State::Node*> nodesById;
                // Connection positions sorted by input node, list order within one node.
                std::vector<std::uint32_t> connectionsByInput;
            };
            Lookup lookup;

            // The level's last task for the node, or null. For a level being
            // formed, whose tasks are only appended: the index takes in new
            // ones as it is asked, and starts again if the list got shorter.
            Task* findTask(std::uint64_t id);

        private:
            std::unordered_map<std::uint64_t, std::size_t> m_taskPositions;
            std::size_t m_indexedTasks = 0;
        };

        WorkOrder() = default;
        WorkOrder(WorkOrder&&) = default;
        WorkOrder& operator=(WorkOrder&&) = default;
        WorkOrder(const WorkOrder&) = delete;
        WorkOrder& operator=(const WorkOrder&) = delete;

        // In cache-level order; no levels means nothing to do.
        std::vector<Level> levels;
    };

    // The cache with level 0 at full resolution.
    PixelController();

    const PixelControllerCache& cache() const { return controllerCache; }

    // Levels and the cache

    // Appends a level rendering at that size; owners add theirs before the first render.
    std::uint32_t AddLevel(const QSize& targetRenderSize);
    void ClearNode(std::uint64_t id);
    void FlushNode(std::uint64_t id);
    void SetUnflushableNodes(const std::set<std::uint64_t>& ids);
    // Only the size; the caller follows it with a full Render.
    void SetLevelTargetRenderSizeUnsafe(std::uint32_t level, const QSize& size);

    // Orders. Nodes of NODE_REQUIRE_FULL types and everything upstream of them
    // (the Require Full set) render at level 0 only, every other node at
    // levels 1 and up; where a node takes input from the set, the value comes
    // from level 0, rescaled. Every order is empty when there is nothing to do.

    // Everything of the snapshot, at every level.
    WorkOrder Render(const NodeNetwork::State& state);
    // The node and everything it depends on, at every level; `state` is pruned
    // to them in place.
    WorkOrder RenderNode(NodeNetwork::State& state, std::uint64_t id);
    // After the node's input fields changed in `regions` (an empty map, or a
    // field without a rectangle, is the whole field): the node and everything
    // downstream of it.
    WorkOrder UpdateRender(const NodeNetwork::State& state, std::uint64_t id, const Vellora::FieldUpdateRectMap& regions);
    // After an edit of many nodes at once: each of them whole and everything
    // downstream of any, in one order.
    WorkOrder UpdateRender(const NodeNetwork::State& state, const std::vector<std::uint64_t>& ids);
    // Renders the level anew at a new size; empty for a missing level or an unchanged size.
    WorkOrder SetLevelTargetRenderSize(std::uint32_t level, const QSize& size, const NodeNetwork::State& state);
    // The order for the cache's dirt: the dirty nodes of each level and what
    // they need that the cache cannot supply. Clears the dirt.
    WorkOrder BuildWorkOrder(const NodeNetwork::State& state);
    // One full-resolution level with a task for every node, upstream first,
    // taking no input from the cache: the order geometry passes run on.
    WorkOrder CachelessRender(const NodeNetwork::State& state);
    // The one factor that fits the smallest width and the smallest height among
    // the snapshot's pictures into the level's target size; never above 1.0,
    // and 1.0 for a full-resolution level.
    float CalculateTargetRenderScale(std::uint32_t level, const NodeNetwork::State& state) const;

    // Auxiliary orders. They leave the cache's dirt as it was.

    // The node rendered once for each value of one of its input fields, at
    // `level` (at level 0 for a node of the Require Full set), each on a copy
    // of the node appended to that level's snapshot; the node itself is not
    // rendered. `state` is pruned in place to the node and everything upstream
    // of it. The cache keeps every node and its connections, and consuming the
    // order stores nothing. Empty when there is no value or nothing to render
    // the node at.
    WorkOrder RenderNodeSet(std::uint32_t level, NodeNetwork::State& state, std::uint64_t id, const QString& field,
                            const std::vector<QVariant>& values);
    // Renders a node whose images were flushed again from what the cache
    // holds, with the upstream nodes back to those whose images are still
    // there, at the levels where each is cached. A no-op order when the node's
    // inputs and outputs are still available at level 0 or 2.
    WorkOrder RestoreNode(std::uint64_t id);
    // Every level as BuildWorkOrder makes it, with the scales the cache holds,
    // and no task: a request that needs no rendering still runs as an order.
    // The cache is not changed, and consuming the order keeps every scale.
    WorkOrder BuildNoOpWorkOrder(const NodeNetwork::State& state);

    // Graph walks over a snapshot as passed (groups not flattened). They keep
    // visited sets, so each ends on a cycle and takes linear time.

    // Inserts every node downstream of `id` (following connections into nodes the state holds).
    static void CollectDependentNodes(const NodeNetwork::State& state, std::uint64_t id,
                                      std::set<std::uint64_t>& nodes);
    // ... of any of `ids`, in one walk.
    static void CollectDependentNodes(const NodeNetwork::State& state, const std::vector<std::uint64_t>& ids,
                                      std::set<std::uint64_t>& nodes);
    // Inserts the Require Full set: nodes of NODE_REQUIRE_FULL types and every node upstream of one.
    static void FindRequireFullNodes(const NodeNetwork::State& state, std::set<std::uint64_t>& nodes);
    // Appends the node and everything it depends on, each after its producers,
    // none already in the list. Sorts the state's connections by input node in place.
    static void CollectUpstreamNodes(NodeNetwork::State& state, NodeNetwork::State::Node* node,
                                     std::vector<NodeNetwork::State::Node*>& nodes);
    // Flattens the groups, then keeps only the node, everything upstream of it
    // and the connections among them; nothing at all when the node is missing.
    static void PruneStateToNode(NodeNetwork::State& state, std::uint64_t id);
    // Calls `visit` with each producer of `id` the state holds (connections in
    // list order); where it returns true the walk goes on upstream from that
    // producer first (depth first). Each node is visited once, the start node
    // never, so the walk ends on cycles.
    static void WalkUpstreamNodes(const NodeNetwork::State& state, std::uint64_t id,
                                  const std::function<bool(std::uint64_t)>& visit);

    // Adds a task for `node` to the level, after the tasks of the upstream
    // nodes it needs that the cache cannot supply. `forced` nodes run although
    // the cache holds their outputs; `excluded` nodes get no task (their data
    // is still entered in the level). False, and nothing changed, when `node`
    // is null or the level already holds its id. A connection that would close
    // a cycle is ignored with a warning on standard output.
    bool AddTaskToWorkOrderLevel(WorkOrder::Level& level, const Vellora::NodeData* node,
                                 const std::set<std::uint64_t>& forced, const std::set<std::uint64_t>& excluded);
    // Stores a finished task at the level, with its run time only when the run
    // succeeded and covered its whole input.
    void CacheNode(std::uint32_t level, const WorkOrder::Task& task);
    // Takes back an order after its worker finished or stopped: unfinished
    // tasks return their regions as dirt; unless it is a node-set order the
    // finished ones are stored (when `cache`), reported in `states` and
    // `completed` (when given) and the levels' scales kept. Frees the order.
    void ConsumeCompletedWorkOrder(WorkOrder& order, bool cache,
                                   std::unordered_map<std::uint32_t, NodeNetwork::State>* states,
                                   std::set<std::uint64_t>* completed);
    // Frees everything the order owns and leaves it empty.
    void FreeWorkOrder(WorkOrder& order);

protected:
    // Everything the controller knows between calls.
    PixelControllerCache controllerCache;

private:
    // The snapshot's record with that id, through the level's lookup tables.
    static const NodeNetwork::State::Node* FindLevelNode(WorkOrder::Level& level, std::uint64_t id);
    // Every node of the state, each after the nodes it depends on (what
    // CollectUpstreamNodes gives for each node in turn, in one walk).
    static std::vector<NodeNetwork::State::Node*> UpstreamFirst(NodeNetwork::State& state);
    // Makes the node dirty with the regions at level 0 when it is in
    // `requireFull`, otherwise at every level from 1 on.
    void MarkDirty(std::uint64_t id, const Vellora::FieldUpdateRectMap& regions,
                   const std::set<std::uint64_t>& requireFull);
};
