#pragma once
// A preview node whose connectable inputs grow and shrink with use, for nodes
// that combine any number of images. It always shows one empty input row;
// connecting to it makes that row a new input (a field set: the main row plus
// the child rows a subclass adds) and brings a fresh empty row; when the last
// connection of a set goes, the set goes. The ids of the sets from top to
// bottom, joined by "," ("2,0,1"), are the value of the hidden order row
// (input row 1), so order and identity survive saving. Rows are named
// prefix + id; none of the operations lays the node out or signals.
// GUI thread only.
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <vector>

#include "core/VelloraExport.h"
#include "core/nodes/PreviewNode.h"

namespace Vellora {

class HiddenField;
class InputField;

class VELLORA_EXPORT VariableInputNode : public PreviewNode {
    Q_OBJECT

public:
    struct VariableFieldSet {
        std::uint64_t id = 0;
        InputField* mainField = nullptr;
        std::vector<InputField*> childFields;
    };

    // Where new inputs go: 0 at the top (the empty row first, under the order
    // row), any other value at the bottom (the empty row last).
    enum InsertPosition : std::int32_t { InsertAtTop = 0, InsertAtBottom = 1 };

    // Rows: 0 the preview, 1 the order row prefix + "_order", 2 the empty row prefix + "0".
    VariableInputNode(QGraphicsItem* parent, bool hasImageOutput, const QString& prefix,
                      const QString& emptyDisplayName, const QString& connectedDisplayName,
                      InsertPosition insertPosition);
    ~VariableInputNode() override;

    // Index 1 is the order text; every other index has no value here. Setting
    // the order restores the sets of a node that has none; once it has sets,
    // the same order changes nothing and another one is refused with a warning.
    void setInputValue(unsigned long index, QVariant value) override;
    QVariant inputValue(int index) override;
    // A connection to the empty row makes it a set.
    void anchorHasBeenConnected(const Vellora::Anchor* anchor, const QString& displayName) override;
    // The first set without connections left that owns `anchor` is deleted.
    void anchorHasBeenDisconnected(const Vellora::Anchor* anchor) override;

    unsigned long variableFieldSetCount() const;
    const std::vector<VariableFieldSet>& variableFieldSets() const { return m_fieldSets; }
    // Sub index 0 is a set's main row, k its child k - 1. False for a set
    // index out of range or a sub index past the children; a row that is not
    // among the input rows gives the row count.
    bool variableFieldSetIndexToFieldIndex(unsigned long setIndex, unsigned long subIndex,
                                           unsigned long& fieldIndex) const;
    // False for rows 0 and 1, rows past the end and rows of no set (the empty row).
    bool fieldIndexToVariableFieldSetIndex(unsigned long fieldIndex, unsigned long& setIndex,
                                           unsigned long& subIndex) const;

    // A connectable row named prefix + suffix with the empty display name; not
    // added to the rows.
    InputField* createVariableInputField(const QString& suffix);
    // The smallest number from 0 that is neither the empty row's id nor a set's.
    std::uint64_t generateUniqueVariableFieldSetId() const;
    // Where the empty row belongs.
    unsigned long newVariableInputFieldIndex() const;
    // A new empty row with a fresh id (never 0), inserted, or with `replace`
    // put in place of the current empty row, which is deleted.
    void createNewVariableInputField(bool replace);
    // The empty row becomes a set; a new empty row follows.
    void addVariableFieldSet();
    // Deletes a set's rows and takes its id out of the order; expects a valid index.
    void deleteVariableFieldSet(unsigned long setIndex);
    // Restores sets from ids into a node without sets; `ids` becomes the ids
    // kept: numbers only, each once (the first of repeated ids wins).
    void setupVariableFieldSets(QStringList& ids);
    // The order text `order` without the entries whose main row would have
    // no connection: a stored graph connects every set it keeps, so an id
    // that no connection names (prefix + id among `connectedInputs`, the
    // names of this node's inputs that connections feed) only adds rows.
    // One warning on standard output names how many were dropped.
    QString connectedOrderText(const QString& order, const QSet<QString>& connectedInputs) const;

    QString prefix() const { return m_prefix; }
    InsertPosition insertPosition() const { return m_insertPosition; }
    InputField* emptyField() const { return m_emptyField; }
    std::uint64_t currentId() const { return m_currentId; }

protected:
    // Given a new set's id in decimal, a subclass creates the set's child rows
    // (named after the prefix and the id) and appends them to `childFields`.
    virtual void createVariableInputFieldChildFields(const QString& id, std::vector<InputField*>& childFields);

private:
    QString orderText() const;
    void setOrderText(const QString& text);
    // The row's index among the input rows, or the row count.
    unsigned long indexOfRow(const InputField* row) const;
    void insertRow(unsigned long index, InputField* row);
    void removeRow(InputField* row);

    InsertPosition m_insertPosition;
    QString m_prefix;
    QString m_emptyDisplayName;
    QString m_connectedDisplayName;
    std::uint64_t m_currentId = 0;
    // Never shown: it has no parent item and belongs to the node.
    HiddenField* m_orderField = nullptr;
    InputField* m_emptyField = nullptr;
    std::vector<VariableFieldSet> m_fieldSets;
};

} // namespace Vellora
