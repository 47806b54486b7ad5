// The seven built-in value types: what their readers make of the elements of
// project files (also damaged ones), what their writers put down (checked
// with xmllint on the written file), that writing and reading give back the
// same value, their equality and their undo-merge tests.
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QFile>
#include <QProcess>
#include <QVariant>

#include <cmath>
#include <limits>
#include <random>

#include "app/host/BuiltInValueTypes.h"
#include "app/engine/QVariantUtility.h"
#include "core/image/Color.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/GradientStops.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/transform/TransformMatrix.h"
#include "core/ops/CurveUtilities.h"
#include "core/ops/Gradients.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

using Vellora::Color;
using Vellora::Curve;
using Vellora::Curves;
using Vellora::GradientStop;
using Vellora::GradientStops;
using Vellora::TransformMatrix;
using RangeValue = Vellora::PrecisionRangeSlider::RangeValue;

namespace {

// The straight diagonal. It is what a curve reads as when fewer than two knots are found.
const Curve Line = {{0, 0}, {65535, 65535}};

// The "input" element of a field holding `content`.
QDomElement input(const QString& content)
{
    QDomDocument document;
    // The content is pasted in as markup, so it has to be well-formed XML; otherwise the
    // expectation fails and prints it.
    EXPECT_TRUE(document.setContent("<input>" + content + "</input>")) << content.toStdString();
    return document.documentElement();
}

// What the reader of `type` (an XML name) makes of an element holding `content`.
template <typename T>
T read(const char* xmlName, const QString& content)
{
    // Looks the type up by its XML name, so the reading tests do not depend on the order of
    // registration.
    for (const Vellora::PluginTypes::TypeInfo& type : BuiltInValueTypes().types) {
        if (type.xmlName == xmlName) {
            const QVariant value = type.load(input(content), QString(), QStringLiteral("1"));
            // qvariant_cast gives a default value when the types do not match. Checking the type
            // first keeps such a default from passing as something that was read.
            EXPECT_EQ(value.userType(), qMetaTypeId<T>()) << xmlName;
            return qvariant_cast<T>(value);
        }
    }
    ADD_FAILURE() << "no type " << xmlName;
    return T();
}

// A document whose root is the "input" element the writer was given (or the
// element it put in its place), as the project serialiser would keep it.
QDomDocument written(Vellora::PluginTypes::SaveFunction save, const QVariant& value)
{
    QDomDocument document;
    QDomElement element = document.createElement("input");
    // The writer may put another element in place of the one it is given, so the element is
    // appended after the call. Appended before, the document would keep the old one.
    save(document, element, value);
    document.appendChild(element);
    return document;
}

// xmllint's answer to an XPath expression over the document saved to a file.
QString xpath(const QDomDocument& document, const QString& expression)
{
    // One file serves all calls and is truncated on opening, so nothing of a longer earlier
    // document is left at its end.
    const QString path = VelloraTest::temporaryRoot() + "/written.xml";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(document.toByteArray(4));
    // Closing writes out what is still buffered, so xmllint finds the whole document.
    file.close();
    QProcess xmllint;
    // The arguments go to the program as a list, without a shell, so the quotes and brackets of
    // the expression need no escaping.
    xmllint.start("xmllint", {"--xpath", expression, path});
    EXPECT_TRUE(xmllint.waitForFinished(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().toStdString();
    QString answer = QString::fromUtf8(xmllint.readAllStandardOutput());
    // Takes off just the one newline that ends the output. Other white space belongs to the answer
    // and is compared.
    if (answer.endsWith('\n'))
        answer.chop(1);
    return answer;
}

// Writes a value with its type's own writer, turns the document into indented text, parses that
// and hands it to the reader. Escaping, white space and the formatting of numbers are thereby
// tested along with the two functions.
QVariant roundTrip(const char* xmlName, const QVariant& value)
{
    for (const Vellora::PluginTypes::TypeInfo& type : BuiltInValueTypes().types) {
        if (type.xmlName == xmlName) {
            QDomDocument document = written(type.save, value);
            // Through text, as a project file would take it.
            QDomDocument reread;
            EXPECT_TRUE(reread.setContent(document.toByteArray(4)));
            return type.load(reread.documentElement(), QString(), QStringLiteral("1"));
        }
    }
    ADD_FAILURE() << "no type " << xmlName;
    return QVariant();
}

// Curves are compared as text, so a failing test shows the coordinates: knots at 0, 5 and 9, 7
// give "(0,5)(9,7)".
QString knots(const Curve& curve)
{
    QString text;
    for (const Vellora::CubicBezierSpline::Point& point : curve)
        text += QString("(%1,%2)").arg(point.x).arg(point.y);
    return text;
}

// Wraps the list just as given, without sanitising it, so that tests can also use a single stop,
// an empty list or positions that do not reach 0 and 1.
QVariant stops(std::initializer_list<GradientStop> list)
{
    return QVariant::fromValue(GradientStops(list));
}

} // namespace

// Later tests pick types by their index here, 0 for the curve up to 6 for the matrix, so a type
// put in between would shift those numbers as well.
TEST(BuiltInValueTypes, SevenTypesInRegistrationOrder)
{
    const Vellora::PluginTypes types = BuiltInValueTypes();
    ASSERT_EQ(types.types.size(), 7u);
    const char* names[][2] = {{"Curve", "curve"},
                              {"Curves", "curves"},
                              {"RangeValue", "range"},
                              {"Vellora::Color", "color"},
                              {"GradientStops", "gradient_stops"},
                              {"ResourceId", "resource"},
                              {"TransformMatrix", "transform_matrix"}};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(types.types[i].typeName, names[i][0]);
        EXPECT_EQ(types.types[i].xmlName, names[i][1]);
        EXPECT_NE(types.types[i].compare, nullptr);
        EXPECT_NE(types.types[i].save, nullptr);
        EXPECT_NE(types.types[i].load, nullptr);
    }
    // Colour, resource and matrix have a null entry, as they come without a merge test.
    EXPECT_EQ(types.types[0].canMerge, CanMergeCurveValue);
    EXPECT_EQ(types.types[1].canMerge, CanMergeCurvesValue);
    EXPECT_EQ(types.types[2].canMerge, CanMergeRangeValue);
    EXPECT_EQ(types.types[3].canMerge, nullptr);
    EXPECT_EQ(types.types[4].canMerge, CanMergeGradientStopsValue);
    EXPECT_EQ(types.types[5].canMerge, nullptr);
    EXPECT_EQ(types.types[6].canMerge, nullptr);
}

// Reading sorts the knots by x, drops later ones with the same x, and falls back to the straight
// line if fewer than two are left. The ends are not moved: knots at 0 and 9 stay a curve from 0 to
// 9.
TEST(BuiltInValueTypes, CurveElementsReadAsValidatedKnots)
{
    // Coordinates are whole numbers. White space around them is ignored, so " 12" is 12, and text
    // split by a comment is joined, so 4 and 5 make 45. "1e3" is no whole number and 99999999999
    // does not fit, so both read as 0.
    const std::pair<QString, Curve> cases[] = {
        {"", Line},
        {"<knot><x>10</x><y>20</y></knot>", Line},
        {"<knot><x>65535</x><y>0</y></knot><knot><x>30000</x><y>100</y></knot><knot><x>0</x><y>65535</y></knot>",
         {{0, 65535}, {30000, 100}, {65535, 0}}},
        // Of knots sharing an x the first stays.
        {"<knot><x>0</x><y>5</y></knot><knot><x>9</x><y>7</y></knot><knot><x>0</x><y>6</y></knot>", {{0, 5}, {9, 7}}},
        // A missing or unreadable coordinate is 0; a later one overrides; other children are skipped.
        {"<knot><y>3</y></knot><knot><x>abc</x><x>40</x><y>1e3</y><z>8</z></knot><other><x>7</x></other>",
         {{0, 3}, {40, 0}}},
        {"<!-- c --><knot><x> 12</x><y>4<!-- c -->5</y></knot><knot><x>99999999999</x><y>1</y></knot>",
         {{0, 1}, {12, 45}}},
        // Names are compared exactly.
        {"<Knot><x>1</x><y>1</y></Knot><knot><X>5</X><y>2</y></knot><knot><x>65535</x><y>9</y></knot>",
         {{0, 2}, {65535, 9}}},
    };
    for (const auto& [content, expected] : cases)
        EXPECT_EQ(knots(read<Curve>("curve", content)), knots(expected)) << content.toStdString();
}

TEST(BuiltInValueTypes, CurvesElementsReadChannelByChannel)
{
    // The gray element is no known channel and is skipped. Channels that do not appear become the
    // straight line, as an empty curve does, while red has two knots and is taken as it stands.
    const Curves onlyRed = read<Curves>("curves", "<red><knot><x>0</x><y>9</y></knot><knot><x>500</x><y>600</y>"
                                                  "</knot></red><gray><knot><x>1</x><y>1</y></knot></gray>");
    EXPECT_EQ(knots(onlyRed.red), knots({{0, 9}, {500, 600}}));
    EXPECT_EQ(knots(onlyRed.rgb), knots(Line));
    EXPECT_EQ(knots(onlyRed.green), knots(Line));
    EXPECT_EQ(knots(onlyRed.blue), knots(Line));

    // A later channel of the same name replaces the earlier one.
    const Curves twice = read<Curves>("curves", "<blue><knot><x>0</x><y>1</y></knot><knot><x>2</x><y>3</y></knot>"
                                                "</blue><blue><knot><x>0</x><y>4</y></knot><knot><x>5</x><y>6</y>"
                                                "</knot></blue>");
    EXPECT_EQ(knots(twice.blue), knots({{0, 4}, {5, 6}}));
}

TEST(BuiltInValueTypes, RangeColorAndResourceElements)
{
    // The ends may come in either order, and of two left elements the later one counts. They are
    // kept as text, with their spaces, and are not checked for being numbers.
    const RangeValue range = read<RangeValue>("range", "<right>70</right><left>10</left><left> 12 </left>");
    EXPECT_EQ(range.left, " 12 ");
    EXPECT_EQ(range.right, "70");
    const RangeValue halfRange = read<RangeValue>("range", "<left>abc</left>");
    EXPECT_EQ(halfRange.left, "abc");
    // An end without an element is an empty text; the other end is kept.
    EXPECT_TRUE(halfRange.right.isEmpty());

    // Three numbers get the full alpha of 65535. With fewer than three the whole text is dropped
    // for opaque black, so the 1 and the 2 do not survive.
    const std::pair<QString, Color> colors[] = {
        {"65535,0,0", Color(65535, 0, 0, 65535)},
        {"1,2,3,4", Color(1, 2, 3, 4)},
        {"1,2", Color(0, 0, 0, 65535)},
        {"", Color(0, 0, 0, 65535)},
    };
    for (const auto& [text, expected] : colors)
        EXPECT_TRUE(read<Color>("color", text) == expected) << text.toStdString();

    // An id is an unsigned 32-bit number. 4294967295 is the largest; one more reads as 0, as do a
    // negative number, a fraction and other text.
    const std::pair<QString, std::uint32_t> resources[] = {
        {"42", 42}, {"", 0}, {"-1", 0}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"4.5", 0}, {"x1", 0},
    };
    for (const auto& [text, expected] : resources)
        EXPECT_EQ(read<Vellora::ResourceId>("resource", text), Vellora::ResourceId(expected)) << text.toStdString();
}

