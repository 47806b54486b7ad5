#pragma once
// What every project reader must hand the editor, whatever the file held:
// unique node ids, each input fed at most once, and no cycle once groups are
// flattened. The fuzz targets of project files abort when a read breaks it.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/snapshot/State.h"

namespace VelloraFuzz {

inline void requireUsableGraph(const NodeNetwork::State& state)
{
    std::set<std::uint64_t> ids;
    for (const NodeNetwork::State::Node& node : state.nodes)
        if (!ids.insert(node.id).second)
            std::abort();
    std::set<std::pair<std::uint64_t, QString>> fed;
    for (const NodeNetwork::State::Connection& link : state.connections)
        if (!fed.insert({link.inputNodeId, link.inputFieldName}).second)
            std::abort();

    // Kahn's algorithm over the flattened links: every node must come off.
    NodeNetwork::State flat = state;
    flat.applyGroups();
    std::map<std::uint64_t, int> pending;
    std::multimap<std::uint64_t, std::uint64_t> readers;
    for (const NodeNetwork::State::Connection& link : flat.connections) {
        pending[link.outputNodeId] += 0;
        ++pending[link.inputNodeId];
        readers.emplace(link.outputNodeId, link.inputNodeId);
    }
    std::vector<std::uint64_t> ready;
    for (const auto& [id, count] : pending)
        if (count == 0)
            ready.push_back(id);
    std::size_t done = 0;
    while (!ready.empty()) {
        const std::uint64_t id = ready.back();
        ready.pop_back();
        ++done;
        const auto range = readers.equal_range(id);
        for (auto it = range.first; it != range.second; ++it)
            if (--pending[it->second] == 0)
                ready.push_back(it->second);
    }
    if (done != pending.size())
        std::abort();
}

} // namespace VelloraFuzz
