#pragma once
// The undo step of expanding or collapsing a group node. Acts on the live
// group only; never merges. GUI thread only.
#include <QPointer>

#include <cstdint>

#include "app/graph/Graph.h"
#include "core/plugin/MemoryAwareUndoCommand.h"

class PixelGraphDirector;

class GraphNodeExpandedUndoCommand : public Vellora::MemoryAwareUndoCommand {
    Q_OBJECT

public:
    // `expanded` is the state after the change.
    GraphNodeExpandedUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph, unsigned long nodeId,
                                 bool expanded);
    ~GraphNodeExpandedUndoCommand() override;

    std::uint64_t memoryCount() const override;
    // A missing node or one that is no group changes nothing; the director
    // remembers the graph either way.
    void setNodeExpanded(bool expanded) const;

protected:
    void undoCommand() override;
    void redoCommand() override;

private:
    QPointer<PixelGraphDirector> m_director;
    QPointer<NodeNetwork::Graph> m_graph;
    std::uint64_t m_nodeId;
    bool m_expanded;
};
