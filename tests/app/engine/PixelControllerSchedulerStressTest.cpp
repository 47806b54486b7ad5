// The scheduler under random mixes of every kind of request, made while its
// orders run on their threads: once it is idle, whatever was stopped, merged,
// flushed or rendered on the side must have left the thumbnail and canvas
// levels holding what a fresh controller renders of the last snapshot, with
// the sizes last asked for, nothing dirty and no order, status word or
// thread left over.
//
// Runs under the sanitizer builds as well; the interleavings come from the
// real threads, the requests from a seeded generator.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSettings>

#include <random>
#include <set>

#include "app/engine/QVariantUtility.h"
#include "tests/app/engine/SchedulerFixtures.h"
#include "tests/app/snapshot/SnapshotGroups.h"
#include "tests/support/HangTimeout.h"

namespace {

using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::samePicture;
using VelloraTest::setMemoryLimit;
using VelloraTest::TestTypes::Blur;
using VelloraTest::TestTypes::Canvas;
using VelloraTest::TestTypes::Gain;
using VelloraTest::TestTypes::KeepState;
using VelloraTest::TestTypes::Mirror;
using VelloraTest::TestTypes::Mix;
using VelloraTest::TestTypes::Render;

// Indexed by the random requests. The first two are also the starting sizes of levels 1 and 2, and
// a level may draw the size it already has or the one the other level has.
const QSize LevelSizes[] = {QSize(48, 48), QSize(96, 72), QSize(64, 100), QSize(30, 20)};

struct Graph {
    NodeNetwork::State state;
    // The ids a step may pick: canvases, processing nodes and the render node, but not the group's
    // id 100. They are looked up with getNodeById() and dereferenced unchecked, so each must still
    // be found after two nodes were folded away.
    std::vector<std::uint64_t> editable;
    // Of the incremental type.
    std::vector<std::uint64_t> incremental;
};

// Sources, processing nodes each fed from earlier ones (some at full
// resolution only), the render node last; some nodes folded into a group.
Graph randomGraph(std::mt19937& random)
{
    Graph graph;
    // Gives 0 to count - 1; count must not be 0, as it is the divisor.
    const auto pick = [&random](std::size_t count) { return std::size_t(random() % count); };
    std::vector<std::uint64_t> made;
    std::uint64_t id = 1;
    // One or two canvases. The id runs on through the next loop, so ids are unique and follow the
    // order of creation; at most 2 + 7 + 1 nodes are made, which keeps them well below the group's
    // 100.
    for (std::size_t s = 1 + pick(2); s > 0; --s, ++id) {
        VelloraTest::addCanvas(graph.state, id, 40 + int(pick(100)), 30 + int(pick(80)));
        made.push_back(id);
    }
    // Gain stands here twice, so that two draws in six give an incremental node for the region
    // updates.
    const QString types[] = {Blur, Gain, Mirror, KeepState, Mix, Gain};
    for (std::size_t p = 3 + pick(5); p > 0; --p, ++id) {
        const QString type = types[pick(sizeof types / sizeof types[0])];
        NodeNetwork::State::Node& node = VelloraTest::addNode(graph.state, id, type);
        // Both controls are set whatever the type, within the ranges editControls() draws from:
        // radius 0 to 2, gain 50 to 149.
        node.inputs.insert("radius", int(pick(3)));
        node.inputs.insert("gain", 50 + int(pick(100)));
        if (type == Gain)
            graph.incremental.push_back(id);
        // The node's own id joins the list only at the end of the pass, so an input can come from
        // earlier nodes alone and the graph has no cycle.
        VelloraTest::connect(graph.state, made[pick(made.size())], id);
        if (type == Mix)
            VelloraTest::connect(graph.state, made[pick(made.size())], id, "image", "mask");
        made.push_back(id);
    }
    VelloraTest::addNode(graph.state, id, Render);
    // Only the last node made is sure to reach the render node; others may be dead ends, which are
    // compared all the same.
    VelloraTest::connect(graph.state, made.back(), id);
    graph.editable = made;
    graph.editable.push_back(id);
    // With five nodes made this folds 3 and 4, while node 5, which feeds the render node, stays
    // outside the group.
    if (made.size() > 4 && pick(2) == 0)
        VelloraTest::foldIntoGroup(graph.state, 100, {made[made.size() - 3], made[made.size() - 2]});
    return graph;
}

// Types without a branch here keep their controls, and a drawn value may equal the old one, so an
// update that follows may carry an unchanged snapshot.
void editControls(NodeNetwork::State::Node& node, std::mt19937& random)
{
    if (node.type == Canvas) {
        node.inputs.insert("width", 40 + int(random() % 100));
        node.inputs.insert("height", 30 + int(random() % 80));
    } else if (node.type == Blur) {
        node.inputs.insert("radius", int(random() % 3));
    } else if (node.type == Gain) {
        node.inputs.insert("gain", 50 + int(random() % 100));
    }
}

// Levels 1 and 2 against a fresh render's: the same nodes, and the same
// pictures wherever they were not flushed (only when flushing was possible).
::testing::AssertionResult sameLevels(const PixelControllerCache& cache, const PixelControllerCache& fresh,
                                      bool flushingAllowed)
{
    // Dirt is checked at level 0 too, whereas pictures are compared from level 1 on.
    for (std::uint32_t level = 0; level < cache.LevelCount(); ++level) {
        if (!cache.QueryNodeDirtyRegions(level).empty())
            return ::testing::AssertionFailure() << "level " << level << " is left dirty";
    }
    for (std::uint32_t level = 1; level < fresh.LevelCount(); ++level) {
        std::vector<NodeData> expected;
        fresh.QueryNodes(level, expected, false);
        // Driven by the fresh render's nodes: one the cache holds beyond these is not reported.
        for (const NodeData& node : expected) {
            NodeData held;
            if (!cache.QueryNode(level, node.id, held))
                return ::testing::AssertionFailure() << "level " << level << " lost node " << node.id;
            // A flushed node must still be known to the cache, hence the lookup before this; only
            // its pictures may be gone.
            if (!cache.IsNodeOutputAvailable(level, node.id)) {
                if (!flushingAllowed)
                    return ::testing::AssertionFailure() << "level " << level << ": node " << node.id << " flushed";
                continue;
            }
            for (auto it = node.outputs.cbegin(); it != node.outputs.cend(); ++it) {
                if (QVariantUtility::isVelloraImagePtr(it.value()) && !samePicture(held.outputs.value(it.key()), it.value()))
                    return ::testing::AssertionFailure() << "level " << level << ": node " << node.id << " ("
                                                         << node.type.toStdString() << ") differs on "
                                                         << it.key().toStdString();
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(SchedulerStress, AnIdleSchedulerHoldsWhatAFreshRenderOfTheLastSnapshotHolds)
{
    VelloraTest::registerSchedulerTestTypes();
    VelloraTest::Gate::get().open();
    // The fixed seed repeats the same requests on each run of a build, so a failure's round and
    // history lead back to them; only the timing differs. One more draw anywhere shifts all later
    // rounds.
    std::mt19937 random(5120);

    for (int round = 0; round < 40; ++round) {
        Graph graph = randomGraph(random);
        NodeNetwork::State& state = graph.state;
        // One round in three has a limit of 0 or 1 megabyte, so that eviction at the end of orders
        // mixes with the requests.
        const bool lowMemory = random() % 3 == 0;
        setMemoryLimit(lowMemory ? int(random() % 2) : 4, lowMemory ? "Megabytes" : "Gigabytes");
        bool flushingAllowed = lowMemory;
        // Indexed by level, like the sizes below: what the scheduler was last asked for, starting
        // from the method its levels have by default. Both must be updated with each request,
        // since the fresh render is set up from them.
        Vellora::FilterMethod methods[3] = {Vellora::NearestNeighbor, Vellora::NearestNeighbor,
                                            Vellora::NearestNeighbor};
        QSize sizes[3] = {QSize(-1, -1), LevelSizes[0], LevelSizes[1]};
        QString history;
        // A QPointer turns null when its thread object is deleted, so these can be checked after
        // the scheduler is gone.
        std::vector<QPointer<QThread>> threads;
        {
            VelloraTest::TestScheduler scheduler(PixelControllerWorker::KeepResults);
            scheduler.AddLevel(LevelSizes[0]);
            scheduler.AddLevel(LevelSizes[1]);
            // The signal comes once per level, so one thread may be recorded several times, which
            // does no harm.
            QObject::connect(&scheduler, &PixelControllerScheduler::StartedUpdatingNodes, &scheduler,
                             [&] { threads.emplace_back(scheduler.runningThread()); });
            scheduler.Render(state);

            const int steps = 6 + int(random() % 14);
            for (int step = 0; step < steps; ++step) {
                const std::uint64_t id = graph.editable[random() % graph.editable.size()];
                // Weights out of 24: 8 updates, 4 regions, 1 full render, 2 sizes, 1 method, and 2
                // each of restores, node sets, flushes and priorities. Without an incremental
                // node, 8 to 11 fall through to the full render, making that 5.
                const unsigned int choice = random() % 24;
                if (choice < 8) {
                    // An edit changes the one snapshot that the final render also uses, so it must
                    // be followed by an update naming its node; otherwise the scheduler would not
                    // learn of it.
                    if (random() % 2)
                        editControls(*state.getNodeById(id), random);
                    scheduler.UpdateRender(state, id, "", Rect::invalid());
                    history += QString(" update %1").arg(id);
                } else if (choice < 12 && !graph.incremental.empty()) {
                    // A region of an incremental node, its control sometimes
                    // changed right after, while the region's order may be stopped.
                    const std::uint64_t gain = graph.incremental[random() % graph.incremental.size()];
                    // The snapshot is the same as before, so the region's order must not alter the
                    // picture. A region may reach past a small canvas: 29 + 12 is 41, on a width
                    // of 40.
                    scheduler.UpdateRender(state, gain, "image",
                                           Rect(int(random() % 30), int(random() % 30), 1 + int(random() % 12),
                                                1 + int(random() % 12)));
                    history += QString(" region %1").arg(gain);
                    if (random() % 2) {
                        editControls(*state.getNodeById(gain), random);
                        // The whole field is invalid now: if the region's order was stopped, its
                        // small rectangle must not limit what this update redraws.
                        scheduler.UpdateRender(state, gain, "gain", Rect::invalid());
                        history += " control";
                    }
                } else if (choice < 13) {
                    scheduler.Render(state);
                    history += " render";
                } else if (choice < 15) {
                    const unsigned int level = 1 + random() % 2;
                    // Drawing the size in force, or going back to it while another is queued, is
                    // wanted here as well.
                    sizes[level] = LevelSizes[random() % 4];
                    scheduler.SetLevelTargetRenderSize(level, sizes[level], state);
                    history += QString(" size %1").arg(level);
                } else if (choice < 16) {
                    const unsigned int level = 1 + random() % 2;
                    methods[level] = Vellora::FilterMethod(random() % 3);
                    scheduler.SetLevelInterpolation(level, methods[level], state);
                    history += QString(" method %1").arg(level);
                } else if (choice < 18) {
                    scheduler.RestoreNode(id);
                    history += QString(" restore %1").arg(id);
                } else if (choice < 20) {
                    // Zero to three values; none is a valid request that renders nothing. The
                    // values never enter the snapshot, so a set that left a trace in the cache
                    // would show in the comparison.
                    std::vector<QVariant> values;
                    for (unsigned int n = random() % 4; n > 0; --n)
                        values.push_back(50 + int(random() % 100));
                    scheduler.RenderNodeSet(1 + random() % 2, state, id, "gain", values);
                    history += QString(" set %1").arg(id);
                } else if (choice < 22) {
                    scheduler.FlushNode(id);
                    // Stays set for the rest of the round, as nothing ensures that a later order
                    // renders the flushed node again.
                    flushingAllowed = true;
                    history += QString(" flush %1").arg(id);
                } else {
                    scheduler.SetPriority(PixelControllerScheduler::Priority(random() % 2));
                    history += " priority";
                }

                // Let results in now and then, or the running order end.
                const unsigned int pause = random() % 4;
                // On 0 and 3 the next request follows at once, with the worker's results still
                // undelivered.
                if (pause == 1) {
                    QCoreApplication::processEvents();
                } else if (pause == 2 && scheduler.runningThread()) {
                    // The wait runs the event loop, so results arrive during it too, and the order
                    // started next may already be running afterwards.
                    QSignalSpy ended(scheduler.runningThread(), &QObject::destroyed);
                    ASSERT_TRUE(ended.wait(VelloraTest::HangTimeoutMs)) << history.toStdString();
                }
            }
            ASSERT_TRUE(scheduler.waitUntilIdle()) << history.toStdString();
            EXPECT_EQ(scheduler.statusWord(), nullptr);
            EXPECT_EQ(scheduler.runningThread(), nullptr);
            EXPECT_TRUE(scheduler.lastOrder().levels.empty());

            PixelController fresh;
            for (std::uint32_t level = 1; level < scheduler.Cache().LevelCount(); ++level) {
                QSize size;
                scheduler.Cache().QueryTargetRenderSize(level, size);
                EXPECT_EQ(size, sizes[level]) << "round " << round << ":" << history.toStdString();
                // Takes the size asked for, not the one the cache reports, so that a wrong size in
                // the scheduler cannot carry over into the reference.
                fresh.AddLevel(sizes[level]);
            }
            PixelController::WorkOrder full = fresh.Render(state);
            // The fresh controller was never told of the methods, so they are put into its order
            // before it runs, matched by the level's index.
            for (PixelController::WorkOrder::Level& level : full.levels)
                level.filterMethod = methods[level.index];
            VelloraTest::runOrder(full);
            fresh.ConsumeCompletedWorkOrder(full, true, nullptr, nullptr);
            ASSERT_TRUE(sameLevels(scheduler.Cache(), fresh.cache(), flushingAllowed))
                << "round " << round << ":" << history.toStdString();
        }
        // Checked outside the block above, whose end destroys the scheduler.
        for (const QPointer<QThread>& thread : threads)
            EXPECT_TRUE(thread.isNull()) << "round " << round;
    }
    // The limit is kept in the settings, so it would outlast this test.
    setMemoryLimit(4, "Gigabytes");
}
