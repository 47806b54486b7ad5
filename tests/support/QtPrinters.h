#pragma once
// Readable failures for the logs: GoogleTest prints Qt's texts as text (and
// lists of them, element by element) instead of their bytes.
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* stream)
{
    *stream << '"' << text.toStdString() << '"';
}
