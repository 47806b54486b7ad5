// The print preview at 1024 x 768 over a 24 MP 16-bit picture, rendered
// from a PNG by the real core plug-in on the preview's own scheduler:
//   BM_PreviewRepaint          one paint with the converted picture kept,
//                              plain and soft-proofed (target: under 16 ms);
//   BM_PreviewProofChange      one paint after a change of the proof settings:
//                              one SoftProof, its display conversion and the
//                              draw; beside it SoftProof alone and tificc
//                              proofing the same picture through the same
//                              profiles and intents (16-bit RGB TIFF in and
//                              out; its figure less a 16 x 16 run, so that
//                              start-up and reading the profiles drop out).
// TBB is held to 2 threads, the machine the targets are set for.
#include "bench/support/BenchSupport.h"

#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/print/PrintPreviewWidget.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "core/ops/ColorConversion.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/PictureSnapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const PrinterProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
const cmsUInt32Number ProofIntent = 1;

QString workspacePath(const QString& name)
{
    return VelloraBench::PrivateWidgetWorkspace() + "/" + name;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

ColorProfileHash srgb()
{
    return VelloraBench::HashOfGeneratedProfile(&Vellora::Create_sRGBColorProfile);
}

// The test picture in sRGB, with its profile embedded in the PNG.
Vellora::Image picture(unsigned int width, unsigned int height)
{
    Vellora::Image image = width == 6000 ? Vellora::Image(VelloraBench::LargeImage())
                                         : VelloraBench::MakeTestImage(width, height);
    image.colorProfileHash = srgb();
    return image;
}

// Colour management on and the printer profile registered; its hash.
QByteArray printerProfile()
{
    static const QByteArray hash = [] {
        QSettings().setValue("settings/colormanagement/colormanagement", "Enabled");
        Vellora::ColorManager::reload();
        QFile file(PrinterProfile);
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        const std::vector<unsigned char> icc(bytes.begin(), bytes.end());
        // The registry may know it already from the system's profile folders.
        Vellora::ColorManager::addColorProfile(icc, Vellora::ColorManager::ColorProfile::System, nullptr);
        return Vellora::ColorProfileHashToQByteArray(Vellora::ColorManager::buildColorProfileHash(icc));
    }();
    return hash;
}

// The preview over the picture, rendered, on Letter with the picture fitted
// into half-inch margins; made once.
PrintPreviewWidget& preview()
{
    static PrintPreviewWidget* made = [] {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
        printerProfile();
        const QString png = workspacePath("picture.png");
        ResourceEngine::ExportPNGSettings settings;
        settings.compression = 1;
        settings.colorProfile = EmbeddedColorProfileHash;
        settings.colorType = 1;
        settings.bitDepth = 1;
        ResourceEngine::ExportPNG(png, picture(6000, 4000), settings, nullptr, nullptr);
        const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(png);
        auto* widget = new PrintPreviewWidget(snapshot.state, snapshot.renderId);
        widget->resize(1024, 768);
        widget->setHardMargins(QMarginsF(0.5, 0.5, 0.5, 0.5), QPageLayout::Inch);
        widget->setPageImagePosition(0.5, 2.5, QPageLayout::Inch);
        widget->setPageImageSize(7.5, 5, QPageLayout::Inch);
        QEventLoop loop;
        QObject::connect(widget, QOverload<Vellora::ImagePtr>::of(&PrintPreviewWidget::renderFinished), &loop,
                         &QEventLoop::quit);
        QObject::connect(widget, &PrintPreviewWidget::renderEndedWithoutImage, &loop, &QEventLoop::quit);
        if (widget->isRendering())
            loop.exec();
        return widget;
    }();
    return *made;
}

// One whole paint of the widget, as a repaint runs it.
double paintSeconds(PrintPreviewWidget& widget, QImage& target)
{
    const Clock::time_point start = Clock::now();
    widget.render(&target);
    return secondsSince(start);
}

void BM_PreviewRepaint(benchmark::State& state)
{
    const bool proofed = state.range(0) != 0;
    const auto limit = VelloraBench::LimitThreads(2);
    PrintPreviewWidget& widget = preview();
    if (!widget.image()) {
        state.SkipWithError("the preview rendered no picture");
        return;
    }
    widget.setSoftProofing(proofed, printerProfile(), ProofIntent, true, true);
    QImage target(widget.size(), QImage::Format_ARGB32_Premultiplied);
    paintSeconds(widget, target); // converts once
    double best = 0;
    for (auto _ : state) {
        const double seconds = paintSeconds(widget, target);
        best = best == 0 ? seconds : std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["repaint_ms"] = best * 1000;
}
BENCHMARK(BM_PreviewRepaint)->ArgName("proofed")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// tificc's share of proofing a picture of that size: its whole run less
// that of a 16 x 16 picture, best of three each.
double tificcSeconds(unsigned int width, unsigned int height)
{
    const auto best = [](unsigned int w, unsigned int h) {
        const QString in = workspacePath(QString("proof-%1.tif").arg(w));
        ResourceEngine::ExportTIFFSettings settings;
        settings.colorProfile = EmbeddedColorProfileHash;
        settings.bitDepth = 1;
        ResourceEngine::ExportTIFF(in, picture(w, h), settings, nullptr, nullptr);
        // -t: from the picture to the proof's device; -m: from there to the display.
        const QStringList arguments = {"-w16", "-n", "-i*sRGB", "-o*sRGB", QString("-p") + PrinterProfile,
                                       QString("-t%1").arg(Vellora::ColorManager::getDisplayRenderingIntent()),
                                       QString("-m%1").arg(ProofIntent), "-g", "-b", in,
                                       workspacePath("proofed.tif")};
        double seconds = -1;
        for (int run = 0; run < 3; ++run) {
            const double one = VelloraBench::TimedRun("tificc", arguments);
            if (one < 0)
                return -1.0;
            seconds = seconds < 0 ? one : std::min(seconds, one);
        }
        return seconds;
    };
    const double large = best(width, height);
    const double tiny = best(16, 16);
    return large < 0 || tiny < 0 ? -1 : large - tiny;
}

void BM_PreviewProofChange(benchmark::State& state)
{
    const auto limit = VelloraBench::LimitThreads(2);
    PrintPreviewWidget& widget = preview();
    const Vellora::ImagePtr image = widget.image();
    if (!image) {
        state.SkipWithError("the preview rendered no picture");
        return;
    }
    QImage target(widget.size(), QImage::Format_ARGB32_Premultiplied);
    double change = 0, proof = 0;
    // BM_PreviewRepaint left the marks on: the first change turns them off.
    bool gamut = true;
    for (auto _ : state) {
        // Another proof setting each time: the picture is converted again.
        gamut = !gamut;
        widget.setSoftProofing(true, printerProfile(), ProofIntent, gamut, true);
        const double seconds = paintSeconds(widget, target);
        change = change == 0 ? seconds : std::min(change, seconds);
        state.SetIterationTime(seconds);

        const Clock::time_point start = Clock::now();
        const Vellora::Image proofed = SoftProof(*image, printerProfile(), ProofIntent, gamut, true);
        benchmark::DoNotOptimize(proofed.data);
        const double alone = secondsSince(start);
        proof = proof == 0 ? alone : std::min(proof, alone);
    }
    state.counters["change_s"] = change;
    state.counters["softproof_s"] = proof;
    const double tificc = tificcSeconds(image->width, image->height);
    if (tificc > 0) {
        state.counters["tificc_s"] = tificc;
        state.counters["softproof_to_tificc"] = proof / tificc;
    }
}
BENCHMARK(BM_PreviewProofChange)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
