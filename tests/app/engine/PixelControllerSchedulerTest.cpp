// The render scheduler with real worker threads under the test's event loop.
// A gate node holds an order's run until the test lets it pass, so that
// requests are made "while an order runs" at a fixed point; waits are on
// signals and semaphores, never on time.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QSettings>

#include <sys/resource.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "core/image/RunTimeStatistics.h"
#include "tests/app/engine/SchedulerFixtures.h"
#include "tests/support/AddressSpace.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestInChild.h"
#include "tests/support/StandardOutputCapture.h"

namespace {

using Vellora::FieldUpdateRectMap;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::CacheContents;
using VelloraTest::Gate;
using VelloraTest::imageOf;
using VelloraTest::SchedulerLog;
using VelloraTest::setMemoryLimit;
using VelloraTest::TestScheduler;
using VelloraTest::TestTypes::Blur;
using VelloraTest::TestTypes::Gain;
using VelloraTest::TestTypes::Mirror;
using VelloraTest::TestTypes::Probe;
using VelloraTest::TestTypes::Render;
using Ids = std::vector<std::uint64_t>;
const QString& GateType = VelloraTest::TestTypes::Gate;

// canvas (1) -> gate (2) -> blur (7) -> probe (5) -> render (9), and
// canvas -> gain (8) -> the blur's "mask".
NodeNetwork::State standardGraph(int radius = 1)
{
    NodeNetwork::State state;
    VelloraTest::addCanvas(state, 1, 160, 120);
    VelloraTest::addNode(state, 2, GateType);
    VelloraTest::addNode(state, 8, Gain).inputs.insert("gain", 100);
    VelloraTest::addNode(state, 7, Blur).inputs.insert("radius", radius);
    VelloraTest::addNode(state, 5, Probe);
    VelloraTest::addNode(state, 9, Render);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 7);
    VelloraTest::connect(state, 1, 8);
    VelloraTest::connect(state, 8, 7, "image", "mask");
    VelloraTest::connect(state, 7, 5);
    VelloraTest::connect(state, 5, 9);
    return state;
}

// canvas (1) -> mirror (3, full resolution only) -> blur (7) -> gate (2) -> render (9).
NodeNetwork::State fullResolutionGraph()
{
    NodeNetwork::State state;
    VelloraTest::addCanvas(state, 1, 160, 120);
    VelloraTest::addNode(state, 3, Mirror);
    VelloraTest::addNode(state, 7, Blur).inputs.insert("radius", 1);
    VelloraTest::addNode(state, 2, GateType);
    VelloraTest::addNode(state, 9, Render);
    VelloraTest::connect(state, 1, 3);
    VelloraTest::connect(state, 3, 7);
    VelloraTest::connect(state, 7, 2);
    VelloraTest::connect(state, 2, 9);
    return state;
}

// The events of each order, split where an order announces its level 0.
std::vector<QStringList> ordersOf(const QStringList& events)
{
    std::vector<QStringList> orders;
    for (const QString& event : events) {
        if (event.startsWith("started 0:"))
            orders.emplace_back();
        if (!orders.empty())
            orders.back() << event;
    }
    return orders;
}

// The levels an order's finished nodes came from, in the order they came,
// each run of one level once.
std::vector<int> levelRuns(const QStringList& order)
{
    std::vector<int> levels;
    for (const QString& event : order) {
        if (!event.startsWith("updated "))
            continue;
        const int level = event.mid(8, event.indexOf(':') - 8).toInt();
        if (levels.empty() || levels.back() != level)
            levels.push_back(level);
    }
    return levels;
}

// The node ids a "started" event lists.
Ids startedIds(const QString& event)
{
    Ids ids;
    for (const QString& id : event.section(": ", 1).split(',', Qt::SkipEmptyParts))
        ids.push_back(id.toULongLong());
    return ids;
}

// The node each pending update is for, in queue order.
Ids queuedNodes(const TestScheduler& scheduler)
{
    Ids queued;
    for (const auto& change : scheduler.pending().updateChanges)
        queued.push_back(change.nodeId);
    return queued;
}

bool dirtAnywhere(const PixelControllerCache& cache)
{
    for (std::uint32_t level = 0; level < cache.LevelCount(); ++level)
        if (!cache.QueryNodeDirtyRegions(level).empty())
            return true;
    return false;
}

class Scheduler : public ::testing::Test {
protected:
    Scheduler()
    {
        VelloraTest::registerSchedulerTestTypes();
        Gate::get().close();
    }

    // The node editor's levels at a small scale: full resolution, 48 x 48, 96 x 72.
    static void editorLevels(PixelControllerScheduler& scheduler)
    {
        scheduler.AddLevel(QSize(48, 48));
        scheduler.AddLevel(QSize(96, 72));
    }

    // A full render with the gate open, waited for.
    static void renderAll(TestScheduler& scheduler, const NodeNetwork::State& state)
    {
        Gate::get().open();
        scheduler.Render(state);
        ASSERT_TRUE(scheduler.waitUntilIdle());
        Gate::get().close();
    }
};

} // namespace

