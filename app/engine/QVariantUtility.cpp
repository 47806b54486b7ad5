/*
 * Answers two questions about QVariant values: whether two of them are equal, and whether the
 * steps from an old to a current to a next value can be merged into one. Both answers switch on
 * the value's type: built-in types are handled in place, while custom types go to functions that
 * registerType stored under their meta-type id. Those functions sit in two hashes of one
 * process-wide object, read here without a lock, so registration has to be finished before other
 * threads compare or merge. Merging rests on direction: numbers, points and knots must not turn
 * back, and texts must change by single characters at their end.
 */
#include "app/engine/QVariantUtility.h"

#include <QByteArray>
#include <QColor>
#include <QMetaType>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <algorithm>
#include <cmath>

#include "app/common/StandardOutput.h"
#include "core/image/Image.h"

namespace {

// Relative tolerance: equal when the difference is at most a 10^-12 part of
// the smaller magnitude, so 0 equals only 0 and a NaN equals nothing.
bool equalDoubles(double a, double b)
{
    return std::fabs(a - b) * 1000000000000.0 <= std::min(std::fabs(a), std::fabs(b));
}

bool equalFloats(float a, float b)
{
    return std::fabs(a - b) * 100000.0f <= std::min(std::fabs(a), std::fabs(b));
}

// Both coordinates within 10^-12 of each other.
bool closePoints(const QPointF& a, const QPointF& b)
{
    return std::fabs(a.x() - b.x()) <= 1e-12 && std::fabs(a.y() - b.y()) <= 1e-12;
}

template <typename T>
bool sameValue(const QVariant& a, const QVariant& b)
{
    return a.value<T>() == b.value<T>();
}

// The three values run one way; any NaN fails every comparison.
template <typename T>
bool runsOneWay(T old, T current, T next)
{
    // Equal neighbours satisfy both directions, so a pause never blocks a merge: 1, 5, 5 and 3, 3,
    // 1 pass, while 1, 5, 3 fails.
    return (old <= current && current <= next) || (old >= current && current >= next);
}

template <typename T>
bool numbersRunOneWay(const QVariant& old, const QVariant& current, const QVariant& next)
{
    return runsOneWay(old.value<T>(), current.value<T>(), next.value<T>());
}

// A move that stalls merges only with another stall; a move followed by a
// stall merges; two moves merge unless the second turns back by more than a
// right angle.
bool pointsRunOneWay(const QPointF& old, const QPointF& current, const QPointF& next)
{
    if (closePoints(old, current))
        return closePoints(current, next);
    // Tested before the dot product, because a leftover backward step of under 10^-12 would make
    // the product negative and refuse the merge.
    if (closePoints(current, next))
        return true;
    const QPointF first = current - old;
    const QPointF second = next - current;
    // The sign of the dot product tells the angle between the moves. From (0,0) to (10,0), a next
    // point of (10,5) gives 0 and merges; (9,5) gives -10 and does not.
    return first.x() * second.x() + first.y() * second.y() >= 0.0;
}

void reportUnsupportedType(const QVariant& value)
{
    WriteStandardOutputLines({QStringLiteral("******************"),
                              QStringLiteral("Warning: CompareQVariants tried to compare unsupported QVariants with type ")
                                  + QString::number(int(value.type())),
                              QStringLiteral("******************")});
}

} // namespace

QVariantUtility* QVariantUtility::instance()
{
    static QVariantUtility utility;
    return &utility;
}

void QVariantUtility::registerType(const QString& typeName, CompareFunction compare, MergeFunction canMerge)
{
    // The lookup goes by name, so qRegisterMetaType must have run for the type before this call.
    const int id = QMetaType::type(typeName.toUtf8().constData());
    if (id == QMetaType::UnknownType) {
        WriteStandardOutputLine(QStringLiteral("Warning: Tried to register an unknown QMetaType \"") + typeName
                                + QStringLiteral("\". Did you forget to call qRegisterMetaType(...)?"));
        return;
    }
    QVariantUtility* utility = instance();
    // Aliases of one type reach the same id, so a second alias counts as a second registration.
    if (utility->compareFunctions.contains(id)) {
        WriteStandardOutputLine(QStringLiteral("Warning: Tried to re-register type \"") + typeName
                                + QStringLiteral("\". Are there conflicting plugins?"));
        return;
    }
    // Both hashes are filled together, which is why testing one of them for the id is enough. The
    // first registration stays in force. An empty function may be stored: compare then treats the
    // type as unsupported, and canMerge refuses it.
    utility->compareFunctions.insert(id, compare);
    utility->mergeFunctions.insert(id, canMerge);
}

