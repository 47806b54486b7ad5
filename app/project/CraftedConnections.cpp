#include "app/project/CraftedConnections.h"

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

using NodeNetwork::State;

namespace {

// Adds links one at a time to a graph kept free of cycles, refusing each link
// that would close one. The vertices keep a topological order; a link that
// runs forward in it is added at once, one that runs backward is checked by a
// search bounded by the two ends' places, and the places between are
// rearranged (the dynamic topological order of Pearce and Kelly). Starting
// from the order of a depth-first search over all links, only links that
// close cycles in the whole graph run backward, so a file without cycles is
// read in linear time.
class AcyclicLinks {
public:
    AcyclicLinks(std::size_t vertices, const std::vector<std::pair<int, int>>& allLinks)
        : m_place(vertices), m_out(vertices), m_in(vertices), m_forwardSeen(vertices, 0), m_backwardSeen(vertices, 0)
    {
        initialOrder(allLinks);
    }

    // False, changing nothing, when the link would close a cycle.
    bool add(int from, int to)
    {
        if (from == to)
            return false;
        if (m_place[from] < m_place[to]) {
            link(from, to);
            return true;
        }
        const int lower = m_place[to], upper = m_place[from];
        std::vector<int> forward, backward;
        if (reaches(to, from, upper, forward))
            return false;
        reachedBackward(from, lower, backward);
        reorder(forward, backward);
        link(from, to);
        return true;
    }

private:
    void link(int from, int to)
    {
        m_out[from].push_back(to);
        m_in[to].push_back(from);
    }

    // Reverse post-order of a depth-first search over every link, on a stack
    // of our own: only links closing cycles run backward in it.
    void initialOrder(const std::vector<std::pair<int, int>>& allLinks)
    {
        std::vector<std::vector<int>> out(m_place.size());
        for (const auto& [from, to] : allLinks)
            out[from].push_back(to);
        std::vector<char> seen(m_place.size(), 0);
        std::vector<int> finished;
        finished.reserve(m_place.size());
        std::vector<std::pair<int, std::size_t>> path;
        for (int start = 0; start < int(m_place.size()); ++start) {
            if (seen[start])
                continue;
            seen[start] = 1;
            path.emplace_back(start, 0);
            while (!path.empty()) {
                auto& [vertex, next] = path.back();
                if (next == out[vertex].size()) {
                    finished.push_back(vertex);
                    path.pop_back();
                    continue;
                }
                const int reader = out[vertex][next++];
                if (!seen[reader]) {
                    seen[reader] = 1;
                    path.emplace_back(reader, 0);
                }
            }
        }
        const int count = int(finished.size());
        for (int i = 0; i < count; ++i)
            m_place[finished[i]] = count - 1 - i;
    }

    // Whether `target` is reached from `start` through vertices placed before
    // `upper`; fills `visited` with the vertices reached otherwise.
    bool reaches(int start, int target, int upper, std::vector<int>& visited)
    {
        ++m_forwardStamp;
        std::vector<int> pending{start};
        m_forwardSeen[start] = m_forwardStamp;
        while (!pending.empty()) {
            const int vertex = pending.back();
            pending.pop_back();
            visited.push_back(vertex);
            for (const int reader : m_out[vertex]) {
                if (reader == target)
                    return true;
                if (m_forwardSeen[reader] != m_forwardStamp && m_place[reader] < upper) {
                    m_forwardSeen[reader] = m_forwardStamp;
                    pending.push_back(reader);
                }
            }
        }
        return false;
    }

    // The vertices reaching `start` through vertices placed after `lower`.
    void reachedBackward(int start, int lower, std::vector<int>& visited)
    {
        ++m_backwardStamp;
        std::vector<int> pending{start};
        m_backwardSeen[start] = m_backwardStamp;
        while (!pending.empty()) {
            const int vertex = pending.back();
            pending.pop_back();
            visited.push_back(vertex);
            for (const int feeder : m_in[vertex]) {
                if (m_backwardSeen[feeder] != m_backwardStamp && m_place[feeder] > lower) {
                    m_backwardSeen[feeder] = m_backwardStamp;
                    pending.push_back(feeder);
                }
            }
        }
    }

