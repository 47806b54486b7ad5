// The memory-bounded undo stack: the signals of push, undo, redo, merge,
// trimming, macros and clear in their exact order; the clean position; the
// limits read from the settings; and a running total that stays exact while
// commands change their reports between asks.
#include <gtest/gtest.h>

#include <QObject>
#include <QSettings>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "app/undo/MemoryAwareUndoStack.h"
#include "tests/app/undo/FakeUndoCommands.h"

using VelloraTest::FakeUndoCommand;
using VelloraTest::UndoJournal;

namespace {

// All three are 64-bit, so products such as 3 * GiB, which is 3221225472, are computed in 64 bits
// and do not overflow an int.
const std::uint64_t KiB = 1 << 10;
const std::uint64_t MiB = 1 << 20;
const std::uint64_t GiB = std::uint64_t(1) << 30;

// Writes down every signal of a stack, in order, and the last value of each.
class SignalLog : public QObject {
public:
    // Listening starts here, so whatever the stack sent earlier is not in the log. Passing this as
    // the context object ends the connections when the log is destroyed, so either the stack or
    // the log may go first.
    explicit SignalLog(MemoryAwareUndoStack& stack)
    {
        connect(&stack, &MemoryAwareUndoStack::indexChanged, this,
                [this](int index) { sent << QString("indexChanged(%1)").arg(index); });
        connect(&stack, &MemoryAwareUndoStack::cleanChanged, this, [this](bool clean) {
            sent << QString("cleanChanged(%1)").arg(clean ? "true" : "false");
            lastClean = clean;
        });
        connect(&stack, &MemoryAwareUndoStack::canUndoChanged, this, [this](bool canUndo) {
            sent << QString("canUndoChanged(%1)").arg(canUndo ? "true" : "false");
            lastCanUndo = canUndo;
        });
        connect(&stack, &MemoryAwareUndoStack::canRedoChanged, this, [this](bool canRedo) {
            sent << QString("canRedoChanged(%1)").arg(canRedo ? "true" : "false");
            lastCanRedo = canRedo;
        });
    }

    // Returns what was sent since the last call and empties the list, so successive checks see
    // separate stretches of signals. The last values are left alone, because they describe the
    // present state and not a stretch of time.
    QStringList take()
    {
        QStringList taken = sent;
        sent.clear();
        return taken;
    }

    // Tests that read this directly, and not through take(), leave the signals in place for a
    // later check.
    QStringList sent;
    // What a new stack is, before it has said anything.
    bool lastClean = true;
    // These starting values fit a new stack. For a stack that already holds steps they would be
    // out of date until the matching signal arrives, so compare them only when the log was
    // attached from the start.
    bool lastCanUndo = false;
    bool lastCanRedo = false;
};

// The signals of a push that appends a step.
QStringList appended(int index)
{
    // The first canRedoChanged(false) comes before the attempt to merge, which is why a merged
    // push sends it too. The other four belong to the appended step. A closed macro of several
    // children sends just those four, hence the mid(1) used further down.
    return {"canRedoChanged(false)", "canUndoChanged(true)", "canRedoChanged(false)", "cleanChanged(false)",
            QString("indexChanged(%1)").arg(index)};
}

// Settings as the preferences dialog writes them; a missing value is not written.
void writeUndoSettings(std::optional<QVariant> minimumSteps, std::optional<QVariant> maximumMemory,
                       std::optional<QVariant> format = std::nullopt)
{
    // A default-constructed QSettings uses the application's own store, and other QSettings
    // objects in the process see the values at once. A value left out here is not removed: one
    // written by an earlier call stays in force until the settings are cleared.
    QSettings settings;
    if (minimumSteps)
        settings.setValue("settings/performance/undo/minimumsteps", *minimumSteps);
    if (maximumMemory)
        settings.setValue("settings/performance/undo/maximummemory", *maximumMemory);
    if (format)
        settings.setValue("settings/performance/undo/maximummemoryformat", *format);
}

// Lists the whole history from oldest to newest, undone steps included, since it runs to count()
// and not to index().
QStringList texts(const MemoryAwareUndoStack& stack)
{
    QStringList list;
    for (int i = 0; i < stack.count(); ++i)
        list << stack.text(i);
    return list;
}

} // namespace

// Calls with nothing to act on must be silent: undo and redo on an empty history, endMacro without
// an open macro, and pushing null. Positions outside the history give an empty text and 0 bytes.
TEST(MemoryAwareUndoStack, NewStackIsEmptyCleanAndQuiet)
{
    MemoryAwareUndoStack stack;
    SignalLog log(stack);
    EXPECT_EQ(stack.index(), 0);
    EXPECT_EQ(stack.count(), 0);
    EXPECT_TRUE(stack.isClean());
    EXPECT_EQ(stack.memoryCount(), 0u);

    stack.undo();
    stack.redo();
    stack.endMacro();
    stack.push(nullptr);
    EXPECT_EQ(log.take(), QStringList());
    for (int i : {-1, 0, 1}) {
        EXPECT_EQ(stack.text(i), QString()) << i;
        EXPECT_EQ(stack.memoryCount(i), 0u) << i;
    }
}

