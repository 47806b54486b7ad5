// Image Open and Raw Image Open: the picture of the resource named by the
// "resource" row (input row 2, where new image nodes and batch processing put
// it), decoded once by the resource store and shared from its cache. Preview
// levels get it scaled to their size; a camera RAW mosaic keeps its pattern
// information so that Demosaic downstream can read it.
#include "plugins/core/CoreNodes.h"

#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/XmlNode.h"
#include "core/ops/Scale.h"

namespace QuorvaneCore {

namespace {

using Vellora::Image;
using Vellora::ImagePtr;

const QString ResourceField = QStringLiteral("resource");

void runImageOpen(const Vellora::RunParameters& parameters, const Vellora::RunSettings& settings,
                  const Vellora::RunStatus& status)
{
    Vellora::NodeData& node = *parameters.node;
    // The store writes into the pointer it is given when it holds the only
    // reference: a fresh one, never the output the cache shares.
    ImagePtr decoded;
    const Vellora::ResourceId id = ResourceOf(node, ResourceField);
    const bool copied = id.value != 0 && ResourceEngine::Get()->CopyImage(id, decoded, EmbeddedColorProfileHash, status);
    // A stopped decode is no answer; the worker drops the run.
    if (status.isCancelled())
        return;
    if (!copied || IsEmpty(decoded)) {
        SetEmptyResult(node);
        return;
    }

    const unsigned int width = ScaledLength(decoded->width, settings.scale);
    const unsigned int height = ScaledLength(decoded->height, settings.scale);
    if (width == decoded->width && height == decoded->height) {
        node.outputs.insert(ImageField, QVariant::fromValue(decoded));
        return;
    }
    Image scaled = Scale(*decoded, width, height, settings.filterMethod);
    CopyRawInformation(*decoded, scaled);
    node.outputs.insert(ImageField, QVariant::fromValue(ImagePtr(std::make_shared<const Image>(std::move(scaled)))));
}

// The full-resolution size, from the store's summary without decoding.
void imageOpenSize(Vellora::NodeData* node)
{
    Vellora::ImageInfo info;
    const Vellora::ResourceId id = ResourceOf(*node, ResourceField);
    if (id.value == 0 || !ResourceEngine::Get()->CopyImageInfo(id, info))
        info = Vellora::ImageInfo();
    node->outputs.insert(ImageField, QVariant::fromValue(info));
}

// No image input: no coordinates to carry.
void imageOpenTransforms(Vellora::NodeData*, std::vector<Vellora::TransformMap>&) {}

Vellora::PluginNodes::NodeInfo openNodeType(const Vellora::PluginNodes& nodes, const QString& name)
{
    Vellora::PluginNodes::NodeInfo info;
    info.name = name;
    info.category = QStringLiteral("Input");
    info.flags = Vellora::NODE_MODIFY_GEOMETRY;
    const QString xml = nodes.loadXmlFromFile(name);
    info.create = [xml]() -> Vellora::Node* { return Vellora::XmlNode::create(xml); };
    info.run = runImageOpen;
    info.calculateOutputSize = imageOpenSize;
    info.transformInput = imageOpenTransforms;
    return info;
}

} // namespace

Vellora::PluginNodes::NodeInfo ImageOpenNodeType(const Vellora::PluginNodes& nodes)
{
    return openNodeType(nodes, QStringLiteral("Image Open"));
}

Vellora::PluginNodes::NodeInfo RawImageOpenNodeType(const Vellora::PluginNodes& nodes)
{
    return openNodeType(nodes, QStringLiteral("Raw Image Open"));
}

} // namespace QuorvaneCore
