/*
 * Switches canvas modes by replaying state: the last geometry, transform and image of the canvas
 * are stored as they arrive, and a mode being entered gets them, with the node's values, before it
 * is shown. setMode runs leaveCurrentMode and then enterMode, which restores the mode's last tool
 * through selectTool. Tool bar clicks, pushed tools and mode changes go through selectTool, which
 * refuses while canUndoOrRedo is false. Values set by a mode go out as signals with
 * applyingModeValue raised, so that their echo is not sent back to the modes.
 */
#include "app/shell/ModeController.h"

#include <QButtonGroup>
#include <QCursor>
#include <QDockWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QMainWindow>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

#include "app/director/PixelGraphicsView.h"
#include "app/widgets/FitVisibleStackedWidget.h"
#include "app/shell/MousePressAndReleaseEater.h"
#include "core/plugin/ModeInterface.h"
#include "core/nodes/Node.h"

const QString ModeController::BaseModeId = QStringLiteral("Base");
// Must equal the id that addMode builds for the base mode's pointer button: "Base", "-" and the
// tool tip "Pointer". With another tool tip the button would not be found under this id.
const QString ModeController::PointerToolId = QStringLiteral("Base-Pointer");

ModeController::ModeController(Vellora::ModeInterface* baseMode, QMainWindow* mainWindow, PixelGraphicsView* view,
                               QGraphicsScene* scene)
    : baseMode(baseMode)
    , mainWindow(mainWindow)
    , view(view)
    , scene(scene)
    , mousePressAndReleaseEater(new MousePressAndReleaseEater(this))
{
    toolsToolBar = new QToolBar(QStringLiteral("Tools Toolbar"));
    toolsToolBar->setStyleSheet(QStringLiteral("QToolBar { border: 0; }"));
    // The main window becomes the tool bar's parent, so the controller does not delete it.
    mainWindow->addToolBar(Qt::LeftToolBarArea, toolsToolBar);
    connect(toolsToolBar, &QToolBar::orientationChanged, this, &ModeController::toolbarOrientationChanged);

    toolButtonGroup = new QButtonGroup(this);
    toolButtonGroup->setExclusive(true);
    connect(toolButtonGroup, qOverload<QAbstractButton*>(&QButtonGroup::buttonPressed), this,
            &ModeController::toolButtonPressed);
    // Both signals are needed: by the time of the release signal Qt has checked the clicked
    // button, so a click refused in the middle of a gesture has to be undone again.
    connect(toolButtonGroup, qOverload<QAbstractButton*>(&QButtonGroup::buttonReleased), this,
            &ModeController::toolButtonPressed);

    // Overlay items of the modes go under this item: it draws nothing and is
    // kept at the canvas's top-left corner, one unit per view pixel.
    canvasRootItem = scene->addRect(QRectF(), Qt::NoPen, Qt::NoBrush);
    // Skips the painting of this item alone; its children are still painted.
    canvasRootItem->setFlag(QGraphicsItem::ItemHasNoContents);
    canvasRootItem->setFlag(QGraphicsItem::ItemIgnoresTransformations);
    canvasRootItem->setZValue(-100);

    connect(view, &PixelGraphicsView::canvasGeometryChanged, this, &ModeController::viewCanvasGeometryChanged);
    connect(view, &PixelGraphicsView::canvasChanged, this, &ModeController::viewCanvasChanged);
    connect(view, &PixelGraphicsView::mouseMoved, this, &ModeController::viewMouseMoved);
    connect(view, &PixelGraphicsView::mousePressed, this, &ModeController::viewMousePressed);
    connect(view, &PixelGraphicsView::mouseReleased, this, &ModeController::viewMouseReleased);
    connect(view, &PixelGraphicsView::mouseLeft, this, &ModeController::viewMouseLeft);
    connect(view, &PixelGraphicsView::keyPressed, this, &ModeController::viewKeyPressed);
    connect(view, &PixelGraphicsView::backgroundDrawn, this, &ModeController::viewBackgroundDrawn);
    connect(view, &PixelGraphicsView::requestBoxSelection, this, &ModeController::viewRequestedBoxSelection);
    // Scrolling moves the scene under the viewport, so the scene position of the canvas corner has
    // to be worked out again.
    connect(view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &ModeController::updateCanvasRootItem);
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &ModeController::updateCanvasRootItem);

    // The stacks do not exist yet: the base mode's buttons go straight into
    // the tool bar and its status-bar widget nowhere.
    addMode(BaseModeId, baseMode);
    // Enters the base mode once (docks, show, pointer tool); from then on it
    // is only the layer underneath.
    setMode(BaseModeId, nullptr, Vellora::TransformSeries(), true);
    // While the base mode was also the current mode, whatever goes to both layers reached it
    // twice; from here it arrives once.
    currentMode.reset();

    toolBarStack = new QStackedWidget;
    // Page 0 stays blank; leaveCurrentMode goes back to it. The status bar stack below has the
    // same layout.
    toolBarStack->addWidget(new QWidget);
    toolsToolBar->addWidget(toolBarStack);

    currentTool = PointerToolId;
    const QList<QAbstractButton*> buttons = toolButtonGroup->buttons();
    if (!buttons.isEmpty()) {
        // Checking a button from code emits neither pressed nor released, hence the direct call.
        // If the first button is the pointer, the call finds it current and returns; another tool
        // would be selected.
        buttons.first()->setChecked(true);
        toolButtonPressed(buttons.first());
    }

    statusBarStack = new FitVisibleStackedWidget;
    statusBarStack->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    statusBarStack->addWidget(new QWidget);
    mainWindow->statusBar()->insertPermanentWidget(1, statusBarStack);
}