TEST(MemoryAwareUndoStack, SignalsOfPushUndoRedoAndTheCleanPosition)
{
    // The journal is declared before the stack so that it is destroyed after it: commands deleted
    // by the stack's destructor still write their deletion into the journal. The other tests keep
    // the same order.
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    SignalLog log(stack);

    // One operation and everything observable right after it. The rows run in order on a single
    // stack, so each starts from the state the row before it left, and a new row in the middle
    // shifts the expectations below it.
    struct Step {
        const char* what;
        std::function<void()> action;
        // A signal is expected only where the code of the stack sends it: going from 2 to 1
        // announces redo but not undo, as undo stays possible. Saving twice sends
        // cleanChanged(true) twice, even though nothing changed the second time.
        QStringList signalsSent;
        QStringList commandsRun;
        int index;
        bool clean;
        // The total for both commands. With a done and b undone it is 100 + 10 = 110, and with
        // both undone 10 + 10 = 20, so undone steps still count.
        std::uint64_t memory;
    };
    // Done commands report 100 bytes, undone ones 10.
    const std::vector<Step> steps = {
        {"push a", [&] { stack.push(new FakeUndoCommand(journal, "a")); }, appended(1), {}, 1, false, 100},
        {"push b", [&] { stack.push(new FakeUndoCommand(journal, "b")); }, appended(2), {}, 2, false, 200},
        {"undo from the top", [&] { stack.undo(); }, {"canRedoChanged(true)", "indexChanged(1)"}, {"undo b"}, 1,
         false, 110},
        {"undo back to the saved state",
         [&] { stack.undo(); },
         {"cleanChanged(true)", "canUndoChanged(false)", "indexChanged(0)"},
         {"undo a"},
         0,
         true,
         20},
        {"undo with nothing done", [&] { stack.undo(); }, {}, {}, 0, true, 20},
        {"first redo from 0",
         [&] { stack.redo(); },
         {"cleanChanged(false)", "canUndoChanged(true)", "indexChanged(1)"},
         {"redo a"},
         1,
         false,
         110},
        {"save", [&] { stack.setClean(); }, {"cleanChanged(true)"}, {}, 1, true, 110},
        {"save again", [&] { stack.setClean(); }, {"cleanChanged(true)"}, {}, 1, true, 110},
        {"redo to the top",
         [&] { stack.redo(); },
         {"cleanChanged(false)", "canRedoChanged(false)", "indexChanged(2)"},
         {"redo b"},
         2,
         false,
         200},
        {"redo with nothing undone", [&] { stack.redo(); }, {}, {}, 2, false, 200},
        {"undo to the saved state",
         [&] { stack.undo(); },
         {"cleanChanged(true)", "canRedoChanged(true)", "indexChanged(1)"},
         {"undo b"},
         1,
         true,
         110},
    };
    // Both logs are emptied in each round, so a signal or command run that a row does not expect
    // fails in that row and cannot leak into the next.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.action();
        EXPECT_EQ(log.take(), step.signalsSent);
        EXPECT_EQ(journal.take(), step.commandsRun);
        EXPECT_EQ(stack.index(), step.index);
        EXPECT_EQ(stack.isClean(), step.clean);
        EXPECT_EQ(stack.memoryCount(), step.memory);
    }
    EXPECT_EQ(stack.count(), 2);
    EXPECT_EQ(texts(stack), QStringList({"a", "b"}));
    // Asked afresh: b is undone.
    EXPECT_EQ(stack.memoryCount(0), 100u);
    EXPECT_EQ(stack.memoryCount(1), 10u);
}

TEST(MemoryAwareUndoStack, PushingOverUndoneStepsDropsThemWithTheSavedPosition)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    for (const char* name : {"a", "b", "c"})
        stack.push(new FakeUndoCommand(journal, name));
    // The saved position is 3, with a, b and c done. Two undos then bring the index to 1, so the
    // next push drops positions 2 and 3, and the saved one with them.
    stack.setClean();
    stack.undo();
    stack.undo();
    journal.take();

    SignalLog log(stack);
    stack.push(new FakeUndoCommand(journal, "d"));
    // Newest first.
    EXPECT_EQ(journal.take(), QStringList({"delete c", "delete b"}));
    EXPECT_EQ(log.take(), appended(2));
    EXPECT_EQ(texts(stack), QStringList({"a", "d"}));
    EXPECT_EQ(stack.memoryCount(), 200u);

    // The saved state is gone: no position is clean any more.
    for (int i = 0; i < 2; ++i)
        stack.undo();
    // Going down to 0 and back up to 2 visits every position that is left, so the log would show
    // cleanChanged(true) if one of them still counted as saved.
    for (int i = 0; i < 2; ++i)
        stack.redo();
    EXPECT_FALSE(stack.isClean());
    EXPECT_FALSE(log.sent.contains("cleanChanged(true)")) << log.sent.join(", ").toStdString();
}

