#pragma once
// The output file names of batch processing. A name format is an ordered list
// of name arguments, each a hash of texts: "type" says what the argument
// contributes ("String", "String Replace", "Sequence Number", "Date and
// Time") and the keys "<type>.<setting>" hold its settings. build() turns a
// format, one input file and that image's sequence number into the base name
// of the output file (the caller appends "." and the extension).
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

class NameBuilderWidget {
public:
    // Registered at start-up as the meta type "NameBuilderWidget::State".
    using State = QList<QHash<QString, QString>>;

    // Replaces `out` with the base name for the file at `path`, the image
    // numbered `sequence` (0 for the first). Never empty and never holding a
    // "/" or "\". Reads the file's dates and the clock only for date
    // arguments; keeps no state, so it may run on any thread.
    static void build(const State& state, const QString& path, int sequence, QString& out);

    // The stored form kept in the settings: the list written by a QDataStream
    // of version 16 (Qt 5.4), as Qt streams a list of string hashes.
    static QByteArray storedForm(const State& state);
    // Reads the stored form back. False, with `state` emptied, for bytes that
    // do not hold a whole list (a damaged or hand-edited settings file).
    static bool fromStoredForm(const QByteArray& bytes, State& state);
};
