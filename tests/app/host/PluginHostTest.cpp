// Plug-in loading as the program does it, in a process of its own per
// scenario: the host program (tests/app/host/plugins/PluginHost.cpp) is
// copied into a temporary application folder, because the plug-ins directory
// follows the program's real location, and the test plug-ins (variants of
// tests/app/host/plugins/TestPlugin.cpp) are placed in its plugins/
// directory. Everything the host writes to standard output is compared byte
// for byte: what loading reported, then its report of the registries.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <dlfcn.h>
#include <ostream>

#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

namespace {

const QString TestPlugins = QStringLiteral(VELLORA_TEST_PLUGIN_DIRECTORY);

// A folder holding a copy of the host program and its plugins/ directory.
class ApplicationFolder {
public:
    ApplicationFolder()
    {
        QDir().mkpath(VelloraTest::temporaryRoot() + "/application");
        m_path = QFileInfo(VelloraTest::temporaryRoot() + "/application").canonicalFilePath();
        EXPECT_TRUE(QFile::copy(QStringLiteral(VELLORA_PLUGIN_HOST), m_path + "/host"));
    }

    QString path() const { return m_path; }
    QString pluginsPath() const { return m_path + "/plugins"; }
    QString libraryPath(const QString& directory) const { return pluginsPath() + "/" + directory + "/libplugin.so"; }

    // plugins/<directory>/libplugin.so as a link to a built test plug-in.
    void addPlugin(const QString& directory, const QString& variant) const
    {
        QDir().mkpath(pluginsPath() + "/" + directory);
        EXPECT_TRUE(QFile::link(TestPlugins + "/" + variant + "/libplugin.so", libraryPath(directory)));
    }