TEST(BuiltInValueTypes, GradientStopPositionsAreClampedThenTheListIsSanitised)
{
    // A null offset leaves the element out altogether, which is not the same as an empty offset
    // element.
    const auto stop = [](const QString& offset, const QString& color) {
        return "<stop>" + (offset.isNull() ? QString() : "<offset>" + offset + "</offset>") + "<color>" + color
            + "</color></stop>";
    };
    // 1.5 and 1.2 both read as 1, so only the first stop at 1 is kept; kept
    // apart they would leave a stop beyond the end.
    const GradientStops beyond = read<GradientStops>(
        "gradient_stops", stop("0", "65535,0,0") + stop("1.5", "0,65535,0") + stop("1.2", "0,0,65535"));
    ASSERT_EQ(beyond.size(), 2u);
    EXPECT_EQ(beyond[0].position, 0.0f);
    EXPECT_EQ(beyond[0].r, 65535);
    EXPECT_EQ(beyond[1].position, 1.0f);

    // A missing offset, -0.2 and "nan" read as 0; the list is then kept
    // apart by the smallest distance and pinned to 0 and 1.
    const GradientStops below = read<GradientStops>(
        "gradient_stops", stop(QString(), "1,1,1") + stop("-0.2", "2,2,2") + stop("nan", "3,3,3")
                              + stop("0.5", "4,4,4,4"));
    ASSERT_EQ(below.size(), 4u);
    EXPECT_EQ(below[0].position, 0.0f);
    EXPECT_EQ(below[1].position, 1.0f / 65535.0f);
    EXPECT_EQ(below[2].position, 2.0f / 65535.0f);
    EXPECT_EQ(below[3].position, 1.0f);
    // The alpha of 4 shows that this is the stop given at 0.5. As the last one it was moved to 1;
    // no new stop was added after it.
    EXPECT_EQ(below[3].a, 4);

    // No stops: black to white. A stop without colour is opaque black.
    const GradientStops none = read<GradientStops>("gradient_stops", "<stopp/>");
    // The element name is misspelt on purpose, so the list holds no stop that the reader knows.
    ASSERT_EQ(none.size(), 2u);
    EXPECT_EQ(none[1].r, 65535);
    const GradientStops one = read<GradientStops>("gradient_stops", "<stop><offset>0.3</offset></stop>");
    // A single stop is made up to two, so that the gradient reaches from 0 to 1.
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(one[0].r, 0);
    EXPECT_EQ(one[0].a, 65535);
    EXPECT_EQ(one[1].position, 1.0f);

    // Six significant digits, as older files have them.
    const GradientStops sixDigits = read<GradientStops>(
        "gradient_stops", stop("0", "0,0,0") + stop("0.123457", "1,1,1") + stop("1", "2,2,2"));
    ASSERT_EQ(sixDigits.size(), 3u);
    // This stop lies between its neighbours with room on both sides, so sanitising leaves its
    // position exactly as read.
    EXPECT_EQ(sixDigits[1].position, 0.123457f);
}

