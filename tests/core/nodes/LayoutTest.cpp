// Node layouts: the vertical stacking (outputs first, invisible inputs left
// out, label columns from rows without anchors) and the grid (span shares,
// truncated sums, scaling or a stretch column, paddings, nested layouts), and
// a table of odd grids that must stay sane.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsRectItem>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "core/nodes/Anchor.h"
#include "core/nodes/GridLayout.h"
#include "core/nodes/fields/HiddenField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/OutputField.h"
#include "core/nodes/VerticalLayout.h"

using namespace Vellora;

namespace {

// Remembers the label width each setSize handed on.
template <typename Base>
class Recording : public Base {
public:
    using Base::Base;
    // Stays -1 until the first setSize reaches sizeChanged, so -1 later proves that a layout
    // skipped this row. A real label width of 0 can be told apart from it.
    float lastLabelWidth = -1;

protected:
    void sizeChanged(float width, float height, float labelWidth) override
    {
        // The width is noted before the call is passed on, so the row still arranges itself
        // exactly as the plain field would.
        lastLabelWidth = labelWidth;
        Base::sizeChanged(width, height, labelWidth);
    }
};
using Input = Recording<InputField>;
using Output = Recording<OutputField>;

// Rows under a plain parent item, as under a node.
struct Rows {
    // Owns every row and anchor made below, since a QGraphicsItem deletes its children. The raw
    // pointers the helpers return are valid only while this Rows object lives.
    std::unique_ptr<QGraphicsRectItem> parent = std::make_unique<QGraphicsRectItem>();

    Input* input(const QString& text, bool withAnchor)
    {
        // The anchor becomes a sibling of the row under the same parent, which is why all() has to
        // filter by type.
        return new Input(text, parent.get(), withAnchor ? new Anchor(parent.get(), Anchor::Input) : nullptr, text);
    }
    Output* output(const QString& text, bool withAnchor)
    {
        return new Output(text, parent.get(), withAnchor ? new Anchor(parent.get(), Anchor::Output) : nullptr, text);
    }
    HiddenField* hidden() { return new HiddenField("hidden", parent.get()); }

    // Every row item under the parent.
    std::vector<FieldBase*> all() const
    {
        // Anchors are children of the parent too, so each child's type is checked first; only then
        // is the static_cast to FieldBase allowed.
        std::vector<FieldBase*> rows;
        for (QGraphicsItem* child : parent->childItems()) {
            if (child->type() == FieldBase::Type)
                rows.push_back(static_cast<FieldBase*>(child));
        }
        return rows;
    }
};

// The padding a row keeps to an outer edge of the node, written out as numbers so that
// expectations don't lean on Layout::fieldHorizontalPadding. A 200 wide node leaves an anchored
// row 196 and a plain one 182.
float padding(const FieldBase* row)
{
    return row->anchor() ? 2 : 9;
}

// The height a row takes in a stack: its own plus a gap of 5, which the last row has as well. It
// does not fit rows of height 0, because those take no gap.
float step(const FieldBase* row)
{
    return row->minHeight() + 5;
}

// Sums the way the grid does: truncating to whole units after each addition.
float truncatedSum(std::initializer_list<float> values)
{
    // The running sum is an int, so each addition drops its fraction: 10.7 and 20.6 give 10, then
    // int(30.6) = 30, where a plain float sum gives 31.3. A single value is truncated as well, so
    // {10.7} gives 10.
    int sum = 0;
    for (float value : values)
        sum = int(float(sum) + value);
    return float(sum);
}

} // namespace

TEST(Layout, RowPaddingDependsOnTheAnchor)
{
    Rows rows;
    EXPECT_EQ(Layout::fieldHorizontalPadding(rows.input("a", true)), 2);
    EXPECT_EQ(Layout::fieldHorizontalPadding(rows.input("b", false)), 9);
    EXPECT_EQ(Layout::fieldHorizontalPadding(rows.output("c", true)), 2);
    // A hidden field is built without an anchor and so gets the wide padding, although it has no
    // height.
    EXPECT_EQ(Layout::fieldHorizontalPadding(rows.hidden()), 9);
}

