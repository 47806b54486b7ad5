// The director's work on every mouse move of a drag, on a large graph: 1000
// nodes in a scene with a view, four groups, chains of links, and a ladder of
// 30 diamonds (2^30 paths from its bottom to its top) whose bottom the
// dragged connection starts from. A move of a connection drag looks for the
// anchor to snap to among all nodes, refusing those that would close a loop;
// a move of a node drag re-ends its lines, looks for a group under the
// cursor and for the connection under the node. Each must fit in a frame.
#include "bench/support/BenchSupport.h"

#include <QGraphicsSceneMouseEvent>

#include <memory>
#include <vector>

#include "app/graph/Graph.h"
#include "app/graph/GraphDirector.h"
#include "app/graph/GraphicsScene.h"
#include "app/graph/GraphicsView.h"
#include "app/graph/GroupNode.h"
#include "app/graph/Tether.h"
#include "tests/support/SampleNode.h"

using VelloraTest::SampleNode;

namespace {

struct LargeGraph {
    NodeNetwork::GraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    NodeNetwork::GraphDirector* director = new NodeNetwork::GraphDirector(&scene, &graph);
    NodeNetwork::GraphicsView view{&scene, &graph};
    std::vector<SampleNode*> nodes;
    SampleNode* ladderTop = nullptr;
    SampleNode* ladderBottom = nullptr;
    SampleNode* loose = nullptr;

    LargeGraph()
    {
        view.resize(1600, 1000);
        // On a grid of 40 columns.
        for (int i = 0; i < 1000; ++i) {
            auto* node = new SampleNode(QString("Node %1").arg(i));
            const QPointF at((i % 40) * 260.0, (i / 40) * 180.0);
            director->addNode(node, &at);
            nodes.push_back(node);
        }
        const auto link = [this](SampleNode* from, SampleNode* to, SampleNode::Input input) {
            graph.connectNodes(from, from->output(SampleNode::ImageOutput), to, to->input(input));
        };
        // The ladder: nodes 0 .. 90.
        ladderTop = nodes[0];
        SampleNode* step = ladderTop;
        for (int i = 0; i < 30; ++i) {
            SampleNode* left = nodes[std::size_t(1 + 3 * i)];
            SampleNode* right = nodes[std::size_t(2 + 3 * i)];
            SampleNode* next = nodes[std::size_t(3 + 3 * i)];
            link(step, left, SampleNode::ImageInput);
            link(step, right, SampleNode::ImageInput);
            link(left, next, SampleNode::ImageInput);
            link(right, next, SampleNode::MaskInput);
            step = next;
        }
        ladderBottom = step;
        // Chains of ten among the others, each node feeding the next.
        for (std::size_t i = 100; i + 1 < nodes.size(); ++i) {
            if ((i + 1) % 10 != 0)
                link(nodes[i], nodes[i + 1], SampleNode::ImageInput);
        }
        // Four groups of five loose chain ends.
        for (int g = 0; g < 4; ++g) {
            auto* group = new NodeNetwork::GroupNode;
            group->setName("group");
            const QPointF at(g * 1200.0, 8000);
            director->addNode(group, &at);
            std::vector<Vellora::Node*> children;
            for (int k = 0; k < 5; ++k)
                children.push_back(nodes[std::size_t(900 + g * 20 + k * 2)]);
            graph.groupNodes(group, children, false);
        }
        loose = nodes[99];
    }

    ~LargeGraph() { director->clear(); }
};

void setSceneMouse(QGraphicsSceneMouseEvent& event, QPointF scenePoint)
{
    event.setScenePos(scenePoint);
    event.setButton(event.type() == QEvent::GraphicsSceneMousePress ? Qt::LeftButton : Qt::NoButton);
    event.setButtons(Qt::LeftButton);
}

} // namespace

// The loose end moves between the ladder's top (refused: it feeds the
// bottom) and a free input it snaps to.
static void BM_ConnectionDragMove(benchmark::State& state)
{
    LargeGraph large;
    Vellora::Anchor* fixed = large.ladderBottom->output(SampleNode::MaskOutput);
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    setSceneMouse(press, fixed->sceneBoundingRect().center());
    large.director->nodeFieldAnchorPressEvent(large.ladderBottom, fixed, &press);
    const QPointF refused = large.ladderTop->input(SampleNode::ImageInput)->sceneBoundingRect().center();
    const QPointF taken = large.loose->input(SampleNode::ImageInput)->sceneBoundingRect().center();
    bool flip = false;
    for (auto _ : state) {
        QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
        setSceneMouse(move, flip ? refused : taken);
        large.director->nodeFieldAnchorMoveEvent(large.ladderBottom, fixed, &move);
        flip = !flip;
    }
    if (large.director->movingConnection()->inputNode != (flip ? large.loose : nullptr))
        state.SkipWithError("the drag did not snap as meant");
    state.counters["nodes"] = double(large.graph.nodes().size());
    state.counters["connections"] = double(large.graph.connections().size());
}
BENCHMARK(BM_ConnectionDragMove)->Unit(benchmark::kMillisecond)->UseRealTime();

// A single free node dragged back and forth across a line of a chain, whose
// highlight comes and goes.
static void BM_NodeDragMove(benchmark::State& state)
{
    LargeGraph large;
    SampleNode* moving = large.loose;
    large.graph.selectNodes({moving}, false);
    const auto& line = large.graph.connections().back();
    const QPointF across = line.tether->path().pointAtPercent(0.5)
        - QPointF(moving->rect().width() / 2, moving->rect().height() / 2);
    const QPointF away = moving->pos();
    bool flip = false;
    for (auto _ : state) {
        moving->setPos(flip ? away : across);
        Q_EMIT moving->moved(moving, true);
        flip = !flip;
    }
    Q_EMIT moving->moveComplete(moving);
}
BENCHMARK(BM_NodeDragMove)->Unit(benchmark::kMillisecond)->UseRealTime();

// Nodes need an application object.
int main(int argc, char** argv)
{
    return VelloraBench::RunWidgetBenchmarks(argc, argv);
}
