/*
 * Checks a queue that runs picture-making functions on pool threads one at a time and reports each
 * result by a Qt signal on its owner's thread. Jobs carry a small id that serves as user datum and
 * picture width, so a result paired with the wrong datum shows up as a mismatch. A job log shared
 * with the pool threads records what ran, while recorders and signal spies on the test's thread
 * record what was reported. The usual course is to hold the first job on a semaphore, queue the
 * rest, open the semaphore and run the event loop, because results arrive only while events are
 * processed.
 */
#include "core/image/BackgroundWorkQueue.h"
#include "tests/support/HangTimeout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {


// The argument lists are spelled out so that connections and spies name exactly one signal, and a
// changed signature fails to compile.
const auto QImageSignal = qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished);
const auto ImageSignal =
    qOverload<const Vellora::Image&, int, const QVariant&>(&BackgroundWorkQueue::imageFinished);

enum class Kind { QImageJob, ImageJob };

// What the jobs did on the pool threads.
struct JobLog {
    // Guards executed only; the two counters are atomic and are read without it.
    QMutex mutex;
    std::vector<int> executed;
    std::atomic<int> inFlight{0};
    std::atomic<int> maxInFlight{0};

    // Called first in a job. It raises the high-water mark without a lock: if the mark is 1 and
    // this call makes the count 2, the exchange stores 2. A failed exchange reloads seen, so the
    // loop ends once another thread has stored an equal or larger mark.
    void enter(int id)
    {
        const int now = ++inFlight;
        int seen = maxInFlight.load();
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        QMutexLocker lock(&mutex);
        executed.push_back(id);
    }
    void leave() { --inFlight; }
    // Returns a copy made under the lock, so the caller can compare it while jobs may still be
    // appending.
    std::vector<int> executedIds()
    {
        QMutexLocker lock(&mutex);
        return executed;
    }
};

// Jobs make a picture `id` pixels wide, so a result can be matched with its user datum.
// A job given a gate blocks on it, holding the queue while the test queues more.
std::function<QImage()> QImageJobFor(std::shared_ptr<JobLog> log, int id, std::shared_ptr<QSemaphore> gate = {})
{
    // The log and gate are captured as shared pointers by value, so a job that is still running
    // after its queue is gone keeps both alive.
    return [log, id, gate] {
        log->enter(id);
        if (gate)
            gate->acquire();
        // The time spent blocked on the gate counts as in flight, so a second job started
        // meanwhile would push the maximum to 2.
        log->leave();
        // The pixels stay uninitialized because only the width is looked at. Ids must be above 0,
        // since a QImage of width 0 is null and would look like a failed job.
        return QImage(id, 1, QImage::Format_ARGB32);
    };
}

// The counterpart for the other result type; its std::function return type is what selects the
// matching queueWork overload.
std::function<Vellora::Image()> ImageJobFor(std::shared_ptr<JobLog> log, int id,
                                            std::shared_ptr<QSemaphore> gate = {})
{
    return [log, id, gate] {
        log->enter(id);
        if (gate)
            gate->acquire();
        log->leave();
        return Vellora::Image(id, 1);
    };
}

// The Image argument as QSignalSpy recorded it.
const Vellora::Image* ImageArgument(const QVariant& value)
{
    // Null means the argument was not recorded under this type name, so callers check the pointer
    // before using it.
    if (value.userType() != QMetaType::type("Vellora::Image"))
        return nullptr;
    // Points into the variant's own storage, so it is valid only as long as the spy keeps that
    // recorded argument.
    return static_cast<const Vellora::Image*>(value.constData());
}

