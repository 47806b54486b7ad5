// A plug-in library for the plug-in host tests, built in several variants
// (tests/app/engine/plugins/CMakeLists.txt). The accepted one brings a value
// type, node types of every flag pattern (and a pair whose names give one id),
// and two canvas modes. The others each break one rule:
//   TEST_PLUGIN_NO_REGISTER_PLUGIN  no "RegisterPlugin" entry point
//   TEST_PLUGIN_NAME ""             no name; TEST_PLUGIN_DISPLAY_NAME "": no display name
//   TEST_PLUGIN_UNKNOWN_TYPES       value types Qt does not know among some it knows
//   TEST_PLUGIN_REFUSED_NODES       only node types the registry refuses
// and one is only different: TEST_PLUGIN_NO_LICENSES brings no licence texts.
// Every variant has the same remaining entry points, so anything of a
// rejected plug-in that reached a registry would show in the host's report.
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <vector>

#include "app/graph/State.h"
#include "core/image/XmlHelpers.h"
#include "core/nodes/ModeInterface.h"
#include "core/nodes/Node.h"
#include "core/nodes/PluginInterface.h"

#if !defined(TEST_PLUGIN_NAME) || !defined(TEST_PLUGIN_NAMESPACE)
#error "TEST_PLUGIN_NAME names the plug-in, TEST_PLUGIN_NAMESPACE its value type's namespace"
#endif
#ifndef TEST_PLUGIN_DISPLAY_NAME
#define TEST_PLUGIN_DISPLAY_NAME "Test Plugin"
#endif

// The plug-in's own value type, a text with a weight, known to Qt as
// "<namespace>::PluginValue": each variant's type is a type of its own.
namespace TEST_PLUGIN_NAMESPACE {
struct PluginValue {
    QString text;
    int weight = 0;
    bool operator==(const PluginValue& other) const { return text == other.text && weight == other.weight; }
};
} // namespace TEST_PLUGIN_NAMESPACE

using TEST_PLUGIN_NAMESPACE::PluginValue;

namespace {

class TestNode : public Vellora::Node {
public:
    QVariant inputValue(int) override { return QVariant(); }
};

class TestMode : public Vellora::ModeInterface {
public:
    bool canUndoOrRedo() const override { return true; }
};

} // namespace

Q_DECLARE_METATYPE(TEST_PLUGIN_NAMESPACE::PluginValue)

namespace {

void savePluginValue(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    const PluginValue pluginValue = qvariant_cast<PluginValue>(value);
    element.appendChild(Vellora::TextElement(document, QStringLiteral("text"), pluginValue.text));
    element.appendChild(Vellora::TextElement(document, QStringLiteral("weight"), QString::number(pluginValue.weight)));
}

// Values written before format 3 had no weight.
QVariant loadPluginValue(const QDomNode& element, const QString&, const QString& xmlFormatVersion)
{
    PluginValue value;
    value.text = Vellora::NodeTextValue(element.firstChildElement(QStringLiteral("text")));
    if (xmlFormatVersion.toInt() >= 3)
        value.weight = Vellora::NodeTextValue(element.firstChildElement(QStringLiteral("weight"))).toInt();
    return QVariant::fromValue(value);
}

bool compareAnything(const QVariant&, const QVariant&)
{
    return true;
}

Vellora::PluginNodes::NodeInfo nodeType(const QString& name, std::uint32_t flags)
{
    Vellora::PluginNodes::NodeInfo node;
    node.name = name;
    node.category = QStringLiteral("Test");
    node.flags = flags;
    node.create = [] { return new TestNode; };
    node.run = [](const Vellora::RunParameters&, const Vellora::RunSettings&, const Vellora::RunStatus&) {};
    return node;
}

void withGeometry(Vellora::PluginNodes::NodeInfo& node, bool size, bool transforms)
{
    if (size)
        node.calculateOutputSize = [](Vellora::NodeData*) {};
    if (transforms)
        node.transformInput = [](Vellora::NodeData*, std::vector<Vellora::TransformMap>&) {};
}

} // namespace

