/*
 * Checks the render cache, which keeps node data, a target size, a scale and dirt for each level,
 * and one list of connections for all levels. Most tests build a cache with cacheWith, fill it
 * through SetNode and read it back through the queries, while FlushTest shares a prepared chain of
 * four nodes. Images travel as shared pointers, so a test can tell by pointer or by the image
 * memory counter that no pixels were copied. Flushing drops images but keeps the node entries and
 * other values, whereas clearing removes the entries themselves.
 */
#include <gtest/gtest.h>

#include <QMetaType>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <sstream>
#include <string>

#include "app/engine/PixelControllerCache.h"
#include "app/engine/QVariantUtility.h"
#include "core/image/RunTimeStatistics.h"
#include "tests/app/engine/EngineFixtures.h"
#include "tests/support/StandardOutputCapture.h"

namespace {

// A plug-in's value type: equal when the amounts are.
struct Strength {
    // The default matters for sameStrength: a variant that holds no Strength is read as a
    // default-constructed one, with amount 0.
    int amount = 0;
};

} // namespace

// Qt's macro specializes a template in the global namespace, so the unnamed namespace is closed
// before it and opened again after it. It has to come before the first QVariant::fromValue or
// value call for Strength.
Q_DECLARE_METATYPE(Strength)

namespace {

using Vellora::FieldUpdateRectMap;
using Vellora::ImagePtr;
using Vellora::NodeData;
using Vellora::Rect;
using VelloraTest::imageValue;
using VelloraTest::nodeData;
using VelloraTest::sharedImage;

// The comparison handed to QVariantUtility for Strength. Both variants are unpacked and only their
// amounts compared, so two separately built values of 4 are equal.
bool sameStrength(const QVariant& a, const QVariant& b)
{
    return a.value<Strength>().amount == b.value<Strength>().amount;
}

// Tests that compare Strength values call this first, so that each also works when run alone.
// Repeated calls in one process have to be harmless, and both registrations use the same type
// name.
void registerStrength()
{
    qRegisterMetaType<Strength>("Strength");
    QVariantUtility::registerType(QStringLiteral("Strength"), sameStrength, nullptr);
}

QVariant strength(int amount)
{
    return QVariant::fromValue(Strength{amount});
}

// The size that stands for full resolution. Being negative, it cannot collide with a real target
// size.
const QSize Full(-1, -1);
const QSize Thumbnail(182, 182);
// Larger than Thumbnail on both sides; the best-level cases depend on that.
const QSize Canvas(640, 480);

// A cache with level 0 at full resolution and the given further levels.
PixelControllerCache cacheWith(std::initializer_list<QSize> sizes)
{
    PixelControllerCache cache;
    // Full takes index 0, so the first entry of `sizes` becomes level 1: cacheWith({Thumbnail,
    // Canvas}) gives levels 0, 1 and 2.
    cache.AddLevel(Full);
    for (const QSize& size : sizes)
        cache.AddLevel(size);
    return cache;
}

// A node with an "image" output holding `image`.
NodeData imageNode(std::uint64_t id, const ImagePtr& image)
{
    // The type stays at the default "test.node", which the QueryNodeIf test uses to recognize data
    // copied out of the cache.
    NodeData data = nodeData(id);
    data.outputs.insert("image", imageValue(image));
    return data;
}

// Takes its argument by value so that it can sort temporaries and braced lists. Tests compare
// sorted ids wherever the order in which the cache lists nodes is not part of what they check.
std::vector<std::uint64_t> sorted(std::vector<std::uint64_t> ids)
{
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::uint64_t> dirtyNodes(const PixelControllerCache& cache, std::uint32_t level)
{
    // Has to start empty, because QueryDirtyNodes appends to the list it is given.
    std::vector<std::uint64_t> ids;
    cache.QueryDirtyNodes(level, ids);
    return sorted(ids);
}

std::vector<std::uint64_t> cachedNodes(const PixelControllerCache& cache, std::uint32_t level)
{
    std::vector<NodeData> nodes;
    // The false asks for the list to be replaced rather than extended.
    cache.QueryNodes(level, nodes, false);
    std::vector<std::uint64_t> ids;
    for (const NodeData& node : nodes)
        ids.push_back(node.id);
    return sorted(ids);
}

// Left, top, right, bottom.
Rect edges(int left, int top, int right, int bottom)
{
    Rect rect;
    rect.setLeft(left);
    rect.setTop(top);
    rect.setRight(right);
    rect.setBottom(bottom);
    return rect;
}

TEST(PixelControllerCache, NewLevelsHaveNoScaleAndMissingLevelsAnswerNothing)
{
    PixelControllerCache cache;
    EXPECT_EQ(cache.LevelCount(), 0u);
    EXPECT_EQ(cache.AddLevel(Full), 0u);
    EXPECT_EQ(cache.AddLevel(Thumbnail), 1u);
    EXPECT_EQ(cache.LevelCount(), 2u);

    // A start value the cache would not report, so that reading 0 proves the query wrote it.
    float scale = -1.0f;
    ASSERT_TRUE(cache.QueryTargetRenderScale(1, scale));
    EXPECT_EQ(scale, 0.0f);
    QSize size;
    ASSERT_TRUE(cache.QueryTargetRenderSize(1, size));
    EXPECT_EQ(size, Thumbnail);

    cache.SetTargetRenderScale(1, 0.25f);
    cache.SetTargetRenderSize(1, Canvas);
    ASSERT_TRUE(cache.QueryTargetRenderScale(1, scale));
    EXPECT_EQ(scale, 0.25f);
    ASSERT_TRUE(cache.QueryTargetRenderSize(1, size));
    EXPECT_EQ(size, Canvas);

    // Level 2 does not exist: every query fails, every modifier is ignored.
    cache.SetTargetRenderScale(2, 0.5f);
    cache.SetTargetRenderSize(2, Canvas);
    cache.SetNode(2, imageNode(1, sharedImage(2, 2)), nullptr);
    cache.AddNodeDirtyRegions(2, 1, {});
    cache.Clear(2);
    cache.ClearNodeDirtyRegions(2);
    // None of the modifiers above may create the level they were asked to change.
    EXPECT_EQ(cache.LevelCount(), 2u);
    EXPECT_FALSE(cache.QueryTargetRenderScale(2, scale));
    EXPECT_FALSE(cache.QueryTargetRenderSize(2, size));
    NodeData data;
    EXPECT_FALSE(cache.QueryNode(2, 1, data));
    EXPECT_FALSE(cache.QueryNodeIf(2, 1, data, PixelControllerCache::QueryIfFlags(0)));
    QVariant value;
    EXPECT_FALSE(cache.QueryNodeOutputValue(2, 1, "image", value));
    QHash<QString, QVariant> outputs;
    EXPECT_FALSE(cache.QueryNodeOutputValues(2, 1, outputs));
    long long ms = 0;
    EXPECT_FALSE(cache.QueryNodeRunTime(2, 1, ms));
    EXPECT_FALSE(cache.IsNodeOutputAvailable(2, 1));
    EXPECT_FALSE(cache.IsNodeInputOutputAvailable(2, 1));
    // Even an empty snapshot does not match a level that does not exist, although the same level
    // counts as empty in the next check.
    EXPECT_FALSE(cache.IsStateCompatible(2, NodeNetwork::State()));
    EXPECT_TRUE(cache.IsEmpty(2));
    EXPECT_TRUE(cache.QueryNodeDirtyRegions(2).empty());
    EXPECT_TRUE(cache.QueryNodeDirtyRegions(2, 1).isEmpty());
    EXPECT_TRUE(dirtyNodes(cache, 2).empty());
    // The entry for node 9 shows what the last argument does: with true the list keeps what it
    // had, with false it is emptied first, even though the level is missing and adds nothing.
    std::vector<NodeData> nodes{nodeData(9)};
    cache.QueryNodes(2, nodes, true);
    EXPECT_EQ(nodes.size(), 1u);
    cache.QueryNodes(2, nodes, false);
    EXPECT_TRUE(nodes.empty());
}

// Follows one node through storing, storing again, flushing and erasing. The run time is passed by
// pointer, and null means that none was measured: the first store then reports 0, and later ones
// keep the time already known.
TEST(PixelControllerCache, SetNodeStoresCopiesAndKeepsTheRunTimeWhenGivenNone)
{
    PixelControllerCache cache = cacheWith({Thumbnail});
    const ImagePtr image = sharedImage(4, 3);
    NodeData node = imageNode(7, image);
    node.inputs.insert("amount", 3);
    node.outputs.insert("label", QStringLiteral("text"));

    cache.SetNode(1, node, nullptr);
    long long ms = -1;
    ASSERT_TRUE(cache.QueryNodeRunTime(1, 7, ms));
    EXPECT_EQ(ms, 0);
    const long long took = 120;
    cache.SetNode(1, node, &took);
    ASSERT_TRUE(cache.QueryNodeRunTime(1, 7, ms));
    EXPECT_EQ(ms, 120);

    NodeData copy;
    ASSERT_TRUE(cache.QueryNode(1, 7, copy));
    EXPECT_EQ(copy.id, 7u);
    EXPECT_EQ(copy.type, node.type);
    EXPECT_EQ(copy.inputs.value("amount").toInt(), 3);
    // Compares the pointers, not the pixels: the cache has to hand back the very image that was
    // stored.
    EXPECT_EQ(VelloraTest::imageOf(copy.outputs.value("image")), image);
    QVariant value;
    ASSERT_TRUE(cache.QueryNodeOutputValue(1, 7, "label", value));
    EXPECT_EQ(value.toString(), "text");
    EXPECT_FALSE(cache.QueryNodeOutputValue(1, 7, "missing", value));
    // The old key must be gone afterwards, leaving only "image" and "label": this query replaces
    // the hash instead of merging into it.
    QHash<QString, QVariant> outputs{{"stale", 1}};
    ASSERT_TRUE(cache.QueryNodeOutputValues(1, 7, outputs));
    EXPECT_EQ(outputs.keys().size(), 2);
    EXPECT_FALSE(outputs.contains("stale"));
    EXPECT_FALSE(cache.QueryNode(0, 7, copy)) << "stored at its own level only";

    // Flushed, then stored again without a run time: flags cleared, time kept.
    cache.FlushNode(7);
    EXPECT_FALSE(cache.IsNodeOutputAvailable(1, 7));
    cache.SetNode(1, node, nullptr);
    EXPECT_TRUE(cache.IsNodeInputOutputAvailable(1, 7));
    ASSERT_TRUE(cache.QueryNodeRunTime(1, 7, ms));
    EXPECT_EQ(ms, 120);

    // Pseudo nodes of work orders are never stored.
    NodeData pseudo = imageNode(8, image);
    pseudo.type = "test.node__no-op";
    cache.SetNode(1, pseudo, &took);
    EXPECT_FALSE(cache.QueryNode(1, 8, copy));
    // Uses the same id 8 as the refused store above, which left no entry, so finding the node now
    // can only come from this second store.
    pseudo.type = "test.node__NO-OP";
    cache.SetNode(1, pseudo, &took);
    EXPECT_TRUE(cache.QueryNode(1, 8, copy)) << "the suffix is compared case-sensitively";

    // ClearNode erases the node everywhere but leaves its dirt.
    cache.SetNode(0, node, nullptr);
    cache.AddNodeDirtyRegions(1, 7, {});
    cache.ClearNode(7);
    EXPECT_FALSE(cache.QueryNode(0, 7, copy));
    EXPECT_FALSE(cache.QueryNode(1, 7, copy));
    EXPECT_EQ(dirtyNodes(cache, 1), std::vector<std::uint64_t>({7}));
}

// Compatibility is decided field by field over the inputs. Both sides need the same field names,
// and values are compared by their type's own equality, except that a field holding an image in
// the cached node matches whatever the query has there.
TEST(PixelControllerCache, NodeDataCompatibilityComparesValuesButNeverImages)
{
    registerStrength();
    NodeData cached = nodeData(1);
    cached.inputs = {{"image", imageValue(sharedImage(2, 2))}, {"strength", strength(4)}, {"mode", "soft"}};

    struct Case {
        const char* name;
        QHash<QString, QVariant> inputs;
        bool compatible;
    };
    // In the last case both sides have three fields, so comparing the counts alone would accept
    // it; the names have to match too.
    const Case cases[] = {
        {"same values, another image", {{"image", imageValue(sharedImage(3, 3))}, {"strength", strength(4)}, {"mode", "soft"}}, true},
        {"image against no value", {{"image", QVariant()}, {"strength", strength(4)}, {"mode", "soft"}}, true},
        {"image against a number", {{"image", 5}, {"strength", strength(4)}, {"mode", "soft"}}, true},
        {"registered type differs", {{"image", QVariant()}, {"strength", strength(5)}, {"mode", "soft"}}, false},
        {"Qt type differs", {{"image", QVariant()}, {"strength", strength(4)}, {"mode", "hard"}}, false},
        {"one field fewer", {{"image", QVariant()}, {"strength", strength(4)}}, false},
        {"one field more", {{"image", QVariant()}, {"strength", strength(4)}, {"mode", "soft"}, {"x", 1}}, false},
        {"a field renamed", {{"image", QVariant()}, {"strength", strength(4)}, {"mood", "soft"}}, false},
    };
    for (const Case& c : cases) {
        // Id and type differ from the cached node on purpose: only the inputs may decide the
        // result.
        NodeData query = nodeData(2, "another.type");
        query.inputs = c.inputs;
        EXPECT_EQ(PixelControllerCache::IsNodeDataCompatible(query, cached), c.compatible) << c.name;
    }
}

// QueryNodeIf reads its node argument as the question and overwrites it with the answer. The flags
// choose the tests: inputs must match, image outputs must be mosaics, or both. With no flag, being
// cached is enough.
TEST(PixelControllerCache, QueryNodeIfTestsInputsAndMosaicOutputs)
{
    registerStrength();
    PixelControllerCache cache = cacheWith({});
    Vellora::Image mosaic(4, 4);
    // The flag has to be set while the image is still a plain local one, since shared images are
    // const.
    mosaic.cfa = true;
    const ImagePtr mosaicImage = std::make_shared<const Vellora::Image>(std::move(mosaic));

    NodeData raw = imageNode(1, mosaicImage);
    raw.inputs.insert("strength", strength(2));
    // A number beside the mosaic must not spoil the mosaic test, which looks at image outputs
    // only.
    raw.outputs.insert("count", 12);
    cache.SetNode(0, raw, nullptr);
    NodeData plain = imageNode(2, sharedImage(4, 4));
    // Node 2 has one ordinary image and one mosaic, so it must fail: a single image that is no
    // mosaic is enough to refuse the node.
    plain.outputs.insert("mask", imageValue(mosaicImage));
    cache.SetNode(0, plain, nullptr);
    NodeData numbers = nodeData(3);
    numbers.outputs.insert("count", 1);
    cache.SetNode(0, numbers, nullptr);
    // An output of image type with a null pointer. It still counts as an image output and does not
    // count against the mosaic test, unlike node 3, which has no image output at all.
    NodeData emptyImage = nodeData(4);
    emptyImage.outputs.insert("image", imageValue(ImagePtr()));
    cache.SetNode(0, emptyImage, nullptr);

    const auto Inputs = PixelControllerCache::QUERY_IF_INPUTS_MATCH;
    const auto Mosaic = PixelControllerCache::QUERY_IF_CFA_OUTPUTS;
    struct Case {
        const char* name;
        std::uint64_t id;
        int queryStrength; // 0: the query has no inputs
        PixelControllerCache::QueryIfFlags flags;
        bool found;
    };
    // The first case asks with strength 9 against a cached 2 and still succeeds, because without
    // flags the inputs are not looked at.
    const Case cases[] = {
        {"no tests", 1, 9, PixelControllerCache::QueryIfFlags(0), true},
        {"inputs match", 1, 2, Inputs, true},
        {"inputs differ", 1, 3, Inputs, false},
        {"mosaic outputs", 1, 0, Mosaic, true},
        {"both tests", 1, 2, Inputs | Mosaic, true},
        {"both, inputs differ", 1, 3, Inputs | Mosaic, false},
        {"one image output is no mosaic", 2, 0, Mosaic, false},
        {"no image output", 3, 0, Mosaic, false},
        {"an image output holding nothing", 4, 0, Mosaic, true},
        {"not cached", 5, 0, PixelControllerCache::QueryIfFlags(0), false},
    };
    for (const Case& c : cases) {
        NodeData query = nodeData(c.id, "query.type");
        if (c.queryStrength)
            query.inputs.insert("strength", strength(c.queryStrength));
        // A mark on the query. After a miss it must still be there; after a hit the type shows
        // that the cached data took the query's place.
        query.outputs.insert("marker", 1);
        ASSERT_EQ(cache.QueryNodeIf(0, c.id, query, c.flags), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(query.type, "test.node") << c.name << ": the cached data is copied out";
        } else {
            EXPECT_EQ(query.outputs.value("marker").toInt(), 1) << c.name << ": the query is left alone";
        }
    }
}

// A full-resolution level wins wherever it stands in the list, and otherwise the larger target
// size does. A flushed copy at a level that is considered makes the query fail, even when another
// level still has its images.
TEST(PixelControllerCache, BestLevelPrefersFullResolutionThenTheLargerSize)
{
    struct Case {
        const char* name;
        std::vector<std::uint32_t> cachedAt;
        std::uint32_t flushedAt; // 99: none
        bool found;
        // Compared only when the node is expected to be found, so -1 is just a filler.
        int fromLevel;
    };
    // With copies at 1 and 2, Canvas beats Thumbnail and level 2 is chosen. Flushing the copy at
    // level 1 makes the same query fail, whereas a flushed copy at level 4 does no harm, because
    // 100 x 100 is smaller than the Canvas copy found at level 2.
    const Case cases[] = {
        {"levels 0 and 1", {0, 1}, 99, true, 0},
        {"levels 1 and 2", {1, 2}, 99, true, 2},
        {"level 2 only", {2}, 99, true, 2},
        {"flushed at 1, whole at 2", {1, 2}, 1, false, -1},
        {"second full level", {1, 3}, 99, true, 3},
        {"smaller level after a larger one", {2, 4}, 99, true, 2},
        {"flushed at a skipped smaller level", {2, 4}, 4, true, 2},
        {"nowhere", {}, 99, false, -1},
    };
    for (const Case& c : cases) {
        // Level 0 is full, 1 is 182 x 182, 2 is 640 x 480, 3 is full again and 4 is 100 x 100.
        PixelControllerCache cache = cacheWith({Thumbnail, Canvas, Full, QSize(100, 100)});
        for (std::uint32_t level : c.cachedAt) {
            NodeData node = imageNode(5, sharedImage(1, 1));
            // Labels each copy with its level, so that the result shows which one was chosen.
            node.inputs.insert("level", int(level));
            cache.SetNode(level, node, nullptr);
        }
        if (c.flushedAt != 99) {
            // Flushing marks every level; store the others again unflushed.
            cache.FlushNode(5);
            for (std::uint32_t level : c.cachedAt) {
                if (level == c.flushedAt)
                    continue;
                // Storing a node again clears its flushed mark at that level, which leaves only
                // the copy at flushedAt marked.
                NodeData node = imageNode(5, sharedImage(1, 1));
                node.inputs.insert("level", int(level));
                cache.SetNode(level, node, nullptr);
            }
        }
        NodeData data;
        ASSERT_EQ(cache.QueryNodeFromBestLevel(5, data), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(data.inputs.value("level").toInt(), c.fromLevel) << c.name;
        }
    }
}

// The connections belong to the whole cache, so they alone make a level without nodes count as not
// empty. Nodes count only for the level that holds them.
TEST(PixelControllerCache, EmptinessFollowsNodesThenConnections)
{
    PixelControllerCache cache = cacheWith({Thumbnail});
    EXPECT_TRUE(cache.IsEmpty(0));
    // The fields are input node, input field, output node, output field: node 1 feeds node 2.
    cache.SetConnections({{2, "image", 1, "image"}});
    EXPECT_FALSE(cache.IsEmpty(0));
    std::vector<NodeNetwork::State::Connection> connections;
    cache.QueryConnections(connections);
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].inputNodeId, 2u);
    cache.SetConnections({});
    cache.SetNode(1, nodeData(1), nullptr);
    EXPECT_TRUE(cache.IsEmpty(0));
    EXPECT_FALSE(cache.IsEmpty(1));
}

