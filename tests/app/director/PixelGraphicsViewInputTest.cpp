// The central view's input: Shift+Control box selection of nodes (live,
// one selection change for the director, the box drawn), presses, moves,
// releases, double clicks, wheel and keys shared between the graph and the
// canvas-mode signals, the cursor handed to the viewport, and undo held back
// while the user drags.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include "app/graph/GroupNode.h"
#include "core/widgets/Palettes.h"
#include "tests/app/director/CanvasViewFixture.h"
#include "tests/app/undo/UndoWindow.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using VelloraTest::CanvasViewFixture;

namespace {

// Feeds a PixelGraphicsView synthetic Qt events and checks who reacts: the node graph, the canvas
// modes listening to its signals, or nobody. The fixture places three nodes, turns scene positions
// into viewport points and counts mode signals through short-lived slots. A box changes the
// graph's selection while the mouse moves but reaches the director and the undo stack only at the
// release, so counters are compared before, during and after the drag. The box and wheel tables
// reset the shared state at the start of each round.
const QString ImageOpen = QStringLiteral("quorvane.core.node.imageopen");
constexpr Qt::KeyboardModifiers BoxModifiers = Qt::ShiftModifier | Qt::ControlModifier;

class CanvasInput : public CanvasViewFixture {
protected:
    CanvasInput()
    {
        detach();
        // The scene emits a request and the director does the deleting. This link gives the Delete
        // checks their meaning: a key that slips through removes a node.
        QObject::connect(&scene, &NodeNetwork::GraphicsScene::shouldDeleteSelectedNodes, director.get(),
                         &NodeNetwork::GraphDirector::deleteSelectedNodes);
        // A and B share a row and C lies lower, so a box from y 200 to y 350 touches the first two
        // and not C, which can stand for a selection held beforehand.
        a = add(QPointF(100, 250));
        b = add(QPointF(400, 250));
        c = add(QPointF(100, 450));
    }

    Vellora::Node* add(QPointF position)
    {
        Vellora::Node* node = director->addNode(ImageOpen, &position);
        EXPECT_NE(node, nullptr);
        return node;
    }

    // The result is in viewport coordinates, so mouse events built from it go to view->viewport().
    // It holds only for the current pan and zoom.
    QPoint at(QPointF scenePoint) const { return view->mapFromScene(scenePoint); }
    QPoint on(const Vellora::Node* node) const { return at(node->sceneBoundingRect().center()); }
    std::vector<Vellora::Node*> selected() const { return graph.selectedNodes(); }

    // Counts the canvas-mode signals an action sent (while it lives).
    struct ModeSignals {
        // The slots count and leave the event's accepted flag alone, so watching does not alter
        // who handles it next.
        explicit ModeSignals(PixelGraphicsView* view)
        {
            connections = {
                QObject::connect(view, &PixelGraphicsView::mousePressed, [this](QMouseEvent*) { ++pressed; }),
                QObject::connect(view, &PixelGraphicsView::mouseMoved, [this](QMouseEvent*) { ++moved; }),
                QObject::connect(view, &PixelGraphicsView::mouseReleased, [this](QMouseEvent*) { ++released; }),
                QObject::connect(view, &PixelGraphicsView::keyPressed, [this](QKeyEvent*) { ++keys; }),
            };
        }
        // The lambdas capture this and the view outlives the counter. Without the disconnect, the
        // next event would write into a dead object.
        ~ModeSignals()
        {
            for (const QMetaObject::Connection& connection : connections)
                QObject::disconnect(connection);
        }
        int pressed = 0, moved = 0, released = 0, keys = 0;
        std::vector<QMetaObject::Connection> connections;
    };

