// Sequences of edits in the real window (Xvfb, openbox, xcb), made with the
// real pointer and keyboard: the state ordinary editing leaves behind (live
// controls in nodes, closed popups, editors that had the keyboard, fields
// deleted from under their buttons) is what undo and redo then meet. A new
// user's session that once took the program down is replayed as it was; and
// random sequences of a few hundred edits each, undo and redo among them, end
// where they started once everything is undone (the saved project's bytes)
// and where they ended once everything is redone. The seeds are the case
// names; the sanitizer trees run more of them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/director/PixelGraphDirector.h"
#include "app/engine/PixelControllerScheduler.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/graph/Graph.h"
#include "app/graph/GroupNode.h"
#include "app/graph/PassThroughField.h"
#include "app/undo/MemoryAwareUndoStack.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/SceneControl.h"
#include "core/nodes/XmlNode.h"
#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/nodes/fields/SliderInputField.h"
#include "tests/app/project/ProjectFixtures.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/app/shell/ProgramLook.h"
#include "tests/app/shell/ScreenUser.h"
#include "tests/app/snapshot/StateText.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/WindowManager.h"

using NodeNetwork::GroupNode;
using NodeNetwork::PassThroughField;
using Vellora::Anchor;
using Vellora::Node;
using VelloraTest::ModalDialogs;

namespace {

// A node with the controls the core plug-in's nodes lack: a slider of each
// style beside a list combo box. It passes its image on.
const QString ControlsType = QStringLiteral("vellora.test.node.controls");
const QString ProfileType = QStringLiteral("quorvane.core.node.colorprofile");
const QString ProofType = QStringLiteral("quorvane.core.node.softproof");

const char* const ControlsXml = R"(<node>
  <output><field name="image">Image</field></output>
  <input>
    <field type="preview"/>
    <field name="image">Image</field>
    <field type="slider" name="amount" min="0" max="100" value="50">Amount</field>
    <field type="slider" name="steps" min="0" max="20" value="4" style="stepper">Steps</field>
    <field type="combobox" name="method" choices="Near,Far,Around" initial="0">Method</field>
  </input>
</node>)";

void registerControlsType()
{
    static const bool registered = PixelNodeEngine::Get()->RegisterNode(
        ControlsType, "Test", "Controls", 0, [] { return Vellora::XmlNode::create(QString::fromLatin1(ControlsXml)); },
        [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&) {
            p.node->outputs.insert(QStringLiteral("image"), p.node->inputs.value(QStringLiteral("image")));
        },
        nullptr, nullptr);
    (void)registered;
}

// Seeds run in the suite; the sanitizer trees, which find what a fault
// leaves behind, run more. Most steps are delivered at once; those of the
// real hand cost a run of xdotool, and every undo and redo of a structural
// step builds the graph anew.
#if defined(__SANITIZE_ADDRESS__)
constexpr int SeedCount = 8;
#else
constexpr int SeedCount = 3;
#endif
constexpr int StepsPerSequence = 300;

template <typename T>
std::vector<T*> childrenOfType(const QGraphicsItem* item)
{
    std::vector<T*> found;
    for (QGraphicsItem* child : item->childItems())
        if (auto* typed = dynamic_cast<T*>(child))
            found.push_back(typed);
    return found;
}

class EditSequences : public VelloraTest::MainWindowFixture {
protected:
    static constexpr QSize WindowSize{1200, 900};

