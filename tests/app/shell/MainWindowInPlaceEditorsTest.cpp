// The editors that open inside nodes (a slider's typed value, the two values
// of a range slider, a group's title and its fields' names) against the main
// window's Undo and Redo, with the real keyboard and pointer (xdotool, Xvfb):
// Control+Z in an open editor acts on its text, the editor never shows a
// value that is not the node's, and Escape puts the node's value back
// without a new undo step.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QTest>

#include <functional>

#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/graph/GroupNode.h"
#include "app/graph/PassThroughField.h"
#include "core/nodes/SceneControl.h"
#include "core/nodes/InputField.h"
#include "core/nodes/XmlNode.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/app/shell/ProgramLook.h"
#include "tests/app/snapshot/StateText.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/XdoTool.h"

namespace {

const QString Sliders = QStringLiteral("vellora.test.node.sliders");

// A node type with a slider (row 1) and a range slider (row 2).
void registerSliders()
{
    static const bool registered = [] {
        const QString xml = QStringLiteral(
            "<node><output><field name=\"image\">Image</field></output>"
            "<input><field name=\"image\">Image</field>"
            "<field type=\"slider\" name=\"amount\" min=\"0\" max=\"100\" value=\"0\">Amount</field>"
            "<field type=\"rangeslider\" name=\"range\" min=\"0\" max=\"255\" left=\"10\" right=\"200\">Range</field>"
            "</input></node>");
        return PixelNodeEngine::Get()->RegisterNode(
            Sliders, "Test", "Sliders", 0, [xml]() -> Vellora::Node* { return Vellora::XmlNode::create(xml); },
            [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&) {
                p.node->outputs.insert(QStringLiteral("image"), p.node->inputs.value(QStringLiteral("image")));
            },
            nullptr, nullptr);
    }();
    ASSERT_TRUE(registered);
}

class InPlaceEditors : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override
    {
        VelloraTest::UseProgramLook();
        registerSliders();
        ASSERT_NO_FATAL_FAILURE(showActive());
        undo = VelloraTest::MenuEntry(window.get(), "&Edit", "&Undo");
        ASSERT_TRUE(undo);
        redo = VelloraTest::MenuEntry(window.get(), "&Edit", "&Redo");
        ASSERT_TRUE(redo);
    }

    void TearDown() override { VelloraTest::xdotool({"mouseup", "1"}); }

    QGraphicsView* view() const { return window->graphView(); }
    QGraphicsScene* scene() const { return view()->scene(); }
    const MemoryAwareUndoStack& stack() const { return window->undoHistory(); }

    Vellora::Node* add(const QString& type, QPointF offsetFromCentre)
    {
        const QPointF at = view()->mapToScene(view()->viewport()->rect().center()) + offsetFromCentre;
        Vellora::Node* node = window->graphDirector()->addNode(type, &at);
        QCoreApplication::processEvents();
        return node;
    }

    // A group with one input field, "Picture"; its id, as an undo builds it anew.
    std::uint64_t addGroupWithField()
    {
        auto* group = static_cast<NodeNetwork::GroupNode*>(add("group", QPointF(-300, -200)));
        if (!group)
            return 0;
        group->addInputPassThroughField("Picture");
        QCoreApplication::processEvents();
        return group->id();
    }
    NodeNetwork::GroupNode* groupById(std::uint64_t id) const
    {
        return static_cast<NodeNetwork::GroupNode*>(window->nodeGraph()->findNodeById(id));
    }

    // A click of the real pointer at the centre of an item, or at a point of it.
    bool click(const QGraphicsItem* item) { return click(item, item->boundingRect().center()); }
    bool click(const QGraphicsItem* item, const QPointF& at)
    {
        const QPoint global = view()->viewport()->mapToGlobal(view()->mapFromScene(item->mapToScene(at)));
        // A pointer already there moves nowhere and sends nothing.
        return (QCursor::pos() == global || VelloraTest::movePointer(global, view()->viewport()))
            && VelloraTest::xdotoolAndWait({"click", "1"}, view()->viewport(), QEvent::MouseButtonRelease);
    }

    // Keys as the keyboard sends them ("ctrl+z", "Escape"), or text typed.
    bool key(const QString& keys)
    {
        return VelloraTest::xdotoolAndWait({"key", keys}, window->windowHandle(), QEvent::KeyRelease);
    }
    bool type(const QString& text)
    {
        return VelloraTest::xdotoolAndWait({"type", text}, window->windowHandle(), QEvent::KeyRelease);
    }

    // The line edit that has the keyboard inside a node; null when none has.
    QLineEdit* openEditor() const
    {
        auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(scene()->focusItem());
        QWidget* focus = proxy && proxy->widget() ? proxy->widget()->focusWidget() : nullptr;
        auto* editor = qobject_cast<QLineEdit*>(focus);
        return editor && editor->isVisible() && editor->hasFocus() ? editor : nullptr;
    }

