// The undo history view: one row per step with its bytes, the newest done
// step current, the memory bar and label against the limit the stack itself
// uses, and a view that follows a cleared or destroyed stack.
#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QSettings>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/undo/MemoryAwareUndoStack.h"
#include "app/undo/MemoryAwareUndoView.h"
#include "tests/app/undo/FakeUndoCommands.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/Screenshots.h"

using VelloraTest::FakeUndoCommand;
using VelloraTest::UndoJournal;

namespace {

// The pointers belong to the view and die with it. Tests fetch them once and keep reading them
// after pushes, clears and reloads, so the view has to update these same widgets rather than build
// new ones.
struct ViewParts {
    QListWidget* list;
    QLabel* label;
    QProgressBar* bar;
};

ViewParts PartsOf(MemoryAwareUndoView& view)
{
    // Children are found by type alone, which needs no names or accessors in the view. A missing
    // one comes back as null.
    return {view.findChild<QListWidget*>(), view.findChild<QLabel*>(), view.findChild<QProgressBar*>()};
}

QStringList Rows(QListWidget* list)
{
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text();
    return rows;
}

} // namespace

TEST(MemoryAwareUndoView, TheNewestDoneStepIsCurrent)
{
    // Declared before the stack, so it is destroyed after it; the commands handed to the stack
    // were given this journal.
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    MemoryAwareUndoView view(&stack);
    const ViewParts parts = PartsOf(view);
    ASSERT_TRUE(parts.list && parts.label && parts.bar);
    EXPECT_EQ(view.parentWidget(), nullptr);

    // The view already exists here, so the rows can only come from following the stack. Each
    // command reports 4096 bytes when done and 16 when undone.
    for (const char* name : {"GraphNodeMoved", "NodeEdited", "GraphNodeMoved"})
        stack.push(new FakeUndoCommand(journal, name, -1, 4096, 16));
    EXPECT_EQ(Rows(parts.list),
              QStringList({"GraphNodeMoved (4096)", "NodeEdited (4096)", "GraphNodeMoved (4096)"}));

    // Undone steps report their undone bytes; the rows are asked afresh.
    const struct {
        // The moves build on one another, so their order matters; the null entry checks the state
        // right after the pushes. The current row is the stack's index minus one: index 3 gives
        // row 2, and index 0, with everything undone, gives -1.
        void (MemoryAwareUndoStack::*step)();
        int currentRow;
        const char* lastRow;
    } steps[] = {
        {nullptr, 2, "GraphNodeMoved (4096)"},
        {&MemoryAwareUndoStack::undo, 1, "GraphNodeMoved (16)"},
        {&MemoryAwareUndoStack::undo, 0, "GraphNodeMoved (16)"},
        {&MemoryAwareUndoStack::undo, -1, "GraphNodeMoved (16)"},
        {&MemoryAwareUndoStack::redo, 0, "GraphNodeMoved (16)"},
    };
    for (const auto& s : steps) {
        if (s.step)
            (stack.*s.step)();
        // Set after the move, so a failure names the index that was reached.
        SCOPED_TRACE(stack.index());
        EXPECT_EQ(parts.list->currentRow(), s.currentRow);
        EXPECT_EQ(parts.list->count(), 3);
        EXPECT_EQ(parts.list->item(2)->text(), s.lastRow);
        EXPECT_EQ(parts.label->text(), QString("%1 / %2").arg(stack.memoryCount()).arg(1024ull << 20));
    }
}

TEST(MemoryAwareUndoView, AnExpandStepWithoutTextStartsWithItsBytes)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    stack.push(new FakeUndoCommand(journal, "", -1, 7));
    // Built after the push, so the view must pick up steps that are already on the stack.
    MemoryAwareUndoView view(&stack);
    EXPECT_EQ(Rows(PartsOf(view).list), QStringList({" (7)"}));
    EXPECT_EQ(PartsOf(view).list->currentRow(), 0);
}

