#pragma once
// The object through which every render of a graph snapshot is requested. It
// owns a controller with its render cache. Requests only record what is asked
// (merging or replacing earlier requests of the same kind); whenever no work
// order runs, the next request in a fixed order of precedence becomes an order
// that a worker runs on a fresh thread. At most one order runs at a time.
// Results come back as queued calls on the owner's thread: each finished node
// is cached and announced, progress is relayed, and after each order cached
// images are flushed while the process's image memory is at or above the
// configured limit.
//
// Every operation, slot and signal belongs to the thread that owns the
// scheduler (the GUI thread); the running order's worker thread only writes
// into the order and reads its status word.
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <set>
#include <vector>

#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerCache.h"
#include "app/engine/PixelControllerWorker.h"
#include "app/snapshot/State.h"
#include "core/plugin/RunInterface.h"

class QThread;

class PixelControllerScheduler : public QObject {
    Q_OBJECT

public:
    struct LevelSettings {
        std::uint32_t level = 0;
        Vellora::FilterMethod filterMethod = Vellora::NearestNeighbor;
    };

    enum Priority : std::uint32_t {
        NormalPriority = 0,
        // While a painting canvas mode is active: successive orders take the
        // canvas level and the thumbnail level in turns, and an update of the
        // running order's node lets that order finish.
        PaintingPriority = 1,
    };

    // What is waiting to be rendered. Every state is a copy taken when the
    // request was made.
    struct ProcessingState {
        struct UpdateChange {
            NodeNetwork::State state;
            std::uint64_t nodeId = 0;
            // Changed region per input field; an invalid rectangle is the whole field.
            Vellora::FieldUpdateRectMap updateRects;
            // Node-set requests only.
            std::uint32_t level = 0;
            // Empty for an update; the field whose values are tried for a node set.
            QString setFieldName;
            std::vector<QVariant> setValues;
            // An update of many nodes at once, each whole (`nodeId` is the
            // first of them); empty for one node.
            std::vector<std::uint64_t> nodeIds;
        };
        struct TargetRenderSizeChange {
            std::uint32_t level = 0;
            QSize size;
            NodeNetwork::State state;
        };

        // Updates and node sets, first in first out.
        std::deque<UpdateChange> updateChanges;
        // Without duplicates.
        std::deque<std::uint64_t> restoreNodeIds;
        NodeNetwork::State renderState;
        bool renderRequested = false;
        NodeNetwork::State renderNodeState;
        bool renderNodeRequested = false;
        std::uint64_t renderNodeId = 0;
        // At most one per level.
        std::deque<TargetRenderSizeChange> targetRenderSizeChanges;
    };

    // Level 0 renders at full resolution. Nothing is started.
    explicit PixelControllerScheduler(PixelControllerWorker::CacheMode mode);
    // Drops what is pending, stops the running order and waits for its
    // running task to end; no signal is sent any more and nothing new starts.
    ~PixelControllerScheduler() override;

    // The memory the program allows its images, in bytes, as the preferences
    // set it: read from the settings on every call.
    static std::uint64_t MemoryLimit();

    // Levels and their settings

    // A level at that size ((-1, -1) is full resolution), rendered with
    // nearest-neighbour interpolation; returns its number. Starts nothing.
    unsigned int AddLevel(QSize targetRenderSize);
    // Renders the level anew at that size. Cancels the running order, unless
    // the request changes nothing (a missing level, the size already queued,
    // or the level's size with nothing queued for it).
    void SetLevelTargetRenderSize(unsigned int level, QSize size, const NodeNetwork::State& state);
    // Another method renders everything again from the next order on.
    void SetLevelInterpolation(unsigned int level, Vellora::FilterMethod method, const NodeNetwork::State& state);
    // Starts nothing.
    void SetPriority(Priority priority);

    // Requests

    // Everything, at every level; cancels the running order.
    void Render(const NodeNetwork::State& state);
    // The node and what it needs, at every level.
    void RenderNode(const NodeNetwork::State& state, std::uint64_t nodeId);
    // The node once for each value of one of its fields, at one level;
    // reported by UpdatedSetNode and cached nowhere.
    void RenderNodeSet(unsigned int level, const NodeNetwork::State& state, std::uint64_t nodeId,
                       const QString& fieldName, const std::vector<QVariant>& values);
    // After a change of one field of the node within `rect` (invalid: the
    // whole field; an empty field name: no field, the whole node).
    void UpdateRender(const NodeNetwork::State& state, std::uint64_t nodeId, const QString& fieldName,
                      const Vellora::RectT<int>& rect);
    // After one edit of many nodes: each of them whole, as one change with one
    // snapshot, replacing the pending updates of those nodes.
    void UpdateRender(const NodeNetwork::State& state, const std::vector<std::uint64_t>& nodeIds);
    // The node again, after its images were flushed.
    void RestoreNode(std::uint64_t nodeId);