    void SetUp() override
    {
        registerControlsType();
        // The window as the fixture showed it (maximized, with no window
        // manager yet) settles first, and goes before the window manager
        // starts: its showing's geometry, heard late, or the window
        // manager's maximizing of it, overrode the test's own size in some
        // runs.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), VelloraTest::HangTimeoutMs));
        window->hide();
        QString why;
        if (!manager.start(&why))
            GTEST_SKIP() << why.toStdString();
        VelloraTest::UseProgramLook();
        window->setWindowState(Qt::WindowNoState);
        window->setFixedSize(WindowSize);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs));
        ASSERT_EQ(window->size(), WindowSize);
        user = std::make_unique<VelloraTest::ScreenUser>(window.get(), hand());
        realUser = std::make_unique<VelloraTest::ScreenUser>(window.get());
    }

    // The hand of most actions.
    virtual VelloraTest::ScreenUser::Hand hand() const { return VelloraTest::ScreenUser::Hand::Real; }

    void TearDown() override { VelloraTest::ScreenUser::letGo(); }

    NodeNetwork::Graph* graph() const { return window->nodeGraph(); }
    PixelGraphDirector* director() const { return window->graphDirector(); }
    MemoryAwareUndoStack& stack() const { return window->undoHistory(); }
    QGraphicsScene* scene() const { return static_cast<QGraphicsView*>(user->view())->scene(); }
    Node* render() const { return graph()->findNodeById(director()->renderNodeId()); }

    // A chain of `count` nodes of the three kinds in rows, the last feeding
    // the render node: a document whose making is no history. (Saved and
    // opened again it would lose the test's node type, which no plug-in
    // names.)
    void makeChain(int count, int perRow)
    {
        const QString types[] = {ControlsType, ProfileType, ProofType};
        Node* previous = nullptr;
        for (int i = 0; i < count; ++i) {
            const QPointF at((i % perRow) * 300.0, (i / perRow) * 280.0);
            Node* node = director()->addNode(types[i % 3], &at);
            ASSERT_TRUE(node);
            if (previous)
                graph()->connectNodes(previous, previous->outputAnchorOfFieldByName("image"), node,
                                      node->inputAnchorOfFieldByName("image"));
            previous = node;
        }
        render()->setPos((count % perRow) * 300.0, (count / perRow) * 280.0);
        graph()->connectNodes(previous, previous->outputAnchorOfFieldByName("image"), render(),
                              render()->inputAnchorOfFieldByName("image"));
        graph()->deselectNodes(false);
        director()->storeState();
        stack().clear();
        // The first renders place the canvas.
        EXPECT_TRUE(settled());
        viewScroll = {user->view()->horizontalScrollBar()->value(), user->view()->verticalScrollBar()->value()};
        viewTransform = user->view()->transform();
        canvasZoom = user->view()->zoomPercentValue();
        canvasOffset = user->view()->canvasOffsetValue();
    }

    void saveAs(const QString& path)
    {
        dialogs.answer(ModalDialogs::chooseFile(path));
        dialogs.answer(ModalDialogs::leaveOpen());
        VelloraTest::MenuEntry(window.get(), "&File", "Save As...")->trigger();
        // The window has the keyboard again once the dialog is gone: the
        // next key goes to it, not to no window while the window manager
        // hands the focus back.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs));
    }

    // What the last actions set going has ended, as a person waits for the
    // window to settle: the window manager has given the window the
    // keyboard back (after a popup or a dialog), and the renders asked for
    // have ended (the canvas's size follows the rendered picture, and the
    // nodes' previews theirs).
    bool settled()
    {
        if (!window->isActiveWindow() && !QTest::qWaitForWindowActive(window.get(), VelloraTest::HangTimeoutMs))
            return false;
        const PixelControllerScheduler& scheduler = director()->renderScheduler();
        for (;;) {
            QSignalSpy ended(&scheduler, &PixelControllerScheduler::WorkOrderEnded);
            if (scheduler.IsIdle())
                return true;
            if (!ended.wait(VelloraTest::HangTimeoutMs))
                return false;
        }
    }

    // The project's bytes as a save writes them now, with the view where it
    // was when the document opened: where a person scrolled the graph or
    // panned the canvas is no edit. (Keys that miss an editor reach the
    // window's tool shortcuts: "M" takes the pan tool, and the next drags
    // move the canvas. Without a picture each render puts it back in the
    // middle, so a pan after the last one would show in the end's bytes
    // alone.)
    QByteArray savedBytes(const char* name)
    {
        EXPECT_TRUE(settled()) << name;
        PixelGraphicsView* view = user->view();
        view->setTransform(viewTransform);
        view->horizontalScrollBar()->setValue(viewScroll.x());
        view->verticalScrollBar()->setValue(viewScroll.y());
        if (view->zoomPercentValue() != canvasZoom)
            view->setZoom(canvasZoom);
        if (view->canvasOffsetValue() != canvasOffset)
            view->translateCanvas(canvasOffset - view->canvasOffsetValue());
        const QString path = VelloraTest::temporaryRoot() + "/" + name + ".vellora";
        saveAs(path);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
        return file.readAll();
    }

    // --- What a person points at ------------------------------------------

    // On the header, where a press picks the node up: an expanded group's
    // title editor stands at its left end.
    QPoint headerOf(const Node* node) const
    {
        const auto* group = qobject_cast<const GroupNode*>(node);
        const qreal x = group && group->isExpanded() ? 240 : 40;
        return user->onScreen(node, QPointF(x, 8));
    }

    // Nodes a person sees: top-level ones and those in expanded groups.
    std::vector<Node*> shownNodes() const
    {
        std::vector<Node*> shown;
        for (Node* node : graph()->nodes())
            if (node->isVisible())
                shown.push_back(node);
        return shown;
    }

    std::vector<GroupNode*> groups(bool expandedOnly) const
    {
        std::vector<GroupNode*> found;
        for (Node* node : shownNodes())
            if (auto* group = qobject_cast<GroupNode*>(node))
                if (!expandedOnly || group->isExpanded())
                    found.push_back(group);
        return found;
    }

    template <typename Row>
    std::vector<Row*> shownRows() const
    {
        std::vector<Row*> rows;
        for (Node* node : shownNodes())
            for (Row* row : childrenOfType<Row>(node))
                if (row->isVisible())
                    rows.push_back(row);
        return rows;
    }

    // A control a person can click: no node lies over its middle. (A click
    // there would go to the node on top, and keys meant for the control to
    // wherever the keyboard is.)
    bool uncovered(const Vellora::SceneControl* control) const
    {
        const QPointF middle = control->mapToScene(control->boundingRect().center());
        const QGraphicsItem* top = scene()->itemAt(middle, user->view()->transform());
        return top && (top == control || top == control->proxy());
    }

    static std::vector<Anchor*> shownAnchors(const Node* node, Anchor::IODirection direction)
    {
        std::vector<Anchor*> anchors;
        const unsigned long count = direction == Anchor::Input ? node->inputFieldCount() : node->outputFieldCount();
        for (unsigned long i = 0; i < count; ++i) {
            Anchor* anchor = direction == Anchor::Input ? node->inputAnchorOfFieldByIndex(i)
                                                        : node->outputAnchorOfFieldByIndex(i);
            if (anchor && anchor->isVisible())
                anchors.push_back(anchor);
        }
        return anchors;
    }

    // The keyboard back with the graph, as a click on a node's header gives
    // it: a control in a node that has the keyboard would take the
    // shortcuts' keys itself. The first selected node keeps the selection as
    // it is; without one, the click selects a node, an edit of its own.
    // `hand` clicks (the delivered one by default); with `always` it clicks
    // even when the graph has the keyboard.
    bool keyboardToGraph(VelloraTest::ScreenUser* hand = nullptr, bool always = false)
    {
        if (!hand)
            hand = user.get();
        if (!always && QApplication::focusWidget() == user->view() && !scene()->focusItem())
            return true;
        // A list a combo box left open stands in the scene and grabs the
        // pointer: the click would only close it. Escape closes it first.
        const QGraphicsItem* grabber = scene()->mouseGrabberItem();
        if (grabber && !grabber->parentItem() && !user->key("Escape"))
            return false;
        // The first selected node's header, unless a control of a node lying
        // over it covers it all: a click there would give that control the
        // keyboard. Then another node's, which the click selects: the
        // topmost first, which a click raises no further.
        std::vector<Node*> candidates = shownNodes();
        std::reverse(candidates.begin(), candidates.end());
        Node* first = graph()->firstSelectedNode();
        if (first && first->isVisible())
            candidates.insert(candidates.begin(), first);
        for (Node* node : candidates) {
            QPointF bare;
            if (bareHeaderPoint(node, &bare))
                return hand->click(hand->onScreen(node, bare));
        }
        return hand->click(headerOf(candidates.front()));
    }

    // A point of the node's header where the node itself is topmost: no
    // control of its own (an expanded group's title editor, its arrow) or of
    // a node lying over it.
    bool bareHeaderPoint(const Node* node, QPointF* local) const
    {
        const qreal y = Node::headerHeight() * 0.5;
        const qreal right = node->rect().width() - (node->isGroupNode() ? 30 : 10);
        for (qreal x = 10; x < right; x += 10) {
            if (scene()->itemAt(node->mapToScene(QPointF(x, y)), user->view()->transform()) == node) {
                *local = QPointF(x, y);
                return true;
            }
        }
        return false;
    }

    bool shortcut(const QString& chord) { return keyboardToGraph() && user->key(chord); }

    // Clicks the first, Shift+clicks the others; "Select None" first.
    bool select(const std::vector<Node*>& nodes)
    {
        if (nodes.empty())
            return true;
        if (!graph()->selectedNodes().empty() && !user->key("ctrl+shift+a"))
            return false;
        if (!user->click(headerOf(nodes.front())))
            return false;
        for (std::size_t i = 1; i < nodes.size(); ++i)
            if (!user->shiftClick(headerOf(nodes[i])))
                return false;
        return true;
    }

    // Control+Z and Control+Shift+Z. With an editor open in a node, the
    // keys act on the editor first and take no step.
    bool undo() { return user->key("ctrl+z"); }
    bool redo() { return user->key("ctrl+shift+z"); }

    VelloraTest::WindowManager manager;
    std::unique_ptr<VelloraTest::ScreenUser> user;
    // For what the window system keeps: the pointer's place, popup windows.
    std::unique_ptr<VelloraTest::ScreenUser> realUser;
    QPoint viewScroll;
    QTransform viewTransform;
    int canvasZoom = 100;
    QPoint canvasOffset;
};

} // namespace

