#pragma once
// What the editor could not take of a project it opened, found by comparing
// the snapshot that was read with the one the editor gives back once the
// graph is built: the reader keeps whatever a file holds, but a node type has
// only its own inputs, groups hold no groups and a node belongs to one group,
// and a connection needs both its fields. What is left out this way would be
// gone from the next save; each part is named instead of lost in silence.
#include <vector>

#include "app/project/FileManagerMessage.h"
#include "app/snapshot/State.h"

// Appends a message, in the order of `read`, for every node of `read` that
// `opened` lacks (its type could not be made), every input value of a node
// whose node in `opened` lacks that input, every picture input of an opened
// node that the file gave no value (the node shows the empty picture it made
// itself), every member a group of `read` lists that the same group in
// `opened` does not hold, and every connection between two nodes of `opened`
// that `opened` lacks. Parts that name no node
// of `read` (a child or connection naming a dropped or unknown id) were
// reported by the reader, or lose nothing but a number.
void AppendLeftOutMessages(const NodeNetwork::State& read, const NodeNetwork::State& opened,
                           std::vector<FileManagerMessage>& messages);