// A full render of the editor's three levels: every level announced with its
// tasks, every finished node cached and announced, progress from 0 to 100,
// and one RenderFinished at the end. The worker's results travel by types
// the scheduler registered itself: no plug-in host has run in this process.
TEST_F(Scheduler, AFullRenderIsAnnouncedCachedAndFinished)
{
    const char* const names[] = {"PixelController::WorkOrder::Task*", "Vellora::NodeData*",
                                 "Vellora::FieldUpdateRectMap"};
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    for (const char* name : names)
        EXPECT_NE(QMetaType::type(name), 0) << name;
    EXPECT_EQ(QMetaType::type("Vellora::FieldUpdateRectMap"), qMetaTypeId<FieldUpdateRectMap>());
    editorLevels(scheduler);
    SchedulerLog log(scheduler);

    const NodeNetwork::State state = standardGraph();
    renderAll(scheduler, state);

    const QStringList started = log.only("started");
    ASSERT_EQ(started.size(), 3);
    EXPECT_EQ(started[0], "started 0: ");
    for (int level : {1, 2}) {
        EXPECT_TRUE(started[level].startsWith(QString("started %1: ").arg(level)));
        Ids ids = startedIds(started[level]);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, Ids({1, 2, 5, 7, 8, 9})) << level;
        EXPECT_EQ(log.only(QString("updated %1:").arg(level)).size(), 6) << level;
    }
    EXPECT_EQ(log.events.first(), "started 0: ");
    EXPECT_EQ(log.events.last(), "finished");
    EXPECT_EQ(log.only("finished").size(), 1);
    const QStringList progress = log.only("progress");
    EXPECT_EQ(progress.first(), "progress 0");
    EXPECT_EQ(progress.last(), "progress 100");
    for (int i = 1; i < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].mid(9).toInt(), progress[i].mid(9).toInt());

    for (std::uint32_t level : {1u, 2u})
        for (std::uint64_t id : {1u, 2u, 5u, 7u, 8u})
            EXPECT_TRUE(scheduler.Cache().IsNodeInputOutputAvailable(level, id)) << level << ":" << id;
    EXPECT_EQ(imageOf(log.updates.back().node.inputs.value("image"))->width, 96u);
    EXPECT_FALSE(dirtAnywhere(scheduler.Cache()));
}

// A full-resolution result stands for the node at every level: announced at
// levels 0, 1 and 2, in that order, with the same node data.
TEST_F(Scheduler, FullResolutionResultsAreAnnouncedAtEveryLevel)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    SchedulerLog log(scheduler);
    renderAll(scheduler, fullResolutionGraph());

    for (std::uint64_t id : {1u, 3u}) {
        const int first = log.events.indexOf(QString("updated 0:%1").arg(id));
        ASSERT_GE(first, 0) << id;
        EXPECT_EQ(log.events.mid(first, 3), QStringList({QString("updated 0:%1").arg(id), QString("updated 1:%1").arg(id),
                                                         QString("updated 2:%1").arg(id)}));
    }
    std::vector<const SchedulerLog::Update*> mirror;
    for (const SchedulerLog::Update& update : log.updates)
        if (update.node.id == 3)
            mirror.push_back(&update);
    ASSERT_EQ(mirror.size(), 3u);
    for (const SchedulerLog::Update* update : mirror) {
        EXPECT_EQ(imageOf(update->node.outputs.value("image")), imageOf(mirror[0]->node.outputs.value("image")));
        EXPECT_EQ(update->outputRects, mirror[0]->outputRects);
    }
    EXPECT_EQ(imageOf(mirror[0]->node.outputs.value("image"))->width, 160u);
}

// Updates of one node made while another order runs become one change with
// the newest snapshot; per field an invalid rectangle (the whole field)
// wins, and regions unite. The update's run gets what was queued.
TEST_F(Scheduler, UpdatesOfOneNodeMergeIntoOneChange)
{
    const Rect whole = Rect::invalid();
    struct Case {
        const char* name;
        QString firstField;
        Rect first;
        QString secondField;
        Rect second;
        FieldUpdateRectMap queued;
        FieldUpdateRectMap run;
    };
    const Case cases[] = {
        {"two regions", "image", Rect(0, 0, 10, 10), "image", Rect(20, 20, 10, 10),
         {{"image", Rect(0, 0, 30, 30)}}, {{"image", Rect(0, 0, 30, 30)}}},
        {"the whole field first", "image", whole, "image", Rect(20, 20, 10, 10), {{"image", whole}}, {}},
        {"the whole field second", "image", Rect(0, 0, 10, 10), "image", whole, {{"image", whole}}, {}},
        {"no field second", "image", Rect(0, 0, 10, 10), "", whole, {{"image", Rect(0, 0, 10, 10)}},
         {{"image", Rect(0, 0, 10, 10)}}},
        {"other fields", "image", Rect(0, 0, 10, 10), "mask", Rect(5, 5, 1, 1),
         {{"image", Rect(0, 0, 10, 10)}, {"mask", Rect(5, 5, 1, 1)}},
         {{"image", Rect(0, 0, 10, 10)}, {"mask", Rect(5, 5, 1, 1)}}},
    };
    for (const Case& c : cases) {
        TestScheduler scheduler(PixelControllerWorker::KeepResults);
        editorLevels(scheduler);
        SchedulerLog log(scheduler);
        scheduler.Render(standardGraph());
        ASSERT_TRUE(Gate::get().waitEntered()) << c.name;

        scheduler.UpdateRender(standardGraph(1), 7, c.firstField, c.first);
        scheduler.UpdateRender(standardGraph(2), 7, c.secondField, c.second);
        ASSERT_EQ(scheduler.pending().updateChanges.size(), 1u) << c.name;
        const auto& change = scheduler.pending().updateChanges.front();
        EXPECT_EQ(change.nodeId, 7u);
        EXPECT_EQ(change.state.getNodeById(7)->inputs.value("radius").toInt(), 2) << c.name;
        EXPECT_EQ(change.updateRects, c.queued) << c.name;
        EXPECT_EQ(*scheduler.statusWord(), 0u) << c.name << ": another node's order goes on";

        Gate::get().open();
        ASSERT_TRUE(scheduler.waitUntilIdle());
        Gate::get().close();
        const std::vector<QStringList> orders = ordersOf(log.events);
        ASSERT_EQ(orders.size(), 2u) << c.name;
        EXPECT_TRUE(orders[0].contains("finished")) << c.name;
        EXPECT_EQ(startedIds(orders[1].filter("started 1:").first()), Ids({7, 5, 9})) << c.name;
        const SchedulerLog::Update* run = nullptr;
        for (const SchedulerLog::Update& update : log.updates)
            if (update.level == 1 && update.node.id == 7)
                run = &update;
        ASSERT_TRUE(run);
        EXPECT_EQ(run->node.inputs.value("radius").toInt(), 2) << c.name;
        EXPECT_EQ(run->inputRects, c.run) << c.name;
    }
}