// Each case starts again from the matching snapshot and changes one thing, so a refusal can only
// come from that change.
TEST(PixelControllerCache, StateCompatibilityNeedsTheSameNodesValuesAndConnections)
{
    registerStrength();
    NodeNetwork::State state;
    VelloraTest::addNode(state, 1).inputs.insert("strength", strength(1));
    VelloraTest::addNode(state, 2);
    VelloraTest::connect(state, 1, 2);

    auto cacheOf = [](const NodeNetwork::State& rendered) {
        PixelControllerCache cache = cacheWith({});
        for (const NodeNetwork::State::Node& node : rendered.nodes) {
            NodeData data = node;
            // A rendered node holds the picture it was given, while the snapshot's "image" input
            // has no value. The comparison has to overlook this difference, or no rendered state
            // would match its own snapshot.
            data.inputs.insert("image", imageValue(sharedImage(1, 1)));
            cache.SetNode(0, data, nullptr);
        }
        cache.SetConnections(rendered.connections);
        return cache;
    };
    // The unchanged snapshot has to match first; otherwise the refusals below would prove nothing.
    EXPECT_TRUE(cacheOf(state).IsStateCompatible(0, state));

    NodeNetwork::State changed = state;
    changed.nodes[0].inputs["strength"] = strength(2);
    EXPECT_FALSE(cacheOf(state).IsStateCompatible(0, changed)) << "a value changed";
    changed = state;
    // Unlike IsNodeDataCompatible, which ignores the type, the comparison of a whole state has to
    // notice it.
    changed.nodes[1].type = "other.node";
    EXPECT_FALSE(cacheOf(state).IsStateCompatible(0, changed)) << "a type changed";
    changed = state;
    VelloraTest::addNode(changed, 3);
    EXPECT_FALSE(cacheOf(state).IsStateCompatible(0, changed)) << "a node more";
    changed = state;
    changed.connections[0].inputFieldName = "mask";
    EXPECT_FALSE(cacheOf(state).IsStateCompatible(0, changed)) << "a connection moved";
    changed = state;
    VelloraTest::connect(changed, 2, 1);
    EXPECT_FALSE(cacheOf(state).IsStateCompatible(0, changed)) << "a connection more";
    changed = state;
    // The number of nodes stays at two, so only a lookup by id can reveal the change.
    changed.nodes[1].id = 4;
    EXPECT_FALSE(cacheOf(state).IsStateCompatible(0, changed)) << "another node";
}