bool QVariantUtility::compare(const QVariant& a, const QVariant& b)
{
    // No conversion is tried: an int 1 and a double 1.0 are different values.
    if (a.type() != b.type())
        return false;
    if (!a.isValid() && !b.isValid())
        return true;

    switch (int(a.type())) {
    case QMetaType::Void:
        return true;
    case QMetaType::Bool:
        return sameValue<bool>(a, b);
    case QMetaType::Int:
        return sameValue<int>(a, b);
    case QMetaType::UInt:
        return sameValue<uint>(a, b);
    case QMetaType::LongLong:
        return sameValue<qlonglong>(a, b);
    case QMetaType::ULongLong:
        return sameValue<qulonglong>(a, b);
    case QMetaType::Long:
        return sameValue<long>(a, b);
    case QMetaType::ULong:
        return sameValue<ulong>(a, b);
    case QMetaType::Short:
        return sameValue<short>(a, b);
    case QMetaType::UShort:
        return sameValue<ushort>(a, b);
    case QMetaType::Double:
        return equalDoubles(a.value<double>(), b.value<double>());
    case QMetaType::Float:
        return equalFloats(a.value<float>(), b.value<float>());
    case QMetaType::QString:
        return sameValue<QString>(a, b);
    case QMetaType::QByteArray:
        return sameValue<QByteArray>(a, b);
    case QMetaType::QRect:
        return sameValue<QRect>(a, b);
    case QMetaType::QRectF:
        return sameValue<QRectF>(a, b);
    case QMetaType::QSize:
        return sameValue<QSize>(a, b);
    case QMetaType::QSizeF: {
        const QSizeF first = a.value<QSizeF>();
        const QSizeF second = b.value<QSizeF>();
        return equalDoubles(first.width(), second.width()) && equalDoubles(first.height(), second.height());
    }
    case QMetaType::QPoint:
        return sameValue<QPoint>(a, b);
    case QMetaType::QPointF:
        // Points use a fixed tolerance, not the relative one of sizes and doubles: a coordinate of
        // 0 matches 1e-13 here, which equalDoubles would refuse.
        return closePoints(a.value<QPointF>(), b.value<QPointF>());
    case QMetaType::QColor:
        return sameValue<QColor>(a, b);
    case QVariant::UserType: {
        // type() gives UserType for every custom type, so the exact ids still have to be compared
        // before a function for one type receives both values.
        if (a.userType() != b.userType())
            return false;
        const auto& functions = instance()->compareFunctions;
        const auto function = functions.constFind(a.userType());
        if (function != functions.constEnd() && *function)
            return (*function)(a, b);
        break;
    }
    default:
        break;
    }
    // Reached by built-in types without a case and by custom types without a compare function.
    // Such values count as different even when they hold the same content.
    reportUnsupportedType(a);
    return false;
}

