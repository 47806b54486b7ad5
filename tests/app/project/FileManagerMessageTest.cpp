// The texts of compatibility messages, byte for byte.
#include <gtest/gtest.h>

#include "app/project/FileManagerMessage.h"

namespace {

// The name is the same for all and differs from each display name, so a message that printed it in
// place of the display name would not match.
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
    // The markup in the name must come out exactly as it went in: the message is plain text, and
    // escaping is not formatMessage()'s part.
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
    // Six pieces mean five line breaks, so there is none after the warning and no line is dropped
    // for being empty.
    EXPECT_EQ(message.formatMessage().split('\n').size(), 6);
    EXPECT_TRUE(message.formatMessage().contains("    Plugin Name: \n    Version:  >= \n    URL: \n"));
}

// Name and URL of the installed plug-in, the required version from the file,
// and the node: its registered name when refused, its type id when unknown.
TEST(FileManagerMessage, OutdatedPluginNamesTheSkippedNode)
{
    FileManagerMessage message;
    // The two descriptions differ in each field, so a name, version or URL taken from the wrong
    // one shows up in the comparison.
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
    // nodeName is still "Sharpen" here. Type 2 must print the type id even so, and not merely fall
    // back to it when the name is empty.
    message.type = 2;
    EXPECT_EQ(message.formatMessage(), head + "vellora.test.x.node.sharpen");
}

// What a crafted or damaged file loses, each named so the user can find it.
TEST(FileManagerMessage, LeftOutNodesConnectionsAndPicturesAreNamed)
{
    FileManagerMessage node;
    node.nodeTypeId = "vellora.tools.node.sharpen";
    // The largest 64-bit unsigned value, 2^64 - 1; an id that passed through a signed type would
    // be printed as -1.
    node.nodeId = 18446744073709551615u;
    node.requiredPlugin.name = "vellora.tools";
    FileManagerMessage link;
    // The receiving end comes first: input "mask" of node 7 is fed by "image" of node 3. The text
    // names them the other way round, source before target.
    link.connection = {7, "mask", 3, "image"};
    FileManagerMessage picture;
    picture.resourceId = 4;
    picture.resourcePath = "/home/me/broken.png";
    // Copies of the node message with more fields filled in. This one has an input name and a
    // resource, while the one below has a group and leaves both of those unset.
    FileManagerMessage value = node;
    value.fieldName = "Radius";
    value.resourceId = 12;
    FileManagerMessage member = node;
    member.groupId = 9;
    const QString nodeLine = "\n    Node: vellora.tools.node.sharpen (id 18446744073709551615)";
    const QString skipped = "\n    Skipped Node: vellora.tools.node.sharpen (id 18446744073709551615)";
    const QString connection = "\n    Skipped Connection: node 3 field \"image\" into node 7 field \"mask\"";
    struct Case {
        FileManagerMessage message;
        int type;
        QString text;
    };
    // A few messages serve many types, which shows that the type decides what is printed. The
    // value message carries resource 12, yet UnknownInput names only the input; the member message
    // carries a node type, yet UnknownGroupMember prints only the id. MissingPicture appears
    // twice: without a resource set, the "(resource ...)" part is left out, and the "Input:" line
    // stays.
    const Case cases[] = {
        {node, FileManagerMessage::UnlistedPlugin,
         "Unlisted Plugin\n    This document holds a node of a plugin that its list of plugins does not name. The "
         "node will be missing.\n    Plugin Name: vellora.tools"
             + skipped},
        {node, FileManagerMessage::UnknownNodeType,
         "Unknown Node\n    This document holds a node of a type that no installed plugin provides. The node will "
         "be missing."
             + skipped},
        {node, FileManagerMessage::DuplicateNodeId,
         "Duplicate Node Id\n    Two nodes of this document have the same id. The later one will be missing." + skipped},
        {node, FileManagerMessage::SecondRenderNode,
         "Second Render Node\n    This document holds more than one render node. Only the first is kept." + skipped},
        {link, FileManagerMessage::InputFedTwice,
         "Input Connected Twice\n    An input of this document is connected more than once. Only the first "
         "connection is kept."
             + connection},
        {link, FileManagerMessage::ClosesCycle,
         "Connection Cycle\n    A connection of this document would close a cycle. The connection will be missing."
             + connection},
        {picture, FileManagerMessage::UnreadablePicture,
         "Unreadable Picture\n    A picture stored in this document is damaged or larger than this program opens. "
         "Its nodes will show no picture.\n    Picture: /home/me/broken.png (resource 4)"},
        {value, FileManagerMessage::MissingPicture,
         "Missing Picture\n    A node of this document shows a picture that the document does not hold. The node "
         "will show no picture."
             + nodeLine + "\n    Input: Radius (resource 12)"},
        {member, FileManagerMessage::MissingPicture,
         "Missing Picture\n    A node of this document shows a picture that the document does not hold. The node "
         "will show no picture."
             + nodeLine + "\n    Input: "},
        {value, FileManagerMessage::UnknownInput,
         "Unknown Input\n    A node of this document holds a value for an input that its type does not have. The "
         "value will be missing."
             + nodeLine + "\n    Input: Radius"},
        {member, FileManagerMessage::GroupMemberLeftOut,
         "Group Member Left Out\n    A group of this document lists a node that it cannot hold: a group (groups hold "
         "no groups), or a node that another group holds. The node will stand outside the group.\n    Group: 9"
             + nodeLine},
        {picture, FileManagerMessage::EmptyPicture,
         "Empty Picture\n    A picture stored in this document holds no pixels. Its nodes will show no picture.\n"
         "    Picture: /home/me/broken.png (resource 4)"},
        {member, FileManagerMessage::UnknownGroupMember,
         "Unknown Group Member\n    A group of this document lists a member that is no node of the document. The "
         "group will not list it.\n    Group: 9\n    Member: 18446744073709551615"},
        {link, FileManagerMessage::UnconnectableConnection,
         "Unconnectable Connection\n    A connection of this document joins fields that cannot be joined: a field "
         "its node does not have, or fields inside and outside a group. The connection will be missing."
             + connection},
    };
    // Taken by value because the table is const and the type is written into the message before
    // formatting.
    for (Case c : cases) {
        c.message.type = c.type;
        EXPECT_EQ(c.message.formatMessage(), c.text) << c.type;
    }
}

