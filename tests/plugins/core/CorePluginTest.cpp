// The core plug-in as the program loads it: its record, the seven node types
// with their flags and categories, the rows of the nodes they create, and
// descriptions that are well-formed XML.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

#include "core/image/color/ColorManager.h"
#include "core/nodes/fields/ColorProfileField.h"
#include "core/nodes/Node.h"
#include "core/nodes/fields/ResourceField.h"
#include "core/nodes/VariableInputNode.h"
#include "core/nodes/XmlNode.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/StandardOutputCapture.h"

using namespace Vellora;

namespace {

// Lists the names by index, so comparing the list checks the order and number of the rows as well
// as their names.
QStringList InputNames(const Node& node)
{
    QStringList names;
    for (unsigned long i = 0; i < node.inputFieldCount(); ++i)
        names << node.inputNameOfFieldByIndex(i);
    return names;
}

QStringList OutputNames(const Node& node)
{
    QStringList names;
    for (unsigned long i = 0; i < node.outputFieldCount(); ++i)
        names << node.outputNameOfFieldByIndex(i);
    return names;
}

// Takes the short name and owns the node it returns, so it is deleted at the end of the caller's
// scope. A null from the engine stays null, which is why callers check before using it.
std::unique_ptr<Node> CreateNode(const QString& name)
{
    return std::unique_ptr<Node>(PixelNodeEngine::Get()->CreateNode(VelloraTest::CoreType(name)));
}

} // namespace

TEST(CorePlugin, LoadsAsTheProgramLoadsItWithItsSevenNodeTypes)
{
    // Both captures must stand before LoadRealPlugins(). Loading happens once per process, so its
    // messages can be caught only around the first call.
    VelloraTest::StandardOutputCapture output;
    VelloraTest::StandardOutputCapture errors(VelloraTest::StandardOutputCapture::Error);
    const Plugins& plugins = VelloraTest::LoadRealPlugins();
    EXPECT_EQ(errors.finish(), "") << "every description was found and read";
    EXPECT_EQ(output.finish(), "") << "nothing was refused";

    ASSERT_FALSE(plugins.plugins.empty());
    // The core plug-in is expected first in the list; the check above keeps front() off an empty
    // one.
    const Plugins::Plugin& core = plugins.plugins.front();
    EXPECT_EQ(core.name, "quorvane.core");
    EXPECT_EQ(core.displayName, "Core");
    // The About Plugins page's line under the title names every kind of node it holds.
    EXPECT_EQ(core.subtitle, "Opening, demosaicing, colour profiles, soft proofing, blending and the paint canvas "
                             "that holds a rendered picture");
    EXPECT_FALSE(core.version.isEmpty());
    EXPECT_FALSE(core.xmlFormatVersion.isEmpty());
    EXPECT_TRUE(plugins.modes.empty());

    struct Type {
        const char* id;
        const char* name;
        const char* category;
        // The full set of expected flags, so that a flag missing here is also tested for being
        // unset.
        unsigned int flags;
        QStringList inputs;
    };
    // Inputs are given in row order, for nodes with nothing connected: blend therefore shows a
    // single layer row and no opacity.
    const Type types[] = {
        {"imageopen", "Image Open", "Input", NODE_MODIFY_GEOMETRY, {"preview", "label", "resource"}},
        {"rawimageopen", "Raw Image Open", "Input", NODE_MODIFY_GEOMETRY, {"preview", "label", "resource"}},
        {"demosaic", "Demosaic", "Filter", NODE_REQUIRE_FULL, {"preview", "image"}},
        {"colorprofile", "Color Profile", "Color", NODE_COLOR_PROFILE_AWARE,
         {"preview", "image", "mode", "color_profile"}},
        {"softproof", "Soft Proof", "Color", NODE_COLOR_PROFILE_AWARE,
         {"preview", "image", "proof_color_profile", "intent", "gamut_check"}},
        {"blend", "Blend", "Composite", NODE_MODIFY_GEOMETRY, {"preview", "layer_order", "layer0"}},
        // No menu offers an empty canvas.
        {"paintcanvas", "Paint Canvas", "", NODE_MODIFY_GEOMETRY,
         {"preview", "size", "label", "width", "height", "color_profile", "resource"}},
    };
    // Together with the contains() check in the loop this makes the match exact: seven types, no
    // more and no fewer.
    EXPECT_EQ(core.nodes.size(), std::size(types));
    PixelNodeEngine* engine = PixelNodeEngine::Get();
    for (const Type& type : types) {
        const QString id = VelloraTest::CoreType(type.id);
        ASSERT_TRUE(core.nodes.contains(id)) << type.id;
        EXPECT_EQ(core.nodes.value(id).name, type.name);
        // Walks the six bits 1, 2, 4, 8, 16 and 32. Each must agree with type.flags, so an
        // unexpected flag fails as surely as a missing one.
        for (unsigned int flag = 1; flag <= 32; flag <<= 1)
            EXPECT_EQ(engine->IsNodeFlagSet(id, flag), (type.flags & flag) != 0) << type.id << " flag " << flag;
        // The paint canvas is looked up under the empty category, so it must be listed there like
        // the others under theirs.
        const std::vector<PixelNodeEngine::NodeInfo> listed = engine->NodesByCategory(type.category);
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const auto& info) { return info.id == id; }))
            << type.id;

        const std::unique_ptr<Node> node = CreateNode(type.id);
        ASSERT_NE(node, nullptr) << type.id;
        EXPECT_EQ(node->header(), type.name);
        EXPECT_EQ(node->name(), id);
        EXPECT_EQ(InputNames(*node), type.inputs) << type.id;
        EXPECT_EQ(OutputNames(*node), QStringList{"image"}) << type.id;
    }
}

