#include "app/engine/PixelControllerScheduler.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

#include "app/common/StandardOutput.h"
#include "app/common/ThreadHandOver.h"
#include "core/image/RunTimeStatistics.h"

namespace {

using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;

using HandOver = ThreadHandOver;

// `call` runs on the worker's thread at each of its signals, before the slots
// connected later and after those connected earlier.
void ConnectToEverySignal(PixelControllerWorker* worker, void (*call)())
{
    HandOver::connectToSignals(worker, call, &PixelControllerWorker::nodeCompleted,
                               &PixelControllerWorker::nodeNoLongerNeeded, &PixelControllerWorker::progress,
                               &PixelControllerWorker::finished);
}

const char* const MaximumMemoryKey = "settings/performance/cache/maximummemory";
const char* const MaximumMemoryFormatKey = "settings/performance/cache/maximummemoryformat";

Level* findLevel(PixelController::WorkOrder& order, std::uint32_t index)
{
    for (Level& level : order.levels) {
        if (level.index == index)
            return &level;
    }
    return nullptr;
}

bool hasDirt(const PixelControllerCache& cache)
{
    for (std::uint32_t level = 0; level < cache.LevelCount(); ++level) {
        if (!cache.QueryNodeDirtyRegions(level).empty())
            return true;
    }
    return false;
}

} // namespace

PixelControllerScheduler::PixelControllerScheduler(PixelControllerWorker::CacheMode mode)
    : QObject(nullptr)
    , cacheMode(mode)
{
    // Before the first connection: results travel by these names.
    PixelControllerWorker::registerSignalTypes();
    levelSettings.push_back({0, Vellora::NearestNeighbor});
}

PixelControllerScheduler::~PixelControllerScheduler()
{
    // The owner is going away: nothing pending starts, and none of its slots
    // may run any more. The running order is stopped; once its running task
    // ends (a run is cut short only by its own type), what the order finished
    // is handled silently as it arrives.
    processingState = ProcessingState();
    blockSignals(true);
    CancelRunningOrder();
    while (thread) {
        thread->wait(10);
        QCoreApplication::sendPostedEvents(this, 0);
    }
}

unsigned int PixelControllerScheduler::AddLevel(QSize targetRenderSize)
{
    const std::uint32_t level = controller.AddLevel(targetRenderSize);
    levelSettings.push_back({level, Vellora::NearestNeighbor});
    return level;
}

void PixelControllerScheduler::SetLevelTargetRenderSize(unsigned int level, QSize size,
                                                        const NodeNetwork::State& state)
{
    // A request that changes nothing cancels nothing: a stopped order would
    // have no successor to finish its work.
    QSize current;
    if (!controller.cache().QueryTargetRenderSize(level, current))
        return;
    auto& changes = processingState.targetRenderSizeChanges;
    const auto queued = std::find_if(changes.begin(), changes.end(),
                                     [level](const ProcessingState::TargetRenderSizeChange& c) { return c.level == level; });
    if (queued != changes.end()) {
        if (queued->size == size)
            return;
        changes.erase(queued);
    } else if (size == current) {
        return;
    }
    changes.push_back({level, size, state});
    if (processingState.renderRequested)
        processingState.renderState = state;
    CancelRunningOrder();
    RunNextTask();
}

void PixelControllerScheduler::SetLevelInterpolation(unsigned int level, Vellora::FilterMethod method,
                                                     const NodeNetwork::State& state)
{
    const auto entry = std::find_if(levelSettings.begin(), levelSettings.end(),
                                    [level](const LevelSettings& settings) { return settings.level == level; });
    if (entry == levelSettings.end() || entry->filterMethod == method)
        return;
    entry->filterMethod = method;
    RenderProcessingState(state);
    RunNextTask();
}

void PixelControllerScheduler::SetPriority(Priority value)
{
    priority = value;
    levelCursor = -1;
}

void PixelControllerScheduler::Render(const NodeNetwork::State& state)
{
    RenderProcessingState(state);
    CancelRunningOrder();
    RunNextTask();
}

void PixelControllerScheduler::RenderProcessingState(const NodeNetwork::State& state)
{
    processingState.updateChanges.clear();
    processingState.renderState = state;
    processingState.renderRequested = true;
}

void PixelControllerScheduler::RenderNode(const NodeNetwork::State& state, std::uint64_t nodeId)
{
    RenderNodeProcessingState(state, nodeId);
    RunNextTask();
}

