// The preview node: its rows, the emblem rules, the loading spinner, the
// thumbnail relay between combo-box rows and the director, the context menu,
// and what its header shows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsView>
#include <QMenu>
#include <QPaintEvent>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

#include "core/image/BackgroundWorkQueue.h"
#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/OutputField.h"
#include "core/nodes/PreviewNode.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/combobox/ThumbnailComboBox.h"
#include "tests/core/nodes/TestPreviewNode.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using namespace Vellora;
using VelloraTest::TestPreviewNode;
using Emblem = PreviewNode::Emblem;

namespace {

// An opaque picture of one 16-bit grey, for tests in which only the size or the arrival of an
// image matters.
ImagePtr PlainImage(unsigned int width, unsigned int height, unsigned short grey = 40000)
{
    Image image(width, height);
    image.Fill(grey, grey, grey, 65535);
    return image.toPtr();
}

// Sends the right-button menu request a view would send for a point on the node.
bool RequestContextMenu(QGraphicsScene& scene, QGraphicsItem* item)
{
    // Returns as soon as the event has been handled, while a menu it opened is still up; callers
    // pick that menu up with OpenMenu.
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setScenePos(item->sceneBoundingRect().center());
    // The scene position and the item position have to name the same point, so the second is
    // derived from the first.
    event.setPos(item->mapFromScene(event.scenePos()));
    event.setScreenPos(QPoint(100, 100));
    event.setReason(QGraphicsSceneContextMenuEvent::Mouse);
    // Events start out accepted. Ignoring this one first means that a true result can only come
    // from a handler that took it.
    event.ignore();
    scene.sendEvent(item, &event);
    return event.isAccepted();
}

// Where two renderings of one area differ.
QRect DifferenceBounds(const QImage& a, const QImage& b)
{
    // Starts as a null rectangle, which a union leaves out, so the first differing pixel sets the
    // bounds and equal images give an empty result. Differences at (3, 4) and (10, 6) give a
    // rectangle at (3, 4), 8 wide and 3 high. The loops follow a, so b must be at least as large.
    QRect bounds;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// The mean colour of the pixels that differ, as a rough look at an icon's tint.
QColor DifferenceColour(const QImage& a, const QImage& b)
{
    // The order of the arguments matters: a is the picture without the icons, b the one with them,
    // and only colours of b are averaged.
    double r = 0, g = 0, bl = 0;
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = b.pixel(x, y);
            // Pixels whose grey changes by less than 40 are left out, because the blended edges of
            // an icon would pull the mean towards the background. A change from 50 to 80 is
            // skipped, one from 50 to 200 counts.
            if (a.pixel(x, y) == p || qAbs(qGray(a.pixel(x, y)) - qGray(p)) < 40)
                continue;
            r += qRed(p);
            g += qGreen(p);
            bl += qBlue(p);
            ++n;
        }
    }
    // With no pixel counted the result is an invalid colour, which also avoids dividing by zero.
    return n ? QColor(int(r / n), int(g / n), int(bl / n)) : QColor();
}

// What the view repaints next after `change`; whatever was pending is painted first.
QRegion NextPaint(QGraphicsView& view, const std::function<void()>& change)
{
    // Adds up the regions of the paint events that reach the viewport. It only overrides a virtual
    // function, so a local class without its own meta-object is enough, and returning false lets
    // the painting go ahead.
    struct Recorder : QObject {
        QRegion region;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent*>(event)->region();
            return false;
        }
    } recorder;
    QWidget* viewport = view.viewport();
    // Queued updates are delivered and the whole viewport is painted at once, before the recorder
    // listens. Otherwise an older update would be taken for the effect of the change.
    QCoreApplication::processEvents();
    viewport->repaint();
    viewport->installEventFilter(&recorder);
    // The waiter and the recorder are both in place before change() runs, so a paint that follows
    // immediately is not missed.
    VelloraTest::EventWaiter painted(viewport, QEvent::Paint);
    change();
    const bool arrived = painted.wait();
    viewport->removeEventFilter(&recorder);
    // An empty region means that no paint came in time, so a caller's intersects() check fails
    // instead of passing on old data.
    return arrived ? recorder.region : QRegion();
}

