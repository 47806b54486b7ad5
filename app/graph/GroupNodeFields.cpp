// A group's pass-through fields. Field n is one name with two anchors: the
// node's input (output) row named n, whose anchor is the outer anchor the rest
// of the graph connects to, and a pass-through row that shows the display name
// and holds the inner anchor the children connect to. An input field's inner
// anchor is a source inside the group (direction output), an output field's a
// sink (direction input). The expansion anchors below each column become the
// inner anchor of the next field when something is connected to them.
#include "app/graph/GroupNode.h"

#include <QLineF>

#include <algorithm>

#include "app/graph/PassThroughField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/OutputField.h"

namespace NodeNetwork {

namespace {

// Compares pointers, and answers -1 for a row that is not listed. moveField and deleteField rely
// on that to ignore a row that has already been taken out.
int indexOf(const std::vector<PassThroughField*>& rows, const PassThroughField* row)
{
    const auto found = std::find(rows.begin(), rows.end(), row);
    return found != rows.end() ? int(found - rows.begin()) : -1;
}

// The first row with `anchor` at either end, so outer and inner anchor answer alike.
QString displayNameByAnchor(const std::vector<PassThroughField*>& rows, const Vellora::Anchor* anchor)
{
    for (const PassThroughField* row : rows) {
        if (row->leftAnchor() == anchor || row->rightAnchor() == anchor)
            return row->displayName();
    }
    return QString();
}

// The index is unsigned, so one comparison covers the whole range; past the last row the answer is
// a null string.
QString displayNameByIndex(const std::vector<PassThroughField*>& rows, unsigned long index)
{
    return index < rows.size() ? rows[index]->displayName() : QString();
}

// Inner anchors are the rows' right ends in the input column and their left
// ends in the output column.
Vellora::Anchor* innerAnchor(const PassThroughField* row, bool input)
{
    return input ? row->rightAnchor() : row->leftAnchor();
}

// Only inner ends are compared, so an outer anchor or an expansion anchor gives -1. The index
// found also fits the matching field list, which is kept in the same order as the rows.
int innerIndexOf(const std::vector<PassThroughField*>& rows, bool input, const Vellora::Anchor* anchor)
{
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (innerAnchor(rows[i], input) == anchor)
            return int(i);
    }
    return -1;
}

template <typename Field>
Vellora::Anchor* innerAnchorByName(const std::vector<Field*>& fields, const std::vector<PassThroughField*>& rows,
                                   bool input, const QString& name)
{
    // Field i and row i belong together. Bounding by both sizes matters while a field is being
    // added: it enters the field list before its row enters the other.
    for (std::size_t i = 0; i < fields.size() && i < rows.size(); ++i) {
        if (fields[i]->name() == name)
            return innerAnchor(rows[i], input);
    }
    return nullptr;
}

// A name that is no decimal number counts as 0.
qlonglong nameNumber(const QString& name)
{
    bool ok = false;
    // toLongLong also fails for an empty name and for a number too large for the type, so those
    // count as 0 too.
    const qlonglong number = name.toLongLong(&ok, 10);
    return ok ? number : 0;
}

// The incoming distance is also a limit: an anchor at that distance or beyond is not taken, and of
// two equally near the first one considered stays. The centre is in scene coordinates, so the
// point must be as well.
void considerAnchor(Vellora::Anchor* anchor, const QPointF& point, Vellora::Anchor** closest, float& distance)
{
    const float d = float(QLineF(point, anchor->sceneBoundingRect().center()).length());
    if (d < distance) {
        distance = d;
        *closest = anchor;
    }
}

} // namespace

// Marks the numbers in use in a table with one slot more than there are fields, then takes the
// first unmarked one. With the names 0, 1 and 3 the table has slots 0 to 3 and the result is 2;
// with 0, 1 and 2 it is 3. The number of a deleted field becomes free again.
QString GroupNode::generateUniqueFieldName() const
{
    // Among n names one of 0 ... n is free.
    const std::size_t count = m_inputFields.size() + m_outputFields.size();
    std::vector<bool> used(count + 1, false);
    const auto mark = [&used, count](const QString& name) {
        // A number outside 0 to count has no slot and cannot be the result, so it is skipped. A
        // single field named 7 leaves both slots free and the next name is 0.
        const qlonglong number = nameNumber(name);
        if (number >= 0 && qulonglong(number) <= count)
            used[std::size_t(number)] = true;
    };
    for (const Vellora::InputField* field : m_inputFields)
        mark(field->name());
    for (const Vellora::OutputField* field : m_outputFields)
        mark(field->name());
    // n names mark at most n of the n + 1 slots, so the search cannot run off the end.
    const auto firstFree = std::find(used.begin(), used.end(), false);
    return QString::number(firstFree - used.begin());
}