// Sliders and combo boxes used in a dozen nodes, a typed value, a slider
// dragged out of its node, a popup opened and left, undone and redone; all
// deleted and brought back; then one node grouped, the group renamed, its
// input field deleted and the deletion undone.
TEST_F(EditSequences, NewUserSessionUndoesTheFieldDeletion)
{
    makeChain(40, 8);
    std::vector<Vellora::SliderInputField*> sliders = shownRows<Vellora::SliderInputField>();
    std::vector<Vellora::ComboBoxInputField*> combos = shownRows<Vellora::ComboBoxInputField>();
    ASSERT_GE(sliders.size(), 12u);
    ASSERT_GE(combos.size(), 12u);
    for (int i = 0; i < 6; ++i) {
        const QPoint slider = user->onScreen(sliders[std::size_t(2 * i)]);
        ASSERT_TRUE(user->drag(slider, slider + QPoint(25 + 5 * i, 0)));
        ASSERT_TRUE(user->moveTo(user->onScreen(combos[std::size_t(i)])));
        ASSERT_TRUE(user->wheel(i % 2 ? 1 : -1));
    }
    Vellora::SliderInputField* typed = sliders[1];
    ASSERT_TRUE(user->click(user->onScreen(typed)));
    ASSERT_TRUE(user->key("ctrl+a") && user->type("42") && user->key("Return"));
    EXPECT_EQ(typed->value(), "42");
    const QPoint dragged = user->onScreen(sliders[3]);
    ASSERT_TRUE(user->drag(dragged, dragged + QPoint(260, 180)));
    ASSERT_TRUE(user->click(user->onScreen(combos[7])));
    ASSERT_TRUE(user->key("Escape"));

    // The keys go wherever the keyboard was left, as they did for the user.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(undo());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(redo());
    // A click on a node first: the undone steps took the control that had
    // the keyboard.
    ASSERT_TRUE(shortcut("ctrl+a") && user->key("Delete"));
    ASSERT_EQ(graph()->nodes().size(), 1u);
    ASSERT_TRUE(undo() && redo() && undo());
    ASSERT_EQ(graph()->nodes().size(), 41u);

    Node* profile = nullptr;
    for (Node* node : graph()->nodes())
        if (node->name() == ProfileType && !profile)
            profile = node;
    ASSERT_TRUE(profile);
    ASSERT_TRUE(select({profile}));
    ASSERT_TRUE(user->key("alt+g"));
    GroupNode* group = qobject_cast<GroupNode*>(profile->groupNode());
    ASSERT_TRUE(group);
    ASSERT_EQ(group->inputPassThroughFields().size(), 1u);
    ASSERT_TRUE(user->click(user->onScreen(group->headerControl())));
    ASSERT_TRUE(user->key("ctrl+a") && user->type("Trial") && user->key("Return"));
    EXPECT_EQ(group->displayHeaderText(), "Trial");
    PassThroughField* field = group->inputPassThroughFields().front();
    ASSERT_TRUE(user->click(user->onScreen(field->deleteControl())));
    ASSERT_TRUE(group->inputPassThroughFields().empty());
    const std::uint64_t groupId = group->id();

    ASSERT_TRUE(undo());
    group = qobject_cast<GroupNode*>(graph()->findNodeById(groupId));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->inputPassThroughFields().size(), 1u);
    EXPECT_TRUE(window->isVisible());
}