// Changes for 7, 8, then 7 again queue as 8, 7: a node's change moves behind
// the changes of other nodes made since.
TEST_F(Scheduler, AChangeMovesBehindTheChangesMadeSince)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    SchedulerLog log(scheduler);
    const NodeNetwork::State state = standardGraph();
    scheduler.Render(state);
    ASSERT_TRUE(Gate::get().waitEntered());
    for (std::uint64_t id : {7u, 8u, 7u})
        scheduler.UpdateRender(state, id, "image", Rect(0, 0, 4, 4));
    EXPECT_EQ(queuedNodes(scheduler), Ids({8, 7}));

    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
    const std::vector<QStringList> orders = ordersOf(log.events);
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_EQ(startedIds(orders[1].filter("started 1:").first()).front(), 8u);
    EXPECT_EQ(startedIds(orders[2].filter("started 1:").first()), Ids({7, 5, 9}));
}

// An update of many nodes is one change with one snapshot: it takes the place
// of the pending updates of its nodes, stays whole when one of them is
// updated again, and its order renders each of them with what is downstream.
TEST_F(Scheduler, AnUpdateOfManyNodesIsOneChange)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    SchedulerLog log(scheduler);
    const NodeNetwork::State state = standardGraph();
    scheduler.Render(state);
    ASSERT_TRUE(Gate::get().waitEntered());
    scheduler.UpdateRender(state, 7, "image", Rect(0, 0, 4, 4));
    scheduler.UpdateRender(state, 8, "image", Rect(0, 0, 4, 4));
    scheduler.UpdateRender(standardGraph(2), std::vector<std::uint64_t>{7, 2});
    scheduler.UpdateRender(state, 7, "image", Rect(0, 0, 4, 4));
    EXPECT_EQ(queuedNodes(scheduler), Ids({8, 7, 7}));
    const auto& many = scheduler.pending().updateChanges[1];
    EXPECT_EQ(many.nodeIds, Ids({7, 2}));
    EXPECT_EQ(many.state.getNodeById(7)->inputs.value("radius").toInt(), 2);
    EXPECT_EQ(*scheduler.statusWord(), 0u) << "another node's order goes on";

    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
    const std::vector<QStringList> orders = ordersOf(log.events);
    ASSERT_EQ(orders.size(), 4u);
    Ids rendered = startedIds(orders[2].filter("started 1:").first());
    std::sort(rendered.begin(), rendered.end());
    Ids expected = {7, 5, 9, 2};
    std::set<std::uint64_t> downstreamOf2;
    PixelController::CollectDependentNodes(state, 2, downstreamOf2);
    expected.insert(expected.end(), downstreamOf2.begin(), downstreamOf2.end());
    std::sort(expected.begin(), expected.end());
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(rendered, expected);
}

// With a full render pending, an update only hands the render its newer
// snapshot. A full render drops queued updates and stops the running order.
TEST_F(Scheduler, AFullRenderTakesOverUpdates)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    SchedulerLog log(scheduler);
    scheduler.Render(standardGraph());
    ASSERT_TRUE(Gate::get().waitEntered());

    scheduler.UpdateRender(standardGraph(), 7, "image", Rect(0, 0, 4, 4));
    scheduler.UpdateRender(standardGraph(), 8, "", Rect::invalid());
    ASSERT_EQ(scheduler.pending().updateChanges.size(), 2u);
    EXPECT_EQ(*scheduler.statusWord(), 0u);
    scheduler.Render(standardGraph());
    EXPECT_TRUE(scheduler.pending().updateChanges.empty());
    EXPECT_TRUE(scheduler.pending().renderRequested);
    EXPECT_EQ(*scheduler.statusWord(), 1u);

    scheduler.UpdateRender(standardGraph(3), 7, "image", Rect(0, 0, 4, 4));
    EXPECT_TRUE(scheduler.pending().updateChanges.empty());
    EXPECT_EQ(scheduler.pending().renderState.getNodeById(7)->inputs.value("radius").toInt(), 3);

    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
    EXPECT_EQ(Gate::get().cancelledRuns(), 1);
    const std::vector<QStringList> orders = ordersOf(log.events);
    ASSERT_EQ(orders.size(), 2u) << "the stopped render and the pending one, nothing else";
    EXPECT_FALSE(orders[0].contains("updated 1:2")) << "stopped in the gate's run";
    EXPECT_EQ(orders[1].filter("updated ").size(), 12);
    EXPECT_EQ(log.updates.back().node.id, 9u);
    NodeData blur;
    ASSERT_TRUE(scheduler.QueryNode(2, 7, blur));
    EXPECT_EQ(blur.inputs.value("radius").toInt(), 3);
}

// An update of the node whose order runs stops that order under the normal
// priority (the newest values are rendered at once) and not while painting.
TEST_F(Scheduler, AnUpdateOfTheRunningNodeStopsItsOrderOnlyUnderTheNormalPriority)
{
    for (const auto priority : {PixelControllerScheduler::NormalPriority, PixelControllerScheduler::PaintingPriority}) {
        TestScheduler scheduler(PixelControllerWorker::KeepResults);
        editorLevels(scheduler);
        renderAll(scheduler, standardGraph());
        scheduler.SetPriority(priority);
        SchedulerLog log(scheduler);
        const int cancelledBefore = Gate::get().cancelledRuns();

        scheduler.UpdateRender(standardGraph(), 2, "", Rect::invalid());
        ASSERT_TRUE(Gate::get().waitEntered());
        QSignalSpy started(&scheduler, &PixelControllerScheduler::StartedUpdatingNodes);
        scheduler.UpdateRender(standardGraph(), 2, "", Rect::invalid());
        if (priority == PixelControllerScheduler::NormalPriority) {
            EXPECT_EQ(*scheduler.statusWord(), 1u);
            ASSERT_TRUE(started.wait(VelloraTest::HangTimeoutMs)) << "the next order starts once the stopped one ended";
            EXPECT_EQ(Gate::get().cancelledRuns(), cancelledBefore + 1);
        } else {
            EXPECT_EQ(*scheduler.statusWord(), 0u);
        }
        Gate::get().open();
        ASSERT_TRUE(scheduler.waitUntilIdle());
        Gate::get().close();

        const int expected = priority == PixelControllerScheduler::NormalPriority ? 1 : 2;
        EXPECT_EQ(log.only("updated 1:2").size(), expected) << priority;
        EXPECT_EQ(log.only("finished").size(), expected) << priority;
        EXPECT_FALSE(dirtAnywhere(scheduler.Cache()));
    }
}

