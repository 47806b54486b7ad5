// Demosaic: turns the sensor mosaic of Raw Image Open into a picture. It is
// rendered at full resolution only, so a mosaic never reaches it resampled
// (a scaled mosaic mixes the colours of neighbouring photosites); pictures
// without the mosaic flag pass unchanged.
#include "plugins/core/CoreNodes.h"
#include "plugins/core/Demosaic.h"

#include "core/nodes/XmlNode.h"

namespace QuorvaneCore {

namespace {

void runDemosaic(const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                 const Vellora::RunStatus& status)
{
    Vellora::NodeData& node = *parameters.node;
    const Vellora::ImagePtr input = ImageOf(node, ImageField);
    if (IsEmpty(input)) {
        SetEmptyResult(node);
        return;
    }
    if (!input->cfa) {
        node.outputs.insert(ImageField, QVariant::fromValue(input));
        return;
    }
    Vellora::Image picture = DemosaicBilinear(*input, status);
    if (status.isCancelled())
        return;
    node.outputs.insert(ImageField,
                        QVariant::fromValue(Vellora::ImagePtr(std::make_shared<const Vellora::Image>(std::move(picture)))));
}

} // namespace

Vellora::PluginNodes::NodeInfo DemosaicNodeType(const Vellora::PluginNodes& nodes)
{
    Vellora::PluginNodes::NodeInfo info;
    info.name = QStringLiteral("Demosaic");
    info.category = QStringLiteral("Filter");
    info.flags = Vellora::NODE_REQUIRE_FULL;
    const QString xml = nodes.loadXmlFromFile(info.name);
    info.create = [xml]() -> Vellora::Node* { return Vellora::XmlNode::create(xml); };
    info.run = runDemosaic;
    return info;
}

} // namespace QuorvaneCore
