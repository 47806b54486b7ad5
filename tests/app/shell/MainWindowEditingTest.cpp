// The main window's edit routing, offscreen with the real plug-ins and a
// canvas mode of the test's own for the core's colour-profile node: commands
// refused while history is replayed, the undo and redo queue (dropped during
// every kind of interaction), the values a canvas mode sets, the "Canvas
// View" box and its lock, the selection-dependent Edit entries and preview
// emblems, node insertion and the About entries.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <algorithm>
#include <functional>

#include "app/engine/PixelNodeEngine.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/shell/dialogs/AboutDialog.h"
#include "app/shell/dialogs/AboutPluginsDialog.h"
#include "app/shell/ModeController.h"
#include "app/widgets/ZoomComboBox.h"
#include "core/nodes/PreviewNode.h"
#include "tests/app/undo/FakeUndoCommands.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/StandardOutputCapture.h"

using VelloraTest::FakeUndoCommand;
using VelloraTest::ModalDialogs;
using VelloraTest::UndoJournal;

namespace {

// The fixture's constructor registers a GestureMode under this type and the tests add nodes of the
// same type, so selecting such a node brings that mode into play. Both uses have to name the same
// type.
const QString ColorProfileType = QStringLiteral("quorvane.core.node.colorprofile");

// A canvas mode as a plug-in brings one: it claims presses on the canvas and
// is busy until the release, locks the canvas as its preview mode says and
// records what the controller tells it.
class GestureMode : public Vellora::ModeInterface {
public:
    // Accepting the event is how the mode claims the press. From here until the release
    // canUndoOrRedo() answers false, which is what the test of undo during interactions relies on.
    void viewMousePressEvent(QMouseEvent* event) override
    {
        event->accept();
        busy = true;
    }
    // Moves are claimed only between a press and its release. A move without a button held is left
    // unaccepted for whoever handles it next.
    void viewMouseMoveEvent(QMouseEvent* event) override
    {
        if (busy)
            event->accept();
    }
    // A release whose press went elsewhere is not the mode's to take, so it is left unaccepted and
    // the state stays as it was.
    void viewMouseReleaseEvent(QMouseEvent* event) override
    {
        if (!busy)
            return;
        event->accept();
        busy = false;
    }
    // Flags are kept in order of arrival, so a test can look at the last one alone or at the exact
    // sequence since it cleared the list.
    void hide(bool flag) override { hideFlags.append(flag); }
    // Receives both changed values and input images. Tests clear the list just before the step
    // they watch, so what it holds afterwards stems from that step.
    void nodeInputChanged(unsigned long fieldIndex, const QVariant& value) override
    {
        inputs.append({fieldIndex, value});
    }
    // Of the values used here, 1 makes the director report that it shows the node's input and 2
    // that it does not. A test sets `preview` before it selects the node.
    int previewMode() const override { return preview; }
    bool canUndoOrRedo() const override { return !busy; }

    int preview = 0;
    bool busy = false;
    QList<bool> hideFlags;
    QList<QPair<unsigned long, QVariant>> inputs;
};

// A step whose undo runs `onUndo` in the middle of the stack's undo, as a
// command does whose undo makes the director, view or modes announce changes.
class ReentrantCommand : public FakeUndoCommand {
public:
    // The callbacks passed in capture a test's locals by reference, so such a command must not be
    // undone once those locals are gone.
    ReentrantCommand(UndoJournal& journal, const QString& name, std::function<void()> onUndo)
        : FakeUndoCommand(journal, name)
        , m_onUndo(std::move(onUndo))
    {
    }

protected:
    void undoCommand() override
    {
        // The ordinary undo comes first, so what the callback asks for arrives after this
        // command's own work but before the stack's undo has returned.
        FakeUndoCommand::undoCommand();
        m_onUndo();
    }

private:
    std::function<void()> m_onUndo;
};

// Looks up once what the tests share: the mode, the two menu actions and the canvas box. Nodes are
// not kept here, because an undo may remove or rebuild them.
class MainWindowEditing : public VelloraTest::MainWindowFixture {
protected:
    MainWindowEditing()
        : MainWindowFixture({{ColorProfileType, new GestureMode}})
    {
        // Relies on the GestureMode being the last mode in the fixture's list. The cast is
        // unchecked, so a mode of another class added behind it would be misread without any
        // error.
        mode = static_cast<GestureMode*>(plugins.modes.back().mode);
        edit = VelloraTest::TopMenu(window.get(), "&Edit");
        undoAction = VelloraTest::MenuEntry(edit, "&Undo");
        redoAction = VelloraTest::MenuEntry(edit, "&Redo");
        canvasView = nullptr;
        // The tooltip tells this box from other combo boxes in the status bar. If none matches,
        // the pointer stays null and SetUp() fails the test.
        for (auto* box : window->statusBar()->findChildren<QComboBox*>()) {
            if (box->toolTip() == "Canvas View")
                canvasView = box;
        }
    }