// Measures a mixed set of rows first and then places it with the label columns from that measure,
// the order in which a node would use the two calls.
TEST(VerticalLayout, OutputsFirstThenInputsWithLabelColumns)
{
    Rows rows;
    // Made in mixed order; each list keeps its own order.
    Input* first = rows.input("Image", true);
    Output* result = rows.output("Result", true);
    Input* amount = rows.input("Amount of blur", false);
    Output* mask = rows.output("Mask", false);
    Input* radius = rows.input("Radius", false);

    VerticalLayout layout;
    for (Input* input : {first, amount, radius})
        layout.addInputField(input);
    layout.addOutputField(result);
    layout.addOutputField(mask);

    // Starting at -1 shows that calculateSize really writes both label columns.
    float outputLabels = -1;
    float inputLabels = -1;
    const QSizeF size = layout.calculateSize(&outputLabels, &inputLabels);
    // The stack is as wide as its widest row including the padding on both sides. The padding
    // differs per row, so the row with the largest minWidth need not decide.
    float widest = 0;
    for (FieldBase* row : rows.all())
        widest = std::max(widest, row->minWidth() + 2 * padding(row));
    EXPECT_FLOAT_EQ(float(size.width()), widest);
    EXPECT_FLOAT_EQ(float(size.height()), step(first) + step(result) + step(amount) + step(mask) + step(radius));
    // "Image" has an anchor and is left out of the maximum, and so is "Result" for the outputs.
    // Only rows without an anchor shape a label column.
    EXPECT_FLOAT_EQ(inputLabels, std::max(amount->labelWidth(), radius->labelWidth()));
    EXPECT_FLOAT_EQ(outputLabels, mask->labelWidth());

    layout.layout(200, outputLabels, inputLabels, 30);
    float y = 30;
    // The order expected on screen: both outputs in the order they were added, then the three
    // inputs in theirs, whatever order the items were created in.
    for (FieldBase* row : std::initializer_list<FieldBase*>{result, mask, first, amount, radius}) {
        SCOPED_TRACE(row->name().toStdString());
        EXPECT_EQ(row->pos(), QPointF(padding(row), y));
        // The row's rect starts at its own origin; the padding and the y offset are in pos()
        // alone. The padding comes off both sides, so the row ends as far from the right edge as
        // it starts from the left.
        EXPECT_EQ(row->rect(), QRectF(0, 0, 200 - 2 * padding(row), row->minHeight()));
        y += step(row);
    }
    // Rows with an anchor are handed the label column too, even though they had no part in
    // measuring it.
    EXPECT_EQ(result->lastLabelWidth, outputLabels);
    EXPECT_EQ(mask->lastLabelWidth, outputLabels);
    for (Input* input : {first, amount, radius})
        EXPECT_EQ(input->lastLabelWidth, inputLabels);
}

// Visibility counts for inputs only. The hidden input has a long label and a position of its own,
// so either measuring it or moving it would show up below.
TEST(VerticalLayout, InvisibleInputsStepAsideInvisibleOutputsStay)
{
    Rows rows;
    Input* shown = rows.input("Shown", true);
    Input* wide = rows.input("A very wide input label that would widen the node", false);
    Output* output = rows.output("Out", true);
    Output* wideOutput = rows.output("An invisible output still widens the node a lot", false);
    std::vector<InputField*> inputs{wide, shown};
    std::vector<OutputField*> outputs{wideOutput, output};

    wide->setPos(77, 88);
    wide->hide();
    wideOutput->hide();
    float outputLabels = 0;
    float inputLabels = 0;
    const QSizeF size = VerticalLayout::calculateSize(inputs, outputs, &outputLabels, &inputLabels);
    // The hidden output sets the width: its minWidth plus 9 on each side, 18 together.
    EXPECT_FLOAT_EQ(float(size.width()), wideOutput->minWidth() + 18);
    EXPECT_FLOAT_EQ(float(size.height()), step(shown) + step(output) + step(wideOutput));
    // The one input still visible has an anchor, so no row is left to give the inputs a label
    // column.
    EXPECT_EQ(inputLabels, 0);
    EXPECT_FLOAT_EQ(outputLabels, wideOutput->labelWidth());

    VerticalLayout::layout(250, outputLabels, inputLabels, 10, inputs, outputs);
    // The hidden output still takes the first place at y 10 and pushes the visible rows down by
    // its full step.
    EXPECT_EQ(wideOutput->pos(), QPointF(9, 10));
    EXPECT_EQ(output->pos(), QPointF(2, 10 + step(wideOutput)));
    EXPECT_EQ(shown->pos(), QPointF(2, 10 + step(wideOutput) + step(output)));
    // Neither moved nor resized: the position set above is intact and no label width ever arrived.
    EXPECT_EQ(wide->pos(), QPointF(77, 88));
    EXPECT_EQ(wide->lastLabelWidth, -1);
}

