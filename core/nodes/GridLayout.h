#pragma once
// A grid of rows and nested layouts for plug-ins that want more than one
// column. Cells may span rows and columns; a span marks the cells it covers.
// Column widths and row heights are measured by calculateSize and used by the
// following layout().
#include <cstdint>
#include <vector>

#include "core/VelloraExport.h"
#include "core/nodes/Layout.h"

namespace Vellora {

class InputField;
class OutputField;

class VELLORA_EXPORT GridLayout : public Layout {
public:
    struct Cell {
        enum Kind : std::uint32_t {
            Input = 0,
            Output = 1,
            NestedLayout = 2,
            Empty = 3,
            // Taken by the span of another cell.
            Covered = 4,
        };
        std::uint32_t kind = Empty;
        FieldBase* field = nullptr;   // Input and Output cells
        Layout* layout = nullptr;     // NestedLayout cells
        std::uint32_t rowSpan = 1;
        std::uint32_t columnSpan = 1;
    };

    GridLayout() = default;

    // The column that takes all spare width (and gives up width when the node
    // is narrower than the measure); -1 scales every column instead.
    void setStretchColumn(int column);
    // Whether cells at the outer columns keep the row padding from the node's edges.
    void setEnableOuterEdgePadding(bool left, bool right);

    void addInputField(InputField* field, unsigned row, unsigned column, unsigned rowSpan, unsigned columnSpan);
    void addOutputField(OutputField* field, unsigned row, unsigned column, unsigned rowSpan, unsigned columnSpan);
    void addLayout(Layout* layout, unsigned row, unsigned column, unsigned rowSpan, unsigned columnSpan);
    // Grows the grid to hold the cell, marks the cells its span covers and
    // stores it at (row, column), replacing whatever was there.
    void addCell(const Cell& cell, unsigned row, unsigned column);

    QSizeF calculateSize(float* outputLabelWidth, float* inputLabelWidth) override;
    void layout(float width, float outputLabelWidth, float inputLabelWidth, float top) override;

private:
    std::uint32_t m_columnCount = 0;
    std::vector<std::vector<Cell>> m_rows;
    std::vector<float> m_rowHeights;
    std::vector<float> m_columnWidths;
    int m_stretchColumn = -1;
    int m_outerEdgePaddingLeft = 1;
    int m_outerEdgePaddingRight = 1;
};

} // namespace Vellora