// Clear for one level and Clear for the whole cache differ in reach: only the second drops the
// connections. Neither touches the target sizes, the dirt saved by a push or the set of
// unflushable nodes.
TEST(PixelControllerCache, ClearKeepsSizesUnflushableNodesAndSavedDirt)
{
    PixelControllerCache cache = cacheWith({Thumbnail});
    cache.SetNode(0, imageNode(1, sharedImage(2, 2)), nullptr);
    cache.SetNode(1, imageNode(2, sharedImage(2, 2)), nullptr);
    cache.SetTargetRenderScale(0, 1.0f);
    cache.SetTargetRenderScale(1, 0.5f);
    cache.AddNodeDirtyRegions(1, 2, {});
    cache.SetConnections({{2, "image", 1, "image"}});
    cache.SetUnflushableNodes({1});
    // Saves the dirt of node 2 at level 1 before it is cleared, so that the pop near the end has
    // something to bring back.
    cache.PushNodeDirtyRegions();

    // One level: its nodes, dirt and scale; the connections stay.
    cache.Clear(1);
    EXPECT_TRUE(cachedNodes(cache, 1).empty());
    EXPECT_TRUE(dirtyNodes(cache, 1).empty());
    float scale = -1.0f;
    cache.QueryTargetRenderScale(1, scale);
    EXPECT_EQ(scale, 0.0f);
    EXPECT_EQ(cachedNodes(cache, 0), std::vector<std::uint64_t>({1}));
    std::vector<NodeNetwork::State::Connection> connections;
    cache.QueryConnections(connections);
    // The connections are shared by the levels, so clearing a single level must leave them.
    EXPECT_EQ(connections.size(), 1u);

    cache.Clear();
    EXPECT_TRUE(cachedNodes(cache, 0).empty());
    cache.QueryTargetRenderScale(0, scale);
    EXPECT_EQ(scale, 0.0f);
    cache.QueryConnections(connections);
    EXPECT_TRUE(connections.empty());
    QSize size;
    cache.QueryTargetRenderSize(1, size);
    EXPECT_EQ(size, Thumbnail);

    // The saved dirt survived.
    cache.PopNodeDirtyRegions();
    EXPECT_EQ(dirtyNodes(cache, 1), std::vector<std::uint64_t>({2}));

    // So did the unflushable set: a neighbour of node 1 is still refused.
    cache.SetNode(1, imageNode(2, sharedImage(2, 2)), nullptr);
    // Clearing the cache removed the connections, and without this one node 2 would not be a
    // neighbour of node 1. Node 1 itself is no longer cached, yet its place in the unflushable set
    // still protects node 2.
    cache.SetConnections({{2, "image", 1, "image"}});
    cache.FlushNode(2);
    EXPECT_TRUE(cache.IsNodeOutputAvailable(1, 2));
}

