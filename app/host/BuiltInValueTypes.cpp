/*
 * Saves and loads the field values that need no plug-in, and decides whether two edits in a row
 * may become one undo step. BuiltInValueTypes ties each type's writer, reader and, for four of
 * them, merge test to its names, and LoadPlugins passes the entries on to the serialiser and the
 * value-type registry. A writer gets an element that already has its tag, and either appends
 * children or puts a new text element in its place. A reader starts from a default value,
 * overwrites what it recognises by element name and skips the rest. A merge test sees the values
 * before the first edit, between the edits and after the second. The functions share no state.
 */
#include "app/host/BuiltInValueTypes.h"

#include <array>
#include <charconv>
#include <cmath>

#include "app/engine/QVariantUtility.h"
#include "app/project/DocumentText.h"
#include "core/image/Color.h"
#include "core/image/GradientStops.h"
#include "core/image/XmlHelpers.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/transform/TransformMatrix.h"
#include "core/ops/CurveUtilities.h"
#include "core/ops/Gradients.h"
#include "core/widgets/PrecisionRangeSlider.h"

using Vellora::CubicBezierSpline;
using Vellora::PrecisionRangeSlider;
using Knots = std::vector<CubicBezierSpline::Point>;

namespace {

// The name alone is not enough: a processing instruction reports its target as nodeName, so the
// node kind is checked too. Text between elements and XML comments drop out here as well.
bool isElementNamed(const QDomNode& node, const QString& name)
{
    return node.isElement() && node.nodeName() == name;
}

// Text that is not a whole number, or does not fit an int, gives 0, so "12.5" reads as 0. The
// fixed base 10 keeps "010" at 10 instead of taking it as octal.
int readInt(const QDomNode& node)
{
    return Vellora::NodeTextValue(node).toInt(nullptr, 10);
}

// The two positions are one by the tolerance of the gradient stops' equality.
bool samePosition(float a, float b)
{
    // Only the positions are set; everything else stays as constructed in both stops. The
    // tolerance itself thus remains in one place, the stops' operator.
    Vellora::GradientStop first, second;
    first.position = a;
    second.position = b;
    return first == second;
}

// Exact on all four channels, alpha included: unlike positions, colours get no tolerance here.
bool sameColor(const Vellora::GradientStop& a, const Vellora::GradientStop& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

// One "knot" with "x" and "y" per knot.
void appendKnots(QDomDocument& document, QDomElement& parent, const Knots& knots)
{
    for (const CubicBezierSpline::Point& point : knots) {
        QDomElement knot = document.createElement(QStringLiteral("knot"));
        knot.appendChild(Vellora::TextElement(document, QStringLiteral("x"), QString::number(point.x)));
        knot.appendChild(Vellora::TextElement(document, QStringLiteral("y"), QString::number(point.y)));
        parent.appendChild(knot);
    }
}

// Equal neighbours count as going either way: 10, 20, 30 and 10, 10, 5 pass, while 10, 20, 15
// turns back and fails.
template <typename T>
bool runsOneWay(T old, T current, T next)
{
    return (old <= current && current <= next) || (old >= current && current >= next);
}

} // namespace

Vellora::PluginTypes BuiltInValueTypes()
{
    Vellora::PluginTypes types;
    // The first string has to be a name that registerMetaTypes in LoadPlugins.cpp gives to Qt; the
    // second goes to the serialiser as the XML name.
    types.add<Vellora::Curve>("Curve", "curve", CanMergeCurveValue, WriteCurveValue, ReadCurveValue);
    types.add<Vellora::Curves>("Curves", "curves", CanMergeCurvesValue, WriteCurvesValue, ReadCurvesValue);
    types.add<PrecisionRangeSlider::RangeValue>("RangeValue", "range", CanMergeRangeValue, WriteRangeValue,
                                                ReadRangeValue);
    types.add<Vellora::Color>("Vellora::Color", "color", nullptr, WriteColorValue, ReadColorValue);
    types.add<Vellora::GradientStops>("GradientStops", "gradient_stops", CanMergeGradientStopsValue,
                                      WriteGradientStopsValue, ReadGradientStopsValue);
    types.add<Vellora::ResourceId>("ResourceId", "resource", nullptr, WriteResourceIdValue, ReadResourceIdValue);
    types.add<Vellora::TransformMatrix>("TransformMatrix", "transform_matrix", nullptr, WriteTransformMatrixValue,
                                        ReadTransformMatrixValue);
    return types;
}

// Curves ---------------------------------------------------------------------

Knots ReadCurveKnots(const QDomNode& element)
{
    Knots knots;
    for (QDomNode knot = element.firstChild(); !knot.isNull(); knot = knot.nextSibling()) {
        if (!isElementNamed(knot, QStringLiteral("knot")))
            continue;
        // A fresh point for each knot, so a missing coordinate keeps the default and not the
        // previous knot's number. When a coordinate is repeated, the last one counts.
        CubicBezierSpline::Point point;
        for (QDomNode coordinate = knot.firstChild(); !coordinate.isNull(); coordinate = coordinate.nextSibling()) {
            if (isElementNamed(coordinate, QStringLiteral("x")))
                point.x = readInt(coordinate);
            else if (isElementNamed(coordinate, QStringLiteral("y")))
                point.y = readInt(coordinate);
        }
        // Even a knot without any coordinates is added; judging the list is left to the callers.
        knots.push_back(point);
    }
    return knots;
}

// The new element belongs to the document but hangs nowhere in its tree yet; the caller has to
// append it.
QDomElement WriteCurveChannel(QDomDocument& document, const QString& tag, const Knots& knots)
{
    QDomElement channel = document.createElement(tag);
    appendKnots(document, channel, knots);
    return channel;
}

void WriteCurveValue(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    appendKnots(document, element, qvariant_cast<Vellora::Curve>(value));
}

QVariant ReadCurveValue(const QDomNode& element, const QString&, const QString&)
{
    Vellora::Curve knots = ReadCurveKnots(element);
    // Runs on every read, so an element without a single knot passes through it too.
    Vellora::ValidateCurve(knots);
    return QVariant::fromValue(knots);
}

void WriteCurvesValue(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    const Vellora::Curves curves = qvariant_cast<Vellora::Curves>(value);
    // The order of the four channels is free as far as ReadCurvesValue is concerned, since it
    // finds them by name.
    element.appendChild(WriteCurveChannel(document, QStringLiteral("rgb"), curves.rgb));
    element.appendChild(WriteCurveChannel(document, QStringLiteral("red"), curves.red));
    element.appendChild(WriteCurveChannel(document, QStringLiteral("green"), curves.green));
    element.appendChild(WriteCurveChannel(document, QStringLiteral("blue"), curves.blue));
}

QVariant ReadCurvesValue(const QDomNode& element, const QString&, const QString&)
{
    // A channel missing from the XML keeps what the constructor gave it. One that occurs twice is
    // replaced as a whole by the later element; the knots of the two are not joined.
    Vellora::Curves curves;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (isElementNamed(child, QStringLiteral("rgb")))
            curves.rgb = ReadCurveKnots(child);
        else if (isElementNamed(child, QStringLiteral("red")))
            curves.red = ReadCurveKnots(child);
        else if (isElementNamed(child, QStringLiteral("green")))
            curves.green = ReadCurveKnots(child);
        else if (isElementNamed(child, QStringLiteral("blue")))
            curves.blue = ReadCurveKnots(child);
    }
    // Comes after the loop so that channels without an element are validated as well.
    Vellora::ValidateCurves(curves);
    return QVariant::fromValue(curves);
}