// The application's running timers of the spinner's interval: the spinner's
// timer, once a node is loading.
std::vector<QTimer*> RunningSpinnerTimers()
{
    // Searches the application's children and goes by the interval of 100 ms alone, so any other
    // active timer with that interval below the application would be counted too. Callers first
    // check that the list is empty or has one entry.
    std::vector<QTimer*> running;
    for (QTimer* timer : QCoreApplication::instance()->findChildren<QTimer*>())
        if (timer->isActive() && timer->interval() == 100)
            running.push_back(timer);
    return running;
}

QRect HeaderInView(const QGraphicsView& view, const PreviewNode* node)
{
    // The strip goes from node to scene to viewport coordinates. The last step yields a polygon,
    // whose bounding rectangle can be compared with paint regions in whole pixels.
    return view.mapFromScene(node->mapRectToScene(QRectF(0, 0, node->rect().width(), Node::headerHeight())))
        .boundingRect();
}

QMenu* OpenMenu()
{
    // Gives null both when no popup is open and when the open one is not a menu.
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

} // namespace

// The preview row is counted among the inputs and comes first, at index 0, with or without an
// output. The constructor's flag decides only whether the image output exists.
TEST(PreviewNode, PreviewRowFirstAndAnImageOutputOnlyWhenAsked)
{
    TestPreviewNode without(false);
    EXPECT_EQ(without.outputFieldCount(), 0u);
    ASSERT_EQ(without.inputFieldCount(), 1u);
    EXPECT_EQ(without.inputNameOfFieldByIndex(0), "preview");
    EXPECT_EQ(without.inputIndexOfFieldByName("preview"), 0);
    EXPECT_EQ(without.previewField()->parentItem(), &without);
    EXPECT_EQ(without.emblem(), PreviewNode::EmblemNone);

    TestPreviewNode with(true);
    ASSERT_EQ(with.outputFieldCount(), 1u);
    EXPECT_EQ(with.outputNameOfFieldByIndex(0), "image");
    EXPECT_EQ(with.outputDisplayNameOfFieldByIndex(0), "Image");
    Anchor* anchor = with.outputAnchorOfFieldByIndex(0);
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor->direction(), Anchor::Output);
    // The node re-emits the anchor's gestures: it was made through createAnchor.
    QSignalSpy pressed(&with, &Node::fieldAnchorPressEvent);
    // Emits the anchor's signal directly, without a mouse or a scene. The null event is enough, as
    // only the passing on is counted.
    Q_EMIT anchor->mousePressEvent(anchor, nullptr);
    EXPECT_EQ(pressed.count(), 1);
}

