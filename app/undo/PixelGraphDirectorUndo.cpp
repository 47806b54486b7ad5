// The undo commands the director's edits leave: each is built from the
// snapshot stored after the previous edit and the current one, and handed to
// the main window by `newUndoCommand`. They live with the commands, above the
// director, so the director itself never names an undo command.
#include "app/director/PixelGraphDirector.h"

#include <QMetaMethod>

#include <utility>

#include "app/undo/GraphNodeEditedUndoCommand.h"
#include "app/undo/GraphNodeExpandedUndoCommand.h"
#include "app/undo/GraphNodeMovedUndoCommand.h"
#include "app/undo/GraphNodeSelectedUndoCommand.h"
#include "app/undo/GraphStateUndoCommand.h"

void PixelGraphDirector::sendUndoCommand(Vellora::MemoryAwareUndoCommand* command)
{
    // Without a receiver nobody would own it.
    if (!isSignalConnected(QMetaMethod::fromSignal(&PixelGraphDirector::newUndoCommand))) {
        if (auto* state = qobject_cast<GraphStateUndoCommand*>(command))
            state->abandon();
        delete command;
        return;
    }
    Q_EMIT newUndoCommand(command);
}

void PixelGraphDirector::emitGraphStateUndoCommand()
{
    if (loading || blockNewUndos)
        return;
    NodeNetwork::State current = save();
    // The stored snapshot goes into the step and the current one takes its place.
    auto* command = new GraphStateUndoCommand(this, graph(), std::move(storedState), current);
    storedState = std::move(current);
    sendUndoCommand(command);
}

void PixelGraphDirector::emitGraphNodeMovedUndoCommand()
{
    if (loading)
        return;
    const NodeNetwork::State current = save();
    auto* command = new GraphNodeMovedUndoCommand(this, graph(), storedState, current);
    if (command->movedNodeCount() == 0) {
        command->abandon();
        delete command;
        return;
    }
    storedState = current;
    sendUndoCommand(command);
}

void PixelGraphDirector::emitGraphNodeSelectedUndoCommand()
{
    if (loading || blockNewUndos)
        return;
    const NodeNetwork::State current = save();
    auto* command = new GraphNodeSelectedUndoCommand(this, graph(), storedState, current);
    if (!command->hasSelectionChanged()) {
        delete command;
        return;
    }
    storedState = current;
    sendUndoCommand(command);
}

void PixelGraphDirector::emitGraphNodeEditedUndoCommand(Vellora::Node* node)
{
    if (loading || blockNewUndos || !node)
        return;
    const NodeNetwork::State current = save();
    auto* command = new GraphNodeEditedUndoCommand(this, graph(), node->id(), storedState, current);
    if (!command->wasEdited()) {
        delete command;
        return;
    }
    storedState = current;
    sendUndoCommand(command);
}

void PixelGraphDirector::emitGraphNodeExpandedUndoCommand(Vellora::Node* node, bool expanded)
{
    if (loading || blockNewUndos || !node)
        return;
    auto* command = new GraphNodeExpandedUndoCommand(this, graph(), node->id(), expanded);
    storedState = save();
    sendUndoCommand(command);
}
