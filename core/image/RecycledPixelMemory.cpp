/*
 * Hands released pixel mappings on by exact byte size. give() appends at the back and evicts from
 * the front, while take() searches from the back. One mutex guards the deque and its byte total.
 */
#include "core/image/RecycledPixelMemory_p.h"

#include "core/image/PixelMapping_p.h"

#include <vector>

namespace Vellora {

RecycledPixelMemory& RecycledPixelMemory::get()
{
    static RecycledPixelMemory* const pool = new RecycledPixelMemory;
    return *pool;
}

void* RecycledPixelMemory::take(std::uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_mappings.rbegin(); it != m_mappings.rend(); ++it) {
        if (it->bytes != bytes)
            continue;
        void* memory = it->memory;
        m_bytes -= bytes;
        // A reverse iterator's base() is one element past it, so std::next comes first to erase
        // the match itself.
        m_mappings.erase(std::next(it).base());
        return memory;
    }
    return nullptr;
}

void RecycledPixelMemory::give(void* memory, std::uint64_t bytes)
{
    if (!memory)
        return;
    if (bytes > MaximumMapping) {
        PixelMapping::unmap(memory, bytes);
        return;
    }
    std::vector<Mapping> unmapped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_mappings.push_back({memory, bytes});
        m_bytes += bytes;
        // One mapping is at most 64 MiB, so the newest survives: a third of that size evicts just
        // the oldest.
        while (m_bytes > MaximumBytes || m_mappings.size() > MaximumMappings) {
            unmapped.push_back(m_mappings.front());
            m_bytes -= m_mappings.front().bytes;
            m_mappings.pop_front();
        }
    }
    // Outside the lock: unmapping takes the system's time, not the other threads'.
    for (const Mapping& mapping : unmapped)
        PixelMapping::unmap(mapping.memory, mapping.bytes);
}

} // namespace Vellora
