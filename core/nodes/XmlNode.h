#pragma once
// A node built from an XML description, the way plug-ins describe most of
// their node types. A description is one document whose root (the first node
// of the document, any element name; so no XML declaration and no comment may
// come before it) has exactly two child nodes, "output" and "input". Each
// child of "output" is an output row; each child of "input" an input row,
// chosen by its "type":
//
//   <node>
//     <output><field name="image">Image</field></output>
//     <input>
//       <field type="preview"/>
//       <field name="image">Image</field>
//       <field type="slider" name="radius" min="0" max="100" value="5">Radius</field>
//       <field type="fieldsetcombobox" name="mode" initial="0">
//         <label>Mode</label>
//         <fieldset choice="Simple"> ...rows... </fieldset>
//         <fieldset choice="Detailed"> ...rows... </fieldset>
//       </field>
//     </input>
//   </node>
//
// Types: none (a connectable image input), "label", "preview", "slider",
// "rangeslider", "combobox", "color", "colorprofile", "resource", "hidden" and
// "fieldsetcombobox", whose combo box shows one set of rows at a time. Every
// value change announces updated(node). Refused descriptions are reported on
// standard error. GUI thread only.
#include <QDomDocument>
#include <QDomNode>
#include <QDomNodeList>
#include <QString>
#include <QVariant>

#include <map>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/color/ColorManager.h"
#include "core/nodes/PreviewNode.h"

namespace Vellora {

class ColorProfileField;
class InputField;

class VELLORA_EXPORT XmlNode : public PreviewNode {
    Q_OBJECT

public:
    // Starts without rows; the preview row stays out of sight until a
    // description places it.
    explicit XmlNode(QGraphicsItem* parent);
    ~XmlNode() override;

    // A new node without parent, or null when the description is refused.
    static XmlNode* create(const QString& xml);

    // The reading steps CreateXmlNode is made of.
    // Parses the document into `document` and finds the two lists; false
    // (reported) when it is not well-formed or its root has not exactly two
    // child nodes. A missing list stays empty.
    static bool readDescription(const QString& xml, QDomDocument& document, QDomNodeList& inputs,
                                QDomNodeList& outputs);
    // Builds every row; false (the report begun) at the first malformed input entry.
    static bool parseFields(XmlNode* node, const QDomNodeList& inputs, const QDomNodeList& outputs);
    // The row of one input entry with the node as parent, wired to the node;
    // null for a type the reader does not know.
    static InputField* parseInputField(XmlNode* node, const QDomNode& entry);
    static bool parseFieldSetComboBoxInputField(XmlNode* node, const QDomNode& entry);
    // Ends the report that parseFields began: the description and a line end.
    static void reportMalformedDescription(const QString& xml);

    // Values by row type; an index past the rows gives an invalid value, and
    // setting one only writes a warning.
    void setInputValue(unsigned long index, QVariant value) override;
    QVariant inputValue(int index) override;
    // Lists the RGB built-in, system and user profiles in every colour-profile row.
    void availableColorProfilesChanged() override;

    // The lower-cased type of each input row, parallel to the rows.
    const std::vector<QString>& inputTypes() const { return m_types; }
    // Per field-set combo box, keyed by its row index: the rows each choice shows.
    const std::map<unsigned long, std::vector<std::vector<unsigned long>>>& fieldSets() const
    {
        return m_fieldSets;
    }
    InputField* inputRow(unsigned long index) const;

protected Q_SLOTS:
    // Shows the chosen set of every field-set combo box and hides the others,
    // reporting each hidden connectable row, then lays the node out.
    void comboBoxFieldSetValueChanged();
    // Announces updated(this), except while setInputValue writes a row: it
    // announces the write once itself.
    void inputValueChanged();

protected:
    // The profiles of the given colour spaces of the types the rows offer:
    // built-in, system and user.
    static std::vector<std::pair<QString, ColorProfileHash>> listedColorProfiles(
        const std::vector<ColorManager::ColorProfile::Colorspace>& colorspaces);
    // The colour-profile rows in row order.
    std::vector<ColorProfileField*> colorProfileRows() const;

private:
    // Appends a row and its type.
    void appendInputRow(InputField* row, const QString& type);

    std::vector<QString> m_types;
    std::map<unsigned long, std::vector<std::vector<unsigned long>>> m_fieldSets;
    bool m_writingInput = false;
};

// Builds a node of class T (an XmlNode constructed from a parent item) from a
// description; null when it is refused. A refused node is never handed out:
// the rows already made go with it when the event loop deletes it.
template <typename T>
T* CreateXmlNode(const QString& xml)
{
    QDomDocument document; // the lists below point into it
    QDomNodeList inputs;
    QDomNodeList outputs;
    if (!XmlNode::readDescription(xml, document, inputs, outputs))
        return nullptr;
    T* node = new T(nullptr);
    if (!XmlNode::parseFields(node, inputs, outputs)) {
        XmlNode::reportMalformedDescription(xml);
        node->deleteLater();
        return nullptr;
    }
    return node;
}

} // namespace Vellora