    // The lookups are checked here and not in the constructor, because a fatal assertion returns
    // from its function and cannot be used in a constructor. A failure here also keeps the test
    // body from running with null pointers.
    void SetUp() override
    {
        ASSERT_TRUE(edit && undoAction && redoAction && canvasView);
        // The tests convert between scene and viewport coordinates and send mouse events to the
        // viewport, so the window has to be on screen with its final layout first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), VelloraTest::HangTimeoutMs));
    }

    PixelGraphDirector* director() const { return window->graphDirector(); }
    PixelGraphicsView* view() const { return window->graphView(); }
    QWidget* viewport() const { return view()->viewport(); }
    NodeNetwork::Graph* graph() const { return window->nodeGraph(); }
    // The window hands out its history as const. The tests need to clear it and so cast that away;
    // steps are still added through the window or the director.
    MemoryAwareUndoStack* stack() const { return const_cast<MemoryAwareUndoStack*>(&window->undoHistory()); }

    // A node of the type added where the view shows it, as the node menu
    // does: one undo step.
    Vellora::Node* add(const QString& type, QPointF offsetFromCentre = {})
    {
        // The offset is in scene units from whatever the viewport's centre shows at that moment,
        // so after the view has been dragged the same offset means another scene position.
        const QPointF at = view()->mapToScene(viewport()->rect().center()) + offsetFromCentre;
        return director()->addNode(type, &at);
    }

    // As a click would leave it: that node alone, or nothing.
    void select(Vellora::Node* node)
    {
        // Clearing first makes the result independent of the earlier selection. It also means that
        // changing from one node to another passes through a moment with nothing selected, which
        // the lock test has to avoid in one place.
        graph()->deselectNodes(true);
        if (node)
            graph()->selectNodes(std::vector<Vellora::Node*>{node}, true);
    }

    int fieldIndex(Vellora::Node* node, const QString& name) const
    {
        return node->inputIndexOfFieldByName(name);
    }

    // A point of the viewport where no item lies.
    QPoint emptySpace() const
    {
        // Tries points on a grid of 40 pixels from the top left. The second probe, 60 right and 40
        // down, is where the interaction test releases the button: for (20, 20) it looks at (80,
        // 60) as well, so a drag neither starts nor ends on an item.
        for (int y = 20; y < viewport()->height(); y += 40) {
            for (int x = 20; x < viewport()->width(); x += 40) {
                if (view()->items(QPoint(x, y)).isEmpty() && view()->items(QPoint(x + 60, y + 40)).isEmpty())
                    return QPoint(x, y);
            }
        }
        // Lies outside any viewport, so a caller that checks its point against the viewport's
        // rectangle fails there instead of pressing on an item.
        return QPoint(-1, -1);
    }

    QPoint onScreen(QPointF scenePoint) const { return view()->mapFromScene(scenePoint); }

    GestureMode* mode = nullptr;
    QMenu* edit = nullptr;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    QComboBox* canvasView = nullptr;
};

} // namespace

TEST_F(MainWindowEditing, CommandsAndMacroBoundariesArrivingWhileUndoingAreRefused)
{
    // Declared before the commands that report to it. It is a local and so is destroyed before the
    // fixture's window, which is why the stack is emptied at the end of the test.
    UndoJournal journal;
    // Ownership passes to the window with the push, even when the push is refused. The pointer
    // must not be used after that; the journal's count of deletions is what the test reads
    // instead.
    auto* late = new FakeUndoCommand(journal, "Late");
    window->pushUndoCommand(new ReentrantCommand(journal, "Step", [&] {
        window->beginUndoMacro();
        window->pushUndoCommand(late);
        window->endUndoMacro();
    }));
    ASSERT_EQ(stack()->count(), 1);
    ASSERT_TRUE(undoAction->isEnabled());

    // Capture starts right before the undo, so that the comparison covers the three refusals in
    // the order of the calls and nothing printed earlier.
    VelloraTest::StandardOutputCapture output;
    undoAction->trigger();
    EXPECT_EQ(output.finish(), "DEBUG: beginUndoMacro() discarded because called while undoing or redoing\n"
                               "DEBUG: pushUndoCommand() discarded because called while undoing or redoing: Late\n"
                               "DEBUG: endUndoMacro() discarded because called while undoing or redoing\n");
    // The refused command is gone, once, and nothing reached the history.
    EXPECT_EQ(journal.deletions["Late"], 1);
    // The one survivor is "Step", which was undone and still sits in the history for a redo. Hence
    // a count of 1 with an index of 0.
    EXPECT_EQ(journal.alive.size(), 1u);
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->index(), 0);

    // Once the queue has run, commands and macros are taken again.
    window->beginUndoMacro();
    // "Step" lies ahead of the index at this point, so a new entry replaces it. The count
    // therefore stays 1 while the index goes from 0 to 1, and "Step" is deleted, as checked below.
    window->pushUndoCommand(new FakeUndoCommand(journal, "After"));
    window->endUndoMacro();
    EXPECT_EQ(stack()->count(), 1);
    EXPECT_EQ(stack()->index(), 1);
    EXPECT_EQ(journal.deletions["Step"], 1);
    // The journal goes before the window.
    stack()->clear();
}

