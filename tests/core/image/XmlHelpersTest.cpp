/*
 * Checks how XML attributes and texts are turned into strings, numbers and gradients, and how an
 * SVG icon is loaded with one text swapped for another. The attribute tests run tables of texts
 * through a one-element document and compare the result with a default that no valid row produces,
 * so a refused text shows up plainly. The text tests parse small documents or write one out and
 * read it back. The SVG test writes an icon to the temporary directory, renders it and judges the
 * outcome by the colour of one pixel.
 */
#include "core/image/XmlHelpers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <limits>
#include <vector>

#include "tests/support/TestEnvironment.h"

using namespace Vellora;

namespace {

// The first element of a document parsed from `xml`.
QDomElement ParseElement(const QString& xml)
{
    QDomDocument document;
    EXPECT_TRUE(document.setContent(xml)) << xml.toStdString();
    return document.documentElement();
}

// A null value leaves the attribute out, while an empty string sets it to nothing. The tables
// below use both, since a missing and an empty attribute take different paths.
QDomElement WithAttribute(const char* value)
{
    QDomDocument document;
    QDomElement element = document.createElement(QStringLiteral("field"));
    document.appendChild(element);
    if (value)
        element.setAttribute(QStringLiteral("value"), QString::fromUtf8(value));
    return element;
}

} // namespace

