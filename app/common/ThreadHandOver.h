#pragma once
// Qt hands a worker's signals to the receiving thread through its own
// mutexes, which ThreadSanitizer cannot see. In such builds the worker holds a
// mutex of ours while Qt copies and queues a signal's arguments, and each slot
// passes through it first (take()), as does whoever deletes the worker after
// its thread has ended. So the accesses on both sides are checked against
// each other instead of being reported for want of the link. In other builds
// all of this is nothing.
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

    // `call` runs on the worker's thread at each of the signals, before the
    // slots connected later and after those connected earlier.
    template <typename Worker, typename... Signals>
    static void connectToSignals(Worker* worker, void (*call)(), Signals... workerSignals)
    {
        (QObject::connect(worker, workerSignals, worker, call, Qt::DirectConnection), ...);
    }
};
