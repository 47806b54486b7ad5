/*
 * Compares two graph snapshots to find which nodes changed position, and uses that id list to
 * decide whether a later move can join this step. Undo and redo are inherited and load a whole
 * snapshot; the list serves merging and the memory report.
 */
#include "app/undo/GraphNodeMovedUndoCommand.h"

#include <algorithm>

namespace {

std::vector<const NodeNetwork::State::Node*> sortedById(const NodeNetwork::State& state)
{
    // These point into `state`, so they are valid only while its node list stays unchanged.
    std::vector<const NodeNetwork::State::Node*> nodes;
    nodes.reserve(state.nodes.size());
    for (const NodeNetwork::State::Node& node : state.nodes)
        nodes.push_back(&node);
    // Stored orders 3, 1, 2 and 2, 3, 1 both become 1, 2, 3, so entry i is the same node on both
    // sides.
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto* a, const auto* b) { return a->id < b->id; });
    return nodes;
}

} // namespace

GraphNodeMovedUndoCommand::GraphNodeMovedUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph,
                                                     const NodeNetwork::State& oldState,
                                                     const NodeNetwork::State& newState)
    : GraphStateUndoCommand(director, graph, oldState, newState)
{
    setText(QStringLiteral("GraphNodeMoved"));
    // Both sides of a move hold the same nodes, though not always in the same order.
    const auto before = sortedById(m_oldState);
    const auto after = sortedById(m_newState);
    const std::size_t count = std::min(before.size(), after.size());
    for (std::size_t i = 0; i < count; ++i)
        if (before[i]->position != after[i]->position)
            m_movedNodeIds.push_back(before[i]->id);
}

GraphNodeMovedUndoCommand::~GraphNodeMovedUndoCommand() = default;

bool GraphNodeMovedUndoCommand::mergeWith(const Vellora::MemoryAwareUndoCommand* other)
{
    if (!other || other->id() != id())
        return false;
    const auto* move = qobject_cast<const GraphNodeMovedUndoCommand*>(other);
    if (!move || move->m_movedNodeIds != m_movedNodeIds)
        return false;
    // The old snapshot stays: a move from A to B followed by one from B to C leaves one step from
    // A to C.
    m_newState = move->m_newState;
    return true;
}

int GraphNodeMovedUndoCommand::id() const
{
    return Id;
}

std::uint64_t GraphNodeMovedUndoCommand::memoryCount() const
{
    return GraphStateUndoCommand::memoryCount() + 8 * std::uint64_t(m_movedNodeIds.size()) + 328;
}
