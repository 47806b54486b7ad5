// Sizes and transforms of a whole graph without a pixel rendered: a stored
// PNG's size through a chain, a real crop transform followed through the
// transform graph, and what the pass leaves alone.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "app/engine/PixelControllerWorker.h"
#include "core/image/transform/TransformGraph.h"
#include "core/image/transform/TransformSeries.h"
#include "tests/app/engine/WorkerFixtures.h"

namespace {

using Vellora::ImageInfo;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::TestTypes::Blur;
using WorkOrder = PixelController::WorkOrder;

ImageInfo infoOf(const QVariant& value)
{
    EXPECT_EQ(value.userType(), qMetaTypeId<ImageInfo>());
    return value.value<ImageInfo>();
}

class GeometryPass : public ::testing::Test {
protected:
    void SetUp() override { VelloraTest::registerTestNodeTypes(); }

    // Runs the pass over a cacheless order; the worker's signals are counted.
    WorkOrder pass(TransformGraph* graph)
    {
        WorkOrder order = controller.CachelessRender(state);
        PixelControllerWorker worker(&order, nullptr);
        QSignalSpy finished(&worker, &PixelControllerWorker::finished);
        QSignalSpy progress(&worker, &PixelControllerWorker::progress);
        QSignalSpy completed(&worker, &PixelControllerWorker::nodeCompleted);
        worker.processForGeometry(graph);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(progress.count(), 0);
        EXPECT_EQ(completed.count(), 0);
        return order;
    }

    const NodeData& node(const WorkOrder& order, std::uint64_t id) { return *order.levels[0].nodes.at(id); }

    NodeNetwork::State state;
    PixelController controller;
};

} // namespace

// A stored 1000 x 800 PNG, then a node that only passes its picture on: its
// outputs are exactly that size, and its transform is the identity over it.
TEST_F(GeometryPass, AChainPassesTheSourceSizeOn)
{
    const Vellora::ResourceId picture = VelloraTest::storedPicture(1000, 800);
    ASSERT_NE(picture.value, 0u) << "ImageMagick's convert is needed";
    VelloraTest::addOpen(state, 1, picture);
    NodeNetwork::State::Node& blur = VelloraTest::addNode(state, 2, Blur);
    blur.outputs.insert("old", 5);
    blur.outputs.insert("image", QString("stale"));
    VelloraTest::connect(state, 1, 2);

    TransformGraph graph;
    const WorkOrder order = pass(&graph);
    EXPECT_EQ(order.levels[0].completedTasks, 2u);
    const NodeData& passed = node(order, 2);
    ASSERT_EQ(passed.outputs.keys(), QStringList({"image"}));
    const ImageInfo info = infoOf(passed.outputs.value("image"));
    EXPECT_EQ(info.width, 1000u);
    EXPECT_EQ(info.height, 800u);
    EXPECT_EQ(infoOf(passed.inputs.value("image")).width, 1000u);

    Vellora::TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(1, 2, series));
    ASSERT_EQ(series.pathCount(), 1u);
    QTransform transform;
    ASSERT_TRUE(series.transformFromBaseToChild(0, transform));
    EXPECT_TRUE(transform.isIdentity());
    // The passing node's own transform: clip (0, 0, 1000, 800), no size hint.
    Vellora::TransformSeries own;
    ASSERT_TRUE(graph.buildTransformSeries(2, 2, own));
    EXPECT_EQ(own.baseSize(), QSize(1000, 800));
    EXPECT_EQ(own.baseInputSizeHint(), QSize(-1, -1));

    // The same without a graph: the same node data.
    const WorkOrder again = pass(nullptr);
    EXPECT_EQ(node(again, 2).outputs.keys(), QStringList({"image"}));
    EXPECT_EQ(infoOf(node(again, 2).outputs.value("image")).height, 800u);
}

// A crop node's size function and real transform: a point of the source maps
// to the crop's picture moved by the margins, and the next node's identity
// keeps it there.
TEST_F(GeometryPass, GeometryNodesDeclareSizesAndTransforms)
{
    VelloraTest::addCanvas(state, 1, 400, 300);
    NodeNetwork::State::Node& crop = VelloraTest::addNode(state, 2, VelloraTest::TestTypes::Crop);
    crop.inputs.insert("left", 10);
    crop.inputs.insert("top", 20);
    crop.inputs.insert("right", 30);
    crop.inputs.insert("bottom", 40);
    VelloraTest::addNode(state, 3, Blur);
    // Listed downstream first: the order still runs upstream first.
    std::reverse(state.nodes.begin(), state.nodes.end());
    VelloraTest::connect(state, 1, 2);
    VelloraTest::connect(state, 2, 3);

    TransformGraph graph;
    const WorkOrder order = pass(&graph);
    const ImageInfo cropped = infoOf(node(order, 3).outputs.value("image"));
    EXPECT_EQ(cropped.width, 360u);
    EXPECT_EQ(cropped.height, 240u);

    Vellora::TransformSeries series;
    ASSERT_TRUE(graph.buildTransformSeries(1, 3, series));
    QPointF out;
    ASSERT_TRUE(series.mapFromBaseToChildNoClip(0, QPointF(15, 25), out));
    EXPECT_EQ(out, QPointF(5, 5));

    // From the crop's input: its margins move points, and its clip cuts off what it removed.
    Vellora::TransformSeries fromCrop;
    ASSERT_TRUE(graph.buildTransformSeries(2, 3, fromCrop));
    EXPECT_EQ(fromCrop.baseInputSizeHint(), QSize(400, 300));
    EXPECT_EQ(fromCrop.baseSize(), QSize(360, 240));
    std::vector<QPoint> mapped;
    ASSERT_TRUE(fromCrop.mapFromBaseToChild(QPoint(15, 25), mapped));
    EXPECT_EQ(mapped, std::vector<QPoint>({QPoint(5, 5)}));
    EXPECT_FALSE(fromCrop.mapFromBaseToChild(QPoint(5, 5), mapped));
}

// Only the first level changes; an input whose producer lacks the field gets
// an empty value; a node without an "image" input passes on a zero size.
TEST_F(GeometryPass, OnlyTheFirstLevelIsTouched)
{
    VelloraTest::addCanvas(state, 1, 64, 32);
    VelloraTest::addNode(state, 2, Blur);
    VelloraTest::connect(state, 1, 2, "mask", "image");
    VelloraTest::connect(state, 1, 2, "image", "mask");
    WorkOrder order = controller.CachelessRender(state);
    order.levels.push_back(VelloraTest::makeLevel(1, state));
    controller.AddTaskToWorkOrderLevel(order.levels[1], order.levels[1].state->getNodeDataById(2), {1, 2}, {});

    PixelControllerWorker worker(&order, nullptr);
    worker.processForGeometry(nullptr);
    const NodeData& blur = *order.levels[0].nodes.at(2);
    EXPECT_TRUE(blur.inputs.contains("image"));
    EXPECT_FALSE(blur.inputs.value("image").isValid()) << "the canvas has no \"mask\" output";
    EXPECT_EQ(infoOf(blur.inputs.value("mask")).width, 64u);
    const ImageInfo passed = infoOf(blur.outputs.value("image"));
    EXPECT_EQ(passed.width, 0u);
    EXPECT_EQ(passed.height, 0u);

    EXPECT_EQ(order.levels[1].completedTasks, 0u);
    for (const auto& entry : order.levels[1].nodes)
        EXPECT_TRUE(entry.second->outputs.isEmpty());
}
