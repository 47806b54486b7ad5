// The render worker on orders built as the controller builds them (and a few
// wired by hand): signals and progress, stops, run settings, feeding and the
// regions that travel with values, run times, rescaling between levels (on the
// PoCL device and on the processor), empty pictures, and release-early mode.
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <vector>

#include "app/engine/PixelControllerWorker.h"
#include "app/engine/QVariantUtility.h"
#include "core/ops/Geometry.h"
#include "core/ops/PixelOpenCL.h"
#include "core/ops/Scale.h"
#include "tests/app/engine/WorkerFixtures.h"
#include "tests/support/TestImages.h"

namespace {

using Vellora::FieldUpdateRectMap;
using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::imageOf;
using VelloraTest::imageValue;
using VelloraTest::TestTypes::Blur;
using VelloraTest::TestTypes::Gain;
using VelloraTest::TestTypes::KeepState;
using VelloraTest::TestTypes::Nothing;
using Level = PixelController::WorkOrder::Level;
using Task = PixelController::WorkOrder::Task;
using WorkOrder = PixelController::WorkOrder;

// The run time a task holds when it has none to report; the tests expect it for tasks that were
// stopped, failed or are pseudo-tasks.
const long long NotRun = std::numeric_limits<long long>::max();

// Types only these tests use: one that asks its own order to stop while it
// runs, one that records the settings it was run with.
const QString Stopper = QStringLiteral("vellora.test.node.stopper");
const QString Probe = QStringLiteral("vellora.test.node.probe");
// The Stopper type writes through this without a check, so a test points it at the status of its
// own run before running an order that holds a Stopper.
Vellora::ThreadedOperationStatus* stopWord = nullptr;
// Every run of a Probe node in this process appends here, so a test that counts entries clears it
// first.
std::vector<Vellora::RunSettings> probed;

// googletest builds a new fixture for each test, so the network state and the controller start
// fresh every time, while the node types are registered once for the suite.
class Worker : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        VelloraTest::registerTestNodeTypes();
        PixelNodeEngine::Get()->RegisterNode(
            Stopper, "Test", "Stopper", 0, nullptr,
            [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&) {
                // The stop is raised from inside the run, and the picture is still handed through
                // afterwards. The node therefore finishes its work, but the worker finds the stop
                // set when the run returns.
                stopWord->store(1);
                p.node->outputs.insert("image", p.node->inputs.value("image"));
            },
            nullptr, nullptr);
        PixelNodeEngine::Get()->RegisterNode(
            Probe, "Test", "Probe", 0, nullptr,
            [](const Vellora::RunParameters& p, const Vellora::RunSettings& s, const Vellora::RunStatus&) {
                // Keeps a copy of the settings, so that a test can look at them after the run is
                // over.
                probed.push_back(s);
                p.node->outputs.insert("image", p.node->inputs.value("image"));
            },
            nullptr, nullptr);
    }

    // The tasks of one full-resolution level for these nodes, in dependency
    // order, every producer forced: what a cacheless order holds.
    WorkOrder oneLevel(const std::vector<std::uint64_t>& ids)
    {
        Level level = VelloraTest::makeLevel(0, state);
        // The set of forced nodes. A producer that is not listed in ids is still added as a task,
        // but is not in this set.
        std::set<std::uint64_t> all(ids.begin(), ids.end());
        // Adding a node brings in the producers it depends on ahead of it, and a node already in
        // the level is not added twice. For a chain 1 -> 2, both {1, 2} and {2} give the tasks 1,
        // 2 in that order, so tests can index tasks by position.
        for (std::uint64_t id : ids)
            controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(id), all, {});
        WorkOrder order;
        order.levels.push_back(std::move(level));
        return order;
    }

    NodeNetwork::State state;
    VelloraTest::TestController controller;
};

// The region that covers a picture from its origin, as the worker reports it for an output that
// changed as a whole.
Rect whole(const ImagePtr& image)
{
    return Rect(0, 0, int(image->width), int(image->height));
}

// Largest difference of any sample, in 16-bit units.
int largestDifference(const Image& a, const Image& b)
{
    int largest = 0;
    // Samples are 16 bits wide, hence half the byte size. Only the size of a bounds the loop, so b
    // must hold at least as many samples.
    for (std::uint64_t i = 0; i < a.byteSize / 2; ++i)
        largest = std::max(largest, std::abs(int(a.data[i]) - int(b.data[i])));
    return largest;
}

// The sizes are compared first, so the samples of b are read only when both pictures have the same
// width and height.
bool samePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height
        && std::equal(a.data, a.data + a.byteSize / 2, b.data);
}

} // namespace

