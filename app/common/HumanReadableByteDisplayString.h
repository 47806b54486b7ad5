#pragma once
// A byte count for people: the number in the largest unit it exceeds (TB, GB,
// MB, KB, by powers of 1024, else bytes), cut (not rounded) to two decimals:
// 1126 gives "1.09 KB", 2048 gives "2 KB", 1024 gives "1024 bytes".
#include <QString>

QString HumanReadableByteDisplayString(unsigned long long bytes);