TEST(XmlHelpers, StringAttributes)
{
    const QDomElement element = ParseElement(QStringLiteral("<field name=\"Hue Shift\" empty=\"\" mode=\"LiNear\"/>"));

    EXPECT_EQ(AttributeAsString(element, QStringLiteral("name"), QStringLiteral("x")), QStringLiteral("Hue Shift"));
    // An attribute that is present but empty counts as a value, so the default "x" must not
    // replace it.
    EXPECT_EQ(AttributeAsString(element, QStringLiteral("empty"), QStringLiteral("x")), QString());
    EXPECT_EQ(AttributeAsString(element, QStringLiteral("missing"), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_EQ(AttributeAsString(element, QStringLiteral("NAME"), QStringLiteral("x")), QStringLiteral("x"))
        << "attribute names are case-sensitive";

    EXPECT_EQ(AttributeAsLowerString(element, QStringLiteral("mode"), QStringLiteral("Range")), QStringLiteral("linear"));
    // The default is lower-cased as well: "Range" comes back as "range", so callers can compare
    // against lower-case words in either case.
    EXPECT_EQ(AttributeAsLowerString(element, QStringLiteral("missing"), QStringLiteral("Range")),
              QStringLiteral("range"));

    // Nodes without attributes (texts, null nodes) give the default.
    const QDomElement parent = ParseElement(QStringLiteral("<e>text</e>"));
    EXPECT_EQ(AttributeAsString(parent.firstChild(), QStringLiteral("name"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(AttributeAsInt(QDomNode(), QStringLiteral("name"), 3), 3);
}

TEST(XmlHelpers, IntAttributes)
{
    constexpr int Default = -77;
    struct Case {
        const char* text; // null: attribute missing
        int expected;
    };
    // The whole text has to be a decimal int: spaces, units and a hexadecimal prefix are refused,
    // not skipped. The limits are tried on both sides, 2147483647 being the largest int and
    // 2147483648 already giving the default.
    const Case cases[] = {
        {"12", 12},
        {"+7", 7},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483647", std::numeric_limits<int>::max()},
        {"2147483648", Default},
        {"-2147483649", Default},
        {"0", 0},
        {" 12", Default},
        {"12 ", Default},
        {"12px", Default},
        {"0x10", Default},
        {"1.5", Default},
        {"--3", Default},
        {"", Default},
        {nullptr, Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        EXPECT_EQ(AttributeAsInt(WithAttribute(c.text), QStringLiteral("value"), Default), c.expected);
        EXPECT_EQ(AttributeAsT<int>(WithAttribute(c.text), QStringLiteral("value"), Default), c.expected);
    }
}

TEST(XmlHelpers, FloatAttributes)
{
    constexpr float Default = -77.25f;
    constexpr float Inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* text; // null: attribute missing
        float expected;   // NaN: a NaN is expected
    };
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    // Infinity may be written as a word in mixed case, but a number too large for a float does not
    // become one: 3e40 is above the float maximum of about 3.4e38 and gives the default.
    const Case cases[] = {
        {"1.5", 1.5f},
        {"-2e3", -2000.0f},
        {".5", 0.5f},
        {"7", 7.0f},
        {"+0.25", 0.25f},
        {"INF", Inf},
        {"-Infinity", -Inf},
        {"-iNfInItY", -Inf},
        {"nan", NaN},
        {"NaN(1)", NaN},
        {"3e40", Default},
        {"1e", Default},
        {"1e+", Default},
        {"1,5", Default},
        {"1.5f", Default},
        {"", Default},
        {nullptr, Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        const float value = AttributeAsFloat(WithAttribute(c.text), QStringLiteral("value"), Default);
        // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer.
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(value)) << value;
        else
            EXPECT_EQ(value, c.expected);
        const float viaTemplate = AttributeAsT<float>(WithAttribute(c.text), QStringLiteral("value"), Default);
        EXPECT_TRUE(viaTemplate == value || (std::isnan(viaTemplate) && std::isnan(value)));
    }
}

TEST(XmlHelpers, GradientAttributes)
{
    struct Stop {
        double position;
        QRgb color;
    };
    struct Case {
        const char* text; // null: attribute missing
        std::vector<Stop> expected;
    };
    const QRgb Red = qRgb(255, 0, 0);
    const QRgb Green = qRgb(0, 255, 0);
    const QRgb Blue = qRgb(0, 0, 255);
    // Stops are spread evenly over the valid colours, number i of n at i / (n - 1): five colours
    // lie 0.25 apart. Parts that are no colour are dropped before the spacing, so
    // "red,nocolour,blue" ends with blue at 1.0. A single colour is doubled to fill both ends.
    const Case cases[] = {
        {"#ff0000", {{0.0, Red}, {1.0, Red}}},
        {"#ff0000,#00ff00,#0000ff", {{0.0, Red}, {0.5, Green}, {1.0, Blue}}},
        {"red,lime,blue,lime,red", {{0.0, Red}, {0.25, Green}, {0.5, Blue}, {0.75, Green}, {1.0, Red}}},
        // The part after ", " keeps its space and is no colour.
        {"#ff0000, #00ff00", {{0.0, Red}, {1.0, Red}}},
        {"#ff0000,,#0000ff", {{0.0, Red}, {1.0, Blue}}},
        {",#0000ff,", {{0.0, Blue}, {1.0, Blue}}},
        {"red,nocolour,blue", {{0.0, Red}, {1.0, Blue}}},
        {"nocolour", {}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(missing)");
        const QGradientStops stops = AttributeAsGradient(WithAttribute(c.text), QStringLiteral("value"));
        // Stops the case on a wrong count, because the loop below indexes the expected stops by
        // the actual ones.
        ASSERT_EQ(std::size_t(stops.size()), c.expected.size());
        for (int i = 0; i < stops.size(); ++i) {
            EXPECT_DOUBLE_EQ(stops[i].first, c.expected[i].position) << "stop " << i;
            EXPECT_EQ(stops[i].second.rgba(), c.expected[i].color) << "stop " << i;
        }
    }
}

TEST(XmlHelpers, NodeTextValueTakesOnlyDirectTexts)
{
    struct Case {
        const char* xml;
        const char* expected;
    };
    // Text inside a child element is left out, while the pieces around it are joined without a
    // separator. CDATA counts as direct text, and its "<b>" stays plain characters.
    const Case cases[] = {
        {"<e>one<child>inner</child>two</e>", "onetwo"},
        {"<e>a<![CDATA[<b>]]>c</e>", "a<b>c"},
        {"<e>caf\xc3\xa9 &amp; more</e>", "caf\xc3\xa9 & more"},
        {"<e><child>inner</child></e>", ""},
        {"<e/>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(NodeTextValue(ParseElement(QString::fromUtf8(c.xml))), QString::fromUtf8(c.expected));
    }
}

TEST(XmlHelpers, TextElementRoundTrips)
{
    QDomDocument document;
    const QString text = QStringLiteral("a < b & \"c\"");
    QDomElement element = TextElement(document, QStringLiteral("name"), text);

    // The new element belongs to the document but hangs nowhere in it yet; the caller has to
    // append it, as is done below.
    EXPECT_TRUE(element.parentNode().isNull());
    EXPECT_EQ(element.tagName(), QStringLiteral("name"));
    EXPECT_EQ(element.ownerDocument(), document);

    document.appendChild(element);
    QDomDocument reread;
    // Reading the written text back shows that <, & and the quotes were escaped on the way out and
    // restored on the way in.
    ASSERT_TRUE(reread.setContent(document.toString()));
    EXPECT_EQ(NodeTextValue(reread.documentElement()), text);
}

namespace {

// A 10 x 10 icon filled with one colour.
QString WriteIcon(const QString& name, const QString& fill)
{
    const QString path = VelloraTest::temporaryRoot() + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">"
                              "<rect x=\"0\" y=\"0\" width=\"10\" height=\"10\" fill=\"%1\"/></svg>")
                   .arg(fill)
                   .toUtf8());
    return path;
}

QRgb RenderedCentre(QSvgRenderer& renderer)
{
    QImage image(10, 10, QImage::Format_ARGB32);
    // Transparent pixels have alpha 0, so a renderer that draws nothing cannot pass for the opaque
    // black of qRgb(0, 0, 0).
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    return image.pixel(5, 5);
}

} // namespace

TEST(XmlHelpers, LoadSvgWithReplace)
{
    const QString black = WriteIcon(QStringLiteral("icon.svg"), QStringLiteral("#000000"));
    struct Case {
        const char* name;
        QString before;
        QString after;
        QRgb expected;
    };
    const Case cases[] = {
        {"colour replaced", QStringLiteral("#000000"), QStringLiteral("#ff0000"), qRgb(255, 0, 0)},
        {"text not in the file", QStringLiteral("#123456"), QStringLiteral("#ff0000"), qRgb(0, 0, 0)},
        {"empty text to replace leaves the file as it is", QString(), QStringLiteral("#ff0000"), qRgb(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSvgRenderer renderer;
        LoadSvgWithReplace(renderer, black, c.before, c.after);
        ASSERT_TRUE(renderer.isValid());
        EXPECT_EQ(RenderedCentre(renderer), c.expected);
    }

    // A file that cannot be read keeps what the renderer showed.
    QSvgRenderer renderer;
    LoadSvgWithReplace(renderer, black, QStringLiteral("#000000"), QStringLiteral("#0000ff"));
    // The text to replace here is the blue now shown. If the failed load touched the old content
    // after all, the centre would turn red.
    LoadSvgWithReplace(renderer, VelloraTest::temporaryRoot() + QStringLiteral("/missing.svg"),
                       QStringLiteral("#0000ff"), QStringLiteral("#ff0000"));
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(RenderedCentre(renderer), qRgb(0, 0, 255));
}
