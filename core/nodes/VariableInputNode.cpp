/*
 * Keeps a node's input rows in step with its connections. Connecting the empty row runs
 * addVariableFieldSet, which turns that row into a set, records its id in the order text and
 * inserts a fresh empty row; losing a set's last connection runs deleteVariableFieldSet, which
 * takes the rows and the id out again. Loading goes another way: setInputValue on the order row
 * hands the ids to setupVariableFieldSets, which builds the sets at once. These paths share
 * m_inputFields, m_fieldSets, m_currentId and the order text, which have to change together.
 */
#include "core/nodes/VariableInputNode.h"

#include <algorithm>
#include <unordered_set>

#include "core/nodes/Anchor.h"
#include "core/nodes/fields/HiddenField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/NodeDiagnostics_p.h"

namespace Vellora {

namespace {

// Stays valid for the node's life: the constructor appends the order row right after the preview
// row, and sets and empty rows are inserted below it.
constexpr unsigned long OrderRowIndex = 1;
const QLatin1Char Separator(',');

// The ids of an order text: numbers only, each once, the first of repeated
// ids kept. A damaged file may name an id twice; two sets of one id would
// give two rows of one name.
std::vector<std::uint64_t> idsOf(const QStringList& entries)
{
    // The vector keeps the order of the entries, the hash set only tells whether an id came
    // before. "3", "x", "3", "07" give 3 and 7: x is no number, the second 3 is refused, and
    // textsOf later writes 07 as "7".
    std::vector<std::uint64_t> ids;
    std::unordered_set<std::uint64_t> seen;
    for (const QString& entry : entries) {
        bool ok = false;
        const std::uint64_t id = entry.toULongLong(&ok, 10);
        if (ok && seen.insert(id).second)
            ids.push_back(id);
    }
    return ids;
}

QStringList textsOf(const std::vector<std::uint64_t>& ids)
{
    QStringList texts;
    for (const std::uint64_t id : ids)
        texts.append(QString::number(id));
    return texts;
}

// Rows leave the node at once but are deleted by the event loop: a
// disconnection may arrive from inside a gesture on the row's own anchor.
void discardRow(InputField* row)
{
    row->setVisible(false);
    row->deleteLater();
}

} // namespace

VariableInputNode::VariableInputNode(QGraphicsItem* parent, bool hasImageOutput, const QString& prefix,
                                     const QString& emptyDisplayName, const QString& connectedDisplayName,
                                     InsertPosition insertPosition)
    : PreviewNode(parent, hasImageOutput)
    , m_insertPosition(insertPosition)
    , m_prefix(prefix)
    , m_emptyDisplayName(emptyDisplayName)
    , m_connectedDisplayName(connectedDisplayName)
{
    m_orderField = new HiddenField(prefix + QStringLiteral("_order"), nullptr);
    m_orderField->setValue(QString(""));
    m_inputFields.push_back(m_orderField);
    // m_currentId and the suffix of the empty row must agree, because addVariableFieldSet takes
    // the new set's id from one and its main row from the other.
    m_currentId = 0;
    m_emptyField = createVariableInputField(QStringLiteral("0"));
    m_inputFields.push_back(m_emptyField);
}

VariableInputNode::~VariableInputNode()
{
    // With no parent item to delete the order row, the node does it. The row leaves m_inputFields
    // first so that the base destructor, which runs afterwards, finds no pointer to it.
    removeRow(m_orderField);
    delete m_orderField;
}

QVariant VariableInputNode::inputValue(int index)
{
    if (index == int(OrderRowIndex))
        return orderText();
    return QVariant();
}

void VariableInputNode::setInputValue(unsigned long index, QVariant value)
{
    if (index >= m_inputFields.size()) {
        NodeDiagnosticsDetail::WriteWarning(QStringLiteral("Node \"%1\" has no input field %2 to set (it has %3).")
                                                .arg(name())
                                                .arg(index)
                                                .arg(m_inputFields.size()));
        return;
    }
    if (index != OrderRowIndex)
        return;
    QStringList ids = value.toString().split(Separator, Qt::SkipEmptyParts);
    if (!m_fieldSets.empty()) {
        // Restoring builds sets into a node without any; a second set of rows
        // would duplicate every name.
        const QString wanted = textsOf(idsOf(ids)).join(Separator);
        // Both sides are normalised, so "1,1,0" against a stored "1,0" is the same order and gives
        // no warning.
        if (wanted != orderText()) {
            NodeDiagnosticsDetail::WriteWarning(
                QStringLiteral("Node \"%1\" keeps its input order \"%2\"; \"%3\" is refused once inputs exist.")
                    .arg(name(), orderText(), value.toString()));
        }
        return;
    }
    // Reduces ids to those kept, so it must run before the order text is written from them.
    setupVariableFieldSets(ids);
    setOrderText(ids.join(Separator));
}

void VariableInputNode::anchorHasBeenConnected(const Anchor* anchor, const QString&)
{
    // Without the null check a null argument would match an empty row that has no anchor.
    if (m_emptyField && anchor && anchor == m_emptyField->anchor())
        addVariableFieldSet();
}

void VariableInputNode::anchorHasBeenDisconnected(const Anchor* anchor)
{
    for (std::size_t i = 0; i < m_fieldSets.size(); ++i) {
        const VariableFieldSet& set = m_fieldSets[i];
        std::vector<const InputField*> rows(set.childFields.begin(), set.childFields.end());
        rows.push_back(set.mainField);
        const bool stillConnected = std::any_of(rows.begin(), rows.end(), [](const InputField* row) {
            return row->anchor() && row->anchor()->connected();
        });
        // The anchor passed in must already report itself as unconnected at this point; otherwise
        // its set is skipped and stays.
        if (stillConnected)
            continue;
        const bool owns = std::any_of(rows.begin(), rows.end(), [anchor](const InputField* row) {
            return row->anchor() && row->anchor() == anchor;
        });
        if (owns) {
            // The erase shifts the later sets and invalidates the reference held in set, so the
            // loop has to end here.
            deleteVariableFieldSet(i);
            return;
        }
    }
}

unsigned long VariableInputNode::variableFieldSetCount() const
{
    return m_fieldSets.size();
}

bool VariableInputNode::variableFieldSetIndexToFieldIndex(unsigned long setIndex, unsigned long subIndex,
                                                          unsigned long& fieldIndex) const
{
    if (setIndex >= m_fieldSets.size())
        return false;
    const VariableFieldSet& set = m_fieldSets[setIndex];
    if (subIndex > set.childFields.size())
        return false;
    fieldIndex = indexOfRow(subIndex == 0 ? set.mainField : set.childFields[subIndex - 1]);
    return true;
}

bool VariableInputNode::fieldIndexToVariableFieldSetIndex(unsigned long fieldIndex, unsigned long& setIndex,
                                                          unsigned long& subIndex) const
{
    if (fieldIndex < 2 || fieldIndex >= m_inputFields.size())
        return false;
    const InputField* row = m_inputFields[fieldIndex];
    // Searched by pointer, not computed: with InsertAtTop, sets added by connecting are stored
    // oldest first while their rows stand newest first.
    for (std::size_t i = 0; i < m_fieldSets.size(); ++i) {
        const VariableFieldSet& set = m_fieldSets[i];
        if (set.mainField == row) {
            setIndex = i;
            subIndex = 0;
            return true;
        }
        const auto child = std::find(set.childFields.begin(), set.childFields.end(), row);
        if (child != set.childFields.end()) {
            setIndex = i;
            subIndex = std::size_t(child - set.childFields.begin()) + 1;
            return true;
        }
    }
    return false;
}

InputField* VariableInputNode::createVariableInputField(const QString& suffix)
{
    return new InputField(m_prefix + suffix, this, createAnchor(Anchor::Input), m_emptyDisplayName);
}

// Counts up from 0, so ids freed by deleted sets are used again. With sets 0 and 2 and m_currentId
// 0 the result is 1.
std::uint64_t VariableInputNode::generateUniqueVariableFieldSetId() const
{
    std::uint64_t id = 0;
    const auto taken = [this](std::uint64_t candidate) {
        return candidate == m_currentId
            || std::any_of(m_fieldSets.begin(), m_fieldSets.end(),
                           [candidate](const VariableFieldSet& set) { return set.id == candidate; });
    };
    while (taken(id))
        ++id;
    return id;
}

unsigned long VariableInputNode::newVariableInputFieldIndex() const
{
    if (m_insertPosition == InsertAtTop)
        return indexOfRow(m_orderField) + 1;
    if (m_fieldSets.empty())
        return indexOfRow(m_emptyField);
    // At the bottom sets are stored in the order of their rows, so the last one ends where the
    // empty row has to follow.
    const VariableFieldSet& last = m_fieldSets.back();
    return indexOfRow(last.childFields.empty() ? last.mainField : last.childFields.back()) + 1;
}

void VariableInputNode::createNewVariableInputField(bool replace)
{
    unsigned long slot = 0;
    if (replace) {
        // Read before the row is removed; afterwards indexOfRow could only return the row count.
        slot = indexOfRow(m_emptyField);
        if (m_emptyField) {
            removeRow(m_emptyField);
            discardRow(m_emptyField);
        }
    }
    // Frees the old empty row's id for the search and blocks 0, since the search treats
    // m_currentId as taken. After restoring "2,0,1" it passes 0, 1 and 2 and gives 3.
    m_currentId = 0;
    m_currentId = generateUniqueVariableFieldSetId();
    m_emptyField = createVariableInputField(QString::number(m_currentId));
    insertRow(replace ? slot : newVariableInputFieldIndex(), m_emptyField);
}

void VariableInputNode::addVariableFieldSet()
{
    VariableFieldSet set;
    set.id = m_currentId;
    set.mainField = m_emptyField;
    set.mainField->setDisplayName(m_connectedDisplayName);
    const QString id = QString::number(set.id);
    createVariableInputFieldChildFields(id, set.childFields);
    // Must precede createNewVariableInputField: that resets m_currentId, after which only
    // m_fieldSets shows this id as taken, and at the bottom the new row's place is measured from
    // the last set.
    m_fieldSets.push_back(set);
    unsigned long at = indexOfRow(set.mainField) + 1;
    for (InputField* child : set.childFields)
        insertRow(at++, child);

    // The id goes where the row stands: with order "1,0", set 2 gives "2,1,0" at the top and
    // "1,0,2" at the bottom.
    const QString order = orderText();
    if (order.isEmpty())
        setOrderText(id);
    else if (m_insertPosition == InsertAtTop)
        setOrderText(id + Separator + order);
    else
        setOrderText(order + Separator + id);

    createNewVariableInputField(false);
}

void VariableInputNode::deleteVariableFieldSet(unsigned long setIndex)
{
    // A copy, because the erase destroys the stored set while its rows and id are still needed.
    const VariableFieldSet set = m_fieldSets[setIndex];
    m_fieldSets.erase(m_fieldSets.begin() + long(setIndex));
    for (InputField* child : set.childFields) {
        removeRow(child);
        discardRow(child);
    }
    removeRow(set.mainField);
    discardRow(set.mainField);

    const QString id = QString::number(set.id);
    QStringList order = orderText().split(Separator, Qt::SkipEmptyParts);
    order.removeAll(id);
    setOrderText(order.join(Separator));
}

void VariableInputNode::setupVariableFieldSets(QStringList& ids)
{
    const std::vector<std::uint64_t> numbers = idsOf(ids);
    // A restored set with the empty row's id would give two rows the same name, so the empty row
    // then has to be replaced.
    const bool takesEmptyRowId = std::find(numbers.begin(), numbers.end(), m_currentId) != numbers.end();
    ids = textsOf(numbers);

    // At the top the sets start one below the empty row, which keeps its place; at the bottom they
    // start at its index and push it down. The index then advances row by row, so the sets stand
    // in the order of ids.
    unsigned long at = newVariableInputFieldIndex();
    if (m_insertPosition == InsertAtTop)
        ++at;
    for (const std::uint64_t number : numbers) {
        VariableFieldSet set;
        set.id = number;
        const QString id = QString::number(number);
        set.mainField = createVariableInputField(id);
        set.mainField->setDisplayName(m_connectedDisplayName);
        createVariableInputFieldChildFields(id, set.childFields);
        m_fieldSets.push_back(set);
        insertRow(at++, set.mainField);
        for (InputField* child : set.childFields)
            insertRow(at++, child);
    }
    // Comes last so that the search for a free id sees all restored sets.
    if (takesEmptyRowId)
        createNewVariableInputField(true);
}

QString VariableInputNode::connectedOrderText(const QString& order, const QSet<QString>& connectedInputs) const
{
    const QStringList entries = order.split(Separator, Qt::SkipEmptyParts);
    QStringList kept;
    // With prefix "in", order "2,x,0,2" and connections to in0 and in2, idsOf leaves 2 and 0 and
    // the result is "2,0"; four entries against two kept make the warning report 2 dropped.
    for (const std::uint64_t id : idsOf(entries)) {
        const QString text = QString::number(id);
        if (connectedInputs.contains(m_prefix + text))
            kept.append(text);
    }
    if (kept.size() != entries.size()) {
        NodeDiagnosticsDetail::WriteWarning(
            QStringLiteral("Node \"%1\" drops %2 of the %3 entries of its input order: they are no numbers, repeat "
                           "an id or name no connected input.")
                .arg(name())
                .arg(entries.size() - kept.size())
                .arg(entries.size()));
    }
    return kept.join(Separator);
}

void VariableInputNode::createVariableInputFieldChildFields(const QString&, std::vector<InputField*>&) {}

QString VariableInputNode::orderText() const
{
    return m_orderField->value().toString();
}

void VariableInputNode::setOrderText(const QString& text)
{
    m_orderField->setValue(text);
}

unsigned long VariableInputNode::indexOfRow(const InputField* row) const
{
    const auto found = std::find(m_inputFields.begin(), m_inputFields.end(), row);
    return static_cast<unsigned long>(found - m_inputFields.begin());
}

void VariableInputNode::insertRow(unsigned long index, InputField* row)
{
    // The clamp turns the row count, or an index past it, into an append.
    const std::size_t at = std::min<std::size_t>(index, m_inputFields.size());
    m_inputFields.insert(m_inputFields.begin() + long(at), row);
}

void VariableInputNode::removeRow(InputField* row)
{
    m_inputFields.erase(std::remove(m_inputFields.begin(), m_inputFields.end(), row), m_inputFields.end());
}

} // namespace Vellora