TEST(MemoryAwareUndoStack, MergingIntoThePreviousStep)
{
    // A merge needs equal ids other than -1, the consent of the command already on the stack, and
    // a previous step that is not the saved state. Merging into a saved step would change what the
    // saved position stands for.
    struct Case {
        const char* what;
        int previousId, newId;
        bool saveBetween;
        bool mergeable;
        bool merges;
    };
    const Case cases[] = {
        {"same id", 1, 1, false, true, true},
        {"same id, previous step is the saved state", 1, 1, true, true, false},
        {"never-merging id", -1, -1, false, true, false},
        {"different ids", 1, 2, false, true, false},
        {"previous command refuses", 3, 3, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UndoJournal journal;
        MemoryAwareUndoStack stack;
        stack.push(new FakeUndoCommand(journal, "first", c.previousId, 100));
        // At this moment one command is alive, so the first entry is the one just pushed. Taking
        // it after the second push would no longer be certain to give the previous command.
        auto* previous = static_cast<FakeUndoCommand*>(*journal.alive.begin());
        previous->setMergeable(c.mergeable);
        if (c.saveBetween)
            stack.setClean();
        journal.take();

        SignalLog log(stack);
        // When the push merges, the stack deletes the new command before returning, so a pointer
        // to it must not be kept. The bytes of both end up in the first: 100 + 50 = 150, the same
        // total as two separate steps.
        stack.push(new FakeUndoCommand(journal, "second", c.newId, 50));
        if (c.merges) {
            // Only these two: the index did not move and nothing was trimmed.
            EXPECT_EQ(log.take(), QStringList({"canRedoChanged(false)", "indexChanged(1)"}));
            EXPECT_EQ(journal.take(), QStringList({"merge second into first", "delete second"}));
            EXPECT_EQ(stack.count(), 1);
            EXPECT_EQ(stack.memoryCount(), 150u);
            // One step undoes both.
            stack.undo();
            EXPECT_EQ(journal.take(), QStringList({"undo first"}));
            EXPECT_EQ(stack.index(), 0);
        } else {
            EXPECT_EQ(log.take(), appended(2));
            EXPECT_EQ(journal.take(), QStringList());
            EXPECT_EQ(texts(stack), QStringList({"first", "second"}));
            EXPECT_EQ(stack.memoryCount(), 150u);
        }
    }
}

TEST(MemoryAwareUndoStack, TrimmingToTheMemoryLimit)
{
    // Trimming goes on while the total is above the limit, there are more steps than the minimum
    // and a done step is left. The report is the size of every command in the case.
    struct Case {
        const char* what;
        unsigned minimumSteps;
        std::uint64_t report;
        int pushes;
        QStringList kept;
    };
    // The limit is 1 MiB.
    const Case cases[] = {
        {"six kept over the limit", 6, 512 * KiB, 10, {"c4", "c5", "c6", "c7", "c8", "c9"}},
        {"a total equal to the limit stays", 0, 256 * KiB, 10, {"c6", "c7", "c8", "c9"}},
        {"trimmed below the limit, above the minimum", 2, 300 * KiB, 10, {"c7", "c8", "c9"}},
        {"no minimum and each command too big", 0, 2 * MiB, 3, {}},
    };
    // With a limit of 1024 KiB, 300 KiB steps settle at three: a fourth makes 1200 and the oldest
    // goes, leaving 900. Steps of 256 KiB settle at four, exactly 1024, because equal is not over.
    // With a minimum of 6, six steps of 512 KiB stay although they hold 3072.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before the stack is built, because the stack takes its limits when it is
        // constructed and otherwise only through reloadSettings().
        writeUndoSettings(c.minimumSteps, 1, "Megabytes");
        UndoJournal journal;
        MemoryAwareUndoStack stack;
        for (int i = 0; i < c.pushes; ++i)
            stack.push(new FakeUndoCommand(journal, QString("c%1").arg(i), -1, c.report));
        EXPECT_EQ(texts(stack), c.kept);
        EXPECT_EQ(stack.index(), c.kept.size());
        EXPECT_EQ(stack.memoryCount(), c.report * c.kept.size());
        // The oldest went first, each once.
        QStringList deleted;
        // The steps not kept are the first ones pushed: 10 pushes with 6 kept must have deleted c0
        // to c3, in that order.
        for (int i = 0; i < c.pushes - c.kept.size(); ++i)
            deleted << QString("delete c%1").arg(i);
        EXPECT_EQ(journal.take(), deleted);
    }
}