TEST(PreviewNode, EmblemMarksBehaveAsTwoBitsWithoutReporting)
{
    // One row of a table: put the node in the start state, apply the given marks, compare. Both
    // tables below use it.
    struct Case {
        Emblem start;
        Emblem given;
        bool replace;
        Emblem expected;
    };
    // Without replace the given mark is added to those present: secondary plus primary gives both.
    // With replace only the given mark remains. EmblemNone is the exception, as adding no bits
    // would change nothing, yet setting it clears both marks even without replace.
    const Case setCases[] = {
        {PreviewNode::EmblemNone, PreviewNode::EmblemPrimary, false, PreviewNode::EmblemPrimary},
        {PreviewNode::EmblemSecondary, PreviewNode::EmblemPrimary, false, PreviewNode::EmblemPrimaryAndSecondary},
        {PreviewNode::EmblemSecondary, PreviewNode::EmblemPrimary, true, PreviewNode::EmblemPrimary},
        {PreviewNode::EmblemPrimaryAndSecondary, PreviewNode::EmblemPrimary, false,
         PreviewNode::EmblemPrimaryAndSecondary},
        {PreviewNode::EmblemPrimary, PreviewNode::EmblemSecondary, false, PreviewNode::EmblemPrimaryAndSecondary},
        {PreviewNode::EmblemPrimaryAndSecondary, PreviewNode::EmblemNone, false, PreviewNode::EmblemNone},
        {PreviewNode::EmblemPrimary, PreviewNode::EmblemPrimaryAndSecondary, false,
         PreviewNode::EmblemPrimaryAndSecondary},
        {PreviewNode::EmblemPrimaryAndSecondary, PreviewNode::EmblemSecondary, true, PreviewNode::EmblemSecondary},
    };
    TestPreviewNode node;
    QSignalSpy changed(&node, &PreviewNode::emblemChanged);
    for (const Case& c : setCases) {
        // Setting the start state with replace wipes what the previous case left, so the cases do
        // not depend on their order.
        node.setEmblem(c.start, true);
        node.setEmblem(c.given, c.replace);
        EXPECT_EQ(node.emblem(), c.expected) << int(c.start) << " set " << int(c.given) << " replace " << c.replace;
    }

    // Clearing removes just the given bits: both minus primary leaves secondary, and clearing a
    // mark that is not set, or EmblemNone, changes nothing. The replace value only fills the
    // struct here, since clearEmblem takes no such argument.
    const Case clearCases[] = {
        {PreviewNode::EmblemPrimaryAndSecondary, PreviewNode::EmblemPrimary, false, PreviewNode::EmblemSecondary},
        {PreviewNode::EmblemPrimaryAndSecondary, PreviewNode::EmblemSecondary, false, PreviewNode::EmblemPrimary},
        {PreviewNode::EmblemPrimaryAndSecondary, PreviewNode::EmblemPrimaryAndSecondary, false,
         PreviewNode::EmblemNone},
        {PreviewNode::EmblemPrimary, PreviewNode::EmblemSecondary, false, PreviewNode::EmblemPrimary},
        {PreviewNode::EmblemSecondary, PreviewNode::EmblemNone, false, PreviewNode::EmblemSecondary},
        {PreviewNode::EmblemNone, PreviewNode::EmblemPrimary, false, PreviewNode::EmblemNone},
    };
    for (const Case& c : clearCases) {
        node.setEmblem(c.start, true);
        node.clearEmblem(c.given);
        EXPECT_EQ(node.emblem(), c.expected) << int(c.start) << " clear " << int(c.given);
    }
    // The spy has been listening through both tables, so neither setEmblem nor clearEmblem may
    // emit, not even when the marks really changed.
    EXPECT_EQ(changed.count(), 0);
}

// Unlike setEmblem and clearEmblem, a toggle emits emblemChanged. The start state has the
// secondary mark so that each step also shows the other bit being left alone.
TEST(PreviewNode, TogglesFlipOneMarkAndReportEachTime)
{
    TestPreviewNode node;
    node.setEmblem(PreviewNode::EmblemSecondary, true);
    QSignalSpy changed(&node, &PreviewNode::emblemChanged);

    node.toggleEmblemPrimary();
    EXPECT_EQ(node.emblem(), PreviewNode::EmblemPrimaryAndSecondary);
    node.toggleEmblemPrimary();
    EXPECT_EQ(node.emblem(), PreviewNode::EmblemSecondary);
    node.toggleEmblemSecondary();
    EXPECT_EQ(node.emblem(), PreviewNode::EmblemNone);

    ASSERT_EQ(changed.count(), 3);
    // Each report must carry the marks as they stand after its own toggle, in the order of the
    // calls.
    const Emblem reported[] = {PreviewNode::EmblemPrimaryAndSecondary, PreviewNode::EmblemSecondary,
                               PreviewNode::EmblemNone};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(changed.at(i).at(0).value<PreviewNode*>(), &node);
        EXPECT_EQ(changed.at(i).at(1).value<Emblem>(), reported[i]);
    }
}