bool CanMergeCurveValue(const QVariant& old, const QVariant& current, const QVariant& next)
{
    // qvariant_cast gives a default-constructed curve for a variant of an unrelated type, so a
    // wrong type shows up here as a default value and not as an error.
    return CanMergeKnots(qvariant_cast<Vellora::Curve>(old), qvariant_cast<Vellora::Curve>(current),
                         qvariant_cast<Vellora::Curve>(next));
}

bool CanMergeCurvesValue(const QVariant& old, const QVariant& current, const QVariant& next)
{
    const Vellora::Curves o = qvariant_cast<Vellora::Curves>(old);
    const Vellora::Curves c = qvariant_cast<Vellora::Curves>(current);
    const Vellora::Curves n = qvariant_cast<Vellora::Curves>(next);
    return CanMergeKnots(o.rgb, c.rgb, n.rgb) && CanMergeKnots(o.red, c.red, n.red)
        && CanMergeKnots(o.green, c.green, n.green) && CanMergeKnots(o.blue, c.blue, n.blue);
}

// Range ----------------------------------------------------------------------

void WriteRangeValue(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    const auto range = qvariant_cast<PrecisionRangeSlider::RangeValue>(value);
    // Both ends are held as text and written as they are, without passing through a number, so no
    // digits are lost to a conversion.
    element.appendChild(Vellora::TextElement(document, QStringLiteral("left"), range.left));
    element.appendChild(Vellora::TextElement(document, QStringLiteral("right"), range.right));
}