    // A file at `relativePath` below plugins/.
    void addFile(const QString& relativePath, const QByteArray& bytes) const
    {
        const QString path = pluginsPath() + "/" + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    void addDirectory(const QString& directory) const { QDir().mkpath(pluginsPath() + "/" + directory); }

    // The host's standard output; it must end normally (under the address
    // sanitizer that also means without leaks).
    QString run(const QStringList& arguments = {}) const
    {
        QProcess host;
        host.start(m_path + "/host", arguments);
        EXPECT_TRUE(host.waitForFinished(VelloraTest::HangTimeoutMs));
        EXPECT_EQ(host.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
        return QString::fromUtf8(host.readAllStandardOutput());
    }

private:
    QString m_path;
};

// What the dynamic loader says about a library it cannot load (only ever
// asked about files that are not loadable).
QString loaderError(const QString& path)
{
    void* library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_EQ(library, nullptr);
    return QString::fromLocal8Bit(dlerror());
}

QString rejection(const QString& library, const QString& reason)
{
    return "Failed to load plugin: " + library + "\n\t" + reason + "\n";
}

// What loading the accepted variant "good" and the variant "refused" writes.
QString colorReregistered()
{
    const QString line = "Warning: Tried to re-register type \"Vellora::Color\". Are there conflicting plugins?\n";
    return line + line; // the serialiser's and the value-type registry's
}
const QString GoodLoads =
    colorReregistered()
    + "Warning: Tried to register node that has already been registered named \"vellora.test.good.node.softproof\".\n";
const QString RefusedLoads =
    colorReregistered()
    + "Warning: Node named \"vellora.test.refused.node.softproof\" does not have NODE_MODIFY_GEOMETRY flag but "
      "provides a CalculateNodeOutputSizeFunc callback. Skipping.\n"
      "Warning: Node named \"vellora.test.refused.node.softproof\" does not have NODE_MODIFY_GEOMETRY flag but "
      "provides a TransformNodeInputFunc callback. Skipping.\n"
      "Warning: Node named \"vellora.test.refused.node.warp\" has NODE_MODIFY_GEOMETRY flag but does not provide a "
      "CalculateNodeOutputSizeFunc callback. Skipping.\n"
      "Warning: Node named \"vellora.test.refused.node.perspective\" has NODE_MODIFY_GEOMETRY flag but does not "
      "provide a TransformNodeInputFunc callback. Skipping.\n";

// What the host's report should show: the directories the variants "good"
// and "refused" were accepted from (at most one each), and whether the
// rejected variant "unknowntypes" ran its RegisterTypes, so that its value
// type reached Qt but no registry.
struct Expected {
    QStringList goodDirectories;
    QStringList refusedDirectories;
    bool unknownTypesRan = false;
};

QString report(const ApplicationFolder& folder, const Expected& expected)
{
    QString text = "--\n";
    for (const QString& directory : expected.goodDirectories)
        text += "plugin vellora.test.good \"Test Plugin\" 2.1 in " + folder.pluginsPath() + "/" + directory
            + "/: vellora.test.good.node.blend \"Blend\" checked, vellora.test.good.node.brush \"Brush\", "
              "vellora.test.good.node.colorprofile \"Color Profile\", vellora.test.good.node.croprotate \"Crop & "
              "Rotate\", vellora.test.good.node.fullsize \"Full Size\", vellora.test.good.node.histogram "
              "\"Histogram\", vellora.test.good.node.softproof \"Soft Proof\"\n";
    for (const QString& directory : expected.refusedDirectories)
        text += "plugin vellora.test.refused \"Test Plugin\" 2.1 in " + folder.pluginsPath() + "/" + directory + "/: \n";
    if (!expected.goodDirectories.isEmpty())
        text += "check vellora.test.good.node.blend 2.1: accepted, checked 2.1\n"
                "check vellora.test.good.node.blend 1.0: refused, checked 1.0\n";
    for (const QString& prefix : {QStringLiteral("vellora.test.good"), QStringLiteral("vellora.test.refused")}) {
        const bool loaded = prefix.endsWith("good") ? !expected.goodDirectories.isEmpty()
                                                    : !expected.refusedDirectories.isEmpty();
        if (loaded)
            text += "mode " + prefix + ".node.brush\nmode " + prefix + ".node.nosuchnode\n";
    }
    text += "category \"Utility\": group \"Group\" flags 0 header \"Group\"\n"
            "category \"\": render \"Render\" flags 5 header \"Render\"\n"
            "category \"Test\": ";
    if (!expected.goodDirectories.isEmpty())
        text += "vellora.test.good.node.blend \"Blend\" flags 0 header \"Blend\", "
                "vellora.test.good.node.brush \"Brush\" flags 8 header \"Brush\", "
                "vellora.test.good.node.colorprofile \"Color Profile\" flags 16 header \"Color Profile\", "
                "vellora.test.good.node.croprotate \"Crop & Rotate\" flags 2 header \"Crop & Rotate\", "
                "vellora.test.good.node.fullsize \"Full Size\" flags 32 header \"Full Size\", "
                "vellora.test.good.node.histogram \"Histogram\" flags 5 header \"Histogram\", "
                "vellora.test.good.node.softproof \"Soft Proof\" flags 0 header \"Soft Proof\"";
    text += "\n";
    const QStringList builtIn = {"Curve:curve", "Curves:curves", "RangeValue:range", "Vellora::Color:color",
                                 "GradientStops:gradient_stops", "TransformMatrix:transform_matrix"};
    for (const QString& entry : builtIn)
        text += "type " + entry.section(':', 0, -2) + ": key " + entry.section(':', -1) + "\ntype "
            + entry.section(':', 0, -2) + ": equal yes\n";
    if (!expected.goodDirectories.isEmpty())
        text += "type plugin_good::PluginValue: key vellora.test.good.type.Value\n"
                "type plugin_good::PluginValue: equal yes\n";
    else
        text += "type plugin_good::PluginValue: unknown\n";
    if (expected.unknownTypesRan)
        text += "type plugin_unknowntypes::PluginValue: key (none)\n******************\n"
                "Warning: CompareQVariants tried to compare unsupported QVariants with type 1024\n"
                "******************\ntype plugin_unknowntypes::PluginValue: equal no\n";
    else
        text += "type plugin_unknowntypes::PluginValue: unknown\n";
    if (!expected.refusedDirectories.isEmpty())
        text += "type plugin_refused::PluginValue: key vellora.test.refused.type.Value\n"
                "type plugin_refused::PluginValue: equal yes\n";
    else
        text += "type plugin_refused::PluginValue: unknown\n";
    for (int i = 0; i < expected.goodDirectories.size(); ++i)
        text += "serialiser knows vellora.test.good: yes\n";
    for (int i = 0; i < expected.refusedDirectories.size(); ++i)
        text += "serialiser knows vellora.test.refused: yes\n";
    return text;
}

} // namespace

TEST(PluginHost, WithoutPluginsOnlyCoreIsTriedAndTheBuiltInTypesRemain)
{
    const ApplicationFolder folder;
    const QString core = folder.libraryPath("core");
    EXPECT_EQ(folder.run(), rejection(core, "Error message: " + loaderError(core)) + report(folder, {}));
}

TEST(PluginHost, WithoutPlatformSetupNoPluginIsLookedFor)
{
    const ApplicationFolder folder;
    folder.addPlugin("core", "good");
    EXPECT_EQ(folder.run({"--no-setup"}), report(folder, {}));
}

TEST(PluginHost, AnAcceptedPluginRegistersItsTypesNodesAndModes)
{
    const ApplicationFolder folder;
    folder.addPlugin("core", "good");
    EXPECT_EQ(folder.run(), GoodLoads + report(folder, {{"core"}, {}, false}));
}

// Core first, then the other directories by name regardless of case; hidden
// entries and files are no plug-ins; of two plug-ins with one name the first
// loaded stays.
TEST(PluginHost, CoreComesFirstAndTheRestByNameIgnoringCase)
{
    const ApplicationFolder folder;
    folder.addFile("Alpha/libplugin.so", "not a library\n");
    folder.addDirectory("beta");
    folder.addPlugin("Core", "duplicate");
    folder.addPlugin("core", "good");
    folder.addPlugin("delta", "noname");
    folder.addPlugin(".hidden", "refused");
    folder.addFile("epsilon", "a file, not a directory\n");

    const QString expected = GoodLoads
        + rejection(folder.libraryPath("Alpha"), "Error message: " + loaderError(folder.libraryPath("Alpha")))
        + rejection(folder.libraryPath("beta"), "Error message: " + loaderError(folder.libraryPath("beta")))
        + rejection(folder.libraryPath("Core"), "Error Message: Plugin name \"vellora.test.good\" already in use.")
        + rejection(folder.libraryPath("delta"), "Error Message: \"RegisterPlugin\" did not set a name.")
        + report(folder, {{"core"}, {}, false});
    EXPECT_EQ(folder.run(), expected);
}

// Each rejection in a host of its own, between an accepted plug-in before it
// and one after it, whose node types the registry all refuses: that one is
// still listed, without node types but with its modes.
struct Rejection {
    const char* name;
    const char* variant; // null: plugins/reject/libplugin.so is a text file
    const char* reason;  // null: the loader's own text
};

void PrintTo(const Rejection& rejection, std::ostream* stream)
{
    *stream << rejection.name;
}

class PluginRejection : public testing::TestWithParam<Rejection> {};

TEST_P(PluginRejection, IsReportedAndLoadingGoesOn)
{
    const Rejection& rejected = GetParam();
    const ApplicationFolder folder;
    folder.addPlugin("core", "good");
    if (rejected.variant)
        folder.addPlugin("reject", rejected.variant);
    else
        folder.addFile("reject/libplugin.so", QByteArray(4096, 'x'));
    folder.addPlugin("zlast", "refused");

    const QString library = folder.libraryPath("reject");
    const QString reason = rejected.reason ? QString::fromUtf8(rejected.reason) : "Error message: " + loaderError(library);
    const bool unknownTypesRan = rejected.variant && QByteArray(rejected.variant) == "unknowntypes";
    EXPECT_EQ(folder.run(),
              GoodLoads + rejection(library, reason) + RefusedLoads
                  + report(folder, {{"core"}, {"zlast"}, unknownTypesRan}));
}

INSTANTIATE_TEST_SUITE_P(
    PluginHost, PluginRejection,
    testing::Values(
        Rejection{"NotALibrary", nullptr, nullptr},
        Rejection{"NoRegisterPlugin", "noentry", "Error Message: Missing required symbol \"RegisterPlugin\""},
        Rejection{"NoName", "noname", "Error Message: \"RegisterPlugin\" did not set a name."},
        Rejection{"NoDisplayName", "nodisplayname", "Error Message: \"RegisterPlugin\" did not set a display name."},
        Rejection{"NameInUse", "duplicate", "Error Message: Plugin name \"vellora.test.good\" already in use."},
        Rejection{"UnknownValueType", "unknowntypes",
                  "Error message: Type \"UnknownFirst\" is not registered with QMetaType. Did you forget to call "
                  "qRegisterMetaType<...>(...)?"}),
    [](const testing::TestParamInfo<Rejection>& info) { return std::string(info.param.name); });
