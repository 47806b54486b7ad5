// Output base names from any name format: the format either read from the
// input as the settings' stored form (which must then survive being stored
// again), or built from the input's bytes argument by argument, with the
// texts the editor offers mixed with raw ones. Whatever the format, path and
// sequence number, the name is never empty and holds no "/" or "\".
#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdlib>

#include "app/batch/NameBuilderWidget.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Reads the input front to back; past the end everything is zero or empty.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t byte() { return at < size ? data[at++] : 0; }
    QString text()
    {
        const std::size_t length = std::min<std::size_t>(byte() % 24, size - std::min(at, size));
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data) + at, int(length));
        at += length;
        return text;
    }
    // One of the values the editor writes, or any text.
    QString choice(const QStringList& values)
    {
        const std::uint8_t pick = byte();
        return pick < 200 ? values.value(pick % values.size()) : text();
    }
};

const QStringList Types = {"String", "String Replace", "Sequence Number", "Date and Time", "Other"};
const QStringList Inputs = {"Original File Name", "Original File Extension", "Folder Name", "Custom"};
const QStringList Flags = {"yes", "no"};
const QStringList Numbers = {"0", "1", "4", "10", "11", "-1", "999999", "2147483647", "1000000000", "x"};
const QStringList Sources = {"File Creation Date", "File Changed Date", "Current Date"};
const QStringList Formats = {"YYMMDD", "YYYY-MM-DD", "MM-DD-YYYY", "Custom"};
const QStringList Paths = {"/photos/2019/IMG_1.raw.tif", "/x.png", "relative/name", "", "/a/b/", "/tmp"};

NameBuilderWidget::State stateFrom(Input& input)
{
    NameBuilderWidget::State state;
    const int count = input.byte() % 8;
    for (int i = 0; i < count; ++i) {
        QHash<QString, QString> argument;
        argument.insert("type", input.choice(Types));
        argument.insert("string.input", input.choice(Inputs));
        argument.insert("string.include_file_extension", input.choice(Flags));
        argument.insert("string.custom", input.text());
        argument.insert("string_replace.input", input.choice(Inputs));
        argument.insert("string_replace.find", input.text());
        argument.insert("string_replace.replace", input.text());
        argument.insert("string_replace.case_sensitive", input.choice(Flags));
        argument.insert("string_replace.regular_expression", input.choice(Flags));
        argument.insert("sequence_number.initial_number", input.choice(Numbers));
        argument.insert("sequence_number.number_of_digits", input.choice(Numbers));
        argument.insert("date_and_time.source", input.choice(Sources));
        argument.insert("date_and_time.format", input.choice(Formats));
        argument.insert("date_and_time.custom", input.text());
        // Now and then a key goes missing, as in a hand-edited file.
        if (input.byte() % 4 == 0)
            argument.remove(argument.keys().value(input.byte() % argument.size()));
        state.append(argument);
    }
    return state;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    VelloraFuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    NameBuilderWidget::State state;
    Input input{data, size};
    if (NameBuilderWidget::fromStoredForm(bytes, state)) {
        NameBuilderWidget::State again;
        if (!NameBuilderWidget::fromStoredForm(NameBuilderWidget::storedForm(state), again) || again != state)
            std::abort();
        input.at = size;
    } else if (!state.isEmpty()) {
        std::abort();
    } else {
        state = stateFrom(input);
    }
    const QString path = input.choice(Paths);
    const int sequence = int(input.byte()) | int(input.byte()) << 8 | int(input.byte()) << 16 | int(input.byte()) << 24;

    QString name = QStringLiteral("left over");
    NameBuilderWidget::build(state, path, sequence, name);
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        std::abort();
    return 0;
}
