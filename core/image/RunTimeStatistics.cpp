/*
 * Counts amounts per statistic in process-wide atomics and remembers the highest value reached.
 * Add raises the counter, then the peak if it was passed; Subtract leaves the peak alone, so only
 * ResetPeak brings it down.
 */
#include "core/image/RunTimeStatistics.h"

RunTimeStatistics& RunTimeStatistics::Instance()
{
    static RunTimeStatistics instance;
    return instance;
}

unsigned long RunTimeStatistics::Get(Statistic statistic)
{
    return Instance().m_counters[statistic].load(std::memory_order_relaxed);
}

void RunTimeStatistics::Add(Statistic statistic, unsigned long amount)
{
    RunTimeStatistics& statistics = Instance();
    // fetch_add returns the old value, hence the second addition.
    const std::uint64_t value = statistics.m_counters[statistic].fetch_add(amount, std::memory_order_relaxed) + amount;
    std::atomic<std::uint64_t>& peak = statistics.m_peaks[statistic];
    std::uint64_t highest = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads highest: with value 120, if another thread has just stored 130,
    // the loop stops and 130 stays.
    while (value > highest && !peak.compare_exchange_weak(highest, value, std::memory_order_relaxed)) {
    }
}

void RunTimeStatistics::Subtract(Statistic statistic, unsigned long amount)
{
    Instance().m_counters[statistic].fetch_sub(amount, std::memory_order_relaxed);
}

unsigned long RunTimeStatistics::Peak(Statistic statistic)
{
    return Instance().m_peaks[statistic].load(std::memory_order_relaxed);
}

void RunTimeStatistics::ResetPeak(Statistic statistic)
{
    RunTimeStatistics& statistics = Instance();
    statistics.m_peaks[statistic].store(statistics.m_counters[statistic].load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
}
