// Color Profile: gives a picture another ICC profile, either by assigning it
// (the samples stay, only their meaning changes) or by converting the samples
// into it. A profile the registry does not hold, on either side, leaves the
// picture as it came.
#include "plugins/core/CoreNodes.h"

#include "core/image/color/ColorProfileHash.h"
#include "core/nodes/XmlNode.h"
#include "core/ops/ColorConversion.h"

namespace QuorvaneCore {

namespace {

using Vellora::Image;
using Vellora::ImagePtr;

const QString ModeField = QStringLiteral("mode");
const QString ProfileField = QStringLiteral("color_profile");

void runColorProfile(const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                     const Vellora::RunStatus& status)
{
    Vellora::NodeData& node = *parameters.node;
    const ImagePtr input = ImageOf(node, ImageField);
    if (IsEmpty(input)) {
        SetEmptyResult(node);
        return;
    }
    const QByteArray target = node.inputs.value(ProfileField).toByteArray();
    const ColorProfileHash targetHash = Vellora::QByteArrayToColorProfileHash(target);
    const bool convert = node.inputs.value(ModeField).toString() == QLatin1String("Convert");
    if (target.size() != int(targetHash.size()) || !IsRegisteredColorProfile(targetHash)
        || input->colorProfileHash == targetHash || (convert && !IsRegisteredColorProfile(input->colorProfileHash))) {
        node.outputs.insert(ImageField, QVariant::fromValue(input));
        return;
    }
    if (status.isCancelled())
        return;

    Image result = convert ? ConvertColorSpace(*input, Vellora::ColorProfileHashToQByteArray(input->colorProfileHash),
                                               target, 0)
                           : Image(*input);
    result.colorProfileHash = targetHash;
    SetImageResult(node, *input, std::move(result));
}

} // namespace

Vellora::PluginNodes::NodeInfo ColorProfileNodeType(const Vellora::PluginNodes& nodes)
{
    Vellora::PluginNodes::NodeInfo info;
    info.name = QStringLiteral("Color Profile");
    info.category = QStringLiteral("Color");
    info.flags = Vellora::NODE_COLOR_PROFILE_AWARE;
    const QString xml = nodes.loadXmlFromFile(info.name);
    info.create = [xml]() -> Vellora::Node* { return Vellora::XmlNode::create(xml); };
    info.run = runColorProfile;
    return info;
}

} // namespace QuorvaneCore
