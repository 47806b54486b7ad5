#pragma once
// Pieces of the large projects that the window tests and benchmarks open.
#include <QPoint>
#include <QString>
#include <QVariant>

#include <cstdint>

#include "app/graph/GraphDirector.h"
#include "core/image/Image.h"

namespace VelloraTest {

// A graph of only the render node (id 1), as the program saves it.
inline NodeNetwork::State StateWithRenderNode()
{
    NodeNetwork::State state;
    NodeNetwork::State::Node render;
    render.id = 1;
    render.type = QStringLiteral("render");
    render.header = QStringLiteral("Render");
    render.inputs.insert(QStringLiteral("preview"), QVariant());
    render.inputs.insert(QStringLiteral("image"), QVariant());
    state.nodes.push_back(render);
    return state;
}

// A 2048 x 2048 picture of two gradients (red across, green down) and a
// constant blue, which many paint canvases show in the large-project cases.
inline Vellora::Image GradientPicture2048()
{
    const unsigned int side = 2048;
    Vellora::Image image(side, side);
    for (unsigned int y = 0; y < side; ++y)
        for (unsigned int x = 0; x < side; ++x) {
            std::uint16_t* pixel = image.data + image.pixelOffset(x, y);
            pixel[0] = std::uint16_t(x * 32);
            pixel[1] = std::uint16_t(y * 32);
            pixel[2] = 20000;
            pixel[3] = 65535;
        }
    return image;
}

} // namespace VelloraTest
