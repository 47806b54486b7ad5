// Undo and redo of whole-graph steps without the rebuild: the graph is
// brought from the stored snapshot (which it equals) to the target one by
// changing only what differs, so a step costs in proportion to what it
// changed. Covered are moves, selection and stacking, and plain nodes outside
// groups added or removed with the links among them and to the rest (the undo
// and redo of delete, cut, paste, connect and disconnect). Anything else, and
// anything in doubt, is left to the full rebuild in `load`.
#include "app/director/PixelGraphDirector.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/graph/GroupNode.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/Node.h"
#include "core/nodes/VariableInputNode.h"

namespace {

using Record = NodeNetwork::State::Node;
using Link = NodeNetwork::State::Connection;

const QString RenderType = QStringLiteral("render");
const QString GroupType = QStringLiteral("group");

// Everything a record holds but its place and its place in the selection.
bool sameApartFromPlace(const Record& a, const Record& b)
{
    return a.type == b.type && a.inputs == b.inputs && a.outputs == b.outputs && a.children == b.children
        && a.header == b.header && a.expanded == b.expanded && a.inputGroupFields == b.inputGroupFields
        && a.outputGroupFields == b.outputGroupFields;
}

bool isGroupRecord(const Record& record)
{
    return record.type == GroupType || !record.children.empty() || !record.inputGroupFields.empty()
        || !record.outputGroupFields.empty();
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

struct LinkHash {
    std::size_t operator()(const Link& link) const
    {
        std::size_t seed = std::hash<std::uint64_t>()(link.inputNodeId);
        const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
        mix(qHash(link.inputFieldName));
        mix(std::hash<std::uint64_t>()(link.outputNodeId));
        mix(qHash(link.outputFieldName));
        return seed;
    }
};

// The kept nodes at the top level whose places differ from the target's; a
// group carries its children, which must move with it and by as much. False
// when a child moved within its group: that may change the group's bounds,
// and the rebuild places it as addNodes does.
bool findMoves(const NodeNetwork::State& target, const std::unordered_map<std::uint64_t, const Record*>& before,
               const std::unordered_map<std::uint64_t, const Record*>& after,
               const std::unordered_map<std::uint64_t, Vellora::Node*>& kept,
               std::vector<std::pair<Vellora::Node*, QPoint>>& moves)
{
    const auto shift = [&](std::uint64_t id) { return after.at(id)->position - before.at(id)->position; };
    for (const Record& record : target.nodes) {
        const auto found = kept.find(record.id);
        if (found == kept.end())
            continue;
        Vellora::Node* node = found->second;
        if (Vellora::Node* group = node->groupNode()) {
            if (!kept.count(group->id()) || shift(record.id) != shift(group->id()))
                return false;
            continue;
        }
        if (node->pos() != QPointF(record.position))
            moves.emplace_back(node, record.position);
    }
    return true;
}

} // namespace

bool PixelGraphDirector::reconcile(const NodeNetwork::State& target)
{
    NodeNetwork::Graph& live = *graph();
    const NodeNetwork::State& current = storedState;
    // The stored snapshot must be the graph, link for link.
    const std::vector<NodeNetwork::Graph::Connection> liveLinks = live.connections();
    if (live.nodes().size() != current.nodes.size() || liveLinks.size() != current.connections.size())
        return false;
    for (std::size_t i = 0; i < liveLinks.size(); ++i)
        if (liveLinks[i].inputNode->id() != current.connections[i].inputNodeId
            || liveLinks[i].outputNode->id() != current.connections[i].outputNodeId)
            return false;
    std::unordered_map<std::uint64_t, const Record*> before, after;
    if (!indexById(current, before) || !indexById(target, after))
        return false;

    // Nodes added or removed are plain ones at the top level; the rest must
    // be the same but for their places and selection.
    std::unordered_set<std::uint64_t> inGroups;
    for (const NodeNetwork::State* state : {&current, &target})
        for (const Record& record : state->nodes)
            inGroups.insert(record.children.begin(), record.children.end());
    const auto outsideGroups = [&inGroups](const Record& record) {
        return !isGroupRecord(record) && !inGroups.count(record.id);
    };
    const auto isPlain = [&](const Record& record) { return record.type != RenderType && outsideGroups(record); };
    std::unordered_map<std::uint64_t, Vellora::Node*> kept;
    kept.reserve(current.nodes.size());
    std::vector<Vellora::Node*> removed;
    for (const Record& record : current.nodes) {
        Vellora::Node* node = live.findNodeById(record.id);
        if (!node)
            return false;
        const auto found = after.find(record.id);
        if (found == after.end()) {
            if (!isPlain(record))
                return false;
            removed.push_back(node);
        } else if (sameApartFromPlace(record, *found->second)) {
            kept.emplace(record.id, node);
        } else {
            return false;
        }
    }
    // When nearly every node goes, the rebuild is cheaper: its clear drops
    // the scene's item index at once, where each item removed alone shifts
    // that index (a list in address order), a cost that grows with the square
    // of the graph. Building a node again costs about what removing some
    // thirty costs in a small graph, so the few kept (the render node after
    // a cut of all) are built anew.
    constexpr std::size_t RemovedPerRebuiltNode = 32;
    if (removed.size() >= RemovedPerRebuiltNode * std::max<std::size_t>(kept.size(), 1))
        return false;
    NodeNetwork::State added;
    std::unordered_set<std::uint64_t> addedIds;
    for (const Record& record : target.nodes) {
        if (before.count(record.id))
            continue;
        if (!isPlain(record))
            return false;
        added.nodes.push_back(record);
        addedIds.insert(record.id);
    }

    // Links that come or go join nodes outside groups; a node with growing inputs
    // changes its rows with its links, which only the rebuild lays out as it
    // would.
    const auto plainEnds = [&](const Link& link) {
        for (const std::uint64_t id : {link.inputNodeId, link.outputNodeId}) {
            const auto stored = before.find(id);
            const auto wanted = after.find(id);
            const Record* record = stored != before.end() ? stored->second
                                                           : (wanted != after.end() ? wanted->second : nullptr);
            if (!record || !outsideGroups(*record))
                return false;
        }
        const auto input = kept.find(link.inputNodeId);
        return input == kept.end() || !qobject_cast<Vellora::VariableInputNode*>(input->second);
    };
    std::unordered_map<Link, std::vector<std::size_t>, LinkHash> storedLinks;
    for (std::size_t i = current.connections.size(); i-- > 0;)
        storedLinks[current.connections[i]].push_back(i);
    // Per target link, the live link it is; null for one to make.
    std::vector<const NodeNetwork::Graph::Connection*> wantedLive(target.connections.size(), nullptr);
    std::vector<bool> stays(current.connections.size(), false);
    for (std::size_t i = 0; i < target.connections.size(); ++i) {
        const Link& link = target.connections[i];
        const auto found = storedLinks.find(link);
        if (found != storedLinks.end() && !found->second.empty()) {
            wantedLive[i] = &liveLinks[found->second.back()];
            stays[found->second.back()] = true;
            found->second.pop_back();
            continue;
        }
        if (!plainEnds(link))
            return false;
        // Links among the added nodes come with them.
        if (addedIds.count(link.inputNodeId) && addedIds.count(link.outputNodeId))
            added.connections.push_back(link);
    }
    // The kept inputs whose links go or come: they render anew, and so does
    // every node added.
    std::vector<std::pair<Vellora::Node*, Vellora::Anchor*>> keptInputs;
    for (std::size_t i = 0; i < current.connections.size(); ++i) {
        if (stays[i])
            continue;
        if (!plainEnds(current.connections[i]))
            return false;
        if (kept.count(current.connections[i].inputNodeId))
            keptInputs.emplace_back(liveLinks[i].inputNode, liveLinks[i].inputAnchor);
    }
    const bool linksChange = !keptInputs.empty()
        || std::find(wantedLive.begin(), wantedLive.end(), nullptr) != wantedLive.end();
    std::vector<std::pair<Vellora::Node*, QPoint>> moves;
    if (!findMoves(target, before, after, kept, moves))
        return false;

    const bool wasLoading = loading;
    loading = true;
    placeNodes(moves);
    if (removed.empty() && added.nodes.empty() && !linksChange) {
        // The same links may stand in another order, which the snapshot keeps.
        if (current.connections != target.connections) {
            std::vector<NodeNetwork::Graph::Connection> ordered;
            ordered.reserve(wantedLive.size());
            for (const NodeNetwork::Graph::Connection* link : wantedLive)
                ordered.push_back(*link);
            live.replaceConnections(ordered, nullptr, nullptr);
        }
        loading = wasLoading;
        if (current.getSelectedNodeIds() != target.getSelectedNodeIds())
            live.restoreSelectedNodes(live.findNodesById(target.getSelectedNodeIds()));
        storedState = target;
        return true;
    }

    // The removed nodes go as a delete takes them, in one batch; the edit
    // makes no undo step while loading.
    if (!removed.empty()) {
        const bool wasBlocked = blockNewUndos;
        beginEdit();
        live.deleteNodes(removed);
        endEdit();
        blockNewUndos = wasBlocked;
    }
    // The geometry pass comes once the links are all made, below.
    std::vector<std::pair<Vellora::Node*, Vellora::Anchor*>> addedNodes;
    if (!added.nodes.empty())
        for (Vellora::Node* node : insert(added, false, false))
            addedNodes.emplace_back(node, nullptr);

    // The links in the target's order: kept ones as they are, the others
    // made between the anchors their fields name. One that names no anchor
    // (rows a node makes only once linked) is left to the rebuild.
    std::vector<NodeNetwork::Graph::Connection> wanted;
    wanted.reserve(target.connections.size());
    for (std::size_t i = 0; i < target.connections.size(); ++i) {
        if (wantedLive[i]) {
            wanted.push_back(*wantedLive[i]);
            continue;
        }
        const Link& link = target.connections[i];
        NodeNetwork::Graph::Connection made;
        made.inputNode = live.findNodeById(link.inputNodeId);
        made.outputNode = live.findNodeById(link.outputNodeId);
        made.inputAnchor = made.inputNode ? made.inputNode->inputAnchorOfFieldByName(link.inputFieldName) : nullptr;
        made.outputAnchor =
            made.outputNode ? made.outputNode->outputAnchorOfFieldByName(link.outputFieldName) : nullptr;
        if (!made.inputAnchor || !made.outputAnchor || qobject_cast<Vellora::VariableInputNode*>(made.inputNode)) {
            loading = wasLoading;
            return false;
        }
        wanted.push_back(made);
    }
    std::vector<NodeNetwork::Graph::Connection> made, gone;
    live.replaceConnections(wanted, &made, &gone);
    for (const NodeNetwork::Graph::Connection& link : gone)
        if (Vellora::PreviewNode* preview = qobject_cast<Vellora::PreviewNode*>(link.inputNode))
            preview->anchorHasBeenDisconnected(link.inputAnchor);
    for (const NodeNetwork::Graph::Connection& link : made) {
        if (Vellora::PreviewNode* preview = qobject_cast<Vellora::PreviewNode*>(link.inputNode))
            preview->anchorHasBeenConnected(link.inputAnchor,
                                            link.outputNode->outputDisplayNameOfFieldByAnchor(link.outputAnchor));
        if (kept.count(link.inputNode->id()))
            keptInputs.emplace_back(link.inputNode, link.inputAnchor);
    }

    // One geometry pass over the changed graph, the canvas sizes, and one
    // render request for what changed and, through it, what reads from it.
    // The kept nodes among them show no stale thumbnail meanwhile; the added
    // ones have none yet.
    std::vector<std::pair<Vellora::Node*, Vellora::Anchor*>> renders = std::move(keptInputs);
    for (const auto& [node, anchor] : renders)
        blankPreview(node);
    renders.insert(renders.end(), addedNodes.begin(), addedNodes.end());
    if (!renders.empty())
        notifyNodeDependentsInputGeometryChanged(renders.front().first, false, true);
    // The graph stands: it only takes its selection and sends itself.
    const SharedGeometry sharedGeometry(*this);
    emitRenderSizeUpdated();
    loading = wasLoading;
    live.restoreSelectedNodes(live.findNodesById(target.getSelectedNodeIds()));
    notifySchedulerUnflushableNodesChanged();
    requestUpdates(renders, false, &target);
    // The canvas with its real size at once, as the rebuild sends it: the
    // view places a canvas whose size changed by it. Sent even when nothing
    // it shows changed, as the rebuild does: the view's place follows it.
    emitRenderUpdated(nullptr, {}, {});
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
