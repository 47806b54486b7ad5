// Export of a 24 MP 16-bit picture through ExportDialog::accept(), as
// "Export Image..." runs it: the settings stored, Image Open -> render
// rendered on the render dialog's scheduler thread with the real core
// plug-in, the result checked and copied, the file written under the
// window-modal progress dialog. No box needs an answer on this road: the
// render dialog accepts itself and the progress dialog is not run modally.
//
// Beside it, the same work done bare: a synchronous full-resolution render
// of the same snapshot (a one-shot controller and worker on this thread)
// plus the writer called without a callback. Reported per format:
//   accept_s, bare_render_s, bare_writer_s;
//   accept_ratio   accept_s / (bare_render_s + bare_writer_s), target <= 1.1;
//   event_runs     how often the progress dialog ran the pending events
//                  (at most once per percent: <= 100);
//   vips_ratio     bare_writer_s / `vips copy` writing the same format with
//                  the same options (process start included, best of three);
//   cjpeg_ratio    JPEG only: bare_writer_s / libjpeg-turbo's cjpeg from a PPM.
// Each time is the best of the iterations (the picture decoded once before
// them); accept and bare take turns first.
#include "bench/support/BenchSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QProgressDialog>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/engine/PixelController.h"
#include "app/engine/PixelControllerWorker.h"
#include "app/export/ExportFormatDialogs.h"
#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/PictureSnapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Format { PNG16, JPEG, TIFF16 };

std::string workspacePath(const std::string& name)
{
    return VelloraBench::PrivateWidgetWorkspace().toStdString() + "/" + name;
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The picture as a 16-bit PNG in the store, opened by an image-open node wired
// into the render node; also as a vips file and an 8-bit PPM for the tools.
const VelloraTest::PictureSnapshot& source()
{
    static const VelloraTest::PictureSnapshot snapshot = [] {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
        const std::string png = workspacePath("source.png");
        ResourceEngine::ExportPNGSettings settings;
        settings.compression = 1;
        settings.colorProfile = NoneColorProfileHash;
        settings.colorType = 1;
        settings.bitDepth = 1;
        ResourceEngine::ExportPNG(QString::fromStdString(png), VelloraBench::LargeImage(), settings, nullptr, nullptr);
        std::system(("vips copy '" + png + "' '" + workspacePath("source.v") + "' >/dev/null 2>&1").c_str());

        const Vellora::Image& image = VelloraBench::LargeImage();
        std::ofstream ppm(workspacePath("source.ppm"), std::ios::binary);
        ppm << "P6\n" << image.width << ' ' << image.height << "\n255\n";
        std::string row(std::size_t(image.width) * 3, '\0');
        for (unsigned int y = 0; y < image.height; ++y) {
            for (unsigned int x = 0; x < image.width; ++x)
                for (unsigned int c = 0; c < 3; ++c)
                    row[std::size_t(x) * 3 + c] = char((image.data[image.pixelOffset(x, y) + c] + 128u) / 257u);
            ppm.write(row.data(), std::streamsize(row.size()));
        }
        return VelloraTest::MakePictureSnapshot(QString::fromStdString(png));
    }();
    return snapshot;
}

// The options as a user leaves them in the settings file: the panels'
// defaults, 16 bits for PNG and TIFF, and zlib level 6 for PNG (as vips is
// asked for below).
void storeOptions()
{
    QSettings settings;
    settings.setValue("export/png/compression", 6);
    settings.setValue("export/png/bitdepth", "16-Bits");
    settings.setValue("export/tiff/bitdepth", "16-Bits");
}

std::unique_ptr<ExportDialog> makeDialog(Format format, const QString& path)
{
    const VelloraTest::PictureSnapshot& s = source();
    switch (format) {
    case Format::PNG16:
        return std::make_unique<ExportPNGDialog>(s.state, s.renderId, path, nullptr);
    case Format::JPEG:
        return std::make_unique<ExportJPEGDialog>(s.state, s.renderId, path, nullptr);
    case Format::TIFF16:
        return std::make_unique<ExportTIFFDialog>(s.state, s.renderId, path, nullptr);
    }
    return nullptr;
}

const char* extension(Format format)
{
    return format == Format::PNG16 ? ".png" : format == Format::JPEG ? ".jpg" : ".tiff";
}

// The bare writer with the record the panel gives for the stored options.
bool writeBare(Format format, const QString& path, const Vellora::Image& image)
{
    switch (format) {
    case Format::PNG16:
        return ResourceEngine::ExportPNG(path, image, ExportPNGSettingsWidget(QString(), nullptr).value(), nullptr,
                                         nullptr);
    case Format::JPEG:
        return ResourceEngine::ExportJPEG(path, image, ExportJPEGSettingsWidget(QString(), nullptr).value(), nullptr,
                                          nullptr);
    case Format::TIFF16:
        return ResourceEngine::ExportTIFF(path, image, ExportTIFFSettingsWidget(QString(), nullptr).value(), nullptr,
                                          nullptr);
    }
    return false;
}

// The render node's input as the render dialog gets it, rendered
// synchronously; shared, as the cache holds it (no copy).
Vellora::ImagePtr renderBare()
{
    const VelloraTest::PictureSnapshot& s = source();
    NodeNetwork::State state = s.state;
    PixelController controller;
    controller.AddLevel(QSize(-1, -1));
    PixelController::WorkOrder order = controller.RenderNode(state, s.renderId);
    PixelControllerWorker worker(&order, nullptr);
    worker.setCacheMode(PixelControllerWorker::ReleaseResults);
    worker.process();
    controller.ConsumeCompletedWorkOrder(order, true, nullptr, nullptr);
    Vellora::NodeData node;
    controller.cache().QueryNodeFromBestLevel(s.renderId, node);
    return node.inputs.value("image").value<Vellora::ImagePtr>();
}

// Counts the runs of pending events from the moment the progress dialog shows.
class WriteEventRuns : public QObject {
public:
    WriteEventRuns() { QCoreApplication::instance()->installEventFilter(this); }
    ~WriteEventRuns() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        QObject::disconnect(m_counting);
    }
    int runs() const { return m_runs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QProgressDialog*>(watched) && !m_counting)
            m_counting = QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake,
                                          [this] { ++m_runs; });
        return false;
    }

