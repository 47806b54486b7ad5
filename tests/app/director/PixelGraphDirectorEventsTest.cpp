// The render director's answers to the graph's reports with the real graph,
// scheduler, plug-ins and undo stack: which edits become which undo steps
// (and which none), snapshots inserted, pasted and loaded with their ids,
// values, groups and connections, deletions that keep the render node and
// move the preview marks, and the resources a rebuilt graph leaves behind.
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QSignalSpy>
#include <QWidget>

#include <algorithm>
#include <functional>

#include "app/graph/GroupNode.h"
#include "app/graph/Tether.h"
#include "core/nodes/SceneControl.h"
#include "core/nodes/VariableInputNode.h"
#include "tests/app/director/DirectorFixture.h"
#include "tests/app/snapshot/StateText.h"
#include "tests/app/undo/UndoWindow.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StandardOutputCapture.h"

using namespace VelloraTest;
using NodeNetwork::State;
using Vellora::PreviewNode;

namespace {


const QString Gain = QStringLiteral("gain");

class DirectorEvents : public DirectorFixture {
protected:
    // Three probes in a chain into the render node, the last two grouped in
    // a group titled "Tones" and collapsed; the group.
    NodeNetwork::GroupNode* chainWithCollapsedGroup()
    {
        PreviewNode* a = add(DirectorTypes::Probe, QPointF(0, 0));
        PreviewNode* b = add(DirectorTypes::Probe, QPointF(300, 0));
        PreviewNode* c = add(DirectorTypes::Probe, QPointF(600, 0));
        a->setInputValue(static_cast<unsigned long>(a->inputIndexOfFieldByName(Gain)), 25);
        link(a, b);
        link(b, c);
        link(c, renderNode());
        graph.restoreSelectedNodes({b, c});
        graph.groupSelectedNodes();
        auto* group = qobject_cast<NodeNetwork::GroupNode*>(b->groupNode());
        EXPECT_NE(group, nullptr);
        if (!group)
            return nullptr;
        group->setDisplayHeaderText(QStringLiteral("Tones"));
        group->setExpanded(false);
        graph.restoreSelectedNodes({a});
        return group;
    }
};

int countOfType(const NodeNetwork::Graph& graph, const QString& type)
{
    return int(std::count_if(graph.nodes().begin(), graph.nodes().end(),
                              [&](const Vellora::Node* node) { return node->name() == type; }));
}

State::Node probeRecord(std::uint64_t id, int gain, QPoint position = QPoint())
{
    State::Node node;
    node.id = id;
    node.type = DirectorTypes::Probe;
    node.inputs.insert(QStringLiteral("image"), QVariant());
    node.inputs.insert(QStringLiteral("preview"), QVariant());
    node.inputs.insert(Gain, gain);
    node.position = position;
    return node;
}

State::Node renderRecord(std::uint64_t id)
{
    State::Node node;
    node.id = id;
    node.type = QStringLiteral("render");
    node.inputs.insert(QStringLiteral("image"), QVariant());
    node.inputs.insert(QStringLiteral("preview"), QVariant());
    return node;
}

State::Connection imageLink(std::uint64_t from, std::uint64_t to)
{
    return {to, QStringLiteral("image"), from, QStringLiteral("image")};
}

} // namespace

// --- Which edits make which steps ------------------------------------------------

