// Start-up cost up to the shown window, in its two big parts: loading the
// plug-ins (once per process, as in the program) and building, showing and
// filling the main window with a new document. Then opening a project of
// eight 24 MP JPEGs up to the first canvas image, against unzip -t plus one
// djpeg per picture on the same files. On the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

#include "app/host/LoadPlugins.h"
#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/project/FileManager.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "bench/support/BenchSupport.h"
#include "core/image/Platform.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"

using Clock = std::chrono::steady_clock;

namespace {

void prepare()
{
    VelloraBench::PrivateProgramWorkspace();
}

// Registration can happen once per process: one timed iteration.
void BM_LoadPlugins(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        VelloraBench::LoadPluginsOnce();
        benchmark::DoNotOptimize(VelloraBench::LoadedPlugins().plugins.size());
    }
    state.counters["plugins"] = double(VelloraBench::LoadedPlugins().plugins.size());
}
BENCHMARK(BM_LoadPlugins)->Iterations(1)->Unit(benchmark::kMillisecond);

// What start-up does after the plug-ins: the window built, shown, laid out and
// given its first (new) document.
void BM_MainWindowToFirstDocument(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        MainWindow window(new XmlGraphState, VelloraBench::LoadedPlugins(), nullptr);
        window.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        window.initialLoad(QString());
        benchmark::DoNotOptimize(window.windowTitle());
    }
}
BENCHMARK(BM_MainWindowToFirstDocument)->Unit(benchmark::kMillisecond);

constexpr int ProjectPictures = 8;

// Seconds of one run of the program, output discarded; -1 when it is missing or fails.
double toolSeconds(const QString& program, const QStringList& arguments)
{
    const QString path = QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return -1.0;
    QProcess run;
    run.setStandardOutputFile(QProcess::nullDevice());
    run.setStandardErrorFile(QProcess::nullDevice());
    const Clock::time_point start = Clock::now();
    run.start(path, arguments);
    if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
        return -1.0;
    return VelloraBench::SecondsSince(start);
}

// Eight different 24 MP JPEGs (one pixel each tells them apart, so the store
// keeps eight pictures), one image node each, the first one shown by the
// render node, saved as a project. Made once; returns the directory.
QString eightPictureProject()
{
    static const QString directory = [] {
        const QString made = VelloraBench::PrivateWidgetWorkspace() + "/eight";
        QDir().mkpath(made);
        Vellora::Image picture = VelloraBench::LargeImage();
        for (int i = 0; i < ProjectPictures; ++i) {
            picture.data[0] = (unsigned short)(i * 4000);
            if (!ResourceEngine::ExportJPEG(made + QString("/picture%1.jpg").arg(i), picture, {}, nullptr, nullptr))
                return QString();
        }
        MainWindow window(new XmlGraphState(VelloraBench::PluginSerialiser()), VelloraBench::LoadedPlugins(), nullptr);
        window.initialLoad(QString());
        std::vector<Vellora::Node*> shown;
        for (int i = 0; i < ProjectPictures; ++i) {
            if (!window.graphView()->addImageNode(made + QString("/picture%1.jpg").arg(i), QPointF(0, 300.0 * i)))
                return QString();
            if (i == 0)
                shown.push_back(window.nodeGraph()->nodes().back());
        }
        for (Vellora::Node* node : window.nodeGraph()->nodes()) {
            if (node->name() == "render")
                shown.push_back(node);
        }
        if (!window.nodeGraph()->connectNodes(shown))
            return QString();
        const FileManager files(new XmlGraphState(VelloraBench::PluginSerialiser()));
        if (files.save((made + "/project.vellora").toStdString(), window.graphDirector()->save(), {}) != 0)
            return QString();
        return made;
    }();
    return directory;
}

// Opening the project in a shown window until the director sends the first
// canvas image: reading, revalidating the pictures, loading the director and
// rendering. The tools are timed after the loop, best run of each.
void BM_OpenProjectToFirstCanvas(benchmark::State& state)
{
    prepare();
    VelloraBench::LoadPluginsOnce();
    const QString directory = eightPictureProject();
    if (directory.isEmpty()) {
        state.SkipWithError("the project could not be made");
        return;
    }
    const QString project = directory + "/project.vellora";
    double best = 1e30;
    for (auto _ : state) {
        MainWindow window(new XmlGraphState(VelloraBench::PluginSerialiser()), VelloraBench::LoadedPlugins(), nullptr);
        window.show();
        QCoreApplication::processEvents();
        QEventLoop shown;
        QObject::connect(window.graphDirector(), &PixelGraphDirector::firstRenderUpdated, &shown,
                         [&](Vellora::ImagePtr image) {
                             if (image)
                                 shown.quit();
                         });
        const Clock::time_point start = Clock::now();
        window.initialLoad(project);
        shown.exec();
        const double seconds = VelloraBench::SecondsSince(start);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
    }
    double bestTools = 1e30;
    for (int run = 0; run < 3 && bestTools > 0; ++run) {
        double tools = toolSeconds("unzip", {"-tq", project});
        for (int i = 0; i < ProjectPictures && tools > 0; ++i) {
            const double decode = toolSeconds("djpeg", {directory + QString("/picture%1.jpg").arg(i)});
            tools = decode > 0 ? tools + decode : -1.0;
        }
        bestTools = tools > 0 ? std::min(bestTools, tools) : -1.0;
    }
    state.counters["first_canvas_ms"] = best * 1000.0;
    if (bestTools > 0) {
        state.counters["unzip_djpeg_ms"] = bestTools * 1000.0;
        state.counters["vs_tools"] = best / bestTools;
    }
}
BENCHMARK(BM_OpenProjectToFirstCanvas)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
