#pragma once
// What the controls of freshly built nodes leave for Qt's event loop, run
// while many nodes are built in one go (a project opened, a large paste, the
// undo of a whole graph). Every widget posts events as it is made (polish and
// layout requests), and item views and combo boxes start short timers for
// their deferred layouts and size adjustments. Qt keeps both in lists of the
// GUI thread that it searches from the start whenever a widget posts, restarts
// a timer or goes away: left until the loop runs, they make every further
// node dearer, and the loop's first turn afterwards too, so the time grows
// with the square of the nodes. Run once a batch of nodes is built, the lists
// hold no more than one batch's worth.
//
// Running it delivers every event posted on the GUI thread so far, as the
// event loop would (queued signals among them); it fires the short timers
// of the batch's own objects only, and reads no input.
#include <QPointer>

#include <vector>

class QGraphicsItem;
class QObject;

namespace Vellora {
class Node;
}

class PendingControlWork {
public:
    // Delivering posted events also runs the scene's own queued work, which
    // visits every item: once per batch keeps that linear in the nodes too.
    static constexpr int NodesPerBatch = 64;
    // Qt defers item-view layouts on 0 ms timers and combo-box size
    // adjustments on 20 ms ones; longer timers are left to the loop.
    static constexpr int ShortTimerMilliseconds = 20;

    // Counts the node into the batch; a full batch is run at once. A build
    // of fewer nodes than a batch is left to the event loop untouched.
    void add(Vellora::Node* node);

private:
    void run();
    static void collect(QGraphicsItem* item, std::vector<QPointer<QObject>>& objects);

    int m_nodes = 0;
    // Every object of the batch's nodes that may hold a timer.
    std::vector<QPointer<QObject>> m_objects;
};
