#pragma once
// Runs picture-producing jobs away from the GUI thread, one at a time per
// queue, and hands each result back on the queue's own thread together with
// the job's priority and the caller's user datum. Stale jobs are dropped before
// they start (the clearing flags of queueWork); a running job always finishes.
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QVariant>

#include <boost/noncopyable.hpp>

#include <functional>
#include <queue>
#include <utility>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/Image.h"

class VELLORA_EXPORT BackgroundWorkQueue : public QObject, private boost::noncopyable {
    Q_OBJECT

public:
    struct QImageWork {
        std::function<QImage()> work;
        QVariant userData;
    };
    struct ImageWork {
        std::function<Vellora::Image()> work;
        QVariant userData;
    };

    explicit BackgroundWorkQueue(QObject* parent = nullptr);
    ~BackgroundWorkQueue() override;

    // A smaller priority number is more urgent. clearSamePriority drops the
    // jobs still waiting at this priority, clearLowerPriority those waiting at
    // every larger number; neither touches the job that is already running.
    // Only call from the thread the queue lives in.
    void queueWork(std::function<QImage()> work, int priority, bool clearSamePriority, bool clearLowerPriority,
                   const QVariant& userData);
    void queueWork(std::function<Vellora::Image()> work, int priority, bool clearSamePriority,
                   bool clearLowerPriority, const QVariant& userData);

    // True while a job runs or a QImage job waits; waiting Image jobs do not count.
    bool isWorking() const;

Q_SIGNALS:
    void qImageFinished(const QImage& image, int priority, const QVariant& userData);
    void imageFinished(const Vellora::Image& image, int priority, const QVariant& userData);

private:
    template <typename Result>
    using FinishedSignal = void (BackgroundWorkQueue::*)(const Result&, int, const QVariant&);
    template <typename Work>
    using PriorityQueues = std::vector<std::pair<int, std::queue<Work>>>;

    template <typename Work>
    static void enqueue(PriorityQueues<Work>& queues, Work work, int priority, bool clearSamePriority,
                        bool clearLowerPriority);
    // Starts the most urgent job of `queues` under a watcher of its own; false
    // when none waits.
    template <typename Result, typename Work>
    bool startFirstWaiting(PriorityQueues<Work>& queues, FinishedSignal<Result> signal);
    // Hands the result of the job `watcher` ran to `signal` and starts the next job.
    template <typename Result>
    void finished(QFutureWatcher<Result>* watcher, FinishedSignal<Result> signal);
    void startNextJob();

    PriorityQueues<QImageWork> qImageQueues;
    PriorityQueues<ImageWork> imageQueues;
    // The running job's watcher, a child of the queue, null while idle. A
    // watcher serves one job: setting a used watcher to another future makes
    // Qt search the thread's whole posted-event queue for the old one's
    // notifications, a cost that grows with everything else the window has posted.
    QFutureWatcherBase* currentWatcher = nullptr;
    int currentPriority = 0;
    QVariant currentUserData;
};
