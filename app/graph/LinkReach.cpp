#include "app/graph/LinkReach.h"

#include <unordered_map>

#include "app/graph/GroupNode.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/Node.h"

using Vellora::Anchor;
using Vellora::Node;

namespace NodeNetwork {

namespace {

using Connection = Graph::Connection;
template <typename Key>
using Index = std::unordered_multimap<const Key*, const Connection*>;

// A place data leaves from toward the links out of it: a plain node (any of
// its outputs), or an output-side anchor of a group (an outer output anchor,
// or the inner anchor of an input field).
struct Exit {
    const Node* node = nullptr;
    const Anchor* anchor = nullptr;
    const void* key() const { return node->isGroupNode() ? static_cast<const void*>(anchor) : node; }
};

const GroupNode* asGroup(const Node* node)
{
    return node && node->isGroupNode() ? qobject_cast<const GroupNode*>(node) : nullptr;
}

// Data arriving at input `anchor` of `node` leaves again here: a plain node
// passes it to all its outputs, a group from a field's outer input anchor to
// its inner anchor and from an output field's inner anchor to its outer one.
// Null for an anchor no field owns (a group's expansion anchors).
Exit exitAfter(const Node* node, const Anchor* anchor)
{
    const GroupNode* group = asGroup(node);
    if (!group)
        return {node, anchor};
    auto* const key = const_cast<Anchor*>(anchor);
    const int outerInput = group->inputIndexOfFieldByAnchor(key);
    if (outerInput >= 0)
        return {node, group->internalOutputAnchorOfFieldByName(group->inputNameOfFieldByIndex(unsigned(outerInput)))};
    const int innerOutput = group->internalInputIndexOfFieldByAnchor(key);
    if (innerOutput >= 0)
        return {node, group->outputAnchorOfFieldByIndex(unsigned(innerOutput))};
    return {};
}

// The input-side anchor whose data leaves by a group's exit anchor.
const Anchor* entryBefore(const GroupNode* group, const Anchor* exit)
{
    auto* const key = const_cast<Anchor*>(exit);
    const int outerOutput = group->outputIndexOfFieldByAnchor(key);
    if (outerOutput >= 0)
        return group->internalInputAnchorOfFieldByName(group->outputNameOfFieldByIndex(unsigned(outerOutput)));
    const int innerInput = group->internalOutputIndexOfFieldByAnchor(key);
    if (innerInput >= 0)
        return group->inputAnchorOfFieldByIndex(unsigned(innerInput));
    return nullptr;
}

template <typename Key, typename Visit>
void forEach(const Index<Key>& index, const Key* key, Visit visit)
{
    const auto range = index.equal_range(key);
    for (auto it = range.first; it != range.second; ++it)
        visit(*it->second);
}

// Every node met walking from `start` along the links (upstream or
// downstream), following only nodes at start's level; each once, on a stack
// of our own, so long chains and many-pathed lattices cost their size.
std::unordered_set<const Node*> walkAtLevel(const std::vector<Connection>& connections, const Node* start,
                                            bool upstream, const Node* stopAt = nullptr)
{
    Index<Node> next;
    next.reserve(connections.size());
    for (const Connection& connection : connections)
        next.emplace(upstream ? connection.inputNode : connection.outputNode, &connection);

    const Node* const level = start->groupNode();
    std::unordered_set<const Node*> met;
    std::vector<const Node*> pending{start};
    std::unordered_set<const Node*> followed{start};
    while (!pending.empty()) {
        const Node* node = pending.back();
        pending.pop_back();
        const auto range = next.equal_range(node);
        for (auto it = range.first; it != range.second; ++it) {
            const Node* other = upstream ? it->second->outputNode : it->second->inputNode;
            if (!other)
                continue;
            met.insert(other);
            if (other == stopAt)
                return met;
            if (other->groupNode() == level && followed.insert(other).second)
                pending.push_back(other);
        }
    }
    return met;
}

} // namespace

bool LinkReach::feedsAtLevel(const std::vector<Connection>& connections, const Node* a, const Node* b)
{
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return walkAtLevel(connections, a, true, b).count(b) > 0;
}

LinkReach::LinkReach(const Graph& graph, const Node* node, const Anchor* anchor)
{
    if (!node || !anchor)
        return;
    m_fixedIsOutput = anchor->direction() == Anchor::Output;
    const std::vector<Connection>& connections = graph.connections();
    m_level = walkAtLevel(connections, node, m_fixedIsOutput);

    Index<Node> byNode;
    Index<Anchor> byAnchor;
    byNode.reserve(connections.size());
    byAnchor.reserve(connections.size());
    for (const Connection& connection : connections) {
        byNode.emplace(m_fixedIsOutput ? connection.inputNode : connection.outputNode, &connection);
        byAnchor.emplace(m_fixedIsOutput ? connection.inputAnchor : connection.outputAnchor, &connection);
    }

    // With the output end fixed, every exit data can flow from into it;
    // with the input end fixed, every exit data entering it reaches.
    const Exit start = m_fixedIsOutput ? Exit{node, anchor} : exitAfter(node, anchor);
    if (!start.node || !start.anchor)
        return;
    std::vector<Exit> pending{start};
    m_flat.insert(start.key());
    const auto reach = [this, &pending](const Exit& exit) {
        if (exit.node && exit.anchor && m_flat.insert(exit.key()).second)
            pending.push_back(exit);
    };
    const auto upstream = [&reach](const Connection& c) { reach({c.outputNode, c.outputAnchor}); };
    const auto downstream = [&reach](const Connection& c) { reach(exitAfter(c.inputNode, c.inputAnchor)); };

    while (!pending.empty()) {
        const Exit exit = pending.back();
        pending.pop_back();
        const GroupNode* group = asGroup(exit.node);
        if (m_fixedIsOutput) {
            // What flows into this exit: any input of a plain node, or the
            // one entry of a group's field.
            if (!group)
                forEach(byNode, exit.node, upstream);
            else if (const Anchor* entry = entryBefore(group, exit.anchor))
                forEach(byAnchor, entry, upstream);
        } else if (!group) {
            forEach(byNode, exit.node, downstream);
        } else {
            forEach(byAnchor, exit.anchor, downstream);
        }
    }
}

bool LinkReach::isLevelDependency(const Node* candidate) const
{
    return m_level.count(candidate) > 0;
}

bool LinkReach::closesFlatCycle(const Node* candidate, const Anchor* anchor) const
{
    if (!candidate || !anchor || m_flat.empty())
        return false;
    // The link's far end: from the candidate's exit into the fixed input, or
    // from the fixed output into the candidate's input and on.
    const Exit exit = m_fixedIsOutput ? exitAfter(candidate, anchor) : Exit{candidate, anchor};
    return exit.node && exit.anchor && m_flat.count(exit.key()) > 0;
}

} // namespace NodeNetwork
