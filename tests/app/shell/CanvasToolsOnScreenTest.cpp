// The canvas tools under a window system with the real pointer and keyboard
// (xdotool): the pan tool pushed while a key is held, the viewport's mouse
// grab and the press eater, the tools' shortcuts, and the window as a person
// sees it with the "Tools Toolbar".
#include <gtest/gtest.h>

#include <QApplication>
#include <QFormLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/widgets/NoTitleGroupBox.h"
#include "app/widgets/ProgressBar.h"
#include "app/widgets/ZoomComboBox.h"
#include "tests/app/shell/CanvasModesFixture.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"
#include "tests/support/XdoTool.h"

using VelloraTest::CanvasModesFixture;
using VelloraTest::RecordingModeSettings;
using VelloraTest::xdotoolAndWait;

namespace {

class CanvasToolsOnScreen : public CanvasModesFixture {
protected:
    void SetUp() override
    {
        build();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs));
    }

    void TearDown() override { VelloraTest::xdotool({"mouseup", "1"}); }

    // The mouse events of a log.
    static QStringList mouse(const QStringList& log)
    {
        return log.filter(QRegularExpression(": (press|move|release)$"));
    }

    bool pointTo(QPoint viewportPoint)
    {
        return VelloraTest::movePointer(viewport()->mapToGlobal(viewportPoint), viewport());
    }
};

} // namespace

TEST_F(CanvasToolsOnScreen, APushedPanFollowsThePointerUntilPopped)
{
    giveCanvas();
    addRecordingMode("M");
    setMode("M");
    // The viewport sits inside the view's frame: the pushed press must be in
    // the viewport's coordinates like the moves, or the canvas jumps.
    ASSERT_GT(view->frameWidth(), 0);
    const QPoint at = canvasCentre();
    ASSERT_TRUE(pointTo(at));
    take();

    ASSERT_TRUE(controller->pushTool("Base-Pan"));
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pan"));
    EXPECT_EQ(controller->pushedToolId(), QStringLiteral("Base-Pointer"));
    EXPECT_TRUE(baseMode.isPanning());
    EXPECT_FALSE(controller->toolsToolBarWidget()->isEnabled());
    EXPECT_EQ(QWidget::mouseGrabber(), viewport());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    // The mode saw the synthetic press and left it.
    EXPECT_EQ(mouse(take()), QStringList{"M: press"});

    const QPoint start = view->canvasOffsetValue();
    ASSERT_TRUE(pointTo(at + QPoint(30, 20)));
    EXPECT_EQ(view->canvasOffsetValue() - start, QPoint(30, 20));
    // Real clicks are eaten meanwhile; the pan goes on.
    ASSERT_TRUE(xdotoolAndWait({"mousedown", "1"}, viewport(), QEvent::MouseButtonPress));
    ASSERT_TRUE(xdotoolAndWait({"mouseup", "1"}, viewport(), QEvent::MouseButtonRelease));
    EXPECT_TRUE(baseMode.isPanning());
    // Outside the view too, the grab keeps the moves coming.
    ASSERT_TRUE(pointTo(at + QPoint(-40, 900)));
    ASSERT_TRUE(pointTo(at + QPoint(10, 5)));
    // The mode saw moves and no click.
    const QStringList seen = mouse(take());
    EXPECT_FALSE(seen.isEmpty());
    EXPECT_EQ(seen.filter(QStringLiteral("M: move")), seen);

    controller->popTool();
    EXPECT_FALSE(baseMode.isPanning());
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pointer"));
    EXPECT_TRUE(controller->pushedToolId().isEmpty());
    EXPECT_EQ(checkedTools(), QStringList{"Pointer"});
    EXPECT_TRUE(controller->toolsToolBarWidget()->isEnabled());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(mouse(take()), QStringList{"M: release"});

    // Clicks reach the modes again.
    ASSERT_TRUE(xdotoolAndWait({"mousedown", "1"}, viewport(), QEvent::MouseButtonPress));
    ASSERT_TRUE(xdotoolAndWait({"mouseup", "1"}, viewport(), QEvent::MouseButtonRelease));
    EXPECT_EQ(mouse(take()), (QStringList{"M: press", "M: release"}));
}

TEST_F(CanvasToolsOnScreen, APushWithThePointerOutsideTheViewIsRefused)
{
    giveCanvas();
    controller->selectTool("Base-Zoom");
    QToolBar* tools = controller->toolsToolBarWidget();
    // Over the tool bar, which tracks no moves: the pointer is read back from the server.
    const QPoint over = tools->mapToGlobal(QPoint(tools->width() / 2, tools->height() - 5));
    ASSERT_TRUE(VelloraTest::xdotool({"mousemove", "--sync", QString::number(over.x()), QString::number(over.y())}));
    ASSERT_EQ(QCursor::pos(), over);
    opacities.clear();
    EXPECT_FALSE(controller->pushTool("Base-Pan"));
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Zoom"));
    EXPECT_TRUE(controller->pushedToolId().isEmpty());
    EXPECT_TRUE(tools->isEnabled());
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_FALSE(baseMode.isPanning());
    EXPECT_TRUE(opacities.isEmpty());
}

