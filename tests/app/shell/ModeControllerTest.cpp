// The mode controller in a main window over the central view, with the base
// mode and recording plug-in modes: what it builds, how it switches modes and
// tools, where it sends the view's events and the modes' requests.
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QGraphicsRectItem>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolBar>

#include <algorithm>
#include <random>

#include "app/widgets/FitVisibleStackedWidget.h"
#include "app/shell/MousePressAndReleaseEater.h"
#include "core/plugin/MemoryAwareUndoCommand.h"
#include "tests/app/shell/CanvasModesFixture.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/SampleNode.h"
#include "tests/support/Screenshots.h"

using VelloraTest::CanvasModesFixture;
using VelloraTest::RecordingMode;
using VelloraTest::RecordingModeSettings;

namespace {

// Each case drives a real controller through the fixture's helpers and checks it from two sides:
// the state its accessors report, and a text log that the recording modes and the controller's
// requests write in the order things happen. take() returns the log gathered so far and starts it
// afresh, so a bare take() before a step limits the next comparison to that step. Mouse input runs
// as press, move and release on the view and may be judged half way, which is how the blocking
// rules are seen. The later cases add signal spies, a random walk with invariants checked after
// each step, and teardown in both orders.
class ModeControllerTest : public CanvasModesFixture {
protected:
    // Every case starts with a finished controller; the teardown case at the end calls build()
    // again once it has destroyed this one.
    void SetUp() override { build(); }

    // Sets the tools and leaves the other settings at their defaults. A tool's full id is the mode
    // id, a dash and the tool name, so "Brush" in mode "A" is selected as "A-Brush".
    static RecordingModeSettings withTools(QStringList tools)
    {
        RecordingModeSettings settings;
        settings.tools = std::move(tools);
        return settings;
    }
    // The values used here are 0 for no lock on the selected canvas, 1 for a mode that asks for
    // "lock 1" and 2 for one that asks for "lock 0".
    static RecordingModeSettings withPreview(int previewMode)
    {
        RecordingModeSettings settings;
        settings.previewMode = previewMode;
        return settings;
    }
};

// An undo command that holds nothing.
class EmptyCommand : public Vellora::MemoryAwareUndoCommand {
public:
    EmptyCommand() : MemoryAwareUndoCommand(QStringLiteral("empty")) {}
    // Reports no memory, because the request case cares about the identity of the command and not
    // about its contents.
    std::uint64_t memoryCount() const override { return 0; }
    void undoCommand() override {}
    void redoCommand() override {}
};

// Keeps the log lines that start with the prefix, in their original order. Passing a mode's name
// picks out that mode; passing "M: tool \"" picks out the tool names it was told and drops "M:
// tool about to change".
QStringList only(const QStringList& log, const QString& prefix)
{
    QStringList kept;
    for (const QString& line : log) {
        if (line.startsWith(prefix))
            kept.append(line);
    }
    return kept;
}

} // namespace

