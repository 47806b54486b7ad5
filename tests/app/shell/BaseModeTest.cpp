// The base mode's Pan and Zoom tools on the central view, driven through the
// mode controller as in the main window: presses, moves and releases reach it
// from the view, its requests reach the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include "tests/app/shell/CanvasModesFixture.h"
#include "tests/support/Screenshots.h"

using VelloraTest::CanvasModesFixture;

namespace {

// Each test starts with a built controller and a shown window. Some tests send events through the
// viewport and so cover the way through the view and the controller; others call `baseMode`
// directly, where the exact event, its accepted flag or the tool name matters.
class BaseModeTools : public CanvasModesFixture {
protected:
    void SetUp() override { build(); }
    // The id is the mode's prefix plus the tool's name, so `choose("Pan")` selects "Base-Pan". The
    // mode itself knows the tool by a lower-case name such as "pan" or "pointer".
    void choose(const char* tool) { controller->selectTool(QStringLiteral("Base-") + tool); }
};

Qt::CursorShape overrideShape()
{
    // Qt returns null when no override cursor is set. The custom shape stands for that case, so a
    // comparison with the closed hand fails instead of dereferencing null.
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor ? cursor->shape() : Qt::CustomCursor;
}

} // namespace

TEST_F(BaseModeTools, PanDragsTheCanvasByExactlyTheMovement)
{
    giveCanvas();
    choose("Pan");
    EXPECT_FALSE(view->isInteractive());
    EXPECT_EQ(viewport()->cursor().shape(), Qt::OpenHandCursor);
    // The offset before the pan need not be zero, so the later checks compare differences from it.
    const QPoint start = view->canvasOffsetValue();
    const QPoint at = canvasCentre();

    // The right button is not the Pan tool's.
    press(at, Qt::RightButton);
    EXPECT_FALSE(baseMode.isPanning());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    release(at, Qt::RightButton);

    // Created after the right-button press, so it counts the requests of the left drag alone.
    QSignalSpy translations(&baseMode, &BaseMode::requestCanvasTranslate);
    press(at);
    EXPECT_TRUE(baseMode.isPanning());
    EXPECT_FALSE(baseMode.canUndoOrRedo());
    EXPECT_EQ(overrideShape(), Qt::ClosedHandCursor);
    // The positions are relative to the press, while each request carries the step since the
    // previous move: (7, 3), then (20, -11) - (7, 3) = (13, -14), then (-24, 36). Their sum is
    // (-4, 25), the last position's distance from the press, so no movement is lost or counted
    // twice.
    move(at + QPoint(7, 3));
    move(at + QPoint(20, -11));
    move(at + QPoint(-4, 25));
    EXPECT_EQ(view->canvasOffsetValue() - start, QPoint(-4, 25));
    ASSERT_EQ(translations.count(), 3);
    EXPECT_EQ(translations.at(1).at(0).toPoint(), QPoint(13, -14));
    // Any button ends the pan.
    release(at + QPoint(-4, 25), Qt::RightButton);
    EXPECT_FALSE(baseMode.isPanning());
    EXPECT_TRUE(baseMode.canUndoOrRedo());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(viewport()->cursor().shape(), Qt::OpenHandCursor);
    // A move after the release must not be taken for a drag, so the offset stays where the pan
    // left it.
    move(at + QPoint(50, 50), Qt::NoButton);
    EXPECT_EQ(view->canvasOffsetValue() - start, QPoint(-4, 25));
}

