// Export of a 24 MP 16-bit picture through ExportDialog::accept(), as
// "Export Image..." runs it: the settings stored, Image Open -> render
// rendered on the render dialog's scheduler thread with the real core
// plug-in, the rendered picture checked, the file written on the writing
// thread while the window-modal progress dialog runs its events. No box needs
// an answer on this road: the render dialog accepts itself.
//
// Beside it, the same work done bare: a synchronous full-resolution render
// of the same snapshot (a one-shot controller and worker on this thread)
// plus the writer called without a callback. Reported per format:
//   accept_s, bare_render_s, bare_writer_s;
//   accept_ratio   accept_s / (bare_render_s + bare_writer_s), target <= 1.1;
//   report_gap_ms  the longest time between two reports of the writer
//                  (ten a second or more: <= 100);
//   gui_block_ms   the longest time the GUI thread ran no events while the
//                  file was written (a 5 ms timer's longest gap; <= 100);
//   peak_pictures  the resident memory's peak during accept() above what the
//                  program held with the picture opened, in pictures of
//                  192 MB (target <= 2);
//   vips_ratio     bare_writer_s / `vips copy` writing the same format with
//                  the same options (process start included, best of three);
//   cjpeg_ratio    JPEG only: bare_writer_s / libjpeg-turbo's cjpeg from a PPM.
// Each time is the best of the iterations (the picture decoded once before
// them); accept and bare take turns first.
//
// BM_ExportStopped times how soon a write ends when it must: Cancel pressed
// at 50 % (cancel_ms, from the press to accept() returning; target <= 200),
// and the file growing past a size limit halfway (failure_ms, from the
// writer's last report before the failing write to the message box; <= 1000).
#include "bench/support/BenchSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/export/ExportFormatDialogs.h"
#include "app/export/ExportJPEGSettingsWidget.h"
#include "app/export/ExportPNGSettingsWidget.h"
#include "app/export/ExportTIFFSettingsWidget.h"
#include "bench/app/engine/OneShotRender.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/app/export/ReportingExport.h"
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

// What the writer reported, written on the writing thread and read once
// accept() has returned (the thread has ended by then).
struct Reports {
    std::vector<Clock::time_point> times;
    std::atomic<int> percent{0};

    double longestGapMs() const
    {
        double longest = 0;
        for (std::size_t i = 1; i < times.size(); ++i)
            longest = std::max(longest, std::chrono::duration<double, std::milli>(times[i] - times[i - 1]).count());
        return longest;
    }
};

// The export dialog of `Dialog` whose writer notes each report.
template <typename Dialog>
std::unique_ptr<ExportDialog> noted(Reports& reports, const QString& path)
{
    auto dialog = std::make_unique<VelloraTest::ReportingExport<Dialog>>(source().state, source().renderId, path,
                                                                         nullptr);
    dialog->reported = [&reports](int percent, bool) {
        reports.times.push_back(Clock::now());
        reports.percent = percent;
    };
    return dialog;
}

std::unique_ptr<ExportDialog> makeDialog(Format format, const QString& path, Reports& reports)
{
    switch (format) {
    case Format::PNG16:
        return noted<ExportPNGDialog>(reports, path);
    case Format::JPEG:
        return noted<ExportJPEGDialog>(reports, path);
    case Format::TIFF16:
        return noted<ExportTIFFDialog>(reports, path);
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
    return VelloraBench::RenderOnce(s.state, s.renderId).inputs.value("image").value<Vellora::ImagePtr>();
}

// Watches the GUI thread from the moment the progress dialog shows: a 5 ms
// timer notes its longest gap, and `tick` runs at each timeout. A message box
// that shows is noted and closed.
class WriteWatch : public QObject {
public:
    std::function<void(QProgressDialog*)> tick = [](QProgressDialog*) {};
    Clock::time_point messageShown{};

    WriteWatch()
    {
        QCoreApplication::instance()->installEventFilter(this);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, std::chrono::duration<double, std::milli>(now - m_last).count());
            m_last = now;
            if (m_progress)
                tick(m_progress);
        });
    }
    ~WriteWatch() override { QCoreApplication::instance()->removeEventFilter(this); }

    double longestGapMs() const { return m_longest; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        if (auto* progress = qobject_cast<QProgressDialog*>(watched); progress && !m_progress) {
            m_progress = progress;
            m_last = Clock::now();
            m_timer.start();
        } else if (auto* box = qobject_cast<QMessageBox*>(watched)) {
            messageShown = Clock::now();
            m_timer.stop();
            QTimer::singleShot(0, box, [box] { box->done(QMessageBox::Ok); });
        }
        return false;
    }