TEST_F(DirectorEvents, EachStructuralEditIsOneWholeGraphStep)
{
    UndoWindow window(*director);
    PreviewNode* a = add(DirectorTypes::Probe, QPointF(0, 0));
    PreviewNode* b = add(DirectorTypes::Probe, QPointF(300, 0));
    PreviewNode* c = add(DirectorTypes::Probe, QPointF(600, 0));
    ASSERT_EQ(window.stack.count(), 3);
    EXPECT_EQ(window.stack.text(2), QStringLiteral("GraphState"));
    const auto previewSize = [](PreviewNode* node) { return node->property("previewImageSize").toSize(); };
    const auto group = [this] {
        for (Vellora::Node* node : graph.nodes())
            if (node->isGroupNode())
                return node;
        return static_cast<Vellora::Node*>(nullptr);
    };

    struct Case {
        const char* name;
        std::function<void()> operation;
        // The node re-rendered with its preview blanked, when one is.
        PreviewNode* blanked;
    };
    const Case cases[] = {
        {"one connection", [&] { ASSERT_TRUE(graph.connectNodes(std::vector<Vellora::Node*>{a, b})); }, b},
        {"one disconnection", [&] { ASSERT_TRUE(graph.disconnectNodes({b})); }, b},
        {"connecting three selected nodes",
         [&] {
             graph.restoreSelectedNodes({a, b, c});
             director->storeState();
             ASSERT_TRUE(graph.connectSelectedNodes());
             ASSERT_EQ(graph.connections().size(), 2u);
         },
         nullptr},
        {"disconnecting them", [&] { ASSERT_TRUE(graph.disconnectSelectedNodes()); }, nullptr},
        {"a connection across", [&] { ASSERT_TRUE(graph.connectNodes(std::vector<Vellora::Node*>{a, c})); }, nullptr},
        {"a node dropped into it",
         [&] {
             graph.insertNode(b, graph.connectionIntoAnchor(c->inputAnchorOfFieldByName("image")));
             ASSERT_EQ(graph.connections().size(), 2u);
         },
         b},
        {"a connection end moved", [&] { director->movedNodeAnchorConnection(c, nullptr, nullptr); }, nullptr},
        {"two connections swapped", [&] { director->swappedNodeAnchorConnections(c, nullptr, nullptr); }, nullptr},
        {"grouping",
         [&] {
             graph.restoreSelectedNodes({b, c});
             director->storeState();
             graph.groupSelectedNodes();
             ASSERT_NE(group(), nullptr);
         },
         nullptr},
        {"ungrouping",
         [&] {
             graph.restoreSelectedNodes({group()});
             director->storeState();
             graph.ungroupSelectedNodes();
             ASSERT_EQ(group(), nullptr);
         },
         nullptr},
        {"deleting a selection with the render node in it",
         [&] {
             graph.restoreSelectedNodes({c, renderNode()});
             director->storeState();
             graph.deleteSelectedNodes();
             ASSERT_NE(renderNode(), nullptr);
             ASSERT_EQ(graph.nodes().size(), 3u);
         },
         nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        a->setProperty("previewImageSize", QSize(9, 9));
        b->setProperty("previewImageSize", QSize(9, 9));
        const int received = window.received;
        test.operation();
        EXPECT_EQ(window.received - received, 1);
        EXPECT_EQ(window.stack.text(window.stack.count() - 1), QStringLiteral("GraphState"));
        EXPECT_EQ(DescribeState(director->storedSnapshot()), DescribeState(director->save()));
        // Re-rendered inputs are blanked until their thumbnails arrive; their sources are not.
        if (test.blanked) {
            EXPECT_EQ(previewSize(test.blanked), QSize(0, 0));
        }
        EXPECT_EQ(previewSize(a), QSize(9, 9));
    }

    // Every step undoes back to where it started.
    const QString last = DescribeState(director->save());
    while (window.stack.index() > 0)
        window.undo();
    while (window.stack.index() < window.stack.count())
        window.redo();
    EXPECT_EQ(DescribeState(director->save()), last);
    EXPECT_EQ(window.refused, 0);
}

TEST_F(DirectorEvents, UnchangedEditsAndDragsBackToTheStoredPositionMakeNoStep)
{
    PreviewNode* probe = add(DirectorTypes::Probe, QPointF(100, 50));
    graph.restoreSelectedNodes({probe});
    director->storeState();
    UndoWindow window(*director);
    const QString stored = DescribeState(director->storedSnapshot());

    director->nodeEditedEvent(probe);
    probe->setPos(100.4, 49.6);
    director->nodeMovedEvent(probe);
    EXPECT_EQ(window.stack.count(), 0);
    EXPECT_EQ(DescribeState(director->storedSnapshot()), stored);

    probe->setInputValue(static_cast<unsigned long>(probe->inputIndexOfFieldByName(Gain)), 50);
    director->nodeEditedEvent(probe);
    ASSERT_EQ(window.stack.count(), 1);
    EXPECT_EQ(window.stack.text(0), QStringLiteral("GraphNodeEdited"));
    probe->setPos(140, 50);
    director->nodeMovedEvent(probe);
    ASSERT_EQ(window.stack.count(), 2);
    EXPECT_EQ(window.stack.text(1), QStringLiteral("GraphNodeMoved"));
    EXPECT_EQ(director->storedSnapshot().getNodeById(probe->id())->position, QPoint(140, 50));
}

// A drag ends wherever the view's zoom puts it; the step is made exactly
// when the place the snapshot stores changes, halves rounded as it rounds them.
TEST_F(DirectorEvents, ADragToAHalfPixelMakesAStepWhenTheSavedPlaceChanges)
{
    struct Case {
        QPointF from;
        QPointF to;
        bool step;
    };
    const Case cases[] = {
        {{-3, 0}, {-2.5, 0}, true},
        {{0, -3}, {0, -2.5}, true},
        {{-2, 0}, {-2.5, 0}, false},
        {{2, 0}, {2.5, 0}, true},
        {{3, 0}, {2.5, 0}, false},
    };
    PreviewNode* probe = add(DirectorTypes::Probe, QPointF(0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("from (%1, %2) to (%3, %4)")
                         .arg(c.from.x())
                         .arg(c.from.y())
                         .arg(c.to.x())
                         .arg(c.to.y())
                         .toStdString());
        probe->setPos(c.from);
        director->storeState();
        UndoWindow window(*director);

        probe->setPos(c.to);
        director->nodeMovedEvent(probe);
        EXPECT_EQ(window.stack.count(), c.step ? 1 : 0);
        EXPECT_EQ(DescribeState(director->storedSnapshot()), DescribeState(director->save()));
    }
}

TEST_F(DirectorEvents, ASelectionChangeIsOneStepInsideAMacro)
{
    PreviewNode* a = add(DirectorTypes::Probe, QPointF(0, 0));
    PreviewNode* b = add(DirectorTypes::Probe, QPointF(300, 0));
    UndoWindow window(*director);
    QSignalSpy begins(director.get(), &PixelGraphDirector::beginUndoMacro);
    QSignalSpy ends(director.get(), &PixelGraphDirector::endUndoMacro);

    graph.selectNodes(std::vector<Vellora::Node*>{a, b}, true);
    EXPECT_EQ(begins.count(), 1);
    EXPECT_EQ(ends.count(), 1);
    ASSERT_EQ(window.stack.count(), 1);
    EXPECT_EQ(window.stack.text(0), QStringLiteral("GraphNodeSelected"));

    window.undo();
    EXPECT_TRUE(graph.selectedNodes().empty());
    window.redo();
    EXPECT_EQ(graph.selectedNodes().size(), 2u);
}

TEST_F(DirectorEvents, AMovedNodeWithoutAStoredRecordRefreshesTheStoredSnapshotOnly)
{
    UndoWindow window(*director);
    director->setBlockNewUndos(true);
    PreviewNode* probe = add(DirectorTypes::Probe, QPointF(0, 0));
    director->setBlockNewUndos(false);
    ASSERT_EQ(director->storedSnapshot().getNodeById(probe->id()), nullptr);

    probe->setPos(90, 0);
    director->nodeMovedEvent(probe);
    EXPECT_EQ(window.stack.count(), 0);
    ASSERT_NE(director->storedSnapshot().getNodeById(probe->id()), nullptr);
    EXPECT_EQ(director->storedSnapshot().getNodeById(probe->id())->position, QPoint(90, 0));
}

// --- Inserting and loading ---------------------------------------------------------

TEST_F(DirectorEvents, PastingASnapshotWithTheRenderNodeKeepsOneRenderNode)
{
    PreviewNode* probe = add(DirectorTypes::Probe, QPointF(0, 0));
    link(probe, renderNode());
    const State copied = director->save();
    graph.disconnectNodes({probe});
    UndoWindow window(*director);

    const std::vector<Vellora::Node*> pasted = director->insert(copied, true);
    EXPECT_EQ(countOfType(graph, QStringLiteral("render")), 1);
    EXPECT_EQ(countOfType(graph, DirectorTypes::Probe), 2);
    ASSERT_EQ(pasted.size(), 2u);
    // The pasted probe has a fresh id and feeds the one render node.
    Vellora::Node* source = nullptr;
    Vellora::Anchor* output = nullptr;
    ASSERT_TRUE(graph.nodeAndAnchorConnectedToInputAnchor(renderNode()->inputAnchorOfFieldByName("image"), &source,
                                                          &output));
    EXPECT_NE(source->id(), probe->id());
    EXPECT_FALSE(director->isLoading());
    EXPECT_EQ(window.stack.count(), 0);
}

TEST_F(DirectorEvents, InsertingWarnsOfMissingFieldsAndDuplicateIds)
{
    State state;
    state.nodes = {probeRecord(7, 30, QPoint(10, 20)), probeRecord(7, 60), probeRecord(9, 90)};
    state.nodes[2].inputs.remove(Gain);
    // A type no plug-in registers is skipped with its connections, silently.
    State::Node unknown = probeRecord(11, 0);
    unknown.type = QStringLiteral("vellora.test.node.missing");
    state.nodes.push_back(unknown);
    state.connections = {imageLink(11, 9), imageLink(7, 9)};

    StandardOutputCapture capture;
    const std::vector<Vellora::Node*> created = director->insert(state, false);
    const QByteArray output = capture.finish();
    EXPECT_EQ(output.toStdString(),
              std::string("Warning: Found node vellora.test.director.node.probe with duplicate id 7\n"
                          "Warning: Unable to load field 'gain' for node 'vellora.test.director.node.probe'.\n"));

    ASSERT_EQ(created.size(), 3u);
    // The first record keeps the id, its values and the connection.
    Vellora::Node* first = graph.findNodeById(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->inputValue(first->inputIndexOfFieldByName(Gain)).toInt(), 30);
    EXPECT_EQ(first->pos(), QPointF(10, 20));
    Vellora::Node* source = nullptr;
    Vellora::Anchor* output_ = nullptr;
    ASSERT_TRUE(graph.nodeAndAnchorConnectedToInputAnchor(
        graph.findNodeById(9)->inputAnchorOfFieldByName("image"), &source, &output_));
    EXPECT_EQ(source, first);
    // The second kept a fresh id; the field without a value keeps its default.
    EXPECT_EQ(created[0], first);
    EXPECT_NE(created[1]->id(), 7u);
    EXPECT_EQ(created[1]->inputValue(created[1]->inputIndexOfFieldByName(Gain)).toInt(), 60);
    Vellora::Node* third = graph.findNodeById(9);
    EXPECT_EQ(third->inputValue(third->inputIndexOfFieldByName(Gain)).toInt(), 100);
}

TEST_F(DirectorEvents, LoadingKeepsStoredIdsAndRenumbersANodeOutsideTheSnapshot)
{
    // The render node of the emptied graph holds id 1, which the snapshot gives a probe.
    State state;
    state.nodes = {probeRecord(1, 40), renderRecord(12)};
    state.connections = {imageLink(1, 12)};
    state.primaryNodeId = 77; // not in the snapshot
    state.secondaryNodeId = 1;

    StandardOutputCapture capture;
    director->load(state, true);
    const QByteArray output = capture.finish();
    EXPECT_EQ(output, QByteArray()) << output.toStdString();

    EXPECT_EQ(director->renderNodeId(), 12u);
    ASSERT_NE(graph.findNodeById(1), nullptr);
    EXPECT_EQ(graph.findNodeById(1)->name(), DirectorTypes::Probe);
    EXPECT_EQ(director->primaryNodeId(), 12u);
    EXPECT_EQ(director->secondaryNodeId(), 1u);
    EXPECT_EQ(renderNode()->emblem(), PreviewNode::EmblemPrimary);
    EXPECT_EQ(qobject_cast<PreviewNode*>(graph.findNodeById(1))->emblem(), PreviewNode::EmblemSecondary);
    EXPECT_EQ(DescribeState(director->storedSnapshot()), DescribeState(state));
}

// A stored Blend node whose order names 100 000 layers, two of them fed:
// loading makes rows for the two only, keeps both links, and says once what
// it dropped.
TEST_F(DirectorEvents, AnOrderNamingManyLayersBuildsRowsOnlyForTheConnectedOnes)
{
    const QString blendType = QStringLiteral("quorvane.core.node.blend");
    PreviewNode* blend = add(blendType, QPointF(300, 0));
    PreviewNode* lower = add(DirectorTypes::Probe, QPointF(0, 0));
    PreviewNode* upper = add(DirectorTypes::Probe, QPointF(0, 200));
    ASSERT_NE(blend, nullptr);
    // The nodes are made anew by the load: only their ids last.
    const std::uint64_t blendId = blend->id(), lowerId = lower->id(), upperId = upper->id();
    State state = director->save();
    QStringList many;
    for (int id = 0; id < 100000; ++id)
        many.append(QString::number(id));
    State::Node* record = state.getNodeById(blendId);
    ASSERT_NE(record, nullptr);
    ASSERT_TRUE(record->inputs.contains(QStringLiteral("layer_order")));
    record->inputs.insert(QStringLiteral("layer_order"), many.join(','));
    state.connections.push_back({blendId, QStringLiteral("layer99999"), upperId, QStringLiteral("image")});
    state.connections.push_back({blendId, QStringLiteral("layer5"), lowerId, QStringLiteral("image")});

    StandardOutputCapture capture;
    director->load(state, true);
    const QString output = QString::fromUtf8(capture.finish());
    EXPECT_EQ(output.count(QStringLiteral("drops 99998 of the 100000 entries")), 1) << output.toStdString();

    auto* loaded = qobject_cast<Vellora::VariableInputNode*>(graph.findNodeById(blendId));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->variableFieldSetCount(), 2u);
    EXPECT_EQ(loaded->inputValue(loaded->inputIndexOfFieldByName(QStringLiteral("layer_order"))).toString(),
              QStringLiteral("5,99999"));
    for (const auto& [field, from] : {std::pair{"layer5", lowerId}, std::pair{"layer99999", upperId}}) {
        Vellora::Node* source = nullptr;
        Vellora::Anchor* output_ = nullptr;
        const Vellora::Anchor* input = loaded->inputAnchorOfFieldByName(QString::fromLatin1(field));
        ASSERT_NE(input, nullptr) << field;
        ASSERT_TRUE(graph.nodeAndAnchorConnectedToInputAnchor(input, &source, &output_)) << field;
        EXPECT_EQ(source->id(), from) << field;
    }
}

