// The graph's undo commands: the whole-graph step and its resources, the
// selection, move and expand steps, and the node-edit step with its merging
// and resource release. Commands run against a real director, graph and
// undo stack where they touch the live graph, and against hand-made
// snapshots where only their bookkeeping matters.
#include <QGraphicsSceneMouseEvent>
#include <QSettings>
#include <QSignalSpy>

#include <memory>
#include <random>
#include <set>

#include "app/undo/GraphNodeEditedUndoCommand.h"
#include "app/undo/GraphNodeExpandedUndoCommand.h"
#include "app/undo/GraphNodeMovedUndoCommand.h"
#include "app/undo/GraphNodeSelectedUndoCommand.h"
#include "app/undo/GraphStateUndoCommand.h"
#include "app/graph/GroupNode.h"
#include "app/undo/UndoResources.h"
#include "tests/app/director/DirectorFixture.h"
#include "tests/app/snapshot/StateText.h"
#include "tests/app/undo/UndoWindow.h"
#include "tests/support/HangTimeout.h"

using namespace VelloraTest;
using NodeNetwork::State;
using Vellora::PreviewNode;

namespace {

using UndoCommands = DirectorFixture;

const QString Gain = QStringLiteral("gain");

// The defaults give an unselected probe at the origin, so a test names only what matters to it.
// Inputs is taken by value and moved into the record.
State::Node record(std::uint64_t id, QHash<QString, QVariant> inputs, QPoint position = QPoint(),
                   int selectionOrder = -1)
{
    State::Node node;
    node.id = id;
    node.type = DirectorTypes::Probe;
    node.inputs = std::move(inputs);
    node.position = position;
    node.selectionOrder = selectionOrder;
    return node;
}

// Links, marks and views keep their empty defaults, so two snapshots made here differ only in
// their records and the order of these.
State stateOf(std::vector<State::Node> nodes)
{
    State state;
    state.nodes = std::move(nodes);
    return state;
}

// The id is stored under its own type, not as a number, so that value<ResourceId>() can read it
// back.
QVariant resource(Vellora::ResourceId id)
{
    return QVariant::fromValue(id);
}

int gainOf(Vellora::Node* node)
{
    return node->inputValue(node->inputIndexOfFieldByName(Gain)).toInt();
}

} // namespace

// --- Whole-graph step ----------------------------------------------------------

TEST_F(UndoCommands, AWholeGraphStepCountsAndReleasesOnlyTheImagesOfTheSideThatCannotReturn)
{
    // Both snapshots name this image, so it can be reached from either side: it must be neither
    // counted nor released. A default id means that no picture could be made, and the test is
    // skipped.
    const Vellora::ResourceId shared = storedPicture(8, 8);
    if (shared == Vellora::ResourceId())
        GTEST_SKIP() << "ImageMagick is missing";
    struct Case {
        const char* name;
        bool undoneAtDestruction;
    };
    // Destroyed done, the graph stays at the after side, so image a can no longer return and goes
    // while b stays. Destroyed undone, it is the other way round: b goes and a stays.
    for (const Case& test : {Case{"destroyed done", false}, Case{"destroyed undone", true}}) {
        SCOPED_TRACE(test.name);
        const Vellora::ResourceId a = storedPicture(16, 8, QStringLiteral("gradient:red-white"));
        const Vellora::ResourceId b = storedPicture(32, 32, QStringLiteral("gradient:green-black"));
        ASSERT_NE(a, Vellora::ResourceId());
        ASSERT_NE(b, Vellora::ResourceId());
        const State before = stateOf({record(2, {{"resource", resource(a)}, {"other", resource(shared)}})});
        const State after = stateOf({record(2, {{"resource", resource(b)}, {"other", resource(shared)}})});
        // The fixed estimates of both snapshots. The bytes of images come on top and change with
        // the side the command is on.
        const std::uint64_t snapshots = before.memoryCount() + after.memoryCount();

        // No director: undo and redo only switch sides.
        auto command = std::make_unique<GraphStateUndoCommand>(nullptr, nullptr, before, after);
        EXPECT_EQ(command->text(), QStringLiteral("GraphState"));
        EXPECT_EQ(command->id(), -1);
        // While the step is done, the before side is the one kept only for an undo, so its own
        // image a is charged to the command. After the undo below, the charge moves to b.
        EXPECT_EQ(command->memoryCount(), snapshots + ResourceEngine::Get()->SumMemorySizes({a}));
        command->undo();
        EXPECT_EQ(command->memoryCount(), snapshots + ResourceEngine::Get()->SumMemorySizes({b}));
        if (!test.undoneAtDestruction)
            command->redo();
        // The release happens in the destructor, so the store can be checked only after this.
        command.reset();

        EXPECT_EQ(isStored(a), test.undoneAtDestruction);
        EXPECT_EQ(isStored(b), !test.undoneAtDestruction);
        EXPECT_TRUE(isStored(shared));
    }
}