namespace {

// One random sequence: each step picks an edit a person makes and the nodes,
// rows and anchors it acts on from what the window shows at that moment.
class RandomEdits : public EditSequences, public ::testing::WithParamInterface<int> {
protected:
    using Step = bool (RandomEdits::*)();

    // Delivered to the window at once; the real hand where the window
    // system's own state decides (see the steps).
    VelloraTest::ScreenUser::Hand hand() const override { return VelloraTest::ScreenUser::Hand::Delivered; }

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    template <typename T>
    T* any(const std::vector<T*>& items)
    {
        return items.empty() ? nullptr : items[std::size_t(pick(int(items.size())))];
    }

    // Nodes of one level (the top or one expanded group's inside).
    std::vector<Node*> level(const Node* group) const
    {
        std::vector<Node*> nodes;
        for (Node* node : shownNodes())
            if (node->groupNode() == group)
                nodes.push_back(node);
        return nodes;
    }
    std::vector<Node*> someLevel()
    {
        std::vector<GroupNode*> inside;
        for (GroupNode* group : groups(true))
            if (group->childNodesSize() > 0)
                inside.push_back(group);
        return pick(3) == 0 && !inside.empty() ? level(any(inside)) : level(nullptr);
    }

    bool add()
    {
        const QString types[] = {ControlsType, ProfileType, ProofType};
        const QRect shown = user->view()->viewport()->rect();
        const QPointF at = user->view()->mapToScene(QPoint(40 + pick(shown.width() - 300), 40 + pick(shown.height() - 250)));
        return director()->addNode(types[pick(3)], &at) != nullptr;
    }

