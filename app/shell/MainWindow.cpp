/*
 * Builds the application's main window and connects its parts: scene, graph, director and view in
 * the middle, the mode controller beside them, and the menus, tool bar and status bar around them.
 * The parts rarely call each other directly. Director and view report through signals to window
 * slots, and menu actions go to the window, the director, the view or the zoom box. The order of
 * construction matters, because each step connects to objects made by an earlier one, and the
 * destructor takes them down in a fixed order of its own. A held key can also borrow a tool for a
 * while, through pushTool and keyReleaseEvent.
 */
#include "app/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QDBusConnection>
#include <QFile>
#include <QGraphicsItem>
#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include <cstring>
#include <iostream>

#include "app/engine/PixelNodeEngine.h"
#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/PixelGraphicsView.h"
#include "app/project/FileManager.h"
#include "app/shell/dialogs/AboutDialog.h"
#include "app/shell/dialogs/AboutPluginsDialog.h"
#include "app/shell/BaseMode.h"
#include "app/common/HumanReadableByteDisplayString.h"
#include "app/shell/ModeController.h"
#include "app/shell/dialogs/OpenUrlInBrowser.h"
#include "app/widgets/ProgressBar.h"
#include "app/shell/Startup.h"
#include "app/widgets/ZoomComboBox.h"
#include "core/image/Platform.h"
#include "core/image/RunTimeStatistics.h"
#include "core/nodes/Node.h"
#include "core/nodes/PreviewNode.h"

namespace {

// The node categories, in menu and tool-bar order.
const char* const NodeCategories[] = {"Input", "Geometry", "Color", "Filter", "Mask", "Composite", "Utility"};

// The file name is the category in lower case, so "Input" needs an input.png in the icons
// directory. A new entry in NodeCategories needs its picture there too.
QIcon categoryIcon(const QString& category)
{
    return QIcon(Vellora::Platform::IconsDirectory() + category.toLower() + ".png");
}

// A null `themeIcon` leaves the action without an icon, and a name the desktop theme lacks gives
// an empty one. An empty key sequence means no shortcut.
QAction* addMenuAction(QMenu* menu, const QString& text, const QKeySequence& shortcut, const char* themeIcon)
{
    QAction* action = menu->addAction(text);
    action->setShortcut(shortcut);
    if (themeIcon)
        action->setIcon(QIcon::fromTheme(themeIcon, QIcon()));
    return action;
}

} // namespace

// Returns false and leaves `text` alone when the file cannot be opened. An empty file counts as
// read and gives an empty text.
bool ReadGlobalStyleSheet(QString& text)
{
    QFile file(Vellora::Platform::StylesDirectory() + "global.css");
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // The text stops at the first zero byte, if there is one. strnlen is bounded by the array's
    // size, so it never runs past the data.
    text = QString::fromUtf8(bytes.constData(), int(::strnlen(bytes.constData(), size_t(bytes.size()))));
    return true;
}

