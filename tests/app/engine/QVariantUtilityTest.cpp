/*
 * Checks the rules by which two QVariants count as equal and by which three successive values,
 * named old, current and next, may be merged. Tables cover the Qt types; user types are decided by
 * functions registered under their QMetaType name, and the small types and counting functions at
 * the top show which of these were called. The registered functions are shared by the whole
 * process and the first registration wins. Two tests register Vellora::Color with different
 * functions, so they need separate processes. Warnings are part of the checked behaviour and are
 * read by capturing standard output.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QDate>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariant>

#include <limits>
#include <memory>

#include "app/engine/QVariantUtility.h"
#include "core/image/Color.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/Image.h"
#include "tests/support/StandardOutputCapture.h"

namespace {

// A value type of a plug-in: equal when the numbers are; merges while the number grows.
struct Level {
    int value = 0;
};
// Another one, never registered.
struct Unregistered {
    int value = 0;
};

} // namespace

// Qt needs this macro at global scope, which is why the unnamed namespace is closed before it and
// opened again after it. Without it neither type could be put into a QVariant with fromValue(). It
// makes a type known to Qt, but gives it no compare or merge function.
Q_DECLARE_METATYPE(Level)
Q_DECLARE_METATYPE(Unregistered)

namespace {

using VelloraTest::StandardOutputCapture;

// Shared by compareLevels and countedEqual, so a test sets it to 0 before it counts.
int compareCalls = 0;

bool compareLevels(const QVariant& a, const QVariant& b)
{
    ++compareCalls;
    return a.value<Level>().value == b.value<Level>().value;
}

// Both steps must grow strictly: 1, 2, 3 merges, but 1, 2, 2 does not, unlike the built-in number
// rule, which accepts a stall.
bool levelsGrow(const QVariant& old, const QVariant& current, const QVariant& next)
{
    return old.value<Level>().value < current.value<Level>().value
        && current.value<Level>().value < next.value<Level>().value;
}

// Gives the same answer as alwaysEqual but leaves a trace in the counter, so a test can tell which
// of the two is registered.
bool countedEqual(const QVariant&, const QVariant&)
{
    ++compareCalls;
    return true;
}

bool alwaysEqual(const QVariant&, const QVariant&) { return true; }
// Would allow any merge, so a refused merge proves that this function is not in force.
bool alwaysMerge(const QVariant&, const QVariant&, const QVariant&) { return true; }

QVariant level(int value) { return QVariant::fromValue(Level{value}); }

// The complete warning for a QDate, whose type number in Qt is 14, with the star lines that
// enclose it.
const QByteArray UnsupportedBlock14 = "******************\n"
                                      "Warning: CompareQVariants tried to compare unsupported QVariants with type 14\n"
                                      "******************\n";

} // namespace

TEST(QVariantUtility, ComparesQtTypesByTheirRules)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        QVariant a;
        QVariant b;
        bool equal;
    };
    // Types must agree before values count, so int 5 and long long 5 differ. Doubles have a
    // relative tolerance: 1 + 1e-13 equals 1 while 1 + 1e-11 does not, and 1e20 + 1e7 passes
    // because it is off by one part in 1e13. Relative to zero no difference is small, so 0 and
    // 1e-300 differ. Float points use an absolute tolerance instead: 1e-13 from the origin is
    // equal, yet 1e-9 at 1e6 is not. Byte arrays are given a length so that the zero byte does not
    // end them.
    const Case cases[] = {
        {"no values", QVariant(), QVariant(), true},
        {"no value and a number", QVariant(), QVariant(0), false},
        {"bools", QVariant(true), QVariant(true), true},
        {"different bools", QVariant(true), QVariant(false), false},
        {"ints", QVariant(7), QVariant(7), true},
        {"different ints", QVariant(7), QVariant(8), false},
        {"int and long long of one number", QVariant(int(5)), QVariant(qlonglong(5)), false},
        {"uints", QVariant(7u), QVariant(7u), true},
        {"long longs", QVariant(qlonglong(1) << 40), QVariant((qlonglong(1) << 40) + 1), false},
        {"unsigned long longs", QVariant(~qulonglong(0)), QVariant(~qulonglong(0)), true},
        {"longs", QVariant::fromValue(long(-3)), QVariant::fromValue(long(-3)), true},
        {"unsigned longs", QVariant::fromValue(ulong(3)), QVariant::fromValue(ulong(4)), false},
        {"shorts", QVariant::fromValue(short(-2)), QVariant::fromValue(short(-2)), true},
        {"unsigned shorts", QVariant::fromValue(ushort(2)), QVariant::fromValue(ushort(3)), false},
        {"zeros", QVariant(0.0), QVariant(0.0), true},
        {"zero and a tiny double", QVariant(0.0), QVariant(1e-300), false},
        {"doubles 1e-13 apart", QVariant(1.0), QVariant(1.0 + 1e-13), true},
        {"doubles 1e-11 apart", QVariant(1.0), QVariant(1.0 + 1e-11), false},
        {"large doubles relatively close", QVariant(1e20), QVariant(1e20 + 1e7), true},
        {"NaNs", QVariant(nan), QVariant(nan), false},
        {"floats 1e-6 apart", QVariant(1.0f), QVariant(1.000001f), true},
        {"floats 1e-4 apart", QVariant(1.0f), QVariant(1.0001f), false},
        {"float zeros", QVariant(0.0f), QVariant(0.0f), true},
        {"texts", QVariant(QString("abc")), QVariant(QString("abc")), true},
        {"texts differing in case", QVariant(QString("abc")), QVariant(QString("abC")), false},
        {"byte arrays", QVariant(QByteArray("a\0b", 3)), QVariant(QByteArray("a\0b", 3)), true},
        {"byte arrays of other lengths", QVariant(QByteArray("a\0b", 3)), QVariant(QByteArray("a")), false},
        {"rects", QVariant(QRect(1, 2, 3, 4)), QVariant(QRect(1, 2, 3, 4)), true},
        {"other rects", QVariant(QRect(1, 2, 3, 4)), QVariant(QRect(1, 2, 3, 5)), false},
        {"float rects, fuzzily", QVariant(QRectF(1, 2, 3, 4)), QVariant(QRectF(1, 2, 3, 4 + 1e-14)), true},
        {"other float rects", QVariant(QRectF(1, 2, 3, 4)), QVariant(QRectF(1, 2, 3, 4.5)), false},
        {"sizes", QVariant(QSize(3, 4)), QVariant(QSize(4, 3)), false},
        {"float sizes 1e-13 apart", QVariant(QSizeF(1, 2)), QVariant(QSizeF(1 + 1e-13, 2)), true},
        {"float sizes of zero and tiny", QVariant(QSizeF(0, 2)), QVariant(QSizeF(1e-300, 2)), false},
        {"points", QVariant(QPoint(1, 2)), QVariant(QPoint(1, 2)), true},
        {"other points", QVariant(QPoint(1, 2)), QVariant(QPoint(2, 1)), false},
        {"float points within 1e-12", QVariant(QPointF(0, 0)), QVariant(QPointF(1e-13, -1e-13)), true},
        // An absolute tolerance: far from the origin only exact neighbours are equal.
        {"far float points 1e-9 apart", QVariant(QPointF(1e6, 0)), QVariant(QPointF(1e6 + 1e-9, 0)), false},
        {"colours", QVariant(QColor(1, 2, 3)), QVariant(QColor(1, 2, 3)), true},
        {"other colours", QVariant(QColor(1, 2, 3)), QVariant(QColor(1, 2, 4)), false},
    };
    for (const Case& c : cases) {
        StandardOutputCapture output;
        EXPECT_EQ(QVariantUtility::compare(c.a, c.b), c.equal) << c.what;
        // Equality must not depend on the order of the arguments, which matters most where a
        // tolerance is relative to one of them.
        EXPECT_EQ(QVariantUtility::compare(c.b, c.a), c.equal) << c.what << " (swapped)";
        // Unequal values of supported types, and pairs of differing types, are ordinary answers
        // and write no warning.
        EXPECT_EQ(output.finish(), QByteArray()) << c.what;
    }
}

TEST(QVariantUtility, UnsupportedTypesAreReportedAndUnequal)
{
    // The same date goes in on both sides, so the false below comes from the type and not from the
    // value.
    const QDate day(2024, 5, 1);
    {
        StandardOutputCapture output;
        EXPECT_FALSE(QVariantUtility::compare(QVariant(day), QVariant(day)));
        EXPECT_EQ(output.finish(), UnsupportedBlock14);
    }
    {
        // Every user type reports as 1024.
        StandardOutputCapture output;
        // The contents are equal here too. The number in the warning is where Qt's user types
        // begin, not the id of this particular type.
        EXPECT_FALSE(QVariantUtility::compare(QVariant::fromValue(Unregistered{1}), QVariant::fromValue(Unregistered{1})));
        EXPECT_EQ(output.finish(), "******************\n"
                                   "Warning: CompareQVariants tried to compare unsupported QVariants with type 1024\n"
                                   "******************\n");
    }
    {
        StandardOutputCapture output;
        // Two calls under one capture, which gives two blocks of output.
        EXPECT_FALSE(QVariantUtility::compare(QVariant(QStringList{"a"}), QVariant(QStringList{"a"})));
        EXPECT_FALSE(QVariantUtility::compare(QVariant(QChar('a')), QVariant(QChar('a'))));
        const QByteArray lines = output.finish();
        // Each block has a star line above and below its warning, so two blocks make four.
        EXPECT_EQ(lines.count("******************\n"), 4) << lines.constData();
        // The number is taken from Qt's enumerator, so the test does not depend on its value.
        EXPECT_TRUE(lines.contains("with type " + QByteArray::number(int(QVariant::StringList)) + "\n"));
        EXPECT_TRUE(lines.contains("with type " + QByteArray::number(int(QVariant::Char)) + "\n"));
    }
}

TEST(QVariantUtility, UserTypesGoThroughTheirRegisteredFunctions)
{
    // The names must be known to Qt first, since registerType looks the type up by name and
    // refuses one it cannot find.
    qRegisterMetaType<Level>("Level");
    qRegisterMetaType<Vellora::Color>("Vellora::Color");
    QVariantUtility::registerType("Level", compareLevels, levelsGrow);
    // Always equal, so the false for a Level against a Color below cannot have come from this
    // function.
    QVariantUtility::registerType("Vellora::Color", alwaysEqual, nullptr);

    // Nothing that follows may write a warning. In particular canMerge is silent about a type
    // without functions, where compare reports it.
    StandardOutputCapture output;
    compareCalls = 0;
    EXPECT_TRUE(QVariantUtility::compare(level(3), level(3)));
    EXPECT_FALSE(QVariantUtility::compare(level(3), level(4)));
    // One call for each comparison: 3 with 3 and 3 with 4.
    EXPECT_EQ(compareCalls, 2);
    // Two registered user types are simply unequal, without asking either function.
    EXPECT_FALSE(QVariantUtility::compare(level(3), QVariant::fromValue(Vellora::Color())));
    // Still two: differing types are settled before compareLevels is reached.
    EXPECT_EQ(compareCalls, 2);

    // levelsGrow decides the first two: 1, 2, 3 grows at each step, while 1, 2, 2 stops at the
    // second. The third has a Color in the middle, and one value of another type is enough to
    // refuse.
    EXPECT_TRUE(QVariantUtility::canMerge(level(1), level(2), level(3)));
    EXPECT_FALSE(QVariantUtility::canMerge(level(1), level(2), level(2)));
    EXPECT_FALSE(QVariantUtility::canMerge(level(1), QVariant::fromValue(Vellora::Color()), level(3)));
    // Registered with no merge function: never merges.
    const QVariant color = QVariant::fromValue(Vellora::Color());
    // The three values are the same and compare as equal, yet without a merge function that does
    // not help.
    EXPECT_FALSE(QVariantUtility::canMerge(color, color, color));
    // Not registered at all.
    const QVariant unregistered = QVariant::fromValue(Unregistered{});
    // Default values will do, as there is no function that could look at them.
    EXPECT_FALSE(QVariantUtility::canMerge(unregistered, unregistered, unregistered));
    EXPECT_EQ(output.finish(), QByteArray());
}

TEST(QVariantUtility, RegistrationRefusesUnknownNamesAndSecondRegistrations)
{
    // Two names of one type.
    qRegisterMetaType<Vellora::Color>("Vellora::Color");
    // An alias: both names lead to the same type id, so a registration under one name also
    // occupies the other.
    qRegisterMetaType<Vellora::Color>("Color");

    StandardOutputCapture output;
    // Refused with a warning, and the functions passed along are not used.
    QVariantUtility::registerType("Vellora::NoSuchType", alwaysEqual, alwaysMerge);
    // The one registration that succeeds, and it writes nothing. It has to come before the next
    // two, which are then refused under either name.
    QVariantUtility::registerType("Color", countedEqual, nullptr);
    QVariantUtility::registerType("Vellora::Color", alwaysEqual, alwaysMerge);
    QVariantUtility::registerType("Color", alwaysEqual, alwaysMerge);
    // Three warnings for four calls. Each repeats the name as the caller passed it, not the name
    // of the first registration.
    EXPECT_EQ(output.finish(),
              "Warning: Tried to register an unknown QMetaType \"Vellora::NoSuchType\". Did you forget to call "
              "qRegisterMetaType(...)?\n"
              "Warning: Tried to re-register type \"Vellora::Color\". Are there conflicting plugins?\n"
              "Warning: Tried to re-register type \"Color\". Are there conflicting plugins?\n");

    // The first registration stays in force: its compare function and no merging.
    compareCalls = 0;
    const QVariant color = QVariant::fromValue(Vellora::Color(1, 2, 3, 4));
    // alwaysEqual would answer true as well; the counter at 1 is what shows that countedEqual was
    // asked.
    EXPECT_TRUE(QVariantUtility::compare(color, color));
    EXPECT_EQ(compareCalls, 1);
    // Had a later registration taken effect, alwaysMerge would have made this true.
    EXPECT_FALSE(QVariantUtility::canMerge(color, color, color));
}

TEST(QVariantUtility, NumbersMergeWhileTheyRunOneWay)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        QVariant old, current, next;
        bool merges;
    };
    // A step may stand still but not turn: 1, 5, 9 and 9, 5, 5 and 5, 5, 1 merge, while 1, 5, 3
    // rises and then falls. NaN is neither above nor below a number, so it fits no direction. The
    // texts "1.5", "2", "2.5" merge only because they are read as numbers, as none continues the
    // one before. With "2x" one text is no number, so the rule for typed text applies and refuses.
    // Bools are not treated as numbers, even when all three are equal.
    const Case cases[] = {
        {1, 5, 9, true},
        {9, 5, 5, true},
        {1, 5, 3, false},
        {5, 5, 1, true},
        {5, 5, 5, true},
        {1u, 2u, 1u, false},
        {qlonglong(-1), qlonglong(-2), qlonglong(-3), true},
        {qulonglong(1), qulonglong(2), qulonglong(2), true},
        {QVariant::fromValue(long(3)), QVariant::fromValue(long(2)), QVariant::fromValue(long(4)), false},
        {QVariant::fromValue(ulong(3)), QVariant::fromValue(ulong(4)), QVariant::fromValue(ulong(5)), true},
        {QVariant::fromValue(short(1)), QVariant::fromValue(short(0)), QVariant::fromValue(short(-1)), true},
        {QVariant::fromValue(ushort(1)), QVariant::fromValue(ushort(2)), QVariant::fromValue(ushort(0)), false},
        {0.5, 0.25, 0.125, true},
        {0.5, 0.75, 0.625, false},
        {0.5, nan, 0.75, false},
        {0.5f, 0.6f, 0.7f, true},
        // The types must agree.
        {1, 2.0, 3, false},
        {1, 2, qlonglong(3), false},
        // Numeric texts merge like numbers, others like typed text.
        {QString("1.5"), QString("2"), QString("2.5"), true},
        {QString("1.5"), QString("2"), QString("1"), false},
        {QString("1.5"), QString("2"), QString("2x"), false},
        // Types that never merge.
        {true, true, true, false},
        {QVariant(QByteArray("a")), QVariant(QByteArray("ab")), QVariant(QByteArray("abc")), false},
        {QVariant(QRect()), QVariant(QRect()), QVariant(QRect()), false},
        {QVariant(QColor(1, 1, 1)), QVariant(QColor(2, 2, 2)), QVariant(QColor(3, 3, 3)), false},
        {QVariant(), QVariant(), QVariant(), false},
    };
    // The type name is printed too, as 1 and 1u look the same as text.
    for (const Case& c : cases)
        EXPECT_EQ(QVariantUtility::canMerge(c.old, c.current, c.next), c.merges)
            << c.old.toString().toStdString() << ", " << c.current.toString().toStdString() << ", "
            << c.next.toString().toStdString() << " (" << c.old.typeName() << ")";
}

TEST(QVariantUtility, TextsMergeWhenTypedOrDeletedAtTheEnd)
{
    struct Case {
        const char* old;
        const char* current;
        const char* next;
        bool merges;
    };
    // In the accepted rows both steps add or remove one character at the end. From "abc" to "ab"
    // to "abd" is a removal and then an addition, so it merges; from "abc" to "abx" exchanges a
    // character in a single step and does not. The step from "a" to "abc" adds two at once and
    // counts as a paste. "ab" to "ab" is no edit, so nothing has begun that the next text could
    // continue.
    const Case cases[] = {
        {"ab", "abc", "abcd", true},  // two characters typed
        {"abc", "ab", "abd", true},   // removed, another typed
        {"ab", "abc", "ab", true},    // typed and removed again
        {"ab", "abc", "abx", false},  // the typed character replaced
        {"abc", "ab", "a", true},     // two removed
        {"ab", "xbc", "xbcd", false}, // the start changed
        {"abc", "ab", "xb", false},
        {"ab", "ab", "abc", false},   // nothing typed first
        {"a", "abc", "abcd", false},  // a paste of two characters
        {"Ab", "Abc", "ABcd", false}, // prefixes are case-sensitive
        {"", "a", "ab", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanMergeStrings(c.old, c.current, c.next), c.merges) << c.old << ", " << c.current << ", " << c.next;
        // The same answer is expected through the public function. None of these texts is a
        // number, so canMerge must end up with the text rule.
        EXPECT_EQ(QVariantUtility::canMerge(QString(c.old), QString(c.current), QString(c.next)), c.merges)
            << c.old << ", " << c.current << ", " << c.next;
    }
}

TEST(QVariantUtility, PointsMergeUnlessTheSecondMoveTurnsBack)
{
    struct Case {
        QPointF old, current, next;
        bool merges;
    };
    // The rows agree with the sign of the dot product of the two moves. After a move of (1, 0),
    // the move (1, 1) gives 1 and (0, 5) gives 0, and both merge; (-0.1, 5) gives -0.1 and does
    // not, however small the step back. Standing still first is the exception: the product is 0,
    // but the points merge only if the second move is also within the tolerance, as 1e-13 is.
    const Case cases[] = {
        {{0, 0}, {1, 0}, {2, 1}, true},
        {{0, 0}, {1, 0}, {0, 0}, false},
        {{0, 0}, {0, 0}, {1, 1}, false}, // a stall followed by a move
        {{0, 0}, {0, 0}, {1e-13, 0}, true},
        {{0, 0}, {1, 1}, {1, 1}, true},  // a move followed by a stall
        {{0, 0}, {1, 0}, {1, 5}, true},  // a right angle
        {{0, 0}, {1, 0}, {0.9, 5}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVariantUtility::canMerge(c.old, c.current, c.next), c.merges)
            << "(" << c.old.x() << "," << c.old.y() << ") (" << c.current.x() << "," << c.current.y() << ") ("
            << c.next.x() << "," << c.next.y() << ")";
}

TEST(QVariantUtility, KnotsMergeWhileEachCoordinateKeepsItsDirection)
{
    using Knots = std::vector<Vellora::CubicBezierSpline::Point>;
    struct Case {
        const char* what;
        Knots old, current, next;
        bool merges;
    };
    // Knots are compared by position in the list, and x and y separately. In "one of two knots
    // turned back" the x of the second knot goes 9, 10, 9, and that alone refuses the merge. A
    // coordinate that did not move in the first step has no direction yet, so 3, 3, 1 and 9, 9, 12
    // are both fine. A changed number of knots leaves nothing to pair up and is refused.
    const Case cases[] = {
        {"no knots", {}, {}, {}, true},
        {"one knot moved on", {{0, 0}}, {{5, 10}}, {{6, 20}}, true},
        {"x turned back", {{0, 0}}, {{5, 10}}, {{4, 20}}, false},
        {"y turned back", {{0, 10}}, {{0, 5}}, {{0, 6}}, false},
        {"a resting coordinate may go either way", {{3, 3}, {9, 9}}, {{3, 3}, {9, 9}}, {{1, 5}, {12, 2}}, true},
        {"one of two knots turned back", {{0, 0}, {9, 9}}, {{1, 0}, {10, 9}}, {{2, 0}, {9, 9}}, false},
        {"a knot added", {{0, 0}}, {{0, 0}, {5, 5}}, {{0, 0}, {5, 5}}, false},
    };
    for (const Case& c : cases) {
        // Works on copies so that the lists can be compared with the untouched case afterwards;
        // asking whether knots merge must not alter them.
        Knots old = c.old, current = c.current, next = c.next;
        EXPECT_EQ(CanMergeKnots(old, current, next), c.merges) << c.what;
        EXPECT_EQ(old, c.old);
        EXPECT_EQ(current, c.current);
        EXPECT_EQ(next, c.next);
    }
}

TEST(QVariantUtility, RecognisesImagePointers)
{
    EXPECT_TRUE(QVariantUtility::isVelloraImagePtr(QVariant::fromValue(Vellora::Image(2, 2).toPtr())));
    // The type decides, not the content: a null pointer is still an image pointer, so a true
    // answer does not mean that there is an image to read.
    EXPECT_TRUE(QVariantUtility::isVelloraImagePtr(QVariant::fromValue(Vellora::ImagePtr())));
    // An image held by value is another type and is not recognised.
    EXPECT_FALSE(QVariantUtility::isVelloraImagePtr(QVariant::fromValue(Vellora::Image(2, 2))));
    EXPECT_FALSE(QVariantUtility::isVelloraImagePtr(QVariant(5)));
    EXPECT_FALSE(QVariantUtility::isVelloraImagePtr(QVariant()));
    // The name the rest of the system looks it up by.
    EXPECT_EQ(QVariant::fromValue(Vellora::ImagePtr()).userType(), QMetaType::type("Vellora::ImagePtr"));
}