void PixelControllerScheduler::RenderNodeProcessingState(const NodeNetwork::State& state, std::uint64_t nodeId)
{
    if (processingState.renderRequested)
        return;
    processingState.renderNodeState = state;
    processingState.renderNodeRequested = true;
    processingState.renderNodeId = nodeId;
}

void PixelControllerScheduler::RenderNodeSet(unsigned int level, const NodeNetwork::State& state,
                                             std::uint64_t nodeId, const QString& fieldName,
                                             const std::vector<QVariant>& values)
{
    ProcessingState::UpdateChange change;
    change.state = state;
    change.nodeId = nodeId;
    change.level = level;
    change.setFieldName = fieldName;
    change.setValues = values;
    processingState.updateChanges.push_back(std::move(change));
    RunNextTask();
}

void PixelControllerScheduler::UpdateRender(const NodeNetwork::State& state, std::uint64_t nodeId,
                                            const QString& fieldName, const Vellora::RectT<int>& rect)
{
    UpdateProcessingState(state, nodeId, fieldName, rect);
    RunNextTask();
}

void PixelControllerScheduler::UpdateProcessingState(const NodeNetwork::State& state, std::uint64_t nodeId,
                                                     const QString& fieldName, const Vellora::RectT<int>& rect)
{
    // A pending full render covers the change.
    if (processingState.renderRequested) {
        processingState.renderState = state;
        return;
    }

    // A burst of updates of one node becomes one change with the newest
    // snapshot and the union of the regions per field, queued behind the
    // changes of other nodes made since.
    ProcessingState::UpdateChange change;
    change.state = state;
    change.nodeId = nodeId;
    auto& changes = processingState.updateChanges;
    // An update of many nodes stays whole.
    const auto earlier =
        std::find_if(changes.begin(), changes.end(), [nodeId](const ProcessingState::UpdateChange& c) {
            return c.nodeId == nodeId && c.nodeIds.empty();
        });
    if (earlier != changes.end()) {
        for (auto it = earlier->updateRects.cbegin(); it != earlier->updateRects.cend(); ++it)
            change.updateRects.insert(it.key(), it.value());
        changes.erase(earlier);
    }
    if (!fieldName.isEmpty()) {
        const auto stored = change.updateRects.find(fieldName);
        if (stored == change.updateRects.end())
            change.updateRects.insert(fieldName, rect);
        else if (rect.isInvalid())
            *stored = rect;
        else if (!stored->isInvalid())
            stored->addRect(rect);
    }
    changes.push_back(std::move(change));

    // Under the normal priority the newest values are rendered without
    // waiting for stale work; while painting, the running order finishes.
    if (status && hasUpdatingNode && nodeId == updatingNodeId && priority == NormalPriority)
        CancelRunningOrder();
}

void PixelControllerScheduler::UpdateRender(const NodeNetwork::State& state, const std::vector<std::uint64_t>& nodeIds)
{
    if (nodeIds.empty())
        return;
    if (nodeIds.size() == 1) {
        UpdateRender(state, nodeIds.front(), QString(), Vellora::Rect::invalid());
        return;
    }
    if (processingState.renderRequested) {
        processingState.renderState = state;
        return;
    }
    // Every node of the change is dirty as a whole: the earlier updates of
    // these nodes are covered.
    const std::unordered_set<std::uint64_t> covered(nodeIds.begin(), nodeIds.end());
    auto& changes = processingState.updateChanges;
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [&covered](const ProcessingState::UpdateChange& c) {
                                     return c.setFieldName.isEmpty() && c.nodeIds.empty() && covered.count(c.nodeId);
                                 }),
                  changes.end());
    ProcessingState::UpdateChange change;
    change.state = state;
    change.nodeId = nodeIds.front();
    change.nodeIds = nodeIds;
    changes.push_back(std::move(change));
    if (status && hasUpdatingNode && covered.count(updatingNodeId) && priority == NormalPriority)
        CancelRunningOrder();
    RunNextTask();
}

void PixelControllerScheduler::RestoreNode(std::uint64_t nodeId)
{
    // A pending render or change of the node renders it anyway; a change of
    // many nodes is the node's change when it is among them.
    if (processingState.renderRequested)
        return;
    const auto& changes = processingState.updateChanges;
    if (std::any_of(changes.begin(), changes.end(), [nodeId](const ProcessingState::UpdateChange& c) {
            return c.nodeId == nodeId || std::find(c.nodeIds.begin(), c.nodeIds.end(), nodeId) != c.nodeIds.end();
        }))
        return;
    auto& ids = processingState.restoreNodeIds;
    if (std::find(ids.begin(), ids.end(), nodeId) == ids.end())
        ids.push_back(nodeId);
    RunNextTask();
}