// The box joins the texts with a blank line; past the first hundred the rest is counted.
TEST(FileManagerMessage, JoinedTextsStopAfterAHundred)
{
    std::vector<FileManagerMessage> messages(3);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        messages[i].type = FileManagerMessage::DuplicateNodeId;
        messages[i].nodeTypeId = "sample";
        // Ids 0, 1 and 2 make the three texts differ, so a wrong order is noticed.
        messages[i].nodeId = i;
    }
    EXPECT_EQ(JoinCompatibilityMessages(messages), messages[0].formatMessage() + "\n\n" + messages[1].formatMessage()
                                                       + "\n\n" + messages[2].formatMessage());
    // With a limit of 2, the third text is replaced by a count, 3 - 2 = 1, set off by the same
    // blank line as the texts.
    EXPECT_EQ(JoinCompatibilityMessages(messages, 2),
              messages[0].formatMessage() + "\n\n" + messages[1].formatMessage() + "\n\n... and 1 more.");
    messages.resize(100000, messages[0]);
    // The title occurs once in each text, as the sentence below it words the matter differently,
    // so counting titles counts texts. The default limit of 100 leaves 100000 - 100 = 99900 to be
    // counted.
    EXPECT_EQ(JoinCompatibilityMessages(messages).count("Duplicate Node Id"), 100);
    EXPECT_TRUE(JoinCompatibilityMessages(messages).endsWith("... and 99900 more."));
}

TEST(FileManagerMessage, OtherTypesGiveANullText)
{
    // Values on both sides of the types tested above, and one far beyond. If a type numbered 16 is
    // ever given a text, this list has to move with it.
    for (const int type : {-1, 16, 100}) {
        FileManagerMessage message;
        message.type = type;
        // Filled in so that the null result comes from the type and not from an empty message.
        // isNull() also rejects a string that is merely empty.
        message.requiredPlugin = plugin("Tools", "1", "u");
        EXPECT_TRUE(message.formatMessage().isNull()) << type;
    }
}