QVariant ReadRangeValue(const QDomNode& element, const QString&, const QString&)
{
    // An end that is missing stays at its default. The two ends are not compared, so a left above
    // the right is returned as read.
    PrecisionRangeSlider::RangeValue range;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (isElementNamed(child, QStringLiteral("left")))
            range.left = Vellora::NodeTextValue(child);
        else if (isElementNamed(child, QStringLiteral("right")))
            range.right = Vellora::NodeTextValue(child);
    }
    return QVariant::fromValue(range);
}

bool CanMergeRangeValue(const QVariant& old, const QVariant& current, const QVariant& next)
{
    const auto o = qvariant_cast<PrecisionRangeSlider::RangeValue>(old);
    const auto c = qvariant_cast<PrecisionRangeSlider::RangeValue>(current);
    const auto n = qvariant_cast<PrecisionRangeSlider::RangeValue>(next);
    // Text that is not a whole number, or is beyond 64 bits, counts as 0 in the direction test.
    const auto number = [](const QString& text) { return text.toLongLong(nullptr, 10); };
    // The fixed end is compared as text, so "5" and "05" differ. From 0-100 over 0-90 to 0-80 the
    // left end stays and the right runs 100, 90, 80, which merges; a last step to 0-95 turns back
    // and does not.
    if (o.left == c.left && c.left == n.left)
        return runsOneWay(number(o.right), number(c.right), number(n.right));
    // Reached only when the left end changed in one of the edits. From 0-100 over 0-90 to 10-90
    // each edit moved a different end, so neither case applies and the result is false.
    if (o.right == c.right && c.right == n.right)
        return runsOneWay(number(o.left), number(c.left), number(n.left));
    return false;
}

// Colour ---------------------------------------------------------------------

void WriteColorValue(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    // Assigning to a QDomElement redirects the caller's handle and leaves the tree alone, so the
    // caller must insert the element after this call. The tag is read from the old element before
    // it is replaced.
    element = Vellora::TextElement(document, element.tagName(), qvariant_cast<Vellora::Color>(value).name());
}

QVariant ReadColorValue(const QDomNode& element, const QString&, const QString&)
{
    return QVariant::fromValue(Vellora::Color(Vellora::NodeTextValue(element)));
}

// Gradient stops ---------------------------------------------------------------

void WriteGradientStopsValue(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    // The cast itself is the range of the loop, which keeps the temporary list alive until the
    // last stop is written.
    for (const Vellora::GradientStop& stop : qvariant_cast<Vellora::GradientStops>(value)) {
        QDomElement stopElement = document.createElement(QStringLiteral("stop"));
        stopElement.appendChild(
            Vellora::TextElement(document, QStringLiteral("offset"), ShortestRealText(stop.position)));
        stopElement.appendChild(Vellora::TextElement(document, QStringLiteral("color"),
                                                     Vellora::Color(stop.r, stop.g, stop.b, stop.a).name()));
        element.appendChild(stopElement);
    }
}

