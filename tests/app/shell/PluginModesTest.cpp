// Canvas modes made by real plug-ins, loaded as the program loads them: this
// test's executable lies in the application folder of the About Plugins tests
// (tests/app/host/plugins/CMakeLists.txt), whose test plug-ins each bring
// two modes. The controller registers them in the order they came and runs
// them over the base mode.
#include <gtest/gtest.h>

#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>

#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/PixelGraphicsView.h"
#include "app/shell/BaseMode.h"
#include "app/shell/ModeController.h"
#include "tests/app/shell/LoadedApplication.h"
#include "tests/support/HangTimeout.h"

// Builds a scene, graph, director, view and mode controller by hand, then hands the loaded plug-in
// modes to the controller. The first mode is made current and must learn the render size through
// the view. A left-button drag then has to reach the base mode and shift the canvas, and an empty
// mode name ends the plug-in mode.
TEST(PluginModes, RunOverTheBaseMode)
{
    VelloraTest::LoadedApplication application;
    const std::vector<Vellora::PluginModes::ModeInfo>& modes = application.plugins().modes;
    ASSERT_FALSE(modes.empty());
    {
        // The inner block destroys the controller, window and scene before the application object
        // that loaded the plug-ins.
        PixelGraphicsScene scene;
        NodeNetwork::Graph graph(&scene);
        PixelGraphDirector director(&scene, &graph);
        scene.setGraph(&graph);
        scene.setGraphDirector(&director);
        QMainWindow window;
        auto* view = new PixelGraphicsView(&scene, &director, &graph);
        // The window takes ownership of the view, and being declared after scene, graph and
        // director, it deletes the view while they still exist.
        window.setCentralWidget(view);
        window.resize(900, 600);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
        BaseMode baseMode;
        ModeController controller(&baseMode, &window, view, &scene);
        for (const Vellora::PluginModes::ModeInfo& mode : modes)
            controller.addMode(mode.name, mode.mode);

        const Vellora::PluginModes::ModeInfo& brush = modes.front();
        EXPECT_EQ(brush.name, QStringLiteral("vellora.test.good.node.brush"));
        for (const Vellora::PluginModes::ModeInfo& mode : modes) {
            EXPECT_EQ(controller.modeInfo(mode.name)->mode, mode.mode);
            EXPECT_EQ(mode.mode->view(), view);
            EXPECT_EQ(mode.mode->canvasItem(), controller.canvasRoot());
        }

        controller.setMode(brush.name, nullptr, Vellora::TransformSeries(), true);
        EXPECT_EQ(controller.currentModeInterface(), brush.mode);
        // The size is given to the view alone, so the mode can only have it by way of its
        // connection to that view.
        view->renderSizeUpdated(QSize(300, 200), QSize());
        EXPECT_EQ(brush.mode->realSize(), QSize(300, 200));

        // The plug-in's mode leaves the press unaccepted: the base mode pans.
        controller.selectTool(QStringLiteral("Base-Pan"));
        // Hidden items get no mouse events, so the press at the centre cannot land on one.
        for (QGraphicsItem* item : scene.items())
            item->hide();
        const QPoint at = view->combinedDisplayCanvasRect().center();
        const QPoint start = view->canvasOffsetValue();
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        EXPECT_TRUE(baseMode.isPanning());
        EXPECT_FALSE(controller.canUndoOrRedo());
        // In a move event the changed button is none; the held left button goes in the button
        // state, which marks this as a drag.
        QMouseEvent move(QEvent::MouseMove, at + QPoint(12, 7), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at + QPoint(12, 7));
        // The release repeats the move's position, so the offset grows by exactly the drag: from
        // (100, 50) it would reach (112, 57).
        EXPECT_EQ(view->canvasOffsetValue() - start, QPoint(12, 7));

        controller.setMode(QString(), nullptr, Vellora::TransformSeries(), false);
        EXPECT_EQ(controller.currentModeInterface(), nullptr);
        // Leaving the mode also replaces the pan tool chosen above.
        EXPECT_EQ(controller.currentToolId(), QStringLiteral("Base-Pointer"));
    }
}
