/*
 * Compares the shared palette colours with a table of literal values, one row per colour, in a
 * single loop. The table is written by hand and nothing here walks through the palettes
 * themselves, so a colour without a row goes unchecked, and a deliberate change of a colour has to
 * be made in its row too.
 */
#include "core/widgets/Palettes.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the label printed on failure, the colour under test and its expected
// channels.
struct Entry {
    const char* name;
    // A reference, so the loop reads the palette's own object and not a copy; that object has to
    // outlive the table.
    const QColor& color;
    // Expected channels from 0 to 255, alpha last. Alpha is always written out, since some entries
    // are not opaque: HistogramFill has 186 and HeaderSheen 0.
    int r, g, b, a;
};

} // namespace

// Every theme colour, checked against the values the painters were designed
// with; a typo in one entry would silently shift a widget's look.
TEST(Palettes, EntriesHoldTheirThemeValues)
{
    const Entry entries[] = {
        {"StylePalette::Shadow", StylePalette::Shadow, 0, 0, 0, 255},
        {"StylePalette::NodeBody", StylePalette::NodeBody, 76, 75, 75, 255},
        {"StylePalette::Highlight", StylePalette::Highlight, 255, 204, 0, 255},
        {"StylePalette::HighlightText", StylePalette::HighlightText, 50, 47, 47, 255},
        {"StylePalette::HeaderGradientStart", StylePalette::HeaderGradientStart, 50, 47, 47, 255},
        {"StylePalette::HeaderGradientEnd", StylePalette::HeaderGradientEnd, 50, 47, 47, 255},
        {"StylePalette::HeaderSheen", StylePalette::HeaderSheen, 138, 138, 138, 0},
        {"StylePalette::NodeTitleText", StylePalette::NodeTitleText, 201, 198, 198, 255},
        {"StylePalette::Transparent", StylePalette::Transparent, 0, 0, 0, 0},
        {"StylePalette::FieldLabelText", StylePalette::FieldLabelText, 201, 198, 198, 255},
        {"StylePalette::TetherOutline", StylePalette::TetherOutline, 50, 47, 47, 255},
        {"StylePalette::Tether", StylePalette::Tether, 201, 198, 198, 255},
        {"StylePalette::TetherActiveOutline", StylePalette::TetherActiveOutline, 120, 103, 37, 255},
        {"StylePalette::TetherActive", StylePalette::TetherActive, 255, 204, 0, 255},
        {"StylePalette::CanvasBackground", StylePalette::CanvasBackground, 14, 14, 14, 255},
        {"StylePalette::GridMajor", StylePalette::GridMajor, 56, 56, 56, 255},
        {"StylePalette::GridMinor", StylePalette::GridMinor, 32, 32, 32, 255},

        {"SliderPalette::GrooveGradientStart", SliderPalette::GrooveGradientStart, 50, 47, 47, 255},
        {"SliderPalette::GrooveGradientEnd", SliderPalette::GrooveGradientEnd, 156, 156, 156, 255},
        {"SliderPalette::Border", SliderPalette::Border, 50, 47, 47, 255},
        {"SliderPalette::BarGradientStart", SliderPalette::BarGradientStart, 201, 198, 198, 255},
        {"SliderPalette::BarGradientEnd", SliderPalette::BarGradientEnd, 201, 198, 198, 255},
        {"SliderPalette::BarHoverGradientStart", SliderPalette::BarHoverGradientStart, 222, 219, 219, 255},
        {"SliderPalette::BarHoverGradientEnd", SliderPalette::BarHoverGradientEnd, 222, 219, 219, 255},
        {"SliderPalette::ArrowOutline", SliderPalette::ArrowOutline, 50, 47, 47, 255},
        {"SliderPalette::Arrow", SliderPalette::Arrow, 201, 198, 198, 255},
        {"SliderPalette::ArrowHoverOutline", SliderPalette::ArrowHoverOutline, 50, 47, 47, 255},
        {"SliderPalette::ArrowHover", SliderPalette::ArrowHover, 222, 219, 219, 255},
        {"SliderPalette::Background", SliderPalette::Background, 28, 28, 28, 255},

        {"CurvesPalette::CurveRGB", CurvesPalette::CurveRGB, 255, 255, 255, 255},
        {"CurvesPalette::CurveRed", CurvesPalette::CurveRed, 255, 0, 0, 255},
        {"CurvesPalette::CurveGreen", CurvesPalette::CurveGreen, 0, 255, 0, 255},
        {"CurvesPalette::CurveBlue", CurvesPalette::CurveBlue, 0, 0, 255, 255},
        {"CurvesPalette::Grid", CurvesPalette::Grid, 56, 56, 56, 255},
        {"CurvesPalette::Background", CurvesPalette::Background, 28, 28, 28, 255},
        {"CurvesPalette::HistogramFill", CurvesPalette::HistogramFill, 2, 2, 2, 186},
        {"CurvesPalette::HistogramOutline", CurvesPalette::HistogramOutline, 9, 9, 9, 255},

        {"HistogramPalette::Background", HistogramPalette::Background, 28, 28, 28, 255},

        {"RadialPickerPalette::MarkerDark", RadialPickerPalette::MarkerDark, 0, 0, 0, 255},
        {"RadialPickerPalette::MarkerLight", RadialPickerPalette::MarkerLight, 255, 255, 255, 255},
        {"RadialPickerPalette::Outline", RadialPickerPalette::Outline, 50, 47, 47, 255},
        {"RadialPickerPalette::Handle", RadialPickerPalette::Handle, 201, 198, 198, 255},
    };
    // EXPECT is used throughout, so one run reports every wrong channel of every entry and not
    // just the first.
    for (const Entry& e : entries) {
        // A default-made QColor is invalid yet reads as 0, 0, 0 with alpha 255, so without this
        // check it would pass for Shadow.
        EXPECT_TRUE(e.color.isValid()) << e.name;
        // red() and its siblings convert from other colour models, so an HSV colour could pass the
        // channel checks. QColor's == also compares the model, though, and the histogram tests
        // compare pixels with HistogramPalette::Background that way.
        EXPECT_EQ(e.color.spec(), QColor::Rgb) << e.name;
        EXPECT_EQ(e.color.red(), e.r) << e.name;
        EXPECT_EQ(e.color.green(), e.g) << e.name;
        EXPECT_EQ(e.color.blue(), e.b) << e.name;
        // Shadow and Transparent are both 0, 0, 0, so only this line tells them apart.
        EXPECT_EQ(e.color.alpha(), e.a) << e.name;
    }
}