    QAction* undo = nullptr;
    QAction* redo = nullptr;
};

// The editors of values that a node takes when the editor commits them.
struct CommittingEditor {
    const char* name;
    // Tab presses from the slider's editor, which a click opens.
    int tabs;
    std::function<QString(Vellora::Node*)> value;
};

QString rangeValue(Vellora::Node* node, bool left)
{
    const auto range = node->inputValue(2).value<Vellora::PrecisionRangeSlider::RangeValue>();
    return left ? range.left : range.right;
}

const CommittingEditor CommittingEditors[] = {
    {"slider", 0, [](Vellora::Node* node) { return node->inputValue(1).toString(); }},
    {"range slider's left value", 1, [](Vellora::Node* node) { return rangeValue(node, true); }},
    {"range slider's right value", 2, [](Vellora::Node* node) { return rangeValue(node, false); }},
};

// The editors whose every keystroke reaches the group at once.
struct LiveEditor {
    const char* name;
    std::function<Vellora::SceneControl*(NodeNetwork::GroupNode*)> control;
    std::function<QString(NodeNetwork::GroupNode*)> value;
};

const LiveEditor LiveEditors[] = {
    {"group title", [](NodeNetwork::GroupNode* group) { return group->headerControl(); },
     [](NodeNetwork::GroupNode* group) { return group->displayHeaderText(); }},
    {"field name", [](NodeNetwork::GroupNode* group) { return group->inputPassThroughFields().at(0)->editorControl(); },
     [](NodeNetwork::GroupNode* group) { return group->inputPassThroughFields().at(0)->displayName(); }},
};

} // namespace

TEST_F(InPlaceEditors, UndoInAValueEditorActsOnItsTextAndEscapeCommitsNothing)
{
    for (const CommittingEditor& edited : CommittingEditors) {
        SCOPED_TRACE(edited.name);
        // Each case's node goes again with its last undo.
        Vellora::Node* node = add(Sliders, QPointF(-100, -50));
        ASSERT_TRUE(node);
        const QString initial = edited.value(node);
        const int start = stack().index();
        ASSERT_GE(start, 1);

        ASSERT_TRUE(click(static_cast<Vellora::XmlNode*>(node)->inputRow(1)));
        for (int i = 0; i < edited.tabs; ++i)
            ASSERT_TRUE(key("Tab"));
        QLineEdit* editor = openEditor();
        ASSERT_TRUE(editor);
        EXPECT_EQ(editor->text(), initial);

        // Enter commits one step and leaves the editor open.
        ASSERT_TRUE(type("42"));
        ASSERT_TRUE(key("Return"));
        ASSERT_EQ(openEditor(), editor);
        EXPECT_EQ(edited.value(node), "42");
        EXPECT_EQ(stack().index(), start + 1);

        // Nothing typed since: Control+Z is the editor's and brings back no
        // text from before the commit.
        ASSERT_TRUE(key("ctrl+z"));
        EXPECT_EQ(editor->text(), "42");
        EXPECT_EQ(edited.value(node), "42");
        EXPECT_EQ(stack().index(), start + 1);

        // Typed text is taken back as in any line edit, to the node's value.
        ASSERT_TRUE(type("7"));
        EXPECT_EQ(editor->text(), "7");
        ASSERT_TRUE(key("ctrl+z"));
        EXPECT_EQ(editor->text(), "42");
        EXPECT_EQ(stack().index(), start + 1);

        // The window's Undo, chosen from the menu while the editor is open:
        // the editor follows the node.
        undo->trigger();
        EXPECT_EQ(stack().index(), start);
        EXPECT_EQ(edited.value(node), initial);
        ASSERT_EQ(openEditor(), editor);
        EXPECT_EQ(editor->text(), initial);

        // Escape after typing: the node's value stays, no step is added (the
        // redo is still there), and the keyboard goes back to the graph.
        ASSERT_TRUE(type("9"));
        VelloraTest::EventWaiter left(editor, QEvent::FocusOut);
        ASSERT_TRUE(key("Escape"));
        EXPECT_EQ(left.count(), 1);
        EXPECT_FALSE(editor->isVisible()) << "closed";
        EXPECT_EQ(scene()->focusItem(), nullptr);
        EXPECT_EQ(edited.value(node), initial);
        EXPECT_EQ(stack().index(), start);
        EXPECT_EQ(stack().count(), start + 1);
        // The next Control+Z is the window's again: the node's addition goes.
        ASSERT_TRUE(key("ctrl+z"));
        EXPECT_EQ(stack().index(), start - 1);
        EXPECT_EQ(window->nodeGraph()->nodes().size(), 1u);
    }
}

