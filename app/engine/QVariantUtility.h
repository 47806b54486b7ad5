#pragma once
// Equality and undo merging of field values. Qt's own types follow fixed
// rules; every other type (the built-in value types and those of plug-ins)
// is handled by the two functions registered for it at start-up. After
// start-up the tables are only read, from any thread, without a lock.
#include <QHash>
#include <QString>
#include <QVariant>

#include <vector>

#include "core/image/CubicBezierSpline.h"

class QVariantUtility {
public:
    using CompareFunction = bool (*)(const QVariant& a, const QVariant& b);
    using MergeFunction = bool (*)(const QVariant& old, const QVariant& current, const QVariant& next);

    // Created on first use, destroyed at process exit.
    static QVariantUtility* instance();

    // Registers the functions of the meta type named `typeName` (or an alias
    // of it). An unknown name or a type registered before is refused with a
    // warning on standard output: the first registration wins. `canMerge` may
    // be null: the type never merges. Start-up only.
    static void registerType(const QString& typeName, CompareFunction compare, MergeFunction canMerge);

    // Values of different types are unequal. A type without a rule or a
    // registered function is reported on standard output and counts as unequal.
    static bool compare(const QVariant& a, const QVariant& b);
    // Whether the edit from `current` to `next` continues the edit from `old`
    // to `current` in the same direction, so that both make one undo step.
    static bool canMerge(const QVariant& old, const QVariant& current, const QVariant& next);
    // True when the value holds a Vellora::ImagePtr (null or not).
    static bool isVelloraImagePtr(const QVariant& value);

private:
    QVariantUtility() = default;

    // Keyed by meta-type id; a type has an entry in both or in neither.
    QHash<int, CompareFunction> compareFunctions;
    QHash<int, MergeFunction> mergeFunctions;
};

// Texts typed or deleted one character at a time at the end.
bool CanMergeStrings(const QString& old, const QString& current, const QString& next);
// Every coordinate of every knot keeps moving the way it moved first (or
// moved in the second edit only). Lists of different lengths never merge.
bool CanMergeKnots(const std::vector<Vellora::CubicBezierSpline::Point>& old,
                   const std::vector<Vellora::CubicBezierSpline::Point>& current,
                   const std::vector<Vellora::CubicBezierSpline::Point>& next);