TEST(BuiltInValueTypes, TransformMatrixElementsFillColumnByColumn)
{
    // An element of another name ahead of the nine must be skipped without taking up a place.
    QString nine = "<scale>7</scale>";
    for (int i = 1; i <= 9; ++i)
        nine += QString("<element>%1</element>").arg(i);
    // The tenth element is one too many and is ignored; the nine before it still count.
    const TransformMatrix full = read<TransformMatrix>("transform_matrix", nine + "<element>10</element>");
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(full.data()[i], i + 1);
    // The storage runs down the columns, so the second element lands in row 1 of column 0 and the
    // fourth in row 0 of column 1.
    EXPECT_EQ(full(1, 0), 2.0); // column by column
    EXPECT_EQ(full(0, 1), 4.0);

    QString eight;
    for (int i = 1; i <= 8; ++i)
        eight += QString("<element>%1</element>").arg(i);
    // The ninth element has a capital letter and does not count. Eight are too few, and the result
    // is the identity, not a matrix filled in part.
    EXPECT_TRUE(read<TransformMatrix>("transform_matrix", eight + "<Element>9</Element>")
                == TransformMatrix::Identity());

    // Six significant digits, as older files have them; text that is no number is 0.
    QString sixDigits = "<element>0.123457</element><element>x</element>";
    // Fills up to nine elements; with fewer, the identity would come back and hide the two values
    // under test.
    for (int i = 3; i <= 9; ++i)
        sixDigits += "<element>1</element>";
    const TransformMatrix older = read<TransformMatrix>("transform_matrix", sixDigits);
    EXPECT_EQ(older.data()[0], 0.123457);
    EXPECT_EQ(older.data()[1], 0.0);
    EXPECT_EQ(older.data()[8], 1.0);
}

