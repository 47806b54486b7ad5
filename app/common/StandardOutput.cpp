#include "app/common/StandardOutput.h"

#include <cstdio>

void WriteStandardOutputLine(const QString& line)
{
    WriteStandardOutputLines(QStringList{line});
}

void WriteStandardOutputLines(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toUtf8();
        bytes += '\n';
    }
    // One call under stdio's own lock keeps a block together.
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    std::fflush(stdout);
}