void PixelControllerScheduler::ClearNode(std::uint64_t nodeId)
{
    controller.ClearNode(nodeId);
}

void PixelControllerScheduler::FlushNode(std::uint64_t nodeId)
{
    controller.FlushNode(nodeId);
}

void PixelControllerScheduler::SetUnflushableNodes(const std::set<std::uint64_t>& nodeIds)
{
    controller.SetUnflushableNodes(nodeIds);
}

bool PixelControllerScheduler::QueryNode(unsigned int level, std::uint64_t nodeId, Vellora::NodeData& node) const
{
    return controller.cache().QueryNode(level, nodeId, node);
}

bool PixelControllerScheduler::QueryNodeFromBestLevel(std::uint64_t nodeId, Vellora::NodeData& node) const
{
    return controller.cache().QueryNodeFromBestLevel(nodeId, node);
}

const PixelControllerCache& PixelControllerScheduler::Cache() const
{
    return controller.cache();
}

void PixelControllerScheduler::PrintDebugInfo() const
{
    controller.cache().PrintDebugInfo();
}

void PixelControllerScheduler::RunNextTask()
{
    if (status)
        return;
    if (processingState.renderRequested)
        RunRenderTask();
    else if (!processingState.targetRenderSizeChanges.empty())
        RunNewTargetRenderSizeTask();
    else if (!processingState.updateChanges.empty())
        processingState.updateChanges.front().setFieldName.isEmpty() ? RunUpdateTask() : RunRenderNodeSetTask();
    else if (!processingState.restoreNodeIds.empty())
        RunRestoreNodeTask();
    else if (processingState.renderNodeRequested)
        RunRenderNodeTask();
    else
        levelCursor = -1;
}

void PixelControllerScheduler::RunRenderTask()
{
    // The full render renders every level anew, so the sizes alone are set.
    for (const ProcessingState::TargetRenderSizeChange& change : processingState.targetRenderSizeChanges)
        controller.SetLevelTargetRenderSizeUnsafe(change.level, change.size);
    processingState.targetRenderSizeChanges.clear();
    processingState.renderRequested = false;
    const NodeNetwork::State state = std::move(processingState.renderState);
    processingState.renderState = NodeNetwork::State();
    StartOrder(controller.Render(state), nullptr);
}

void PixelControllerScheduler::RunNewTargetRenderSizeTask()
{
    const ProcessingState::TargetRenderSizeChange change =
        std::move(processingState.targetRenderSizeChanges.front());
    processingState.targetRenderSizeChanges.pop_front();
    PixelController::WorkOrder order = controller.SetLevelTargetRenderSize(change.level, change.size, change.state);
    // Back to the size the level has: what a stopped order left undone is
    // still owed.
    if (order.levels.empty() && hasDirt(controller.cache()))
        order = controller.BuildWorkOrder(change.state);
    StartOrder(std::move(order), nullptr);
}

void PixelControllerScheduler::RunUpdateTask()
{
    const ProcessingState::UpdateChange& change = processingState.updateChanges.front();
    PixelController::WorkOrder order = change.nodeIds.empty()
                                           ? controller.UpdateRender(change.state, change.nodeId, change.updateRects)
                                           : controller.UpdateRender(change.state, change.nodeIds);
    const std::uint64_t nodeId = change.nodeId;
    const bool single = change.nodeIds.empty();
    processingState.updateChanges.pop_front();
    // A later update of one node of many does not stop the order of all.
    StartOrder(std::move(order), single ? &nodeId : nullptr);
}

void PixelControllerScheduler::RunRenderNodeSetTask()
{
    ProcessingState::UpdateChange& change = processingState.updateChanges.front();
    PixelController::WorkOrder order =
        controller.RenderNodeSet(change.level, change.state, change.nodeId, change.setFieldName, change.setValues);
    const std::uint64_t nodeId = change.nodeId;
    processingState.updateChanges.pop_front();
    StartOrder(std::move(order), &nodeId);
}

void PixelControllerScheduler::RunRestoreNodeTask()
{
    const std::uint64_t nodeId = processingState.restoreNodeIds.front();
    processingState.restoreNodeIds.pop_front();
    StartOrder(controller.RestoreNode(nodeId), &nodeId);
}

