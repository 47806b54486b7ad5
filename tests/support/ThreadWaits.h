#pragma once
// Knowing that another thread has come to wait (for a lock, an event, a
// condition) without giving it time to get there: the kernel's word for the
// thread's state, read from /proc.
#include <sys/types.h>

namespace VelloraTest {

// The calling thread's id, as /proc/self/task names it.
pid_t CurrentThreadId();

// True once the thread `id` of this process is asleep in the kernel. That
// does not say what it waits for: call it while the thread can reach no wait
// but the one the test arranged. False when the thread ended first, or after
// the hang timeout.
bool WaitUntilAsleep(pid_t id);

} // namespace VelloraTest
