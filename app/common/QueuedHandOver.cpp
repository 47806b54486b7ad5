/*
 * Under ThreadSanitizer, one process-wide mutex, made on first use, is held by senders and briefly
 * passed through by receivers.
 */
#include "app/common/QueuedHandOver.h"

#if defined(__SANITIZE_THREAD__)
#include <mutex>

namespace QueuedHandOver {

namespace {

std::mutex& handOver()
{
    static std::mutex made;
    return made;
}

} // namespace

void take()
{
    const std::lock_guard<std::mutex> passed(handOver());
}

Sending::Sending() { handOver().lock(); }

Sending::~Sending() { handOver().unlock(); }

} // namespace QueuedHandOver
#endif