    // The vertices reaching the new link's source go before those its target
    // reaches, each group in its old order, on the places they held.
    void reorder(std::vector<int>& forward, std::vector<int>& backward)
    {
        const auto byPlace = [this](int a, int b) { return m_place[a] < m_place[b]; };
        std::sort(forward.begin(), forward.end(), byPlace);
        std::sort(backward.begin(), backward.end(), byPlace);
        std::vector<int> places;
        places.reserve(forward.size() + backward.size());
        for (const int vertex : backward)
            places.push_back(m_place[vertex]);
        for (const int vertex : forward)
            places.push_back(m_place[vertex]);
        std::sort(places.begin(), places.end());
        std::size_t next = 0;
        for (const int vertex : backward)
            m_place[vertex] = places[next++];
        for (const int vertex : forward)
            m_place[vertex] = places[next++];
    }

    std::vector<int> m_place;
    std::vector<std::vector<int>> m_out;
    std::vector<std::vector<int>> m_in;
    std::vector<unsigned> m_forwardSeen;
    std::vector<unsigned> m_backwardSeen;
    unsigned m_forwardStamp = 0;
    unsigned m_backwardStamp = 0;
};

// The vertices of the links: a plain node, or a field of a group.
class LinkVertices {
public:
    explicit LinkVertices(const State& state)
    {
        for (const State::Node& node : state.nodes) {
            if (node.type != QLatin1String("group"))
                continue;
            m_groups.insert(node.id);
            for (const State::Node::GroupField& field : node.inputGroupFields)
                m_groupInputs.insert(qMakePair(quint64(node.id), field.name));
        }
    }

    // A link inside a group from one of its input fields straight to one of
    // its output fields carries nothing once groups are flattened, so it
    // closes no cycle (one around the group, from an output field back to an
    // input field, does).
    bool carriesData(const State::Connection& link) const
    {
        return link.inputNodeId != link.outputNodeId || m_groups.count(link.inputNodeId) == 0
            || !m_groupInputs.contains(qMakePair(quint64(link.outputNodeId), link.outputFieldName));
    }
    int source(const State::Connection& link) { return vertex(link.outputNodeId, link.outputFieldName); }
    int target(const State::Connection& link) { return vertex(link.inputNodeId, link.inputFieldName); }
    std::size_t count() const { return std::size_t(m_next); }

private:
    int vertex(std::uint64_t node, const QString& field)
    {
        if (m_groups.count(node) == 0) {
            const auto [found, added] = m_nodes.try_emplace(node, m_next);
            if (added)
                ++m_next;
            return found->second;
        }
        const QPair<quint64, QString> key(node, field);
        const auto found = m_fields.constFind(key);
        if (found != m_fields.constEnd())
            return found.value();
        m_fields.insert(key, m_next);
        return m_next++;
    }

    std::unordered_set<std::uint64_t> m_groups;
    QSet<QPair<quint64, QString>> m_groupInputs;
    std::unordered_map<std::uint64_t, int> m_nodes;
    QHash<QPair<quint64, QString>, int> m_fields;
    int m_next = 0;
};

bool namesField(const std::vector<State::Node::GroupField>& fields, const QString& name)
{
    return std::any_of(fields.begin(), fields.end(),
                       [&name](const State::Node::GroupField& field) { return field.name == name; });
}

// The group level at which each end of a link lies, as the editor finds its
// anchors: a plain node's fields at the node's level; a group's field on its
// own side (an input fed, an output read) outside the group, on the other
// side inside it.
class Levels {
public:
    explicit Levels(const State& state)
    {
        for (const State::Node& node : state.nodes) {
            m_nodes.emplace(node.id, &node);
            for (const std::uint64_t child : node.children)
                m_groupOf.emplace(child, node.id);
        }
    }

    // False when the editor cannot make the link between the nodes it names;
    // a link naming a node that does not exist is the editor's to ignore.
    bool holds(const State::Connection& link) const
    {
        const State::Node* input = node(link.inputNodeId);
        const State::Node* output = node(link.outputNodeId);
        if (!input || !output)
            return true;
        std::uint64_t inputLevel = 0, outputLevel = 0;
        return levelOf(*input, link.inputFieldName, true, inputLevel)
            && levelOf(*output, link.outputFieldName, false, outputLevel) && inputLevel == outputLevel;
    }

private:
    const State::Node* node(std::uint64_t id) const
    {
        const auto found = m_nodes.find(id);
        return found == m_nodes.end() ? nullptr : found->second;
    }

