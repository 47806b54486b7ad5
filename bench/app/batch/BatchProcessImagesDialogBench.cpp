// Batches through the batch dialog as a person runs them: the input folder
// added (validated, appended, rows resized), "Batch Process" pressed, and
// the progress dialog's Close pressed once the batch has ended; a live graph
// Image Open -> render passes every input on unchanged. The whole process is
// held to a number of cores (every thread's affinity and TBB's thread
// count); "cores" reports how many it got.
//
// - BM_Batch24MP: N 24 MP JPEGs (hard links to one picture our writer made;
//   N = 100, or VELLORA_BENCH_BATCH_IMAGES) written as JPEGs of quality 90,
//   optimised and progressive, at 2 and 8 cores, and at 8 cores with N / 5
//   (the peak resident memory must not grow with N): "images_per_s",
//   "peak_rss_MB", the validation apart ("validate_s"), beside a shell loop
//   of `vips copy in.jpg out.jpg[Q=90,optimize_coding,interlace]` on the
//   same cores ("vips_images_per_s"; "vips_ratio" is our time over vips's,
//   goal <= 1);
// - BM_AppendRows: 1000 small PNGs added by folder at 2 cores: the GUI
//   thread's processor time of validation, appending and resizing the rows
//   ("gui_ms", goal < 500), and the wall time;
// - BM_EndToEnd: the end-to-end test's 1000 good inputs (24 x 16 PNGs of 8
//   and 16 bits and JPEGs, three ImageMagick calls) as 16-bit PNGs at 2
//   cores ("batch_s", goal < 60, with "validate_s" apart).
#include "bench/support/BenchSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTableView>
#include <QTimer>

#include <sched.h>
#include <unistd.h>

#include <ctime>
#include <vector>

#include "app/engine/PixelNodeEngine.h"
#include "app/batch/BatchProcessImagesDialog.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/graph/Graph.h"
#include "app/graph/GraphicsScene.h"
#include "app/graph/GraphicsView.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"
#include "tests/plugins/core/CorePluginFixtures.h"

namespace {

const QString& Scratch() { return VelloraBench::ScratchDirectory(); }

// The widget application and the plug-ins, before anything else is made.
void Workspace()
{
    static const bool made = [] {
        VelloraBench::PrivateWidgetWorkspace();
        VelloraTest::LoadRealPlugins();
        return true;
    }();
    (void)made;
}

// The CPUs the process was allowed when it started, in order.
const std::vector<int>& AllowedCpus()
{
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0) {
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
                if (CPU_ISSET(cpu, &set))
                    list.push_back(cpu);
            }
        }
        return list;
    }();
    return cpus;
}

// Every thread of the process, and every thread it starts, on the first
// `count` allowed CPUs (all of them when there are fewer) while it lives.
class PinnedCores {
public:
    explicit PinnedCores(int count)
    {
        const std::vector<int>& allowed = AllowedCpus();
        for (int i = 0; i < count && i < int(allowed.size()); ++i)
            cpus.push_back(allowed[std::size_t(i)]);
        limit = VelloraBench::LimitThreads(std::int64_t(cpus.size()));
        pin(cpus);
    }
    ~PinnedCores() { pin(AllowedCpus()); }
    PinnedCores(const PinnedCores&) = delete;
    PinnedCores& operator=(const PinnedCores&) = delete;

    int count() const { return int(cpus.size()); }
    // As taskset takes it: "2,3".
    QString list() const
    {
        QStringList numbers;
        for (int cpu : cpus)
            numbers << QString::number(cpu);
        return numbers.join(',');
    }

private:
    static void pin(const std::vector<int>& to)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu : to)
            CPU_SET(cpu, &set);
        for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            sched_setaffinity(pid_t(task.toInt()), sizeof(set), &set);
    }

    std::vector<int> cpus;
    std::unique_ptr<tbb::global_control> limit;
};

// Image Open -> render in the editor's own scene, graph and view.
struct LiveGraph {
    LiveGraph()
    {
        scene.setGraph(&graph);
        Vellora::Node* render = PixelNodeEngine::Get()->CreateNode(QStringLiteral("render"));
        Vellora::Node* open = PixelNodeEngine::Get()->CreateNode(VelloraTest::CoreType(QStringLiteral("imageopen")));
        graph.addNode(render);
        graph.addNode(open);
        open->setPos(0, 0);
        render->setPos(400, 0);
        graph.connectNodes(open, open->outputAnchorOfFieldByName(QStringLiteral("image")), render,
                           render->inputAnchorOfFieldByName(QStringLiteral("image")));
    }

