/*
 * Turns positions in a widget into mouse events on its top-level window, from where Qt finds the
 * receiver itself. Click and drag are built from the single press, move and release, which share
 * one helper.
 */
#include "tests/support/MouseEvents.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

namespace VelloraTest {

namespace {

void send(QTest::MouseAction action, QWidget* widget, QPoint position, Qt::MouseButton button,
          Qt::KeyboardModifiers modifiers)
{
    QWindow* window = widget->window()->windowHandle();
    // A widget has no window handle until its native window is created, as showing it does.
    Q_ASSERT(window);
    // With the widget at (20, 30) in its window, position (5, 5) becomes (25, 35).
    QTest::mouseEvent(action, window, button, modifiers, window->mapFromGlobal(widget->mapToGlobal(position)));
}

} // namespace

void mousePress(QWidget* widget, QPoint position, Qt::KeyboardModifiers modifiers)
{
    send(QTest::MousePress, widget, position, Qt::LeftButton, modifiers);
}

void mouseMove(QWidget* widget, QPoint position, Qt::KeyboardModifiers modifiers)
{
    send(QTest::MouseMove, widget, position, Qt::NoButton, modifiers);
}

void mouseRelease(QWidget* widget, QPoint position, Qt::KeyboardModifiers modifiers)
{
    send(QTest::MouseRelease, widget, position, Qt::LeftButton, modifiers);
}

void mouseClick(QWidget* widget, QPoint position, Qt::KeyboardModifiers modifiers)
{
    mousePress(widget, position, modifiers);
    mouseRelease(widget, position, modifiers);
}

void mouseDrag(QWidget* widget, QPoint from, std::initializer_list<QPoint> path, Qt::KeyboardModifiers modifiers)
{
    mousePress(widget, from, modifiers);
    // With an empty path the release lands on `from`, which makes a plain click.
    QPoint last = from;
    for (const QPoint& point : path) {
        mouseMove(widget, point, modifiers);
        last = point;
    }
    mouseRelease(widget, last, modifiers);
}

} // namespace VelloraTest
