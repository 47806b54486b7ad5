#pragma once
// A render director over a real scene and graph, with the real core plug-in
// and the director test plug-in loaded as the program loads them (the test
// programs live in build/tests/director, see tests/app/host/plugins/), and
// the real scheduler rendering on its threads. Tests play the main window
// and the view by spying on the director's signals. Waiting is done on the
// scheduler's signals, never by sleeping.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsScene>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/engine/PixelControllerScheduler.h"
#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/PreviewNode.h"
#include "tests/app/engine/TestNodeTypes.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/HangTimeout.h"

namespace VelloraTest {

// Node types of the director test plug-in.
namespace DirectorTypes {
const QString Probe = QStringLiteral("vellora.test.director.node.probe");
const QString Information = QStringLiteral("vellora.test.director.node.information");
const QString FullResolution = QStringLiteral("vellora.test.director.node.fullresolution");
const QString ProfileAware = QStringLiteral("vellora.test.director.node.profileaware");
const QString ImageOpen = QStringLiteral("quorvane.core.node.imageopen");
} // namespace DirectorTypes

class DirectorFixture : public ::testing::Test {
protected:
    DirectorFixture()
    {
        LoadRealPlugins();
        director = std::make_unique<PixelGraphDirector>(&scene, &graph);
    }
    ~DirectorFixture() override { director.reset(); }

    const PixelControllerScheduler& scheduler() const { return director->renderScheduler(); }

    Vellora::PreviewNode* add(const QString& type, QPointF position = QPointF())
    {
        auto* node = qobject_cast<Vellora::PreviewNode*>(director->addNode(type, &position));
        EXPECT_NE(node, nullptr) << type.toStdString();
        return node;
    }

    // Output "image" of `from` into input "image" of `to`, as the graph makes it.
    void link(Vellora::Node* from, Vellora::Node* to)
    {
        graph.connectNodes(from, from->outputAnchorOfFieldByName(QStringLiteral("image")), to,
                           to->inputAnchorOfFieldByName(QStringLiteral("image")));
    }

    Vellora::PreviewNode* renderNode() const
    {
        return qobject_cast<Vellora::PreviewNode*>(graph.findNodeById(director->renderNodeId()));
    }

    // An Image Open node showing a PNG of that size written by ImageMagick;
    // null when ImageMagick is missing.
    Vellora::PreviewNode* openPicture(unsigned int width, unsigned int height)
    {
        const Vellora::ResourceId picture = storedPicture(width, height);
        if (picture.value == 0)
            return nullptr;
        Vellora::PreviewNode* open = add(DirectorTypes::ImageOpen);
        open->setInputValue(static_cast<unsigned long>(open->inputIndexOfFieldByName(QStringLiteral("resource"))),
                            QVariant::fromValue(picture));
        return open;
    }

    // Runs the event loop until `done` holds, looking again after each of
    // the scheduler's signals; false after the timeout.
    bool waitUntil(const std::function<bool()>& done, int timeout = VelloraTest::HangTimeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        auto* source = const_cast<PixelControllerScheduler*>(&scheduler());
        while (!done()) {
            const qint64 left = timeout - clock.elapsed();
            if (left <= 0)
                return false;
            QEventLoop loop;
            QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
            QObject::connect(source, &PixelControllerScheduler::ProgressUpdated, &loop, &QEventLoop::quit);
            QObject::connect(source, &PixelControllerScheduler::UpdatedNode, &loop, &QEventLoop::quit);
            QObject::connect(source, &PixelControllerScheduler::UpdatedSetNode, &loop, &QEventLoop::quit);
            QObject::connect(source, &PixelControllerScheduler::RenderFinished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return true;
    }

    // The node's output "image" as the cache holds it at the level; null when absent.
    Vellora::ImagePtr cachedOutput(unsigned int level, std::uint64_t id, const QString& field = "image") const
    {
        Vellora::NodeData data;
        if (!scheduler().QueryNode(level, id, data))
            return nullptr;
        return data.outputs.value(field).value<Vellora::ImagePtr>();
    }

    static QSize sizeOf(const Vellora::ImagePtr& image)
    {
        return image ? QSize(int(image->width), int(image->height)) : QSize(-1, -1);
    }

    QGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    std::unique_ptr<PixelGraphDirector> director;
};

} // namespace VelloraTest
