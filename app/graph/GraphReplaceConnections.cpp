// Setting the whole connection list at once, for edits that change many
// links: an undo or redo that brings back what another edit removed.
#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "app/graph/Graph.h"
#include "app/graph/Tether.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/Node.h"

namespace NodeNetwork {

namespace {

// A link is its two anchors (the nodes follow from them).
struct LinkKey {
    const Vellora::Anchor* input;
    const Vellora::Anchor* output;
    bool operator==(const LinkKey& other) const { return input == other.input && output == other.output; }
};

struct LinkKeyHash {
    std::size_t operator()(const LinkKey& key) const
    {
        const std::size_t a = std::hash<const void*>()(key.input);
        return a ^ (std::hash<const void*>()(key.output) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

LinkKey keyOf(const Graph::Connection& connection)
{
    return {connection.inputAnchor, connection.outputAnchor};
}

} // namespace

void Graph::replaceConnections(const std::vector<Connection>& wanted, std::vector<Connection>* added,
                               std::vector<Connection>* removed)
{
    // Where each wanted link stands; the same link twice takes two places.
    std::unordered_map<LinkKey, std::vector<std::size_t>, LinkKeyHash> places;
    places.reserve(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i)
        places[keyOf(wanted[i])].push_back(i);
    for (auto& entry : places)
        std::reverse(entry.second.begin(), entry.second.end());

    // The live links that stay, each given its place; the others go.
    std::vector<Connection> ordered(wanted.size());
    std::vector<bool> filled(wanted.size(), false);
    std::vector<Connection> gone;
    for (const Connection& connection : m_connections) {
        const auto found = places.find(keyOf(connection));
        if (found == places.end() || found->second.empty()) {
            gone.push_back(connection);
            continue;
        }
        const std::size_t place = found->second.back();
        found->second.pop_back();
        ordered[place] = connection;
        filled[place] = true;
    }
    if (gone.empty() && std::all_of(filled.begin(), filled.end(), [](bool f) { return f; })) {
        m_connections = std::move(ordered);
        m_connectionsByNodeValid = false;
        return;
    }

    std::vector<Tether*> lines;
    lines.reserve(gone.size());
    for (Connection& connection : gone) {
        lines.push_back(connection.tether);
        connection.tether = nullptr;
    }
    deleteLines(std::move(lines));

    // The new links get their lines as connectNodes makes them, then take
    // their places.
    m_connections.clear();
    std::vector<std::size_t> newPlaces;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (filled[i])
            continue;
        const Connection& link = wanted[i];
        if (!link.outputNode || !link.outputAnchor || !link.inputNode || !link.inputAnchor)
            continue;
        connectNodes(link.outputNode, link.outputAnchor, link.inputNode, link.inputAnchor);
        newPlaces.push_back(i);
    }
    for (std::size_t j = 0; j < newPlaces.size(); ++j) {
        ordered[newPlaces[j]] = m_connections[j];
        filled[newPlaces[j]] = true;
        if (added)
            added->push_back(m_connections[j]);
    }
    m_connections.clear();
    for (std::size_t i = 0; i < ordered.size(); ++i)
        if (filled[i])
            m_connections.push_back(ordered[i]);
    m_connectionsByNodeValid = false;

    const std::unordered_set<const Vellora::Anchor*> stillConnected = connectedAnchors();
    for (const Connection& connection : gone) {
        connection.inputAnchor->setConnected(stillConnected.count(connection.inputAnchor) != 0);
        connection.outputAnchor->setConnected(stillConnected.count(connection.outputAnchor) != 0);
    }
    if (removed)
        removed->insert(removed->end(), gone.begin(), gone.end());
}

} // namespace NodeNetwork