TEST_F(DirectorEvents, SavingLoadingAndSavingAgainGivesTheSameSnapshot)
{
    NodeNetwork::GroupNode* group = chainWithCollapsedGroup();
    ASSERT_NE(group, nullptr);
    const State first = director->save();
    ASSERT_FALSE(first.getNodeById(group->id())->expanded);
    ASSERT_EQ(first.connections.size(), 5u); // two across each side of the group, one inside

    director->load(first, false);
    const State second = director->save();
    EXPECT_EQ(DescribeState(second), DescribeState(first));
}

// A group without children keeps the form it was left in, with its fields.
TEST_F(DirectorEvents, AnEmptyGroupLoadsInTheFormItWasLeftIn)
{
    for (const bool expanded : {false, true}) {
        SCOPED_TRACE(expanded ? "expanded" : "collapsed");
        director->load(State(), false);
        const QPointF at(200, 100);
        auto* group = qobject_cast<NodeNetwork::GroupNode*>(director->addNode(QStringLiteral("group"), &at));
        ASSERT_NE(group, nullptr);
        group->addInputPassThroughField(QStringLiteral("In"));
        group->setExpanded(expanded);
        const State stored = director->save();
        ASSERT_EQ(stored.getNodeById(group->id())->expanded, expanded);

        director->load(stored, false);
        auto* loaded = qobject_cast<NodeNetwork::GroupNode*>(graph.findNodeById(group->id()));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->isExpanded(), expanded);
        EXPECT_EQ(DescribeState(director->save()), DescribeState(stored));
    }
}