private:
    QTimer m_timer;
    QProgressDialog* m_progress = nullptr;
    Clock::time_point m_last{};
    double m_longest = 0;
};

double residentMegabytes(const char* field)
{
    return double(VelloraBench::StatusKilobytes(field)) / 1024.0;
}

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

// The options stored and the picture decoded, before anything is timed: the
// store decodes a picture once, and neither side pays for that.
void prepare()
{
    source();
    storeOptions();
    renderBare();
}

void BM_ExportThroughAccept(benchmark::State& state, Format format)
{
    prepare();
    const QString exported = QString::fromStdString(workspacePath("exported") + extension(format));
    const QString bare = QString::fromStdString(workspacePath("bare") + extension(format));
    double accept = 0, render = 0, writer = 0, reportGap = 0, guiBlock = 0, peak = 0;
    bool acceptFirst = true;
    for (auto _ : state) {
        const auto runAccept = [&] {
            Reports reports;
            const std::unique_ptr<ExportDialog> dialog = makeDialog(format, exported, reports);
            WriteWatch watch;
            const double opened = residentMegabytes("VmRSS:");
            VelloraBench::ResetPeakResident();
            const Clock::time_point start = Clock::now();
            dialog->accept();
            const double seconds = secondsSince(start);
            if (dialog->result() != QDialog::Accepted)
                state.SkipWithError("the export was not accepted");
            accept = accept == 0 ? seconds : std::min(accept, seconds);
            reportGap = std::max(reportGap, reports.longestGapMs());
            guiBlock = std::max(guiBlock, watch.longestGapMs());
            peak = std::max(peak, residentMegabytes("VmHWM:") - opened);
        };
        const auto runBare = [&] {
            Clock::time_point start = Clock::now();
            Vellora::ImagePtr image = renderBare();
            const double renderSeconds = secondsSince(start);
            start = Clock::now();
            if (!image || !writeBare(format, bare, *image))
                state.SkipWithError("the bare writer failed");
            image.reset();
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
    state.counters["report_gap_ms"] = reportGap;
    state.counters["gui_block_ms"] = guiBlock;
    state.counters["peak_pictures"] = peak * 1024.0 * 1024.0 / double(VelloraBench::LargeImage().byteSize);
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

void BM_ExportStopped(benchmark::State& state, Format format)
{
    prepare();
    const QString path = QString::fromStdString(workspacePath("stopped") + extension(format));
    // The size of the whole file, for a limit at half of it.
    const QString full = QString::fromStdString(workspacePath("full") + extension(format));
    {
        Reports reports;
        makeDialog(format, full, reports)->accept();
    }
    const rlim_t half = rlim_t(QFileInfo(full).size() / 2);
    double cancel = 0, failure = 0;
    for (auto _ : state) {
        {
            Reports reports;
            const std::unique_ptr<ExportDialog> dialog = makeDialog(format, path, reports);
            WriteWatch watch;
            Clock::time_point pressed{};
            watch.tick = [&](QProgressDialog* progress) {
                if (pressed == Clock::time_point{} && reports.percent >= 50) {
                    pressed = Clock::now();
                    if (auto* button = progress->findChild<QPushButton*>())
                        button->click();
                }
            };
            dialog->accept();
            const double seconds = secondsSince(pressed);
            cancel = cancel == 0 ? seconds : std::min(cancel, seconds);
        }
        {
            Reports reports;
            const std::unique_ptr<ExportDialog> dialog = makeDialog(format, path, reports);
            WriteWatch watch;
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            const rlimit unlimited = limit;
            limit.rlim_cur = half;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            dialog->accept();
            ::setrlimit(RLIMIT_FSIZE, &unlimited);
            if (watch.messageShown == Clock::time_point{} || reports.times.empty()) {
                state.SkipWithError("the failure was not reported");
                return;
            }
            const double seconds = std::chrono::duration<double>(watch.messageShown - reports.times.back()).count();
            failure = failure == 0 ? seconds : std::min(failure, seconds);
        }
    }
    state.counters["cancel_ms"] = cancel * 1e3;
    state.counters["failure_ms"] = failure * 1e3;
}

} // namespace

BENCHMARK_CAPTURE(BM_ExportThroughAccept, png16, Format::PNG16)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ExportThroughAccept, jpeg, Format::JPEG)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ExportThroughAccept, tiff16, Format::TIFF16)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ExportStopped, png16, Format::PNG16)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExportStopped, jpeg, Format::JPEG)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ExportStopped, tiff16, Format::TIFF16)->Unit(benchmark::kSecond)->Iterations(2);

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
