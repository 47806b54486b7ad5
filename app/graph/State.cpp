/*
 * Looks up, lists and sizes the records of a stored graph. Lookups by id scan the node list from
 * the front, and the other three forms all end in the one non-const search. The pointers handed
 * out point into that list, so they hold only while its elements stay where they are.
 */
#include "app/graph/State.h"

#include <algorithm>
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
        // Only -1 means not selected.
        if (nodes[i].selectionOrder != -1)
            selected.emplace_back(nodes[i].selectionOrder, i);
    }
    std::sort(selected.begin(), selected.end(), [](const auto& a, const auto& b) {
        // Orders 2, 0, 2 at positions 0, 1, 2 give positions 1, 2, 0.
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
    // An estimate from fixed weights: one connection and one node with two inputs give 128 + 32 +
    // 136 + 96 = 392.
    std::uint64_t count = 128 + 32 * std::uint64_t(connections.size());
    for (const Node& node : nodes) {
        count += 136;
        count += 24 * std::uint64_t(node.inputGroupFields.size() + node.outputGroupFields.size());
        count += 48 * std::uint64_t(node.inputs.size() + node.outputs.size());
    }
    return count;
}

} // namespace NodeNetwork