TEST(PreviewNode, LoadingRunsTheTimerAndRepaintsOnlyTheHeader)
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    // In this mode the view repaints only what has changed, so the recorded region shows what the
    // node asked to have redrawn. A full update mode would make the checks on the rows
    // meaningless.
    view.setViewportUpdateMode(QGraphicsView::MinimalViewportUpdate);
    view.setSceneRect(0, 0, 300, 300);
    view.resize(320, 320);
    auto* node = new TestPreviewNode;
    scene.addItem(node);
    QSignalSpy shown(node->previewField(), &ImagePreviewField::imageChanged);
    // The image is in place before the view is shown, so the layout it causes is over when
    // repaints are measured. It also makes the preview row tall enough to tell header and rows
    // apart.
    node->setPreviewImage(PlainImage(400, 300));
    ASSERT_TRUE(shown.wait(VelloraTest::HangTimeoutMs));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));

    // Any timer found later must therefore have been started by setLoading.
    ASSERT_TRUE(RunningSpinnerTimers().empty());

    const QRect header = HeaderInView(view, node);
    const QRect rows = view.mapFromScene(node->previewField()->sceneBoundingRect()).boundingRect();
    ASSERT_GT(rows.height(), 100);
    // The view repaints a changed rectangle with a margin of two pixels for antialiasing.
    const QRect headerWithMargin = header.adjusted(-2, -2, 2, 2);
    // The view's margin of two pixels can reach from the header into the top of the first row.
    // Leaving out the first three keeps that overlap from counting as a repaint of the row.
    const QRect rowsInside = rows.adjusted(0, 3, 0, 0);

    EXPECT_TRUE(NextPaint(view, [&] { node->setLoading(true); }).intersects(header));
    ASSERT_EQ(RunningSpinnerTimers().size(), 1u);
    QTimer* timer = RunningSpinnerTimers().front();
    // Already loading: the timer is not started again (a restart gives it a new id).
    const int timerId = timer->timerId();
    node->setLoading(true);
    EXPECT_EQ(timer->timerId(), timerId);

    // A tick repaints the header strip, and nothing of the rows.
    QRegion tick = NextPaint(view, [] {});
    EXPECT_TRUE(tick.intersects(header));
    EXPECT_TRUE(headerWithMargin.contains(tick.boundingRect()));
    EXPECT_FALSE(tick.intersects(rowsInside));

    const QRegion stopped = NextPaint(view, [&] { node->setLoading(false); });
    EXPECT_TRUE(stopped.intersects(header));
    EXPECT_TRUE(headerWithMargin.contains(stopped.boundingRect()));
    EXPECT_FALSE(timer->isActive());
}

// A large project's render sets every node loading and each back as its
// result arrives: a timer per node would have Qt search all of them at each stop.
TEST(PreviewNode, LoadingNodesShareOneSpinnerTimer)
{
    // The timer belongs to all loading nodes together. It starts with the first one, runs on while
    // at least one is left, and stops with the last, whether that one finishes or is deleted.
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.setSceneRect(0, 0, 900, 300);
    view.resize(920, 320);
    std::vector<TestPreviewNode*> nodes;
    for (int i = 0; i < 3; ++i) {
        nodes.push_back(new TestPreviewNode);
        scene.addItem(nodes.back());
        // The nodes stand 300 apart so that their headers cover separate parts of the view and
        // each can be checked for its own repaint.
        nodes.back()->setPos(300 * i, 0);
    }
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));

    nodes[0]->setLoading(true);
    nodes[1]->setLoading(true);
    ASSERT_EQ(RunningSpinnerTimers().size(), 1u);
    QTimer* timer = RunningSpinnerTimers().front();
    const int timerId = timer->timerId();
    // A node joining does not restart it: a stream of them would hold every spinner still.
    nodes[2]->setLoading(true);
    EXPECT_EQ(timer->timerId(), timerId);
    EXPECT_EQ(RunningSpinnerTimers().size(), 1u);
    for (const TestPreviewNode* node : nodes)
        EXPECT_TRUE(node->findChildren<QTimer*>().empty());

    // A node that goes while loading leaves the others turning.
    const QRect second = HeaderInView(view, nodes[1]), third = HeaderInView(view, nodes[2]);
    // Deleting an item also takes it out of its scene, so the scene does not delete it a second
    // time.
    delete nodes[0];
    // The repaint caused by the deletion is used up at the start of NextPaint. What it records is
    // one tick, which has to cover both remaining headers.
    const QRegion tick = NextPaint(view, [] {});
    EXPECT_TRUE(tick.intersects(second));
    EXPECT_TRUE(tick.intersects(third));

    nodes[1]->setLoading(false);
    EXPECT_TRUE(timer->isActive());
    nodes[2]->setLoading(false);
    EXPECT_FALSE(timer->isActive());

    // Gone while the last to turn: the timer stops with it.
    nodes[1]->setLoading(true);
    EXPECT_TRUE(timer->isActive());
    delete nodes[1];
    EXPECT_FALSE(timer->isActive());
}

