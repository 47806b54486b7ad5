/*
 * Turns a QDomDocument into UTF-8 text by walking its tree and appending to one QString that is
 * passed along by reference. ProjectDocumentBytes starts the walk at the document's own children;
 * appendNode picks the form for each kind of node, and appendElement calls it again for the
 * children, one level deeper. Line ends and indentation go only where no text node stands beside
 * the markup, since blanks added there would become part of the text. appendEscaped does the work
 * on single characters, in a mode chosen by where the value lands.
 */
#include "app/project/ProjectDocumentText.h"

#include <QDomNamedNodeMap>
#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr int Indentation = 4;

// Whether XML can carry the character at `at` (and its pair, `length` 2).
bool carriedByXml(const QString& text, int at, int& length)
{
    // `length` is 2 only together with a true result, so a refused character is one code unit and
    // the caller can take it from `at` alone.
    const char16_t c = text.at(at).unicode();
    length = 1;
    // Two code units make one character here: U+1F600 is stored as D83D DE00 and must be copied
    // whole. The bounds test comes first so that a high surrogate at the end of the text is not
    // paired with anything.
    if (QChar::isHighSurrogate(c) && at + 1 < text.size() && QChar::isLowSurrogate(text.at(at + 1).unicode())) {
        length = 2;
        return true;
    }
    // A surrogate that gets this far has no partner.
    if (QChar::isSurrogate(c) || c == 0xFFFE || c == 0xFFFF)
        return false;
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

QString reference(char16_t c)
{
    // Lower-case hexadecimal without padding: code 31 gives "&#x1f;".
    return QStringLiteral("&#x%1;").arg(uint(c), 0, 16);
}

enum class Escape {
    Text,      // "<", "&", the ">" of "]]>" and carriage returns as references
    Attribute, // also quotes, tabs and line ends, which a reader would turn into blanks
    Verbatim,  // inside comments, CDATA sections and processing instructions: nothing is read as a reference
};

void appendEscaped(QString& out, const QString& value, Escape escape)
{
    // carriedByXml sets `length` anew for each character before the loop adds it, so `i` never
    // stops on the second half of a pair. Each `continue` in the switch goes on to that step too
    // and skips the plain copy at the end of the body.
    for (int i = 0, length = 1; i < value.size(); i += length) {
        if (!carriedByXml(value, i, length)) {
            if (escape == Escape::Verbatim)
                out += QChar(QChar::ReplacementCharacter);
            else
                out += reference(value.at(i).unicode());
            continue;
        }
        const char16_t c = value.at(i).unicode();
        if (escape != Escape::Verbatim) {
            switch (c) {
            case '<':
                out += QLatin1String("&lt;");
                continue;
            case '>':
                // Only where it would end "]]>", which text may not hold.
                if (i >= 2 && value.at(i - 1) == QLatin1Char(']') && value.at(i - 2) == QLatin1Char(']')) {
                    out += QLatin1String("&gt;");
                    continue;
                }
                break;
            case '&':
                out += QLatin1String("&amp;");
                continue;
            case '\r':
                out += reference(c);
                continue;
            case '"':
            case '\t':
            case '\n':
                if (escape == Escape::Attribute) {
                    out += c == '"' ? QStringLiteral("&quot;") : reference(c);
                    continue;
                }
                break;
            default:
                break;
            }
        }
        out += value.midRef(i, length);
    }
}

bool isText(const QDomNode& node)
{
    return node.isText(); // CDATA sections too
}

void appendNode(QString& out, const QDomNode& node, int depth);

// Markup that stands on lines of its own unless text runs beside it.
void appendIndentation(QString& out, const QDomNode& node, int depth)
{
    // The first child has a null previous sibling, which is not text, so it is indented.
    if (!isText(node.previousSibling()))
        out += QString(depth * Indentation, QLatin1Char(' '));
}

void appendLineEnd(QString& out, const QDomNode& node)
{
    // Likewise the last child gets its line end, because a null next sibling is not text.
    if (!isText(node.nextSibling()))
        out += QLatin1Char('\n');
}

void appendElement(QString& out, const QDomElement& element, int depth)
{
    appendIndentation(out, element, depth);
    out += QLatin1Char('<') + element.tagName();

    const QDomNamedNodeMap attributes = element.attributes();
    std::vector<std::pair<QString, QString>> sorted;
    sorted.reserve(std::size_t(attributes.count()));
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        sorted.emplace_back(attribute.name(), attribute.value());
    }
    // Pairs compare by name first, code unit by code unit and independent of the locale, so "Z"
    // comes before "a".
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [name, value] : sorted) {
        out += QLatin1Char(' ') + name + QLatin1String("=\"");
        appendEscaped(out, value, Escape::Attribute);
        out += QLatin1Char('"');
    }

    // An element without children takes the short form. One whose only child is an empty text node
    // still gets both tags.
    if (!element.hasChildNodes()) {
        out += QLatin1String("/>");
    } else {
        out += QLatin1Char('>');
        // The first and last child are tested separately, because text may stand at one end only.
        // An element holding just "x" stays on one line; one holding just an element gets its
        // opening tag, the child and its closing tag on three lines.
        if (!isText(element.firstChild()))
            out += QLatin1Char('\n');
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            appendNode(out, child, depth + 1);
        if (!isText(element.lastChild()))
            out += QString(depth * Indentation, QLatin1Char(' '));
        out += QLatin1String("</") + element.tagName() + QLatin1Char('>');
    }
    appendLineEnd(out, element);
}

void appendNode(QString& out, const QDomNode& node, int depth)
{
    // The CDATA test has to come before the one for text: isText() is true for sections too, and
    // they would otherwise be written as escaped text.
    if (node.isElement()) {
        appendElement(out, node.toElement(), depth);
    } else if (node.isCDATASection()) {
        // A section cannot hold its own end: it is split there.
        QString value = node.nodeValue();
        // Closes the section between "]]" and ">" and opens another: "a]]>b" is read back as a
        // section "a]]" followed by a section ">b", which together hold the same characters.
        value.replace(QLatin1String("]]>"), QLatin1String("]]]]><![CDATA[>"));
        out += QLatin1String("<![CDATA[");
        appendEscaped(out, value, Escape::Verbatim);
        out += QLatin1String("]]>");
    } else if (node.isText()) {
        // Text gets no indentation or line end of its own, as either would be read back as part of
        // it.
        appendEscaped(out, node.nodeValue(), Escape::Text);
    } else if (node.isComment()) {
        appendIndentation(out, node, depth);
        out += QLatin1String("<!--");
        appendEscaped(out, node.nodeValue(), Escape::Verbatim);
        out += QLatin1String("-->");
        appendLineEnd(out, node);
    } else if (node.isProcessingInstruction()) {
        const QDomProcessingInstruction instruction = node.toProcessingInstruction();
        appendIndentation(out, node, depth);
        out += QLatin1String("<?") + instruction.target() + QLatin1Char(' ');
        appendEscaped(out, instruction.data(), Escape::Verbatim);
        out += QLatin1String("?>");
        appendLineEnd(out, node);
    }
    // Nothing else is ever put into a project document.
}

} // namespace

QByteArray ProjectDocumentBytes(const QDomDocument& document)
{
    QString out;
    for (QDomNode node = document.firstChild(); !node.isNull(); node = node.nextSibling())
        appendNode(out, node, 0);
    return out.toUtf8();
}