TEST_F(MainWindowEditing, EachPressUndoesOrRedoesOneStepAtOnce)
{
    EXPECT_EQ(undoAction->shortcut(), QKeySequence(QKeySequence::Undo));
    EXPECT_EQ(redoAction->shortcut(), QKeySequence("Ctrl+Shift+Z"));
    EXPECT_FALSE(undoAction->isEnabled());
    EXPECT_FALSE(redoAction->isEnabled());

    // The graph is not empty at the start, since it has its render node, so sizes are compared
    // with this number.
    const size_t before = graph()->nodes().size();
    // Placed at x offsets -200, 0 and 200 so that the nodes lie side by side. Each addition is one
    // step, which gives an index of 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(add(ColorProfileType, QPointF(-200 + 200 * i, 0)));
    ASSERT_EQ(stack()->index(), 3);
    EXPECT_TRUE(undoAction->isEnabled());
    EXPECT_FALSE(redoAction->isEnabled());

    // The state is checked straight after each trigger, with no event loop between, so the step
    // has to be done before trigger() returns: the index goes 2, 1, 0.
    for (int press = 1; press <= 3; ++press) {
        undoAction->trigger();
        EXPECT_EQ(stack()->index(), 3 - press);
        EXPECT_EQ(graph()->nodes().size(), before + size_t(3 - press));
        EXPECT_TRUE(redoAction->isEnabled());
    }
    EXPECT_FALSE(undoAction->isEnabled());
    // Pressed while disabled it does nothing, and nothing waits.
    undoAction->trigger();
    // From index 0 one redo must lead to 1. Had the disabled press been remembered, it would have
    // taken the redo back and left 0.
    redoAction->trigger();
    EXPECT_EQ(stack()->index(), 1);
    EXPECT_EQ(graph()->nodes().size(), before + 1);
    EXPECT_TRUE(undoAction->isEnabled());
}

