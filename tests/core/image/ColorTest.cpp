/*
 * Checks a colour of four 16-bit components: its default, its comma-separated text in both
 * directions, its setters, its comparison, and its conversion to QVariant and QColor. Most tests
 * go through SameColor, which trusts the class's own operator== and prints both colours with
 * name() when they differ. The equality test backs them up by varying one component at a time. The
 * table of texts is read both by the constructor and by parseName on a colour already in use, and
 * the two must agree.
 */
#include "core/image/Color.h"

#include <gtest/gtest.h>

#include <QMetaType>
#include <QVariant>

using Vellora::Color;

namespace {

::testing::AssertionResult SameColor(const Color& actual, const Color& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // Streaming both texts into the result makes a failed EXPECT_TRUE show the two colours instead
    // of a bare "false".
    return ::testing::AssertionFailure() << "got " << actual.name().toStdString() << ", expected "
                                         << expected.name().toStdString();
}

} // namespace

TEST(ColorTest, DefaultIsOpaqueBlack)
{
    // Alpha starts at 65535, not 0. The parsing table leans on the same value when a text holds
    // three numbers or too few.
    const Color color;
    EXPECT_TRUE(SameColor(color, Color(0, 0, 0, 65535)));
    EXPECT_EQ(color.name(), QStringLiteral("0,0,0,65535"));
}

TEST(ColorTest, NameJoinsComponentsInOrder)
{
    struct Case {
        Color color;
        const char* text;
    };
    const Case cases[] = {
        {Color(65535, 0, 0, 65535), "65535,0,0,65535"},
        {Color(1, 22, 333, 4444), "1,22,333,4444"},
        {Color(0, 0, 0, 0), "0,0,0,0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.color.name(), QString::fromLatin1(c.text));
}

TEST(ColorTest, SettersChangeOneComponent)
{
    // One object passes through all four calls, so each expectation also shows that the components
    // set earlier were kept.
    Color color;
    color.setRed(1);
    EXPECT_TRUE(SameColor(color, Color(1, 0, 0, 65535)));
    color.setGreen(2);
    EXPECT_TRUE(SameColor(color, Color(1, 2, 0, 65535)));
    color.setBlue(3);
    EXPECT_TRUE(SameColor(color, Color(1, 2, 3, 65535)));
    color.setAlpha(4);
    EXPECT_TRUE(SameColor(color, Color(1, 2, 3, 4)));
}

TEST(ColorTest, ReadsText)
{
    struct Case {
        const char* text;
        Color expected;
    };
    // Empty fields are skipped, a fifth number is ignored, and fewer than three numbers give
    // opaque black rather than a partly filled colour. A point does not separate numbers, so "1.5"
    // reads as 15. For the 16-bit cut, 70000 - 65536 = 4464.
    const Case cases[] = {
        {"10,20,30", Color(10, 20, 30, 65535)},
        {"10,20,30,40", Color(10, 20, 30, 40)},
        {"10,20,30,40,50", Color(10, 20, 30, 40)},
        {" 10 , 20 , 30 ", Color(10, 20, 30, 65535)},
        {"10,,20,30", Color(10, 20, 30, 65535)},
        {",10,20,30,", Color(10, 20, 30, 65535)},
        {"rgb(10, 20, 30)", Color(10, 20, 30, 65535)},
        // Signs and points are dropped, not interpreted.
        {"-5,6,7", Color(5, 6, 7, 65535)},
        {"1.5,2,3", Color(15, 2, 3, 65535)},
        {"10,20", Color(0, 0, 0, 65535)},
        {"", Color(0, 0, 0, 65535)},
        {"a,b,c", Color(0, 0, 0, 65535)},
        {"007,0010,65535,00", Color(7, 10, 65535, 0)},
        // Larger numbers keep their low 16 bits ...
        {"70000,0,0", Color(4464, 0, 0, 65535)},
        {"65536,65537,131071,196608", Color(0, 1, 65535, 0)},
        {"4294967295,1,2", Color(65535, 1, 2, 65535)},
        // ... unless they do not fit 32 bits at all.
        {"4294967296,1,2", Color(0, 1, 2, 65535)},
        {"1,2,3,99999999999999999999", Color(1, 2, 3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_TRUE(SameColor(Color(QString::fromLatin1(c.text)), c.expected));

        // parseName replaces every component, whatever the colour held before.
        Color reused(9, 9, 9, 9);
        reused.parseName(QString::fromLatin1(c.text));
        EXPECT_TRUE(SameColor(reused, c.expected));
    }
}

TEST(ColorTest, TextRoundTrips)
{
    // Transparent black is the telling row: its zero alpha has to be written out, because "0,0,0"
    // alone would read back as opaque.
    const Color colors[] = {Color(), Color(0, 0, 0, 0), Color(65535, 65535, 65535, 65535), Color(12, 3456, 7, 890)};
    for (const Color& color : colors)
        EXPECT_TRUE(SameColor(Color(color.name()), color));
}

TEST(ColorTest, EqualityComparesAllFourComponents)
{
    const Color base(1, 2, 3, 4);
    EXPECT_TRUE(base == Color(1, 2, 3, 4));
    EXPECT_FALSE(base != Color(1, 2, 3, 4));
    // Each colour differs from base in exactly one component, so a comparison that skipped one of
    // them would fail on its row.
    const Color others[] = {Color(0, 2, 3, 4), Color(1, 0, 3, 4), Color(1, 2, 0, 4), Color(1, 2, 3, 0)};
    for (const Color& other : others) {
        EXPECT_FALSE(base == other) << other.name().toStdString();
        EXPECT_TRUE(base != other) << other.name().toStdString();
    }
}

TEST(ColorTest, ConvertsToVariantOfItsMetaType)
{
    const Color color(1, 2, 3, 4);
    const QVariant variant = color;
    EXPECT_STREQ(QMetaType::typeName(variant.userType()), "Vellora::Color");
    // The lookup by text works only if the type is registered under this fully qualified name.
    EXPECT_EQ(QMetaType::type("Vellora::Color"), variant.userType());
    ASSERT_TRUE(variant.canConvert<Color>());
    EXPECT_TRUE(SameColor(variant.value<Color>(), color));
}

TEST(ColorTest, ColorToQColorScalesEachComponent)
{
    // The divisor is 65535, not 65536, so a full component becomes exactly 1.0.
    const QColor color = Vellora::ColorToQColor(Color(65535, 0, 32768, 65535));
    EXPECT_EQ(color.spec(), QColor::Rgb);
    EXPECT_DOUBLE_EQ(color.redF(), 1.0);
    EXPECT_DOUBLE_EQ(color.greenF(), 0.0);
    EXPECT_DOUBLE_EQ(color.blueF(), 32768.0 / 65535.0);
    EXPECT_DOUBLE_EQ(color.alphaF(), 1.0);

    // Values such as 1 and 65534 would not survive a detour through 8 bits per component, so this
    // pins the full 16-bit precision.
    const QColor transparent = Vellora::ColorToQColor(Color(1, 65534, 257, 0));
    EXPECT_EQ(transparent.rgba64(), QRgba64::fromRgba64(1, 65534, 257, 0));
}
