// The GUI thread's share of the batch input list, with a table view shown on
// it (offscreen) and its thumbnail thread paused, so that only this thread's
// work is timed:
//
// - storing the worker's answers for the last of 1000 rows: a preview
//   answer, then an original answer, which asks for a new preview (a fresh
//   snapshot of a live Image Open -> render graph queued to the thread);
//   "ms_per_answer", target < 1;
// - one tick of the loading animation over 1000 rows whose thumbnails are
//   all loading: the picture redrawn and the cells announced;
//   "ms_per_tick", target < 2.
#include "bench/support/BenchSupport.h"

#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QEventLoop>
#include <QTableView>

#include "app/engine/PixelNodeEngine.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/graph/Graph.h"
#include "core/nodes/Node.h"
#include "tests/plugins/core/CorePluginFixtures.h"

namespace {

constexpr int Rows = 1000;

// The widget application and the plug-ins, before anything else is made.
struct Workspace {
    Workspace()
    {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
    }
};

// The model with Rows inputs that do not exist (nothing is decoded), a view
// on it, and the thumbnail thread paused until the end.
class PausedList : Workspace {
public:
    PausedList()
    {
        QEventLoop confirmed;
        QObject::connect(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused, &confirmed, &QEventLoop::quit);
        model.pauseThumbnailThread();
        confirmed.exec();
        for (int row = 0; row < Rows; ++row)
            model.appendImageFile(QStringLiteral("/nowhere/input-%1.jpg").arg(row), ResourceEngine::JPEGFile);
        view.setModel(&model);
        view.resize(800, 600);
        view.show();
    }
    ~PausedList() { model.unpauseThumbnailThread(); }

    BatchProcessImagesInputModel model;
    QTableView view;
};

void BM_StoreAnswers(benchmark::State& state)
{
    PausedList list;
    QGraphicsScene scene;
    NodeNetwork::Graph graph(&scene);
    Vellora::Node* render = PixelNodeEngine::Get()->CreateNode(QStringLiteral("render"));
    Vellora::Node* open = PixelNodeEngine::Get()->CreateNode(VelloraTest::CoreType(QStringLiteral("imageopen")));
    graph.addNode(render);
    graph.addNode(open);
    graph.connectNodes(open, open->outputAnchorOfFieldByName(QStringLiteral("image")), render,
                       render->inputAnchorOfFieldByName(QStringLiteral("image")));
    list.model.setPreviewDetails(&graph, render->id(), open->id(), 0);

    const QString last = list.model.inputFilePathForRow(Rows - 1);
    QImage thumbnail(180, 135, QImage::Format_ARGB32_Premultiplied);
    thumbnail.fill(Qt::darkCyan);
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state) {
        list.model.setPreviewThumbnail(last, thumbnail);
        list.model.setOriginalThumbnail(last, thumbnail);
    }
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    state.counters["ms_per_answer"] = seconds * 1e3 / double(2 * state.iterations());
}
BENCHMARK(BM_StoreAnswers)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AnimationTick(benchmark::State& state)
{
    PausedList list;
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        list.model.updateLoadingAnimation();
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    state.counters["ms_per_tick"] = seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_AnimationTick)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
