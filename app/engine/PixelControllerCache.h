#pragma once
// What one render controller keeps from one work order to the next: per
// resolution level the target size and render scale, the node data and run
// time of every node last rendered there, and the nodes to render again with
// the regions of their inputs that changed (their dirt). Beside the levels:
// the connections of the graph last rendered, the nodes whose images are never
// dropped, and a stack of saved dirt.
//
// Level 0 is full resolution. The controller decides which nodes live where
// (full-resolution nodes at level 0 only, the others at levels 1 and up); the
// cache only stores. Images are shared references, so nothing here copies
// pixels. Used on its owner's thread only, without a lock.
//
// Every operation that takes a level number treats a level that does not exist
// alike: queries give false or an empty result, modifiers do nothing.
#include <QHash>
#include <QSize>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <deque>
#include <set>
#include <stack>
#include <unordered_map>
#include <vector>

#include "app/snapshot/State.h"
#include "core/plugin/RunInterface.h"

class PixelControllerCache {
public:
    struct NodeCacheData {
        // An image input was dropped because the node feeding it was flushed.
        bool inputsFlushed = false;
        // The node's image outputs were dropped by FlushNode.
        bool outputsFlushed = false;
        // The node's values after its last run at the level.
        Vellora::NodeData data;
        // Milliseconds of the last complete run at the level; 0 until one is recorded.
        long long runTime = 0;
    };

    using DirtyRegions = std::unordered_map<std::uint64_t, Vellora::FieldUpdateRectMap>;

    struct CacheLevel {
        // The size the level's pictures must fit; (-1, -1) is full resolution.
        QSize targetRenderSize;
        // The scale of the level's last completed work order; 0.0 until one
        // completes (and after a clear), so the next order renders it whole.
        float targetRenderScale = 0.0f;
        std::unordered_map<std::uint64_t, NodeCacheData> nodes;
        // Nodes to render again, each with the changed regions of its input
        // fields; an empty entry means the whole node.
        DirtyRegions dirtyRegions;
    };

    enum QueryIfFlags : unsigned int {
        // The cached inputs are compatible with those of the query.
        QUERY_IF_INPUTS_MATCH = 1,
        // Every image output holds a colour-filter-array mosaic.
        QUERY_IF_CFA_OUTPUTS = 2,
    };

    // Levels

    // Appends a level with render scale 0.0; returns its number.
    std::uint32_t AddLevel(QSize targetRenderSize);
    std::uint32_t LevelCount() const;
    bool QueryTargetRenderSize(std::uint32_t level, QSize& size) const;
    // The size alone; nothing is cleared.
    void SetTargetRenderSize(std::uint32_t level, const QSize& size);
    bool QueryTargetRenderScale(std::uint32_t level, float& scale) const;
    void SetTargetRenderScale(std::uint32_t level, float scale);
    // Nodes, dirt and scales of every level, and the connection list. Target
    // sizes, the unflushable set and the saved dirt stay.
    void Clear();
    // One level's nodes, dirt and scale; the connection list stays.
    void Clear(std::uint32_t level);
    static void Clear(CacheLevel& level);
    // True for a missing level; false when the level caches a node; otherwise
    // whether the connection list is empty.
    bool IsEmpty(std::uint32_t level) const;

    // Connections of the group-flattened graph of the last work order built.
    void QueryConnections(std::vector<NodeNetwork::State::Connection>& connections) const;
    void SetConnections(const std::vector<NodeNetwork::State::Connection>& connections);

    // Nodes

