#pragma once
// The base of every undoable step. Besides undoing and redoing itself, each
// command reports how many bytes it keeps alive (snapshots, images, painted
// regions), so that the undo stack can drop its oldest steps when the history
// grows past its memory limit. A command is created already carried out and
// belongs to the stack once pushed. GUI thread only.
#include <QObject>
#include <QString>

#include <cstdint>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT MemoryAwareUndoCommand : public QObject {
    Q_OBJECT
    // Shown in the undo and redo menu entries and the history.
    Q_PROPERTY(QString text READ text WRITE setText)

public:
    explicit MemoryAwareUndoCommand(const QString& text);
    ~MemoryAwareUndoCommand() override = 0;

    // What the stack calls. Subclasses implement undoCommand and redoCommand
    // instead, so that the undone state stays right.
    virtual void undo();
    virtual void redo();
    // Commands that return the same non-negative id() may merge: the earlier
    // one absorbs `other` and returns true, and the stack deletes `other`.
    // The base never merges.
    virtual bool mergeWith(const MemoryAwareUndoCommand* other);
    virtual int id() const;
    // Bytes this command keeps alive; may differ between done and undone.
    virtual std::uint64_t memoryCount() const = 0;

    QString text() const { return m_text; }
    void setText(const QString& text);

    // Undone more often than redone. A redo of a command never undone leaves
    // it done (the counter goes below 0).
    bool isUndone() const { return m_undoneCount > 0; }

protected:
    virtual void undoCommand() = 0;
    virtual void redoCommand() = 0;

private:
    std::int32_t m_undoneCount = 0;
    QString m_text;
};

} // namespace Vellora