TEST(VerticalLayout, RowsOfHeightZeroTakeNoRoom)
{
    Rows rows;
    std::vector<InputField*> inputs{rows.hidden(), rows.hidden()};
    std::vector<OutputField*> outputs;
    // The width is just the two paddings of 9 around a row of width 0. The height is 0 and not 10,
    // so a row without height adds no gap. Null label pointers are accepted.
    EXPECT_EQ(VerticalLayout::calculateSize(inputs, outputs, nullptr, nullptr), QSizeF(18, 0));
    VerticalLayout::layout(200, 0, 0, 40, inputs, outputs);
    for (InputField* row : inputs) {
        // Both rows land on the same y, since the first one did not advance it. They still get the
        // full inner width, 200 - 18 = 182.
        EXPECT_EQ(row->pos(), QPointF(9, 40));
        EXPECT_EQ(row->rect(), QRectF(0, 0, 182, 0));
    }
    // Nothing at all measures nothing.
    inputs.clear();
    // Without rows even the padding goes away, so the width is 0 here and not 18.
    EXPECT_EQ(VerticalLayout::calculateSize(inputs, outputs, nullptr, nullptr), QSizeF(0, 0));
}

TEST(GridLayout, EmptyGridMeasuresNothingAndPlacesNothing)
{
    GridLayout grid;
    // Values other than 0 show that the empty grid resets both label columns and doesn't leave
    // them as they were.
    float outputLabels = 12;
    float inputLabels = 34;
    EXPECT_EQ(grid.calculateSize(&outputLabels, &inputLabels), QSizeF(0, 0));
    EXPECT_EQ(outputLabels, 0);
    EXPECT_EQ(inputLabels, 0);
    // Nothing can be checked afterwards; the call only has to get through without a cell or a
    // column to work on.
    grid.layout(200, 0, 0, 30);
}

TEST(GridLayout, ThreeColumnsWithASpanningCell)
{
    Rows rows;
    Input* wide = rows.input("Spans two columns", false);
    Output* beside = rows.output("Beside", true);
    Input* a = rows.input("A", true);
    Input* b = rows.input("Bee", false);
    Output* c = rows.output("Sea", true);

    GridLayout grid;
    // The numbers after the field are row, column, row span and column span. This cell covers
    // columns 0 and 1 of row 0.
    grid.addInputField(wide, 0, 0, 1, 2);
    grid.addOutputField(beside, 0, 2, 1, 1);
    grid.addInputField(a, 1, 0, 1, 1);
    grid.addInputField(b, 1, 1, 1, 1);
    grid.addOutputField(c, 1, 2, 1, 1);

    // Column widths: a cell's width (with its paddings) shared over its columns.
    const float column0 = std::max((wide->minWidth() + 9) / 2, a->minWidth() + 2);
    // Columns after the first put 5 before their cell, and only cells touching an outer edge add
    // the row padding there. The wide cell has 9 on its left and nothing on its right, so with a
    // minWidth of 191 it asks (191 + 9) / 2 = 100 of each column.
    const float column1 = std::max((wide->minWidth() + 9) / 2, b->minWidth() + 5);
    // Both outputs touch the right edge, so they need the 5 on the left and their anchored padding
    // of 2 on the right.
    const float column2 = std::max(beside->minWidth() + 5 + 2, c->minWidth() + 5 + 2);
    const float total = truncatedSum({column0, column1, column2});
    const float row0 = std::max(step(wide), step(beside));
    const float row1 = std::max({step(a), step(b), step(c)});
    float outputLabels = -1;
    float inputLabels = -1;
    const QSizeF size = grid.calculateSize(&outputLabels, &inputLabels);
    EXPECT_FLOAT_EQ(float(size.width()), total);
    EXPECT_FLOAT_EQ(float(size.height()), row0 + row1);
    // Only anchorless inputs of column 0 and outputs of the last column make label columns.
    EXPECT_FLOAT_EQ(inputLabels, wide->labelWidth());
    // Both outputs have an anchor, so the last column yields no label column and the -1 is
    // overwritten with 0.
    EXPECT_EQ(outputLabels, 0);

    const float width = 300;
    // Without a stretch column all columns grow by the same factor. A measure of 150 would give 2
    // here, and a column of 40 would become 80.
    const float scale = width / total;
    grid.layout(width, outputLabels, inputLabels, 30);
    // Truncation comes before scaling. Scaling first and truncating afterwards would give other
    // positions as soon as a column has a fraction.
    const float spanned = truncatedSum({column0, column1}) * scale;
    EXPECT_FLOAT_EQ(float(wide->pos().x()), 9);
    EXPECT_FLOAT_EQ(float(wide->rect().width()), spanned - 9);
    EXPECT_FLOAT_EQ(float(beside->pos().x()), spanned + 5);
    EXPECT_FLOAT_EQ(float(beside->rect().width()), truncatedSum({column2}) * scale - 5 - 2);
    EXPECT_FLOAT_EQ(float(beside->pos().y()), 30);
    // The gap of 5 belongs to the row's height but not to the field, so it is taken off again.
    EXPECT_FLOAT_EQ(float(wide->rect().height()), truncatedSum({row0}) - 5);
    EXPECT_FLOAT_EQ(float(a->pos().y()), 30 + row0);
    EXPECT_FLOAT_EQ(float(b->pos().x()), truncatedSum({column0}) * scale + 5);
    EXPECT_FLOAT_EQ(float(c->pos().x()), truncatedSum({column0}) * scale + truncatedSum({column1}) * scale + 5);
    EXPECT_EQ(wide->lastLabelWidth, inputLabels);
    // "Bee" has no anchor but stands in column 1, so it gets 0 in place of the input label column.
    EXPECT_EQ(b->lastLabelWidth, 0);
}

