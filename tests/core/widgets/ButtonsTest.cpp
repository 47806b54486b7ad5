// Icon push button, push button and line edit.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>

#include <cmath>
#include <cstdlib>

#include "core/widgets/IconPushButton.h"
#include "core/widgets/LineEdit.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/PushButton.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"

using Vellora::IconPushButton;

namespace {

// Paints icon buttons, a push button and a line edit into images and compares single pixels with
// expected colours. The helpers prepare the input: UseDarkPalette changes the palette of the whole
// application, WriteIcon creates a two-coloured SVG in the current directory, and Render grabs the
// widget. Icons take their tint when they are loaded, so the palette has to be set before a button
// gets its icon. The palette outlives a test, so tests that depend on its colours set it
// themselves.
const QColor ButtonText(201, 198, 198);
const QColor KeptColour(0x12, 0xAB, 0x34);
const QColor DisabledButtonText(142, 140, 140);

// A dark palette whose button text differs from the icons' black.
void UseDarkPalette()
{
    QPalette palette = QApplication::palette();
    // Without a colour group this sets the role for all groups, the disabled one included, so the
    // disabled colour must be set after it.
    palette.setColor(QPalette::ButtonText, ButtonText);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, DisabledButtonText);
    palette.setColor(QPalette::Base, QColor(40, 40, 40));
    palette.setColor(QPalette::Window, QColor(20, 20, 20));
    QApplication::setPalette(palette);
}

// A 16 x 16 icon: the left half in the tint placeholder, the right half in
// `right`.
QString WriteIcon(const QString& name, const QString& right = KeptColour.name().toUpper())
{
    const QString path = QDir::current().filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">"
                              "<rect x=\"0\" y=\"0\" width=\"8\" height=\"16\" fill=\"#000000\"/>"
                              "<rect x=\"8\" y=\"0\" width=\"8\" height=\"16\" fill=\"%1\"/></svg>")
                   .arg(right)
                   .toUtf8());
    // The file is closed and flushed by its destructor on return, so the caller can load the icon
    // at once.
    return path;
}

// Compares channel by channel and ignores alpha. The default of 2 absorbs rounding in gradients.
bool Near(const QColor& a, const QColor& b, int tolerance = 2)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// grab also paints widgets that were never shown, which several tests here rely on.
QImage Render(QWidget& widget) { return widget.grab().toImage(); }

} // namespace

TEST(IconPushButton, IsATransparentSquareWithoutTextOrQtIcon)
{
    // Braces are needed: with parentheses this line would declare a function instead of a button.
    IconPushButton button{QString()};
    EXPECT_EQ(button.styleSheet(),
              QStringLiteral("QPushButton { background-color: rgba(0,0,0,0); width: 22px; height: 22px; }"));
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_TRUE(button.icon().isNull());
}

TEST(IconPushButton, IconIsTintedFittedAndCentred)
{
    UseDarkPalette();
    const QString icon = WriteIcon("icon.svg");
    IconPushButton button(icon);
    button.setFixedSize(22, 22);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, VelloraTest::HangTimeoutMs));

    struct Case {
        bool enabled;
        QColor tint;
    };
    for (const Case& c : {Case{true, ButtonText}, Case{false, DisabledButtonText}}) {
        button.setEnabled(c.enabled);
        const QImage image = Render(button);
        VelloraTest::saveScreenshot(image, c.enabled ? "enabled" : "disabled");
        // 16 x 16 fitted into 14 x 14 at (4, 4): left half tinted, right half kept.
        for (int y = 4; y < 18; ++y) {
            // The icon covers columns 4 to 17. Its left half shrinks from 8 to 7 pixels, so the
            // tint ends at column 10 and the kept colour starts at 11. Testing the outermost
            // columns of both halves catches a shift by one pixel.
            EXPECT_EQ(image.pixelColor(4, y), c.tint) << y;
            EXPECT_EQ(image.pixelColor(10, y), c.tint) << y;
            EXPECT_EQ(image.pixelColor(11, y), KeptColour) << y;
            EXPECT_EQ(image.pixelColor(17, y), KeptColour) << y;
            // Columns 3 and 18 lie just outside the icon, so a larger or smoothed drawing would
            // show up there.
            EXPECT_NE(image.pixelColor(3, y), c.tint) << y;
            EXPECT_NE(image.pixelColor(18, y), KeptColour) << y;
        }
        for (int x = 4; x < 18; ++x) {
            // The same check for the rows above and below, where the colour to rule out changes at
            // column 11.
            EXPECT_NE(image.pixelColor(x, 3), x < 11 ? c.tint : KeptColour) << x;
            EXPECT_NE(image.pixelColor(x, 18), x < 11 ? c.tint : KeptColour) << x;
        }
    }

    // Tinted once: a later palette change keeps the loaded colours.
    button.setEnabled(true);
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::ButtonText, Qt::red);
    QApplication::setPalette(palette);
    // The application's button text is red by now, but the left half must still have the colour
    // from loading time.
    EXPECT_EQ(Render(button).pixelColor(6, 10), ButtonText);
}

