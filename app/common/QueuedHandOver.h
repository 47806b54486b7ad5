#pragma once
// Queued calls between threads pass their arguments, and Qt's records of the
// connections they went through, from one thread to the other under Qt's own
// mutexes, which ThreadSanitizer cannot see: it would report each of them as
// a race. Under ThreadSanitizer one mutex of ours makes the hand-over known:
// a sender holds it while Qt copies and queues a call (a Sending object around
// the emission or the invokeMethod), and a receiver takes it before a queued
// call runs (takeAt from its event()) and after it waited for a thread to end.
// In other builds all of it does nothing.
#include <QEvent>

namespace QueuedHandOver {

#if defined(__SANITIZE_THREAD__)
void take();

class Sending {
public:
    Sending();
    ~Sending();
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;
};
#else
inline void take() {}

class Sending {
public:
    // Not trivial, so that a guard held only for its lifetime is no unused variable.
    Sending() {}
    ~Sending() {}
};
#endif

// For event() overrides: the hand-over is taken before a queued call runs.
inline void takeAt(const QEvent* event)
{
    if (event->type() == QEvent::MetaCall)
        take();
}

} // namespace QueuedHandOver