TEST(BuiltInValueTypes, WritersPutDownTheElementsReadersExpect)
{
    const Vellora::PluginTypes types = BuiltInValueTypes();

    const QDomDocument curve = written(types.types[0].save, QVariant::fromValue(Curve{{0, 65535}, {300, 7}}));
    EXPECT_EQ(xpath(curve, "count(/input/*)"), "2");
    EXPECT_EQ(xpath(curve, "concat(/input/knot[1]/x, ',', /input/knot[1]/y, ';', /input/knot[2]/x, ',', "
                           "/input/knot[2]/y)"),
              "0,65535;300,7");
    // node() counts text as well as elements, so an empty curve leaves the element with nothing in
    // it at all.
    EXPECT_EQ(xpath(written(types.types[0].save, QVariant::fromValue(Curve())), "count(/input/node())"), "0");

    Curves curves;
    curves.green = {{1, 2}};
    const QDomDocument curvesDocument = written(types.types[1].save, QVariant::fromValue(curves));
    // The four names and the count run together into one text, which checks the order of the
    // channels and that empty ones are written too.
    EXPECT_EQ(xpath(curvesDocument, "concat(name(/input/*[1]), name(/input/*[2]), name(/input/*[3]), "
                                    "name(/input/*[4]), count(/input/*))"),
              "rgbredgreenblue4");
    // The answer is three numbers side by side: x is 1, y is 2, and the empty red channel has 0
    // children.
    EXPECT_EQ(xpath(curvesDocument, "concat(/input/green/knot/x, /input/green/knot/y, count(/input/red/*))"), "120");

    // Neither text is a clean number, and both must come out unchanged, with the leading space and
    // the letter.
    const QDomDocument range = written(types.types[2].save, QVariant::fromValue(RangeValue{" 10", "20x"}));
    EXPECT_EQ(xpath(range, "concat(name(/input/*[1]), '=', /input/left, ';', name(/input/*[2]), '=', /input/right)"),
              "left= 10;right=20x");

    // Colour and resource replace the element by one holding the value as text.
    EXPECT_EQ(xpath(written(types.types[3].save, QVariant::fromValue(Color(65535, 0, 0, 65535))), "string(/input)"),
              "65535,0,0,65535");
    // A value of another type is written as the default colour, opaque black; the 42 is lost.
    EXPECT_EQ(xpath(written(types.types[3].save, QVariant(42)), "string(/input)"), "0,0,0,65535");
    // The largest id shows that the number is written as unsigned; as a signed one it would be -1.
    EXPECT_EQ(xpath(written(types.types[5].save, QVariant::fromValue(Vellora::ResourceId(4294967295u))),
                    "string(/input)"),
              "4294967295");

    const QDomDocument gradient = written(
        types.types[4].save, stops({{0.0f, 1, 2, 3, 4}, {0.1f, 0, 0, 0, 65535}, {1.0f, 65535, 65535, 65535, 65535}}));
    EXPECT_EQ(xpath(gradient, "count(/input/stop)"), "3");
    EXPECT_EQ(xpath(gradient, "concat(/input/stop[1]/offset, ';', /input/stop[1]/color, ';', /input/stop[2]/offset, "
                              "';', /input/stop[3]/offset)"),
              "0;1,2,3,4;0.1;1");
}

