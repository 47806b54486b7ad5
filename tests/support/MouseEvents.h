#pragma once
// Mouse actions on a widget, delivered through its window as the window system
// delivers them: the pressed widget keeps the mouse while dragging, moves carry
// the held buttons and modifiers, and open popups see presses outside them.
// Positions are in the widget's own coordinates. The window must be shown.
#include <QPoint>
#include <Qt>

#include <initializer_list>

class QWidget;

namespace VelloraTest {

void mousePress(QWidget* widget, QPoint position, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void mouseMove(QWidget* widget, QPoint position, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void mouseRelease(QWidget* widget, QPoint position, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void mouseClick(QWidget* widget, QPoint position, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

// Press at `from`, move to each point of `path` in turn, release at its end.
void mouseDrag(QWidget* widget, QPoint from, std::initializer_list<QPoint> path,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);

} // namespace VelloraTest
