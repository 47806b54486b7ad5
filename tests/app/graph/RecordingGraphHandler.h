/*
 * Turns graph callbacks into lines of text, so that the order and the arguments of calls can be
 * compared with a plain string list. The overrides format their arguments with the two name()
 * helpers and pass the text to record(), which stores it and then runs the reaction. Calls pile up
 * in one shared list until take() empties it, so a caller can look at one step of a longer run at
 * a time.
 */
#pragma once
// A graph handler that writes down every call it gets, in order, as text:
// nodes by their header, anchors as "<header>.<field name>". It can refuse
// deletions and run a reaction inside any call.
#include <QString>
#include <QStringList>

#include <functional>
#include <set>

#include "app/graph/GraphHandler.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/Node.h"

namespace VelloraTest {

class RecordingGraphHandler : public NodeNetwork::GraphHandler {
public:
    QStringList calls;
    // Headers of nodes whose deletion is refused.
    std::set<QString> keep;
    // Runs after a call is written down, with its text.
    std::function<void(const QString&)> reaction;

    // Copies the list before clearing it, so the result holds just the calls since the previous
    // take().
    QStringList take()
    {
        QStringList taken = calls;
        calls.clear();
        return taken;
    }

    static QString name(const Vellora::Node* node) { return node ? node->header() : QStringLiteral("null"); }
    // The anchor's direction decides which lookup is asked, inputs or outputs. An anchor of the
    // field "image" on a node headed "Source" gives "Source.image"; a null node or anchor gives
    // "null".
    static QString name(const Vellora::Node* node, Vellora::Anchor* anchor)
    {
        if (!node || !anchor)
            return QStringLiteral("null");
        const QString field = anchor->direction() == Vellora::Anchor::Input ? node->inputNameOfFieldByAnchor(anchor)
                                                                            : node->outputNameOfFieldByAnchor(anchor);
        return node->header() + "." + field;
    }

    // The position is left out of the text, so two calls that differ just in position read the
    // same.
    void addNode(Vellora::Node* node, const QPointF*) override { record("addNode(" + name(node) + ")"); }
    bool aboutToDeleteNode(Vellora::Node* node) override
    {
        record("aboutToDeleteNode(" + name(node) + ")");
        // Refusal goes by header text, so nodes that share a header are refused together. The call
        // is already written down by then, whichever answer follows.
        return !keep.count(node->header());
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
    void beginConnectSelectedNodes() override { record("beginConnectSelectedNodes"); }
    void endConnectSelectedNodes() override { record("endConnectSelectedNodes"); }
    void beginDisconnectSelectedNodes() override { record("beginDisconnectSelectedNodes"); }
    void endDisconnectSelectedNodes() override { record("endDisconnectSelectedNodes"); }
    void insertedNode(Vellora::Node* upstream, Vellora::Anchor* upstreamOutput, Vellora::Node* inserted,
                      Vellora::Anchor* insertedInput, Vellora::Anchor* insertedOutput, Vellora::Node* downstream,
                      Vellora::Anchor* downstreamInput) override
    {
        record("insertedNode(" + name(upstream, upstreamOutput) + ", " + name(inserted) + ", "
               + name(inserted, insertedInput) + ", " + name(inserted, insertedOutput) + ", "
               + name(downstream, downstreamInput) + ")");
    }
    void beginGroupNodes() override { record("beginGroupNodes"); }
    void endGroupNodes() override { record("endGroupNodes"); }
    void beginUngroupNodes() override { record("beginUngroupNodes"); }
    void endUngroupNodes() override { record("endUngroupNodes"); }
    void beginSelectNodes() override { record("beginSelectNodes"); }
    void endSelectNodes() override { record("endSelectNodes"); }
    void changedFirstSelectedNode(Vellora::Node* node) override
    {
        record("changedFirstSelectedNode(" + name(node) + ")");
    }

private:
    // The text is stored before the reaction runs, so calls that the reaction sets off are listed
    // after the one that caused them. The reaction runs inside the callback, before the graph gets
    // control back.
    void record(const QString& call)
    {
        calls << call;
        // Calling an empty std::function throws, hence the test.
        if (reaction)
            reaction(call);
    }
};

} // namespace VelloraTest