// The one-shot render's scheduler (two full-resolution levels, results let
// go of early): a render-node request replaces the pending one, each order
// reports progress and its end, and the node's picture is then fetched at
// full size from the best level. While a full render is pending a
// render-node request is ignored.
TEST_F(Scheduler, RenderNodeRequestsServeTheOneShotRender)
{
    TestScheduler scheduler(PixelControllerWorker::ReleaseResults);
    scheduler.AddLevel(QSize(-1, -1));
    SchedulerLog log(scheduler);
    // Fetched as the owner does, when the order has finished.
    NodeData probe;
    bool fetched = false;
    QObject::connect(&scheduler, &PixelControllerScheduler::RenderFinished, &log, [&] {
        if (!fetched)
            fetched = scheduler.QueryNodeFromBestLevel(5, probe);
    });
    const NodeNetwork::State state = standardGraph();
    scheduler.RenderNode(state, 5);
    ASSERT_TRUE(Gate::get().waitEntered());
    scheduler.RenderNode(state, 7);
    scheduler.RenderNode(state, 8);
    EXPECT_TRUE(scheduler.pending().renderNodeRequested);
    EXPECT_EQ(scheduler.pending().renderNodeId, 8u);
    EXPECT_EQ(*scheduler.statusWord(), 0u) << "nothing is cancelled";
    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
    Gate::get().close();

    const std::vector<QStringList> orders = ordersOf(log.events);
    ASSERT_EQ(orders.size(), 2u);
    for (const QStringList& order : orders) {
        EXPECT_EQ(order.filter("progress").first(), "progress 0");
        EXPECT_EQ(order.filter("progress").last(), "progress 100");
        EXPECT_EQ(order.last(), "finished");
    }
    EXPECT_EQ(startedIds(orders[0].filter("started 1:").first()).back(), 5u);
    EXPECT_EQ(startedIds(orders[1].filter("started 1:").first()), Ids({1, 8}));
    ASSERT_TRUE(fetched);
    ASSERT_TRUE(imageOf(probe.outputs.value("image")));
    EXPECT_EQ(imageOf(probe.outputs.value("image"))->width, 160u);
    EXPECT_EQ(probe.outputs.value("width").toInt(), -1) << "rendered at full resolution";

    scheduler.RenderNode(state, 5);
    ASSERT_TRUE(Gate::get().waitEntered());
    scheduler.SetLevelInterpolation(1, Vellora::Bilinear, state);
    scheduler.RenderNode(state, 8);
    EXPECT_FALSE(scheduler.pending().renderNodeRequested);
    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
}

// A restore is not recorded while a full render is pending or a change of
// the node is queued (either renders it anyway, also as one of many), and
// is recorded once.
TEST_F(Scheduler, RestoreRequestsAreRecordedOnceAndOnlyWhenNeeded)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    const NodeNetwork::State state = standardGraph();
    scheduler.Render(state);
    ASSERT_TRUE(Gate::get().waitEntered());

    scheduler.UpdateRender(state, 7, "image", Rect(0, 0, 4, 4));
    scheduler.RenderNodeSet(1, state, 8, "gain", {50});
    scheduler.UpdateRender(state, std::vector<std::uint64_t>{1, 9});
    scheduler.RestoreNode(7);
    scheduler.RestoreNode(8);
    scheduler.RestoreNode(9);
    scheduler.RestoreNode(5);
    scheduler.RestoreNode(5);
    EXPECT_EQ(scheduler.pending().restoreNodeIds, std::deque<std::uint64_t>({5}));

    scheduler.Render(state);
    scheduler.RestoreNode(1);
    EXPECT_EQ(scheduler.pending().restoreNodeIds, std::deque<std::uint64_t>({5}));
    EXPECT_TRUE(scheduler.pending().updateChanges.empty());

    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
    EXPECT_TRUE(scheduler.pending().restoreNodeIds.empty());
}

// The same queued size again changes nothing; another one replaces it and
// stops the running order. A missing level, or the size a level already has
// with nothing queued for it, changes and stops nothing.
TEST_F(Scheduler, TargetSizeRequestsStopTheRunningOrderOnlyWhenTheyChangeSomething)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    SchedulerLog log(scheduler);
    const NodeNetwork::State state = standardGraph();
    scheduler.Render(state);
    ASSERT_TRUE(Gate::get().waitEntered());
    Vellora::ThreadedOperationStatus& status = *scheduler.statusWord();
    const auto sizes = [&scheduler] {
        std::vector<std::pair<std::uint32_t, QSize>> queued;
        for (const auto& change : scheduler.pending().targetRenderSizeChanges)
            queued.emplace_back(change.level, change.size);
        return queued;
    };
    using Sizes = std::vector<std::pair<std::uint32_t, QSize>>;

    scheduler.SetLevelTargetRenderSize(2, QSize(800, 600), state);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(sizes(), Sizes({{2, QSize(800, 600)}}));
    status = 0;
    scheduler.SetLevelTargetRenderSize(2, QSize(800, 600), state);
    EXPECT_EQ(status, 0u);
    scheduler.SetLevelTargetRenderSize(2, QSize(1024, 768), state);
    EXPECT_EQ(status, 1u);
    EXPECT_EQ(sizes(), Sizes({{2, QSize(1024, 768)}}));

    status = 0;
    scheduler.SetLevelTargetRenderSize(5, QSize(300, 300), state);
    scheduler.SetLevelTargetRenderSize(1, QSize(48, 48), state);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(sizes(), Sizes({{2, QSize(1024, 768)}}));

    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
    QSize size;
    ASSERT_TRUE(scheduler.Cache().QueryTargetRenderSize(2, size));
    EXPECT_EQ(size, QSize(1024, 768));
    ASSERT_TRUE(scheduler.Cache().QueryTargetRenderSize(1, size));
    EXPECT_EQ(size, QSize(48, 48));
    NodeData blur;
    ASSERT_TRUE(scheduler.QueryNode(2, 7, blur));
    EXPECT_EQ(imageOf(blur.outputs.value("image"))->width, 160u);
    EXPECT_FALSE(dirtAnywhere(scheduler.Cache()));
}