    bool connectByDrag()
    {
        const std::vector<Node*> nodes = someLevel();
        Node* from = any(nodes);
        Node* to = any(nodes);
        if (!from || !to || from == to)
            return true;
        Anchor* output = any(shownAnchors(from, Anchor::Output));
        Anchor* input = any(shownAnchors(to, Anchor::Input));
        if (!output || !input)
            return true;
        return user->drag(user->onScreen(output), user->onScreen(input));
    }

    bool disconnectByDrag()
    {
        std::vector<Anchor*> inputs;
        for (const NodeNetwork::Graph::Connection& connection : graph()->connections())
            if (connection.inputAnchor->isVisible())
                inputs.push_back(connection.inputAnchor);
        Anchor* input = any(inputs);
        if (!input)
            return true;
        const QPoint at = user->onScreen(input);
        return user->drag(at, at + QPoint(-90 - pick(60), 50 + pick(80)));
    }

    bool connectOrDisconnectSelected()
    {
        std::vector<Node*> nodes = someLevel();
        std::shuffle(nodes.begin(), nodes.end(), random);
        nodes.resize(std::min<std::size_t>(nodes.size(), 2 + std::size_t(pick(2))));
        return select(nodes) && user->key(pick(2) ? "alt+c" : "alt+d");
    }

    // The node's header dragged some way by the real hand: the drop into a
    // group goes by where the window system's pointer is.
    bool dragHeader(const Node* node, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPoint at = headerOf(node);
        return realUser->drag(at, at + QPoint(pick(301) - 150, pick(301) - 150), modifiers);
    }

    bool move()
    {
        Node* node = any(shownNodes());
        return !node || dragHeader(node);
    }

    // Control+Alt held through a drag of a node in a group takes the
    // selection out of it; the real hand, whose keys the graph hears while
    // the drag goes on.
    bool moveOutOfGroup()
    {
        std::vector<Node*> inside;
        for (Node* node : shownNodes())
            if (node->groupNode())
                inside.push_back(node);
        Node* node = any(inside);
        return !node || dragHeader(node, Qt::ControlModifier | Qt::AltModifier);
    }

    // Shift+Control and a drag from beside a node across it, either way: a
    // box on the empty canvas or inside an expanded group; on a node the
    // press is dropped.
    bool selectByBox()
    {
        Node* node = any(shownNodes());
        if (!node)
            return true;
        // Scrolled to once: the corner is found from the middle.
        const QPoint middle = user->onScreen(node, node->rect().center());
        const QGraphicsView* view = user->view();
        const QPoint corner =
            middle - (view->mapFromScene(node->mapToScene(node->rect().center())) - view->mapFromScene(node->scenePos()));
        QPoint from = corner - QPoint(5 + pick(60), 5 + pick(60));
        QPoint to = middle + QPoint(pick(300), pick(200));
        if (pick(2))
            std::swap(from, to);
        // Both ends in the view: a press beside it would reach another widget.
        const QWidget* viewport = view->viewport();
        const QRect shown(viewport->mapToGlobal(QPoint(2, 2)), viewport->size() - QSize(4, 4));
        const auto inside = [&](QPoint at) {
            return QPoint(std::clamp(at.x(), shown.left(), shown.right()), std::clamp(at.y(), shown.top(), shown.bottom()));
        };
        return user->drag(inside(from), inside(to), Qt::ShiftModifier | Qt::ControlModifier);
    }

    bool selectByClick()
    {
        Node* node = any(shownNodes());
        if (!node)
            return true;
        return pick(3) ? user->click(headerOf(node)) : user->shiftClick(headerOf(node));
    }

    bool group()
    {
        std::vector<Node*> plain;
        for (Node* node : level(nullptr))
            if (!node->isGroupNode() && node != render())
                plain.push_back(node);
        std::shuffle(plain.begin(), plain.end(), random);
        plain.resize(std::min<std::size_t>(plain.size(), 1 + std::size_t(pick(3))));
        return plain.empty() || (select(plain) && user->key("alt+g"));
    }

    bool ungroup()
    {
        std::vector<Node*> candidates;
        for (Node* node : shownNodes())
            if (node->isGroupNode() || node->groupNode())
                candidates.push_back(node);
        Node* node = any(candidates);
        return !node || (select({node}) && user->key("shift+alt+g"));
    }

    bool toggleGroupForm()
    {
        GroupNode* group = any(groups(false));
        if (!group)
            return true;
        const QPointF arrow(group->rect().width() - 14, Node::headerHeight() * 0.5);
        return user->click(user->onScreen(group, arrow));
    }