MainWindow::MainWindow(XmlGraphState* serialiser, const Plugins& plugins, QWidget* parent)
    : QMainWindow(parent), pluginList(plugins.plugins), modeList(plugins.modes),
      fileManager(std::make_unique<FileManager>(serialiser))
{
    setWindowTitle("Vellora");
    setMinimumSize(640, 320);
    showMaximized();
    reloadSettings();

    // The menus come first because the tool bar and the Node menu are both filled from
    // `categoryMenus`; each category has one QMenu, shown in both places.
    for (const char* category : NodeCategories)
        categoryMenus.push_back(createNodeCategoryMenu(category));

    createNodesToolBar();
    // This has to run before the status bar and the menu bar, which connect to `view` and
    // `director`. The status bar in turn comes before the menu bar, whose canvas zoom actions
    // connect to `zoomComboBox`.
    createCentralObjects();
    createStatusBar();
    createMenuBar();
    setCentralWidget(view);

    // Created without a parent, so the window deletes it by hand, after the controller that was
    // given it.
    baseMode = new BaseMode;
    modeController = new ModeController(baseMode, this, view, scene);
    for (const Vellora::PluginModes::ModeInfo& mode : modeList)
        modeController->addMode(mode.name, mode.mode);

    // From here on, requests raised by the modes reach the window and the director through the
    // controller. The last two connections of the block go the other way and tell the controller
    // about node edits and the canvas transform.
    connect(modeController, &ModeController::requestLockSelectedCanvasMode, this, &MainWindow::lockSelectedCanvasMode);
    connect(modeController, &ModeController::requestUnlockSelectedCanvasMode, this,
            &MainWindow::unlockSelectedCanvasMode);
    connect(modeController, &ModeController::requestSetGraphOpacity, director, &PixelGraphDirector::setOpacity);
    connect(modeController, &ModeController::requestPixelControllerSchedulerPriority, director,
            &PixelGraphDirector::setSchedulerPriority);
    connect(modeController, &ModeController::requestSetSelectedNodeInputValue, this,
            &MainWindow::setSelectedNodeInputValue);
    connect(modeController, &ModeController::requestSetSelectedNodeInputValueNoUpdate, this,
            &MainWindow::setSelectedNodeInputValueNoUpdate);
    // The signal has two overloads, and qOverload picks between them: the one without an id is for
    // the selected node, the one starting with a 64-bit id names its node.
    connect(modeController, qOverload<size_t, Vellora::Rect>(&ModeController::requestRunNodeUpdate), this,
            &MainWindow::updateSelectedNodeInputValue);
    connect(modeController, qOverload<std::uint64_t, size_t, Vellora::Rect>(&ModeController::requestRunNodeUpdate),
            this, &MainWindow::updateNodeInputValue);
    connect(modeController, &ModeController::requestPushUndoCommand, this, &MainWindow::pushUndoCommand);
    connect(director, &PixelGraphDirector::selectedNodeEdited, modeController,
            qOverload<Vellora::Node*>(&ModeController::updateModeNodeInfo));
    connect(director, &PixelGraphDirector::firstRenderTransformChanged, modeController,
            &ModeController::updateModeCanvasTransform);

    // Every 15000 ms, that is 15 seconds. Render progress also refreshes the label; the timer
    // covers changes in memory while nothing renders.
    auto* memoryTimer = new QTimer(this);
    connect(memoryTimer, &QTimer::timeout, this, &MainWindow::updateMemoryUsageLabel);
    memoryTimer->start(15000);

    auto* panAction = new QAction("Pan (Toggle)", this);
    // Has to be the key that pushPanTool passes on, because the release of that key is what ends
    // the borrowed tool.
    panAction->setShortcut(Qt::Key_Space);
    panAction->setShortcutContext(Qt::ApplicationShortcut);
    connect(panAction, &QAction::triggered, this, &MainWindow::pushPanTool);
    // The action sits in no menu, and a shortcut works only once its action has been added to a
    // widget.
    addAction(panAction);

    // Without a reachable system bus the connection is simply not made.
    QDBusConnection::systemBus().connect("org.freedesktop.login1", "/org/freedesktop/login1",
                                         "org.freedesktop.login1.Manager", "PrepareForSleep", this,
                                         SLOT(computerGoingToSleepOrWokeUp(bool)));
}

