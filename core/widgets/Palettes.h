#pragma once
// The fixed colours of the dark theme. Nothing reads them from settings or
// style sheets and nothing changes them: every source that includes this header
// gets its own identical constants, so there is nothing to initialise and no
// initialisation order to respect. Values are red, green, blue, alpha.
#include <QColor>

// The general theme: nodes, connections, graph background and grid, buttons.
// The application paints with the same header, so both binaries agree.
namespace StylePalette {
const QColor Shadow(0, 0, 0, 255);
const QColor NodeBody(76, 75, 75, 255);
const QColor Highlight(255, 204, 0, 255);
const QColor HighlightText(50, 47, 47, 255);
const QColor HeaderGradientStart(50, 47, 47, 255);
const QColor HeaderGradientEnd(50, 47, 47, 255);
const QColor HeaderSheen(138, 138, 138, 0); // the sheen's stops vary the alpha
const QColor NodeTitleText(201, 198, 198, 255);
const QColor Transparent(0, 0, 0, 0);
const QColor FieldLabelText(201, 198, 198, 255);
const QColor TetherOutline(50, 47, 47, 255);
const QColor Tether(201, 198, 198, 255);
const QColor TetherActiveOutline(120, 103, 37, 255);
const QColor TetherActive(255, 204, 0, 255);
const QColor CanvasBackground(14, 14, 14, 255);
const QColor GridMajor(56, 56, 56, 255);
const QColor GridMinor(32, 32, 32, 255);
} // namespace StylePalette

// Precision slider and precision range slider.
namespace SliderPalette {
const QColor GrooveGradientStart(50, 47, 47, 255);
const QColor GrooveGradientEnd(156, 156, 156, 255);
const QColor Border(50, 47, 47, 255);
const QColor BarGradientStart(201, 198, 198, 255);
const QColor BarGradientEnd(201, 198, 198, 255);
const QColor BarHoverGradientStart(222, 219, 219, 255);
const QColor BarHoverGradientEnd(222, 219, 219, 255);
const QColor ArrowOutline(50, 47, 47, 255);
const QColor Arrow(201, 198, 198, 255);
const QColor ArrowHoverOutline(50, 47, 47, 255);
const QColor ArrowHover(222, 219, 219, 255);
const QColor Background(28, 28, 28, 255);
} // namespace SliderPalette

// Curves editor.
namespace CurvesPalette {
const QColor CurveRGB(255, 255, 255, 255);
const QColor CurveRed(255, 0, 0, 255);
const QColor CurveGreen(0, 255, 0, 255);
const QColor CurveBlue(0, 0, 255, 255);
const QColor Grid(56, 56, 56, 255);
const QColor Background(28, 28, 28, 255);
const QColor HistogramFill(2, 2, 2, 186);
const QColor HistogramOutline(9, 9, 9, 255);
} // namespace CurvesPalette

// Histogram widget.
namespace HistogramPalette {
const QColor Background(28, 28, 28, 255);
} // namespace HistogramPalette

// Radial colour picker.
namespace RadialPickerPalette {
const QColor MarkerDark(0, 0, 0, 255);
const QColor MarkerLight(255, 255, 255, 255);
const QColor Outline(50, 47, 47, 255);
const QColor Handle(201, 198, 198, 255);
} // namespace RadialPickerPalette