TEST_F(CanvasToolsOnScreen, ShortcutsChooseTheBaseTools)
{
    view->setFocus();
    struct Case {
        const char* key;
        const char* tool;
        Qt::CursorShape cursor;
    };
    const Case cases[] = {
        {"m", "Base-Pan", Qt::OpenHandCursor},
        {"z", "Base-Zoom", Qt::BitmapCursor},
        {"Escape", "Base-Pointer", Qt::ArrowCursor},
        {"z", "Base-Zoom", Qt::BitmapCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A shortcut presses its button at once and releases it a moment later.
        QSignalSpy released(controller->toolButton(c.tool), &QAbstractButton::released);
        ASSERT_TRUE(xdotoolAndWait({"key", c.key}, controller->toolButton(c.tool), QEvent::Shortcut));
        ASSERT_TRUE(released.wait(VelloraTest::HangTimeoutMs));
        EXPECT_EQ(controller->currentToolId(), QString(c.tool));
        EXPECT_EQ(viewport()->cursor().shape(), c.cursor);
        // The keyboard stays with the graph view, where Delete acts on the selection.
        EXPECT_EQ(QApplication::focusWidget(), view);
    }
    // A mode's own tool bar is one page of the stack: only the visible one answers.
    addRecordingMode("M", [] {
        RecordingModeSettings settings;
        settings.tools = QStringList{"Brush"};
        return settings;
    }());
    controller->toolButton("M-Brush")->setShortcut(QKeySequence(QStringLiteral("B")));
    view->setFocus();
    VelloraTest::EventWaiter pressed(view, QEvent::KeyPress);
    ASSERT_TRUE(VelloraTest::xdotool({"key", "b"}));
    ASSERT_TRUE(pressed.wait());
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Zoom"));
    setMode("M");
    QSignalSpy released(controller->toolButton("M-Brush"), &QAbstractButton::released);
    ASSERT_TRUE(xdotoolAndWait({"key", "b"}, controller->toolButton("M-Brush"), QEvent::Shortcut));
    ASSERT_TRUE(released.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("M-Brush"));
    // A click on a tool button leaves the keyboard with the graph view too.
    QToolButton* pan = controller->toolButton("Base-Pan");
    const QPoint over = pan->mapToGlobal(pan->rect().center());
    ASSERT_TRUE(xdotoolAndWait({"mousemove", QString::number(over.x()), QString::number(over.y())}, pan,
                               QEvent::Enter));
    ASSERT_TRUE(xdotoolAndWait({"click", "1"}, pan, QEvent::MouseButtonRelease));
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pan"));
    EXPECT_EQ(QApplication::focusWidget(), view);
}

TEST_F(CanvasToolsOnScreen, TheWindowWithTheToolsToolbar)
{
    VelloraTest::UseDarkTheme();
    for (QGraphicsItem* item : scene.items())
        item->show();
    QObject::connect(controller.get(), &ModeController::requestSetGraphOpacity, director.get(),
                     &PixelGraphDirector::setOpacity);

    auto* zoom = new ZoomComboBox;
    auto* progress = new ProgressBar;
    progress->setRange(0, 100);
    progress->setValue(42);
    progress->setPrefix(QStringLiteral("Rendering "));
    progress->setFixedWidth(180);
    progress->hide();
    window->statusBar()->addPermanentWidget(progress);
    window->statusBar()->addPermanentWidget(zoom);

    RecordingModeSettings settings;
    settings.tools = QStringList{"Brush", "Eraser"};
    settings.docks = 1;
    settings.statusWidget = true;
    settings.dockContent = [] {
        auto* page = new QWidget;
        auto* column = new QVBoxLayout(page);
        auto* box = new NoTitleGroupBox;
        auto* form = new QFormLayout(box);
        form->addRow(QStringLiteral("Size:"), new QLineEdit(QStringLiteral("24 px")));
        form->addRow(QStringLiteral("Hardness:"), new QLineEdit(QStringLiteral("80 %")));
        column->addWidget(box);
        column->addStretch();
        return page;
    };
    addRecordingMode("vellora.test.node.brush", settings);
    setMode("vellora.test.node.brush");
    controller->selectTool("Base-Pan");

    QSignalSpy converted(view, &PixelGraphicsView::canvasConverted);
    giveCanvas(QSize(480, 320));
    ASSERT_TRUE(converted.count() > 0 || converted.wait(VelloraTest::HangTimeoutMs));
    VelloraTest::EventWaiter shown(progress, QEvent::Show);
    progress->show();
    ASSERT_TRUE(shown.wait());
    QCoreApplication::processEvents();

    EXPECT_TRUE(controller->toolsToolBarWidget()->isVisible());
    EXPECT_TRUE(controller->modeInfo("vellora.test.node.brush")->toolBar->isVisible());
    EXPECT_FALSE(VelloraTest::saveScreenScreenshot(window->frameGeometry()).isEmpty());
}
