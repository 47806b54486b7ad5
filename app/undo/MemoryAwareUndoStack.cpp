/*
 * Keeps the steps in one deque split by `m_index`: those below it are done, those from it on are
 * undone. A push drops the undone part, then merges into the last done step or appends a new one
 * and trims from the front. Undo and redo move the index by one and measure the step again. The
 * clean index is a position on the same scale, or -1 once the saved state can no longer be
 * reached. An open macro gathers its commands beside the deque and joins it when closed.
 */
#include "app/undo/MemoryAwareUndoStack.h"

#include <QSettings>

#include <limits>
#include <utility>

#include "core/plugin/MemoryAwareUndoCommand.h"

namespace {

const char* const MinimumStepsKey = "settings/performance/undo/minimumsteps";
const char* const MaximumMemoryKey = "settings/performance/undo/maximummemory";
const char* const MaximumMemoryFormatKey = "settings/performance/undo/maximummemoryformat";

} // namespace

// Takes out the recorded share, not a fresh report, so the sum cannot drift. With a total of 500
// and a share of 200, a command that reports 50 after `change` leaves a total of 350. While
// `change` runs, the total lacks this step.
template <typename Change>
void MemoryAwareUndoStack::remeasure(Step& step, Change change)
{
    m_memory -= step.counted;
    change();
    step.counted = step.command->memoryCount();
    m_memory += step.counted;
}

MemoryAwareUndoStack::MemoryAwareUndoStack(QObject* parent)
    : QObject(parent)
{
    reloadSettings();
}

MemoryAwareUndoStack::~MemoryAwareUndoStack()
{
    m_macro.reset();
    // A deque's own destructor promises no order for its elements, so the steps are popped one by
    // one.
    while (!m_commands.empty())
        m_commands.pop_front();
}

void MemoryAwareUndoStack::push(Vellora::MemoryAwareUndoCommand* command)
{
    if (!command)
        return;
    std::unique_ptr<Vellora::MemoryAwareUndoCommand> owned(command);
    if (m_macro) {
        // Collected as is: no merging, no trimming, no signal, and the redo
        // side stays until the macro is closed.
        const std::uint64_t report = owned->memoryCount();
        m_memory += report;
        // Kept apart as well, because endMacro must hand exactly this amount to the finished step
        // or take it back.
        m_macroCounted += report;
        m_macro->addChild(owned.release());
        return;
    }
    pushStep(std::move(owned));
}

void MemoryAwareUndoStack::pushStep(std::unique_ptr<Vellora::MemoryAwareUndoCommand> command)
{
    // Has to come before the merge: changing the last done step while undone ones still follow it
    // would leave those resting on a state that no longer exists.
    dropRedoSide();
    Q_EMIT canRedoChanged(false);

    if (m_index >= 1) {
        Step& previous = m_commands[static_cast<std::size_t>(m_index - 1)];
        // An id of -1 opts out of merging. Equal ids only permit the attempt; mergeWith still
        // decides.
        const int id = previous.command->id();
        // A saved state is never changed by merging into it.
        if (id != -1 && id == command->id() && m_index != m_cleanIndex) {
            bool merged = false;
            remeasure(previous, [&] { merged = previous.command->mergeWith(command.get()); });
            if (merged) {
                command.reset();
                // Sent although the index is the same, because the step's content and report may
                // have changed and the history view redraws on this signal.
                Q_EMIT indexChanged(m_index);
                return;
            }
        }
    }

    // Asked before the command is moved into its step, which leaves `command` null.
    const std::uint64_t report = command->memoryCount();
    m_memory += report;
    appendStep(Step{std::move(command), report});
}

void MemoryAwareUndoStack::appendStep(Step step)
{
    m_commands.push_back(std::move(step));
    ++m_index;
    // The index is raised first, since trim() takes only done steps and lowers the index for each
    // one it removes.
    trim();
    // A lone command larger than the limit may have been trimmed right away
    // (no minimum of steps); the canUndoChanged(false) trimming sent stands.
    if (!m_commands.empty())
        Q_EMIT canUndoChanged(true);
    Q_EMIT canRedoChanged(false);
    // The saved position was at most the old index, and trimming moves both down together or sets
    // it to -1, so the new position is not the saved one.
    Q_EMIT cleanChanged(false);
    Q_EMIT indexChanged(m_index);
}

void MemoryAwareUndoStack::beginMacro(const QString& text)
{
    if (m_macro)
        endMacro();
    m_macro = std::make_unique<MacroUndoCommand>();
    m_macro->setText(text);
    m_macroCounted = 0;
}

void MemoryAwareUndoStack::endMacro()
{
    if (!m_macro)
        return;
    // Moved out at once, so the stack has no open macro by the time signals go out.
    std::unique_ptr<MacroUndoCommand> macro = std::move(m_macro);
    const std::uint64_t counted = std::exchange(m_macroCounted, 0);
    // Returns before the redo side is dropped: an empty macro leaves the undone steps available.
    if (macro->childCount() == 0)
        return;

    dropRedoSide();
    if (macro->childCount() == 1) {
        std::unique_ptr<Vellora::MemoryAwareUndoCommand> child(macro->takeChild(0));
        macro.reset();
        // pushStep adds the child's report itself, so the share counted while the macro was open
        // is taken out first; otherwise it would count twice. Going through pushStep also lets a
        // lone child merge with the step before it.
        m_memory -= counted;
        pushStep(std::move(child));
        return;
    }
    appendStep(Step{std::move(macro), counted});
}