MainWindow::~MainWindow()
{
    // Renders still running report to the window, the view and the mode
    // controller: cut the director off before anything it talks to goes.
    QObject::disconnect(director, nullptr, nullptr, nullptr);
    // The undo stack is a member and outlives this body. Without the cut, a change of its clean
    // state during the teardown would still call updateTitle on a half-dismantled window.
    QObject::disconnect(&undoStack, nullptr, this, nullptr);
    // The controller was built on the base mode, the view and the scene, so it goes before all
    // three.
    delete modeController;
    modeController = nullptr;
    // From here the central objects go in the reverse of the order in which createCentralObjects
    // made them: view, director, graph, scene.
    delete view;
    view = nullptr;
    delete director;
    director = nullptr;
    // The graph empties the scene in time linear in its nodes; the scene's
    // own destructor would take as long as its square.
    graph->clear();
    delete graph;
    delete scene;
    delete baseMode;
    // Objects handed to deleteLater during the teardown are deleted now, for every receiver,
    // instead of waiting for an event loop that may not run again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// One connection on the menu serves all its entries. The slot gets the triggered action, whose
// data holds the node's id; the visible name is only a label.
QMenu* MainWindow::createNodeCategoryMenu(const QString& category)
{
    auto* menu = new QMenu(category, this);
    for (const PixelNodeEngine::NodeInfo& node : PixelNodeEngine::Get()->NodesByCategory(category)) {
        QAction* action = menu->addAction(node.name);
        action->setData(node.id);
    }
    connect(menu, &QMenu::triggered, this, &MainWindow::nodeMenuTriggered);
    return menu;
}

void MainWindow::createNodesToolBar()
{
    nodesToolBar = new QToolBar("Nodes Toolbar", this);
    nodesToolBar->setStyleSheet("QToolBar { border: 0; }");
    for (QMenu* menu : categoryMenus) {
        const QString category = menu->title();
        auto* button = new QToolButton(nodesToolBar);
        button->setIcon(categoryIcon(category));
        button->setText(category);
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setToolTip("Add " + category + " Node");
        button->setMenu(menu);
        // The button has no action of its own, so a press opens the menu at once.
        button->setPopupMode(QToolButton::InstantPopup);
        // The button takes the focus when clicked but is not a stop for the Tab key.
        button->setFocusPolicy(Qt::ClickFocus);
        nodesToolBar->addWidget(button);
    }
    nodesToolBar->setMovable(false);
    nodesToolBar->setFloatable(false);
    addToolBar(Qt::TopToolBarArea, nodesToolBar);
}

void MainWindow::createCentralObjects()
{
    // A second call does nothing, so the objects and their connections are never made twice.
    if (view)
        return;
    scene = new PixelGraphicsScene;
    // Graph and director need the scene in their constructors, and the scene needs them as well.
    // The setters below close that circle, and the view is made last, when all three are ready.
    graph = new NodeNetwork::Graph(scene);
    director = new PixelGraphDirector(scene, graph);
    scene->setGraph(graph);
    scene->setGraphDirector(director);
    view = new PixelGraphicsView(scene, director, graph);

    connect(director, &PixelGraphDirector::renderProgressChanged, this, &MainWindow::renderProgressUpdated);
    // Two slots listen to the same signal. Qt calls them in the order they were connected, so
    // nodeSelectionChanged has finished before changeModes starts.
    connect(director, &PixelGraphDirector::selectedFirstNodeChanged, this, &MainWindow::nodeSelectionChanged);
    connect(director, &PixelGraphDirector::selectedFirstNodeChanged, this, &MainWindow::changeModes);
    connect(director, &PixelGraphDirector::selectedFirstNodeInputImagesChanged, this,
            &MainWindow::updateModeNodeInputImages);
    // Begin, push and end are separate signals but direct calls within the GUI thread, so a
    // command emitted between the two macro signals arrives between them. The view opens and
    // closes macros through the same slots.
    connect(director, &PixelGraphDirector::beginUndoMacro, this, &MainWindow::beginUndoMacro);
    connect(director, &PixelGraphDirector::newUndoCommand, this, &MainWindow::pushUndoCommand);
    connect(director, &PixelGraphDirector::endUndoMacro, this, &MainWindow::endUndoMacro);
    // Queued: the request comes from inside the anchor's menu, a scene event
    // of an item the command's render and rebuild must not run under.
    connect(director, &PixelGraphDirector::renderToPaintCanvasNodeRequested, this,
            &MainWindow::renderToPaintCanvasNode, Qt::QueuedConnection);
    // The clean state decides whether the title shows the modified mark.
    connect(&undoStack, &MemoryAwareUndoStack::cleanChanged, this, &MainWindow::updateTitle);
    connect(scene, &PixelGraphicsScene::shouldDeselectNodes, director, &PixelGraphDirector::deselectNodes);
    connect(scene, &PixelGraphicsScene::shouldUpdateMovingNode, director, &PixelGraphDirector::updateMovingNode);
    connect(scene, &PixelGraphicsScene::shouldDeleteSelectedNodes, director, &PixelGraphDirector::deleteSelectedNodes);
    // Canvas conversion counts as work in progress too, so its end has to trigger a fresh look at
    // the progress bar.
    connect(view, &PixelGraphicsView::canvasConverted, this, &MainWindow::updateProgressIndicatorsVisibilies);
    connect(view, &PixelGraphicsView::beginUndoMacro, this, &MainWindow::beginUndoMacro);
    connect(view, &PixelGraphicsView::endUndoMacro, this, &MainWindow::endUndoMacro);
}

void MainWindow::createStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setSizeGripEnabled(false);

    zoomComboBox = new ZoomComboBox(bar);
    zoomComboBox->setToolTip("Canvas Zoom");
    // A styled delegate paints the rows of the popup list with the current style.
    zoomComboBox->setItemDelegate(new QStyledItemDelegate(zoomComboBox));
    bar->addPermanentWidget(zoomComboBox);

    canvasViewComboBox = new QComboBox(bar);
    canvasViewComboBox->setToolTip("Canvas View");
    canvasViewComboBox->setItemDelegate(new QStyledItemDelegate(canvasViewComboBox));
    // Filling an empty combo box selects its first entry and signals a change. The connection is
    // made further down, so this first "Primary" is not passed to canvasModeChanged.
    canvasViewComboBox->addItems({"Primary", "Secondary", "Selected", "Hide Canvas"});
    bar->addPermanentWidget(canvasViewComboBox);

    memoryLabel = new QLabel(bar);
    memoryLabel->setToolTip("Estimated Memory Usage");
    bar->addPermanentWidget(memoryLabel);

    progressBar = new ProgressBar(bar);
    progressBar->setRange(0, 100);
    progressBar->setMaximumHeight(memoryLabel->sizeHint().height());
    // A value of 100 stands for idle: updateProgressIndicatorsVisibilies hides the bar at that
    // value unless a canvas conversion is running.
    progressBar->setValue(100);
    bar->addWidget(progressBar, 1);

    // Canvas zoom runs in a loop: the view sends its wish for a step or a level to the combo box,
    // and the box's zoomLevelChanged then sets the zoom on the view.
    connect(zoomComboBox, &ZoomComboBox::zoomLevelChanged, view, &PixelGraphicsView::setZoom);
    connect(view, &PixelGraphicsView::zoomFitScaleChanged, zoomComboBox, &ZoomComboBox::setFitZoomLevel);
    connect(view, &PixelGraphicsView::zoomNeedsStep, zoomComboBox, &ZoomComboBox::stepZoomLevel);
    connect(view, &PixelGraphicsView::zoomNeedsChange, zoomComboBox, &ZoomComboBox::setZoomLevel);
    // The slot receives the entry's text, not its index, so rewording an entry above changes what
    // canvasModeChanged is given.
    connect(canvasViewComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { canvasModeChanged(canvasViewComboBox->itemText(index)); });
}

