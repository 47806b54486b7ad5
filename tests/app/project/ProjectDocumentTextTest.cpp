// The text of a project document: QDomDocument's own form, but attributes in
// the order of their names rather than the order of a hash seeded per process.
#include <gtest/gtest.h>

#include <QDomDocument>

#include "app/project/ProjectDocument.h"
#include "app/project/ProjectDocumentText.h"
#include "app/project/XmlGraphState.h"

namespace {

// An element whose attributes are set in the given order.
QDomElement elementWith(QDomDocument& document, const QString& tag, const QStringList& names)
{
    QDomElement element = document.createElement(tag);
    for (const QString& name : names)
        element.setAttribute(name, name.toUpper());
    return element;
}

} // namespace

// However the attributes were set, they come out sorted by name; a hash
// would give one order for all these insertions, and hardly this one.
TEST(ProjectDocumentText, AttributesComeInTheOrderOfTheirNames)
{
    const QStringList names = {"name", "type", "display_name", "index", "expanded", "display_header", "a", "z9"};
    const QStringList orders[] = {names, {names.rbegin(), names.rend()}, {"z9", "index", "a", "name", "type",
                                                                          "expanded", "display_name", "display_header"}};
    for (const QStringList& order : orders) {
        SCOPED_TRACE(order.join(' ').toStdString());
        QDomDocument document;
        QDomElement root = document.createElement("data");
        root.appendChild(elementWith(document, "input", order));
        document.appendChild(root);
        EXPECT_EQ(ProjectDocumentBytes(document),
                  "<data>\n    <input a=\"A\" display_header=\"DISPLAY_HEADER\" display_name=\"DISPLAY_NAME\" "
                  "expanded=\"EXPANDED\" index=\"INDEX\" name=\"NAME\" type=\"TYPE\" z9=\"Z9\"/>\n</data>\n");
    }
}

// With at most one attribute an element has no order to choose: the text is
// QDomDocument::toByteArray(4)'s, escapes, line ends and mixed content included.
TEST(ProjectDocumentText, OtherwiseTheFormOfQDomDocument)
{
    QDomDocument document;
    QDomElement root = document.createElement("data");
    root.setAttribute("version", "1.0");
    document.appendChild(root);
    QDomElement values = document.createElement("values");
    root.appendChild(values);
    const QString texts[] = {"", "plain", "a < b & c > d", "]]> ends a section", "quote \" and ' apostrophe",
                             "line\nend, tab\tand return\r", "non-ASCII: é ∑ 𝄞"};
    for (const QString& text : texts) {
        QDomElement value = document.createElement("value");
        value.setAttribute("text", text);
        value.appendChild(document.createTextNode(text));
        values.appendChild(value);
    }
    values.appendChild(document.createElement("empty"));
    QDomElement mixed = document.createElement("mixed");
    mixed.appendChild(document.createTextNode("before"));
    mixed.appendChild(document.createElement("inner"));
    mixed.appendChild(document.createTextNode("after"));
    mixed.appendChild(document.createComment(" a comment "));
    mixed.appendChild(document.createElement("last"));
    root.appendChild(mixed);
    root.appendChild(document.createComment("between"));
    QDomElement section = document.createElement("section");
    section.appendChild(document.createCDATASection("<raw> & text"));
    root.appendChild(section);

    EXPECT_EQ(ProjectDocumentBytes(document), document.toByteArray(4));
}

// Through the whole writer: a group's attributes are in name order in the file.
TEST(ProjectDocumentText, AGroupsAttributesAreInNameOrder)
{
    XmlGraphState registry;
    NodeNetwork::State state;
    NodeNetwork::State::Node group;
    group.id = 4;
    group.type = "group";
    group.header = "Header";
    group.expanded = true;
    group.inputs.insert("0", QVariant());
    group.inputGroupFields.push_back({"0", "In", 0});
    group.outputs.insert("1", QString());
    group.outputGroupFields.push_back({"1", "Out", 0});
    state.nodes.push_back(group);
    const QByteArray text = WriteProjectDocument(registry, state).document;
    EXPECT_TRUE(text.contains("<node display_header=\"Header\" expanded=\"true\">")) << text.toStdString();
    EXPECT_TRUE(text.contains("<input display_name=\"In\" index=\"0\" name=\"0\"></input>")) << text.toStdString();
    EXPECT_TRUE(text.contains("<output display_name=\"Out\" index=\"0\" name=\"1\"></output>")) << text.toStdString();
}