TEST_F(BaseModeTools, ZoomClicksStepAndDragsAskForTheRectangle)
{
    struct Case {
        const char* name;
        Qt::MouseButton button;
        QPoint movement;
        // 0: a step in `direction`; 1: the rectangle in `direction`.
        int request;
        // 1 is zooming in with the left button, -1 zooming out with the right one.
        int direction;
    };
    // The small movements fix the border between click and drag, with both sides added up: (1, -1)
    // and (0, 2) make 2 and remain clicks, (3, 0) and (-2, 1) make 3 and become rectangles. The
    // longer side alone could not tell (0, 2) from (-2, 1).
    const Case cases[] = {
        {"left click", Qt::LeftButton, {0, 0}, 0, 1},
        {"left, 2 px in all", Qt::LeftButton, {1, -1}, 0, 1},
        {"right click", Qt::RightButton, {0, 0}, 0, -1},
        {"right, 2 px", Qt::RightButton, {0, 2}, 0, -1},
        {"left, 3 px", Qt::LeftButton, {3, 0}, 1, 1},
        {"left, 2 + 1 px", Qt::LeftButton, {-2, 1}, 1, 1},
        {"right drag", Qt::RightButton, {-60, -40}, 1, -1},
        {"left drag", Qt::LeftButton, {80, 50}, 1, 1},
    };
    giveCanvas(QSize(800, 600));
    choose("Zoom");
    EXPECT_FALSE(view->isInteractive());
    const QCursor cursor = viewport()->cursor();
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), QPoint(6, 6));
    EXPECT_FALSE(cursor.pixmap().isNull());

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same zoom, whatever the previous one left behind. It is set
        // before the spies exist, so they record nothing of it.
        view->setZoom(50);
        const QPoint at = canvasCentre() - QPoint(20, 20);
        // This spy listens to the view and not to the mode, so a step counts only once the mode's
        // request has travelled on to the view. The view's own step for a right-button rectangle
        // lands here too.
        QSignalSpy steps(view, &PixelGraphicsView::zoomNeedsStep);
        QSignalSpy rectangles(&baseMode, &BaseMode::requestCanvasZoomRect);
        QSignalSpy zoomed(view, &PixelGraphicsView::zoomNeedsChange);
        press(at, c.button);
        EXPECT_FALSE(baseMode.canUndoOrRedo());
        // A stop halfway, so that the rectangle has to follow the last position: the left drag
        // passes (40, 25) before it ends at (80, 50).
        move(at + c.movement / 2, c.button);
        move(at + c.movement, c.button);
        release(at + c.movement, c.button);
        EXPECT_TRUE(baseMode.canUndoOrRedo());
        if (c.request == 0) {
            ASSERT_EQ(steps.count(), 1);
            EXPECT_EQ(steps.at(0).at(0).toInt(), c.direction);
            EXPECT_EQ(rectangles.count(), 0);
        } else {
            ASSERT_EQ(rectangles.count(), 1);
            // The request names the press and the release point in that order, without sorting
            // them into corners: the right drag ends 60 px left of and 40 px above its start.
            EXPECT_EQ(rectangles.at(0).at(0).toPoint(), at);
            EXPECT_EQ(rectangles.at(0).at(1).toPoint(), at + c.movement);
            EXPECT_EQ(rectangles.at(0).at(2).toInt(), c.direction);
            // The view zooms onto a rectangle and steps out for the right button.
            EXPECT_EQ(zoomed.count(), c.direction > 0 ? 1 : 0);
            EXPECT_EQ(steps.count(), c.direction > 0 ? 0 : 1);
        }
    }
}

TEST_F(BaseModeTools, ZoomWithoutACanvasOnlyRepaints)
{
    choose("Zoom");
    QSignalSpy steps(&baseMode, &BaseMode::requestCanvasZoomStep);
    QSignalSpy rectangles(&baseMode, &BaseMode::requestCanvasZoomRect);
    QSignalSpy updates(&baseMode, &BaseMode::requestCanvasUpdate);
    // Fixed viewport points serve here because `canvasCentre()` has a meaning only once there is a
    // canvas.
    press(QPoint(300, 300));
    move(QPoint(340, 330));
    // Press and move together ask for one repaint and the release for another. The click below
    // adds a single one, which leaves none for a press on its own.
    EXPECT_EQ(updates.count(), 1);
    release(QPoint(340, 330));
    EXPECT_EQ(updates.count(), 2);
    press(QPoint(300, 300), Qt::RightButton);
    release(QPoint(300, 300), Qt::RightButton);
    EXPECT_EQ(updates.count(), 3);
    EXPECT_EQ(steps.count(), 0);
    EXPECT_EQ(rectangles.count(), 0);
}

TEST_F(BaseModeTools, ASecondButtonDuringAZoomChangesNothing)
{
    giveCanvas();
    choose("Zoom");
    QSignalSpy steps(&baseMode, &BaseMode::requestCanvasZoomStep);
    QSignalSpy rectangles(&baseMode, &BaseMode::requestCanvasZoomRect);
    const QPoint at = canvasCentre();
    // The events are built by hand and given straight to the mode, which allows an exact set of
    // held buttons for each of them.
    QMouseEvent first(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    first.setAccepted(false);
    baseMode.viewMousePressEvent(&first);
    QMouseEvent second(QEvent::MouseButtonPress, at + QPoint(30, 30), Qt::RightButton,
                       Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    // A new `QMouseEvent` starts out accepted, so the flag is cleared first; otherwise the check
    // below would pass even if the mode ignored the event.
    second.setAccepted(false);
    baseMode.viewMousePressEvent(&second);
    EXPECT_TRUE(second.isAccepted());
    // The release is 1 px from the first press, hence a left click with direction 1. Had the
    // second press moved the anchor to (30, 30), the distance would be (-29, -30) and a rectangle
    // would be requested.
    QMouseEvent end(QEvent::MouseButtonRelease, at + QPoint(1, 0), Qt::LeftButton, Qt::RightButton, Qt::NoModifier);
    baseMode.viewMouseReleaseEvent(&end);
    // Still the first press's anchor: a click.
    ASSERT_EQ(steps.count(), 1);
    EXPECT_EQ(steps.at(0).at(0).toInt(), 1);
    EXPECT_EQ(rectangles.count(), 0);
}

TEST_F(BaseModeTools, PointerAndPluginToolsTakeNoMouseEvent)
{
    giveCanvas();
    // One tool of the base mode that leaves the mouse alone, one name the base mode does not own,
    // and no tool at all.
    for (const QString& tool : {QStringLiteral("pointer"), QStringLiteral("brush"), QString()}) {
        SCOPED_TRACE(tool.toStdString());
        baseMode.currentToolAboutToChange();
        baseMode.currentToolChanged(tool);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}) {
            for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
                QMouseEvent event(type, canvasCentre(), button, button, Qt::NoModifier);
                event.setAccepted(false);
                if (type == QEvent::MouseButtonPress)
                    baseMode.viewMousePressEvent(&event);
                else if (type == QEvent::MouseMove)
                    baseMode.viewMouseMoveEvent(&event);
                else
                    baseMode.viewMouseReleaseEvent(&event);
                EXPECT_FALSE(event.isAccepted());
            }
        }
        // None of the ignored presses may leave a gesture open, since that would keep undo and
        // redo blocked.
        EXPECT_TRUE(baseMode.canUndoOrRedo());
    }
}

