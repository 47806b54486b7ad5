#pragma once
// The transforms every geometry node declares and the connections between
// fields, recorded during a geometry pass, from which the chains of transforms
// between two nodes are built.
#include <QHash>
#include <QString>

#include <cstddef>
#include <list>
#include <stack>
#include <unordered_map>
#include <vector>

#include "core/VelloraExport.h"
#include "core/image/transform/TransformMap.h"
#include "core/image/transform/TransformSeries.h"

class VELLORA_EXPORT TransformGraph {
public:
    struct Node {
        unsigned long nodeId = 0;
        std::vector<Vellora::TransformMap> maps;
    };

    // One end of a connection: a field of a node.
    struct NodeEdgeEnd {
        unsigned long nodeId = 0;
        QString fieldName;

        bool operator==(const NodeEdgeEnd& other) const
        {
            return nodeId == other.nodeId && fieldName == other.fieldName;
        }
        bool operator!=(const NodeEdgeEnd& other) const { return !(*this == other); }
    };

    struct NodeEdgeEndHash {
        std::size_t operator()(const NodeEdgeEnd& end) const noexcept
        {
            return std::size_t(qHash(end.fieldName)) ^ std::size_t(end.nodeId * 2);
        }
    };

    // A connection from an output end to an input end.
    struct Edge {
        NodeEdgeEnd from;
        NodeEdgeEnd to;
    };

    // More ways for the base's image to reach the child than a canvas tool can
    // show or a user tell apart.
    static constexpr unsigned int MaxSeriesPaths = 64;

    TransformGraph() = default;

    // A node added again gets the new maps in place of the old ones.
    void addNode(const Node& node);
    // Duplicates are kept; connections are followed in the order they were added.
    void addEdge(unsigned long outputNodeId, const QString& outputField, unsigned long inputNodeId,
                 const QString& inputField);

    // Chains from the base's "image" output to an input of the child, first
    // connection and first map first. Chains whose steps are equal map alike and
    // are kept once, and only the first MaxSeriesPaths are kept: chains multiply
    // with every fork that joins again. On false (unknown node, no chain) the
    // series is left as it was.
    bool buildTransformSeries(unsigned long baseNodeId, unsigned long childNodeId,
                              Vellora::TransformSeries& series) const;

    // Pieces of the search.
    void addConnectedEdges(const NodeEdgeEnd& outputEnd, std::stack<Edge>& stack) const;
    std::vector<QString> findNodeOutputFieldNames(unsigned long nodeId, const QString& inputField) const;
    Vellora::TransformSeries::Node constructBaseSeriesNode(unsigned long nodeId) const;
    Vellora::TransformSeries::Node constructSeriesNode(const Node& node, const NodeEdgeEnd& outputEnd,
                                                       const NodeEdgeEnd& inputEnd) const;
    std::vector<Vellora::TransformSeries::Node> constructSeriesPath(const std::list<Edge>& chain) const;
    // Thins runs of equal identity steps without changing the mapping.
    static void simplifyPaths(std::vector<std::vector<Vellora::TransformSeries::Node>>& paths);

private:
    std::unordered_map<unsigned long, Node> m_nodes;
    // Per output end, the input ends it feeds, in connection order.
    std::unordered_map<NodeEdgeEnd, std::vector<NodeEdgeEnd>, NodeEdgeEndHash> m_edges;
};
