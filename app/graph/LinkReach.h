#pragma once
// Where data can flow from one end of a link that is about to be made, so
// that links closing a cycle are refused. Worked out once from the graph's
// connections as they stand, then asked about any number of partners for the
// other end: a connection drag asks about every node on every mouse move.
//
// Two answers. The level test follows links node by node at one group level,
// a group counting as one node. The flat test follows data as the render
// engine will see it once groups are flattened: through a group only from a
// pass-through field's outer anchor to its inner anchor or back, and through
// any other node from each input to each output. Only the flat test sees a
// loop that leaves a group by one field and comes back in by another.
// GUI thread only; the answers go stale when the connections change.
#include <unordered_set>
#include <vector>

#include "app/graph/Graph.h"

namespace Vellora {
class Anchor;
class Node;
} // namespace Vellora

namespace NodeNetwork {

class LinkReach {
public:
    // Refuses nothing.
    LinkReach() = default;
    // For links whose one end stays at `anchor` of `node`; its direction
    // tells which end that is.
    LinkReach(const Graph& graph, const Vellora::Node* node, const Vellora::Anchor* anchor);

    // Level test: with the fixed end an output, true when the candidate
    // already feeds the fixed node; with the fixed end an input, when the
    // fixed node already feeds the candidate; directly, or through nodes at
    // the fixed node's level.
    bool isLevelDependency(const Vellora::Node* candidate) const;
    // Flat test: true when linking the fixed end to `anchor` of `candidate`
    // would let data flow in a circle.
    bool closesFlatCycle(const Vellora::Node* candidate, const Vellora::Anchor* anchor) const;

    // Whether b feeds a: directly through any link, or through a chain of
    // links at a's level (a itself counts).
    static bool feedsAtLevel(const std::vector<Graph::Connection>& connections, const Vellora::Node* a,
                             const Vellora::Node* b);

private:
    bool m_fixedIsOutput = false;
    std::unordered_set<const Vellora::Node*> m_level;
    // Plain nodes, and the group anchors data leaves a group or a field by.
    std::unordered_set<const void*> m_flat;
};

} // namespace NodeNetwork
