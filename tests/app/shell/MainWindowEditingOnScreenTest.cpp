// The main window's Edit entries under a window system (Xvfb), with the real
// pointer and keyboard (xdotool): Control+Z pressed while a node is dragged
// neither undoes nor undoes later; and pictures of the Edit menu and of the
// status bar with its "Canvas View" box, kept for a person to look at.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/shell/ModeController.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/app/shell/ProgramLook.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"
#include "tests/support/XdoTool.h"

using VelloraTest::xdotoolAndWait;

namespace {

class MainWindowEditingOnScreen : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override
    {
        VelloraTest::UseProgramLook();
        ASSERT_NO_FATAL_FAILURE(showActive());
        undo = VelloraTest::MenuEntry(window.get(), "&Edit", "&Undo");
        ASSERT_TRUE(undo);
    }

    void TearDown() override { VelloraTest::xdotool({"mouseup", "1"}); }

    QWidget* viewport() const { return window->graphView()->viewport(); }
    MemoryAwareUndoStack* stack() const { return const_cast<MemoryAwareUndoStack*>(&window->undoHistory()); }

    Vellora::Node* add(const QString& type, QPointF offsetFromCentre)
    {
        const QPointF at = window->graphView()->mapToScene(viewport()->rect().center()) + offsetFromCentre;
        return window->graphDirector()->addNode(type, &at);
    }

    QPoint global(QPointF scenePoint) const
    {
        return viewport()->mapToGlobal(window->graphView()->mapFromScene(scenePoint));
    }

    bool moveTo(QPoint globalPoint) { return VelloraTest::movePointer(globalPoint, viewport()); }

    // Control+Z as the keyboard sends it, once it has reached the Undo entry.
    bool pressControlZ() { return xdotoolAndWait({"key", "ctrl+z"}, undo, QEvent::Shortcut); }

    QAction* undo = nullptr;
};

} // namespace

TEST_F(MainWindowEditingOnScreen, ControlZDuringANodeDragDoesNothingThenOrLater)
{
    ASSERT_TRUE(add("group", QPointF(5000, 5000)));
    Vellora::Node* node = add("quorvane.core.node.colorprofile", QPointF(-100, -50));
    ASSERT_TRUE(node);
    const QPoint header = global(node->mapToScene(QPointF(40, 8)));
    ASSERT_TRUE(moveTo(header));
    // The press selects the node, a step of its own.
    ASSERT_TRUE(xdotoolAndWait({"mousedown", "1"}, viewport(), QEvent::MouseButtonPress));
    ASSERT_TRUE(moveTo(header + QPoint(40, 30)));
    ASSERT_FALSE(window->graphDirector()->canUndoOrRedo());
    const int start = stack()->index();
    ASSERT_GE(start, 2);
    QSignalSpy indexes(stack(), &MemoryAwareUndoStack::indexChanged);
    ASSERT_TRUE(pressControlZ());
    EXPECT_EQ(stack()->index(), start);
    EXPECT_EQ(window->nodeGraph()->nodes().size(), 3u);
    ASSERT_TRUE(moveTo(header + QPoint(80, 60)));
    ASSERT_TRUE(xdotoolAndWait({"mouseup", "1"}, viewport(), QEvent::MouseButtonRelease));
    EXPECT_TRUE(window->graphDirector()->canUndoOrRedo());

    // The drop is a step of its own; nothing was undone on the way.
    ASSERT_EQ(stack()->index(), start + 1);
    ASSERT_EQ(indexes.size(), 1);
    EXPECT_EQ(window->nodeGraph()->nodes().size(), 3u);
    // The next press takes back the move alone.
    const QPointF dropped = node->scenePos();
    const std::uint64_t id = node->id();
    ASSERT_TRUE(pressControlZ());
    EXPECT_EQ(stack()->index(), start);
    EXPECT_EQ(window->nodeGraph()->nodes().size(), 3u);
    // (The undo may rebuild the node.)
    Vellora::Node* undone = window->nodeGraph()->findNodeById(id);
    ASSERT_TRUE(undone);
    EXPECT_NE(undone->scenePos(), dropped);
}

TEST_F(MainWindowEditingOnScreen, EditMenuAndCanvasViewBoxOnScreen)
{
    // Something to undo and a node selected, so that the entries show both states.
    Vellora::Node* node = add("quorvane.core.node.colorprofile", QPointF(-100, -50));
    ASSERT_TRUE(node);
    window->nodeGraph()->selectNodes(std::vector<Vellora::Node*>{node}, true);
    QCoreApplication::processEvents();

    QStatusBar* bar = window->statusBar();
    QComboBox* canvasView = nullptr;
    for (QComboBox* box : bar->findChildren<QComboBox*>()) {
        if (box->toolTip() == "Canvas View")
            canvasView = box;
    }
    ASSERT_TRUE(canvasView);
    EXPECT_TRUE(canvasView->isVisible());
    EXPECT_EQ(canvasView->currentText(), "Primary");
    VelloraTest::saveScreenScreenshot(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()), "status-bar");
    // Held on the selected node by a canvas mode: greyed out.
    Q_EMIT window->canvasModeController()->requestLockSelectedCanvasMode(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(canvasView->isEnabled());
    EXPECT_EQ(canvasView->currentText(), "Selected");
    VelloraTest::saveScreenScreenshot(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()), "status-bar-locked");
    Q_EMIT window->canvasModeController()->requestUnlockSelectedCanvasMode();
    EXPECT_EQ(canvasView->currentText(), "Primary");

    QMenu* edit = undo->associatedWidgets().isEmpty() ? nullptr : qobject_cast<QMenu*>(undo->associatedWidgets()[0]);
    ASSERT_TRUE(edit);
    VelloraTest::EventWaiter shown(edit, QEvent::Show);
    edit->popup(window->mapToGlobal(QPoint(60, 30)));
    ASSERT_TRUE(shown.wait());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(edit, VelloraTest::HangTimeoutMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_FALSE(VelloraTest::MenuEntry(window.get(), "&Edit", "&Redo")->isEnabled());
    VelloraTest::saveScreenScreenshot(edit->geometry(), "edit-menu");
    edit->close();
}