// A stored collapsed group opens collapsed from the start: its children and
// every line inside it hidden, its editors not made until it is expanded,
// and the same snapshot saved again.
TEST_F(DirectorEvents, ACollapsedGroupLoadsHidingItsInsideAndShowsItsEditorWhenExpanded)
{
    NodeNetwork::GroupNode* group = chainWithCollapsedGroup();
    ASSERT_NE(group, nullptr);
    const std::uint64_t groupId = group->id();
    const State stored = director->save();

    director->load(stored, false);
    group = qobject_cast<NodeNetwork::GroupNode*>(graph.findNodeById(groupId));
    ASSERT_NE(group, nullptr);
    EXPECT_FALSE(group->isExpanded());
    const auto insideLines = [&] {
        std::vector<QGraphicsItem*> lines;
        for (const NodeNetwork::Graph::Connection& connection : graph.connections())
            if (connection.tether->parentItem() == group)
                lines.push_back(connection.tether);
        return lines;
    };
    ASSERT_EQ(insideLines().size(), 3u); // into b, b to c, out of c
    for (QGraphicsItem* line : insideLines())
        EXPECT_FALSE(line->isVisible());
    ASSERT_EQ(group->childNodesSize(), 2u);
    for (auto child = group->childNodesBegin(); child != group->childNodesEnd(); ++child)
        EXPECT_FALSE((*child)->isVisible());
    for (QGraphicsItem* item : group->childItems())
        EXPECT_EQ(qgraphicsitem_cast<QGraphicsProxyWidget*>(item), nullptr) << "an editor made while collapsed";
    EXPECT_EQ(group->displayHeaderText(), QStringLiteral("Tones"));
    EXPECT_EQ(DescribeState(director->save()), DescribeState(stored));

    group->setExpanded(true);
    for (QGraphicsItem* line : insideLines())
        EXPECT_TRUE(line->isVisible());
    for (auto child = group->childNodesBegin(); child != group->childNodesEnd(); ++child)
        EXPECT_TRUE((*child)->isVisible());
    // The title's editor shows; its widget is made once someone uses it.
    EXPECT_TRUE(group->headerControl()->isVisible());
    for (QGraphicsItem* item : group->childItems())
        EXPECT_EQ(qgraphicsitem_cast<QGraphicsProxyWidget*>(item), nullptr);
}

