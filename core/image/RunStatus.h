#pragma once
// Cancellation of long operations. The requester of a background job owns its
// status word and sets it to 1 to ask the job to stop; workers only read it.
#include <atomic>
#include <cstdint>

namespace Vellora {

// 0 while the job runs, 1 once its requester asked it to stop. Atomic because
// the requester and the worker live on different threads.
using ThreadedOperationStatus = std::atomic<std::uint32_t>;
static_assert(sizeof(ThreadedOperationStatus) == 4, "the status word is 32 bits wide");
static_assert(ThreadedOperationStatus::is_always_lock_free, "the status word must be lock-free");

struct RunStatus {
    const ThreadedOperationStatus* status = nullptr;

    // True when a stop was requested; a null status word never cancels.
    bool isCancelled() const { return status && status->load(std::memory_order_relaxed) == 1; }
};

} // namespace Vellora