TEST_F(Worker, AnOrderWithoutTasksReportsOnlyItsFrame)
{
    // No levels at all: the frame of signals is still sent, with no task to compute a percentage
    // from.
    WorkOrder nothing;
    EXPECT_EQ(VelloraTest::runOrder(nothing), QStringList({"progress 0", "progress 100", "finished"}));

    // Levels without tasks, as an order built with nothing dirty.
    WorkOrder empty;
    empty.levels.push_back(VelloraTest::makeLevel(0, state));
    empty.levels.push_back(VelloraTest::makeLevel(1, state));
    EXPECT_EQ(VelloraTest::runOrder(empty), QStringList({"progress 0", "progress 100", "finished"}));
    EXPECT_EQ(empty.levels[1].completedTasks, 0u);
}

// Three tasks, the second of which asks for a stop while it runs. The first
// also feeds the third, whose undone task must carry what the first changed.
// A later level is stopped from its first task.
TEST_F(Worker, AStopDuringTheSecondOfThreeTasksReportsOnlyTheFirst)
{
    VelloraTest::addCanvas(state, 1, 40, 30);
    VelloraTest::addNode(state, 2, Stopper);
    VelloraTest::addNode(state, 3, Blur).inputs.insert("radius", 2);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    // The second connection out of the canvas, past the Stopper and straight into the third node.
    // It lets the test tell an input whose producer completed ("mask") from one whose producer was
    // stopped ("image").
    VelloraTest::connect(state, 1, 3, "image", "mask");
    for (const bool laterLevel : {false, true}) {
        SCOPED_TRACE(laterLevel ? "with a later level" : "one level");
        // The order is built anew for each pass, because a run leaves run times, values and counts
        // in it.
        WorkOrder order = oneLevel({1, 2, 3});
        if (laterLevel) {
            order.levels.push_back(VelloraTest::makeLevel(1, state));
            // One more task in a second level. It must never start, but it counts towards the
            // total that progress is measured against.
            controller.AddTaskToWorkOrderLevel(order.levels[1], order.levels[1].state->getNodeDataById(1), {1}, {});
        }

        // A new status for each pass: the Stopper leaves 1 in it, which would stop the next order
        // before its first task.
        Vellora::ThreadedOperationStatus status{0};
        stopWord = &status;
        const QStringList events = VelloraTest::runOrder(order, &status);
        // One task of three is 33 percent, one of four is 25, as the tasks of all levels are
        // counted together. A stopped order still ends with progress 100 and finished, so these
        // two do not show that all the work was done.
        EXPECT_EQ(events, QStringList({"progress 0", "completed 0:1", laterLevel ? "progress 25" : "progress 33",
                                       "progress 100", "finished"}));

        const Level& level = order.levels[0];
        EXPECT_EQ(level.completedTasks, 1u);
        EXPECT_NE(level.tasks[0].runTime, NotRun);
        // The Stopper did run, but a run that ends with the stop set counts as undone: no run
        // time, no completed signal and no place in completedTasks.
        EXPECT_EQ(level.tasks[1].runTime, NotRun);
        EXPECT_EQ(level.tasks[2].runTime, NotRun);
        const ImagePtr first = imageOf(level.tasks[0].node->outputs.value("image"));
        ASSERT_TRUE(first);
        // The canvas handed its region on when it completed, before the stop, so the undone task
        // knows that its mask changed as a whole.
        EXPECT_EQ(level.tasks[2].inputUpdateRects.value("mask"), whole(first));
        // This region is there although the producer of "image" never completed, so the undone
        // task still shows the input as changed.
        EXPECT_TRUE(level.tasks[2].inputUpdateRects.contains("image"));
        EXPECT_FALSE(level.tasks[2].node->outputs.contains("image")) << "the third never ran";
        if (laterLevel) {
            EXPECT_EQ(order.levels[1].completedTasks, 0u);
        }
    }
}

