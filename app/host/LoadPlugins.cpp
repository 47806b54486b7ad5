#include "app/host/LoadPlugins.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QStringList>

#include <CL/opencl.hpp>

#include <algorithm>
#include <cstdint>
#include <dlfcn.h>

#include "app/host/BuiltInNodeTypes.h"
#include "app/host/BuiltInValueTypes.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/engine/QVariantUtility.h"
#include "app/common/StandardOutput.h"
#include "app/snapshot/State.h"
#include "app/project/XmlGraphState.h"
#include "core/image/Color.h"
#include "core/image/CubicBezierSpline.h"
#include "core/image/GradientStops.h"
#include "core/image/Image.h"
#include "core/image/Platform.h"
#include "core/image/Rect.h"
#include "core/image/RunStatus.h"
#include "core/image/store/ImageInfo.h"
#include "core/image/store/ResourceEngine.h"
#include "core/image/transform/TransformMatrix.h"
#include "core/image/transform/TransformSeries.h"
#include "core/widgets/PrecisionRangeSlider.h"

QString MakePluginNodeId(const Vellora::PluginInfo& plugin, QString name)
{
    QString kept;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            kept.append(c);
    }
    return plugin.name + QStringLiteral(".node.") + kept.toLower();
}

namespace {

// The output-name builder's format: its columns, each a hash of settings.
using NameBuilderState = QList<QHash<QString, QString>>;

// So that field values can be held in QVariants, compared, stored and sent
// through queued signals by these names. The names of a type declared to Qt
// become aliases of that one type; a type without a declaration becomes a
// type of its own under each name.
void registerMetaTypes()
{
    // The type itself (unsigned long here), so the name and qMetaTypeId agree
    // and queued signals carrying node ids arrive as what was sent.
    qRegisterMetaType<std::uint64_t>("std::uint64_t");
    qRegisterMetaType<Vellora::Rect>("Rect");
    qRegisterMetaType<Vellora::Rect>("Vellora::Rect");
    qRegisterMetaType<Vellora::Curve>("Curve");
    qRegisterMetaType<Vellora::Curves>("Curves");
    qRegisterMetaType<Vellora::PrecisionRangeSlider::RangeValue>("RangeValue");
    qRegisterMetaType<Vellora::Color>("Color");
    qRegisterMetaType<Vellora::Color>("Vellora::Color");
    qRegisterMetaType<Vellora::ImagePtr>("ImagePtr");
    qRegisterMetaType<Vellora::ImagePtr>("Vellora::ImagePtr");
    qRegisterMetaType<Vellora::FieldUpdateRectMap>("FieldUpdateRectMap");
    qRegisterMetaType<Vellora::FieldUpdateRectMap>("Vellora::FieldUpdateRectMap");
    qRegisterMetaType<Vellora::GradientStops>("GradientStops");
    qRegisterMetaType<Vellora::ResourceId>("ResourceId");
    qRegisterMetaType<Vellora::ResourceId>("Vellora::ResourceId");
    qRegisterMetaType<Vellora::TransformMatrix>("TransformMatrix");
    qRegisterMetaType<Vellora::TransformMatrix>("Vellora::TransformMatrix");
    qRegisterMetaType<Vellora::TransformSeries>("TransformSeries");
    qRegisterMetaType<Vellora::TransformSeries>("Vellora::TransformSeries");
    qRegisterMetaType<NodeNetwork::State>("NodeNetwork::State");
    qRegisterMetaType<ResourceEngine::Format>("ResourceEngine::Format");
    qRegisterMetaType<NameBuilderState>("NameBuilderWidget::State");
    // The status word of a batch image crosses to the batch thread as a plain pointer.
    qRegisterMetaType<Vellora::ThreadedOperationStatus*>("Vellora::ThreadedOperationStatus*");
    qRegisterMetaType<cl::Buffer>("cl::Buffer");
}

// The codec to the serialiser (when there is one), equality and merging to the value-type registry.
void registerValueType(XmlGraphState* serialiser, const QString& pluginId, const Vellora::PluginTypes::TypeInfo& type)
{
    if (serialiser)
        serialiser->registerType(pluginId, type.typeName, type.xmlName, type.save, type.load);
    QVariantUtility::registerType(type.typeName, type.compare, type.canMerge);
}

// The subdirectories of the plug-ins directory in the order they are loaded:
// "core" first, whether it exists or not, then the others by name regardless
// of letter case. Nothing before the platform layer knows where the program lies.
QStringList pluginDirectories()
{
    if (PlatformPrivate::get().applicationDirectory().isEmpty())
        return {};
    const QDir plugins(Vellora::Platform::PluginsDirectory());
    // Without QDir::Hidden, hidden entries are left out.
    QStringList names = plugins.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int order = a.compare(b, Qt::CaseInsensitive);
        return order != 0 ? order < 0 : a < b; // names equal but for case in a fixed order
    });
    names.removeAll(QStringLiteral("core"));
    names.prepend(QStringLiteral("core"));

    QStringList directories;
    for (const QString& name : names)
        directories.append(plugins.absoluteFilePath(name));
    return directories;
}

