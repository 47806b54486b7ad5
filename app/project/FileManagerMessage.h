#pragma once
// A compatibility problem met while opening a project: a plug-in the file
// needs is missing, or the installed one cannot recreate one of its nodes.
// The node is left out of the opened graph; the user reads the message.
#include <QString>

#include "core/plugin/PluginInterface.h"

struct FileManagerMessage {
    // 0 plug-in missing; 1 the installed plug-in refused a node; 2 it lacks the node's type.
    int type = 0;
    // As the project file describes the plug-in.
    Vellora::PluginInfo requiredPlugin;
    // The installed plug-in of that name; empty for type 0.
    Vellora::PluginInfo installedPlugin;
    // The dropped node's type id as written in the file (types 1 and 2).
    QString nodeTypeId;
    // The name the installed plug-in registered for that type (type 1).
    QString nodeName;

    // The text shown to the user, plain text with values inserted as they
    // are; a null text for a type other than 0, 1 or 2.
    QString formatMessage() const;
};