    bool rename()
    {
        std::vector<Vellora::SceneControl*> editors;
        for (GroupNode* group : groups(true)) {
            editors.push_back(group->headerControl());
            for (const auto* rows : {&group->inputPassThroughFields(), &group->outputPassThroughFields()})
                for (PassThroughField* row : *rows)
                    if (row->editorControl() && row->editorControl()->isVisible())
                        editors.push_back(row->editorControl());
        }
        editors.erase(std::remove_if(editors.begin(), editors.end(),
                                     [this](const Vellora::SceneControl* editor) { return !uncovered(editor); }),
                      editors.end());
        Vellora::SceneControl* editor = any(editors);
        if (!editor)
            return true;
        // Typed with the real keyboard: a space is also the pan tool's key,
        // which the window takes unless the editor claims it first.
        const QString names[] = {"Tone", "Mask", "Left", "", "Ünïcode", "A longer name than fits"};
        return realUser->click(realUser->onScreen(editor)) && realUser->key("ctrl+a")
            && realUser->type(names[pick(6)]) && realUser->key(pick(2) ? "Return" : "Tab");
    }

    bool addField()
    {
        std::vector<GroupNode*> withChildren;
        for (GroupNode* group : groups(true))
            if (group->childNodesSize() > 0)
                withChildren.push_back(group);
        GroupNode* group = any(withChildren);
        if (!group)
            return true;
        Node* child = any(level(group));
        if (pick(2)) {
            Anchor* output = any(shownAnchors(child, Anchor::Output));
            return !output || user->drag(user->onScreen(output), user->onScreen(group->rightExpansionAnchor()));
        }
        Anchor* input = any(shownAnchors(child, Anchor::Input));
        return !input || user->drag(user->onScreen(group->leftExpansionAnchor()), user->onScreen(input));
    }

    bool removeField()
    {
        std::vector<PassThroughField*> rows;
        for (GroupNode* group : groups(true))
            for (const auto* side : {&group->inputPassThroughFields(), &group->outputPassThroughFields()})
                rows.insert(rows.end(), side->begin(), side->end());
        PassThroughField* row = any(rows);
        return !row || !row->deleteControl() || user->click(user->onScreen(row->deleteControl()));
    }

    bool moveField()
    {
        std::vector<Vellora::SceneControl*> buttons;
        for (GroupNode* group : groups(true))
            for (const auto* side : {&group->inputPassThroughFields(), &group->outputPassThroughFields()})
                for (PassThroughField* row : *side)
                    for (Vellora::SceneControl* button : {row->upControl(), row->downControl()})
                        if (button && button->isVisible())
                            buttons.push_back(button);
        Vellora::SceneControl* button = any(buttons);
        return !button || user->click(user->onScreen(button));
    }

    bool typeIntoSlider()
    {
        std::vector<Vellora::SliderInputField*> sliders;
        for (Vellora::SliderInputField* slider : shownRows<Vellora::SliderInputField>())
            if (slider->name() == "amount")
                sliders.push_back(slider);
        Vellora::SliderInputField* slider = any(sliders);
        return !slider
            || (user->click(user->onScreen(slider)) && user->key("ctrl+a") && user->type(QString::number(pick(101)))
                && user->key("Return"));
    }

    bool dragSlider()
    {
        Vellora::SliderInputField* slider = any(shownRows<Vellora::SliderInputField>());
        if (!slider)
            return true;
        const QPoint at = user->onScreen(slider);
        return user->drag(at, at + QPoint(pick(161) - 80, pick(3) ? 0 : 120));
    }

    bool wheelCombo()
    {
        Vellora::ComboBoxInputField* combo = any(shownRows<Vellora::ComboBoxInputField>());
        return !combo || (realUser->moveTo(realUser->onScreen(combo)) && realUser->wheel(pick(2) ? 1 : -1));
    }

    // A popup is a window of its own, with the pointer and keyboard grabbed.
    bool comboPopup()
    {
        Vellora::ComboBoxInputField* combo = any(shownRows<Vellora::ComboBoxInputField>());
        if (!combo)
            return true;
        if (!realUser->click(realUser->onScreen(combo)))
            return false;
        // Left open, the popup closes with Escape; a choice with the keys.
        return pick(2) ? realUser->key("Escape") : (realUser->key("Down") && realUser->key("Return"));
    }

