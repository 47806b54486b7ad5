/*
 * Builds a node's rows from an XML description and moves values in and out of them.
 * readDescription splits the document into input and output entries, and parseFields turns these
 * into rows. m_inputFields and m_types run in parallel: the type string at an index tells
 * inputValue and setInputValue which class to cast the row to. m_fieldSets maps the row index of a
 * combo box to the row indices of each of its choices, and comboBoxFieldSetValueChanged shows the
 * chosen group. Edits in a row and writes through setInputValue both end in the updated signal.
 */
#include "core/nodes/XmlNode.h"

#include <QDomElement>
#include <QScopedValueRollback>
#include <QStringList>

#include "core/image/Color.h"
#include "core/image/XmlHelpers.h"
#include "core/image/store/ImageInfo.h"
#include "core/nodes/fields/ColorField.h"
#include "core/nodes/fields/ColorProfileField.h"
#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/nodes/fields/HiddenField.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/fields/LabelField.h"
#include "core/nodes/NodeDiagnostics_p.h"
#include "core/nodes/OutputField.h"
#include "core/nodes/fields/RangeSliderInputField.h"
#include "core/nodes/fields/ResourceField.h"
#include "core/nodes/fields/SliderInputField.h"
#include "core/widgets/PrecisionRangeSlider.h"

namespace Vellora {

namespace {

// entryType reads types through AttributeAsLowerString, so these names must stay lower case to
// match.
const QString PreviewType = QStringLiteral("preview");
const QString SliderType = QStringLiteral("slider");
const QString RangeSliderType = QStringLiteral("rangeslider");
const QString ComboBoxType = QStringLiteral("combobox");
const QString ColorType = QStringLiteral("color");
const QString ColorProfileType = QStringLiteral("colorprofile");
const QString ResourceType = QStringLiteral("resource");
const QString HiddenType = QStringLiteral("hidden");
const QString LabelType = QStringLiteral("label");
// Used only while parsing: the finished row is stored as ComboBoxType, so its value is read and
// written by the ordinary combo box branches.
const QString FieldSetComboBoxType = QStringLiteral("fieldsetcombobox");

void writeError(const QString& text)
{
    NodeDiagnosticsDetail::WriteText(stderr, text);
}

QString entryName(const QDomNode& entry)
{
    return AttributeAsLowerString(entry, QStringLiteral("name"), QString());
}

QString entryType(const QDomNode& entry)
{
    return AttributeAsLowerString(entry, QStringLiteral("type"), QString());
}

QString attribute(const QDomNode& entry, const char* name, const char* defaultValue)
{
    return AttributeAsString(entry, QLatin1String(name), QLatin1String(defaultValue));
}

// Choices are split at every comma, keeping empty parts and blanks.
QStringList choicesOf(const QDomNode& entry)
{
    // "a, b,,c" gives "a", " b", "" and "c"; dropping the empty part would shift the index that
    // the initial attribute refers to.
    return attribute(entry, "choices", "").split(QLatin1Char(','));
}

SliderInputField* createSlider(XmlNode* node, const QDomNode& entry, const QString& name, const QString& text)
{
    // A missing mode means integer, and any other word selects Decimal. The style below works the
    // same way with range and Stepper.
    const auto mode = AttributeAsLowerString(entry, QStringLiteral("mode"), QStringLiteral("integer"))
            == QLatin1String("integer")
        ? PrecisionSlider::Integer
        : PrecisionSlider::Decimal;
    const auto style = AttributeAsLowerString(entry, QStringLiteral("style"), QStringLiteral("range"))
            == QLatin1String("range")
        ? PrecisionSlider::RangeBar
        : PrecisionSlider::Stepper;
    auto* row = new SliderInputField(name, node, text, attribute(entry, "min", "0"), attribute(entry, "max", "100"),
                                     attribute(entry, "value", "50"), mode, style);
    const QGradientStops groove = AttributeAsGradient(entry, QStringLiteral("groovegradient"));
    if (!groove.isEmpty())
        row->setGradient(groove);
    row->setPostfix(attribute(entry, "postfix", ""));
    return row;
}

RangeSliderInputField* createRangeSlider(XmlNode* node, const QDomNode& entry, const QString& name, const QString& text)
{
    auto* row = new RangeSliderInputField(name, node, text, attribute(entry, "min", "0"),
                                          attribute(entry, "max", "100"), attribute(entry, "left", "0"),
                                          attribute(entry, "right", "100"));
    const QGradientStops groove = AttributeAsGradient(entry, QStringLiteral("groovegradient"));
    if (!groove.isEmpty())
        row->setGrooveGradient(groove);
    const QGradientStops bar = AttributeAsGradient(entry, QStringLiteral("bargradient"));
    if (!bar.isEmpty())
        row->setBarGradient(bar);
    return row;
}

ComboBoxInputField* createComboBox(XmlNode* node, const QDomNode& entry, const QString& name, const QString& text)
{
    const auto style = AttributeAsLowerString(entry, QStringLiteral("style"), QStringLiteral("list"))
            == QLatin1String("list")
        ? ComboBoxInputField::List
        : ComboBoxInputField::Thumbnails;
    return new ComboBoxInputField(name, node, text, choicesOf(entry),
                                  AttributeAsInt(entry, QStringLiteral("initial"), 0), style);
}

} // namespace

// m_types starts empty, so the rows of the base class must go too: a preview row left at index 0
// would shift the rows by one against their types, and inputValue would cast to the wrong class.
XmlNode::XmlNode(QGraphicsItem* parent)
    : PreviewNode(parent, false)
{
    // Rows come from the description alone; the preview row joins them where
    // a "preview" entry places it and is kept out of sight until then.
    m_inputFields.clear();
    if (ImagePreviewField* preview = previewField())
        preview->setVisible(false);
}

XmlNode::~XmlNode() = default;

XmlNode* XmlNode::create(const QString& xml)
{
    return CreateXmlNode<XmlNode>(xml);
}

bool XmlNode::readDescription(const QString& xml, QDomDocument& document, QDomNodeList& inputs,
                              QDomNodeList& outputs)
{
    if (!document.setContent(xml, false)) {
        writeError(QStringLiteral("Unable to parse node XML:\n") + xml + QLatin1Char('\n'));
        return false;
    }
    // Whitespace between elements is dropped by the parser; comments count.
    const QDomNode root = document.firstChild();
    // The root must be the first node of the text: a leading comment would be taken for it, has no
    // children and fails the count below.
    const QDomNodeList children = root.childNodes();
    if (children.count() != 2) {
        writeError(QStringLiteral("Failed to create node type because of invalid XML:\n") + xml + QLatin1Char('\n'));
        return false;
    }
    // Cleared first so that an absent section leaves an empty list, not what the caller passed in.
    inputs = QDomNodeList();
    outputs = QDomNodeList();
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode child = children.at(i);
        if (child.nodeName() == QLatin1String("input"))
            inputs = child.childNodes();
        else if (child.nodeName() == QLatin1String("output"))
            outputs = child.childNodes();
    }
    return true;
}

