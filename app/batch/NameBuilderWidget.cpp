// Output base names built from a name format, and the format's stored form.
// The editor is NameBuilderWidgetEditor.cpp.
#include "app/batch/NameBuilderWidget.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>

namespace {

const QString Yes = QStringLiteral("yes");

// The keys build() reads, with their missing-key defaults.
QString value(const QHash<QString, QString>& argument, const char* key, const QString& missing = QString())
{
    return argument.value(QLatin1String(key), missing);
}

// A base-10 integer; any other text reads as 0.
int integer(const QString& text)
{
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    return ok ? number : 0;
}

// The editor offers 1 to 10 digits; a hand-edited count beyond that would
// pad a name with gigabytes of zeros.
constexpr int MaximumDigits = 10;

QString folderName(const QFileInfo& file)
{
    return file.dir().dirName();
}

QString stringArgument(const QHash<QString, QString>& argument, const QFileInfo& file)
{
    const QString input = value(argument, "string.input");
    if (input == QLatin1String("Original File Name"))
        return value(argument, "string.include_file_extension") == Yes ? file.fileName() : file.baseName();
    if (input == QLatin1String("Original File Extension"))
        return file.completeSuffix();
    if (input == QLatin1String("Folder Name"))
        return folderName(file);
    if (input == QLatin1String("Custom"))
        return value(argument, "string.custom");
    return QString();
}

QString replaceArgument(const QHash<QString, QString>& argument, const QFileInfo& file)
{
    const QString input = value(argument, "string_replace.input");
    QString text;
    if (input == QLatin1String("Original File Name"))
        text = file.baseName();
    else if (input == QLatin1String("Folder Name"))
        text = folderName(file);
    else
        return QString();

    const QString find = value(argument, "string_replace.find");
    const QString replacement = value(argument, "string_replace.replace");
    const bool caseSensitive = value(argument, "string_replace.case_sensitive") == Yes;
    if (value(argument, "string_replace.regular_expression") == Yes) {
        const QRegularExpression pattern(find, caseSensitive ? QRegularExpression::NoPatternOption
                                                             : QRegularExpression::CaseInsensitiveOption);
        // A pattern that does not compile leaves the text as it is.
        if (pattern.isValid())
            text.replace(pattern, replacement);
    } else {
        text.replace(find, replacement, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
    }
    return text;
}

QString sequenceArgument(const QHash<QString, QString>& argument, int sequence)
{
    // In 64 bits: an initial number near the int limit plus the sequence must not wrap.
    const std::int64_t number =
        std::int64_t(integer(value(argument, "sequence_number.initial_number", QStringLiteral("1")))) + sequence;
    const int digits =
        std::clamp(integer(value(argument, "sequence_number.number_of_digits", QStringLiteral("1"))), 1, MaximumDigits);
    // Padded to the width, never cut.
    return QString::number(qlonglong(number)).rightJustified(digits, QLatin1Char('0'));
}

QString dateArgument(const QHash<QString, QString>& argument, const QFileInfo& file)
{
    const QString source = value(argument, "date_and_time.source");
    QDateTime moment;
    if (source == QLatin1String("File Creation Date")) {
        // Where the file system keeps no birth time, the time its metadata last changed.
        moment = file.birthTime();
        if (!moment.isValid())
            moment = file.metadataChangeTime();
    } else if (source == QLatin1String("File Changed Date")) {
        moment = file.lastModified();
    } else if (source == QLatin1String("Current Date")) {
        moment = QDateTime::currentDateTime();
    } else {
        return QString();
    }

    QString format = value(argument, "date_and_time.format");
    if (format == QLatin1String("Custom"))
        format = value(argument, "date_and_time.custom");
    // The editor's notation in capitals, Qt's in lower case.
    format.replace(QLatin1Char('D'), QLatin1Char('d'));
    format.replace(QLatin1String("YYYY"), QLatin1String("yyyy"));
    format.replace(QLatin1String("YY"), QLatin1String("yy"));
    // A date that cannot be read (no such file) formats as nothing.
    return moment.isValid() ? moment.toString(format) : QString();
}

} // namespace

void NameBuilderWidget::build(const State& state, const QString& path, int sequence, QString& out)
{
    out.clear();
    const QFileInfo file(path);
    for (const QHash<QString, QString>& argument : state) {
        const QString type = argument.value(QStringLiteral("type"));
        if (type == QLatin1String("String"))
            out += stringArgument(argument, file);
        else if (type == QLatin1String("String Replace"))
            out += replaceArgument(argument, file);
        else if (type == QLatin1String("Sequence Number"))
            out += sequenceArgument(argument, sequence);
        else if (type == QLatin1String("Date and Time"))
            out += dateArgument(argument, file);
    }
    // Folder separators would put the file elsewhere.
    out.remove(QLatin1Char('/'));
    out.remove(QLatin1Char('\\'));
    if (out.isEmpty())
        out = QStringLiteral("blank");
}

QByteArray NameBuilderWidget::storedForm(const State& state)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_5_4);
    stream << state;
    return bytes;
}

bool NameBuilderWidget::fromStoredForm(const QByteArray& bytes, State& state)
{
    state.clear();
    QDataStream stream(bytes);
    stream.setVersion(QDataStream::Qt_5_4);
    // Qt's list reader reserves room for the count it reads before it reads
    // a single entry: a damaged count would ask for gigabytes. Each hash takes
    // at least its own 4-byte count, so the bytes bound the count.
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok || count > quint32(bytes.size() / 4))
        return false;
    for (quint32 i = 0; i < count; ++i) {
        QHash<QString, QString> argument;
        stream >> argument;
        if (stream.status() != QDataStream::Ok) {
            state.clear();
            return false;
        }
        state.append(argument);
    }
    return true;
}
