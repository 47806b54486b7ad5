// Combo boxes with their own popups, under a real window system.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/widgets/combobox/ComboBoxPopup.h"
#include "core/widgets/combobox/ListComboBox.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"
#include "tests/support/XdoTool.h"

using Vellora::ComboBoxPopup;
using Vellora::ListComboBox;

namespace {

// Records the key presses that reach a widget.
class KeyRecorder : public QObject {
public:
    // Watches from outside the widget. Qt passes a key press that a child ignores on to its
    // parent, so a recorder on the parent collects the keys the child did not use.
    explicit KeyRecorder(QWidget* widget) { widget->installEventFilter(this); }
    QList<int> keys;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            keys.append(static_cast<QKeyEvent*>(event)->key());
        // False lets the event continue to the widget, so recording does not alter what the test
        // observes.
        return false;
    }
};

// A list combo box in an active window.
struct Host {
    // Shows the combo box at a fixed place in a 360 x 420 window, which leaves room around it for
    // presses outside the popup. The window owns the combo box, and a test may delete it earlier.
    explicit Host(const QStringList& items)
    {
        window.setGeometry(100, 100, 360, 420);
        combo = new ListComboBox(&window);
        combo->addItems(items);
        combo->setGeometry(20, 20, 160, 24);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Looked up on each call, because every opening makes a new popup. Null when the combo box has
    // none, so tests check it before use.
    ComboBoxPopup* popup() const { return combo->findChild<ComboBoxPopup*>(); }
    QListWidget* list() const { return qobject_cast<QListWidget*>(combo->view()); }

    void open() { VelloraTest::mouseClick(combo, QPoint(combo->width() / 2, combo->height() / 2)); }

    // The popup ignores clicks for one double-click interval after showing.
    void waitUntilLive() const
    {
        // The popup keeps the dead time in a child timer. If it has already run out, waiting for
        // its signal would only time out, so isActive() is asked first. Tests that call this set a
        // short double-click interval beforehand, or the wait would take that long.
        auto* timer = popup()->findChild<QTimer*>();
        ASSERT_NE(timer, nullptr);
        if (timer->isActive()) {
            QSignalSpy expired(timer, &QTimer::timeout);
            ASSERT_TRUE(expired.wait());
        }
    }

    // Item rectangles are in the coordinates of the list's viewport, so the click goes to the
    // viewport and not to the list itself. The row has to be scrolled into view.
    void clickRow(int row) const
    {
        QListWidget* view = list();
        VelloraTest::mouseClick(view->viewport(), view->visualItemRect(view->item(row)).center());
    }

    QWidget window;
    ListComboBox* combo = nullptr;
};

// Closed popups are deleted through a posted event, which no event loop handles inside a test
// body. Call this before expecting a popup to be gone.
void DeletePending() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Where a point of a widget is on the screen, also for a widget whose window
// is shown through a proxy item of `view`'s scene.
QPoint globalPosition(QWidget* widget, QPoint position, QGraphicsView* view)
{
    // Without a proxy, or without a view to look through, the widget's own mapping to the screen
    // is enough.
    QGraphicsProxyWidget* proxy = widget->window()->graphicsProxyWidget();
    if (!proxy || !view)
        return widget->mapToGlobal(position);
    const QPointF inWindow = widget->mapTo(widget->window(), position);
    // Goes from the window through the proxy into the scene, then through the view's transform to
    // the screen. At a zoom of 1.5 a point 20 pixels into the popup is 30 screen pixels from its
    // corner, which the widget's own mapping would not account for.
    return view->viewport()->mapToGlobal(view->mapFromScene(proxy->mapToScene(inWindow)));
}

// The real pointer over each row of an open popup's list in turn; after each
// move, the highlighted (current and selected) row, -1 for none. The moves
// reach `target`, the window showing the popup.
std::vector<int> highlightsWhilePointing(QListView* list, const std::vector<int>& rows, QObject* target,
                                         QGraphicsView* view = nullptr)
{
    std::vector<int> highlighted;
    for (int row : rows) {
        // Computed anew for each row, so the target stays right if the list has scrolled since the
        // last move.
        const QPoint centre = list->visualRect(list->model()->index(row, 0)).center();
        EXPECT_TRUE(VelloraTest::movePointer(globalPosition(list->viewport(), centre, view), target)) << row;
        const QModelIndexList selected = list->selectionModel()->selectedIndexes();
        const int current = list->currentIndex().row();
        // Current row and selection are separate states in Qt's item views. A row counts as
        // highlighted only if it is both; a mismatch, several selected rows or none at all give
        // -1.
        highlighted.push_back(selected.size() == 1 && selected[0].row() == current ? current : -1);
    }
    return highlighted;
}

// Maps both corners and not just the origin with the size, so the rectangle grows and shrinks with
// the view's zoom.
QRect globalRect(QWidget* widget, QGraphicsView* view = nullptr)
{
    return QRect(globalPosition(widget, QPoint(0, 0), view), globalPosition(widget, QPoint(widget->width(), widget->height()), view));
}

} // namespace

