#pragma once
// Folds nodes of a snapshot into a group record the way the graph editor's
// grouping leaves them in its snapshots: each inside input fed from outside
// gets an input pass-through field of its own, each inside output read from
// outside one shared output pass-through field, field names are the smallest
// free numbers across both sides, and the links on both sides of a field
// carry the group's id and the field's name.
#include <QString>
#include <QVariant>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "app/snapshot/State.h"

namespace VelloraTest {

inline NodeNetwork::State::Node& foldIntoGroup(NodeNetwork::State& state, std::uint64_t groupId,
                                               const std::vector<std::uint64_t>& children)
{
    using Connection = NodeNetwork::State::Connection;
    const std::set<std::uint64_t> inside(children.begin(), children.end());

    NodeNetwork::State::Node group;
    group.id = groupId;
    group.type = QStringLiteral("group");
    group.children = children;
    group.expanded = true;
    group.header = QStringLiteral("Group");

    int nextName = 0;
    // Inside input (node, field) -> its field; inside output (node, field) -> its field.
    std::map<std::pair<std::uint64_t, QString>, QString> inputFields;
    std::map<std::pair<std::uint64_t, QString>, QString> outputFields;
    std::vector<Connection> result;
    for (const Connection& link : state.connections) {
        const bool into = inside.count(link.inputNodeId) != 0;
        const bool from = inside.count(link.outputNodeId) != 0;
        if (into == from) {
            result.push_back(link);
            continue;
        }
        if (into) {
            const auto key = std::make_pair(link.inputNodeId, link.inputFieldName);
            auto field = inputFields.find(key);
            if (field == inputFields.end()) {
                const QString name = QString::number(nextName++);
                field = inputFields.emplace(key, name).first;
                group.inputGroupFields.push_back({name, link.inputFieldName, int(group.inputGroupFields.size())});
                group.inputs.insert(name, QVariant());
            }
            result.push_back({groupId, field->second, link.outputNodeId, link.outputFieldName});
            result.push_back({link.inputNodeId, link.inputFieldName, groupId, field->second});
        } else {
            const auto key = std::make_pair(link.outputNodeId, link.outputFieldName);
            auto field = outputFields.find(key);
            if (field == outputFields.end()) {
                const QString name = QString::number(nextName++);
                field = outputFields.emplace(key, name).first;
                group.outputGroupFields.push_back({name, link.outputFieldName, int(group.outputGroupFields.size())});
                group.outputs.insert(name, QString());
                result.push_back({groupId, name, link.outputNodeId, link.outputFieldName});
            }
            result.push_back({link.inputNodeId, link.inputFieldName, groupId, field->second});
        }
    }
    state.connections = std::move(result);
    state.nodes.push_back(std::move(group));
    return state.nodes.back();
}

} // namespace VelloraTest
