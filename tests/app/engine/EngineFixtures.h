#pragma once
// Flat graph snapshots built by hand and shared images, for the tests of the
// render cache and work orders.
#include <QSize>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <utility>

#include "app/graph/State.h"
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

} // namespace VelloraTest
