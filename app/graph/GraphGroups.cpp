// Moving nodes into groups and out again. A group's children talk to the
// rest of the graph only through its pass-through fields: a link from outside
// into a child runs into the group's outer input anchor and on from the
// field's inner anchor, a link from a child to outside into the field's inner
// anchor and on from its outer output anchor. The rendered result never
// changes through grouping: links are rerouted, not cut, except those that
// would close a cycle through the group, which are dropped and reported.
#include <QGraphicsScene>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

#include "app/graph/Graph.h"
#include "app/graph/GraphHandler.h"
#include "app/graph/GroupNode.h"
#include "app/graph/Tether.h"
#include "core/nodes/Node.h"

using Vellora::Anchor;
using Vellora::Node;

namespace NodeNetwork {

namespace {

GroupNode* asGroup(Node* node)
{
    return node && node->isGroupNode() ? qobject_cast<GroupNode*>(node) : nullptr;
}

// Of the lines among leaving children, those drawn inside each group, by
// group. They leave a group with its children, all at once: a group looks
// up every item that leaves it in its child list.
std::vector<std::vector<QGraphicsItem*>> linesInside(const std::vector<Graph::Connection*>& inner,
                                                     const std::vector<GroupNode*>& groups)
{
    std::unordered_map<const QGraphicsItem*, std::size_t> groupIndex;
    for (std::size_t g = 0; g < groups.size(); ++g)
        groupIndex.emplace(groups[g], g);
    std::vector<std::vector<QGraphicsItem*>> lines(groups.size());
    for (const Graph::Connection* connection : inner) {
        const auto parent = groupIndex.find(connection->tether->parentItem());
        if (parent != groupIndex.end())
            lines[parent->second].push_back(connection->tether);
    }
    return lines;
}

} // namespace

std::vector<Graph::Connection*> Graph::isolateNodes(const std::vector<Node*>& nodes, std::vector<Connection>* incoming,
                                                   std::vector<Connection>* outgoing)
{
    const std::unordered_set<const Node*> given(nodes.begin(), nodes.end());
    // One pass over the connections; each cut link is filed under the node
    // of the list it touches, so the lists come out node by node, each in
    // connection order.
    std::unordered_map<const Node*, std::size_t> place;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        place.emplace(nodes[i], i);
    std::vector<std::vector<Connection>> cutIn(nodes.size()), cutOut(nodes.size());
    std::vector<Connection> kept;
    std::vector<Tether*> cutLines;
    kept.reserve(m_connections.size());
    for (const Connection& connection : m_connections) {
        const bool inputGiven = given.count(connection.inputNode) > 0;
        const bool outputGiven = given.count(connection.outputNode) > 0;
        if (inputGiven == outputGiven) {
            kept.push_back(connection);
            continue;
        }
        Connection copy = connection;
        copy.tether = nullptr;
        if (inputGiven)
            cutIn[place.at(connection.inputNode)].push_back(copy);
        else
            cutOut[place.at(connection.outputNode)].push_back(copy);
        cutLines.push_back(connection.tether);
    }
    if (!cutLines.empty()) {
        m_connections = std::move(kept);
        m_connectionsByNodeValid = false;
        // The callers recompute the flags once the links are rerouted.
        deleteLines(std::move(cutLines));
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (incoming)
            incoming->insert(incoming->end(), cutIn[i].begin(), cutIn[i].end());
        if (outgoing)
            outgoing->insert(outgoing->end(), cutOut[i].begin(), cutOut[i].end());
    }

    // What is left touching the nodes runs between two of them.
    std::vector<Connection*> inner;
    for (Connection& connection : m_connections) {
        if (given.count(connection.inputNode) && given.count(connection.outputNode))
            inner.push_back(&connection);
    }
    return inner;
}

void Graph::groupNodes(GroupNode* group, const std::vector<Node*>& nodes, bool notify)
{
    if (notify && m_handler)
        m_handler->beginGroupNodes();

    // Only plain top-level nodes of this graph enter: groups do not nest.
    std::vector<Node*> entering;
    std::unordered_set<const Node*> listed;
    if (group) {
        for (Node* node : nodes) {
            if (node && node != group && !node->isGroupNode() && !node->isInGroupNode() && containsNode(node)
                && listed.insert(node).second)
                entering.push_back(node);
        }
    }
    if (entering.empty()) {
        if (notify && m_handler)
            m_handler->endGroupNodes();
        return;
    }

    std::vector<Connection> incoming, outgoing;
    const std::vector<Connection*> inner = isolateNodes(entering, &incoming, &outgoing);
    for (Connection* connection : inner)
        connection->tether->setParentItem(group);

    Node* const firstBefore = firstSelectedNode();
    // They join the group in the graph's drawing order, which an undo and
    // redo of this step restacks them in.
    std::unordered_map<const Node*, std::size_t> drawingRanks;
    for (const Node* node : entering)
        drawingRanks.emplace(node, 0);
    for (std::size_t i = 0; i < m_nodes.size(); ++i)
        if (auto entry = drawingRanks.find(m_nodes[i]); entry != drawingRanks.end())
            entry->second = i;
    std::vector<Node*> taken = entering;
    group->addNodes(taken, [&drawingRanks](const Node* node) { return drawingRanks.at(node); });
    // Selected nodes that entered keep their selection; what was selected
    // with them and stayed outside is let go, so the selection keeps to one level.
    if (std::any_of(entering.begin(), entering.end(), [](const Node* node) { return node->isSelected(); }))
        deselectOutsideLevel(group);
    // The lines among the new children now hang from the group, whose
    // coordinates they must be drawn in, and their nodes may have shifted.
    for (const Connection& connection : m_connections) {
        if (connection.tether && connection.tether->parentItem() == group)
            connection.tether->setEnds(connection.inputAnchor, connection.outputAnchor);
    }

    // Fields are made from top to bottom.
    std::sort(incoming.begin(), incoming.end(), [](const Connection& a, const Connection& b) {
        return a.inputNode->pos().y() < b.inputNode->pos().y();
    });
    std::sort(outgoing.begin(), outgoing.end(), [](const Connection& a, const Connection& b) {
        return a.outputNode->pos().y() < b.outputNode->pos().y();
    });

    // The new fields are laid out together once their links are made.
    group->holdLayout();
    // An inside input fed from outside gets a field of its own.
    std::unordered_map<const Anchor*, QString> inputFields;
    for (const Connection& link : incoming) {
        if (link.outputNode == group) {
            // The group fed what is now its own child: no way through.
            updateConnectionStatusForAnchor(link.outputAnchor);
            updateConnectionStatusForAnchor(link.inputAnchor);
            if (m_handler) {
                m_handler->disconnectedNodeAnchor(group, link.outputAnchor);
                m_handler->disconnectedNodeAnchor(link.inputNode, link.inputAnchor);
            }
            continue;
        }
        auto field = inputFields.find(link.inputAnchor);
        const bool newField = field == inputFields.end();
        if (newField) {
            const QString name =
                group->addInputPassThroughField(link.inputNode->inputDisplayNameOfFieldByAnchor(link.inputAnchor));
            field = inputFields.emplace(link.inputAnchor, name).first;
        }
        connectNodes(link.outputNode, link.outputAnchor, group, group->inputAnchorOfFieldByName(field->second));
        // One link inside per field, however many share it outside.
        if (newField)
            connectNodes(group, group->internalOutputAnchorOfFieldByName(field->second), link.inputNode,
                         link.inputAnchor);
    }

    // An inside output read outside gets one field for all its readers.
    std::unordered_map<const Anchor*, QString> outputFields;
    for (const Connection& link : outgoing) {
        if (isNodeADependency(group, link.inputNode)) {
            // The reader already feeds the group: through it, a cycle.
            updateConnectionStatusForAnchor(link.outputAnchor);
            updateConnectionStatusForAnchor(link.inputAnchor);
            if (m_handler) {
                m_handler->disconnectedNodeAnchor(link.outputNode, link.outputAnchor);
                m_handler->disconnectedNodeAnchor(link.inputNode, link.inputAnchor);
            }
            continue;
        }
        auto field = outputFields.find(link.outputAnchor);
        const bool newField = field == outputFields.end();
        if (newField) {
            const QString name =
                group->addOutputPassThroughField(link.outputNode->outputDisplayNameOfFieldByAnchor(link.outputAnchor));
            field = outputFields.emplace(link.outputAnchor, name).first;
            connectNodes(link.outputNode, link.outputAnchor, group,
                         group->internalInputAnchorOfFieldByName(field->second));
        }
        connectNodes(group, group->outputAnchorOfFieldByName(field->second), link.inputNode, link.inputAnchor);
    }
    group->releaseLayout();

    reportFirstSelectedChange(firstBefore);
    if (notify && m_handler)
        m_handler->endGroupNodes();
}

void Graph::groupSelectedNodes()
{
    std::vector<Node*> nodes = m_selectionOrder;
    if (nodes.empty() || nodes.front()->isInGroupNode())
        return;
    // Groups do not nest: they are swapped to the back and cut off.
    std::size_t front = 0, back = nodes.size();
    while (true) {
        while (front < back && !nodes[front]->isGroupNode())
            ++front;
        while (front < back && nodes[back - 1]->isGroupNode())
            --back;
        if (front + 1 >= back)
            break;
        std::swap(nodes[front], nodes[back - 1]);
        ++front;
        --back;
    }
    nodes.resize(std::min(front, back));
    if (nodes.empty())
        return;

    int left = INT_MAX, top = INT_MAX;
    for (const Node* node : nodes) {
        left = std::min(left, int(node->pos().x()));
        top = std::min(top, int(node->pos().y()));
    }

    if (m_handler)
        m_handler->beginGroupNodes();
    auto* group = new GroupNode;
    group->setName(QStringLiteral("group"));
    if (m_handler)
        m_handler->addNode(group, nullptr);
    // Without a handler that took it in, the group would float outside the
    // graph and take the nodes with it.
    if (!containsNode(group))
        addNode(group);
    // The children keep their places on screen inside the expanded group.
    const QPointF offset = GroupNode::contentOffset();
    group->setPos(left - offset.x(), top - offset.y());
    groupNodes(group, nodes, false);
    if (m_handler)
        m_handler->endGroupNodes();
}

void Graph::ungroupNodes(const std::vector<Node*>& nodes, bool updateLines, bool notify)
{
    if (nodes.empty() || !nodes.front() || !nodes.front()->isInGroupNode())
        return;
    GroupNode* const group = asGroup(nodes.front()->groupNode());
    if (!group)
        return;
    // Only the group's own children leave it.
    std::vector<Node*> leaving;
    std::unordered_set<const Node*> listed;
    for (Node* node : nodes) {
        if (node && node->groupNode() == group && listed.insert(node).second)
            leaving.push_back(node);
    }

    if (notify && m_handler)
        m_handler->beginUngroupNodes();

    std::vector<Connection> incoming, outgoing;
    const std::vector<Connection*> inner = isolateNodes(leaving, &incoming, &outgoing);
    group->removeNodes(leaving, linesInside(inner, {group}).front());
    for (Connection* connection : inner) {
        connection->tether->setParentItem(nullptr);
        connection->tether->setVisible(true);
    }
    group->stageNodes({});
    if (updateLines) {
        for (Connection* connection : inner)
            connection->tether->setEnds(connection->inputAnchor, connection->outputAnchor);
    }

    // The group's own links by field, gathered once: a group may have a
    // field for each link across its border, and the rerouting below adds
    // and removes no link into or out of the group but the readers it handles.
    std::unordered_map<const Anchor*, int> inputFieldOf, outputFieldOf;
    for (unsigned long i = 0; i < group->inputFieldCount(); ++i)
        inputFieldOf.emplace(group->inputAnchorOfFieldByIndex(i), int(i));
    for (unsigned long i = 0; i < group->outputFieldCount(); ++i)
        outputFieldOf.emplace(group->outputAnchorOfFieldByIndex(i), int(i));
    std::unordered_map<int, std::vector<Connection>> feedsOfField, readersOfField;
    for (const Connection& connection : m_connections) {
        if (connection.inputNode == group) {
            const auto field = inputFieldOf.find(connection.inputAnchor);
            if (field != inputFieldOf.end())
                feedsOfField[field->second].push_back(connection);
        }
        if (connection.outputNode == group) {
            const auto field = outputFieldOf.find(connection.outputAnchor);
            if (field != outputFieldOf.end())
                readersOfField[field->second].push_back(connection);
        }
    }

    for (const Connection& link : outgoing) {
        if (link.inputNode == group) {
            // The child fed an output field: its readers now read the child.
            const int field = group->internalInputIndexOfFieldByAnchor(link.inputAnchor);
            if (field >= 0) {
                const std::vector<Connection> readers = std::move(readersOfField[field]);
                for (const Connection& reader : readers)
                    connectNodes(link.outputNode, link.outputAnchor, reader.inputNode, reader.inputAnchor);
                for (const Connection& reader : readers) {
                    const auto it = std::find_if(m_connections.begin(), m_connections.end(),
                                                 [&](const Connection& c) { return c.tether == reader.tether; });
                    if (it != m_connections.end())
                        removeConnectionAt(std::size_t(it - m_connections.begin()));
                }
            }
        } else if (m_handler) {
            // A sibling that stays inside lost its input.
            m_handler->disconnectedNodeAnchor(link.inputNode, link.inputAnchor);
        }
        updateConnectionStatusForAnchor(link.outputAnchor);
        updateConnectionStatusForAnchor(link.inputAnchor);
    }

    for (const Connection& link : incoming) {
        if (link.outputNode == group) {
            // The child read an input field: it now reads what feeds the field,
            // which keeps its feed for the children still inside.
            const int field = group->internalOutputIndexOfFieldByAnchor(link.outputAnchor);
            if (field >= 0) {
                for (const Connection& feed : feedsOfField[field]) {
                    connectNodes(feed.outputNode, feed.outputAnchor, link.inputNode, link.inputAnchor);
                    if (m_handler)
                        m_handler->connectedNodeAnchor(link.inputNode, link.inputAnchor);
                }
            }
        } else if (m_handler) {
            m_handler->disconnectedNodeAnchor(link.inputNode, link.inputAnchor);
        }
        updateConnectionStatusForAnchor(link.outputAnchor);
        updateConnectionStatusForAnchor(link.inputAnchor);
    }

    if (notify && m_handler)
        m_handler->endUngroupNodes();
}

void Graph::dissolveGroups(const std::vector<GroupNode*>& groups)
{
    // Every child leaves at once: one cut of the connection list for all the groups.
    std::vector<Node*> children;
    std::unordered_map<const Node*, std::size_t> groupOf;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (auto child = groups[g]->childNodesBegin(); child != groups[g]->childNodesEnd(); ++child) {
            children.push_back(*child);
            groupOf.emplace(*child, g);
        }
    }
    if (children.empty())
        return;
    std::vector<Connection> incoming, outgoing;
    const std::vector<Connection*> inner = isolateNodes(children, &incoming, &outgoing);
    const std::vector<std::vector<QGraphicsItem*>> innerLines = linesInside(inner, groups);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::vector<Node*> own(groups[g]->childNodesBegin(), groups[g]->childNodesEnd());
        groups[g]->removeNodes(own, innerLines[g]);
        groups[g]->stageNodes({});
    }
    for (Connection* connection : inner) {
        connection->tether->setParentItem(nullptr);
        connection->tether->setVisible(true);
        connection->tether->setEnds(connection->inputAnchor, connection->outputAnchor);
    }

    // The groups are joined through in turn, each to what its outer anchors
    // carry by then (links an earlier group made included), as dissolving
    // one group after another would. Each group's outer links are found in
    // a list of their positions, made in one pass and kept up to date; the
    // links that go are marked, and taken out together at the end.
    std::unordered_map<const Node*, std::vector<std::size_t>> outer;
    for (GroupNode* group : groups)
        outer[group];
    const auto file = [&outer](const Connection& connection, std::size_t position) {
        const auto output = outer.find(connection.outputNode);
        if (output != outer.end())
            output->second.push_back(position);
        const auto input = outer.find(connection.inputNode);
        if (input != outer.end() && connection.inputNode != connection.outputNode)
            input->second.push_back(position);
    };
    for (std::size_t i = 0; i < m_connections.size(); ++i)
        file(m_connections[i], i);
    std::vector<bool> going(m_connections.size(), false);
    const auto join = [&](Node* outputNode, Anchor* outputAnchor, Node* inputNode, Anchor* inputAnchor) {
        connectNodes(outputNode, outputAnchor, inputNode, inputAnchor);
        going.push_back(false);
        file(m_connections.back(), m_connections.size() - 1);
    };
    // The cut links of each group, in the order they were cut.
    std::vector<std::vector<const Connection*>> outOf(groups.size()), into(groups.size());
    for (const Connection& link : outgoing)
        outOf[groupOf.at(link.outputNode)].push_back(&link);
    for (const Connection& link : incoming)
        into[groupOf.at(link.inputNode)].push_back(&link);

    // What the handler hears, in order, once the list is final.
    std::vector<std::pair<Node*, Anchor*>> reports;
    std::vector<bool> reportConnected;
    std::vector<Anchor*> touched;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        GroupNode* const group = groups[g];
        std::vector<std::size_t>& links = outer.at(group);
        for (const Connection* link : outOf[g]) {
            if (link->inputNode == group) {
                // The child fed an output field: its readers now read the child.
                const int field = group->internalInputIndexOfFieldByAnchor(link->inputAnchor);
                std::vector<Connection> readers;
                for (const std::size_t i : links) {
                    const Connection& connection = m_connections[i];
                    if (field >= 0 && !going[i] && connection.outputNode == group
                        && group->outputIndexOfFieldByAnchor(connection.outputAnchor) == field) {
                        readers.push_back(connection);
                        going[i] = true;
                        touched.push_back(connection.inputAnchor);
                        touched.push_back(connection.outputAnchor);
                    }
                }
                for (const Connection& reader : readers)
                    join(link->outputNode, link->outputAnchor, reader.inputNode, reader.inputAnchor);
            } else {
                reports.emplace_back(link->inputNode, link->inputAnchor);
                reportConnected.push_back(false);
            }
            touched.push_back(link->outputAnchor);
            touched.push_back(link->inputAnchor);
        }
        for (const Connection* link : into[g]) {
            if (link->outputNode == group) {
                // The child read an input field: it now reads what fed the field.
                const int field = group->internalOutputIndexOfFieldByAnchor(link->outputAnchor);
                std::vector<Connection> feeds;
                for (const std::size_t i : links) {
                    const Connection& connection = m_connections[i];
                    if (field >= 0 && !going[i] && connection.inputNode == group
                        && group->inputIndexOfFieldByAnchor(connection.inputAnchor) == field)
                        feeds.push_back(connection);
                }
                for (const Connection& feed : feeds) {
                    join(feed.outputNode, feed.outputAnchor, link->inputNode, link->inputAnchor);
                    reports.emplace_back(link->inputNode, link->inputAnchor);
                    reportConnected.push_back(true);
                }
            } else {
                reports.emplace_back(link->inputNode, link->inputAnchor);
                reportConnected.push_back(false);
            }
            touched.push_back(link->outputAnchor);
            touched.push_back(link->inputAnchor);
        }
    }

    // The readers that now read children go, with their lines, in one pass.
    std::vector<Connection> kept;
    std::vector<Tether*> goingLines;
    kept.reserve(m_connections.size());
    for (std::size_t i = 0; i < m_connections.size(); ++i) {
        if (!going[i])
            kept.push_back(m_connections[i]);
        else
            goingLines.push_back(m_connections[i].tether);
    }
    deleteLines(std::move(goingLines));
    m_connections = std::move(kept);
    m_connectionsByNodeValid = false;
    const std::unordered_set<const Anchor*> stillConnected = connectedAnchors();
    for (Anchor* anchor : touched)
        if (anchor)
            anchor->setConnected(stillConnected.count(anchor) != 0);
    if (!m_handler)
        return;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (reportConnected[i])
            m_handler->connectedNodeAnchor(reports[i].first, reports[i].second);
        else
            m_handler->disconnectedNodeAnchor(reports[i].first, reports[i].second);
    }
}