// --- Deleting and marks ------------------------------------------------------------

TEST_F(DirectorEvents, DeletingAMarkedNodeMovesItsMarkToTheRenderNodeAndSendsTheCanvas)
{
    struct Case {
        const char* name;
        bool deleteMarked;
    };
    for (const Case& test : {Case{"the primary node", true}, Case{"another node", false}}) {
        SCOPED_TRACE(test.name);
        director->clear();
        PreviewNode* marked = add(DirectorTypes::Probe, QPointF(0, 0));
        PreviewNode* other = add(DirectorTypes::Probe, QPointF(300, 0));
        State state = director->save();
        state.primaryNodeId = marked->id();
        director->load(state, true);
        marked = qobject_cast<PreviewNode*>(graph.findNodeById(state.nodes[1].id));
        other = qobject_cast<PreviewNode*>(graph.findNodeById(state.nodes[2].id));
        ASSERT_EQ(director->primaryNodeId(), marked->id());

        QSignalSpy first(director.get(), &PixelGraphDirector::firstRenderUpdated);
        QSignalSpy both(director.get(), &PixelGraphDirector::bothRendersUpdated);
        graph.deleteNode(test.deleteMarked ? marked : other);
        EXPECT_EQ(first.count() + both.count() > 0, test.deleteMarked);
        EXPECT_EQ(director->primaryNodeId() == director->renderNodeId(), test.deleteMarked);
        EXPECT_EQ(renderNode()->emblem(),
                  test.deleteMarked ? PreviewNode::EmblemPrimaryAndSecondary : PreviewNode::EmblemSecondary);
    }
}

