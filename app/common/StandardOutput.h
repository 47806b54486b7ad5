#pragma once
// Lines for developers on standard output. Each line is written whole and
// flushed at once, so lines of worker threads never interleave mid-line and
// nothing is lost when the process ends abruptly.
#include <QString>
#include <QStringList>

// The text in UTF-8 followed by a newline.
void WriteStandardOutputLine(const QString& line);
// Several lines written together, as one block.
void WriteStandardOutputLines(const QStringList& lines);
