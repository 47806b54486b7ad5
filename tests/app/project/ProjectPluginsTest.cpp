// Project files with real plug-in libraries, loaded by LoadPlugins as the
// program loads them. The plug-ins directory follows the program's real
// location, so each part of a case runs in a copy of this test program inside
// a temporary application folder whose plugins/ directory holds test
// plug-ins (variants of tests/app/host/plugins/TestPlugin.cpp): the
// original builds the folder, runs the copy on the same case and checks that
// it passed; the copy sets up the platform layer, makes the application
// object and loads the plug-ins. A project saved by one copy is opened by
// another, with other plug-ins installed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>

#include <memory>
#include <utility>
#include <vector>

#include "app/host/LoadPlugins.h"
#include "app/project/FileManager.h"
#include "app/project/XmlGraphState.h"
#include "core/image/Platform.h"
#include "core/plugin/ModeInterface.h"
#include "tests/app/project/ProjectFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

using NodeNetwork::State;
using VelloraTest::MakeNode;

namespace {

const char* const InsideVariable = "VELLORA_TEST_APPLICATION_FOLDER";
const char* const SharedVariable = "VELLORA_TEST_SHARED_DIRECTORY";

// One part of a case, in the application folder `name` with the plug-ins
// (plugins/ directory, test plug-in variant) installed.
class ApplicationFolder {
public:
    ApplicationFolder(const QString& name, const std::vector<std::pair<QString, QString>>& plugins)
    {
        const QByteArray inside = qgetenv(InsideVariable);
        if (!inside.isEmpty()) {
            if (inside == name.toUtf8())
                start();
            return;
        }
        runCopy(name, plugins);
    }

    ~ApplicationFolder()
    {
        for (Vellora::PluginModes::ModeInfo& mode : m_plugins.plugins.empty() ? m_noModes : m_plugins.modes)
            delete mode.mode;
    }

    // True in the copy running this part; the case's checks follow.
    bool inside() const { return m_application != nullptr; }

    FileManager& files() { return *m_files; }
    const Plugins& plugins() const { return m_plugins; }

