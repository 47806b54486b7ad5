#include "core/image/transform/TransformGraph.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <unordered_set>

using Vellora::TransformSeries;

namespace {

const QString ImageField = QStringLiteral("image");

TransformSeries::Node identityStep()
{
    // A clip of (0, 0, 0, 0) lets only the origin through clipped mappings.
    return TransformSeries::Node{};
}

TransformSeries::Node stepFromMap(const Vellora::TransformMap& map)
{
    TransformSeries::Node step;
    step.matrix = map.matrix;
    step.clip = map.clip;
    step.widthHint = map.widthHint;
    step.heightHint = map.heightHint;
    return step;
}

bool sameStep(const TransformSeries::Node& a, const TransformSeries::Node& b)
{
    // Bit for bit, so that equal steps map every point exactly alike.
    return std::memcmp(a.matrix.data(), b.matrix.data(), 9 * sizeof(double)) == 0 && a.clip == b.clip
        && a.widthHint == b.widthHint && a.heightHint == b.heightHint;
}

// Sequences of steps, each stored as a first step followed by an already stored
// sequence. Equal sequences are stored once, so they are equal exactly when
// their ids are; sequences sharing a tail share its storage.
class StepSequences {
public:
    static constexpr int Empty = -1;

    int prepend(const TransformSeries::Node& step, int rest)
    {
        std::size_t hash = std::hash<int>()(rest);
        const auto mix = [&hash](std::uint64_t value) {
            hash ^= std::hash<std::uint64_t>()(value) + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
        };
        for (int i = 0; i < 9; ++i) {
            std::uint64_t bits = 0;
            std::memcpy(&bits, step.matrix.data() + i, sizeof bits);
            mix(bits);
        }
        for (int value : {step.clip.left(), step.clip.top(), step.clip.right(), step.clip.bottom(), step.widthHint,
                          step.heightHint})
            mix(std::uint64_t(std::uint32_t(value)));

        std::vector<int>& bucket = m_byHash[hash];
        for (int id : bucket) {
            if (m_links[std::size_t(id)].rest == rest && sameStep(m_links[std::size_t(id)].step, step))
                return id;
        }
        m_links.push_back(Link{step, rest});
        bucket.push_back(int(m_links.size() - 1));
        return bucket.back();
    }

    void appendSteps(int id, std::vector<TransformSeries::Node>& path) const
    {
        for (; id != Empty; id = m_links[std::size_t(id)].rest)
            path.push_back(m_links[std::size_t(id)].step);
    }

private:
    struct Link {
        TransformSeries::Node step;
        int rest;
    };
    std::vector<Link> m_links;
    std::unordered_map<std::size_t, std::vector<int>> m_byHash;
};

} // namespace

void TransformGraph::addNode(const Node& node)
{
    m_nodes[node.nodeId] = node;
}

void TransformGraph::addEdge(unsigned long outputNodeId, const QString& outputField, unsigned long inputNodeId,
                             const QString& inputField)
{
    m_edges[NodeEdgeEnd{outputNodeId, outputField}].push_back(NodeEdgeEnd{inputNodeId, inputField});
}

void TransformGraph::addConnectedEdges(const NodeEdgeEnd& outputEnd, std::stack<Edge>& stack) const
{
    const auto found = m_edges.find(outputEnd);
    if (found == m_edges.end())
        return;
    for (const NodeEdgeEnd& inputEnd : found->second)
        stack.push(Edge{outputEnd, inputEnd});
}

std::vector<QString> TransformGraph::findNodeOutputFieldNames(unsigned long nodeId, const QString& inputField) const
{
    std::vector<QString> names;
    const auto found = m_nodes.find(nodeId);
    if (found == m_nodes.end())
        return names;
    for (const Vellora::TransformMap& map : found->second.maps) {
        if (!map.active || map.inputField != inputField)
            continue;
        if (std::find(names.begin(), names.end(), map.outputField) == names.end())
            names.push_back(map.outputField);
    }
    return names;
}

TransformSeries::Node TransformGraph::constructBaseSeriesNode(unsigned long nodeId) const
{
    const auto found = m_nodes.find(nodeId);
    if (found == m_nodes.end())
        return identityStep();
    // Active or not: the base's own output region is described either way.
    for (const Vellora::TransformMap& map : found->second.maps) {
        if (map.outputField == ImageField)
            return stepFromMap(map);
    }
    return identityStep();
}

TransformSeries::Node TransformGraph::constructSeriesNode(const Node& node, const NodeEdgeEnd& outputEnd,
                                                          const NodeEdgeEnd& inputEnd) const
{
    for (const Vellora::TransformMap& map : node.maps) {
        if (map.outputField == outputEnd.fieldName && map.inputField == inputEnd.fieldName)
            return stepFromMap(map);
    }
    return identityStep();
}

std::vector<TransformSeries::Node> TransformGraph::constructSeriesPath(const std::list<Edge>& chain) const
{
    std::vector<TransformSeries::Node> path;
    if (chain.empty())
        return path;
    auto previous = chain.begin();
    for (auto next = std::next(previous); next != chain.end(); previous = next, ++next) {
        // Each node the chain passes contributes its transform from the field it
        // is entered through to the field it is left through.
        if (next->from.nodeId != previous->to.nodeId)
            continue;
        const auto found = m_nodes.find(next->from.nodeId);
        if (found == m_nodes.end())
            path.push_back(identityStep());
        else
            path.push_back(constructSeriesNode(found->second, next->from, previous->to));
    }
    return path;
}

