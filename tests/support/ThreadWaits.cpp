/*
 * Polls a thread's state letter in /proc until it is S, and gives up when the thread's file cannot
 * be opened or the hang timeout has passed.
 */
#include "tests/support/ThreadWaits.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "tests/support/HangTimeout.h"

namespace VelloraTest {

pid_t CurrentThreadId() { return pid_t(::syscall(SYS_gettid)); }

bool WaitUntilAsleep(pid_t id)
{
    const QString path = QStringLiteral("/proc/self/task/%1/stat").arg(id);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < HangTimeoutMs) {
        // Opened afresh on each pass, so that each read gives the current state.
        QFile stat(path);
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        // "id (name) state ...": the name may hold anything, so the state
        // follows the last parenthesis.
        const QByteArray line = stat.readAll();
        // In "12 (a)b) S 1" the last parenthesis is at 7 and the state at 9.
        const int name = line.lastIndexOf(')');
        if (name >= 0 && name + 2 < line.size() && line.at(name + 2) == 'S')
            return true;
        std::this_thread::yield();
    }
    return false;
}

} // namespace VelloraTest