TEST_F(InPlaceEditors, UndoInANameEditorActsOnItsTextAndEscapePutsTheNameBack)
{
    auto* group = static_cast<NodeNetwork::GroupNode*>(add("group", QPointF(-300, -200)));
    ASSERT_TRUE(group);
    group->addInputPassThroughField("Picture");
    QCoreApplication::processEvents();
    for (const LiveEditor& edited : LiveEditors) {
        SCOPED_TRACE(edited.name);
        const QString initial = edited.value(group);
        const int start = stack().index();

        ASSERT_TRUE(click(edited.control(group)));
        QLineEdit* editor = openEditor();
        ASSERT_TRUE(editor);
        ASSERT_TRUE(key("End"));
        ASSERT_TRUE(type("XY"));
        EXPECT_EQ(edited.value(group), initial + "XY");
        ASSERT_TRUE(key("ctrl+z"));
        EXPECT_EQ(editor->text(), edited.value(group));
        EXPECT_NE(edited.value(group), initial + "XY");
        ASSERT_TRUE(key("ctrl+shift+z"));
        EXPECT_EQ(edited.value(group), initial + "XY");
        EXPECT_EQ(stack().index(), start);

        // Escape: the name the editor started with, and the keyboard back to the graph.
        VelloraTest::EventWaiter left(editor, QEvent::FocusOut);
        ASSERT_TRUE(key("Escape"));
        EXPECT_EQ(edited.value(group), initial);
        EXPECT_EQ(left.count(), 1) << "the editor hears it lost the keyboard";
        EXPECT_EQ(scene()->focusItem(), nullptr);
        EXPECT_EQ(stack().index(), start);
        VelloraTest::saveScreenshot(*window, QString(edited.name).replace(' ', '-'));
    }
}

// A finished rename (Enter, or the keyboard leaving the editor) is one step
// of its own: undone, the old name comes back, and the step after it starts
// from the new one.
TEST_F(InPlaceEditors, AFinishedRenameIsOneStep)
{
    const std::uint64_t groupId = addGroupWithField();
    ASSERT_NE(groupId, 0u);
    const auto groupNow = [this, groupId] { return groupById(groupId); };
    for (const LiveEditor& edited : LiveEditors) {
        for (const char* finish : {"Return", "Tab"}) {
            SCOPED_TRACE(std::string(edited.name) + ", " + finish);
            const QString initial = edited.value(groupNow());
            ASSERT_TRUE(click(edited.control(groupNow())));
            const int start = stack().index();
            ASSERT_TRUE(openEditor());
            ASSERT_TRUE(key("End"));
            // A space too, which is also the pan tool's key.
            ASSERT_TRUE(type("X Y"));
            EXPECT_EQ(stack().index(), start) << "no step for each key";
            ASSERT_TRUE(key(finish));
            EXPECT_EQ(stack().index(), start + 1);
            EXPECT_EQ(VelloraTest::DescribeState(window->graphDirector()->storedSnapshot()),
                      VelloraTest::DescribeState(window->graphDirector()->save()));

            undo->trigger();
            EXPECT_EQ(edited.value(groupNow()), initial);
            redo->trigger();
            EXPECT_EQ(edited.value(groupNow()), initial + "X Y");
            EXPECT_EQ(stack().index(), start + 1);
        }
    }

    // The title of a group without fields is its only stop: Tab comes back
    // round to it, the edit goes on, and Enter finishes it.
    auto* bare = static_cast<NodeNetwork::GroupNode*>(add("group", QPointF(200, -200)));
    ASSERT_TRUE(bare);
    QCoreApplication::processEvents();
    ASSERT_TRUE(click(bare->headerControl()));
    const int start = stack().index();
    QLineEdit* editor = openEditor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(key("ctrl+a"));
    ASSERT_TRUE(type("Bare"));
    ASSERT_TRUE(key("Tab"));
    EXPECT_EQ(openEditor(), editor);
    EXPECT_EQ(stack().index(), start);
    ASSERT_TRUE(key("Return"));
    EXPECT_EQ(bare->displayHeaderText(), "Bare");

}

