#pragma once
// What the tests of the graph picture and of the batch graph picker share: a
// live graph of the real core plug-in's nodes in the editor's own scene and
// view (whose background is the editor's), placed where a test wants them,
// optionally folded into groups.
#include <gtest/gtest.h>

#include <QGraphicsRectItem>
#include <QImage>
#include <QPointF>

#include <vector>

#include "app/engine/PixelNodeEngine.h"
#include "app/graph/Graph.h"
#include "app/graph/GraphicsScene.h"
#include "app/graph/GraphicsView.h"
#include "app/graph/GroupNode.h"
#include "core/nodes/Node.h"
#include "tests/app/export/ExportFixtures.h"

namespace VelloraTest {

struct LiveGraph {
    LiveGraph()
    {
        LoadRealPlugins();
        scene.setGraph(&graph);
    }

    // A node of the type ("render", or a core plug-in name such as
    // "imageopen") with its top-left corner at `position`.
    Vellora::Node* add(const QString& type, QPointF position)
    {
        const QString id = type == QLatin1String("render") ? type : CoreType(type);
        Vellora::Node* node = PixelNodeEngine::Get()->CreateNode(id);
        EXPECT_NE(node, nullptr) << id.toStdString();
        graph.addNode(node);
        node->setPos(position);
        return node;
    }

    // A group at `position` around the nodes, expanded or not.
    NodeNetwork::GroupNode* group(const std::vector<Vellora::Node*>& nodes, QPointF position, bool expanded)
    {
        auto* made = new NodeNetwork::GroupNode;
        made->setName(QStringLiteral("group"));
        graph.addNode(made);
        made->setPos(position);
        graph.groupNodes(made, nodes, false);
        made->setExpanded(expanded);
        return made;
    }

    // Moves `node` so that the nodes' bounding rectangle measures exactly
    // width x height (the node must be the one furthest right and down).
    void stretchTo(Vellora::Node* node, qreal width, qreal height)
    {
        const QRectF bounds = graph.nodesBoundingRect();
        node->moveBy(width - bounds.width(), height - bounds.height());
    }

    NodeNetwork::GraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    NodeNetwork::GraphicsView view{&scene, &graph};
};

// Premultiplied 32-bit pixels, for exact comparisons.
inline QImage Premultiplied(const QImage& image)
{
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace VelloraTest