void TransformGraph::simplifyPaths(std::vector<std::vector<TransformSeries::Node>>& paths)
{
    // Of two equal identity steps in a row the second goes, and the walk
    // moves on to the step after it, so runs are thinned, not collapsed.
    // The kept steps are gathered in one pass: erasing each in place would
    // cost a path of n steps time with the square of n.
    for (auto& path : paths) {
        std::vector<TransformSeries::Node> kept;
        kept.reserve(path.size());
        for (std::size_t current = 0; current < path.size(); ++current) {
            kept.push_back(std::move(path[current]));
            const TransformSeries::Node& a = kept.back();
            if (current + 1 < path.size()) {
                const TransformSeries::Node& b = path[current + 1];
                if (a.matrix.isIdentity(1e-12) && b.matrix.isIdentity(1e-12) && a.clip == b.clip)
                    ++current;
            }
        }
        path = std::move(kept);
    }
}

bool TransformGraph::buildTransformSeries(unsigned long baseNodeId, unsigned long childNodeId,
                                          TransformSeries& series) const
{
    if (m_nodes.find(baseNodeId) == m_nodes.end() || m_nodes.find(childNodeId) == m_nodes.end())
        return false;

    if (baseNodeId == childNodeId) {
        series.setPaths({{constructBaseSeriesNode(baseNodeId)}});
        return true;
    }

    // What a chain can do after entering a node through an input field depends on
    // that input end alone, so the step sequences from each end to the child are
    // worked out once, depth first, and shared by every chain reaching it: a
    // graph of d diamonds in a row has 2^d chains but few distinct sequences.
    // Chains with equal steps map alike and are kept once, in the order of the
    // full enumeration (first connection, first map first); at most
    // MaxSeriesPaths are kept, the first ones in that order.
    const auto edgesLeaving = [this](const NodeEdgeEnd& outputEnd, std::vector<Edge>& edges) {
        const auto found = m_edges.find(outputEnd);
        if (found == m_edges.end())
            return;
        for (const NodeEdgeEnd& inputEnd : found->second)
            edges.push_back(Edge{outputEnd, inputEnd});
    };
    struct Visit {
        NodeEdgeEnd inputEnd; // {base, "image"}, an output end, for the first visit
        std::vector<Edge> edges;
        std::size_t next = 0;
    };

    const Node& child = m_nodes.at(childNodeId);
    StepSequences sequences;
    std::unordered_map<NodeEdgeEnd, std::vector<int>, NodeEdgeEndHash> toChild;
    // Nodes of the chain being followed; a connection back into it would be a
    // cycle, which the editor never makes but which must not be followed.
    std::unordered_set<unsigned long> onChain{baseNodeId};
    std::vector<int> fromBase;

    std::vector<Visit> visits(1);
    visits.back().inputEnd = NodeEdgeEnd{baseNodeId, ImageField};
    edgesLeaving(visits.back().inputEnd, visits.back().edges);
    while (!visits.empty()) {
        Visit& visit = visits.back();
        if (visit.next < visit.edges.size()) {
            const NodeEdgeEnd to = visit.edges[visit.next++].to;
            if (onChain.count(to.nodeId) != 0 || toChild.count(to) != 0)
                continue;
            if (to.nodeId == childNodeId) {
                // The child ends the chain with its transform from that input to "image".
                const TransformSeries::Node step = constructSeriesNode(child, NodeEdgeEnd{childNodeId, ImageField}, to);
                toChild[to] = {sequences.prepend(step, StepSequences::Empty)};
                continue;
            }
            Visit entered;
            entered.inputEnd = to;
            for (const QString& field : findNodeOutputFieldNames(to.nodeId, to.fieldName))
                edgesLeaving(NodeEdgeEnd{to.nodeId, field}, entered.edges);
            onChain.insert(to.nodeId);
            visits.push_back(std::move(entered));
            continue;
        }

        // Every end this one leads to is worked out: its sequences, in edge order,
        // each behind this node's own step.
        const bool first = visits.size() == 1;
        const Node* node = nullptr;
        if (!first && !visit.edges.empty())
            node = &m_nodes.at(visit.inputEnd.nodeId);
        std::vector<int> found;
        for (const Edge& edge : visit.edges) {
            if (found.size() >= MaxSeriesPaths)
                break;
            if (onChain.count(edge.to.nodeId) != 0)
                continue;
            const auto rests = toChild.find(edge.to);
            if (rests == toChild.end())
                continue;
            const TransformSeries::Node step =
                node ? constructSeriesNode(*node, edge.from, visit.inputEnd) : TransformSeries::Node{};
            for (int rest : rests->second) {
                const int id = node ? sequences.prepend(step, rest) : rest;
                if (std::find(found.begin(), found.end(), id) == found.end())
                    found.push_back(id);
                if (found.size() >= MaxSeriesPaths)
                    break;
            }
        }
        const NodeEdgeEnd end = visit.inputEnd;
        visits.pop_back();
        if (first) {
            fromBase = std::move(found);
        } else {
            onChain.erase(end.nodeId);
            toChild[end] = std::move(found);
        }
    }

    if (fromBase.empty())
        return false;
    const TransformSeries::Node baseStep = constructBaseSeriesNode(baseNodeId);
    std::vector<std::vector<TransformSeries::Node>> paths(fromBase.size());
    for (std::size_t i = 0; i < fromBase.size(); ++i) {
        paths[i].push_back(baseStep);
        sequences.appendSteps(fromBase[i], paths[i]);
    }
    simplifyPaths(paths);
    series.setPaths(paths);
    return true;
}
