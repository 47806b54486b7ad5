#include <gtest/gtest.h>

#include <QString>

#include "app/common/HumanReadableByteDisplayString.h"

namespace {

struct Case {
    unsigned long long bytes;
    const char* text;
};

// Units change only strictly above a power of 1024; fractions are cut to two
// places, never rounded, and whole values keep no point.
const Case Cases[] = {
    {0, "0 bytes"},
    {512, "512 bytes"},
    {1024, "1024 bytes"},
    {1025, "1.00 KB"},
    {1126, "1.09 KB"},
    {1536, "1.5 KB"},
    {2047, "1.99 KB"},
    {2048, "2 KB"},
    {1ULL << 20, "1024 KB"},
    {(1ULL << 20) + 1, "1.00 MB"},
    {5ULL << 20, "5 MB"},
    {3ULL << 30, "3 GB"},
    {(1ULL << 40) + (1ULL << 39), "1.5 TB"},
    {1ULL << 50, "1024 TB"},
    {~0ULL, "16777216 TB"},
};

TEST(HumanReadableByteDisplayString, UnitsAndTruncatedFractions)
{
    for (const Case& c : Cases)
        EXPECT_EQ(HumanReadableByteDisplayString(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

} // namespace
