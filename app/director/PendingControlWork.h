#pragma once
// What the controls of freshly built nodes leave for Qt's event loop, run
// while many nodes are built in one go (a project opened, a large paste, the
// undo of a whole graph). Every widget posts events as it is made (polish and
// layout requests), and item views and combo boxes start short timers for
// their deferred layouts and size adjustments. Qt keeps both in lists of the
// GUI thread that it searches from the start whenever a widget posts, restarts
// a timer or goes away: left until the loop runs, they make every further
// node dearer, and the loop's first turn afterwards too, so the time grows
// with the square of the nodes. Settled node by node (timers) and batch by
// batch (posted events), the lists hold no more than one batch's worth.
//
// Running it delivers every event posted on the GUI thread so far, as the
// event loop would (queued signals among them); it fires the short timers
// of the batch's own objects only, and reads no input. The scene's views
// paint nothing until the build is over: each repaint would look at every
// item built so far.
#include <QPointer>

#include <vector>

class QGraphicsScene;
class QWidget;

namespace Vellora {
class Node;
}

class PendingControlWork {
public:
    // Each delivery of the posted events also runs the scene's own queued
    // work, which visits every top-level item; each event posted or removed
    // meanwhile searches the events pending. Batches grow with the square
    // root of the nodes built, from this many, to keep both small.
    static constexpr int SmallestBatch = 64;
    // Qt defers item-view layouts on 0 ms timers and combo-box size
    // adjustments on 20 ms ones; longer timers are left to the loop.
    static constexpr int ShortTimerMilliseconds = 20;

    // For nodes built into `scene`.
    explicit PendingControlWork(QGraphicsScene* scene);
    // The views paint again.
    ~PendingControlWork();
    PendingControlWork(const PendingControlWork&) = delete;
    PendingControlWork& operator=(const PendingControlWork&) = delete;

    // Fires the node's short timers and counts it into the batch; a full
    // batch has the posted events delivered. A build of fewer nodes than the
    // smallest batch leaves its posted events to the event loop.
    void add(Vellora::Node* node);

private:
    void deliver();
    // Those of the node's objects; whether any fired.
    static bool fireShortTimers(Vellora::Node* node);
    void suspendPainting();

    QGraphicsScene* m_scene;
    int m_nodes = 0;
    int m_nextDelivery = SmallestBatch;
    // The nodes built since the last delivery.
    std::vector<QPointer<Vellora::Node>> m_batch;
    // The views' drawing areas whose painting this build turned off.
    std::vector<QPointer<QWidget>> m_suspended;
};
