#pragma once
// Waiting for an event to reach an object, without sleeping: create the waiter
// before doing what causes the event, then wait(). And blocking waits made
// safe on the GUI thread.
#include <QEvent>
#include <QObject>

#include <functional>

#include "tests/support/HangTimeout.h"

class QEventLoop;

namespace VelloraTest {

class EventWaiter : public QObject {
public:
    EventWaiter(QObject* target, QEvent::Type type);

    // True once the event arrived (possibly before this call); runs the event
    // loop until then or until the timeout.
    bool wait(int timeoutMilliseconds = HangTimeoutMs);
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QObject* m_target;
    QEvent::Type m_type;
    int m_count = 0;
    QEventLoop* m_loop = nullptr;
};

// The same for an event of `type` that the window system delivers, to
// whichever window takes it: real input (xdotool) may land on a popup or the
// main window, whichever is under the pointer or has the keyboard. A key
// event counts only for `key`, when one is given.
class InputWaiter : public QObject {
public:
    explicit InputWaiter(QEvent::Type type, int key = 0);
    ~InputWaiter() override;

    bool wait(int timeoutMilliseconds = HangTimeoutMs);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QEvent::Type m_type;
    int m_key;
    int m_count = 0;
    QEventLoop* m_loop = nullptr;
};

// A blocking wait (a semaphore, a gate) made safe on the GUI thread: there,
// `wait` runs on a helper thread while this thread's event loop runs, since
// what it waits for may need a queued call delivered first (a batch row is
// queued only once the thumbnail thread's report has arrived); elsewhere it
// runs as it is. Returns what `wait` returned.
bool WaitServingEvents(const std::function<bool()>& wait);

} // namespace VelloraTest
