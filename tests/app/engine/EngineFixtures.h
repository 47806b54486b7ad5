#pragma once
// Flat graph snapshots built by hand, shared images and a controller whose
// cache a test may prepare, for the tests of the render cache and work orders.
#include <QSize>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/engine/PixelController.h"
#include "app/snapshot/State.h"
#include "core/image/Image.h"

namespace VelloraTest {

// A real image of that size, shared as nodes share their results.
inline Vellora::ImagePtr sharedImage(unsigned int width, unsigned int height)
{
    return std::make_shared<const Vellora::Image>(width, height);
}

inline QVariant imageValue(const Vellora::ImagePtr& image)
{
    return QVariant::fromValue(image);
}

inline Vellora::ImagePtr imageOf(const QVariant& value)
{
    return value.value<Vellora::ImagePtr>();
}

// Two image values hold the same pixels; an empty value only matches another.
inline bool samePicture(const QVariant& a, const QVariant& b)
{
    const Vellora::ImagePtr x = imageOf(a);
    const Vellora::ImagePtr y = imageOf(b);
    const bool xEmpty = !x || !x->data;
    const bool yEmpty = !y || !y->data;
    if (xEmpty || yEmpty)
        return xEmpty == yEmpty;
    return x->width == y->width && x->height == y->height && std::equal(x->data, x->data + x->byteSize / 2, y->data);
}

inline Vellora::NodeData nodeData(std::uint64_t id, const QString& type = QStringLiteral("test.node"))
{
    Vellora::NodeData data;
    data.id = id;
    data.type = type;
    return data;
}

// Appends a node record; the snapshot's own "image" input holds no value, as
// the editor saves a connected image input.
inline NodeNetwork::State::Node& addNode(NodeNetwork::State& state, std::uint64_t id,
                                         const QString& type = QStringLiteral("test.node"))
{
    NodeNetwork::State::Node node;
    node.id = id;
    node.type = type;
    node.inputs.insert(QStringLiteral("image"), QVariant());
    state.nodes.push_back(std::move(node));
    return state.nodes.back();
}

// The value of `from`'s output flows into `to`'s input.
inline void connect(NodeNetwork::State& state, std::uint64_t from, std::uint64_t to,
                    const QString& outputField = QStringLiteral("image"),
                    const QString& inputField = QStringLiteral("image"))
{
    state.connections.push_back({to, inputField, from, outputField});
}

// A work-order level over its own copy of the snapshot, as the order builder makes one.
inline PixelController::WorkOrder::Level makeLevel(std::uint32_t index, const NodeNetwork::State& state)
{
    PixelController::WorkOrder::Level level;
    level.index = index;
    level.fullResolution = index == 0;
    level.targetRenderSize = QSize(-1, -1);
    level.state = std::make_unique<NodeNetwork::State>(state);
    return level;
}

// The node ids of a level's tasks, in the order they run.
inline std::vector<std::uint64_t> taskIds(const PixelController::WorkOrder::Level& level)
{
    std::vector<std::uint64_t> ids;
    for (const PixelController::WorkOrder::Task& task : level.tasks)
        ids.push_back(task.node->id);
    return ids;
}

// What a cache holds, to compare before and after something that must leave
// it alone: per level the cached pictures (by identity), the scale and the
// dirt; the connections.
struct CacheContents {
    std::vector<std::map<std::uint64_t, std::map<QString, const Vellora::Image*>>> pictures;
    std::vector<float> scales;
    std::vector<PixelControllerCache::DirtyRegions> dirt;
    std::vector<NodeNetwork::State::Connection> connections;

    explicit CacheContents(const PixelControllerCache& cache)
    {
        for (std::uint32_t level = 0; level < cache.LevelCount(); ++level) {
            std::vector<Vellora::NodeData> nodes;
            cache.QueryNodes(level, nodes, false);
            std::map<std::uint64_t, std::map<QString, const Vellora::Image*>> held;
            for (const Vellora::NodeData& node : nodes) {
                auto& outputs = held[node.id];
                for (auto it = node.outputs.cbegin(); it != node.outputs.cend(); ++it)
                    outputs[it.key()] = imageOf(it.value()).get();
            }
            pictures.push_back(held);
            float scale = 0.0f;
            cache.QueryTargetRenderScale(level, scale);
            scales.push_back(scale);
            dirt.push_back(cache.QueryNodeDirtyRegions(level));
        }
        cache.QueryConnections(connections);
    }

    bool operator==(const CacheContents& other) const
    {
        return pictures == other.pictures && scales == other.scales && dirt == other.dirt
            && connections == other.connections;
    }
};

// A controller whose cache the test fills as earlier orders would have.
class TestController : public PixelController {
public:
    PixelControllerCache& writableCache() { return controllerCache; }
};

} // namespace VelloraTest