// A non-empty pushedTool means a pushTool still without its popTool. `view` is a QPointer, so it
// is null here if the view was destroyed first.
ModeController::~ModeController()
{
    // A tool pushed to the end must not leave the viewport grabbing the mouse.
    if (!pushedTool.isEmpty() && view) {
        view->viewport()->releaseMouse();
        view->viewport()->removeEventFilter(mousePressAndReleaseEater);
    }
}

Vellora::ModeInterface* ModeController::currentModeInterface() const
{
    return currentMode ? currentMode->mode : nullptr;
}

// Null for an unregistered id. The shared pointer keeps the entry alive even if a later addMode
// replaces it.
std::shared_ptr<const ModeController::ModeInfo> ModeController::modeInfo(const QString& modeId) const
{
    return modes.value(modeId);
}

// --- Registration ------------------------------------------------------------

void ModeController::connectMode(Vellora::ModeInterface* mode)
{
    using Vellora::ModeInterface;
    // update() schedules a repaint, so several requests before the next paint are merged into one.
    connect(mode, &ModeInterface::requestCanvasUpdate, view->viewport(), qOverload<>(&QWidget::update));
    connect(mode, &ModeInterface::requestCanvasTranslate, view, &PixelGraphicsView::translateCanvas);
    // Signal to signal: the zoom box makes the step.
    connect(mode, &ModeInterface::requestCanvasZoomStep, view, &PixelGraphicsView::zoomNeedsStep);
    connect(mode, &ModeInterface::requestCanvasZoomRect, view, &PixelGraphicsView::zoomRect);
    // The two signals that carry a value for the selected node go through slots of this class,
    // which raise applyingModeValue around them. Those without a value are passed on as they are,
    // since they bring no value to echo.
    connect(mode, qOverload<size_t, QVariant, Vellora::Rect>(&ModeInterface::inputValueChanged), this,
            &ModeController::modeSetNodeInputValue);
    connect(mode, &ModeInterface::inputValueChangedNoUpdate, this, &ModeController::modeSetNodeInputValueNoUpdate);
    connect(mode, &ModeInterface::inputValueChangedNoValue, this,
            qOverload<size_t, Vellora::Rect>(&ModeController::requestRunNodeUpdate));
    connect(mode, qOverload<std::uint64_t, size_t, Vellora::Rect>(&ModeInterface::inputValueChanged), this,
            qOverload<std::uint64_t, size_t, Vellora::Rect>(&ModeController::requestRunNodeUpdate));
    connect(mode, &ModeInterface::newUndoCommand, this, &ModeController::requestPushUndoCommand);
}

