/*
 * Keeps a rectangular table of cells, measures it into column widths and row heights, then places
 * rows and nested layouts from those two lists. Adding a cell changes the table but not the lists,
 * so calculateSize must run after the last addition and before layout. Both passes work out
 * padding and gaps by the same tests; changed in one only, rows would get another size than they
 * asked for.
 */
#include "core/nodes/GridLayout.h"

#include <algorithm>

#include "core/nodes/FieldBase.h"
#include "core/nodes/FieldMetrics_p.h"
#include "core/nodes/InputField.h"
#include "core/nodes/OutputField.h"

namespace Vellora {

namespace {

// Sums `count` entries from `first`, truncating to whole pixels after each
// addition so that measuring and placing agree on the total. Entries past the
// end count as 0: placing may run before anything was measured.
int truncatedSum(const std::vector<float>& values, std::size_t first, std::size_t count)
{
    // Widths of 10.6 and 10.6 give 10, then int(20.6) = 20, where truncating once at the end would
    // give 21.
    int sum = 0;
    for (std::size_t i = first; i < values.size() && i - first < count; ++i)
        sum = int(float(sum) + values[i]);
    return sum;
}

bool isRowCell(const GridLayout::Cell& cell)
{
    return cell.kind == GridLayout::Cell::Input || cell.kind == GridLayout::Cell::Output;
}

} // namespace

void GridLayout::setStretchColumn(int column)
{
    // An index past the last column, or below -1, matches no cell and does not scale either, so
    // the columns keep their measured widths.
    m_stretchColumn = column;
}

void GridLayout::setEnableOuterEdgePadding(bool left, bool right)
{
    // Kept as 0 or 1 so that both passes can multiply the padding by it.
    m_outerEdgePaddingLeft = left ? 1 : 0;
    m_outerEdgePaddingRight = right ? 1 : 0;
}

void GridLayout::addInputField(InputField* field, unsigned row, unsigned column, unsigned rowSpan,
                               unsigned columnSpan)
{
    addCell(Cell{Cell::Input, field, nullptr, rowSpan, columnSpan}, row, column);
}

void GridLayout::addOutputField(OutputField* field, unsigned row, unsigned column, unsigned rowSpan,
                                unsigned columnSpan)
{
    addCell(Cell{Cell::Output, field, nullptr, rowSpan, columnSpan}, row, column);
}

void GridLayout::addLayout(Layout* layout, unsigned row, unsigned column, unsigned rowSpan, unsigned columnSpan)
{
    addCell(Cell{Cell::NestedLayout, nullptr, layout, rowSpan, columnSpan}, row, column);
}

void GridLayout::addCell(const Cell& cell, unsigned row, unsigned column)
{
    // A span of 0 covers nothing, but the cell itself still needs its place.
    const std::size_t rowEnd = std::size_t(row) + std::max(cell.rowSpan, 1u);
    const std::size_t columnEnd = std::size_t(column) + std::max(cell.columnSpan, 1u);

    m_columnCount = std::max<std::uint32_t>(m_columnCount, std::uint32_t(columnEnd));
    if (m_rows.size() < rowEnd)
        m_rows.resize(rowEnd);
    // All rows are widened, not just those the cell touches, so each row can be indexed by any
    // column below m_columnCount. New places start as Empty.
    for (std::vector<Cell>& cells : m_rows)
        cells.resize(m_columnCount);

    if (cell.rowSpan != 0) {
        for (std::size_t r = row; r < std::size_t(row) + cell.rowSpan; ++r) {
            for (std::size_t c = column; c < std::size_t(column) + cell.columnSpan; ++c)
                m_rows[r][c] = Cell{Cell::Covered, nullptr, nullptr, 1, 1};
        }
    }
    // Stored after the marking, which also hits the cell's own place: a 2 by 2 cell at (1, 0)
    // marks (1, 0), (1, 1), (2, 0) and (2, 1), then takes (1, 0) back.
    m_rows[row][column] = cell;
}

QSizeF GridLayout::calculateSize(float* outputLabelWidth, float* inputLabelWidth)
{
    float outputColumn = 0;
    float inputColumn = 0;
    // Both lists restart from 0, so a row hidden since the last measure gives up its space.
    m_columnWidths.assign(m_columnCount, 0);
    m_rowHeights.assign(m_rows.size(), 0);

    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        for (std::size_t c = 0; c < m_rows[r].size(); ++c) {
            const Cell& cell = m_rows[r][c];
            const bool reachesLastColumn = c + cell.columnSpan == m_columnCount;

            // A default QSizeF is -1 by -1. A hidden row or a null nested layout keeps it, loses
            // every comparison with the 0 entries below and so reserves nothing.
            QSizeF size;
            if (cell.kind == Cell::NestedLayout) {
                if (cell.layout)
                    size = cell.layout->calculateSize(nullptr, nullptr);
            } else if (isRowCell(cell)) {
                const FieldBase* field = cell.field;
                if (!field)
                    continue;
                if (field->isVisible()) {
                    const float padding = fieldHorizontalPadding(field);
                    // A row without an anchor that fills the whole width asks for 9 + 9 extra with
                    // both paddings on; one starting in a later column and ending before the last
                    // asks for the gap of 5 only.
                    float extra = c == 0 ? padding * float(m_outerEdgePaddingLeft) : ColumnGap;
                    if (reachesLastColumn)
                        extra += padding * float(m_outerEdgePaddingRight);
                    size = QSizeF(field->minWidth() + extra, field->minHeight() + RowGap);
                }
                // Visibility is not tested here, so the label column keeps its width while rows
                // are hidden and shown.
                if (!field->anchor()) {
                    if (cell.kind == Cell::Input && c == 0)
                        inputColumn = std::max(inputColumn, field->labelWidth());
                    else if (cell.kind == Cell::Output && reachesLastColumn)
                        outputColumn = std::max(outputColumn, field->labelWidth());
                }
            } else {
                continue; // empty, covered
            }

            // A cell shares its size evenly among the columns and rows it spans.
            for (std::size_t i = c; i < m_columnWidths.size() && i - c < cell.columnSpan; ++i)
                m_columnWidths[i] = std::max(m_columnWidths[i], float(size.width()) / float(cell.columnSpan));
            // A height of 40 over two rows asks for 20 of each; a neighbour needing 30 in the
            // first makes them 30 and 20.
            for (std::size_t i = r; i < m_rowHeights.size() && i - r < cell.rowSpan; ++i)
                m_rowHeights[i] = std::max(m_rowHeights[i], float(size.height()) / float(cell.rowSpan));
        }
    }