void MainWindow::createMenuBar()
{
    auto* bar = new QMenuBar(this);

    QMenu* file = bar->addMenu("&File");
    connect(addMenuAction(file, "&New", QKeySequence("Ctrl+N"), "document-new"), &QAction::triggered, this,
            &MainWindow::newFile);
    connect(addMenuAction(file, "&Open", QKeySequence("Ctrl+O"), "document-open"), &QAction::triggered, this,
            &MainWindow::open);
    connect(addMenuAction(file, "&Save", QKeySequence("Ctrl+S"), "document-save"), &QAction::triggered, this,
            &MainWindow::save);
    connect(addMenuAction(file, "Save As...", QKeySequence("Shift+Ctrl+S"), "document-save-as"), &QAction::triggered,
            this, &MainWindow::saveAs);
    file->addSeparator();
    exportImageAction = addMenuAction(file, "Export Image...", QKeySequence("Ctrl+E"), nullptr);
    connect(exportImageAction, &QAction::triggered, this, &MainWindow::exportImage);
    connect(addMenuAction(file, "&Export Image As...", QKeySequence("Shift+Ctrl+E"), "application-export"),
            &QAction::triggered, this, &MainWindow::exportImageAs);
    connect(addMenuAction(file, "Batch Process Images...", QKeySequence("Ctrl+Shift+B"), nullptr),
            &QAction::triggered, this, &MainWindow::batchProcessImages);
    connect(addMenuAction(file, "Export Graph Image...", QKeySequence(), nullptr), &QAction::triggered, this,
            &MainWindow::exportGraphImage);
    file->addSeparator();
    connect(addMenuAction(file, "Preferences...", QKeySequence::Preferences, "application-preferences"),
            &QAction::triggered, this, &MainWindow::preferences);
    file->addSeparator();
    connect(addMenuAction(file, "Print...", QKeySequence::Print, "document-print"), &QAction::triggered, this,
            &MainWindow::print);
    file->addSeparator();
    connect(addMenuAction(file, "&Quit", QKeySequence("Ctrl+Q"), "application-exit"), &QAction::triggered, this,
            &QWidget::close);

    QMenu* edit = bar->addMenu("&Edit");
    // Undo and redo start disabled because the stack is empty and only signals changes. The
    // connections near the end of this method switch them on and off later.
    undoAction = addMenuAction(edit, "&Undo", QKeySequence::Undo, "edit-undo");
    undoAction->setEnabled(false);
    redoAction = addMenuAction(edit, "&Redo", QKeySequence("Ctrl+Shift+Z"), "edit-redo");
    redoAction->setEnabled(false);
    edit->addSeparator();
    cutAction = addMenuAction(edit, "Cu&t", QKeySequence("Ctrl+X"), "edit-cut");
    connect(cutAction, &QAction::triggered, this, &MainWindow::cutSelectedNodes);
    copyAction = addMenuAction(edit, "&Copy", QKeySequence("Ctrl+C"), "edit-copy");
    connect(copyAction, &QAction::triggered, this, &MainWindow::copySelectedNodes);
    pasteAction = addMenuAction(edit, "&Paste", QKeySequence("Ctrl+V"), "edit-paste");
    pasteAction->setEnabled(false);
    connect(pasteAction, &QAction::triggered, this, &MainWindow::pasteNodes);
    edit->addSeparator();
    connect(addMenuAction(edit, "Select All", QKeySequence("Ctrl+A"), nullptr), &QAction::triggered, this,
            &MainWindow::selectAllNodes);
    selectNoneAction = addMenuAction(edit, "Select None", QKeySequence("Ctrl+Shift+A"), nullptr);
    connect(selectNoneAction, &QAction::triggered, this, &MainWindow::deselectNodes);
    edit->addSeparator();
    connectAction = addMenuAction(edit, "&Connect Selected Nodes", QKeySequence("Alt+C"), nullptr);
    // The connect and group actions go straight to the director, while cut, copy and paste pass
    // through window slots.
    connect(connectAction, &QAction::triggered, director, &PixelGraphDirector::connectSelectedNodes);
    disconnectAction = addMenuAction(edit, "&Disconnect Selected Nodes", QKeySequence("Alt+D"), nullptr);
    connect(disconnectAction, &QAction::triggered, director, &PixelGraphDirector::disconnectSelectedNodes);
    groupAction = addMenuAction(edit, "&Group Selected Nodes", QKeySequence("Alt+G"), nullptr);
    connect(groupAction, &QAction::triggered, director, &PixelGraphDirector::groupSelectedNodes);
    ungroupAction = addMenuAction(edit, "&Ungroup Selected Nodes", QKeySequence("Shift+Alt+G"), nullptr);
    connect(ungroupAction, &QAction::triggered, director, &PixelGraphDirector::ungroupSelectedNodes);
    togglePrimaryAction = addMenuAction(edit, "Toggle Node as Primary Preview", QKeySequence("Alt+1"), nullptr);
    connect(togglePrimaryAction, &QAction::triggered, this, &MainWindow::toggleNodeEmblemPrimary);
    toggleSecondaryAction = addMenuAction(edit, "Toggle Node as Secondary Preview", QKeySequence("Alt+2"), nullptr);
    connect(toggleSecondaryAction, &QAction::triggered, this, &MainWindow::toggleNodeEmblemSecondary);
    // Nothing has been selected yet, so no signal would bring the window to its state for an empty
    // selection; the slot is run once by hand. It stands after the edit actions are made, so that
    // they exist by then.
    nodeSelectionChanged(0, Vellora::TransformSeries());

    QMenu* viewMenu = bar->addMenu("&View");
    // Plain +, -, 1 and 0 act on the canvas; the same keys with Ctrl act on the node view.
    connect(addMenuAction(viewMenu, "Zoom In Canvas", QKeySequence(Qt::Key_Plus), "zoom-in"), &QAction::triggered,
            this, &MainWindow::zoomInCanvas);
    connect(addMenuAction(viewMenu, "Zoom Out Canvas", QKeySequence(Qt::Key_Minus), "zoom-out"),
            &QAction::triggered, this, &MainWindow::zoomOutCanvas);
    connect(addMenuAction(viewMenu, "100% Canvas", QKeySequence("1"), "zoom-original"), &QAction::triggered,
            zoomComboBox, &ZoomComboBox::setZoomLevelTo100);
    connect(addMenuAction(viewMenu, "Fit Canvas", QKeySequence("0"), nullptr), &QAction::triggered, zoomComboBox,
            &ZoomComboBox::setZoomLevelToFit);
    viewMenu->addSeparator();
    connect(addMenuAction(viewMenu, "Zoom In Nodes", QKeySequence(Qt::CTRL | Qt::Key_Plus), "zoom-in"),
            &QAction::triggered, view, &PixelGraphicsView::zoomIn);
    connect(addMenuAction(viewMenu, "Zoom Out Nodes", QKeySequence("Ctrl+-"), "zoom-out"), &QAction::triggered, view,
            &PixelGraphicsView::zoomOut);
    connect(addMenuAction(viewMenu, "Reset Zoom Nodes", QKeySequence("Ctrl+1"), "zoom-original"), &QAction::triggered,
            view, &PixelGraphicsView::resetZoom);
    connect(addMenuAction(viewMenu, "Fit All Nodes", QKeySequence("Ctrl+0"), nullptr), &QAction::triggered, view,
            &PixelGraphicsView::fitAllNodes);
    connect(addMenuAction(viewMenu, "Fit Selected Node", QKeySequence("Ctrl+2"), nullptr), &QAction::triggered, view,
            &PixelGraphicsView::fitSelectedNode);
    viewMenu->addSeparator();
    QAction* fullScreen = addMenuAction(viewMenu, "Full Screen", QKeySequence("F11"), "view-fullscreen");
    fullScreen->setCheckable(true);
    // The slot takes no argument and flips the window state, so it is the change of the check mark
    // that counts, not its new value.
    connect(fullScreen, &QAction::toggled, this, &MainWindow::toggleFullscreen);

    QMenu* nodeMenu = bar->addMenu("&Node");
    for (QMenu* menu : categoryMenus) {
        menu->setIcon(categoryIcon(menu->title()));
        // The same menu objects as on the tool bar. addMenu takes no ownership; the window is
        // their parent and deletes them.
        nodeMenu->addMenu(menu);
    }

    QMenu* help = bar->addMenu("&Help");
    // Each page is a label with a pointer to a slot without arguments, so a new page needs a slot
    // of that form and one row here.
    const std::pair<const char*, void (MainWindow::*)()> pages[] = {
        {"Table of Contents", &MainWindow::documentationContents},
        {"Introduction", &MainWindow::documentationIntroduction},
        {"Getting Started", &MainWindow::documentationGettingStarted},
        {"User Interface", &MainWindow::documentationUserInterface},
        {"Essentials", &MainWindow::documentationEssentials},
        {"Localized Editing", &MainWindow::documentationLocalizedEditing},
        {"Retouching", &MainWindow::documentationRetouching},
        {"Raw Images", &MainWindow::documentationRawImages},
        {"Output", &MainWindow::documentationOutput},
        {"Nodes", &MainWindow::documentationNodes},
    };
    for (const auto& [text, slot] : pages)
        connect(help->addAction(text), &QAction::triggered, this, slot);
    help->addSeparator();
    connect(addMenuAction(help, "About Vellora...", QKeySequence(), "help-about"), &QAction::triggered, this,
            &MainWindow::about);
    connect(addMenuAction(help, "About Plugins...", QKeySequence(), nullptr), &QAction::triggered, this,
            &MainWindow::aboutPlugins);

    connect(&undoStack, &MemoryAwareUndoStack::canUndoChanged, undoAction, &QAction::setEnabled);
    connect(&undoStack, &MemoryAwareUndoStack::canRedoChanged, redoAction, &QAction::setEnabled);
    connect(undoAction, &QAction::triggered, this, &MainWindow::queueUndo);
    connect(redoAction, &QAction::triggered, this, &MainWindow::queueRedo);

    setMenuBar(bar);
}

