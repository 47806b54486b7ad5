// A plug-in for the director's tests, "vellora.test.director", loaded from a
// plug-ins directory beside the test program (tests/app/host/plugins/
// CMakeLists.txt). Its node types share one preview node that records, as
// dynamic properties, what the director tells it, so that a test can read
// what a node received without knowing its class:
//   "inputImageSize"    (QSize) the last setInputImage
//   "previewImageSize"  (QSize) the last setPreviewImage
//   "loading"           (bool)  the last setLoading
//   "profileReloads"    (int)   availableColorProfilesChanged calls
//   "geometryUpdates"   (int)   inputGeometryChanged calls
//   "thumbnails"        (QVariantList of "field:index:WxH") setRequestedThumbnail calls
// Every type passes its "image" input on (a "gain" below 100 darkens it) and
// leaves the interpolation it was run with on its output "filter".
// The types differ only in their flags:
//   Probe 0; Information NODE_INFORMATION; Full Resolution NODE_REQUIRE_FULL;
//   Profile Aware NODE_COLOR_PROFILE_AWARE.
#include <QSize>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <algorithm>
#include <memory>

#include "core/plugin/RunInterface.h"
#include "core/image/Image.h"
#include "core/nodes/Anchor.h"
#include "core/nodes/fields/HiddenField.h"
#include "core/nodes/InputField.h"
#include "core/plugin/PluginInterface.h"
#include "core/nodes/PreviewNode.h"

namespace {

const QString ImageField = QStringLiteral("image");
const QString GainField = QStringLiteral("gain");

QSize sizeOf(const Vellora::ImagePtr& image)
{
    return image ? QSize(int(image->width), int(image->height)) : QSize(-1, -1);
}

class ProbeNode : public Vellora::PreviewNode {
public:
    ProbeNode()
        : PreviewNode(nullptr, true)
    {
        m_inputFields.push_back(
            new Vellora::InputField(ImageField, this, createAnchor(Vellora::Anchor::Input), QStringLiteral("Image")));
        m_gain = new Vellora::HiddenField(GainField, this);
        m_gain->setValue(100);
        m_inputFields.push_back(m_gain);
        setProperty("profileReloads", 0);
        setProperty("geometryUpdates", 0);
        layout();
    }

    QVariant inputValue(int index) override
    {
        return index >= 0 && std::size_t(index) < m_inputFields.size() && m_inputFields[std::size_t(index)] == m_gain
                   ? m_gain->value()
                   : QVariant();
    }

    void setInputValue(unsigned long index, QVariant value) override
    {
        if (index < m_inputFields.size() && m_inputFields[index] == m_gain)
            m_gain->setValue(value);
    }

    void setInputImage(Vellora::ImagePtr image) override { setProperty("inputImageSize", sizeOf(image)); }

    void setPreviewImage(Vellora::ImagePtr image) override
    {
        setProperty("previewImageSize", sizeOf(image));
        PreviewNode::setPreviewImage(std::move(image));
    }

    void setLoading(bool loading) override
    {
        setProperty("loading", loading);
        PreviewNode::setLoading(loading);
    }

    void setRequestedThumbnail(const QString& fieldName, unsigned int index, const Vellora::ImagePtr& image) override
    {
        QVariantList thumbnails = property("thumbnails").toList();
        const QSize size = sizeOf(image);
        thumbnails.append(
            QStringLiteral("%1:%2:%3x%4").arg(fieldName).arg(index).arg(size.width()).arg(size.height()));
        setProperty("thumbnails", thumbnails);
    }

    void availableColorProfilesChanged() override
    {
        setProperty("profileReloads", property("profileReloads").toInt() + 1);
    }

    void inputGeometryChanged(Vellora::NodeData*) override
    {
        setProperty("geometryUpdates", property("geometryUpdates").toInt() + 1);
    }

private:
    Vellora::HiddenField* m_gain = nullptr;
};

void runProbe(const Vellora::RunParameters& parameters, const Vellora::RunSettings& settings,
              const Vellora::RunStatus&)
{
    Vellora::NodeData& node = *parameters.node;
    node.outputs.insert(QStringLiteral("filter"), int(settings.filterMethod));
    const Vellora::ImagePtr input = node.inputs.value(ImageField).value<Vellora::ImagePtr>();
    const int gain = std::clamp(node.inputs.value(GainField, 100).toInt(), 0, 100);
    if (!input || gain == 100) {
        node.outputs.insert(ImageField, QVariant::fromValue(input ? input : std::make_shared<const Vellora::Image>()));
        return;
    }
    auto output = std::make_shared<Vellora::Image>(input->width, input->height);
    const std::size_t samples = std::size_t(input->width) * input->height * 4;
    for (std::size_t i = 0; i < samples; ++i)
        output->data[i] = (i % 4 == 3) ? input->data[i] : static_cast<std::uint16_t>(input->data[i] * gain / 100);
    output->colorProfileHash = input->colorProfileHash;
    node.outputs.insert(ImageField, QVariant::fromValue(Vellora::ImagePtr(std::move(output))));
}

Vellora::PluginNodes::NodeInfo probeType(const QString& name, unsigned int flags)
{
    Vellora::PluginNodes::NodeInfo info;
    info.name = name;
    info.category = QStringLiteral("Test");
    info.flags = flags;
    info.create = []() -> Vellora::Node* { return new ProbeNode; };
    info.run = runProbe;
    return info;
}

} // namespace

extern "C" {

void RegisterPlugin(Vellora::PluginInfo* info)
{
    info->name = QStringLiteral("vellora.test.director");
    info->displayName = QStringLiteral("Director Test");
    info->version = QStringLiteral("1.0");
    info->xmlFormatVersion = QStringLiteral("1");
}

void RegisterTypes(Vellora::PluginTypes*) {}

void RegisterNodes(Vellora::PluginNodes* nodes)
{
    nodes->nodes.push_back(probeType(QStringLiteral("Probe"), 0));
    nodes->nodes.push_back(probeType(QStringLiteral("Information"), Vellora::NODE_INFORMATION));
    nodes->nodes.push_back(probeType(QStringLiteral("Full Resolution"), Vellora::NODE_REQUIRE_FULL));
    nodes->nodes.push_back(probeType(QStringLiteral("Profile Aware"), Vellora::NODE_COLOR_PROFILE_AWARE));
}

void RegisterModes(std::vector<Vellora::PluginModes::ModeInfo>*) {}

} // extern "C"
