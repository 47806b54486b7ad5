/*
 * Keeps the results of rendering per cache level, together with the dirt that says what has to be
 * rendered again. Finished nodes enter through SetNode and leave through the query methods, while
 * dirt collects per level until an order is built from it and it is cleared. One connection list
 * serves all levels, and flushing uses it to find the inputs that hold a node's images. Flushing
 * drops images but keeps the entries, so a node can be known and yet unavailable. SyncNodes fits
 * the stored nodes to a snapshot and turns a node's move between level 0 and the others into dirt.
 */
#include "app/engine/PixelControllerCache.h"

#include <QStringList>

#include <algorithm>
#include <climits>
#include <unordered_set>
#include <utility>

#include "app/engine/FieldUpdateRectMapUnionInsert.h"
#include "app/engine/QVariantUtility.h"
#include "app/common/StandardOutput.h"
#include "core/image/Image.h"

namespace {

// Pseudo nodes of work orders only hand cached results on; they are never stored.
bool isPseudoNode(const Vellora::NodeData& data)
{
    return data.type.endsWith(QLatin1String("__no-op"), Qt::CaseSensitive);
}

// The image a value holds, read in place so that no reference is added; null
// when the value is no image or an empty one.
const Vellora::Image* heldImage(const QVariant& value)
{
    if (!QVariantUtility::isVelloraImagePtr(value))
        return nullptr;
    // The cast is valid only because the type was checked just before. The pointer is borrowed
    // from the value, so it must not outlive the hash entry it was read from.
    return static_cast<const Vellora::ImagePtr*>(value.constData())->get();
}

std::uint64_t pixelBytes(const Vellora::Image& image)
{
    // Widening the first factor makes the whole product 64-bit. At 8 bytes per pixel, a 4000 x
    // 3000 image counts as 96,000,000 bytes.
    return std::uint64_t(image.width) * image.height * 8;
}

// Replaces `values` with a new hash without the entries `drop` picks. The old
// one is only read: a running order may still share it, and Qt's check for a
// shared hash before writing in place does not synchronise with the thread
// that just let go of its copy.
template <typename Drop>
void removeEntries(QHash<QString, QVariant>& values, Drop drop)
{
    QHash<QString, QVariant> kept;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (!drop(it.key(), it.value()))
            kept.insert(it.key(), it.value());
    }
    // After the swap the old hash belongs to the local variable and is released on return, which
    // gives up this side's share and leaves another holder's copy intact.
    values.swap(kept);
}

} // namespace

PixelControllerCache::CacheLevel* PixelControllerCache::findLevel(std::uint32_t index)
{
    // An index equal to the level count is already out of range. Null is the common sign for a
    // missing level, which setters ignore and queries report as false or empty.
    return index < levels.size() ? &levels[index] : nullptr;
}

const PixelControllerCache::CacheLevel* PixelControllerCache::findLevel(std::uint32_t index) const
{
    return index < levels.size() ? &levels[index] : nullptr;
}

const PixelControllerCache::NodeCacheData* PixelControllerCache::findNode(std::uint32_t index, std::uint64_t id) const
{
    const CacheLevel* cacheLevel = findLevel(index);
    if (!cacheLevel)
        return nullptr;
    // Uses find, not the subscript operator, so that asking for an unknown node never creates an
    // entry that would then pass as cached.
    const auto it = cacheLevel->nodes.find(id);
    return it == cacheLevel->nodes.end() ? nullptr : &it->second;
}

// Levels

std::uint32_t PixelControllerCache::AddLevel(QSize targetRenderSize)
{
    CacheLevel cacheLevel;
    cacheLevel.targetRenderSize = targetRenderSize;
    levels.push_back(std::move(cacheLevel));
    // The index is the position in the list. Clearing empties levels without removing them, so an
    // index handed out here keeps its meaning.
    return std::uint32_t(levels.size() - 1);
}

std::uint32_t PixelControllerCache::LevelCount() const
{
    return std::uint32_t(levels.size());
}

bool PixelControllerCache::QueryTargetRenderSize(std::uint32_t level, QSize& size) const
{
    const CacheLevel* cacheLevel = findLevel(level);
    if (!cacheLevel)
        return false;
    size = cacheLevel->targetRenderSize;
    return true;
}

