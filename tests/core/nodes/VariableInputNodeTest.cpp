// Variable-input nodes: the empty row, sets made by connecting and removed by
// disconnecting, both insert positions, child rows, the order text and its
// restoring (damaged texts included), and the index maps.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <memory>

#include "core/nodes/Anchor.h"
#include "core/nodes/InputField.h"
#include "core/nodes/fields/LabelField.h"
#include "core/nodes/VariableInputNode.h"
#include "tests/support/StandardOutputCapture.h"

using namespace Vellora;
using Position = VariableInputNode::InsertPosition;

namespace {

// With `children`, every set gets a label row named P<id>_note after its main row.
class SampleNode : public VariableInputNode {
public:
    // The base constructor makes the first empty row while m_children is still unset. That is
    // harmless to the tests, since an empty row has no child rows: they come when it turns into a
    // set.
    SampleNode(Position position, bool children = false)
        : VariableInputNode(nullptr, true, "P", "Add", "Input", position)
        , m_children(children)
    {
    }

    // Lists the input rows in index order, the preview and order rows included, so a name's
    // position in the list is its field index.
    QStringList rowNames() const
    {
        QStringList names;
        for (unsigned long i = 0; i < inputFieldCount(); ++i)
            names << inputNameOfFieldByIndex(i);
        return names;
    }

    // Connects something to the row, as the graph editor tells the node.
    void connect(const QString& rowName)
    {
        // A failed ASSERT leaves only this helper, and the calling test goes on. It also needs the
        // helper to return void.
        Anchor* anchor = inputAnchorOfFieldByName(rowName);
        ASSERT_NE(anchor, nullptr) << rowName.toStdString();
        anchor->setConnected(true);
        anchorHasBeenConnected(anchor, "Other");
    }

    void disconnect(const QString& rowName)
    {
        Anchor* anchor = inputAnchorOfFieldByName(rowName);
        ASSERT_NE(anchor, nullptr) << rowName.toStdString();
        // The flag is cleared before the node is told, because a set whose anchor still reads as
        // connected is kept.
        anchor->setConnected(false);
        anchorHasBeenDisconnected(anchor);
    }

protected:
    // Called with the id of the set being made: id 3 gives "P3_note". What is pushed here follows
    // the set's main row.
    void createVariableInputFieldChildFields(const QString& id, std::vector<InputField*>& childFields) override
    {
        if (m_children)
            childFields.push_back(new LabelField("P" + id + "_note", this, "Note"));
    }

private:
    bool m_children;
};

// Puts the two fixed rows in front, so Rows({"P1", "P0"}) stands for preview, P_order, P1, P0 and
// the first variable row has index 2.
QStringList Rows(std::initializer_list<const char*> names)
{
    QStringList rows{"preview", "P_order"};
    for (const char* name : names)
        rows << name;
    return rows;
}

} // namespace

TEST(VariableInputNode, NewNodeHasTheOrderAndOneEmptyRow)
{
    SampleNode node(VariableInputNode::InsertAtTop);
    EXPECT_EQ(node.rowNames(), Rows({"P0"}));
    // The order row answers with a valid, empty text. Rows that hold no value give an invalid
    // QVariant instead, so the two must not be mixed up.
    EXPECT_EQ(node.inputValue(1), QVariant(QString("")));
    EXPECT_EQ(node.inputDisplayNameOfFieldByIndex(2), "Add");
    EXPECT_NE(node.inputAnchorOfFieldByIndex(2), nullptr);
    // The order row is never shown: it has no parent item.
    EXPECT_EQ(node.inputAnchorOfFieldByIndex(1), nullptr);
    const auto children = node.childItems();
    // Not every child item is a row, so the type is tested before the cast.
    EXPECT_TRUE(std::none_of(children.begin(), children.end(), [](QGraphicsItem* item) {
        return item->type() == FieldBase::Type && static_cast<FieldBase*>(item)->name() == "P_order";
    }));
    // The empty row is not a set until something is connected to it.
    EXPECT_EQ(node.variableFieldSetCount(), 0u);
    EXPECT_EQ(node.outputNameOfFieldByIndex(0), "image");
}