void PixelControllerScheduler::RunRenderNodeTask()
{
    processingState.renderNodeRequested = false;
    PixelController::WorkOrder order =
        controller.RenderNode(processingState.renderNodeState, processingState.renderNodeId);
    processingState.renderNodeState = NodeNetwork::State();
    StartOrder(std::move(order), nullptr);
}

void PixelControllerScheduler::StartOrder(PixelController::WorkOrder order, const std::uint64_t* nodeId)
{
    if (order.levels.empty()) {
        RunNextTask();
        return;
    }
    workOrder = std::move(order);
    hasUpdatingNode = nodeId != nullptr;
    updatingNodeId = nodeId ? *nodeId : 0;
    // Set before anything is announced: a request made from a receiver of
    // the announcements is only recorded.
    status = new Vellora::ThreadedOperationStatus(0);
    StartThread();
}

void PixelControllerScheduler::StartThread()
{
    auto& levels = workOrder.levels;
    if (!IsNodeSetOrder()) {
        for (const Level& level : levels) {
            std::vector<std::uint64_t> nodes;
            nodes.reserve(level.tasks.size());
            for (const Task& task : level.tasks)
                nodes.push_back(task.node ? task.node->id : 0);
            Q_EMIT StartedUpdatingNodes(level.index, nodes);
        }
    }

    // While painting, every second order renders the canvas level before the
    // thumbnail level. Only orders of three levels or more have both.
    const auto count = std::int32_t(levels.size());
    if (priority == PaintingPriority && count >= 3) {
        if (levelCursor == -1)
            levelCursor = count - 1;
        std::int32_t next = levelCursor + 1;
        if (next >= count)
            next = 1;
        if (next == count - 1)
            std::swap(levels[1], levels[2]);
        levelCursor = next;
    }

    for (Level& level : levels) {
        level.filterMethod = Vellora::NearestNeighbor;
        for (const LevelSettings& settings : levelSettings) {
            if (settings.level == level.index)
                level.filterMethod = settings.filterMethod;
        }
    }

    // The settings are read once for the order, not for each node it
    // releases: each read goes to the file system.
    workOrderMemoryLimit = MemoryLimit();
    workOrderNodeIds.clear();
    for (const Level& level : levels) {
        for (const Task& task : level.tasks) {
            if (task.node)
                workOrderNodeIds.insert(task.node->id);
        }
    }

    thread = new QThread();
    worker = new PixelControllerWorker(&workOrder, status);
    worker->setCacheMode(cacheMode);
    worker->moveToThread(thread);
    if (HandOver::needed)
        ConnectToEverySignal(worker, &HandOver::beginQueueing);

    // Both are deleted here once the thread has ended (WorkOrderFinished), so
    // that whatever Qt kept for the queued calls is let go of on this thread.
    connect(thread, &QThread::started, worker, &PixelControllerWorker::process);
    connect(worker, &PixelControllerWorker::finished, thread, &QThread::quit);
    connect(worker, &PixelControllerWorker::finished, this, &PixelControllerScheduler::WorkOrderFinished);
    connect(worker, &PixelControllerWorker::nodeCompleted, this, &PixelControllerScheduler::WorkOrderNodeCompleted);
    connect(worker, &PixelControllerWorker::nodeNoLongerNeeded, this,
            &PixelControllerScheduler::WorkOrderNodeNoLongerNeeded);
    connect(worker, &PixelControllerWorker::progress, this, &PixelControllerScheduler::WorkOrderProgressUpdated);
    if (HandOver::needed)
        ConnectToEverySignal(worker, &HandOver::endQueueing);
    thread->start(QThread::InheritPriority);
    if (!thread->isRunning() && !thread->isFinished()) {
        // The system made no thread (out of memory or of threads): the order
        // ends as one stopped before its first task, its work left to be
        // done, and the next request tries again. Not at once: the end
        // starts the next order, which would start the next, and so on.
        WriteStandardOutputLine(QStringLiteral("Warning: A render could not start its thread; its nodes stay "
                                               "as they are until the next render."));
        *status = 1;
        QMetaObject::invokeMethod(this, &PixelControllerScheduler::WorkOrderFinished, Qt::QueuedConnection);
    }
}

