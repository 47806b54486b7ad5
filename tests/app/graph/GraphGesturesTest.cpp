// Node drags as a person makes them, under a window system with the real
// pointer and keyboard (xdotool): a node dropped on an expanded group goes
// in, a collapsed one takes nothing, and Control+Alt stages a child on its
// way out of its group and takes it out on release.
#include <gtest/gtest.h>

#include <QTest>

#include "tests/app/graph/GraphEditor.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/XdoTool.h"

using NodeNetwork::GroupNode;
using VelloraTest::GraphEditor;
using VelloraTest::SampleNode;
using VelloraTest::xdotoolAndWait;

namespace {

class GraphGestures : public ::testing::Test, public GraphEditor {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(show());
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, VelloraTest::HangTimeoutMs));
        view.setFocus();
    }

    void TearDown() override
    {
        // No key may stay down for the next case.
        VelloraTest::xdotool({"keyup", "Control_L", "Alt_L"});
        VelloraTest::xdotool({"mouseup", "1"});
    }

    QPoint global(QPointF scenePoint) const
    {
        return view.viewport()->mapToGlobal(view.mapFromScene(scenePoint));
    }

    bool moveTo(QPointF scenePoint) { return VelloraTest::movePointer(global(scenePoint), view.viewport()); }
    bool buttonDown() { return xdotoolAndWait({"mousedown", "1"}, view.viewport(), QEvent::MouseButtonPress); }
    bool buttonUp() { return xdotoolAndWait({"mouseup", "1"}, view.viewport(), QEvent::MouseButtonRelease); }
    bool keyDown(const char* key) { return xdotoolAndWait({"keydown", key}, &view, QEvent::KeyPress); }
    bool keyUp(const char* key) { return xdotoolAndWait({"keyup", key}, &view, QEvent::KeyRelease); }

    // A point on the node's header, where a press picks the node up.
    static QPointF header(const SampleNode* node) { return node->mapToScene(QPointF(40, 8)); }
};

} // namespace

TEST_F(GraphGestures, ANodeDroppedOnAnExpandedGroupGoesIn)
{
    GroupNode* g = addGroup("G", {20, 20});
    SampleNode* n = add("N", {900, 60});
    const QPointF content = g->mapToScene(g->expandedContentRect().center());
    ASSERT_TRUE(moveTo(header(n)));
    ASSERT_TRUE(buttonDown());
    ASSERT_TRUE(moveTo(header(n) + QPointF(-20, 10)));
    EXPECT_FALSE(g->isAddIndicatorShown());
    ASSERT_TRUE(moveTo(content));
    EXPECT_EQ(director->groupNodeUnderCursor(), g);
    EXPECT_TRUE(g->isAddIndicatorShown());
    director->take();
    ASSERT_TRUE(buttonUp());
    EXPECT_EQ(director->take(), (QStringList{"beginGroupNodes", "endGroupNodes"}));
    EXPECT_EQ(n->groupNode(), g);
    EXPECT_FALSE(g->isAddIndicatorShown());
}

TEST_F(GraphGestures, ACollapsedGroupTakesNothing)
{
    GroupNode* g = addGroup("G", {20, 20});
    g->setExpanded(false);
    // Wide enough to reach over where its content lies when expanded.
    g->setDisplayHeaderText("A collapsed group with a title long enough to be wide");
    ASSERT_GT(g->rect().width(), 300);
    SampleNode* n = add("N", {900, 300});
    const QPointF overContent = g->mapToScene(QPointF(260, Vellora::Node::headerHeight() + 2));
    ASSERT_TRUE(g->contains(g->mapFromScene(overContent)));
    ASSERT_TRUE(g->isPointOverExpandedContent(overContent));

    ASSERT_TRUE(moveTo(header(n)));
    ASSERT_TRUE(buttonDown());
    ASSERT_TRUE(moveTo(overContent));
    EXPECT_EQ(director->groupNodeUnderCursor(), nullptr);
    EXPECT_FALSE(g->isAddIndicatorShown());
    director->take();
    ASSERT_TRUE(buttonUp());
    EXPECT_EQ(director->take(), QStringList{"nodeMovedEvent(N)"});
    EXPECT_EQ(n->groupNode(), nullptr);
}

TEST_F(GraphGestures, ControlAndAltTakeAChildOutOfItsGroup)
{
    SampleNode* c1 = add("C1", {400, 300});
    SampleNode* c2 = add("C2", {400, 600});
    GroupNode* g = addGroup("G", {20, 20});
    graph.groupNodes(g, {c1, c2}, false);
    const QPointF start = header(c1);
    ASSERT_TRUE(moveTo(start));
    ASSERT_TRUE(buttonDown());
    ASSERT_TRUE(moveTo(start + QPointF(10, 10)));
    EXPECT_EQ(director->movingNode(), c1);
    EXPECT_TRUE(g->stagedNodes().empty());

    // Both keys down: the selection is staged at once.
    ASSERT_TRUE(keyDown("Control_L"));
    EXPECT_TRUE(g->stagedNodes().empty());
    ASSERT_TRUE(keyDown("Alt_L"));
    EXPECT_EQ(g->stagedNodes(), std::vector<Vellora::Node*>{c1});
    // One let go: the staging holds until the next move.
    ASSERT_TRUE(keyUp("Alt_L"));
    EXPECT_EQ(g->stagedNodes(), std::vector<Vellora::Node*>{c1});
    ASSERT_TRUE(moveTo(start + QPointF(20, 20)));
    EXPECT_TRUE(g->stagedNodes().empty());
    // Both let go: cleared at once.
    ASSERT_TRUE(keyDown("Alt_L"));
    EXPECT_EQ(g->stagedNodes(), std::vector<Vellora::Node*>{c1});
    ASSERT_TRUE(keyUp("Alt_L"));
    ASSERT_TRUE(keyUp("Control_L"));
    EXPECT_TRUE(g->stagedNodes().empty());

    // Out of the group with both held, released there: the child leaves.
    ASSERT_TRUE(keyDown("Control_L"));
    ASSERT_TRUE(keyDown("Alt_L"));
    const QPointF outside = g->mapToScene(QPointF(g->rect().width() + 300, 100));
    ASSERT_TRUE(moveTo(outside));
    director->take();
    ASSERT_TRUE(buttonUp());
    EXPECT_EQ(director->take(), (QStringList{"beginUngroupNodes", "endUngroupNodes"}));
    EXPECT_EQ(c1->groupNode(), nullptr);
    EXPECT_EQ(c2->groupNode(), g);
    EXPECT_TRUE(g->stagedNodes().empty());
    EXPECT_GT(c1->scenePos().x(), g->sceneBoundingRect().right());
}
