// The undo commands the director's edits leave: each is built from the
// snapshot stored after the previous edit and the current one, and handed to
// the main window by `newUndoCommand`. They live with the commands, above the
// director, so the director itself never names an undo command.
#include "app/director/PixelGraphDirector.h"

#include <QMetaMethod>

#include <cstdint>
#include <unordered_map>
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

namespace {

// A group's title or a field's name is the group's from the first key typed,
// and its own step comes only when the edit finishes. Whether one differs
// between two snapshots: a step of one kind made meanwhile (by a shortcut
// while the editor keeps the keyboard) could not take it back.
bool groupNamesDiffer(const NodeNetwork::State& before, const NodeNetwork::State& after)
{
    const QString group = QStringLiteral("group");
    std::unordered_map<std::uint64_t, const NodeNetwork::State::Node*> groups;
    for (const NodeNetwork::State::Node& node : before.nodes)
        if (node.type == group)
            groups.emplace(node.id, &node);
    for (const NodeNetwork::State::Node& node : after.nodes) {
        const auto found = node.type == group ? groups.find(node.id) : groups.end();
        if (found != groups.end()
            && (found->second->header != node.header || found->second->inputGroupFields != node.inputGroupFields
                || found->second->outputGroupFields != node.outputGroupFields))
            return true;
    }
    return false;
}

} // namespace

void PixelGraphDirector::emitGraphStateUndoCommand()
{
    if (loading || blockNewUndos)
        return;
    pushGraphStateUndoCommand(save());
}

void PixelGraphDirector::pushGraphStateUndoCommand(NodeNetwork::State current)
{
    // The stored snapshot goes into the step and the current one takes its place.
    auto* command = new GraphStateUndoCommand(this, graph(), std::move(storedState), current);
    storedState = std::move(current);
    sendUndoCommand(command);
}

// A step of one kind (a selection, a move, a value, an expansion) made while
// a name is typed could not take the name back: the whole graph is recorded
// instead. Decided before the narrow command is built, whose destruction
// would release images the whole step still names.
bool PixelGraphDirector::recordedTypedNames(NodeNetwork::State& current)
{
    if (!groupNamesDiffer(storedState, current))
        return false;
    pushGraphStateUndoCommand(std::move(current));
    return true;
}

void PixelGraphDirector::emitGraphNodeMovedUndoCommand()
{
    if (loading)
        return;
    NodeNetwork::State current = save();
    if (!blockNewUndos && recordedTypedNames(current))
        return;
    auto* command = new GraphNodeMovedUndoCommand(this, graph(), storedState, current);
    if (command->movedNodeCount() == 0) {
        command->abandon();
        delete command;
        return;
    }
    storedState = std::move(current);
    sendUndoCommand(command);
}

void PixelGraphDirector::emitGraphNodeSelectedUndoCommand()
{
    if (loading || blockNewUndos)
        return;
    NodeNetwork::State current = save();
    if (recordedTypedNames(current))
        return;
    auto* command = new GraphNodeSelectedUndoCommand(this, graph(), storedState, current);
    if (!command->hasSelectionChanged()) {
        delete command;
        return;
    }
    storedState = std::move(current);
    sendUndoCommand(command);
}

void PixelGraphDirector::emitGraphNodeEditedUndoCommand(Vellora::Node* node)
{
    if (loading || blockNewUndos || !node)
        return;
    NodeNetwork::State current = save();
    if (recordedTypedNames(current))
        return;
    auto* command = new GraphNodeEditedUndoCommand(this, graph(), node->id(), storedState, current);
    if (!command->wasEdited()) {
        delete command;
        return;
    }
    storedState = std::move(current);
    sendUndoCommand(command);
}

void PixelGraphDirector::emitGraphNodeExpandedUndoCommand(Vellora::Node* node, bool expanded)
{
    if (loading || blockNewUndos || !node)
        return;
    NodeNetwork::State current = save();
    if (recordedTypedNames(current))
        return;
    auto* command = new GraphNodeExpandedUndoCommand(this, graph(), node->id(), expanded);
    storedState = std::move(current);
    sendUndoCommand(command);
}

// Names and the fields' order render nothing; the step keeps them. A step
// made while the name was typed may hold it already.
void PixelGraphDirector::editedGroup(Vellora::Node*)
{
    if (loading || blockNewUndos)
        return;
    NodeNetwork::State current = save();
    recordedTypedNames(current);
}