// Delivers what is already posted (watcher notifications included) without waiting for anything new.
void FlushPostedEvents()
{
    // Handling one event may post another, for example a notification that leads to a further
    // signal, so a single pass could stop too early.
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct Event {
    Kind kind;
    int id;
    int priority;
    int width;
    // Whether the signal was emitted on the thread the queue belongs to, and not on the pool
    // thread that ran the job.
    bool onOwnerThread;
};

// Both signals in the order they arrive.
struct Recorder {
    std::vector<Event> events;

    // The lambdas keep a pointer to this object, so it must stay where it is and the queue must
    // not signal after it is gone. Tests declare it after the queue and let the expected signals
    // arrive before the scope ends.
    explicit Recorder(BackgroundWorkQueue& queue)
    {
        QObject::connect(&queue, QImageSignal, [this, &queue](const QImage& image, int priority, const QVariant& data) {
            // Connected without a receiver object, so the lambda runs directly on the emitting
            // thread; that is what makes the thread comparison meaningful.
            events.push_back({Kind::QImageJob, data.toInt(), priority, image.width(),
                              QThread::currentThread() == queue.thread()});
        });
        QObject::connect(&queue, ImageSignal,
                         [this, &queue](const Vellora::Image& image, int priority, const QVariant& data) {
                             events.push_back({Kind::ImageJob, data.toInt(), priority, int(image.width),
                                               QThread::currentThread() == queue.thread()});
                         });
    }
};

struct Job {
    Kind kind;
    int id;
    int priority;
    // The two flags act when the job is queued, on jobs already waiting; jobs queued later are not
    // affected.
    bool clearSamePriority;
    bool clearLowerPriority;
};

// Short names keep the case tables below readable.
constexpr Kind Q = Kind::QImageJob;
constexpr Kind I = Kind::ImageJob;

struct OrderCase {
    const char* name;
    // The first job runs at once and holds the queue until all the others are queued.
    std::vector<Job> jobs;
    // Ids in the order their signals arrive; the jobs missing here were dropped.
    std::vector<int> expected;
};

} // namespace

