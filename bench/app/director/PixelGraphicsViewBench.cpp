// The central view's canvas, with the real core plug-in, director and
// scheduler on the offscreen platform.
// - Edit to canvas: Image Open of a 24 MP picture -> Blend -> render; each
//   edit changes the layer's opacity and calls nodeEditedEvent; the time runs
//   until the view reports the first conversion of the new canvas picture
//   ("render" to firstRenderUpdated, "convert" from there to the first
//   canvasConverted, "repaint" a synchronous repaint of the view after it).
//   At the fit zoom (20%: a 1200 x 800 canvas level). p50 and p95 over 100
//   edits (target: p50 under 10 ms, p95 under 16 ms, one frame at 60 Hz, on
//   2 cores: run under `taskset -c 0,1`; TBB is capped at 2 threads). The
//   picture enters the store as a buffer: the edits reuse the decoded source either way.
// - A 1920 x 1080 update shown through a 1280 x 720 view: the visible job and
//   the four strips, until the queue is idle, in pixels per second, beside
//   the display conversion of the same picture in one piece.
// - The strips' writes into the displayed picture while the GUI thread holds
//   a copy of it (as it would if the jobs returned the picture) and without.
// - A 60 Hz pan: one pixel and a synchronous repaint, which holds the
//   picture's mutex while the picture is drawn.
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMutexLocker>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/PixelGraphicsView.h"
#include "core/image/color/ColorTransformer.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/Node.h"
#include "core/nodes/VariableInputNode.h"
#include "tests/plugins/core/CorePluginFixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * std::size_t(percent) / 100];
}

struct Workspace {
    Workspace()
    {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
        VelloraBench::ReleaseWorkspaceApplicationAtExit();
    }
};

struct CanvasEditor : Workspace {
    explicit CanvasEditor(QSize viewSize)
    {
        director = std::make_unique<PixelGraphDirector>(&scene, &graph);
        view = std::make_unique<PixelGraphicsView>(&scene, director.get(), &graph);
        view->setFrameShape(QFrame::NoFrame);
        view->resize(viewSize);
        view->show();
        QCoreApplication::processEvents();
    }
    ~CanvasEditor()
    {
        view.reset();
        director.reset();
    }

    PixelGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    std::unique_ptr<PixelGraphDirector> director;
    std::unique_ptr<PixelGraphicsView> view;
};

void BM_EditToCanvasConverted(benchmark::State& state)
{
    const auto threads = VelloraBench::LimitThreads(2);
    CanvasEditor editor(QSize(1280, 800));
    Vellora::ResourceId id;
    ResourceEngine::Get()->AddImageBuffer(VelloraBench::LargeImage(), id);
    Vellora::Node* open = editor.director->addNode(VelloraTest::CoreType("imageopen"), nullptr);
    open->setInputValue(static_cast<unsigned long>(open->inputIndexOfFieldByName("resource")), QVariant::fromValue(id));
    auto* blend = dynamic_cast<Vellora::VariableInputNode*>(
        editor.director->addNode(VelloraTest::CoreType("blend"), nullptr));
    Vellora::Anchor* layer = blend->inputAnchorOfFieldByName("layer0");
    editor.graph.connectNodes(open, open->outputAnchorOfFieldByName("image"), blend, layer);
    blend->anchorHasBeenConnected(layer, "Image");
    Vellora::Node* renderNode = editor.graph.findNodeById(editor.director->renderNodeId());
    editor.graph.connectNodes(blend, blend->outputAnchorOfFieldByName("image"), renderNode,
                              renderNode->inputAnchorOfFieldByName("image"));

    QEventLoop loop;
    Clock::time_point rendered;
    QObject::connect(editor.director.get(), &PixelGraphDirector::firstRenderUpdated, &loop,
                     [&](Vellora::ImagePtr, Vellora::Rect, QSize) { rendered = Clock::now(); });
    QObject::connect(editor.view.get(), &PixelGraphicsView::canvasConverted, &loop, &QEventLoop::quit);
    // The first full render and its conversions.
    editor.director->runFullRender();
    while (editor.view->realCanvasSizeValue() != QSize(6000, 4000) || editor.view->convertingCanvas())
        loop.exec();
    // At the fit zoom, as a picture is first shown: the canvas level renders
    // at the display size.
    int fit = 0;
    editor.view->calculateFitScale(fit);
    editor.view->setZoom(fit);
    while (editor.view->convertingCanvas()
           || editor.view->displayedCanvasImageCopy().size() != editor.view->canvasRenderSizeValue())
        loop.exec();

    const unsigned long opacity = static_cast<unsigned long>(blend->inputIndexOfFieldByName("layer0_opacity"));
    std::vector<double> total, render, convert, repaint;
    int value = 100;
    for (auto _ : state) {
        for (int edit = 0; edit < 100; ++edit) {
            value = value == 100 ? 99 : 100;
            blend->setInputValue(opacity, QString::number(value));
            const auto start = Clock::now();
            editor.director->nodeEditedEvent(blend);
            loop.exec();
            const auto converted = Clock::now();
            editor.view->viewport()->repaint();
            const auto painted = Clock::now();
            total.push_back(milliseconds(start, converted));
            render.push_back(milliseconds(start, rendered));
            convert.push_back(milliseconds(rendered, converted));
            repaint.push_back(milliseconds(converted, painted));
            // The strips of this edit before the next one.
            while (editor.view->convertingCanvas())
                loop.exec();
        }
    }
    state.counters["p50_ms"] = percentile(total, 50);
    state.counters["p95_ms"] = percentile(total, 95);
    state.counters["render_p95_ms"] = percentile(render, 95);
    state.counters["convert_p95_ms"] = percentile(convert, 95);
    state.counters["repaint_p95_ms"] = percentile(repaint, 95);
}
BENCHMARK(BM_EditToCanvasConverted)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

