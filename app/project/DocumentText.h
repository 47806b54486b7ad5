#pragma once
// How the project document spells what it stores: ids, real numbers,
// rectangles and the plug-in part of a node type id. Ids and view
// coordinates are read strictly (a damaged number ends the reading of the
// graph); everything else the readers of the document take leniently.
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QRectF>
#include <QString>

#include <cstdint>

// The shortest C-locale text that reads back (QString::toDouble, toFloat) as
// exactly the same number, so a saved project reopens with the values it was
// saved with; "nan", "inf" and "-inf" for values that are not finite.
QString ShortestRealText(double value);
QString ShortestRealText(float value);

// An element holding `value` as an unsigned decimal.
QDomElement TextElementFromUnsigned(QDomDocument& document, const QString& tag, std::uint64_t value);
// An element holding `value` in the shortest text that reads back as exactly
// the same number ("nan", "inf", "-inf" when it is not finite).
QDomElement TextElementFromDouble(QDomDocument& document, const QString& tag, double value);

// A 64-bit id: an optional "+" or "-", then decimal digits and nothing else; a
// "-" negates the value modulo 2^64, so "-1" is 2^64 - 1. False, `id`
// untouched, for an empty text, any other character or more than 64 bits.
bool NodeIdFromText(const QString& text, std::uint64_t& id);
// A real number filling the whole text: an optional sign, then a decimal or
// exponent form, or "nan", "inf" or "infinity" in any letter case. False,
// `value` untouched, otherwise (also when it is out of the range of double).
bool RealFromText(const QString& text, double& value);
// The rectangle of the children "x", "y", "width" and "height", each read by
// RealFromText; a missing child leaves its coordinate 0, and a rectangle with
// a coordinate that is not finite is x 0, y 0, width 0, height 0. False when a
// present coordinate does not parse.
bool RectFFromElement(const QDomNode& element, QRectF& rect);

// The plug-in id of a node type id: its "."-separated components before the
// first one that is "node", joined with "."; empty when there is none (as for
// "group" and "render") or "node" comes first. "quorvane.core.node.blend" gives "quorvane.core".
QString PluginIdFromNodeType(const QString& nodeType);
