#pragma once
// Checks that a parallel operation keeps to its own tasks. Code that may run
// under a caller's non-recursive lock must not let its waiting thread pick up
// unrelated pending work, which could take the same lock again.
#include <functional>

namespace VelloraTest {

// Calls `call` repeatedly while a worker keeps many small unrelated tasks
// pending; returns how many of those ran on the calling thread inside `call`
// (0 when the operation isolates its parallel loops).
int ForeignTasksRunDuring(const std::function<void()>& call);

} // namespace VelloraTest