Vellora::ImagePtr fullHdPicture()
{
    static const Vellora::ImagePtr picture = VelloraBench::MakeTestImage(1920, 1080).toPtr();
    return picture;
}

void BM_DisplayConversion1080p(benchmark::State& state)
{
    Workspace workspace;
    const Vellora::ImagePtr picture = fullHdPicture();
    for (auto _ : state)
        benchmark::DoNotOptimize(Vellora::ColorTransformer::toQImage(*picture, false));
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_DisplayConversion1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CanvasUpdate1080p(benchmark::State& state)
{
    CanvasEditor editor(QSize(1280, 720));
    QObject::disconnect(editor.director.get(), nullptr, editor.view.get(), nullptr);
    const Vellora::ImagePtr picture = fullHdPicture();
    editor.view->renderSizeUpdated(QSize(1920, 1080), QSize());
    QEventLoop loop;
    QObject::connect(editor.view.get(), &PixelGraphicsView::canvasConverted, &loop, [&] {
        if (!editor.view->convertingCanvas())
            loop.quit();
    });
    // Range 1: the view hidden, so no repaint runs between the jobs.
    if (state.range(0))
        editor.view->hide();
    for (auto _ : state) {
        editor.view->firstRenderUpdated(picture, Vellora::Rect::invalid(), QSize(1920, 1080));
        loop.exec();
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_CanvasUpdate1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Range 1: a copy of the displayed picture is held between the jobs.
void BM_StripWrites1080p(benchmark::State& state)
{
    Workspace workspace;
    const Vellora::ImagePtr picture = fullHdPicture();
    const bool holdCopy = state.range(0) != 0;
    const PixelGraphicsView::CanvasUpdatePlan plan = PixelGraphicsView::planCanvasUpdate(
        QSize(1920, 1080), Vellora::Rect::invalid(), QSize(1920, 1080), QSize(1280, 720), QPoint(-320, -180));
    auto canvas = std::make_shared<PixelGraphicsView::DisplayedCanvas>();
    PixelGraphicsView::convertUpdatedCanvasRegionJob({picture, Vellora::Rect(0, 0, 1920, 1080), canvas});
    QImage held;
    for (auto _ : state) {
        PixelGraphicsView::convertUpdatedCanvasRegionJob({picture, plan.visible, canvas});
        for (const Vellora::Rect& strip : plan.strips) {
            if (holdCopy) {
                QMutexLocker lock(&canvas->canvasImageMutex);
                held = canvas->displayedCanvasImage;
            }
            PixelGraphicsView::convertCanvasStripJob({picture, strip, canvas});
        }
        held = QImage();
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_StripWrites1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PanRepaint1080p(benchmark::State& state)
{
    CanvasEditor editor(QSize(1280, 720));
    QObject::disconnect(editor.director.get(), nullptr, editor.view.get(), nullptr);
    editor.view->renderSizeUpdated(QSize(1920, 1080), QSize());
    QEventLoop loop;
    QObject::connect(editor.view.get(), &PixelGraphicsView::canvasConverted, &loop, [&] {
        if (!editor.view->convertingCanvas())
            loop.quit();
    });
    editor.view->firstRenderUpdated(fullHdPicture(), Vellora::Rect::invalid(), QSize(1920, 1080));
    loop.exec();
    int direction = 1;
    int step = 0;
    for (auto _ : state) {
        if (++step % 200 == 0)
            direction = -direction;
        editor.view->translateCanvas(QPoint(direction, 0));
        editor.view->viewport()->repaint();
    }
}
BENCHMARK(BM_PanRepaint1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