TEST_F(DirectorEvents, UndoKeepsTheMarksOnTheirIds)
{
    const std::uint64_t probeId = add(DirectorTypes::Probe, QPointF(0, 0))->id();
    State state = director->save();
    state.primaryNodeId = probeId;
    director->load(state, true);
    UndoWindow window(*director);
    add(DirectorTypes::Probe, QPointF(300, 0));
    ASSERT_EQ(window.stack.count(), 1);

    window.undo();
    EXPECT_EQ(director->primaryNodeId(), probeId);
    EXPECT_EQ(qobject_cast<PreviewNode*>(graph.findNodeById(probeId))->emblem(), PreviewNode::EmblemPrimary);
    EXPECT_EQ(renderNode()->emblem(), PreviewNode::EmblemSecondary);
    window.redo();
    EXPECT_EQ(director->primaryNodeId(), probeId);
}

// --- Resources ---------------------------------------------------------------------

TEST_F(DirectorEvents, UndoAndRedoOfAnImageNodeLeaveTheStoreFlat)
{
    UndoWindow window(*director);
    PreviewNode* open = openPicture(16, 16);
    if (!open)
        GTEST_SKIP() << "ImageMagick is missing";
    add(DirectorTypes::Probe, QPointF(300, 0));
    const std::set<Vellora::ResourceId> before = storedResources();
    for (int cycle = 0; cycle < 100; ++cycle) {
        window.undo();
        window.redo();
    }
    EXPECT_EQ(storedResources(), before);
}

