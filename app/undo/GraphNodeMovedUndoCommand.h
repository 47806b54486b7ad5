#pragma once
// The undo step of a node drag: a whole-graph step that also knows which
// nodes moved, so that consecutive drags of exactly the same nodes become one
// step from the first position to the last. GUI thread only.
#include <cstdint>
#include <vector>

#include "app/undo/GraphStateUndoCommand.h"

class GraphNodeMovedUndoCommand : public GraphStateUndoCommand {
    Q_OBJECT

public:
    static constexpr int Id = 2;

    GraphNodeMovedUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph,
                              const NodeNetwork::State& oldState, const NodeNetwork::State& newState);
    ~GraphNodeMovedUndoCommand() override;

    // Takes the other's after-snapshot when it moved the same nodes.
    bool mergeWith(const Vellora::MemoryAwareUndoCommand* other) override;
    int id() const override;
    std::uint64_t memoryCount() const override;

    unsigned long movedNodeCount() const { return m_movedNodeIds.size(); }
    // Ascending.
    const std::vector<std::uint64_t>& movedNodeIds() const { return m_movedNodeIds; }

private:
    std::vector<std::uint64_t> m_movedNodeIds;
};