TEST(VariableInputNode, ConnectingGrowsTheRowsAtEitherEnd)
{
    struct Case {
        Position position;
        QStringList afterFirst;
        QStringList afterSecond;
        QString order;
    };
    // The order text lists the sets from top to bottom and leaves out the empty row. After P0 and
    // then P1 are connected, inserting at the top gives "1,0" and at the bottom "0,1", with P2 as
    // the new empty row.
    const Case cases[] = {
        {VariableInputNode::InsertAtTop, Rows({"P1", "P0"}), Rows({"P2", "P1", "P0"}), "1,0"},
        {VariableInputNode::InsertAtBottom, Rows({"P0", "P1"}), Rows({"P0", "P1", "P2"}), "0,1"},
    };
    for (const Case& c : cases) {
        SampleNode node(c.position);
        // Both spies are in place before the first connection, so the zero counts at the end cover
        // every operation of the case.
        QSignalSpy updated(&node, &Node::updated);
        QSignalSpy moved(&node, &Node::moved);
        node.connect("P0");
        EXPECT_EQ(node.rowNames(), c.afterFirst) << c.position;
        EXPECT_EQ(node.inputValue(1).toString(), "0");
        // Looked up by name, because the index depends on the insert position. Connecting turns
        // the row's label from "Add" to "Input", and the new empty row takes over "Add".
        EXPECT_EQ(node.inputDisplayNameOfFieldByIndex(unsigned(node.inputIndexOfFieldByName("P0"))), "Input");
        EXPECT_EQ(node.inputDisplayNameOfFieldByIndex(unsigned(node.inputIndexOfFieldByName("P1"))), "Add");
        node.connect("P1");
        EXPECT_EQ(node.rowNames(), c.afterSecond) << c.position;
        EXPECT_EQ(node.inputValue(1).toString(), c.order) << c.position;
        EXPECT_EQ(node.variableFieldSetCount(), 2u);
        // Connecting a set's row again adds nothing.
        node.connect("P0");
        EXPECT_EQ(node.rowNames(), c.afterSecond) << c.position;
        EXPECT_EQ(updated.count(), 0) << "no operation signals";
        EXPECT_EQ(moved.count(), 0) << "no operation lays the node out";
    }
}

TEST(VariableInputNode, DisconnectingTheLastConnectionRemovesTheSet)
{
    SampleNode node(VariableInputNode::InsertAtTop, true);
    node.connect("P0");
    node.connect("P1");
    // P2 is the empty row and has no note: child rows appear only with a set.
    EXPECT_EQ(node.rowNames(), Rows({"P2", "P1", "P1_note", "P0", "P0_note"}));
    EXPECT_EQ(node.inputValue(1).toString(), "1,0");

    // Set 1's main row still has another connection: it stays.
    node.anchorHasBeenDisconnected(node.inputAnchorOfFieldByName("P1"));
    // The call went to the node directly, without the helper that clears the anchor's flag first.
    // The anchor still reads as connected, so both sets remain.
    EXPECT_EQ(node.variableFieldSetCount(), 2u);

    // Collected before the disconnection, while the rows can still be found by name, and guarded,
    // because they are deleted later on. The ids in use are 0, 1 and 2, so the prefix "P0" matches
    // only that set's main row and its note.
    std::vector<QPointer<FieldBase>> removed;
    for (QGraphicsItem* item : node.childItems())
        if (item->type() == FieldBase::Type && static_cast<FieldBase*>(item)->name().startsWith("P0"))
            removed.emplace_back(static_cast<FieldBase*>(item));
    ASSERT_EQ(removed.size(), 2u);
    node.disconnect("P0");
    EXPECT_EQ(node.rowNames(), Rows({"P2", "P1", "P1_note"}));
    EXPECT_EQ(node.inputValue(1).toString(), "1");
    // Gone for good once the event loop had its turn (the disconnection may
    // come from a gesture on the row's own anchor).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (const QPointer<FieldBase>& row : removed)
        EXPECT_TRUE(row.isNull());

    // The empty row's id is taken next; a new empty row never gets id 0.
    node.connect("P2");
    // Sets 1 and 2 are in use and 0 is barred although it is free again, so the new empty row gets
    // 3.
    EXPECT_EQ(node.rowNames(), Rows({"P3", "P2", "P2_note", "P1", "P1_note"}));
    EXPECT_EQ(node.inputValue(1).toString(), "2,1");
}