TEST_F(UndoCommands, UndoAndRedoOfAWholeGraphStepRebuildTheGraphAndItsStackingOrder)
{
    // Made before the nodes are added, so each add lands on its stack as a step. Tests that want
    // an empty history make the window after their setup.
    UndoWindow window(*director);
    PreviewNode* first = add(DirectorTypes::Probe, QPointF(10, 10));
    PreviewNode* second = add(DirectorTypes::Probe, QPointF(200, 10));
    // Undo and redo may build the nodes anew, after which the old pointers must not be used; the
    // ids stay the same and find the nodes again.
    const std::uint64_t firstId = first->id();
    const std::uint64_t secondId = second->id();
    ASSERT_EQ(window.stack.count(), 2);
    const std::vector<std::uint64_t> order = director->save().getNodeIds();

    window.undo();
    // The first probe and one node that the test did not add.
    EXPECT_EQ(graph.nodes().size(), 2u);
    EXPECT_NE(graph.findNodeById(firstId), nullptr);
    EXPECT_EQ(graph.findNodeById(secondId), nullptr);
    window.redo();
    ASSERT_NE(graph.findNodeById(secondId), nullptr);
    EXPECT_EQ(graph.findNodeById(secondId)->pos(), QPointF(200, 10));
    // Getting the node back is not enough: it must also return to its old place in the saved
    // order, which is the stacking order.
    EXPECT_EQ(director->save().getNodeIds(), order);
    // Putting a snapshot back must not lead to new steps of its own.
    EXPECT_EQ(window.refused, 0);
}

// --- Selection ---------------------------------------------------------------------

TEST_F(UndoCommands, SelectionStepsReportChangesMergeWhenIdenticalAndCountTheirIds)
{
    const State none = stateOf({record(1, {}), record(2, {})});
    const State firstSelected = stateOf({record(1, {}, QPoint(), 0), record(2, {})});
    // The same two unselected records as in none, in the other order, so stacking is the only
    // difference.
    const State restacked = stateOf({record(2, {}), record(1, {})});

    const GraphNodeSelectedUndoCommand unchanged(nullptr, nullptr, none, none);
    EXPECT_FALSE(unchanged.hasSelectionChanged());
    EXPECT_EQ(unchanged.id(), 3);
    EXPECT_EQ(unchanged.text(), QStringLiteral("GraphNodeSelected"));
    // Eight bytes for each id held plus a fixed 113: two nodes in two snapshots are four ids, 145
    // bytes. The selecting step below holds one selected id more, 153 bytes.
    EXPECT_EQ(unchanged.memoryCount(), 8u * 4 + 113);
    // A change of stacking alone counts as a changed selection, because this step is also what
    // brings the stacking order back.
    EXPECT_TRUE(GraphNodeSelectedUndoCommand(nullptr, nullptr, none, restacked).hasSelectionChanged());

    GraphNodeSelectedUndoCommand selecting(nullptr, nullptr, none, firstSelected);
    EXPECT_TRUE(selecting.hasSelectionChanged());
    EXPECT_EQ(selecting.memoryCount(), 8u * 5 + 113);
    const GraphNodeSelectedUndoCommand same(nullptr, nullptr, none, firstSelected);
    const GraphNodeSelectedUndoCommand other(nullptr, nullptr, firstSelected, none);
    // Steps merge only when both their sides agree. The reversed step differs in both, and the
    // unchanged one starts alike but ends without a selection.
    EXPECT_TRUE(selecting.mergeWith(&same));
    EXPECT_FALSE(selecting.mergeWith(&other));
    EXPECT_FALSE(selecting.mergeWith(&unchanged));
}

TEST_F(UndoCommands, UndoingARestackingStepPutsBackTheOldStackingAndSelection)
{
    PreviewNode* a = add(DirectorTypes::Probe, QPointF(0, 0));
    PreviewNode* b = add(DirectorTypes::Probe, QPointF(300, 0));
    UndoWindow window(*director);
    // The stored snapshot is the before side of the next step, so it has to be taken after the
    // setup and before the change.
    director->storeState();
    const State before = director->save();
    // Node a was added first and lies below b. Raising it changes the saved order and selecting it
    // changes the selection, and the one call that follows records both in a single step.
    graph.restackNode(a);
    graph.restoreSelectedNodes({a});
    director->emitGraphNodeSelectedUndoCommand();
    ASSERT_EQ(window.stack.count(), 1);
    const State after = director->save();
    // Without a real change of order, the comparisons after undo and redo would hold whatever the
    // step did.
    ASSERT_NE(before.getNodeIds(), after.getNodeIds());

    window.undo();
    EXPECT_EQ(director->save().getNodeIds(), before.getNodeIds());
    EXPECT_TRUE(graph.selectedNodes().empty());
    // The stored snapshot has to follow the undo, or the next step would start from a state the
    // graph is no longer in.
    EXPECT_EQ(director->storedSnapshot().getNodeIds(), before.getNodeIds());
    window.redo();
    EXPECT_EQ(director->save().getNodeIds(), after.getNodeIds());
    // Comparing with the old pointer also shows that a selection step works on the live nodes and
    // does not build them anew.
    EXPECT_EQ(graph.selectedNodes(), std::vector<Vellora::Node*>{a});
    (void)b;
}

