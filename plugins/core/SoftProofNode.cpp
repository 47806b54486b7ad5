// Soft Proof: how the picture would come out on the device of the proof
// profile, shown for the display; the gamut check paints what the device
// cannot reproduce pure red.
#include "plugins/core/SoftProofNode.h"

#include <QStringList>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/nodes/fields/ColorProfileField.h"
#include "core/ops/ColorConversion.h"
#include "plugins/core/CoreNodes.h"

namespace QuorvaneCore {

namespace {

using Vellora::ColorManager;
using Vellora::Image;
using Vellora::ImagePtr;

// These names are the keys of the node's inputs, and the first is also compared with row names, so
// they must match the node's description.
const QString ProofProfileField = QStringLiteral("proof_color_profile");
const QString IntentField = QStringLiteral("intent");
const QString GamutCheckField = QStringLiteral("gamut_check");
// The Little CMS intents in their order (colorimetric ones named short, as
// the row's combo box has room for about a dozen letters).
const QStringList Intents = {QStringLiteral("Perceptual"), QStringLiteral("Relative"), QStringLiteral("Saturation"),
                             QStringLiteral("Absolute")};

void runSoftProof(const Vellora::RunParameters& parameters, const Vellora::RunSettings&,
                  const Vellora::RunStatus& status)
{
    Vellora::NodeData& node = *parameters.node;
    const ImagePtr input = ImageOf(node, ImageField);
    if (IsEmpty(input)) {
        SetEmptyResult(node);
        return;
    }
    const QByteArray proof = node.inputs.value(ProofProfileField).toByteArray();
    const ColorProfileHash proofHash = Vellora::QByteArrayToColorProfileHash(proof);
    // A proof value of any length but the hash's, such as an empty row, counts as no profile.
    // Without two registered profiles the input itself is passed on, shared and not copied.
    if (proof.size() != int(proofHash.size()) || !IsRegisteredColorProfile(proofHash)
        || !IsRegisteredColorProfile(input->colorProfileHash)) {
        node.outputs.insert(ImageField, QVariant::fromValue(input));
        return;
    }
    // Last look at the stop request: the conversion below is not given the status. Returning here
    // leaves the outputs untouched.
    if (status.isCancelled())
        return;
    // The position in the list is the intent number: "Saturation" gives 2. Unknown or missing text
    // gives -1, raised to 0, Perceptual.
    const int intent = std::max(0, Intents.indexOf(node.inputs.value(IntentField).toString()));
    const bool gamutCheck = node.inputs.value(GamutCheckField).toString() == QLatin1String("On");
    SetImageResult(node, *input, SoftProof(*input, proof, unsigned(intent), gamutCheck, false));
}

} // namespace

SoftProofNode::SoftProofNode(QGraphicsItem* parent)
    : XmlNode(parent)
{
}

void SoftProofNode::availableColorProfilesChanged()
{
    const std::vector<Vellora::ColorProfileField*> rows = colorProfileRows();
    if (rows.empty())
        return;
    const auto rgb = listedColorProfiles({ColorManager::ColorProfile::RGB});
    const auto devices = listedColorProfiles({ColorManager::ColorProfile::RGB, ColorManager::ColorProfile::CMYK});
    // Rows are told apart by name alone; any row but the proof one gets the RGB list.
    for (Vellora::ColorProfileField* row : rows)
        row->updateColorProfiles(row->name() == ProofProfileField ? devices : rgb);
}

Vellora::PluginNodes::NodeInfo SoftProofNodeType(const Vellora::PluginNodes& nodes)
{
    Vellora::PluginNodes::NodeInfo info;
    info.name = QStringLiteral("Soft Proof");
    info.category = QStringLiteral("Color");
    info.flags = Vellora::NODE_COLOR_PROFILE_AWARE;
    // Read once, at registration; the lambda keeps its own copy of the text, so creating a node
    // needs neither the file nor `nodes`.
    const QString xml = nodes.loadXmlFromFile(info.name);
    // The item must be a SoftProofNode, not a plain XmlNode, or its override that fills the
    // profile rows would not run.
    info.create = [xml]() -> Vellora::Node* { return Vellora::CreateXmlNode<SoftProofNode>(xml); };
    info.run = runSoftProof;
    return info;
}

} // namespace QuorvaneCore
