// Zooming the canvas about the pointer, in a real window with the real
// pointer (Xvfb, xdotool): the point under the pointer stays put when the
// pointer is over the view and the view has the keyboard focus; otherwise
// the middle of the view does.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "tests/app/graph/CanvasViewFixture.h"
#include "tests/support/XdoTool.h"

using VelloraTest::CanvasViewFixture;

namespace {

class CanvasPointer : public CanvasViewFixture {
protected:
    CanvasPointer()
    {
        detach();
        view->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get()));
        view->setFocus();
    }
};

TEST_F(CanvasPointer, ZoomKeepsThePointUnderThePointerOnlyWhileTheViewHasTheFocus)
{
    struct Case {
        const char* name;
        QPoint pointer; // in the viewport
        bool focused;
        QPoint fixed;   // the view point that keeps its image point
    };
    const Case cases[] = {
        {"pointer over the focused view", QPoint(100, 100), true, QPoint(100, 100)},
        {"pointer near the far corner", QPoint(700, 550), true, QPoint(700, 550)},
        {"pointer outside the view", QPoint(900, 100), true, QPoint(400, 300)},
        {"focus elsewhere", QPoint(100, 100), false, QPoint(400, 300)},
    };
    QLineEdit elsewhere;
    elsewhere.move(view->mapToGlobal(QPoint(0, 700)));
    elsewhere.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setZoom(100);
        view->renderSizeUpdated(QSize(), QSize());
        view->renderSizeUpdated(QSize(1000, 500), QSize());
        ASSERT_EQ(view->canvasOffsetValue(), QPoint(-100, 50));
        if (c.focused) {
            view->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
            view->setFocus();
        } else {
            elsewhere.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere));
            elsewhere.setFocus();
        }
        ASSERT_EQ(view->hasFocus(), c.focused);
        const QPoint global = view->viewport()->mapToGlobal(c.pointer);
        if (view->viewport()->rect().contains(c.pointer))
            ASSERT_TRUE(VelloraTest::movePointer(global, view->viewport()));
        else
            ASSERT_TRUE(VelloraTest::xdotool({"mousemove", "--sync", QString::number(global.x()),
                                              QString::number(global.y())}));
        ASSERT_EQ(QCursor::pos(), global);
        // The image point under `fixed` at 100% (offset (-100, 50)).
        const QPointF before(c.fixed.x() + 100, c.fixed.y() - 50);
        view->setZoom(200);
        const QPoint offset = view->canvasOffsetValue();
        const QPointF after((c.fixed.x() - offset.x()) / 2.0, (c.fixed.y() - offset.y()) / 2.0);
        EXPECT_EQ(after, before);
    }
}

} // namespace