TEST(MemoryAwareUndoStack, TrimmingMovesTheSavedPositionAlong)
{
    writeUndoSettings(0, 1, "Megabytes");
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    SignalLog log(stack);
    stack.push(new FakeUndoCommand(journal, "a", -1, 400 * KiB));
    stack.push(new FakeUndoCommand(journal, "b", -1, 400 * KiB));
    log.take();

    // The saved empty document is trimmed away.
    stack.push(new FakeUndoCommand(journal, "c", -1, 400 * KiB));
    // The total would be 1200 KiB, so a is trimmed within the push and the index goes from 3 back
    // to 2. Trimming sends its cleanChanged and indexChanged first, then the push sends its own
    // signals with the final index. This is why indexChanged(2) comes twice.
    EXPECT_EQ(log.take(), QStringList({"canRedoChanged(false)", "cleanChanged(false)", "indexChanged(2)",
                                       "canUndoChanged(true)", "canRedoChanged(false)", "cleanChanged(false)",
                                       "indexChanged(2)"}));
    EXPECT_EQ(texts(stack), QStringList({"b", "c"}));
    // Index 0 now stands for the document with a applied and not for the empty one that was saved,
    // so it must not be reported as clean.
    for (int i = 0; i < 2; ++i)
        stack.undo();
    EXPECT_FALSE(stack.isClean());
    EXPECT_FALSE(log.take().contains("cleanChanged(true)"));
    for (int i = 0; i < 2; ++i)
        stack.redo();

    // A saved position above 0 moves down with the steps.
    stack.setClean();
    stack.push(new FakeUndoCommand(journal, "d", -1, 400 * KiB));
    EXPECT_EQ(texts(stack), QStringList({"c", "d"}));
    log.take();
    stack.undo();
    EXPECT_TRUE(stack.isClean());
    // The position was saved at 2, after b and c. Pushing d trimmed b and moved it to 1, where c
    // is the last step done, so a single undo from 2 reaches it.
    EXPECT_EQ(log.take(), QStringList({"cleanChanged(true)", "canRedoChanged(true)", "indexChanged(1)"}));
}

TEST(MemoryAwareUndoStack, ACommandTooBigForTheLimitLeavesNothing)
{
    // Pushed alone or closed as a macro: with no minimum of steps, trimming
    // takes it right away, and the last word on undo is "no".
    for (const bool asMacro : {false, true}) {
        SCOPED_TRACE(asMacro ? "macro" : "push");
        writeUndoSettings(0, 1, "Megabytes");
        UndoJournal journal;
        MemoryAwareUndoStack stack;
        SignalLog log(stack);
        if (asMacro) {
            stack.beginMacro("Undo Macro");
            stack.push(new FakeUndoCommand(journal, "half", -1, MiB));
            stack.push(new FakeUndoCommand(journal, "other half", -1, MiB));
            // An open macro already counts towards the total but is not trimmed while it collects.
            // The 2 MiB stay until endMacro makes one step of them.
            EXPECT_EQ(stack.memoryCount(), 2 * MiB);
            stack.endMacro();
        } else {
            stack.push(new FakeUndoCommand(journal, "big", -1, 2 * MiB));
        }
        // The step is trimmed before the push announces itself, so canUndoChanged(true) is never
        // sent and a listener does not see undo enabled for a moment. The macro lacks the leading
        // canRedoChanged(false), since no merge is tried for it.
        QStringList expected = {"cleanChanged(false)", "canUndoChanged(false)", "indexChanged(0)",
                                "canRedoChanged(false)", "cleanChanged(false)", "indexChanged(0)"};
        if (!asMacro)
            expected.prepend("canRedoChanged(false)");
        EXPECT_EQ(log.take(), expected);
        EXPECT_FALSE(log.lastCanUndo);
        EXPECT_EQ(stack.count(), 0);
        EXPECT_EQ(stack.index(), 0);
        EXPECT_EQ(stack.memoryCount(), 0u);
        EXPECT_TRUE(journal.alive.empty());
    }
}

// The stack is built before the tight limit is written, so all five steps, 2000 KiB together, are
// still there when the settings are reloaded.
TEST(MemoryAwareUndoStack, ReloadingSettingsTrimsAtOnceAndRestoresNothing)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    for (int i = 0; i < 5; ++i)
        stack.push(new FakeUndoCommand(journal, QString("c%1").arg(i), -1, 400 * KiB));
    journal.take();

    // Trimming goes from 2000 to 1600, 1200 and then 800 KiB. At 1200 three steps are left, one
    // above the minimum of 2, so a third one goes. Every removal sends its own indexChanged, while
    // canUndoChanged stays out because the index never reaches 0.
    writeUndoSettings(2, 1, "Megabytes");
    SignalLog log(stack);
    stack.reloadSettings();
    EXPECT_EQ(texts(stack), QStringList({"c3", "c4"}));
    EXPECT_EQ(journal.take(), QStringList({"delete c0", "delete c1", "delete c2"}));
    // The saved empty document went with the first.
    EXPECT_EQ(log.take(),
              QStringList({"cleanChanged(false)", "indexChanged(4)", "indexChanged(3)", "indexChanged(2)"}));

    // The format is not passed, so "Megabytes" from the call above still applies and the limit
    // becomes 1024 MiB. Looser limits delete nothing, bring nothing back and send no signal.
    writeUndoSettings(6, 1024);
    stack.reloadSettings();
    EXPECT_EQ(stack.count(), 2);
    EXPECT_EQ(log.take(), QStringList());
}