TEST_F(BaseModeTools, ToolChangesSetTheCursorAndInteractivity)
{
    // From Pan or Zoom back to the pointer: the arrow and a working graph.
    for (const char* tool : {"Pan", "Zoom"}) {
        SCOPED_TRACE(tool);
        choose(tool);
        EXPECT_FALSE(view->isInteractive());
        choose("Pointer");
        EXPECT_TRUE(view->isInteractive());
        EXPECT_EQ(viewport()->cursor().shape(), Qt::ArrowCursor);
        EXPECT_EQ(baseMode.currentToolName(), QStringLiteral("pointer"));
    }
    // Between a plug-in's tool and the pointer the cursor stays as the plug-in set it.
    baseMode.currentToolAboutToChange();
    baseMode.currentToolChanged(QStringLiteral("brush"));
    // Set while "brush" is current. If every change to the pointer restored the arrow, and not
    // just one from Pan or Zoom, this cross would be lost below.
    view->setCursor(Qt::CrossCursor);
    baseMode.currentToolAboutToChange();
    baseMode.currentToolChanged(QStringLiteral("pointer"));
    EXPECT_EQ(viewport()->cursor().shape(), Qt::CrossCursor);
    EXPECT_TRUE(view->isInteractive());
}

TEST_F(BaseModeTools, TheZoomRectangleIsDrawnInExclusion)
{
    giveCanvas();
    choose("Zoom");
    // Dragged up and to the left: negative sides.
    const QPoint anchor(120, 90);
    QMouseEvent down(QEvent::MouseButtonPress, anchor, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    baseMode.viewMousePressEvent(&down);
    QMouseEvent drag(QEvent::MouseMove, QPoint(40, 30), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    baseMode.viewMouseMoveEvent(&drag);

    // The painter has no transform, so viewport coordinates are the picture's pixels and the
    // picture can be smaller than the real viewport.
    QImage picture(200, 150, QImage::Format_ARGB32_Premultiplied);
    picture.fill(QColor(0x40, 0x80, 0xc0));
    {
        QPainter painter(&picture);
        baseMode.viewDrawOverCanvas(&painter, QRectF(picture.rect()));
    }
    VelloraTest::saveScreenshot(picture);
    // Exclusion with white turns a channel c into 255 - c: 0x40 becomes 0xbf, 0x80 becomes 0x7f
    // and 0xc0 becomes 0x3f.
    const QColor inverted(0xbf, 0x7f, 0x3f);
    const QColor untouched(0x40, 0x80, 0xc0);
    // The four edges, between their corners.
    EXPECT_EQ(QColor(picture.pixel(80, 30)), inverted);
    EXPECT_EQ(QColor(picture.pixel(80, 90)), inverted);
    EXPECT_EQ(QColor(picture.pixel(40, 60)), inverted);
    EXPECT_EQ(QColor(picture.pixel(120, 60)), inverted);
    // The middle keeps its colour because only the outline is drawn. The next two points lie one
    // pixel outside opposite corners, which shows that the line does not spread outwards.
    EXPECT_EQ(QColor(picture.pixel(80, 60)), untouched);
    EXPECT_EQ(QColor(picture.pixel(121, 91)), untouched);
    EXPECT_EQ(QColor(picture.pixel(39, 29)), untouched);

    // Nothing once the gesture is over.
    QMouseEvent up(QEvent::MouseButtonRelease, QPoint(40, 30), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    baseMode.viewMouseReleaseEvent(&up);
    // Wipes the first outline, so an inverted edge pixel could only come from a new drawing.
    picture.fill(untouched);
    {
        QPainter painter(&picture);
        baseMode.viewDrawOverCanvas(&painter, QRectF(picture.rect()));
    }
    EXPECT_EQ(QColor(picture.pixel(80, 30)), untouched);
}

TEST_F(BaseModeTools, APanCutShortGivesTheCursorBack)
{
    giveCanvas();
    {
        // A mode of its own, since it has to be destroyed in the middle of a pan while the
        // fixture's mode lives on. It has no controller, so the tool name and the press are given
        // to it directly.
        BaseMode mode;
        mode.initialize(view, &scene, nullptr);
        mode.currentToolChanged(QStringLiteral("pan"));
        QMouseEvent down(QEvent::MouseButtonPress, canvasCentre(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        mode.viewMousePressEvent(&down);
        EXPECT_EQ(overrideShape(), Qt::ClosedHandCursor);
    }
    // Override cursors belong to the application and not to a widget, so one left behind would
    // outlive the mode and show over every window.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