// Each number in the shortest text that reads back as exactly that number;
// six significant digits would lose 0.1234567.
TEST(BuiltInValueTypes, RealNumbersAreWrittenInTheShortestExactText)
{
    const Vellora::PluginTypes types = BuiltInValueTypes();
    TransformMatrix matrix;
    // The matrix is filled by rows but written by columns, so the expected texts below stand in
    // another order: the first column is 0.1, -2.5e-300, 123456789. 5e-324 is the smallest
    // positive double, and a third needs sixteen digits.
    matrix << 0.1, 0.1234567, 1e20, -2.5e-300, 1.0 / 3.0, 0.0, 123456789.0, 5e-324, -1.0; // row by row
    const QDomDocument document = written(types.types[6].save, QVariant::fromValue(matrix));
    // Column by column: m00, m10, m20, m01, ...
    const char* expected[] = {"0.1",    "-2.5e-300", "123456789", "0.1234567", "0.3333333333333333",
                              "5e-324", "1e+20",     "0",         "-1"};
    EXPECT_EQ(xpath(document, "count(/input/element)"), "9");
    // XPath counts positions from 1, hence i + 1.
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(xpath(document, QString("string(/input/element[%1])").arg(i + 1)), expected[i]) << i;
    EXPECT_TRUE(qvariant_cast<TransformMatrix>(roundTrip("transform_matrix", QVariant::fromValue(matrix))) == matrix);

    const QVariant gradient = stops({{0.0f, 0, 0, 0, 65535}, {0.1f, 1, 1, 1, 1}, {0.1234567f, 2, 2, 2, 2},
                                     {1.0f / 3.0f, 3, 3, 3, 3}, {1.0f, 4, 4, 4, 4}});
    // Widened to a double, 0.1f would be written as 0.10000000149011612.
    const QDomDocument stopsDocument = written(types.types[4].save, gradient);
    // The shortest text of the float itself, not of the double it widens to.
    EXPECT_EQ(xpath(stopsDocument, "string(/input/stop[2]/offset)"), "0.1");
    EXPECT_EQ(xpath(stopsDocument, "string(/input/stop[3]/offset)"), "0.1234567");
    EXPECT_EQ(xpath(stopsDocument, "string(/input/stop[4]/offset)"), "0.33333334");
    const GradientStops back = qvariant_cast<GradientStops>(roundTrip("gradient_stops", gradient));
    const GradientStops original = qvariant_cast<GradientStops>(gradient);
    ASSERT_EQ(back.size(), original.size());
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i].position, original[i].position) << i; // exactly, not within the equality's tolerance
}

