#pragma once
// The real plug-ins as the program loads them, for benchmarks that build
// main windows. Registration can happen once per process; the serialiser the
// plug-ins registered their value types with is kept beside them, and windows
// get copies of it as the program's start-up hands its own over.
#include "app/host/LoadPlugins.h"
#include "app/project/XmlGraphState.h"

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

} // namespace VelloraBench