TEST(GridLayout, StretchColumnAbsorbsTheDifference)
{
    Rows rows;
    Input* left = rows.input("Left", true);
    Input* middle = rows.input("Middle", false);
    Output* right = rows.output("Right", true);
    GridLayout grid;
    grid.addInputField(left, 0, 0, 1, 1);
    grid.addInputField(middle, 0, 1, 1, 1);
    grid.addOutputField(right, 0, 2, 1, 1);
    grid.setStretchColumn(1);
    const QSizeF size = grid.calculateSize(nullptr, nullptr);
    // Each column is truncated on its own here. For widths that are not negative this adds up to
    // the same total as truncating the running sum, so the three columns fill the measured width
    // exactly.
    const float column0 = truncatedSum({left->minWidth() + 2});
    const float column1 = truncatedSum({middle->minWidth() + 5});
    const float column2 = truncatedSum({right->minWidth() + 7});
    ASSERT_FLOAT_EQ(float(size.width()), truncatedSum({left->minWidth() + 2, middle->minWidth() + 5,
                                                       right->minWidth() + 7}));

    // Wider and narrower than the measure: only the stretch column changes.
    for (const float width : {float(size.width()) + 120, float(size.width()) - 30}) {
        SCOPED_TRACE(width);
        // The whole difference goes into column 1. If it measures 60 in a grid of 200, a width of
        // 320 makes it 180 and a width of 170 makes it 30.
        const float stretched = column1 + width - float(size.width());
        grid.layout(width, 0, 0, 0);
        EXPECT_FLOAT_EQ(float(left->pos().x()), 2);
        EXPECT_FLOAT_EQ(float(left->rect().width()), column0 - 2);
        EXPECT_FLOAT_EQ(float(middle->pos().x()), column0 + 5);
        EXPECT_FLOAT_EQ(float(middle->rect().width()), stretched - 5);
        // The last column keeps its width and only shifts, by as much as the stretch column
        // changed.
        EXPECT_FLOAT_EQ(float(right->pos().x()), column0 + stretched + 5);
        EXPECT_FLOAT_EQ(float(right->rect().width()), column2 - 7);
    }
}

TEST(GridLayout, ColumnsSummingToZeroGiveEveryCellWidthZero)
{
    Rows rows;
    Input* first = rows.input("First", true);
    Input* second = rows.input("Second", false);
    GridLayout grid;
    grid.addInputField(first, 0, 0, 1, 1);
    grid.addInputField(second, 0, 1, 1, 1);
    // Hidden inputs measure 0 in a grid as well, paddings included, so both columns end up with
    // width 0.
    first->hide();
    second->hide();
    EXPECT_EQ(grid.calculateSize(nullptr, nullptr), QSizeF(0, 0));
    grid.layout(200, 0, 0, 0);
    // A column sum of 0 leaves nothing to scale by: width / 0 would be infinite. The cells must
    // come out 0 wide, not share the 200.
    EXPECT_EQ(first->rect().width(), 0);
    EXPECT_EQ(second->rect().width(), 0);
    // The gap before a later column is still applied to the position.
    EXPECT_EQ(second->pos().x(), 5);
}