// Sizes queued when a full render starts are applied to the levels and
// dropped: the full render renders at them, and no order of their own follows.
TEST_F(Scheduler, QueuedSizesGoIntoAFullRender)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    SchedulerLog log(scheduler);
    const NodeNetwork::State state = standardGraph();
    scheduler.Render(state);
    ASSERT_TRUE(Gate::get().waitEntered());
    scheduler.SetLevelTargetRenderSize(2, QSize(64, 48), state);
    scheduler.Render(state);
    EXPECT_EQ(scheduler.pending().targetRenderSizeChanges.size(), 1u);

    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
    EXPECT_TRUE(scheduler.pending().targetRenderSizeChanges.empty());
    EXPECT_EQ(ordersOf(log.events).size(), 2u);
    NodeData blur;
    ASSERT_TRUE(scheduler.QueryNode(2, 7, blur));
    EXPECT_EQ(imageOf(blur.outputs.value("image"))->width, 64u);
    EXPECT_EQ(imageOf(blur.outputs.value("image"))->height, 48u);
}

// A level sent back to its size while another size was queued: the stopped
// order's work is still done, although the size itself needs nothing.
TEST_F(Scheduler, BackToTheLevelsSizeTheStoppedWorkIsStillDone)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    const NodeNetwork::State state = standardGraph();
    renderAll(scheduler, state);
    SchedulerLog log(scheduler);

    scheduler.UpdateRender(state, 2, "", Rect::invalid());
    ASSERT_TRUE(Gate::get().waitEntered());
    scheduler.SetLevelTargetRenderSize(2, QSize(64, 48), state);
    scheduler.SetLevelTargetRenderSize(2, QSize(96, 72), state);
    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());

    EXPECT_FALSE(dirtAnywhere(scheduler.Cache()));
    const std::vector<QStringList> orders = ordersOf(log.events);
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_FALSE(orders[0].contains("finished"));
    EXPECT_TRUE(orders[1].contains("updated 1:2"));
    EXPECT_TRUE(orders[1].contains("updated 2:2"));
    QSize size;
    scheduler.Cache().QueryTargetRenderSize(2, size);
    EXPECT_EQ(size, QSize(96, 72));
}

// Interpolation per level: the level's current method changes nothing;
// another one renders everything again from the next order on, without
// stopping the running order, and reaches the nodes of that level only.
TEST_F(Scheduler, AnotherInterpolationRendersEverythingAgainAtTheNextOrder)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    const NodeNetwork::State state = standardGraph();
    renderAll(scheduler, state);

    scheduler.SetLevelInterpolation(2, Vellora::NearestNeighbor, state);
    scheduler.SetLevelInterpolation(7, Vellora::Bicubic, state);
    EXPECT_FALSE(scheduler.pending().renderRequested);
    EXPECT_EQ(scheduler.runningThread(), nullptr);

    scheduler.UpdateRender(state, 2, "", Rect::invalid());
    ASSERT_TRUE(Gate::get().waitEntered());
    scheduler.SetLevelInterpolation(1, Vellora::Bilinear, state);
    scheduler.SetLevelInterpolation(2, Vellora::Bicubic, state);
    EXPECT_TRUE(scheduler.pending().renderRequested);
    EXPECT_EQ(*scheduler.statusWord(), 0u);
    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());

    NodeData probe;
    for (const auto& expected : {std::make_pair(1u, Vellora::Bilinear), std::make_pair(2u, Vellora::Bicubic)}) {
        ASSERT_TRUE(scheduler.QueryNode(expected.first, 5, probe));
        EXPECT_EQ(probe.outputs.value("filter").toInt(), int(expected.second)) << expected.first;
    }
}

// While painting, orders that follow each other take the canvas and the
// thumbnail level in turns: levels 0, 1, 2, then 0, 2, 1, then 0, 1, 2; after
// the scheduler was idle it starts again at 0, 1, 2. The levels are always
// announced in level order.
TEST_F(Scheduler, WhilePaintingBackToBackOrdersTakeTheLastTwoLevelsInTurns)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    const NodeNetwork::State state = standardGraph();
    renderAll(scheduler, state);
    scheduler.SetPriority(PixelControllerScheduler::PaintingPriority);
    SchedulerLog log(scheduler);

    scheduler.UpdateRender(state, 2, "", Rect::invalid());
    ASSERT_TRUE(Gate::get().waitEntered());
    scheduler.UpdateRender(state, 8, "", Rect::invalid());
    scheduler.UpdateRender(state, 5, "", Rect::invalid());
    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
    scheduler.UpdateRender(state, 5, "", Rect::invalid());
    ASSERT_TRUE(scheduler.waitUntilIdle());

    const std::vector<QStringList> orders = ordersOf(log.events);
    ASSERT_EQ(orders.size(), 4u);
    const std::vector<std::vector<int>> expected = {{1, 2}, {2, 1}, {1, 2}, {1, 2}};
    for (std::size_t i = 0; i < orders.size(); ++i) {
        EXPECT_EQ(levelRuns(orders[i]), expected[i]) << i;
        const QStringList started = orders[i].filter("started");
        ASSERT_EQ(started.size(), 3);
        for (int level = 0; level < 3; ++level)
            EXPECT_TRUE(started[level].startsWith(QString("started %1:").arg(level))) << i;
    }
}