TEST(BuiltInValueTypes, WrittenValuesReadBackEqual)
{
    // The fixed seed gives the same values on every run with the same standard library, so a
    // failing round can be repeated.
    std::mt19937 random(25);
    std::uniform_int_distribution<int> coordinate(0, 65535);
    for (int round = 0; round < 20; ++round) {
        Curve curve;
        // Between 2 and 6 knots, depending on the round.
        for (int i = 0; i < 2 + round % 5; ++i)
            curve.push_back({coordinate(random), coordinate(random)});
        // The reader validates what it reads. A curve with unsorted or repeated knots would come
        // back changed, so the value is put into its valid form before it is written; the curves
        // and the gradient below are treated alike.
        Vellora::ValidateCurve(curve);
        // One channel is left empty. Empty channels read back as the straight line, so the
        // comparison holds just because the value is validated first.
        Curves curves{curve, Line, {}, curve};
        Vellora::ValidateCurves(curves);
        GradientStops gradient;
        for (int i = 0; i < 1 + round % 4; ++i)
            gradient.push_back({float(coordinate(random)) / 65535.0f, quint16(coordinate(random)),
                                quint16(coordinate(random)), quint16(coordinate(random)), quint16(coordinate(random))});
        SanitizeGradientStops(gradient);
        TransformMatrix matrix;
        // Gives numbers of both signs with powers of two from -100 to 99. Dividing by 7 leaves
        // fractions that do not end in binary, so nearly all digits of the double matter when it
        // is written.
        for (int i = 0; i < 9; ++i)
            matrix.data()[i] = std::ldexp(double(coordinate(random)) - 32768.0, coordinate(random) % 200 - 100) / 7.0;

        // The values stand in the order of registration, because one index picks the value, its
        // writer and reader, and its comparison. The right end of the range holds characters that
        // XML has to escape.
        const QVariant values[] = {
            QVariant::fromValue(curve),
            QVariant::fromValue(curves),
            QVariant::fromValue(RangeValue{QString::number(coordinate(random)), "<&> \"x\""}),
            QVariant::fromValue(Color(quint16(coordinate(random)), 0, 65535, quint16(coordinate(random)))),
            QVariant::fromValue(gradient),
            QVariant::fromValue(Vellora::ResourceId(random())),
            QVariant::fromValue(matrix),
        };
        const Vellora::PluginTypes types = BuiltInValueTypes();
        for (std::size_t i = 0; i < 7; ++i) {
            const QVariant back = roundTrip(types.types[i].xmlName.toUtf8().constData(), values[i]);
            // Checked apart from the comparison, which may take a value of the wrong type for a
            // default one and call it equal.
            EXPECT_EQ(back.userType(), values[i].userType()) << types.types[i].xmlName.toStdString();
            EXPECT_TRUE(types.types[i].compare(back, values[i])) << types.types[i].xmlName.toStdString();
        }
    }
}

