// The macro: one step made of several commands, undone newest first and
// redone oldest first, reporting the exact sum of its children and owning
// them until one is taken out.
#include <gtest/gtest.h>

#include <memory>

#include "app/undo/MacroUndoCommand.h"
#include "tests/app/undo/FakeUndoCommands.h"

using VelloraTest::FakeUndoCommand;
using VelloraTest::UndoJournal;

TEST(MacroUndoCommand, UndoRunsChildrenBackwardsAndRedoForwards)
{
    UndoJournal journal;
    MacroUndoCommand macro;
    EXPECT_EQ(macro.text(), QString());
    EXPECT_EQ(macro.id(), -1);
    for (const char* name : {"c1", "c2", "c3"})
        macro.addChild(new FakeUndoCommand(journal, name));
    macro.addChild(nullptr);
    ASSERT_EQ(macro.childCount(), 3u);

    macro.undo();
    EXPECT_EQ(journal.take(), QStringList({"undo c3", "undo c2", "undo c1"}));
    EXPECT_TRUE(macro.isUndone());
    for (unsigned long i = 0; i < macro.childCount(); ++i)
        EXPECT_TRUE(macro.child(i)->isUndone()) << i;

    macro.redo();
    EXPECT_EQ(journal.take(), QStringList({"redo c1", "redo c2", "redo c3"}));
    for (unsigned long i = 0; i < macro.childCount(); ++i)
        EXPECT_FALSE(macro.child(i)->isUndone()) << i;
}

TEST(MacroUndoCommand, ReportsTheExactSumOfItsChildren)
{
    UndoJournal journal;
    MacroUndoCommand macro;
    EXPECT_EQ(macro.memoryCount(), 0u);

    // Three children of 3 GiB each: well past 32 bits, and the sum follows
    // each child's own done or undone report.
    const std::uint64_t gib = std::uint64_t(1) << 30;
    for (const char* name : {"a", "b", "c"})
        macro.addChild(new FakeUndoCommand(journal, name, -1, 3 * gib, 5));
    EXPECT_EQ(macro.memoryCount(), 9 * gib);
    macro.undo();
    EXPECT_EQ(macro.memoryCount(), 15u);
    macro.redo();
    static_cast<FakeUndoCommand*>(macro.child(1))->setDrift(7);
    EXPECT_EQ(macro.memoryCount(), 9 * gib + 7);
}

TEST(MacroUndoCommand, ChildrenByPositionAndTakingOneOut)
{
    UndoJournal journal;
    std::unique_ptr<FakeUndoCommand> taken;
    {
        MacroUndoCommand macro;
        EXPECT_EQ(macro.child(0), nullptr);
        EXPECT_EQ(macro.takeChild(0), nullptr);

        for (const char* name : {"c1", "c2", "c3"})
            macro.addChild(new FakeUndoCommand(journal, name));
        EXPECT_EQ(macro.child(3), nullptr);
        EXPECT_EQ(macro.takeChild(3), nullptr);
        EXPECT_EQ(macro.childCount(), 3u);

        // Later children move up one place.
        taken.reset(static_cast<FakeUndoCommand*>(macro.takeChild(1)));
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->text(), "c2");
        ASSERT_EQ(macro.childCount(), 2u);
        EXPECT_EQ(macro.child(0)->text(), "c1");
        EXPECT_EQ(macro.child(1)->text(), "c3");

        // A taken child is no longer undone with the macro.
        macro.undo();
        EXPECT_EQ(journal.take(), QStringList({"undo c3", "undo c1"}));
    }
    // The macro deleted its remaining children, first to last, and not the taken one.
    EXPECT_EQ(journal.take(), QStringList({"delete c1", "delete c3"}));
    ASSERT_EQ(journal.alive.size(), 1u);
    EXPECT_EQ(*journal.alive.begin(), taken.get());
    EXPECT_EQ(taken->text(), "c2");
}

TEST(MacroUndoCommand, TakingTheOnlyChildLeavesItEmpty)
{
    UndoJournal journal;
    auto macro = std::make_unique<MacroUndoCommand>();
    macro->addChild(new FakeUndoCommand(journal, "only"));
    std::unique_ptr<Vellora::MemoryAwareUndoCommand> child(macro->takeChild(0));
    EXPECT_EQ(macro->childCount(), 0u);
    EXPECT_EQ(macro->memoryCount(), 0u);
    macro.reset();
    EXPECT_EQ(journal.deletions.count("only"), 0u);
    child->undo();
    EXPECT_EQ(journal.take(), QStringList({"undo only"}));
}
