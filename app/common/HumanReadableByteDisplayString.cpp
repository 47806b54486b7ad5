#include "app/common/HumanReadableByteDisplayString.h"

#include <cstdio>

QString HumanReadableByteDisplayString(unsigned long long bytes)
{
    struct Unit {
        unsigned long long size;
        const char* name;
    };
    // A unit is taken only when the count is strictly above it.
    static const Unit units[] = {{1ULL << 40, "TB"}, {1ULL << 30, "GB"}, {1ULL << 20, "MB"}, {1ULL << 10, "KB"}};

    double value = double(bytes);
    const char* unit = "bytes";
    for (const Unit& candidate : units) {
        if (bytes > candidate.size) {
            value = double(bytes) / double(candidate.size);
            unit = candidate.name;
            break;
        }
    }

    // All significant digits first, then the fraction cut to two places, so
    // that 1025 bytes read 1.00 KB rather than a rounded 1 KB.
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", 17, value);
    QString number = QString::fromLatin1(text);
    const int point = number.indexOf(QLatin1Char('.'));
    if (point >= 0 && number.size() - point - 1 > 2)
        number.truncate(point + 3);
    return number + QLatin1Char(' ') + QLatin1String(unit);
}