TEST_F(ModeControllerTest, ConstructionLeavesTheBaseModeAloneOnThePointer)
{
    QToolBar* tools = controller->toolsToolBarWidget();
    EXPECT_EQ(tools->windowTitle(), QStringLiteral("Tools Toolbar"));
    EXPECT_EQ(tools->styleSheet(), QStringLiteral("QToolBar { border: 0; }"));
    EXPECT_EQ(window->toolBarArea(tools), Qt::LeftToolBarArea);
    EXPECT_TRUE(controller->toolButtonGroupObject()->exclusive());

    // The base tools, then the stack of the modes' own tool bars.
    QStringList toolTips;
    for (QAction* action : tools->actions()) {
        QWidget* widget = tools->widgetForAction(action);
        // The stack is recognised by its pointer and given a marker word, so one list comparison
        // proves both which tools exist and that the stack comes after them.
        toolTips.append(widget == controller->toolBarStackWidget() ? QStringLiteral("stack") : widget->toolTip());
    }
    EXPECT_EQ(toolTips, (QStringList{"Pointer", "Pan", "Zoom", "stack"}));
    for (const char* id : {"Base-Pointer", "Base-Pan", "Base-Zoom"}) {
        QToolButton* button = controller->toolButton(id);
        // Stops the case here on a missing button, since the next lines dereference it.
        ASSERT_NE(button, nullptr) << id;
        EXPECT_EQ(button->objectName(), QStringLiteral("mode_toolbutton"));
        EXPECT_EQ(button->focusPolicy(), Qt::ClickFocus);
        EXPECT_FALSE(button->icon().isNull());
    }
    EXPECT_EQ(controller->toolButton("Base-Pointer")->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(controller->toolButton("Base-Pan")->shortcut(), QKeySequence(Qt::Key_M));
    EXPECT_EQ(controller->toolButton("Base-Zoom")->shortcut(), QKeySequence(Qt::Key_Z));

    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pointer"));
    EXPECT_EQ(checkedTools(), QStringList{"Pointer"});
    EXPECT_EQ(baseMode.currentToolName(), QStringLiteral("pointer"));
    EXPECT_TRUE(controller->isPointerToolSelected());
    EXPECT_EQ(controller->currentModeInterface(), nullptr);
    // With no mode registered the stack already has one page. That page stays at index 0 and is
    // shown when there is no mode, so the modes' own tool bars begin at index 1.
    EXPECT_EQ(controller->toolBarStackWidget()->count(), 1);
    // The base mode counts as activated from construction on, while an added mode keeps this flag
    // until it is first entered.
    EXPECT_FALSE(controller->modeInfo("Base")->firstActivation);
    EXPECT_EQ(controller->modeInfo("Base")->toolBar, nullptr);

    // The overlay root: no contents, not scaled with the graph, under everything.
    QGraphicsRectItem* root = controller->canvasRoot();
    EXPECT_EQ(root->scene(), &scene);
    EXPECT_TRUE(root->flags().testFlag(QGraphicsItem::ItemHasNoContents));
    EXPECT_TRUE(root->flags().testFlag(QGraphicsItem::ItemIgnoresTransformations));
    // Graphics items have a z value of 0 unless told otherwise, so a negative one puts the root
    // behind them.
    EXPECT_EQ(root->zValue(), -100);
    EXPECT_EQ(root->pen().style(), Qt::NoPen);
    EXPECT_EQ(root->brush().style(), Qt::NoBrush);

    // The status-bar stack sits between the first and the second permanent widget.
    FitVisibleStackedWidget* status = controller->statusBarStackWidget();
    EXPECT_EQ(status->parentWidget(), window->statusBar());
    EXPECT_EQ(status->sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    EXPECT_EQ(status->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
    EXPECT_LT(leftOfModes->x(), status->x());
    EXPECT_LT(status->x(), rightOfModes->x());

    // A press reaches the base mode only; with the pointer it takes nothing.
    auto* mode = addRecordingMode("vellora.test.node.brush");
    // The mode is registered but not entered, so neither the new canvas nor the gesture below may
    // produce a line with its name.
    take();
    controller->selectTool("Base-Pan");
    giveCanvas();
    press(canvasCentre());
    EXPECT_TRUE(baseMode.isPanning());
    release(canvasCentre());
    EXPECT_EQ(only(take(), mode->name), QStringList());
}

TEST_F(ModeControllerTest, AddModeBuildsButtonsDocksAndStatusPage)
{
    RecordingModeSettings settings = withTools({"Brush", "Eraser"});
    settings.docks = 2;
    settings.statusWidget = true;
    auto* mode = addRecordingMode("vellora.test.node.paint", settings);
    // The record is live: the dock case holds on to one and sees firstActivation change in it
    // after the mode has been entered.
    const auto info = controller->modeInfo("vellora.test.node.paint");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->mode, mode);
    EXPECT_TRUE(info->firstActivation);
    // The starting value makes the first entry into a mode select the pointer, with no special
    // case for a mode that was never left.
    EXPECT_EQ(info->lastTool, QStringLiteral("Base-Pointer"));
    EXPECT_EQ(mode->view(), view);
    EXPECT_EQ(mode->scene(), &scene);
    EXPECT_EQ(mode->canvasItem(), controller->canvasRoot());

    ASSERT_NE(info->toolBar, nullptr);
    EXPECT_EQ(info->toolBar->orientation(), Qt::Vertical);
    // Index 1, because the page for "no mode" already takes index 0.
    EXPECT_EQ(controller->toolBarStackWidget()->indexOf(info->toolBar), 1);
    ASSERT_EQ(info->toolButtons.size(), 2u);
    // The id is put together from the mode id and the tool name, and the buttons keep the order in
    // which the mode lists its tools: "Eraser" is second and so at index 1.
    EXPECT_EQ(controller->toolButton("vellora.test.node.paint-Eraser"), info->toolButtons[1]);
    for (QToolButton* button : info->toolButtons) {
        EXPECT_EQ(button->parentWidget(), info->toolBar);
        EXPECT_EQ(button->objectName(), QStringLiteral("mode_toolbutton"));
        EXPECT_EQ(button->focusPolicy(), Qt::ClickFocus);
        // Mode buttons join the same exclusive group as the base buttons, so checking a tool in
        // one bar unchecks the tool in another.
        EXPECT_EQ(button->group(), controller->toolButtonGroupObject());
    }

    ASSERT_EQ(info->dockWidgets.size(), 2u);
    for (QDockWidget* dock : info->dockWidgets) {
        EXPECT_TRUE(dock->isHidden());
        EXPECT_EQ(dock->objectName(), QStringLiteral("mode_dockwidget"));
        // The closable feature is absent, so the user gets no close button and the docks'
        // visibility stays tied to the current mode.
        EXPECT_EQ(dock->features(), QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        EXPECT_FALSE(dock->isFloating());
        EXPECT_EQ(window->dockWidgetArea(dock), Qt::RightDockWidgetArea);
        auto* scroll = qobject_cast<QScrollArea*>(dock->widget());
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        EXPECT_TRUE(scroll->widgetResizable());
        EXPECT_EQ(scroll->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
        EXPECT_EQ(scroll->sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
        ASSERT_NE(scroll->widget(), nullptr);
        EXPECT_EQ(scroll->widget()->objectName(), QStringLiteral("mode_dockwidget_widget"));
    }
    auto* label = qobject_cast<QLabel*>(info->statusBarWidget);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parentWidget(), controller->statusBarStackWidget());
    EXPECT_TRUE(label->isHidden());

    // A mode without a status widget gets an empty page.
    addRecordingMode("vellora.test.node.plain");
    const auto plain = controller->modeInfo("vellora.test.node.plain");
    ASSERT_NE(plain->statusBarWidget, nullptr);
    EXPECT_EQ(plain->statusBarWidget->parentWidget(), controller->statusBarStackWidget());

    // The same id again replaces the registration.
    auto* second = addRecordingMode("vellora.test.node.paint", withTools({"Brush"}));
    EXPECT_EQ(controller->modeInfo("vellora.test.node.paint")->mode, second);
    EXPECT_EQ(controller->toolButton("vellora.test.node.paint-Brush"),
              controller->modeInfo("vellora.test.node.paint")->toolButtons[0]);
    // Entering the mode shows that the new registration is usable and not just stored.
    setMode("vellora.test.node.paint");
    EXPECT_EQ(controller->currentModeInterface(), second);
}

// The exact log is the contract here. A mode must have its inputs, geometry and canvas before it
// is shown, and it learns its tool last; on leaving, it loses the canvas before it is hidden.
TEST_F(ModeControllerTest, SetModeLeavesAndEntersInOrder)
{
    giveCanvas();
    RecordingModeSettings first = withTools({"Brush"});
    first.previewMode = 1;
    first.paintingMode = true;
    first.docks = 1;
    first.statusWidget = true;
    auto* a = addRecordingMode("A", first);
    addRecordingMode("B", withPreview(2));
    VelloraTest::SampleNode node;
    // The id comes back in the log as "A: show 7", while a switch without a node logs "show 0" and
    // sends no inputs.
    node.setId(7);
    take();

    setMode("A", &node);
    // "lock 1" follows from preview mode 1 and "priority 1" from the painting flag. The tool is
    // first cleared to "" and then set to the mode's last tool, which is why two pairs of tool
    // lines end the list.
    EXPECT_EQ(take(), (QStringList{"lock 1", "priority 1", "A: input 0 = ", "A: input 1 = ", "A: input 2 = ",
                                   "A: input 3 = 50", "A: geometry 400x300 of 400x300", "A: canvas", "A: show 7",
                                   "A: tool about to change", "A: tool \"\"", "A: tool about to change",
                                   "A: tool \"pointer\""}));
    EXPECT_EQ(controller->currentModeInterface(), a);
    EXPECT_EQ(controller->toolBarStackWidget()->currentWidget(), controller->modeInfo("A")->toolBar);
    EXPECT_TRUE(controller->modeInfo("A")->statusBarWidget->isVisible());
    EXPECT_TRUE(controller->modeInfo("A")->dockWidgets[0]->isVisible());
    EXPECT_EQ(baseMode.realSize(), QSize(400, 300));
    // A window left with updates disabled would stop repainting, so they have to be on again once
    // the switch is done.
    EXPECT_TRUE(window->updatesEnabled());

    // Changes A's tool so that the value stored on leaving can be told apart from the pointer it
    // started with.
    controller->selectTool("A-Brush");
    take();
    setMode("B");
    // Everything about leaving A comes before anything about entering B, apart from A's last
    // "tool" line, which comes after its hide. B does not paint, so no "priority 1" follows, and
    // its preview mode 2 gives "lock 0".
    EXPECT_EQ(take(), (QStringList{"unlock", "priority 0", "A: tool about to change", "A: no canvas", "A: hide 1",
                                   "A: tool \"\"", "lock 0", "B: geometry 400x300 of 400x300", "B: canvas",
                                   "B: show 0", "B: tool about to change", "B: tool \"\"",
                                   "B: tool about to change", "B: tool \"pointer\""}));
    EXPECT_EQ(controller->modeInfo("A")->lastTool, QStringLiteral("A-Brush"));
    EXPECT_FALSE(controller->modeInfo("A")->dockWidgets[0]->isVisible());
    EXPECT_FALSE(controller->modeInfo("A")->statusBarWidget->isVisible());
    // Pages follow the order of registration: 0 is the empty page, 1 is A and 2 is B, which has a
    // page although it brings no tools.
    EXPECT_EQ(controller->toolBarStackWidget()->currentIndex(), 2);

    // No mode: the base mode alone, on the pointer.
    controller->selectTool("Base-Zoom");
    take();
    setMode("");
    // The list ends with the cleared tool: no mode is entered, so none is told about the pointer
    // that becomes current.
    EXPECT_EQ(take(), (QStringList{"unlock", "priority 0", "B: tool about to change", "B: no canvas", "B: hide 1",
                                   "B: tool \"\""}));
    EXPECT_EQ(controller->currentModeInterface(), nullptr);
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pointer"));
    EXPECT_EQ(controller->toolBarStackWidget()->currentIndex(), 0);
    EXPECT_EQ(controller->modeInfo("B")->lastTool, QStringLiteral("Base-Zoom"));
}

// Each case goes from one mode to another and looks at the lock requests of that step alone. Going
// from 1 to 1 repeats "lock 1" with no unlock between, 1 to 2 unlocks before "lock 0", and 0 to 0
// asks for nothing.
TEST_F(ModeControllerTest, PreviewModesLockAndUnlock)
{
    struct Case {
        int from;
        int to;
        QStringList requests;
    };
    // "-" is an unregistered mode.
    const Case cases[] = {
        {0, 1, {"lock 1"}},      {1, 1, {"lock 1"}},           {2, 2, {"lock 0"}},
        {1, 2, {"unlock", "lock 0"}}, {2, 1, {"unlock", "lock 1"}}, {1, 0, {"unlock"}},
        {2, -1, {"unlock"}},     {0, 0, {}},                   {0, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        // The same ids come round again, "from 1" in three cases, so this leans on a second
        // registration replacing the first. No mode is current at that moment, because each round
        // ends with none.
        const QString from = QStringLiteral("from %1").arg(c.from);
        const QString to = c.to < 0 ? QStringLiteral("-") : QStringLiteral("to %1").arg(c.to);
        addRecordingMode(from, withPreview(c.from));
        if (c.to >= 0)
            addRecordingMode(to, withPreview(c.to));
        setMode(from);
        // Drops the lock that entering the first mode may have asked for, so that the comparison
        // covers the second switch alone.
        take();
        setMode(to);
        // The anchored pattern keeps the lock requests and drops the priority lines and the modes'
        // own lines, which start with "from" or "to".
        QStringList requests = take().filter(QRegularExpression("^(lock|unlock)"));
        EXPECT_EQ(requests, c.requests);
        // An unregistered mode reports 0, so the marker -1 is raised to 0 for the comparison.
        EXPECT_EQ(controller->modePreviewMode(to), std::max(c.to, 0));
        setMode("");
    }
}

// The name after the dash decides the opacity: both "Base-Pointer" and "M-Pointer" give 1.0 and
// the other tools 0.5. An unknown id is still accepted as current, with an empty name and 0.5.
TEST_F(ModeControllerTest, ToolsSetTheGraphOpacity)
{
    addRecordingMode("M", withTools({"Pointer", "Brush"}));
    setMode("M");
    struct Case {
        const char* tool;
        double opacity;
        const char* toldName;
    };
    const Case cases[] = {
        {"Base-Pan", 0.5, "pan"},         {"Base-Zoom", 0.5, "zoom"},   {"Base-Pointer", 1.0, "pointer"},
        {"M-Brush", 0.5, "brush"},        {"M-Pointer", 1.0, "pointer"}, {"No-Such-Tool", 0.5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        opacities.clear();
        take();
        controller->selectTool(c.tool);
        // Comparing the whole list also proves that one selection sends the opacity once.
        EXPECT_EQ(opacities, QList<double>{c.opacity});
        EXPECT_EQ(controller->currentToolId(), QString(c.tool));
        // A plain selection tells the mode one tool name, unlike entering a mode, which first
        // clears the tool and then sets it.
        EXPECT_EQ(only(take(), "M: tool \""), QStringList{QStringLiteral("M: tool \"%1\"").arg(c.toldName)});
        EXPECT_EQ(baseMode.currentToolName(), QString(c.toldName));
        // Only the pointer lets a box selection start.
        bool canBoxSelect = false;
        Q_EMIT view->requestBoxSelection(canBoxSelect);
        // The full id counts here, not the name: a mode's own "M-Pointer" gives full opacity and
        // yet allows no box selection.
        EXPECT_EQ(canBoxSelect, QString(c.tool) == QLatin1String("Base-Pointer"));
    }
    // The tool already current: nothing happens.
    controller->selectTool("M-Brush");
    opacities.clear();
    take();
    controller->selectTool("M-Brush");
    EXPECT_TRUE(opacities.isEmpty());
    EXPECT_TRUE(take().isEmpty());
    EXPECT_EQ(checkedTools(), QStringList{"Brush"});
}

// The tool is stored per mode on leaving and restored on entry, even when it is a base tool. Zoom
// therefore comes back for M although the pointer was current in between.
TEST_F(ModeControllerTest, AModeGetsItsLastToolBackUntilReset)
{
    addRecordingMode("M", withTools({"Brush"}));
    setMode("M");
    controller->selectTool("Base-Zoom");
    setMode("");
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pointer"));
    setMode("M");
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Zoom"));
    EXPECT_EQ(checkedTools(), QStringList{"Zoom"});
    // Entering the mode it is in again tells it the tool again.
    take();
    setMode("M");
    // Re-entry is a full leave and enter: one "" from leaving, one "" from entering, then the
    // stored "zoom".
    EXPECT_EQ(only(take(), "M: tool \""), (QStringList{"M: tool \"\"", "M: tool \"\"", "M: tool \"zoom\""}));

    // M is left first, so that zoom is stored as its last tool and the reset has something to
    // forget.
    setMode("", nullptr);
    controller->resetModes();
    setMode("M");
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pointer"));
    EXPECT_EQ(controller->modePreviewMode("Nothing"), 0);
}

// The mode gets a mouse event first, and whether it accepts the press decides if the base mode
// sees it. Either way undo is blocked between press and release.
TEST_F(ModeControllerTest, EventsGoToTheModeThenTheBase)
{
    giveCanvas();
    RecordingModeSettings taking;
    taking.acceptMouse = true;
    addRecordingMode("Greedy", taking);
    addRecordingMode("Modest");
    controller->selectTool("Base-Pan");

    // A press the mode accepts never reaches the base mode.
    setMode("Greedy");
    // Entering a mode brings back that mode's last tool, here the pointer, so the pan chosen
    // before the switch has to be chosen again. Without this the next check would pass for the
    // wrong reason.
    controller->selectTool("Base-Pan");
    take();
    press(canvasCentre());
    EXPECT_FALSE(baseMode.isPanning());
    EXPECT_FALSE(controller->canUndoOrRedo());
    move(canvasCentre() + QPoint(5, 5));
    release(canvasCentre() + QPoint(5, 5));
    // The whole log is compared, so the mode got the gesture and nothing besides it.
    EXPECT_EQ(take(), (QStringList{"Greedy: press", "Greedy: move", "Greedy: release"}));
    EXPECT_TRUE(controller->canUndoOrRedo());

    // One that leaves it unaccepted lets the base mode pan.
    setMode("Modest");
    controller->selectTool("Base-Pan");
    const QPoint start = view->canvasOffsetValue();
    take();
    press(canvasCentre());
    EXPECT_TRUE(baseMode.isPanning());
    EXPECT_FALSE(controller->canUndoOrRedo());
    move(canvasCentre() + QPoint(9, -4));
    // The release is back at the centre while the last move was at (9, -4). The offset must still
    // be (9, -4), so the pan follows moves and takes no step from the release position.
    release(canvasCentre());
    EXPECT_EQ(view->canvasOffsetValue() - start, QPoint(9, -4));
    // Keeps the three gesture lines and ignores whatever else the pan caused to be logged.
    EXPECT_EQ(take().filter(QRegularExpression("press|move|release")),
              (QStringList{"Modest: press", "Modest: move", "Modest: release"}));

    // Keys and leaving reach the mode too.
    QTest::keyClick(view, Qt::Key_A);
    // The event is sent by hand, so the result does not depend on where the real cursor is.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view, &leave);
    EXPECT_EQ(take(), (QStringList{"Modest: key", "Modest: leave"}));
}

TEST_F(ModeControllerTest, TheBaseModeDrawsOverTheCurrentMode)
{
    giveCanvas();
    auto* mode = addRecordingMode("Painter");
    // The mode covers the view in black; the base mode's rectangle must show on it.
    mode->drawOverCanvas = [](QPainter* painter) { painter->fillRect(QRect(0, 0, 4000, 4000), Qt::black); };
    setMode("Painter");
    controller->selectTool("Base-Zoom");
    const QPoint at = canvasCentre();
    press(at);
    move(at + QPoint(60, 40));
    // The picture is taken while the button is still down, since the zoom rectangle belongs to the
    // unfinished drag.
    const QImage picture = view->viewport()->grab().toImage();
    VelloraTest::saveScreenshot(picture);
    release(at + QPoint(60, 40));
    // The drag spans 60 by 40 from the press point. (30, 0) is the middle of the top edge and must
    // be white; (30, 20) is the middle of the rectangle and must still be the mode's black, so
    // just an outline is drawn.
    EXPECT_EQ(QColor(picture.pixel(at + QPoint(30, 0))), QColor(Qt::white));
    EXPECT_EQ(QColor(picture.pixel(at + QPoint(30, 20))), QColor(Qt::black));
}

// While a gesture runs, the tool that began it must stay until the release. All three ways of
// changing it are tried: a direct selection, a click on a button and a push.
TEST_F(ModeControllerTest, ToolChangesAreRefusedMidGesture)
{
    giveCanvas();
    controller->selectTool("Base-Pan");
    press(canvasCentre());
    ASSERT_TRUE(baseMode.isPanning());
    opacities.clear();
    controller->selectTool("Base-Zoom");
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pan"));
    // A click on a button is turned back.
    QTest::mouseClick(controller->toolButton("Base-Zoom"), Qt::LeftButton);
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pan"));
    EXPECT_EQ(checkedTools(), QStringList{"Pan"});
    EXPECT_TRUE(opacities.isEmpty());
    EXPECT_FALSE(controller->pushTool("Base-Pan"));
    release(canvasCentre());

    // Afterwards a click selects.
    QTest::mouseClick(controller->toolButton("Base-Zoom"), Qt::LeftButton);
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Zoom"));
    EXPECT_EQ(checkedTools(), QStringList{"Zoom"});

    // A mode in the middle of its own stroke blocks too.
    RecordingModeSettings taking;
    taking.acceptMouse = true;
    addRecordingMode("Stroke", taking);
    setMode("Stroke");
    press(canvasCentre());
    EXPECT_FALSE(controller->canUndoOrRedo());
    QTest::mouseClick(controller->toolButton("Base-Pan"), Qt::LeftButton);
    // Entering "Stroke" set the tool to its stored pointer, which is what the refused click must
    // leave in place.
    EXPECT_EQ(controller->currentToolId(), QStringLiteral("Base-Pointer"));
    EXPECT_EQ(checkedTools(), QStringList{"Pointer"});
    release(canvasCentre());
    EXPECT_TRUE(controller->canUndoOrRedo());
}

// Each signal of the mode is followed to the controller signal it should cause. One shared list
// catches wrong arguments, a wrong order and anything sent twice.
TEST_F(ModeControllerTest, ModeRequestsReachTheirReceivers)
{
    giveCanvas();
    auto* mode = addRecordingMode("M");
    setMode("M");
    QStringList requests;
    const auto rect = [](const Vellora::Rect& r) {
        return QStringLiteral("(%1,%2 %3x%4)").arg(r.left()).arg(r.top()).arg(r.width()).arg(r.height());
    };
    ModeController* c = controller.get();
    QObject::connect(c, &ModeController::requestSetSelectedNodeInputValue,
                     [&](size_t field, QVariant value, Vellora::Rect r) {
                         requests.append(QStringLiteral("set %1 %2 %3").arg(field).arg(value.toString(), rect(r)));
                     });
    QObject::connect(c, &ModeController::requestSetSelectedNodeInputValueNoUpdate, [&](size_t field, QVariant value) {
        requests.append(QStringLiteral("set quietly %1 %2").arg(field).arg(value.toString()));
    });
    // requestRunNodeUpdate has two forms, so the connection must name the argument types: this one
    // has no node id, the next one does.
    QObject::connect(c, qOverload<size_t, Vellora::Rect>(&ModeController::requestRunNodeUpdate),
                     [&](size_t field, Vellora::Rect r) {
                         requests.append(QStringLiteral("run %1 %2").arg(field).arg(rect(r)));
                     });
    QObject::connect(c, qOverload<std::uint64_t, size_t, Vellora::Rect>(&ModeController::requestRunNodeUpdate),
                     [&](std::uint64_t node, size_t field, Vellora::Rect r) {
                         requests.append(QStringLiteral("run node %1 %2 %3").arg(node).arg(field).arg(rect(r)));
                     });
    Vellora::MemoryAwareUndoCommand* pushed = nullptr;
    QObject::connect(c, &ModeController::requestPushUndoCommand,
                     [&](Vellora::MemoryAwareUndoCommand* command) { pushed = command; });

    // The short form is the whole field, and is sent once.
    Q_EMIT mode->inputValueChanged(size_t(3), QVariant(12));
    Q_EMIT mode->inputValueChanged(size_t(1), QVariant(5), Vellora::Rect(1, 2, 3, 4));
    Q_EMIT mode->inputValueChangedNoUpdate(size_t(2), QVariant(QStringLiteral("x")));
    Q_EMIT mode->inputValueChangedNoValue(size_t(4), Vellora::Rect(0, 0, 8, 8));
    // This request names node 99 itself, so it must arrive through the form that carries a node
    // id.
    mode->emitInputValueChanged(99, 6, Vellora::Rect(1, 1, 2, 2));
    EXPECT_EQ(requests, (QStringList{"set 3 12 (-1,-1 -1x-1)", "set 1 5 (1,2 3x4)", "set quietly 2 x",
                                     "run 4 (0,0 8x8)", "run node 99 6 (1,1 2x2)"}));
    // The command can live on the stack because the receiver above merely stores its address; a
    // receiver that took ownership would delete it.
    EmptyCommand command;
    Q_EMIT mode->newUndoCommand(&command);
    EXPECT_EQ(pushed, &command);

    // Canvas requests go to the view.
    QSignalSpy steps(view, &PixelGraphicsView::zoomNeedsStep);
    QSignalSpy zooms(view, &PixelGraphicsView::zoomNeedsChange);
    const QPoint start = view->canvasOffsetValue();
    Q_EMIT mode->requestCanvasTranslate(QPoint(6, -3));
    EXPECT_EQ(view->canvasOffsetValue() - start, QPoint(6, -3));
    Q_EMIT mode->requestCanvasZoomStep(-1);
    ASSERT_EQ(steps.count(), 1);
    EXPECT_EQ(steps.at(0).at(0).toInt(), -1);
    const QPoint corner = view->combinedDisplayCanvasRect().topLeft();
    // The corners are in view coordinates, taken from where the canvas now lies after the
    // translation. They span 100 by 75, the same 4:3 shape as the 400 by 300 canvas.
    Q_EMIT mode->requestCanvasZoomRect(corner + QPoint(10, 10), corner + QPoint(110, 85), 1);
    EXPECT_EQ(zooms.count(), 1);
}

// Sending a mode's own edit back to it would make it process its input a second time. The handlers
// below run inside the mode's emit, so the controller must hold the update back for just that long
// and let later ones through.
TEST_F(ModeControllerTest, AModesOwnChangeIsNotEchoedBack)
{
    auto* mode = addRecordingMode("M");
    setMode("M");
    // The main window applies a request at once; the node then reports the edit.
    QObject::connect(controller.get(), &ModeController::requestSetSelectedNodeInputValue,
                     [this](size_t field, QVariant value, Vellora::Rect) {
                         controller->updateModeNodeInfo(field, value);
                     });
    QObject::connect(controller.get(), &ModeController::requestSetSelectedNodeInputValueNoUpdate,
                     [this](size_t field, QVariant value) { controller->updateModeNodeInfo(field, value); });
    take();
    Q_EMIT mode->inputValueChanged(size_t(2), QVariant(40));
    Q_EMIT mode->inputValueChangedNoUpdate(size_t(2), QVariant(41));
    EXPECT_TRUE(take().isEmpty());
    // A change from elsewhere reaches it.
    controller->updateModeNodeInfo(size_t(2), QVariant(42));
    EXPECT_EQ(take(), QStringList{"M: input 2 = 42"});
    VelloraTest::SampleNode node;
    controller->updateModeNodeInfo(&node);
    // One line for each of the sample node's four inputs, 0 to 3.
    EXPECT_EQ(take().size(), 4);
    controller->updateModeNodeInfo(static_cast<Vellora::Node*>(nullptr));
    EXPECT_TRUE(take().isEmpty());
}

// A dock's height is limited while it is first shown and its own maximum is restored before the
// mode is shown. Heights are recorded at both moments, so the order of the list shows when the
// limit applied.
TEST_F(ModeControllerTest, DocksAreCappedOnTheFirstActivationOnly)
{
    RecordingModeSettings settings;
    settings.docks = 2;
    auto* mode = addRecordingMode("Docks", settings);
    const auto info = controller->modeInfo("Docks");
    // Each dock's maximum height as it is shown, then as the mode is shown.
    QList<int> heights;
    QList<int> capped;
    for (QDockWidget* dock : info->dockWidgets) {
        // An unusual maximum, so that a correct restore can be told from a reset to Qt's default.
        dock->setMaximumSize(900, 800);
        QObject::connect(dock, &QDockWidget::visibilityChanged, [dock, &heights](bool visible) {
            if (visible)
                heights.append(dock->maximumHeight());
        });
        // The limit is the height the dock asks for plus the style's dock handle extent.
        capped.append(dock->sizeHint().height() + dock->style()->pixelMetric(QStyle::PM_DockWidgetHandleExtent));
    }
    // If the limit happened to equal 800, the capped and the restored heights would look alike and
    // the case would prove nothing.
    ASSERT_NE(capped[0], 800);
    mode->onShow = [&] {
        for (QDockWidget* dock : info->dockWidgets)
            heights.append(dock->maximumHeight());
    };
    setMode("Docks");
    // The two limits as the docks appear, then 800 twice as the mode is shown.
    EXPECT_EQ(heights, capped + QList<int>({800, 800}));
    for (QDockWidget* dock : info->dockWidgets) {
        EXPECT_TRUE(dock->isVisible());
        EXPECT_EQ(dock->maximumSize(), QSize(900, 800));
    }
    EXPECT_FALSE(info->firstActivation);

    setMode("");
    for (QDockWidget* dock : info->dockWidgets)
        EXPECT_FALSE(dock->isVisible());
    heights.clear();
    setMode("Docks");
    // On the second entry the docks appear at their own maximum at once, so all four records are
    // 800.
    EXPECT_EQ(heights, (QList<int>{800, 800, 800, 800}));
}

// A mode may change the zoom while it is being shown. The resize signal must wait until the entry
// is complete and then arrive once, with the final size.
TEST_F(ModeControllerTest, TheCanvasResizeIsHeldWhileAModeIsEntered)
{
    giveCanvas();
    auto* mode = addRecordingMode("Zoomer");
    // The spy starts after the canvas is in place, so the resize from setting it is not counted.
    QSignalSpy resized(view, &PixelGraphicsView::canvasResized);
    int seenInShow = -1;
    mode->onShow = [&] {
        view->setZoom(40);
        seenInShow = resized.count();
    };
    setMode("Zoomer");
    EXPECT_EQ(seenInShow, 0);
    ASSERT_EQ(resized.count(), 1);
    // 40 percent of 400 by 300.
    EXPECT_EQ(resized.at(0).at(0).toSize(), QSize(160, 120));
    // Released also when no mode is entered.
    setMode("");
    // With no mode current, a zoom must signal straight away, taking the count from 1 to 2.
    view->setZoom(20);
    EXPECT_EQ(resized.count(), 2);
}

TEST_F(ModeControllerTest, CanvasStateReachesTheModes)
{
    auto* mode = addRecordingMode("M");
    setMode("M");
    take();
    const Vellora::ImagePtr image = giveCanvas();
    // Compares pointers: the mode and the base mode hold the very image that was set, not an equal
    // copy.
    EXPECT_EQ(mode->canvas(), image);
    EXPECT_EQ(baseMode.canvas(), image);
    EXPECT_EQ(mode->realSize(), QSize(400, 300));
    EXPECT_EQ(baseMode.displaySize(), QSize(400, 300));

    // The overlay root follows the canvas's top-left corner.
    const QPoint corner = view->combinedDisplayCanvasRect().topLeft();
    EXPECT_EQ(view->mapFromScene(controller->canvasRoot()->scenePos()), corner);
    view->translateCanvas(QPoint(-15, 12));
    EXPECT_EQ(view->mapFromScene(controller->canvasRoot()->scenePos()), corner + QPoint(-15, 12));
    // Scrolling moves the scene under the viewport. The root must be moved within the scene to
    // make up for it, so its place in the view stays at the corner plus (-15, 12).
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->value() + 30);
    EXPECT_EQ(view->mapFromScene(controller->canvasRoot()->scenePos()), corner + QPoint(-15, 12));

    Vellora::TransformSeries series;
    take();
    // Even an empty series makes the controller send the geometry again, and nothing else.
    controller->updateModeCanvasTransform(series);
    EXPECT_EQ(take(), QStringList{"M: geometry 400x300 of 400x300"});
}

TEST_F(ModeControllerTest, TheToolBarsFollowTheToolsToolBarsOrientation)
{
    addRecordingMode("A", withTools({"Brush"}));
    addRecordingMode("B", withTools({"Lasso"}));
    controller->toolsToolBarWidget()->setOrientation(Qt::Horizontal);
    EXPECT_EQ(controller->modeInfo("A")->toolBar->orientation(), Qt::Horizontal);
    // Neither mode has been entered, so the orientation has to reach tool bars whose stack pages
    // are not showing.
    EXPECT_EQ(controller->modeInfo("B")->toolBar->orientation(), Qt::Horizontal);
    controller->toolsToolBarWidget()->setOrientation(Qt::Vertical);
    EXPECT_EQ(controller->modeInfo("A")->toolBar->orientation(), Qt::Vertical);
}

TEST_F(ModeControllerTest, TheEaterSwallowsOnlyPressesAndReleases)
{
    MousePressAndReleaseEater eater;
    QObject target;
    const QPoint at(3, 3);
    struct Case {
        QEvent::Type type;
        bool eaten;
    };
    for (const Case& c : {Case{QEvent::MouseButtonPress, true}, Case{QEvent::MouseButtonRelease, true},
                          Case{QEvent::MouseButtonDblClick, false}, Case{QEvent::MouseMove, false}}) {
        QMouseEvent event(c.type, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // A filter that returns true stops the event. Moves must pass so the pushed tool can still
        // follow the mouse.
        EXPECT_EQ(eater.eventFilter(&target, &event), c.eaten) << c.type;
    }
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    EXPECT_FALSE(eater.eventFilter(&target, &key));
}

namespace {

// Sees a marked press on the viewport unless an event filter installed after
// it swallowed the press first; swallows it itself.
class PressProbe : public QObject {
public:
    // A button that the gestures in this case do not use, so ordinary presses pass the probe
    // uncounted.
    static constexpr Qt::MouseButton Marker = Qt::ExtraButton24;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt runs the filter installed last first. An eater put on the viewport after this probe
        // therefore stops the press before it can be counted here.
        if (event->type() != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(event)->button() != Marker)
            return false;
        ++seen;
        // Stopping the marked press keeps it from starting a gesture in the view.
        return true;
    }
    int seen = 0;
};

} // namespace

// Random mode switches, tool choices, clicks, shortcuts, pushes and gestures;
// after each step the controller's state must hang together.
TEST_F(ModeControllerTest, RandomUseKeepsTheStateConsistent)
{
    giveCanvas();
    PressProbe probe;
    // Has to be installed before the first push, or the probe would run ahead of the eater and
    // could not detect it.
    viewport()->installEventFilter(&probe);
    // Shortcuts are matched in the active window, and the key steps below depend on them.
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs);

    // The three modes differ on purpose: one locks, paints and accepts the mouse, one locks the
    // other way and has a status widget, and one has nothing.
    RecordingModeSettings painting = withTools({"Brush", "Pointer"});
    painting.previewMode = 1;
    painting.paintingMode = true;
    painting.docks = 1;
    painting.acceptMouse = true;
    addRecordingMode("Paint", painting);
    RecordingModeSettings preview = withTools({"Lasso"});
    preview.previewMode = 2;
    preview.docks = 2;
    preview.statusWidget = true;
    addRecordingMode("Preview", preview);
    addRecordingMode("Plain");
    const QStringList modeIds{"Paint", "Preview", "Plain", "", "Unregistered"};
    // Tools of modes that are not current are included, because selectTool takes an id whichever
    // mode is active.
    const QStringList toolIds{"Base-Pointer", "Base-Pan", "Base-Zoom", "Paint-Brush", "Paint-Pointer", "Preview-Lasso"};

    bool locked = false;
    // Repeated locks are allowed, as between two modes with the same preview setting, so a flag is
    // enough and a counter would be wrong.
    QObject::connect(controller.get(), &ModeController::requestLockSelectedCanvasMode, [&](bool) { locked = true; });
    QObject::connect(controller.get(), &ModeController::requestUnlockSelectedCanvasMode, [&] {
        EXPECT_TRUE(locked) << "unlock without a lock";
        locked = false;
    });
    QSignalSpy resized(view, &PixelGraphicsView::canvasResized);

    // The fixed seed repeats the same walk on each run with the same standard library; the
    // distribution may give other numbers with another one.
    std::mt19937 random(20261215);
    // Gives 0 to count - 1, so count must be at least 1.
    const auto pick = [&random](int count) { return int(std::uniform_int_distribution<int>(0, count - 1)(random)); };
    const QPoint inside = view->mapToGlobal(view->rect().center());
    const QPoint outside = view->mapToGlobal(QPoint(-30, -30));
    bool pushed = false;
    int zoom = 40;

    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        const int action = pick(7);
        if (action == 0 && !pushed) {
            // While a tool is pushed the window holds the keyboard and the
            // eater the clicks: the selection, and so the mode, stays.
            // Now and then the mode that is current again.
            const auto current = std::find_if(modeIds.begin(), modeIds.end(), [this](const QString& id) {
                // An id that is not registered gives no record, so it cannot match even when no
                // mode is current.
                const auto info = controller->modeInfo(id);
                return info && info->mode == controller->currentModeInterface();
            });
            // One time in four the current mode is entered again, if it is in the list; otherwise
            // any id is drawn, including the empty and the unregistered one.
            setMode(pick(4) == 0 && current != modeIds.end() ? *current : modeIds[pick(modeIds.size())]);
        } else if (action == 1) {
            controller->selectTool(toolIds[pick(toolIds.size())]);
        } else if (action == 2) {
            QList<QAbstractButton*> visible;
            for (QAbstractButton* button : controller->toolButtonGroupObject()->buttons()) {
                // Buttons on stack pages that are not showing cannot be clicked by a user and are
                // left out.
                if (button->isVisible())
                    visible.append(button);
            }
            if (!visible.isEmpty())
                QTest::mouseClick(visible[pick(visible.size())], Qt::LeftButton);
        } else if (action == 3) {
            const Qt::Key keys[] = {Qt::Key_M, Qt::Key_Z, Qt::Key_Escape};
            // The shortcuts of pan, zoom and pointer.
            QTest::keyClick(view, keys[pick(3)]);
        } else if (action == 4 && !pushed) {
            QCursor::setPos(pick(3) == 0 ? outside : inside);
            // A push may be refused, so the flag follows the return value and not the attempt.
            pushed = controller->pushTool("Base-Pan");
        } else if (action == 4 || (action == 5 && pushed)) {
            controller->popTool();
            pushed = false;
        } else {
            const Qt::MouseButton button = pick(2) == 0 ? Qt::LeftButton : Qt::RightButton;
            // Starts 20 pixels to the left or above up to 19 to the right or below the centre; the
            // move and the release then stray by at most 4.
            const QPoint at = canvasCentre() + QPoint(pick(40) - 20, pick(40) - 20);
            press(at, button);
            move(at + QPoint(pick(9) - 4, pick(9) - 4), button);
            release(at + QPoint(pick(9) - 4, pick(9) - 4), button);
        }

        // Only the current tool's button is checked (a tool without one leaves the last).
        const QStringList checked = checkedTools();
        if (QToolButton* current = controller->toolButton(controller->currentToolId()))
            EXPECT_EQ(checked, QStringList{current->toolTip()});
        else
            EXPECT_LE(checked.size(), 1);
        EXPECT_EQ(controller->pushedToolId().isEmpty(), !pushed);
        EXPECT_EQ(controller->toolsToolBarWidget()->isEnabled(), !pushed);
        // A pushed tool holds the mouse through a grab on the viewport, and the grab must end with
        // the push.
        EXPECT_EQ(QWidget::mouseGrabber(), pushed ? viewport() : nullptr);
        if (!pushed) {
            EXPECT_TRUE(controller->canUndoOrRedo());
            // Sent just when nothing is pushed, because during a push the eater is meant to
            // swallow it.
            QMouseEvent marked(QEvent::MouseButtonPress, QPoint(1, 1), PressProbe::Marker, PressProbe::Marker,
                               Qt::NoModifier);
            const int before = probe.seen;
            QCoreApplication::sendEvent(viewport(), &marked);
            EXPECT_EQ(probe.seen, before + 1) << "the eater is still installed";
        }
        Vellora::ModeInterface* current = controller->currentModeInterface();
        // The lock must match the current mode: on for "Paint" and "Preview", off for "Plain" and
        // for no mode.
        EXPECT_EQ(locked, current && current->previewMode() != 0);
        for (const char* id : {"Paint", "Preview", "Plain"}) {
            const auto info = controller->modeInfo(id);
            for (QDockWidget* dock : info->dockWidgets)
                EXPECT_EQ(dock->isVisible(), info->mode == current) << id;
        }
        // The canvas-resized signal is not held back.
        const int resizes = resized.count();
        // The zoom alternates between 60 and 40, so each step is a real change and must give
        // exactly one signal.
        zoom = zoom == 40 ? 60 : 40;
        view->setZoom(zoom);
        EXPECT_EQ(resized.count(), resizes + 1);
    }
    // The walk can end with a tool still pushed, and its mouse grab should not outlast the case.
    if (pushed)
        controller->popTool();
}

// The main window goes with its controller in either order, a tool pushed.
TEST_F(ModeControllerTest, GoesAwayWithAPushedTool)
{
    // The pushed tool holds a mouse grab on a viewport that the window owns, so whichever of the
    // two goes first has to release it without touching the other.
    for (const bool windowFirst : {false, true}) {
        SCOPED_TRACE(windowFirst ? "window first" : "controller first");
        // The first round uses the controller from SetUp. The second finds it gone and builds a
        // new one on the window and view made at the end of the first.
        if (!controller)
            build();
        giveCanvas();
        RecordingModeSettings settings = withTools({"Brush"});
        settings.docks = 2;
        settings.statusWidget = true;
        addRecordingMode("Docks", settings);
        setMode("Docks");
        QCursor::setPos(view->mapToGlobal(view->rect().center()));
        ASSERT_TRUE(controller->pushTool("Base-Pan"));
        ASSERT_EQ(QWidget::mouseGrabber(), viewport());
        if (windowFirst) {
            window.reset();
            controller.reset();
        } else {
            controller.reset();
            // Checked before the window goes, so it is the controller that released the grab and
            // not the destruction of the viewport.
            EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
            window.reset();
        }
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
        // The base mode is the main window's: it ends its pan with it.
        QMouseEvent release(QEvent::MouseButtonRelease, QPoint(), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // The base mode outlives both objects, and without this release the pan begun by the push
        // would carry over into the next round.
        baseMode.viewMouseReleaseEvent(&release);
        // Back to a fresh window for the next round.
        if (!windowFirst) {
            window = std::make_unique<QMainWindow>();
            view = new PixelGraphicsView(&scene, director.get(), &graph);
            // The window owns its central widget from here on, so the view is deleted with the
            // window and not by hand.
            window->setCentralWidget(view);
            // Drops the connections between the director and the new view in both directions
            // before build() runs again.
            QObject::disconnect(director.get(), nullptr, view, nullptr);
            QObject::disconnect(view, nullptr, director.get(), nullptr);
        }
    }
}
