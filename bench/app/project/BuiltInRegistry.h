#pragma once
// The project serialiser as start-up fills it (the built-in value types and
// whatever plug-ins lie beside the benchmark), made once per process, for the
// benchmarks that save and open projects.
#include "app/host/LoadPlugins.h"
#include "app/project/XmlGraphState.h"

namespace VelloraBench {

inline const XmlGraphState& BuiltInRegistry()
{
    static const XmlGraphState* registry = [] {
        auto* created = new XmlGraphState;
        Plugins plugins;
        LoadPlugins(created, plugins);
        return created;
    }();
    return *registry;
}

} // namespace VelloraBench
