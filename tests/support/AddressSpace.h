#pragma once
// Memory the system refuses, made on purpose: a test case (in a child process
// of its own, which the limit then binds alone) lets its address space grow by
// a bounded amount, so that the allocation under test fails as it would on a
// machine without the memory.
#include <cstdint>

namespace VelloraTest {

// Limits the process's address space to what it uses now plus `bytes`.
// False when the size in use cannot be read or the limit cannot be set.
bool LimitAddressSpaceGrowth(std::uint64_t bytes);

} // namespace VelloraTest
