// The core plug-in's node types, loaded and run as the program runs them:
//
// - Demosaic of a 24 MP sensor mosaic (a DNG decoded once by the store), set
//   against LibRaw's linear interpolation on the same file (`dcraw_emu -q 0`,
//   its own timing of the processing step with and without -disinterp).
// - Blend of two and of three 24 MP layers at 50 % opacity (also with the
//   upper ones in another colour profile, converted as they are drawn: a
//   blend across profiles should cost about what a plain one costs), set
//   against `vips composite` (over) on three 24 MP 16-bit RGBA files in
//   /dev/shm, less the same command on 16 x 16 files (process start-up and
//   file set-up).
// - Image Open at the canvas level (640 x 427) from the store's cached decode
//   of a PNG, set against one Scale of the decoded picture to that size.
// - 200 nodes built from the plug-in's descriptions.
//
// vips is timed by wall clock around whole runs, so its figure carries
// writing the result; each outside program is skipped when not installed.
#include "bench/support/BenchSupport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <lcms2.h>

#include <memory>
#include <vector>

#include "app/engine/PixelNodeEngine.h"
#include "app/host/LoadPlugins.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "core/plugin/RunInterface.h"
#include "core/image/Platform.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"
#include "core/ops/Scale.h"
#include "tests/support/DngWriter.h"