// A click raises the node above the others; the stacking order is saved with
// the graph, so the raise belongs to the click's selection step, and a click
// on the topmost selected node changes nothing.
TEST_F(UndoCommands, AClickRaisesTheNodeWithinItsSelectionStep)
{
    PreviewNode* a = add(DirectorTypes::Probe, QPointF(0, 0));
    add(DirectorTypes::Probe, QPointF(300, 0));
    UndoWindow window(*director);
    director->storeState();
    const State before = director->save();
    // Sends a left press straight to the node. This way round the scene's own mouse handling does
    // not fill in the item position, so it is worked out here from the scene position at the
    // node's centre.
    const auto click = [this](Vellora::Node* node) {
        QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
        press.setButton(Qt::LeftButton);
        press.setButtons(Qt::LeftButton);
        press.setScenePos(node->sceneBoundingRect().center());
        press.setPos(node->mapFromScene(press.scenePos()));
        scene.sendEvent(node, &press);
    };

    click(a);
    ASSERT_EQ(window.stack.count(), 1);
    // The last id in the saved order is the topmost node. Node a was added first, so it gets there
    // only by being raised.
    EXPECT_EQ(director->save().getNodeIds().back(), a->id());
    // Had the raise come after the step was recorded, the live graph would now differ from the
    // stored snapshot in its order.
    EXPECT_EQ(DescribeState(director->storedSnapshot()), DescribeState(director->save()));
    click(a);
    EXPECT_EQ(window.stack.count(), 1);

    window.undo();
    EXPECT_EQ(director->save().getNodeIds(), before.getNodeIds());
    EXPECT_TRUE(graph.selectedNodes().empty());
    window.redo();
    EXPECT_EQ(director->save().getNodeIds().back(), a->id());
    EXPECT_EQ(graph.selectedNodes(), std::vector<Vellora::Node*>{a});
}

// A selection inside a group comes back with the step that held it.
TEST_F(UndoCommands, AWholeGraphStepBringsBackASelectionInsideAGroup)
{
    PreviewNode* a = add(DirectorTypes::Probe, QPointF(0, 0));
    PreviewNode* b = add(DirectorTypes::Probe, QPointF(300, 0));
    graph.restoreSelectedNodes({a, b});
    graph.groupSelectedNodes();
    ASSERT_NE(a->groupNode(), nullptr);
    // Selects b alone, inside the group, before storeState, so that the step made by the next add
    // has this selection on its before side.
    graph.restoreSelectedNodes({b});
    ASSERT_EQ(graph.selectedNodes(), std::vector<Vellora::Node*>{b});
    director->storeState();
    UndoWindow window(*director);
    add(DirectorTypes::Probe, QPointF(600, 400));
    // Read while b is still valid: the undo below may replace the node, and only the id can then
    // be compared.
    const std::uint64_t inside = b->id();

    window.undo();
    ASSERT_EQ(graph.selectedNodes().size(), 1u);
    EXPECT_EQ(graph.selectedNodes().front()->id(), inside);
    EXPECT_EQ(DescribeState(director->storedSnapshot()), DescribeState(director->save()));
}

// A field deleted from a group (its row's button) is one step whose redo
// deletes it again: the step records the group once the field is gone.
TEST_F(UndoCommands, AGroupFieldDeletionIsRedoneWithoutTheField)
{
    PreviewNode* a = add(DirectorTypes::Probe, QPointF(0, 0));
    PreviewNode* b = add(DirectorTypes::Probe, QPointF(300, 0));
    // Only b goes into the group, so this link crosses the group's border and gives it exactly one
    // input pass-through field.
    link(a, b);
    graph.restoreSelectedNodes({b});
    graph.groupSelectedNodes();
    auto* group = qobject_cast<NodeNetwork::GroupNode*>(b->groupNode());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->inputPassThroughFields().size(), 1u);
    const std::uint64_t groupId = group->id();
    director->storeState();
    UndoWindow window(*director);

    group->deleteInputPassThroughField(group->inputPassThroughFields().front());
    ASSERT_EQ(window.stack.count(), 1);
    // The stored snapshot is already without the field. If it were taken before the field was
    // gone, the redo would bring the field back.
    EXPECT_TRUE(director->storedSnapshot().getNodeById(groupId)->inputGroupFields.empty());
    EXPECT_EQ(DescribeState(director->storedSnapshot()), DescribeState(director->save()));

    window.undo();
    // Looked up again after the undo and after the redo, since a whole-graph step may replace the
    // group object.
    group = qobject_cast<NodeNetwork::GroupNode*>(graph.findNodeById(groupId));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->inputPassThroughFields().size(), 1u);
    window.redo();
    group = qobject_cast<NodeNetwork::GroupNode*>(graph.findNodeById(groupId));
    ASSERT_NE(group, nullptr);
    EXPECT_TRUE(group->inputPassThroughFields().empty());
    EXPECT_TRUE(director->save().getNodeById(groupId)->inputGroupFields.empty());
}

// --- Moves -------------------------------------------------------------------------