TEST(IconPushButton, CheckableButtonsShowTheIconOfTheirState)
{
    UseDarkPalette();
    const QColor checkedRight(0x00, 0x00, 0xFF), uncheckedRight(0xFF, 0x00, 0x00);
    // The ordinary icon is loaded, but a checkable button must not fall back to it, as the loop
    // below shows.
    IconPushButton button(WriteIcon("normal.svg"));
    button.setFixedSize(22, 22);
    button.setCheckable(true);

    // Without icons for the two states a checkable button draws none.
    for (bool checked : {false, true}) {
        button.setChecked(checked);
        const QImage image = Render(button);
        for (int y = 4; y < 18; ++y)
            for (int x = 4; x < 18; ++x)
                ASSERT_TRUE(image.pixelColor(x, y) != ButtonText && image.pixelColor(x, y) != KeptColour) << x << "," << y;
    }

    // The checked icon is the first argument. Blue and red right halves tell the two files apart,
    // which the tinted left halves could not.
    button.setCheckableIcons(WriteIcon("checked.svg", "#0000FF"), WriteIcon("unchecked.svg", "#FF0000"));
    struct Case {
        bool checked;
        bool enabled;
        QColor left;
        QColor right;
    };
    // The halves vary independently: enabled decides the tint on the left, checked decides the
    // file and so the colour on the right.
    const Case cases[] = {
        {true, true, ButtonText, checkedRight},
        {false, true, ButtonText, uncheckedRight},
        {true, false, DisabledButtonText, checkedRight},
        {false, false, DisabledButtonText, uncheckedRight},
    };
    for (const Case& c : cases) {
        button.setChecked(c.checked);
        button.setEnabled(c.enabled);
        const QImage image = Render(button);
        EXPECT_EQ(image.pixelColor(6, 10), c.left) << c.checked << c.enabled;
        EXPECT_EQ(image.pixelColor(15, 10), c.right) << c.checked << c.enabled;
    }

    // A missing file leaves that icon empty, silently.
    IconPushButton missing(QDir::current().filePath("absent.svg"));
    missing.setFixedSize(22, 22);
    const QImage image = Render(missing);
    // Column 10 would belong to the tinted half if an icon were drawn.
    EXPECT_NE(image.pixelColor(10, 10), ButtonText);
}