namespace {

using Vellora::Image;
using Vellora::ImagePtr;
using Vellora::NodeData;

constexpr unsigned int Width = 6000;
constexpr unsigned int Height = 4000;
constexpr std::uint64_t Pixels = std::uint64_t(Width) * Height;
constexpr std::uint64_t ImageBytes = Pixels * 8;

// The plug-ins beside this program (build/bench/plugins links to the
// program's own), registered once per process.
void LoadCorePlugin() { VelloraBench::LoadPluginsInProgramWorkspace(); }

NodeData CoreNode(const char* name)
{
    NodeData node;
    node.id = 1;
    node.type = QStringLiteral("quorvane.core.node.") + QLatin1String(name);
    return node;
}

bool Run(NodeData& node, const Vellora::RunSettings& settings = {})
{
    Vellora::FieldUpdateRectMap outputRegions;
    return PixelNodeEngine::Get()->RunNode(&node, settings, {}, outputRegions, Vellora::RunStatus());
}

ImagePtr Output(const NodeData& node)
{
    return node.outputs.value(QStringLiteral("image")).value<ImagePtr>();
}

// Files of the outside programs, in memory.
const QString& Scratch() { return VelloraBench::ScratchDirectory(); }

using VelloraBench::TimedRun;

// A 24 MP RGGB mosaic with 12-bit samples in a DNG, decoded once by the store
// through Raw Image Open.
struct Mosaic {
    QString dng;
    ImagePtr image;
};

const Mosaic& SensorMosaic()
{
    static const Mosaic mosaic = [] {
        LoadCorePlugin();
        Mosaic m;
        m.dng = QDir(Scratch()).filePath(QStringLiteral("mosaic.dng"));
        VelloraTest::DngOptions options;
        options.width = Width;
        options.height = Height;
        options.whiteLevel = 4095;
        Vellora::ResourceId id;
        if (!VelloraTest::WriteDngFile(m.dng, options) || !ResourceEngine::Get()->AddRawImage(m.dng.toStdString(), id))
            return m;
        NodeData open = CoreNode("rawimageopen");
        open.inputs.insert(QStringLiteral("resource"), QVariant::fromValue(id));
        if (Run(open))
            m.image = Output(open);
        return m;
    }();
    return mosaic;
}

void BM_Demosaic(benchmark::State& state)
{
    const Mosaic& mosaic = SensorMosaic();
    if (!mosaic.image || !mosaic.image->cfa) {
        state.SkipWithError("the mosaic could not be written or decoded");
        return;
    }
    const auto threads = VelloraBench::LimitThreads(state.range(0));
    NodeData node = CoreNode("demosaic");
    node.inputs.insert(QStringLiteral("image"), QVariant::fromValue(mosaic.image));
    VelloraBench::MemcpyRatio ratio(state, ImageBytes);
    for (auto _ : state) {
        node.outputs.clear();
        Run(node);
        benchmark::DoNotOptimize(Output(node));
    }
    VelloraBench::ReportMegapixels(state, Pixels);
}
BENCHMARK(BM_Demosaic)->Apply(VelloraBench::ThreadCounts);

// LibRaw's own timing of its processing step, in seconds, or a negative
// number when the run fails.
double DcrawEmuProcessing(const QString& dcraw, const QStringList& arguments)
{
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(dcraw, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return -1;
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        const int at = line.indexOf("dcraw_process():");
        if (at >= 0)
            return line.mid(at + 16).trimmed().split(' ').value(0).toDouble() * 1e-3;
    }
    return -1;
}

// dcraw_emu -q 0 reports the time of its processing (white balance,
// interpolation, conversion); the same run with -disinterp leaves the
// interpolation out. The difference is what Demosaic does.
void BM_DcrawEmuInterpolation(benchmark::State& state)
{
    const QString dcraw = QStandardPaths::findExecutable(QStringLiteral("dcraw_emu"));
    const Mosaic& mosaic = SensorMosaic();
    if (dcraw.isEmpty() || !mosaic.image) {
        state.SkipWithError("dcraw_emu (libraw-bin) is not installed, or no mosaic");
        return;
    }
    // Camera white balance, raw colour, linear 16 bits: what Demosaic gives.
    const QStringList common = {QStringLiteral("-timing"), QStringLiteral("-q"), QStringLiteral("0"),
                                QStringLiteral("-w"), QStringLiteral("-o"), QStringLiteral("0"), QStringLiteral("-4"),
                                QStringLiteral("-T"), QStringLiteral("-Z"),
                                QDir(Scratch()).filePath(QStringLiteral("dcraw.tiff")), mosaic.dng};
    for (auto _ : state) {
        const double interpolated = DcrawEmuProcessing(dcraw, common);
        const double plain = DcrawEmuProcessing(dcraw, QStringList{QStringLiteral("-disinterp")} + common);
        if (interpolated < 0 || plain < 0) {
            state.SkipWithError("dcraw_emu failed");
            return;
        }
        state.counters["process_ms"] = interpolated * 1e3;
        state.SetIterationTime(std::max(interpolated - plain, 1e-6));
    }
    VelloraBench::ReportMegapixels(state, Pixels);
}
BENCHMARK(BM_DcrawEmuInterpolation)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// Blends the first `layers` of the three pictures, each at 50 %, for every iteration.
void RunBlend(benchmark::State& state, const ImagePtr (&pictures)[3])
{
    const auto threads = VelloraBench::LimitThreads(state.range(0));
    const int layers = int(state.range(1));
    NodeData node = CoreNode("blend");
    QStringList order;
    for (int i = layers - 1; i >= 0; --i)
        order.append(QString::number(i));
    node.inputs.insert(QStringLiteral("layer_order"), order.join(QLatin1Char(',')));
    for (int i = 0; i < layers; ++i) {
        node.inputs.insert(QStringLiteral("layer%1").arg(i), QVariant::fromValue(pictures[i]));
        node.inputs.insert(QStringLiteral("layer%1_opacity").arg(i), QStringLiteral("50"));
    }
    VelloraBench::MemcpyRatio ratio(state, ImageBytes * std::uint64_t(layers));
    for (auto _ : state) {
        node.outputs.clear();
        Run(node);
        benchmark::DoNotOptimize(Output(node));
    }
    VelloraBench::ReportMegapixels(state, Pixels * std::uint64_t(layers));
}

void BlendArguments(benchmark::internal::Benchmark* bench)
{
    bench->ArgNames({"threads", "layers"})
        ->ArgsProduct({{1, 2, 0}, {2, 3}})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void BM_Blend(benchmark::State& state)
{
    LoadCorePlugin();
    static const ImagePtr layers[] = {std::make_shared<const Image>(VelloraBench::LargeImage()),
                                      std::make_shared<const Image>(VelloraBench::MakeTestImage(Width, Height, 2)),
                                      std::make_shared<const Image>(VelloraBench::MakeTestImage(Width, Height, 3))};
    RunBlend(state, layers);
}
BENCHMARK(BM_Blend)->Apply(BlendArguments);

// The same with the upper layers in ProPhoto over an sRGB bottom: each is
// converted into sRGB as it is drawn.
void BM_BlendAcrossProfiles(benchmark::State& state)
{
    LoadCorePlugin();
    auto hashOf = [](void* profile) {
        const ColorProfileHash hash = Vellora::ColorManager::buildColorProfileHash(profile);
        cmsCloseProfile(profile);
        return hash;
    };
    const ColorProfileHash sRGB = hashOf(Vellora::Create_sRGBColorProfile());
    const ColorProfileHash proPhoto = hashOf(Vellora::CreateProPhotoRGBColorProfile());
    auto tagged = [](Image image, const ColorProfileHash& hash) {
        image.colorProfileHash = hash;
        return std::make_shared<const Image>(std::move(image));
    };
    static const ImagePtr layers[] = {tagged(VelloraBench::LargeImage(), sRGB),
                                      tagged(VelloraBench::MakeTestImage(Width, Height, 2), proPhoto),
                                      tagged(VelloraBench::MakeTestImage(Width, Height, 3), proPhoto)};
    RunBlend(state, layers);
}
BENCHMARK(BM_BlendAcrossProfiles)->Apply(BlendArguments);

// Three 16-bit RGBA layers of `size` as vips files; false when vips fails.
bool MakeVipsLayers(const QString& vips, const QString& size, QStringList& files)
{
    const QDir scratch(Scratch());
    const QString noise = scratch.filePath(QStringLiteral("noise.v"));
    const QString bands = scratch.filePath(QStringLiteral("bands.v"));
    const QString cast = scratch.filePath(QStringLiteral("cast.v"));
    const QStringList sides = size.split(QLatin1Char('x'));
    for (int i = 0; i < 3; ++i) {
        const QString file = scratch.filePath(QStringLiteral("layer%1-%2.v").arg(size).arg(i));
        if (TimedRun(vips, {QStringLiteral("gaussnoise"), noise, sides[0], sides[1], QStringLiteral("--mean"),
                            QStringLiteral("32768"), QStringLiteral("--sigma"), QStringLiteral("12000")}) < 0
            || TimedRun(vips, {QStringLiteral("bandjoin"), QStringList{noise, noise, noise, noise}.join(QLatin1Char(' ')), bands}) < 0
            || TimedRun(vips, {QStringLiteral("cast"), bands, cast, QStringLiteral("ushort")}) < 0
            || TimedRun(vips, {QStringLiteral("copy"), cast, file, QStringLiteral("--interpretation"),
                               QStringLiteral("rgb16")}) < 0)
            return false;
        files.append(file);
    }
    QFile::remove(noise);
    QFile::remove(bands);
    QFile::remove(cast);
    return true;
}

void BM_VipsCompositeOver(benchmark::State& state)
{
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    QStringList large, tiny;
    if (vips.isEmpty() || !MakeVipsLayers(vips, QStringLiteral("%1x%2").arg(Width).arg(Height), large)
        || !MakeVipsLayers(vips, QStringLiteral("16x16"), tiny)) {
        state.SkipWithError("vips (libvips-tools) is not installed or failed");
        return;
    }
    const QString output = QDir(Scratch()).filePath(QStringLiteral("composite.v"));
    // Blend mode 2 is "over", once between each pair of layers.
    const auto composite = [&](const QStringList& layers) {
        return TimedRun(vips, {QStringLiteral("composite"), layers.join(QLatin1Char(' ')), output,
                               QStringLiteral("2 2")});
    };
    for (auto _ : state) {
        const double whole = composite(large);
        const double overhead = composite(tiny);
        if (whole < 0 || overhead < 0) {
            state.SkipWithError("vips composite failed");
            return;
        }
        state.counters["whole_ms"] = whole * 1e3;
        state.SetIterationTime(std::max(whole - overhead, 1e-6));
    }
    for (const QString& file : large + tiny + QStringList{output})
        QFile::remove(file);
    VelloraBench::ReportMegapixels(state, Pixels * 3);
}
BENCHMARK(BM_VipsCompositeOver)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A 24 MP 16-bit PNG in the store, decoded once into its cache.
Vellora::ResourceId CachedResource()
{
    static const Vellora::ResourceId id = [] {
        LoadCorePlugin();
        const Image& picture = VelloraBench::LargeImage();
        const QImage image(reinterpret_cast<const uchar*>(picture.data), int(picture.width), int(picture.height),
                           int(picture.width * 8), QImage::Format_RGBA64);
        const QString path = QDir(Scratch()).filePath(QStringLiteral("picture.png"));
        Vellora::ResourceId added;
        if (!image.save(path, "PNG", 90) || !ResourceEngine::Get()->AddImage(path.toStdString(), added))
            return Vellora::ResourceId(0);
        NodeData warm = CoreNode("imageopen");
        warm.inputs.insert(QStringLiteral("resource"), QVariant::fromValue(added));
        Run(warm);
        return added;
    }();
    return id;
}

constexpr float CanvasScale = 640.0f / Width;

void BM_ImageOpenCanvasLevel(benchmark::State& state)
{
    const Vellora::ResourceId id = CachedResource();
    if (id.value == 0) {
        state.SkipWithError("the picture could not be written or stored");
        return;
    }
    Vellora::RunSettings settings;
    settings.scale = CanvasScale;
    settings.filterMethod = Vellora::Bilinear;
    NodeData node = CoreNode("imageopen");
    node.inputs.insert(QStringLiteral("resource"), QVariant::fromValue(id));
    VelloraBench::MemcpyRatio ratio(state, ImageBytes);
    for (auto _ : state) {
        node.outputs.clear();
        Run(node, settings);
        benchmark::DoNotOptimize(Output(node));
    }
    if (!Output(node) || Output(node)->width != 640)
        state.SkipWithError("Image Open gave no 640-pixel-wide picture");
    VelloraBench::ReportMegapixels(state, Pixels);
}
BENCHMARK(BM_ImageOpenCanvasLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The one Scale that the canvas level should cost.
void BM_ScaleToCanvasLevel(benchmark::State& state)
{
    const Image& picture = VelloraBench::LargeImage();
    VelloraBench::MemcpyRatio ratio(state, ImageBytes);
    for (auto _ : state)
        benchmark::DoNotOptimize(Scale(picture, 640, 427, Vellora::Bilinear));
    VelloraBench::ReportMegapixels(state, Pixels);
}
BENCHMARK(BM_ScaleToCanvasLevel)->Unit(benchmark::kMillisecond)->UseRealTime();

// 200 nodes from the plug-in's descriptions, as opening a large project makes
// them: all of one type (argument 0 to 4) or the five types in turn (5).
// Only the creation is timed.
void BM_TwoHundredNodesFromDescriptions(benchmark::State& state)
{
    LoadCorePlugin();
    const auto threads = VelloraBench::LimitThreads(2);
    const char* types[] = {"imageopen", "rawimageopen", "demosaic", "colorprofile", "softproof"};
    const auto typeOf = [&](int i) {
        return QStringLiteral("quorvane.core.node.") + QLatin1String(types[state.range(0) < 5 ? state.range(0) : i % 5]);
    };
    for (auto _ : state) {
        std::vector<std::unique_ptr<Vellora::Node>> nodes;
        for (int i = 0; i < 200; ++i)
            nodes.emplace_back(PixelNodeEngine::Get()->CreateNode(typeOf(i)));
        state.PauseTiming();
        if (!nodes.back()) {
            state.SkipWithError("the core plug-in's node types are not registered");
            return;
        }
        nodes.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetLabel(state.range(0) < 5 ? types[state.range(0)] : "mixed");
}
BENCHMARK(BM_TwoHundredNodesFromDescriptions)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
