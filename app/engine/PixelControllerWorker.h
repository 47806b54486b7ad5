#pragma once
// Runs one work order: level by level and task by task it feeds each node the
// values of the tasks it depends on, runs it through PixelNodeEngine::RunNode,
// records which output regions changed and how long the run took, hands
// full-resolution results rescaled to the tasks of other levels that need
// them, and reports finished tasks, nodes nobody in the order still needs and
// its progress by signals. The order's status word is polled before each task
// and right after each run; a stop leaves the remaining tasks carrying the
// regions their producers changed, and the order still ends with progress 100
// and finished().
//
// The second entry point, processForGeometry, computes output sizes and input
// transforms without rendering a pixel.
//
// A worker serves one order, run once on whatever thread calls process (the
// scheduler's worker thread, a batch thread, or synchronously). It is the
// only writer of the order while it runs. The level, task and node pointers in
// its signals point into the order and stay valid until the order is consumed.
#include <QObject>

#include <cstdint>

#include "app/engine/PixelController.h"
#include "core/plugin/RunInterface.h"

class TransformGraph;

class PixelControllerWorker : public QObject {
    Q_OBJECT

public:
    enum CacheMode : std::uint32_t {
        // Every task keeps its inputs and outputs, for the owner to cache (the editor).
        KeepResults = 0,
        // Results are handed forward within the level and then emptied, so
        // intermediate images go as soon as possible; a task nothing in the
        // order consumes keeps its values (one-shot renders, print preview, batch).
        ReleaseResults = 1,
    };

    // `status` may be null for an order that cannot be stopped. Neither is owned.
    PixelControllerWorker(PixelController::WorkOrder* order, Vellora::ThreadedOperationStatus* status);

    // Before process().
    void setCacheMode(const CacheMode& mode);

    // Registers the argument types of the signals by the names their
    // declarations use, so that queued connections carry them. The
    // constructor calls it; an owner may call it before it connects anything.
    static void registerSignalTypes();

Q_SIGNALS:
    // A task that ran to its end, with the regions of its outputs it changed.
    void nodeCompleted(unsigned int level, PixelController::WorkOrder::Task* task,
                       const Vellora::FieldUpdateRectMap& outputUpdateRects);
    // No task of the order still to run needs the node's results.
    void nodeNoLongerNeeded(unsigned int level, Vellora::NodeData* node);
    // 0 at the start, after each finished task, 100 at the end.
    void progress(int amount);
    // Once, at the end of either entry point.
    void finished();

public Q_SLOTS:
    void process();
    // Only the first level: image fields carry Vellora::ImageInfo sizes; nodes
    // of NODE_MODIFY_GEOMETRY types compute theirs, every other node passes its
    // "image" input through. Connections and transforms go into the graph when
    // one is given. Reads no status word, runs nothing, reports no progress.
    void processForGeometry(TransformGraph* transformGraph);

private:
    PixelController::WorkOrder* order = nullptr;
    CacheMode cacheMode = KeepResults;
    Vellora::RunStatus status;
};
