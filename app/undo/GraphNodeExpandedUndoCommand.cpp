/*
 * Expands or collapses one group in the live graph, for undo and redo alike, through a single
 * setter that then has the director store its state. The step keeps the node's id and the state
 * after the change, not a snapshot.
 */
#include "app/undo/GraphNodeExpandedUndoCommand.h"

#include "app/graph/GroupNode.h"
#include "app/director/PixelGraphDirector.h"

GraphNodeExpandedUndoCommand::GraphNodeExpandedUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph,
                                                           unsigned long nodeId, bool expanded)
    : Vellora::MemoryAwareUndoCommand(QString())
    , m_director(director)
    , m_graph(graph)
    , m_nodeId(nodeId)
    , m_expanded(expanded)
{
}

GraphNodeExpandedUndoCommand::~GraphNodeExpandedUndoCommand() = default;

std::uint64_t GraphNodeExpandedUndoCommand::memoryCount() const
{
    return 25;
}

void GraphNodeExpandedUndoCommand::setNodeExpanded(bool expanded) const
{
    if (m_graph) {
        Vellora::Node* node = m_graph->findNodeById(m_nodeId);
        // The null test must precede isGroupNode(); a failed cast also ends in null and skips the
        // change.
        if (auto* group = node && node->isGroupNode() ? qobject_cast<NodeNetwork::GroupNode*>(node) : nullptr)
            group->setExpanded(expanded);
    }
    if (m_director)
        m_director->storeState();
}

void GraphNodeExpandedUndoCommand::undoCommand()
{
    // A step that opened the group holds true, so undo passes false.
    setNodeExpanded(!m_expanded);
}

void GraphNodeExpandedUndoCommand::redoCommand()
{
    setNodeExpanded(m_expanded);
}
