// Random edit sequences against the graph, checked after every step against
// the invariants the rest of the editor relies on. Seeded: a failure names
// its seed and step and replays exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "tests/app/graph/GraphFixture.h"

using Vellora::Anchor;
using Vellora::Node;
using VelloraTest::SampleNode;

namespace {

// Each test parameter is a seed, and every choice in a run is drawn from the one generator it
// starts. step() makes a single edit and checkInvariants() then compares the graph with the scene,
// its own snapshot and the recorded handler calls.
class GraphRandomEdits : public VelloraTest::GraphFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    // Any draw added, removed or moved changes all later edits of a seed, so a failing step number
    // holds only while the code that draws stays as it is.
    std::mt19937 random{GetParam()};
    // Two nodes that stand for levels; the handler refuses to delete them.
    std::vector<SampleNode*> containers;
    // Keeps counting across a clear, so no two nodes of a run share an N header.
    int created = 0;

    // Gives 0 to count - 1, both included. The count must be at least 1, because the distribution
    // needs a lower bound no greater than the upper one.
    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    // pick(100) gives 0 to 99, so chance(40) is true for the forty values 0 to 39.
    bool chance(int percent) { return pick(100) < percent; }

    // The list must not be empty. The item is returned by value, so a connection picked here stays
    // usable while the edit removes it from the graph's own list.
    template <typename T>
    T pickFrom(const std::vector<T>& items)
    {
        return items[std::size_t(pick(int(items.size())))];
    }

    // The veto on these headers has two uses: the pointers in containers stay valid until the
    // graph is cleared, and the graph never runs out of nodes to pick from.
    void makeContainers()
    {
        containers.clear();
        for (int i = 0; i < 2; ++i) {
            const QString header = QString("Container%1").arg(i);
            handler.keep.insert(header);
            containers.push_back(add(header, QPointF(pick(2000), pick(2000))));
        }
    }

    // The cast is unchecked; it holds because add() is the only source of nodes in this test.
    SampleNode* sample(Node* node) { return static_cast<SampleNode*>(node); }

    // A null level means the top level, where the containers themselves live. The result keeps the
    // order of the graph's list.
    std::vector<Node*> nodesAtLevel(const Node* level) const
    {
        std::vector<Node*> found;
        for (Node* node : graph.nodes()) {
            if (node->groupNode() == level)
                found.push_back(node);
        }
        return found;
    }

    // The top level comes up half the time and each container a quarter of the time.
    const Node* randomLevel() { return chance(50) ? nullptr : pickFrom(containers); }

    // b feeds a, following every link: the test's own answer.
    bool reaches(const Node* from, const Node* to) const
    {
        // With links A to B to C, reaches(A, C) is true and reaches(C, A) is false; a node always
        // reaches itself. The seen set lets each node be expanded once, so the search ends even if
        // an edit did leave a cycle.
        std::vector<const Node*> pending{from};
        std::set<const Node*> seen{from};
        while (!pending.empty()) {
            const Node* node = pending.back();
            pending.pop_back();
            if (node == to)
                return true;
            for (const auto& connection : graph.connections()) {
                if (connection.outputNode == node && seen.insert(connection.inputNode).second)
                    pending.push_back(connection.inputNode);
            }
        }
        return false;
    }

