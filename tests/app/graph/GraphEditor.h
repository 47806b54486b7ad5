#pragma once
// The generic graph editor as the main window wires it: a graph scene, the
// graph, a recording director as its handler and a fixed-size graph view,
// with sample nodes and groups, and connection drags and node moves sent as
// the scene sends them.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGraphicsSceneMouseEvent>
#include <QTest>

#include "app/graph/Graph.h"
#include "app/graph/GraphicsScene.h"
#include "app/graph/GraphicsView.h"
#include "app/graph/GroupNode.h"
#include "app/graph/Tether.h"
#include "tests/app/graph/RecordingDirector.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/SampleNode.h"

namespace VelloraTest {

struct GraphEditor {
    NodeNetwork::GraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    RecordingDirector* director = new RecordingDirector(&scene, &graph);
    NodeNetwork::GraphicsView view{&scene, &graph};

    GraphEditor()
    {
        scene.setGraph(&graph);
        scene.setGraphDirector(director);
        QObject::connect(&scene, &NodeNetwork::GraphicsScene::shouldDeselectNodes, director,
                         &NodeNetwork::GraphDirector::deselectNodes);
        QObject::connect(&scene, &NodeNetwork::GraphicsScene::shouldUpdateMovingNode, director,
                         &NodeNetwork::GraphDirector::updateMovingNode);
        QObject::connect(&scene, &NodeNetwork::GraphicsScene::shouldDeleteSelectedNodes, director,
                         &NodeNetwork::GraphDirector::deleteSelectedNodes);
        view.setFrameShape(QFrame::NoFrame);
        view.resize(1200, 900);
    }

    ~GraphEditor()
    {
        // Lines and nodes go before the graph and the director.
        director->clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    bool show()
    {
        view.show();
        return QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs);
    }

    SampleNode* add(const QString& header, QPointF position)
    {
        auto* node = new SampleNode(header);
        director->addNode(node, &position);
        return node;
    }

    NodeNetwork::GroupNode* addGroup(const QString& header, QPointF position)
    {
        auto* group = new NodeNetwork::GroupNode;
        group->setHeader(header);
        group->setName("group");
        director->addNode(group, &position);
        return group;
    }

    void link(SampleNode* from, SampleNode* to)
    {
        graph.connectNodes(from, from->output(SampleNode::ImageOutput), to, to->input(SampleNode::ImageInput));
    }

    // "A>B" per connection, by header.
    QStringList links() const
    {
        QStringList result;
        for (const auto& c : graph.connections())
            result << c.outputNode->header() + ">" + c.inputNode->header();
        return result;
    }

    // A connection drag as the anchor reports it: pressed on `anchor` of
    // `node`, moved through `points`, released at the last (scene points).
    void drag(Vellora::Node* node, Vellora::Anchor* anchor, std::vector<QPointF> points)
    {
        press(node, anchor);
        for (const QPointF& point : points)
            mouse(QEvent::GraphicsSceneMouseMove, node, anchor, point);
        mouse(QEvent::GraphicsSceneMouseRelease, node, anchor, points.empty() ? centre(anchor) : points.back());
    }
    void press(Vellora::Node* node, Vellora::Anchor* anchor)
    {
        mouse(QEvent::GraphicsSceneMousePress, node, anchor, centre(anchor));
    }
    void mouse(QEvent::Type type, Vellora::Node* node, Vellora::Anchor* anchor, QPointF scenePoint)
    {
        QGraphicsSceneMouseEvent event(type);
        event.setScenePos(scenePoint);
        event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
        event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
        if (type == QEvent::GraphicsSceneMousePress)
            Q_EMIT node->fieldAnchorPressEvent(node, anchor, &event);
        else if (type == QEvent::GraphicsSceneMouseMove)
            Q_EMIT node->fieldAnchorMoveEvent(node, anchor, &event);
        else
            Q_EMIT node->fieldAnchorReleaseEvent(node, anchor, &event);
    }

    static QPointF centre(const Vellora::Anchor* anchor) { return anchor->sceneBoundingRect().center(); }

    int linesInScene() const
    {
        int lines = 0;
        for (QGraphicsItem* item : scene.items())
            lines += item->type() == NodeNetwork::Tether::Type;
        return lines;
    }
};

} // namespace VelloraTest
