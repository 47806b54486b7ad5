#pragma once
// Undo commands for testing the undo stack and the macro: they write their
// undo, redo, merge and deletion into a shared journal as "undo A",
// "redo A", "merge B into A", "delete A", report set byte counts for their
// done and undone states plus an adjustable drift (a report that changes
// between asks, as a cached image being evicted does), and remember the last
// report they gave. The journal knows which of them are alive, so a test can
// check that every command is deleted exactly once.
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <set>

#include "core/plugin/MemoryAwareUndoCommand.h"

namespace VelloraTest {

class FakeUndoCommand;

struct UndoJournal {
    QStringList events;
    std::set<FakeUndoCommand*> alive;
    // Deletions per command name; anything but 1 for a finished command is a fault.
    std::map<QString, int> deletions;
    int merges = 0;

    QStringList take()
    {
        QStringList taken = events;
        events.clear();
        return taken;
    }
};

class FakeUndoCommand : public Vellora::MemoryAwareUndoCommand {
public:
    FakeUndoCommand(UndoJournal& journal, const QString& name, int id = -1, std::uint64_t doneBytes = 100,
                    std::uint64_t undoneBytes = 10)
        : Vellora::MemoryAwareUndoCommand(name)
        , m_journal(journal)
        , m_id(id)
        , m_doneBytes(doneBytes)
        , m_undoneBytes(undoneBytes)
    {
        m_journal.alive.insert(this);
    }
    ~FakeUndoCommand() override
    {
        m_journal.alive.erase(this);
        ++m_journal.deletions[text()];
        m_journal.events << "delete " + text();
    }

    int id() const override { return m_id; }
    std::uint64_t memoryCount() const override
    {
        m_lastReport = (isUndone() ? m_undoneBytes : m_doneBytes) + m_drift;
        return m_lastReport;
    }
    // Absorbs the other's done bytes, when this command is willing to.
    bool mergeWith(const Vellora::MemoryAwareUndoCommand* other) override
    {
        const auto* fake = dynamic_cast<const FakeUndoCommand*>(other);
        if (!fake || !m_mergeable)
            return false;
        m_doneBytes += fake->m_doneBytes;
        ++m_journal.merges;
        m_journal.events << "merge " + other->text() + " into " + text();
        return true;
    }

    void setMergeable(bool mergeable) { m_mergeable = mergeable; }
    void setDrift(std::uint64_t drift) { m_drift = drift; }
    std::uint64_t lastReport() const { return m_lastReport; }

protected:
    void undoCommand() override { m_journal.events << "undo " + text(); }
    void redoCommand() override { m_journal.events << "redo " + text(); }

private:
    UndoJournal& m_journal;
    int m_id;
    std::uint64_t m_doneBytes;
    std::uint64_t m_undoneBytes;
    std::uint64_t m_drift = 0;
    bool m_mergeable = true;
    mutable std::uint64_t m_lastReport = 0;
};

} // namespace VelloraTest