// Prints the XML that belongs after the error of parseFields, which ends in "in XML:" and a line
// break because parseFields has the entries but not the text.
void XmlNode::reportMalformedDescription(const QString& xml)
{
    writeError(xml + QLatin1Char('\n'));
}

// Stops with false at the first input entry that yields no row. Rows appended before it stay in
// the node, which the caller has to delete.
bool XmlNode::parseFields(XmlNode* node, const QDomNodeList& inputs, const QDomNodeList& outputs)
{
    for (int i = 0; i < outputs.count(); ++i) {
        const QDomNode entry = outputs.at(i);
        node->m_outputFields.push_back(new OutputField(entryName(entry), node, node->createAnchor(Anchor::Output),
                                                       NodeTextValue(entry)));
    }

    for (int i = 0; i < inputs.count(); ++i) {
        const QDomNode entry = inputs.at(i);
        const QString type = entryType(entry);
        bool parsed = false;
        // Handled apart from the other types because one entry adds several rows. parseInputField
        // has no branch for this type, so such an entry inside a set is refused.
        if (type == FieldSetComboBoxType) {
            parsed = parseFieldSetComboBoxInputField(node, entry);
        } else if (InputField* row = parseInputField(node, entry)) {
            node->appendInputRow(row, type);
            parsed = true;
        }
        if (!parsed) {
            writeError(QStringLiteral("Failed to create node type because of malformed input field %1 in XML:\n")
                           .arg(i));
            return false;
        }
    }

    // Needs the complete row list: it shows the rows of the initial choices, hides the others and
    // lays the node out. The color profile rows were created without profiles and get their list
    // from the call after it.
    node->comboBoxFieldSetValueChanged();
    node->availableColorProfilesChanged();
    return true;
}