    NodeNetwork::GraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    NodeNetwork::GraphicsView view{&scene, &graph};
};

double ThreadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct BatchRun {
    int rows = 0;
    bool allDone = false;
    double validateSeconds = 0;
    double batchSeconds = 0;
    double peakResidentMB = 0;
};

// The folder's files added to a fresh dialog, then a batch into `outputs`
// in the format stored in the settings, Close pressed at its end.
BatchRun RunBatch(const QString& inputs, const QString& outputs)
{
    BatchRun run;
    LiveGraph live;
    BatchProcessImagesDialog dialog(&live.graph, &live.scene, &live.view);
    dialog.findChild<QLineEdit*>()->setText(outputs);

    QElapsedTimer timer;
    timer.start();
    dialog.addInputImages({inputs});
    run.validateSeconds = double(timer.nsecsElapsed()) * 1e-9;
    run.rows = dialog.findChild<BatchProcessImagesInputModel*>()->rowCount();

    // Close, once the progress dialog shows it.
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        for (QPushButton* button : modal->findChildren<QPushButton*>()) {
            if (button->text() == QLatin1String("Close"))
                button->click();
        }
    });
    closer.start();
    const std::uint64_t before = VelloraBench::StatusKilobytes("VmRSS:");
    VelloraBench::ResetPeakResident();
    timer.restart();
    dialog.accept();
    run.batchSeconds = double(timer.nsecsElapsed()) * 1e-9;
    run.peakResidentMB = double(std::max(before, VelloraBench::StatusKilobytes("VmHWM:"))) / 1024.0;
    run.allDone = dialog.result() == QDialog::Accepted;
    return run;
}

// The benchmark's iterations, each a batch of the folder into `outputs`
// (emptied before and after); false, the benchmark skipped, when a batch did
// not write every one of `images` inputs. Reports "cores", "images",
// "images_per_s", "validate_s" and "peak_rss_MB" of the last batch.
bool TimeBatches(benchmark::State& state, const QString& inputs, const QString& outputs, int images,
                 const PinnedCores& cores, BatchRun& run)
{
    for (auto _ : state) {
        QDir(outputs).removeRecursively();
        run = RunBatch(inputs, outputs);
        state.SetIterationTime(run.batchSeconds);
    }
    QDir(outputs).removeRecursively();
    if (!run.allDone || run.rows != images) {
        state.SkipWithError("the batch did not write every image");
        return false;
    }
    state.counters["cores"] = cores.count();
    state.counters["images"] = images;
    state.counters["images_per_s"] = images / run.batchSeconds;
    state.counters["validate_s"] = run.validateSeconds;
    state.counters["peak_rss_MB"] = run.peakResidentMB;
    return true;
}

void StoreOutputSettings(const QString& format)
{
    QSettings settings;
    settings.setValue("batchprocess/output/format", format);
    settings.setValue("batchprocess/output/export/jpeg/quality", 90);
    settings.setValue("batchprocess/output/export/jpeg/optimize", true);
    settings.setValue("batchprocess/output/export/jpeg/progressive", true);
    settings.setValue("batchprocess/output/export/png/bitdepth", "16-Bits");
    settings.setValue("batchprocess/output/export/png/compression", 1);
}

// `count` hard links to one file in a folder of their own.
QString LinkedFolder(const QString& name, const QString& original, int count)
{
    const QString folder = Scratch() + "/" + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString suffix = QFileInfo(original).suffix();
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(suffix);
        if (::link(QFile::encodeName(original).constData(), QFile::encodeName(path).constData()) != 0)
            return QString();
    }
    return folder;
}

int BatchImages()
{
    const int count = qEnvironmentVariableIntValue("VELLORA_BENCH_BATCH_IMAGES");
    return count > 0 ? count : 100;
}

