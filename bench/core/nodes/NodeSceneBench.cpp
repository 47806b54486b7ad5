// The node graph as the graph view draws it (antialiased, repainting the
// bounding rectangle of what changed): a 1920 x 1080 view rendered into an
// image while it shows 100 nodes of six rows, and one drag step of ten
// selected nodes. Each runs with and without the node shadows, which gives
// their share. Painting runs on one thread.
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <vector>

#include "core/nodes/Anchor.h"
#include "core/nodes/InputField.h"
#include "core/nodes/Node.h"
#include "core/nodes/NodeBackdrop.h"
#include "core/nodes/OutputField.h"
#include "core/widgets/Palettes.h"

namespace {

// One 1920 x 1080 frame of 32-bit pixels: the memcpy the timings are set against.
constexpr std::uint64_t FrameBytes = 1920ull * 1080ull * 4ull;

class BenchNode : public Vellora::Node {
public:
    explicit BenchNode(int index)
    {
        setHeader(QString("Node %1").arg(index));
        for (const char* name : {"Image", "Mask"}) {
            m_outputFields.push_back(
                new Vellora::OutputField(name, this, createAnchor(Vellora::Anchor::Output), name));
        }
        for (const char* name : {"Image", "Mask", "Overlay", "Displacement"}) {
            m_inputFields.push_back(new Vellora::InputField(name, this, createAnchor(Vellora::Anchor::Input), name));
        }
    }
    QVariant inputValue(int) override { return QVariant(); }
    void showShadow(bool shown) { backdrop()->setVisible(shown); }
};

// 100 nodes in a 10 x 10 grid filling the view: at zoom 0.5 side by side, at
// zoom 1 overlapping.
struct Graph {
    QGraphicsScene scene;
    QGraphicsView view{&scene};
    std::vector<BenchNode*> nodes;
    QImage image{1920, 1080, QImage::Format_ARGB32_Premultiplied};

    Graph(double zoom, bool shadows)
    {
        // As the graph view is set up.
        view.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        view.setViewportUpdateMode(QGraphicsView::BoundingRectViewportUpdate);
        view.setTransformationAnchor(QGraphicsView::NoAnchor);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setBackgroundBrush(StylePalette::CanvasBackground);
        view.resize(1920, 1080);
        view.setTransform(QTransform::fromScale(zoom, zoom));
        const QSizeF area(1920 / zoom, 1080 / zoom);
        scene.setSceneRect(QRectF(QPointF(0, 0), area));
        view.setSceneRect(scene.sceneRect());
        for (int i = 0; i < 100; ++i) {
            auto* node = new BenchNode(i);
            scene.addItem(node);
            node->setPos(20 + (i % 10) * area.width() / 10, 20 + (i / 10) * area.height() / 10);
            node->showShadow(shadows);
            nodes.push_back(node);
        }
        // Shown (offscreen), the viewport takes its size.
        view.show();
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    void renderAll()
    {
        QPainter painter(&image);
        view.render(&painter, QRectF(image.rect()), view.viewport()->rect());
    }
};

void RepaintView(benchmark::State& state)
{
    Graph graph(double(state.range(0)) / 100, state.range(1) != 0);
    VelloraBench::MemcpyRatio ratio(state, FrameBytes);
    for (auto _ : state) {
        graph.renderAll();
        benchmark::DoNotOptimize(graph.image.bits());
    }
}

// Counts the view's real repaints.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// A block of ten neighbouring nodes (five by two) is selected and dragged: the
// view sends the move to the node under the mouse, which drags the whole
// selection, and then repaints, as the graph view does, the bounding rectangle
// of what changed into its (offscreen, image) backing store.
void DragStep(benchmark::State& state)
{
    Graph graph(double(state.range(0)) / 100, state.range(1) != 0);
    for (int row = 3; row < 5; ++row) {
        for (int column = 2; column < 7; ++column)
            graph.nodes[std::size_t(row * 10 + column)]->setSelected(true);
    }
    PaintCounter counter;
    graph.view.viewport()->installEventFilter(&counter);

    QWidget* viewport = graph.view.viewport();
    const QPoint grab = graph.view.mapFromScene(graph.nodes[32]->mapToScene(QPointF(100, 8)));
    // The scene finds the items under the mouse from the screen position.
    const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    };
    mouse(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);

    int step = 0;
    VelloraBench::MemcpyRatio ratio(state, FrameBytes);
    for (auto _ : state) {
        const QPoint to = grab + ((++step & 1) ? QPoint(3, 2) : QPoint(0, 0));
        mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        QCoreApplication::processEvents(); // the scene's changes, then the repaint
    }
    mouse(QEvent::MouseButtonRelease, grab, Qt::LeftButton, Qt::NoButton);
    state.counters["paints"] = benchmark::Counter(double(counter.paints), benchmark::Counter::kAvgIterations);
    if (counter.paints == 0)
        state.SkipWithError("the drag repainted nothing");
}

void Arguments(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"zoom%", "shadows"});
    for (int zoom : {50, 100}) {
        bench->Args({zoom, 1});
        bench->Args({zoom, 0});
    }
    bench->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

static void BM_NodeSceneRepaintView(benchmark::State& state)
{
    RepaintView(state);
}
BENCHMARK(BM_NodeSceneRepaintView)->Apply(Arguments);

static void BM_NodeSceneDragStep(benchmark::State& state)
{
    DragStep(state);
}
BENCHMARK(BM_NodeSceneDragStep)->Apply(Arguments);

// Widgets need an application object.
int main(int argc, char** argv)
{
    return VelloraBench::RunWidgetBenchmarks(argc, argv);
}
