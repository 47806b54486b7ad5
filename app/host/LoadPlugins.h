#pragma once
// The plug-in host. At start-up LoadPlugins fills the process-wide registries
// once: the Qt meta types of the field values, the value-type registry, the
// project serialiser's value codecs and the node-type registry, first with the
// built-in value types and the node types "group" and "render", then with
// what each plug-in library of the plug-ins directory brings. Afterwards the
// registries are only read, from any thread, without locks.
#include <QString>

#include "app/engine/Plugins.h"
#include "core/plugin/PluginInterface.h"

class XmlGraphState;

// Runs once, on the GUI thread, before anything renders. `serialiser` may be
// null: no value codec is registered then. `plugins` is empty on entry. Every
// plug-in that cannot be loaded is reported on standard output and left out;
// the built-in types are always there. The plug-ins directory is only known
// once the platform layer has been set up from the command line; before that
// no plug-in is looked for.
void LoadPlugins(XmlGraphState* serialiser, Plugins& plugins);

// The plug-in's name, ".node.", then the letters A-Z, a-z and digits 0-9 of
// `name` in lower case (everything else dropped): "Color Profile" of
// "quorvane.core" is "quorvane.core.node.colorprofile". Node types and canvas
// modes get their ids this way.
QString MakePluginNodeId(const Vellora::PluginInfo& plugin, QString name);
