// Runs without an application object: setup must come before one exists.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>
#include <unistd.h>

#include "core/image/Platform.h"

namespace {

// Gives the directory of the running binary from Linux's /proc/self/exe link, as a reference that
// does not depend on the code under test. An empty string means the link could not be read.
QString executableDirectory()
{
    char path[4096] = {};
    // readlink does not add a terminating zero, so the returned length decides how many bytes are
    // converted.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? QFileInfo(QString::fromLocal8Bit(path, int(length))).absolutePath() : QString();
}

} // namespace

TEST(PlatformSetup, RecordsTheApplicationDirectory)
{
    char program[] = "vellora";
    char file[] = "picture.png";
    char* arguments[] = {program, file, nullptr};
    int argc = 2;
    char** argv = arguments;

    PlatformPrivate::get().setup(argc, argv);

    const QString directory = executableDirectory();
    EXPECT_EQ(PlatformPrivate::get().applicationDirectory(), directory);
    EXPECT_EQ(Vellora::Platform::PluginsDirectory(), directory + "/plugins/");
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the temporary application object is gone";
    EXPECT_GE(argc, 2);
    EXPECT_STREQ(argv[1], "picture.png");
}

TEST(PlatformSetup, PlatformPluginPathIsAppendedBesideTheProgram)
{
    char program[] = "vellora";
    char file[] = "picture.png";
    char* arguments[] = {program, file, nullptr};
    int argc = 2;
    char** argv = arguments;

    // The local array has three slots, so the four entries and the closing null checked below need
    // argv to be moved to a larger array; argc goes from 2 to 4.
    PlatformPrivate::get().appendPlatformPluginPath(argc, argv, "/opt/vellora/qt/platforms");

    ASSERT_EQ(argc, 4);
    EXPECT_STREQ(argv[0], "vellora");
    EXPECT_STREQ(argv[1], "picture.png");
    EXPECT_STREQ(argv[2], "-platformpluginpath");
    EXPECT_STREQ(argv[3], "/opt/vellora/qt/platforms");
    EXPECT_EQ(argv[4], nullptr);
}
