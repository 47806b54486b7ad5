// The texts of compatibility messages, byte for byte.
#include <gtest/gtest.h>

#include "app/project/FileManagerMessage.h"

namespace {

Vellora::PluginInfo plugin(const QString& displayName, const QString& version, const QString& url)
{
    Vellora::PluginInfo info;
    info.name = "vellora.test.x";
    info.displayName = displayName;
    info.version = version;
    info.url = url;
    return info;
}

} // namespace

TEST(FileManagerMessage, MissingPluginIsSixLinesEndingInTheUrlWarning)
{
    FileManagerMessage message;
    message.type = 0;
    message.requiredPlugin = plugin("Colour <b>Tools</b>", "3.0", "https://example.org/tools");
    EXPECT_EQ(message.formatMessage(),
              "Missing Plugin\n"
              "    This document depends on a plugin you don't have installed. Some nodes will be missing.\n"
              "    Plugin Name: Colour <b>Tools</b>\n"
              "    Version:  >= 3.0\n"
              "    URL: https://example.org/tools\n"
              "    (WARNING: URLs are not validated. Follow at your own risk.)");

    // Empty fields leave their places empty.
    message.requiredPlugin = Vellora::PluginInfo();
    EXPECT_EQ(message.formatMessage().split('\n').size(), 6);
    EXPECT_TRUE(message.formatMessage().contains("    Plugin Name: \n    Version:  >= \n    URL: \n"));
}

// Name and URL of the installed plug-in, the required version from the file,
// and the node: its registered name when refused, its type id when unknown.
TEST(FileManagerMessage, OutdatedPluginNamesTheSkippedNode)
{
    FileManagerMessage message;
    message.requiredPlugin = plugin("Tools in the file", "3.0", "https://file.example.org");
    message.installedPlugin = plugin("Tools", "2.5", "https://example.org/tools");
    message.nodeTypeId = "vellora.test.x.node.sharpen";
    message.nodeName = "Sharpen";
    const QString head = "Plugin Outdated\n"
                         "    This document depends on a newer version of a plugin than the one you have installed. "
                         "Some nodes will be missing.\n"
                         "    Plugin Name: Tools\n"
                         "    Installed Version: 2.5\n"
                         "    Required Version: >= 3.0\n"
                         "    URL: https://example.org/tools\n"
                         "    Skipped Node: ";
    message.type = 1;
    EXPECT_EQ(message.formatMessage(), head + "Sharpen");
    message.type = 2;
    EXPECT_EQ(message.formatMessage(), head + "vellora.test.x.node.sharpen");
}

TEST(FileManagerMessage, OtherTypesGiveANullText)
{
    for (const int type : {-1, 3, 100}) {
        FileManagerMessage message;
        message.type = type;
        message.requiredPlugin = plugin("Tools", "1", "u");
        EXPECT_TRUE(message.formatMessage().isNull()) << type;
    }
}