// initialize comes first, so the mode has the view, the scene and the root item before it is asked
// for buttons, docks and a status widget. A null toolBarStack marks the call for the base mode,
// made from the constructor.
void ModeController::addMode(const QString& modeId, Vellora::ModeInterface* mode)
{
    mode->initialize(view, scene, canvasRootItem);
    auto info = std::make_shared<ModeInfo>();
    info->mode = mode;
    info->lastTool = PointerToolId;
    connectMode(mode);

    mode->createToolButtons(info->toolButtons);
    if (toolBarStack)
        info->toolBar = new QToolBar;
    for (QToolButton* button : info->toolButtons) {
        button->setFocusPolicy(Qt::ClickFocus);
        button->setObjectName(QStringLiteral("mode_toolbutton"));
        (info->toolBar ? info->toolBar : toolsToolBar)->addWidget(button);
        toolButtonGroup->addButton(button);
        // A button with the tool tip "Move" in a mode "Crop" gets the id "Crop-Move". Two buttons
        // of one mode need different tool tips, or the later one takes over the id.
        toolButtons.insert(modeId + QLatin1Char('-') + button->toolTip(), button);
    }
    if (toolBarStack) {
        info->toolBar->setOrientation(Qt::Vertical);
        toolBarStack->addWidget(info->toolBar);
    }

    mode->createDockWidgets(info->dockWidgets);
    for (QDockWidget* dock : info->dockWidgets) {
        dock->hide();
        dock->setObjectName(QStringLiteral("mode_dockwidget"));
        // Fetched before the dock is given the scroll area, which takes the content's place as the
        // dock's widget.
        QWidget* content = dock->widget();
        if (content)
            content->setObjectName(QStringLiteral("mode_dockwidget_widget"));
        // Without DockWidgetClosable the user gets no close button; showing and hiding belongs to
        // the mode switch.
        dock->setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
        dock->setFloating(false);
        auto* scrollArea = new QScrollArea;
        scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The content is resized with the dock, which suits the horizontal scroll bar being off.
        scrollArea->setWidgetResizable(true);
        scrollArea->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
        if (content)
            scrollArea->setWidget(content);
        dock->setWidget(scrollArea);
        mainWindow->addDockWidget(Qt::RightDockWidgetArea, dock);
    }

    info->statusBarWidget = mode->createStatusBarWidget();
    // An empty widget gives each mode a page, so enterMode can switch to it without a null check.
    if (!info->statusBarWidget)
        info->statusBarWidget = new QWidget;
    if (statusBarStack)
        statusBarStack->addWidget(info->statusBarWidget);
    else
        unplacedStatusBarWidgets.emplace_back(info->statusBarWidget);

    modes.insert(modeId, info);
}

// --- Switching modes -----------------------------------------------------------

void ModeController::setMode(const QString& modeId, Vellora::Node* node,
                             const Vellora::TransformSeries& canvasTransformSeries, bool hideFlag)
{
    // Off for the whole switch. Both ways out, the early return below and the end of enterMode,
    // turn it on again.
    view->setEmitCanvasResizedSignal(false);
    // Stored before enterMode, which sends it to the modes along with the geometry.
    this->canvasTransformSeries = canvasTransformSeries;
    if (currentMode)
        leaveCurrentMode(modeId, hideFlag);

    // Asking for the mode that is already current also leaves it and enters it again, which sends
    // it the values of the new node.
    const std::shared_ptr<ModeInfo> info = modes.value(modeId);
    if (!info) {
        // currentMode is null by now, so the pointer tool is announced to the base mode alone.
        selectPointerTool();
        updateView();
        view->setEmitCanvasResizedSignal(true);
        return;
    }
    enterMode(info, node);
}