bool QVariantUtility::canMerge(const QVariant& old, const QVariant& current, const QVariant& next)
{
    if (current.type() != old.type() || next.type() != old.type())
        return false;

    switch (int(old.type())) {
    case QMetaType::Int:
        return numbersRunOneWay<int>(old, current, next);
    case QMetaType::UInt:
        return numbersRunOneWay<uint>(old, current, next);
    case QMetaType::LongLong:
        return numbersRunOneWay<qlonglong>(old, current, next);
    case QMetaType::ULongLong:
        return numbersRunOneWay<qulonglong>(old, current, next);
    case QMetaType::Long:
        return numbersRunOneWay<long>(old, current, next);
    case QMetaType::ULong:
        return numbersRunOneWay<ulong>(old, current, next);
    case QMetaType::Short:
        return numbersRunOneWay<short>(old, current, next);
    case QMetaType::UShort:
        return numbersRunOneWay<ushort>(old, current, next);
    case QMetaType::Double:
        return numbersRunOneWay<double>(old, current, next);
    case QMetaType::Float:
        return numbersRunOneWay<float>(old, current, next);
    case QMetaType::QString: {
        // Numeric texts (a slider's value) merge like numbers.
        const QString oldText = old.toString();
        const QString currentText = current.toString();
        const QString nextText = next.toString();
        bool oldIsNumber = false;
        bool currentIsNumber = false;
        bool nextIsNumber = false;
        const double oldNumber = oldText.toDouble(&oldIsNumber);
        const double currentNumber = currentText.toDouble(&currentIsNumber);
        const double nextNumber = nextText.toDouble(&nextIsNumber);
        // All three texts must parse, otherwise the typing rule decides. "9", "10", "11" merge as
        // numbers although their lengths fit no typing pattern; "5", "51", "5" do not, since the
        // number turns back.
        if (oldIsNumber && currentIsNumber && nextIsNumber)
            return runsOneWay(oldNumber, currentNumber, nextNumber);
        return CanMergeStrings(oldText, currentText, nextText);
    }
    case QMetaType::QPointF:
        return pointsRunOneWay(old.value<QPointF>(), current.value<QPointF>(), next.value<QPointF>());
    case QVariant::UserType: {
        if (current.userType() != old.userType() || next.userType() != old.userType())
            return false;
        // A custom type nobody registered yields null here and is simply not merged, without the
        // warning that compare prints.
        const MergeFunction function = instance()->mergeFunctions.value(old.userType(), nullptr);
        return function && function(old, current, next);
    }
    // Types without a direction, such as bool or QColor, end here, so each of their changes stays
    // separate.
    default:
        return false;
    }
}

bool QVariantUtility::isVelloraImagePtr(const QVariant& value)
{
    // Looked up once; a thread-safe static, since render workers ask as well.
    static const int imagePtrType = qRegisterMetaType<Vellora::ImagePtr>("Vellora::ImagePtr");
    return value.userType() == imagePtrType;
}

// The lengths choose the one pattern that could apply, then prefix tests confirm that the edits
// happened at the end. "ab", "abc", "abcd" merges; "ac", "abc", "abcd" fails because "abc" does
// not start with "ac". Lengths count UTF-16 units, so a character stored as a surrogate pair is a
// change of two and never merges.
bool CanMergeStrings(const QString& old, const QString& current, const QString& next)
{
    const int oldLength = old.size();
    const int currentLength = current.size();
    const int nextLength = next.size();
    if (currentLength == oldLength + 1) {
        if (nextLength == currentLength + 1) // two characters typed at the end
            return current.startsWith(old) && next.startsWith(current);
        if (nextLength == oldLength) // a character typed and removed again
            return current.startsWith(old) && next == old;
    } else if (currentLength == oldLength - 1) {
        if (nextLength == currentLength - 1) // two characters removed at the end
            return old.startsWith(current) && current.startsWith(next);
        if (nextLength == oldLength) // a character removed and another typed
            return old.startsWith(current) && next.startsWith(current);
    }
    // Reached by changes of more than one character, such as a paste, and by replacements that
    // keep the length.
    return false;
}

bool CanMergeKnots(const std::vector<Vellora::CubicBezierSpline::Point>& old,
                   const std::vector<Vellora::CubicBezierSpline::Point>& current,
                   const std::vector<Vellora::CubicBezierSpline::Point>& next)
{
    // A different count means a knot was added or removed, which is never merged. The check also
    // keeps the indexing below in range for all three lists.
    if (old.size() != current.size() || current.size() != next.size())
        return false;
    // A coordinate that moved must not move back; one that stayed may go either way.
    const auto keepsDirection = [](int o, int c, int n) { return o < c ? n >= c : (o > c ? n <= c : true); };
    for (std::size_t i = 0; i < old.size(); ++i) {
        // Each coordinate is judged alone, and one reversal refuses the whole merge. An x going
        // 10, 20, 20 or 10, 10, 5 passes; 10, 20, 19 fails, whatever y does.
        if (!keepsDirection(old[i].x, current[i].x, next[i].x) || !keepsDirection(old[i].y, current[i].y, next[i].y))
            return false;
    }
    return true;
}