void PixelControllerCache::SetTargetRenderSize(std::uint32_t level, const QSize& size)
{
    // Changes the number only. Results rendered at the old size stay stored and no node becomes
    // dirty, so the caller has to bring about the new render.
    if (CacheLevel* cacheLevel = findLevel(level))
        cacheLevel->targetRenderSize = size;
}

bool PixelControllerCache::QueryTargetRenderScale(std::uint32_t level, float& scale) const
{
    const CacheLevel* cacheLevel = findLevel(level);
    if (!cacheLevel)
        return false;
    scale = cacheLevel->targetRenderScale;
    return true;
}

void PixelControllerCache::SetTargetRenderScale(std::uint32_t level, float scale)
{
    if (CacheLevel* cacheLevel = findLevel(level))
        cacheLevel->targetRenderScale = scale;
}

void PixelControllerCache::Clear()
{
    // Levels and their target sizes survive, as do the set of unflushable nodes and any dirt saved
    // by PushNodeDirtyRegions.
    for (CacheLevel& cacheLevel : levels)
        Clear(cacheLevel);
    connections.clear();
}

void PixelControllerCache::Clear(std::uint32_t level)
{
    if (CacheLevel* cacheLevel = findLevel(level))
        Clear(*cacheLevel);
}

void PixelControllerCache::Clear(CacheLevel& level)
{
    level.nodes.clear();
    level.dirtyRegions.clear();
    level.targetRenderScale = 0.0f;
}

bool PixelControllerCache::IsEmpty(std::uint32_t level) const
{
    const CacheLevel* cacheLevel = findLevel(level);
    if (!cacheLevel)
        return true;
    if (!cacheLevel->nodes.empty())
        return false;
    // Connections belong to the whole cache, so a level without nodes still counts as filled while
    // any connection is known. Dirt plays no part in the answer.
    return connections.empty();
}

void PixelControllerCache::QueryConnections(std::vector<NodeNetwork::State::Connection>& out) const
{
    out = connections;
}

void PixelControllerCache::SetConnections(const std::vector<NodeNetwork::State::Connection>& list)
{
    connections = list;
}

// Nodes

void PixelControllerCache::SetNode(std::uint32_t level, const Vellora::NodeData& data, const long long* runTime)
{
    CacheLevel* cacheLevel = findLevel(level);
    if (!cacheLevel || isPseudoNode(data))
        return;
    // Creates the entry or overwrites the one already there. Because the data is replaced whole,
    // both flushed marks are lifted with it.
    NodeCacheData& entry = cacheLevel->nodes[data.id];
    entry.data = data;
    entry.inputsFlushed = false;
    entry.outputsFlushed = false;
    // Without a run time the earlier measurement stays, so a run over only part of the input does
    // not replace the time of a full one.
    if (runTime)
        entry.runTime = *runTime;
}

void PixelControllerCache::ClearNode(std::uint64_t id)
{
    // Removes the results at every level but leaves the node's dirt and connections as they are.
    for (CacheLevel& cacheLevel : levels)
        cacheLevel.nodes.erase(id);
}

bool PixelControllerCache::QueryNode(std::uint32_t level, std::uint64_t id, Vellora::NodeData& data) const
{
    const NodeCacheData* entry = findNode(level, id);
    if (!entry)
        return false;
    data = entry->data;
    return true;
}

bool PixelControllerCache::QueryNodeIf(std::uint32_t level, std::uint64_t id, Vellora::NodeData& data,
                                       QueryIfFlags flags) const
{
    const NodeCacheData* entry = findNode(level, id);
    if (!entry)
        return false;
    // Here `data` is still the question: its inputs are compared with the cached ones. It becomes
    // the answer only at the end, so a failed query leaves it untouched.
    if ((flags & QUERY_IF_INPUTS_MATCH) && !IsNodeDataCompatible(data, entry->data))
        return false;
    // Passes when there is at least one image output and no image among them lacks `cfa`. An empty
    // image counts as an image output but is not tested, while one ordinary image beside a `cfa`
    // one is enough to fail.
    if (flags & QUERY_IF_CFA_OUTPUTS) {
        bool hasImageOutput = false;
        for (auto it = entry->data.outputs.cbegin(); it != entry->data.outputs.cend(); ++it) {
            if (!QVariantUtility::isVelloraImagePtr(it.value()))
                continue;
            hasImageOutput = true;
            const Vellora::Image* image = heldImage(it.value());
            if (image && !image->cfa)
                return false;
        }
        if (!hasImageOutput)
            return false;
    }
    data = entry->data;
    return true;
}

