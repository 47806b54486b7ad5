// The undo command base: the undone state follows undo and redo around the
// subclass's own steps, the text is a Qt property, and base commands never merge.
#include <gtest/gtest.h>

#include <QStringList>
#include <QVariant>

#include <memory>

#include "core/plugin/MemoryAwareUndoCommand.h"

using namespace Vellora;

namespace {

// Records its steps, and whether the base saw the step before counting it.
class RecordingCommand : public MemoryAwareUndoCommand {
public:
    explicit RecordingCommand(QStringList& log)
        : MemoryAwareUndoCommand("Move node")
        , m_log(log)
    {
    }
    std::uint64_t memoryCount() const override { return isUndone() ? 100 : 4000; }

protected:
    void undoCommand() override { m_log << QString("undo (undone before: %1)").arg(isUndone()); }
    void redoCommand() override { m_log << QString("redo (undone before: %1)").arg(isUndone()); }

private:
    QStringList& m_log;
};

} // namespace

TEST(MemoryAwareUndoCommand, UndoneStateFollowsUndoAndRedo)
{
    QStringList log;
    RecordingCommand command(log);
    EXPECT_FALSE(command.isUndone());
    EXPECT_EQ(command.memoryCount(), 4000u);

    command.undo();
    EXPECT_TRUE(command.isUndone());
    EXPECT_EQ(command.memoryCount(), 100u);
    command.redo();
    EXPECT_FALSE(command.isUndone());
    // The step runs first, then the state changes.
    EXPECT_EQ(log, QStringList({"undo (undone before: 0)", "redo (undone before: 1)"}));

    // Undone twice, it takes two redos to be done again.
    command.undo();
    command.undo();
    command.redo();
    EXPECT_TRUE(command.isUndone());
    command.redo();
    EXPECT_FALSE(command.isUndone());
}

TEST(MemoryAwareUndoCommand, RedoOfAFreshCommandLeavesItDone)
{
    QStringList log;
    RecordingCommand command(log);
    command.redo();
    EXPECT_FALSE(command.isUndone());
    // The counter went below 0: one undo brings it back to 0, still done.
    command.undo();
    EXPECT_FALSE(command.isUndone());
    command.undo();
    EXPECT_TRUE(command.isUndone());
    EXPECT_EQ(log.size(), 3);
}

TEST(MemoryAwareUndoCommand, TextIsAPropertyAndBaseCommandsNeverMerge)
{
    QStringList log;
    RecordingCommand first(log);
    RecordingCommand second(log);
    EXPECT_EQ(first.text(), "Move node");
    EXPECT_EQ(first.property("text").toString(), "Move node");
    first.setProperty("text", QString("Move 3 nodes"));
    EXPECT_EQ(first.text(), "Move 3 nodes");
    first.setText("Renamed");
    EXPECT_EQ(first.property("text").toString(), "Renamed");

    EXPECT_EQ(first.id(), -1);
    EXPECT_FALSE(first.mergeWith(&second));
    EXPECT_FALSE(second.mergeWith(&first));
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(first.parent(), nullptr);

    // Deleted through the base, as the stack deletes them.
    std::unique_ptr<MemoryAwareUndoCommand> owned = std::make_unique<RecordingCommand>(log);
    owned.reset();
}
