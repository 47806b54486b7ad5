#pragma once
// The central view as the main window builds it: the scene, the graph, the
// render director (real core plug-in loaded) and an 800 x 600 frameless view
// shown on the test's platform. Geometry tests detach the view from the
// director and play the director's signals themselves; the director still
// counts the selection changes the graph reports to it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <memory>

#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/PixelGraphicsView.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/HangTimeout.h"

namespace VelloraTest {

// The director, counting the selection changes that reach it.
class CountingDirector : public PixelGraphDirector {
public:
    using PixelGraphDirector::PixelGraphDirector;
    void endSelectNodes() override
    {
        ++selectionChanges;
        PixelGraphDirector::endSelectNodes();
    }
    int selectionChanges = 0;
};

class CanvasViewFixture : public ::testing::Test {
protected:
    static constexpr int ViewWidth = 800;
    static constexpr int ViewHeight = 600;

    CanvasViewFixture()
    {
        LoadRealPlugins();
        director = std::make_unique<CountingDirector>(&scene, &graph);
        scene.setGraph(&graph);
        scene.setGraphDirector(director.get());
        view = std::make_unique<PixelGraphicsView>(&scene, director.get(), &graph);
        view->setFrameShape(QFrame::NoFrame);
        view->resize(ViewWidth, ViewHeight);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), VelloraTest::HangTimeoutMs));
        // The view's centre is the zoom's fixed point unless a test says otherwise.
        QCursor::setPos(view->mapToGlobal(QPoint(-5000, -5000)));
    }

    ~CanvasViewFixture() override
    {
        view.reset();
        director.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The view hears nothing from the director and asks nothing of it.
    void detach()
    {
        QObject::disconnect(director.get(), nullptr, view.get(), nullptr);
        QObject::disconnect(view.get(), nullptr, director.get(), nullptr);
    }

    // Runs the event loop until `count` conversions have been reported.
    bool waitForConversions(QSignalSpy& converted, int count, int timeout = VelloraTest::HangTimeoutMs)
    {
        while (converted.count() < count) {
            if (!converted.wait(timeout))
                return false;
        }
        return true;
    }

    static QSize rounded(QSize real, int zoom)
    {
        return QSize(int(std::llround(real.width() * double(zoom) / 100.0)),
                     int(std::llround(real.height() * double(zoom) / 100.0)));
    }

    PixelGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    std::unique_ptr<CountingDirector> director;
    std::unique_ptr<PixelGraphicsView> view;
};

} // namespace VelloraTest