extern "C" {

#ifndef TEST_PLUGIN_NO_REGISTER_PLUGIN
void RegisterPlugin(Vellora::PluginInfo* info)
{
    info->name = QStringLiteral(TEST_PLUGIN_NAME);
    info->displayName = QStringLiteral(TEST_PLUGIN_DISPLAY_NAME);
    info->version = QStringLiteral("2.1");
    info->footer = QStringLiteral("Copyright (C) 2026 The Vellora test authors");
    info->subtitle = QStringLiteral("Node types of every flag pattern, for the tests.");
    info->url = QStringLiteral("https://example.org/" TEST_PLUGIN_NAME);
    info->note = QStringLiteral("Built for the tests only.");
#ifndef TEST_PLUGIN_NO_LICENSES
    info->licenses.push_back({QStringLiteral("Test licence"), QString(), QStringLiteral("Use it for <b>tests</b>.")});
    info->licenses.push_back({QStringLiteral("Sample licence"), QStringLiteral("https://example.org/licence"),
                              QStringLiteral("<p>Share it alike.</p>")});
#endif
    info->xmlFormatVersion = QStringLiteral("3");
}
#endif

void RegisterTypes(Vellora::PluginTypes* types)
{
    const QString pluginValue = QString::fromLatin1(QMetaType::typeName(qMetaTypeId<PluginValue>()));
#ifdef TEST_PLUGIN_UNKNOWN_TYPES
    types->add(pluginValue, QStringLiteral("value"), compareAnything, nullptr, savePluginValue, loadPluginValue);
    types->add(QStringLiteral("UnknownFirst"), QStringLiteral("first"), compareAnything, nullptr, savePluginValue,
               loadPluginValue);
    types->add(QStringLiteral("Vellora::Color"), QStringLiteral("color"), compareAnything, nullptr, savePluginValue,
               loadPluginValue);
    types->add(QStringLiteral("UnknownSecond"), QStringLiteral("second"), compareAnything, nullptr, savePluginValue,
               loadPluginValue);
#else
    // A capital in the XML name: the key is written as registered and read in any case.
    types->add<PluginValue>(pluginValue, QStringLiteral("Value"), nullptr, savePluginValue, loadPluginValue);
    // Registered before, by the program: both registries refuse it, the plug-in stays.
    types->add(QStringLiteral("Vellora::Color"), QStringLiteral("color"), compareAnything, nullptr, savePluginValue,
               loadPluginValue);
#endif
}

void RegisterNodes(Vellora::PluginNodes* nodes)
{
    // The host sets the name before calling; a node made from it shows it worked.
    const QString prefix = nodes->pluginName == QStringLiteral(TEST_PLUGIN_NAME) ? QString() : QStringLiteral("Wrong ");
#ifdef TEST_PLUGIN_REFUSED_NODES
    // Each against the NODE_MODIFY_GEOMETRY rule in another way.
    Vellora::PluginNodes::NodeInfo sizeWithoutFlag = nodeType(prefix + "Soft Proof", 0);
    withGeometry(sizeWithoutFlag, true, false);
    Vellora::PluginNodes::NodeInfo transformsWithoutFlag = nodeType(prefix + "softproof", 0);
    withGeometry(transformsWithoutFlag, false, true);
    Vellora::PluginNodes::NodeInfo flagWithoutSize = nodeType(prefix + "Warp", Vellora::NODE_MODIFY_GEOMETRY);
    withGeometry(flagWithoutSize, false, true);
    Vellora::PluginNodes::NodeInfo flagWithoutTransforms = nodeType(prefix + "Perspective",
                                                                    Vellora::NODE_MODIFY_GEOMETRY);
    withGeometry(flagWithoutTransforms, true, false);
    nodes->nodes = {sizeWithoutFlag, transformsWithoutFlag, flagWithoutSize, flagWithoutTransforms};
#else
    nodes->nodes.push_back(nodeType(prefix + "Blend", 0));
    nodes->nodes.back().compatibilityCheck = [](NodeNetwork::StateNode& node, const QString& pluginVersion,
                                                const QString&) {
        node.inputs.insert(QStringLiteral("checked"), pluginVersion);
        return pluginVersion == QStringLiteral("2.1");
    };
    Vellora::PluginNodes::NodeInfo crop = nodeType(prefix + "Crop & Rotate", Vellora::NODE_MODIFY_GEOMETRY);
    withGeometry(crop, true, true);
    nodes->nodes.push_back(crop);
    nodes->nodes.push_back(nodeType(prefix + "Histogram", Vellora::NODE_INFORMATION | Vellora::NODE_NO_OUTPUT));
    nodes->nodes.push_back(nodeType(prefix + "Brush", Vellora::NODE_INCREMENTAL_UPDATE));
    nodes->nodes.push_back(nodeType(prefix + "Color Profile", Vellora::NODE_COLOR_PROFILE_AWARE));
    nodes->nodes.push_back(nodeType(prefix + "Full Size", Vellora::NODE_REQUIRE_FULL));
    // One id: the second is refused as registered before.
    nodes->nodes.push_back(nodeType(prefix + "Soft Proof", 0));
    nodes->nodes.push_back(nodeType(prefix + "softproof", Vellora::NODE_INFORMATION));
#endif
}

void RegisterModes(std::vector<Vellora::PluginModes::ModeInfo>* modes)
{
    modes->push_back({QStringLiteral("Brush"), new TestMode});
    modes->push_back({QStringLiteral("No Such Node!"), new TestMode});
}

} // extern "C"
