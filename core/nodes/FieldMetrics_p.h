#pragma once
// Measures shared by the field rows and their anchors.
#include <QApplication>
#include <QFont>

namespace Vellora {

// Anchors are square and sit at the row's outer edge.
constexpr qreal AnchorSize = 15;
// Distance from the anchor's outer edge to the label: the anchor plus a gap.
constexpr qreal AnchorLabelOffset = 19;
// Rows measure and draw their labels at this pixel size.
constexpr int FieldFontPixelSize = 13;
// No row is shorter than its anchor.
constexpr qreal FieldMinimumLineHeight = AnchorSize;

// Layouts leave this much space below every row taller than 0, and between
// the columns of a grid.
constexpr float RowGap = 5;
constexpr float ColumnGap = 5;

// The font rows are measured with: the application font at the field size.
inline QFont FieldFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(FieldFontPixelSize);
    return font;
}

} // namespace Vellora
