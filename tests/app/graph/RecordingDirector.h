/*
 * Turns graph director callbacks into strings that a test can compare with the sequence it
 * expects. The overrides format their arguments with the name helpers and append one entry each to
 * a single shared list, so calls to different hooks keep their relative order. A test acts on the
 * graph, then calls take() to get what was recorded since the previous take(). Node and anchor
 * spelling is delegated to RecordingGraphHandler, so a change there also changes the text expected
 * here.
 */
#pragma once
// A graph director that writes down every hook it gets, in order, as text
// (nodes by header, anchors as "<header>.<field name>"), after doing what the
// director itself does there.
#include <QStringList>

#include "app/graph/GraphDirector.h"
#include "tests/app/graph/RecordingGraphHandler.h"

namespace VelloraTest {

class RecordingDirector : public NodeNetwork::GraphDirector {
public:
    using GraphDirector::GraphDirector;

    QStringList calls;

    QStringList take()
    {
        // The copy must come before the clear, or the caller would get an empty list.
        QStringList taken = calls;
        calls.clear();
        return taken;
    }

    bool aboutToDeleteNode(Vellora::Node* node) override
    {
        record("aboutToDeleteNode(" + name(node) + ")");
        // The answer is true for every node, so a test that needs a refusal has to override this
        // again.
        return true;
    }
    void beginDeleteNodes() override { record("beginDeleteNodes"); }
    void endDeleteNodes() override { record("endDeleteNodes"); }
    void connectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* anchor) override
    {
        record("connectedNodeAnchor(" + name(node, anchor) + ")");
    }
    void disconnectedNodeAnchor(Vellora::Node* node, Vellora::Anchor* anchor) override
    {
        record("disconnectedNodeAnchor(" + name(node, anchor) + ")");
    }
    // The four anchors stay out of the text, so insertions that differ only in their anchors give
    // identical entries.
    void insertedNode(Vellora::Node* upstream, Vellora::Anchor*, Vellora::Node* inserted, Vellora::Anchor*,
                      Vellora::Anchor*, Vellora::Node* downstream, Vellora::Anchor*) override
    {
        record("insertedNode(" + name(upstream) + ", " + name(inserted) + ", " + name(downstream) + ")");
    }
    void beginGroupNodes() override { record("beginGroupNodes"); }
    void endGroupNodes() override { record("endGroupNodes"); }
    void beginUngroupNodes() override { record("beginUngroupNodes"); }
    void endUngroupNodes() override { record("endUngroupNodes"); }
    void changedFirstSelectedNode(Vellora::Node* node) override
    {
        record("changedFirstSelectedNode(" + name(node) + ")");
    }
    void movedNodeAnchorConnection(Vellora::Node* node, Vellora::Anchor* from, Vellora::Anchor* to) override
    {
        // Both anchors are named against the same node, so its header appears twice, as in
        // "movedNodeAnchorConnection(Blend.a, Blend.b)".
        record("movedNodeAnchorConnection(" + name(node, from) + ", " + name(node, to) + ")");
    }
    void swappedNodeAnchorConnections(Vellora::Node* node, Vellora::Anchor* from, Vellora::Anchor* to) override
    {
        record("swappedNodeAnchorConnections(" + name(node, from) + ", " + name(node, to) + ")");
    }
    void nodeMovedEvent(Vellora::Node* node) override { record("nodeMovedEvent(" + name(node) + ")"); }
    void connectedSelectedNodes() override { record("connectedSelectedNodes"); }
    void disconnectedSelectedNodes() override { record("disconnectedSelectedNodes"); }
    void expandedNode(Vellora::Node* node, bool expanded) override
    {
        // The parentheses are needed because + binds tighter than ?:, which would otherwise take
        // the joined string as its condition.
        record("expandedNode(" + name(node) + ", " + (expanded ? "true" : "false") + ")");
    }

private:
    static QString name(const Vellora::Node* node) { return RecordingGraphHandler::name(node); }
    static QString name(const Vellora::Node* node, Vellora::Anchor* anchor)
    {
        return RecordingGraphHandler::name(node, anchor);
    }
    void record(const QString& call) { calls << call; }
};

} // namespace VelloraTest
