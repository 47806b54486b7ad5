// A small program that loads plug-ins the way the application does: the
// platform layer set up from its command line, then LoadPlugins. Run from a
// folder of its own with plugins/<directory>/libplugin.so beside it, it
// writes what loading wrote, then "--" and a report of the registries, to
// standard output. "--no-setup" leaves the platform layer unset.
#include <QApplication>
#include <QMetaType>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/engine/PixelNodeEngine.h"
#include "app/host/LoadPlugins.h"
#include "app/engine/QVariantUtility.h"
#include "app/common/StandardOutput.h"
#include "app/snapshot/State.h"
#include "app/project/XmlGraphState.h"
#include "core/image/Platform.h"
#include "core/plugin/ModeInterface.h"
#include "core/nodes/Node.h"

#if defined(__SANITIZE_ADDRESS__)
// Qt's platform and font plug-ins keep allocations until exit; not leaks of ours.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen\nleak:libfontconfig\nleak:libdbus\n";
}
#endif

#if defined(__SANITIZE_THREAD__)
#include <tbb/global_control.h>

// Libraries not built with ThreadSanitizer whose own bookkeeping looks racy
// (as in the tests' own processes): oneTBB's scheduler and Qt's and GLib's
// memory functions on their own data.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libtbb.so.12\n"
           "race_top:tbb::detail::\n"
           "called_from_lib:libQt5Core.so.5\n"
           "called_from_lib:libQt5Gui.so.5\n"
           "called_from_lib:libglib-2.0.so.0\n";
}
#endif

namespace {

QString nodeTypes(const QString& category)
{
    QStringList entries;
    for (const PixelNodeEngine::NodeInfo& node : PixelNodeEngine::Get()->NodesByCategory(category)) {
        unsigned int flags = 0;
        for (unsigned int bit = 1; bit <= 32; bit <<= 1)
            flags |= PixelNodeEngine::Get()->IsNodeFlagSet(node.id, bit) ? bit : 0;
        std::unique_ptr<Vellora::Node> item(PixelNodeEngine::Get()->CreateNode(node.id));
        entries.append(node.id + " \"" + node.name + "\" flags " + QString::number(flags) + " header \""
                       + (item ? item->header() : QStringLiteral("(none)")) + "\"");
    }
    return "category \"" + category + "\": " + entries.join(", ");
}

QString plugin(const Plugins::Plugin& plugin)
{
    QStringList nodes;
    for (const Plugins::Plugin::NodeInfo& node : plugin.nodes)
        nodes.append(node.id + " \"" + node.name + "\"" + (node.compatibilityCheck ? " checked" : ""));
    std::sort(nodes.begin(), nodes.end());
    return "plugin " + plugin.name + " \"" + plugin.displayName + "\" " + plugin.version + " in "
        + Vellora::Platform::PluginDirectory(plugin.name) + ": " + nodes.join(", ");
}

// The key a value of the type is written under, and whether the value-type
// registry knows the type (compare reports an unknown one itself).
void reportValueType(const XmlGraphState& serialiser, const char* typeName)
{
    const QString prefix = QStringLiteral("type ") + typeName + ": ";
    const int id = QMetaType::type(typeName);
    if (id == QMetaType::UnknownType) {
        WriteStandardOutputLine(prefix + "unknown");
        return;
    }
    const XmlGraphState::TypeSaveInfo* info = serialiser.saveInfo(id);
    WriteStandardOutputLine(prefix + "key " + (info ? info->key : "(none)"));
    const QVariant value(id, nullptr);
    const bool equal = QVariantUtility::compare(value, value);
    WriteStandardOutputLine(prefix + "equal " + (equal ? "yes" : "no"));
}

} // namespace

int main(int argc, char** argv)
{
    const bool setup =
        std::none_of(argv + 1, argv + argc, [](const char* argument) { return !std::strcmp(argument, "--no-setup"); });
    if (setup)
        PlatformPrivate::get().setup(argc, argv);
#if defined(__SANITIZE_THREAD__)
    // oneTBB, not built with the sanitizer, hands its tasks between threads
    // unseen: as in the tests' own processes, parallel loops stay on their
    // calling thread.
    tbb::global_control serialLoops(tbb::global_control::max_allowed_parallelism, 1);
#endif
    QApplication application(argc, argv);

    XmlGraphState serialiser;
    Plugins plugins;
    LoadPlugins(&serialiser, plugins);

    WriteStandardOutputLine(QStringLiteral("--"));
    for (const Plugins::Plugin& loaded : plugins.plugins)
        WriteStandardOutputLine(plugin(loaded));
    // The checks kept for the project loader, asked as it would ask them.
    for (const Plugins::Plugin& loaded : plugins.plugins) {
        for (const Plugins::Plugin::NodeInfo& node : loaded.nodes) {
            for (const QString& version : {QStringLiteral("2.1"), QStringLiteral("1.0")}) {
                NodeNetwork::StateNode record;
                record.type = node.id;
                if (node.compatibilityCheck) {
                    const bool accepted = node.compatibilityCheck(record, version, QStringLiteral("3"));
                    WriteStandardOutputLine("check " + node.id + " " + version + ": "
                                            + (accepted ? "accepted" : "refused") + ", checked "
                                            + record.inputs.value("checked").toString());
                }
            }
        }
    }
    for (const Vellora::PluginModes::ModeInfo& mode : plugins.modes)
        WriteStandardOutputLine("mode " + mode.name + (mode.mode ? "" : " without object"));
    for (const QString& category : {QStringLiteral("Utility"), QString(), QStringLiteral("Test")})
        WriteStandardOutputLine(nodeTypes(category));
    for (const char* type : {"Curve", "Curves", "RangeValue", "Vellora::Color", "GradientStops", "TransformMatrix",
                             "plugin_good::PluginValue", "plugin_unknowntypes::PluginValue",
                             "plugin_refused::PluginValue"})
        reportValueType(serialiser, type);
    for (const Plugins::Plugin& loaded : plugins.plugins) {
        const Plugins::Plugin* known = serialiser.plugin(loaded.name);
        WriteStandardOutputLine("serialiser knows " + loaded.name + ": " + (known ? "yes" : "no"));
    }

    for (const Vellora::PluginModes::ModeInfo& mode : plugins.modes)
        delete mode.mode;
    return 0;
}
