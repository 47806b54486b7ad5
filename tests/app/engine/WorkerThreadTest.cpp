// The worker on a thread of its own, as the scheduler runs it: its signals
// arrive queued on the test's thread, and a stop asked from there while a
// long blur runs ends the order at once: nothing is reported after the stop,
// and the order still ends with progress 100 and finished().
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include "app/engine/PixelControllerWorker.h"
#include "tests/app/engine/WorkerFixtures.h"

namespace {

using Vellora::ImagePtr;
using WorkOrder = PixelController::WorkOrder;

// A blur that tells the test it started and waits for it before blurring, so
// that the stop lands while it runs, without sleeping.
const QString GatedBlur = QStringLiteral("vellora.test.node.gatedblur");
QSemaphore started;
QSemaphore proceed;

void registerGatedBlur()
{
    VelloraTest::registerTestNodeTypes();
    PixelNodeEngine::Get()->RegisterNode(
        GatedBlur, "Test", "Gated Blur", 0, nullptr,
        [](const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus& status) {
            started.release();
            proceed.acquire();
            VelloraTest::TestTypesDetail::runBlur(p, s, status);
        },
        nullptr, nullptr);
}

} // namespace

TEST(WorkerThread, AStopFromAnotherThreadEndsTheOrderDuringALongBlur)
{
    registerGatedBlur();
    NodeNetwork::State state;
    VelloraTest::addCanvas(state, 1, 1200, 800);
    VelloraTest::addNode(state, 2, GatedBlur).inputs.insert("radius", 17);
    VelloraTest::addNode(state, 3, VelloraTest::TestTypes::Blur).inputs.insert("radius", 17);
    VelloraTest::addNode(state, 4, VelloraTest::TestTypes::Render);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    VelloraTest::connect(state, 1, 3, "image", "mask");
    VelloraTest::connect(state, 3, 4);
    VelloraTest::TestController controller;
    WorkOrder order;
    for (std::uint32_t index : {0u, 1u}) {
        order.levels.push_back(VelloraTest::makeLevel(index, state));
        PixelController::WorkOrder::Level& level = order.levels.back();
        controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(4), {1, 2, 3, 4}, {});
    }

    Vellora::ThreadedOperationStatus status{0};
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
    QObject::connect(worker, &PixelControllerWorker::finished, &receiver, [&loop]() { loop.quit(); },
                     Qt::QueuedConnection);
    thread.start();

    started.acquire();
    status.store(1);
    proceed.release();
    QTimer::singleShot(60000, &loop, [&loop]() { loop.exit(1); });
    ASSERT_EQ(loop.exec(), 0) << "the worker never finished";
    ASSERT_TRUE(thread.wait(60000));

    EXPECT_EQ(log.events, QStringList({"progress 0", "completed 0:1", "progress 12", "progress 100", "finished"}));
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