TEST(BuiltInValueTypes, EqualityIsTheTypesOwn)
{
    const Vellora::PluginTypes types = BuiltInValueTypes();
    // The index is the place in the order of registration, as checked in the first test.
    const auto compare = [&](int index, const QVariant& a, const QVariant& b) {
        return types.types[std::size_t(index)].compare(a, b);
    };
    // A value that is no colour compares as opaque black.
    EXPECT_TRUE(compare(3, QVariant(), QVariant::fromValue(Color(0, 0, 0, 65535))));
    EXPECT_TRUE(compare(3, QVariant("text"), QVariant::fromValue(Color(0, 0, 0, 65535))));
    EXPECT_FALSE(compare(3, QVariant(), QVariant::fromValue(Color(0, 0, 0, 0))));

    EXPECT_TRUE(compare(0, QVariant::fromValue(Curve{{1, 2}}), QVariant::fromValue(Curve{{1, 2}})));
    EXPECT_FALSE(compare(0, QVariant::fromValue(Curve{{1, 2}}), QVariant::fromValue(Curve{{1, 2}, {3, 4}})));
    Curves curves;
    Curves otherBlue;
    otherBlue.blue = {{0, 1}};
    // Just one of the four channels differs, and that is enough.
    EXPECT_FALSE(compare(1, QVariant::fromValue(curves), QVariant::fromValue(otherBlue)));
    // "1" and "01" are the same number but not the same text, and ranges compare their ends as
    // text.
    EXPECT_FALSE(compare(2, QVariant::fromValue(RangeValue{"1", "2"}), QVariant::fromValue(RangeValue{"01", "2"})));

    // Positions within a 10^-5 part of the smaller one; 0 equals only 0.
    EXPECT_TRUE(compare(4, stops({{0.5f, 1, 2, 3, 4}}), stops({{0.5000001f, 1, 2, 3, 4}})));
    // At 0.5 the tolerance is 0.5 * 10^-5 = 0.000005. The step of 0.0000001 above is within it;
    // this one of 0.0001 is not.
    EXPECT_FALSE(compare(4, stops({{0.5f, 1, 2, 3, 4}}), stops({{0.5001f, 1, 2, 3, 4}})));
    EXPECT_FALSE(compare(4, stops({{0.0f, 1, 2, 3, 4}}), stops({{1e-30f, 1, 2, 3, 4}})));
    // The tolerance is for positions; a channel that differs by 1 makes the stops unequal.
    EXPECT_FALSE(compare(4, stops({{0.5f, 1, 2, 3, 4}}), stops({{0.5f, 1, 2, 3, 5}})));
    EXPECT_FALSE(compare(4, stops({{0.5f, 1, 2, 3, 4}}), stops({{0.5f, 1, 2, 3, 4}, {1.0f, 1, 2, 3, 4}})));

    EXPECT_TRUE(compare(5, QVariant::fromValue(Vellora::ResourceId(7)), QVariant::fromValue(Vellora::ResourceId(7))));
    TransformMatrix a = TransformMatrix::Identity();
    TransformMatrix b = a;
    // Matrices have no tolerance, so even a difference this small counts.
    b(2, 1) = 1e-300;
    EXPECT_FALSE(compare(6, QVariant::fromValue(a), QVariant::fromValue(b)));
    // Identity() yields an Eigen expression and not a matrix, so it is converted before it goes
    // into the variant.
    EXPECT_TRUE(compare(6, QVariant::fromValue(a), QVariant::fromValue(TransformMatrix(TransformMatrix::Identity()))));
}

TEST(BuiltInValueTypes, CurvesMergeWhileEveryKnotKeepsItsWay)
{
    // The arguments of a merge test are the value before the first edit, the value after it and
    // the value after the second. Just the middle knot moves here: 10, 20, 30 keeps going up,
    // while 10, 20, 15 turns back and must stay two undo steps.
    const auto curve = [](int y) { return QVariant::fromValue(Curve{{0, 0}, {100, y}, {65535, 65535}}); };
    EXPECT_TRUE(CanMergeCurveValue(curve(10), curve(20), curve(30)));
    EXPECT_FALSE(CanMergeCurveValue(curve(10), curve(20), curve(15)));
    // The number of knots changes from three to two, so there is no knot-by-knot movement to
    // follow.
    EXPECT_FALSE(CanMergeCurveValue(curve(10), curve(20), QVariant::fromValue(Line)));

    const auto curves = [](int redY, int blueY) {
        Curves value;
        value.red = {{0, redY}};
        value.blue = {{0, blueY}};
        return QVariant::fromValue(value);
    };
    EXPECT_TRUE(CanMergeCurvesValue(curves(1, 5), curves(2, 5), curves(3, 5)));
    // A knot that stood still in the first edit may move either way in the second.
    EXPECT_TRUE(CanMergeCurvesValue(curves(1, 5), curves(2, 5), curves(3, 4)));
    EXPECT_FALSE(CanMergeCurvesValue(curves(1, 5), curves(2, 5), curves(1, 5)));
    // Red keeps rising, but blue goes from 5 to 6 and back to 5. One knot that turns back in one
    // channel is enough to refuse.
    EXPECT_FALSE(CanMergeCurvesValue(curves(1, 5), curves(2, 6), curves(3, 5)));
}

