/*
 * Reads typed values out of QDom nodes, builds text elements and loads SVG files after a text
 * substitution. The numeric readers go through one template, and the string, lower-case and
 * gradient readers build on AttributeAsString, so a missing attribute is handled the same way
 * throughout. The SVG part keeps a process-wide table of weak references, so equal requests share
 * one renderer for as long as some caller owns it.
 */
#include "core/image/XmlHelpers.h"

#include <QColor>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <QSvgRenderer>

#include <boost/lexical_cast.hpp>

#include <string>

template <typename T>
T AttributeAsT(QDomNode node, QString name, T defaultValue)
{
    const QDomNamedNodeMap attributes = node.attributes();
    if (!attributes.contains(name))
        return defaultValue;
    const std::string text = attributes.namedItem(name).nodeValue().toUtf8().toStdString();
    try {
        // The whole text must convert: "12" gives 12, while "12px", " 12" or an empty attribute
        // throws and ends as the default.
        return boost::lexical_cast<T>(text);
    } catch (const boost::bad_lexical_cast&) {
        return defaultValue;
    }
}

// The template body is visible only in this file, so these instantiations are what other files
// link against. A further type needs a line here and an extern declaration in the header.
template int AttributeAsT<int>(QDomNode node, QString name, int defaultValue);
template float AttributeAsT<float>(QDomNode node, QString name, float defaultValue);

namespace Vellora {

QString NodeTextValue(QDomNode node)
{
    QString text;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText())
            text += child.nodeValue();
    }
    return text;
}

QString AttributeAsString(QDomNode node, QString name, QString defaultValue)
{
    const QDomNamedNodeMap attributes = node.attributes();
    if (!attributes.contains(name))
        return defaultValue;
    return attributes.namedItem(name).nodeValue();
}

QString AttributeAsLowerString(QDomNode node, QString name, QString defaultValue)
{
    return AttributeAsString(node, name, defaultValue).toLower();
}

int AttributeAsInt(QDomNode node, QString name, int defaultValue)
{
    return AttributeAsT<int>(node, name, defaultValue);
}

float AttributeAsFloat(QDomNode node, QString name, float defaultValue)
{
    return AttributeAsT<float>(node, name, defaultValue);
}

QGradientStops AttributeAsGradient(QDomNode node, QString name)
{
    const QString text = AttributeAsString(node, name, QString());
    QVector<QColor> colors;
    // Parts are not trimmed: "red, blue" names " blue", which is no colour.
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QColor color;
        color.setNamedColor(part);
        if (color.isValid())
            colors.push_back(color);
    }

    QGradientStops stops;
    if (colors.size() == 1) {
        stops.push_back({0.0, colors.front()});
        stops.push_back({1.0, colors.front()});
    } else if (colors.size() > 1) {
        // At least 1 here, so the division below is defined. "red,nonsense,lime,blue" leaves three
        // colours and stops at 0, 0.5 and 1: positions count the valid colours, not the list
        // entries.
        const double last = double(colors.size() - 1);
        for (int i = 0; i < colors.size(); ++i)
            stops.push_back({double(i) / last, colors[i]});
    }
    return stops;
}

QDomElement TextElement(QDomDocument& document, QString tagName, QString text)
{
    QDomElement element = document.createElement(tagName);
    element.appendChild(document.createTextNode(text));
    return element;
}

void LoadSvgWithReplace(QSvgRenderer& renderer, QString const& path, QString const& before, QString const& after)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    // The replacement works on the raw bytes before any parsing, so it hits each occurrence in the
    // file, in ids and texts as well as in colour values.
    QByteArray bytes = file.readAll();
    // An empty pattern would match between every two bytes and wreck the file.
    if (!before.isEmpty())
        bytes.replace(before.toUtf8(), after.toUtf8());
    renderer.load(bytes);
}

std::shared_ptr<QSvgRenderer> SharedSvgWithReplace(QString const& path, QString const& before, QString const& after)
{
    // The cache holds no renderer itself: one no caller keeps goes.
    static QHash<QString, std::weak_ptr<QSvgRenderer>> cache;
    // The zero characters keep the three parts apart; plainly joined, the pairs "ab", "c" and "a",
    // "bc" would share a key and get each other's icon.
    const QString key = path + QChar(0) + before + QChar(0) + after;
    if (std::shared_ptr<QSvgRenderer> renderer = cache.value(key).lock())
        return renderer;
    if (!QFile::exists(path))
        return nullptr;
    auto renderer = std::make_shared<QSvgRenderer>();
    LoadSvgWithReplace(*renderer, path, before, after);
    cache.insert(key, renderer);
    return renderer;
}

} // namespace Vellora