// Creates one row without appending it; the caller does that, since the rows of a set have to wait
// for their combo box. Null means an unknown type or no preview field, and makes the whole
// description fail.
InputField* XmlNode::parseInputField(XmlNode* node, const QDomNode& entry)
{
    const QString name = entryName(entry);
    const QString text = NodeTextValue(entry);
    const QString type = entryType(entry);

    if (type.isEmpty())
        return new InputField(name, node, node->createAnchor(Anchor::Input), text);
    if (type == LabelType)
        return new LabelField(name, node, text);
    if (type == PreviewType) {
        // The node's own preview row is shown and returned, not created. That is why the cleanup
        // in parseFieldSetComboBoxInputField passes over it.
        ImagePreviewField* preview = node->previewField();
        if (preview)
            preview->setVisible(true);
        return preview;
    }
    if (type == SliderType) {
        SliderInputField* row = createSlider(node, entry, name, text);
        connect(row, &SliderInputField::valueChanged, node, &XmlNode::inputValueChanged);
        return row;
    }
    if (type == RangeSliderType) {
        RangeSliderInputField* row = createRangeSlider(node, entry, name, text);
        connect(row, &RangeSliderInputField::valueChanged, node, &XmlNode::inputValueChanged);
        return row;
    }
    if (type == ComboBoxType) {
        ComboBoxInputField* row = createComboBox(node, entry, name, text);
        connect(row, &ComboBoxInputField::currentIndexChanged, node, &XmlNode::inputValueChanged);
        connect(row, &ComboBoxInputField::thumbnailsRequested, node,
                qOverload<ComboBoxInputField*>(&XmlNode::thumbnailsRequested));
        return row;
    }
    if (type == ColorType) {
        auto* row = new ColorField(name, node, text, true);
        row->setColor(Color(attribute(entry, "value", "0,0,0,65535")));
        connect(row, &ColorField::valueChanged, node, &XmlNode::inputValueChanged);
        return row;
    }
    if (type == ColorProfileType) {
        auto* row = new ColorProfileField(name, node, text, QString(), QByteArray());
        connect(row, &ColorProfileField::currentIndexChanged, node, &XmlNode::inputValueChanged);
        return row;
    }
    // Resource and hidden rows get no connection to inputValueChanged; a write through
    // setInputValue still emits updated for them.
    if (type == ResourceType)
        return new ResourceField(name, node);
    if (type == HiddenType)
        return new HiddenField(name, node);
    return nullptr;
}