TEST(GridLayout, CellAtRowTwoOfAnEmptyGridMakesEmptyRowsAbove)
{
    Rows rows;
    Input* field = rows.input("Field", true);
    GridLayout grid;
    // Rows 0 and 1 get no cell. They must exist with height 0, so the field starts at the top
    // offset of 30 as if it stood in the first row.
    grid.addInputField(field, 2, 0, 1, 1);
    EXPECT_FLOAT_EQ(float(grid.calculateSize(nullptr, nullptr).height()), step(field));
    grid.layout(200, 0, 0, 30);
    EXPECT_EQ(field->pos(), QPointF(2, 30));
    // The only column is both first and last, so the anchored padding of 2 comes off each side.
    // The row height is truncated before the gap is removed.
    EXPECT_EQ(field->rect(), QRectF(0, 0, 200 - 2 - 2, int(step(field)) - 5));
}

TEST(GridLayout, OuterEdgePaddingAndLabelColumns)
{
    Rows rows;
    Input* labelled = rows.input("Labelled input", false);
    Input* inner = rows.input("An even longer inner label", false);
    Output* out = rows.output("Output label", false);
    GridLayout grid;
    grid.addInputField(labelled, 0, 0, 1, 1);
    grid.addInputField(inner, 0, 1, 1, 1);
    grid.addOutputField(out, 0, 2, 1, 1);
    // Drops the padding at the node's left and right edges only; the 5 between columns stays, as
    // the expected sum below shows.
    grid.setEnableOuterEdgePadding(false, false);
    // With the last column stretching, the extra 50 goes to the output and the two inputs keep
    // their measured widths.
    grid.setStretchColumn(2);

    float outputLabels = 0;
    float inputLabels = 0;
    const QSizeF size = grid.calculateSize(&outputLabels, &inputLabels);
    EXPECT_FLOAT_EQ(float(size.width()),
                    truncatedSum({labelled->minWidth(), inner->minWidth() + 5, out->minWidth() + 5}));
    // The inner label is longer, but its cell is in column 1 and must not widen the input label
    // column.
    EXPECT_FLOAT_EQ(inputLabels, labelled->labelWidth());
    EXPECT_FLOAT_EQ(outputLabels, out->labelWidth());

    grid.layout(float(size.width()) + 50, outputLabels, inputLabels, 0);
    EXPECT_EQ(labelled->pos().x(), 0);
    // The last cell reaches the node's right edge.
    EXPECT_FLOAT_EQ(float(out->pos().x() + out->rect().width()), float(size.width()) + 50);
    EXPECT_EQ(labelled->lastLabelWidth, inputLabels);
    EXPECT_EQ(inner->lastLabelWidth, 0);
    EXPECT_EQ(out->lastLabelWidth, outputLabels);

    // With the outer paddings on again, both edges keep the row padding.
    grid.setEnableOuterEdgePadding(true, true);
    // The paddings are part of the measured widths, so the grid is measured again after switching
    // them on.
    const QSizeF padded = grid.calculateSize(nullptr, nullptr);
    grid.layout(float(padded.width()) + 50, 0, 0, 0);
    EXPECT_EQ(labelled->pos().x(), 9);
    EXPECT_FLOAT_EQ(float(out->pos().x() + out->rect().width()), float(padded.width()) + 50 - 9);
}