// Follows the list view as it moves: into a new popup at each opening, and back to the combo box,
// hidden, at each closing.
TEST(ListComboBox, EachOpeningBuildsAPopupThatClosingDeletes)
{
    // This setting belongs to the application and outlasts the test, so tests that depend on it
    // set their own value. 50 ms keeps the wait for the popup to accept clicks short.
    QApplication::setDoubleClickInterval(50);
    Host host({"Nearest Neighbor", "Bilinear", "Bicubic"});
    host.combo->setCurrentIndex(1);
    QSignalSpy changed(host.combo, QOverload<int>::of(&QComboBox::currentIndexChanged));

    host.open();
    QPointer<ComboBoxPopup> first = host.popup();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible()) << "the opening click's release does not close it";
    EXPECT_EQ(host.list()->parentWidget(), first.data());
    EXPECT_TRUE(host.list()->hasFocus());
    EXPECT_EQ(host.list()->currentIndex().row(), 1);
    // Opens below the control, at its left edge.
    EXPECT_EQ(first->geometry().topLeft(), host.combo->mapToGlobal(QPoint(0, host.combo->height())));

    // Without this wait the click below would fall into the time in which the popup ignores
    // clicks, and nothing would be chosen.
    host.waitUntilLive();
    host.clickRow(2);
    EXPECT_EQ(host.combo->currentIndex(), 2);
    EXPECT_EQ(changed.count(), 1);
    // The closed popup may be merely hidden or already deleted; either is fine until the pending
    // deletions have run.
    EXPECT_TRUE(!first || !first->isVisible());
    EXPECT_TRUE(host.combo->hasFocus());
    DeletePending();
    EXPECT_FALSE(first) << "deleted after closing";
    // Had the view stayed a child of the popup, it would have been deleted with it, and the next
    // opening would have no list to show.
    EXPECT_EQ(host.list()->parentWidget(), host.combo) << "the view is handed back";
    EXPECT_TRUE(host.list()->isHidden());

    host.open();
    EXPECT_NE(host.popup(), nullptr);
    EXPECT_EQ(host.list()->parentWidget(), host.popup());
    // Closes without a choice this time, so the clean-up is checked apart from the path of a click
    // on an item.
    host.combo->hidePopup();
    DeletePending();
    EXPECT_EQ(host.popup(), nullptr);
}