TEST_F(Worker, UnreportedImageOutputsChangedAsAWholeExceptPrivateState)
{
    VelloraTest::addCanvas(state, 1, 640, 480);
    VelloraTest::addNode(state, 2, KeepState);
    VelloraTest::addNode(state, 3, Nothing);
    VelloraTest::addNode(state, 4, Blur).inputs.insert("radius", 3);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 3, 4);
    // Only the two ends are asked for; the canvas and the Nothing node come in as their producers,
    // which gives the tasks 1, 2, 3, 4.
    WorkOrder order = oneLevel({2, 4});

    std::map<std::uint64_t, FieldUpdateRectMap> changed;
    VelloraTest::WorkerLog log;
    // Files the regions under the node id, as the order of the signals does not matter here.
    log.onCompleted = [&](unsigned int, Task* task, const FieldUpdateRectMap& out) { changed[task->node->id] = out; };
    VelloraTest::runOrder(order, nullptr, PixelControllerWorker::KeepResults, &log);

    EXPECT_EQ(changed[1], (FieldUpdateRectMap{{"image", Rect(0, 0, 640, 480)}}));
    EXPECT_EQ(changed[2], (FieldUpdateRectMap{{"image", Rect(0, 0, 640, 480)}})) << "nothing for cache_state";
    // The private output must exist, or its absence from the regions above would prove nothing.
    ASSERT_TRUE(order.levels[0].tasks[1].node->outputs.contains("cache_state"));
    // An empty picture has no region, and the node fed with it still runs.
    EXPECT_TRUE(changed[3].isEmpty());
    EXPECT_TRUE(changed.count(4));
    // Even the node without a picture and the one fed by it have a run time: an empty result is
    // not a failed run.
    for (const Task& task : order.levels[0].tasks)
        EXPECT_NE(task.runTime, NotRun) << task.node->id;
}

TEST_F(Worker, EachLevelRunsWithItsOwnSettings)
{
    VelloraTest::addNode(state, 1, Probe);
    WorkOrder order;
    for (std::uint32_t index : {0u, 1u}) {
        Level level = VelloraTest::makeLevel(index, state);
        // Level 0 is marked as full resolution and yet gets a size and a scale of its own, which
        // the worker has to ignore in favour of (-1, -1) and 1.0. Level 1 must pass its values on
        // unchanged.
        level.fullResolution = index == 0;
        level.targetRenderSize = index == 0 ? QSize(7, 7) : QSize(182, 120);
        level.targetRenderScale = index == 0 ? 0.5f : 0.25f;
        level.filterMethod = index == 0 ? Vellora::Bicubic : Vellora::Bilinear;
        controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(1), {1}, {});
        order.levels.push_back(std::move(level));
    }
    // Other tests run Probe nodes too, and the list outlives them.
    probed.clear();
    VelloraTest::runOrder(order);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(probed[0].size, QSize(-1, -1));
    EXPECT_EQ(probed[0].scale, 1.0f);
    // The filter is the one setting of the full-resolution level that does reach the node.
    EXPECT_EQ(probed[0].filterMethod, Vellora::Bicubic);
    EXPECT_EQ(probed[1].size, QSize(182, 120));
    EXPECT_EQ(probed[1].scale, 0.25f);
    EXPECT_EQ(probed[1].filterMethod, Vellora::Bilinear);
}

// Values reach a task from the tasks before it, with the regions their
// producers changed; a value whose producer reported no region for it (not an
// image, or private state) brings the zero rectangle, which stretches a
// region that was already there to the origin.
TEST_F(Worker, InputsAreFedWithTheRegionsTheirProducersChanged)
{
    VelloraTest::addCanvas(state, 1, 64, 48);
    VelloraTest::addNode(state, 2, KeepState);
    VelloraTest::addNode(state, 3, Probe);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    VelloraTest::connect(state, 2, 3, "cache_state", "state");
    VelloraTest::connect(state, 1, 3, "width", "width");     // not an output of the canvas
    VelloraTest::connect(state, 2, 3, "cache_state", "old"); // also dirty before
    // These regions have to be in the cache before the order is built, since the task takes its
    // dirty regions over at that moment. The small "image" region lies inside the picture and
    // vanishes in the whole one that the producer adds.
    controller.writableCache().AddNodeDirtyRegions(0, 3, {{"old", Rect(10, 20, 5, 5)}, {"image", Rect(1, 1, 2, 2)}});
    WorkOrder order = oneLevel({1, 2, 3});
    VelloraTest::runOrder(order);

    const Task& probe = order.levels[0].tasks[2];
    const ImagePtr picture = imageOf(order.levels[0].tasks[0].node->outputs.value("image"));
    // Compares pointers, not samples: within a level the consumer shares the producer's picture.
    EXPECT_EQ(imageOf(probe.node->inputs.value("image")), picture);
    EXPECT_EQ(imageOf(probe.node->inputs.value("state")), picture);
    // A connection from an output that does not exist leaves an invalid value, and adds no region
    // to the map compared below.
    EXPECT_FALSE(probe.node->inputs.value("width").isValid());
    // The old region (10, 20, 5, 5) ends at 10 + 5 = 15 and 20 + 5 = 25. Joined with the zero
    // rectangle it keeps these edges, but now starts at the origin.
    Rect stretched;
    stretched.setRight(15);
    stretched.setBottom(25);
    EXPECT_EQ(probe.inputUpdateRects, (FieldUpdateRectMap{{"image", Rect(0, 0, 64, 48)},
                                                          {"state", Rect(0, 0, 0, 0)},
                                                          {"old", stretched}}));
}