// Needs a current mode. The mode is told that its tool is about to change before it is hidden, and
// gets the empty tool name after its docks are gone.
void ModeController::leaveCurrentMode(const QString& nextModeId, bool hideFlag)
{
    Vellora::ModeInterface* mode = currentMode->mode;
    const int previewMode = mode->previewMode();
    // Two modes with the same preview keep the lock: the next one locks again.
    if (previewMode != 0 && modePreviewMode(nextModeId) != previewMode)
        Q_EMIT requestUnlockSelectedCanvasMode();
    // Back to normal whatever comes next; enterMode raises it again if the next mode paints.
    Q_EMIT requestPixelControllerSchedulerPriority(PixelControllerScheduler::NormalPriority);
    mode->currentToolAboutToChange();
    // The leaving mode gets a default-constructed image. The member canvasImage is kept, so that
    // enterMode can pass it to the next mode.
    mode->canvasChanged(Vellora::ImagePtr());
    mode->hide(hideFlag);
    if (toolBarStack)
        toolBarStack->setCurrentIndex(0);
    for (QDockWidget* dock : currentMode->dockWidgets)
        dock->hide();
    // currentTool is still the tool used in this mode, because nothing has selected another one
    // yet; enterMode selects it when the mode comes back.
    currentMode->lastTool = currentTool;
    mode->currentToolChanged(QString());
    currentMode.reset();
    if (statusBarStack)
        statusBarStack->setCurrentIndex(0);
}

void ModeController::enterMode(const std::shared_ptr<ModeInfo>& info, Vellora::Node* node)
{
    // Set first, because the slots called below pass their data on to currentMode.
    currentMode = info;
    Vellora::ModeInterface* mode = info->mode;
    // 0 asks for no lock, 1 locks with true and other values with false. Going from a mode with 1
    // to one with 2 emits an unlock and then a lock with false; from 1 to 1 there is just the new
    // lock.
    const int previewMode = mode->previewMode();
    if (previewMode != 0)
        Q_EMIT requestLockSelectedCanvasMode(previewMode == 1);
    if (mode->isPaintingMode())
        Q_EMIT requestPixelControllerSchedulerPriority(PixelControllerScheduler::PaintingPriority);
    // Values, geometry and image go out before show(), so the mode has them when it appears. A
    // null node sends no values.
    updateModeNodeInfo(node);
    viewCanvasGeometryChanged(canvasDisplayRect, canvasRealSize);
    viewCanvasChanged(canvasImage);

    // Painting is held back until docks, pages and tool are in place, so the steps between are not
    // seen. Nothing may return before it is enabled again at the end.
    mainWindow->setUpdatesEnabled(false);
    showDocks(*info);
    mode->show(node ? static_cast<unsigned long>(node->id()) : 0UL);
    if (toolBarStack && info->toolBar)
        toolBarStack->setCurrentWidget(info->toolBar);
    if (statusBarStack)
        statusBarStack->setCurrentWidget(info->statusBarWidget);
    // The empty tool first, so the modes hear of the tool even when it is
    // the one already current.
    selectTool(QString());
    // With "Base-Pointer" both current and remembered, the modes hear an empty name and then
    // "pointer", and the graph opacity is requested as 0.5 and then 1.0.
    selectTool(info->lastTool);
    updateView();
    view->setEmitCanvasResizedSignal(true);
    mainWindow->setUpdatesEnabled(true);
}