TEST(MemoryAwareUndoStack, TrimmingStopsWhereOnlyUndoneStepsRemain)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    // Undone steps hold as much as done ones.
    for (const char* name : {"a", "b", "c", "d"})
        stack.push(new FakeUndoCommand(journal, name, -1, 400 * KiB, 400 * KiB));
    // The saved position is 4. After three undos the index is 1, so a is the one step trimming may
    // take; removing an undone step from the front would leave the others without the state they
    // are redone on.
    stack.setClean();
    for (int i = 0; i < 3; ++i)
        stack.undo();
    journal.take();

    writeUndoSettings(0, 1, "Megabytes");
    SignalLog log(stack);
    stack.reloadSettings();
    // a was done and goes; b, c and d are still over the limit but undone.
    EXPECT_EQ(journal.take(), QStringList({"delete a"}));
    // No cleanChanged is sent: the saved position moved from 4 to 3 while the index moved from 1
    // to 0, so the stack was not clean before and is not clean after.
    EXPECT_EQ(log.take(), QStringList({"canUndoChanged(false)", "indexChanged(0)"}));
    EXPECT_EQ(texts(stack), QStringList({"b", "c", "d"}));
    EXPECT_EQ(stack.index(), 0);
    EXPECT_EQ(stack.memoryCount(), 1200 * KiB);

    // The saved position moved down with them and is reached again.
    for (int i = 0; i < 3; ++i)
        stack.redo();
    // Redo does not trim. The three steps hold 1200 KiB against a limit of 1024, yet they are
    // redone with no deletion in the journal.
    EXPECT_EQ(journal.take(), QStringList({"redo b", "redo c", "redo d"}));
    EXPECT_TRUE(stack.isClean());
}

TEST(MemoryAwareUndoStack, MemoryLimitFromTheSettings)
{
    const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
    // The amount and format are the stored values, or nullopt for a value that is absent. One step
    // of the given report is pushed with a minimum of 0, so whether it is kept shows directly on
    // which side of the limit it lies.
    struct Case {
        const char* what;
        std::optional<QVariant> amount, format;
        std::uint64_t report;
        bool kept;
    };
    // Megabytes shift the amount by 20 bits and gigabytes by 30. An amount of 2^44 + 1 megabytes
    // would wrap to 1 MiB, so keeping a 2 MiB step proves that the overflow is noticed. 2^44 - 1
    // still fits and gives 2^64 - 2^20, which is less than the largest report.
    const Case cases[] = {
        {"one megabyte, at the limit", 1, QString("Megabytes"), MiB, true},
        {"one megabyte, over it", 1, QString("Megabytes"), MiB + 1, false},
        {"only the exact text means megabytes", 1, QString("megabytes"), MiB + 1, true},
        {"... it is gigabytes", 1, QString("megabytes"), GiB + 1, false},
        {"gigabytes", 3, QString("Gigabytes"), 3 * GiB, true},
        {"gigabytes, over", 3, QString("Gigabytes"), 3 * GiB + 1, false},
        {"no format: megabytes", 1, std::nullopt, MiB + 1, false},
        {"nothing written: 1024 megabytes", std::nullopt, std::nullopt, GiB, true},
        {"nothing written, over", std::nullopt, std::nullopt, GiB + 1, false},
        // Amounts whose shift overflows 64 bits are no limit at all.
        {"megabytes beyond 64 bits", qulonglong(1) << 44, QString("Megabytes"), largest, true},
        {"megabytes beyond 64 bits, wrapping to 1 MiB", (qulonglong(1) << 44) + 1, QString("Megabytes"), 2 * MiB,
         true},
        {"gigabytes beyond 64 bits", qulonglong(1) << 34, QString("Gigabytes"), largest, true},
        {"the largest amount that fits", (qulonglong(1) << 44) - 1, QString("Megabytes"), largest, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the format or amount of the previous case would still be stored, and the
        // cases that leave a value out would not test the default.
        QSettings().clear();
        writeUndoSettings(0, c.amount, c.format);
        UndoJournal journal;
        MemoryAwareUndoStack stack;
        stack.push(new FakeUndoCommand(journal, "step", -1, c.report));
        EXPECT_EQ(stack.count(), c.kept ? 1 : 0);
    }
}

TEST(MemoryAwareUndoStack, AMacroClosedEmptyChangesNothing)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    stack.push(new FakeUndoCommand(journal, "a"));
    stack.push(new FakeUndoCommand(journal, "b"));
    // Leaves b on the redo side. Pushing a step would drop it, so the redo after the empty macro
    // shows that neither beginMacro nor endMacro touched the undone steps.
    stack.undo();
    SignalLog log(stack);
    stack.beginMacro("Undo Macro");
    stack.endMacro();
    EXPECT_EQ(log.take(), QStringList());
    EXPECT_EQ(texts(stack), QStringList({"a", "b"}));
    EXPECT_EQ(stack.index(), 1);
    stack.redo();
    EXPECT_EQ(stack.index(), 2);
}

