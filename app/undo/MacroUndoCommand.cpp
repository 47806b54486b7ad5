/*
 * Owns a list of commands and passes undo, redo and the memory question on to them. The list order
 * is the order in which the commands were carried out, and the macro relies on it whenever it
 * walks the list.
 */
#include "app/undo/MacroUndoCommand.h"

MacroUndoCommand::MacroUndoCommand()
    : Vellora::MemoryAwareUndoCommand(QString())
{
}

MacroUndoCommand::~MacroUndoCommand()
{
    // In the order they were pushed, not the vector's reverse member order.
    for (auto& child : m_children)
        child.reset();
}

std::uint64_t MacroUndoCommand::memoryCount() const
{
    std::uint64_t sum = 0;
    for (const auto& child : m_children)
        sum += child->memoryCount();
    return sum;
}

void MacroUndoCommand::addChild(Vellora::MemoryAwareUndoCommand* command)
{
    if (command)
        m_children.emplace_back(command);
}

unsigned long MacroUndoCommand::childCount() const
{
    return m_children.size();
}

Vellora::MemoryAwareUndoCommand* MacroUndoCommand::child(unsigned long i) const
{
    return i < m_children.size() ? m_children[i].get() : nullptr;
}

Vellora::MemoryAwareUndoCommand* MacroUndoCommand::takeChild(unsigned long i)
{
    if (i >= m_children.size())
        return nullptr;
    // Released before the erase, which would otherwise delete the command along with its slot.
    Vellora::MemoryAwareUndoCommand* taken = m_children[i].release();
    m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(i));
    return taken;
}

void MacroUndoCommand::undoCommand()
{
    // With children A, B, C this runs C, B, A, so each child finds the state it left behind.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        (*it)->undo();
}

void MacroUndoCommand::redoCommand()
{
    for (auto& child : m_children)
        child->redo();
}