// Guards against a user's opening click, or a double click, running on into the list and choosing
// whatever happens to be under the pointer.
TEST(ListComboBox, ClicksRightAfterOpeningChooseNothing)
{
    QApplication::setDoubleClickInterval(60000); // the whole test runs inside it
    Host host({"one", "two", "three", "four"});
    QSignalSpy changed(host.combo, QOverload<int>::of(&QComboBox::currentIndexChanged));

    // Press to open, release over an item, then a quick click on it.
    VelloraTest::mousePress(host.combo, QPoint(10, 10));
    ASSERT_NE(host.popup(), nullptr);
    QListWidget* view = host.list();
    const QPoint item = view->visualItemRect(view->item(3)).center();
    // Sent to the list, since a press on the control that is dragged onto an item ends there. This
    // release, the click and the double click must all be ignored.
    VelloraTest::mouseRelease(view->viewport(), item);
    VelloraTest::mouseClick(view->viewport(), item);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, item);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(host.combo->currentIndex(), 0);
    EXPECT_TRUE(host.popup()->isVisible());
}

// The separator takes a row of its own: 0 is "first", 1 "disabled", 2 the separator and 3 "last".
TEST(ListComboBox, SeparatorsAndDisabledItemsCannotBeChosen)
{
    QApplication::setDoubleClickInterval(50);
    Host host({"first", "disabled"});
    host.combo->addSeparator();
    host.combo->addItem("last");
    host.combo->setItemEnabled(1, false);
    QSignalSpy changed(host.combo, QOverload<int>::of(&QComboBox::currentIndexChanged));

    host.open();
    host.waitUntilLive();
    for (int row : {1, 2}) {
        host.clickRow(row);
        // A click on a row that cannot be chosen must also leave the popup open, not just the
        // current index unchanged.
        EXPECT_TRUE(host.popup() && host.popup()->isVisible()) << row;
        EXPECT_EQ(host.combo->currentIndex(), 0) << row;
    }
    EXPECT_EQ(changed.count(), 0);
    // Shows that the popup was accepting clicks all along, so the two rows above were refused for
    // what they are and not because of the dead time.
    host.clickRow(3);
    EXPECT_EQ(host.combo->currentIndex(), 3);
}

// Rows 0, 1 and 3 can be chosen; 2 is the separator and 4 is disabled. Pointing at 1, 2, 3 and 4
// therefore highlights 1, 1, 3 and 3.
TEST(ListComboBox, TheHighlightFollowsThePointerOverChoosableItems)
{
    VelloraTest::UseDarkTheme();
    Host host({"Nearest", "Bilinear"});
    host.combo->addSeparator();
    host.combo->addItems({"Bicubic", "Lanczos"});
    host.combo->setItemEnabled(4, false);
    host.open();
    ASSERT_TRUE(host.popup() && host.popup()->isVisible());
    // The real pointer is moved here, and the window system delivers its moves only to a window
    // that is on the screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host.popup()));

    // The separator and the disabled item leave the highlight where it was.
    EXPECT_EQ(highlightsWhilePointing(host.list(), {1, 2, 3, 4}, host.popup()->windowHandle()),
              (std::vector<int>{1, 1, 3, 3}));
    // As the screen shows it once the popup has painted what is pending.
    host.popup()->repaint();
    VelloraTest::saveScreenScreenshot(globalRect(host.popup()).adjusted(-2, -30, 2, 2));
    // Goes back up to the first row, so the highlight is seen to follow in both directions and not
    // just downwards.
    EXPECT_EQ(highlightsWhilePointing(host.list(), {0}, host.popup()->windowHandle()), std::vector<int>{0});
    EXPECT_EQ(host.combo->currentIndex(), 0) << "pointing chooses nothing";
}

