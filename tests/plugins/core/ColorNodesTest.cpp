// Color Profile and Soft Proof: assigning retags, converting agrees with
// Little CMS's tificc without precalculation (the exact conversion), the gamut
// check paints red, and profiles the registry does not hold leave the picture
// as it came.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSettings>

#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "tests/plugins/core/CorePluginFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestImages.h"

using namespace Vellora;
using VelloraTest::CoreNode;
using VelloraTest::OutputImage;
using VelloraTest::RunCoreNode;

namespace {

// Puts the bytes into the ColorManager as a system profile and returns the hash it reports through
// the out parameter. It uses EXPECT because gtest's ASSERT macros need a function returning void,
// so after a refused profile the test goes on with whatever the hash then holds.
ColorProfileHash Register(const std::vector<unsigned char>& bytes)
{
    ColorProfileHash hash = {};
    EXPECT_TRUE(ColorManager::addColorProfile(bytes, ColorManager::ColorProfile::System, &hash));
    return hash;
}

// Builds the node without running it. The hash travels as a QByteArray, and the image may be a
// null ImagePtr, which the registry test uses for its last case.
NodeData ProfileNode(const ImagePtr& image, const QString& mode, const ColorProfileHash& profile)
{
    NodeData node = CoreNode("colorprofile");
    node.inputs.insert("image", QVariant::fromValue(image));
    node.inputs.insert("mode", mode);
    node.inputs.insert("color_profile", ColorProfileHashToQByteArray(profile));
    return node;
}

// Sizes are compared first, so std::equal cannot run past the end of b. byteSize / 2 turns bytes
// into 16-bit samples, the fourth channel included. The profile hash is not compared, so a
// retagged copy still counts as the same pixels.
bool SamePixels(const Image& a, const Image& b)
{
    return a.width == b.width && a.height == b.height && std::equal(a.data, a.data + a.byteSize / 2, b.data);
}

} // namespace

TEST(ColorProfileNode, AssignRetagsAndConvertAgreesWithTificc)
{
    VelloraTest::LoadRealPlugins();
    // The outside program is looked for before any work on pictures; without it the Assign half is
    // skipped too.
    const QString tificc = VelloraTest::TificcPath();
    if (tificc.isEmpty())
        GTEST_SKIP() << "tificc (liblcms2-utils) is not installed";
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(rec709, VelloraTest::Rec709ProfilePath);
    const ColorProfileHash adobeHash = Register(adobe);
    const ColorProfileHash rec709Hash = Register(rec709);

    VelloraTest::NoiseOptions noise;
    noise.extremes = true;
    Image source = VelloraTest::NoiseImage(61, 47, 5, noise);
    source.colorProfileHash = adobeHash;
    const ImagePtr input = std::make_shared<const Image>(source);

    NodeData assign = ProfileNode(input, "Assign", rec709Hash);
    ASSERT_TRUE(RunCoreNode(assign));
    const ImagePtr assigned = OutputImage(assign);
    ASSERT_NE(assigned, nullptr);
    // Assign may change the tag alone: every sample stays, and only the hash differs.
    EXPECT_TRUE(SamePixels(*assigned, source));
    EXPECT_EQ(assigned->colorProfileHash, rec709Hash);
    EXPECT_EQ(input->colorProfileHash, adobeHash) << "the input is never written";

    // Runs from the same input as Assign, which still carries the Adobe hash as just checked, so
    // the conversion goes from Adobe RGB to Rec. 709.
    NodeData convert = ProfileNode(input, "Convert", rec709Hash);
    ASSERT_TRUE(RunCoreNode(convert));
    const ImagePtr converted = OutputImage(convert);
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->colorProfileHash, rec709Hash);

    const QDir directory(VelloraTest::temporaryRoot());
    const QString in = directory.filePath("in.tif"), out = directory.filePath("out.tif");
    // tificc reads its profiles from files. Writing out the very bytes that were registered makes
    // both sides convert between identical profiles.
    ASSERT_TRUE(VelloraTest::WriteFileBytes(directory.filePath("adobe.icc"), adobe));
    ASSERT_TRUE(VelloraTest::WriteFileBytes(directory.filePath("rec709.icc"), rec709));
    ASSERT_TRUE(VelloraTest::WriteRGB16Tiff(in, source));
    QProcess process;
    // -c0 turns precalculation off, -w16 asks for 16-bit output and -t0 picks the perceptual
    // intent. The expected values depend on all three, so changing one changes what the node is
    // measured against.
    process.start(tificc, {"-c0", "-w16", "-t0", "-i" + directory.filePath("adobe.icc"), "-o" + directory.filePath("rec709.icc"),
                           in, out});
    // waitForFinished() also returns false when the program could not start, so the exit code is
    // read only after a real run.
    ASSERT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const std::vector<std::uint16_t> expected = VelloraTest::ReadRGB16Tiff(out, source.width, source.height);
    // Guards the indexing below: 61 x 47 pixels with three samples each must give 8601 values.
    ASSERT_EQ(expected.size(), std::size_t(source.width) * source.height * 3);
    int worst = 0;
    // The picture holds four samples per pixel and the TIFF three, hence the two strides: green of
    // pixel 1 is data[5] on one side and expected[4] on the other. The fourth channel is not
    // compared.
    for (std::size_t i = 0; i < std::size_t(source.width) * source.height; ++i)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(converted->data[i * 4 + c]) - int(expected[i * 3 + c])));
    // Allows a rounding difference of one step out of 65535 in any sample.
    EXPECT_LE(worst, 1);
}

