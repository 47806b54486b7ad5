/*
 * Creates the two built-in graph items and registers their types, each with its factory function
 * and an empty run callback. The factories keep no pointer to what they make.
 */
#include "app/host/BuiltInNodeTypes.h"

#include "app/engine/PixelNodeEngine.h"
#include "app/graph/GroupNode.h"
#include "app/graph/RenderNode.h"

Vellora::Node* CreateGroupNode()
{
    return new NodeNetwork::GroupNode();
}

Vellora::Node* CreateRenderNode()
{
    return new RenderNode();
}

void RegisterBuiltInNodeTypes()
{
    // Neither runs: a group's children run on their own and the render node only shows its input.
    const auto runNothing = [](const Vellora::RunParameters&, const Vellora::RunSettings&,
                               const Vellora::RunStatus&) {};
    // Both registrations go to the same engine. The callback captures nothing, so it depends on
    // nothing local to this call.
    PixelNodeEngine* engine = PixelNodeEngine::Get();
    engine->RegisterNode(QStringLiteral("group"), QStringLiteral("Utility"), QStringLiteral("Group"), 0,
                         CreateGroupNode, runNothing, {}, {});
    engine->RegisterNode(QStringLiteral("render"), QString(), QStringLiteral("Render"),
                         Vellora::NODE_INFORMATION | Vellora::NODE_NO_OUTPUT, CreateRenderNode, runNothing, {}, {});
}