// The row's minimum height follows the scaled image and the node follows the row, growing when an
// image comes and returning to exactly its empty height when it goes.
TEST(PreviewNode, PreviewImageResizesTheNodeBothWays)
{
    QGraphicsScene scene;
    auto* node = new TestPreviewNode;
    scene.addItem(node);
    const qreal emptyHeight = node->rect().height();
    EXPECT_EQ(node->previewField()->minHeight(), 0);

    // The scene's first visibility report lays the node out once more.
    QCoreApplication::processEvents();
    // Both spies are created after the pending layout has run, so the count of one below belongs
    // to the image alone.
    QSignalSpy relaid(node, &Node::moved);
    QSignalSpy shown(node->previewField(), &ImagePreviewField::imageChanged);
    node->setPreviewImage(PlainImage(4000, 3000));
    ASSERT_TRUE(shown.wait(VelloraTest::HangTimeoutMs));
    ASSERT_EQ(relaid.count(), 1);
    EXPECT_EQ(relaid.last().at(1).toBool(), false);
    // The image is scaled to a width of 182 with its proportions kept: 182 * 3000 / 4000 is 136.5,
    // which rounds up to 137. The row asks for the same 137 as its minimum height.
    EXPECT_EQ(node->previewField()->image().size(), QSize(182, 137));
    EXPECT_EQ(node->previewField()->minHeight(), 137);
    EXPECT_GE(node->rect().height(), emptyHeight + 137);

    relaid.clear();
    // A null image clears the preview, and that too is reported through the event loop, so the
    // test waits for it like for any other image.
    node->setPreviewImage(nullptr);
    ASSERT_TRUE(shown.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(relaid.count(), 1);
    EXPECT_TRUE(node->previewField()->image().isNull());
    EXPECT_EQ(node->previewField()->minHeight(), 0);
    EXPECT_EQ(node->rect().height(), emptyHeight);
}

TEST(PreviewNode, ThumbnailRequestsTravelBothWays)
{
    QGraphicsScene scene;
    auto* node = new TestPreviewNode;
    // Three kinds of row: one combo box with thumbnails, one with a plain list, and one row with
    // no combo box. Only the first is connected to the node's request below.
    auto* styles = node->addInputRow(new ComboBoxInputField("style", node, "Style", {"Soft", "--", "Hard"}, 0,
                                                            ComboBoxInputField::Thumbnails));
    auto* list = node->addInputRow(
        new ComboBoxInputField("mode", node, "Mode", {"A", "B"}, 0, ComboBoxInputField::List));
    node->addInputRow(new InputField("plain", node, nullptr, "Plain"));
    // The node's overload taking the row turns the row's request into the three-argument signal,
    // which adds the node, the row's name and its choices.
    QObject::connect(styles, &ComboBoxInputField::thumbnailsRequested, node,
                     qOverload<ComboBoxInputField*>(&TestPreviewNode::thumbnailsRequested));
    scene.addItem(node);

    // The combo box asks when its popup opens; the node names the row and its choices.
    QString askedField;
    std::vector<QVariant> askedValues;
    PreviewNode* asker = nullptr;
    QObject::connect(node, qOverload<PreviewNode*, QString, std::vector<QVariant>>(&PreviewNode::thumbnailsRequested),
                     [&](PreviewNode* n, const QString& field, const std::vector<QVariant>& values) {
                         asker = n;
                         askedField = field;
                         askedValues = values;
                     });
    auto* combo = qobject_cast<ThumbnailComboBox*>(styles->comboBox());
    ASSERT_NE(combo, nullptr);
    // Opening the popup is enough to send the request, so it can be closed again before the
    // checks.
    combo->showPopup();
    combo->hidePopup();
    EXPECT_EQ(asker, node);
    EXPECT_EQ(askedField, "style");
    // The separator is sent along as an ordinary value, which keeps positions in the request equal
    // to positions in the combo box: "Hard" is index 2, not 1.
    EXPECT_EQ(askedValues, (std::vector<QVariant>{QVariant("Soft"), QVariant("--"), QVariant("Hard")}));

    // Answers reach the thumbnail combo box, and only it.
    auto* conversions = combo->findChild<BackgroundWorkQueue*>();
    ASSERT_NE(conversions, nullptr);
    QSignalSpy converted(conversions, qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished));
    // The answer is matched by row name and index. The combo box converts the picture in its work
    // queue, so its arrival there can be observed through the queue's signal.
    node->setRequestedThumbnail("style", 2, PlainImage(182, 100));
    ASSERT_TRUE(converted.wait(VelloraTest::HangTimeoutMs));
    // The third argument of the signal brings back the index the thumbnail was given for, and the
    // first holds the converted picture, here still at its full 182 by 100.
    EXPECT_EQ(converted.first().at(2).toUInt(), 2u);
    EXPECT_EQ(converted.first().at(0).value<QImage>().size(), QSize(182, 100));

    // Names of no row, or of rows without thumbnails, are ignored.
    for (const char* field : {"nothing", "preview", "plain", "mode", ""})
        node->setRequestedThumbnail(field, 0, PlainImage(8, 8));
    EXPECT_EQ(list->currentIndex(), 0);
    // An idle queue shows that none of the ignored names led to a conversion in the thumbnail
    // combo box.
    EXPECT_FALSE(conversions->isWorking());
}

