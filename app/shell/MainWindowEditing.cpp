// The main window's edit routing: undo commands and macros from the director,
// the view and the canvas modes onto the undo stack; the undo and redo queue;
// the values canvas modes set; the "Canvas View" choice and its lock; the
// selection-dependent Edit entries and preview emblems; node insertion.
#include "app/shell/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPointer>
#include <QSignalBlocker>
#include <QtGlobal>

#include "app/common/StandardOutput.h"
#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/director/PixelGraphicsView.h"
#include "app/shell/ModeController.h"
#include "core/plugin/MemoryAwareUndoCommand.h"
#include "core/nodes/Node.h"
#include "core/nodes/PreviewNode.h"

namespace {

// The "Canvas View" entries that show the canvas, and their preview modes.
PixelGraphDirector::RenderPreviewMode previewModeOfCanvasView(const QString& entry)
{
    if (entry == QLatin1String("Secondary"))
        return PixelGraphDirector::PreviewSecondary;
    if (entry == QLatin1String("Selected"))
        return PixelGraphDirector::PreviewSelected;
    return PixelGraphDirector::PreviewPrimary;
}

const QString HideCanvasEntry = QStringLiteral("Hide Canvas");
const QString SelectedEntry = QStringLiteral("Selected");

} // namespace

// --- Undo commands and macros ---------------------------------------------------

// The director, the view and the modes keep announcing changes while history
// is replayed; what they announce then is not new history.
void MainWindow::pushUndoCommand(Vellora::MemoryAwareUndoCommand* undoCommand)
{
    if (undoingOrRedoing) {
        WriteStandardOutputLine(
            QStringLiteral("DEBUG: pushUndoCommand() discarded because called while undoing or redoing: ")
            + undoCommand->text());
        delete undoCommand;
        return;
    }
    undoStack.push(undoCommand);
}

void MainWindow::beginUndoMacro()
{
    if (undoingOrRedoing) {
        WriteStandardOutputLine(
            QStringLiteral("DEBUG: beginUndoMacro() discarded because called while undoing or redoing"));
        return;
    }
    undoStack.beginMacro(QStringLiteral("Undo Macro"));
}

void MainWindow::endUndoMacro()
{
    if (undoingOrRedoing) {
        WriteStandardOutputLine(
            QStringLiteral("DEBUG: endUndoMacro() discarded because called while undoing or redoing"));
        return;
    }
    undoStack.endMacro();
}

// --- The undo and redo queue ----------------------------------------------------

void MainWindow::queueUndo()
{
    ++pendingUndoRedo;
    processUndoAndRedoQueue();
}

void MainWindow::queueRedo()
{
    --pendingUndoRedo;
    processUndoAndRedoQueue();
}

void MainWindow::processUndoAndRedoQueue()
{
    // A request made while a step runs joins the running queue.
    if (undoingOrRedoing)
        return;
    // Mid-gesture the request is dropped, not kept for later.
    if (!modeController->canUndoOrRedo() || !director->canUndoOrRedo() || !view->canUndoOrRedo()) {
        pendingUndoRedo = 0;
        return;
    }
    undoingOrRedoing = true;
    const QPointer<QWidget> focused = QApplication::focusWidget();
    // The graph has the keyboard when its view has it and no control in it does.
    const bool graphHadKeyboard = focused == view && !scene->focusItem();
    // The count is read again after every step: a step may bring new requests.
    while (pendingUndoRedo != 0) {
        while (pendingUndoRedo > 0) {
            const PixelGraphDirector::HistoryStep step(*director);
            undoStack.undo();
            --pendingUndoRedo;
        }
        while (pendingUndoRedo < 0) {
            const PixelGraphDirector::HistoryStep step(*director);
            undoStack.redo();
            ++pendingUndoRedo;
        }
    }
    // Qt gives the keyboard back to a control shown again that had it when
    // it was hidden (a group's field name, its group expanded by the step):
    // the next Control+Z would then edit that control's text, not take the
    // next step.
    if (graphHadKeyboard && scene->focusItem())
        scene->setFocusItem(nullptr);
    undoingOrRedoing = false;
    pendingUndoRedo = 0;
    // A step that took away the control holding the keyboard leaves Qt to
    // pass it down the focus chain, to a toolbar button the user never
    // chose: the graph view takes it, where the next edit's keys work.
    if (isActiveWindow() && (!focused || QApplication::focusWidget() != focused))
        view->setFocus(Qt::OtherFocusReason);
}

// --- Values set by canvas modes -------------------------------------------------

Vellora::Node* MainWindow::modeRequestNode(std::uint64_t nodeId, size_t fieldIndex) const
{
    Vellora::Node* node = graph->findNodeById(nodeId);
    if (!node)
        return nullptr;
    // The index comes from a plug-in's mode: one naming no input row would
    // render the whole node and record an edit of nothing.
    if (fieldIndex >= node->inputFieldCount()) {
        WriteStandardOutputLine(QStringLiteral("Warning: Ignoring a canvas mode's request for input field %1 of node "
                                               "\"%2\", which has %3 input fields.")
                                    .arg(fieldIndex)
                                    .arg(node->name())
                                    .arg(node->inputFieldCount()));
        return nullptr;
    }
    return node;
}

void MainWindow::setSelectedNodeInputValue(size_t fieldIndex, QVariant value, Vellora::Rect updateRect)
{
    Vellora::Node* node = modeRequestNode(modeNodeId, fieldIndex);
    if (!node)
        return;
    if (updateRect.isInvalid()) {
        // The node announces the change itself: the whole field renders.
        node->setInputValue(fieldIndex, value);
        return;
    }
    const bool blocked = node->blockSignals(true);
    node->setInputValue(fieldIndex, value);
    node->blockSignals(blocked);
    director->nodeEditedEvent(node, node->inputNameOfFieldByIndex(fieldIndex), updateRect);
}