TEST(GridLayout, NestedLayoutsPlaceFromTheNodesLeftEdge)
{
    Rows rows;
    Input* outer = rows.input("Outer", false);
    Input* nestedLeft = rows.input("Nested in column 0", false);
    Input* nestedRight = rows.input("Nested in column 1", false);
    VerticalLayout left;
    left.addInputField(nestedLeft);
    VerticalLayout right;
    right.addInputField(nestedRight);

    GridLayout grid;
    grid.addLayout(&left, 0, 0, 1, 1);
    grid.addLayout(&right, 0, 1, 1, 1);
    grid.addInputField(outer, 1, 0, 1, 2);
    const QSizeF size = grid.calculateSize(nullptr, nullptr);
    // A nested stack brings its own padding of 9 on both sides, so a column has to hold the row
    // plus 18.
    const float column = std::max(nestedLeft->minWidth() + 18, nestedRight->minWidth() + 18);
    // The 1 leaves room for the fractions that truncation drops from the sum.
    EXPECT_GE(float(size.width()), 2 * column - 1);
    EXPECT_FLOAT_EQ(float(size.height()), step(nestedLeft) + step(outer));

    grid.layout(float(size.width()), 11, 22, 30);
    EXPECT_EQ(nestedLeft->pos(), QPointF(9, 30));
    EXPECT_EQ(nestedRight->pos(), QPointF(9, 30)); // not moved into its column
    // The input label width reaches the stack in column 0 only; the one in column 1 is given 0,
    // like a plain input there.
    EXPECT_EQ(nestedLeft->lastLabelWidth, 22);
    EXPECT_EQ(nestedRight->lastLabelWidth, 0);
    EXPECT_FLOAT_EQ(float(outer->pos().y()), 30 + step(nestedLeft));
}

