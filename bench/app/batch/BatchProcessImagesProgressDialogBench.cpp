// The GUI thread's share of a batch in the progress dialog: one finished
// image (counts, log line, bars, and the next image queued with a fresh
// snapshot of a live Image Open -> render graph) at rows 10 to 109 and 9899
// to 9998 of a 10 000-row batch, the log shown; "ms_per_image", target < 5
// and no higher at the end than at the start. The inputs do not exist, so the worker only
// answers with failures, which pile up unread: the dialog is driven directly.
#include "bench/support/BenchSupport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsScene>

#include "app/engine/PixelNodeEngine.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/batch/BatchProcessImagesProgressDialog.h"
#include "app/graph/Graph.h"
#include "core/nodes/Node.h"
#include "tests/plugins/core/CorePluginFixtures.h"

namespace {

constexpr int Rows = 10000;

// The widget application and the plug-ins, before anything else is made.
struct Workspace {
    Workspace()
    {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
    }
};

// A batch of Rows inputs with its graph, and the dialog shown with its log,
// once the thumbnail thread has paused and the first row is queued.
class Batch : Workspace {
public:
    Batch()
    {
        render = PixelNodeEngine::Get()->CreateNode(QStringLiteral("render"));
        open = PixelNodeEngine::Get()->CreateNode(VelloraTest::CoreType(QStringLiteral("imageopen")));
        graph.addNode(render);
        graph.addNode(open);
        graph.connectNodes(open, open->outputAnchorOfFieldByName(QStringLiteral("image")), render,
                           render->inputAnchorOfFieldByName(QStringLiteral("image")));
        model.setOutputDirectory(VelloraBench::ScratchDirectory());
        model.setOutputExtension(QStringLiteral("png"));
        model.setOutputNameFormat({{{"type", "String"}, {"string.input", "Original File Name"}},
                                   {{"type", "Sequence Number"},
                                    {"sequence_number.initial_number", "1"},
                                    {"sequence_number.number_of_digits", "5"}}});
        for (int row = 0; row < Rows; ++row)
            model.appendImageFile(QStringLiteral("/nowhere/input-%1.png").arg(row), ResourceEngine::PNGFile);

        ResourceEngine::ExportPNGSettings png;
        dialog = new BatchProcessImagesProgressDialog(&model, &graph, render->id(), open->id(), 0,
                                                      ResourceEngine::PNGFile, {}, png, {}, nullptr);
        QEventLoop queued;
        QObject::connect(&model, &BatchProcessImagesInputModel::thumbnailThreadPaused, &queued, &QEventLoop::quit,
                         Qt::QueuedConnection);
        dialog->show();
        dialog->toggleDetailsVisibility(true);
        queued.exec();
    }
    ~Batch() { delete dialog; }

    // The dialog told that the image in work was written.
    void finishImage() { dialog->markImageCompleted(1234, 567); }

    QGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    Vellora::Node* render = nullptr;
    Vellora::Node* open = nullptr;
    BatchProcessImagesInputModel model;
    BatchProcessImagesProgressDialog* dialog = nullptr;
};

void BM_FinishedImage(benchmark::State& state)
{
    Batch batch;
    const int row = int(state.range(0));
    for (int finished = 0; finished < row; ++finished)
        batch.finishImage();
    QElapsedTimer timer;
    timer.start();
    for (auto _ : state)
        batch.finishImage();
    const double seconds = double(timer.nsecsElapsed()) * 1e-9;
    state.counters["ms_per_image"] = seconds * 1e3 / double(state.iterations());
}
BENCHMARK(BM_FinishedImage)->Arg(10)->Arg(Rows - 101)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