TEST_F(DirectorEvents, AConnectionIntoTheCanvasNodeReportsTheNewCanvasSizes)
{
    if (storedPicture(40, 30) == Vellora::ResourceId())
        GTEST_SKIP() << "ImageMagick is missing";
    struct Case {
        PixelGraphDirector::RenderPreviewMode mode;
        QSize second;
    };
    // Both marks sit on the render node: a second picture, when shown, is the first.
    for (const Case& test : {Case{PixelGraphDirector::PreviewPrimary, QSize(0, 0)},
                             Case{PixelGraphDirector::PreviewPrimaryAndSecondary, QSize(40, 30)}}) {
        SCOPED_TRACE(int(test.mode));
        director->clear();
        director->setRenderPreviewMode(test.mode, false);
        PreviewNode* open = openPicture(40, 30);
        QSignalSpy sizes(director.get(), &PixelGraphDirector::renderSizeUpdated);
        ASSERT_TRUE(graph.connectNodes(std::vector<Vellora::Node*>{open, renderNode()}));
        ASSERT_EQ(sizes.count(), 1);
        EXPECT_EQ(sizes.last().at(0).toSize(), QSize(40, 30));
        EXPECT_EQ(sizes.last().at(1).toSize(), test.second);

        // Taking the connection away reports no size.
        ASSERT_TRUE(graph.disconnectNodes({open}));
        EXPECT_EQ(sizes.count(), 1);
    }
}

// A step thrown away never held the images of its snapshots: the image only
// the stored snapshot names (changed while steps were blocked) stays.
TEST_F(DirectorEvents, AMoveStepWithoutMovedNodesIsDiscardedWithoutRemovingImages)
{
    const auto newImage = [] {
        Vellora::ResourceId id;
        EXPECT_TRUE(ResourceEngine::Get()->AddImageBuffer(Vellora::Image(4, 4), id));
        return QVariant::fromValue(id);
    };
    PreviewNode* open = add(DirectorTypes::ImageOpen);
    const auto field = static_cast<unsigned long>(open->inputIndexOfFieldByName(QStringLiteral("resource")));
    const QVariant first = newImage();
    open->setInputValue(field, first);
    director->storeState();
    director->setBlockNewUndos(true);
    open->setInputValue(field, newImage());
    director->setBlockNewUndos(false);

    UndoWindow window(*director);
    director->emitGraphNodeMovedUndoCommand();
    EXPECT_EQ(window.received, 0);
    EXPECT_TRUE(isStored(first.value<Vellora::ResourceId>()));
}

// --- Large snapshots ----------------------------------------------------------------

namespace {

// Every object a node's controls may keep work of Qt's event loop in.
std::vector<QObject*> objectsOf(QGraphicsItem* item)
{
    std::vector<QObject*> objects;
    if (QGraphicsObject* object = item->toGraphicsObject()) {
        objects.push_back(object);
        for (QObject* child : object->findChildren<QObject*>())
            objects.push_back(child);
        if (auto* proxy = qobject_cast<QGraphicsProxyWidget*>(object))
            if (QWidget* widget = proxy->widget()) {
                objects.push_back(widget);
                for (QObject* child : widget->findChildren<QObject*>())
                    objects.push_back(child);
            }
    }
    for (QGraphicsItem* child : item->childItems())
        if (child->type() != Vellora::Node::Type) {
            const std::vector<QObject*> more = objectsOf(child);
            objects.insert(objects.end(), more.begin(), more.end());
        }
    return objects;
}

// Counts the events an object receives while its own posted events go out.
class Delivered : public QObject {
public:
    Delivered() { qApp->installEventFilter(this); }
    ~Delivered() override { qApp->removeEventFilter(this); }
    QObject* receiver = nullptr;
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent*) override
    {
        count += watched == receiver ? 1 : 0;
        return false;
    }
};