    Vellora::Node* a = nullptr;
    Vellora::Node* b = nullptr;
    Vellora::Node* c = nullptr;
};

// The box adds the nodes it touches to the selection held at the press.
TEST_F(CanvasInput, AShiftControlDragSelectsLiveAndChangesTheSelectionOnce)
{
    graph.selectNodes(std::vector<Vellora::Node*>{c}, true);
    // Taken once C is selected, as is the undo window, so nothing from the setup is counted as
    // part of the box.
    const int before = director->selectionChanges;
    VelloraTest::UndoWindow undo(*director);
    ModeSignals modes(view.get());
    QWidget* viewport = view->viewport();

    VelloraTest::mousePress(viewport, at(QPointF(50, 200)), BoxModifiers);
    // (The window system's move to the press position may reach the modes.)
    const int movesBefore = modes.moved;
    EXPECT_TRUE(view->isBoxSelecting());
    EXPECT_FALSE(view->canUndoOrRedo());
    EXPECT_EQ(view->boxOriginValue(), QPointF(50, 200));

    // Over A alone, then over A and B: the selection follows the box.
    VelloraTest::mouseMove(viewport, at(QPointF(350, 350)), BoxModifiers);
    // The box spans (50, 200) to (350, 350): it touches A at (100, 250) but not B at x 400. C
    // comes first because it was held at the press.
    EXPECT_EQ(selected(), std::vector<Vellora::Node*>({c, a}));
    VelloraTest::mouseMove(viewport, at(QPointF(700, 350)), BoxModifiers);
    EXPECT_EQ(view->boxEndValue(), QPointF(700, 350));
    EXPECT_EQ(selected().size(), 3u);
    // Back off B: it leaves the selection again.
    VelloraTest::mouseMove(viewport, at(QPointF(380, 360)), BoxModifiers);
    // The right edge at 380 falls short of B at 400. A box that only ever added nodes would fail
    // here.
    EXPECT_EQ(selected(), std::vector<Vellora::Node*>({c, a}));
    VelloraTest::mouseMove(viewport, at(QPointF(700, 350)), BoxModifiers);
    EXPECT_EQ(director->selectionChanges, before);
    EXPECT_EQ(undo.received, 0);

    // Keys are swallowed meanwhile: Delete neither reaches the modes nor deletes.
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(modes.keys, 0);
    // A, B, C and the director's render node. The first three are selected now, so a Delete that
    // got through would lower the count.
    EXPECT_EQ(graph.nodes().size(), 4u);

    // The box as drawn: a one-pixel highlight edge over a quarter-strength fill.
    const QImage screen = viewport->grab().toImage();
    VelloraTest::saveScreenshot(screen);
    const QPoint corner = at(QPointF(50, 200));
    EXPECT_EQ(QColor(screen.pixel(corner.x() + 20, corner.y())), QColor(StylePalette::Highlight));
    const QColor inside(screen.pixel(corner.x() + 20, corner.y() + 3));
    // A quarter of the way from the background to the highlight: red 14 + 241 / 4 = 74, green 14 +
    // 190 / 4 = 61 in whole numbers. The margin of 3 absorbs rounding in the blend.
    EXPECT_NEAR(inside.red(), 14 + (255 - 14) / 4, 3);
    EXPECT_NEAR(inside.green(), 14 + (204 - 14) / 4, 3);

    VelloraTest::mouseRelease(viewport, at(QPointF(700, 350)), BoxModifiers);
    EXPECT_FALSE(view->isBoxSelecting());
    EXPECT_TRUE(view->canUndoOrRedo());
    EXPECT_EQ(director->selectionChanges, before + 1);
    const std::vector<Vellora::Node*> chosen = selected();
    EXPECT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen.front(), c);
    EXPECT_NE(std::find(chosen.begin(), chosen.end(), b), chosen.end());
    // The modes saw none of it.
    EXPECT_EQ(modes.pressed + modes.released, 0);
    EXPECT_EQ(modes.moved, movesBefore);

    // The whole box is one selection step, and undoing it gives back the
    // selection held at the press.
    EXPECT_EQ(undo.received, 1);
    ASSERT_EQ(undo.stack.count(), 1);
    EXPECT_EQ(undo.stack.text(0), QStringLiteral("GraphNodeSelected"));
    undo.undo();
    EXPECT_EQ(selected(), std::vector<Vellora::Node*>({c}));
}

