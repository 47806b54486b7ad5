/*
 * Counts foreign tasks that run on a thread while it is inside call(). A background task queues
 * 400 short ones while the calling thread repeats the call with a flag set; a short task that
 * finds the flag set was run from inside it.
 */
#include "tests/support/TaskIsolation.h"

#include <tbb/task_group.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace VelloraTest {

namespace {
// Per thread, so tasks on other workers see their own false.
thread_local bool insideCall = false;
} // namespace

int ForeignTasksRunDuring(const std::function<void()>& call)
{
    std::atomic<int> ranInside{0};
    std::atomic<bool> othersDone{false};
    tbb::task_group outer;
    outer.run([&] {
        tbb::task_group others;
        for (int i = 0; i < 400; ++i)
            others.run([&] {
                if (insideCall)
                    ++ranInside;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            });
        others.wait();
        othersDone = true;
    });
    for (int i = 0; i < 100 && !othersDone; ++i) {
        insideCall = true;
        call();
        insideCall = false;
    }
    outer.wait();
    return ranInside.load();
}

} // namespace VelloraTest