TEST_F(Worker, AFailedRunIsReportedWithoutARunTime)
{
    VelloraTest::addCanvas(state, 1, 8, 8);
    // Nothing is registered under this name, so the run of this task fails. The node after it is
    // there to show that the order goes on.
    VelloraTest::addNode(state, 2, "vellora.test.node.unregistered");
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3, "image", "image");
    WorkOrder order = oneLevel({1, 2, 3});
    const QStringList events = VelloraTest::runOrder(order);
    // Completed means dealt with, not succeeded: a failed task is reported and counted like the
    // others, and only its missing run time tells it apart.
    EXPECT_TRUE(events.contains("completed 0:2"));
    EXPECT_TRUE(events.contains("completed 0:3"));
    const Level& level = order.levels[0];
    // Zero is allowed, as a canvas of 8 by 8 can take less time than the clock resolves.
    EXPECT_GE(level.tasks[0].runTime, 0);
    EXPECT_LT(level.tasks[0].runTime, NotRun);
    EXPECT_EQ(level.tasks[1].runTime, NotRun);
    EXPECT_EQ(level.completedTasks, 3u);
}

// A level-0 result handed to two consumers at a level of scale 0.25 and one at
// 0.16: rescaled once per level and field, sizes truncated, the picture's
// profile, RAW information and tone curve kept. The producer is a pseudo-task
// (an unregistered type), which hands on what it holds.
TEST_F(Worker, ResultsReachOtherLevelsRescaledOncePerLevelAndField)
{
    // The odd sizes make truncation visible: 4001 x 0.25 = 1000.25 and 3001 x 0.25 = 750.25 become
    // 1000 and 750.
    Image source = VelloraTest::NoiseImage(4001, 3001, 11);
    // The fields from here to the tone curve get values that a newly made picture would not be
    // expected to have, so a rescale that forgets one of them shows up below.
    source.colorProfileHash[3] = 42;
    source.raw = true;
    source.cfa = true;
    source.filters = 0x94949494;
    source.preMultipliers[1] = 1.5f;
    source.rotation = 3;
    source.cfaPattern[2][1] = 7;
    source.toneCurve = std::make_shared<const std::vector<Vellora::CubicBezierSpline::Point>>(
        std::vector<Vellora::CubicBezierSpline::Point>(3));
    const ImagePtr picture = std::make_shared<const Image>(std::move(source));

    VelloraTest::addNode(state, 1, "vellora.test.node.mirror__no-op");
    VelloraTest::addNode(state, 2, KeepState);
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::addNode(state, 4, KeepState);
    WorkOrder order;
    order.levels.push_back(VelloraTest::makeLevel(0, state));
    for (std::uint32_t index : {1u, 2u}) {
        Level level = VelloraTest::makeLevel(index, state);
        level.targetRenderScale = index == 1 ? 0.25f : 0.16f;
        order.levels.push_back(std::move(level));
    }
    // The references to the level and to its task are taken only after all levels are in the
    // vector, because a later push_back could move them. No further task is added to level 0 for
    // the same reason.
    Level& zero = order.levels[0];
    controller.AddTaskToWorkOrderLevel(zero, zero.state->getNodeDataById(1), {}, {});
    Task& producer = zero.tasks[0];
    // The pseudo-task does not compute this value; it only passes it on, so it has to be in place
    // before the order runs.
    producer.node->outputs.insert("image", imageValue(picture));
    // Wires by hand what the controller would otherwise set up: the dependency on the producer's
    // side, its count of consumers, and the parent entry on the consumer's side.
    const auto consumer = [&](std::uint32_t index, std::uint64_t id, const QString& input, const QString& output) {
        Level& level = order.levels[index];
        // A node that takes two inputs from the producer is one task, added on its first call.
        if (!level.nodes.count(id))
            controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(id), {id}, {});
        producer.outputDependencies.push_back({input, output, level.nodes.at(id).get(), index});
        // Counts connections, not tasks: the four calls below give 4, although only three tasks
        // consume the picture.
        ++producer.consumerCount;
        // Names the producer as node 1 of level 0, once per connection to match the count. The
        // entry goes to the last task of the level, so calls for the same node must follow each
        // other directly, as the two for node 3 do.
        level.tasks.back().parents.push_back({0, 1});
    };
    consumer(1, 2, "image", "image");
    consumer(1, 3, "image", "image");
    consumer(1, 3, "other", "missing");
    consumer(2, 4, "image", "image");

    const QStringList events = VelloraTest::runOrder(order);
    // The one event between the two is the progress report of the last consumer.
    EXPECT_EQ(events.indexOf("released 0:1"), events.indexOf("completed 2:4") + 2)
        << "released after its fourth consumer: " << events.join(", ").toStdString();

    const ImagePtr quarter = imageOf(order.levels[1].nodes.at(2)->inputs.value("image"));
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->width, 1000u);
    EXPECT_EQ(quarter->height, 750u);
    // The same pointer as node 2 holds, so the second consumer got the first one's result rather
    // than an equal copy.
    EXPECT_EQ(imageOf(order.levels[1].nodes.at(3)->inputs.value("image")), quarter) << "rescaled once";
    EXPECT_FALSE(order.levels[1].nodes.at(3)->inputs.value("other").isValid()) << "a missing output: no value";
    // The filter of this level was left as makeLevel sets it, and the result has to match nearest
    // neighbour sample for sample.
    EXPECT_TRUE(samePixels(*quarter, Scale(*picture, 1000, 750, Vellora::NearestNeighbor)));
    EXPECT_EQ(quarter->colorProfileHash, picture->colorProfileHash);
    EXPECT_TRUE(quarter->raw);
    EXPECT_TRUE(quarter->cfa);
    EXPECT_EQ(quarter->filters, 0x94949494u);
    EXPECT_EQ(quarter->preMultipliers[1], 1.5f);
    EXPECT_EQ(quarter->rotation, 3u);
    EXPECT_EQ(quarter->cfaPattern[2][1], 7);
    // The curve is shared with the original, not copied.
    EXPECT_EQ(quarter->toneCurve, picture->toneCurve);

    const ImagePtr smaller = imageOf(order.levels[2].nodes.at(4)->inputs.value("image"));
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller->width, 640u); // 4001 x 0.16 = 640.16
    EXPECT_EQ(smaller->height, 480u);
    EXPECT_EQ(order.levels[0].tasks[0].runTime, NotRun) << "a pseudo-task runs nothing";
}