void MainWindow::setSelectedNodeInputValueNoUpdate(size_t fieldIndex, QVariant value)
{
    Vellora::Node* node = modeRequestNode(modeNodeId, fieldIndex);
    if (!node)
        return;
    const bool blocked = node->blockSignals(true);
    node->setInputValue(fieldIndex, value);
    node->blockSignals(blocked);
}

void MainWindow::updateSelectedNodeInputValue(size_t fieldIndex, Vellora::Rect updateRect)
{
    updateNodeInputValue(modeNodeId, fieldIndex, updateRect);
}

void MainWindow::updateNodeInputValue(std::uint64_t nodeId, size_t fieldIndex, Vellora::Rect updateRect)
{
    if (Vellora::Node* node = modeRequestNode(nodeId, fieldIndex))
        director->runNodeUpdateRender(node, node->inputNameOfFieldByIndex(fieldIndex), updateRect);
}

// --- Canvas View ----------------------------------------------------------------

void MainWindow::canvasModeChanged(QString mode)
{
    if (mode == HideCanvasEntry) {
        view->showCanvas(false);
        return;
    }
    view->showCanvas(true);
    director->setRenderPreviewMode(previewModeOfCanvasView(mode), forceInputPreview);
    view->clampCanvasToViewport();
}

void MainWindow::lockSelectedCanvasMode(bool forceInputPreview)
{
    this->forceInputPreview = forceInputPreview;
    savedCanvasView = canvasViewComboBox->currentText();
    canvasViewComboBox->setEnabled(false);
    {
        // Run once below, also when the entry stays: the flag may be new.
        const QSignalBlocker blocker(canvasViewComboBox);
        canvasViewComboBox->setCurrentText(SelectedEntry);
    }
    canvasModeChanged(canvasViewComboBox->currentText());
}

void MainWindow::unlockSelectedCanvasMode()
{
    forceInputPreview = false;
    canvasViewComboBox->setEnabled(true);
    {
        const QSignalBlocker blocker(canvasViewComboBox);
        canvasViewComboBox->setCurrentText(savedCanvasView);
    }
    canvasModeChanged(canvasViewComboBox->currentText());
}

// --- Selection ------------------------------------------------------------------

void MainWindow::nodeSelectionChanged(std::uint64_t nodeId, Vellora::TransformSeries)
{
    for (QAction* action :
         {cutAction, copyAction, selectNoneAction, connectAction, disconnectAction, groupAction, ungroupAction})
        action->setEnabled(nodeId != 0);
    updatePreviewToggles(nodeId);
}

void MainWindow::updatePreviewToggles(std::uint64_t nodeId)
{
    bool primary = nodeId != 0;
    bool secondary = nodeId != 0;
    // The render node may gain an emblem from the menu but never lose one.
    if (nodeId != 0 && nodeId == director->renderNodeId()) {
        if (auto* render = qobject_cast<Vellora::PreviewNode*>(graph->findNodeById(nodeId))) {
            primary = !(render->emblem() & Vellora::PreviewNode::EmblemPrimary);
            secondary = !(render->emblem() & Vellora::PreviewNode::EmblemSecondary);
        }
    }
    togglePrimaryAction->setEnabled(primary);
    toggleSecondaryAction->setEnabled(secondary);
}

void MainWindow::changeModes(std::uint64_t nodeId, Vellora::TransformSeries canvasTransformSeries)
{
    modeNodeId = nodeId;
    Vellora::Node* node = graph->findNodeById(nodeId);
    modeController->setMode(node ? node->name() : QString(), node, canvasTransformSeries, !undoingOrRedoing);
}

void MainWindow::updateModeNodeInputImages(QHash<QString, Vellora::ImagePtr> inputImages)
{
    Vellora::Node* node = graph->firstSelectedNode();
    if (!node)
        return;
    for (auto it = inputImages.cbegin(); it != inputImages.cend(); ++it) {
        const int index = node->inputIndexOfFieldByName(it.key());
        if (index >= 0)
            modeController->updateModeNodeInfo(size_t(index), QVariant::fromValue(it.value()));
    }
}

// --- Preview emblems ------------------------------------------------------------

void MainWindow::toggleNodeEmblemPrimary()
{
    auto* node = qobject_cast<Vellora::PreviewNode*>(graph->firstSelectedNode());
    if (!node)
        return;
    node->toggleEmblemPrimary();
    // The render node's emblem just changed under the selection.
    updatePreviewToggles(modeNodeId);
}

void MainWindow::toggleNodeEmblemSecondary()
{
    auto* node = qobject_cast<Vellora::PreviewNode*>(graph->firstSelectedNode());
    if (!node)
        return;
    node->toggleEmblemSecondary();
    updatePreviewToggles(modeNodeId);
}

// --- Node insertion -------------------------------------------------------------

void MainWindow::nodeMenuTriggered(QAction* action)
{
    director->addNode(action->data().toString(), nullptr);
}

void MainWindow::addRandomNode()
{
    // The node menus hold the seven categories in order, each by display name.
    QStringList ids;
    for (QMenu* menu : categoryMenus) {
        for (QAction* action : menu->actions())
            ids.append(action->data().toString());
    }
    // Never empty: the built-in "group" type is a utility.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    const int index = qrand() % ids.size();
    QT_WARNING_POP
    director->addNode(ids.at(index), nullptr);
}