TEST(PreviewNode, ContextMenuTogglesTheMarksAndGoesWhenClosed)
{
    QGraphicsScene scene;
    auto* node = new TestPreviewNode;
    scene.addItem(node);
    // With only the secondary mark set, the two entries must differ in their check marks, so
    // entries wired to the wrong mark would be noticed.
    node->setEmblem(PreviewNode::EmblemSecondary, true);
    QSignalSpy changed(node, &PreviewNode::emblemChanged);

    EXPECT_TRUE(RequestContextMenu(scene, node));
    // The guarded pointer turns null when the menu is destroyed, which is how the test follows its
    // lifetime without owning it.
    QPointer<QMenu> menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(node->menusShown, 1);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "Primary Preview");
    EXPECT_EQ(actions[1]->text(), "Secondary Preview");
    EXPECT_TRUE(actions[0]->isCheckable());
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_TRUE(actions[0]->shortcut().isEmpty());

    // Choosing an entry closes the menu and toggles its mark.
    menu->setActiveAction(actions[0]);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(node->emblem(), PreviewNode::EmblemPrimaryAndSecondary);
    // Deferred deletions are not carried out by merely going on in the test, so they are delivered
    // explicitly here before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull()) << "the menu is released once it closed";

    // Closed without a choice.
    EXPECT_TRUE(RequestContextMenu(scene, node));
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    // The menu is built anew for each request, and its check marks come from the node's present
    // state, which includes the primary mark chosen a moment ago.
    EXPECT_TRUE(menu->actions()[0]->isChecked());
    menu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull());
    // Still the one report from the first menu: closing without a choice toggles nothing.
    EXPECT_EQ(changed.count(), 1);

    // Open while the node goes.
    EXPECT_TRUE(RequestContextMenu(scene, node));
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    delete node;
    // No events are delivered in between, so the node's destructor itself has to destroy the open
    // menu.
    EXPECT_TRUE(menu.isNull());
}

TEST(PreviewNode, MenuEmptiedByASubclassIsNotShown)
{
    QGraphicsScene scene;
    auto* node = new TestPreviewNode;
    node->removeMenuActions = true;
    scene.addItem(node);
    // The list of top-level widgets includes hidden ones, so a menu that was created but never
    // shown would raise the number if it were kept.
    const int windowsBefore = QApplication::topLevelWidgets().size();
    // The request counts as handled even though no menu appears, and the subclass still gets its
    // turn to change the actions.
    EXPECT_TRUE(RequestContextMenu(scene, node));
    EXPECT_EQ(node->menusShown, 1);
    EXPECT_EQ(OpenMenu(), nullptr);
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore) << "the unused menu was released";
}

