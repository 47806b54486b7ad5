/*
 * Counts undos against redos around the subclass hooks, which gives isUndone its answer.
 */
#include "core/plugin/MemoryAwareUndoCommand.h"

namespace Vellora {

MemoryAwareUndoCommand::MemoryAwareUndoCommand(const QString& text)
    : m_text(text)
{
}

// Pure in the class, yet derived destructors call it, so a body must exist.
MemoryAwareUndoCommand::~MemoryAwareUndoCommand() = default;

void MemoryAwareUndoCommand::undo()
{
    undoCommand();
    // Counted after the hook, so undoCommand still sees the old isUndone.
    ++m_undoneCount;
}

void MemoryAwareUndoCommand::redo()
{
    redoCommand();
    --m_undoneCount;
}

bool MemoryAwareUndoCommand::mergeWith(const MemoryAwareUndoCommand*)
{
    return false;
}

int MemoryAwareUndoCommand::id() const
{
    return -1;
}

void MemoryAwareUndoCommand::setText(const QString& text)
{
    m_text = text;
}

} // namespace Vellora