TEST(BuiltInValueTypes, RangesMergeWhenOneEndKeepsMovingOneWay)
{
    struct Case {
        RangeValue old, current, next;
        bool merges;
    };
    // An end may stop in the second edit: 70, 60, 60 merges, but 10, 11, 10 turns back and does
    // not. "010" differs from "10" as text but is the same number, so a step on to 20 is no turn.
    // In the last row the distance from the lowest number to 0 does not fit in 64 signed bits, so
    // the direction cannot come from a plain subtraction.
    const Case cases[] = {
        {{"10", "50"}, {"10", "60"}, {"10", "70"}, true},
        {{"10", "50"}, {"10", "60"}, {"10", "55"}, false},
        {{"10", "70"}, {"10", "60"}, {"10", "60"}, true},
        {{"10", "50"}, {"11", "50"}, {"10", "50"}, false},
        {{"10", "50"}, {"12", "50"}, {"15", "50"}, true},
        // The other end moves in the second edit.
        {{"10", "50"}, {"10", "60"}, {"11", "60"}, false},
        {{"10", "50"}, {"10", "50"}, {"10", "50"}, true},
        // Ends are compared as texts, moved as 64-bit numbers.
        {{"10", "50"}, {"010", "50"}, {"20", "50"}, true},
        {{"1", "-9223372036854775808"}, {"1", "0"}, {"1", "9223372036854775807"}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanMergeRangeValue(QVariant::fromValue(c.old), QVariant::fromValue(c.current),
                                     QVariant::fromValue(c.next)),
                  c.merges)
            << c.old.left.toStdString() << "," << c.old.right.toStdString() << " -> " << c.current.left.toStdString()
            << "," << c.current.right.toStdString() << " -> " << c.next.left.toStdString() << ","
            << c.next.right.toStdString();
}

TEST(BuiltInValueTypes, GradientStopsMergeWhenOneStopChangesOneWay)
{
    const GradientStop black{0.0f, 0, 0, 0, 65535};
    const GradientStop white{1.0f, 65535, 65535, 65535, 65535};
    // Red is the channel the cases vary; left out, it is 100, so stops made with different
    // positions differ in nothing else.
    const auto at = [](float position, quint16 red = 100) { return GradientStop{position, red, 0, 0, 65535}; };
    struct Case {
        const char* what;
        QVariant old, current, next;
        bool merges;
    };
    // The second edit may change one stop, and either its position or its colour. A move has to go
    // on in the direction of the first edit: 0.3, 0.4, 0.5 merges and 0.3, 0.4, 0.35 does not.
    // Recolouring has no direction, and the second edit may even recolour a different stop than
    // the first. Moving two stops at once or changing the number of stops refuses the merge.
    const Case cases[] = {
        {"a stop moved on", stops({black, at(0.3f), white}), stops({black, at(0.4f), white}),
         stops({black, at(0.5f), white}), true},
        {"a stop moved back", stops({black, at(0.3f), white}), stops({black, at(0.4f), white}),
         stops({black, at(0.35f), white}), false},
        {"a stop moved and recoloured", stops({black, at(0.3f), white}), stops({black, at(0.4f), white}),
         stops({black, at(0.5f, 7), white}), false},
        {"two stops moved", stops({black, at(0.3f), at(0.6f), white}), stops({black, at(0.4f), at(0.6f), white}),
         stops({black, at(0.5f), at(0.7f), white}), false},
        {"two stops recoloured", stops({black, at(0.3f), white}), stops({black, at(0.3f), white}),
         stops({black, at(0.3f, 1), at(1.0f, 1)}), false},
        {"one stop recoloured, then another", stops({black, at(0.3f, 1), white}), stops({black, at(0.3f, 2), white}),
         stops({at(0.0f, 9), at(0.3f, 2), white}), true},
        {"nothing changed", stops({black, white}), stops({black, white}), stops({black, white}), true},
        {"a move within the tolerance counts as a recolouring", stops({black, at(0.3f), white}),
         stops({black, at(0.3f), white}), stops({black, at(0.3000001f, 5), white}), true},
        {"a stop added", stops({black, white}), stops({black, white}), stops({black, at(0.5f), white}), false},
        {"no stops", stops({}), stops({}), stops({}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CanMergeGradientStopsValue(c.old, c.current, c.next), c.merges) << c.what;

    // Through the value-type registry's own entry, as the undo commands ask it.
    QVariantUtility::registerType("Vellora::GradientStops", BuiltInValueTypes().types[4].compare,
                                  CanMergeGradientStopsValue);
    // The first case, a stop moved on, has to merge here as well. The type must be registered
    // before this call, since the registry picks the merge test by the type of the values.
    EXPECT_TRUE(QVariantUtility::canMerge(cases[0].old, cases[0].current, cases[0].next));
}