TEST(CorePlugin, RowsTheHostAndTheProjectsRelyOn)
{
    VelloraTest::LoadRealPlugins();
    // New image nodes and batch processing put the resource into row 2.
    for (const char* type : {"imageopen", "rawimageopen"}) {
        const std::unique_ptr<Node> node = CreateNode(type);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->inputNameOfFieldByIndex(2), "resource");
        // Only the round trip through the row is tested: the id that goes in must come out with
        // its type intact.
        node->setInputValue(2, QVariant::fromValue(ResourceId(41)));
        EXPECT_EQ(node->inputValue(2).value<ResourceId>(), ResourceId(41)) << type;
    }

    // The proof profile offers printers; the colour profile node's row only RGB profiles.
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    ColorProfileHash cmykHash = {};
    ASSERT_TRUE(ColorManager::addColorProfile(cmyk, ColorManager::ColorProfile::System, &cmykHash));
    // Sets the printer's hash on the row and reads it back: a row that does not offer the profile
    // does not end up holding its hash. The node is created inside, after the profile was
    // registered. EXPECT is used because the lambda returns a bool.
    const auto listsPrinter = [&](const char* type, const QString& row) {
        const std::unique_ptr<Node> node = CreateNode(type);
        auto* xml = dynamic_cast<XmlNode*>(node.get());
        EXPECT_NE(xml, nullptr) << type;
        // The failure is already recorded; returning here keeps the null pointer from being used
        // below.
        if (!xml)
            return false;
        auto* field = qobject_cast<ColorProfileField*>(xml->inputRow(unsigned(xml->inputIndexOfFieldByName(row))));
        EXPECT_NE(field, nullptr) << type;
        xml->setInputValue(unsigned(xml->inputIndexOfFieldByName(row)), ColorProfileHashToQByteArray(cmykHash));
        return field && field->hashValue() == ColorProfileHashToQByteArray(cmykHash);
    };
    // The same hash must give opposite answers in the two rows, so a row that took any value, or
    // none, would fail one of the checks.
    EXPECT_TRUE(listsPrinter("softproof", "proof_color_profile"));
    EXPECT_FALSE(listsPrinter("colorprofile", "color_profile"));

    // Blend grows a layer with its opacity when something is connected.
    const std::unique_ptr<Node> blend = CreateNode("blend");
    auto* layers = dynamic_cast<VariableInputNode*>(blend.get());
    ASSERT_NE(layers, nullptr);
    Anchor* anchor = blend->inputAnchorOfFieldByName("layer0");
    // No graph editor runs here, so the test does both of its steps: it marks the anchor
    // connected, then tells the node.
    anchor->setConnected(true);
    layers->anchorHasBeenConnected(anchor, "Image");
    // From preview, layer_order, layer0 the node has grown two rows: a free layer1 placed above,
    // and layer0_opacity below the layer that was connected.
    EXPECT_EQ(InputNames(*blend), (QStringList{"preview", "layer_order", "layer1", "layer0", "layer0_opacity"}));
}

TEST(CorePlugin, DescriptionsAreWellFormedXml)
{
    VelloraTest::LoadRealPlugins();
    const QString xmllint = QStandardPaths::findExecutable("xmllint");
    if (xmllint.isEmpty())
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    const QDir nodes(Platform::PluginNodesDirectory("quorvane.core"));
    const QStringList files = nodes.entryList({"*.xml"}, QDir::Files, QDir::Name);
    // The listing is sorted by name, so it can be compared as a whole. Six files serve seven node
    // types, as blend has no XML file in this directory.
    EXPECT_EQ(files, (QStringList{"colorprofile.xml", "demosaic.xml", "imageopen.xml", "paintcanvas.xml",
                                  "rawimageopen.xml", "softproof.xml"}));
    for (const QString& file : files) {
        QProcess check;
        // --noout suppresses the printed document, so the exit code gives the verdict and the
        // error output explains a failure.
        check.start(xmllint, {"--noout", nodes.filePath(file)});
        // Also false when xmllint could not be started, so the exit code below belongs to a
        // finished run.
        ASSERT_TRUE(check.waitForFinished(VelloraTest::HangTimeoutMs));
        EXPECT_EQ(check.exitCode(), 0) << file.toStdString() << ": " << check.readAllStandardError().toStdString();
    }
}
