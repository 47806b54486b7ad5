#pragma once
// Readers for the attributes and texts of XML descriptions, a writer for text
// elements, and loading of recoloured SVG icons. Readers never fail: a missing
// attribute or an unreadable value gives the caller's default.
#include <QDomDocument>
#include <QDomElement>
#include <QDomNode>
#include <QGradientStops>
#include <QString>

#include <memory>

#include "core/VelloraExport.h"

class QSvgRenderer;

// Numbers are read with boost::lexical_cast from the UTF-8 text of the
// attribute; anything it refuses gives `defaultValue`. Defined for int and float.
template <typename T>
VELLORA_EXPORT T AttributeAsT(QDomNode node, QString name, T defaultValue);

extern template int AttributeAsT<int>(QDomNode node, QString name, int defaultValue);
extern template float AttributeAsT<float>(QDomNode node, QString name, float defaultValue);

namespace Vellora {

// The direct text and CDATA children joined in document order; texts inside
// child elements are not part of it.
VELLORA_EXPORT QString NodeTextValue(QDomNode node);

// The attribute's value when the attribute exists, even when it is empty.
VELLORA_EXPORT QString AttributeAsString(QDomNode node, QString name, QString defaultValue);
VELLORA_EXPORT QString AttributeAsLowerString(QDomNode node, QString name, QString defaultValue);
VELLORA_EXPORT int AttributeAsInt(QDomNode node, QString name, int defaultValue);
VELLORA_EXPORT float AttributeAsFloat(QDomNode node, QString name, float defaultValue);

// A "," separated list of colour names spread evenly from 0 to 1; unknown
// names are skipped and a single colour fills the whole range.
VELLORA_EXPORT QGradientStops AttributeAsGradient(QDomNode node, QString name);

// A new element of `document` holding one text node; not attached anywhere.
VELLORA_EXPORT QDomElement TextElement(QDomDocument& document, QString tagName, QString text);

// Loads the SVG file into `renderer` with every `before` replaced by `after`
// (used to tint monochrome icons). A file that cannot be opened leaves the
// renderer as it was.
VELLORA_EXPORT void LoadSvgWithReplace(QSvgRenderer& renderer, QString const& path, QString const& before,
                                       QString const& after);

// The same, shared by every caller asking for that file with that
// replacement: parsed once, kept while any caller holds it. Null when the
// file cannot be opened (it is tried again next time). For icons that
// thousands of widgets and nodes show; GUI thread only.
VELLORA_EXPORT std::shared_ptr<QSvgRenderer> SharedSvgWithReplace(QString const& path, QString const& before,
                                                                  QString const& after);

} // namespace Vellora
