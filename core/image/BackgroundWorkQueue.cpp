#include "core/image/BackgroundWorkQueue.h"

#include <QMetaType>
#include <QtConcurrent>

#include <algorithm>

namespace {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);

// Qt hands a job to a pool thread, and its result back, under Qt's own
// futex-based mutex, which ThreadSanitizer cannot see. The queues make both
// hand-overs known, so that a job's accesses are checked against the owner's
// thread and not reported for want of the link: a job's captured values are
// all stored before the last one is copied into Qt's task, and its result is
// made before the job returns.
char handOverLink;
struct HandOver {
    HandOver() = default;
    HandOver(const HandOver&) { __tsan_release(&handOverLink); }
    static void take() { __tsan_acquire(&handOverLink); }
    static void give() { __tsan_release(&handOverLink); }
};
#else
struct HandOver {
    static void take() {}
    static void give() {}
};
#endif

// Nothing may escape a pool thread: an exception would resurface from
// QFuture::result() inside the completion slot, in the middle of the event
// loop. A job that throws (or was queued without a function) gives an empty
// picture and is signalled like any other.
template <typename Result>
QFuture<Result> runGuarded(std::function<Result()> work)
{
    return QtConcurrent::run([work = std::move(work), handOver = HandOver()]() -> Result {
        HandOver::take();
        Result result;
        try {
            if (work)
                result = work();
        } catch (...) {
        }
        HandOver::give();
        return result;
    });
}

} // namespace

BackgroundWorkQueue::BackgroundWorkQueue(QObject* parent)
    : QObject(parent)
{
    // Receivers on other threads get the image through a queued connection.
    qRegisterMetaType<Vellora::Image>("Vellora::Image");
}

// A running job is neither waited for nor cancelled: its watcher, a child,
// lets go of it and its result is dropped on the pool thread without a signal.
BackgroundWorkQueue::~BackgroundWorkQueue() = default;

template <typename Work>
void BackgroundWorkQueue::enqueue(PriorityQueues<Work>& queues, Work work, int priority, bool clearSamePriority,
                                  bool clearLowerPriority)
{
    auto queue = std::find_if(queues.begin(), queues.end(),
                              [priority](const auto& entry) { return entry.first >= priority; });
    if (queue != queues.end() && queue->first == priority) {
        if (clearSamePriority)
            queue->second = std::queue<Work>();
    } else {
        // Queues stay sorted by priority and are kept once created.
        queue = queues.insert(queue, std::make_pair(priority, std::queue<Work>()));
    }
    queue->second.push(std::move(work));

    if (clearLowerPriority) {
        for (auto later = queue + 1; later != queues.end(); ++later)
            later->second = std::queue<Work>();
    }
}

void BackgroundWorkQueue::queueWork(std::function<QImage()> work, int priority, bool clearSamePriority,
                                    bool clearLowerPriority, const QVariant& userData)
{
    enqueue(qImageQueues, QImageWork{std::move(work), userData}, priority, clearSamePriority, clearLowerPriority);
    startNextJob();
}

void BackgroundWorkQueue::queueWork(std::function<Vellora::Image()> work, int priority, bool clearSamePriority,
                                    bool clearLowerPriority, const QVariant& userData)
{
    enqueue(imageQueues, ImageWork{std::move(work), userData}, priority, clearSamePriority, clearLowerPriority);
    startNextJob();
}

bool BackgroundWorkQueue::isWorking() const
{
    if (currentWatcher)
        return true;
    return std::any_of(qImageQueues.begin(), qImageQueues.end(),
                       [](const auto& entry) { return !entry.second.empty(); });
}

template <typename Result, typename Work>
bool BackgroundWorkQueue::startFirstWaiting(PriorityQueues<Work>& queues, FinishedSignal<Result> signal)
{
    for (auto& entry : queues) {
        if (entry.second.empty())
            continue;
        Work job = std::move(entry.second.front());
        entry.second.pop();
        currentPriority = entry.first;
        currentUserData = job.userData;
        auto* watcher = new QFutureWatcher<Result>(this);
        currentWatcher = watcher;
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, signal] { finished(watcher, signal); });
        watcher->setFuture(runGuarded(std::move(job.work)));
        return true;
    }
    return false;
}

void BackgroundWorkQueue::startNextJob()
{
    if (currentWatcher)
        return;

    // Every waiting QImage job goes before any Image job, whatever the priorities.
    if (!startFirstWaiting<QImage>(qImageQueues, &BackgroundWorkQueue::qImageFinished))
        startFirstWaiting<Vellora::Image>(imageQueues, &BackgroundWorkQueue::imageFinished);
}

template <typename Result>
void BackgroundWorkQueue::finished(QFutureWatcher<Result>* watcher, FinishedSignal<Result> signal)
{
    // Only the running job's report counts.
    if (watcher != currentWatcher || !watcher->future().isFinished())
        return;
    HandOver::take();

    const Result result = watcher->result();
    const int priority = currentPriority;
    const QVariant userData = currentUserData;
    // Releases the job's result once this report is over; the signal below
    // carries our own copy.
    watcher->disconnect(this);
    watcher->deleteLater();
    currentWatcher = nullptr;
    currentUserData.clear();

    Q_EMIT(this->*signal)(result, priority, userData);
    startNextJob();
}
