#pragma once
// The real core plug-in in a test process: loaded as the program loads it,
// from the plug-ins directory beside the test program (build/tests/plugins,
// a link to the program's own), and its node types run through the registry.
#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>

#include "app/engine/PixelNodeEngine.h"
#include "app/host/LoadPlugins.h"
#include "core/plugin/RunInterface.h"
#include "core/image/Image.h"
#include "core/image/Platform.h"
#include "core/image/store/ImageInfo.h"

namespace VelloraTest {

// Once per process: the platform layer learns where the program lies, then
// LoadPlugins registers the built-in types and every plug-in found there.
inline const Plugins& LoadRealPlugins()
{
    static Plugins plugins;
    static const bool loaded = [] {
        char name[] = "vellora-test";
        char* arguments[] = {name, nullptr};
        int argc = 1;
        char** argv = arguments;
        PlatformPrivate::get().setup(argc, argv);
        LoadPlugins(nullptr, plugins);
        return true;
    }();
    (void)loaded;
    return plugins;
}

// "quorvane.core.node." + `name`.
inline QString CoreType(const QString& name)
{
    return QStringLiteral("quorvane.core.node.") + name;
}

inline Vellora::NodeData CoreNode(const QString& name, std::uint64_t id = 1)
{
    Vellora::NodeData node;
    node.id = id;
    node.type = CoreType(name);
    return node;
}

inline QVariant ImageValue(const Vellora::Image& image)
{
    return QVariant::fromValue(Vellora::ImagePtr(std::make_shared<const Vellora::Image>(image)));
}

inline Vellora::ImagePtr OutputImage(const Vellora::NodeData& node, const QString& field = QStringLiteral("image"))
{
    return node.outputs.value(field).value<Vellora::ImagePtr>();
}

// A run through the registry, as the render worker makes it.
inline bool RunCoreNode(Vellora::NodeData& node, const Vellora::RunSettings& settings = {},
                        const Vellora::RunStatus& status = {})
{
    Vellora::FieldUpdateRectMap outputRegions;
    return PixelNodeEngine::Get()->RunNode(&node, settings, {}, outputRegions, status);
}

} // namespace VelloraTest
