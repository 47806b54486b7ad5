#pragma once
// Real keyboard and pointer input for tests under their Xvfb server, sent
// with xdotool: the window system's own key and pointer state changes as it
// does for a person, where Qt's test events reach only Qt. Wait for the
// event to arrive (EventWaiter) before checking what it did.
#include <QEvent>
#include <QPoint>
#include <QStringList>

class QObject;

namespace VelloraTest {

// Runs xdotool with the arguments ("keydown", "Control_L"); true when it ran
// and succeeded.
bool xdotool(const QStringList& arguments);

// The same, then waits until `target` receives an event of `type`.
bool xdotoolAndWait(const QStringList& arguments, QObject* target, QEvent::Type type);

// The pointer to a global position, waiting for the move to reach `target`.
bool movePointer(QPoint globalPosition, QObject* target);

} // namespace VelloraTest
