// The graph scene under a window system: Tab into and through the editors of
// the selected node (a group's title and field names too), Delete after a
// focused editor, the ungroup modifiers as the keyboard really holds them
// (xdotool), and double clicks.
#include <gtest/gtest.h>

#include <QGraphicsProxyWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "tests/app/graph/GraphEditor.h"
#include "tests/core/nodes/fields/ControlRow.h"
#include "tests/core/nodes/TestNode.h"
#include "app/graph/PassThroughField.h"
#include "core/nodes/SceneControl.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"
#include "tests/support/XdoTool.h"

using NodeNetwork::UngroupKeyboardModifiersNotPressed;
using NodeNetwork::UngroupKeyboardModifiersPressed;
using VelloraTest::ControlRow;
using VelloraTest::GraphEditor;
using VelloraTest::TestNode;

namespace {

class GraphicsScene : public ::testing::Test, public GraphEditor {
protected:
    TestNode* node = new TestNode("Levels");
    QLineEdit* first = new QLineEdit("first");
    QLineEdit* second = new QLineEdit("second");
    ControlRow* firstRow = node->addInputRow(new ControlRow("first", node, first));
    ControlRow* secondRow = node->addInputRow(new ControlRow("second", node, second));

    void SetUp() override
    {
        const QPointF at(100, 100);
        director->addNode(node, &at);
        ASSERT_TRUE(show());
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, VelloraTest::HangTimeoutMs));
        view.setFocus();
        view.centerOn(node);
    }

    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(view.windowHandle(), Qt::Key(key), modifiers);
    }

    QGraphicsItem* focusedRowProxy() const { return scene.focusItem(); }
};

} // namespace

TEST_F(GraphicsScene, TabGoesIntoTheSelectedNodeAndThroughItsEditors)
{
    graph.selectNodes({node}, false);
    ASSERT_EQ(scene.focusItem(), nullptr);
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedRowProxy(), firstRow->proxy());
    EXPECT_TRUE(first->hasFocus());
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedRowProxy(), secondRow->proxy());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedRowProxy(), firstRow->proxy());

    // Past the last editor the walk comes round to the first, and back: the
    // focus never leaves the node for a widget of the window.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedRowProxy(), firstRow->proxy());
    EXPECT_TRUE(first->hasFocus());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedRowProxy(), secondRow->proxy());
    EXPECT_TRUE(view.hasFocus());

    // Control or Alt with Tab is an ordinary key press, no traversal.
    scene.setFocusItem(nullptr);
    QKeyEvent control(QEvent::KeyPress, Qt::Key_Tab, Qt::ControlModifier);
    QCoreApplication::sendEvent(&scene, &control);
    QKeyEvent alt(QEvent::KeyPress, Qt::Key_Tab, Qt::AltModifier);
    QCoreApplication::sendEvent(&scene, &alt);
    EXPECT_EQ(scene.focusItem(), nullptr);
}

