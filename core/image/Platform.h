#pragma once
// Where things lie on disk: data installed beside the application, plug-in
// directories and the per-user directories for colour profiles and pictures.
#include <QHash>
#include <QString>

#include <vector>

#include "core/VelloraExport.h"

namespace Vellora {

class VELLORA_EXPORT Platform {
public:
    // Data directories end with "/". Their base is the current directory when a
    // file "./vellora_debug.txt" exists there, else the application's directory.
    static QString IconsDirectory();
    static QString StylesDirectory();
    static QString DocDirectory();
    static QString DataDirectory();
    static QString BuiltInColorProfileDirectory();

    static QString PluginsDirectory();
    static QString PluginDirectory(const QString& pluginId);
    static QString PluginNodesDirectory(const QString& pluginId);

    static QString SystemColorProfileDirectory();
    static QString UserPictureDirectory();
    // Created (with its parents) when missing.
    static QString UserColorProfileDirectory();
};

} // namespace Vellora

// The process-wide state behind Vellora::Platform.
class VELLORA_EXPORT PlatformPrivate {
public:
    static PlatformPrivate& get();

    // Run by the entry point before the application object exists; a
    // program that already has one (a test loading the real plug-ins) may run
    // it afterwards.
    void setup(int& argc, char**& argv);

    QString applicationDirectory() const { return m_applicationDirectory; }

    void addPluginDirectory(const QString& pluginId, const QString& directory);
    void removePluginDirectory(const QString& pluginId);
    QString pluginDirectory(const QString& pluginId) const;

    // Appends "-platformpluginpath <platformPluginPath>" to the command line and
    // points argc/argv at the rebuilt list, which this object keeps alive.
    void appendPlatformPluginPath(int& argc, char**& argv, const QString& platformPluginPath);

private:
    PlatformPrivate() = default;

    std::vector<QByteArray> m_argumentStorage;
    std::vector<char*> m_arguments;
    QString m_applicationDirectory;
    QHash<QString, QString> m_pluginDirectories;
};
