// A plug-in library for the plug-in host tests, built in several variants
// (tests/app/host/plugins/CMakeLists.txt). The accepted one brings a value
// type, node types of every flag pattern (and a pair whose names give one id),
// and two canvas modes. The others each break one rule:
//   TEST_PLUGIN_NO_REGISTER_PLUGIN  no "RegisterPlugin" entry point
//   TEST_PLUGIN_NAME ""             no name; TEST_PLUGIN_DISPLAY_NAME "": no display name
//   TEST_PLUGIN_UNKNOWN_TYPES       value types Qt does not know among some it knows
//   TEST_PLUGIN_REFUSED_NODES       only node types the registry refuses
// and one is only different: TEST_PLUGIN_NO_LICENSES brings no licence texts.
// The variants for project files add, with TEST_PLUGIN_PROJECT, a node type
// whose compatibility check refuses records marked "refuse" and a value type
// whose reader keeps the versions it was given; TEST_PLUGIN_VERSION and
// TEST_PLUGIN_XML_FORMAT_VERSION set the plug-in's versions, and
// TEST_PLUGIN_WITHOUT_PICKY leaves that node type out (an older plug-in).
// Every variant has the same remaining entry points, so anything of a
// rejected plug-in that reached a registry would show in the host's report.
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <vector>

#include "app/snapshot/State.h"
#include "core/image/XmlHelpers.h"
#include "core/plugin/ModeInterface.h"
#include "core/nodes/Node.h"
#include "core/plugin/PluginInterface.h"

#if !defined(TEST_PLUGIN_NAME) || !defined(TEST_PLUGIN_NAMESPACE)
#error "TEST_PLUGIN_NAME names the plug-in, TEST_PLUGIN_NAMESPACE its value type's namespace"
#endif
#ifndef TEST_PLUGIN_DISPLAY_NAME
#define TEST_PLUGIN_DISPLAY_NAME "Test Plugin"
#endif
#ifndef TEST_PLUGIN_VERSION
#define TEST_PLUGIN_VERSION "2.1"
#endif
#ifndef TEST_PLUGIN_XML_FORMAT_VERSION
#define TEST_PLUGIN_XML_FORMAT_VERSION "3"
#endif

// The plug-in's own value type, a text with a weight, known to Qt as
// "<namespace>::PluginValue": each variant's type is a type of its own.
namespace TEST_PLUGIN_NAMESPACE {
struct PluginValue {
    QString text;
    int weight = 0;
    bool operator==(const PluginValue& other) const { return text == other.text && weight == other.weight; }
};

// A text, and the plug-in and XML format versions its reader was handed.
struct VersionsSeen {
    QString text;
    QString pluginVersion;
    QString xmlFormatVersion;
    bool operator==(const VersionsSeen& other) const { return text == other.text; }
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
Q_DECLARE_METATYPE(TEST_PLUGIN_NAMESPACE::VersionsSeen)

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

#ifdef TEST_PLUGIN_PROJECT
void saveVersionsSeen(QDomDocument& document, QDomElement& element, const QVariant& value)
{
    element.appendChild(Vellora::TextElement(document, QStringLiteral("text"),
                                             qvariant_cast<TEST_PLUGIN_NAMESPACE::VersionsSeen>(value).text));
}

QVariant loadVersionsSeen(const QDomNode& element, const QString& pluginVersion, const QString& xmlFormatVersion)
{
    return QVariant::fromValue(TEST_PLUGIN_NAMESPACE::VersionsSeen{
        Vellora::NodeTextValue(element.firstChildElement(QStringLiteral("text"))), pluginVersion, xmlFormatVersion});
}
#endif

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
    info->version = QStringLiteral(TEST_PLUGIN_VERSION);
    info->footer = QStringLiteral("Copyright (C) 2026 The Vellora test authors");
    info->subtitle = QStringLiteral("Node types of every flag pattern, for the tests.");
    info->url = QStringLiteral("https://example.org/" TEST_PLUGIN_NAME);
    info->note = QStringLiteral("Built for the tests only.");
#ifndef TEST_PLUGIN_NO_LICENSES
    info->licenses.push_back({QStringLiteral("Test licence"), QString(), QStringLiteral("Use it for <b>tests</b>.")});
    info->licenses.push_back({QStringLiteral("Sample licence"), QStringLiteral("https://example.org/licence"),
                              QStringLiteral("<p>Share it alike.</p>")});
#endif
    info->xmlFormatVersion = QStringLiteral(TEST_PLUGIN_XML_FORMAT_VERSION);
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
#ifdef TEST_PLUGIN_PROJECT
    types->add<TEST_PLUGIN_NAMESPACE::VersionsSeen>(
        QString::fromLatin1(QMetaType::typeName(qMetaTypeId<TEST_PLUGIN_NAMESPACE::VersionsSeen>())),
        QStringLiteral("versions"), nullptr, saveVersionsSeen, loadVersionsSeen);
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
#if defined(TEST_PLUGIN_PROJECT) && !defined(TEST_PLUGIN_WITHOUT_PICKY)
    nodes->nodes.push_back(nodeType(prefix + "Picky", 0));
    nodes->nodes.back().compatibilityCheck = [](NodeNetwork::StateNode& node, const QString&, const QString&) {
        return !node.inputs.value(QStringLiteral("refuse")).toBool();
    };
#endif
#endif
}

void RegisterModes(std::vector<Vellora::PluginModes::ModeInfo>* modes)
{
    modes->push_back({QStringLiteral("Brush"), new TestMode});
    modes->push_back({QStringLiteral("No Such Node!"), new TestMode});
}

} // extern "C"