void MainWindow::selectAllNodes()
{
    graph->selectNodes(graph->nodes(), true);
}

void MainWindow::deselectNodes()
{
    graph->deselectNodes(true);
}

void MainWindow::zoomInCanvas()
{
    // Menu zoom goes through the combo box too, which keeps the level it shows in step with the
    // view.
    zoomComboBox->stepZoomLevel(1);
}

void MainWindow::zoomOutCanvas()
{
    zoomComboBox->stepZoomLevel(-1);
}

// With a file "a.xml" and unsaved edits, the title reads "a.xml [modified] - " and then the
// application name. Undoing back to the saved point makes the stack clean again, and cleanChanged
// then removes the mark. Without a file the title is the bare name, whatever the stack says.
void MainWindow::updateTitle()
{
    if (currentFile.isEmpty()) {
        setWindowTitle("Vellora");
        return;
    }
    QString title = QFileInfo(currentFile).fileName();
    if (!undoStack.isClean())
        title += " [modified]";
    setWindowTitle(title + " - " + QCoreApplication::applicationName());
}

void MainWindow::toggleFullscreen()
{
    // The exclusive-or flips the full-screen bit alone, so a maximised window keeps that state: 2
    // becomes 6, and the next toggle brings back 2.
    setWindowState(windowState() ^ Qt::WindowFullScreen);
}

