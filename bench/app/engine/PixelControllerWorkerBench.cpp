// The render worker on a real picture: a 6000 x 4000 16-bit TIFF, opened,
// blurred with radius 17 and rendered.
// - One-shot render (a full-resolution level, release-early mode, run
//   synchronously as batch processing does), timed against the bare
//   GaussianBlur_CPU call on the same picture in the same iteration, at one
//   thread and at all: "overhead_pct" is the engine's share beyond the blur
//   (target: 5 % at most).
// - The bare blur at two threads beside `vips gaussblur` at two threads
//   (sigma (r + 1) / 3.0349), when the vips command is installed: "vips_ratio"
//   is vips' time over ours, its process start and the writing of its result
//   included.
// - The same graph at a 182 x 182 and a 1280 x 720 level: milliseconds per level.
#include "bench/support/BenchSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <chrono>
#include <map>

#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "core/image/store/ResourceEngine.h"
#include "core/ops/GaussianBlur.h"
#include "tests/app/engine/TestNodeTypes.h"

namespace {

using Clock = std::chrono::steady_clock;
const int Radius = 17;

double seconds(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double>(end - start).count();
}

struct Picture {
    QString path;
    Vellora::ResourceId id;
    // The decoded picture as the open node hands it on.
    Vellora::ImagePtr decoded;
};

// The shared 24 MP picture as an uncompressed 16-bit TIFF, stored once.
const Picture& TiffPicture()
{
    static const Picture made = [] {
        Picture picture;
        picture.path = QDir(VelloraBench::PrivateWorkspace()).filePath(QStringLiteral("large.tif"));
        ResourceEngine::ExportTIFFSettings settings;
        settings.colorProfile = NoneColorProfileHash;
        settings.bitDepth = 1;
        ResourceEngine::ExportTIFF(picture.path, VelloraBench::LargeImage(), settings, nullptr, nullptr);
        ResourceEngine::Get()->AddImage(picture.path.toStdString(), picture.id);
        ResourceEngine::Get()->CopyImage(picture.id, picture.decoded, EmbeddedColorProfileHash, Vellora::RunStatus());
        return picture;
    }();
    return made;
}

// open -> blur (radius 17) -> render.
NodeNetwork::State BlurGraph()
{
    VelloraTest::registerTestNodeTypes();
    NodeNetwork::State state;
    NodeNetwork::State::Node open;
    open.id = 1;
    open.type = VelloraTest::TestTypes::Open;
    open.inputs.insert("resource", QVariant::fromValue(TiffPicture().id));
    NodeNetwork::State::Node blur;
    blur.id = 2;
    blur.type = VelloraTest::TestTypes::Blur;
    blur.inputs.insert("radius", Radius);
    NodeNetwork::State::Node render;
    render.id = 3;
    render.type = VelloraTest::TestTypes::Render;
    state.nodes = {open, blur, render};
    state.connections = {{2, "image", 1, "image"}, {3, "image", 2, "image"}};
    return state;
}

} // namespace

static void BM_OneShotRenderOverBareBlur(benchmark::State& state)
{
    const auto limit = VelloraBench::LimitThreads(state.range(0));
    const NodeNetwork::State graph = BlurGraph();
    const Vellora::Image& picture = *TiffPicture().decoded;
    double engine = 0.0, bare = 0.0;
    const auto oneShot = [&graph]() {
        // As the one-shot render dialog renders: a full-resolution level 1.
        PixelController controller;
        controller.AddLevel(QSize(-1, -1));
        PixelController::WorkOrder order = controller.Render(graph);
        PixelControllerWorker worker(&order, nullptr);
        worker.setCacheMode(PixelControllerWorker::ReleaseResults);
        worker.process();
        controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
    };
    const auto bareBlur = [&picture]() {
        const Vellora::Image blurred =
            GaussianBlur_CPU(picture, Radius, Radius, GaussianEdge::Clamp, Vellora::RunStatus());
        benchmark::DoNotOptimize(blurred.data);
    };
    bool engineFirst = true;
    for (auto _ : state) {
        // Taken in turns first and second, so that neither gains from going after the other.
        Clock::time_point start = Clock::now();
        engineFirst ? oneShot() : bareBlur();
        const Clock::time_point middle = Clock::now();
        engineFirst ? bareBlur() : oneShot();
        const Clock::time_point end = Clock::now();
        const double engineTime = engineFirst ? seconds(start, middle) : seconds(middle, end);
        engine += engineTime;
        bare += engineFirst ? seconds(middle, end) : seconds(start, middle);
        state.SetIterationTime(engineTime);
        engineFirst = !engineFirst;
    }
    const double runs = double(state.iterations());
    state.counters["bare_ms"] = bare / runs * 1000.0;
    state.counters["overhead_pct"] = (engine / bare - 1.0) * 100.0;
}
BENCHMARK(BM_OneShotRenderOverBareBlur)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(8.0);

static void BM_BareBlurBesideVips(benchmark::State& state)
{
    const auto limit = VelloraBench::LimitThreads(2);
    const Vellora::Image& picture = *TiffPicture().decoded;
    double ours = 0.0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const Vellora::Image blurred =
            GaussianBlur_CPU(picture, Radius, Radius, GaussianEdge::Clamp, Vellora::RunStatus());
        benchmark::DoNotOptimize(blurred.data);
        ours += seconds(start, Clock::now());
    }
    ours /= double(state.iterations());

    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    if (vips.isEmpty())
        return;
    // vips reads its own format without decoding; the TIFF is converted once.
    const QDir directory(VelloraBench::PrivateWorkspace());
    const QString input = directory.filePath(QStringLiteral("large.v"));
    const QString output = directory.filePath(QStringLiteral("blurred.v"));
    if (!QFile::exists(input) && QProcess::execute(vips, {"copy", TiffPicture().path, input}) != 0)
        return;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VIPS_CONCURRENCY"), QStringLiteral("2"));
    process.setProcessEnvironment(environment);
    const QString sigma = QString::number((Radius + 1) / 3.0349, 'f', 4);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        process.start(vips, {"gaussblur", input, output, sigma});
        process.waitForFinished(-1);
        best = std::min(best, seconds(start, Clock::now()));
    }
    state.counters["vips_ms"] = best * 1000.0;
    state.counters["vips_ratio"] = best / ours;
}
BENCHMARK(BM_BareBlurBesideVips)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

static void BM_LevelTimes(benchmark::State& state)
{
    const NodeNetwork::State graph = BlurGraph();
    std::map<unsigned int, double> perLevel;
    for (auto _ : state) {
        PixelController controller;
        controller.AddLevel(QSize(182, 182));
        controller.AddLevel(QSize(1280, 720));
        PixelController::WorkOrder order = controller.Render(graph);
        for (auto& level : order.levels)
            level.filterMethod = Vellora::Bilinear;
        PixelControllerWorker worker(&order, nullptr);
        Clock::time_point last = Clock::now();
        QObject::connect(&worker, &PixelControllerWorker::nodeCompleted,
                         [&](unsigned int level, PixelController::WorkOrder::Task*, const Vellora::FieldUpdateRectMap&) {
                             const Clock::time_point now = Clock::now();
                             perLevel[level] += seconds(last, now);
                             last = now;
                         });
        worker.process();
        controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
    }
    for (const auto& level : perLevel)
        state.counters[QStringLiteral("level%1_ms").arg(level.first).toStdString()] =
            level.second / double(state.iterations()) * 1000.0;
}
BENCHMARK(BM_LevelTimes)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