TEST(PreviewNode, EmblemsAndSpinnerStandAtTheHeaderEnd)
{
    VelloraTest::UseDarkTheme();
    QGraphicsScene scene;
    auto* node = new TestPreviewNode;
    scene.addItem(node);
    const int width = int(node->rect().width());
    const int hh = int(Node::headerHeight());
    // Half the header height less 8 centres a 16-pixel icon vertically.
    const int y0 = int(Node::headerHeight() / 2) - 8;
    const QRectF header(0, 0, width, hh);
    const auto render = [&] { return VelloraTest::renderScene(scene, header, StylePalette::CanvasBackground); };
    // Rendered before any mark or spinner is set, this is the picture that later ones are compared
    // with; whatever differs was drawn by the icons.
    const QImage plain = render();

    struct Case {
        const char* name;
        Emblem emblem;
        bool loading;
        QRect area; // where the icons may draw, antialiasing included
    };
    // The spinner turns about the centre of its 16 x 16 box.
    const auto spinner = [&](int x) { return QRect(x - 4, hh / 2 - 12, 24, 24); };
    // Icons are 16 wide, the last ends 6 before the edge, the two marks touch, and the spinner
    // keeps 6 from them. In a node 200 wide a single mark starts at 178, a pair at 162, and a
    // spinner beside the pair at 140, ending at 156.
    const Case cases[] = {
        {"primary", PreviewNode::EmblemPrimary, false, QRect(width - 22, y0, 16, 16)},
        {"secondary", PreviewNode::EmblemSecondary, false, QRect(width - 22, y0, 16, 16)},
        {"both", PreviewNode::EmblemPrimaryAndSecondary, false, QRect(width - 38, y0, 32, 16)},
        {"loading", PreviewNode::EmblemNone, true, spinner(width - 22)},
        {"loading, primary", PreviewNode::EmblemPrimary, true, spinner(width - 44) | QRect(width - 22, y0, 16, 16)},
        {"loading, both", PreviewNode::EmblemPrimaryAndSecondary, true,
         spinner(width - 60) | QRect(width - 38, y0, 32, 16)},
    };
    for (const Case& c : cases) {
        node->setEmblem(c.emblem, true);
        node->setLoading(c.loading);
        const QRect drawn = DifferenceBounds(plain, render());
        EXPECT_TRUE(c.area.contains(drawn)) << c.name << ": drawn at " << drawn.x() << "," << drawn.y() << " "
                                            << drawn.width() << "x" << drawn.height();
        // Staying inside the area is not enough, as drawing nothing would pass. A pair has to span
        // at least 28 of its 32 pixels, which one mark alone cannot do.
        EXPECT_GE(drawn.width(), c.emblem == PreviewNode::EmblemPrimaryAndSecondary ? 28 : 12) << c.name;
        EXPECT_GE(drawn.height(), 12) << c.name;
        if (c.loading && c.emblem != PreviewNode::EmblemNone) {
            // The area begins 4 pixels left of the spinner's box. If only the emblems were drawn,
            // the difference would start well beyond the 8 pixels allowed here.
            EXPECT_LT(drawn.left(), c.area.left() + 8) << c.name << ": the spinner stands left of the emblems";
        }
    }

    // Tinted for the header they stand on: light on the dark header, dark on the highlight.
    node->setLoading(false);
    node->setEmblem(PreviewNode::EmblemPrimaryAndSecondary, true);
    const QColor onDark = DifferenceColour(plain, render());
    EXPECT_GT(onDark.lightness(), 150);
    // The marks are taken off before the highlighted header is rendered, so the new comparison
    // picture holds the highlight but no icons.
    node->setEmblem(PreviewNode::EmblemNone, true);
    node->setFirstSelected(true);
    const QImage highlighted = render();
    node->setEmblem(PreviewNode::EmblemPrimaryAndSecondary, true);
    const QColor onHighlight = DifferenceColour(highlighted, render());
    EXPECT_LT(onHighlight.lightness(), 100);
    // Without drawing the selection the header is plain again, and so are the icons.
    node->setDrawSelection(false);
    EXPECT_GT(DifferenceColour(plain, render()).lightness(), 150);
    // A long title widens the node so that it ends before the icons begin.
    node->setDrawSelection(true);
    node->setFirstSelected(false);
    node->setEmblem(PreviewNode::EmblemNone, true);
    node->setHeader("Colour temperature and tint, long");
    node->layout();
    // Read after layout(), as the node has just become wider; the old header rectangle would cut
    // off the end where the icons now stand.
    const QRectF wideHeader(0, 0, node->rect().width(), hh);
    EXPECT_GT(wideHeader.width(), width);
    const QImage titleOnly = VelloraTest::renderScene(scene, wideHeader, StylePalette::CanvasBackground);
    // The title's extent is the difference between the header with and without its text. The
    // compiler may evaluate the two arguments in either order, so the lambda puts the title back
    // before it returns and both orders give the same pictures.
    const QRect title = DifferenceBounds(
        VelloraTest::renderScene(scene, wideHeader, StylePalette::CanvasBackground), [&] {
            node->setHeader(QString());
            QImage empty = VelloraTest::renderScene(scene, wideHeader, StylePalette::CanvasBackground);
            node->setHeader("Colour temperature and tint, long");
            return empty;
        }());
    node->setEmblem(PreviewNode::EmblemPrimaryAndSecondary, true);
    node->setLoading(true);
    const QRect icons = DifferenceBounds(titleOnly, VelloraTest::renderScene(scene, wideHeader,
                                                                             StylePalette::CanvasBackground));
    ASSERT_FALSE(title.isEmpty());
    ASSERT_FALSE(icons.isEmpty());
    // Compared against the full set of icons, both marks and the spinner, which reaches furthest
    // to the left.
    EXPECT_LT(title.right(), icons.left());
}

