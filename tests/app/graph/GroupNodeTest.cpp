// The group node itself: what it is made of, its measures, taking children in
// and letting them go, keeping them inside its frame, its two forms, the
// arrow, and how it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <set>

#include "app/graph/GroupNode.h"
#include "app/graph/PassThroughField.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/OutputField.h"
#include "core/widgets/LineEdit.h"
#include "tests/app/graph/GroupTestScene.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/MouseEvents.h"

using NodeNetwork::GroupNode;
using NodeNetwork::PassThroughField;
using Vellora::Anchor;
using Vellora::Node;
using VelloraTest::GroupScene;

namespace {

// hh of the frame: the header's measured height.
qreal headerBlock(const GroupNode& group)
{
    return group.headerSize().height();
}

// Positions that went through drag arithmetic.
void expectNear(QPointF actual, QPointF expected)
{
    EXPECT_NEAR(actual.x(), expected.x(), 1e-9);
    EXPECT_NEAR(actual.y(), expected.y(), 1e-9);
}

// Stands in for a connection line inside the group: only its item type matters here.
class LineItem : public QGraphicsRectItem {
public:
    using QGraphicsRectItem::QGraphicsRectItem;
    int type() const override { return QGraphicsItem::UserType + 1; }
};

} // namespace

TEST(GroupNode, StartsAsAnEmptyExpandedFrame)
{
    GroupScene s;
    GroupNode& group = *s.group;
    EXPECT_TRUE(group.isGroupNode());
    EXPECT_EQ(group.type(), Node::Type);
    EXPECT_TRUE(group.isExpanded());
    EXPECT_EQ(group.displayHeaderText(), "Group");
    EXPECT_EQ(group.outputFieldCount(), 0u);
    EXPECT_EQ(group.inputFieldCount(), 0u);
    EXPECT_EQ(group.childNodesSize(), 0u);
    for (int index : {-1, 0, 3})
        EXPECT_FALSE(group.inputValue(index).isValid());

    // No thumbnail row from the start: one left for the event loop to delete
    // would leave the scene the group has joined by then, and every item
    // leaving a large scene costs a search of all of them.
    for (QGraphicsItem* child : group.childItems())
        EXPECT_EQ(dynamic_cast<Vellora::ImagePreviewField*>(child), nullptr);
    group.setPreviewImage(Vellora::ImagePtr()); // no row to reach

    // The expansion anchors: an output on the left, an input on the right, both the node's.
    ASSERT_NE(group.leftExpansionAnchor(), nullptr);
    ASSERT_NE(group.rightExpansionAnchor(), nullptr);
    EXPECT_EQ(group.leftExpansionAnchor()->direction(), Anchor::Output);
    EXPECT_EQ(group.rightExpansionAnchor()->direction(), Anchor::Input);
    QSignalSpy presses(&group, &Node::fieldAnchorPressEvent);
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setButton(Qt::LeftButton);
    s.scene.sendEvent(group.leftExpansionAnchor(), &press);
    ASSERT_EQ(presses.size(), 1);
    EXPECT_EQ(presses.at(0).at(1).value<Anchor*>(), group.leftExpansionAnchor());

    // The measures of an empty frame.
    const qreal hh = headerBlock(group);
    EXPECT_EQ(group.expandedContentRect(), QRectF(225, Node::headerHeight(), 335, 335));
    EXPECT_EQ(group.rect(), QRectF(0, 0, std::max(group.headerSize().width(), 785.0), hh + 335));
    EXPECT_EQ(group.rightExpansionAnchor()->pos(), QPointF(562, hh + 9));
    EXPECT_EQ(group.leftExpansionAnchor()->pos(), QPointF(208, hh + 29));
    EXPECT_EQ(GroupNode::contentOffset(), QPointF(260, Node::headerHeight() + 35));

    // The title editor sits in the header once the group is in a scene.
    const auto edits = VelloraTest::embeddedWidgets<Vellora::LineEdit>(group);
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]->width(), 210);
    EXPECT_EQ(VelloraTest::proxyOf(edits[0])->x(), 6);
    group.setDisplayHeaderText("Skin tones");
    EXPECT_EQ(edits[0]->text(), "Skin tones");
    edits[0]->setText("Sky");
    EXPECT_EQ(group.displayHeaderText(), "Sky");
}