bool PixelControllerCache::QueryNodeFromBestLevel(std::uint64_t id, Vellora::NodeData& data) const
{
    // Starting from the smallest int lets the first level with a real size pass the comparison
    // below.
    int bestWidth = INT_MIN;
    int bestHeight = INT_MIN;
    bool found = false;
    for (const CacheLevel& cacheLevel : levels) {
        const QSize size = cacheLevel.targetRenderSize;
        const bool fullResolution = size.width() < 0 || size.height() < 0;
        // A level is skipped only when it is no larger in both directions. After 800 x 600, a
        // level of 400 x 300 is passed over, but one of 600 x 900 is still looked at and replaces
        // the earlier find.
        if (!fullResolution && size.width() <= bestWidth && size.height() <= bestHeight)
            continue;
        const auto it = cacheLevel.nodes.find(id);
        if (it == cacheLevel.nodes.end())
            continue;
        // A flushed entry at a better level ends the search instead of falling back to a smaller
        // one. `data` may already hold the smaller level's copy by then, so only the return value
        // says whether it counts.
        if (it->second.inputsFlushed || it->second.outputsFlushed)
            return false;
        data = it->second.data;
        found = true;
        bestWidth = size.width();
        bestHeight = size.height();
        // Nothing can be better than full resolution, marked by a negative width or height, so the
        // remaining levels are not searched.
        if (fullResolution)
            return true;
    }
    return found;
}

void PixelControllerCache::QueryNodes(std::uint32_t level, std::vector<Vellora::NodeData>& out, bool append) const
{
    if (!append)
        out.clear();
    const CacheLevel* cacheLevel = findLevel(level);
    if (!cacheLevel)
        return;
    // When appending, a node cached at several levels appears once per level; ids are not compared
    // with those already in the list.
    out.reserve(out.size() + cacheLevel->nodes.size());
    for (const auto& entry : cacheLevel->nodes)
        out.push_back(entry.second.data);
}

bool PixelControllerCache::QueryNodeOutputValue(std::uint32_t level, std::uint64_t id, const QString& field,
                                                QVariant& value) const
{
    const NodeCacheData* entry = findNode(level, id);
    if (!entry)
        return false;
    const auto it = entry->data.outputs.constFind(field);
    // A missing field is reported as false, which keeps it apart from a field that is present with
    // an invalid value.
    if (it == entry->data.outputs.constEnd())
        return false;
    value = it.value();
    return true;
}

bool PixelControllerCache::QueryNodeOutputValues(std::uint32_t level, std::uint64_t id,
                                                 QHash<QString, QVariant>& outputs) const
{
    const NodeCacheData* entry = findNode(level, id);
    if (!entry)
        return false;
    outputs = entry->data.outputs;
    return true;
}

bool PixelControllerCache::QueryNodeRunTime(std::uint32_t level, std::uint64_t id, long long& ms) const
{
    const NodeCacheData* entry = findNode(level, id);
    if (!entry)
        return false;
    // True says only that the node is cached. If SetNode was never given a time for it, this is
    // the entry's initial value.
    ms = entry->runTime;
    return true;
}

bool PixelControllerCache::IsNodeOutputAvailable(std::uint32_t level, std::uint64_t id) const
{
    const NodeCacheData* entry = findNode(level, id);
    // A node that is not cached and one whose outputs were flushed look the same here. RestoreNode
    // relies on this when it walks upstream until it meets producers that can still supply their
    // images.
    return entry && !entry->outputsFlushed;
}

bool PixelControllerCache::IsNodeInputOutputAvailable(std::uint32_t level, std::uint64_t id) const
{
    const NodeCacheData* entry = findNode(level, id);
    return entry && !entry->inputsFlushed && !entry->outputsFlushed;
}