TEST_F(UndoCommands, ConsecutiveMovesOfTheSameNodesAreOneStep)
{
    struct Case {
        const char* name;
        std::vector<std::vector<int>> moves; // indexes into the nodes, per drag
        int steps;
    };
    // Drags join only while they move the same set of nodes. In the last case node 0 is in both
    // drags, but the set shrinks from two nodes to one, so a second step is made.
    const Case cases[] = {
        {"one node thrice", {{0}, {0}, {0}}, 1},
        {"one node, then another", {{0}, {1}}, 2},
        {"two nodes, then one of them", {{0, 1}, {0}}, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from an empty graph and, further down, a new window, so no steps carry
        // over from the case before.
        director->clear();
        std::vector<PreviewNode*> nodes{add(DirectorTypes::Probe, QPointF(0, 0)),
                                        add(DirectorTypes::Probe, QPointF(0, 300))};
        director->storeState();
        const std::uint64_t firstId = nodes[0]->id();
        UndoWindow window(*director);
        for (const auto& drag : test.moves) {
            for (const int index : drag)
                nodes[std::size_t(index)]->moveBy(40, 0);
            // One event ends a drag, however many nodes it moved. It names only the first of them;
            // the step finds the others by comparing snapshots.
            director->nodeMovedEvent(nodes[std::size_t(drag.front())]);
        }
        ASSERT_EQ(window.stack.count(), test.steps);
        EXPECT_EQ(window.stack.text(0), QStringLiteral("GraphNodeMoved"));

        // In the first case one undo has to take back all three drags, from x 120 to 0; in the
        // others two undos are needed.
        while (window.stack.index() > 0)
            window.undo();
        EXPECT_EQ(graph.findNodeById(firstId)->pos(), QPointF(0, 0));
    }
}

TEST_F(UndoCommands, MovedNodesAreFoundWhateverTheOrderOfTheSnapshots)
{
    // The two lists hold the nodes in opposite order, so matching them by position would pair 7
    // with 9. By id, 5 moved by 3 in x, 7 by -1 in y and 9 not at all; the moved ids come out in
    // ascending order.
    const State before = stateOf({record(7, {}, QPoint(0, 0)), record(5, {}, QPoint(0, 0)), record(9, {})});
    const State after = stateOf({record(9, {}), record(5, {}, QPoint(3, 0)), record(7, {}, QPoint(0, -1))});
    GraphNodeMovedUndoCommand command(nullptr, nullptr, before, after);
    EXPECT_EQ(command.movedNodeIds(), (std::vector<std::uint64_t>{5, 7}));
    EXPECT_EQ(command.id(), 2);
    EXPECT_EQ(command.text(), QStringLiteral("GraphNodeMoved"));
    const GraphStateUndoCommand whole(nullptr, nullptr, before, after);
    // A move costs what a whole-graph step over the same snapshots does, plus 8 bytes for each of
    // its two moved ids and a fixed 328.
    EXPECT_EQ(command.memoryCount(), whole.memoryCount() + 8 * 2 + 328);

    // A merge takes the other's whole after-snapshot.
    State later = after;
    // In the after list index 1 is node 5 and index 2 is node 7, so the second step moves the same
    // two nodes and can merge.
    later.nodes[1].position = QPoint(50, 0);
    later.nodes[2].position = QPoint(0, 80);
    // Not part of any move: it shows below that the merge takes over the full snapshot and not
    // just the positions.
    later.primaryNodeId = 9;
    GraphNodeMovedUndoCommand next(nullptr, nullptr, after, later);
    ASSERT_TRUE(command.mergeWith(&next));
    EXPECT_EQ(command.newState().nodes[1].position, QPoint(50, 0));
    EXPECT_EQ(command.newState().primaryNodeId, 9u);
    // The before side stays that of the first step, so a single undo goes back to where the first
    // drag began.
    EXPECT_EQ(command.oldState().nodes[0].position, QPoint(0, 0));
}

// --- Expand ------------------------------------------------------------------------

TEST_F(UndoCommands, AnExpandStepCollapsesOnUndoAndExpandsOnRedo)
{
    // Added before the window is made, so the add itself is not on the stack and the two steps
    // counted below are both expand steps.
    auto* group = qobject_cast<NodeNetwork::GroupNode*>(director->addNode(QStringLiteral("group"), nullptr));
    ASSERT_NE(group, nullptr);
    ASSERT_TRUE(group->isExpanded());
    UndoWindow window(*director);
    // The node is changed first and the director told afterwards; each such pair of calls makes
    // one step.
    group->setExpanded(false);
    director->expandedNode(group, false);
    group->setExpanded(true);
    director->expandedNode(group, true);
    ASSERT_EQ(window.stack.count(), 2);
    // A fixed small cost, as the step does not carry whole snapshots. Its text is empty.
    EXPECT_EQ(window.stack.memoryCount(1), 25u);
    EXPECT_TRUE(window.stack.text(1).isEmpty());

    // The last step expanded the group, so undoing it collapses the group; undoing the first,
    // which had collapsed it, expands it again.
    window.undo();
    EXPECT_FALSE(group->isExpanded());
    window.undo();
    EXPECT_TRUE(group->isExpanded());
    window.redo();
    EXPECT_FALSE(group->isExpanded());
    // The stored snapshot must follow the redo too, so that the next step compares against the
    // collapsed group.
    EXPECT_FALSE(director->storedSnapshot().getNodeById(group->id())->expanded);
}

// --- Node edits --------------------------------------------------------------------

TEST_F(UndoCommands, AnEditRecordsTheChangedFieldsOrAllWhenTheFieldsChanged)
{
    struct Case {
        const char* name;
        QHash<QString, QVariant> before, after;
        QHash<QString, QVariant> oldValues, newValues;
    };
    // With as many fields as before, only those that differ are kept, and a name missing on one
    // side stands there as an invalid QVariant: b after the rename, c before it. With one field
    // more, both sides are kept whole, the unchanged a included.
    const Case cases[] = {
        {"one of two changed", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 3}}, {{"b", 2}}, {{"b", 3}}},
        {"renamed field", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"c", 2}}, {{"b", 2}, {"c", QVariant()}},
         {{"b", QVariant()}, {"c", 2}}},
        {"field gained", {{"a", 1}}, {{"a", 1}, {"b", 2}}, {{"a", 1}}, {{"a", 1}, {"b", 2}}},
        {"nothing changed", {{"a", 1}}, {{"a", 1}}, {}, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const GraphNodeEditedUndoCommand command(nullptr, nullptr, 4, stateOf({record(4, test.before)}),
                                                 stateOf({record(4, test.after)}));
        EXPECT_EQ(command.oldValues(), test.oldValues);
        EXPECT_EQ(command.newValues(), test.newValues);
        EXPECT_EQ(command.wasEdited(), !test.oldValues.isEmpty());
        // Two ids and 113 bytes for the selection part, 48 for each stored value and a fixed 176.
        // One changed field stores two values and comes to 401; an edit that changed nothing comes
        // to 305.
        EXPECT_EQ(command.memoryCount(),
                  8u * 2 + 113 + 48 * std::uint64_t(test.oldValues.size() + test.newValues.size()) + 176);
        EXPECT_EQ(command.id(), 1);
        EXPECT_EQ(command.text(), QStringLiteral("GraphNodeEdited"));
    }

    // Values alike, selection not: still a step.
    const GraphNodeEditedUndoCommand selecting(nullptr, nullptr, 4, stateOf({record(4, {{"a", 1}})}),
                                               stateOf({record(4, {{"a", 1}}, QPoint(), 0)}));
    EXPECT_TRUE(selecting.wasEdited());
}