    bool levelOf(const State::Node& node, const QString& field, bool receiving, std::uint64_t& level) const
    {
        const auto group = m_groupOf.find(node.id);
        const std::uint64_t outside = group == m_groupOf.end() ? 0 : group->second;
        if (node.type != QLatin1String("group")) {
            level = outside;
            return true;
        }
        const auto& ownSide = receiving ? node.inputGroupFields : node.outputGroupFields;
        const auto& otherSide = receiving ? node.outputGroupFields : node.inputGroupFields;
        if (namesField(ownSide, field)) {
            level = outside;
            return true;
        }
        level = node.id;
        return namesField(otherSide, field);
    }

    std::unordered_map<std::uint64_t, const State::Node*> m_nodes;
    std::unordered_map<std::uint64_t, std::uint64_t> m_groupOf;
};

} // namespace

void LeaveOutCraftedMembers(State& state, const std::unordered_set<std::uint64_t>& fileNodeIds,
                            std::vector<FileManagerMessage>& messages)
{
    std::unordered_map<std::uint64_t, const State::Node*> nodes;
    for (const State::Node& node : state.nodes)
        nodes.emplace(node.id, &node);
    // Members already held by a group.
    std::unordered_set<std::uint64_t> held;
    for (State::Node& group : state.nodes) {
        if (group.children.empty())
            continue;
        std::vector<std::uint64_t> kept;
        kept.reserve(group.children.size());
        // A member the group lists again says nothing new.
        std::unordered_set<std::uint64_t> listed;
        for (const std::uint64_t child : group.children) {
            if (!listed.insert(child).second)
                continue;
            const auto member = nodes.find(child);
            if (member == nodes.end()) {
                // A node the reader left out was named with it; an id naming
                // no node at all would vanish from the next save unnamed.
                if (fileNodeIds.count(child) == 0) {
                    FileManagerMessage message;
                    message.type = FileManagerMessage::UnknownGroupMember;
                    message.groupId = group.id;
                    message.nodeId = child;
                    messages.push_back(message);
                }
                continue;
            }
            if (group.type == QLatin1String("group") && child != group.id
                && member->second->type != QLatin1String("group") && held.insert(child).second) {
                kept.push_back(child);
                continue;
            }
            FileManagerMessage message =
                FileManagerMessage::aboutNode(FileManagerMessage::GroupMemberLeftOut, *member->second);
            message.groupId = group.id;
            messages.push_back(message);
        }
        group.children.swap(kept);
    }
}

void LeaveOutCraftedConnections(State& state, std::vector<FileManagerMessage>& messages)
{
    std::vector<State::Connection> fedOnce;
    QSet<QPair<quint64, QString>> fedInputs;
    const Levels levels(state);
    for (State::Connection& link : state.connections) {
        if (!levels.holds(link)) {
            messages.push_back(FileManagerMessage::aboutConnection(FileManagerMessage::UnconnectableConnection, link));
            continue;
        }
        const QPair<quint64, QString> input(link.inputNodeId, link.inputFieldName);
        if (fedInputs.contains(input)) {
            messages.push_back(FileManagerMessage::aboutConnection(FileManagerMessage::InputFedTwice, link));
            continue;
        }
        fedInputs.insert(input);
        fedOnce.push_back(std::move(link));
    }

    LinkVertices vertices(state);
    std::vector<std::pair<int, int>> ends;
    ends.reserve(fedOnce.size());
    std::vector<char> carries;
    carries.reserve(fedOnce.size());
    for (const State::Connection& link : fedOnce) {
        carries.push_back(vertices.carriesData(link));
        if (carries.back())
            ends.emplace_back(vertices.source(link), vertices.target(link));
    }
    AcyclicLinks graph(vertices.count(), ends);

    std::vector<State::Connection> kept;
    kept.reserve(fedOnce.size());
    for (std::size_t i = 0, end = 0; i < fedOnce.size(); ++i) {
        if (!carries[i] || graph.add(ends[end].first, ends[end].second))
            kept.push_back(std::move(fedOnce[i]));
        else
            messages.push_back(FileManagerMessage::aboutConnection(FileManagerMessage::ClosesCycle, fedOnce[i]));
        end += carries[i] ? 1 : 0;
    }
    state.connections.swap(kept);
}