TEST(VariableInputNode, RestoringTheOrderCreatesTheSets)
{
    // `stored` is the order read back, which holds only the ids that were used and so can differ
    // from `text`.
    struct Case {
        const char* name;
        Position position;
        QString text;
        QStringList rows;
        QString stored;
    };
    // In "3,,x,1" the gap and the word are skipped, leaving 3 and 1 in that order, while the empty
    // row keeps id 0. The text "0" claims that id, so the empty row moves to 1. In "1,1,0,1" the
    // later ones are ignored, sets 1 and 0 are made and the empty row gets 2. None of "a", "-1"
    // and "0x2" counts as an id, so the node stays as it was new.
    const Case cases[] = {
        {"text with gaps and words", VariableInputNode::InsertAtTop, "3,,x,1", Rows({"P0", "P3", "P3_note", "P1", "P1_note"}),
         "3,1"},
        {"at the bottom", VariableInputNode::InsertAtBottom, "3,1", Rows({"P3", "P3_note", "P1", "P1_note", "P0"}),
         "3,1"},
        {"the empty row's id moves on", VariableInputNode::InsertAtTop, "0", Rows({"P1", "P0", "P0_note"}), "0"},
        {"at the bottom too", VariableInputNode::InsertAtBottom, "1,0", Rows({"P1", "P1_note", "P0", "P0_note", "P2"}),
         "1,0"},
        // A damaged file: the first of repeated ids wins, once.
        {"an id named twice", VariableInputNode::InsertAtTop, "1,1,0,1", Rows({"P2", "P1", "P1_note", "P0", "P0_note"}),
         "1,0"},
        {"empty", VariableInputNode::InsertAtTop, "", Rows({"P0"}), ""},
        {"no number", VariableInputNode::InsertAtTop, "a,-1,0x2", Rows({"P0"}), ""},
    };
    for (const Case& c : cases) {
        SampleNode node(c.position, true);
        // Index 1 is the order row. Each case needs a new node, since an order is taken only while
        // the node has no sets.
        node.setInputValue(1, c.text);
        EXPECT_EQ(node.rowNames(), c.rows) << c.name;
        EXPECT_EQ(node.inputValue(1).toString(), c.stored) << c.name;
        // Every row name exists once.
        for (const QString& row : c.rows)
            EXPECT_EQ(node.rowNames().count(row), 1) << c.name << " " << row.toStdString();
        // Restored sets must carry the same label as those made by connecting, not that of the
        // empty row.
        for (const VariableInputNode::VariableFieldSet& set : node.variableFieldSets())
            EXPECT_EQ(set.mainField->displayName(), "Input") << c.name;
    }
}

TEST(VariableInputNode, OrderOfANodeWithSetsIsNotRestoredAgain)
{
    SampleNode node(VariableInputNode::InsertAtTop);
    // The warning checked below quotes this name.
    node.setName("test.node.blend");
    node.setInputValue(1, "3,1");
    const QStringList rows = node.rowNames();

    VelloraTest::StandardOutputCapture output;
    node.setInputValue(1, "3,1");
    // Both texts yield the ids 3 and 1. The comparison is between ids, not characters, so the
    // extra comma is no different order.
    node.setInputValue(1, "3,,1");
    EXPECT_EQ(output.finish(), "") << "the same order changes nothing";
    EXPECT_EQ(node.rowNames(), rows);

    VelloraTest::StandardOutputCapture refused;
    // The same ids the other way round. Existing rows are not rearranged: the text is refused, and
    // both rows and order stay.
    node.setInputValue(1, "1,3");
    EXPECT_EQ(QString::fromUtf8(refused.finish()),
              "Warning: Node \"test.node.blend\" keeps its input order \"3,1\"; \"1,3\" is refused once inputs exist.\n");
    EXPECT_EQ(node.rowNames(), rows);
    EXPECT_EQ(node.inputValue(1).toString(), "3,1");
}