// Chain 1 -> 2 -> 3 -> 4 cached at levels 1 and 2; node 4 also takes a number from 3.
class FlushTest : public ::testing::Test {
protected:
    // Level 0 is left without nodes. Each node gets separate input and output images, so a test
    // can see which of the two a flush removed.
    void SetUp() override
    {
        for (std::uint32_t level : {1u, 2u}) {
            for (std::uint64_t id = 1; id <= 4; ++id) {
                NodeData node = imageNode(id, sharedImage(2, 2));
                node.inputs.insert("image", imageValue(sharedImage(2, 2)));
                node.outputs.insert("count", int(id));
                // The same number that node 3 puts out as "count", so node 4 has a fed input that
                // is not an image.
                if (id == 4)
                    node.inputs.insert("count", 3);
                cache.SetNode(level, node, nullptr);
            }
        }
        cache.SetConnections({{2, "image", 1, "image"}, {3, "image", 2, "image"}, {4, "image", 3, "image"},
                              {4, "count", 3, "count"}});
    }

    // GoogleTest builds a new fixture for each test, so flushes in one do not reach the next.
    PixelControllerCache cache = cacheWith({Thumbnail, Canvas});
};

// A flush empties the inputs of the nodes fed, so flushing a neighbour could take images from an
// unflushable node. Protection therefore covers the node itself and those connected to it, but not
// nodes further away.
TEST_F(FlushTest, UnflushableNodesAndTheirNeighboursAreRefused)
{
    cache.SetUnflushableNodes({4});
    cache.FlushNode(4);
    cache.FlushNode(3); // feeds node 4
    for (std::uint32_t level : {1u, 2u}) {
        for (std::uint64_t id = 1; id <= 4; ++id)
            EXPECT_TRUE(cache.IsNodeInputOutputAvailable(level, id)) << "level " << level << ", node " << id;
    }
    // Its neighbours are nodes 1 and 3, neither of them in the set, so this flush goes through.
    // Node 3 then loses the input it got from node 2, although it is itself a neighbour of node 4.
    cache.FlushNode(2); // two connections away from node 4
    for (std::uint32_t level : {1u, 2u}) {
        EXPECT_FALSE(cache.IsNodeOutputAvailable(level, 2));
        EXPECT_FALSE(cache.IsNodeInputOutputAvailable(level, 3));
    }
}