    // Stores or replaces the node's entry with both flushed flags cleared. A
    // null run time keeps the entry's previous one (0 for a new entry). Pseudo
    // nodes (type ending in "__no-op") are never stored.
    void SetNode(std::uint32_t level, const Vellora::NodeData& data, const long long* runTime);
    // Erases the node at every level; its dirt stays.
    void ClearNode(std::uint64_t id);
    bool QueryNode(std::uint32_t level, std::uint64_t id, Vellora::NodeData& data) const;
    // With flags 0 the same as QueryNode. Otherwise every test the flags name
    // must pass; `data` is the query for QUERY_IF_INPUTS_MATCH and keeps what
    // the caller put in when the result is false.
    bool QueryNodeIf(std::uint32_t level, std::uint64_t id, Vellora::NodeData& data, QueryIfFlags flags) const;
    // From the first full-resolution level that caches the node, else the level
    // with the largest target size; false as soon as a looked-at level holds
    // the node flushed.
    bool QueryNodeFromBestLevel(std::uint64_t id, Vellora::NodeData& data) const;
    // Appends every cached node of the level; `out` is emptied first unless `append`.
    void QueryNodes(std::uint32_t level, std::vector<Vellora::NodeData>& out, bool append) const;
    bool QueryNodeOutputValue(std::uint32_t level, std::uint64_t id, const QString& field, QVariant& value) const;
    bool QueryNodeOutputValues(std::uint32_t level, std::uint64_t id, QHash<QString, QVariant>& outputs) const;
    bool QueryNodeRunTime(std::uint32_t level, std::uint64_t id, long long& ms) const;
    // Cached with its outputs not flushed.
    bool IsNodeOutputAvailable(std::uint32_t level, std::uint64_t id) const;
    // Cached with neither inputs nor outputs flushed.
    bool IsNodeInputOutputAvailable(std::uint32_t level, std::uint64_t id) const;
    // Whether the level's cached nodes and the connection list stand for `state`
    // (compared as it is, groups not flattened).
    bool IsStateCompatible(std::uint32_t level, const NodeNetwork::State& state) const;
    // Whether `query` would find `cached` unchanged: the same input fields, and
    // equal values wherever neither side holds an image. Images are never
    // compared; outputs and type ids are not looked at.
    static bool IsNodeDataCompatible(const Vellora::NodeData& query, const Vellora::NodeData& cached);

    // Flushing

    void SetUnflushableNodes(const std::set<std::uint64_t>& ids);
    // Drops the node's image outputs at every level, and the image inputs they
    // fed. Silently refused for an unflushable node and its direct neighbours.
    void FlushNode(std::uint64_t id);
    // Nodes holding images, cheapest to render again per byte first.
    void QueryNodesByMemoryRating(std::vector<std::uint64_t>& ids) const;

    // Dirt

    // Creates the node's entry (also for an empty map: the whole node) and
    // merges every region into it.
    void AddNodeDirtyRegions(std::uint32_t level, std::uint64_t id, const Vellora::FieldUpdateRectMap& regions);
    // AddNodeDirtyRegions at every level where the node is cached.
    void AddNodeDirtyRegionsAutoLevel(std::uint64_t id, const Vellora::FieldUpdateRectMap& regions);
    // The level's dirt; an empty map that lives as long as the process for a missing level.
    const DirtyRegions& QueryNodeDirtyRegions(std::uint32_t level) const;
    Vellora::FieldUpdateRectMap QueryNodeDirtyRegions(std::uint32_t level, std::uint64_t id) const;
    // Appends the level's dirty ids that `ids` does not hold yet.
    void QueryDirtyNodes(std::uint32_t level, std::vector<std::uint64_t>& ids) const;
    void ClearNodeDirtyRegions();
    void ClearNodeDirtyRegions(std::uint32_t level);
    // Saves the dirt of every level; Pop puts it back (a level added since
    // keeps its own). Pop on an empty stack does nothing.
    void PushNodeDirtyRegions();
    void PopNodeDirtyRegions();
    // Fits the cache to a new snapshot: drops nodes no longer in it, and moves
    // nodes that changed sides between level 0 (the `requireFull` set) and the
    // other levels into dirt where they now belong.
    void SyncNodes(const NodeNetwork::State& state, const std::set<std::uint64_t>& requireFull);

    // The cache's contents on standard output.
    void PrintDebugInfo() const;

private:
    // Null for a missing level.
    CacheLevel* findLevel(std::uint32_t index);
    const CacheLevel* findLevel(std::uint32_t index) const;
    // Null when the level is missing or does not cache the node.
    const NodeCacheData* findNode(std::uint32_t index, std::uint64_t id) const;

    std::vector<CacheLevel> levels;
    std::stack<std::vector<DirtyRegions>, std::deque<std::vector<DirtyRegions>>> dirtyRegionStack;
    std::vector<NodeNetwork::State::Connection> connections;
    std::set<std::uint64_t> unflushableNodes;
};

inline PixelControllerCache::QueryIfFlags operator|(PixelControllerCache::QueryIfFlags a,
                                                    PixelControllerCache::QueryIfFlags b)
{
    return PixelControllerCache::QueryIfFlags(static_cast<unsigned int>(a) | static_cast<unsigned int>(b));
}
