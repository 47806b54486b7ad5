#include "core/image/transform/TransformGraph.h"

#include <algorithm>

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
    for (auto& path : paths) {
        for (std::size_t current = 0; current + 1 < path.size(); ++current) {
            const TransformSeries::Node& a = path[current];
            const TransformSeries::Node& b = path[current + 1];
            if (a.matrix.isIdentity(1e-12) && b.matrix.isIdentity(1e-12) && a.clip == b.clip)
                path.erase(path.begin() + std::ptrdiff_t(current + 1));
            // Either way the walk moves on by one, so runs are thinned, not collapsed.
        }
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

    std::vector<std::vector<TransformSeries::Node>> found;
    std::stack<Edge> stack;
    std::list<Edge> chain;
    addConnectedEdges(NodeEdgeEnd{baseNodeId, ImageField}, stack);
    while (!stack.empty()) {
        const Edge edge = stack.top();
        stack.pop();
        // Back up to the edge that entered the node this one leaves.
        while (!chain.empty() && chain.back().to.nodeId != edge.from.nodeId)
            chain.pop_back();
        // A connection back into the chain would be a cycle; the editor never makes
        // one, but following it would never end.
        const bool loops = edge.to.nodeId == baseNodeId
            || std::any_of(chain.begin(), chain.end(),
                           [&edge](const Edge& entered) { return entered.to.nodeId == edge.to.nodeId; });
        if (loops)
            continue;
        chain.push_back(edge);

        if (edge.to.nodeId == childNodeId) {
            std::list<Edge> complete = chain;
            complete.push_back(Edge{NodeEdgeEnd{childNodeId, ImageField}, NodeEdgeEnd{}});
            std::vector<TransformSeries::Node> path = constructSeriesPath(complete);
            path.insert(path.begin(), constructBaseSeriesNode(baseNodeId));
            found.push_back(std::move(path));
            continue;
        }
        for (const QString& field : findNodeOutputFieldNames(edge.to.nodeId, edge.to.fieldName))
            addConnectedEdges(NodeEdgeEnd{edge.to.nodeId, field}, stack);
    }

    if (found.empty())
        return false;
    // The stack gives the last connection first; list first connections first.
    std::reverse(found.begin(), found.end());
    simplifyPaths(found);
    series.setPaths(found);
    return true;
}