// A name typed but not yet finished is already the group's. A step that a
// shortcut makes meanwhile holds it: undone, the old name comes back with
// whatever else the step changed, and finishing the edit then is no step.
TEST_F(InPlaceEditors, AStepMadeWhileANameIsTypedHoldsTheName)
{
    Vellora::Node* plain = add(Sliders, QPointF(200, 100));
    ASSERT_TRUE(plain);
    const std::uint64_t plainId = plain->id();
    const std::uint64_t groupId = addGroupWithField();
    ASSERT_NE(groupId, 0u);
    const auto groupNow = [this, groupId] { return groupById(groupId); };
    for (const LiveEditor& edited : LiveEditors) {
        SCOPED_TRACE(edited.name);
        ASSERT_TRUE(click(window->nodeGraph()->findNodeById(plainId), QPointF(30, 8)));
        const std::string initial = edited.value(groupNow()).toStdString();
        ASSERT_TRUE(click(edited.control(groupNow())));
        ASSERT_TRUE(openEditor());
        ASSERT_TRUE(key("End"));
        ASSERT_TRUE(type("X Y"));
        const int start = stack().index();
        const auto selected = [this] { return window->graphDirector()->save().getSelectedNodeIds(); };
        const std::vector<std::uint64_t> selectedAtStart = selected();
        ASSERT_FALSE(selectedAtStart.empty());

        // Select None: keys the editor has no use for.
        ASSERT_TRUE(key("ctrl+shift+a"));
        EXPECT_EQ(stack().index(), start + 1);
        if (openEditor())
            ASSERT_TRUE(key("Return"));
        EXPECT_EQ(stack().index(), start + 1) << "the finished edit took a step of its own";
        EXPECT_EQ(edited.value(groupNow()).toStdString(), initial + "X Y");

        undo->trigger();
        EXPECT_EQ(edited.value(groupNow()).toStdString(), initial);
        EXPECT_EQ(selected(), selectedAtStart);
        redo->trigger();
        EXPECT_EQ(edited.value(groupNow()).toStdString(), initial + "X Y");
        undo->trigger();
    }
}

// An undo that takes away the control holding the keyboard leaves the
// keyboard with the graph view, where the next edit's keys work, not with
// whatever widget of the window comes next.
TEST_F(InPlaceEditors, AnUndoThatTakesTheFocusedControlGivesTheKeyboardToTheGraph)
{
    Vellora::Node* node = add(Sliders, QPointF(-100, -50));
    ASSERT_TRUE(node);
    const std::uint64_t id = node->id();
    ASSERT_TRUE(click(static_cast<Vellora::XmlNode*>(node)->inputRow(1)));
    ASSERT_TRUE(openEditor());

    // From the menu, as the editor would keep Control+Z to itself.
    while (window->nodeGraph()->findNodeById(id) && stack().index() > 0)
        undo->trigger();
    ASSERT_EQ(window->nodeGraph()->findNodeById(id), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), view());
    ASSERT_TRUE(key("ctrl+a"));
    EXPECT_EQ(window->nodeGraph()->selectedNodes().size(), window->nodeGraph()->nodes().size());
}

// A step that shows again a control that had the keyboard when it went out
// of sight (a field's name, its group collapsed meanwhile) leaves the
// keyboard with the graph: the next Control+Z takes the next step instead of
// editing that control's text.
TEST_F(InPlaceEditors, AnUndoThatShowsAnEditorAgainLeavesTheKeyboardWithTheGraph)
{
    auto* group = static_cast<NodeNetwork::GroupNode*>(add("group", QPointF(-300, -200)));
    ASSERT_TRUE(group);
    group->addInputPassThroughField("Picture");
    QCoreApplication::processEvents();
    // The field, added without a step of its own, is where the next step starts.
    window->graphDirector()->storeState();
    const std::uint64_t groupId = group->id();
    const auto groupNow = [this, groupId] {
        return static_cast<NodeNetwork::GroupNode*>(window->nodeGraph()->findNodeById(groupId));
    };

    // Renamed with Enter, which leaves the keyboard in the editor.
    ASSERT_TRUE(click(group->inputPassThroughFields().at(0)->editorControl()));
    ASSERT_TRUE(openEditor());
    ASSERT_TRUE(key("End"));
    ASSERT_TRUE(type("X"));
    ASSERT_TRUE(key("Return"));
    const int renamed = stack().index();
    // Collapsed by the arrow in its header.
    ASSERT_TRUE(groupNow()->isExpanded());
    ASSERT_TRUE(click(groupNow(), QPointF(groupNow()->rect().width() - 14, Vellora::Node::headerHeight() * 0.5)));
    ASSERT_FALSE(groupNow()->isExpanded());
    ASSERT_EQ(stack().index(), renamed + 1);
    ASSERT_EQ(QApplication::focusWidget(), view());
    ASSERT_EQ(scene()->focusItem(), nullptr);

    ASSERT_TRUE(key("ctrl+z"));
    EXPECT_TRUE(groupNow()->isExpanded());
    EXPECT_EQ(scene()->focusItem(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), view());
    ASSERT_TRUE(key("ctrl+z"));
    EXPECT_EQ(stack().index(), renamed - 1) << "the rename undone";
    ASSERT_EQ(groupNow()->inputPassThroughFields().size(), 1u);
    EXPECT_EQ(groupNow()->inputPassThroughFields().at(0)->displayName(), "Picture");
    VelloraTest::saveScreenshot(*window, "rename-undone-after-expanding");
}
