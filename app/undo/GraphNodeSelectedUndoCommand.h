#pragma once
// The undo step of a selection change: which nodes were selected, in which
// order, and the stacking order of all nodes (selecting a node raises it), on
// both sides. Identical consecutive steps merge. It is also the base of the
// node-edit step, which restores selection and stacking with the values.
// GUI thread only.
#include <QPointer>

#include <cstdint>
#include <vector>

#include "app/graph/Graph.h"
#include "app/snapshot/State.h"
#include "core/plugin/MemoryAwareUndoCommand.h"

class PixelGraphDirector;

class GraphNodeSelectedUndoCommand : public Vellora::MemoryAwareUndoCommand {
    Q_OBJECT

public:
    static constexpr int Id = 3;

    GraphNodeSelectedUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph,
                                 const NodeNetwork::State& oldState, const NodeNetwork::State& newState);
    ~GraphNodeSelectedUndoCommand() override;

    bool mergeWith(const Vellora::MemoryAwareUndoCommand* other) override;
    int id() const override;
    std::uint64_t memoryCount() const override;

    // False when both selections and both stacking orders are equal.
    bool hasSelectionChanged() const { return m_selectionChanged; }
    // Both unchanged, or both changed with all four lists equal.
    bool doSelectionAndSortedOrderMatch(const GraphNodeSelectedUndoCommand* other) const;

protected:
    void undoCommand() override;
    void redoCommand() override;

    // Guarded: a command may outlive the window that made it.
    QPointer<PixelGraphDirector> m_director;
    QPointer<NodeNetwork::Graph> m_graph;

private:
    void restore(const std::vector<std::uint64_t>& selected, const std::vector<std::uint64_t>& stacking);

    bool m_selectionChanged = true;
    std::vector<std::uint64_t> m_oldSelectedNodeIds;
    std::vector<std::uint64_t> m_oldNodeIds;
    std::vector<std::uint64_t> m_newSelectedNodeIds;
    std::vector<std::uint64_t> m_newNodeIds;
};
