#include "core/image/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSettings>

namespace Vellora {

namespace {

// Worked out on every call: the marker file may come and go.
QString dataBaseDirectory()
{
    if (QFileInfo(QStringLiteral("./vellora_debug.txt")).isFile())
        return QDir::currentPath();
    return QCoreApplication::applicationDirPath();
}

} // namespace

QString Platform::IconsDirectory() { return dataBaseDirectory() + "/data/icons/"; }
QString Platform::StylesDirectory() { return dataBaseDirectory() + "/data/styles/"; }
QString Platform::DocDirectory() { return dataBaseDirectory() + "/doc/"; }
QString Platform::DataDirectory() { return dataBaseDirectory() + "/data/"; }
QString Platform::BuiltInColorProfileDirectory() { return dataBaseDirectory() + "/data/color profiles/"; }

QString Platform::PluginsDirectory() { return PlatformPrivate::get().applicationDirectory() + "/plugins/"; }

QString Platform::PluginDirectory(const QString& pluginId) { return PlatformPrivate::get().pluginDirectory(pluginId); }

QString Platform::PluginNodesDirectory(const QString& pluginId)
{
    const QString directory = PluginDirectory(pluginId);
    return directory.isEmpty() ? QString() : directory + "nodes/";
}

QString Platform::SystemColorProfileDirectory() { return QDir::homePath() + "/.local/share/color/icc"; }

QString Platform::UserPictureDirectory() { return QDir::homePath() + "/Pictures"; }

QString Platform::UserColorProfileDirectory()
{
    const QString directory = QFileInfo(QSettings().fileName()).absolutePath() + "/color/icc";
    QDir().mkpath(directory); // a failure still returns the path
    return directory;
}

} // namespace Vellora

PlatformPrivate& PlatformPrivate::get()
{
    static PlatformPrivate instance;
    return instance;
}

void PlatformPrivate::setup(int& argc, char**& argv)
{
    // A host that made its application object already (a test program
    // loading the real plug-ins) is asked directly: a second one must not exist.
    if (QCoreApplication::instance()) {
        m_applicationDirectory = QCoreApplication::applicationDirPath();
    } else {
        QCoreApplication probe(argc, argv);
        m_applicationDirectory = QCoreApplication::applicationDirPath();
    }
    QCoreApplication::addLibraryPath(m_applicationDirectory + "/qt/");

    // A debug Qt looks for its platform plug-ins beside the program, not in the
    // current directory.
    if (QLibraryInfo::isDebugBuild())
        appendPlatformPluginPath(argc, argv, m_applicationDirectory + "/qt/platforms");
}

void PlatformPrivate::appendPlatformPluginPath(int& argc, char**& argv, const QString& platformPluginPath)
{
    m_argumentStorage.clear();
    for (int i = 0; i < argc; ++i)
        m_argumentStorage.emplace_back(argv[i]);
    m_argumentStorage.emplace_back("-platformpluginpath");
    m_argumentStorage.emplace_back(platformPluginPath.toLocal8Bit());

    m_arguments.clear();
    for (QByteArray& argument : m_argumentStorage)
        m_arguments.push_back(argument.data());
    m_arguments.push_back(nullptr); // argv[argc] is null by convention

    argc = int(m_argumentStorage.size());
    argv = m_arguments.data();
}

void PlatformPrivate::addPluginDirectory(const QString& pluginId, const QString& directory)
{
    m_pluginDirectories.insert(pluginId, directory);
}

void PlatformPrivate::removePluginDirectory(const QString& pluginId)
{
    m_pluginDirectories.remove(pluginId);
}

QString PlatformPrivate::pluginDirectory(const QString& pluginId) const
{
    const auto found = m_pluginDirectories.constFind(pluginId);
    return found == m_pluginDirectories.constEnd() ? QString() : found.value() + "/";
}
