/*
 * Puts back a selection and a stacking order from id lists copied out of two snapshots at
 * construction. Undo and redo differ only in the pair of lists they hand to restore(). The flag
 * worked out from those lists decides whether the graph is touched at all and how two steps are
 * compared for merging.
 */
#include "app/undo/GraphNodeSelectedUndoCommand.h"

#include "app/director/PixelGraphDirector.h"

GraphNodeSelectedUndoCommand::GraphNodeSelectedUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph,
                                                           const NodeNetwork::State& oldState,
                                                           const NodeNetwork::State& newState)
    : Vellora::MemoryAwareUndoCommand(QString())
    , m_director(director)
    , m_graph(graph)
    , m_oldSelectedNodeIds(oldState.getSelectedNodeIds())
    , m_oldNodeIds(oldState.getNodeIds())
    , m_newSelectedNodeIds(newState.getSelectedNodeIds())
    , m_newNodeIds(newState.getNodeIds())
{
    setText(QStringLiteral("GraphNodeSelected"));
    // Set in the body because the flag is declared before the lists and would be initialised ahead
    // of them. The comparison minds order: 1, 2 against 2, 1 is a change.
    m_selectionChanged = !(m_oldSelectedNodeIds == m_newSelectedNodeIds && m_oldNodeIds == m_newNodeIds);
}

GraphNodeSelectedUndoCommand::~GraphNodeSelectedUndoCommand() = default;

bool GraphNodeSelectedUndoCommand::doSelectionAndSortedOrderMatch(const GraphNodeSelectedUndoCommand* other) const
{
    if (!other || m_selectionChanged != other->m_selectionChanged)
        return false;
    // Two steps without a change match whatever ids they hold, as neither touches the graph.
    if (!m_selectionChanged)
        return true;
    return m_oldSelectedNodeIds == other->m_oldSelectedNodeIds && m_oldNodeIds == other->m_oldNodeIds
        && m_newSelectedNodeIds == other->m_newSelectedNodeIds && m_newNodeIds == other->m_newNodeIds;
}

bool GraphNodeSelectedUndoCommand::mergeWith(const Vellora::MemoryAwareUndoCommand* other)
{
    // The same step again: nothing to absorb.
    if (!other || other->id() != id())
        return false;
    return doSelectionAndSortedOrderMatch(qobject_cast<const GraphNodeSelectedUndoCommand*>(other));
}

int GraphNodeSelectedUndoCommand::id() const
{
    return Id;
}

std::uint64_t GraphNodeSelectedUndoCommand::memoryCount() const
{
    const std::uint64_t ids = m_oldSelectedNodeIds.size() + m_oldNodeIds.size() + m_newSelectedNodeIds.size()
                            + m_newNodeIds.size();
    // One selected node among three on both sides gives 1 + 3 + 1 + 3 = 8 ids and a report of 8 *
    // 8 + 113 = 177.
    return 8 * ids + 113;
}

void GraphNodeSelectedUndoCommand::undoCommand()
{
    restore(m_oldSelectedNodeIds, m_oldNodeIds);
}

void GraphNodeSelectedUndoCommand::redoCommand()
{
    restore(m_newSelectedNodeIds, m_newNodeIds);
}

void GraphNodeSelectedUndoCommand::restore(const std::vector<std::uint64_t>& selected,
                                           const std::vector<std::uint64_t>& stacking)
{
    if (m_selectionChanged && m_graph) {
        // Selecting a node raises it, so the stacking order is put back second and has the last
        // word.
        m_graph->restoreSelectedNodes(m_graph->findNodesById(selected));
        m_graph->restackNodes(stacking);
    }
    // The restored selection becomes the start of the next step.
    if (m_director)
        m_director->storeState();
}