TEST(VariableInputNode, OtherIndicesHoldNothing)
{
    SampleNode node(VariableInputNode::InsertAtTop);
    node.setName("test.node.blend");
    node.connect("P0");
    const QStringList rows = node.rowNames();
    // The rows are now preview 0, P_order 1, P1 2 and P0 3. All but the order row exist without
    // holding a value.
    for (int index : {0, 2, 3})
        EXPECT_FALSE(node.inputValue(index).isValid()) << index;
    // These indices exist, so setting them is merely without effect on rows and order. Index 4,
    // one past the last of four rows, brings the warning below.
    node.setInputValue(0, "1");
    node.setInputValue(2, "1");
    EXPECT_EQ(node.rowNames(), rows);
    EXPECT_EQ(node.inputValue(1).toString(), "0");

    VelloraTest::StandardOutputCapture output;
    node.setInputValue(4, "1");
    EXPECT_EQ(QString::fromUtf8(output.finish()),
              "Warning: Node \"test.node.blend\" has no input field 4 to set (it has 4).\n");
}

TEST(VariableInputNode, IndexMapsBothWays)
{
    SampleNode node(VariableInputNode::InsertAtTop, true);
    node.setInputValue(1, "4,2");
    // The indices used below follow from this list: P0 is 2, P4 is 3, P4_note is 4, P2 is 5 and
    // P2_note is 6. Set indices count positions, not ids, so set 0 is the one with id 4; within a
    // set, 0 is the main row and 1 its note.
    ASSERT_EQ(node.rowNames(), Rows({"P0", "P4", "P4_note", "P2", "P2_note"}));

    unsigned long row = 0;
    EXPECT_TRUE(node.variableFieldSetIndexToFieldIndex(0, 0, row));
    EXPECT_EQ(row, 3u);
    EXPECT_TRUE(node.variableFieldSetIndexToFieldIndex(0, 1, row));
    EXPECT_EQ(row, 4u);
    EXPECT_TRUE(node.variableFieldSetIndexToFieldIndex(1, 1, row));
    EXPECT_EQ(row, 6u);
    // Each set has the sub-indices 0 and 1 only, and there are two sets, so both calls ask for one
    // too many.
    EXPECT_FALSE(node.variableFieldSetIndexToFieldIndex(1, 2, row));
    EXPECT_FALSE(node.variableFieldSetIndexToFieldIndex(2, 0, row));

    // Starts at a value no check expects, so an output that was never written cannot pass for a
    // found 0.
    unsigned long set = 9, sub = 9;
    // The two fixed rows, the empty row, the index just past the end and one far beyond belong to
    // no set.
    for (unsigned long index : {0ul, 1ul, 2ul, 7ul, 100ul})
        EXPECT_FALSE(node.fieldIndexToVariableFieldSetIndex(index, set, sub)) << index;
    EXPECT_TRUE(node.fieldIndexToVariableFieldSetIndex(3, set, sub));
    EXPECT_EQ(set, 0u);
    EXPECT_EQ(sub, 0u);
    EXPECT_TRUE(node.fieldIndexToVariableFieldSetIndex(6, set, sub));
    EXPECT_EQ(set, 1u);
    EXPECT_EQ(sub, 1u);

    // Ids: the smallest free one, never the empty row's.
    EXPECT_EQ(node.currentId(), 0u);
    // The empty row holds 0 and the sets hold 4 and 2, which leaves 1 as the smallest.
    EXPECT_EQ(node.generateUniqueVariableFieldSetId(), 1u);
    EXPECT_EQ(node.newVariableInputFieldIndex(), 2u);
}

