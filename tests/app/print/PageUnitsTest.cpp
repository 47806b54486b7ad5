// The suffixes of the page units and the one conversion of lengths between
// them, which rounds as QPageLayout rounds margins.
#include <gtest/gtest.h>

#include "app/print/PageUnits.h"

// QPageLayout numbers its units from Millimeter, 0, to Cicero, 5, so the loop at the end tries the
// first value past the enum, a negative one and a distant one. Each must give a null string, which
// is stricter than an empty one.
TEST(PageLayoutUnitAbbreviation, EveryUnitHasItsSuffixAndNothingElseHasOne)
{
    EXPECT_EQ(PageLayoutUnitAbbreviation(QPageLayout::Millimeter), QStringLiteral("mm"));
    EXPECT_EQ(PageLayoutUnitAbbreviation(QPageLayout::Point), QStringLiteral("pt"));
    EXPECT_EQ(PageLayoutUnitAbbreviation(QPageLayout::Inch), QStringLiteral("in"));
    // Compared as UTF-8 bytes because this suffix is not plain ASCII.
    EXPECT_EQ(PageLayoutUnitAbbreviation(QPageLayout::Pica).toUtf8(), QByteArray("\x50\xCC\xB8"));
    EXPECT_EQ(PageLayoutUnitAbbreviation(QPageLayout::Didot), QStringLiteral("DD"));
    EXPECT_EQ(PageLayoutUnitAbbreviation(QPageLayout::Cicero), QStringLiteral("CC"));
    for (const int outside : {6, -1, 100}) {
        EXPECT_TRUE(PageLayoutUnitAbbreviation(QPageLayout::Unit(outside)).isNull()) << outside;
    }
}

TEST(MapFromUnitToUnit, PointsAreWholeOtherUnitsHaveTwoDecimals)
{
    struct Case {
        double value;
        QPageLayout::Unit from, to;
        double expected;
    };
    // The cicero to didot row tells a rounded intermediate from an exact one: a cicero is about
    // 12.79 points, and rounding that to 13 first would end at 12.2 didots instead of 12.
    const Case cases[] = {
        {1, QPageLayout::Inch, QPageLayout::Point, 72},
        {1, QPageLayout::Millimeter, QPageLayout::Point, 3}, // 2.83 rounds to whole points
        {10, QPageLayout::Millimeter, QPageLayout::Inch, 0.39},
        {8.5, QPageLayout::Inch, QPageLayout::Millimeter, 215.9},
        {0.5, QPageLayout::Point, QPageLayout::Point, 0.5}, // the same unit: unchanged
        {100, QPageLayout::Inch, QPageLayout::Millimeter, 2540},
        {-1, QPageLayout::Inch, QPageLayout::Point, -72},
        {0.1, QPageLayout::Inch, QPageLayout::Point, 7}, // 7.2
        {0, QPageLayout::Cicero, QPageLayout::Didot, 0},
        {1, QPageLayout::Pica, QPageLayout::Point, 12},
        {12, QPageLayout::Point, QPageLayout::Pica, 1},
        {1, QPageLayout::Cicero, QPageLayout::Didot, 12}, // through unrounded points
        {1000, QPageLayout::Inch, QPageLayout::Point, 72000}, // larger than a Letter page
    };
    for (const Case& c : cases) {
        // EXPECT_DOUBLE_EQ allows only a few units in the last place, so an unrounded 0.3937 inch
        // for 10 mm fails against 0.39.
        EXPECT_DOUBLE_EQ(MapFromUnitToUnit(c.value, c.from, c.to), c.expected)
            << c.value << " from " << c.from << " to " << c.to;
    }
}
