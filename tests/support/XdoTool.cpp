/*
 * Sends input by running xdotool to completion, then, where a target is given, waits for the
 * resulting Qt event.
 */
#include "tests/support/XdoTool.h"

#include <QProcess>

#include "tests/support/EventWaiter.h"

namespace VelloraTest {

bool xdotool(const QStringList& arguments)
{
    // Negative results, for a failed start or a crash, also give false.
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool xdotoolAndWait(const QStringList& arguments, QObject* target, QEvent::Type type)
{
    EventWaiter waiter(target, type);
    // A failed run skips the wait and returns false at once.
    return xdotool(arguments) && waiter.wait();
}

bool movePointer(QPoint globalPosition, QObject* target)
{
    return xdotoolAndWait({"mousemove", "--sync", QString::number(globalPosition.x()),
                           QString::number(globalPosition.y())},
                          target, QEvent::MouseMove);
}

} // namespace VelloraTest