void MainWindow::reloadStyleSheet()
{
    QString text;
    // If the file cannot be read, the window keeps the style sheet it has.
    if (ReadGlobalStyleSheet(text))
        setStyleSheet(text);
}

void MainWindow::printFocusInfo()
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
        std::cout << "No widgets have focus" << std::endl;
        return;
    }
    // Only the view needs a closer look: when it has the focus, the keys may really go to an item
    // inside its scene, which the rest of the method tracks down.
    if (focus != view) {
        std::cout << focus->metaObject()->className() << " has focus" << std::endl;
        return;
    }
    const QGraphicsScene* viewScene = static_cast<QGraphicsView*>(view)->scene();
    if (!viewScene) {
        std::cout << "PixelGraphicsView has focus" << std::endl;
        return;
    }
    QGraphicsItem* item = viewScene->focusItem();
    if (!item) {
        std::cout << "PixelGraphicsView has focus (with scene) but no item has focus." << std::endl;
    } else if (item->type() == QGraphicsProxyWidget::Type) {
        // The type test above is what permits this static_cast. A proxy may hold no widget, hence
        // the null check that follows.
        QWidget* embedded = static_cast<QGraphicsProxyWidget*>(item)->widget();
        if (!embedded)
            std::cout << "Some proxy widget without an actual widget has focus" << std::endl;
        else
            std::cout << embedded->metaObject()->className() << " widget embedded in scene has focus" << std::endl;
    } else {
        std::cout << "Some type of GraphicsItem with type " << item->type() << " has focus" << std::endl;
    }
}

