#include "tests/support/EventWaiter.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

namespace VelloraTest {

namespace {

// Runs an event loop until `count` is above zero (the event filter quits the
// loop it finds in `loop`) or the timeout passes.
bool waitForCount(const int& count, QEventLoop*& loop, int timeoutMilliseconds)
{
    if (count > 0)
        return true;
    QEventLoop running;
    QTimer::singleShot(timeoutMilliseconds, &running, &QEventLoop::quit);
    loop = &running;
    running.exec();
    loop = nullptr;
    return count > 0;
}

} // namespace

EventWaiter::EventWaiter(QObject* target, QEvent::Type type) : m_target(target), m_type(type)
{
    m_target->installEventFilter(this);
}

bool EventWaiter::wait(int timeoutMilliseconds)
{
    return waitForCount(m_count, m_loop, timeoutMilliseconds);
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
    return waitForCount(m_count, m_loop, timeoutMilliseconds);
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
