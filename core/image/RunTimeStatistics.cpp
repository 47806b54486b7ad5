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
    Instance().m_counters[statistic].fetch_add(amount, std::memory_order_relaxed);
}

void RunTimeStatistics::Subtract(Statistic statistic, unsigned long amount)
{
    Instance().m_counters[statistic].fetch_sub(amount, std::memory_order_relaxed);
}