void ModeController::showDocks(ModeInfo& info)
{
    if (!info.firstActivation) {
        for (QDockWidget* dock : info.dockWidgets)
            dock->show();
        return;
    }
    // The first time, each dock is laid out at its own preferred height
    // rather than stretched over the dock area.
    std::vector<QSize> maximumSizes;
    for (QDockWidget* dock : info.dockWidgets) {
        maximumSizes.push_back(dock->maximumSize());
        // The width stays unlimited. A dock with a height hint of 240 and a handle of 6 is held to
        // 246 while it is shown.
        dock->setMaximumSize(QWIDGETSIZE_MAX,
                             dock->sizeHint().height() + dock->style()->pixelMetric(QStyle::PM_DockWidgetHandleExtent));
        dock->show();
    }
    // Restored by index, in the order they were saved; otherwise the docks could not be made
    // taller later.
    for (std::size_t i = 0; i < info.dockWidgets.size(); ++i)
        info.dockWidgets[i]->setMaximumSize(maximumSizes[i]);
    info.firstActivation = false;
}

// Changes the remembered tools, not the current one. A mode that is current during the call stores
// its tool again when it is left.
void ModeController::resetModes()
{
    for (const std::shared_ptr<ModeInfo>& info : qAsConst(modes))
        info->lastTool = PointerToolId;
}

int ModeController::modePreviewMode(const QString& modeId) const
{
    const std::shared_ptr<ModeInfo> info = modes.value(modeId);
    return info ? info->mode->previewMode() : 0;
}

// --- Tools -----------------------------------------------------------------------

bool ModeController::canUndoOrRedo() const
{
    // Both layers must agree, since either can be in the middle of a gesture. The tool functions
    // use this as their test too.
    if (currentMode && !currentMode->mode->canUndoOrRedo())
        return false;
    return baseMode->canUndoOrRedo();
}

bool ModeController::isPointerToolSelected() const
{
    return currentTool == PointerToolId;
}

void ModeController::selectPointerTool()
{
    selectTool(PointerToolId);
}

// The button is checked before the comparison with currentTool, so selecting the current tool
// again still puts its mark right. Both layers are told that the tool is about to change before
// either hears the new name.
void ModeController::selectTool(const QString& toolId)
{
    if (!canUndoOrRedo())
        return;
    QString toolName;
    if (QToolButton* button = toolButtons.value(toolId)) {
        if (!button->isChecked())
            button->setChecked(true);
        toolName = button->toolTip().toLower();
    }
    if (toolId == currentTool)
        return;
    // Set before the calls below, so that a mode asking during them already gets the new tool.
    currentTool = toolId;
    baseMode->currentToolAboutToChange();
    if (currentMode)
        currentMode->mode->currentToolAboutToChange();
    baseMode->currentToolChanged(toolName);
    if (currentMode)
        currentMode->mode->currentToolChanged(toolName);
    // The graph is drawn translucent over the canvas unless a pointer is the tool.
    Q_EMIT requestSetGraphOpacity(toolName == QLatin1String("pointer") ? 1.0 : 0.5);
    updateView();
}

void ModeController::toolButtonPressed(QAbstractButton* button)
{
    // A tool button takes the keyboard when clicked or chosen by its shortcut;
    // the graph view keeps it, so Delete and the other keys of the graph still
    // act on the selection.
    if (button->hasFocus())
        view->setFocus(Qt::OtherFocusReason);
    if (canUndoOrRedo()) {
        // A reverse lookup by button; the empty id means the button was not registered by addMode.
        const QString toolId = toolButtons.key(qobject_cast<QToolButton*>(button));
        if (toolId.isEmpty() || toolId == currentTool)
            return;
        selectTool(toolId);
        return;
    }
    // Mid-gesture the click has no effect.
    button->setChecked(false);
    // The group is exclusive, so checking the current tool's button is what takes the mark off the
    // clicked one.
    if (QToolButton* current = toolButtons.value(currentTool))
        current->setChecked(true);
}