void PixelControllerScheduler::WorkOrderNodeCompleted(unsigned int level, PixelController::WorkOrder::Task* task,
                                                      const Vellora::FieldUpdateRectMap& outputUpdateRects)
{
    HandOver::take();
    Level* orderLevel = findLevel(workOrder, level);
    if (!orderLevel || !task || !task->node)
        return;

    // A node-set order renders copies of one node for their own signal and
    // stores nothing, also not what it rendered at other levels.
    if (IsNodeSetOrder()) {
        const std::vector<std::uint64_t>& positions = orderLevel->nodeSetIndexes;
        const auto& nodes = orderLevel->state->nodes;
        for (std::size_t setIndex = 0; setIndex < positions.size(); ++setIndex) {
            if (positions[setIndex] < nodes.size()
                && static_cast<const Vellora::NodeData*>(&nodes[positions[setIndex]]) == task->node) {
                Q_EMIT UpdatedSetNode(level, task->node, orderLevel->nodeSetField, unsigned(setIndex));
                return;
            }
        }
        return;
    }

    controller.CacheNode(level, *task);
    Q_EMIT UpdatedNode(level, task->node, task->inputUpdateRects, outputUpdateRects);
    // A full-resolution result stands for the node at every level.
    if (level == 0) {
        for (std::uint32_t other = 1; other < workOrder.levels.size(); ++other)
            Q_EMIT UpdatedNode(other, task->node, task->inputUpdateRects, outputUpdateRects);
    }
}

void PixelControllerScheduler::WorkOrderNodeNoLongerNeeded(unsigned int level, Vellora::NodeData* node)
{
    HandOver::take();
    if (!node)
        return;
    // What only the order still held goes; the cache keeps its own references.
    node->inputs.clear();
    node->outputs.clear();
    // In the editor's orders a node done with at full resolution or at the
    // canvas level may be flushed at once; the thumbnail level comes first
    // in every second order while painting, so there it stays protected.
    if (workOrder.levels.size() == 3 && level != 1) {
        workOrderNodeIds.erase(node->id);
        CheckForLowMemory(workOrderMemoryLimit);
    }
}

void PixelControllerScheduler::WorkOrderProgressUpdated(int value)
{
    if (!IsNodeSetOrder())
        Q_EMIT ProgressUpdated(value);
}

void PixelControllerScheduler::WorkOrderFinished()
{
    HandOver::take();
    const bool nodeSetOrder = IsNodeSetOrder();
    std::set<std::uint64_t> completed;
    controller.ConsumeCompletedWorkOrder(workOrder, false, nullptr, &completed);
    if (!nodeSetOrder && !completed.empty())
        Q_EMIT RenderFinished();

    // The worker has returned, so its thread only leaves its event loop: it
    // and the worker are gone before the next order.
    QThread* ended = thread;
    thread = nullptr;
    ended->quit();
    ended->wait();
    delete worker;
    worker = nullptr;
    delete ended;
    updatingNodeId = 0;
    hasUpdatingNode = false;
    delete status;
    status = nullptr;

    CheckForLowMemory(MemoryLimit());
    RunNextTask();
    if (!nodeSetOrder)
        Q_EMIT WorkOrderEnded();
}

std::uint64_t PixelControllerScheduler::MemoryLimit()
{
    // Read afresh each time: the preferences change it while the program runs.
    const QSettings settings;
    const QString text = settings.value(QLatin1String(MaximumMemoryKey), 4).toString().trimmed();
    bool isNumber = false;
    std::uint64_t number = text.startsWith(QLatin1Char('-')) ? 0 : text.toULongLong(&isNumber);
    if (!isNumber)
        number = 4;
    const QString format = settings.value(QLatin1String(MaximumMemoryFormatKey), QStringLiteral("Gigabytes")).toString();
    const int shift = format == QLatin1String("Megabytes") ? 20 : 30;
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    return number > (largest >> shift) ? largest : number << shift;
}

void PixelControllerScheduler::CheckForLowMemory(std::uint64_t limit)
{
    if (RunTimeStatistics::Get(RunTimeStatistics::ImageMemory) < limit)
        return;
    std::vector<std::uint64_t> ids;
    controller.cache().QueryNodesByMemoryRating(ids);
    for (const std::uint64_t id : ids) {
        if (workOrderNodeIds.count(id))
            continue;
        controller.FlushNode(id);
        if (RunTimeStatistics::Get(RunTimeStatistics::ImageMemory) < limit)
            return;
    }
}

void PixelControllerScheduler::CancelRunningOrder()
{
    if (status)
        status->store(1);
}

bool PixelControllerScheduler::IsNodeSetOrder() const
{
    return std::any_of(workOrder.levels.begin(), workOrder.levels.end(),
                       [](const Level& level) { return !level.nodeSetIndexes.empty(); });
}
