// The central view with the real pointer (Xvfb, xdotool): zooming keeps the
// point under the pointer where it is when the pointer is over the view and
// the view has the keyboard focus, otherwise the middle of the view; a file
// dragged from another window with the real mouse becomes an image node
// where it is dropped.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "tests/app/director/CanvasViewFixture.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XdoTool.h"

using VelloraTest::CanvasViewFixture;

namespace {

// Checks behaviour that depends on the real pointer position, the real keyboard focus and a real
// drag between two windows, none of which sent events can stand in for. The fixture makes the view
// the active, focused window. The zoom test then moves focus and pointer case by case and computes
// which image point stayed in place, while the drag test lets an external xdotool process work the
// mouse as this process serves both ends of the drag.
class CanvasPointer : public CanvasViewFixture {
protected:
    CanvasPointer()
    {
        detach();
        view->activateWindow();
        // The window system activates windows in its own time, and focus set on an inactive window
        // does not count yet, hence the wait before setFocus. EXPECT is used because ASSERT cannot
        // return from a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(view.get(), VelloraTest::HangTimeoutMs));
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
    // A second top-level window, placed 700 below the view's top so that it takes the focus
    // without covering the 600 high view.
    QLineEdit elsewhere;
    elsewhere.move(view->mapToGlobal(QPoint(0, 700)));
    elsewhere.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->setZoom(100);
        // An invalid size forgets the canvas, so the next one counts as a first arrival and is
        // centred: ((800 - 1000) / 2, (600 - 500) / 2) = (-100, 50). Otherwise the pan of the
        // round before would remain.
        view->renderSizeUpdated(QSize(), QSize());
        view->renderSizeUpdated(QSize(1000, 500), QSize());
        ASSERT_EQ(view->canvasOffsetValue(), QPoint(-100, 50));
        if (c.focused) {
            view->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), VelloraTest::HangTimeoutMs));
            view->setFocus();
        } else {
            elsewhere.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, VelloraTest::HangTimeoutMs));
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
        // 200% is above the fit zoom of 80%, at or below which the canvas would be centred and no
        // chosen point kept. For the pointer at (100, 100) the image point is (200, 50), so the
        // offset must become (-300, 0): (100 + 300) / 2 = 200 and (100 - 0) / 2 = 50.
        view->setZoom(200);
        const QPoint offset = view->canvasOffsetValue();
        const QPointF after((c.fixed.x() - offset.x()) / 2.0, (c.fixed.y() - offset.y()) / 2.0);
        EXPECT_EQ(after, before);
    }
}

// A window that drags its files away as a file manager does.
class FileDragSource : public QWidget {
public:
    explicit FileDragSource(QList<QUrl> urls)
        : m_urls(std::move(urls))
    {
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { m_pressedAt = event->pos(); }
    // A drag starts only with the left button held and the pointer past Qt's start distance from
    // the press, so a plain click never begins one.
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (!event->buttons().testFlag(Qt::LeftButton)
            || (event->pos() - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(m_urls);
        drag->setMimeData(data);
        // Blocks in a nested event loop until the drop or a cancel. Copy is the only action
        // offered.
        drag->exec(Qt::CopyAction);
    }

private:
    QList<QUrl> m_urls;
    QPoint m_pressedAt;
};

TEST_F(CanvasPointer, AFileDraggedWithTheRealMouseBecomesAnImageNodeWhereItIsDropped)
{
    const QString convert = Fixtures::toolPath(QStringLiteral("convert"));
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing";
    const QString path = QDir(VelloraTest::temporaryRoot()).filePath(QStringLiteral("dragged.png"));
    ASSERT_TRUE(Fixtures::run(convert, {"-size", "40x30", "xc:orange", path}));

    FileDragSource source({QUrl::fromLocalFile(path)});
    // Starts at x 820, to the right of the 800 wide view, so neither window hides the other.
    source.setGeometry(QRect(view->mapToGlobal(QPoint(820, 0)), QSize(120, 120)));
    source.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&source, VelloraTest::HangTimeoutMs));

    QSignalSpy dropped(view.get(), &PixelGraphicsView::endUndoMacro);
    const QPoint from = source.mapToGlobal(QPoint(30, 30));
    const QPoint target(333, 222);
    const QPoint to = view->viewport()->mapToGlobal(target);
    const auto number = [](int value) { return QString::number(value); };
    // One run of xdotool: the drag's own event loop takes the later moves.
    QProcess mouse;
    // Started without waiting, because this process must keep handling events for the drag to
    // proceed. The first 25 by 25 move is long enough to start it, and the stop 10 short of the
    // target gives the view a move of its own before the release.
    mouse.start(QStringLiteral("xdotool"),
                {"mousemove", "--sync", number(from.x()), number(from.y()), "mousedown", "1", "mousemove", "--sync",
                 number(from.x() + 25), number(from.y() + 25), "mousemove", "--sync", number(to.x() - 10),
                 number(to.y() - 10), "mousemove", "--sync", number(to.x()), number(to.y()), "mouseup", "1"});
    // The signal may have come already, and wait() only notices new ones, so the count is looked
    // at first.
    ASSERT_TRUE(dropped.count() > 0 || dropped.wait(VelloraTest::HangTimeoutMs));
    // The drop can be handled before xdotool exits. waitForFinished() returns false for a process
    // that has already ended, hence the look at its state.
    if (mouse.state() != QProcess::NotRunning) {
        ASSERT_TRUE(mouse.waitForFinished(VelloraTest::HangTimeoutMs));
    }
    EXPECT_EQ(mouse.exitCode(), 0);

    std::vector<Vellora::Node*> added;
    for (Vellora::Node* node : graph.nodes()) {
        if (node->id() != director->renderNodeId())
            added.push_back(node);
    }
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added.front()->name(), QStringLiteral("quorvane.core.node.imageopen"));
    // The node's position is the drop point in scene coordinates, not the screen point or the
    // viewport point.
    EXPECT_EQ(added.front()->pos(), view->mapToScene(target));
}

} // namespace