void MainWindow::openDocumentation(const QString& path)
{
    // The path is joined directly to the domain, so it has to begin with a slash.
    OpenUrlInBrowser(QUrl(QString("https://") + VelloraWebDomain + path));
}

// One slot per page, without arguments, to fit the table of pages in createMenuBar.
void MainWindow::documentationContents() { openDocumentation("/learn/"); }
void MainWindow::documentationIntroduction() { openDocumentation("/learn/introduction/"); }
void MainWindow::documentationGettingStarted() { openDocumentation("/learn/getting-started/"); }
void MainWindow::documentationUserInterface() { openDocumentation("/learn/user-interface/"); }
void MainWindow::documentationEssentials() { openDocumentation("/learn/essentials/"); }
void MainWindow::documentationLocalizedEditing() { openDocumentation("/learn/localized-editing/"); }
void MainWindow::documentationRetouching() { openDocumentation("/learn/retouching/"); }
void MainWindow::documentationRawImages() { openDocumentation("/learn/raw-images/"); }
void MainWindow::documentationOutput() { openDocumentation("/learn/output/"); }
void MainWindow::documentationNodes() { openDocumentation("/learn/nodes/"); }

void MainWindow::about()
{
    // Modeless; it deletes itself once closed.
    (new AboutDialog(this))->show();
}