void reportRejection(const QString& libraryPath, const QString& reason)
{
    WriteStandardOutputLines({QStringLiteral("Failed to load plugin: ") + libraryPath, QStringLiteral("\t") + reason});
}

bool isLoaded(const Plugins& plugins, const QString& name)
{
    return std::any_of(plugins.plugins.begin(), plugins.plugins.end(),
                       [&](const Plugins::Plugin& plugin) { return plugin.name == name; });
}

template <typename Function>
Function resolve(void* library, const char* symbol)
{
    return reinterpret_cast<Function>(dlsym(library, symbol));
}

// Everything that can reject the plug-in comes before anything of it is registered.
void loadPlugin(XmlGraphState* serialiser, Plugins& plugins, const QString& directory)
{
    const QString libraryPath = directory + QStringLiteral("/libplugin.so");
    // Never closed: the registries keep the plug-in's functions until the process ends.
    void* library = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        reportRejection(libraryPath, QStringLiteral("Error message: ") + QString::fromLocal8Bit(dlerror()));
        return;
    }

    const auto registerPlugin = resolve<Vellora::RegisterPluginFunc>(library, "RegisterPlugin");
    if (!registerPlugin) {
        reportRejection(libraryPath, QStringLiteral("Error Message: Missing required symbol \"RegisterPlugin\""));
        return;
    }
    Plugins::Plugin plugin;
    registerPlugin(&plugin);
    if (plugin.name.isEmpty()) {
        reportRejection(libraryPath, QStringLiteral("Error Message: \"RegisterPlugin\" did not set a name."));
        return;
    }
    if (plugin.displayName.isEmpty()) {
        reportRejection(libraryPath, QStringLiteral("Error Message: \"RegisterPlugin\" did not set a display name."));
        return;
    }
    if (isLoaded(plugins, plugin.name)) {
        reportRejection(libraryPath,
                        QStringLiteral("Error Message: Plugin name \"") + plugin.name + QStringLiteral("\" already in use."));
        return;
    }

    // All of its value types or none.
    Vellora::PluginTypes types;
    if (const auto registerTypes = resolve<Vellora::RegisterTypesFunc>(library, "RegisterTypes"))
        registerTypes(&types);
    for (const Vellora::PluginTypes::TypeInfo& type : types.types) {
        if (QMetaType::type(type.typeName.toUtf8().constData()) == QMetaType::UnknownType) {
            reportRejection(libraryPath, QStringLiteral("Error message: Type \"") + type.typeName
                                             + QStringLiteral("\" is not registered with QMetaType. Did you forget "
                                                              "to call qRegisterMetaType<...>(...)?"));
            return;
        }
    }
    for (const Vellora::PluginTypes::TypeInfo& type : types.types)
        registerValueType(serialiser, plugin.name, type);

    // Accepted from here on, whatever becomes of its single node types.
    PlatformPrivate::get().addPluginDirectory(plugin.name, directory);

    if (const auto registerNodes = resolve<Vellora::RegisterNodesFunc>(library, "RegisterNodes")) {
        Vellora::PluginNodes nodes;
        nodes.pluginName = plugin.name;
        registerNodes(&nodes);
        for (const Vellora::PluginNodes::NodeInfo& node : nodes.nodes) {
            const QString id = MakePluginNodeId(plugin, node.name);
            // A refused type was reported by the registry and is left out.
            if (PixelNodeEngine::Get()->RegisterNode(id, node.category, node.name, node.flags, node.create, node.run,
                                                     node.calculateOutputSize, node.transformInput))
                plugin.nodes.insert(id, Plugins::Plugin::NodeInfo{id, node.name, node.compatibilityCheck});
        }
    }

    if (const auto registerModes = resolve<Vellora::RegisterModesFunc>(library, "RegisterModes")) {
        std::vector<Vellora::PluginModes::ModeInfo> modes;
        registerModes(&modes);
        for (Vellora::PluginModes::ModeInfo& mode : modes) {
            mode.name = MakePluginNodeId(plugin, mode.name);
            plugins.modes.push_back(mode);
        }
    }

    plugins.plugins.push_back(std::move(plugin));
}

} // namespace

void LoadPlugins(XmlGraphState* serialiser, Plugins& plugins)
{
    registerMetaTypes();

    const Vellora::PluginTypes builtInTypes = BuiltInValueTypes();
    for (const Vellora::PluginTypes::TypeInfo& type : builtInTypes.types)
        registerValueType(serialiser, QString(), type);

    RegisterBuiltInNodeTypes();

    for (const QString& directory : pluginDirectories())
        loadPlugin(serialiser, plugins, directory);

    if (serialiser)
        serialiser->registerPlugins(plugins);
}
