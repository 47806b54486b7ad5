#pragma once
// The parts of a stored graph that the editor could never hold: members a
// group cannot have, links between group levels or to fields a group does not
// have, a second link into one input and links that close a cycle, groups
// joined through their pass-through fields as the renderer flattens them. A crafted
// file may hold any number of them; finding them stays near linear in the
// number of links.
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "app/project/FileManagerMessage.h"
#include "app/snapshot/State.h"

// The members of groups as the editor can hold them: a group holds no group,
// and a node belongs to the first group listing it. A group listing an id
// again is taken as listing it once. Every other member that names a node is
// left out of its group's children with a message (it stands outside that
// group). Ids naming no node are dropped too, with a message unless they are
// in `fileNodeIds`, the ids of the file's nodes, whose leaving out was named
// already.
void LeaveOutCraftedMembers(NodeNetwork::State& state, const std::unordered_set<std::uint64_t>& fileNodeIds,
                            std::vector<FileManagerMessage>& messages);

// In document order, leaves out every connection the editor cannot make
// between the nodes it names (a group's end naming none of its fields, or two
// ends at different group levels: a group's field is met from outside the
// group on its own side, from inside on the other), then every connection into
// an input that is fed already, then every connection that would close a
// cycle with the links kept before it, and appends a message for each one
// left out. Group members are taken as LeaveOutCraftedMembers leaves them.
//
// Cycles are looked for in the graph whose vertices are the plain nodes and,
// for each "group" record, one vertex per field name of the group: a link
// into the group's field and a link out of it meet there, as the flattened
// links of the renderer do. Of a snapshot the editor wrote this graph joins
// exactly the links flattening joins; of a crafted one (a group with
// same-named input and output fields, links to a group's field from beside
// it) it may join more, so it never keeps a link that closes a cycle.
void LeaveOutCraftedConnections(NodeNetwork::State& state, std::vector<FileManagerMessage>& messages);
