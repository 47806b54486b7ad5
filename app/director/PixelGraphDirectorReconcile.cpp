// Undo and redo of whole-graph steps without the rebuild: the graph is
// brought from the stored snapshot (which it equals) to the target one by
// changing only what differs, so a step costs in proportion to what it
// changed. Covered are moves, selection and stacking, and plain nodes outside
// groups added or removed with the links among them and to the rest (the undo
// and redo of delete, cut, paste, connect and disconnect). Anything else, and
// anything in doubt, is left to the full rebuild in `load`.
#include "app/director/PixelGraphDirector.h"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/graph/GroupNode.h"
#include "core/nodes/Node.h"

namespace {

using Record = NodeNetwork::State::Node;

bool sameGroupFields(const std::vector<Record::GroupField>& a, const std::vector<Record::GroupField>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].name != b[i].name || a[i].displayName != b[i].displayName || a[i].index != b[i].index)
            return false;
    return true;
}

// Everything a record holds but its place and its place in the selection.
bool sameApartFromPlace(const Record& a, const Record& b)
{
    return a.type == b.type && a.inputs == b.inputs && a.outputs == b.outputs && a.children == b.children
        && a.header == b.header && a.expanded == b.expanded && sameGroupFields(a.inputGroupFields, b.inputGroupFields)
        && sameGroupFields(a.outputGroupFields, b.outputGroupFields);
}

// The records by id; false when an id is held twice.
bool indexById(const NodeNetwork::State& state, std::unordered_map<std::uint64_t, const Record*>& index)
{
    index.reserve(state.nodes.size());
    for (const Record& record : state.nodes)
        if (!index.emplace(record.id, &record).second)
            return false;
    return true;
}

} // namespace

bool PixelGraphDirector::reconcile(const NodeNetwork::State& target)
{
    NodeNetwork::Graph& live = *graph();
    const NodeNetwork::State& current = storedState;
    if (live.nodes().size() != current.nodes.size() || live.connections().size() != current.connections.size())
        return false;
    std::unordered_map<std::uint64_t, const Record*> before, after;
    if (!indexById(current, before) || !indexById(target, after))
        return false;

    // Only places, selection and stacking may differ.
    if (current.nodes.size() != target.nodes.size() || current.connections != target.connections)
        return false;
    std::unordered_map<std::uint64_t, Vellora::Node*> nodes;
    nodes.reserve(target.nodes.size());
    for (const Record& record : target.nodes) {
        const auto found = before.find(record.id);
        Vellora::Node* node = live.findNodeById(record.id);
        if (found == before.end() || !node || !sameApartFromPlace(*found->second, record))
            return false;
        nodes.emplace(record.id, node);
    }

    // A group carries its children: they must move with it, by as much. A
    // child moved within its group may change the group's bounds, and the
    // rebuild places it as addNodes does: left to the rebuild.
    const auto shift = [&](std::uint64_t id) { return after.at(id)->position - before.at(id)->position; };
    std::vector<std::pair<Vellora::Node*, QPoint>> moves;
    for (const Record& record : target.nodes) {
        Vellora::Node* node = nodes.at(record.id);
        if (Vellora::Node* group = node->groupNode()) {
            if (!after.count(group->id()) || shift(record.id) != shift(group->id()))
                return false;
            continue;
        }
        if (node->pos() != QPointF(record.position))
            moves.emplace_back(node, record.position);
    }

    const bool wasLoading = loading;
    loading = true;
    placeNodes(moves);
    loading = wasLoading;

    if (current.getSelectedNodeIds() != target.getSelectedNodeIds())
        live.restoreSelectedNodes(live.findNodesById(target.getSelectedNodeIds()));
    storedState = target;
    return true;
}

void PixelGraphDirector::placeNodes(const std::vector<std::pair<Vellora::Node*, QPoint>>& moves)
{
    NodeNetwork::Graph& live = *graph();
    std::vector<Vellora::Node*> moved;
    moved.reserve(moves.size());
    for (const auto& [node, position] : moves) {
        node->setPos(QPointF(position));
        moved.push_back(node);
        // A group's inner lines and its children's go along with it.
        if (auto* group = node->isGroupNode() ? qobject_cast<NodeNetwork::GroupNode*>(node) : nullptr)
            moved.insert(moved.end(), group->childNodesBegin(), group->childNodesEnd());
    }
    // The lines once the nodes stand where they go.
    for (Vellora::Node* node : moved)
        live.updateConnectionTethersForNode(node);
}
