/*
 * Switches the whole graph between two snapshots and looks after the store images that just one of
 * them names. The undone flag picks the inactive side both for the memory report and for the
 * clean-up in the destructor, so the images counted are the ones that go when the step is deleted.
 */
#include "app/undo/GraphStateUndoCommand.h"

#include <utility>

#include "app/director/PixelGraphDirector.h"
#include "app/undo/UndoResources.h"
#include "core/image/store/ResourceEngine.h"

namespace {

std::vector<Vellora::ResourceId> onlyIn(const NodeNetwork::State& side, const NodeNetwork::State& other)
{
    // With old images 1, 2 and new images 2, 3, the old side alone has 1 and the new side alone
    // has 3; the shared 2 is in neither list and is not removed.
    return ResourceIdsNotIn(ResourceIdsOf(side), ResourceIdsOf(other));
}

void removeResources(const std::vector<Vellora::ResourceId>& ids)
{
    for (const Vellora::ResourceId id : ids)
        ResourceEngine::Get()->RemoveResource(id);
}

} // namespace

GraphStateUndoCommand::GraphStateUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph,
                                             NodeNetwork::State oldState, NodeNetwork::State newState)
    : Vellora::MemoryAwareUndoCommand(QString())
    , m_director(director)
    , m_graph(graph)
    , m_oldState(std::move(oldState))
    , m_newState(std::move(newState))
{
    setText(QStringLiteral("GraphState"));
}

GraphStateUndoCommand::~GraphStateUndoCommand()
{
    // The side that can no longer come back.
    if (!m_holdsResources)
        return;
    if (isUndone())
        freeNewResources();
    else
        freeOldResources();
}

std::uint64_t GraphStateUndoCommand::memoryCount() const
{
    // The answer changes sides with an undo or redo, so a stored report is out of date after
    // either.
    const std::uint64_t hidden = isUndone() ? estimateNewResourcesMemory() : estimateOldResourcesMemory();
    return m_oldState.memoryCount() + m_newState.memoryCount() + hidden;
}

std::uint64_t GraphStateUndoCommand::estimateOldResourcesMemory() const
{
    return ResourceEngine::Get()->SumMemorySizes(onlyIn(m_oldState, m_newState));
}

std::uint64_t GraphStateUndoCommand::estimateNewResourcesMemory() const
{
    return ResourceEngine::Get()->SumMemorySizes(onlyIn(m_newState, m_oldState));
}

void GraphStateUndoCommand::freeOldResources()
{
    removeResources(onlyIn(m_oldState, m_newState));
}

void GraphStateUndoCommand::freeNewResources()
{
    removeResources(onlyIn(m_newState, m_oldState));
}

void GraphStateUndoCommand::undoCommand()
{
    apply(m_oldState);
}

void GraphStateUndoCommand::redoCommand()
{
    apply(m_newState);
}

void GraphStateUndoCommand::apply(const NodeNetwork::State& state)
{
    // The nodes must be rebuilt before they can be restacked. The two guards are separate, so
    // either object may be gone without stopping the other call.
    if (m_director)
        m_director->load(state, false);
    if (m_graph)
        m_graph->restackNodes(state.getNodeIds());
}