// The same pointing as in a plain window, but the popup is an item of a zoomed scene. The pointer
// reaches it through the view, so the screen positions must include the zoom of 1.5.
TEST(ListComboBox, InANodeThePopupsHighlightFollowsThePointer)
{
    VelloraTest::UseDarkTheme();
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.setGeometry(100, 100, 420, 300);
    view.setFrameShape(QFrame::NoFrame);
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scene.setSceneRect(0, 0, 420, 300);
    // At the graph's zoom of a closer look.
    view.scale(1.5, 1.5);
    // Index 1, "Relative", is chosen from the start. The later checks use it to tell a moved
    // highlight from a changed choice.
    auto* row = new Vellora::ComboBoxInputField("intent", nullptr, "Intent",
                                                {"Perceptual", "Relative", "Saturation", "Absolute"}, 1,
                                                Vellora::ComboBoxInputField::List);
    scene.addItem(row);
    row->setPos(10, 10);
    row->setSize(220, row->minHeight(), 60);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));

    Vellora::ComboBoxBase* combo = row->comboBox();
    combo->showPopup();
    auto* popup = combo->findChild<ComboBoxPopup*>();
    ASSERT_TRUE(popup && popup->graphicsProxyWidget());
    auto* list = qobject_cast<QListView*>(popup->view());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->currentIndex().row(), 1);
    // The moves are awaited at the view's window, because a popup embedded in the scene gets no
    // moves from the window system itself.
    EXPECT_EQ(highlightsWhilePointing(list, {2, 3}, view.windowHandle(), &view), (std::vector<int>{2, 3}));
    // repaint() paints at once, while update() would wait for the event loop and the screenshot
    // could miss the new highlight.
    view.viewport()->repaint();
    VelloraTest::saveScreenScreenshot(globalRect(&view));
    EXPECT_EQ(highlightsWhilePointing(list, {0}, view.windowHandle(), &view), std::vector<int>{0});
    EXPECT_EQ(row->currentText(), "Relative") << "pointing chooses nothing";
    combo->hidePopup();
    DeletePending();
}

// (340, 400) is inside the window but far from the combo box, which ends at (180, 44). The press
// alone must close the popup, before any release, and must not change the choice.
TEST(ListComboBox, APressOutsideThePopupClosesIt)
{
    QApplication::setDoubleClickInterval(50);
    Host host({"a", "b", "c"});
    host.open();
    host.waitUntilLive();
    QPointer<ComboBoxPopup> popup = host.popup();
    VelloraTest::mousePress(&host.window, QPoint(340, 400));
    EXPECT_FALSE(popup && popup->isVisible());
    // Completes the click, so that no half-finished mouse press is left for what follows.
    VelloraTest::mouseRelease(&host.window, QPoint(340, 400));
    EXPECT_EQ(host.combo->currentIndex(), 0);
}

TEST(ListComboBox, ItemsAndSeparators)
{
    ListComboBox combo;
    combo.addItems({"a", "b"});
    auto* list = qobject_cast<QListWidget*>(combo.view());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(combo.model(), list->model());

    // Adds a flag that enabling and disabling has no business with, to show that just the two
    // flags for choosing are changed.
    list->item(0)->setFlags(list->item(0)->flags() | Qt::ItemIsEditable);
    combo.setItemEnabled(0, false);
    // The mask leaves the selectable and enabled flags; both must be off, since either one alone
    // would leave the item half usable.
    EXPECT_EQ(list->item(0)->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEnabled), Qt::ItemFlags());
    EXPECT_TRUE(list->item(0)->flags() & Qt::ItemIsEditable) << "other flags stay";
    combo.setItemEnabled(0, true);
    EXPECT_EQ(list->item(0)->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEnabled), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    combo.setItemEnabled(7, false); // no such item: nothing happens

    combo.addSeparator();
    ASSERT_EQ(combo.count(), 3);
    QListWidgetItem* separator = list->item(2);
    // Without flags the item can be neither selected nor enabled, which keeps clicks and the
    // highlight off it.
    EXPECT_EQ(separator->flags(), Qt::NoItemFlags);
    EXPECT_TRUE(separator->text().isEmpty());
    EXPECT_EQ(separator->sizeHint().height(), 10);
    // The separator's look comes from a widget laid over its item, which itself has no text and
    // only reserves the height of 10.
    QWidget* widget = list->itemWidget(separator);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->objectName(), QStringLiteral("node_combobox_dropdown_separator"));
}