// The one-shot render's scheduler (two full-resolution levels) renders its
// levels in order while painting: there is nothing to take in turns, and no
// third level to exchange with.
TEST_F(Scheduler, WhilePaintingOrdersOfTwoLevelsKeepTheirOrder)
{
    TestScheduler scheduler(PixelControllerWorker::ReleaseResults);
    scheduler.AddLevel(QSize(-1, -1));
    scheduler.SetPriority(PixelControllerScheduler::PaintingPriority);
    SchedulerLog log(scheduler);
    const NodeNetwork::State state = fullResolutionGraph();
    scheduler.Render(state);
    ASSERT_TRUE(Gate::get().waitEntered());
    scheduler.UpdateRender(state, 7, "", Rect::invalid());
    scheduler.UpdateRender(state, 2, "", Rect::invalid());
    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());

    const std::vector<QStringList> orders = ordersOf(log.events);
    ASSERT_EQ(orders.size(), 3u);
    EXPECT_LT(orders[0].lastIndexOf(QRegularExpression("^updated 0:")), orders[0].indexOf("updated 1:7"));
    for (const QStringList& order : orders) {
        EXPECT_TRUE(order.contains("updated 1:2"));
        EXPECT_TRUE(order.contains("finished"));
    }
}

// Three values of the gain: three copies at level 1, reported by their set
// index and by nothing else; every cached picture, the dirt and the
// connections stay as they were.
TEST_F(Scheduler, ANodeSetIsReportedByValueAndLeavesTheCacheAsItWas)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    const NodeNetwork::State state = standardGraph();
    renderAll(scheduler, state);
    const CacheContents before(scheduler.Cache());
    NodeData canvas;
    ASSERT_TRUE(scheduler.QueryNode(1, 1, canvas));
    const ImagePtr source = imageOf(canvas.outputs.value("image"));
    SchedulerLog log(scheduler);

    scheduler.RenderNodeSet(1, state, 8, "gain", {50, 100, 150});
    ASSERT_TRUE(scheduler.waitUntilIdle());
    EXPECT_EQ(log.events, QStringList({"set 1:8 0", "set 1:8 1", "set 1:8 2"}));
    ASSERT_EQ(log.setUpdates.size(), 3u);
    for (unsigned int j = 0; j < 3; ++j) {
        const SchedulerLog::Update& update = log.setUpdates[j];
        EXPECT_EQ(update.field, "gain");
        const unsigned int gain = std::vector<unsigned>({50, 100, 150})[j];
        EXPECT_EQ(update.node.inputs.value("gain").toUInt(), gain);
        const ImagePtr picture = imageOf(update.node.outputs.value("image"));
        ASSERT_TRUE(picture && picture->data) << j;
        ASSERT_EQ(picture->width, source->width);
        EXPECT_EQ(picture->data[0], std::min<unsigned>(65535, source->data[0] * gain / 100)) << j;
    }
    EXPECT_TRUE(CacheContents(scheduler.Cache()) == before);

    log.clear();
    scheduler.RenderNodeSet(1, state, 8, "gain", {});
    EXPECT_EQ(scheduler.runningThread(), nullptr) << "nothing to render";
    EXPECT_TRUE(scheduler.pending().updateChanges.empty());
    EXPECT_TRUE(CacheContents(scheduler.Cache()) == before);
}

// A restore of a node that still has its images: an order without tasks,
// announced with empty lists and progress 0 and 100, and no RenderFinished.
// Once flushed, the node is rendered again and cached.
TEST_F(Scheduler, RestoringANodeRendersItOnlyWhenItsImagesWereFlushed)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    const NodeNetwork::State state = standardGraph();
    renderAll(scheduler, state);
    const CacheContents before(scheduler.Cache());
    SchedulerLog log(scheduler);

    scheduler.RestoreNode(7);
    ASSERT_TRUE(scheduler.waitUntilIdle());
    EXPECT_EQ(log.events,
              QStringList({"started 0: ", "started 1: ", "started 2: ", "progress 0", "progress 100"}));
    EXPECT_TRUE(CacheContents(scheduler.Cache()) == before);

    log.clear();
    scheduler.FlushNode(7);
    EXPECT_FALSE(scheduler.Cache().IsNodeOutputAvailable(2, 7));
    scheduler.RestoreNode(7);
    ASSERT_TRUE(scheduler.waitUntilIdle());
    EXPECT_EQ(log.only("started"), QStringList({"started 0: ", "started 1: 7", "started 2: 7"}));
    EXPECT_EQ(log.events.last(), "finished");
    for (std::uint32_t level : {1u, 2u})
        EXPECT_TRUE(scheduler.Cache().IsNodeInputOutputAvailable(level, 7)) << level;
}

// Every order but a node set announces its end, after its RenderFinished
// when it had one: an order that finished nothing (a restore with no task, a
// render of a node the snapshot lacks) and a stopped one end too.
TEST_F(Scheduler, EveryOrderAnnouncesItsEndAlsoWhenItFinishedNothing)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    const NodeNetwork::State state = standardGraph();
    SchedulerLog log(scheduler);
    QObject::connect(&scheduler, &PixelControllerScheduler::WorkOrderEnded, &log,
                     [&log] { log.events << "ended"; });

    renderAll(scheduler, state);
    EXPECT_EQ(log.events.mid(log.events.size() - 2), QStringList({"finished", "ended"}));
    EXPECT_EQ(log.only("ended").size(), 1);

    struct Case {
        const char* name;
        std::function<void()> request;
        int ends;
        int finishes;
    };
    const Case cases[] = {
        {"a restore with nothing to do", [&] { scheduler.RestoreNode(7); }, 1, 0},
        {"a render of a missing node", [&] { scheduler.RenderNode(state, 404); }, 1, 0},
        {"a node set", [&] { scheduler.RenderNodeSet(1, state, 8, "gain", {50, 100}); }, 0, 0},
        {"a stopped order and the render after it",
         [&] {
             scheduler.Render(state);
             ASSERT_TRUE(Gate::get().waitEntered());
             scheduler.Render(state);
             Gate::get().open();
         },
         2, 2},
    };
    for (const Case& c : cases) {
        log.clear();
        Gate::get().close();
        c.request();
        ASSERT_TRUE(scheduler.waitUntilIdle()) << c.name;
        EXPECT_EQ(log.only("ended").size(), c.ends) << c.name;
        EXPECT_EQ(log.only("finished").size(), c.finishes) << c.name;
        if (c.ends) {
            EXPECT_EQ(log.events.last(), "ended") << c.name;
        }
        if (!log.only("finished").isEmpty()) {
            EXPECT_GT(log.events.lastIndexOf("ended"), log.events.lastIndexOf("finished")) << c.name;
        }
    }
}