TEST(MemoryAwareUndoView, MemoryDisplayAgainstTheLimitOfTheSettings)
{
    // 64-bit units keep products such as 4096 * GiB, which is 2^42, from overflowing.
    const std::uint64_t MiB = std::uint64_t(1) << 20;
    const std::uint64_t GiB = std::uint64_t(1) << 30;
    struct Case {
        const char* what;
        // An empty optional leaves the key unset, which is a different case from a stored 0.
        std::optional<QVariant> amount, format;
        std::uint64_t used;
        QString label;
        // Used bytes times 100 over the limit, cut to a whole number and capped at 100: MiB - 1 of
        // MiB is 99.99 and gives 99, 3 MiB of 1 MiB would be 300 and gives 100. A limit of 0
        // counts as full, even with nothing used.
        int percent;
    };
    const Case cases[] = {
        {"defaults, empty", std::nullopt, std::nullopt, 0, "0 / 1073741824", 0},
        {"a quarter, truncated", 4, QString("Megabytes"), MiB + 1, QString("%1 / %2").arg(MiB + 1).arg(4 * MiB), 25},
        {"just under the limit", 1, QString("Megabytes"), MiB - 1, QString("%1 / %2").arg(MiB - 1).arg(MiB), 99},
        {"a limit beyond 32 bits", 4096, QString("Gigabytes"), 2 * GiB,
         QString("%1 / %2").arg(2 * GiB).arg(4096 * GiB), 0},
        {"over the limit stays full", 1, QString("Megabytes"), 3 * MiB, QString("%1 / %2").arg(3 * MiB).arg(MiB),
         100},
        {"a limit of 0 is full", 0, QString("Megabytes"), 5, "5 / 0", 100},
        {"text instead of a number is 0", QString("lots"), QString("Megabytes"), 0, "0 / 0", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QSettings settings;
        // Without this, the limit of one case would carry over into a case that leaves its keys
        // unset.
        settings.clear();
        // Six steps are kept whatever the memory, so "used" stays on the stack.
        if (c.amount)
            settings.setValue("settings/performance/undo/maximummemory", *c.amount);
        if (c.format)
            settings.setValue("settings/performance/undo/maximummemoryformat", *c.format);
        // The settings must be in place before the stack and view are created, as this test never
        // calls reloadSettings().
        settings.sync();
        UndoJournal journal;
        MemoryAwareUndoStack stack;
        MemoryAwareUndoView view(&stack);
        if (c.used)
            stack.push(new FakeUndoCommand(journal, "step", -1, c.used));
        const ViewParts parts = PartsOf(view);
        EXPECT_EQ(parts.label->text(), c.label);
        EXPECT_EQ(parts.bar->minimum(), 0);
        EXPECT_EQ(parts.bar->maximum(), 100);
        EXPECT_EQ(parts.bar->value(), c.percent);
        // The part after the separator is the limit in bytes; comparing it with the stack's own
        // figure keeps view and stack from reading the settings differently.
        EXPECT_EQ(MemoryAwareUndoStack::maximumMemorySetting(), parts.label->text().section(" / ", 1).toULongLong());
    }
}

TEST(MemoryAwareUndoView, ReloadingSettingsRedrawsTheBar)
{
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    MemoryAwareUndoView view(&stack);
    // 524288 bytes, half a MiB: about 0.05 percent of the default 1 GiB, hence a bar at 0.
    stack.push(new FakeUndoCommand(journal, "step", -1, 512 << 10));
    const ViewParts parts = PartsOf(view);
    EXPECT_EQ(parts.bar->value(), 0);

    // No format is stored, so the 1 counts as megabytes and the same step now fills half the
    // limit.
    QSettings().setValue("settings/performance/undo/maximummemory", 1);
    view.reloadSettings();
    EXPECT_EQ(parts.label->text(), QString("%1 / %2").arg(512 << 10).arg(1 << 20));
    EXPECT_EQ(parts.bar->value(), 50);
    // A reload must not add the rows a second time.
    EXPECT_EQ(parts.list->count(), 1);
}

TEST(MemoryAwareUndoView, FollowsAClearedAndADestroyedStack)
{
    UndoJournal journal;
    // Held by pointer so that the stack can be destroyed while the view lives on.
    auto stack = std::make_unique<MemoryAwareUndoStack>();
    MemoryAwareUndoView view(stack.get());
    const ViewParts parts = PartsOf(view);
    stack->push(new FakeUndoCommand(journal, "one", -1, 100));
    stack->push(new FakeUndoCommand(journal, "two", -1, 100));
    ASSERT_EQ(parts.list->count(), 2);

    stack->clear();
    EXPECT_EQ(parts.list->count(), 0);
    EXPECT_EQ(parts.list->currentRow(), -1);
    EXPECT_EQ(parts.label->text(), "0 / 1073741824");

    // Clearing must not cut the connection: a later push still shows up.
    stack->push(new FakeUndoCommand(journal, "three", -1, 100));
    ASSERT_EQ(parts.list->count(), 1);
    stack.reset();
    EXPECT_EQ(parts.list->count(), 0);
    EXPECT_EQ(parts.label->text(), "0 / 1073741824");
    // Nothing is read from the stack that is gone.
    view.stackIndexChanged(3);
    // With no stack left, neither the index passed above nor a reload may bring back a row.
    view.reloadSettings();
    EXPECT_EQ(parts.list->count(), 0);
    EXPECT_EQ(parts.list->currentRow(), -1);
}

TEST(MemoryAwareUndoView, LooksButCannotBeClickedOrFocused)
{
    VelloraTest::UseDarkTheme();
    UndoJournal journal;
    MemoryAwareUndoStack stack;
    // Five steps of 150 MiB make 750 MiB, which stays below the default limit of 1024 MiB.
    for (const char* name : {"GraphNodeAdded", "GraphNodeMoved", "NodeEdited", "Undo Macro", "GraphNodeMoved"})
        stack.push(new FakeUndoCommand(journal, name, -1, 150u << 20, 1u << 20));
    // Leaves four steps done, so row 3 is current and an undone row follows it in the picture.
    stack.undo();
    MemoryAwareUndoView view(&stack);
    const ViewParts parts = PartsOf(view);
    EXPECT_EQ(parts.list->focusPolicy(), Qt::NoFocus);
    // Selection stays enabled so that the current row can be highlighted; clicks are kept out by
    // the viewport's attribute instead, since the viewport is what receives an item view's mouse
    // events.
    EXPECT_EQ(parts.list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_TRUE(parts.list->viewport()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(parts.bar->isTextVisible());
    EXPECT_EQ(parts.list->currentRow(), 3);

    view.resize(320, 260);
    view.show();
    EXPECT_FALSE(VelloraTest::saveScreenshot(view).isEmpty());
}