    if (outputLabelWidth)
        *outputLabelWidth = outputColumn;
    if (inputLabelWidth)
        *inputLabelWidth = inputColumn;
    // Heights keep their fractions, unlike widths, because layout moves down by the same
    // untruncated values.
    float height = 0;
    for (float rowHeight : m_rowHeights)
        height += rowHeight;
    return QSizeF(truncatedSum(m_columnWidths, 0, m_columnWidths.size()), height);
}

void GridLayout::layout(float width, float outputLabelWidth, float inputLabelWidth, float top)
{
    const int total = truncatedSum(m_columnWidths, 0, m_columnWidths.size());
    // With 200 measured and a width of 300 the scale is 1.5, so a column of 80 becomes 120. A
    // total of 0 would otherwise divide by zero.
    const float scale = total != 0 ? width / float(total) : 0.0f;

    float y = top;
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        const std::vector<Cell>& cells = m_rows[r];
        float x = 0;
        // A cell spanning k columns passes over the k - 1 cells after it.
        for (std::size_t c = 0; c < cells.size(); c += std::max(cells[c].columnSpan, 1u)) {
            const Cell& cell = cells[c];
            float cellWidth = float(truncatedSum(m_columnWidths, c, cell.columnSpan));
            // The difference may be negative: 200 measured in a width of 180 takes 20 from this
            // column, and the others keep their measure.
            if (m_stretchColumn >= 0 && c == std::size_t(m_stretchColumn))
                cellWidth += width - float(total);
            else if (m_stretchColumn == -1)
                cellWidth *= scale;
            const float cellHeight = float(truncatedSum(m_rowHeights, r, cell.rowSpan));

            if (isRowCell(cell) && cell.field) {
                const bool reachesLastColumn = c + cell.columnSpan == m_columnCount;
                const float padding = fieldHorizontalPadding(cell.field);
                const float left = c == 0 ? padding * float(m_outerEdgePaddingLeft) : ColumnGap;
                const float right = reachesLastColumn ? padding * float(m_outerEdgePaddingRight) : 0.0f;
                float labelWidth = 0;
                if (cell.kind == Cell::Input && c == 0)
                    labelWidth = inputLabelWidth;
                else if (cell.kind == Cell::Output && reachesLastColumn)
                    labelWidth = outputLabelWidth;
                cell.field->setPos(x + left, y);
                // The padding and gap added while measuring come off again. A hidden row in an
                // otherwise empty grid row has cellHeight 0, and the clamp turns 0 - 5 into 0.
                cell.field->setSize(std::max(0.0f, cellWidth - left - right), std::max(0.0f, cellHeight - RowGap),
                                    labelWidth);
            } else if (cell.kind == Cell::NestedLayout && cell.layout) {
                // The nested layout places its rows from the node's left edge.
                cell.layout->layout(cellWidth, c == 0 ? outputLabelWidth : 0, c == 0 ? inputLabelWidth : 0, y);
            }
            x += cellWidth;
        }
        // Rows added since the last measure have no height yet and leave y where it is.
        if (r < m_rowHeights.size())
            y += m_rowHeights[r];
    }
}

} // namespace Vellora
