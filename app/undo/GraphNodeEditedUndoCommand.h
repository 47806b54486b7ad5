#pragma once
// The undo step of an edit of one node's input values: only the fields that
// changed, before and after, together with the selection and stacking of
// both sides (an edit selects the node). Consecutive edits of exactly the
// same fields of the same node merge into one step while each continues
// where the last ended and the value types accept the direction.
//
// Resources: the image an edit replaced is removed from the store when the
// edit can no longer be undone, and the one an undone edit brought in when it
// can no longer be redone, unless a live node still names it (two image
// nodes of a project may share one). GUI thread only.
#include <QHash>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "app/undo/GraphNodeSelectedUndoCommand.h"

class GraphNodeEditedUndoCommand : public GraphNodeSelectedUndoCommand {
    Q_OBJECT

public:
    static constexpr int Id = 1;

    GraphNodeEditedUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph, unsigned long nodeId,
                               const NodeNetwork::State& oldState, const NodeNetwork::State& newState);
    ~GraphNodeEditedUndoCommand() override;

    bool mergeWith(const Vellora::MemoryAwareUndoCommand* other) override;
    int id() const override;
    std::uint64_t memoryCount() const override;

    // A value or the selection changed.
    bool wasEdited() const;
    // Sets the values on the live node without making a new undo step; fields
    // the node no longer has are skipped.
    void applyChangedInputValues(const QHash<QString, QVariant>& values);
    void freeOldResources();
    void freeNewResources();

    std::uint64_t nodeId() const { return m_nodeId; }
    // Invalid values stand for a field missing on that side.
    const QHash<QString, QVariant>& oldValues() const { return m_oldValues; }
    const QHash<QString, QVariant>& newValues() const { return m_newValues; }

protected:
    void undoCommand() override;
    void redoCommand() override;

private:
    // Removes the images only `side` names, keeping those a live node names.
    void freeResourcesOnlyIn(const QHash<QString, QVariant>& side, const QHash<QString, QVariant>& other);

    std::uint64_t m_nodeId;
    QHash<QString, QVariant> m_oldValues;
    QHash<QString, QVariant> m_newValues;
};
