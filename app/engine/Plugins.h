#pragma once
// The plug-ins loaded at start-up (app/host/LoadPlugins.h) and the canvas
// modes they brought: filled once before anything renders, afterwards only
// read, from any thread, without locks.
#include <QHash>
#include <QString>

#include <vector>

#include "core/plugin/PluginInterface.h"

// The loaded plug-ins and their canvas modes, in loading order.
struct Plugins {
    struct Plugin : Vellora::PluginInfo {
        // A node type of the plug-in that the node-type registry accepted.
        struct NodeInfo {
            QString id;
            QString name; // the display name
            Vellora::PluginNodes::CompatibilityCheckFunc compatibilityCheck;
        };

        // Keyed by node type id.
        QHash<QString, NodeInfo> nodes;
    };

    std::vector<Plugin> plugins;
    // Each mode's name is the id of the node type it edits.
    std::vector<Vellora::PluginModes::ModeInfo> modes;
};
