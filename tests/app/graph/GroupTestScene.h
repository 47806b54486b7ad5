#pragma once
// Groups in a real scene, with real processing nodes to put into them, and a
// view to press and drag through as a person would.
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QString>
#include <QTest>

#include <vector>

#include "app/graph/GroupNode.h"
#include "app/graph/PassThroughField.h"
#include "core/nodes/InputField.h"
#include "tests/app/graph/EmbeddedWidgets.h"
#include "tests/core/nodes/TestPreviewNode.h"
#include "tests/support/HangTimeout.h"

namespace VelloraTest {

// A processing node: thumbnail row, the output "image" and two inputs.
inline TestPreviewNode* makeChildNode(const QString& header)
{
    auto* node = new TestPreviewNode(true);
    node->setHeader(header);
    node->addInputRow(
        new Vellora::InputField("image", node, node->createAnchor(Vellora::Anchor::Input), "Image"));
    node->addInputRow(new Vellora::InputField("mask", node, node->createAnchor(Vellora::Anchor::Input), "Mask"));
    return node;
}

// A group as the node registry hands it out.
inline NodeNetwork::GroupNode* makeGroup()
{
    auto* group = new NodeNetwork::GroupNode;
    group->setHeader("Group");
    group->setName("group");
    return group;
}

struct GroupScene {
    QGraphicsScene scene{0, 0, 1600, 1200};
    QGraphicsView view{&scene};
    NodeNetwork::GroupNode* group = makeGroup();

    GroupScene()
    {
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.resize(1200, 900);
        scene.addItem(group);
    }

    // For gestures: presses and drags go through the shown window.
    bool show()
    {
        view.show();
        return QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs);
    }

    TestPreviewNode* addNode(const QString& header, QPointF scenePosition)
    {
        TestPreviewNode* node = makeChildNode(header);
        scene.addItem(node);
        node->setPos(scenePosition);
        return node;
    }

    // Top-level nodes at those scene positions, handed to the group.
    std::vector<Vellora::Node*> addChildren(std::vector<QPointF> scenePositions)
    {
        std::vector<Vellora::Node*> nodes;
        for (std::size_t i = 0; i < scenePositions.size(); ++i)
            nodes.push_back(addNode(QString("Child %1").arg(i), scenePositions[i]));
        std::vector<Vellora::Node*> taken = nodes;
        group->addNodes(taken);
        return nodes;
    }

    QPoint inView(const QGraphicsItem& item, QPointF local) const
    {
        return view.mapFromScene(item.mapToScene(local));
    }
};

} // namespace VelloraTest