// Tries one count above the limit of 10, one exactly at it and one below. Exactly 10 is the case
// that shows an error of one: everything fits, so no scroll bar may appear.
TEST(ListComboBox, PopupShowsAtMostTheVisibleItems)
{
    struct Case {
        int items;
        bool scrolls;
    };
    for (const Case& c : {Case{15, true}, Case{10, false}, Case{4, false}}) {
        QStringList items;
        for (int i = 0; i < c.items; ++i)
            items << QStringLiteral("A rather long entry number %1").arg(i);
        Host host(items);
        ASSERT_EQ(host.combo->maxVisibleItems(), 10);
        QListWidget* list = host.list();
        // Taken from the size hint, because the bar has not been laid out before the popup opens.
        const int scrollBar = list->verticalScrollBar()->sizeHint().width();
        const int contentWidth = list->sizeHintForColumn(0);
        // A precondition of the width check below: if the control were wider than its entries, the
        // popup's width would say nothing about its fit to the content.
        ASSERT_GT(contentWidth, host.combo->width()) << "the entries are wider than the control";

        host.open();
        ComboBoxPopup* popup = host.popup();
        ASSERT_NE(popup, nullptr);
        const int rows = std::min(c.items, 10);
        int rowsHeight = 0;
        // Adds up the real row heights and does not multiply the first, so rows of different
        // heights would still be counted correctly.
        for (int row = 0; row < rows; ++row)
            rowsHeight += list->sizeHintForRow(row);
        EXPECT_EQ(popup->width(), contentWidth + (c.scrolls ? scrollBar : 0)) << c.items;
        EXPECT_EQ(popup->height(), rowsHeight + list->contentsMargins().top() + list->contentsMargins().bottom())
            << c.items;
        EXPECT_EQ(list->viewport()->height(), rowsHeight) << c.items;
        EXPECT_EQ(list->verticalScrollBar()->isVisible(), c.scrolls) << c.items;
        // The last pixel line of the viewport must belong to the last row that fits, row 9 of 15
        // or row 3 of 4, so no row is cut off and no gap is left.
        EXPECT_EQ(list->indexAt(QPoint(1, list->viewport()->height() - 1)).row(), rows - 1) << c.items;
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << c.items;
    }
}

// The recorder sits on the parent, so a key appears in its list only if the combo box passed it
// on. Down is used in between as the counterexample: it changes the index and is missing from the
// final list.
TEST(ListComboBox, DeleteAndTabAreLeftToTheParent)
{
    QWidget parent;
    KeyRecorder recorder(&parent);
    parent.setGeometry(100, 100, 200, 80);
    auto* combo = new ListComboBox(&parent);
    combo->addItems({"a", "b", "c"});
    parent.show();
    parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));
    combo->setFocus();

    QTest::keyClick(combo, Qt::Key_Delete);
    EXPECT_EQ(recorder.keys, QList<int>{Qt::Key_Delete});
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 1) << "other keys are the combo box's";
    QTest::keyClick(combo, Qt::Key_Tab);
    EXPECT_EQ(recorder.keys, (QList<int>{Qt::Key_Delete, Qt::Key_Tab}));
}