// Flushing node 3 has to act at both levels where it is cached: its output image goes, and so does
// the matching input image of node 4. The entries stay, together with the values that are not
// images.
TEST_F(FlushTest, FlushingDropsImagesOnlyAndMarksTheNodesFed)
{
    cache.SetNode(0, imageNode(9, sharedImage(2, 2)), nullptr); // unrelated, not touched
    cache.FlushNode(3);
    for (std::uint32_t level : {1u, 2u}) {
        EXPECT_FALSE(cache.IsNodeOutputAvailable(level, 3));
        // Node 4 keeps its own picture and lacks only its input. That is why the cache answers two
        // questions: whether the outputs are there, and whether inputs and outputs both are.
        EXPECT_TRUE(cache.IsNodeOutputAvailable(level, 4));
        EXPECT_FALSE(cache.IsNodeInputOutputAvailable(level, 4));
        EXPECT_TRUE(cache.IsNodeInputOutputAvailable(level, 2)) << "upstream stays";

        QHash<QString, QVariant> outputs;
        ASSERT_TRUE(cache.QueryNodeOutputValues(level, 3, outputs));
        EXPECT_EQ(outputs.keys(), QStringList({"count"}));
        NodeData fed;
        ASSERT_TRUE(cache.QueryNode(level, 4, fed));
        EXPECT_FALSE(fed.inputs.contains("image"));
        EXPECT_EQ(fed.inputs.value("count").toInt(), 3) << "values that are no images stay";
        NodeData flushed;
        ASSERT_TRUE(cache.QueryNode(level, 3, flushed));
        EXPECT_TRUE(flushed.inputs.contains("image")) << "the flushed node's own inputs stay";
    }
    EXPECT_TRUE(cache.IsNodeInputOutputAvailable(0, 9));
    NodeData data;
    // The entries still exist at levels 1 and 2, but both are marked as flushed, so there is no
    // copy to offer.
    EXPECT_FALSE(cache.QueryNodeFromBestLevel(3, data));
}