TEST_F(CanvasInput, AShiftControlPressStartsABoxOnlyOnEmptySpaceOrInsideAnOpenGroup)
{
    auto* group = new NodeNetwork::GroupNode;
    group->setName(QStringLiteral("group"));
    const QPointF groupAt(450, 420);
    director->addNode(group, &groupAt);
    group->setExpanded(true);
    // Lies on the interior of an open group without children, 20 units in from the content corner.
    // An item is under the mouse here, yet the press must count as one on empty space.
    const QPointF interior = group->mapToScene(group->expandedContentRect().topLeft() + QPointF(20, 20));

    // allowed is the answer given to requestBoxSelection; box and panning are what the press must
    // have started. A dropped press starts neither.
    struct Case {
        const char* name;
        QPoint position;
        bool allowed;
        bool box;
        bool panning;
    };
    const Case cases[] = {
        {"empty space", at(QPointF(50, 200)), true, true, false},
        {"inside an open group", at(interior), true, true, false},
        {"on a node: dropped", on(a), true, false, false},
        {"forbidden: the graph pans", at(QPointF(50, 200)), false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The slot keeps a reference to this local, so it has to be disconnected before the round
        // ends. Left connected, it would answer the next press through a dead reference.
        bool allowed = k.allowed;
        const QMetaObject::Connection ask = QObject::connect(
            view.get(), &PixelGraphicsView::requestBoxSelection, [&allowed](bool& can) { can = allowed; });
        ModeSignals modes(view.get());
        graph.deselectNodes(true);
        graph.selectNodes(std::vector<Vellora::Node*>{c}, true);
        VelloraTest::mousePress(view->viewport(), k.position, BoxModifiers);
        EXPECT_EQ(view->isBoxSelecting(), k.box);
        EXPECT_EQ(view->isPanning(), k.panning);
        // Either kind of drag holds undo back; a dropped press leaves it available.
        EXPECT_EQ(view->canUndoOrRedo(), !k.box && !k.panning);
        EXPECT_EQ(modes.pressed, 0);
        // A dropped press leaves the node alone.
        EXPECT_EQ(selected(), std::vector<Vellora::Node*>({c}));
        VelloraTest::mouseRelease(view->viewport(), k.position, BoxModifiers);
        EXPECT_FALSE(view->isBoxSelecting());
        EXPECT_FALSE(view->isPanning());
        QObject::disconnect(ask);
    }
}

TEST_F(CanvasInput, PressesTheGraphDoesNotTakeGoToTheCanvasModesExceptWithControl)
{
    struct Case {
        const char* name;
        bool onNode;
        Qt::KeyboardModifiers modifiers;
        bool toModes;
    };
    const Case cases[] = {
        {"empty space", false, Qt::NoModifier, true},
        {"with Shift", false, Qt::ShiftModifier, true},
        {"with Alt", false, Qt::AltModifier, true},
        {"with Control: the graph pans", false, Qt::ControlModifier, false},
        {"with Control and Alt", false, Qt::ControlModifier | Qt::AltModifier, false},
        {"on a node", true, Qt::NoModifier, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ModeSignals modes(view.get());
        const QPoint position = k.onNode ? on(c) : at(QPointF(50, 200));
        VelloraTest::mousePress(view->viewport(), position, k.modifiers);
        // Control keeps a press from the modes whatever else is held, and a node under the mouse
        // does so without a modifier.
        EXPECT_EQ(modes.pressed, k.toModes ? 1 : 0);
        VelloraTest::mouseRelease(view->viewport(), position, k.modifiers);
    }

    // Moves and releases over empty space reach the modes; a double click
    // there is first a press.
    ModeSignals modes(view.get());
    const QPoint empty = at(QPointF(60, 210));
    VelloraTest::mouseMove(view->viewport(), empty);
    EXPECT_EQ(modes.moved, 1);
    VelloraTest::mouseClick(view->viewport(), empty);
    EXPECT_EQ(modes.pressed, 1);
    EXPECT_EQ(modes.released, 1);
    // Sends the double click alone, without the press and release that normally come before it.
    // The rise from 1 to 2 presses is then due to the view passing the double click on as a press.
    const auto doubleClick = [&] {
        QMouseEvent event(QEvent::MouseButtonDblClick, empty, view->viewport()->mapToGlobal(empty), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &event);
    };
    doubleClick();
    EXPECT_EQ(modes.pressed, 2);
    // A mode that takes the press keeps the double click from the scene,
    // which would clear the selection.
    graph.deselectNodes(true);
    graph.selectNodes(std::vector<Vellora::Node*>{a}, true);
    // Lets a double click that reaches the scene clear the selection, so the selection shows which
    // way the event went.
    QObject::connect(&scene, &NodeNetwork::GraphicsScene::shouldDeselectNodes, director.get(),
                     &NodeNetwork::GraphDirector::deselectNodes);
    const QMetaObject::Connection take = QObject::connect(view.get(), &PixelGraphicsView::mousePressed,
                                                          [](QMouseEvent* event) { event->accept(); });
    doubleClick();
    EXPECT_EQ(selected(), std::vector<Vellora::Node*>({a}));
    QObject::disconnect(take);
    // The same event with nobody claiming it now gets to the scene and deselects A, which proves
    // the check before it was not passing idly.
    doubleClick();
    EXPECT_TRUE(selected().empty());
}

TEST_F(CanvasInput, TheWheelZoomsTheCanvasUnlessTheGraphTakesIt)
{
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool canvasShown;
        int delta;
        int step;      // 0: no zoomNeedsStep
        int graphStep; // the graph view's zoom step afterwards
    };
    // A delta of 0 counts as a step down: 120 gives 1, while 0 and -120 both give -1. No row
    // expects the canvas and the graph to zoom together.
    const Case cases[] = {
        {"plain, up", Qt::NoModifier, true, 120, 1, 0},
        {"plain, down", Qt::NoModifier, true, -120, -1, 0},
        {"plain, no delta", Qt::NoModifier, true, 0, -1, 0},
        {"Shift: nothing", Qt::ShiftModifier, true, 120, 0, 0},
        {"Control: the graph", Qt::ControlModifier, true, 120, 0, 1},
        {"Control and Alt: the graph first", Qt::ControlModifier | Qt::AltModifier, true, -120, 0, -1},
        {"canvas hidden", Qt::NoModifier, false, 120, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // graphStep is absolute, so the step left by a Control row must go first: after the 1 of
        // one row, a step down would end at 0 instead of -1.
        view->resetZoom();
        view->showCanvas(k.canvasShown);
        QSignalSpy steps(view.get(), &PixelGraphicsView::zoomNeedsStep);
        const QPoint position = at(QPointF(50, 200));
        // The empty point is the pixel delta; the angle delta carries the value on the vertical
        // axis, where Qt's 120 is one notch of a common wheel.
        QWheelEvent wheel(position, view->viewport()->mapToGlobal(position), QPoint(), QPoint(0, k.delta),
                          Qt::NoButton, k.modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(view->viewport(), &wheel);
        ASSERT_EQ(steps.count(), k.step ? 1 : 0);
        if (k.step) {
            EXPECT_EQ(steps.at(0).at(0).toInt(), k.step);
        }
        EXPECT_EQ(view->zoomStep(), k.graphStep);
    }
}

TEST_F(CanvasInput, KeysGoToTheModesFirstAndTheCursorToTheViewport)
{
    // The selected node gives Delete something to remove, so the node count tells whether the
    // graph acted: 4 while a mode takes the key, 3 once none does.
    graph.selectNodes(std::vector<Vellora::Node*>{a}, true);
    // A mode that takes the key: the graph does not delete.
    const QMetaObject::Connection take =
        QObject::connect(view.get(), &PixelGraphicsView::keyPressed, [](QKeyEvent* event) { event->accept(); });
    ModeSignals modes(view.get());
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(modes.keys, 1);
    EXPECT_EQ(graph.nodes().size(), 4u);
    // Left unaccepted, the graph has it.
    QObject::disconnect(take);
    QTest::keyClick(view.get(), Qt::Key_Delete);
    EXPECT_EQ(modes.keys, 2);
    EXPECT_EQ(graph.nodes().size(), 3u);

    // A scroll area's viewport is a child widget, and that child is what the mouse is over. A
    // shape set on the view must arrive there to be seen.
    view->setCursor(Qt::CrossCursor);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::CrossCursor);
    view->setCursor(Qt::SizeAllCursor);
    EXPECT_EQ(view->viewport()->cursor().shape(), Qt::SizeAllCursor);

    int left = 0;
    QObject::connect(view.get(), &PixelGraphicsView::mouseLeft, [&left](QEvent*) { ++left; });
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(view.get(), &leave);
    EXPECT_EQ(left, 1);
}

} // namespace
