#pragma once
// Several undo commands taken back and applied again as one step: the undo
// stack fills one between its beginMacro and endMacro (a paste, a drag that
// edits several nodes). Undo runs the children newest first, redo oldest
// first, each through its own undo() and redo() so that every child's undone
// state follows the macro's. GUI thread only.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/plugin/MemoryAwareUndoCommand.h"

class MacroUndoCommand : public Vellora::MemoryAwareUndoCommand {
    Q_OBJECT

public:
    // No children and an empty text; the stack sets the text.
    MacroUndoCommand();
    // Deletes the children, first to last.
    ~MacroUndoCommand() override;

    // The sum of the children's reports (0 without children).
    std::uint64_t memoryCount() const override;

    // Appends `command`, which the macro owns from now on. Null is ignored.
    void addChild(Vellora::MemoryAwareUndoCommand* command);
    unsigned long childCount() const;
    // Null when `i` is not below childCount().
    Vellora::MemoryAwareUndoCommand* child(unsigned long i) const;
    // Removes the child at `i` (later ones move up) and hands it to the
    // caller; null when `i` is out of range.
    Vellora::MemoryAwareUndoCommand* takeChild(unsigned long i);

protected:
    void undoCommand() override;
    void redoCommand() override;

private:
    std::vector<std::unique_ptr<Vellora::MemoryAwareUndoCommand>> m_children;
};