QString GroupNode::addInputPassThroughField(const QString& displayName)
{
    const QString name = generateUniqueFieldName();
    addInputPassThroughField(name, displayName);
    return name;
}

QString GroupNode::addOutputPassThroughField(const QString& displayName)
{
    const QString name = generateUniqueFieldName();
    addOutputPassThroughField(name, displayName);
    return name;
}

// Takes the name as given, without comparing it with the names in use; the overload above passes
// one that is free. The field and its row must be appended to their lists in the same call,
// because lookups, moves and deletion pair them by index.
void GroupNode::addInputPassThroughField(const QString& name, const QString& displayName)
{
    Vellora::Anchor* outer = createAnchor(Vellora::Anchor::Input);
    auto* field = new Vellora::InputField(name, this, outer, QString());
    // The plain row belongs to the collapsed form; fitNewFieldToForm shows it again if the group
    // is collapsed now.
    field->hide();
    m_inputFields.push_back(field);

    // The present expansion anchor itself becomes the row's inner end, so whatever was just
    // connected to it stays connected to the same object.
    auto* row = new PassThroughField(this, outer, m_leftExpansionAnchor);
    row->setDisplayName(displayName);
    // The overload that carries the row is picked, so that the slot learns which field to act on.
    connect(row, qOverload<PassThroughField*>(&PassThroughField::upClicked), this,
            &GroupNode::moveInputPassThroughFieldUp);
    connect(row, qOverload<PassThroughField*>(&PassThroughField::downClicked), this,
            &GroupNode::moveInputPassThroughFieldDown);
    connect(row, qOverload<PassThroughField*>(&PassThroughField::deleteClicked), this,
            &GroupNode::deleteInputPassThroughField);
    // Connected after the first setDisplayName, so naming a new field cannot be announced as a
    // user's edit.
    connect(row, &PassThroughField::displayNameEdited, this, [this] { Q_EMIT edited(this); });
    m_inputPassThroughFields.push_back(row);

    // Replaced only after the row has taken the old anchor; done earlier, the row would get the
    // fresh anchor and the connected one would belong to no field.
    m_leftExpansionAnchor = createAnchor(Vellora::Anchor::Output);
    fitNewFieldToForm(field, row, outer, m_leftExpansionAnchor);
    layoutForNewField();
    showNewRowWidgets(row);
}

void GroupNode::addOutputPassThroughField(const QString& name, const QString& displayName)
{
    Vellora::Anchor* outer = createAnchor(Vellora::Anchor::Output);
    auto* field = new Vellora::OutputField(name, this, outer, QString());
    field->hide();
    m_outputFields.push_back(field);

    // Mirror image of the input side: here the inner end is on the left and the outer one on the
    // right.
    auto* row = new PassThroughField(this, m_rightExpansionAnchor, outer);
    row->setDisplayName(displayName);
    connect(row, qOverload<PassThroughField*>(&PassThroughField::upClicked), this,
            &GroupNode::moveOutputPassThroughFieldUp);
    connect(row, qOverload<PassThroughField*>(&PassThroughField::downClicked), this,
            &GroupNode::moveOutputPassThroughFieldDown);
    connect(row, qOverload<PassThroughField*>(&PassThroughField::deleteClicked), this,
            &GroupNode::deleteOutputPassThroughField);
    connect(row, &PassThroughField::displayNameEdited, this, [this] { Q_EMIT edited(this); });
    m_outputPassThroughFields.push_back(row);

    m_rightExpansionAnchor = createAnchor(Vellora::Anchor::Input);
    fitNewFieldToForm(field, row, outer, m_rightExpansionAnchor);
    layoutForNewField();
    showNewRowWidgets(row);
    // Sent last, when the field is in both lists and the next expansion anchor exists, so
    // receivers can already look the anchor up. During a hold the layout is still to come.
    Q_EMIT outputFieldAdded(this, outer);
}

// Holds nest, so each call needs its own releaseLayout.
void GroupNode::holdLayout()
{
    ++m_layoutHolds;
}

void GroupNode::releaseLayout()
{
    // A release without a hold stops at the first test, so the count cannot drop below zero. After
    // two holds and some added fields, the first release leaves the count at 1 and returns; the
    // second brings it to 0 and lays out once. If no field was added, nothing is laid out.
    if (m_layoutHolds == 0 || --m_layoutHolds > 0 || !m_layoutHeld)
        return;
    m_layoutHeld = false;
    layout();
}

void GroupNode::layoutForNewField()
{
    // Only new fields wait for the release; moveField and deleteField call layout() directly.
    if (m_layoutHolds > 0)
        m_layoutHeld = true;
    else
        layout();
}