TEST(GroupNode, ContentAreaFollowsTheUnstagedChildren)
{
    GroupScene s;
    GroupNode& group = *s.group;
    const qreal headerHeight = Node::headerHeight();
    const std::vector<Node*> nodes = s.addChildren({{300, 300}, {900, 700}});
    const QRectF far(nodes[1]->pos(), nodes[1]->rect().size());
    EXPECT_EQ(group.expandedContentRect(),
              QRectF(225, headerHeight, far.right() - 225 + 35, far.bottom() - headerHeight + 35));
    EXPECT_EQ(group.rect().width(), group.expandedContentRect().width() + 450);
    EXPECT_EQ(group.rect().height(), headerBlock(group) + group.expandedContentRect().height());

    // Over the content area in scene coordinates, in either form.
    group.setPos(40, 50);
    EXPECT_TRUE(group.isPointOverExpandedContent(QPointF(40 + 230, 50 + headerHeight + 5)));
    EXPECT_FALSE(group.isPointOverExpandedContent(QPointF(40 + 100, 50 + headerHeight + 5)));
    EXPECT_FALSE(group.isPointOverExpandedContent(QPointF(40 + 300, 50 + 2)));
    group.setExpanded(false);
    EXPECT_TRUE(group.isPointOverExpandedContent(QPointF(40 + 230, 50 + headerHeight + 5)));
    group.setExpanded(true);

    // A staged child neither widens nor heightens the frame.
    group.stageNodes({nodes[1]});
    const QRectF near(nodes[0]->pos(), nodes[0]->rect().size());
    EXPECT_EQ(group.expandedContentRect(),
              QRectF(225, headerHeight, std::max(near.right() - 225, 300.0) + 35,
                     std::max(near.bottom() - headerHeight, 300.0) + 35));
    group.stageNodes({nodes[0], nodes[1]});
    EXPECT_EQ(group.rect().width(), 785);
    EXPECT_EQ(group.expandedContentRect(), QRectF(225, headerHeight, 335, 335));
    group.stageNodes({});
    EXPECT_EQ(group.expandedContentRect().right(), far.right() + 35);
}

