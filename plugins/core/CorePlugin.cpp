// The core processing plug-in "quorvane.core": opening pictures and camera
// RAW files, demosaicing, colour profiles, soft proofing, blending and the
// paint canvas that holds a rendered node output. Node
// descriptions are read from the plug-in's nodes/ directory when the types
// are registered.
#include <vector>

#include "core/plugin/PluginInterface.h"
#include "plugins/core/CoreNodes.h"

extern "C" void RegisterPlugin(Vellora::PluginInfo* info)
{
    info->name = QStringLiteral("quorvane.core");
    info->displayName = QStringLiteral("Core");
    info->version = QStringLiteral("0.8.2");
    info->subtitle = QStringLiteral(
        "Opening, demosaicing, colour profiles, soft proofing, blending and the paint canvas that holds a rendered "
        "picture");
    info->xmlFormatVersion = QStringLiteral("1");
}

extern "C" void RegisterNodes(Vellora::PluginNodes* nodes)
{
    nodes->nodes.push_back(QuorvaneCore::ImageOpenNodeType(*nodes));
    nodes->nodes.push_back(QuorvaneCore::RawImageOpenNodeType(*nodes));
    nodes->nodes.push_back(QuorvaneCore::DemosaicNodeType(*nodes));
    nodes->nodes.push_back(QuorvaneCore::ColorProfileNodeType(*nodes));
    nodes->nodes.push_back(QuorvaneCore::SoftProofNodeType(*nodes));
    nodes->nodes.push_back(QuorvaneCore::BlendNodeType());
    nodes->nodes.push_back(QuorvaneCore::PaintCanvasNodeType(*nodes));
}