// Serves both columns: whichever end of the row is not the outer anchor is the inner one.
void GroupNode::fitNewFieldToForm(Vellora::FieldBase* fieldRow, PassThroughField* row, Vellora::Anchor* outerAnchor,
                                  Vellora::Anchor* newExpansionAnchor)
{
    // The former expansion anchor, hidden while collapsed, now follows its row.
    Vellora::Anchor* inner = row->leftAnchor() == outerAnchor ? row->rightAnchor() : row->leftAnchor();
    inner->setVisible(true);

    if (m_expanded)
        return;
    row->hide();
    newExpansionAnchor->hide();
    // Qt shows, hides and moves child items with their parent, so the outer anchor must leave the
    // hidden pass-through row's side for the plain row. The plain row was made with an empty
    // display name and gets the current one here.
    outerAnchor->setParentItem(fieldRow);
    fieldRow->layout();
    fieldRow->setDisplayName(row->displayName());
    fieldRow->show();
}

void GroupNode::showNewRowWidgets(PassThroughField* row)
{
    // Made inside an item already in a scene, the row heard nothing of it;
    // a hidden row makes its controls' items when it is first shown.
    if (m_expanded && scene())
        row->addedToScene();
}

// Adding the field replaces the member compared here, so a second call with the same anchor
// matches nothing and adds no second field. Other anchors are ignored.
void GroupNode::anchorHasBeenConnected(const Vellora::Anchor* anchor, const QString& displayName)
{
    if (anchor == m_leftExpansionAnchor)
        addInputPassThroughField(displayName);
    else if (anchor == m_rightExpansionAnchor)
        addOutputPassThroughField(displayName);
}

void GroupNode::moveInputPassThroughFieldUp(PassThroughField* passThroughField)
{
    moveField(m_inputPassThroughFields, true, passThroughField, -1);
}

void GroupNode::moveInputPassThroughFieldDown(PassThroughField* passThroughField)
{
    moveField(m_inputPassThroughFields, true, passThroughField, 1);
}

void GroupNode::moveOutputPassThroughFieldUp(PassThroughField* passThroughField)
{
    moveField(m_outputPassThroughFields, false, passThroughField, -1);
}

void GroupNode::moveOutputPassThroughFieldDown(PassThroughField* passThroughField)
{
    moveField(m_outputPassThroughFields, false, passThroughField, 1);
}

// Swaps the row with its neighbour, and the field at the same index with its own, so that the two
// lists stay paired. Names and anchors move along unchanged. With rows a, b, c, moving c by -1
// gives a, c, b; moving a by -1 does nothing and announces no edit.
void GroupNode::moveField(std::vector<PassThroughField*>& rows, bool inputs, PassThroughField* row, int step)
{
    const int index = indexOf(rows, row);
    const int other = index + step;
    // The index needs its own test: an unlisted row (-1) moved down would give 0 for the other
    // position, which may well be valid.
    if (index < 0 || other < 0 || other >= int(rows.size()))
        return;
    std::swap(rows[std::size_t(index)], rows[std::size_t(other)]);
    if (inputs)
        std::swap(m_inputFields[std::size_t(index)], m_inputFields[std::size_t(other)]);
    else
        std::swap(m_outputFields[std::size_t(index)], m_outputFields[std::size_t(other)]);
    layout();
    Q_EMIT edited(this);
}

void GroupNode::deleteInputPassThroughField(PassThroughField* passThroughField)
{
    deleteField(m_inputPassThroughFields, true, passThroughField);
}

void GroupNode::deleteOutputPassThroughField(PassThroughField* passThroughField)
{
    deleteField(m_outputPassThroughFields, false, passThroughField);
}

// An unlisted row returns before the begin signal, so each begin is matched by an end. In between,
// both anchors are announced, and only then are row and field taken out and the group laid out
// again.
void GroupNode::deleteField(std::vector<PassThroughField*>& rows, bool inputs, PassThroughField* row)
{
    const int index = indexOf(rows, row);
    if (index < 0)
        return;
    Vellora::FieldBase* field = inputs ? static_cast<Vellora::FieldBase*>(m_inputFields[std::size_t(index)])
                                       : static_cast<Vellora::FieldBase*>(m_outputFields[std::size_t(index)]);

    Q_EMIT beginFieldsMadeUnavailable();
    // Both anchors are announced while the field is still listed, so receivers can still find its
    // name and index by anchor.
    Q_EMIT fieldMadeUnavailable(this, field->anchor());
    Q_EMIT fieldMadeUnavailable(this, innerAnchor(row, inputs));

    // Receivers of the announcement may have changed the lists meanwhile.
    const int at = indexOf(rows, row);
    if (at >= 0) {
        // Deferred: the row's own button may be what asked.
        row->hide();
        row->deleteLater();
        // Leaving the lists takes effect at once, while the objects live on until the event loop
        // deletes them; lookups and layout no longer meet them.
        rows.erase(rows.begin() + at);
        field->hide();
        field->deleteLater();
        // Found by pointer, since the index taken before the signals may no longer be right.
        if (inputs)
            m_inputFields.erase(std::find(m_inputFields.begin(), m_inputFields.end(), field));
        else
            m_outputFields.erase(std::find(m_outputFields.begin(), m_outputFields.end(), field));
        layout();
    }
    // The edit ends with the field gone: the step it makes holds the group
    // without it.
    Q_EMIT endFieldsMadeUnavailable();
}