// Children laid out anew one at a time (a thumbnail arriving, a row added)
// leave the frame as measuring all of them at once does, whichever child
// held its far edges.
TEST(GroupNode, ChildrenLaidOutOneByOneGiveTheFrameOfAllMeasuredAtOnce)
{
    struct Change {
        int child;
        QPointF position;
        QSizeF size;
    };
    const struct {
        const char* name;
        std::vector<Change> changes;
    } cases[] = {
        {"the far child shrinks", {{2, {900, 700}, {120, 80}}}},
        {"the far child grows", {{2, {900, 700}, {400, 300}}}},
        {"a near child grows past the far one", {{0, {300, 300}, {900, 900}}}},
        {"a near child grows and shrinks again", {{0, {300, 300}, {900, 900}}, {0, {300, 300}, {150, 100}}}},
        {"the far child moves in", {{2, {400, 350}, {200, 150}}}},
        {"the far child moves out on one side", {{2, {1300, 350}, {200, 150}}}},
        {"two children share the far edge, one leaves it",
         {{1, {900, 600}, {200, 250}}, {2, {900, 700}, {200, 150}}, {1, {900, 600}, {200, 100}}}},
        {"every child changes in turn",
         {{0, {260, 280}, {500, 90}}, {1, {700, 800}, {90, 90}}, {2, {250, 250}, {90, 90}}, {1, {250, 300}, {90, 90}}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        GroupScene s;
        GroupNode& group = *s.group;
        std::vector<Node*> nodes = s.addChildren({{300, 300}, {600, 500}, {900, 700}});
        for (std::size_t i = 0; i < nodes.size(); ++i)
            nodes[i]->setRect(QRectF(nodes[i]->rect().topLeft(), QSizeF(200, 150)));
        group.stageNodes({});
        for (const Change& change : test.changes) {
            Node* child = nodes[std::size_t(change.child)];
            child->setPos(change.position);
            child->setRect(QRectF(child->rect().topLeft(), change.size));
            group.childNodeMoved(child, false);
            const QRectF content = group.expandedContentRect();
            EXPECT_EQ(group.rect().width(), content.width() + 450);
            EXPECT_EQ(group.rect().height(), headerBlock(group) + content.height());
        }
    }
}

TEST(GroupNode, AddedNodesAreShiftedTogetherPastTheContentOffset)
{
    const QPointF offset = GroupNode::contentOffset();
    struct Case {
        const char* what;
        std::vector<QPointF> positions; // in the group's coordinates (the group stands at (100, 100))
        QPointF shift;
    };
    const Case cases[] = {
        {"inside keeps its places", {{offset.x(), offset.y()}, {500, 400}}, {0, 0}},
        {"one node left of it shifts both right", {{100, offset.y() + 10}, {500, 400}}, {offset.x() - 100, 0}},
        {"above shifts down", {{400, 10}, {500, offset.y() + 200}}, {0, offset.y() - 10}},
        {"left and above", {{-50.4, 20}, {300, -7.6}}, {offset.x() + 50, offset.y() + 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupScene s;
        s.group->setPos(100, 100);
        std::vector<Node*> nodes;
        for (const QPointF& p : c.positions)
            nodes.push_back(s.addNode("Node", p + QPointF(100, 100)));
        QSignalSpy moved(s.group, &Node::moved);
        std::vector<Node*> taken = nodes;
        s.group->addNodes(taken);
        EXPECT_EQ(taken.size(), nodes.size());
        EXPECT_GE(moved.size(), 1); // laid out again
        ASSERT_EQ(s.group->childNodesSize(), nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            EXPECT_EQ(nodes[i]->parentItem(), s.group);
            EXPECT_EQ(nodes[i]->pos(), c.positions[i] + c.shift);
            EXPECT_EQ(nodes[i]->groupNode(), s.group);
            EXPECT_EQ(nodes[i]->zValue(), 1.0);
            EXPECT_EQ(*(s.group->childNodesBegin() + std::ptrdiff_t(i)), nodes[i]);
        }
    }
}

TEST(GroupNode, NodesThatMayNotBeChildrenAreDroppedFromTheCallersList)
{
    GroupScene s;
    GroupNode& group = *s.group;
    const std::vector<Node*> first = s.addChildren({{300, 300}});
    auto* otherGroup = VelloraTest::makeGroup();
    s.scene.addItem(otherGroup);
    Node* a = s.addNode("A", {400, 300});
    Node* b = s.addNode("B", {500, 300});

    std::vector<Node*> list = {otherGroup, a, &group, first[0], b, nullptr};
    group.addNodes(list);
    EXPECT_EQ(std::set<Node*>(list.begin(), list.end()), (std::set<Node*>{a, b}));
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(group.childNodesSize(), 3u);
    EXPECT_EQ(otherGroup->parentItem(), nullptr);
    EXPECT_EQ(otherGroup->groupNode(), nullptr);
}

TEST(GroupNode, RemovedChildrenReturnToTheTopLevelWhereTheyStand)
{
    GroupScene s;
    GroupNode& group = *s.group;
    group.setPos(30, 40);
    const std::vector<Node*> nodes = s.addChildren({{330, 340}, {630, 540}});
    const QPointF scenePosition = nodes[0]->scenePos();
    Node* stranger = s.addNode("Stranger", {10, 10});

    QSignalSpy moved(&group, &Node::moved);
    group.removeNodes({nodes[0], stranger});
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(group.childNodesSize(), 1u);
    EXPECT_EQ(*group.childNodesBegin(), nodes[1]);
    EXPECT_EQ(nodes[0]->parentItem(), nullptr);
    EXPECT_EQ(nodes[0]->pos(), scenePosition);
    EXPECT_EQ(nodes[0]->groupNode(), nullptr);
    EXPECT_EQ(nodes[0]->zValue(), 0);
    EXPECT_EQ(stranger->pos(), QPointF(10, 10));

    // No longer kept inside: its moves do not reach the group.
    nodes[0]->setPos(-500, -500);
    QSignalSpy relayout(&group, &Node::moved);
    Q_EMIT nodes[0]->moved(nodes[0], false);
    EXPECT_EQ(relayout.size(), 0);
    EXPECT_EQ(nodes[0]->pos(), QPointF(-500, -500));

    // Removing nothing still lays out.
    group.removeNodes({});
    EXPECT_EQ(relayout.size(), 1);
}

TEST(GroupNode, DraggedChildrenStayRightOfAndBelowTheContentOffset)
{
    GroupScene s;
    ASSERT_TRUE(s.show());
    GroupNode& group = *s.group;
    group.setPos(20, 20);
    const std::vector<Node*> nodes = s.addChildren({{320, 220}, {420, 420}, {620, 300}});
    const qreal top = GroupNode::contentOffset().y();

    // A single child dragged to x 100 lands at 260.
    const QPointF start = nodes[0]->pos();
    VelloraTest::mouseDrag(s.view.viewport(), s.inView(*nodes[0], {100, 8}),
                           {s.inView(*nodes[0], {0, 8}), s.inView(*nodes[0], {100 - (start.x() - 100), 8})});
    expectNear(nodes[0]->pos(), QPointF(260, start.y()));

    // Dragged together, the selection moves by one amount: the leftmost
    // lands at 260, the topmost at the offset's y.
    for (Node* node : nodes)
        node->setSelected(true);
    const QPointF before1 = nodes[1]->pos();
    const QPointF before2 = nodes[2]->pos();
    VelloraTest::mouseDrag(s.view.viewport(), s.inView(*nodes[1], {100, 8}),
                           {s.inView(*nodes[1], {50, -50}), s.inView(*nodes[1], {-300, -400})});
    const QPointF moved = nodes[1]->pos() - before1;
    expectNear(nodes[2]->pos() - before2, moved);
    EXPECT_NEAR(std::min({nodes[0]->pos().x(), nodes[1]->pos().x(), nodes[2]->pos().x()}), 260, 1e-9);
    EXPECT_NEAR(std::min({nodes[0]->pos().y(), nodes[1]->pos().y(), nodes[2]->pos().y()}), top, 1e-9);

    // A staged child is not corrected and does not widen the frame.
    for (Node* node : nodes)
        node->setSelected(false);
    group.stageNodes({nodes[2]});
    const QRectF frame = group.rect();
    const QPointF staged = nodes[2]->pos();
    VelloraTest::mouseDrag(s.view.viewport(), s.inView(*nodes[2], {100, 8}),
                           {s.inView(*nodes[2], {100, 60}), s.inView(*nodes[2], {-400, 108})});
    expectNear(nodes[2]->pos(), staged + QPointF(-500, 100));
    nodes[2]->setPos(3000, 3000);
    Q_EMIT nodes[2]->moveComplete(nodes[2]);
    EXPECT_EQ(nodes[2]->pos(), QPointF(3000, 3000));
    group.stageNodes({nodes[2]});
    EXPECT_LE(group.rect().width(), frame.width());
    EXPECT_LE(group.rect().height(), frame.height());
}

TEST(GroupNode, CollapsingHidesTheInsideAndShowsPlainRows)
{
    GroupScene s;
    GroupNode& group = *s.group;
    const std::vector<Node*> nodes = s.addChildren({{300, 300}, {600, 300}});
    auto* line = new LineItem(&group);
    group.addInputPassThroughField("Image");
    group.addInputPassThroughField("Mask");
    group.addOutputPassThroughField("Result");
    const std::vector<PassThroughField*> inputs = group.inputPassThroughFields();
    const std::vector<PassThroughField*> outputs = group.outputPassThroughFields();
    std::vector<Anchor*> outerInputs, outerOutputs, inner;
    for (std::size_t i = 0; i < 2; ++i) {
        outerInputs.push_back(group.inputAnchorOfFieldByIndex(i));
        EXPECT_EQ(outerInputs[i], inputs[i]->leftAnchor());
        inner.push_back(inputs[i]->rightAnchor());
    }
    outerOutputs.push_back(group.outputAnchorOfFieldByIndex(0));
    EXPECT_EQ(outerOutputs[0], outputs[0]->rightAnchor());
    inputs[1]->setDisplayName("Detail mask");

    QSignalSpy expandedSpy(&group, &GroupNode::groupExpanded);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        group.setExpanded(false);
        EXPECT_FALSE(group.isExpanded());
        for (Node* node : nodes)
            EXPECT_FALSE(node->isVisible());
        EXPECT_FALSE(line->isVisible());
        EXPECT_FALSE(group.leftExpansionAnchor()->isVisible());
        EXPECT_FALSE(group.rightExpansionAnchor()->isVisible());
        EXPECT_FALSE(VelloraTest::embeddedWidgets<Vellora::LineEdit>(group).at(0)->isVisible());
        const QStringList labels = {"Image", "Detail mask"};
        for (std::size_t i = 0; i < 2; ++i) {
            Vellora::InputField* row = static_cast<Vellora::InputField*>(outerInputs[i]->parentItem());
            EXPECT_EQ(group.inputAnchorOfFieldByIndex(i), outerInputs[i]);
            EXPECT_EQ(row->name(), group.inputNameOfFieldByIndex(i));
            EXPECT_EQ(row->displayName(), labels[int(i)]);
            EXPECT_TRUE(row->isVisible());
            EXPECT_TRUE(outerInputs[i]->isVisible());
            EXPECT_FALSE(inputs[i]->isVisible());
            EXPECT_FALSE(inner[i]->isVisible());
        }
        auto* outputRow = static_cast<Vellora::OutputField*>(outerOutputs[0]->parentItem());
        EXPECT_EQ(outputRow->displayName(), "Result");
        EXPECT_TRUE(outputRow->isVisible());
        // Laid out as a plain node: the output's anchor on the right edge.
        EXPECT_LT(group.rect().width(), 785);
        EXPECT_GT(outerOutputs[0]->mapToItem(&group, QPointF()).x(), group.rect().width() / 2);

        group.setExpanded(true);
        for (Node* node : nodes)
            EXPECT_TRUE(node->isVisible());
        EXPECT_TRUE(line->isVisible());
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(outerInputs[i]->parentItem(), inputs[i]);
            EXPECT_TRUE(inputs[i]->isVisible());
            EXPECT_TRUE(inner[i]->isVisible());
        }
        EXPECT_EQ(outerOutputs[0]->parentItem(), outputs[0]);
        EXPECT_EQ(outerOutputs[0]->pos(), QPointF(208, 3.5));
        EXPECT_GE(group.rect().width(), 785);
        // Setting the form already held changes nothing.
        group.setExpanded(true);
    }
    EXPECT_EQ(expandedSpy.size(), 0); // only the arrow announces
}

// A collapsed group shows no editor: its rows' controls stand in the group
// once it is first expanded in a scene, and like the title's they are made
// when someone uses them, showing the names given meanwhile.
TEST(GroupNode, ACollapsedGroupMakesItsEditorsWhenFirstExpandedAndUsed)
{
    GroupScene s;
    GroupNode* group = VelloraTest::makeGroup();
    group->setExpanded(false);
    s.scene.addItem(group);
    group->setDisplayHeaderText("Tones");
    group->addInputPassThroughField("Image");
    group->addOutputPassThroughField("Result");
    const auto proxiesOf = [group] {
        std::size_t count = 0;
        std::vector<const QGraphicsItem*> items{group};
        for (const auto* rows : {&group->inputPassThroughFields(), &group->outputPassThroughFields()})
            items.insert(items.end(), rows->begin(), rows->end());
        for (const QGraphicsItem* item : items)
            for (QGraphicsItem* child : item->childItems())
                count += qgraphicsitem_cast<QGraphicsProxyWidget*>(child) ? 1 : 0;
        return count;
    };
    const auto rowsWithControls = [group] {
        std::size_t count = 0;
        for (const auto* rows : {&group->inputPassThroughFields(), &group->outputPassThroughFields()})
            for (PassThroughField* row : *rows)
                count += row->editorControl() ? 1 : 0;
        return count;
    };
    EXPECT_EQ(proxiesOf(), 0u);
    EXPECT_EQ(rowsWithControls(), 0u);
    EXPECT_FALSE(group->headerControl()->isVisible());
    EXPECT_EQ(group->displayHeaderText(), "Tones");
    EXPECT_EQ(group->inputPassThroughFields().at(0)->displayName(), "Image");

    group->setExpanded(true);
    EXPECT_EQ(rowsWithControls(), 2u);
    EXPECT_TRUE(group->headerControl()->isVisible());
    EXPECT_EQ(proxiesOf(), 0u) << "nothing is made until it is used";
    const auto header = VelloraTest::embeddedWidgets<Vellora::LineEdit>(*group);
    ASSERT_EQ(header.size(), 1u);
    EXPECT_EQ(header[0]->text(), "Tones");
    EXPECT_EQ(VelloraTest::proxyOf(header[0])->x(), 6);
    EXPECT_TRUE(header[0]->isVisible());
    const auto rowEdits = VelloraTest::embeddedWidgets<Vellora::LineEdit>(*group->outputPassThroughFields().at(0));
    ASSERT_EQ(rowEdits.size(), 1u);
    EXPECT_EQ(rowEdits[0]->text(), "Result");

    // Collapsing hides what was made.
    group->setExpanded(false);
    EXPECT_FALSE(header[0]->isVisible());
    EXPECT_FALSE(rowEdits[0]->isVisible());
}

TEST(GroupNode, ArrowPressesToggleTheFormWithAnyButton)
{
    GroupScene s;
    ASSERT_TRUE(s.show());
    GroupNode& group = *s.group;
    group.setPos(10, 10);
    QSignalSpy expanded(&group, &GroupNode::groupExpanded);
    const auto arrowCentre = [&group] {
        return QPointF(group.rect().width() - 22 + 8, Node::headerHeight() * 0.5);
    };

    bool form = true;
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::LeftButton}) {
        QTest::mouseClick(s.view.viewport(), button, Qt::NoModifier, s.inView(group, arrowCentre()));
        form = !form;
        EXPECT_EQ(group.isExpanded(), form);
        ASSERT_EQ(expanded.size(), 1);
        EXPECT_EQ(expanded.at(0).at(0).value<Node*>(), &group);
        EXPECT_EQ(expanded.at(0).at(1).toBool(), form);
        expanded.clear();
    }
    EXPECT_FALSE(group.isSelected());

    // Elsewhere the press selects, as on any node.
    QSignalSpy selected(&group, &Node::selected);
    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, Qt::NoModifier, s.inView(group, {400, 8}));
    EXPECT_TRUE(group.isSelected());
    EXPECT_EQ(selected.size(), 1);
    EXPECT_EQ(expanded.size(), 0);
    EXPECT_TRUE(group.isExpanded());

    // A Shift click takes it out of the selection. Selected again another
    // way (a band, Select All), it stays selected through an arrow click:
    // the Shift gesture ended with its release.
    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, Qt::ShiftModifier, s.inView(group, {400, 8}));
    ASSERT_FALSE(group.isSelected());
    group.setSelected(true);
    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, Qt::NoModifier, s.inView(group, arrowCentre()));
    EXPECT_FALSE(group.isExpanded());
    EXPECT_TRUE(group.isSelected());
}

