/*
 * Reduces an edit of one node to two hashes of field values, before and after, and writes one of
 * them back to the live node on undo or redo. The constructor fills them by comparing the node's
 * inputs in two snapshots, and mergeWith may later replace the after side with that of a following
 * edit. The same hashes decide at destruction which images leave the store, so a change to how
 * they are filled also changes what is freed.
 */
#include "app/undo/GraphNodeEditedUndoCommand.h"

#include <unordered_set>

#include "app/engine/QVariantUtility.h"
#include "app/director/PixelGraphDirector.h"
#include "app/undo/UndoResources.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/Node.h"

namespace {

QHash<QString, QVariant> inputsOf(const NodeNetwork::State& state, unsigned long nodeId)
{
    // A node absent from the snapshot yields an empty hash, so the constructor needs no null
    // check.
    const Vellora::NodeData* data = state.getNodeDataById(nodeId);
    return data ? data->inputs : QHash<QString, QVariant>();
}

} // namespace

GraphNodeEditedUndoCommand::GraphNodeEditedUndoCommand(PixelGraphDirector* director, NodeNetwork::Graph* graph,
                                                       unsigned long nodeId, const NodeNetwork::State& oldState,
                                                       const NodeNetwork::State& newState)
    : GraphNodeSelectedUndoCommand(director, graph, oldState, newState)
    , m_nodeId(nodeId)
{
    setText(QStringLiteral("GraphNodeEdited"));
    const QHash<QString, QVariant> before = inputsOf(oldState, nodeId);
    const QHash<QString, QVariant> after = inputsOf(newState, nodeId);
    if (before.size() != after.size()) {
        // The node gained or lost fields: both sides whole.
        m_oldValues = before;
        m_newValues = after;
        return;
    }
    // From here both hashes get the same keys. With before {a: 1, b: 2} and after {a: 1, c: 3} the
    // sizes match, a is skipped, and the old side becomes {b: 2, c: invalid}, the new side {b:
    // invalid, c: 3}.
    for (auto field = before.cbegin(); field != before.cend(); ++field) {
        const auto now = after.constFind(field.key());
        if (now == after.cend()) {
            m_oldValues.insert(field.key(), field.value());
            m_newValues.insert(field.key(), QVariant());
        } else if (!QVariantUtility::compare(now.value(), field.value())) {
            m_oldValues.insert(field.key(), field.value());
            m_newValues.insert(field.key(), now.value());
        }
    }
    for (auto field = after.cbegin(); field != after.cend(); ++field) {
        if (!before.contains(field.key())) {
            m_oldValues.insert(field.key(), QVariant());
            m_newValues.insert(field.key(), field.value());
        }
    }
}

GraphNodeEditedUndoCommand::~GraphNodeEditedUndoCommand()
{
    // This has to happen here and not in the base destructor, because the two hashes are already
    // gone by then.
    if (isUndone())
        freeNewResources();
    else
        freeOldResources();
}

bool GraphNodeEditedUndoCommand::wasEdited() const
{
    return !m_oldValues.isEmpty() || !m_newValues.isEmpty() || hasSelectionChanged();
}

bool GraphNodeEditedUndoCommand::mergeWith(const Vellora::MemoryAwareUndoCommand* other)
{
    if (!other || other->id() != id())
        return false;
    const auto* edit = qobject_cast<const GraphNodeEditedUndoCommand*>(other);
    if (!edit || !doSelectionAndSortedOrderMatch(edit) || edit->m_nodeId != m_nodeId
        || edit->m_oldValues.size() != m_newValues.size())
        return false;
    // A step 1 to 2 followed by 2 to 5 becomes 1 to 5 if canMerge(1, 2, 5) agrees; a follower
    // starting at 3 is refused.
    for (auto field = m_oldValues.cbegin(); field != m_oldValues.cend(); ++field) {
        const QVariant current = m_newValues.value(field.key());
        const auto otherOld = edit->m_oldValues.constFind(field.key());
        if (otherOld == edit->m_oldValues.cend() || !QVariantUtility::compare(otherOld.value(), current))
            return false;
        const auto otherNew = edit->m_newValues.constFind(field.key());
        if (otherNew == edit->m_newValues.cend()
            || !QVariantUtility::canMerge(field.value(), current, otherNew.value()))
            return false;
    }
    // Assigned only after every check passed, so a refused merge leaves this step as it was. The
    // old side stays, so one undo goes back to before the first merged edit.
    m_newValues = edit->m_newValues;
    return true;
}

int GraphNodeEditedUndoCommand::id() const
{
    return Id;
}

std::uint64_t GraphNodeEditedUndoCommand::memoryCount() const
{
    // One changed field is held on both sides and adds 2 * 48 + 176 = 272 to the base count.
    return GraphNodeSelectedUndoCommand::memoryCount() + 48 * std::uint64_t(m_oldValues.size() + m_newValues.size())
         + 176;
}

void GraphNodeEditedUndoCommand::undoCommand()
{
    applyChangedInputValues(m_oldValues);
    GraphNodeSelectedUndoCommand::undoCommand();
}

void GraphNodeEditedUndoCommand::redoCommand()
{
    applyChangedInputValues(m_newValues);
    GraphNodeSelectedUndoCommand::redoCommand();
}

void GraphNodeEditedUndoCommand::applyChangedInputValues(const QHash<QString, QVariant>& values)
{
    if (m_director)
        m_director->setBlockNewUndos(true);
    Vellora::Node* node = m_graph ? m_graph->findNodeById(m_nodeId) : nullptr;
    if (node) {
        for (auto field = values.cbegin(); field != values.cend(); ++field) {
            // Fields are stored by name, so the position is looked up on the node as it is now.
            const int index = node->inputIndexOfFieldByName(field.key());
            if (index != -1)
                node->setInputValue(static_cast<unsigned long>(index), field.value());
        }
    }
    if (m_director)
        m_director->setBlockNewUndos(false);
}

void GraphNodeEditedUndoCommand::freeOldResources()
{
    freeResourcesOnlyIn(m_oldValues, m_newValues);
}

void GraphNodeEditedUndoCommand::freeNewResources()
{
    freeResourcesOnlyIn(m_newValues, m_oldValues);
}

void GraphNodeEditedUndoCommand::freeResourcesOnlyIn(const QHash<QString, QVariant>& side,
                                                     const QHash<QString, QVariant>& other)
{
    // Images named on both sides are left out first. With old ids {7, 8} and new ids {8}, only 7
    // can go, and the early return spares a snapshot of the graph when nothing is left.
    const std::vector<Vellora::ResourceId> ids = ResourceIdsNotIn(ResourceIdsOf(side), ResourceIdsOf(other));
    if (ids.empty())
        return;
    // Once the window is gone no node lives to share an image.
    std::unordered_set<Vellora::ResourceId> named;
    if (m_director && m_graph) {
        const NodeNetwork::State live = m_director->save();
        const std::vector<Vellora::ResourceId> liveIds = ResourceIdsOf(live);
        named.insert(liveIds.begin(), liveIds.end());
    }
    for (const Vellora::ResourceId id : ids)
        if (named.count(id) == 0)
            ResourceEngine::Get()->RemoveResource(id);
}
