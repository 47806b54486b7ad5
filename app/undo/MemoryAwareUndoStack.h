#pragma once
// The undo history of the open document. Commands arrive already carried
// out; the stack owns them, undoes and redoes them one step at a time,
// remembers where the document was last saved (the clean position) and keeps
// the history within a memory limit: while the commands together report more
// than the limit, the oldest steps go, but never below a minimum number of
// steps. Consecutive commands with the same id merge into one step unless the
// earlier one is the saved state. Between beginMacro and endMacro, pushed
// commands collect into one step.
//
// The total is kept as a running sum. A command's report may change between
// asks (the resource store's cache is counted and can be evicted), so each
// command's share of the total is the report the stack last added for it,
// and exactly that is subtracted again.
//
// The limits come from "settings/performance/undo/minimumsteps",
// ".../maximummemory" and ".../maximummemoryformat" ("Megabytes", otherwise
// gigabytes). GUI thread only.
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>

#include "app/undo/MacroUndoCommand.h"

class MemoryAwareUndoStack : public QObject {
    Q_OBJECT

public:
    // Empty and clean; the limits are read from the settings at once.
    explicit MemoryAwareUndoStack(QObject* parent = nullptr);
    // Deletes the open macro and every command, oldest first. Unlike clear()
    // it sends nothing: the receivers may be half destroyed themselves.
    ~MemoryAwareUndoStack() override;

    // Takes ownership of an already applied command: into the open macro,
    // merged into the previous step, or appended as a new step. Null is
    // ignored.
    void push(Vellora::MemoryAwareUndoCommand* command);
    // Opens a macro with `text`. One already open is closed first, as
    // endMacro would.
    void beginMacro(const QString& text);
    // An empty macro vanishes, one child is pushed as itself, more become
    // one step.
    void endMacro();

    // Deletes everything and is clean again; sends cleanChanged(true),
    // canUndoChanged(false) and canRedoChanged(false), no indexChanged.
    void clear();

    // Done and undone steps; an open macro's children are not counted.
    int count() const;
    // Number of steps done.
    int index() const;
    bool isClean() const;
    // Of the step at `i`; empty or 0 out of range. The report is asked afresh.
    QString text(int i) const;
    std::uint64_t memoryCount(int i) const;
    // The running total, the open macro's children included.
    std::uint64_t memoryCount() const;

    // The memory limit in bytes as the settings give it now; the history view
    // shows the same limit.
    static std::uint64_t maximumMemorySetting();

Q_SIGNALS:
    void indexChanged(int index);
    void cleanChanged(bool clean);
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);

public Q_SLOTS:
    // The current position becomes the saved one; always sends cleanChanged(true).
    void setClean();
    void undo();
    void redo();
    // Reads the limits and trims at once.
    void reloadSettings();

private:
    struct Step {
        std::unique_ptr<Vellora::MemoryAwareUndoCommand> command;
        // This step's share of `m_memory`: its report when last measured.
        std::uint64_t counted;
    };

    void pushStep(std::unique_ptr<Vellora::MemoryAwareUndoCommand> command);
    // Appends a step whose share is already in `m_memory`, trims and tells.
    void appendStep(Step step);
    void dropRedoSide();
    void trim();
    // Measures the step again around `change` (an undo, redo or merge).
    template <typename Change>
    void remeasure(Step& step, Change change);

    std::uint32_t m_minimumSteps = 6;
    std::uint64_t m_maximumMemory = 1024;
    std::uint64_t m_memory = 0;
    std::deque<Step> m_commands;
    std::int32_t m_cleanIndex = 0;
    std::int32_t m_index = 0;
    std::unique_ptr<MacroUndoCommand> m_macro;
    // The open macro's children's share of `m_memory`.
    std::uint64_t m_macroCounted = 0;
};