// The popup is placed in scene coordinates, so it shrinks with the control. Being 20 high at y 60,
// the control puts the popup at y 80, and at half size those 20 units are 10 pixels in the view.
TEST(ListComboBox, InAZoomedSceneThePopupIsASceneItemBelowTheControl)
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.setGeometry(100, 100, 600, 400);
    view.setFrameShape(QFrame::NoFrame);
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scene.setSceneRect(0, 0, 600, 400);
    view.scale(0.5, 0.5);
    // Without a parent, so that addWidget() can embed it; the proxy then owns the combo box.
    auto* combo = new ListComboBox;
    combo->addItems({"a", "b", "c"});
    combo->setFixedSize(160, 20);
    QGraphicsProxyWidget* control = scene.addWidget(combo);
    control->setPos(100, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    combo->showPopup();
    ComboBoxPopup* popup = combo->findChild<ComboBoxPopup*>();
    ASSERT_NE(popup, nullptr);
    QGraphicsProxyWidget* item = popup->graphicsProxyWidget();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->scene(), &scene);
    // The popup is an item of the scene itself and not a child of the control's proxy, so its
    // position is in scene coordinates and can be compared directly below.
    EXPECT_EQ(item->parentItem(), nullptr);
    EXPECT_EQ(item->zValue(), 999.0);
    EXPECT_TRUE(item->isVisible());
    // 10 view pixels below the control's top at half size: its zoomed height.
    EXPECT_EQ(item->pos(), QPointF(100, 60 + 20));
    EXPECT_EQ(view.mapFromScene(item->pos()) - view.mapFromScene(control->pos()), QPoint(0, 10));

    combo->hidePopup();
    DeletePending();
    EXPECT_EQ(combo->findChild<ComboBoxPopup*>(), nullptr);
    EXPECT_EQ(scene.items().size(), 1) << "the popup's proxy went with it";
}

TEST(ListComboBox, RepeatedOpeningAndDestructionLeaveNothingBehind)
{
    // Run under the sanitizer build, this checks that nothing leaks or is
    // used after deletion.
    {
        Host host({"a", "b", "c"});
        // Many rounds, so that a popup left over from each opening would add up. The pending
        // deletions run in every round and not just at the end.
        for (int i = 0; i < 200; ++i) {
            host.combo->showPopup();
            ASSERT_TRUE(host.popup() && host.popup()->isVisible());
            host.combo->hidePopup();
            DeletePending();
        }
        EXPECT_EQ(host.popup(), nullptr);
        EXPECT_EQ(host.list()->parentWidget(), host.combo);
    }
    {
        // Destroyed with its popup open.
        Host host({"a", "b"});
        host.combo->showPopup();
        QPointer<ComboBoxPopup> popup = host.popup();
        ASSERT_TRUE(popup && popup->isVisible());
        // The popup holds the list view at this moment, so deleting the combo box has to take down
        // both, each exactly once.
        delete host.combo;
        DeletePending();
        EXPECT_FALSE(popup);
    }
    {
        // Its window goes with the popup open.
        auto host = std::make_unique<Host>(QStringList{"a", "b"});
        host->combo->showPopup();
        ASSERT_TRUE(host->popup() && host->popup()->isVisible());
        // Destroys the window and through it the combo box with its open popup, with nobody
        // calling hidePopup() first.
        host.reset();
        DeletePending();
    }
    {
        // Its window is hidden with the popup open: the popup disappears with
        // it and the next opening works as before.
        Host host({"a", "b"});
        host.combo->showPopup();
        QPointer<ComboBoxPopup> popup = host.popup();
        // The window is only hidden here, so the combo box lives on and must be able to open a
        // popup again afterwards.
        host.window.hide();
        EXPECT_TRUE(!popup || !popup->isVisible());
        host.window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host.window));
        host.combo->showPopup();
        ASSERT_TRUE(host.popup() && host.popup()->isVisible());
        // Also shows that the view has found its way into the current popup after the interrupted
        // opening.
        EXPECT_EQ(host.list()->parentWidget(), host.popup());
        host.combo->hidePopup();
        DeletePending();
        EXPECT_EQ(host.list()->parentWidget(), host.combo);
    }
    {
        // In a scene that goes first, taking the popup's proxy with it.
        auto scene = std::make_unique<QGraphicsScene>();
        QGraphicsView view(scene.get());
        view.setGeometry(100, 100, 300, 200);
        auto* combo = new ListComboBox;
        combo->addItems({"a", "b"});
        scene->addWidget(combo);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        combo->showPopup();
        ASSERT_NE(combo->findChild<ComboBoxPopup*>(), nullptr);
        // Deletes the scene's items, and with them the embedded combo box, so the pointer to it
        // must not be used after this line. The view outlives the scene, which detaches itself
        // from its views when it is destroyed.
        scene.reset();
        DeletePending();
    }
}