    bool copy()
    {
        Node* node = any(shownNodes());
        return !node || (select({node}) && shortcut("ctrl+c"));
    }
    // Pasted where the window system's pointer is.
    bool paste()
    {
        const QRect shown = user->view()->viewport()->rect();
        const QPoint at(60 + pick(shown.width() - 120), 60 + pick(shown.height() - 120));
        return keyboardToGraph() && realUser->moveTo(user->view()->viewport()->mapToGlobal(at))
            && realUser->key("ctrl+v");
    }
    // One to `most` nodes of one level.
    std::vector<Node*> fewOfSomeLevel(int most)
    {
        std::vector<Node*> nodes = someLevel();
        std::shuffle(nodes.begin(), nodes.end(), random);
        nodes.resize(std::min<std::size_t>(nodes.size(), 1 + std::size_t(pick(most))));
        return nodes;
    }
    bool remove() { return select(fewOfSomeLevel(2)) && shortcut("Delete"); }
    bool cut() { return select(fewOfSomeLevel(3)) && shortcut("ctrl+x"); }
    bool selectAll() { return shortcut("ctrl+a"); }
    bool undoSome()
    {
        for (int i = pick(4); i >= 0 && stack().index() > 0; --i)
            if (!keyboardToGraph() || !undo())
                return false;
        return true;
    }
    bool redoSome()
    {
        for (int i = pick(3); i >= 0 && stack().index() < stack().count(); --i)
            if (!keyboardToGraph() || !redo())
                return false;
        return true;
    }

    struct Kind {
        const char* name;
        Step step;
        int weight;
    };
    static const std::vector<Kind>& kinds()
    {
        static const std::vector<Kind> table = {
            {"add", &RandomEdits::add, 6},
            {"connect by drag", &RandomEdits::connectByDrag, 8},
            {"disconnect by drag", &RandomEdits::disconnectByDrag, 4},
            {"connect or disconnect selected", &RandomEdits::connectOrDisconnectSelected, 3},
            {"move", &RandomEdits::move, 7},
            {"move out of a group", &RandomEdits::moveOutOfGroup, 2},
            {"select by click", &RandomEdits::selectByClick, 5},
            {"select by box", &RandomEdits::selectByBox, 3},
            {"group", &RandomEdits::group, 4},
            {"ungroup", &RandomEdits::ungroup, 3},
            {"collapse or expand", &RandomEdits::toggleGroupForm, 2},
            {"rename", &RandomEdits::rename, 4},
            {"add a group field", &RandomEdits::addField, 4},
            {"remove a group field", &RandomEdits::removeField, 3},
            {"move a group field", &RandomEdits::moveField, 2},
            {"type into a slider", &RandomEdits::typeIntoSlider, 4},
            {"drag a slider", &RandomEdits::dragSlider, 5},
            {"wheel over a combo box", &RandomEdits::wheelCombo, 4},
            {"combo box popup", &RandomEdits::comboPopup, 3},
            {"copy", &RandomEdits::copy, 2},
            {"cut", &RandomEdits::cut, 2},
            {"paste", &RandomEdits::paste, 3},
            {"delete", &RandomEdits::remove, 3},
            {"select all", &RandomEdits::selectAll, 2},
            {"undo", &RandomEdits::undoSome, 7},
            {"redo", &RandomEdits::redoSome, 5},
        };
        return table;
    }

    const Kind& nextKind()
    {
        int total = 0;
        for (const Kind& kind : kinds())
            total += kind.weight;
        int at = pick(total);
        for (const Kind& kind : kinds()) {
            if (at < kind.weight)
                return kind;
            at -= kind.weight;
        }
        return kinds().back();
    }

    std::mt19937 random{std::mt19937::result_type(GetParam())};
};

} // namespace