TEST(MemoryAwareUndoStack, AMacroClosedWithOneChildIsAPlainPush)
{
    // The same two commands pushed plainly on one stack and the second one
    // through a macro on another: the same signals, steps and total.
    for (const int id : {-1, 1}) {
        SCOPED_TRACE(id == -1 ? "appended" : "merged");
        UndoJournal plainJournal, macroJournal;
        MemoryAwareUndoStack plain, viaMacro;
        plain.push(new FakeUndoCommand(plainJournal, "a", id));
        viaMacro.push(new FakeUndoCommand(macroJournal, "a", id));
        SignalLog plainLog(plain), macroLog(viaMacro);

        plain.push(new FakeUndoCommand(plainJournal, "b", id, 40));
        viaMacro.beginMacro("Undo Macro");
        viaMacro.push(new FakeUndoCommand(macroJournal, "b", id, 40));
        // While the macro is open the stack stays silent and its count does not move, but the 40
        // bytes of the collected command are already in the total of 140.
        EXPECT_EQ(macroLog.sent, QStringList());
        EXPECT_EQ(viaMacro.count(), 1);
        EXPECT_EQ(viaMacro.memoryCount(), 140u);
        viaMacro.endMacro();

        EXPECT_EQ(macroLog.take(), plainLog.take());
        EXPECT_EQ(macroJournal.take(), plainJournal.take());
        EXPECT_EQ(texts(viaMacro), texts(plain));
        EXPECT_EQ(viaMacro.memoryCount(), plain.memoryCount());
        EXPECT_EQ(viaMacro.memoryCount(), 140u);
    }
}

TEST(MemoryAwareUndoStack, AMacroWithSeveralChildrenIsOneStep)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    stack.push(new FakeUndoCommand(journal, "a"));
    // Puts a on the redo side, where it counts 10 bytes. It stays there while the macro collects,
    // hence the total of 10 + 300, and is dropped at endMacro.
    stack.undo();
    journal.take();

    SignalLog log(stack);
    stack.beginMacro("Undo Macro");
    // Children never merge with each other while collected.
    for (const char* name : {"c1", "c2", "c3"})
        stack.push(new FakeUndoCommand(journal, name, 1));
    EXPECT_EQ(log.sent, QStringList());
    EXPECT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.memoryCount(), 10u + 300u);

    stack.endMacro();
    // The redo side went when the macro closed.
    EXPECT_EQ(journal.take(), QStringList({"delete a"}));
    EXPECT_EQ(log.take(), QStringList({"canUndoChanged(true)", "canRedoChanged(false)", "cleanChanged(false)",
                                       "indexChanged(1)"}));
    EXPECT_EQ(texts(stack), QStringList({"Undo Macro"}));
    EXPECT_EQ(stack.memoryCount(), 300u);

    stack.undo();
    EXPECT_EQ(journal.take(), QStringList({"undo c3", "undo c2", "undo c1"}));
    EXPECT_EQ(stack.memoryCount(), 30u);
    EXPECT_EQ(stack.memoryCount(0), 30u);
    stack.redo();
    EXPECT_EQ(journal.take(), QStringList({"redo c1", "redo c2", "redo c3"}));
    EXPECT_EQ(stack.memoryCount(), 300u);

    // A following command of the children's id is not merged into the macro.
    stack.push(new FakeUndoCommand(journal, "d", 1));
    // The macro reports -1 as its id whatever ids its children have, so nothing merges into it.
    EXPECT_EQ(texts(stack), QStringList({"Undo Macro", "d"}));
}

TEST(MemoryAwareUndoStack, BeginningAMacroWhileOneIsOpenClosesTheFirst)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    SignalLog log(stack);
    stack.beginMacro("first");
    stack.push(new FakeUndoCommand(journal, "a"));
    stack.push(new FakeUndoCommand(journal, "b"));
    stack.beginMacro("second");
    // Beginning the second macro closes the first, which holds two children and becomes one step,
    // with the signals endMacro would send.
    EXPECT_EQ(log.take(), appended(1).mid(1));
    EXPECT_EQ(texts(stack), QStringList({"first"}));
    stack.push(new FakeUndoCommand(journal, "c"));
    stack.beginMacro("third");
    stack.endMacro();
    // The second macro held just c, so it was pushed as c itself and the text "second" appears
    // nowhere. The third was empty and left no step.
    EXPECT_EQ(texts(stack), QStringList({"first", "c"}));
    EXPECT_EQ(stack.memoryCount(), 300u);
    EXPECT_EQ(journal.alive.size(), 3u);
}

TEST(MemoryAwareUndoStack, ClearDeletesEverythingAndSendsThreeSignals)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    stack.push(new FakeUndoCommand(journal, "a"));
    stack.push(new FakeUndoCommand(journal, "b"));
    stack.setClean();
    stack.undo();
    stack.beginMacro("Undo Macro");
    stack.push(new FakeUndoCommand(journal, "in macro"));
    journal.take();

    SignalLog log(stack);
    stack.clear();
    // The index goes from 1 to 0 without an indexChanged, so listeners must take the new index
    // from these three signals. cleanChanged(true) is sent because an empty stack is clean again.
    EXPECT_EQ(log.take(), QStringList({"cleanChanged(true)", "canUndoChanged(false)", "canRedoChanged(false)"}));
    // The open macro goes first, then the steps from oldest to newest, with the undone b treated
    // like the others.
    EXPECT_EQ(journal.take(), QStringList({"delete in macro", "delete a", "delete b"}));
    EXPECT_EQ(stack.count(), 0);
    EXPECT_EQ(stack.index(), 0);
    EXPECT_TRUE(stack.isClean());
    EXPECT_EQ(stack.memoryCount(), 0u);

    // The macro is gone with it.
    stack.endMacro();
    EXPECT_EQ(log.take(), QStringList());
    stack.push(new FakeUndoCommand(journal, "c"));
    EXPECT_EQ(log.take(), appended(1));
    EXPECT_EQ(stack.memoryCount(), 100u);
}