// The arrow is a button: a drag that starts on it moves nothing, neither the
// group nor what else is selected, and selects nothing (the group would
// otherwise join a selection of another level).
TEST(GroupNode, ADragFromTheArrowMovesAndSelectsNothing)
{
    GroupScene s;
    ASSERT_TRUE(s.show());
    GroupNode& group = *s.group;
    group.setPos(10, 10);
    VelloraTest::TestPreviewNode* other = VelloraTest::makeChildNode("Other");
    s.scene.addItem(other);
    other->setPos(100, 150);
    other->setSelected(true);
    // The drag goes through the window: the arrow must be in sight.
    s.view.centerOn(&group);

    const QPoint arrow = s.inView(group, QPointF(group.rect().width() - 22 + 8, Node::headerHeight() * 0.5));
    VelloraTest::mouseDrag(s.view.viewport(), arrow, {arrow + QPoint(20, 10), arrow + QPoint(60, 40)});
    EXPECT_FALSE(group.isExpanded());
    EXPECT_EQ(group.pos(), QPointF(10, 10));
    EXPECT_EQ(other->pos(), QPointF(100, 150));
    EXPECT_FALSE(group.isSelected());
    EXPECT_TRUE(other->isSelected());
}

TEST(GroupNode, ShowsNoContextMenu)
{
    GroupScene s;
    GroupNode& group = *s.group;
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setScenePos(group.mapToScene(QPointF(100, 8)));
    event.setPos(QPointF(100, 8));
    event.setScreenPos(QPoint(100, 100));
    event.setReason(QGraphicsSceneContextMenuEvent::Mouse);
    s.scene.sendEvent(&group, &event);
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QMenu*>(widget), nullptr);
}

