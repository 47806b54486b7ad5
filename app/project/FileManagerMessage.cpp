#include "app/project/FileManagerMessage.h"

QString FileManagerMessage::formatMessage() const
{
    switch (type) {
    case 0:
        return QStringLiteral("Missing Plugin\n"
                              "    This document depends on a plugin you don't have installed. Some nodes will be "
                              "missing.\n"
                              "    Plugin Name: ")
            + requiredPlugin.displayName + QStringLiteral("\n    Version:  >= ") + requiredPlugin.version
            + QStringLiteral("\n    URL: ") + requiredPlugin.url
            + QStringLiteral("\n    (WARNING: URLs are not validated. Follow at your own risk.)");
    case 1:
    case 2:
        return QStringLiteral("Plugin Outdated\n"
                              "    This document depends on a newer version of a plugin than the one you have "
                              "installed. Some nodes will be missing.\n"
                              "    Plugin Name: ")
            + installedPlugin.displayName + QStringLiteral("\n    Installed Version: ") + installedPlugin.version
            + QStringLiteral("\n    Required Version: >= ") + requiredPlugin.version + QStringLiteral("\n    URL: ")
            + installedPlugin.url + QStringLiteral("\n    Skipped Node: ") + (type == 1 ? nodeName : nodeTypeId);
    default:
        return QString();
    }
}
