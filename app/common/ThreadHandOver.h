#pragma once
// Qt hands queued calls between threads (a worker's signals, requests sent
// to a worker) through its own mutexes, which ThreadSanitizer cannot see. In
// such builds the sender holds a mutex of ours while Qt copies and queues the
// call's arguments (the worker's signals bracketed by connectToSignals, or a
// Sending guard around an emission or invokeMethod), and the receiver passes
// through it before the call runs (take(), takeAt from an event() override,
// or a Receiver), as does whoever deletes a worker after its thread has
// ended. So the accesses on both sides are checked against each other instead
// of being reported for want of the link. In other builds all of this is
// nothing.
#include <QEvent>
#include <QObject>

#include <mutex>

struct ThreadHandOver {
#if defined(__SANITIZE_THREAD__)
    static constexpr bool needed = true;
    static std::mutex& mutex()
    {
        static std::mutex made;
        return made;
    }
    static void beginQueueing() { mutex().lock(); }
    static void endQueueing() { mutex().unlock(); }
    static void take() { std::lock_guard<std::mutex> passed(mutex()); }
#else
    static constexpr bool needed = false;
    static void beginQueueing() {}
    static void endQueueing() {}
    static void take() {}
#endif

    // Held around an emission or invokeMethod that queues a call to another thread.
    class Sending {
    public:
        Sending() { beginQueueing(); }
        ~Sending() { endQueueing(); }
        Sending(const Sending&) = delete;
        Sending& operator=(const Sending&) = delete;
    };

    // For event() overrides: the hand-over is taken before a queued call runs.
    static void takeAt(const QEvent* event)
    {
        if (event->type() == QEvent::MetaCall)
            take();
    }

    // A receiver of queued calls from another thread that takes the hand-over
    // before each one runs: the target of invokeMethod calls, or the base of a
    // receiver with signals of its own.
    class Receiver : public QObject {
    protected:
        bool event(QEvent* event) override
        {
            takeAt(event);
            return QObject::event(event);
        }
    };

    // `call` runs on the worker's thread at each of the signals, before the
    // slots connected later and after those connected earlier.
    template <typename Worker, typename... Signals>
    static void connectToSignals(Worker* worker, void (*call)(), Signals... workerSignals)
    {
        (QObject::connect(worker, workerSignals, worker, call, Qt::DirectConnection), ...);
    }
};