TEST(GroupNode, AChildDeletedOutrightLeavesTheLists)
{
    GroupScene s;
    GroupNode& group = *s.group;
    const std::vector<Node*> nodes = s.addChildren({{270, 100}, {900, 800}, {280, 120}});
    group.stageNodes({nodes[1], nodes[2]});

    delete nodes[1];
    EXPECT_EQ(group.childNodesSize(), 2u);
    EXPECT_EQ(std::find(group.childNodesBegin(), group.childNodesEnd(), nodes[1]), group.childNodesEnd());
    EXPECT_EQ(group.stagedNodes(), std::vector<Node*>{nodes[2]});

    // The lists are read again by the next layout and moves.
    group.stageNodes({});
    Q_EMIT nodes[0]->moved(nodes[0], false);
    EXPECT_EQ(group.expandedContentRect().width(), 335);

    // Deleted while collapsed, and the last one.
    group.setExpanded(false);
    delete nodes[0];
    delete nodes[2];
    EXPECT_EQ(group.childNodesSize(), 0u);
    group.setExpanded(true);
    EXPECT_EQ(group.rect().width(), 785);
}

TEST(GroupNode, PaintingSchedulesNoRepaint)
{
    // A scene without views reports every repaint it would make.
    QGraphicsScene scene(0, 0, 1600, 1200);
    GroupNode* group = VelloraTest::makeGroup();
    scene.addItem(group);
    group->addInputPassThroughField("Image");
    const QRectF area = group->sceneBoundingRect();
    for (bool expanded : {true, false}) {
        group->setExpanded(expanded);
        QCoreApplication::processEvents();
        EXPECT_FALSE(VelloraTest::repaintsArea(scene, area, [&] {
            VelloraTest::renderScene(scene, area, Qt::black);
        })) << expanded;
        EXPECT_EQ(group->header(), "Group");
    }
}