TEST_F(UndoCommands, EditsMergeOnlyWhenTheyContinueTheSameFieldsOfTheSameNode)
{
    using Values = QHash<QString, QVariant>;
    struct Edit {
        std::uint64_t node;
        Values before, after;
    };
    struct Case {
        const char* name;
        Edit first, second;
        bool merges;
    };
    // To merge, the second edit must touch the same fields of the same node, start at the values
    // the first ended with and go on in the same direction. 10 to 12 to 15 keeps rising and
    // merges; 10 to 20 to 15 turns back and does not. From 2, an edit that starts at 5 does not
    // continue the first.
    const Case cases[] = {
        {"same field, same direction", {4, {{"a", 10}}, {{"a", 12}}}, {4, {{"a", 12}}, {{"a", 15}}}, true},
        {"direction changed", {4, {{"a", 10}}, {{"a", 20}}}, {4, {{"a", 20}}, {{"a", 15}}}, false},
        {"two fields, then one", {4, {{"a", 1}, {"b", 1}}, {{"a", 2}, {"b", 2}}},
         {4, {{"a", 2}, {"b", 2}}, {{"a", 3}, {"b", 2}}}, false},
        {"other field", {4, {{"a", 1}, {"b", 1}}, {{"a", 2}, {"b", 1}}},
         {4, {{"a", 2}, {"b", 1}}, {{"a", 2}, {"b", 2}}}, false},
        {"other node", {4, {{"a", 1}}, {{"a", 2}}}, {5, {{"a", 2}}, {{"a", 3}}}, false},
        {"not where the first ended", {4, {{"a", 1}}, {{"a", 2}}}, {4, {{"a", 5}}, {{"a", 6}}}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The node that is not edited comes along without fields, so each snapshot here holds both
        // 4 and 5.
        auto stateFor = [](const Edit& edit, const Values& values) {
            return stateOf({record(edit.node, values), record(edit.node == 4 ? 5 : 4, {})});
        };
        GraphNodeEditedUndoCommand first(nullptr, nullptr, test.first.node, stateFor(test.first, test.first.before),
                                         stateFor(test.first, test.first.after));
        const GraphNodeEditedUndoCommand second(nullptr, nullptr, test.second.node,
                                                stateFor(test.second, test.second.before),
                                                stateFor(test.second, test.second.after));
        // Copied before the merge, which may change the first command.
        const Values oldValues = first.oldValues();
        const Values newValues = first.newValues();
        EXPECT_EQ(first.mergeWith(&second), test.merges);
        // A merge never touches the old values: 10 to 12 joined with 12 to 15 becomes 10 to 15. A
        // refused merge must leave the new values alone as well.
        EXPECT_EQ(first.oldValues(), oldValues);
        EXPECT_EQ(first.newValues(), test.merges ? second.newValues() : newValues);
    }

    // Same values, different selection parts.
    GraphNodeEditedUndoCommand plain(nullptr, nullptr, 4, stateOf({record(4, {{"a", 1}})}),
                                     stateOf({record(4, {{"a", 2}})}));
    const GraphNodeEditedUndoCommand selecting(nullptr, nullptr, 4, stateOf({record(4, {{"a", 2}})}),
                                               stateOf({record(4, {{"a", 3}}, QPoint(), 0)}));
    EXPECT_FALSE(plain.mergeWith(&selecting));
}

TEST_F(UndoCommands, EditRunsOnALiveNodeUndoToTheFirstValueAndRedoToTheLast)
{
    struct Case {
        const char* name;
        std::vector<int> values; // the first is where the run starts
        int steps;
    };
    // The first run rises throughout and becomes one step. The second turns back at 20, so its
    // last edit starts a second step.
    const Case cases[] = {
        {"10, 12, 15, 20", {10, 12, 15, 20}, 1},
        {"10, 20, 15", {10, 20, 15}, 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        director->clear();
        PreviewNode* probe = add(DirectorTypes::Probe);
        const int gain = probe->inputIndexOfFieldByName(Gain);
        // The starting value is set without telling the director and then stored with storeState,
        // so it is the before side of the first edit and not a step.
        probe->setInputValue(static_cast<unsigned long>(gain), test.values.front());
        graph.restoreSelectedNodes({probe});
        director->storeState();
        UndoWindow window(*director);
        for (std::size_t i = 1; i < test.values.size(); ++i) {
            probe->setInputValue(static_cast<unsigned long>(gain), test.values[i]);
            director->nodeEditedEvent(probe);
        }
        ASSERT_EQ(window.stack.count(), test.steps);
        // Goes by the stack's index and not by a count of its own, so the same loops serve runs of
        // one step and of two.
        while (window.stack.index() > 0)
            window.undo();
        // The probe pointer is still good here because an edit step writes the value into the live
        // node.
        EXPECT_EQ(gainOf(probe), test.values.front());
        while (window.stack.index() < window.stack.count())
            window.redo();
        EXPECT_EQ(gainOf(probe), test.values.back());
        // Applying values made no step of its own.
        EXPECT_EQ(window.refused, 0);
        // New steps must be let in again once a value has been applied, or later edits would not
        // be recorded.
        EXPECT_FALSE(director->areNewUndosBlocked());
    }
}

// Undo and redo write a value back through setInputValue: the node must
// announce it once, so one render order starts and none is started only to
// be cancelled by a second announcement of the same write.
TEST_F(UndoCommands, UndoAndRedoOfAValueEditStartOneRenderOrderEach)
{
    // This first picture only finds out whether the tool is there. Each case clears the graph and
    // opens its own.
    PreviewNode* open = openPicture(64, 48);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    struct Case {
        const char* name;
        const char* type;
        const char* field;
        QVariant before, after;
    };
    const Case cases[] = {
        // A node read from a description: a combo-box row.
        {"soft proof intent", "quorvane.core.node.softproof", "intent", QStringLiteral("Relative"),
         QStringLiteral("Saturation")},
        // The blend node's own opacity rows.
        {"blend opacity", "quorvane.core.node.blend", "layer0_opacity", QStringLiteral("100"), QStringLiteral("40")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        director->clear();
        open = openPicture(64, 48);
        PreviewNode* node = add(QString::fromLatin1(test.type), QPointF(200, 0));
        if (QString::fromLatin1(test.type).endsWith(QStringLiteral("blend")))
            node->setInputValue(1, QStringLiteral("0"));
        // The blend node takes the picture at its layer0 input, the soft proof node at image.
        const QString input = QString::fromLatin1(test.field).startsWith(QStringLiteral("layer"))
                                  ? QStringLiteral("layer0")
                                  : QStringLiteral("image");
        graph.connectNodes(open, open->outputAnchorOfFieldByName(QStringLiteral("image")), node,
                           node->inputAnchorOfFieldByName(input));
        // Joined to the render node, so that a change of the value has a picture to render.
        link(node, renderNode());
        const auto field = static_cast<unsigned long>(node->inputIndexOfFieldByName(QString::fromLatin1(test.field)));
        node->setInputValue(field, test.before);
        QSignalSpy finished(&scheduler(), &PixelControllerScheduler::RenderFinished);
        // The render caused by the setup must be over before the steps are counted, or its signals
        // would mix with theirs.
        ASSERT_TRUE(finished.wait(VelloraTest::HangTimeoutMs));
        director->storeState();
        UndoWindow window(*director);
        node->setInputValue(field, test.after);
        director->nodeEditedEvent(node);
        ASSERT_EQ(window.stack.count(), 1);
        // The setup's finished signal is still in the spy, so a count above one means that the
        // edit's own render is done too.
        ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty() && finished.count() > 1; }));

        for (const bool undo : {true, false}) {
            SCOPED_TRACE(undo ? "undo" : "redo");
            // Each order announces its levels once, the full-resolution level first.
            int orders = 0;
            // Adds one for level 0 and nothing for the others, so an order with several levels
            // counts once.
            const QMetaObject::Connection counting =
                QObject::connect(&scheduler(), &PixelControllerScheduler::StartedUpdatingNodes,
                                 [&](unsigned int level, std::vector<std::uint64_t>&) { orders += level == 0; });
            // Emptied before the step, so the wait below can end only on a render that finishes
            // after it.
            finished.clear();
            undo ? window.undo() : window.redo();
            ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }));
            // The lambda holds a reference to orders, which ends with this pass of the loop, so
            // the connection must not outlive it.
            QObject::disconnect(counting);
            EXPECT_EQ(node->inputValue(int(field)).toString(), (undo ? test.before : test.after).toString());
            // Two would mean that the node announced the same write twice and the first order was
            // started for nothing.
            EXPECT_EQ(orders, 1);
        }
    }
}