    // Runs one edit of the given kind; a kind outside 0 to 8 clears the graph. Some edits find
    // nothing to work on and leave the graph alone, yet they still count as a step and are
    // checked.
    void step(int kind)
    {
        const auto& nodes = graph.nodes();
        switch (kind) {
        case 0: { // add, at a random level
            SampleNode* node = add(QString("N%1").arg(++created), QPointF(pick(3000), pick(3000)));
            // The level is set before the node has any connection, so no line ever has to move to
            // another level. Only the group node is set here, not the parent item.
            if (chance(40))
                node->setGroupNode(pickFrom(containers));
            break;
        }
        case 1: // delete one
            graph.deleteNode(pickFrom(nodes));
            break;
        case 2: // delete the selection
            graph.deleteSelectedNodes();
            break;
        case 3: { // connect two nodes of one level without closing a cycle
            const std::vector<Node*> level = nodesAtLevel(randomLevel());
            // Two different ends are needed; a level with fewer nodes makes this an empty step.
            if (level.size() < 2)
                break;
            SampleNode* from = sample(pickFrom(level));
            SampleNode* to = sample(pickFrom(level));
            // A link from one node to another closes a cycle when the second already leads to the
            // first. With A to B to C in place, linking C to A is skipped because reaches(A, C) is
            // true.
            if (from == to || reaches(to, from))
                break;
            graph.connectNodes(from, from->output(SampleNode::Output(pick(2))), to,
                               to->input(SampleNode::Input(pick(2))));
            break;
        }
        case 4: // connect a list of one level
            // No reach check guards these two calls, unlike the single connection above, yet
            // checkInvariants() still demands a graph without cycles afterwards.
            if (chance(50)) {
                graph.connectSelectedNodes();
            } else {
                std::vector<Node*> level = nodesAtLevel(randomLevel());
                std::shuffle(level.begin(), level.end(), random);
                // Takes 1 to 5 nodes, capped by the level's size so that resize() only cuts and
                // never pads with null pointers: 3 nodes and a draw of 4 give min(3, 5) = 3.
                level.resize(std::min<std::size_t>(level.size(), 1 + std::size_t(pick(5))));
                graph.connectNodes(level);
            }
            break;
        case 5: // the three disconnects
            switch (pick(4)) {
            case 0:
                graph.disconnectNode(pickFrom(nodes));
                break;
            case 1:
                // Both picks can land on the same node, so a list with a duplicate is tried too.
                graph.disconnectNodes({pickFrom(nodes), pickFrom(nodes)});
                break;
            case 2:
                graph.disconnectSelectedNodes();
                break;
            default:
                if (!graph.connections().empty()) {
                    const auto& connection = pickFrom(graph.connections());
                    graph.disconnectAnchor(chance(50) ? connection.inputAnchor : connection.outputAnchor);
                }
            }
            break;
        case 6: { // insert a node into a connection of its level
            if (graph.connections().empty())
                break;
            const std::size_t index = std::size_t(pick(int(graph.connections().size())));
            // The level holds at least the connection's input node, so there is always something
            // to pick. The pick may also be one of the connection's own ends.
            const std::vector<Node*> level = nodesAtLevel(graph.connections()[index].inputNode->groupNode());
            graph.insertNode(pickFrom(level), connectionAt(index));
            break;
        }
        case 7: { // select
            switch (pick(5)) {
            case 0: {
                // Up to five nodes from any level, possibly repeated or none at all; the selection
                // must still end up on one level with each node once.
                std::vector<Node*> chosen;
                for (int i = pick(6); i > 0; --i)
                    chosen.push_back(pickFrom(nodes));
                graph.selectNodes(chosen, chance(50));
                break;
            }
            case 1:
                graph.deselectNodes(chance(50));
                break;
            case 2:
                graph.selectNodes(QPointF(), QRectF(pick(3000), pick(3000), pick(1500), pick(1500)), true);
                break;
            case 3: {
                // In contrast to the first case, this list stays on one level and has no repeats.
                // A draw of 0 restores an empty selection.
                std::vector<Node*> chosen = nodesAtLevel(randomLevel());
                std::shuffle(chosen.begin(), chosen.end(), random);
                chosen.resize(std::min<std::size_t>(chosen.size(), std::size_t(pick(5))));
                graph.restoreSelectedNodes(chosen);
                break;
            }
            default: // a click taking one node out of the selection
                // Goes through the item and not the graph, so the graph has to follow a change
                // that the scene reports.
                if (!graph.selectedNodes().empty())
                    pickFrom(graph.selectedNodes())->setSelected(false);
            }
            break;
        }
        case 8: { // restack
            if (chance(50)) {
                graph.restackNode(pickFrom(nodes));
            } else {
                std::vector<unsigned long> ids;
                for (Node* node : nodes)
                    ids.push_back(node->id());
                std::shuffle(ids.begin(), ids.end(), random);
                // Half a list leaves nodes unnamed, which must still remain in the graph.
                if (chance(30))
                    ids.resize(ids.size() / 2);
                // An id no node can have here: ids are the smallest free numbers and a run adds
                // far fewer nodes than this.
                if (chance(20))
                    ids.push_back(100000);
                graph.restackNodes(ids);
            }
            break;
        }
        default: // clear, rarely
            // Clearing deletes the containers as well, so their pointers must be replaced before
            // the next step picks a level.
            graph.clear();
            makeContainers();
        }
        // Deleted nodes are only destroyed later by Qt's event handling; flushing that here makes
        // the check see the final state.
        processDeferredDeletes();
    }

