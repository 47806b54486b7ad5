#include "tests/support/EventWaiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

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

InputWaiter::InputWaiter(QEvent::Type type, int key) : m_type(type), m_key(key)
{
    QCoreApplication::instance()->installEventFilter(this);
}

InputWaiter::~InputWaiter()
{
    QCoreApplication::instance()->removeEventFilter(this);
}

bool InputWaiter::wait(int timeoutMilliseconds)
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

bool InputWaiter::eventFilter(QObject* watched, QEvent* event)
{
    // The window gets it first; the widget it is meant for, within the same
    // delivery, before the loop checks whether to quit.
    if (event->type() != m_type || !event->spontaneous() || !watched->isWindowType())
        return false;
    const auto* keyEvent = dynamic_cast<const QKeyEvent*>(event);
    if (!m_key || (keyEvent && keyEvent->key() == m_key)) {
        ++m_count;
        if (m_loop)
            m_loop->quit();
    }
    return false;
}

bool WaitServingEvents(const std::function<bool()>& wait)
{
    const QCoreApplication* application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread())
        return wait();
    QEventLoop loop;
    std::atomic<bool> result{false};
    std::thread helper([&] {
        result = wait();
        // Delivered once the loop runs, also when the wait ended before it started.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    helper.join();
    return result;
}

} // namespace VelloraTest