TEST(MemoryAwareUndoStack, DestructionDeletesEachCommandOnceAndSendsNothing)
{
    UndoJournal journal;
    auto stack = std::make_unique<MemoryAwareUndoStack>();
    SignalLog log(*stack);
    for (const char* name : {"a", "b", "c"})
        stack->push(new FakeUndoCommand(journal, name));
    stack->undo();
    stack->beginMacro("Undo Macro");
    stack->push(new FakeUndoCommand(journal, "m"));
    log.take();
    journal.take();

    // Unlike clear(), which announces the new state, destruction is silent. The order of deletion
    // is the same: the open macro, then the steps from the oldest on, the undone c included.
    stack.reset();
    EXPECT_EQ(log.take(), QStringList());
    EXPECT_EQ(journal.take(), QStringList({"delete m", "delete a", "delete b", "delete c"}));
}

TEST(MemoryAwareUndoStack, ReportsThatChangeBetweenAsksKeepTheTotalExact)
{
    // A command's report moves on its own (its cached image was evicted or
    // decoded again); the total keeps what was added for it, and exactly that
    // leaves with it.
    writeUndoSettings(1, 1, "Megabytes");
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    // The stack owns the command and the returned pointer is merely borrowed, to set the drift
    // later. It is valid until the step is dropped, trimmed or cleared. An id of -1 rules out a
    // merge that would delete the command inside push.
    auto push = [&](const char* name, std::uint64_t bytes) {
        auto* command = new FakeUndoCommand(journal, name, -1, bytes, bytes / 2);
        stack.push(command);
        return command;
    };

    FakeUndoCommand* a = push("a", 100 * KiB);
    a->setDrift(700 * KiB);
    // Asking for one position queries the command, 100 + 700 KiB, while the total keeps the 100
    // KiB it was given at the push.
    EXPECT_EQ(stack.memoryCount(0), 800 * KiB);
    EXPECT_EQ(stack.memoryCount(), 100 * KiB);

    // Undo and redo measure the command afresh.
    stack.undo();
    // Undo replaces the 100 KiB counted for a with its new report: 50 KiB for an undone command
    // plus the drift of 700. The redo below replaces those 750 with 100 in the same way.
    EXPECT_EQ(stack.memoryCount(), 750 * KiB);
    a->setDrift(0);
    stack.redo();
    EXPECT_EQ(stack.memoryCount(), 100 * KiB);

    // Dropped from the redo side after growing.
    FakeUndoCommand* b = push("b", 200 * KiB);
    stack.undo();
    b->setDrift(900 * KiB);
    journal.take();
    push("c", 300 * KiB);
    EXPECT_EQ(journal.take(), QStringList({"delete b"}));
    // b was last measured by its undo, at 100 KiB, and reports 1000 by now. The 100 leave the
    // total, not the 1000: 200 - 100 + 300 = 400. Subtracting a fresh report would take the
    // unsigned total below zero.
    EXPECT_EQ(stack.memoryCount(), 400 * KiB);

    // Trimmed after shrinking: a was added at 800 KiB.
    stack.clear();
    a = push("a", 100 * KiB);
    a->setDrift(700 * KiB);
    stack.undo();
    stack.redo();
    a->setDrift(0);
    push("d", 600 * KiB);
    EXPECT_EQ(texts(stack), QStringList({"d"}));
    // Pushing d makes 800 + 600 = 1400 KiB, over the limit, so a goes and takes its recorded 800
    // with it. Subtracting its present report of 100 would leave 1300. The minimum of 1 keeps d.
    EXPECT_EQ(stack.memoryCount(), 600 * KiB);

    // Collected in a macro and pushed alone after changing.
    stack.beginMacro("Undo Macro");
    FakeUndoCommand* e = push("e", 10 * KiB);
    e->setDrift(5 * KiB);
    stack.endMacro();
    // Closing the macro measures e again as it is pushed alone: 600 + 10 + 5 = 615 KiB.
    EXPECT_EQ(stack.memoryCount(), 615 * KiB);
    stack.clear();
    EXPECT_EQ(stack.memoryCount(), 0u);
}

