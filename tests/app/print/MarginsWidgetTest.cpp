// The margins editor: its boxes, what it reports, and how a new page layout
// switches the unit while keeping the margins on screen where it can.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QPageSize>

#include <vector>

#include "app/print/MarginsWidget.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/Screenshots.h"

namespace {

// The boxes in creation order: top, left, right, bottom.
QList<QDoubleSpinBox*> boxesOf(MarginsWidget& widget)
{
    return widget.findChildren<QDoubleSpinBox*>(QString(), Qt::FindDirectChildrenOnly);
}

// What the widget reported, in order.
struct Reports {
    std::vector<QMarginsF> margins;
    std::vector<QPageLayout::Unit> units;

    explicit Reports(MarginsWidget& widget)
    {
        QObject::connect(&widget, &MarginsWidget::marginsChanged, [this](QMarginsF m, QPageLayout::Unit unit) {
            margins.push_back(m);
            units.push_back(unit);
        });
    }
    void clear()
    {
        margins.clear();
        units.clear();
    }
};

QPageLayout millimetreLayout(const QMarginsF& minimum)
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, minimum, QPageLayout::Millimeter, minimum);
}

} // namespace

TEST(MarginsWidget, StartsInInchesWithFourEmptyBoxes)
{
    VelloraTest::UseDarkTheme();
    MarginsWidget widget;
    const QList<QDoubleSpinBox*> boxes = boxesOf(widget);
    ASSERT_EQ(boxes.size(), 4);
    for (QDoubleSpinBox* box : boxes) {
        EXPECT_EQ(box->suffix(), "in");
        EXPECT_EQ(box->minimum(), 0.0);
        EXPECT_EQ(box->maximum(), 9999.99);
        EXPECT_EQ(box->decimals(), 2);
        EXPECT_EQ(box->alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
    EXPECT_EQ(widget.margins(), QMarginsF(0, 0, 0, 0));

    // Out of range values are clamped by the boxes.
    widget.setMargins(QMarginsF(-3, 12345.6, 0.254, 9999.99));
    EXPECT_EQ(widget.margins(), QMarginsF(0, 9999.99, 0.25, 9999.99));

    widget.setMargins(QMarginsF(0.5, 0.25, 0.75, 1));
    widget.resize(widget.sizeHint());
    VelloraTest::saveScreenshot(widget);
    // The cross: top above left and right, bottom below.
    EXPECT_LT(boxes[0]->geometry().bottom(), boxes[1]->geometry().top());
    EXPECT_LT(boxes[1]->geometry().right(), boxes[2]->geometry().left());
    EXPECT_LT(boxes[2]->geometry().bottom(), boxes[3]->geometry().top());
}

TEST(MarginsWidget, SetMarginsReportsEveryChangeAndOnceMore)
{
    MarginsWidget widget;
    Reports reports(widget);
    const QMarginsF margins(1, 2, 3, 4);
    widget.setMargins(margins);
    // One per changed box, then the closing one, all with the inch unit.
    ASSERT_EQ(reports.margins.size(), 5u);
    EXPECT_EQ(reports.margins.back(), margins);
    EXPECT_EQ(reports.units, std::vector<QPageLayout::Unit>(5, QPageLayout::Inch));

    reports.clear();
    widget.setMargins(margins);
    EXPECT_EQ(reports.margins.size(), 1u) << "the values shown already: one report";
}

TEST(MarginsWidget, ANewLayoutKeepsTheMarginsOnScreenInItsUnitWhereItAllowsThem)
{
    struct Case {
        const char* name;
        QMarginsF minimum; // of the new millimetre layout, all four the same
        QMarginsF shown;   // in mm afterwards
    };
    const Case cases[] = {
        {"allowed: 1 inch is 25.40 mm", QMarginsF(5, 5, 5, 5), QMarginsF(25.4, 25.4, 25.4, 25.4)},
        // The layout's own 30 mm, turned into inches and back as the layout
        // changes units: 1.18 in, 29.97 mm.
        {"refused: the layout's own margins", QMarginsF(30, 30, 30, 30), QMarginsF(29.97, 29.97, 29.97, 29.97)},
    };
    for (const Case& c : cases) {
        MarginsWidget widget;
        widget.setMargins(QMarginsF(1, 1, 1, 1));
        Reports reports(widget);
        widget.setPageLayout(millimetreLayout(c.minimum));
        EXPECT_EQ(widget.margins(), c.shown) << c.name;
        for (QDoubleSpinBox* box : boxesOf(widget)) {
            EXPECT_EQ(box->suffix(), "mm") << c.name;
            EXPECT_EQ(box->cleanText(), QString::number(c.shown.left(), 'f', 2)) << c.name;
        }
        ASSERT_FALSE(reports.margins.empty()) << c.name;
        EXPECT_EQ(reports.margins.back(), c.shown) << c.name;
        EXPECT_EQ(reports.units.back(), QPageLayout::Millimeter) << c.name;
    }
}