    // The cache

    void ClearNode(std::uint64_t nodeId);
    void FlushNode(std::uint64_t nodeId);
    void SetUnflushableNodes(const std::set<std::uint64_t>& nodeIds);
    bool QueryNode(unsigned int level, std::uint64_t nodeId, Vellora::NodeData& node) const;
    bool QueryNodeFromBestLevel(std::uint64_t nodeId, Vellora::NodeData& node) const;
    const PixelControllerCache& Cache() const;
    void PrintDebugInfo() const;
    // No order runs; a request starts at once when none runs, so nothing is
    // pending either.
    bool IsIdle() const { return status == nullptr; }

Q_SIGNALS:
    // When an order starts (not a node-set order): once per level, in level
    // order, with the node ids of the level's tasks in task order.
    void StartedUpdatingNodes(unsigned int level, std::vector<std::uint64_t>& nodes);
    // A node finished and cached at the level; a full-resolution result is
    // announced for every level. `node` is valid during the emission only.
    void UpdatedNode(unsigned int level, Vellora::NodeData* node, const Vellora::FieldUpdateRectMap& inputUpdateRects,
                     const Vellora::FieldUpdateRectMap& outputUpdateRects);
    // The copy of a node-set render for the value at `setIndex` finished.
    void UpdatedSetNode(unsigned int level, Vellora::NodeData* node, const QString& fieldName, unsigned int setIndex);
    // 0 to 100, except in node-set orders.
    void ProgressUpdated(int value);
    // After an order in which a task finished, except node-set orders.
    void RenderFinished();
    // After every order but a node-set order, whatever it finished (nothing,
    // or part of it when stopped), once its end was handled and the next
    // request started: a one-shot owner learns that its render is over also
    // when no RenderFinished came.
    void WorkOrderEnded();

private Q_SLOTS:
    void WorkOrderNodeCompleted(unsigned int level, PixelController::WorkOrder::Task* task,
                                const Vellora::FieldUpdateRectMap& outputUpdateRects);
    void WorkOrderNodeNoLongerNeeded(unsigned int level, Vellora::NodeData* node);
    void WorkOrderProgressUpdated(int value);
    void WorkOrderFinished();

protected:
    // The recording halves of the requests.
    void RenderProcessingState(const NodeNetwork::State& state);
    void RenderNodeProcessingState(const NodeNetwork::State& state, std::uint64_t nodeId);
    void UpdateProcessingState(const NodeNetwork::State& state, std::uint64_t nodeId, const QString& fieldName,
                               const Vellora::RectT<int>& rect);

    // Starts the next pending request when no order runs.
    void RunNextTask();
    void RunRenderTask();
    void RunNewTargetRenderSizeTask();
    void RunUpdateTask();
    void RunRenderNodeSetTask();
    void RunRestoreNodeTask();
    void RunRenderNodeTask();
    // Runs `workOrder` on a new thread.
    void StartThread();
    // Flushes cached images, cheapest to render again first, while the image
    // memory in use is at or above `limit`.
    void CheckForLowMemory(std::uint64_t limit);

    // Makes `order` the running order (an order without levels is not
    // started: the next request is taken instead).
    void StartOrder(PixelController::WorkOrder order, const std::uint64_t* nodeId);
    // Asks the running order to stop between tasks.
    void CancelRunningOrder();
    bool IsNodeSetOrder() const;

    PixelControllerWorker::CacheMode cacheMode;
    PixelController controller;
    std::vector<LevelSettings> levelSettings;
    ProcessingState processingState;
    Priority priority = NormalPriority;
    // Where the painting alternation of levels stands; -1 when unset.
    std::int32_t levelCursor = -1;
    // The running order, or the last one once consumed (then empty).
    PixelController::WorkOrder workOrder;
    // The task nodes of the last started order, less those released during a
    // three-level order: eviction leaves them alone.
    std::set<std::uint64_t> workOrderNodeIds;
    // The memory limit as the settings gave it when the running order started.
    std::uint64_t workOrderMemoryLimit = 0;
    // The node of a running update, restore or node-set order; 0 otherwise.
    // Node ids start at 0, so whether there is one is kept beside it.
    std::uint64_t updatingNodeId = 0;
    bool hasUpdatingNode = false;
    // Set exactly while an order runs.
    Vellora::ThreadedOperationStatus* status = nullptr;
    QThread* thread = nullptr;
    // The running order's worker, living on `thread`.
    PixelControllerWorker* worker = nullptr;
};