TEST_F(GraphicsScene, TabWalksAGroupsTitleAndFieldNamesAndStaysInTheGroup)
{
    // For the picture; set before the group's editors are made.
    VelloraTest::UseDarkTheme();
    NodeNetwork::GroupNode* group = addGroup("Group", QPointF(300, 100));
    group->addInputPassThroughField("In A");
    group->addInputPassThroughField("In B");
    group->addOutputPassThroughField("Out");
    view.centerOn(group);
    QCoreApplication::processEvents();
    const auto focused = [this, group]() -> std::string {
        auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(scene.focusItem());
        auto* editor = proxy && proxy->widget() ? qobject_cast<QLineEdit*>(proxy->widget()->focusWidget()) : nullptr;
        if (!editor || !editor->hasFocus() || !view.hasFocus())
            return "nowhere";
        if (proxy == group->headerControl()->proxy())
            return "title";
        return editor->text().toStdString();
    };

    // Into the selected group, then down its title and fields and round again.
    graph.selectNodes({group}, false);
    const char* forward[] = {"title", "Out", "In A", "In B", "title"};
    for (const char* expected : forward) {
        key(Qt::Key_Tab);
        EXPECT_EQ(focused(), expected);
    }
    const char* backward[] = {"In B", "In A", "Out", "title"};
    for (const char* expected : backward) {
        key(Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(focused(), expected);
    }

    // What is typed next lands in the field Tab reached, all of it selected.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(focused(), "In B");
    for (char letter : std::string("Mask"))
        QTest::keyClick(view.windowHandle(), letter);
    EXPECT_EQ(group->inputPassThroughFields().at(1)->displayName(), "Mask");
    VelloraTest::saveScreenshot(view);

    // Collapsed, the group shows no editors: Tab has nowhere to go in it.
    scene.setFocusItem(nullptr);
    group->setExpanded(false);
    EXPECT_FALSE(scene.focusNextPrevChild(true));
}

TEST_F(GraphicsScene, FocusOutsideAnyNodeIsNotTheSelectionsBusiness)
{
    graph.selectNodes({node}, false);
    auto* stray = new QLineEdit("stray");
    QGraphicsProxyWidget* proxy = scene.addWidget(stray);
    proxy->setPos(-400, -400);
    scene.setFocusItem(proxy);
    ASSERT_EQ(scene.focusItem(), proxy);
    EXPECT_FALSE(scene.focusNextPrevChild(true));
    EXPECT_EQ(scene.focusItem(), proxy);
}

// A click on a node gives the keyboard to nothing beneath it: an editor of
// a node lying under the clicked one would take the keys typed next (Control+A,
// Space and the tools' letters among them) from the graph's shortcuts.
TEST_F(GraphicsScene, AClickOnANodeLeavesTheEditorsBeneathItAlone)
{
    const QPointF editorAt = firstRow->proxy()->sceneBoundingRect().center();
    VelloraTest::SampleNode* above = add("Above", editorAt - QPointF(20, 8));
    ASSERT_GT(above->zValue() + 0.5, node->zValue());
    ASSERT_TRUE(above->sceneBoundingRect().contains(editorAt));
    ASSERT_EQ(scene.itemAt(editorAt, QTransform())->topLevelItem(), above);

    VelloraTest::mouseClick(view.viewport(), view.mapFromScene(editorAt));
    EXPECT_NE(scene.focusItem(), firstRow->proxy());
    EXPECT_FALSE(first->hasFocus());
    EXPECT_TRUE(view.hasFocus());
}

// A press on a node or its anchor, as one on the background, takes the
// keyboard from an editor that had it, and the node raised by the press does
// not hand it back: the keys typed next (Control+Z, Delete) are the graph's.
TEST_F(GraphicsScene, AClickOnANodeTakesTheKeyboardFromAnEditor)
{
    VelloraTest::SampleNode* other = add("Other", QPointF(100, 300));
    const QPointF otherHeader = other->mapToScene(QPointF(40, 8));
    const QPointF ownHeader = node->mapToScene(QPointF(40, 8));
    const QPointF background = node->sceneBoundingRect().topRight() + QPointF(200, 0);
    // Before the editor is clicked, one of the nodes is selected and raised.
    const struct {
        const char* where;
        QPointF selected;
        std::vector<QPointF> clicks;
    } cases[] = {
        {"another node's header", ownHeader, {otherHeader}},
        {"another node's anchor", ownHeader, {centre(other->input(VelloraTest::SampleNode::ImageInput))}},
        {"the editor's own node's header, selected", ownHeader, {ownHeader}},
        {"the editor's own node's header, raised by the click", otherHeader, {ownHeader}},
        {"the background, then the editor's own node's header", otherHeader, {background, ownHeader}},
    };
    const auto click = [this](QPointF at) { VelloraTest::mouseClick(view.viewport(), view.mapFromScene(at)); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        click(c.selected);
        click(firstRow->proxy()->sceneBoundingRect().center());
        ASSERT_TRUE(first->hasFocus());
        for (const QPointF& at : c.clicks)
            click(at);
        EXPECT_EQ(scene.focusItem(), nullptr);
        EXPECT_FALSE(first->hasFocus());
        EXPECT_TRUE(view.hasFocus());
    }

    // An editor that has the keyboard keeps it while its node is raised.
    click(otherHeader);
    click(firstRow->proxy()->sceneBoundingRect().center());
    ASSERT_NE(graph.nodes().back(), node);
    graph.restackNode(node);
    ASSERT_EQ(graph.nodes().back(), node);
    EXPECT_EQ(scene.focusItem(), firstRow->proxy());
    EXPECT_TRUE(first->hasFocus());
}

TEST_F(GraphicsScene, DeleteGoesToAFocusedEditorFirst)
{
    QSignalSpy deletes(&scene, &NodeNetwork::GraphicsScene::shouldDeleteSelectedNodes);
    graph.selectNodes({node}, false);
    key(Qt::Key_Tab);
    ASSERT_TRUE(first->hasFocus());
    first->setCursorPosition(0);
    key(Qt::Key_Delete);
    key(Qt::Key_End);
    key(Qt::Key_Backspace);
    EXPECT_EQ(first->text(), "irs");
    EXPECT_EQ(deletes.count(), 0);
    EXPECT_EQ(graph.nodes().size(), 1u);

    // With nothing focused the key deletes the selection.
    scene.setFocusItem(nullptr);
    key(Qt::Key_Backspace);
    EXPECT_EQ(deletes.count(), 1);
    EXPECT_TRUE(graph.nodes().empty());
}

TEST_F(GraphicsScene, UngroupModifiersAsTheKeyboardHoldsThem)
{
    QSignalSpy updates(&scene, &NodeNetwork::GraphicsScene::shouldUpdateMovingNode);
    QWidget* target = &view;
    const auto down = [&](const char* key) {
        return VelloraTest::xdotoolAndWait({"keydown", key}, target, QEvent::KeyPress);
    };
    const auto up = [&](const char* key) {
        return VelloraTest::xdotoolAndWait({"keyup", key}, target, QEvent::KeyRelease);
    };
    EXPECT_TRUE(UngroupKeyboardModifiersNotPressed());
    ASSERT_TRUE(down("Control_L"));
    EXPECT_EQ(updates.count(), 0);
    EXPECT_FALSE(UngroupKeyboardModifiersPressed());
    EXPECT_FALSE(UngroupKeyboardModifiersNotPressed());
    ASSERT_TRUE(down("Alt_L"));
    EXPECT_EQ(updates.count(), 1);
    EXPECT_TRUE(UngroupKeyboardModifiersPressed());
    // One of the two let go: nothing yet.
    ASSERT_TRUE(up("Control_L"));
    EXPECT_EQ(updates.count(), 1);
    EXPECT_FALSE(UngroupKeyboardModifiersPressed());
    ASSERT_TRUE(up("Alt_L"));
    EXPECT_EQ(updates.count(), 2);
    EXPECT_TRUE(UngroupKeyboardModifiersNotPressed());
}

TEST_F(GraphicsScene, DoubleClicksOnEmptySpaceClearTheSelection)
{
    QSignalSpy deselects(&scene, &NodeNetwork::GraphicsScene::shouldDeselectNodes);
    QWidget* viewport = view.viewport();
    const QPoint onNode = view.mapFromScene(node->sceneBoundingRect().center());
    const QPoint empty = view.mapFromScene(node->sceneBoundingRect().bottomRight() + QPointF(200, 200));
    graph.selectNodes({node}, false);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, onNode);
    EXPECT_EQ(deselects.count(), 0);
    QTest::mouseDClick(viewport, Qt::RightButton, Qt::NoModifier, empty);
    EXPECT_EQ(deselects.count(), 0);
    QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, empty);
    EXPECT_EQ(deselects.count(), 1);
    EXPECT_TRUE(graph.selectedNodes().empty());
}