TEST(ColorProfileNode, ProfilesOutsideTheRegistryLeaveThePicture)
{
    VelloraTest::LoadRealPlugins();
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    const ColorProfileHash adobeHash = Register(adobe);
    ColorProfileHash unknown = {};
    unknown.fill(7);
    Image picture(5, 4);
    picture.Fill(100, 200, 300, 65535);
    picture.colorProfileHash = unknown;
    const ImagePtr foreign = std::make_shared<const Image>(picture);
    // make_shared copied the picture above, so retagging it here leaves foreign alone. The two
    // inputs differ in their hash only.
    picture.colorProfileHash = adobeHash;
    const ImagePtr known = std::make_shared<const Image>(picture);

    struct Case {
        const char* name;
        ImagePtr input;
        QString mode;
        // A QVariant rather than a ColorProfileHash, so that a case can hold byte arrays of the
        // wrong length.
        QVariant profile;
    };
    const Case cases[] = {
        {"unknown target", known, "Convert", ColorProfileHashToQByteArray(unknown)},
        {"unknown target to assign", known, "Assign", ColorProfileHashToQByteArray(unknown)},
        {"no profile chosen", known, "Convert", QByteArray()},
        {"a short hash", known, "Assign", QByteArray("abc")},
        {"unknown source", foreign, "Convert", ColorProfileHashToQByteArray(adobeHash)},
        {"already that profile", known, "Assign", ColorProfileHashToQByteArray(adobeHash)},
    };
    for (const Case& c : cases) {
        NodeData node = CoreNode("colorprofile");
        node.inputs.insert("image", QVariant::fromValue(c.input));
        node.inputs.insert("mode", c.mode);
        node.inputs.insert("color_profile", c.profile);
        ASSERT_TRUE(RunCoreNode(node)) << c.name;
        // Compares the pointers, not the pixels: the node must hand on the very same image object,
        // and an equal copy would fail.
        EXPECT_EQ(OutputImage(node), c.input) << c.name;
    }

    // A foreign picture may still be given a profile.
    NodeData assign = ProfileNode(foreign, "Assign", adobeHash);
    // The same picture and target came back unchanged under Convert, which needs to know the
    // source profile. Assign only replaces the tag, so an unknown source does not stop it.
    ASSERT_TRUE(RunCoreNode(assign));
    EXPECT_EQ(OutputImage(assign)->colorProfileHash, adobeHash);

    // With no picture the node still succeeds, and its output is an image object of width 0, not a
    // null pointer.
    NodeData empty = ProfileNode(ImagePtr(), "Convert", adobeHash);
    ASSERT_TRUE(RunCoreNode(empty));
    EXPECT_EQ(OutputImage(empty)->width, 0u);
}

TEST(SoftProofNode, GamutCheckPaintsWhatThePrinterCannotReproduceRed)
{
    VelloraTest::LoadRealPlugins();
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    const ColorProfileHash printer = Register(cmyk);
    // The setting has to be stored before reload() if the reload is to see it.
    QSettings().setValue("settings/colormanagement/colormanagement", "Enabled");
    ColorManager::reload();

    // A ProPhoto green far outside any press beside a grey well inside.
    Image picture(2, 3);
    // Each of the three rows holds the same two pixels: samples 0 to 3 are the green, 4 to 7 the
    // grey.
    for (unsigned int y = 0; y < 3; ++y) {
        unsigned short* p = picture.data + picture.pixelOffset(0, y);
        p[0] = 0, p[1] = 65535, p[2] = 0, p[3] = 65535;
        p[4] = 30000, p[5] = 30000, p[6] = 30000, p[7] = 65535;
    }
    ColorProfileHash prophoto = VelloraTest::HashOfGeneratedProfile(&CreateProPhotoRGBColorProfile);
    picture.colorProfileHash = prophoto;
    const ImagePtr input = std::make_shared<const Image>(picture);

    // Both settings run on the same input, so red that appears with "On" alone comes from the
    // gamut check and not from the proofing itself.
    for (const char* gamut : {"On", "Off"}) {
        NodeData node = CoreNode("softproof");
        node.inputs.insert("image", QVariant::fromValue(input));
        node.inputs.insert("proof_color_profile", ColorProfileHashToQByteArray(printer));
        node.inputs.insert("intent", "Relative");
        node.inputs.insert("gamut_check", gamut);
        ASSERT_TRUE(RunCoreNode(node));
        const ImagePtr proof = OutputImage(node);
        ASSERT_NE(proof, nullptr);
        EXPECT_EQ(proof->colorProfileHash, ColorManager::displayProfileAsHash()) << "shown for the display";
        const unsigned short* green = proof->data;
        const unsigned short* grey = proof->data + 4;
        const bool red = green[0] == 65535 && green[1] == 0 && green[2] == 0;
        // One comparison covers both runs: with "On" the green must have turned exactly 65535, 0,
        // 0, with "Off" it must not.
        EXPECT_EQ(red, QString(gamut) == "On");
        EXPECT_FALSE(grey[0] == 65535 && grey[1] == 0 && grey[2] == 0);
    }

    // A proof profile the registry does not hold leaves the picture.
    NodeData unknown = CoreNode("softproof");
    unknown.inputs.insert("image", QVariant::fromValue(input));
    unknown.inputs.insert("proof_color_profile", QByteArray(32, 'x'));
    ASSERT_TRUE(RunCoreNode(unknown));
    // Pointer equality again: the input itself comes back, without being converted for the
    // display.
    EXPECT_EQ(OutputImage(unknown), input);
}