TEST_F(MainWindowEditing, RequestsMadeWhileTheQueueRunsJoinTheRun)
{
    struct Case {
        const char* name;
        // What the middle step's undo asks for, as a person pressing again would.
        void (MainWindow::*request)();
        int indexAfter;
    };
    // Three commands put the index at 3 and undoing "C" makes it 2. A further undo requested
    // meanwhile leads on to 1, a redo back to 3.
    const Case cases[] = {
        {"another undo runs in the same press", &MainWindow::queueUndo, 1},
        {"a redo cancels the undo in the same press", &MainWindow::queueRedo, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UndoJournal journal;
        // Each case starts from an empty history, so that the indexes in the table hold for both.
        stack()->clear();
        bool asked = false;
        window->pushUndoCommand(new FakeUndoCommand(journal, "A"));
        window->pushUndoCommand(new FakeUndoCommand(journal, "B"));
        window->pushUndoCommand(new ReentrantCommand(journal, "C", [&] {
            // In the redo case the second press undoes "C" again. Without this guard it would ask
            // for another redo and the index would end at 3 instead of 2.
            if (!asked) {
                asked = true;
                (window.get()->*c.request)();
            }
        }));
        journal.take();
        undoAction->trigger();
        EXPECT_EQ(stack()->index(), c.indexAfter);
        // Nothing is left waiting for the next press: it undoes exactly one step.
        const int index = stack()->index();
        undoAction->trigger();
        EXPECT_EQ(stack()->index(), index - 1);
        // Deletes the commands while `journal` and `asked`, which they refer to, are still in
        // scope.
        stack()->clear();
    }
}

TEST_F(MainWindowEditing, UndoDuringAnInteractionNeverUndoesThenOrLater)
{
    Vellora::Node* added = add(ColorProfileType, QPointF(-150, -60));
    ASSERT_TRUE(added);
    // Looked up afresh each time: an undo may rebuild the node. So are the
    // places to press: the gestures before move nodes and the view.
    const std::uint64_t id = added->id();
    const auto node = [&] { return graph()->findNodeById(id); };
    // A point near the node's top edge in its own coordinates, clear of the anchors, so that a
    // drag from there moves the node instead of starting a connection.
    const auto header = [&] { return onScreen(node()->mapToScene(QPointF(40, 8))); };
    const auto anchor = [&] { return onScreen(node()->outputAnchorOfFieldByName("image")->sceneBoundingRect().center()); };
    const auto empty = [&] { return emptySpace(); };
    ModeController* controller = window->canvasModeController();
    // Shift and Ctrl together start the rubber band, while Ctrl alone drags the view. The rows
    // below differ in little else when they press on empty space.
    constexpr Qt::KeyboardModifiers Box = Qt::ShiftModifier | Qt::ControlModifier;

    struct Case {
        const char* name;
        std::function<void()> prepare;
        // A function and not a point, because the position is worked out for each case after its
        // preparation.
        std::function<QPoint()> from;
        Qt::KeyboardModifiers modifiers;
        // The part that holds undo back while the gesture lasts.
        std::function<bool()> underWay;
    };
    // Each row pairs a gesture with the object that knows about it: director, view, mode
    // controller or the canvas mode. Undo must be held back by every one of them, so a new kind of
    // interaction deserves a row here.
    const Case cases[] = {
        {"node drag", [] {}, header, Qt::NoModifier, [&] { return !director()->canUndoOrRedo(); }},
        {"connection drag", [] {}, anchor, Qt::NoModifier, [&] { return !director()->canUndoOrRedo(); }},
        {"rubber band", [&] { select(nullptr); }, empty, Box, [&] { return view()->isBoxSelecting(); }},
        {"view drag", [] {}, empty, Qt::ControlModifier, [&] { return view()->isPanning(); }},
        {"base-mode pan", [&] { select(nullptr); controller->selectTool("Base-Pan"); }, empty, Qt::NoModifier,
         [&] { return !controller->canUndoOrRedo(); }},
        {"canvas-mode gesture", [&] { select(node()); }, empty, Qt::NoModifier, [&] { return mode->busy; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // A step to undo, out of the way of the gestures.
        ASSERT_TRUE(add("group", QPointF(5000, 5000)));
        // Asked for after the preparation and the added node, as both can change what lies under a
        // given pixel.
        const QPoint from = c.from();
        // Also catches the (-1, -1) that emptySpace() returns when it finds no room.
        ASSERT_TRUE(viewport()->rect().contains(from));

        VelloraTest::mousePress(viewport(), from, c.modifiers);
        VelloraTest::mouseMove(viewport(), from + QPoint(30, 20), c.modifiers);
        // Checked after the first move, so that gestures which begin only with movement count too.
        // Without this check a gesture that never started would make the rest of the case
        // meaningless.
        ASSERT_TRUE(c.underWay());
        // Created once the gesture is under way, so it records index changes from the undo press
        // onwards and none from the setup.
        QSignalSpy indexes(stack(), &MemoryAwareUndoStack::indexChanged);
        const int start = stack()->index();
        undoAction->trigger();
        EXPECT_EQ(stack()->index(), start);
        VelloraTest::mouseMove(viewport(), from + QPoint(60, 40), c.modifiers);
        VelloraTest::mouseRelease(viewport(), from + QPoint(60, 40), c.modifiers);
        EXPECT_FALSE(c.underWay());

        // The gesture may have added a step of its own; none was undone.
        int last = start;
        // Steps added by the gesture raise the index and an undo lowers it. With a start of 2, a
        // change to 3 passes, while a change to 1 fails even if a later step were to bring the
        // index back up.
        for (const QList<QVariant>& change : indexes) {
            EXPECT_GT(change.at(0).toInt(), last);
            last = change.at(0).toInt();
        }
        EXPECT_EQ(stack()->index(), last);
        // The next press undoes one step: the dropped one was not remembered.
        undoAction->trigger();
        EXPECT_EQ(stack()->index(), last - 1);

        // The pan case picks another tool, which would otherwise stay chosen for the case after
        // it.
        controller->selectPointerTool();
    }
}

TEST_F(MainWindowEditing, ModeValuesRenderTheWholeFieldOrOnlyTheirRegion)
{
    Vellora::Node* node = add(ColorProfileType);
    ASSERT_TRUE(node);
    select(node);
    const int field = fieldIndex(node, "mode");
    ASSERT_GE(field, 0);
    const auto& scheduler = director()->renderScheduler();
    auto* source = const_cast<PixelControllerScheduler*>(&scheduler);
    // The node's first render is over before the edits.
    QSignalSpy updates(source, &PixelControllerScheduler::UpdatedNode);
    Vellora::NodeData cached;
    // The cache is asked before each wait, because the result may already be there and then no
    // further signal need come. Other nodes' updates also end a wait, hence the loop.
    while (!scheduler.QueryNode(PixelGraphDirector::ThumbnailLevel, node->id(), cached))
        ASSERT_TRUE(updates.wait(VelloraTest::HangTimeoutMs));

    // Different from an invalid rectangle and from the whole image, so that it can be recognised
    // when it comes back in the update.
    const Vellora::Rect region(8, 4, 40, 20);
    const std::uint64_t id = node->id();
    struct Case {
        const char* name;
        std::function<void()> request;
        // The value afterwards; one edit step when a value was set.
        QString value;
        // Requests that carry no value must leave the history alone, so their rows have 0 here.
        int steps;
        // Invalid: the whole node renders again.
        Vellora::Rect rendered;
    };
    // The order matters. The first two rows each change the value, and the last two expect
    // "Assign" because the second row left it there.
    const Case cases[] = {
        {"value, invalid rectangle: the whole field",
         [&] { Q_EMIT mode->inputValueChanged(size_t(field), QVariant("Convert"), Vellora::Rect::invalid()); },
         "Convert", 1, Vellora::Rect::invalid()},
        {"value, valid rectangle: that region",
         [&] { Q_EMIT mode->inputValueChanged(size_t(field), QVariant("Assign"), region); }, "Assign", 1, region},
        {"region without a value", [&] { Q_EMIT mode->inputValueChangedNoValue(size_t(field), region); }, "Assign",
         0, region},
        {"region of a node named by id", [&] { Q_EMIT mode->inputValueChanged(id, size_t(field), region); },
         "Assign", 0, region},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int steps = stack()->index();
        QList<Vellora::FieldUpdateRectMap> regions;
        // Keeps just the updates of this node at the thumbnail level. The node is compared by id,
        // and the map is copied because the reference is good for the duration of the signal only.
        const QMetaObject::Connection watch = QObject::connect(
            source, &PixelControllerScheduler::UpdatedNode,
            [&](unsigned int level, Vellora::NodeData* data, const Vellora::FieldUpdateRectMap& inputs,
                const Vellora::FieldUpdateRectMap&) {
                if (level == PixelGraphDirector::ThumbnailLevel && data->id == id)
                    regions.append(inputs);
            });
        QSignalSpy finished(source, &PixelControllerScheduler::RenderFinished);
        // Adding and selecting the node, or the case before, may have told the mode about inputs.
        // Cleared here, the list speaks for this request alone.
        mode->inputs.clear();
        c.request();

        // The mode does not hear its own change back.
        EXPECT_TRUE(mode->inputs.isEmpty());
        EXPECT_EQ(node->inputValue(field).toString(), c.value);
        EXPECT_EQ(stack()->index(), steps + c.steps);
        // A finished render need not have included this node at the watched level, so the wait
        // repeats until an update has been recorded.
        while (regions.isEmpty())
            ASSERT_TRUE(finished.wait(VelloraTest::HangTimeoutMs));
        // The lambda writes to `regions`, which ends with this pass of the loop, so the connection
        // must not outlive it.
        QObject::disconnect(watch);
        ASSERT_EQ(regions.size(), 1);
        // A full render is recognised by the field having no entry in the map. For a partial one
        // the entry is keyed by the field's name and holds the requested rectangle unchanged.
        if (c.rendered.isInvalid()) {
            EXPECT_FALSE(regions[0].contains("mode"));
        } else {
            ASSERT_TRUE(regions[0].contains("mode"));
            EXPECT_EQ(regions[0].value("mode"), c.rendered);
        }
    }

    // Without an update: the value only.
    const int steps = stack()->index();
    // The cases ended with "Assign", so "Convert" is a real change. It reaches the node without
    // becoming an undo step, unlike the value requests above.
    Q_EMIT mode->inputValueChangedNoUpdate(size_t(field), QVariant("Convert"));
    EXPECT_EQ(node->inputValue(field).toString(), "Convert");
    EXPECT_EQ(stack()->index(), steps);
}

TEST_F(MainWindowEditing, ModeRequestsForAFieldTheNodeLacksAreIgnoredWithAWarning)
{
    Vellora::Node* node = add(ColorProfileType);
    ASSERT_TRUE(node);
    select(node);
    // The smallest index that is out of range: with three fields it is 3. A bounds check that is
    // off by one would let exactly this value through.
    const size_t beyond = node->inputFieldCount();
    // Hides the fixture's member of the same name, which is why the requests below write
    // `this->mode`.
    const QString mode = node->inputValue(fieldIndex(node, "mode")).toString();
    // The same number appears twice because the requested index equals the field count. The text
    // is compared in full, including the node's type and the line end.
    const QByteArray warning = "Warning: Ignoring a canvas mode's request for input field " + QByteArray::number(qulonglong(beyond))
                               + " of node \"" + ColorProfileType.toUtf8() + "\", which has "
                               + QByteArray::number(qulonglong(beyond)) + " input fields.\n";
    struct Case {
        const char* name;
        std::function<void()> request;
    };
    // One row for each form of request the mode can make. The cast in the last one selects the
    // overload that takes a node id first.
    const Case cases[] = {
        {"value, whole field", [&] { Q_EMIT this->mode->inputValueChanged(beyond, QVariant("Convert")); }},
        {"value, region", [&] { Q_EMIT this->mode->inputValueChanged(beyond, QVariant("Convert"), {0, 0, 4, 4}); }},
        {"value, no update", [&] { Q_EMIT this->mode->inputValueChangedNoUpdate(beyond, QVariant("Convert")); }},
        {"region, no value", [&] { Q_EMIT this->mode->inputValueChangedNoValue(beyond, {0, 0, 4, 4}); }},
        {"region of a node", [&] { Q_EMIT this->mode->inputValueChanged(std::uint64_t(node->id()), beyond, {0, 0, 4, 4}); }},
    };
    auto* scheduler = const_cast<PixelControllerScheduler*>(&director()->renderScheduler());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int steps = stack()->index();
        QSignalSpy started(scheduler, &PixelControllerScheduler::StartedUpdatingNodes);
        // Wraps the request alone, so exactly one warning is expected and any other output fails
        // the case.
        VelloraTest::StandardOutputCapture output;
        c.request();
        EXPECT_EQ(output.finish(), warning);
        EXPECT_EQ(stack()->index(), steps);
        EXPECT_EQ(node->inputValue(fieldIndex(node, "mode")).toString(), mode);
        // Read straight after the request without waiting, so it covers updates started from
        // within the request.
        EXPECT_TRUE(started.isEmpty());
    }
}

TEST_F(MainWindowEditing, CanvasViewEntriesChooseWhatTheCanvasShows)
{
    QStringList entries;
    for (int i = 0; i < canvasView->count(); ++i)
        entries.append(canvasView->itemText(i));
    // Compared as a whole list, so the order of the entries is checked as well as their wording.
    EXPECT_EQ(entries, (QStringList{"Primary", "Secondary", "Selected", "Hide Canvas"}));
    // Between the zoom box (and the modes' widgets after it) and the memory label.
    auto* zoom = window->statusBar()->findChild<ZoomComboBox*>();
    ASSERT_TRUE(zoom);
    EXPECT_LT(zoom->x(), canvasView->x());
    EXPECT_LT(canvasView->x(), window->memoryUsageLabel()->x());

    struct Case {
        QString entry;
        bool visible;
        PixelGraphDirector::RenderPreviewMode preview;
    };
    // A sequence, not independent cases. Hiding keeps the preview mode chosen before it: after
    // "Secondary" the director still holds PreviewSecondary, and after "Primary" it holds
    // PreviewPrimary.
    const Case cases[] = {
        {"Secondary", true, PixelGraphDirector::PreviewSecondary},
        {"Hide Canvas", false, PixelGraphDirector::PreviewSecondary},
        {"Selected", true, PixelGraphDirector::PreviewSelected},
        {"Primary", true, PixelGraphDirector::PreviewPrimary},
        {"Hide Canvas", false, PixelGraphDirector::PreviewPrimary},
        {"Secondary", true, PixelGraphDirector::PreviewSecondary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.toStdString());
        canvasView->setCurrentText(c.entry);
        EXPECT_EQ(view()->isCanvasVisible(), c.visible);
        EXPECT_EQ(director()->renderPreviewModeValue(), c.preview);
        EXPECT_FALSE(director()->isShowingNodeInput());
    }
}

TEST_F(MainWindowEditing, ALockingModeShowsTheSelectedNodeUntilItIsLeft)
{
    struct Case {
        int preview;
        bool input;
    };
    // Both values lock the box in the same way. They differ in whether the director shows the
    // node's input, which is the second member.
    for (const Case& c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.preview);
        mode->preview = c.preview;
        Vellora::Node* first = add(ColorProfileType, QPointF(-150, 0));
        Vellora::Node* second = add(ColorProfileType, QPointF(150, 0));
        // Chosen so that the lock has something to change: it must bring the canvas back, and the
        // release must hide it again.
        canvasView->setCurrentText("Hide Canvas");
        ASSERT_FALSE(view()->isCanvasVisible());

        select(first);
        EXPECT_FALSE(canvasView->isEnabled());
        EXPECT_EQ(canvasView->currentText(), "Selected");
        EXPECT_TRUE(view()->isCanvasVisible());
        EXPECT_EQ(director()->renderPreviewModeValue(), PixelGraphDirector::PreviewSelected);
        EXPECT_EQ(director()->isShowingNodeInput(), c.input);

        // The release gives back the entry in use before the lock, together with its effect on the
        // canvas, and not merely the box's text.
        select(nullptr);
        EXPECT_TRUE(canvasView->isEnabled());
        EXPECT_EQ(canvasView->currentText(), "Hide Canvas");
        EXPECT_FALSE(view()->isCanvasVisible());

        // From one locked node straight to another (as a selection is given
        // back by undo) the lock comes again without a release between: the
        // entry to go back to is then "Selected".
        select(first);
        // Changes the selection in one go. The helper select() would clear it in between and so
        // release the lock first.
        graph()->restoreSelectedNodes({second});
        ASSERT_EQ(graph()->firstSelectedNode(), second);
        EXPECT_FALSE(canvasView->isEnabled());
        select(nullptr);
        EXPECT_TRUE(canvasView->isEnabled());
        EXPECT_EQ(canvasView->currentText(), "Selected");
        EXPECT_TRUE(view()->isCanvasVisible());
        EXPECT_FALSE(director()->isShowingNodeInput());
        // The next pass adds its nodes with the canvas shown, as the first one did, and not with
        // "Selected" left over.
        canvasView->setCurrentText("Primary");
    }
}

TEST_F(MainWindowEditing, SelectionDependentEntriesFollowTheSelection)
{
    // Listed in the order in which the lambda below visits them, so its result can be compared
    // with this list directly.
    const QStringList dependent{"Select None",
                                "&Connect Selected Nodes",
                                "&Disconnect Selected Nodes",
                                "&Group Selected Nodes",
                                "&Ungroup Selected Nodes",
                                "Toggle Node as Primary Preview",
                                "Toggle Node as Secondary Preview"};
    const auto enabled = [&] {
        QStringList on;
        for (const QString& text : dependent) {
            QAction* action = VelloraTest::MenuEntry(edit, text);
            // A missing entry is reported by name and then skipped, so one renamed entry does not
            // stop the others from being checked.
            EXPECT_TRUE(action) << text.toStdString();
            if (action && action->isEnabled())
                on.append(text);
        }
        return on;
    };
    EXPECT_EQ(VelloraTest::MenuEntry(edit, "Toggle Node as Primary Preview")->shortcut(), QKeySequence("Alt+1"));
    EXPECT_EQ(VelloraTest::MenuEntry(edit, "Toggle Node as Secondary Preview")->shortcut(), QKeySequence("Alt+2"));

    EXPECT_EQ(enabled(), QStringList());
    EXPECT_TRUE(VelloraTest::MenuEntry(edit, "Select All")->isEnabled());
    Vellora::Node* node = add(ColorProfileType);
    select(node);
    // A single selected node is enough for all of them, including those whose text speaks of
    // several nodes.
    EXPECT_EQ(enabled(), dependent);
    select(nullptr);
    EXPECT_EQ(enabled(), QStringList());
    // Undo follows the history and not the selection: the added node can still be undone with
    // nothing selected.
    EXPECT_TRUE(undoAction->isEnabled());
}

TEST_F(MainWindowEditing, TheRenderNodeMayGainAPreviewEmblemButNeverLoseOne)
{
    auto* node = qobject_cast<Vellora::PreviewNode*>(add(ColorProfileType));
    // The director knows the render node by id. Both casts yield null for a node that has no
    // preview emblem, which the assertion below catches.
    auto* render = qobject_cast<Vellora::PreviewNode*>(graph()->findNodeById(director()->renderNodeId()));
    ASSERT_TRUE(node && render);
    QAction* primary = VelloraTest::MenuEntry(edit, "Toggle Node as Primary Preview");
    QAction* secondary = VelloraTest::MenuEntry(edit, "Toggle Node as Secondary Preview");
    using E = Vellora::PreviewNode::Emblem;

    struct Case {
        const char* name;
        // Pressed with the other node selected.
        QAction* press;
        E nodeEmblem;
        E renderEmblem;
        bool primaryEnabled;
        bool secondaryEnabled;
    };
    // Each row builds on the one before. Pressing an entry on the other node takes that emblem
    // from the render node, and pressing it again hands it back: primary goes over, secondary
    // follows, then primary returns.
    const Case cases[] = {
        {"both on the render node", nullptr, E::EmblemNone, E::EmblemPrimaryAndSecondary, false, false},
        {"primary moved away", primary, E::EmblemPrimary, E::EmblemSecondary, true, false},
        {"secondary moved away too", secondary, E::EmblemPrimaryAndSecondary, E::EmblemNone, true, true},
        {"primary back", primary, E::EmblemSecondary, E::EmblemPrimary, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entries act on the selected node, so it has to be selected again after the row
        // before ended on the render node.
        select(node);
        EXPECT_TRUE(primary->isEnabled() && secondary->isEnabled());
        if (c.press)
            c.press->trigger();
        EXPECT_EQ(node->emblem(), c.nodeEmblem);
        EXPECT_EQ(render->emblem(), c.renderEmblem);
        select(render);
        // On the render node an entry is enabled exactly while that emblem is lacking. With
        // EmblemSecondary it can gain the primary one, so the first is on and the second off.
        EXPECT_EQ(primary->isEnabled(), c.primaryEnabled);
        EXPECT_EQ(secondary->isEnabled(), c.secondaryEnabled);
    }

    // Given back on the render node itself, the entry turns off at once.
    ASSERT_EQ(render->emblem(), E::EmblemPrimary);
    // The render node is still selected from the last row and lacks the secondary emblem, so this
    // press adds it. With both present there is nothing more to gain.
    secondary->trigger();
    EXPECT_EQ(render->emblem(), E::EmblemPrimaryAndSecondary);
    EXPECT_FALSE(primary->isEnabled());
    EXPECT_FALSE(secondary->isEnabled());

    // Nothing selected: nothing to toggle.
    select(nullptr);
    // Called directly, because the menu entry is disabled without a selection and triggering it
    // would not reach the window's function.
    window->toggleNodeEmblemPrimary();
    EXPECT_EQ(render->emblem(), E::EmblemPrimaryAndSecondary);
}

TEST_F(MainWindowEditing, ModesHearOfSelectionsAndInputImages)
{
    Vellora::Node* node = add(ColorProfileType, QPointF(-150, 0));
    Vellora::Node* other = add("group", QPointF(150, 0));
    select(node);
    select(other);
    // Left through the user's selection: hidden for good.
    ASSERT_FALSE(mode->hideFlags.isEmpty());
    EXPECT_TRUE(mode->hideFlags.last());

    // Left while undoing: the mode is only stepped through.
    select(node);
    // Drops the flags from the selections above, so that the comparison below can demand the exact
    // list.
    mode->hideFlags.clear();
    const int before = stack()->index();
    undoAction->trigger();
    ASSERT_EQ(stack()->index(), before - 1);
    EXPECT_EQ(graph()->firstSelectedNode(), nullptr);
    // One call with false, where leaving through the user's selection gave true as the last flag.
    EXPECT_EQ(mode->hideFlags, QList<bool>{false});

    // Input images reach the mode by input field, as images; other names are skipped.
    select(node);
    mode->inputs.clear();
    const auto image = std::make_shared<const Vellora::Image>(4, 3);
    // Two names, of which the node has one, so a single record is expected. The image is shared by
    // both entries.
    window->updateModeNodeInputImages({{"image", image}, {"no such field", image}});
    ASSERT_EQ(mode->inputs.size(), 1);
    EXPECT_EQ(mode->inputs[0].first, static_cast<unsigned long>(fieldIndex(node, "image")));
    // A mode unpacks the value by type, so the variant has to hold the shared pointer itself. The
    // next check compares pointers: the mode gets the same image, not a copy.
    EXPECT_STREQ(mode->inputs[0].second.typeName(), "Vellora::ImagePtr");
    EXPECT_EQ(mode->inputs[0].second.value<Vellora::ImagePtr>(), image);
}

TEST_F(MainWindowEditing, RandomNodesComeFromTheMenusInCategoryOrder)
{
    QStringList offered;
    // The order of the categories decides which node a given number picks, so this list has to
    // match the order used by addRandomNode().
    for (const char* category : {"Input", "Geometry", "Color", "Filter", "Mask", "Composite", "Utility"}) {
        for (const PixelNodeEngine::NodeInfo& node : PixelNodeEngine::Get()->NodesByCategory(category))
            offered.append(node.id);
    }
    ASSERT_FALSE(offered.isEmpty());
    for (uint seed : {1u, 7u, 12345u}) {
        SCOPED_TRACE(seed);
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        qsrand(seed);
        // Works out the choice ahead of time: with 10 types on offer and a draw of 27, it is the
        // one at index 7. Seeding again afterwards lets addRandomNode() draw the same number,
        // provided that its first draw is the choice of type.
        const QString expected = offered.at(qrand() % offered.size());
        qsrand(seed);
        QT_WARNING_POP
        const std::vector<Vellora::Node*> before = graph()->nodes();
        const int steps = stack()->index();
        window->addRandomNode();
        ASSERT_EQ(graph()->nodes().size(), before.size() + 1);
        // Relies on the graph appending new nodes at the end.
        EXPECT_EQ(graph()->nodes().back()->name(), expected);
        EXPECT_EQ(stack()->index(), steps + 1);
    }
}

TEST_F(MainWindowEditing, HelpOpensBothAboutWindows)
{
    QMenu* help = VelloraTest::TopMenu(window.get(), "&Help");
    ASSERT_TRUE(help);
    QAction* about = VelloraTest::MenuEntry(help, "About Vellora...");
    QAction* aboutPlugins = VelloraTest::MenuEntry(help, "About Plugins...");
    ASSERT_TRUE(about && aboutPlugins);
    EXPECT_TRUE(help->actions().at(help->actions().indexOf(about) - 1)->isSeparator());
    EXPECT_EQ(help->actions().last(), aboutPlugins);

    // Modeless, each its own window, each gone once closed.
    about->trigger();
    about->trigger();
    QList<AboutDialog*> open = window->findChildren<AboutDialog*>();
    // A second request opens another window and does not bring the first to the front.
    ASSERT_EQ(open.size(), 2);
    EXPECT_TRUE(open[0]->isVisible() && !open[0]->isModal());
    // These turn null when the dialog is destroyed, so the test can ask about a dialog after it
    // has gone.
    QPointer<AboutDialog> first = open[0];
    QPointer<AboutDialog> second = open[1];
    first->reject();
    // A deferred deletion normally waits for the event loop, which does not run here, so it is
    // delivered by hand. The null receiver means objects of every kind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_TRUE(second->isVisible());
    second->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());

    // Modal, over the loaded plug-ins: the core plug-in's page lists the
    // display names of its node types, sorted.
    const Plugins::Plugin& core = plugins.plugins.front();
    QStringList expectedNodes;
    for (const Plugins::Plugin::NodeInfo& node : core.nodes)
        expectedNodes.append(node.name);
    // QString's own comparison orders by character code, so the dialog's list is expected in that
    // order and not in a locale's.
    std::sort(expectedNodes.begin(), expectedNodes.end());
    ASSERT_FALSE(expectedNodes.isEmpty());
    QStringList listed;
    QStringList coreNodes;
    // Has to be set up before the entry is triggered, since a modal dialog holds up trigger()
    // until it is closed.
    dialogs.answer([&](QDialog* dialog) {
        EXPECT_TRUE(dialog->isModal());
        for (QComboBox* box : dialog->findChildren<QComboBox*>())
            for (int i = 0; i < box->count(); ++i)
                listed.append(box->itemText(i));
        // The dialog may hold several lists. The one with node types is found by the first
        // expected name, and its full content is compared later.
        for (QListWidget* list : dialog->findChildren<QListWidget*>()) {
            QStringList texts;
            for (int i = 0; i < list->count(); ++i)
                texts.append(list->item(i)->text());
            if (texts.contains(expectedNodes.front()))
                coreNodes = texts;
        }
        // Ends the dialog so that trigger() can return. All that is needed from its widgets has
        // been copied by then.
        dialog->reject();
    });
    aboutPlugins->trigger();
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].className, "AboutPluginsDialog");
    EXPECT_TRUE(listed.contains(core.displayName)) << listed.join(", ").toStdString();
    EXPECT_EQ(coreNodes, expectedNodes);
}