TEST_F(UndoCommands, AnEditReleasesTheImageOfTheSideThatCannotReturnUnlessANodeStillShowsIt)
{
    if (storedPicture(4, 4) == Vellora::ResourceId())
        GTEST_SKIP() << "ImageMagick is missing";
    struct Case {
        const char* name;
        bool undone;
        bool liveNodeShowsIt;
        bool directorGone;
    };
    // The image at stake is a when the command dies done and b when it dies undone. A live node
    // that shows it keeps it stored, but only while the director is there; in the last case the
    // director goes first and the image is released.
    const Case cases[] = {
        {"done: the replaced image goes", false, false, false},
        {"undone: the image it brought goes", true, false, false},
        {"another node still shows it", false, true, false},
        {"the window is gone", false, true, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new director for each case, since the last one destroys it.
        director = std::make_unique<PixelGraphDirector>(&scene, &graph);
        const Vellora::ResourceId a = storedPicture(16, 8, QStringLiteral("gradient:red-white"));
        const Vellora::ResourceId b = storedPicture(8, 16, QStringLiteral("gradient:blue-white"));
        if (test.liveNodeShowsIt) {
            PreviewNode* other = add(DirectorTypes::ImageOpen);
            other->setInputValue(static_cast<unsigned long>(other->inputIndexOfFieldByName("resource")),
                                 resource(test.undone ? b : a));
        }
        // Node 40 is only in these hand-made snapshots; the test adds no such node to the graph.
        auto command = std::make_unique<GraphNodeEditedUndoCommand>(
            director.get(), &graph, 40, stateOf({record(40, {{"resource", resource(a)}})}),
            stateOf({record(40, {{"resource", resource(b)}})}));
        if (test.undone)
            command->undo();
        // Has to come before the command is destroyed, so that the release runs without a
        // director.
        if (test.directorGone)
            director.reset();
        command.reset();
        const bool replacedKept = test.liveNodeShowsIt && !test.directorGone;
        EXPECT_EQ(isStored(test.undone ? b : a), replacedKept);
        // The image of the side the command stands on is still in use and stays in every case.
        EXPECT_TRUE(isStored(test.undone ? a : b));
    }
    // The last case left the fixture without a director; it gets one back before the test ends.
    director = std::make_unique<PixelGraphDirector>(&scene, &graph);
}

// An image replaced while a group's title is typed and not yet finished: the
// step records the whole graph, title and all, and the replaced image stays
// stored for its undo.
TEST_F(UndoCommands, AnEditMadeWhileAGroupTitleIsTypedIsAWholeGraphStepThatKeepsTheReplacedImage)
{
    const Vellora::ResourceId a = storedPicture(16, 8, QStringLiteral("gradient:red-white"));
    const Vellora::ResourceId b = storedPicture(8, 16, QStringLiteral("gradient:blue-white"));
    if (a == Vellora::ResourceId() || b == Vellora::ResourceId())
        GTEST_SKIP() << "ImageMagick is missing";
    PreviewNode* inner = add(DirectorTypes::Probe, QPointF(0, 0));
    graph.restoreSelectedNodes({inner});
    graph.groupSelectedNodes();
    auto* group = qobject_cast<NodeNetwork::GroupNode*>(inner->groupNode());
    ASSERT_TRUE(group);
    PreviewNode* open = add(DirectorTypes::ImageOpen, QPointF(600, 0));
    const auto field = static_cast<unsigned long>(open->inputIndexOfFieldByName("resource"));
    // Image a is in place before storeState, so the before side of the coming step names it.
    open->setInputValue(field, resource(a));
    const std::uint64_t groupId = group->id();
    const std::uint64_t openId = open->id();
    director->storeState();
    UndoWindow window(*director);

    // As the editor leaves it after each key.
    group->setDisplayHeaderText("Typed");
    open->setInputValue(field, resource(b));
    // The event is about the open node alone, but the title has also changed since the stored
    // snapshot. An edit step would hold only this node's fields and lose the title, so a
    // whole-graph step is made.
    director->nodeEditedEvent(open);
    ASSERT_EQ(window.stack.count(), 1);
    EXPECT_EQ(window.stack.text(0), "GraphState");
    EXPECT_TRUE(isStored(a));

    // The undo may build the nodes anew.
    window.undo();
    group = qobject_cast<NodeNetwork::GroupNode*>(graph.findNodeById(groupId));
    ASSERT_TRUE(group);
    // The title typed before the edit is undone together with the image.
    EXPECT_EQ(group->displayHeaderText(), "Group");
    open = static_cast<PreviewNode*>(graph.findNodeById(openId));
    ASSERT_TRUE(open);
    EXPECT_EQ(open->inputValue(int(field)).value<Vellora::ResourceId>(), a);
    EXPECT_TRUE(isStored(a));
}

// --- Random runs -------------------------------------------------------------------

// Edits, image changes, connections, deletions, undo, redo, trimming and
// clearing in random order: the store never loses an image the graph shows,
// and once the history is gone it holds exactly the images the graph shows.
TEST_F(UndoCommands, RandomRunsKeepExactlyTheImagesAReachableStateNames)
{
    // The image ids that the graph would save at this moment, as a set, so an image shown by two
    // nodes counts once.
    const auto liveResources = [this] {
        const std::vector<Vellora::ResourceId> ids = ResourceIdsOf(director->save());
        return std::set<Vellora::ResourceId>(ids.begin(), ids.end());
    };
    // Puts the image straight into the store, so this test does not need ImageMagick. The check
    // inside is an EXPECT because an ASSERT returns without a value and cannot be used in a
    // function that returns one.
    const auto newImage = [](unsigned int side) {
        Vellora::Image image(side, side);
        Vellora::ResourceId id;
        EXPECT_TRUE(ResourceEngine::Get()->AddImageBuffer(image, id));
        return id;
    };
    QSettings settings;
    // Fixed seeds, each named in the trace, let a failing run be repeated.
    for (const unsigned int seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&random](int count) { return int(random() % unsigned(count)); };
        director = std::make_unique<PixelGraphDirector>(&scene, &graph);
        // Both limits are written before the window and its stack are made, so the run starts with
        // them.
        settings.setValue("settings/performance/undo/minimumsteps", 2);
        // No room at all: the history is trimmed to the minimum steps.
        settings.setValue("settings/performance/undo/maximummemory", 0);
        UndoWindow window(*director);
        // Images stored before this run began. Its history does not own them, so they are allowed
        // to remain at the end.
        const std::set<Vellora::ResourceId> baseline = storedResources();

        for (int step = 0; step < 150; ++step) {
            std::vector<Vellora::Node*> nodes;
            // The render node is left out, so the random steps never edit, link or delete it.
            for (Vellora::Node* node : graph.nodes())
                if (node->name() != QStringLiteral("render"))
                    nodes.push_back(node);
            const int operation = pick(10);
            // With fewer than two nodes a node is added whatever was drawn. This also keeps pick()
            // from being called with 0, which would divide by zero.
            if (operation == 0 || nodes.size() < 2) {
                add(pick(2) == 0 ? DirectorTypes::Probe : DirectorTypes::ImageOpen, QPointF(pick(800), pick(600)));
            } else if (operation <= 2) {
                Vellora::Node* node = nodes[std::size_t(pick(int(nodes.size())))];
                const bool image = node->name() == DirectorTypes::ImageOpen;
                const int field = node->inputIndexOfFieldByName(image ? QStringLiteral("resource") : Gain);
                // An image node gets a new square image of 1 to 8 pixels a side, a probe a gain
                // from 0 to 199. Each new image replaces one that an undo may still need.
                node->setInputValue(static_cast<unsigned long>(field),
                                    image ? resource(newImage(unsigned(1 + pick(8)))) : QVariant(pick(200)));
                director->nodeEditedEvent(node);
            } else if (operation == 3) {
                // Both picks may give the same node; the graph has to cope with that request too.
                graph.connectNodes(std::vector<Vellora::Node*>{nodes[std::size_t(pick(int(nodes.size())))],
                                                               nodes[std::size_t(pick(int(nodes.size())))]});
            } else if (operation == 4) {
                graph.restoreSelectedNodes({nodes[std::size_t(pick(int(nodes.size())))]});
                graph.deleteSelectedNodes();
            } else if (operation <= 6) {
                // Undo and redo are also asked for when there is nothing left to undo or redo.
                window.undo();
            } else if (operation <= 8) {
                window.redo();
            } else if (pick(4) == 0) {
                window.stack.clear();
            } else {
                // Draws a minimum of 0 to 3 steps. As the memory limit is 0, reloading can trim
                // the history at once and destroy steps along with the images only they held.
                settings.setValue("settings/performance/undo/minimumsteps", pick(4));
                window.stack.reloadSettings();
            }
            // Checked after every operation, so a lost image is reported at the step that lost it
            // and not at the end of the run.
            for (const Vellora::ResourceId id : liveResources())
                ASSERT_TRUE(isStored(id)) << "step " << step << ", operation " << operation << ", id " << id.value;
        }

        // Destroys the remaining steps, which must release the images that only they could bring
        // back.
        window.stack.clear();
        std::set<Vellora::ResourceId> expected = liveResources();
        expected.insert(baseline.begin(), baseline.end());
        // Equality catches both faults: an image missing from the store and one left behind after
        // its last step is gone.
        EXPECT_EQ(storedResources(), expected);
        EXPECT_EQ(window.refused, 0);
    }
}