private:
    QMetaObject::Connection m_counting;
    int m_runs = 0;
};

// Best of three runs of a shell command, in seconds; 0 when it fails.
double commandSeconds(const std::string& command)
{
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        const Clock::time_point start = Clock::now();
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            return 0;
        const double seconds = secondsSince(start);
        best = run == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

std::string vipsCommand(Format format)
{
    // The writers' options: adaptive row filters and level 6 for PNG (vips's
    // default is no filter), Deflate for TIFF, quality 90 optimised and
    // progressive for JPEG.
    const char* options = format == Format::PNG16 ? "[compression=6,filter=all,strip]"
        : format == Format::JPEG                  ? "[Q=90,optimize_coding,interlace,strip]"
                                                  : "[compression=deflate,strip]";
    return "vips copy '" + workspacePath("source.v") + "' '" + workspacePath("vips") + extension(format) + options
        + "'";
}

void BM_ExportThroughAccept(benchmark::State& state, Format format)
{
    source();
    storeOptions();
    // The store decodes a picture once; neither side pays for that.
    renderBare();
    const QString exported = QString::fromStdString(workspacePath("exported") + extension(format));
    const QString bare = QString::fromStdString(workspacePath("bare") + extension(format));
    double accept = 0, render = 0, writer = 0;
    int eventRuns = 0;
    bool acceptFirst = true;
    for (auto _ : state) {
        const auto runAccept = [&] {
            const std::unique_ptr<ExportDialog> dialog = makeDialog(format, exported);
            WriteEventRuns writing;
            const Clock::time_point start = Clock::now();
            dialog->accept();
            const double seconds = secondsSince(start);
            if (dialog->result() != QDialog::Accepted)
                state.SkipWithError("the export was not accepted");
            accept = accept == 0 ? seconds : std::min(accept, seconds);
            eventRuns = std::max(eventRuns, writing.runs());
        };
        const auto runBare = [&] {
            Clock::time_point start = Clock::now();
            Vellora::ImagePtr image = renderBare();
            const double renderSeconds = secondsSince(start);
            start = Clock::now();
            if (!image || !writeBare(format, bare, *image))
                state.SkipWithError("the bare writer failed");
            image.reset(); // accept() lets go of its pictures too
            const double writerSeconds = secondsSince(start);
            render = render == 0 ? renderSeconds : std::min(render, renderSeconds);
            writer = writer == 0 ? writerSeconds : std::min(writer, writerSeconds);
        };
        if (acceptFirst) {
            runAccept();
            runBare();
        } else {
            runBare();
            runAccept();
        }
        acceptFirst = !acceptFirst;
    }

    state.counters["accept_s"] = accept;
    state.counters["bare_render_s"] = render;
    state.counters["bare_writer_s"] = writer;
    state.counters["accept_ratio"] = accept / (render + writer);
    state.counters["event_runs"] = eventRuns;
    const double vips = commandSeconds(vipsCommand(format));
    if (vips > 0)
        state.counters["vips_ratio"] = writer / vips;
    if (format == Format::JPEG) {
        const double cjpeg = commandSeconds("cjpeg -quality 90 -optimize -progressive -outfile '"
                                            + workspacePath("cjpeg.jpg") + "' '" + workspacePath("source.ppm") + "'");
        if (cjpeg > 0)
            state.counters["cjpeg_ratio"] = writer / cjpeg;
    }
}

} // namespace

BENCHMARK_CAPTURE(BM_ExportThroughAccept, png16, Format::PNG16)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ExportThroughAccept, jpeg, Format::JPEG)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ExportThroughAccept, tiff16, Format::TIFF16)->Unit(benchmark::kSecond)->Iterations(3);

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
