#pragma once
// What the tests of the render scheduler share:
// - a gate node type whose runs are held until the test lets them pass (or
//   the order is stopped), so that "while an order runs" is a fixed point in
//   a test rather than a matter of timing;
// - a probe node type that leaves the interpolation and width it was run with
//   on its outputs;
// - a scheduler whose pending requests, running thread and status word a
//   test may look at, and a wait until it is idle;
// - a log of the scheduler's signals;
// - the cache's memory limit set as the preferences set it.
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <cstdint>
#include <vector>

#include "app/engine/PixelControllerScheduler.h"
#include "tests/app/engine/WorkerFixtures.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/SampleNode.h"

namespace VelloraTest {

namespace TestTypes {
const QString Gate = QStringLiteral("vellora.test.node.gate");
const QString Probe = QStringLiteral("vellora.test.node.probe");
} // namespace TestTypes

// Holds every run of the gate type while closed. A held run announces itself
// (waitEntered) and ends when the test lets one run pass, opens the gate, or
// the order's status word asks it to stop.
class Gate {
public:
    static Gate& get()
    {
        static Gate gate;
        return gate;
    }

    void open() { opened = true; }
    void close()
    {
        opened = false;
        while (permits.tryAcquire()) {
        }
    }
    void passOne() { permits.release(); }
    // Until a run is held (or the timeout, in ms, passes). On the GUI thread
    // its event loop runs meanwhile: the run may wait for a queued call.
    bool waitEntered(int timeout = HangTimeoutMs)
    {
        return WaitServingEvents([this, timeout] { return entered.tryAcquire(1, timeout); });
    }
    // Held runs that ended because their order was stopped.
    int cancelledRuns() const { return cancelled.load(); }

    // While set, a held run only notes a stop (on stopSeen) and still waits
    // to be let through: a run that takes as long as it takes.
    std::atomic<bool> ignoreStops{false};
    QSemaphore stopSeen;
    // Runs of the gate type that have returned.
    std::atomic<int> runsEnded{0};

    void hold(const Vellora::RunStatus& status)
    {
        if (opened)
            return;
        entered.release();
        bool noted = false;
        // The status word is read before the gate, so that a stop followed
        // by an opening counts as a stop.
        while (!permits.tryAcquire(1, 2)) {
            if (status.status && status.status->load() == 1) {
                if (!ignoreStops) {
                    ++cancelled;
                    return;
                }
                if (!noted) {
                    stopSeen.release();
                    noted = true;
                }
            }
            if (opened)
                return;
        }
    }

private:
    std::atomic<bool> opened{false};
    QSemaphore entered;
    QSemaphore permits;
    std::atomic<int> cancelled{0};
};

// The test types, the built-in ones, the gate (passes its image on; a sample
// node stands for it in a live graph) and the probe (passes its image on, and
// leaves "filter" and "width" outputs).
inline void registerSchedulerTestTypes()
{
    registerTestNodeTypes();
    static const bool registered = [] {
        PixelNodeEngine* engine = PixelNodeEngine::Get();
        engine->RegisterNode(
            TestTypes::Gate, "Test", "Gate", 0, [] { return new SampleNode(QStringLiteral("Gate")); },
            [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus& status) {
                Gate::get().hold(status);
                p.node->outputs.insert(QStringLiteral("image"), p.node->inputs.value(QStringLiteral("image")));
                ++Gate::get().runsEnded;
            },
            nullptr, nullptr);
        engine->RegisterNode(
            TestTypes::Probe, "Test", "Probe", 0, nullptr,
            [](const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus&) {
                p.node->outputs.insert(QStringLiteral("image"), p.node->inputs.value(QStringLiteral("image")));
                p.node->outputs.insert(QStringLiteral("filter"), int(s.filterMethod));
                p.node->outputs.insert(QStringLiteral("width"), s.size.width());
            },
            nullptr, nullptr);
        return true;
    }();
    (void)registered;
}

// The scheduler with its insides open to the test.
class TestScheduler : public PixelControllerScheduler {
public:
    using PixelControllerScheduler::MemoryLimit;
    using PixelControllerScheduler::PixelControllerScheduler;

    const ProcessingState& pending() const { return processingState; }
    QThread* runningThread() const { return thread; }
    Vellora::ThreadedOperationStatus* statusWord() const { return status; }
    const std::set<std::uint64_t>& protectedNodes() const { return workOrderNodeIds; }
    const PixelController::WorkOrder& lastOrder() const { return workOrder; }

    // Until no order runs; each order's thread is gone once its end was
    // handled. False when an order did not end (a hang).
    bool waitUntilIdle()
    {
        while (QThread* running = thread) {
            QSignalSpy ended(running, &QObject::destroyed);
            if (!ended.wait(VelloraTest::HangTimeoutMs))
                return false;
        }
        return true;
    }
};

// The scheduler's signals in the order they came: "started <level>: <ids>",
// "updated <level>:<id>", "set <level>:<id> <index>", "progress <value>" and
// "finished"; the node data of each update with its regions.
struct SchedulerLog : QObject {
    struct Update {
        unsigned int level = 0;
        Vellora::NodeData node;
        Vellora::FieldUpdateRectMap inputRects;
        Vellora::FieldUpdateRectMap outputRects;
        QString field;
        unsigned int setIndex = 0;
    };

    QStringList events;
    std::vector<Update> updates;
    std::vector<Update> setUpdates;

    explicit SchedulerLog(PixelControllerScheduler& scheduler)
    {
        connect(&scheduler, &PixelControllerScheduler::StartedUpdatingNodes, this,
                [this](unsigned int level, std::vector<std::uint64_t>& nodes) {
                    QStringList ids;
                    for (const std::uint64_t id : nodes)
                        ids << QString::number(id);
                    events << QStringLiteral("started %1: %2").arg(level).arg(ids.join(','));
                });
        connect(&scheduler, &PixelControllerScheduler::UpdatedNode, this,
                [this](unsigned int level, Vellora::NodeData* node, const Vellora::FieldUpdateRectMap& in,
                       const Vellora::FieldUpdateRectMap& out) {
                    events << QStringLiteral("updated %1:%2").arg(level).arg(node->id);
                    updates.push_back({level, *node, in, out, QString(), 0});
                });
        connect(&scheduler, &PixelControllerScheduler::UpdatedSetNode, this,
                [this](unsigned int level, Vellora::NodeData* node, const QString& field, unsigned int index) {
                    events << QStringLiteral("set %1:%2 %3").arg(level).arg(node->id).arg(index);
                    setUpdates.push_back({level, *node, {}, {}, field, index});
                });
        connect(&scheduler, &PixelControllerScheduler::ProgressUpdated, this,
                [this](int value) { events << QStringLiteral("progress %1").arg(value); });
        connect(&scheduler, &PixelControllerScheduler::RenderFinished, this,
                [this]() { events << QStringLiteral("finished"); });
    }

    // The events that start with `prefix`.
    QStringList only(const QString& prefix) const { return events.filter(QRegularExpression("^" + prefix)); }
    void clear()
    {
        events.clear();
        updates.clear();
        setUpdates.clear();
    }
};

// The cache's memory limit, a number and its unit ("Megabytes", "Gigabytes").
inline void setMemoryLimit(const QVariant& number, const QVariant& format)
{
    QSettings settings;
    settings.setValue(QStringLiteral("settings/performance/cache/maximummemory"), number);
    settings.setValue(QStringLiteral("settings/performance/cache/maximummemoryformat"), format);
    settings.sync();
}

} // namespace VelloraTest
