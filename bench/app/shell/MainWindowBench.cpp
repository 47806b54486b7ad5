// Start-up cost up to the shown window, in its two big parts: loading the
// plug-ins (once per process, as in the program) and building, showing and
// filling the main window with a new document. On the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>

#include "app/engine/Plugins.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "bench/support/BenchSupport.h"
#include "core/image/Platform.h"

namespace {

Plugins& loadedPlugins()
{
    static Plugins plugins;
    return plugins;
}

void prepare()
{
    static const bool prepared = [] {
        VelloraBench::PrivateWidgetWorkspace();
        char name[] = "vellora-bench";
        char* arguments[] = {name, nullptr};
        int argc = 1;
        char** argv = arguments;
        PlatformPrivate::get().setup(argc, argv);
        return true;
    }();
    (void)prepared;
}

// Registration can happen once per process: one timed iteration.
void BM_LoadPlugins(benchmark::State& state)
{
    prepare();
    static XmlGraphState serialiser;
    for (auto _ : state) {
        LoadPlugins(&serialiser, loadedPlugins());
        benchmark::DoNotOptimize(loadedPlugins().plugins.size());
    }
    VelloraBench::ReleaseWorkspaceApplicationAtExit();
    state.counters["plugins"] = double(loadedPlugins().plugins.size());
}
BENCHMARK(BM_LoadPlugins)->Iterations(1)->Unit(benchmark::kMillisecond);

// What start-up does after the plug-ins: the window built, shown, laid out and
// given its first (new) document.
void BM_MainWindowToFirstDocument(benchmark::State& state)
{
    prepare();
    for (auto _ : state) {
        MainWindow window(new XmlGraphState, loadedPlugins(), nullptr);
        window.show();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        window.initialLoad(QString());
        benchmark::DoNotOptimize(window.windowTitle());
    }
}
BENCHMARK(BM_MainWindowToFirstDocument)->Unit(benchmark::kMillisecond);

} // namespace