void BM_Batch24MP(benchmark::State& state)
{
    Workspace();
    const int images = std::max(1, BatchImages() / int(state.range(1)));
    static const QString picture = [] {
        ResourceEngine::ExportJPEGSettings settings;
        settings.colorProfile = NoneColorProfileHash;
        const QString file = Scratch() + "/picture24mp.jpg";
        return ResourceEngine::ExportJPEG(file, VelloraBench::LargeImage(), settings, nullptr, nullptr) ? file
                                                                                                       : QString();
    }();
    const QString inputs = picture.isEmpty() ? QString() : LinkedFolder("jpegs", picture, images);
    if (inputs.isEmpty()) {
        state.SkipWithError("the inputs could not be written");
        return;
    }
    StoreOutputSettings("JPEG");
    const PinnedCores cores(int(state.range(0)));
    const QString outputs = Scratch() + "/out";
    BatchRun run;
    if (!TimeBatches(state, inputs, outputs, images, cores, run))
        return;

    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    if (vips.isEmpty())
        return;
    QDir().mkpath(outputs);
    const QString loop = QStringLiteral("for f in \"$1\"/*.jpg; do \"$3\" copy \"$f\" "
                                        "\"$2/$(basename \"$f\")[Q=90,optimize_coding,interlace]\" || exit 1; done");
    const double vipsSeconds =
        VelloraBench::TimedRun(QStringLiteral("taskset"),
                               {"-c", cores.list(), "bash", "-c", loop, "bash", inputs, outputs, vips});
    QDir(outputs).removeRecursively();
    if (vipsSeconds > 0) {
        state.counters["vips_images_per_s"] = images / vipsSeconds;
        state.counters["vips_ratio"] = run.batchSeconds / vipsSeconds;
    }
}
// {cores, N divided by}
BENCHMARK(BM_Batch24MP)
    ->Args({2, 1})
    ->Args({8, 1})
    ->Args({8, 5})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseManualTime();

void BM_AppendRows(benchmark::State& state)
{
    Workspace();
    static const QString picture = [] {
        ResourceEngine::ExportPNGSettings settings;
        settings.colorProfile = NoneColorProfileHash;
        const QString file = Scratch() + "/small.png";
        return ResourceEngine::ExportPNG(file, VelloraBench::MakeTestImage(64, 48), settings, nullptr, nullptr)
                   ? file
                   : QString();
    }();
    const QString inputs = picture.isEmpty() ? QString() : LinkedFolder("pngs", picture, 1000);
    if (inputs.isEmpty()) {
        state.SkipWithError("the inputs could not be written");
        return;
    }
    const PinnedCores cores(2);
    double gui = 0;
    double wall = 0;
    int rows = 0;
    for (auto _ : state) {
        LiveGraph live;
        BatchProcessImagesDialog dialog(&live.graph, &live.scene, &live.view);
        dialog.show();
        const double start = ThreadSeconds();
        QElapsedTimer timer;
        timer.start();
        dialog.addInputImages({inputs});
        const double seconds = double(timer.nsecsElapsed()) * 1e-9;
        gui += ThreadSeconds() - start;
        wall += seconds;
        rows = dialog.findChild<BatchProcessImagesInputModel*>()->rowCount();
        state.SetIterationTime(seconds);
    }
    state.counters["cores"] = cores.count();
    state.counters["rows"] = rows;
    state.counters["gui_ms"] = gui * 1e3 / double(state.iterations());
    state.counters["wall_ms"] = wall * 1e3 / double(state.iterations());
}
BENCHMARK(BM_AppendRows)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_EndToEnd(benchmark::State& state)
{
    Workspace();
    const QString convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) {
        state.SkipWithError("ImageMagick's convert is missing");
        return;
    }
    const int inputs = 1000;
    const QString folder = Scratch() + "/e2e";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // As the end-to-end test makes them: one pattern, each frame turned by its own angle.
    const auto sequence = [&](int count, const QStringList& extra, const QString& target) {
        const QStringList arguments{"-size", "24x16", "xc:black", "-fx", "((i*3 + j*5) % 256)/255",
                                    "-duplicate", QString::number(count - 1), "-distort", "SRT", "%[fx:t*37]"};
        return VelloraBench::TimedRun(convert, arguments + extra + QStringList{target}) >= 0;
    };
    const int png8 = inputs * 2 / 5, png16 = inputs * 3 / 10;
    if (!sequence(png8, {"-depth", "8"}, "PNG24:" + folder + "/p8_%04d.png")
        || !sequence(png16, {"-depth", "16"}, "PNG48:" + folder + "/p16_%04d.png")
        || !sequence(inputs - png8 - png16, {"-quality", "95"}, folder + "/j_%04d.jpg")) {
        state.SkipWithError("ImageMagick could not write the inputs");
        return;
    }
    StoreOutputSettings("PNG");
    const PinnedCores cores(2);
    BatchRun run;
    if (TimeBatches(state, folder, Scratch() + "/e2e-out", inputs, cores, run))
        state.counters["batch_s"] = run.batchSeconds;
}
BENCHMARK(BM_EndToEnd)->Iterations(1)->Unit(benchmark::kSecond)->UseManualTime();

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