namespace {

// The first line where two texts part; empty when they agree.
std::string lineDifference(const std::string& expected, const std::string& actual)
{
    const QList<QByteArray> want = QByteArray::fromStdString(expected).split('\n');
    const QList<QByteArray> got = QByteArray::fromStdString(actual).split('\n');
    for (int i = 0; i < std::max(want.size(), got.size()); ++i) {
        const QByteArray a = i < want.size() ? want[i] : QByteArray("(end)");
        const QByteArray b = i < got.size() ? got[i] : QByteArray("(end)");
        if (a != b) {
            std::string before;
            for (int j = std::max(0, i - 4); j < i; ++j)
                before += "  " + want[j].trimmed().toStdString() + "\n";
            return "line " + std::to_string(i + 1) + ", after\n" + before + "expected\n  " + a.trimmed().toStdString()
                 + "\nbut got\n  " + b.trimmed().toStdString();
        }
    }
    return std::string();
}

// The first line where the graphs of two saved projects part, for the
// failure's message.
std::string firstDifference(const char* expectedName, const char* actualName)
{
    const auto graphOf = [](const char* name) {
        return VelloraTest::ProjectEntry(VelloraTest::temporaryRoot() + "/" + name + ".vellora", "data.xml");
    };
    return lineDifference(graphOf(expectedName).toStdString(), graphOf(actualName).toStdString());
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

TEST_P(RandomEdits, UndoAllGivesTheStartAndRedoAllTheEnd)
{
    makeChain(8, 4);
    const QByteArray start = savedBytes("start");
    ASSERT_FALSE(start.isEmpty());

    // The first line where the graph parts from the snapshot the next step
    // starts from: an undo or redo that builds a snapshot short of what it
    // holds shows here before the whole project's bytes do.
    const auto staleSnapshot = [this] {
        return lineDifference(VelloraTest::DescribeState(director()->save()).toStdString(),
                              VelloraTest::DescribeState(director()->storedSnapshot()).toStdString());
    };
    std::vector<std::string> done;
    for (int i = 0; i < StepsPerSequence; ++i) {
        const Kind& kind = nextKind();
        done.push_back(std::to_string(i) + " " + kind.name);
        ASSERT_TRUE((this->*kind.step)()) << "seed " << GetParam() << ", step " << done.back();
        // What the step set going has ended before it is judged: a change
        // that comes later is a change no step holds.
        ASSERT_TRUE(settled()) << "seed " << GetParam() << ", after step " << done.back();
        done.back() += ", then " + std::to_string(stack().index()) + " of " + std::to_string(stack().count())
                     + (stack().index() > 0 ? " steps done, the last " + stack().text(stack().index() - 1).toStdString()
                                            : " steps done");
        // The next step's undo command starts from the stored snapshot. A
        // name editor that keeps the keyboard (Tab from a group's only
        // field) is still editing: its step comes when the keyboard leaves.
        const auto* editor = qgraphicsitem_cast<QGraphicsProxyWidget*>(scene()->focusItem());
        if (editor && qobject_cast<QLineEdit*>(editor->widget()))
            continue;
        const std::string stale = staleSnapshot();
        ASSERT_TRUE(stale.empty()) << "seed " << GetParam() << ": the stored snapshot differs from the graph, "
                                   << stale << "\nafter the steps\n" << joined(done);
    }
    // The click that gives the graph the keyboard may be a step of its own
    // (a node raised, or dropped into an open group under the pointer): it
    // is made even when the graph has the keyboard, so that it comes before
    // the end is taken. The real hand makes it: the drop goes by where the
    // window system has the pointer, which the delivered hand leaves behind.
    // It is made again until it takes no step: a node dropped into a group
    // may lie under another one there, and the next click goes to a node it
    // selects.
    for (int clicks = 0, before = -1; before != stack().index(); ++clicks) {
        ASSERT_LT(clicks, 5) << "seed " << GetParam() << ": every click on the graph takes a step";
        before = stack().index();
        ASSERT_TRUE(keyboardToGraph(realUser.get(), true));
    }
    const QByteArray end = savedBytes("end");
    // The save's dialog had the keyboard; the same click gives it back with no step.
    const int steps = stack().index();
    ASSERT_TRUE(keyboardToGraph(realUser.get()));
    ASSERT_EQ(stack().index(), steps) << "seed " << GetParam() << ": the keyboard's return after the save took a step, "
                                      << stack().text(stack().index() - 1).toStdString();

    // With the keyboard at the graph every press takes one step. The
    // sequence may have ended with steps undone: those stay undone.
    for (int i = 0; i < steps; ++i) {
        ASSERT_TRUE(undo() && stack().index() == steps - 1 - i)
            << "seed " << GetParam() << ", undo " << i << " left " << stack().index() << " of " << stack().count()
            << " steps done\nafter the steps\n" << joined(done);
        const std::string stale = staleSnapshot();
        ASSERT_TRUE(stale.empty()) << "seed " << GetParam() << ": undo " << i << " built a graph apart from its snapshot, "
                                   << stale << "\nafter the steps\n" << joined(done);
    }
    const QByteArray undone = savedBytes("undone");
    EXPECT_TRUE(undone == start) << "seed " << GetParam() << ": undoing everything, "
                                 << firstDifference("start", "undone") << "\nafter the steps\n" << joined(done);
    for (int i = 0; i < steps; ++i) {
        ASSERT_TRUE(redo() && stack().index() == i + 1)
            << "seed " << GetParam() << ", redo " << i << " left " << stack().index() << " of " << stack().count()
            << " steps done\nafter the steps\n" << joined(done);
        const std::string stale = staleSnapshot();
        ASSERT_TRUE(stale.empty()) << "seed " << GetParam() << ": redo " << i << " built a graph apart from its snapshot, "
                                   << stale << "\nafter the steps\n" << joined(done);
    }
    const QByteArray redone = savedBytes("redone");
    EXPECT_TRUE(redone == end) << "seed " << GetParam() << ": redoing everything, " << firstDifference("end", "redone")
                               << "\nafter the steps\n" << joined(done);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomEdits, ::testing::Range(1, 1 + SeedCount));
