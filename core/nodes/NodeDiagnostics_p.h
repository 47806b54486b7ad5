#pragma once
// Lines for developers from the node framework. Each text is written whole
// with one write and flushed at once, so it never interleaves with lines of
// other threads and survives an abrupt end of the process.
#include <QString>

#include <cstdio>

namespace Vellora::NodeDiagnosticsDetail {

// `text` in UTF-8, as it is: the caller ends its lines with "\n".
inline void WriteText(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

// The line "Warning: " + text on standard output, where the host's warnings go.
inline void WriteWarning(const QString& text)
{
    WriteText(stdout, QStringLiteral("Warning: ") + text + QLatin1Char('\n'));
}

} // namespace Vellora::NodeDiagnosticsDetail