void MemoryAwareUndoStack::undo()
{
    if (m_index == 0)
        return;
    --m_index;
    Step& step = m_commands[static_cast<std::size_t>(m_index)];
    remeasure(step, [&] { step.command->undo(); });

    // Undo either leaves the saved position or arrives at it. Saved at 3, going from 3 to 2 sends
    // false and going from 4 to 3 sends true.
    if (m_index + 1 == m_cleanIndex)
        Q_EMIT cleanChanged(false);
    else if (m_index == m_cleanIndex)
        Q_EMIT cleanChanged(true);
    if (m_index == 0)
        Q_EMIT canUndoChanged(false);
    if (m_index + 1 == count())
        Q_EMIT canRedoChanged(true);
    Q_EMIT indexChanged(m_index);
}

void MemoryAwareUndoStack::redo()
{
    if (m_index >= count())
        return;
    Step& step = m_commands[static_cast<std::size_t>(m_index)];
    remeasure(step, [&] { step.command->redo(); });
    ++m_index;

    if (m_index - 1 == m_cleanIndex)
        Q_EMIT cleanChanged(false);
    else if (m_index == m_cleanIndex)
        Q_EMIT cleanChanged(true);
    if (m_index == count())
        Q_EMIT canRedoChanged(false);
    if (m_index == 1)
        Q_EMIT canUndoChanged(true);
    Q_EMIT indexChanged(m_index);
}

void MemoryAwareUndoStack::setClean()
{
    m_cleanIndex = m_index;
    Q_EMIT cleanChanged(true);
}

void MemoryAwareUndoStack::clear()
{
    // The stack reads empty while the commands' destructors run.
    std::unique_ptr<MacroUndoCommand> macro = std::move(m_macro);
    std::deque<Step> commands = std::move(m_commands);
    // A moved-from deque has no guaranteed content, so it is emptied explicitly.
    m_commands.clear();
    m_memory = 0;
    m_macroCounted = 0;
    m_index = 0;
    m_cleanIndex = 0;
    macro.reset();
    while (!commands.empty())
        commands.pop_front();

    Q_EMIT cleanChanged(true);
    Q_EMIT canUndoChanged(false);
    Q_EMIT canRedoChanged(false);
}

int MemoryAwareUndoStack::count() const
{
    return static_cast<int>(m_commands.size());
}

int MemoryAwareUndoStack::index() const
{
    return m_index;
}

bool MemoryAwareUndoStack::isClean() const
{
    return m_index == m_cleanIndex;
}

QString MemoryAwareUndoStack::text(int i) const
{
    if (i < 0 || i >= count())
        return QString();
    return m_commands[static_cast<std::size_t>(i)].command->text();
}

std::uint64_t MemoryAwareUndoStack::memoryCount(int i) const
{
    if (i < 0 || i >= count())
        return 0;
    return m_commands[static_cast<std::size_t>(i)].command->memoryCount();
}

std::uint64_t MemoryAwareUndoStack::memoryCount() const
{
    return m_memory;
}

void MemoryAwareUndoStack::reloadSettings()
{
    // A stored value that is not a number reads as 0, which means no minimum of steps.
    m_minimumSteps = QSettings().value(MinimumStepsKey, 6).toUInt();
    m_maximumMemory = maximumMemorySetting();
    trim();
}

std::uint64_t MemoryAwareUndoStack::maximumMemorySetting()
{
    QSettings settings;
    const std::uint64_t amount = settings.value(MaximumMemoryKey, 1024).toULongLong();
    const int shift = settings.value(MaximumMemoryFormatKey, "Megabytes").toString() == "Megabytes" ? 20 : 30;
    // An amount too large to shift is as good as no limit.
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // 1024 with "Megabytes" gives 1024 << 20 = 1073741824 bytes; with another format the shift is
    // 30. The test compares against the largest amount that can be shifted without losing high
    // bits.
    return amount > (largest >> shift) ? largest : amount << shift;
}

void MemoryAwareUndoStack::dropRedoSide()
{
    while (m_commands.size() > static_cast<std::size_t>(m_index)) {
        // Taken out of the deque before it is deleted, so its destructor runs when the stack no
        // longer lists it.
        Step newest = std::move(m_commands.back());
        m_commands.pop_back();
        m_memory -= newest.counted;
    }
    // The saved state was on the dropped side.
    if (m_index < m_cleanIndex)
        m_cleanIndex = -1;
}

// The minimum counts undone steps too: with a minimum of 6 and 7 steps in the deque, one step goes
// at most, however large the total is.
void MemoryAwareUndoStack::trim()
{
    // Only done steps go: once every remaining step is undone, trimming
    // stops rather than take `m_index` below 0.
    while (m_memory > m_maximumMemory && m_commands.size() > m_minimumSteps && m_index > 0) {
        {
            // The inner block ends this step's life before the signals below go out.
            Step oldest = std::move(m_commands.front());
            m_commands.pop_front();
            m_memory -= oldest.counted;
        }
        // Removing the front step shifts all positions down by one, so a saved position of 2 at
        // index 5 becomes 1 at index 4. Position 0 is the state before the removed step, which
        // undo can no longer reach.
        if (m_cleanIndex == 0) {
            m_cleanIndex = -1;
            Q_EMIT cleanChanged(false);
        } else if (m_cleanIndex > 0) {
            --m_cleanIndex;
        }
        --m_index;
        if (m_index == 0)
            Q_EMIT canUndoChanged(false);
        Q_EMIT indexChanged(m_index);
    }
}