// Random runs against the rules that must hold after every operation: the
// index within the history, the clean, undo and redo states as last
// announced, and a total equal to the sum of the reports the stack was last
// given by the commands it holds, while those reports drift at random.
TEST(MemoryAwareUndoStack, RandomRunsKeepTheInvariants)
{
    for (unsigned seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        // Gives a number from 0 to below - 1; below must be above 0, or the remainder is
        // undefined.
        auto pick = [&](int below) { return int(random() % unsigned(below)); };

        QSettings().clear();
        // These two follow the limits the stack works with and are changed together with the
        // settings in case 17. The check at the end of each round compares against them.
        unsigned minimumSteps = 6;
        std::uint64_t limit = 1024 * MiB;
        UndoJournal journal;
        auto stack = std::make_unique<MemoryAwareUndoStack>();
        SignalLog log(*stack);
        // The test's own view of the macro, needed because the stack does not tell whether one is
        // open. With macroChildren it decides whether endMacro will produce a step.
        bool macroOpen = false;
        int macroChildren = 0;
        int created = 0;

        // HasFailure looks at the whole test, so the first failure stops this run and also keeps
        // later seeds from running their steps.
        for (int step = 0; step < 600 && !HasFailure(); ++step) {
            // Whether this operation ends with trimming.
            bool trims = false;
            // A push or a closing macro that merges does not trim, so the limit may be exceeded
            // afterwards. Comparing this number with the later one tells the two outcomes apart.
            const int mergesBefore = journal.merges;
            // Out of 20 draws, 6 push, 4 undo, 2 redo, 1 begins a macro and 2 end one. Nothing
            // here depends on macroOpen, so undo, redo and clear also happen while a macro is
            // collecting.
            switch (pick(20)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5: {
                const int ids[] = {-1, 1, 2, 3};
                const std::uint64_t done = std::uint64_t(pick(400)) * KiB;
                auto* command =
                    new FakeUndoCommand(journal, QString("c%1").arg(created++), ids[pick(4)], done, done / std::uint64_t(1 + pick(8)));
                // Must come before the push, which may merge or trim the command and so delete it.
                // One command in four refuses to merge.
                command->setMergeable(pick(4) != 0);
                stack->push(command);
                trims = !macroOpen && journal.merges == mergesBefore;
                macroChildren += macroOpen;
                break;
            }
            case 6:
            case 7:
            case 8:
                stack->undo();
                break;
            case 9:
            case 10:
                stack->redo();
                break;
            case 11:
                stack->beginMacro("Undo Macro");
                // If a macro was open, beginMacro closes it first and may trim. The flag stays
                // false for that, which merely skips the limit check for this round.
                macroOpen = true;
                macroChildren = 0;
                break;
            case 12:
            case 13:
                stack->endMacro();
                trims = macroChildren > 0 && journal.merges == mergesBefore;
                macroOpen = false;
                macroChildren = 0;
                break;
            case 14:
                stack->setClean();
                break;
            case 15:
            case 16: {
                // A report drifts, up or back to nothing.
                if (journal.alive.empty())
                    break;
                auto it = journal.alive.begin();
                // Any living command can be hit: done, undone or still inside an open macro. The
                // total must not move until the stack asks that command again.
                std::advance(it, pick(int(journal.alive.size())));
                (*it)->setDrift(pick(2) ? std::uint64_t(pick(600)) * KiB : 0);
                break;
            }
            case 17: {
                const unsigned steps[] = {0, 1, 2, 6};
                minimumSteps = steps[pick(4)];
                const bool megabytes = pick(4) != 0;
                const std::uint64_t amount = megabytes ? 1 + pick(3) : 1;
                limit = amount << (megabytes ? 20 : 30);
                writeUndoSettings(minimumSteps, qulonglong(amount), megabytes ? "Megabytes" : "Gigabytes");
                stack->reloadSettings();
                trims = true;
                break;
            }
            case 18:
                if (pick(5) == 0) {
                    stack->clear();
                    macroOpen = false;
                    macroChildren = 0;
                }
                break;
            default:
                stack->undo();
                break;
            }

            ASSERT_GE(stack->index(), 0);
            ASSERT_LE(stack->index(), stack->count());
            EXPECT_EQ(stack->isClean(), log.lastClean);
            EXPECT_EQ(stack->index() > 0, log.lastCanUndo);
            EXPECT_EQ(stack->index() < stack->count(), log.lastCanRedo);
            std::uint64_t total = 0;
            // The journal knows the fake commands and not the macros around them, so children
            // count one by one and nothing is added twice. lastReport() is what the stack was told
            // last, which may differ from what the command would say now.
            for (FakeUndoCommand* command : journal.alive)
                total += command->lastReport();
            EXPECT_EQ(stack->memoryCount(), total);
            if (stack->count() == 0 && !macroOpen) {
                EXPECT_EQ(stack->memoryCount(), 0u);
            }
            if (trims) {
                // Trimming may end in three ways: the total fits the limit, the minimum number of
                // steps is reached, or no done step is left to take.
                EXPECT_TRUE(stack->memoryCount() <= limit || unsigned(stack->count()) <= minimumSteps ||
                            stack->index() == 0);
            }
        }

        stack.reset();
        EXPECT_TRUE(journal.alive.empty());
        for (const auto& [name, deletions] : journal.deletions)
            EXPECT_EQ(deletions, 1) << name.toStdString();
        // Names are unique, so one deletion per name and as many names as commands created means
        // that none was leaked or deleted twice, merged and trimmed ones included.
        EXPECT_EQ(int(journal.deletions.size()), created);
    }
}
