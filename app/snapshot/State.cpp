#include "app/snapshot/State.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>
#include <utility>

namespace NodeNetwork {

State::Node* State::getNodeById(unsigned long id)
{
    for (Node& node : nodes) {
        if (node.id == id)
            return &node;
    }
    return nullptr;
}

const State::Node* State::getNodeById(unsigned long id) const
{
    return const_cast<State*>(this)->getNodeById(id);
}

Vellora::NodeData* State::getNodeDataById(unsigned long id)
{
    return getNodeById(id);
}

const Vellora::NodeData* State::getNodeDataById(unsigned long id) const
{
    return getNodeById(id);
}

std::vector<std::uint64_t> State::getNodeIds() const
{
    std::vector<std::uint64_t> ids;
    ids.reserve(nodes.size());
    for (const Node& node : nodes)
        ids.push_back(node.id);
    return ids;
}

std::vector<std::uint64_t> State::getSelectedNodeIds() const
{
    // (order, list position), sorted by order; equal orders put the later record first.
    std::vector<std::pair<std::int32_t, std::size_t>> selected;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].selectionOrder != -1)
            selected.emplace_back(nodes[i].selectionOrder, i);
    }
    std::sort(selected.begin(), selected.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : a.second > b.second;
    });
    std::vector<std::uint64_t> ids;
    ids.reserve(selected.size());
    for (const auto& entry : selected)
        ids.push_back(nodes[entry.second].id);
    return ids;
}

std::uint64_t State::memoryCount() const
{
    std::uint64_t count = 128 + 32 * std::uint64_t(connections.size());
    for (const Node& node : nodes) {
        count += 136;
        count += 24 * std::uint64_t(node.inputGroupFields.size() + node.outputGroupFields.size());
        count += 48 * std::uint64_t(node.inputs.size() + node.outputs.size());
    }
    return count;
}

void State::applyGroups()
{
    const QString groupType = QStringLiteral("group");

    // Joining links rewrites only their output ends, so the connections into a
    // node can be listed once, each list in connection order. The connections
    // out of a node are listed too, a link again under every node its output
    // end is rewritten to: a list may name links that have left it since.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> byInput, byOutput;
    for (std::size_t position = 0; position < connections.size(); ++position) {
        byInput[connections[position].inputNodeId].push_back(position);
        byOutput[connections[position].outputNodeId].push_back(position);
    }
    const auto into = [&byInput](std::uint64_t id) -> const std::vector<std::size_t>& {
        static const std::vector<std::size_t> none;
        const auto it = byInput.find(id);
        return it == byInput.end() ? none : it->second;
    };

    // Connections of a group are dropped right after its children are joined;
    // the list is compacted once at the end.
    std::vector<char> dropped(connections.size(), 0);
    std::vector<std::size_t> candidates;
    bool anyGroup = false;

    for (const Node& record : nodes) {
        const std::uint64_t group = record.id;
        const std::vector<std::size_t>& intoGroup = into(group);
        for (const std::uint64_t child : record.children) {
            // A link between the group and this child runs into one of the two.
            const std::vector<std::size_t>& intoChild = into(child);
            candidates.clear();
            std::merge(intoChild.begin(), intoChild.end(), intoGroup.begin(), intoGroup.end(),
                       std::back_inserter(candidates));
            candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

            for (const std::size_t position : candidates) {
                if (dropped[position])
                    continue;
                Connection& link = connections[position];
                if (link.inputNodeId == child && link.outputNodeId == group) {
                    // From the group's input field to the child: fed by whatever
                    // feeds that field from outside, if anything does.
                    for (const std::size_t feed : intoGroup) {
                        const Connection& outer = connections[feed];
                        if (!dropped[feed] && outer.inputFieldName == link.outputFieldName) {
                            const Connection source = outer;
                            link.outputNodeId = source.outputNodeId;
                            link.outputFieldName = source.outputFieldName;
                            byOutput[link.outputNodeId].push_back(position);
                            break;
                        }
                    }
                } else if (link.outputNodeId == child && link.inputNodeId == group) {
                    // From the child to the group's output field: every reader
                    // of that field reads the child instead.
                    const std::uint64_t sourceId = link.outputNodeId;
                    const QString sourceField = link.outputFieldName;
                    const QString field = link.inputFieldName;
                    // Copied: the list of the source may be this very list.
                    const std::vector<std::size_t> fromGroup = byOutput[group];
                    for (const std::size_t reader : fromGroup) {
                        Connection& outer = connections[reader];
                        if (!dropped[reader] && outer.outputNodeId == group && outer.outputFieldName == field) {
                            outer.outputNodeId = sourceId;
                            outer.outputFieldName = sourceField;
                            byOutput[sourceId].push_back(reader);
                        }
                    }
                }
            }
        }

        if (record.type == groupType) {
            anyGroup = true;
            for (const std::size_t position : intoGroup)
                dropped[position] = 1;
            for (const std::size_t position : byOutput[group])
                if (connections[position].outputNodeId == group)
                    dropped[position] = 1;
        }
    }
    if (!anyGroup)
        return;

    std::size_t kept = 0;
    for (std::size_t position = 0; position < connections.size(); ++position) {
        if (!dropped[position]) {
            if (kept != position)
                connections[kept] = std::move(connections[position]);
            ++kept;
        }
    }
    connections.erase(connections.begin() + std::ptrdiff_t(kept), connections.end());
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(),
                               [&groupType](const Node& record) { return record.type == groupType; }),
                nodes.end());
}

} // namespace NodeNetwork