TEST(PreviewNode, APhotoWithBothEmblemsAndTheSpinnerAsAPersonSeesIt)
{
    VelloraTest::UseDarkTheme();
    const Image photo = VelloraTest::PhotoImage();
    if (photo.width == 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed (tools/install-deps.sh installs it)";
    QSettings().setValue("settings/performance/interpolation/thumbnail", "Bicubic");

    QGraphicsScene scene;
    scene.setBackgroundBrush(StylePalette::CanvasBackground);
    // The two nodes get the same photo, marks and spinner and differ only in title and selection,
    // so the plain and the highlighted header can be compared side by side.
    TestPreviewNode* nodes[2] = {new TestPreviewNode, new TestPreviewNode};
    for (int i = 0; i < 2; ++i) {
        TestPreviewNode* node = nodes[i];
        node->setHeader(i == 0 ? "Rose" : "Rose (first selected)");
        // The nodes start at x 20 and x 260.
        node->setPos(20 + 240 * i, 20);
        scene.addItem(node);
        // Each node has its own spy and is waited for in turn, so both photos are in place before
        // the view is created.
        QSignalSpy shown(node->previewField(), &ImagePreviewField::imageChanged);
        node->setPreviewImage(photo.toPtr());
        ASSERT_TRUE(shown.wait(VelloraTest::HangTimeoutMs));
        node->setEmblem(PreviewNode::EmblemPrimaryAndSecondary, true);
        node->setLoading(true);
    }
    nodes[1]->setFirstSelected(true);
    nodes[1]->setSelected(true);
    // The photo fills the same width of 182 as other previews, and its proportions give the height
    // of 120.
    EXPECT_EQ(nodes[0]->previewField()->image().size(), QSize(182, 120));

    QGraphicsView view(&scene);
    view.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    view.setSceneRect(0, 0, 500, 220);
    view.resize(504, 224);
    view.show();
    VelloraTest::saveScreenshot(view);
    // The same area is rendered once more straight from the scene at twice the scale, where the
    // edges of the icons are easier to judge.
    VelloraTest::saveScreenshot(VelloraTest::renderScene(scene, QRectF(0, 0, 500, 220),
                                                         StylePalette::CanvasBackground, 2),
                                "2x");
}