QVariant ReadGradientStopsValue(const QDomNode& element, const QString&, const QString&)
{
    Vellora::GradientStops stops;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!isElementNamed(child, QStringLiteral("stop")))
            continue;
        // A fresh stop each time, so a missing offset or colour falls back to the default and not
        // to the previous stop's value.
        Vellora::GradientStop stop;
        for (QDomNode part = child.firstChild(); !part.isNull(); part = part.nextSibling()) {
            if (isElementNamed(part, QStringLiteral("offset"))) {
                stop.position = Vellora::NodeTextValue(part).toFloat();
            } else if (isElementNamed(part, QStringLiteral("color"))) {
                const Vellora::Color color(Vellora::NodeTextValue(part));
                stop.r = color.r;
                stop.g = color.g;
                stop.b = color.b;
                stop.a = color.a;
            }
        }
        // Into 0 ... 1; a position that is not a number becomes 0.
        stop.position = stop.position > 1.0f ? 1.0f : (stop.position >= 0.0f ? stop.position : 0.0f);
        stops.push_back(stop);
    }
    // Works on the complete list, whose positions all lie in 0 ... 1 by now.
    SanitizeGradientStops(stops);
    return QVariant::fromValue(stops);
}

bool CanMergeGradientStopsValue(const QVariant& old, const QVariant& current, const QVariant& next)
{
    const auto o = qvariant_cast<Vellora::GradientStops>(old);
    const auto c = qvariant_cast<Vellora::GradientStops>(current);
    const auto n = qvariant_cast<Vellora::GradientStops>(next);
    // Besides ruling out added and removed stops, this makes the index i valid in all three lists
    // below.
    if (o.size() != c.size() || c.size() != n.size())
        return false;
    bool changed = false; // one stop of current and next differs already
    // Changes are looked for between current and next only; old just supplies the direction. A
    // middle stop going 0.4, 0.5, 0.6 in one colour merges, and 0.4, 0.5, 0.45 does not. A stop
    // that rested at 0.5 before may leave in either direction.
    for (std::size_t i = 0; i < c.size(); ++i) {
        if (samePosition(c[i].position, n[i].position)) {
            if (sameColor(c[i], n[i]))
                continue;
        } else if (!runsOneWay(o[i].position, c[i].position, n[i].position) || !sameColor(c[i], n[i])) {
            // A stop moves back, or moves and changes colour at once.
            return false;
        }
        // Reached only by a stop that changed in a permitted way; a second such stop ends the
        // merge.
        if (changed)
            return false;
        changed = true;
    }
    // Also the result when current and next do not differ at all, and for three empty lists.
    return true;
}

// Resource id ------------------------------------------------------------------

void WriteResourceIdValue(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    element = Vellora::TextElement(document, element.tagName(),
                                   QString::number(qvariant_cast<Vellora::ResourceId>(value).value));
}

QVariant ReadResourceIdValue(const QDomNode& element, const QString&, const QString&)
{
    // 0, no resource, when the text is not a number.
    const Vellora::ResourceId id(Vellora::NodeTextValue(element).toUInt(nullptr, 10));
    // A negative number, or one too large for an unsigned int, has become 0 by this point as well.
    return QVariant::fromValue(id);
}

// Transform matrix ---------------------------------------------------------------

void WriteTransformMatrixValue(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    const Vellora::TransformMatrix matrix = qvariant_cast<Vellora::TransformMatrix>(value);
    // Column by column: the matrix's storage order.
    for (int i = 0; i < 9; ++i)
        element.appendChild(
            Vellora::TextElement(document, QStringLiteral("element"), ShortestRealText(matrix.data()[i])));
}

QVariant ReadTransformMatrixValue(const QDomNode& element, const QString&, const QString&)
{
    Vellora::TransformMatrix matrix;
    // Counts accepted elements, not nodes, so comments or foreign elements in between do not shift
    // the later numbers.
    int count = 0;
    // The limit keeps the writes inside the nine numbers of the matrix; a tenth element is
    // ignored.
    for (QDomNode child = element.firstChild(); !child.isNull() && count < 9; child = child.nextSibling()) {
        if (isElementNamed(child, QStringLiteral("element")))
            matrix.data()[count++] = Vellora::NodeTextValue(child).toDouble();
    }
    // A partly filled matrix is dropped as a whole: eight elements give the identity. An element
    // with unreadable text does count, and contributes 0.
    if (count < 9)
        matrix = Vellora::TransformMatrix::Identity();
    return QVariant::fromValue(matrix);
}
