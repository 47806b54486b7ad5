#pragma once
// The undo step of a structural edit (nodes added, deleted, connected,
// grouped, pasted ...): the whole graph before and after it. Undo and redo
// have the director rebuild the graph from one snapshot and put the nodes
// back in its stacking order.
//
// Resources: an image only one side names stays in the store while that side
// can come back. While done, the old side's own images count towards the
// command's memory and are removed when it is destroyed; while undone, the
// new side's. Never merges. GUI thread only.
#include <QPointer>

#include <cstdint>

#include "app/graph/Graph.h"
#include "app/snapshot/State.h"
#include "core/plugin/MemoryAwareUndoCommand.h"

class PixelGraphDirector;

class GraphStateUndoCommand : public Vellora::MemoryAwareUndoCommand {
    Q_OBJECT

public:
    // The snapshots are taken by value: a caller done with one moves it in.
    GraphStateUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph, NodeNetwork::State oldState,
                          NodeNetwork::State newState);
    ~GraphStateUndoCommand() override;

    std::uint64_t memoryCount() const override;

    // Store bytes of the images only that side names.
    std::uint64_t estimateOldResourcesMemory() const;
    std::uint64_t estimateNewResourcesMemory() const;
    // Removes the images only the old side names from the store.
    void freeOldResources();
    // ... only the new side names.
    void freeNewResources();
    // For a command thrown away without being pushed: it never held the
    // images, so its destruction removes none.
    void abandon() { m_holdsResources = false; }

    const NodeNetwork::State& oldState() const { return m_oldState; }
    const NodeNetwork::State& newState() const { return m_newState; }

protected:
    void undoCommand() override;
    void redoCommand() override;

    // Both guarded: a command may outlive the window that made it.
    QPointer<PixelGraphDirector> m_director;
    QPointer<NodeNetwork::Graph> m_graph;
    NodeNetwork::State m_oldState;
    NodeNetwork::State m_newState;

private:
    bool m_holdsResources = true;
    void apply(const NodeNetwork::State& state);
};