// Creates the rows of all sets first, then appends the combo box and the rows behind it. With five
// rows already present and sets of two rows and one row, the combo box gets index 5 and
// m_fieldSets[5] becomes {{6, 7}, {8}}. Indices are stored, not pointers, so rows must not be
// reordered or removed afterwards.
bool XmlNode::parseFieldSetComboBoxInputField(XmlNode* node, const QDomNode& entry)
{
    const QString name = entryName(entry);
    const int initial = AttributeAsInt(entry, QStringLiteral("initial"), 0);

    struct SetRow {
        QString type;
        InputField* row;
    };
    QString label;
    QStringList choices;
    std::vector<std::vector<SetRow>> sets;
    const QDomNodeList children = entry.childNodes();
    for (int i = 0; i < children.count(); ++i) {
        const QDomNode child = children.at(i);
        if (!child.isElement())
            continue;
        if (child.nodeName() == QLatin1String("label")) {
            label = NodeTextValue(child);
        } else if (child.nodeName() == QLatin1String("fieldset")) {
            // One choice per fieldset in the same order, even when the attribute is missing, so
            // the combo box's current index is also the index of the set to show.
            choices.append(attribute(child, "choice", ""));
            std::vector<SetRow> set;
            const QDomNodeList entries = child.childNodes();
            for (int j = 0; j < entries.count(); ++j) {
                const QDomNode setEntry = entries.at(j);
                InputField* row = parseInputField(node, setEntry);
                if (!row) {
                    // The unfinished set's rows go with the node the caller deletes.
                    for (const std::vector<SetRow>& done : sets)
                        for (const SetRow& made : done)
                            if (made.row != node->previewField())
                                made.row->deleteLater();
                    return false;
                }
                set.push_back({entryType(setEntry), row});
            }
            sets.push_back(std::move(set));
        }
    }

    // Created after the sets because they supply its choices. Its signals are connected only after
    // construction, so the initial index triggers no slot here; parseFields applies it later.
    auto* combo = new ComboBoxInputField(name, node, label, choices, initial, ComboBoxInputField::List);
    // Listeners see the begin signal, one fieldMadeUnavailable per hidden
    // connectable row, the update, then the end signal.
    connect(combo, &ComboBoxInputField::currentIndexChanged, node, &XmlNode::beginFieldsMadeUnavailable);
    // Qt runs directly connected slots in the order of their connect calls, so moving one of these
    // changes the sequence. Rows are switched before updated is emitted, so a listener finds the
    // new choice applied.
    connect(combo, &ComboBoxInputField::currentIndexChanged, node, &XmlNode::comboBoxFieldSetValueChanged);
    connect(combo, &ComboBoxInputField::currentIndexChanged, node, &XmlNode::inputValueChanged);
    connect(combo, &ComboBoxInputField::currentIndexChanged, node, &XmlNode::endFieldsMadeUnavailable);

    const unsigned long comboIndex = node->m_inputFields.size();
    node->appendInputRow(combo, ComboBoxType);
    std::vector<std::vector<unsigned long>> indices;
    for (const std::vector<SetRow>& set : sets) {
        std::vector<unsigned long> setIndices;
        for (const SetRow& made : set) {
            setIndices.push_back(node->m_inputFields.size());
            node->appendInputRow(made.row, made.type);
        }
        indices.push_back(std::move(setIndices));
    }
    node->m_fieldSets[comboIndex] = std::move(indices);
    return true;
}

// Rows and types grow together; a row added to m_inputFields alone would break the index match
// that the casts rely on.
void XmlNode::appendInputRow(InputField* row, const QString& type)
{
    m_inputFields.push_back(row);
    m_types.push_back(type);
}

InputField* XmlNode::inputRow(unsigned long index) const
{
    return index < m_inputFields.size() ? m_inputFields[index] : nullptr;
}

// The casts hold because m_types has the type each row was created for. A combo box gives its
// text, not its index, and a color profile its hash, as setInputValue expects them. Connectable,
// label and preview rows return an invalid QVariant, as does an index out of range.
QVariant XmlNode::inputValue(int index)
{
    if (index < 0 || std::size_t(index) >= m_inputFields.size())
        return QVariant();
    InputField* row = m_inputFields[std::size_t(index)];
    const QString& type = m_types[std::size_t(index)];
    if (type == SliderType)
        return static_cast<SliderInputField*>(row)->value();
    if (type == RangeSliderType)
        return QVariant::fromValue(static_cast<RangeSliderInputField*>(row)->value());
    if (type == ComboBoxType)
        return static_cast<ComboBoxInputField*>(row)->currentText();
    if (type == ColorType)
        return QVariant::fromValue(static_cast<ColorField*>(row)->color());
    if (type == ColorProfileType)
        return static_cast<ColorProfileField*>(row)->hashValue();
    if (type == ResourceType)
        return QVariant::fromValue(static_cast<ResourceField*>(row)->resource());
    if (type == HiddenType)
        return static_cast<HiddenField*>(row)->value();
    return QVariant();
}

