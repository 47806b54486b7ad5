/*
 * Converts numbers to the text of XML elements and back. Writing goes through one template for
 * both real types, so the text depends on the precision of the type passed in. Reading goes
 * through parsers that store their result only after the whole text has been accepted, so a
 * caller's value survives a failure. The rectangle reader is built on the real number parser and
 * adds its own check for values that are not finite.
 */
#include "app/project/DocumentText.h"

#include <QByteArray>

#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "app/project/XmlGraphState.h"
#include "core/image/XmlHelpers.h"

namespace {

template <typename T>
QString shortestText(T value)
{
    // The longest shortest form of a double, such as -1.7976931348623157e+308, has 24 characters.
    // No terminating null is written, so the length comes from the returned pointer.
    std::array<char, 64> buffer;
    const std::to_chars_result result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
}

} // namespace

QString ShortestRealText(double value)
{
    return shortestText(value);
}

QString ShortestRealText(float value)
{
    // Widening to double first would spell 0.1f as 0.10000000149011612.
    return shortestText(value);
}

QDomElement TextElementFromUnsigned(QDomDocument& document, const QString& tag, std::uint64_t value)
{
    return Vellora::TextElement(document, tag, QString::number(qulonglong(value)));
}

QDomElement TextElementFromDouble(QDomDocument& document, const QString& tag, double value)
{
    return Vellora::TextElement(document, tag, ShortestRealText(value));
}

bool NodeIdFromText(const QString& text, std::uint64_t& id)
{
    int position = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        position = 1;
    }
    // Nothing is left to read in an empty text or a lone sign.
    if (position == text.size())
        return false;
    std::uint64_t value = 0;
    for (; position < text.size(); ++position) {
        const ushort c = text[position].unicode();
        if (c < '0' || c > '9')
            return false;
        const std::uint64_t digit = c - '0';
        // Tests before multiplying, as unsigned overflow would wrap silently: after
        // 1844674407370955161 a digit 5 still fits (2^64 - 1), a 6 does not.
        if (value > (UINT64_MAX - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    id = negative ? std::uint64_t(0) - value : value;
    return true;
}

bool RealFromText(const QString& text, double& value)
{
    const QByteArray bytes = text.toUtf8();
    const char* begin = bytes.constData();
    const char* const end = begin + bytes.size();
    bool negative = false;
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
    }
    // from_chars takes no sign of its own beyond a "-", which is one sign too many here.
    if (begin == end || *begin == '+' || *begin == '-')
        return false;
    double number = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, number, std::chars_format::general);
    // Parsing stops quietly at the first unusable character, so "1.5x" is refused only by the end
    // check.
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    value = negative ? -number : number;
    return true;
}

bool RectFFromElement(const QDomNode& element, QRectF& rect)
{
    double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isElement())
            continue;
        const QString name = child.nodeName();
        double* coordinate = nullptr;
        if (name == QLatin1String("x"))
            coordinate = &x;
        else if (name == QLatin1String("y"))
            coordinate = &y;
        else if (name == QLatin1String("width"))
            coordinate = &width;
        else if (name == QLatin1String("height"))
            coordinate = &height;
        // A repeated child overwrites the earlier one.
        if (coordinate && !RealFromText(Vellora::NodeTextValue(child), *coordinate))
            return false;
    }
    // "nan" and "inf" parse successfully, so they reach this point and still return true.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height))
        rect = QRectF(0.0, 0.0, 0.0, 0.0);
    else
        rect = QRectF(x, y, width, height);
    return true;
}

QString PluginIdFromNodeType(const QString& nodeType)
{
    return PrefixBeforeComponent(nodeType, QStringLiteral("node"));
}