TEST(IconPushButton, RoundedBevelFollowsTheButtonState)
{
    UseDarkPalette();
    IconPushButton button{QString()}; // no icon over the bevel
    button.setFixedSize(22, 22);
    button.setBevel(IconPushButton::RoundedBevel);
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button, VelloraTest::HangTimeoutMs));

    // The fill runs from the first colour at the top to the second at the
    // bottom of the inner rectangle (1.5 .. 20.5, a gradient over 0 .. 19).
    struct Case {
        const char* name;
        bool enabled, down, hovered;
        QColor top, bottom;
    };
    // The rows also fix the precedence: pressed wins over hovered, and disabled wins over both.
    const Case cases[] = {
        {"normal", true, false, false, {62, 61, 61}, {52, 51, 51}},
        {"hovered", true, false, true, {64, 63, 63}, {54, 54, 54}},
        {"pressed", true, true, true, {48, 47, 47}, {48, 47, 47}},
        {"disabled", false, true, true, {65, 65, 65}, {56, 56, 56}},
    };
    // Expected colour of a row, sampled at its pixel centre. For "normal" at row 10, t = 10.5 / 19
    // = 0.553, so red is 62 - 10 * 0.553 = 56.5, rounded to 56.
    const auto at = [](const QColor& top, const QColor& bottom, double y) {
        const double t = (y + 0.5) / 19.0;
        return QColor(int(std::lround(top.red() + (bottom.red() - top.red()) * t)),
                      int(std::lround(top.green() + (bottom.green() - top.green()) * t)),
                      int(std::lround(top.blue() + (bottom.blue() - top.blue()) * t)));
    };
    for (const Case& c : cases) {
        button.setEnabled(c.enabled);
        // Has to follow setEnabled, because disabling a Qt button also releases it and would undo
        // the pressed state.
        button.setDown(c.down);
        // Setting the attribute directly simulates hovering without moving a real pointer.
        button.setAttribute(Qt::WA_UnderMouse, c.hovered);
        const QImage image = Render(button);
        VelloraTest::saveScreenshot(image, c.name);
        for (int y : {4, 10, 16})
            EXPECT_TRUE(Near(image.pixelColor(11, y), at(c.top, c.bottom, y)))
                << c.name << " row " << y << ": " << image.pixelColor(11, y).name().toStdString();
        // The dark outer frame shows at the corners, the lighter outline along the edges.
        EXPECT_LT(image.pixelColor(1, 1).red(), 45) << c.name;
        EXPECT_GT(image.pixelColor(11, 1).red(), c.top.red()) << c.name;
    }

    // Pressed is flat: the same colour from top to bottom.
    button.setEnabled(true);
    button.setDown(true);
    const QImage pressed = Render(button);
    EXPECT_EQ(pressed.pixelColor(11, 4), pressed.pixelColor(11, 17));
    // Both gradient colours are equal when pressed, so nothing is interpolated and an exact
    // comparison works.
    EXPECT_EQ(pressed.pixelColor(11, 4), QColor(48, 47, 47));
}

TEST(PushButton, FillsWithTheNodeBodyUnderTransparentStyles)
{
    Vellora::PushButton button("Apply");
    // This style sheet paints no background of its own, so the colour found below has to come from
    // the button's own painting.
    button.setStyleSheet("QPushButton { background: transparent; border: none; color: white; }");
    button.resize(80, 24);
    const QImage image = Render(button);
    VelloraTest::saveScreenshot(image);
    // One pixel in from two opposite corners of the 80 x 24 button, which shows that the fill
    // spans the whole widget.
    EXPECT_EQ(image.pixelColor(1, 1), StylePalette::NodeBody);
    EXPECT_EQ(image.pixelColor(78, 22), StylePalette::NodeBody);
    EXPECT_EQ(button.text(), QStringLiteral("Apply"));
}

TEST(LineEdit, PaintsARoundedBackgroundUnderItsStyleSheet)
{
    UseDarkPalette();
    Vellora::LineEdit edit;
    EXPECT_FALSE(edit.styleSheet().isEmpty());
    edit.resize(120, 24);
    edit.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit, VelloraTest::HangTimeoutMs));
    const QImage image = Render(edit);
    VelloraTest::saveScreenshot(image);
    // Read from the palette at run time, so the test follows whatever base colour UseDarkPalette
    // sets.
    const QColor base = QApplication::palette().color(QPalette::Base);
    EXPECT_EQ(image.pixelColor(60, 12), base);
    // Row 1 is the first filled row. Together with the next check it pins the top edge of the
    // background to a single pixel.
    EXPECT_EQ(image.pixelColor(60, 1), base);
    EXPECT_NE(image.pixelColor(60, 0), base) << "the top row stays outside";
    EXPECT_NE(image.pixelColor(0, 1), base) << "rounded corners";

    // Without the file the line edit has no style sheet.
    QFile marker("vellora_debug.txt");
    // The file's existence is enough, as nothing is written to it. The relative name puts it in
    // the current directory.
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    // Must be built after the marker exists: the first line edit, created before it, did get a
    // style sheet.
    Vellora::LineEdit plain;
    EXPECT_TRUE(plain.styleSheet().isEmpty());
}