bool PixelControllerCache::IsStateCompatible(std::uint32_t level, const NodeNetwork::State& state) const
{
    const CacheLevel* cacheLevel = findLevel(level);
    if (!cacheLevel)
        return false;
    // With equal counts, finding each cached connection in the snapshot is enough, provided
    // neither list repeats a connection. The order of the lists does not matter.
    if (state.connections.size() != connections.size())
        return false;
    for (const NodeNetwork::State::Connection& connection : connections) {
        if (std::find(state.connections.begin(), state.connections.end(), connection) == state.connections.end())
            return false;
    }
    // The level must hold every node of the snapshot. With five nodes in the snapshot and four
    // cached here, the fifth being cached at another level, the answer is false.
    if (state.nodes.size() != cacheLevel->nodes.size())
        return false;
    for (const auto& entry : cacheLevel->nodes) {
        const NodeNetwork::State::Node* node = state.getNodeById(entry.first);
        if (!node || node->type != entry.second.data.type || !IsNodeDataCompatible(*node, entry.second.data))
            return false;
    }
    return true;
}

bool PixelControllerCache::IsNodeDataCompatible(const Vellora::NodeData& query, const Vellora::NodeData& cached)
{
    if (query.inputs.size() != cached.inputs.size())
        return false;
    for (auto it = query.inputs.cbegin(); it != query.inputs.cend(); ++it) {
        const auto other = cached.inputs.constFind(it.key());
        if (other == cached.inputs.constEnd())
            return false;
        // An image on either side counts as a match whatever it shows; only the other values
        // decide. A query with radius 3 and a different image matches a cached radius 3, while
        // radius 4 does not.
        if (QVariantUtility::isVelloraImagePtr(it.value()) || QVariantUtility::isVelloraImagePtr(other.value()))
            continue;
        if (!QVariantUtility::compare(it.value(), other.value()))
            return false;
    }
    return true;
}

// Flushing

void PixelControllerCache::SetUnflushableNodes(const std::set<std::uint64_t>& ids)
{
    unflushableNodes = ids;
}

void PixelControllerCache::FlushNode(std::uint64_t id)
{
    if (unflushableNodes.count(id))
        return;
    // A direct connection to an unflushable node, in either direction, protects this node too. In
    // A to B to C with B unflushable, none of the three is flushed. The check comes before any
    // change, so a refused flush leaves no partial result.
    for (const NodeNetwork::State::Connection& connection : connections) {
        if ((connection.outputNodeId == id && unflushableNodes.count(connection.inputNodeId))
            || (connection.inputNodeId == id && unflushableNodes.count(connection.outputNodeId)))
            return;
    }

    for (CacheLevel& cacheLevel : levels) {
        const auto it = cacheLevel.nodes.find(id);
        if (it == cacheLevel.nodes.end())
            continue;
        removeEntries(it->second.data.outputs,
                      [](const QString&, const QVariant& value) { return QVariantUtility::isVelloraImagePtr(value); });
        // The mark is set even if there was no image to drop. Other outputs, the inputs and the
        // run time stay in the entry.
        it->second.outputsFlushed = true;
    }

    // An image's memory is freed only when its last holder lets go, so the consumers' input copies
    // have to go as well. Only the connected field is emptied, and only of an image.
    for (const NodeNetwork::State::Connection& connection : connections) {
        if (connection.outputNodeId != id)
            continue;
        for (CacheLevel& cacheLevel : levels) {
            const auto it = cacheLevel.nodes.find(connection.inputNodeId);
            if (it == cacheLevel.nodes.end())
                continue;
            removeEntries(it->second.data.inputs, [&connection](const QString& field, const QVariant& value) {
                return field == connection.inputFieldName && QVariantUtility::isVelloraImagePtr(value);
            });
            // The consumer's own outputs are untouched: IsNodeOutputAvailable can still be true
            // for it while IsNodeInputOutputAvailable turns false.
            it->second.inputsFlushed = true;
        }
    }
}

