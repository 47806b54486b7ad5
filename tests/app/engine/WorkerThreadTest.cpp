// The worker on a thread of its own. A stop asked from the test's thread while
// a long blur runs ends the order at once: nothing is reported after the stop,
// and the order still ends with progress 100 and finished(). Once run as batch
// processing runs it (process() called on the thread, signals direct), once as
// the scheduler does (the worker moved to a QThread, signals queued to the
// owner's thread).
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "app/engine/PixelControllerWorker.h"
#include "tests/app/engine/WorkerFixtures.h"
#include "tests/support/HangTimeout.h"

namespace {

using WorkOrder = PixelController::WorkOrder;

// A one-shot signal between two threads.
class Gate {
public:
    void open()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            opened = true;
        }
        condition.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [this] { return opened; });
    }

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool opened = false;
};

// A blur that tells the test it started and waits for it before blurring, so
// that the stop lands while it runs, without sleeping.
const QString GatedBlur = QStringLiteral("vellora.test.node.gatedblur");
Gate started;
Gate proceed;

// canvas (1) -> gated blur (2) -> blur (3) <- canvas; blur -> render (4), at
// two levels, every node with a task.
class WorkerThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::registerTestNodeTypes();
        PixelNodeEngine::Get()->RegisterNode(
            GatedBlur, "Test", "Gated Blur", 0, nullptr,
            [](const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus& status) {
                started.open();
                proceed.wait();
                VelloraTest::TestTypesDetail::runBlur(p, s, status);
            },
            nullptr, nullptr);

        VelloraTest::addCanvas(state, 1, 1200, 800);
        VelloraTest::addNode(state, 2, GatedBlur).inputs.insert("radius", 17);
        VelloraTest::addNode(state, 3, VelloraTest::TestTypes::Blur).inputs.insert("radius", 17);
        VelloraTest::addNode(state, 4, VelloraTest::TestTypes::Render);
        VelloraTest::connect(state, 1, 2);
        VelloraTest::connect(state, 2, 3);
        VelloraTest::connect(state, 1, 3, "image", "mask");
        VelloraTest::connect(state, 3, 4);
        for (std::uint32_t index : {0u, 1u}) {
            order.levels.push_back(VelloraTest::makeLevel(index, state));
            PixelController::WorkOrder::Level& level = order.levels.back();
            controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(4), {1, 2, 3, 4}, {});
        }
    }

    // The stop, once the gated blur runs.
    void stopDuringTheGatedBlur()
    {
        started.wait();
        status.store(1);
        proceed.open();
    }

    void expectStoppedAfterTheCanvas(const QStringList& events)
    {
        EXPECT_EQ(events, QStringList({"progress 0", "completed 0:1", "progress 12", "progress 100", "finished"}));
        const PixelController::WorkOrder::Level& zero = order.levels[0];
        EXPECT_EQ(zero.completedTasks, 1u);
        EXPECT_EQ(order.levels[1].completedTasks, 0u);
        for (std::size_t position = 1; position < zero.tasks.size(); ++position)
            EXPECT_EQ(zero.tasks[position].runTime, std::numeric_limits<long long>::max());
        // What the canvas changed is still owed to the tasks it feeds.
        EXPECT_EQ(zero.tasks[1].inputUpdateRects.value("image"), Vellora::Rect(0, 0, 1200, 800));
        EXPECT_EQ(zero.tasks[2].inputUpdateRects.value("mask"), Vellora::Rect(0, 0, 1200, 800));

        controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
        EXPECT_EQ(controller.cache().QueryNodeDirtyRegions(0, 3).value("mask"), Vellora::Rect(0, 0, 1200, 800));
    }

    NodeNetwork::State state;
    VelloraTest::TestController controller;
    WorkOrder order;
    Vellora::ThreadedOperationStatus status{0};
};

} // namespace

TEST_F(WorkerThread, AStopFromAnotherThreadEndsTheOrderDuringALongBlur)
{
    PixelControllerWorker worker(&order, &status);
    VelloraTest::WorkerLog log;
    log.attach(worker, Qt::DirectConnection);
    std::thread thread([&worker] { worker.process(); });
    stopDuringTheGatedBlur();
    thread.join();
    expectStoppedAfterTheCanvas(log.events);
}

// Qt's own mutexes, which hand queued signals and the thread's end from one
// thread to the other, are invisible to ThreadSanitizer: the run above covers
// the worker's side of the stop there.
#if !defined(__SANITIZE_THREAD__)
TEST_F(WorkerThread, SignalsArriveQueuedOnTheOwnersThread)
{
    QObject receiver;
    VelloraTest::WorkerLog log;
    QEventLoop loop;
    QThread thread;
    auto* worker = new PixelControllerWorker(&order, &status);
    worker->moveToThread(&thread);
    log.attach(*worker, Qt::QueuedConnection, &receiver);
    QObject::connect(&thread, &QThread::started, worker, &PixelControllerWorker::process);
    QObject::connect(worker, &PixelControllerWorker::finished, &thread, &QThread::quit);
    QObject::connect(worker, &PixelControllerWorker::finished, worker, &QObject::deleteLater);
    QObject::connect(
        worker, &PixelControllerWorker::finished, &receiver, [&loop]() { loop.quit(); }, Qt::QueuedConnection);
    thread.start();

    stopDuringTheGatedBlur();
    QTimer::singleShot(VelloraTest::HangTimeoutMs, &loop, [&loop]() { loop.exit(1); });
    ASSERT_EQ(loop.exec(), 0) << "the worker never finished";
    ASSERT_TRUE(thread.wait(VelloraTest::HangTimeoutMs));
    expectStoppedAfterTheCanvas(log.events);
}
#endif