TEST(BackgroundWorkQueue, RunsAndDropsJobsInOrder)
{
    // A lower number is more urgent, so "lower priority" means larger numbers. In the last case
    // job 1 runs while job 2 waits at 3; job 3 arrives at 1 with clearLowerPriority and drops job
    // 2; jobs 4 and 5 then wait at 3 and 2. After job 1 the order is 3, 5, 4.
    const OrderCase cases[] = {
        {"same priority runs in queueing order",
         {{Q, 1, 0, false, false}, {Q, 2, 0, false, false}, {Q, 3, 0, false, false}},
         {1, 2, 3}},
        {"more urgent waiting job runs next",
         {{Q, 1, 5, false, false}, {Q, 2, 5, false, false}, {Q, 3, 2, false, false}},
         {1, 3, 2}},
        {"queues stay sorted, negative numbers included",
         {{Q, 1, 0, false, false},
          {Q, 2, 3, false, false},
          {Q, 3, 1, false, false},
          {Q, 4, -2, false, false},
          {Q, 5, 2, false, false}},
         {1, 4, 3, 5, 2}},
        {"waiting QImage jobs go before Image jobs whatever the priorities; the running one is not interrupted",
         {{I, 1, 0, false, false}, {I, 2, -5, false, false}, {Q, 3, 9, false, false}, {Q, 4, 10, false, false}},
         {1, 3, 4, 2}},
        {"clearSamePriority drops the waiting jobs of its priority and kind only",
         {{Q, 1, 0, false, false},
          {Q, 2, 0, false, false},
          {I, 3, 0, false, false},
          {Q, 4, 1, false, false},
          {Q, 5, 0, true, false}},
         {1, 5, 4, 3}},
        {"clearLowerPriority at 1 empties 2 and above, keeps 0 and the other kind",
         {{Q, 1, 0, false, false},
          {Q, 2, 0, false, false},
          {Q, 3, 2, false, false},
          {Q, 4, 3, false, false},
          {I, 5, 7, false, false},
          {Q, 6, 1, false, true}},
         {1, 2, 6, 5}},
        {"clearLowerPriority keeps the waiting jobs of its own priority",
         {{Q, 1, 0, false, false}, {Q, 2, 1, false, false}, {Q, 3, 2, false, false}, {Q, 4, 1, false, true}},
         {1, 2, 4}},
        {"both flags drop everything waiting at and after the priority",
         {{Q, 1, 0, false, false}, {Q, 2, 0, false, false}, {Q, 3, 4, false, false}, {Q, 4, 0, true, true}},
         {1, 4}},
        {"Image jobs with both flags touch only the Image queues",
         {{Q, 1, 0, false, false},
          {I, 2, 0, false, false},
          {I, 3, 1, false, false},
          {Q, 4, 1, false, false},
          {I, 5, 0, true, true}},
         {1, 4, 5}},
        {"a new queue inserted in the middle clears the ones after it; emptied queues take new jobs",
         {{Q, 1, 0, false, false},
          {Q, 2, 3, false, false},
          {Q, 3, 1, false, true},
          {Q, 4, 3, false, false},
          {Q, 5, 2, false, false}},
         {1, 3, 5, 4}},
    };

    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundWorkQueue queue(nullptr);
        Recorder recorder(queue);
        auto log = std::make_shared<JobLog>();
        // Starts with no permits, so the job that acquires it blocks until release is called.
        auto gate = std::make_shared<QSemaphore>();

        for (std::size_t i = 0; i < c.jobs.size(); ++i) {
            const Job& job = c.jobs[i];
            // Only the first job is gated; the others have to compete as waiting jobs, which is
            // what the case describes.
            auto jobGate = i == 0 ? gate : nullptr;
            if (job.kind == Q)
                queue.queueWork(QImageJobFor(log, job.id, jobGate), job.priority, job.clearSamePriority,
                                job.clearLowerPriority, QVariant(job.id));
            else
                queue.queueWork(ImageJobFor(log, job.id, jobGate), job.priority, job.clearSamePriority,
                                job.clearLowerPriority, QVariant(job.id));
        }
        gate->release();

        // Waiting for at least the expected number lets surplus signals through to the comparison
        // below instead of missing the condition.
        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.events.size() >= c.expected.size(); },
                                    VelloraTest::HangTimeoutMs));
        // Gives a job that should have been dropped, or a second report of the same job, the
        // chance to arrive before the lists are compared.
        FlushPostedEvents();
        EXPECT_FALSE(queue.isWorking());

        std::vector<int> arrived;
        for (const Event& event : recorder.events) {
            arrived.push_back(event.id);
            // Looks the job up by id, since arrival order differs from table order; the assertion
            // must come before the iterator is dereferenced.
            const auto job = std::find_if(c.jobs.begin(), c.jobs.end(), [&](const Job& j) { return j.id == event.id; });
            ASSERT_NE(job, c.jobs.end());
            EXPECT_EQ(event.kind, job->kind) << "job " << event.id;
            EXPECT_EQ(event.priority, job->priority) << "job " << event.id;
            EXPECT_EQ(event.width, event.id) << "result and user datum of different jobs";
            EXPECT_TRUE(event.onOwnerThread) << "job " << event.id;
        }
        EXPECT_EQ(arrived, c.expected);
        // The log is written on the pool threads, so it also reveals a dropped job that ran but
        // was never signalled.
        EXPECT_EQ(log->executedIds(), c.expected) << "a dropped job ran, or jobs ran in another order";
        EXPECT_EQ(log->maxInFlight.load(), 1) << "more than one job ran at a time";
    }
}

