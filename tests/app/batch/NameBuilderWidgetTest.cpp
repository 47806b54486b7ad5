// Output base names from name formats: each argument type with its keys,
// values and missing-key defaults, the characters removed, "blank" for an
// empty result, dates from real files (touch -d, in UTC), and the stored form
// as Qt's own data stream writes and reads it.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <ctime>

#include "app/batch/NameBuilderWidget.h"
#include "tests/core/image/files/ImageFileFixtures.h"
#include "tests/support/TestEnvironment.h"

namespace {

using State = NameBuilderWidget::State;
using Argument = QHash<QString, QString>;

// The sequence defaults to 0, the first file of a batch, so cases that do not number files can
// leave it out.
QString build(const State& state, const QString& path, int sequence = 0)
{
    // Not empty at the start, so a build that appended to its output, or returned without setting
    // it, would show up in the compared name.
    QString out = QStringLiteral("left over");
    NameBuilderWidget::build(state, path, sequence, out);
    return out;
}

Argument custom(const QString& text)
{
    return {{"type", "String"}, {"string.input", "Custom"}, {"string.custom", text}};
}

// Both numbers travel as text, which lets a case pass "twelve" or "-3". The number printed is the
// initial one plus the sequence, padded with zeros: "1" with "4" digits at sequence 41 gives 0042.
Argument sequenceNumber(const QString& initial, const QString& digits)
{
    return {{"type", "Sequence Number"},
            {"sequence_number.initial_number", initial},
            {"sequence_number.number_of_digits", digits}};
}

// The last two parameters are flags spelled "yes" or "no". `pattern` says whether `find` is read
// as a regular expression; it is not the expression itself.
Argument replace(const QString& input, const QString& find, const QString& by, const QString& caseSensitive,
                 const QString& pattern)
{
    return {{"type", "String Replace"},          {"string_replace.input", input},
            {"string_replace.find", find},       {"string_replace.replace", by},
            {"string_replace.case_sensitive", caseSensitive}, {"string_replace.regular_expression", pattern}};
}

// The custom key is always inserted, with an empty value when no custom format is given, so named
// formats such as YYMMDD are tested beside an empty custom one.
Argument date(const QString& source, const QString& format, const QString& customFormat = QString())
{
    return {{"type", "Date and Time"},
            {"date_and_time.source", source},
            {"date_and_time.format", format},
            {"date_and_time.custom", customFormat}};
}

struct NameCase {
    const char* what;
    // The arguments' results are joined in list order with nothing between them: "a b: c", "-" and
    // the file name give "a b: c-IMG_1".
    State state;
    const char* path;
    // An offset added to the initial number, not the number itself: initial 100 at sequence 23
    // gives 123.
    int sequence;
    const char* expected;
};

TEST(NameBuilder, BuildsTheNamesOfEveryArgumentType)
{
    // Two dots show where the name is split: the base name ends at the first dot (IMG_1) and the
    // extension is all that follows it (raw.tif).
    const char* photo = "/photos/2019/IMG_1.raw.tif";
    const char* twelve = "/photos/2019/IMG_12.jpg";
    const Argument name{{"type", "String"}, {"string.input", "Original File Name"}};
    // A QHash copy is a separate value, so the insert below leaves `name` without the key and
    // still testing the default.
    Argument nameWithExtension = name;
    nameWithExtension.insert("string.include_file_extension", "yes");
    Argument flagNotYes = name;
    flagNotYes.insert("string.include_file_extension", "Yes");

    // Some rows sit on limits. Twice 2147483647 is 4294967294, which a signed 32-bit sum cannot
    // hold. A request for 1000000000 digits is cut to ten, giving 0000000001. An empty search
    // matches before each character and at the end, so the six characters of IMG_12 gain seven
    // dashes. "blank" stands in only when the whole joined name is empty.
    const NameCase cases[] = {
        {"empty list", {}, photo, 0, "blank"},
        {"only slashes", {custom("/\\//")}, photo, 0, "blank"},
        {"unknown and missing types", {{{"type", "Nothing"}}, {{"string.input", "Custom"}}}, photo, 0, "blank"},
        {"unknown string input", {{{"type", "String"}, {"string.input", "Other"}}}, photo, 0, "blank"},
        {"new editor's format", {sequenceNumber("1", "4")}, photo, 0, "0001"},
        {"sequence 41", {sequenceNumber("1", "4")}, photo, 41, "0042"},
        {"longer than its digits", {sequenceNumber("100", "2")}, photo, 23, "123"},
        {"sequence defaults", {{{"type", "Sequence Number"}}}, photo, 0, "1"},
        {"not a number reads 0", {sequenceNumber("twelve", "x")}, photo, 5, "5"},
        {"digits below one", {sequenceNumber("7", "-3")}, photo, 0, "7"},
        {"digits held to ten", {sequenceNumber("1", "1000000000")}, photo, 0, "0000000001"},
        {"sum in 64 bits", {sequenceNumber("2147483647", "1")}, photo, 2147483647, "4294967294"},
        {"file name", {name}, photo, 0, "IMG_1"},
        {"file name with extension", {nameWithExtension}, photo, 0, "IMG_1.raw.tif"},
        {"flags count only as yes", {flagNotYes}, photo, 0, "IMG_1"},
        {"extension", {{{"type", "String"}, {"string.input", "Original File Extension"}}}, photo, 0, "raw.tif"},
        {"no extension", {{{"type", "String"}, {"string.input", "Original File Extension"}}}, "/a/README", 0,
         "blank"},
        {"folder", {{{"type", "String"}, {"string.input", "Folder Name"}}}, photo, 0, "2019"},
        {"folder of the root", {{{"type", "String"}, {"string.input", "Folder Name"}}}, "/x.png", 0, "blank"},
        {"separators stay", {custom("a b: c"), custom("-"), name}, photo, 0, "a b: c-IMG_1"},
        {"slashes removed", {custom("a/b\\c")}, photo, 0, "abc"},
        {"plain replace", {replace("Original File Name", "img", "photo", "no", "no")}, twelve, 0, "photo_12"},
        {"plain, case kept", {replace("Original File Name", "img", "photo", "yes", "no")}, twelve, 0, "IMG_12"},
        {"pattern group", {replace("Original File Name", "(\\d+)", "n\\1", "no", "yes")}, twelve, 0, "IMG_n12"},
        {"pattern ignores case", {replace("Original File Name", "i.g", "x", "no", "yes")}, twelve, 0, "x_12"},
        {"pattern keeps case", {replace("Original File Name", "i.g", "x", "yes", "yes")}, twelve, 0, "IMG_12"},
        {"bad pattern", {replace("Original File Name", "(", "x", "no", "yes")}, twelve, 0, "IMG_12"},
        {"empty search, plain", {replace("Original File Name", "", "-", "no", "no")}, twelve, 0, "-I-M-G-_-1-2-"},
        {"empty search, pattern", {replace("Original File Name", "", "-", "no", "yes")}, twelve, 0, "-I-M-G-_-1-2-"},
        {"empty search, nothing", {replace("Original File Name", "", "", "no", "no")}, twelve, 0, "IMG_12"},
        {"replace in the folder", {replace("Folder Name", "20", "", "no", "no")}, twelve, 0, "19"},
        {"replace reads no extension", {replace("Original File Name", "jpg", "png", "no", "no")}, twelve, 0,
         "IMG_12"},
        {"replace of other input", {replace("Custom", "a", "b", "no", "no")}, twelve, 0, "blank"},
        {"no date of a missing file", {date("File Changed Date", "YYYY")}, "/no/such/file.png", 0, "blank"},
        {"unknown date source", {date("Yesterday", "YYYY")}, photo, 0, "blank"},
    };
    // A failed row does not stop the loop, so the row's label is what tells which one failed.
    for (const NameCase& c : cases)
        EXPECT_EQ(build(c.state, QString::fromUtf8(c.path), c.sequence), QString::fromUtf8(c.expected)) << c.what;
}

// Dates in the formats' notation, from a file dated by touch and from the clock.
TEST(NameBuilder, FormatsFileDates)
{
    // Both this process and touch read the date in UTC.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    REQUIRE_TOOL(touch, "touch");
    const QString file = VelloraTest::temporaryRoot() + "/IMG_7.jpg";
    QFile created(file);
    ASSERT_TRUE(created.open(QIODevice::WriteOnly));
    created.close();
    // The year is read here and again after the builds; a run that crosses New Year may see either
    // one, and both are accepted.
    const int yearBefore = QDate::currentDate().year();
    // Day and month have one digit and the hour is past noon, so padded and unpadded forms (07.03.
    // and 7.3.) differ and a 12-hour clock would show. Month 03 and minute 05 differ too, so
    // mixing up MM and mm fails.
    ASSERT_TRUE(Fixtures::run(touch, {"-d", "2019-03-07 14:05:09", file}));

    const struct {
        Argument argument;
        QString expected;
    } cases[] = {
        {date("File Changed Date", "Custom", "DD.MM.YY hh-mm"), "07.03.19 14-05"},
        {date("File Changed Date", "YYMMDD"), "190307"},
        {date("File Changed Date", "YYYY-MM-DD"), "2019-03-07"},
        {date("File Changed Date", "MM-DD-YYYY"), "03-07-2019"},
        {date("File Changed Date", "Custom", "'on' D.M. 'at' h:mm:ss"), "on 7.3. at 14:05:09"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build({c.argument}, file), c.expected) << c.argument.value("date_and_time.custom").toStdString();

    // touch set the modification time only: the creation date is today's.
    const QString creationYear = build({date("File Creation Date", "YYYY")}, file);
    const QString currentYear = build({date("Current Date", "YYYY")}, file);
    const QStringList thisYear = {QString::number(yearBefore), QString::number(QDate::currentDate().year())};
    EXPECT_TRUE(thisYear.contains(creationYear)) << creationYear.toStdString();
    EXPECT_TRUE(thisYear.contains(currentYear)) << currentYear.toStdString();
}

TEST(NameBuilder, StoredFormIsQtsOwnStreamOfVersion16)
{
    // The last argument is an empty hash, so an entry without any keys must survive the round trip
    // as well.
    const State state = {sequenceNumber("1", "4"), custom("_"), date("Current Date", "Custom", "YYYY"), {}};

    // What the settings hold is what Qt's own stream writes and reads.
    QByteArray qtBytes;
    {
        QDataStream out(&qtBytes, QIODevice::WriteOnly);
        // Qt_5_4 is stream version 16. Left unset, the stream would use the default of the Qt it
        // is built with, and the bytes could change with it.
        out.setVersion(QDataStream::Qt_5_4);
        out << state;
    }
    // These bytes are not compared with `qtBytes`: QHash promises no order, so equal states may be
    // written differently. Each side reads the other's bytes instead.
    const QByteArray stored = NameBuilderWidget::storedForm(state);
    State fromQt;
    ASSERT_TRUE(NameBuilderWidget::fromStoredForm(qtBytes, fromQt));
    EXPECT_EQ(fromQt, state);
    QDataStream in(stored);
    in.setVersion(QDataStream::Qt_5_4);
    State readByQt;
    in >> readByQt;
    EXPECT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(readByQt, state);

    // Starts filled, so an empty result proves that reading replaced the old content.
    State empty = state;
    ASSERT_TRUE(NameBuilderWidget::fromStoredForm(NameBuilderWidget::storedForm({}), empty));
    EXPECT_TRUE(empty.isEmpty());
}

// A damaged settings value: Qt's list reader would first reserve room for the
// count it reads (2 billion entries here: std::bad_alloc) before finding
// nothing behind it.
TEST(NameBuilder, DamagedStoredFormsAreRefused)
{
    const QByteArray whole = NameBuilderWidget::storedForm({custom("a"), sequenceNumber("1", "2")});
    // The stream opens with the list's entry count in four big-endian bytes, here 2. mid(4) keeps
    // the entries and only the count is swapped, for 2147483647.
    const QByteArray hugeCount = QByteArray::fromHex("7fffffff") + whole.mid(4);
    // The explicit length 2 is needed because the literal would otherwise end at its first zero;
    // two bytes are too few for a count. The last value lacks only its final byte, so the damage
    // appears at the very end of the read.
    const QByteArray damaged[] = {QByteArray(), QByteArray("\0\0", 2), hugeCount,
                                  QByteArray::fromHex("ffffffff") + whole.mid(4), whole.left(whole.size() - 1)};
    for (const QByteArray& bytes : damaged) {
        // Filled beforehand, so the check below shows that a refusal also clears the caller's
        // state.
        State state = {custom("kept?")};
        EXPECT_FALSE(NameBuilderWidget::fromStoredForm(bytes, state)) << bytes.toHex().toStdString();
        EXPECT_TRUE(state.isEmpty());
    }
}

} // namespace