void MainWindow::aboutPlugins()
{
    Plugins plugins;
    // Only the plug-in list is filled in; the modes stay empty. Both locals live until exec
    // returns, which is when the dialog has closed.
    plugins.plugins = pluginList;
    AboutPluginsDialog dialog(plugins, this);
    dialog.exec();
}

QMenu* MainWindow::createPopupMenu()
{
    // The base class offers a menu for showing and hiding tool bars and docks, and returns null
    // when there are none.
    QMenu* menu = QMainWindow::createPopupMenu();
    if (!menu)
        return nullptr;
    // actions() returns a copy of the list, so removing entries from the menu does not disturb the
    // loop.
    for (QAction* action : menu->actions()) {
        if (!action->isEnabled())
            menu->removeAction(action);
    }
    return menu;
}

void MainWindow::pushPanTool()
{
    pushTool("Base-Pan", Qt::Key_Space);
}

// Borrows a tool for as long as a key is held. The keyboard grab doubles as the mark that a tool
// is borrowed, and keyReleaseEvent gives back tool, grab and focus.
void MainWindow::pushTool(const QString& toolId, int key)
{
    // A tool is already borrowed. A second push would overwrite the saved key and focus widget,
    // and the first could not be undone correctly.
    if (QWidget::keyboardGrabber() == this)
        return;
    // No tool change in the middle of an action; the test for undo is reused here. The base mode,
    // for one, answers no during a pan or zoom drag.
    if (!modeController->canUndoOrRedo() || !director->canUndoOrRedo() || !view->canUndoOrRedo())
        return;
    // Saved before the push, since changing the tool may move the focus.
    pushedToolFocusWidget = QApplication::focusWidget();
    if (modeController->pushTool(toolId)) {
        pushedToolKey = key;
        // With the grab, the key's release reaches this window wherever the focus is. It is taken
        // only after a successful push, because otherwise there is no tool to give back.
        grabKeyboard();
    } else {
        pushedToolFocusWidget = nullptr;
    }
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    // A held key can send repeated releases marked as auto-repeat; taking one as real would end
    // the tool too early. Releases of other keys go on to the base class.
    if (QWidget::keyboardGrabber() == this && !event->isAutoRepeat() && event->key() == pushedToolKey) {
        event->accept();
        modeController->popTool();
        releaseKeyboard();
        // Null when no widget had the focus at the time of the push.
        if (pushedToolFocusWidget)
            pushedToolFocusWidget->setFocus(Qt::OtherFocusReason);
        pushedToolFocusWidget = nullptr;
        return;
    }
    QMainWindow::keyReleaseEvent(event);
}

void MainWindow::updateMemoryUsageLabel()
{
    // This is the image memory tracked by RunTimeStatistics, not the size of the whole process.
    memoryLabel->setText(HumanReadableByteDisplayString(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory)));
}

void MainWindow::renderProgressUpdated(int value)
{
    // The value has to be set first, because the next call reads it back from the bar.
    progressBar->setValue(value);
    updateProgressIndicatorsVisibilies();
    updateMemoryUsageLabel();
}

void MainWindow::updateProgressIndicatorsVisibilies()
{
    // Both conditions are needed to count as finished. At 100 with a conversion still running, the
    // bar stays up and the canvas stays marked as loading; the view's canvasConverted signal calls
    // this method again, and with the conversion over the bar is hidden.
    if (progressBar->value() == 100 && !view->convertingCanvas()) {
        progressBar->hide();
        view->setCanvasLoading(false);
    } else {
        progressBar->show();
        view->setCanvasLoading(true);
    }
}
