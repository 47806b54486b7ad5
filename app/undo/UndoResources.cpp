/*
 * Gathers the image ids found in node values, through one appending helper shared by both
 * overloads, and subtracts one such list from another to show which images only one of two
 * snapshots names.
 */
#include "app/undo/UndoResources.h"

#include <unordered_set>

namespace {

void appendResourceIds(const QHash<QString, QVariant>& values, std::vector<Vellora::ResourceId>& ids)
{
    // Only values stored as exactly this type count; an id held as a number or text is skipped,
    // not converted.
    const int resourceType = qMetaTypeId<Vellora::ResourceId>();
    for (auto value = values.cbegin(); value != values.cend(); ++value)
        if (value->userType() == resourceType)
            ids.push_back(value->value<Vellora::ResourceId>());
}

} // namespace

std::vector<Vellora::ResourceId> ResourceIdsOf(const QHash<QString, QVariant>& values)
{
    std::vector<Vellora::ResourceId> ids;
    appendResourceIds(values, ids);
    return ids;
}

std::vector<Vellora::ResourceId> ResourceIdsOf(const NodeNetwork::State& state)
{
    std::vector<Vellora::ResourceId> ids;
    for (const NodeNetwork::State::Node& node : state.nodes)
        appendResourceIds(node.inputs, ids);
    return ids;
}

std::vector<Vellora::ResourceId> ResourceIdsNotIn(const std::vector<Vellora::ResourceId>& a,
                                                  const std::vector<Vellora::ResourceId>& b)
{
    // Hashed: whole-graph commands compare lists of every resource of a document.
    const std::unordered_set<Vellora::ResourceId> others(b.begin(), b.end());
    // For a = {3, 5, 3} and b = {5} this becomes {3, 3}.
    std::vector<Vellora::ResourceId> only;
    for (const Vellora::ResourceId id : a)
        if (others.count(id) == 0)
            only.push_back(id);
    return only;
}