// Each entry builds one unusual grid, and the loop at the end puts them all through the same
// checks. These ask only for finite positions and sizes that are not negative, so a new case needs
// no expected numbers.
TEST(GridLayout, OddGridsStaySane)
{
    // Layouts nested into a grid live as long as the grid.
    struct Nested {
        // The grid is given raw pointers, so the layouts are held by unique_ptr: their addresses
        // stay the same when the vector grows.
        std::vector<std::unique_ptr<GridLayout>> grids;
        std::vector<std::unique_ptr<VerticalLayout>> stacks;
    };
    struct Odd {
        const char* name;
        // True where no row of the case is in the grid, so all rows must keep their position and
        // their null rect.
        bool placesNothing;
        std::function<void(GridLayout&, Rows&, Nested&)> build;
    };
    const Odd odds[] = {
        {"spans 0 in both directions", false,
         [](GridLayout& grid, Rows& rows, auto&) {
             grid.addInputField(rows.input("a", true), 0, 0, 0, 0);
             grid.addOutputField(rows.output("b", false), 1, 3, 0, 0);
         }},
        {"row span 0, column span 3", false,
         [](GridLayout& grid, Rows& rows, auto&) { grid.addInputField(rows.input("a", false), 2, 1, 0, 3); }},
        {"row span 3, column span 0", false,
         [](GridLayout& grid, Rows& rows, auto&) { grid.addInputField(rows.input("a", false), 1, 2, 3, 0); }},
        {"every span from 0 to 3", false,
         [](GridLayout& grid, Rows& rows, auto&) {
             // Sixteen cells starting at twice their span, so they don't overlap: span 2 covers 4
             // and 5, and span 3 starts at 6. Anchored and plain rows alternate.
             for (unsigned rs = 0; rs <= 3; ++rs) {
                 for (unsigned cs = 0; cs <= 3; ++cs)
                     grid.addInputField(rows.input("r", (rs + cs) % 2 == 0), rs * 2, cs * 2, rs, cs);
             }
         }},
        {"a cell replaced at the same place", false,
         [](GridLayout& grid, Rows& rows, auto&) {
             // All three rows stay children of the parent, so the loop checks each of them,
             // whichever cell the grid keeps.
             grid.addInputField(rows.input("first", true), 0, 0, 2, 2);
             grid.addOutputField(rows.output("second", true), 0, 0, 1, 1);
             grid.addInputField(rows.input("third", false), 0, 0, 3, 1);
         }},
        {"a cell inside another's span", false,
         [](GridLayout& grid, Rows& rows, auto&) {
             grid.addInputField(rows.input("wide", false), 0, 0, 2, 3);
             grid.addOutputField(rows.output("inside", true), 1, 1, 1, 1);
         }},
        {"nested layouts two deep", false,
         [](GridLayout& grid, Rows& rows, auto& keep) {
             keep.grids.push_back(std::make_unique<GridLayout>());
             GridLayout* inner = keep.grids.back().get();
             keep.grids.push_back(std::make_unique<GridLayout>());
             GridLayout* innermost = keep.grids.back().get();
             innermost->addInputField(rows.input("deep", false), 0, 0, 1, 2);
             // A null layout here and a null field in the outer grid below: both calls must cope
             // with a cell that has nothing to place.
             innermost->addLayout(nullptr, 1, 0, 1, 1);
             inner->addLayout(innermost, 0, 1, 2, 1);
             inner->addInputField(rows.input("inner", true), 0, 0, 1, 1);
             inner->setStretchColumn(0);
             grid.addLayout(inner, 0, 0, 1, 1);
             // The front entry is inner again, so the same nested grid sits in two cells and is
             // laid out twice in each pass.
             grid.addLayout(keep.grids.front().get(), 0, 1, 1, 1);
             grid.addInputField(nullptr, 1, 0, 1, 1);
         }},
        {"a vertical stack in a column narrower than its padding", false,
         [](GridLayout& grid, Rows& rows, auto& keep) {
             keep.stacks.push_back(std::make_unique<VerticalLayout>());
             keep.stacks.back()->addInputField(rows.input("stacked", false));
             keep.stacks.back()->addOutputField(rows.output("stacked", true));
             grid.addLayout(keep.stacks.back().get(), 0, 1, 1, 1);
             // The long label takes most of the width, leaving the stack a narrow share. Even all
             // of a 7 wide grid would give its plain row 7 - 18 = -11, which must not become the
             // row's width.
             grid.addInputField(rows.input("wide neighbour with a long label", false), 0, 0, 1, 1);
         }},
        {"rows of width and height 0", false,
         [](GridLayout& grid, Rows& rows, auto&) {
             grid.addInputField(rows.hidden(), 0, 0, 1, 1);
             grid.addInputField(rows.hidden(), 0, 1, 2, 2);
             Input* invisible = rows.input("invisible", true);
             invisible->hide();
             grid.addInputField(invisible, 3, 3, 1, 1);
         }},
        {"stretch column past the last column", false,
         [](GridLayout& grid, Rows& rows, auto&) {
             grid.addInputField(rows.input("a", true), 0, 0, 1, 1);
             // Only column 0 exists, so index 9 must not be used to reach into the columns.
             grid.setStretchColumn(9);
         }},
        {"only empty cells", true,
         [](GridLayout& grid, Rows& rows, auto&) {
             rows.input("not in the grid", true);
             // A default cell has neither field nor layout, yet it stands at row 2, column 2 and
             // so gives the grid rows and columns to go through.
             grid.addCell(GridLayout::Cell{}, 2, 2);
         }},
        {"no cells", true, [](GridLayout&, Rows& rows, auto&) { rows.input("not in the grid", false); }},
    };

    for (const Odd& odd : odds) {
        SCOPED_TRACE(odd.name);
        // Declared in this order so that the grid is destroyed first, then the nested layouts and
        // last the rows they point to.
        Rows rows;
        Nested nested;
        GridLayout grid;
        odd.build(grid, rows, nested);
        // Rows the grid never places keep this position.
        const QPointF untouched(-1234, -5678);
        for (FieldBase* row : rows.all())
            row->setPos(untouched);

        // The first pass places rows in a grid that was never measured, the second after a
        // measure. Both run the same widths.
        for (int pass = 0; pass < 2; ++pass) {
            // Placing before any measure must be safe as well.
            if (pass == 1) {
                const QSizeF size = grid.calculateSize(nullptr, nullptr);
                EXPECT_TRUE(std::isfinite(size.width()) && size.width() >= 0);
                EXPECT_TRUE(std::isfinite(size.height()) && size.height() >= 0);
            }
            // 0 and 7 are below the paddings, where a plain subtraction would turn negative; 1000
            // makes the columns grow.
            for (const float width : {0.0f, 7.0f, 200.0f, 1000.0f}) {
                grid.layout(width, 3, 4, 10);
                for (FieldBase* row : rows.all()) {
                    EXPECT_GE(row->rect().width(), 0);
                    EXPECT_GE(row->rect().height(), 0);
                    // Catches a division by a column sum of 0, which would give an infinite or NaN
                    // position.
                    EXPECT_TRUE(std::isfinite(row->pos().x()) && std::isfinite(row->pos().y()));
                }
            }
        }
        if (odd.placesNothing) {
            for (FieldBase* row : rows.all()) {
                EXPECT_EQ(row->pos(), untouched);
                // isNull means width and height are both exactly 0, so the row was not resized
                // either.
                EXPECT_TRUE(row->rect().isNull());
            }
        }
    }
}
