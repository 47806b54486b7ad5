#include "tests/support/EventWaiter.h"

#include <QEventLoop>
#include <QTimer>

namespace VelloraTest {

EventWaiter::EventWaiter(QObject* target, QEvent::Type type) : m_target(target), m_type(type)
{
    m_target->installEventFilter(this);
}

bool EventWaiter::wait(int timeoutMilliseconds)
{
    if (m_count > 0)
        return true;
    QEventLoop loop;
    QTimer::singleShot(timeoutMilliseconds, &loop, &QEventLoop::quit);
    m_loop = &loop;
    loop.exec();
    m_loop = nullptr;
    return m_count > 0;
}

bool EventWaiter::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target && event->type() == m_type) {
        ++m_count;
        if (m_loop)
            m_loop->quit();
    }
    return false;
}

} // namespace VelloraTest