void Graph::ungroupSelectedNodes()
{
    const std::vector<Node*> selection = m_selectionOrder;
    if (selection.empty())
        return;
    if (m_handler)
        m_handler->beginUngroupNodes();
    Node* const firstBefore = firstSelectedNode();

    if (!selection.front()->isInGroupNode()) {
        // Selected groups are dissolved; their children stay where they are
        // on screen. The emptied groups go together.
        std::vector<GroupNode*> groups;
        std::unordered_set<const Node*> listed;
        for (Node* node : selection) {
            GroupNode* const group = asGroup(node);
            if (group && containsNode(group) && listed.insert(group).second) {
                group->setExpanded(true);
                groups.push_back(group);
            }
        }
        dissolveGroups(groups);
        deleteNodes(std::vector<Node*>(groups.begin(), groups.end()));
    } else if (GroupNode* const group = asGroup(selection.front()->groupNode())) {
        // Children taken out; the group goes with its last one.
        const std::unordered_set<const Node*> selected(selection.begin(), selection.end());
        const bool everyChild = group->childNodesSize() == selection.size()
            && std::all_of(group->childNodesBegin(), group->childNodesEnd(),
                           [&selected](const Node* child) { return selected.count(child) != 0; });
        ungroupNodes(selection, everyChild, false);
        if (everyChild)
            deleteNode(group);
    }

    // A deleted group may have been the first selected node.
    reportFirstSelectedChange(firstBefore);
    if (m_handler)
        m_handler->endUngroupNodes();
}

} // namespace NodeNetwork