TEST(VariableInputNode, NewEmptyRowsAtTheEndOfTheLastSet)
{
    SampleNode node(VariableInputNode::InsertAtBottom, true);
    EXPECT_EQ(node.newVariableInputFieldIndex(), 2u) << "no set: where the empty row is";
    node.connect("P0");
    EXPECT_EQ(node.rowNames(), Rows({"P0", "P0_note", "P1"}));
    // P0 has index 2 and its note 3, so the next empty row belongs at 4.
    EXPECT_EQ(node.newVariableInputFieldIndex(), 4u) << "past the last set's child";

    // A new empty row replacing the current one keeps its place.
    node.createNewVariableInputField(true);
    // The replaced row gives up its id 1, which is then the smallest free one again, so name and
    // place look unchanged.
    EXPECT_EQ(node.rowNames(), Rows({"P0", "P0_note", "P1"}));
    EXPECT_EQ(node.currentId(), 1u);
}

// A stored order names every set the graph connects: entries whose main row
// no connection feeds are dropped before any row is made, with one warning
// for all, so a crafted order of 100 000 ids costs two rows, not 100 000.
TEST(VariableInputNode, AnOrderIsCutToTheConnectedInputs)
{
    // Builds "0,1,2" and so on up to 99999, with a comma before each id but the first.
    QString many;
    for (int id = 0; id < 100000; ++id)
        many += (id ? "," : "") + QString::number(id);
    struct Case {
        const char* name;
        QString order;
        // Names of connected rows, not ids: an entry 2 is kept if "P2" is in the set. Other names,
        // such as "P_order", match no entry.
        QSet<QString> connected;
        QString kept;
        QString warning; // empty: none
    };
    // Gaps are not counted as entries, but words and repeats are. In "x,3,3,,7" there are four: x,
    // 3, 3 and 7. Only the first 3 is kept, so 3 of 4 are dropped. Kept entries stay in their
    // stored order.
    const Case cases[] = {
        {"all connected", "2,0,1", {"P0", "P1", "P2"}, "2,0,1", ""},
        {"one without connection", "2,0,1", {"P0", "P2", "P_order"}, "2,0", "drops 1 of the 3 entries"},
        {"words, repeats and unconnected ids", "x,3,3,,7", {"P3"}, "3", "drops 3 of the 4 entries"},
        {"100 000 ids, two connected", many, {"P5", "P99999"}, "5,99999", "drops 99998 of the 100000 entries"},
        {"nothing connected", "0,1", {}, "", "drops 2 of the 2 entries"},
    };
    for (const Case& c : cases) {
        SampleNode node(VariableInputNode::InsertAtTop, true);
        VelloraTest::StandardOutputCapture output;
        const QString kept = node.connectedOrderText(c.order, c.connected);
        // The capture ends before the checks, since their failure messages go to standard output
        // too.
        const QString written = QString::fromUtf8(output.finish());
        EXPECT_EQ(kept, c.kept) << c.name;
        if (c.warning.isEmpty()) {
            EXPECT_TRUE(written.isEmpty()) << c.name << ": " << written.toStdString();
        } else {
            // One line break means one warning, however many entries were dropped.
            EXPECT_EQ(written.count('\n'), 1) << c.name;
        }
        EXPECT_TRUE(written.contains(c.warning)) << c.name << ": " << written.toStdString();
        // The shortened text is what the node gets, so rows are made only for the entries kept.
        node.setInputValue(1, kept);
        // Commas separate the ids, so "5,99999" with its one comma means two sets. A text without
        // any id needs its own branch, or it would count as one.
        EXPECT_EQ(int(node.variableFieldSetCount()), kept.isEmpty() ? 0 : kept.count(',') + 1) << c.name;
    }
}