// Nodes are listed by render time per byte of output image, lowest first, so the front of the list
// holds those that free the most memory for the least time to render them again. Times and bytes
// are summed over the levels.
TEST(PixelControllerCache, MemoryRatingOrdersByTimePerByte)
{
    PixelControllerCache cache = cacheWith({Thumbnail});
    // A named variable, because SetNode takes the run time by pointer.
    const long long hundred = 100;
    // 100 ms for 1048576 bytes (512 x 256 x 8) and for 524288 bytes (256 x 256 x 8).
    cache.SetNode(1, imageNode(1, sharedImage(256, 256)), &hundred);
    cache.SetNode(1, imageNode(2, sharedImage(512, 256)), &hundred);
    // 100 ms at each of two levels for 2 x 1048576 bytes: the same rating as node 1.
    cache.SetNode(0, imageNode(3, sharedImage(512, 256)), &hundred);
    cache.SetNode(1, imageNode(3, sharedImage(512, 256)), &hundred);
    // Cheap: 1 ms for 524288 bytes.
    const long long one = 1;
    cache.SetNode(1, imageNode(4, sharedImage(256, 256)), &one);
    // Left out: no image output, an empty image, flushed.
    NodeData numbers = nodeData(5);
    numbers.outputs.insert("count", 1);
    cache.SetNode(1, numbers, &hundred);
    cache.SetNode(1, imageNode(6, ImagePtr()), &hundred);
    cache.SetNode(1, imageNode(7, sharedImage(8, 8)), &hundred);
    // No connections are set in this cache, so the flush affects node 7 alone.
    cache.FlushNode(7);

    // The 42 must disappear: this query replaces the list, unlike QueryDirtyNodes.
    std::vector<std::uint64_t> ids{42};
    cache.QueryNodesByMemoryRating(ids);
    // Node 4 has 1 ms for 524288 bytes, the lowest rating. Node 2 has 100 ms for 1048576 bytes,
    // and node 3 has 200 ms for 2097152, which is the same. Node 1 has 100 ms for 524288, twice as
    // much, and comes last.
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], 4u);
    // The two ratings are equal, so either order is accepted.
    EXPECT_EQ(sorted({ids[1], ids[2]}), std::vector<std::uint64_t>({2, 3}));
    EXPECT_EQ(ids[3], 1u);
}

// An entry without regions still marks its node as dirty, so being dirty and having a region are
// separate facts. Regions added later are merged per field by bounding rectangle, and invalid ones
// are dropped.
TEST(PixelControllerCache, DirtEntriesMergeRegionsPerField)
{
    PixelControllerCache cache = cacheWith({Thumbnail});
    cache.AddNodeDirtyRegions(1, 5, {});
    EXPECT_EQ(dirtyNodes(cache, 1), std::vector<std::uint64_t>({5}));
    EXPECT_TRUE(cache.QueryNodeDirtyRegions(1, 5).isEmpty());

    cache.AddNodeDirtyRegions(1, 5, {{"image", edges(10, 10, 20, 20)}});
    EXPECT_EQ(cache.QueryNodeDirtyRegions(1, 5).value("image"), edges(10, 10, 20, 20));
    cache.AddNodeDirtyRegions(1, 5, {{"image", Rect::invalid()}});
    EXPECT_EQ(cache.QueryNodeDirtyRegions(1, 5).value("image"), edges(10, 10, 20, 20));
    // The image region grows from 10, 10, 20, 20 to 10, 5, 35, 20. The invalid mask region must
    // not create a field of its own.
    cache.AddNodeDirtyRegions(1, 5, {{"image", edges(30, 5, 35, 8)}, {"mask", Rect::invalid()}});
    const FieldUpdateRectMap entry = cache.QueryNodeDirtyRegions(1, 5);
    EXPECT_EQ(entry.value("image"), edges(10, 5, 35, 20));
    EXPECT_FALSE(entry.contains("mask"));
    EXPECT_EQ(cache.QueryNodeDirtyRegions(1).size(), 1u);
    EXPECT_TRUE(cache.QueryNodeDirtyRegions(0).empty());

    // Appends only the ids the list lacks.
    cache.AddNodeDirtyRegions(1, 6, {});
    cache.AddNodeDirtyRegions(1, 7, {});
    // Node 6 is dirty and already listed, so it must not appear twice; 99 is not dirty and has to
    // stay all the same. Nodes 5 and 7 are then added behind them, in either order.
    std::vector<std::uint64_t> ids{6, 99};
    cache.QueryDirtyNodes(1, ids);
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], 6u);
    EXPECT_EQ(ids[1], 99u);
    EXPECT_EQ(sorted({ids[2], ids[3]}), std::vector<std::uint64_t>({5, 7}));

    cache.AddNodeDirtyRegions(0, 1, {});
    // Clears one level only; the entry just made at level 0 shows that the other is left alone.
    cache.ClearNodeDirtyRegions(1);
    EXPECT_TRUE(dirtyNodes(cache, 1).empty());
    EXPECT_EQ(dirtyNodes(cache, 0), std::vector<std::uint64_t>({1}));
    cache.AddNodeDirtyRegions(1, 5, {});
    cache.ClearNodeDirtyRegions();
    EXPECT_TRUE(dirtyNodes(cache, 0).empty());
    EXPECT_TRUE(dirtyNodes(cache, 1).empty());
}