// The limit in bytes: a number of gigabytes unless the format is exactly
// "Megabytes", 4 gigabytes by default and for what is not a number, the
// largest 64-bit value where it would not fit. Read from the INI file in the
// test's own home every time.
TEST_F(Scheduler, TheMemoryLimitComesFromTheSettings)
{
    const QString file = QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath("Tessmark/Vellora.ini");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(TestScheduler::MemoryLimit(), 4294967296u);

    // As the preferences leave it in the file.
    QDir().mkpath(QFileInfo(file).path());
    QFile ini(file);
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[settings]\nperformance\\cache\\maximummemory=512\nperformance\\cache\\maximummemoryformat=Megabytes\n");
    ini.close();
    EXPECT_EQ(TestScheduler::MemoryLimit(), 536870912u);

    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        QVariant number;
        QVariant format;
        std::uint64_t limit;
    };
    const Case cases[] = {
        {512, "megabytes", 549755813888u},
        {512, "Gigabytes", 549755813888u},
        {512, "Megabytes", 536870912u},
        {0, "Megabytes", 0u},
        {"17179869183", "Gigabytes", 18446744072635809792u},
        {"17179869184", "Gigabytes", largest},
        {"18446744073709551615", "Megabytes", largest},
        {"lots", "Megabytes", 4194304u},
        {"-3", "Gigabytes", 4294967296u},
        {"", "Gigabytes", 4294967296u},
    };
    for (const Case& c : cases) {
        setMemoryLimit(c.number, c.format);
        EXPECT_EQ(TestScheduler::MemoryLimit(), c.limit) << c.number.toString().toStdString() << " "
                                                         << c.format.toString().toStdString();
    }
    EXPECT_TRUE(QFile::exists(file));
}

// Image memory exactly at the limit starts flushing; 8 bytes below it
// flushes nothing. The check runs at the end of every order, here of an
// order without tasks, so that the memory in use is known to the byte.
TEST_F(Scheduler, FlushingStartsWhenImageMemoryReachesTheLimit)
{
    for (const std::uint64_t below : {8u, 0u}) {
        TestScheduler scheduler(PixelControllerWorker::KeepResults);
        editorLevels(scheduler);
        renderAll(scheduler, standardGraph());
        const std::uint64_t used = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
        const std::uint64_t megabytes = used / 1048576 + 2;
        setMemoryLimit(QVariant::fromValue<qulonglong>(megabytes), "Megabytes");
        const std::uint64_t limit = megabytes * 1048576;
        const Vellora::Image filler(unsigned((limit - used - below) / 8), 1);
        ASSERT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), limit - below);

        scheduler.RestoreNode(7);
        ASSERT_TRUE(scheduler.waitUntilIdle());
        int flushed = 0;
        for (std::uint32_t level : {1u, 2u})
            for (std::uint64_t id : {1u, 2u, 5u, 7u, 8u})
                flushed += !scheduler.Cache().IsNodeOutputAvailable(level, id);
        if (below) {
            EXPECT_EQ(flushed, 0);
        } else {
            EXPECT_GT(flushed, 0);
            EXPECT_LT(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), limit);
        }
        setMemoryLimit(4, "Gigabytes");
    }
}

// Eviction passes over what the cache refuses to flush (an unflushable node
// and its neighbours) and goes on with the next node.
TEST_F(Scheduler, EvictionPassesOverUnflushableNodesAndTheirNeighbours)
{
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    renderAll(scheduler, standardGraph());
    scheduler.SetUnflushableNodes({7});
    setMemoryLimit(0, "Megabytes");
    // An order without tasks: the check at its end may flush every node.
    scheduler.RestoreNode(9);
    ASSERT_TRUE(scheduler.waitUntilIdle());

    for (std::uint32_t level : {1u, 2u}) {
        for (std::uint64_t id : {2u, 5u, 7u, 8u})
            EXPECT_TRUE(scheduler.Cache().IsNodeOutputAvailable(level, id)) << level << ":" << id;
        EXPECT_FALSE(scheduler.Cache().IsNodeOutputAvailable(level, 1)) << level;
    }
    setMemoryLimit(4, "Gigabytes");
}

// A node of the last started order is not flushed, cheapest or not, unless
// the worker released it during a three-level order.
TEST_F(Scheduler, NodesOfTheLastOrderAreFlushedOnlyOnceReleasedInAThreeLevelOrder)
{
    for (bool threeLevels : {false, true}) {
        TestScheduler scheduler(PixelControllerWorker::KeepResults);
        scheduler.AddLevel(QSize(48, 48));
        if (threeLevels)
            scheduler.AddLevel(QSize(96, 72));
        const NodeNetwork::State state = standardGraph();
        renderAll(scheduler, state);
        setMemoryLimit(0, "Megabytes");
        scheduler.UpdateRender(state, 5, "", Rect::invalid());
        ASSERT_TRUE(scheduler.waitUntilIdle());

        for (std::uint64_t id : {1u, 2u, 7u, 8u})
            EXPECT_FALSE(scheduler.Cache().IsNodeOutputAvailable(1, id)) << id;
        EXPECT_EQ(scheduler.Cache().IsNodeOutputAvailable(1, 5), !threeLevels) << threeLevels;
        setMemoryLimit(4, "Gigabytes");
    }
}

