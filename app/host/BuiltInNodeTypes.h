#pragma once
// The two node types that belong to no plug-in: "group", which folds part of a
// graph into one node, and "render", the graph's single output.
namespace Vellora {
class Node;
}

// New items without parent; the registry names them after their type.
Vellora::Node* CreateGroupNode();
Vellora::Node* CreateRenderNode();

// Registers "group" and then "render" with the node-type registry.
void RegisterBuiltInNodeTypes();
