// Paste in the main window on the offscreen platform. Fifty plain nodes, up
// to the last render request (the paste's own work: the snapshot insert, its
// undo step and the requests). Eight image nodes of 24 MP pictures (JPEGs and
// DNGs), against the resource store validating the same bytes itself, the
// only decoding a paste does. Run under `taskset -c 0,1` for two cores.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/engine/Plugins.h"
#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "bench/app/shell/ProgramPlugins.h"
#include "bench/support/BenchSupport.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"
#include "tests/support/DngWriter.h"

using Clock = std::chrono::steady_clock;

namespace {

const QString ColorProfile = QStringLiteral("quorvane.core.node.colorprofile");

void prepare()
{
    VelloraBench::PrivateProgramWorkspace();
    VelloraBench::LoadPluginsOnce();
}

// Until the director reports a finished render (at most a minute), so that
// no render thread shares the cores with the next timed paste.
void settle(MainWindow& window)
{
    QEventLoop loop;
    QObject::connect(window.graphDirector(), &PixelGraphDirector::renderProgressChanged, &loop, [&](int progress) {
        if (progress >= 100)
            loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
}

// A window with a new document whose copy buffer holds every node but the render node.
std::unique_ptr<MainWindow> windowWithCopiedNodes(const std::function<void(MainWindow&)>& fill)
{
    auto window = std::make_unique<MainWindow>(new XmlGraphState(VelloraBench::PluginSerialiser()), VelloraBench::LoadedPlugins(), nullptr);
    window->initialLoad(QString());
    fill(*window);
    window->selectAllNodes();
    window->copySelectedNodes();
    settle(*window);
    return window;
}

// Times pastes; after each, undo and a cleared history give the pasted
// resources back, untimed, so every paste meets the same store.
double timePastes(benchmark::State& state, MainWindow& window)
{
    double best = 1e30;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        window.pasteNodes();
        const double seconds = VelloraBench::SecondsSince(start);
        state.SetIterationTime(seconds);
        best = std::min(best, seconds);
        window.queueUndo();
        window.undoHistory().clear();
        settle(window);
    }
    return best;
}

void BM_PasteFiftyPlainNodes(benchmark::State& state)
{
    prepare();
    auto window = windowWithCopiedNodes([](MainWindow& window) {
        for (int i = 0; i < 50; ++i) {
            const QPointF place(260.0 * (i % 10), 200.0 * (i / 10));
            window.graphDirector()->addNode(ColorProfile, &place);
        }
    });
    if (window->copiedNodes().nodes.size() != 50) {
        state.SkipWithError("the nodes could not be made");
        return;
    }
    state.counters["best_ms"] = timePastes(state, *window) * 1000.0;
}
BENCHMARK(BM_PasteFiftyPlainNodes)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// Four 24 MP JPEGs and four 24 MP DNGs, each a little different.
struct Picture {
    ResourceEngine::Format format;
    std::vector<unsigned char> bytes;
    std::string path;
};

const std::vector<Picture>& eightPictures()
{
    static const std::vector<Picture> pictures = [] {
        std::vector<Picture> made;
        const QString directory = VelloraBench::PrivateWidgetWorkspace() + "/pictures";
        QDir().mkpath(directory);
        Vellora::Image large = VelloraBench::LargeImage();
        for (int i = 0; i < 4; ++i) {
            large.data[0] = (unsigned short)(i * 4000);
            const QString path = directory + QString("/picture%1.jpg").arg(i);
            if (!ResourceEngine::ExportJPEG(path, large, {}, nullptr, nullptr))
                return std::vector<Picture>();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return std::vector<Picture>();
            const QByteArray bytes = file.readAll();
            made.push_back({ResourceEngine::JPEGFile, {bytes.begin(), bytes.end()}, path.toStdString()});
        }
        for (int i = 0; i < 4; ++i) {
            VelloraTest::DngOptions options;
            options.width = 6000;
            options.height = 4000;
            options.sample = [i](unsigned int x, unsigned int y) {
                return std::uint16_t((x * 509u + y * 131u + unsigned(i)) & 0x0fffu);
            };
            made.push_back({ResourceEngine::RawFile, VelloraTest::MakeDng(options),
                            (directory + QString("/raw%1.dng").arg(i)).toStdString()});
            if (made.back().bytes.empty())
                return std::vector<Picture>();
        }
        return made;
    }();
    return pictures;
}

void BM_PasteEightPictureNodes(benchmark::State& state)
{
    prepare();
    const std::vector<Picture>& pictures = eightPictures();
    if (pictures.empty()) {
        state.SkipWithError("the pictures could not be made");
        return;
    }
    ResourceEngine* store = ResourceEngine::Get();
    auto window = windowWithCopiedNodes([&](MainWindow& window) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            const Picture& picture = pictures[i];
            Vellora::ResourceId id;
            const QPointF place(260.0 * double(i), 0);
            Vellora::Node* node = window.graphDirector()->addNode(
                picture.format == ResourceEngine::RawFile ? "quorvane.core.node.rawimageopen"
                                                          : "quorvane.core.node.imageopen",
                &place);
            if (!node || !store->AddImageByData(picture.format, picture.bytes, picture.path, id))
                return;
            node->setInputValue(static_cast<unsigned long>(node->inputIndexOfFieldByName("resource")),
                                QVariant::fromValue(id));
        }
    });
    if (window->copiedNodeResources().size() != pictures.size()) {
        state.SkipWithError("the picture nodes could not be made");
        return;
    }
    const double best = timePastes(state, *window);

    // The store's own validation of the same bytes, best of three.
    double bestStore = 1e30;
    for (int run = 0; run < 3; ++run) {
        std::vector<Vellora::ResourceId> ids;
        const Clock::time_point start = Clock::now();
        for (const Picture& picture : pictures) {
            Vellora::ResourceId id;
            if (store->AddImageByData(picture.format, picture.bytes, picture.path, id))
                ids.push_back(id);
        }
        bestStore = std::min(bestStore, VelloraBench::SecondsSince(start));
        for (const Vellora::ResourceId id : ids)
            store->RemoveResource(id);
    }
    state.counters["best_ms"] = best * 1000.0;
    state.counters["store_validation_ms"] = bestStore * 1000.0;
    state.counters["vs_store"] = best / bestStore;
}
BENCHMARK(BM_PasteEightPictureNodes)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return VelloraBench::RunWorkspaceBenchmarks(argc, argv);
}