// A value of the wrong kind does not stop the write: range slider, color and resource rows fall
// back to RangeValue(), Color(0, 0, 0, 65535) and ResourceId(0). Connectable, label and preview
// rows store nothing, yet updated is emitted.
void XmlNode::setInputValue(unsigned long index, QVariant value)
{
    if (index >= m_inputFields.size()) {
        // Canvas modes pass indices; one past the rows names nothing to write.
        NodeDiagnosticsDetail::WriteWarning(
            QStringLiteral("Node \"%1\" has no input field %2 to set (it has %3).")
                .arg(name())
                .arg(index)
                .arg(m_inputFields.size()));
        return;
    }
    InputField* row = m_inputFields[index];
    const QString& type = m_types[index];
    // The row's own change signal would announce the write too: one render
    // order per write, not one started and cancelled at once by a second.
    const QScopedValueRollback<bool> writing(m_writingInput, true);
    if (type == SliderType) {
        static_cast<SliderInputField*>(row)->setValue(value.toString());
    } else if (type == RangeSliderType) {
        static_cast<RangeSliderInputField*>(row)->setValue(
            value.canConvert<PrecisionRangeSlider::RangeValue>() ? value.value<PrecisionRangeSlider::RangeValue>()
                                                                 : PrecisionRangeSlider::RangeValue());
    } else if (type == ComboBoxType) {
        static_cast<ComboBoxInputField*>(row)->setCurrentText(value.toString());
        // Runs even when the text leaves the index as it was and the combo box signals no change.
        if (m_fieldSets.count(index))
            comboBoxFieldSetValueChanged();
    } else if (type == ColorType) {
        static_cast<ColorField*>(row)->setColor(value.canConvert<Color>() ? value.value<Color>()
                                                                          : Color(0, 0, 0, 65535));
    } else if (type == ColorProfileType) {
        static_cast<ColorProfileField*>(row)->setValueByHash(value.toByteArray());
    } else if (type == ResourceType) {
        static_cast<ResourceField*>(row)->setResource(value.canConvert<ResourceId>() ? value.value<ResourceId>()
                                                                                     : ResourceId(0));
    } else if (type == HiddenType) {
        static_cast<HiddenField*>(row)->setValue(value);
    }
    Q_EMIT updated(this);
}

// With sets {6, 7} and {8} and current index 1, rows 6 and 7 are hidden and row 8 is shown. An
// index that matches no set, such as -1, hides them all.
void XmlNode::comboBoxFieldSetValueChanged()
{
    for (const auto& [comboIndex, sets] : m_fieldSets) {
        const int current = static_cast<ComboBoxInputField*>(m_inputFields[comboIndex])->currentIndex();
        for (std::size_t choice = 0; choice < sets.size(); ++choice) {
            const bool shown = int(choice) == current;
            for (const unsigned long rowIndex : sets[choice]) {
                InputField* row = m_inputFields[rowIndex];
                row->setVisible(shown);
                // Sent on each run for each hidden row with an anchor, not only when the row has
                // just been hidden, so listeners must cope with repeats.
                if (!shown && row->anchor())
                    Q_EMIT fieldMadeUnavailable(this, row->anchor());
            }
        }
    }
    layout();
}

void XmlNode::inputValueChanged()
{
    if (!m_writingInput)
        Q_EMIT updated(this);
}

// Asks for built-in, system and user profiles; only the color spaces are the caller's choice.
std::vector<std::pair<QString, ColorProfileHash>> XmlNode::listedColorProfiles(
    const std::vector<ColorManager::ColorProfile::Colorspace>& colorspaces)
{
    std::vector<std::pair<QString, ColorProfileHash>> profiles;
    ColorManager::colorProfileNamesAndHashesSorted(
        profiles, colorspaces,
        {ColorManager::ColorProfile::BuiltIn, ColorManager::ColorProfile::System, ColorManager::ColorProfile::User});
    return profiles;
}

// Goes by m_types, so profile rows inside sets are found too, whether shown or hidden.
std::vector<ColorProfileField*> XmlNode::colorProfileRows() const
{
    std::vector<ColorProfileField*> rows;
    for (std::size_t i = 0; i < m_types.size(); ++i)
        if (m_types[i] == ColorProfileType)
            rows.push_back(static_cast<ColorProfileField*>(m_inputFields[i]));
    return rows;
}

void XmlNode::availableColorProfilesChanged()
{
    const std::vector<ColorProfileField*> rows = colorProfileRows();
    // Without profile rows the list is not asked for; with several, one list serves them all.
    if (rows.empty())
        return;
    const auto profiles = listedColorProfiles({ColorManager::ColorProfile::RGB});
    for (ColorProfileField* row : rows)
        row->updateColorProfiles(profiles);
}

} // namespace Vellora