// Without a level given, dirt goes to the levels that hold the node: here 0 and 2, but not 1. A
// node cached nowhere leaves no entry.
TEST(PixelControllerCache, DirtOnEveryLevelWhereTheNodeIsCached)
{
    PixelControllerCache cache = cacheWith({Thumbnail, Canvas});
    cache.SetNode(0, nodeData(1), nullptr);
    cache.SetNode(2, nodeData(1), nullptr);
    cache.AddNodeDirtyRegionsAutoLevel(1, {{"image", edges(0, 0, 4, 4)}});
    cache.AddNodeDirtyRegionsAutoLevel(2, {}); // cached nowhere
    EXPECT_EQ(cache.QueryNodeDirtyRegions(0, 1).value("image"), edges(0, 0, 4, 4));
    EXPECT_TRUE(dirtyNodes(cache, 1).empty());
    EXPECT_EQ(dirtyNodes(cache, 2), std::vector<std::uint64_t>({1}));
    EXPECT_TRUE(cache.QueryNodeDirtyRegions(0).count(1));
    EXPECT_FALSE(cache.QueryNodeDirtyRegions(0).count(2));
}

// A pop puts the saved dirt in place of the current dirt, for the levels that existed at the push.
// With nothing saved it must leave the current dirt as it is.
TEST(PixelControllerCache, SavedDirtComesBackLevelByLevel)
{
    PixelControllerCache cache = cacheWith({Thumbnail});
    cache.PopNodeDirtyRegions(); // empty stack: nothing happens
    cache.AddNodeDirtyRegions(0, 1, {{"image", edges(1, 1, 2, 2)}});
    cache.AddNodeDirtyRegions(1, 2, {});
    cache.PopNodeDirtyRegions();
    EXPECT_EQ(dirtyNodes(cache, 0), std::vector<std::uint64_t>({1}));

    cache.PushNodeDirtyRegions();
    cache.ClearNodeDirtyRegions();
    // Made after the push, so the pop has to discard it: level 1 goes back to node 2 alone.
    cache.AddNodeDirtyRegions(1, 3, {});
    // Takes index 2, for which the saved dirt has no entry, so the pop leaves its node 4 dirty.
    const std::uint32_t added = cache.AddLevel(Canvas);
    cache.AddNodeDirtyRegions(added, 4, {});
    cache.PopNodeDirtyRegions();
    EXPECT_EQ(cache.QueryNodeDirtyRegions(0, 1).value("image"), edges(1, 1, 2, 2));
    EXPECT_EQ(dirtyNodes(cache, 1), std::vector<std::uint64_t>({2}));
    EXPECT_EQ(dirtyNodes(cache, added), std::vector<std::uint64_t>({4})) << "a level added since keeps its own";
}

// Nodes in the given set belong at level 0, the others at the remaining levels. SyncNodes erases
// copies at the wrong level and marks the node as dirty where it belongs; nodes gone from the
// snapshot are erased without new dirt.
TEST(PixelControllerCache, SyncNodesFitsTheCacheToTheSnapshot)
{
    NodeNetwork::State state;
    for (std::uint64_t id : {1, 2, 3})
        VelloraTest::addNode(state, id);

    PixelControllerCache cache = cacheWith({Thumbnail, Canvas});
    cache.SetNode(0, nodeData(1), nullptr); // full resolution, stays
    cache.SetNode(0, nodeData(2), nullptr); // left the Require Full set
    cache.SetNode(1, nodeData(3), nullptr); // joined it
    cache.SetNode(2, nodeData(3), nullptr);
    cache.SetNode(1, nodeData(4), nullptr); // gone from the graph
    cache.AddNodeDirtyRegions(1, 4, {{"image", edges(0, 0, 1, 1)}});
    // Dirt that is already there when SyncNodes marks node 2 at level 1, so the test can see
    // whether the region survives.
    cache.AddNodeDirtyRegions(1, 2, {{"image", edges(0, 0, 1, 1)}});

    // Node 1 stays. Node 2 is outside the set, so it leaves level 0 and becomes dirty at 1 and 2.
    // Node 3 is in the set, so it leaves 1 and 2 and becomes dirty at 0. Node 4 is not in the
    // snapshot and is just erased.
    cache.SyncNodes(state, {1, 3});
    EXPECT_EQ(cachedNodes(cache, 0), std::vector<std::uint64_t>({1}));
    EXPECT_TRUE(cachedNodes(cache, 1).empty());
    EXPECT_TRUE(cachedNodes(cache, 2).empty());
    EXPECT_EQ(dirtyNodes(cache, 0), std::vector<std::uint64_t>({3}));
    EXPECT_EQ(dirtyNodes(cache, 1), std::vector<std::uint64_t>({2, 4})) << "the dirt of erased nodes stays";
    EXPECT_EQ(dirtyNodes(cache, 2), std::vector<std::uint64_t>({2}));
    EXPECT_EQ(cache.QueryNodeDirtyRegions(1, 2).value("image"), edges(0, 0, 1, 1)) << "merged, not replaced";
    // The node is marked with an entry that has no region, because nothing of it is cached at
    // level 0 yet.
    EXPECT_TRUE(cache.QueryNodeDirtyRegions(0, 3).isEmpty());

    // With level 0 alone, a node outside the set is dropped and made dirty nowhere.
    PixelControllerCache single = cacheWith({});
    single.SetNode(0, nodeData(2), nullptr);
    single.SyncNodes(state, {1});
    EXPECT_TRUE(cachedNodes(single, 0).empty());
    EXPECT_TRUE(dirtyNodes(single, 0).empty());
}