// Samples isWorking inside the receivers as well as between calls, because the value during a
// signal depends on what is still outstanding.
TEST(BackgroundWorkQueue, IsWorkingFollowsQImageJobsOnly)
{
    BackgroundWorkQueue queue(nullptr);
    EXPECT_FALSE(queue.isWorking());

    std::vector<std::pair<int, bool>> workingDuringSignal;
    QObject::connect(&queue, QImageSignal, [&](const QImage&, int, const QVariant& data) {
        workingDuringSignal.emplace_back(data.toInt(), queue.isWorking());
    });
    QObject::connect(&queue, ImageSignal, [&](const Vellora::Image&, int, const QVariant& data) {
        workingDuringSignal.emplace_back(data.toInt(), queue.isWorking());
    });
    QSignalSpy imageSpy(&queue, ImageSignal);

    auto log = std::make_shared<JobLog>();
    auto gate = std::make_shared<QSemaphore>();
    queue.queueWork(QImageJobFor(log, 1, gate), 0, false, false, QVariant(1));
    EXPECT_TRUE(queue.isWorking());
    // Priority -1 does not bring this job forward: QImage jobs go first, so it is signalled last,
    // after job 3.
    queue.queueWork(ImageJobFor(log, 2), -1, false, false, QVariant(2));
    queue.queueWork(QImageJobFor(log, 3), 0, false, false, QVariant(3));
    EXPECT_TRUE(queue.isWorking());
    gate->release();

    // The Image signal is the last of the three, so one wait covers them all. The spy was
    // connected after the recording lambda, so job 2's entry is already stored when the wait ends.
    ASSERT_TRUE(imageSpy.wait(VelloraTest::HangTimeoutMs));
    FlushPostedEvents();
    EXPECT_FALSE(queue.isWorking());

    // Job 3's signal: the queue is no longer busy, and the Image job that only waits does not count.
    const std::vector<std::pair<int, bool>> expected = {{1, true}, {3, false}, {2, false}};
    EXPECT_EQ(workingDuringSignal, expected);
}

TEST(BackgroundWorkQueue, WorkQueuedBySignalReceiverIsConsideredAtOnce)
{
    auto log = std::make_shared<JobLog>();

    // A more urgent job queued from the receiver overtakes the one already waiting.
    {
        BackgroundWorkQueue queue(nullptr);
        Recorder recorder(queue);
        // Connected after the recorder, so job 1 is recorded before job 3 is queued. The check for
        // id 1 keeps the signals of jobs 2 and 3 from queueing job 3 again.
        QObject::connect(&queue, QImageSignal, [&](const QImage&, int, const QVariant& data) {
            if (data.toInt() == 1)
                queue.queueWork(QImageJobFor(log, 3), -1, false, false, QVariant(3));
        });
        auto gate = std::make_shared<QSemaphore>();
        queue.queueWork(QImageJobFor(log, 1, gate), 0, false, false, QVariant(1));
        queue.queueWork(QImageJobFor(log, 2), 0, false, false, QVariant(2));
        gate->release();

        ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.events.size() >= 3; }, VelloraTest::HangTimeoutMs));
        std::vector<int> arrived;
        for (const Event& event : recorder.events)
            arrived.push_back(event.id);
        EXPECT_EQ(arrived, (std::vector<int>{1, 3, 2}));
    }

    // An Image job queued from the receiver is already running when queueWork returns
    // (a merely waiting Image job would leave isWorking false).
    {
        BackgroundWorkQueue queue(nullptr);
        QSignalSpy imageSpy(&queue, ImageSignal);
        bool startedInReceiver = false;
        QObject::connect(&queue, QImageSignal, [&](const QImage&, int, const QVariant&) {
            queue.queueWork(ImageJobFor(log, 5), 0, false, false, QVariant(5));
            // Must be read right after queueWork, still inside the receiver; later the job could
            // have finished and the value would prove nothing.
            startedInReceiver = queue.isWorking();
        });
        queue.queueWork(QImageJobFor(log, 4), 0, false, false, QVariant(4));
        ASSERT_TRUE(imageSpy.wait(VelloraTest::HangTimeoutMs));
        EXPECT_TRUE(startedInReceiver);
    }
}