// Whether Qt holds a timer or a posted event for the node's items or
// anything they hold (the posted ones are delivered on the way).
bool leavesWorkToTheEventLoop(Vellora::Node* node)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    Delivered delivered;
    bool pending = false;
    for (QObject* object : objectsOf(node)) {
        pending = pending || !dispatcher->registeredTimers(object).isEmpty();
        delivered.receiver = object;
        QCoreApplication::sendPostedEvents(object, 0);
    }
    return pending || delivered.count > 0;
}

} // namespace

// A project of many nodes with controls (combo boxes and profile boxes): a
// widget posts events as it is made and item views start timers, which Qt
// keeps in lists it searches from the start, so a build that made widgets
// would take time with the square of the nodes (or have to run the event
// loop's work half-way). Built, the nodes have made no widget and left Qt
// nothing to do; their controls are made once someone uses them.
TEST_F(DirectorEvents, ALargeSnapshotMakesNoWidgetsAndLeavesNothingForTheEventLoop)
{
    const QString softProof = CoreType(QStringLiteral("softproof"));
    add(softProof);
    State::Node control;
    for (const State::Node& node : director->save().nodes)
        if (node.type == softProof)
            control = node;
    constexpr int Count = 150;

    struct Shape {
        const char* name;
        bool grouped;
    };
    for (const Shape shape : {Shape{"a chain", false}, Shape{"each in an expanded group", true}}) {
        SCOPED_TRACE(shape.name);
        State state;
        state.nodes.push_back(renderRecord(1));
        for (std::uint64_t i = 0; i < std::uint64_t(Count); ++i) {
            const std::uint64_t id = 2 * i + 2;
            control.id = id;
            control.position = QPoint(int(i % 20) * 250, int(i / 20) * 250);
            state.nodes.push_back(control);
            if (i > 0)
                state.connections.push_back(imageLink(id - 2, id));
            if (!shape.grouped)
                continue;
            State::Node group;
            group.id = id + 1;
            group.type = QStringLiteral("group");
            group.header = QStringLiteral("Group");
            group.position = control.position;
            group.children = {id};
            group.expanded = true;
            state.nodes.push_back(group);
        }
        state.connections.push_back(imageLink(2 * std::uint64_t(Count), 1));

        // Stand-ins of each kind of control are shared by the whole process:
        // made by the first node that paints or measures one.
        director->load(state, true);
        const int widgets = QApplication::allWidgets().size();
        director->load(state, true);
        ASSERT_EQ(countOfType(graph, softProof), Count);
        EXPECT_EQ(QApplication::allWidgets().size(), widgets);
        EXPECT_EQ(Vellora::SceneControl::liveCount(), 0);
        int leaving = 0;
        for (Vellora::Node* node : graph.nodes())
            leaving += leavesWorkToTheEventLoop(node) ? 1 : 0;
        EXPECT_EQ(leaving, 0);
    }
}

// While a large snapshot is built the views paint nothing: the build never
// hands control to the event loop. They paint once it is over.
TEST_F(DirectorEvents, ViewsPaintOnlyOnceALargeSnapshotIsBuilt)
{
    QGraphicsView view(&scene);
    view.resize(400, 300);
    view.show();
    QCoreApplication::processEvents();
    const VelloraTest::EventWaiter paints(view.viewport(), QEvent::Paint);

    State state;
    state.nodes.push_back(renderRecord(1));
    for (int i = 0; i < 200; ++i)
        state.nodes.push_back(probeRecord(std::uint64_t(i) + 2, i, QPoint((i % 4) * 100, (i / 4) * 20)));
    director->load(state, true);
    EXPECT_EQ(paints.count(), 0);
    EXPECT_TRUE(view.viewport()->updatesEnabled());
    QCoreApplication::processEvents();
    EXPECT_GT(paints.count(), 0);
}