// Streams the pointer as the standard library does, since the text of an address differs between
// platforms and runs and cannot be written into the expected output.
std::string addressOf(const void* pointer)
{
    std::ostringstream text;
    text << pointer;
    return text.str();
}

TEST(PixelControllerCache, DebugInfoListsLevelsNodesAndImages)
{
    PixelControllerCache cache = cacheWith({Thumbnail});
    const ImagePtr large = sharedImage(30, 20);
    const ImagePtr small = sharedImage(5, 4);
    {
        // The inner block ends the life of these node copies before anything is printed; while
        // they lived, they would raise the reference counts in the expected text.
        NodeData open = imageNode(11, large);
        // The letter outside ASCII shows whether the type name keeps its encoding on the way to
        // standard output.
        open.type = "quorvane.core.node.öffnen";
        open.outputs.insert("count", 3);
        // Neither the number nor the empty image may show up in the listing, which names only
        // outputs that hold a picture.
        open.outputs.insert("none", imageValue(ImagePtr()));
        cache.SetNode(0, open, nullptr);
        NodeData blur = imageNode(12, small);
        blur.type = "quorvane.core.node.blur";
        cache.SetNode(1, blur, nullptr);
    }
    // The references: the test's own, one more for the second image, and the cache's.
    const ImagePtr held = small;

    VelloraTest::StandardOutputCapture capture;
    cache.PrintDebugInfo();
    const QByteArray printed = capture.finish();

    // The bracketed numbers are reference counts: `large` and the cache make 2; `small`, `held`
    // and the cache make 3. The byte counts are width x height x 8, so 30 x 20 gives 4800 and 5 x
    // 4 gives 160.
    const std::string expected = "PixelControllerCache Debug Info\n"
                                 "\tTarget Render Size: -1x-1\n"
                                 "\tCached Nodes: \n"
                                 "\t\tquorvane.core.node.öffnen(11)\n"
                                 "\t\t\timage(30x20)[2]{" + addressOf(large.get()) + "}\n"
                                 "\tPixel Byte Count: 4800\n"
                                 "\tTarget Render Size: 182x182\n"
                                 "\tCached Nodes: \n"
                                 "\t\tquorvane.core.node.blur(12)\n"
                                 "\t\t\timage(5x4)[3]{" + addressOf(small.get()) + "}\n"
                                 "\tPixel Byte Count: 160\n";
    EXPECT_EQ(printed.toStdString(), expected);
}

// Watches the counter of image memory while the cache stores, copies out and flushes nodes. A
// single deep copy of the 1000 x 500 picture would raise it by 4000000 bytes.
TEST(PixelControllerCache, CachingQueryingAndFlushingCopyNoPixels)
{
    PixelControllerCache cache = cacheWith({Thumbnail, Canvas});
    const ImagePtr image = sharedImage(1000, 500);
    // Read after the picture was made, so its own memory is already included.
    const unsigned long before = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);

    for (std::uint32_t level = 0; level < 3; ++level) {
        NodeData node = imageNode(1, image);
        node.inputs.insert("image", imageValue(image));
        cache.SetNode(level, node, nullptr);
        cache.SetNode(level, imageNode(2, image), nullptr);
    }
    cache.SetConnections({{2, "image", 1, "image"}});
    NodeData data;
    cache.QueryNode(1, 1, data);
    cache.QueryNodeFromBestLevel(1, data);
    std::vector<NodeData> nodes;
    cache.QueryNodes(2, nodes, false);
    std::vector<std::uint64_t> ids;
    cache.QueryNodesByMemoryRating(ids);
    // Drops the cache's references to node 1's picture, but `image` still holds it, so the counter
    // must not fall either.
    cache.FlushNode(1);
    EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), before);

    // When the cache holds the last reference, flushing returns the memory.
    PixelControllerCache sole = cacheWith({});
    // The picture is a temporary, so after this statement the cache is its only owner.
    sole.SetNode(0, imageNode(3, sharedImage(1000, 500)), nullptr);
    const unsigned long held = RunTimeStatistics::Get(RunTimeStatistics::ImageMemory);
    sole.FlushNode(3);
    // The picture's 1000 x 500 pixels of 8 bytes each have to be returned by the flush itself,
    // while the node's entry still exists.
    EXPECT_EQ(RunTimeStatistics::Get(RunTimeStatistics::ImageMemory), held - 1000ul * 500 * 8);
}

} // namespace
