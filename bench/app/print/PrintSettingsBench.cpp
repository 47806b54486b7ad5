// The print settings dialog from construction to shown over a 24 MP picture,
// with the test's own CUPS server offering two queues (a PPD printer with
// sizes and margins, and the raw default): the geometry pass, the printers
// through Qt's CUPS plug-in, the stored settings, the first layout and the
// first paint (target: under 300 ms on 2 cores). The background render is
// not part of it: each dialog is timed up to its first paint, then destroyed,
// which stops its render.
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>
#include <QSettings>

#include <chrono>
#include <memory>

#include "app/print/PrintSettingsDialog.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/CupsServer.h"
#include "tests/support/PictureSnapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
    std::unique_ptr<VelloraTest::CupsServer> server;
    VelloraTest::PictureSnapshot snapshot;
    QString why;
};

Setup& setup()
{
    static Setup made = [] {
        Setup s;
        const QString workspace = VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
        s.server = std::make_unique<VelloraTest::CupsServer>(workspace + "/cups");
        if (!s.server->start(false) || !s.server->addPpdQueue("vtest-photo", s.server->photoPpdPath())
            || !s.server->addRawQueue("vtest-second") || !s.server->setDefault("vtest-second")) {
            s.why = s.server->why();
            return s;
        }
        const QString png = workspace + "/picture.png";
        ResourceEngine::ExportPNGSettings settings;
        settings.compression = 1;
        ResourceEngine::ExportPNG(png, Vellora::Image(VelloraBench::LargeImage()), settings, nullptr, nullptr);
        s.snapshot = VelloraTest::MakePictureSnapshot(png);
        // Stored settings as a second run finds them.
        QSettings stored;
        stored.setValue("printsettings/printersetup/printer", "vtest-photo");
        stored.setValue("printsettings/pagelayout/pagesize/mode", "A4");
        stored.setValue("printsettings/units", "Millimeters");
        return s;
    }();
    return made;
}

void BM_SettingsDialogShown(benchmark::State& state)
{
    const auto limit = VelloraBench::LimitThreads(2);
    Setup& s = setup();
    if (!s.why.isEmpty()) {
        state.SkipWithError(s.why.toStdString().c_str());
        return;
    }
    double best = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        auto dialog = std::make_unique<PrintSettingsDialog>("picture.vellora", s.snapshot.state, s.snapshot.renderId);
        dialog->show();
        dialog->repaint();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!dialog->isPrintingAvailable() || !dialog->isImagePrintable()) {
            state.SkipWithError("no printers or no picture");
            return;
        }
        dialog.reset();
        QCoreApplication::processEvents();
        best = best == 0 ? seconds : std::min(best, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["shown_ms"] = best * 1000;
}
BENCHMARK(BM_SettingsDialogShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
