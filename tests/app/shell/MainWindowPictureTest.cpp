// The main window on a real screen (Xvfb) with the program's look: a picture
// opened from the command line shows as an image node beside the render
// node, the rendered canvas behind them, menus, both tool bars and the status
// bar. The screenshot is kept for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/shell/ModeController.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/app/shell/ProgramLook.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/XdoTool.h"

using VelloraTest::ModalDialogs;

namespace {

class MainWindowPicture : public VelloraTest::MainWindowFixture {
protected:
    MainWindowPicture() { VelloraTest::UseProgramLook(); }
};

} // namespace

TEST_F(MainWindowPicture, PictureFromTheCommandLineOnScreen)
{
    // No window manager maximizes it here.
    window->resize(1100, 700);
    window->show();
    QSignalSpy progress(window->graphDirector(), &PixelGraphDirector::renderProgressChanged);
    window->initialLoad(writePicture("photo.png"));
    // Until the render reports it is complete.
    while (progress.isEmpty() || progress.last().at(0).toInt() != 100)
        ASSERT_TRUE(progress.wait(VelloraTest::HangTimeoutMs));
    QCoreApplication::processEvents();

    EXPECT_EQ(nodeTypes().size(), 2);
    EXPECT_TRUE(nodeTypes().contains("render"));
    EXPECT_EQ(window->windowTitle(), "Vellora");
    // Side by side, not on top of each other.
    const std::vector<Vellora::Node*>& nodes = window->nodeGraph()->nodes();
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_FALSE(nodes[0]->sceneBoundingRect().intersects(nodes[1]->sceneBoundingRect()));
    EXPECT_TRUE(window->menuBar()->isVisible());
    EXPECT_TRUE(window->statusBar()->isVisible());
    int toolBars = 0;
    for (QToolBar* bar : window->findChildren<QToolBar*>())
        toolBars += bar->isVisible() && window->toolBarArea(bar) != Qt::NoToolBarArea;
    EXPECT_EQ(toolBars, 2);

    VelloraTest::saveScreenScreenshot(window->frameGeometry());

    // The picture is unsaved work.
    dialogs.answer(ModalDialogs::press("Discard"));
    EXPECT_TRUE(window->close());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Unsaved Work");
    EXPECT_EQ(dialogs.shown()[0].text, "Save changes before closing?");
}

TEST_F(MainWindowPicture, SpaceHeldPansUntilReleasedAndGivesTheFocusBack)
{
    window->resize(1000, 650);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs));
    QWidget* viewport = window->graphView()->viewport();
    ASSERT_TRUE(VelloraTest::movePointer(viewport->mapToGlobal(viewport->rect().center()), viewport));
    // The view has the focus, as after start-up (a text field would take the
    // space as text).
    window->graphView()->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), window->graphView());

    QAction* pan = nullptr;
    for (QAction* action : window->actions()) {
        if (action->text() == "Pan (Toggle)")
            pan = action;
    }
    ASSERT_TRUE(pan);
    EXPECT_EQ(pan->shortcut(), QKeySequence(Qt::Key_Space));
    ASSERT_TRUE(VelloraTest::xdotoolAndWait({"keydown", "space"}, pan, QEvent::Shortcut));
    EXPECT_EQ(window->canvasModeController()->currentToolId(), "Base-Pan");
    EXPECT_EQ(QWidget::keyboardGrabber(), window.get());

    ASSERT_TRUE(VelloraTest::xdotoolAndWait({"keyup", "space"}, window.get(), QEvent::KeyRelease));
    EXPECT_EQ(window->canvasModeController()->currentToolId(), "Base-Pointer");
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), window->graphView());
}
