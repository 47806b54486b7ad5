#pragma once
// Process-wide counters. ImageMemory is the number of bytes of pixel memory
// held by all images; the render cache and the status bar read it.
#include <atomic>
#include <cstdint>

#include "core/VelloraExport.h"

class VELLORA_EXPORT RunTimeStatistics {
public:
    enum Statistic { ImageMemory = 0, StatisticCount };

    static RunTimeStatistics& Instance();

    static unsigned long Get(Statistic statistic);
    static void Add(Statistic statistic, unsigned long amount);
    static void Subtract(Statistic statistic, unsigned long amount);

    // The highest value the counter reached since the process started or since
    // the last ResetPeak: shows what an operation held at its worst, after the fact.
    static unsigned long Peak(Statistic statistic);
    // Starts a new peak at the counter's current value.
    static void ResetPeak(Statistic statistic);

private:
    RunTimeStatistics() = default;
    std::atomic<std::uint64_t> m_counters[StatisticCount] = {};
    std::atomic<std::uint64_t> m_peaks[StatisticCount] = {};
};
