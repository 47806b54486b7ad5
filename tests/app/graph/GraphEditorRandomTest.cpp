// Random edit sequences through the whole generic editor, with real groups:
// connection drags sent as the anchors send them, nodes dropped into
// connections and groups, Control+Alt drags out of groups, grouping and
// ungrouping the selection, deletes and clears. After every step the graph
// keeps its invariants, and flattened as the render engine flattens it, it
// has no cycle and no group left; grouping and ungrouping keep every
// flattened link but those they report as dropped. Seeded: a failure names
// its seed and step and replays exactly.
#include <gtest/gtest.h>

#include <QCursor>
#include <QTest>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "app/graph/GroupNode.h"
#include "tests/app/graph/GraphEditor.h"

using NodeNetwork::GroupNode;
using Vellora::Anchor;
using Vellora::Node;
using VelloraTest::GraphEditor;
using VelloraTest::SampleNode;

namespace {

// output node, output field, input node, input field (node ids).
using FlatLink = std::tuple<std::uint64_t, QString, std::uint64_t, QString>;

class GraphEditorRandom : public ::testing::TestWithParam<unsigned>, public GraphEditor {
protected:
    std::mt19937 random{GetParam()};
    int created = 0;

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random); }
    bool chance(int percent) { return pick(100) < percent; }
    template <typename T>
    T pickFrom(const std::vector<T>& items)
    {
        return items[std::size_t(pick(int(items.size())))];
    }
    QPointF somewhere() { return QPointF(pick(4000) - 500, pick(3000) - 500); }

    std::vector<GroupNode*> groups() const
    {
        std::vector<GroupNode*> found;
        for (Node* node : graph.nodes()) {
            if (node->isGroupNode())
                found.push_back(static_cast<GroupNode*>(node));
        }
        return found;
    }
    std::vector<Node*> topLevel(bool withGroups) const
    {
        std::vector<Node*> found;
        for (Node* node : graph.nodes()) {
            if (!node->isInGroupNode() && (withGroups || !node->isGroupNode()))
                found.push_back(node);
        }
        return found;
    }

    // The anchors a person can grab or drop on: the node's own, not its children's.
    static std::vector<Anchor*> anchorsOf(const Node* node)
    {
        std::vector<Anchor*> anchors;
        const QList<QGraphicsItem*> children = node->childItems();
        std::vector<QGraphicsItem*> pending(children.begin(), children.end());
        while (!pending.empty()) {
            QGraphicsItem* item = pending.back();
            pending.pop_back();
            if (item->type() == Node::Type || !item->isVisible())
                continue;
            if (auto* anchor = dynamic_cast<Anchor*>(item))
                anchors.push_back(anchor);
            for (QGraphicsItem* child : item->childItems())
                pending.push_back(child);
        }
        return anchors;
    }

    void select(const std::vector<Node*>& nodes)
    {
        graph.deselectNodes(false);
        for (Node* node : nodes)
            node->setSelected(true);
    }

    // Control and Alt as the keyboard state the director reads.
    void holdUngroupKeys(bool held)
    {
        if (held)
            QTest::keyPress(view.windowHandle(), Qt::Key_Alt, Qt::ControlModifier | Qt::AltModifier);
        else
            QTest::keyRelease(view.windowHandle(), Qt::Key_Alt, Qt::NoModifier);
    }

    void connectionDrag()
    {
        std::vector<Node*> nodes = graph.nodes();
        if (nodes.size() < 2)
            return;
        Node* from = pickFrom(nodes);
        const std::vector<Anchor*> anchors = anchorsOf(from);
        if (anchors.empty())
            return;
        Anchor* grabbed = pickFrom(anchors);
        press(from, grabbed);
        // Toward an anchor of some node, mostly one the snap may choose,
        // landing near it or not.
        std::vector<Node*> near;
        for (Node* node : nodes) {
            if (node->groupNode() == from->groupNode() || node == from->groupNode() || node->groupNode() == from)
                near.push_back(node);
        }
        Node* to = chance(85) ? pickFrom(near) : pickFrom(nodes);
        const std::vector<Anchor*> targets = anchorsOf(to);
        QPointF end = targets.empty() ? somewhere() : centre(pickFrom(targets));
        end += QPointF(pick(71) - 35, pick(71) - 35) * (chance(50) ? 0 : 1);
        mouse(QEvent::GraphicsSceneMouseMove, from, grabbed, (centre(grabbed) + end) / 2);
        mouse(QEvent::GraphicsSceneMouseMove, from, grabbed, end);
        mouse(QEvent::GraphicsSceneMouseRelease, from, grabbed, end);
        ASSERT_EQ(director->movingConnection(), nullptr);
    }

    void dropIntoConnection()
    {
        const std::vector<Node*> free = topLevel(false);
        if (free.empty() || graph.connections().empty())
            return;
        Node* node = pickFrom(free);
        const auto& connection = pickFrom(graph.connections());
        if (connection.tether->parentItem())
            return;
        const QPointF middle = connection.tether->path().pointAtPercent(0.5);
        node->setPos(middle - QPointF(node->rect().width() / 2, node->rect().height() / 2));
        select({node});
        Q_EMIT node->moved(node, true);
        Q_EMIT node->moveComplete(node);
    }

    void dropIntoGroup()
    {
        const std::vector<GroupNode*> all = groups();
        std::vector<Node*> candidates = topLevel(true);
        if (all.empty() || candidates.empty())
            return;
        GroupNode* group = pickFrom(all);
        std::shuffle(candidates.begin(), candidates.end(), random);
        candidates.resize(std::size_t(1 + pick(std::min<int>(3, int(candidates.size())))));
        select(candidates);
        const QPointF content = group->mapToScene(group->expandedContentRect().center());
        QCursor::setPos(view.viewport()->mapToGlobal(view.mapFromScene(content)));
        Q_EMIT candidates.front()->moved(candidates.front(), true);
        Q_EMIT candidates.front()->moveComplete(candidates.front());
    }

    void dragOutOfGroup()
    {
        std::vector<GroupNode*> filled;
        for (GroupNode* group : groups()) {
            if (group->childNodesSize() > 0)
                filled.push_back(group);
        }
        if (filled.empty())
            return;
        GroupNode* group = pickFrom(filled);
        std::vector<Node*> children(group->childNodesBegin(), group->childNodesEnd());
        std::shuffle(children.begin(), children.end(), random);
        children.resize(std::size_t(1 + pick(int(children.size()))));
        select(children);
        holdUngroupKeys(true);
        Q_EMIT children.front()->moved(children.front(), true);
        Q_EMIT children.front()->moveComplete(children.front());
        holdUngroupKeys(false);
    }

    void step(int kind)
    {
        switch (kind) {
        case 0: { // a node, sometimes straight into a group
            auto* node = add(QString("N%1").arg(++created), somewhere());
            const std::vector<GroupNode*> all = groups();
            if (!all.empty() && chance(30))
                graph.groupNodes(pickFrom(all), {node}, chance(50));
            break;
        }
        case 1: // an empty group
            addGroup(QString("G%1").arg(++created), somewhere());
            break;
        case 2:
            connectionDrag();
            break;
        case 3:
            dropIntoConnection();
            break;
        case 4:
            dropIntoGroup();
            break;
        case 5:
            dragOutOfGroup();
            break;
        case 6: { // group a selection of the top level
            std::vector<Node*> nodes = topLevel(true);
            std::shuffle(nodes.begin(), nodes.end(), random);
            nodes.resize(std::min<std::size_t>(nodes.size(), std::size_t(pick(5))));
            select(nodes);
            director->groupSelectedNodes();
            if (!graph.nodes().empty() && graph.nodes().back()->isGroupNode() && graph.nodes().back()->header().isEmpty())
                graph.nodes().back()->setHeader(QString("G%1").arg(++created));
            break;
        }
        case 7: { // ungroup a selection: groups, or children of one group
            const std::vector<GroupNode*> all = groups();
            if (all.empty())
                break;
            GroupNode* group = pickFrom(all);
            std::vector<Node*> children(group->childNodesBegin(), group->childNodesEnd());
            if (children.empty() || chance(40)) {
                select({group});
            } else {
                std::shuffle(children.begin(), children.end(), random);
                children.resize(std::size_t(1 + pick(int(children.size()))));
                select(children);
            }
            director->ungroupSelectedNodes();
            break;
        }
        case 8: // connect or disconnect the selection
            select(topLevel(false).empty() ? std::vector<Node*>() : std::vector<Node*>{pickFrom(topLevel(false)),
                                                                                         pickFrom(topLevel(false))});
            if (chance(70))
                director->connectSelectedNodes();
            else
                director->disconnectSelectedNodes();
            break;
        case 9: { // delete, collapse or expand, move
            if (graph.nodes().empty())
                break;
            Node* node = pickFrom(graph.nodes());
            const int what = pick(4);
            if (what == 0) {
                graph.deleteNode(node);
            } else if (what == 1) {
                select({node});
                director->deleteSelectedNodes();
            } else if (what == 2 && node->isGroupNode()) {
                static_cast<GroupNode*>(node)->setExpanded(!static_cast<GroupNode*>(node)->isExpanded());
            } else if (!node->isInGroupNode()) {
                node->setPos(somewhere());
                graph.updateConnectionTethersForNode(node);
            }
            break;
        }
        default:
            director->clear();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::set<FlatLink> flatLinks(NodeNetwork::State state)
    {
        state.applyGroups();
        std::set<FlatLink> links;
        for (const auto& c : state.connections)
            links.insert({c.outputNodeId, c.outputFieldName, c.inputNodeId, c.inputFieldName});
        // Nothing of a group is left, and nothing flows in a circle.
        for (const auto& node : state.nodes)
            EXPECT_NE(node.type, "group");
        std::set<std::uint64_t> real;
        for (const auto& node : state.nodes)
            real.insert(node.id);
        std::multimap<std::uint64_t, std::uint64_t> next;
        for (const FlatLink& link : links) {
            EXPECT_TRUE(real.count(std::get<0>(link)) && real.count(std::get<2>(link)));
            next.emplace(std::get<0>(link), std::get<2>(link));
        }
        std::map<std::uint64_t, int> state_; // 1 on the stack, 2 done
        std::function<bool(std::uint64_t)> cyclic = [&](std::uint64_t id) {
            state_[id] = 1;
            const auto range = next.equal_range(id);
            for (auto it = range.first; it != range.second; ++it) {
                if (state_[it->second] == 1 || (state_[it->second] == 0 && cyclic(it->second)))
                    return true;
            }
            state_[id] = 2;
            return false;
        };
        for (std::uint64_t id : real)
            EXPECT_FALSE(state_[id] == 0 && cyclic(id)) << "flattened cycle through " << id;
        return links;
    }

    void checkInvariants(const std::set<FlatLink>& before, bool groupingStep, const QStringList& calls)
    {
        const auto& nodes = graph.nodes();
        std::set<unsigned long> ids;
        std::map<QString, std::uint64_t> byHeader;
        for (const Node* node : nodes) {
            ASSERT_TRUE(ids.insert(node->id()).second);
            byHeader[node->header()] = node->id();
        }

        // Connected flags equal a recount, over every anchor of every node.
        std::set<const Anchor*> used;
        for (const auto& c : graph.connections()) {
            used.insert(c.inputAnchor);
            used.insert(c.outputAnchor);
        }
        for (const Node* node : nodes) {
            for (const Anchor* anchor : anchorsOf(node))
                ASSERT_EQ(anchor->connected(), used.count(anchor) > 0) << node->header().toStdString();
        }

        // Selection on one level, as the scene has it.
        const std::vector<Node*> selection = graph.selectedNodes();
        std::set<Node*> inScene;
        for (QGraphicsItem* item : scene.selectedItems()) {
            if (item->type() == Node::Type)
                inScene.insert(static_cast<Node*>(item));
        }
        ASSERT_EQ(std::set<Node*>(selection.begin(), selection.end()), inScene);
        for (const Node* node : selection)
            ASSERT_EQ(node->groupNode(), selection.front()->groupNode());

        // One line per connection, under the nodes, hanging from its level.
        ASSERT_EQ(linesInScene(), int(graph.connections().size()));
        for (const auto& c : graph.connections()) {
            ASSERT_TRUE(ids.count(c.inputNode->id()) && ids.count(c.outputNode->id()));
            ASSERT_EQ(c.tether->zValue(), -1.0);
            const Node* parent = c.inputNode->groupNode() == c.outputNode->groupNode() ? c.inputNode->groupNode()
                : c.inputNode->groupNode() == c.outputNode                          ? c.outputNode
                : c.outputNode->groupNode() == c.inputNode                          ? c.inputNode
                                                                                    : nullptr;
            ASSERT_EQ(c.tether->parentItem(), parent);
            // Groups do not nest.
            ASSERT_FALSE(c.inputNode->isGroupNode() && c.inputNode->isInGroupNode());
        }

        // Flattened: no cycle, no group; grouping keeps every link it does
        // not report as dropped, at either end.
        const std::set<FlatLink> after = flatLinks(graph.save());
        // A drop the group refuses (a group into a group, or no group under
        // the pointer) leaves the node where it fell: over a line it is put
        // into that connection, which replaces its links by design.
        const bool inserted = std::any_of(calls.begin(), calls.end(),
                                          [](const QString& call) { return call.startsWith("insertedNode("); });
        if (!groupingStep || inserted)
            return;
        std::set<std::pair<std::uint64_t, QString>> reported;
        for (const QString& call : calls) {
            if (!call.startsWith("disconnectedNodeAnchor("))
                continue;
            const QString end = call.mid(23).chopped(1);
            const int dot = end.indexOf('.');
            reported.insert({byHeader[end.left(dot)], end.mid(dot + 1)});
        }
        for (const FlatLink& link : after)
            ASSERT_TRUE(before.count(link)) << "a flattened link appeared";
        for (const FlatLink& link : before) {
            if (after.count(link))
                continue;
            const bool dropped = reported.count({std::get<0>(link), std::get<1>(link)})
                || reported.count({std::get<2>(link), std::get<3>(link)});
            // Links of deleted nodes are not the grouping's.
            const bool gone = !ids.count(std::get<0>(link)) || !ids.count(std::get<2>(link));
            ASSERT_TRUE(dropped || gone) << "a flattened link was lost unreported";
        }
    }
};

} // namespace

TEST_P(GraphEditorRandom, KeepsTheInvariantsAndTheFlattenedGraph)
{
    ASSERT_TRUE(show());
    // Weights of the step kinds 0..10; clearing is rare.
    const std::vector<int> weights{18, 4, 26, 6, 6, 6, 6, 6, 6, 6, 1};
    std::discrete_distribution<int> kinds(weights.begin(), weights.end());
    for (int i = 0; i < 12; ++i)
        step(0);
    for (int i = 0; i < 600; ++i) {
        const int kind = kinds(random);
        SCOPED_TRACE(testing::Message() << "seed " << GetParam() << ", step " << i << ", kind " << kind);
        const std::set<FlatLink> before = flatLinks(graph.save());
        director->take();
        step(kind);
        if (HasFatalFailure())
            return;
        const bool grouping = kind == 4 || kind == 5 || kind == 6 || kind == 7;
        checkInvariants(before, grouping, director->take());
        if (HasFatalFailure() || HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, GraphEditorRandom, ::testing::Values(1u, 2u, 3u, 4u, 20261214u));
