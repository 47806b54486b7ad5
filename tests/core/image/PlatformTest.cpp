/*
 * Checks the directory paths that are derived from the working directory, the executable's
 * location, the home directory and a table of plug-in ids. The tests share process-wide state: the
 * working directory, where a marker is created and removed again, and the PlatformPrivate object,
 * where a plug-in id is registered and later dropped. Setup must not have run in this process
 * before the plug-in test, which expects an empty application directory.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/image/Platform.h"
#include "tests/support/TestEnvironment.h"

using Vellora::Platform;

namespace {

// Creates an empty file. A failed assertion here returns from touch alone, so the caller goes on.
void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

} // namespace

TEST(PlatformDirectories, DataBaseFollowsTheMarkerFile)
{
    const QString applicationBase = QCoreApplication::applicationDirPath();
    const QString currentBase = QDir::currentPath();
    // If both bases were the same, the two loops below would expect equal paths and could not tell
    // which base was used.
    ASSERT_NE(applicationBase, currentBase);

    struct Case {
        const char* name;
        QString (*directory)();
        const char* suffix;
    };
    const Case cases[] = {
        {"icons", &Platform::IconsDirectory, "/data/icons/"},
        {"styles", &Platform::StylesDirectory, "/data/styles/"},
        {"doc", &Platform::DocDirectory, "/doc/"},
        {"data", &Platform::DataDirectory, "/data/"},
        {"built-in profiles", &Platform::BuiltInColorProfileDirectory, "/data/color profiles/"},
    };

    // A directory of the marker's name does not count.
    ASSERT_TRUE(QDir().mkdir("vellora_debug.txt"));
    for (const Case& c : cases)
        EXPECT_EQ(c.directory(), applicationBase + c.suffix) << c.name;

    // The directory has to go first, because a file cannot be created under a name that a
    // directory holds.
    ASSERT_TRUE(QDir().rmdir("vellora_debug.txt"));
    touch("vellora_debug.txt");
    for (const Case& c : cases)
        EXPECT_EQ(c.directory(), currentBase + c.suffix) << c.name;
    EXPECT_EQ(Platform::PluginsDirectory(), PlatformPrivate::get().applicationDirectory() + "/plugins/")
        << "the marker plays no part for plug-ins";

    ASSERT_TRUE(QFile::remove("vellora_debug.txt"));
    EXPECT_EQ(Platform::IconsDirectory(), applicationBase + "/data/icons/") << "worked out again on every call";
}

TEST(PlatformDirectories, PluginDirectoriesAreRegisteredById)
{
    EXPECT_EQ(Platform::PluginsDirectory(), "/plugins/") << "no application directory before setup";
    EXPECT_TRUE(Platform::PluginDirectory("quorvane.core").isEmpty());
    // An unknown id gives an empty string here too, not a bare "/nodes/".
    EXPECT_TRUE(Platform::PluginNodesDirectory("quorvane.core").isEmpty());

    PlatformPrivate::get().addPluginDirectory("quorvane.core", "/opt/p/core");
    EXPECT_EQ(Platform::PluginDirectory("quorvane.core"), "/opt/p/core/");
    EXPECT_EQ(Platform::PluginNodesDirectory("quorvane.core"), "/opt/p/core/nodes/");
    EXPECT_TRUE(Platform::PluginDirectory("quorvane.other").isEmpty());

    PlatformPrivate::get().addPluginDirectory("quorvane.core", "/opt/q");
    EXPECT_EQ(Platform::PluginDirectory("quorvane.core"), "/opt/q/");

    PlatformPrivate::get().removePluginDirectory("quorvane.core");
    EXPECT_TRUE(Platform::PluginDirectory("quorvane.core").isEmpty());
}

TEST(PlatformDirectories, UserDirectoriesLieUnderHomeAndSettings)
{
    const QString home = VelloraTest::temporaryRoot();
    EXPECT_EQ(Platform::SystemColorProfileDirectory(), home + "/.local/share/color/icc");
    EXPECT_EQ(Platform::UserPictureDirectory(), home + "/Pictures");

    const QString expected = home + "/.config/Tessmark/color/icc";
    // Must be absent beforehand, or the later isDir check would not show that the call created it.
    ASSERT_FALSE(QFileInfo::exists(expected));
    EXPECT_EQ(Platform::UserColorProfileDirectory(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir()) << "created on first call";
    EXPECT_EQ(Platform::UserColorProfileDirectory(), expected);
}
