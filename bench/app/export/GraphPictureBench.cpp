// The picture of the node graph: renderGraphImage of graphs of 50 and 200
// real core plug-in nodes laid out in a grid (200 nodes cover about
// 5000 x 3000 scene units), the export dialog's preview redraw, which runs
// on every resize and option change (target: under 150 ms at 200 nodes on
// 2 cores), and the batch dialog's "Graph" tab built around the same graph
// (target: under 300 ms). Times are per call; MP/s counts the picture's
// megapixels. The last benchmark is the floor under a first drawing: a new
// picture of that size allocated and filled.
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>

#include <memory>

#include "app/engine/PixelNodeEngine.h"
#include "app/batch/BatchProcessImagesDialog.h"
#include "app/export/ExportGraphDialog.h"
#include "app/graph/Graph.h"
#include "app/graph/GraphicsScene.h"
#include "app/graph/GraphicsView.h"
#include "core/nodes/Node.h"
#include "core/widgets/Palettes.h"
#include "tests/plugins/core/CorePluginFixtures.h"

namespace {

// The application and the plug-ins before any scene exists.
struct Workspace {
    Workspace()
    {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
    }
};

// Columns 250 units apart, rows 300 apart; one node in ten selected.
struct GridGraph : Workspace {
    explicit GridGraph(int nodes)
    {
        scene.setGraph(&graph);
        const QString types[] = {VelloraTest::CoreType(QStringLiteral("imageopen")),
                                 VelloraTest::CoreType(QStringLiteral("colorprofile")),
                                 VelloraTest::CoreType(QStringLiteral("softproof")),
                                 VelloraTest::CoreType(QStringLiteral("rawimageopen"))};
        const int columns = nodes / 10;
        for (int i = 0; i < nodes; ++i) {
            Vellora::Node* node = PixelNodeEngine::Get()->CreateNode(i == 0 ? QStringLiteral("render") : types[i % 4]);
            graph.addNode(node);
            node->setPos(250.0 * (i % columns), 300.0 * (i / columns));
            node->setSelected(i % 10 == 1);
        }
    }

    NodeNetwork::GraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    NodeNetwork::GraphicsView view{&scene, &graph};
};

void report(benchmark::State& state, const QImage& picture)
{
    const double megapixels = double(picture.width()) * picture.height() / 1e6;
    state.counters["width"] = picture.width();
    state.counters["height"] = picture.height();
    state.counters["MP/s"] = benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RenderGraphImage(benchmark::State& state)
{
    GridGraph grid(int(state.range(0)));
    QImage picture;
    for (auto _ : state) {
        picture = ExportGraphDialog::renderGraphImage(&grid.graph, &grid.scene, 100, false,
                                                      StylePalette::CanvasBackground, true, StylePalette::GridMajor,
                                                      StylePalette::GridMinor, true);
        benchmark::DoNotOptimize(picture.constBits());
    }
    report(state, picture);
}

// The preview as the dialog redraws it: checkerboard, grid, watermark, scaled into a 700 x 600 area.
void BM_RefreshPreview(benchmark::State& state)
{
    GridGraph grid(int(state.range(0)));
    ExportGraphDialog dialog(QStringLiteral("unused.png"), &grid.graph, &grid.scene, &grid.view);
    dialog.resize(1000, 650);
    for (auto _ : state)
        dialog.refreshPreview();
    report(state, ExportGraphDialog::renderGraphImage(&grid.graph, &grid.scene, 100, true, Qt::transparent, true,
                                                      StylePalette::GridMajor, StylePalette::GridMinor, true));
}

void BM_BatchGraphTab(benchmark::State& state)
{
    GridGraph grid(int(state.range(0)));
    for (auto _ : state) {
        auto dialog = std::make_unique<BatchProcessImagesDialog>(&grid.graph, &grid.scene, &grid.view);
        benchmark::DoNotOptimize(dialog.get());
        state.PauseTiming();
        dialog.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

// The floor under a first drawing: a new picture of the 200-node size
// allocated and filled once, with nothing drawn. On virtual machines that
// hand memory back to their host, committing fresh pages is most of the cost.
void BM_PictureCommit(benchmark::State& state)
{
    QImage picture;
    for (auto _ : state) {
        picture = QImage(5154, 3067, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        benchmark::DoNotOptimize(picture.constBits());
    }
    report(state, picture);
}

} // namespace

BENCHMARK(BM_RenderGraphImage)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshPreview)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchGraphTab)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PictureCommit)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