    // The folder the parts of one case share: the original's temporary directory.
    static QString shared()
    {
        const QString variable = qEnvironmentVariable(SharedVariable);
        return variable.isEmpty() ? VelloraTest::temporaryRoot() : variable;
    }

private:
    void runCopy(const QString& name, const std::vector<std::pair<QString, QString>>& plugins)
    {
        const QString folder = VelloraTest::temporaryRoot() + "/" + name;
        QDir().mkpath(folder);
        const QString program = folder + "/program";
        ASSERT_TRUE(QFile::copy(QFileInfo("/proc/self/exe").symLinkTarget(), program));
        for (const auto& [directory, variant] : plugins) {
            QDir().mkpath(folder + "/plugins/" + directory);
            ASSERT_TRUE(QFile::link(QStringLiteral(VELLORA_TEST_PLUGIN_DIRECTORY) + "/" + variant + "/libplugin.so",
                                    folder + "/plugins/" + directory + "/libplugin.so"));
        }
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(InsideVariable, name);
        environment.insert(SharedVariable, VelloraTest::temporaryRoot());
        copy.setProcessEnvironment(environment);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(program, {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
        ASSERT_TRUE(copy.waitForFinished(VelloraTest::HangTimeoutMs));
        const QString output = QString::fromUtf8(copy.readAll());
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(copy.exitCode(), 0) << name.toStdString() << ":\n" << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }

    void start()
    {
        static char program[] = "program";
        static char* arguments[] = {program, nullptr};
        m_argc = 1;
        m_argv = arguments;
        PlatformPrivate::get().setup(m_argc, m_argv);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
        QCoreApplication::setOrganizationName("Tessmark");
        QCoreApplication::setApplicationName("Vellora");
        QCoreApplication::setApplicationVersion("0.8.2 Beta");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        auto registry = std::make_unique<XmlGraphState>();
        VelloraTest::StandardOutputCapture output; // what loading reports is the plug-in host tests' concern
        LoadPlugins(registry.get(), m_plugins);
        output.finish();
        m_files = std::make_unique<FileManager>(registry.release());
    }

    int m_argc = 0;
    char** m_argv = nullptr;
    std::unique_ptr<QApplication> m_application;
    Plugins m_plugins;
    std::vector<Vellora::PluginModes::ModeInfo> m_noModes;
    std::unique_ptr<FileManager> m_files;
};

// The test plug-ins' value types are types of their own in each plug-in
// library; they are reached by the names the plug-ins registered.
QVariant pluginValue(const char* typeName, const QString& text)
{
    const int type = QMetaType::type(typeName);
    EXPECT_NE(type, int(QMetaType::UnknownType)) << typeName;
    // Both plug-in value types start with a QString.
    QVariant value(type, nullptr);
    *static_cast<QString*>(value.data()) = text;
    return value;
}

QString textOf(const QVariant& value)
{
    return value.isValid() ? *static_cast<const QString*>(value.constData()) : QString();
}

// The versions a VersionsSeen value's reader was handed (its second and third texts).
QStringList versionsOf(const QVariant& value)
{
    const QString* texts = static_cast<const QString*>(value.constData());
    return {texts[1], texts[2]};
}

// A graph using two plug-ins' nodes and value types; node 3 is marked for
// refusal by the checking node type.
State pluginGraph()
{
    State state;
    state.nodes.push_back(MakeNode(1, "vellora.test.project.node.blend",
                                   {{"text", pluginValue("plugin_project::VersionsSeen", "blended")}}));
    state.nodes.push_back(MakeNode(2, "vellora.test.good.node.brush",
                                   {{"stroke", pluginValue("plugin_good::PluginValue", "wide")}}));
    state.nodes.push_back(MakeNode(3, "vellora.test.project.node.picky", {{"refuse", true}}));
    state.nodes.push_back(MakeNode(4, "vellora.test.project.node.picky", {{"refuse", false}}));
    state.nodes.push_back(MakeNode(5, "group"));
    state.nodes.push_back(MakeNode(6, "render"));
    state.nodes.push_back(MakeNode(7, "vellora.test.good.node.histogram"));
    state.connections.push_back({6, "image", 1, "image"});
    return state;
}

struct Opened {
    bool ok = false;
    State state;
    std::vector<FileManagerMessage> messages;
};

Opened open(FileManager& files, const QString& path)
{
    Opened opened;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap records;
    opened.ok = files.load(path.toStdString(), opened.state, profiles, records, opened.messages);
    return opened;
}

std::vector<std::uint64_t> idsOf(const State& state)
{
    std::vector<std::uint64_t> ids;
    for (const State::Node& node : state.nodes)
        ids.push_back(node.id);
    return ids;
}

} // namespace

// Saved and opened with the same plug-ins: the file lists them in order of
// first use as installed; the checking node type refuses the marked node
// with a message naming it; plug-in values come back through their readers,
// which get the versions the file recorded.
TEST(ProjectPlugins, SavedAndOpenedWithTheSamePlugins)
{
    ApplicationFolder folder("both", {{"core", "project"}, {"good", "good"}});
    if (!folder.inside())
        return;
    ASSERT_EQ(folder.plugins().plugins.size(), 2u);
    const QString path = ApplicationFolder::shared() + "/plugins.vellora";
    ASSERT_EQ(folder.files().save(path.toStdString(), pluginGraph(), {}), 0);

    const QString unpacked = ApplicationFolder::shared() + "/unpacked";
    ASSERT_EQ(VelloraTest::RunTool("unzip", {"-q", "-o", path, "data.xml", "-d", unpacked}).exitCode, 0);
    const QString document = unpacked + "/data.xml";
    EXPECT_EQ(VelloraTest::XPath(document, "count(/data/application/plugins/plugin)"), "2");
    EXPECT_EQ(VelloraTest::XPath(document, "concat(/data/application/plugins/plugin[1]/name, '|', "
                                           "/data/application/plugins/plugin[1]/displayname, '|', "
                                           "/data/application/plugins/plugin[1]/version, '|', "
                                           "/data/application/plugins/plugin[1]/url, '|', "
                                           "/data/application/plugins/plugin[1]/xmlformatversion, '|', "
                                           "/data/application/plugins/plugin[2]/name)"),
              "vellora.test.project|Project Test|2.1|https://example.org/vellora.test.project|3|vellora.test.good");
    EXPECT_EQ(VelloraTest::XPath(document, "string(/data/graph/nodes/node[1]/inputs/input/@type)"),
              "vellora.test.project.type.versions");

    const Opened opened = open(folder.files(), path);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(idsOf(opened.state), (std::vector<std::uint64_t>{1, 2, 4, 5, 6, 7}));
    ASSERT_EQ(opened.messages.size(), 1u);
    const FileManagerMessage& refused = opened.messages[0];
    EXPECT_EQ(refused.type, 1);
    EXPECT_EQ(refused.nodeTypeId, "vellora.test.project.node.picky");
    EXPECT_EQ(refused.nodeName, "Picky") << "the name the plug-in registered";
    EXPECT_EQ(refused.installedPlugin.displayName, "Project Test");
    EXPECT_TRUE(refused.formatMessage().endsWith("    Skipped Node: Picky"));

    const QVariant text = opened.state.nodes[0].inputs.value("text");
    EXPECT_EQ(textOf(text), "blended");
    EXPECT_EQ(versionsOf(text), (QStringList{"2.1", "3"}));
    EXPECT_EQ(textOf(opened.state.nodes[1].inputs.value("stroke")), "wide");
    EXPECT_EQ(opened.state.nodes[0].inputs.value("checked").toString(), "2.1") << "the blend node's check ran";
}

// Saved with both plug-ins, opened where one is missing and the other is
// older and lacks a node type: one message for the missing plug-in (its
// nodes go without more), one for the unknown type naming it, and the old
// plug-in's reader gets the versions of the plug-in that wrote the file.
TEST(ProjectPlugins, OpenedWithAMissingAndAnOlderPlugin)
{
    const QString path = ApplicationFolder::shared() + "/plugins.vellora";
    {
        ApplicationFolder saving("saving", {{"core", "project"}, {"good", "good"}});
        if (saving.inside()) {
            ASSERT_EQ(saving.files().save(path.toStdString(), pluginGraph(), {}), 0);
            return;
        }
    }
    ApplicationFolder opening("opening", {{"core", "projectold"}});
    if (!opening.inside())
        return;
    const Opened opened = open(opening.files(), path);
    ASSERT_TRUE(opened.ok);
    EXPECT_EQ(idsOf(opened.state), (std::vector<std::uint64_t>{1, 5, 6}));
    EXPECT_EQ(opened.state.connections.size(), 1u);

    ASSERT_EQ(opened.messages.size(), 3u);
    EXPECT_EQ(opened.messages[0].type, 0);
    EXPECT_EQ(opened.messages[0].requiredPlugin.name, "vellora.test.good");
    EXPECT_EQ(opened.messages[0].formatMessage(),
              "Missing Plugin\n"
              "    This document depends on a plugin you don't have installed. Some nodes will be missing.\n"
              "    Plugin Name: Test Plugin\n"
              "    Version:  >= 2.1\n"
              "    URL: https://example.org/vellora.test.good\n"
              "    (WARNING: URLs are not validated. Follow at your own risk.)");
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(opened.messages[i].type, 2);
        EXPECT_EQ(opened.messages[i].nodeTypeId, "vellora.test.project.node.picky");
        EXPECT_EQ(opened.messages[i].installedPlugin.version, "1.5");
        EXPECT_EQ(opened.messages[i].requiredPlugin.version, "2.1");
        EXPECT_TRUE(opened.messages[i].formatMessage().startsWith(
            "Plugin Outdated\n    This document depends on a newer version of a plugin than the one you have "
            "installed. Some nodes will be missing.\n    Plugin Name: Old Project Test\n"
            "    Installed Version: 1.5\n    Required Version: >= 2.1\n"));
    }
    EXPECT_EQ(versionsOf(opened.state.nodes[0].inputs.value("text")), (QStringList{"2.1", "3"}));
}