QString GroupNode::inputDisplayNameOfFieldByIndex(unsigned long index) const
{
    return displayNameByIndex(m_inputPassThroughFields, index);
}

QString GroupNode::outputDisplayNameOfFieldByIndex(unsigned long index) const
{
    return displayNameByIndex(m_outputPassThroughFields, index);
}

QString GroupNode::inputDisplayNameOfFieldByAnchor(Vellora::Anchor* anchor) const
{
    return displayNameByAnchor(m_inputPassThroughFields, anchor);
}

QString GroupNode::outputDisplayNameOfFieldByAnchor(Vellora::Anchor* anchor) const
{
    return displayNameByAnchor(m_outputPassThroughFields, anchor);
}

// Seen from inside, the sinks are the output fields' inner anchors, which is why an input name is
// looked up in the output lists.
QString GroupNode::internalInputNameOfFieldByAnchor(Vellora::Anchor* anchor) const
{
    const int index = innerIndexOf(m_outputPassThroughFields, false, anchor);
    if (index >= 0)
        return m_outputFields[std::size_t(index)]->name();
    // The expansion anchor has no field yet and gets a fixed name, which cannot clash with the
    // decimal names generated for fields. The null test keeps a null anchor from ever getting it.
    if (anchor && anchor == m_rightExpansionAnchor)
        return QStringLiteral("right_expansion_anchor");
    return QString();
}

QString GroupNode::internalOutputNameOfFieldByAnchor(Vellora::Anchor* anchor) const
{
    const int index = innerIndexOf(m_inputPassThroughFields, true, anchor);
    if (index >= 0)
        return m_inputFields[std::size_t(index)]->name();
    if (anchor && anchor == m_leftExpansionAnchor)
        return QStringLiteral("left_expansion_anchor");
    return QString();
}

// Gives -1 for the expansion anchor, although the name lookup above does have an answer for it.
int GroupNode::internalInputIndexOfFieldByAnchor(Vellora::Anchor* anchor) const
{
    return innerIndexOf(m_outputPassThroughFields, false, anchor);
}

int GroupNode::internalOutputIndexOfFieldByAnchor(Vellora::Anchor* anchor) const
{
    return innerIndexOf(m_inputPassThroughFields, true, anchor);
}

// Searches the fields' names only and gives null when none matches.
Vellora::Anchor* GroupNode::internalInputAnchorOfFieldByName(const QString& name) const
{
    return innerAnchorByName(m_outputFields, m_outputPassThroughFields, false, name);
}

Vellora::Anchor* GroupNode::internalOutputAnchorOfFieldByName(const QString& name) const
{
    return innerAnchorByName(m_inputFields, m_inputPassThroughFields, true, name);
}

void GroupNode::findClosestAnchor(const QPoint& point, Vellora::Anchor::IODirection direction,
                                  const Vellora::Anchor* fixedAnchor, Vellora::Anchor** closestAnchor,
                                  float& closestDistance) const
{
    // From outside the group only its outer anchors can be reached.
    if (!fixedAnchor || !isAncestorOf(fixedAnchor)) {
        // Without a fixed anchor the search counts as one from outside. Children are items below
        // the group, so their anchors make isAncestorOf true and go on to the search below.
        Vellora::Node::findClosestAnchor(point, direction, fixedAnchor, closestAnchor, closestDistance);
        return;
    }
    *closestAnchor = nullptr;
    // The caller's distance is overwritten, and this value becomes the reach: if no anchor lies
    // nearer, the result stays null.
    closestDistance = 10000.0f;
    const bool sink = direction == Vellora::Anchor::Input;
    // A sought input is a sink inside the group, hence an inner end in the output column; a sought
    // output is one in the input column. The expansion anchor comes last, so at equal distance an
    // existing field wins over making a new one.
    for (const PassThroughField* row : sink ? m_outputPassThroughFields : m_inputPassThroughFields)
        considerAnchor(innerAnchor(row, !sink), point, closestAnchor, closestDistance);
    considerAnchor(sink ? m_rightExpansionAnchor : m_leftExpansionAnchor, point, closestAnchor, closestDistance);
}

} // namespace NodeNetwork