// A picture of three pixels at a scale of 0.0455, an empty picture and a
// missing field all arrive as empty pictures, and the consumers still run.
TEST_F(Worker, EmptyPicturesReachOtherLevelsEmpty)
{
    struct Case {
        const char* what;
        QVariant value;
    };
    // At 0.0455 the sides 3 and 1 become 0.1365 and 0.0455, which both truncate to 0. The second
    // case has no picture behind the value at all, the third a picture without pixels.
    const Case cases[] = {
        {"three pixels", imageValue(VelloraTest::sharedImage(3, 1))},
        {"an empty picture", imageValue(ImagePtr())},
        {"no pixels", imageValue(VelloraTest::sharedImage(0, 0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case uses the node ids 1 and 2 again, so the network starts over.
        state = NodeNetwork::State();
        VelloraTest::addNode(state, 1, "vellora.test.node.mirror__no-op");
        VelloraTest::addNode(state, 2, Blur).inputs.insert("radius", 4);
        WorkOrder order;
        order.levels.push_back(VelloraTest::makeLevel(0, state));
        order.levels.push_back(VelloraTest::makeLevel(1, state));
        order.levels[1].targetRenderScale = 0.0455f;
        controller.AddTaskToWorkOrderLevel(order.levels[0], order.levels[0].state->getNodeDataById(1), {}, {});
        controller.AddTaskToWorkOrderLevel(order.levels[1], order.levels[1].state->getNodeDataById(2), {2}, {});
        // Taken after both levels and their tasks are in place, so that the reference stays valid.
        Task& producer = order.levels[0].tasks[0];
        producer.node->outputs.insert("image", c.value);
        producer.outputDependencies.push_back({"image", "image", order.levels[1].tasks[0].node, 1});
        producer.consumerCount = 1;

        const QStringList events = VelloraTest::runOrder(order);
        EXPECT_TRUE(events.contains("completed 1:2"));
        const QVariant input = order.levels[1].tasks[0].node->inputs.value("image");
        // The value is valid and of the picture type, but the pointer in it is null. Consumers can
        // thus tell an empty picture from an input that was never fed.
        EXPECT_TRUE(QVariantUtility::isVelloraImagePtr(input));
        EXPECT_FALSE(imageOf(input));
        EXPECT_FALSE(imageOf(order.levels[1].tasks[0].node->outputs.value("image")));
        // The blur was really run on the empty input, not skipped.
        EXPECT_NE(order.levels[1].tasks[0].runTime, NotRun);
    }
}

// Release early: A -> B -> C in one level. A is emptied once B holds its
// picture; the last task keeps its values.
TEST_F(Worker, ReleaseEarlyHandsResultsForwardAndEmptiesThem)
{
    VelloraTest::addCanvas(state, 1, 30, 20);
    // The gain is a plain setting and not a picture, but it is emptied along with the rest.
    VelloraTest::addNode(state, 2, Gain).inputs.insert("gain", 50);
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    WorkOrder order = oneLevel({1, 2, 3});
    Level& level = order.levels[0];

    std::vector<int> valueCounts;
    ImagePtr handed;
    VelloraTest::WorkerLog log;
    // Looks at the nodes while the order runs, since the counts show whether values are gone by
    // the time a task is reported as completed.
    log.onCompleted = [&](unsigned int, Task* task, const FieldUpdateRectMap&) {
        valueCounts.push_back(task->node->inputs.size() + task->node->outputs.size());
        if (task->node->id == 1)
            handed = imageOf(level.tasks[1].node->inputs.value("image"));
    };
    const QStringList events =
        VelloraTest::runOrder(order, nullptr, PixelControllerWorker::ReleaseResults, &log);
    EXPECT_EQ(events.filter("completed").size(), 3);
    ASSERT_TRUE(handed);
    EXPECT_EQ(handed->width, 30u);
    // The first two tasks are empty when reported. The last keeps three values: its input picture,
    // and the outputs "image" and "cache_state".
    EXPECT_EQ(valueCounts, (std::vector<int>{0, 0, 3}));
    EXPECT_TRUE(level.tasks[0].node->outputs.isEmpty());
    EXPECT_TRUE(level.tasks[1].node->inputs.isEmpty());
    const ImagePtr last = imageOf(level.tasks[2].node->outputs.value("image"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->width, 30u);
    // Emptying the producer takes away its values, but not the region it handed on.
    EXPECT_EQ(level.tasks[2].inputUpdateRects.value("image"), Rect(0, 0, 30, 20));
}

// Release early on an order whose target renders at level 0 while a later
// level exists (a one-shot render of a full-resolution-only node): the target
// keeps its picture for its owner, as does a side branch nothing consumes.
TEST_F(Worker, ReleaseEarlyKeepsWhatNothingInTheOrderConsumes)
{
    VelloraTest::addCanvas(state, 1, 30, 20);
    VelloraTest::addNode(state, 2, VelloraTest::TestTypes::Mirror);
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 1, 3);
    // A controller of its own, so that its cache holds only what this render leaves there.
    PixelController oneShot;
    // The added level becomes level 1, next to the full-resolution level 0 that the order has as
    // well.
    oneShot.AddLevel(QSize(-1, -1));
    WorkOrder order = oneShot.Render(state);
    ASSERT_EQ(order.levels.size(), 2u);
    ASSERT_EQ(order.levels[0].tasks.size(), 2u) << "canvas and mirror at full resolution";
    ASSERT_EQ(order.levels[1].tasks.size(), 1u) << "the side branch";

    VelloraTest::runOrder(order, nullptr, PixelControllerWorker::ReleaseResults);
    std::unordered_map<std::uint32_t, NodeNetwork::State> states;
    // Moves the results of the run into the controller's cache and into one state per level, which
    // is where they are looked up from here on.
    oneShot.ConsumeCompletedWorkOrder(order, true, &states, nullptr);

    Vellora::NodeData mirror;
    ASSERT_TRUE(oneShot.cache().QueryNode(0, 2, mirror));
    const ImagePtr mirrored = imageOf(mirror.outputs.value("image"));
    ASSERT_TRUE(mirrored) << "the target of the one-shot render";
    // The target keeps its input as well, which allows its output to be checked against the very
    // picture it was made from.
    const ImagePtr canvas = imageOf(mirror.inputs.value("image"));
    ASSERT_TRUE(canvas);
    EXPECT_TRUE(samePixels(*mirrored, HorizontalMirror(*canvas)));
    EXPECT_TRUE(imageOf(states[0].getNodeById(2)->outputs.value("image")));

    Vellora::NodeData canvasNode;
    ASSERT_TRUE(oneShot.cache().QueryNode(0, 1, canvasNode));
    EXPECT_TRUE(canvasNode.outputs.isEmpty()) << "consumed within the order, so released";
    Vellora::NodeData side;
    // The side branch sits at level 1, and nothing takes its output, so its picture stays although
    // the mode is to release early.
    ASSERT_TRUE(oneShot.cache().QueryNode(1, 3, side));
    EXPECT_TRUE(imageOf(side.outputs.value("image")));
}

TEST_F(Worker, ProducersAreReleasedAfterTheirLastConsumer)
{
    VelloraTest::addCanvas(state, 1, 6, 4);
    VelloraTest::addNode(state, 2, KeepState);
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 1, 3);
    WorkOrder order = oneLevel({2, 3});
    // The count set by the controller is what decides the moment of release: the canvas has to
    // outlast both consumers.
    EXPECT_EQ(order.levels[0].tasks[0].consumerCount, 2u);
    const QStringList events = VelloraTest::runOrder(order);
    // Percentages are truncated: 1 of 3 gives 33 and 2 of 3 gives 66. Node 2 has no consumers and
    // is released right after its own progress report. After the last task the canvas goes first,
    // having lost its last consumer, and then node 3 itself.
    EXPECT_EQ(events, QStringList({"progress 0", "completed 0:1", "progress 33", "completed 0:2", "progress 66",
                                   "released 0:2", "completed 0:3", "progress 100", "released 0:1", "released 0:3",
                                   "progress 100", "finished"}));
}

namespace {

// Canvas -> Device (full resolution only, leaving a device copy) -> a
// consumer at a level of scale 0.5 with bilinear interpolation, and another
// with bicubic: the device rescales from the copy where it can.
void expectRescaleOnDeviceOrProcessor(bool device)
{
    // The tests that call this have no fixture, so the types are registered here.
    VelloraTest::registerTestNodeTypes();
    NodeNetwork::State state;
    VelloraTest::addCanvas(state, 1, 301, 203);
    VelloraTest::addNode(state, 2, VelloraTest::TestTypes::Device);
    VelloraTest::addNode(state, 3, KeepState);
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);
    PixelController controller;
    // Two levels of the same size get the same scale, so they differ only in the filter set below
    // and can be compared with the same expected size.
    controller.AddLevel(QSize(150, 150));
    controller.AddLevel(QSize(150, 150));
    WorkOrder order = controller.Render(state);
    ASSERT_EQ(order.levels.size(), 3u);
    // Set between building and running the order, as the worker reads the filter from the level
    // when it rescales.
    order.levels[1].filterMethod = Vellora::Bilinear;
    order.levels[2].filterMethod = Vellora::Bicubic;
    ASSERT_EQ(order.levels[0].tasks.size(), 2u);
    const Task& deviceTask = order.levels[0].tasks[1];

    VelloraTest::WorkerLog log;
    bool copyLeft = false;
    ImagePtr full;
    // The outputs are inspected at the moment of completion, which is the first time code outside
    // the worker sees them.
    log.onCompleted = [&](unsigned int level, Task* task, const FieldUpdateRectMap&) {
        if (level == 0 && task == &deviceTask) {
            full = imageOf(task->node->outputs.value("image"));
            copyLeft = task->node->outputs.contains("opencl_image");
        }
    };
    VelloraTest::runOrder(order, nullptr, PixelControllerWorker::KeepResults, &log);
    // Also proves that the callback saw the device task; without that, copyLeft would be false for
    // no good reason.
    ASSERT_TRUE(full);
    EXPECT_FALSE(copyLeft) << "device copies never leave the worker";

    const ImagePtr bilinear = imageOf(order.levels[1].nodes.at(3)->inputs.value("image"));
    const ImagePtr bicubic = imageOf(order.levels[2].nodes.at(3)->inputs.value("image"));
    ASSERT_TRUE(bilinear && bicubic);
    const float scale = order.levels[1].targetRenderScale;
    // Truncated like the sizes the worker computes, or the comparison would be off by one pixel
    // for some scales.
    const unsigned int width = unsigned(301 * scale);
    const unsigned int height = unsigned(203 * scale);
    EXPECT_EQ(bilinear->width, width);
    EXPECT_EQ(bilinear->height, height);
    Image processor;
    Scale_CPU(*full, processor, width, height, Vellora::Bilinear);
    // Rounding on the device may differ slightly from the processor's, so a few 16-bit units are
    // allowed there. Without a device the worker runs the same code as the check, and must match
    // exactly.
    if (device)
        EXPECT_LE(largestDifference(*bilinear, processor), 3);
    else
        EXPECT_TRUE(samePixels(*bilinear, processor));
    Image cubic;
    Scale_CPU(*full, cubic, width, height, Vellora::Bicubic);
    // Exact in both cases, because bicubic rescaling is done on the processor even when a device
    // is present.
    EXPECT_TRUE(samePixels(*bicubic, cubic));
}

} // namespace

TEST(WorkerDevice, RescalesFromTheDeviceCopyOnPoCL)
{
    // The choice of device holds for the whole process, so it has to be made before the order
    // runs.
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    expectRescaleOnDeviceOrProcessor(true);
}

TEST(WorkerDevice, RescalesOnTheProcessorWithoutAnyPlatform)
{
    // The OpenCL loader looks for its drivers in the directory that OCL_ICD_VENDORS names. An
    // empty directory leaves it without a platform, so the choice of a device below has to fail.
    const QString empty = VelloraTest::temporaryRoot() + "/no-vendors";
    ASSERT_TRUE(QDir().mkpath(empty));
    ::setenv("OCL_ICD_VENDORS", empty.toLocal8Bit().constData(), 1);
    EXPECT_FALSE(PixelOpenCL::setDevice(0, 0));
    expectRescaleOnDeviceOrProcessor(false);
}

// The device copy is what the device rescales, unless the level interpolates
// bicubically: a copy that differs from the picture shows which was used.
TEST(WorkerDevice, BicubicLevelsIgnoreTheDeviceCopy)
{
    ASSERT_TRUE(PixelOpenCL::setDevice(0, 0));
    // Two unrelated noise pictures of the same size: one will be the value, the other will pose as
    // its device copy.
    const Image picture = VelloraTest::NoiseImage(120, 80, 1);
    const Image other = VelloraTest::NoiseImage(120, 80, 2);
    // Declared outside the block, as it has to outlive the guard and travel with the producer's
    // outputs.
    cl::Buffer buffer;
    {
        cl::Context context;
        cl::Program program;
        cl::Device device;
        // Fills in the context the buffer is created in. The guard ends with the block, before the
        // order runs.
        const PixelOpenCL::Guard guard = PixelOpenCL::beginWork(context, program, device);
        ASSERT_TRUE(guard);
        // The samples are copied while the buffer is created and are not written to. The cast is
        // needed only because the interface takes a pointer to non-const data.
        buffer = cl::Buffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, other.byteSize,
                            const_cast<unsigned short*>(other.data));
    }

    NodeNetwork::State state;
    VelloraTest::addNode(state, 1, "vellora.test.node.device__no-op");
    VelloraTest::addNode(state, 2, KeepState);
    PixelController controller;
    WorkOrder order;
    // Level 0 holds the producer, node 1. Levels 1 and 2 each hold node 2 at half size, and differ
    // only in the filter: bilinear, then bicubic.
    for (std::uint32_t index : {0u, 1u, 2u}) {
        Level level = VelloraTest::makeLevel(index, state);
        level.targetRenderScale = index == 0 ? 1.0f : 0.5f;
        level.filterMethod = index == 1 ? Vellora::Bilinear : Vellora::Bicubic;
        controller.AddTaskToWorkOrderLevel(level, level.state->getNodeDataById(index == 0 ? 1 : 2),
                                           {index == 0 ? 1u : 2u}, {});
        order.levels.push_back(std::move(level));
    }
    // Taken after the last level was added, since adding one could move the tasks.
    Task& producer = order.levels[0].tasks[0];
    producer.node->outputs.insert("image", imageValue(std::make_shared<const Image>(picture)));
    // The copy disagrees with the picture on purpose; in a real run both would hold the same
    // samples.
    producer.node->outputs.insert("opencl_image", QVariant::fromValue(buffer));
    for (std::uint32_t index : {1u, 2u}) {
        producer.outputDependencies.push_back({"image", "image", order.levels[index].tasks[0].node, index});
        ++producer.consumerCount;
    }
    VelloraTest::runOrder(order);
    // The copy is taken off the outputs during the run, even though this producer is a
    // pseudo-task.
    EXPECT_FALSE(producer.node->outputs.contains("opencl_image"));

    // Half of 120 by 80 is 60 by 40. Each level is compared with the processor's rescale of the
    // source it should have used.
    Image fromCopy;
    Scale_CPU(other, fromCopy, 60, 40, Vellora::Bilinear);
    const ImagePtr bilinear = imageOf(order.levels[1].tasks[0].node->inputs.value("image"));
    ASSERT_TRUE(bilinear);
    // Unrelated noise differs by far more than 3 units somewhere, so this small allowance cannot
    // hide the use of the wrong source.
    EXPECT_LE(largestDifference(*bilinear, fromCopy), 3) << "the bilinear level used the device copy";
    Image cubic;
    Scale_CPU(picture, cubic, 60, 40, Vellora::Bicubic);
    const ImagePtr bicubic = imageOf(order.levels[2].tasks[0].node->inputs.value("image"));
    ASSERT_TRUE(bicubic);
    EXPECT_TRUE(samePixels(*bicubic, cubic)) << "the bicubic level used the picture";
}