// In a three-level order a node released at level 0 or 2 may be flushed at
// once, while the order goes on; one released at level 1 stays protected.
// The gate holds the order at level 2, after the full-resolution nodes and
// level 1 are done with.
TEST_F(Scheduler, ANodeReleasedAtTheThumbnailLevelStaysProtectedWhileTheOrderRuns)
{
    setMemoryLimit(0, "Megabytes");
    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    scheduler.Render(fullResolutionGraph());
    ASSERT_TRUE(Gate::get().waitEntered());
    Gate::get().passOne();
    ASSERT_TRUE(Gate::get().waitEntered());
    // Everything the worker reported before the gate held it.
    QCoreApplication::sendPostedEvents(&scheduler, 0);

    EXPECT_EQ(scheduler.protectedNodes(), std::set<std::uint64_t>({2, 7, 9}));
    for (std::uint64_t id : {1u, 3u})
        EXPECT_FALSE(scheduler.Cache().IsNodeOutputAvailable(0, id)) << id;
    for (std::uint64_t id : {2u, 7u})
        EXPECT_TRUE(scheduler.Cache().IsNodeOutputAvailable(1, id)) << id;
    EXPECT_TRUE(scheduler.Cache().IsNodeOutputAvailable(2, 7));

    Gate::get().open();
    ASSERT_TRUE(scheduler.waitUntilIdle());
}

// Destroyed with an order running and a request of every kind pending: it
// returns once the running task has ended, sends no signal while it goes,
// starts nothing pending, and leaves no thread behind.
TEST_F(Scheduler, DestructionWaitsForTheRunningTaskAndStartsNothing)
{
    Gate& gate = Gate::get();
    gate.ignoreStops = true;
    // The gate outlives the tests before this one in the same process.
    const int runsBefore = gate.runsEnded.load();
    auto scheduler = std::make_unique<TestScheduler>(PixelControllerWorker::KeepResults);
    editorLevels(*scheduler);
    const NodeNetwork::State state = standardGraph();
    scheduler->Render(state);
    ASSERT_TRUE(gate.waitEntered());

    scheduler->UpdateRender(state, 7, "image", Rect(0, 0, 4, 4));
    scheduler->RenderNodeSet(1, state, 8, "gain", {50, 150});
    scheduler->RestoreNode(5);
    scheduler->RenderNode(state, 9);
    scheduler->SetLevelTargetRenderSize(2, QSize(64, 48), state);
    scheduler->Render(state);
    const auto& pending = scheduler->pending();
    EXPECT_TRUE(pending.renderRequested && pending.renderNodeRequested && !pending.restoreNodeIds.empty()
                && !pending.targetRenderSizeChanges.empty());

    int signalsWhileDestroyed = 0;
    QObject owner;
    QObject::connect(scheduler.get(), &PixelControllerScheduler::UpdatedNode, &owner,
                     [&] { ++signalsWhileDestroyed; });
    QObject::connect(scheduler.get(), &PixelControllerScheduler::ProgressUpdated, &owner,
                     [&] { ++signalsWhileDestroyed; });
    QObject::connect(scheduler.get(), &PixelControllerScheduler::RenderFinished, &owner,
                     [&] { ++signalsWhileDestroyed; });
    QObject::connect(scheduler.get(), &PixelControllerScheduler::StartedUpdatingNodes, &owner,
                     [&] { ++signalsWhileDestroyed; });
    QObject::connect(scheduler.get(), &PixelControllerScheduler::UpdatedSetNode, &owner,
                     [&] { ++signalsWhileDestroyed; });
    const QPointer<QThread> thread = scheduler->runningThread();

    // The held run is let through only once the destruction has begun.
    QSemaphore destroying;
    std::thread release([&] {
        destroying.acquire();
        gate.stopSeen.acquire();
        gate.passOne();
    });
    destroying.release();
    scheduler.reset();
    release.join();

    EXPECT_EQ(gate.runsEnded.load() - runsBefore, 1) << "the running task ended, and nothing else ran";
    EXPECT_EQ(signalsWhileDestroyed, 0);
    EXPECT_TRUE(thread.isNull());
    gate.ignoreStops = false;
}

namespace {

// In the child process of the case below, where the system refuses threads.
const char* const RefusedThreadVariable = "VELLORA_TEST_REFUSED_THREAD";

} // namespace

// The system refuses the order's thread (here: an address space too small
// for another thread's stack): the order ends as one stopped before its
// first task, with a line for developers and without ending the process, and
// the next request renders once threads can be made again. The case runs
// itself again in a child process, which the limit binds alone.
TEST_F(Scheduler, AnOrderWhoseThreadIsRefusedEndsAsStoppedAndTheNextOneRenders)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit breaks the sanitizer runtime";
#else
    if (qEnvironmentVariableIsEmpty(RefusedThreadVariable)) {
        const VelloraTest::ChildTestRun run = VelloraTest::RunTestInChild(
            "Scheduler.AnOrderWhoseThreadIsRefusedEndsAsStoppedAndTheNextOneRenders", {{RefusedThreadVariable, "1"}});
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_TRUE(run.passed) << run.output.toStdString();
        return;
    }

    TestScheduler scheduler(PixelControllerWorker::KeepResults);
    editorLevels(scheduler);
    SchedulerLog log(scheduler);
    QSignalSpy ended(&scheduler, &PixelControllerScheduler::WorkOrderEnded);
    NodeNetwork::State state = standardGraph();
    Gate::get().open();

    VelloraTest::StandardOutputCapture output;
    rlimit unlimited = {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &unlimited), 0);
    ASSERT_TRUE(VelloraTest::LimitAddressSpaceGrowth(std::uint64_t(2) << 20));
    scheduler.Render(state);
    ASSERT_TRUE(ended.wait(VelloraTest::HangTimeoutMs));
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &unlimited), 0);
    EXPECT_TRUE(QString::fromUtf8(output.finish()).contains("Warning: A render could not start its thread"));
    EXPECT_TRUE(scheduler.IsIdle());
    EXPECT_EQ(log.only("updated").size(), 0);
    EXPECT_EQ(log.only("finished").size(), 0);
    Vellora::NodeData data;
    EXPECT_FALSE(scheduler.QueryNode(2, 9, data));

    log.clear();
    scheduler.Render(state);
    ASSERT_TRUE(scheduler.waitUntilIdle());
    EXPECT_EQ(log.only("finished").size(), 1);
    EXPECT_TRUE(scheduler.QueryNode(2, 9, data));
    Gate::get().close();
#endif
}