    // A failed ASSERT leaves only this function, so the caller has to ask for fatal failures
    // itself. The check also empties the handler's call list, which limits each check to the calls
    // made since the last one.
    void checkInvariants()
    {
        const auto& nodes = graph.nodes();
        const auto& connections = graph.connections();

        std::set<unsigned long> ids;
        for (const Node* node : nodes)
            ASSERT_TRUE(ids.insert(node->id()).second) << "id " << node->id() << " twice";

        // Connected flags equal a recount.
        std::map<const Anchor*, int> uses;
        // An anchor can serve several connections. Comparing its flag with this count catches both
        // a flag left on after the last one went and a flag cleared while another remains.
        for (const auto& connection : connections) {
            ++uses[connection.inputAnchor];
            ++uses[connection.outputAnchor];
        }
        for (Node* node : nodes) {
            for (unsigned long i = 0; i < node->inputFieldCount(); ++i) {
                // Fields without an anchor give null and are skipped.
                if (Anchor* anchor = node->inputAnchorOfFieldByIndex(i)) {
                    ASSERT_EQ(anchor->connected(), uses.count(anchor) > 0);
                }
            }
            for (unsigned long i = 0; i < node->outputFieldCount(); ++i) {
                if (Anchor* anchor = node->outputAnchorOfFieldByIndex(i)) {
                    ASSERT_EQ(anchor->connected(), uses.count(anchor) > 0);
                }
            }
        }

        // The selection: one level, the nodes the scene has selected, each once,
        // and only its first entry marked.
        const std::vector<Node*> selection = graph.selectedNodes();
        const std::set<Node*> ordered(selection.begin(), selection.end());
        // A set drops duplicates, so equal sizes mean that no node is listed twice.
        ASSERT_EQ(ordered.size(), selection.size());
        std::set<Node*> inScene;
        for (QGraphicsItem* item : scene.selectedItems()) {
            if (item->type() == Node::Type)
                inScene.insert(static_cast<Node*>(item));
        }
        ASSERT_EQ(ordered, inScene);
        const std::vector<Node*> descending = graph.selectedNodesInDescendingOrder();
        ASSERT_EQ(std::set<Node*>(descending.begin(), descending.end()), inScene);
        for (const Node* node : selection)
            ASSERT_EQ(node->groupNode(), selection.front()->groupNode());
        // The empty test comes first so that front() is not called on an empty selection; in that
        // case no node may carry the mark.
        for (const Node* node : nodes)
            ASSERT_EQ(node->isFirstSelected(), !selection.empty() && node == selection.front());

        // One line per connection, in the scene below the nodes, hanging from its level.
        int lines = 0;
        // Counting every line in the scene finds one left behind by a removed connection, which
        // the loop over the connections below could not notice.
        for (QGraphicsItem* item : scene.items())
            lines += item->type() == NodeNetwork::Tether::Type;
        ASSERT_EQ(lines, int(connections.size()));
        for (const auto& connection : connections) {
            ASSERT_TRUE(ids.count(connection.inputNode->id()) && ids.count(connection.outputNode->id()));
            ASSERT_EQ(connection.tether->scene(), &scene);
            ASSERT_EQ(connection.tether->zValue(), -1.0);
            // At the top level both sides are null.
            ASSERT_EQ(connection.tether->parentItem(), connection.inputNode->groupNode());
            // Every edit keeps the graph free of cycles.
            ASSERT_FALSE(reaches(connection.inputNode, connection.outputNode));
        }

        // The snapshot names only what exists.
        const NodeNetwork::State state = graph.save();
        ASSERT_EQ(state.nodes.size(), nodes.size());
        for (std::size_t i = 0; i < nodes.size(); ++i)
            ASSERT_EQ(state.nodes[i].id, nodes[i]->id());
        for (const auto& connection : state.connections)
            ASSERT_TRUE(ids.count(connection.inputNodeId) && ids.count(connection.outputNodeId));
        // Built in selection order, so the comparison covers the order and not just the members.
        std::vector<std::uint64_t> selectedIds;
        for (const Node* node : selection)
            selectedIds.push_back(node->id());
        ASSERT_EQ(state.getSelectedNodeIds(), selectedIds);

        // Begin and end come in pairs.
        std::map<QString, int> open;
        // Cutting the prefix gives both calls one key: beginSelectNodes and endSelectNodes both
        // become SelectNodes. An end without its begin takes the count to -1 and fails at once; a
        // begin without its end leaves 1 for the last loop.
        for (const QString& call : handler.take()) {
            if (call.startsWith("begin")) {
                ++open[call.mid(5)];
            } else if (call.startsWith("end")) {
                ASSERT_GE(--open[call.mid(3)], 0) << call.toStdString();
            }
        }
        for (const auto& entry : open)
            ASSERT_EQ(entry.second, 0) << entry.first.toStdString();
    }
};

} // namespace

TEST_P(GraphRandomEdits, KeepTheInvariants)
{
    // Must come before any step, since adding a node may already pick a container.
    makeContainers();
    // Weights of the step kinds 0..9; clearing is rare.
    const std::vector<int> weights{20, 4, 1, 24, 8, 6, 8, 18, 8, 1};
    // The weights add up to 98, so about 24 in 98 steps connect two nodes and a clear is expected
    // some six times in 600 steps.
    std::discrete_distribution<int> kinds(weights.begin(), weights.end());
    // Gives the first random edits some nodes to work on.
    for (int i = 0; i < 20; ++i)
        step(0);
    for (int i = 0; i < 600; ++i) {
        const int kind = kinds(random);
        SCOPED_TRACE(testing::Message() << "seed " << GetParam() << ", step " << i << ", kind " << kind);
        step(kind);
        checkInvariants();
        // Stops at the first broken step; later steps would only report follow-up damage.
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GraphRandomEdits, ::testing::Values(1u, 2u, 3u, 20240607u));