void PixelControllerCache::QueryNodesByMemoryRating(std::vector<std::uint64_t>& ids) const
{
    ids.clear();
    struct Sums {
        std::uint64_t milliseconds = 0;
        std::uint64_t bytes = 0;
    };
    std::unordered_map<std::uint64_t, Sums> sums;
    for (const CacheLevel& cacheLevel : levels) {
        for (const auto& entry : cacheLevel.nodes) {
            // Flushed entries have no images left to give up, so neither their time nor their size
            // enters the rating.
            if (entry.second.outputsFlushed)
                continue;
            Sums& node = sums[entry.first];
            node.milliseconds += std::uint64_t(entry.second.runTime);
            const QHash<QString, QVariant>& outputs = entry.second.data.outputs;
            for (auto it = outputs.cbegin(); it != outputs.cend(); ++it) {
                if (const Vellora::Image* image = heldImage(it.value()))
                    node.bytes += pixelBytes(*image);
            }
        }
    }

    std::vector<std::pair<double, std::uint64_t>> rated;
    rated.reserve(sums.size());
    for (const auto& entry : sums) {
        // Nodes without image bytes are left out, since flushing them would free nothing and the
        // division needs a nonzero size.
        if (entry.second.bytes != 0)
            rated.emplace_back(double(entry.second.milliseconds) / double(entry.second.bytes), entry.first);
    }
    // Lowest milliseconds per byte first, so the front of the list frees the most memory for the
    // least repeated work. For 8,000,000 bytes each, a node that took 20 ms comes before one that
    // took 500 ms. The order among equal ratings is unspecified.
    std::sort(rated.begin(), rated.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    ids.reserve(rated.size());
    for (const auto& entry : rated)
        ids.push_back(entry.second);
}

// Dirt

void PixelControllerCache::AddNodeDirtyRegions(std::uint32_t level, std::uint64_t id,
                                               const Vellora::FieldUpdateRectMap& regions)
{
    CacheLevel* cacheLevel = findLevel(level);
    if (!cacheLevel)
        return;
    // The subscript creates the entry even when `regions` is empty, and the entry's presence alone
    // makes the node dirty. Regions of an entry already there are merged field by field, not
    // replaced.
    Vellora::FieldUpdateRectMap& entry = cacheLevel->dirtyRegions[id];
    for (auto it = regions.cbegin(); it != regions.cend(); ++it)
        FieldUpdateRectMapUnionInsert(entry, it.key(), it.value());
}

void PixelControllerCache::AddNodeDirtyRegionsAutoLevel(std::uint64_t id, const Vellora::FieldUpdateRectMap& regions)
{
    for (std::uint32_t index = 0; index < levels.size(); ++index) {
        // Dirt goes only to levels that hold the node, so one cached nowhere gets none. A flushed
        // node still has its entry and is therefore reached.
        if (levels[index].nodes.count(id))
            AddNodeDirtyRegions(index, id, regions);
    }
}

const PixelControllerCache::DirtyRegions& PixelControllerCache::QueryNodeDirtyRegions(std::uint32_t level) const
{
    // Static because a reference is returned, which must stay valid for a missing level too. For
    // an existing level the reference is to the live dirt and changes with it.
    static const DirtyRegions none;
    const CacheLevel* cacheLevel = findLevel(level);
    return cacheLevel ? cacheLevel->dirtyRegions : none;
}

Vellora::FieldUpdateRectMap PixelControllerCache::QueryNodeDirtyRegions(std::uint32_t level, std::uint64_t id) const
{
    const DirtyRegions& dirt = QueryNodeDirtyRegions(level);
    const auto it = dirt.find(id);
    // An empty map can mean a clean node or one that is dirty as a whole; QueryDirtyNodes tells
    // the two apart.
    return it == dirt.end() ? Vellora::FieldUpdateRectMap() : it->second;
}

void PixelControllerCache::QueryDirtyNodes(std::uint32_t level, std::vector<std::uint64_t>& ids) const
{
    const DirtyRegions& dirt = QueryNodeDirtyRegions(level);
    if (dirt.empty())
        return;
    // Ids already in the caller's list are not added again, so calls for several levels with one
    // list gather their union.
    std::unordered_set<std::uint64_t> known(ids.begin(), ids.end());
    for (const auto& entry : dirt) {
        if (known.insert(entry.first).second)
            ids.push_back(entry.first);
    }
}

void PixelControllerCache::ClearNodeDirtyRegions()
{
    for (CacheLevel& cacheLevel : levels)
        cacheLevel.dirtyRegions.clear();
}

void PixelControllerCache::ClearNodeDirtyRegions(std::uint32_t level)
{
    if (CacheLevel* cacheLevel = findLevel(level))
        cacheLevel->dirtyRegions.clear();
}

void PixelControllerCache::PushNodeDirtyRegions()
{
    std::vector<DirtyRegions> saved;
    saved.reserve(levels.size());
    // The dirt is copied, not moved: it stays in force after the push, and a caller that wants to
    // start from none clears it, as RestoreNode does.
    for (const CacheLevel& cacheLevel : levels)
        saved.push_back(cacheLevel.dirtyRegions);
    dirtyRegionStack.push(std::move(saved));
}

void PixelControllerCache::PopNodeDirtyRegions()
{
    if (dirtyRegionStack.empty())
        return;
    std::vector<DirtyRegions>& saved = dirtyRegionStack.top();
    // Replaces the current dirt, so whatever was added since the matching push is lost. A level
    // added in between has no saved dirt and keeps its own.
    for (std::size_t index = 0; index < saved.size() && index < levels.size(); ++index)
        levels[index].dirtyRegions = std::move(saved[index]);
    // Must come last, since `saved` refers to the stack's top element.
    dirtyRegionStack.pop();
}

void PixelControllerCache::SyncNodes(const NodeNetwork::State& state, const std::set<std::uint64_t>& requireFull)
{
    if (levels.empty())
        return;
    std::unordered_set<std::uint64_t> present;
    present.reserve(state.nodes.size());
    for (const NodeNetwork::State::Node& node : state.nodes)
        present.insert(node.id);

    // Nodes gone from the snapshot leave first, so the moves below create dirt only for nodes that
    // still exist.
    for (CacheLevel& cacheLevel : levels) {
        for (auto it = cacheLevel.nodes.begin(); it != cacheLevel.nodes.end();) {
            if (present.count(it->first))
                ++it;
            else
                it = cacheLevel.nodes.erase(it);
        }
    }

    // Level 0 keeps only full-resolution nodes; the others leave for the preview levels.
    auto& fullLevelNodes = levels[0].nodes;
    for (auto it = fullLevelNodes.begin(); it != fullLevelNodes.end();) {
        if (requireFull.count(it->first)) {
            ++it;
            continue;
        }
        // Creates an entry without regions, or keeps one already there. With three levels, a node
        // leaving level 0 becomes dirty at levels 1 and 2. This has to precede the erase, which
        // invalidates the iterator the id is read from.
        for (std::uint32_t index = 1; index < levels.size(); ++index)
            levels[index].dirtyRegions[it->first];
        it = fullLevelNodes.erase(it);
    }

    // The preview levels give full-resolution nodes up to level 0.
    for (std::uint32_t index = 1; index < levels.size(); ++index) {
        auto& nodes = levels[index].nodes;
        for (auto it = nodes.begin(); it != nodes.end();) {
            if (!requireFull.count(it->first)) {
                ++it;
                continue;
            }
            // A node found at several preview levels leads to the same single entry at level 0, so
            // it is rendered there once.
            levels[0].dirtyRegions[it->first];
            it = nodes.erase(it);
        }
    }
}

void PixelControllerCache::PrintDebugInfo() const
{
    QStringList lines;
    lines << QStringLiteral("PixelControllerCache Debug Info");
    for (const CacheLevel& cacheLevel : levels) {
        lines << QStringLiteral("\tTarget Render Size: ") + QString::number(cacheLevel.targetRenderSize.width())
                + QStringLiteral("x") + QString::number(cacheLevel.targetRenderSize.height());
        lines << QStringLiteral("\tCached Nodes: ");
        std::uint64_t byteCount = 0;
        for (const auto& entry : cacheLevel.nodes) {
            const Vellora::NodeData& data = entry.second.data;
            lines << QStringLiteral("\t\t") + data.type + QStringLiteral("(") + QString::number(entry.first)
                    + QStringLiteral(")");
            for (auto it = data.outputs.cbegin(); it != data.outputs.cend(); ++it) {
                const Vellora::Image* image = heldImage(it.value());
                if (!image)
                    continue;
                // Bound by reference so that printing does not raise the use count it reports.
                const auto& pointer = *static_cast<const Vellora::ImagePtr*>(it.value().constData());
                lines << QStringLiteral("\t\t\t") + it.key() + QStringLiteral("(") + QString::number(image->width)
                        + QStringLiteral("x") + QString::number(image->height) + QStringLiteral(")[")
                        + QString::number(pointer.use_count()) + QStringLiteral("]{0x")
                        + QString::number(quintptr(image), 16) + QStringLiteral("}");
                // An image held by several outputs is added once for each, so the total can exceed
                // the memory really in use.
                byteCount += pixelBytes(*image);
            }
        }
        lines << QStringLiteral("\tPixel Byte Count: ") + QString::number(byteCount);
    }
    WriteStandardOutputLines(lines);
}