TEST(BackgroundWorkQueue, EachJobIsSignalledExactlyOnce)
{
    // Every job is watched by a watcher of its own, released once the job
    // is reported; none may report twice, disturb the next job or stay behind.
    BackgroundWorkQueue queue(nullptr);
    QSignalSpy qImageSpy(&queue, QImageSignal);
    QSignalSpy imageSpy(&queue, ImageSignal);
    auto log = std::make_shared<JobLog>();

    queue.queueWork(QImageJobFor(log, 1), 0, false, false, QVariant(1));
    ASSERT_TRUE(qImageSpy.wait(VelloraTest::HangTimeoutMs));
    FlushPostedEvents();
    EXPECT_EQ(qImageSpy.count(), 1);
    EXPECT_FALSE(queue.isWorking());

    queue.queueWork(ImageJobFor(log, 2), 0, false, false, QVariant(2));
    ASSERT_TRUE(imageSpy.wait(VelloraTest::HangTimeoutMs));
    FlushPostedEvents();
    EXPECT_EQ(imageSpy.count(), 1);
    EXPECT_EQ(qImageSpy.count(), 1);

    auto gate = std::make_shared<QSemaphore>();
    queue.queueWork(QImageJobFor(log, 3, gate), 0, false, false, QVariant(3));
    // Gives a premature signal the chance to show while the gate still holds the job.
    FlushPostedEvents();
    EXPECT_EQ(qImageSpy.count(), 1) << "signalled before the job finished";
    EXPECT_TRUE(queue.isWorking());
    gate->release();
    // QSignalSpy::wait succeeds only on a signal emitted during the call, so job 1's earlier entry
    // cannot satisfy it.
    ASSERT_TRUE(qImageSpy.wait(VelloraTest::HangTimeoutMs));
    FlushPostedEvents();
    ASSERT_EQ(qImageSpy.count(), 2);
    EXPECT_EQ(qImageSpy.at(1).at(0).value<QImage>().width(), 3);
    EXPECT_EQ(qImageSpy.at(1).at(2).toInt(), 3);
    EXPECT_EQ(imageSpy.count(), 1);
    EXPECT_EQ(log->executedIds(), (std::vector<int>{1, 2, 3}));
    // Ordinary event processing outside a running event loop can leave deferred deletions pending,
    // so they are requested by type before the children are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(queue.findChildren<QFutureWatcherBase*>().isEmpty()) << "a finished job's watcher stayed";
}

// A throwing function and an empty one are treated alike: the receiver gets an empty picture with
// the job's own priority and datum, and the next job still runs.
TEST(BackgroundWorkQueue, FailingJobGivesEmptyResultAndQueueGoesOn)
{
    struct Case {
        const char* name;
        Kind kind;
        // Only the function matching kind is used; the other one stays empty.
        std::function<QImage()> qImageWork;
        std::function<Vellora::Image()> imageWork;
    };
    const Case cases[] = {
        {"QImage job throws", Q, []() -> QImage { throw std::runtime_error("job failed"); }, nullptr},
        {"QImage job without function", Q, nullptr, nullptr},
        {"Image job throws", I, nullptr, []() -> Vellora::Image { throw std::bad_alloc(); }},
        {"Image job without function", I, nullptr, nullptr},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BackgroundWorkQueue queue(nullptr);
        QSignalSpy qImageSpy(&queue, QImageSignal);
        QSignalSpy imageSpy(&queue, ImageSignal);
        auto log = std::make_shared<JobLog>();

        if (c.kind == Q) {
            queue.queueWork(c.qImageWork, 4, false, false, QVariant(QStringLiteral("failed")));
            // Same priority and no clearing flags, so the failed job is reported at index 0 and
            // this one at index 1.
            queue.queueWork(QImageJobFor(log, 2), 4, false, false, QVariant(2));
            ASSERT_TRUE(QTest::qWaitFor([&] { return qImageSpy.count() >= 2; }, VelloraTest::HangTimeoutMs));
            EXPECT_TRUE(qImageSpy.at(0).at(0).value<QImage>().isNull());
            EXPECT_EQ(qImageSpy.at(0).at(1).toInt(), 4);
            EXPECT_EQ(qImageSpy.at(0).at(2).toString(), QStringLiteral("failed"));
            EXPECT_EQ(qImageSpy.at(1).at(0).value<QImage>().width(), 2);
        } else {
            queue.queueWork(c.imageWork, 4, false, false, QVariant(QStringLiteral("failed")));
            queue.queueWork(ImageJobFor(log, 2), 4, false, false, QVariant(2));
            ASSERT_TRUE(QTest::qWaitFor([&] { return imageSpy.count() >= 2; }, VelloraTest::HangTimeoutMs));
            const Vellora::Image* failed = ImageArgument(imageSpy.at(0).at(0));
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(failed->width, 0u);
            EXPECT_EQ(failed->data, nullptr);
            EXPECT_EQ(imageSpy.at(0).at(1).toInt(), 4);
            EXPECT_EQ(imageSpy.at(0).at(2).toString(), QStringLiteral("failed"));
            const Vellora::Image* next = ImageArgument(imageSpy.at(1).at(0));
            ASSERT_NE(next, nullptr);
            EXPECT_EQ(next->width, 2u);
        }
        FlushPostedEvents();
        // With two signals of the tested kind already seen, a total of 2 also shows that the other
        // kind sent none.
        EXPECT_EQ(qImageSpy.count() + imageSpy.count(), 2);
        EXPECT_FALSE(queue.isWorking());
    }
}

