#pragma once
// A graph over a real scene with a recording handler, and sample nodes named
// by their headers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsScene>

#include <memory>

#include "app/graph/Graph.h"
#include "app/graph/GroupNode.h"
#include "app/graph/Tether.h"
#include "tests/app/graph/RecordingGraphHandler.h"
#include "tests/support/SampleNode.h"

namespace VelloraTest {

class GraphFixture : public ::testing::Test {
protected:
    GraphFixture() { graph.setGraphHandler(&handler); }
    ~GraphFixture() override { processDeferredDeletes(); }

    // A sample node added to the graph at a scene position.
    SampleNode* add(const QString& header, QPointF position = QPointF())
    {
        auto* node = new SampleNode(header);
        node->setPos(position);
        graph.addNode(node);
        return node;
    }

    // A group as the node registry hands one out, added to the graph.
    NodeNetwork::GroupNode* addGroup(const QString& header, QPointF position = QPointF())
    {
        auto* group = new NodeNetwork::GroupNode;
        group->setHeader(header);
        group->setName("group");
        group->setPos(position);
        graph.addNode(group);
        return group;
    }

    // Output "image" of `from` into input "image" of `to`.
    void link(SampleNode* from, SampleNode* to)
    {
        graph.connectNodes(from, from->output(SampleNode::ImageOutput), to, to->input(SampleNode::ImageInput));
    }

    // The record as the director holds one (from connectionUnderNode).
    NodeNetwork::Graph::Connection* connectionAt(std::size_t index)
    {
        return const_cast<NodeNetwork::Graph::Connection*>(&graph.connections().at(index));
    }

    QStringList selectionHeaders() const
    {
        QStringList headers;
        for (const Vellora::Node* node : graph.selectedNodes())
            headers << node->header();
        return headers;
    }

    QStringList nodeHeaders() const
    {
        QStringList headers;
        for (const Vellora::Node* node : graph.nodes())
            headers << node->header();
        return headers;
    }

    // "A>B" per connection, output node first.
    QStringList links() const
    {
        QStringList result;
        for (const auto& connection : graph.connections())
            result << connection.outputNode->header() + ">" + connection.inputNode->header();
        return result;
    }

    // The snapshot's links as "A.field>B.field", by header, in list order.
    QStringList savedLinks(const NodeNetwork::State& state) const
    {
        QStringList result;
        for (const auto& c : state.connections)
            result << headerOf(c.outputNodeId) + "." + c.outputFieldName + ">" + headerOf(c.inputNodeId) + "."
                    + c.inputFieldName;
        return result;
    }

    // What the render engine sees: the snapshot with its groups flattened.
    QStringList flatLinks() const
    {
        NodeNetwork::State state = graph.save();
        state.applyGroups();
        QStringList result = savedLinks(state);
        result.sort();
        return result;
    }

    QString headerOf(std::uint64_t id) const
    {
        const Vellora::Node* node = graph.findNodeById(static_cast<unsigned long>(id));
        return node ? node->header() : QString("#%1").arg(id);
    }

    static void processDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Declared first, so the graph goes before the scene's items do.
    QGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    RecordingGraphHandler handler;
};

} // namespace VelloraTest