TEST(GroupNode, GoesWithEverythingItHolds)
{
    // Children, rows, anchors, proxies and their widgets go with the group,
    // whichever way it goes, also with deletes still pending. Leaks and
    // dangling reads show under the sanitizer build.
    enum Ending { DeleteGroup, DeleteScene, DeleteLater };
    // The shared stand-ins of the group's controls (core/nodes/SceneControl.h)
    // are made by the first group that paints or measures them, and stay.
    {
        QGraphicsScene scene;
        GroupNode* group = VelloraTest::makeGroup();
        scene.addItem(group);
        group->addInputPassThroughField("Image");
        QImage picture(800, 600, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&picture);
        scene.render(&painter);
    }
    for (bool inScene : {true, false}) {
        for (bool expanded : {true, false}) {
            for (Ending ending : {DeleteGroup, DeleteScene, DeleteLater}) {
                SCOPED_TRACE(QString("scene %1 expanded %2 ending %3").arg(inScene).arg(expanded).arg(ending).toStdString());
                const int widgets = QApplication::allWidgets().size();
                auto* scene = new QGraphicsScene;
                GroupNode* group = VelloraTest::makeGroup();
                if (inScene)
                    scene->addItem(group);
                std::vector<Node*> nodes;
                for (int i = 0; i < 3; ++i) {
                    Node* node = VelloraTest::makeChildNode("Child");
                    if (inScene)
                        scene->addItem(node);
                    node->setPos(100 * i, 50 * i);
                    nodes.push_back(node);
                }
                std::vector<Node*> taken = nodes;
                group->addNodes(taken);
                for (const char* name : {"Image", "Mask", "Detail"})
                    group->addInputPassThroughField(name);
                group->anchorHasBeenConnected(group->rightExpansionAnchor(), "Result");
                group->setExpanded(expanded);
                // Deletes left pending: a field, and a child deleted outright.
                group->deleteInputPassThroughField(group->inputPassThroughFields().at(1));
                delete nodes[2];

                QPointer<GroupNode> watch(group);
                QPointer<Node> child(nodes[0]);
                switch (ending) {
                case DeleteGroup:
                    delete group;
                    break;
                case DeleteScene:
                    if (!inScene)
                        delete group;
                    break;
                case DeleteLater:
                    group->deleteLater();
                    break;
                }
                delete scene;
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                EXPECT_TRUE(watch.isNull());
                EXPECT_TRUE(child.isNull());
                EXPECT_EQ(QApplication::allWidgets().size(), widgets);
            }
        }
    }
}

TEST(GroupNode, CollapsedHeaderIsWideEnoughForTheDisplayTitle)
{
    GroupScene s;
    GroupNode& group = *s.group;
    group.addInputPassThroughField("Image");
    group.setExpanded(false);
    const qreal plain = group.rect().width();
    EXPECT_EQ(plain, 200); // "Group" and one short row

    QFont font(QApplication::font().family());
    font.setPixelSize(15);
    const QString title = "Frequency separation for skin and fabric";
    group.setDisplayHeaderText(title);
    // The title's box is inset by 6 on both sides; the arrow takes 16 and a gap of 3.
    EXPECT_EQ(group.rect().width(), QFontMetricsF(font).horizontalAdvance(title) + 12 + 19);
    EXPECT_EQ(group.header(), "Group");

    group.setDisplayHeaderText("");
    EXPECT_EQ(group.rect().width(), plain);
}
