#pragma once
// The connections of a stored graph that the editor could never hold: a
// second link into one input and links that close a cycle, groups joined
// through their pass-through fields as the renderer flattens them. A crafted
// file may hold any number of them; finding them stays near linear in the
// number of links.
#include <vector>

#include "app/project/FileManagerMessage.h"
#include "app/snapshot/State.h"

// In document order, leaves out every connection into an input that is fed
// already, then every connection that would close a cycle with the links
// kept before it, and appends a message for each one left out.
//
// Cycles are looked for in the graph whose vertices are the plain nodes and,
// for each "group" record, one vertex per field name of the group: a link
// into the group's field and a link out of it meet there, as the flattened
// links of the renderer do. Of a snapshot the editor wrote this graph joins
// exactly the links flattening joins; of a crafted one (a group with
// same-named input and output fields, links to a group's field from beside
// it) it may join more, so it never keeps a link that closes a cycle.
void LeaveOutCraftedConnections(NodeNetwork::State& state, std::vector<FileManagerMessage>& messages);