TEST(BackgroundWorkQueue, DestroyingDropsWaitingJobsAndSilencesTheRunningOne)
{
    auto log = std::make_shared<JobLog>();
    auto gate = std::make_shared<QSemaphore>();
    int signalsSeen = 0;

    auto queue = std::make_unique<BackgroundWorkQueue>(nullptr);
    QObject::connect(queue.get(), QImageSignal, [&](const QImage&, int, const QVariant&) { ++signalsSeen; });
    QObject::connect(queue.get(), ImageSignal, [&](const Vellora::Image&, int, const QVariant&) { ++signalsSeen; });
    queue->queueWork(QImageJobFor(log, 1, gate), 0, false, false, QVariant(1));
    queue->queueWork(QImageJobFor(log, 2), 0, false, false, QVariant(2));
    queue->queueWork(ImageJobFor(log, 3), 0, false, false, QVariant(3));
    // The gate is still shut here, so the destructor has to return without waiting for job 1;
    // otherwise the test would hang.
    queue.reset();

    gate->release();
    // Once the pool is idle the log is final; the flush that follows would deliver any
    // notification the finished job left behind.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(VelloraTest::HangTimeoutMs));
    FlushPostedEvents();

    EXPECT_EQ(log->executedIds(), (std::vector<int>{1}));
    EXPECT_EQ(signalsSeen, 0);
}

TEST(BackgroundWorkQueue, ImageResultReachesReceiverOnAnotherThread)
{
    BackgroundWorkQueue queue(nullptr);
    // The lookup compares the normalized signature text, so the argument type must be declared
    // with its namespace. It comes before the thread starts, so a failure here leaves no thread
    // running.
    ASSERT_GE(queue.metaObject()->indexOfSignal("imageFinished(Vellora::Image,int,QVariant)"), 0);

    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    thread.start();

    std::atomic<int> width{0};
    std::atomic<bool> onReceiverThread{false};
    // The queued connection posts the call to the receiver's thread, which requires Qt to copy the
    // picture into the event through its metatype.
    QObject::connect(
        &queue, ImageSignal, &receiver,
        [&](const Vellora::Image& image, int, const QVariant&) {
            // Stored before width, because the test polls width and reads this flag once width is
            // no longer 0.
            onReceiverThread = QThread::currentThread() == &thread;
            width = int(image.width);
        },
        Qt::QueuedConnection);

    auto log = std::make_shared<JobLog>();
    queue.queueWork(ImageJobFor(log, 7), 0, false, false, QVariant(7));
    const bool delivered = QTest::qWaitFor([&] { return width.load() != 0; }, VelloraTest::HangTimeoutMs);
    // The thread is stopped before any assertion can return, since destroying a running QThread
    // aborts the program; it also lets the receiver be destroyed from this thread.
    thread.quit();
    thread.wait();

    ASSERT_TRUE(delivered);
    EXPECT_EQ(width.load(), 7);
    EXPECT_TRUE(onReceiverThread.load());
}
