#pragma once
// The real plug-ins as the program loads them, for benchmarks that build
// main windows. Registration can happen once per process; the serialiser the
// plug-ins registered their value types with is kept beside them, and windows
// get copies of it as the program's start-up hands its own over.
#include "app/host/LoadPlugins.h"
#include "app/project/XmlGraphState.h"
#include "bench/support/BenchSupport.h"
#include "core/image/store/ResourceEngine.h"

namespace VelloraBench {

inline Plugins& LoadedPlugins()
{
    static Plugins plugins;
    return plugins;
}

inline XmlGraphState& PluginSerialiser()
{
    static XmlGraphState registered;
    return registered;
}

// Loads the plug-ins the first time; later calls do nothing.
inline void LoadPluginsOnce()
{
    static bool loaded = false;
    if (loaded)
        return;
    loaded = true;
    LoadPlugins(&PluginSerialiser(), LoadedPlugins());
}

// For benchmarks that run node types and build no window: the program's
// workspace (PrivateProgramWorkspace, so the plug-ins beside this program are
// found), the plug-ins loaded, and the workspace's application released at
// exit after the resource store, as in the program. Once per process.
inline void LoadPluginsInProgramWorkspace()
{
    static const bool loaded = [] {
        PrivateProgramWorkspace();
        LoadPluginsOnce();
        ResourceEngine::Get();
        ReleaseWorkspaceApplicationAtExit();
        return true;
    }();
    (void)loaded;
}

} // namespace VelloraBench