QPoint ModeController::cursorInViewport() const
{
    return view->viewport()->mapFromGlobal(QCursor::pos());
}

bool ModeController::pushTool(const QString& toolId)
{
    // The test uses the whole view, scroll bars included, while the position sent below is
    // relative to the viewport.
    if (!canUndoOrRedo() || !view->rect().contains(view->mapFromGlobal(QCursor::pos())))
        return false;
    toolsToolBar->setEnabled(false);
    // The filter installed last runs first, so real clicks are stopped before the view handles
    // them. Moves still pass, and with the mouse grabbed they also arrive from outside the
    // viewport.
    view->viewport()->installEventFilter(mousePressAndReleaseEater);
    view->viewport()->grabMouse();
    // Saved before selectTool overwrites currentTool. While it is non-empty, a push is pending.
    pushedTool = currentTool;
    selectTool(toolId);
    // The pushed tool's drag starts here, without a click. The position is
    // the viewport's, as for the moves that follow.
    QMouseEvent press(QEvent::MouseButtonPress, cursorInViewport(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    // Qt creates events accepted. Left so, the press would not get past the current mode, and a
    // tool of the base mode would not start.
    press.setAccepted(false);
    // Called directly rather than posted to the viewport, where the filter would swallow it.
    viewMousePressed(&press);
    return true;
}

// The release comes first, because selectTool refuses while a gesture is running and the old tool
// would not come back. pushedTool is cleared last: selectTool takes it by reference.
void ModeController::popTool()
{
    QMouseEvent release(QEvent::MouseButtonRelease, cursorInViewport(), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    release.setAccepted(false);
    viewMouseReleased(&release);
    view->viewport()->releaseMouse();
    view->viewport()->removeEventFilter(mousePressAndReleaseEater);
    toolsToolBar->setEnabled(true);
    selectTool(pushedTool);
    pushedTool.clear();
}

// The modes' own tool bars sit inside the outer one and have to be turned along with it.
void ModeController::toolbarOrientationChanged(Qt::Orientation orientation)
{
    for (const std::shared_ptr<ModeInfo>& info : qAsConst(modes)) {
        if (info->toolBar)
            info->toolBar->setOrientation(orientation);
    }
}

// --- View events -------------------------------------------------------------------

void ModeController::viewMouseMoved(QMouseEvent* event)
{
    // A mode takes an event by accepting it, and the base mode gets what is left. The event must
    // come in unaccepted, or the base mode misses it. The other mouse and key handlers work the
    // same way.
    if (currentMode)
        currentMode->mode->viewMouseMoveEvent(event);
    if (!event->isAccepted())
        baseMode->viewMouseMoveEvent(event);
}

void ModeController::viewMousePressed(QMouseEvent* event)
{
    if (currentMode)
        currentMode->mode->viewMousePressEvent(event);
    if (!event->isAccepted())
        baseMode->viewMousePressEvent(event);
}

void ModeController::viewMouseReleased(QMouseEvent* event)
{
    if (currentMode)
        currentMode->mode->viewMouseReleaseEvent(event);
    if (!event->isAccepted())
        baseMode->viewMouseReleaseEvent(event);
}

void ModeController::viewMouseLeft(QEvent* event)
{
    if (currentMode)
        currentMode->mode->viewMouseLeaveEvent(event);
    if (!event->isAccepted())
        baseMode->viewMouseLeaveEvent(event);
}

void ModeController::viewKeyPressed(QKeyEvent* event)
{
    if (currentMode)
        currentMode->mode->viewKeyPressEvent(event);
    if (!event->isAccepted())
        baseMode->viewKeyPressEvent(event);
}

void ModeController::viewBackgroundDrawn(QPainter* painter, QRectF rect)
{
    if (currentMode)
        currentMode->mode->viewDrawOverCanvas(painter, rect);
    // The base mode draws on top.
    baseMode->viewDrawOverCanvas(painter, rect);
}

void ModeController::viewRequestedBoxSelection(bool& canBoxSelect)
{
    // The answer travels back through the reference, so the connection must be direct for the
    // emitter to see it.
    canBoxSelect = isPointerToolSelected();
}

// --- Canvas state ------------------------------------------------------------------

void ModeController::viewCanvasGeometryChanged(Vellora::Rect canvasDisplayRect, QSize canvasRealSize)
{
    // Kept for the next mode, which gets these values from enterMode without waiting for the view
    // to report again.
    this->canvasDisplayRect = canvasDisplayRect;
    this->canvasRealSize = canvasRealSize;
    updateCanvasRootItem();
    const QSize displaySize = canvasDisplayRect.size();
    if (currentMode)
        currentMode->mode->canvasGeometryChanged(displaySize, canvasRealSize, canvasTransformSeries);
    baseMode->canvasGeometryChanged(displaySize, canvasRealSize, canvasTransformSeries);
}

void ModeController::updateModeCanvasTransform(Vellora::TransformSeries canvasTransformSeries)
{
    // Only the transform is new here; the display rectangle is unchanged, so the root item stays
    // where it is.
    this->canvasTransformSeries = canvasTransformSeries;
    const QSize displaySize = canvasDisplayRect.size();
    if (currentMode)
        currentMode->mode->canvasGeometryChanged(displaySize, canvasRealSize, this->canvasTransformSeries);
    baseMode->canvasGeometryChanged(displaySize, canvasRealSize, this->canvasTransformSeries);
}

void ModeController::viewCanvasChanged(Vellora::ImagePtr canvasImage)
{
    this->canvasImage = canvasImage;
    if (currentMode)
        currentMode->mode->canvasChanged(canvasImage);
    baseMode->canvasChanged(canvasImage);
}

void ModeController::updateCanvasRootItem()
{
    // The display rectangle is in viewport coordinates and the item's position in scene
    // coordinates. In an unscaled view scrolled to 100, 0, a canvas shown at 40, 25 puts the item
    // at 140, 25.
    canvasRootItem->setPos(view->mapToScene(QPoint(canvasDisplayRect.left(), canvasDisplayRect.top())));
}

// --- Node values ---------------------------------------------------------------------

void ModeController::updateModeNodeInfo(size_t fieldIndex, QVariant value)
{
    if (applyingModeValue)
        return;
    if (currentMode)
        currentMode->mode->nodeInputChanged(static_cast<unsigned long>(fieldIndex), value);
    baseMode->nodeInputChanged(static_cast<unsigned long>(fieldIndex), value);
}

void ModeController::updateModeNodeInfo(Vellora::Node* node)
{
    // Sends each input field in index order through the overload above, so both layers get the
    // full set of values.
    if (!node || applyingModeValue)
        return;
    const unsigned long count = node->inputFieldCount();
    for (unsigned long index = 0; index < count; ++index)
        updateModeNodeInfo(size_t(index), node->inputValue(int(index)));
}

void ModeController::modeSetNodeInputValue(size_t fieldIndex, QVariant value, Vellora::Rect updateRect)
{
    // Applied synchronously; the echo through updateModeNodeInfo is dropped.
    applyingModeValue = true;
    // The flag covers just the time of the emit, so the receiver has to be connected directly; a
    // queued one would send its echo after the flag is down.
    Q_EMIT requestSetSelectedNodeInputValue(fieldIndex, value, updateRect);
    applyingModeValue = false;
}

void ModeController::modeSetNodeInputValueNoUpdate(size_t fieldIndex, QVariant value)
{
    applyingModeValue = true;
    Q_EMIT requestSetSelectedNodeInputValueNoUpdate(fieldIndex, value);
    applyingModeValue = false;
}

void ModeController::updateView()
{
    // The canvas is painted on the viewport, so that is the widget to update, not the view around
    // it.
    view->viewport()->update();
}
