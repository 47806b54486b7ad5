// The same work gives the same bytes in every run. Two processes, started one
// after the other, each with its own hash seed (as every Qt process draws
// one), in different time zones and, where the tests run without sanitizers,
// with clocks three days apart, make the same three projects through the
// window (a group, a paint canvas, embedded pictures and profiles) and export
// the same picture with the built-in profiles and with one a picture's colour
// chunks describe: every file is equal byte for byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStandardPaths>

#include <lcms2.h>

#include "app/director/PixelGraphicsView.h"
#include "app/graph/Graph.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/app/project/ProjectFixtures.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/TestEnvironment.h"

using VelloraTest::ModalDialogs;
using VelloraTest::RunTool;

namespace {

// Where a child process writes what it makes; empty in the parent.
const char* const RunFolderVariable = "VELLORA_TEST_SAME_BYTES_RUN";
// The folder of the inputs both children read, at the same paths.
const char* const InputFolderVariable = "VELLORA_TEST_SAME_BYTES_INPUTS";

const QString ColorProfileNode = QStringLiteral("quorvane.core.node.colorprofile");
const QString PaintCanvas = QStringLiteral("quorvane.core.node.paintcanvas");

ColorProfileHash hashOf(void* profile)
{
    const ColorProfileHash hash = Vellora::ColorManager::buildColorProfileHash(profile);
    cmsCloseProfile(profile);
    return hash;
}

class SameBytes : public VelloraTest::MainWindowFixture {
protected:
    // A new document of the picture at `path` wired into the render node,
    // which is placed beside it. The document before was saved: no question.
    Vellora::Node* pictureDocument(const QString& path)
    {
        window->newFile();
        Vellora::Node* open = openPictureIntoRender(path);
        EXPECT_TRUE(open) << path.toStdString();
        return open;
    }

    // A colour-profile node naming `profile`, fed by `from`.
    Vellora::Node* profileNode(Vellora::Node* from, const ColorProfileHash& profile)
    {
        Vellora::Node* node = window->graphDirector()->addNode(ColorProfileNode, nullptr);
        EXPECT_TRUE(node);
        if (!node)
            return nullptr;
        node->setInputValue(std::size_t(node->inputIndexOfFieldByName("color_profile")),
                            Vellora::ColorProfileHashToQByteArray(profile));
        window->nodeGraph()->connectNodes(from, from->outputAnchorOfFieldByName("image"), node,
                                          node->inputAnchorOfFieldByName("image"));
        return node;
    }

    // Saved once the canvas shows the render node's picture of `shown` pixels,
    // as the user sees it before saving: the canvas view is saved with the
    // project, and until the first render arrives the canvas has no place.
    void saveAs(const QString& path, const QSize& shown)
    {
        PixelGraphicsView* view = window->graphView();
        QSignalSpy placed(view, &PixelGraphicsView::canvasGeometryChanged);
        while (view->realCanvasSizeValue() != shown)
            ASSERT_TRUE(placed.wait(VelloraTest::HangTimeoutMs)) << path.toStdString();
        dialogs.answer(ModalDialogs::chooseFile(path));
        dialogs.answer(ModalDialogs::leaveOpen());
        VelloraTest::MenuEntry(window.get(), "&File", "Save As...")->trigger();
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }

    // The three projects and the exports, into `folder`.
    void makeEverything(const QString& inputs, const QString& folder)
    {
        const ColorProfileHash proPhoto = hashOf(Vellora::CreateProPhotoRGBColorProfile());
        const ColorProfileHash lab = hashOf(Vellora::CreateLabColorProfile());
        const QSize plainSize = QImageReader(inputs + "/plain.png").size();
        const QSize chunksSize = QImageReader(inputs + "/chunks.png").size();

        // A group holding two profile nodes between the picture and the render node.
        Vellora::Node* open = pictureDocument(inputs + "/plain.png");
        ASSERT_TRUE(open);
        Vellora::Node* first = profileNode(open, proPhoto);
        Vellora::Node* second = profileNode(first, lab);
        ASSERT_TRUE(first && second);
        NodeNetwork::Graph* graph = window->nodeGraph();
        Vellora::Node* render = graph->findNodeById(window->graphDirector()->renderNodeId());
        graph->connectNodes(second, second->outputAnchorOfFieldByName("image"), render,
                            render->inputAnchorOfFieldByName("image"));
        graph->deselectNodes(false);
        graph->selectNodes({first, second}, false);
        window->graphDirector()->groupSelectedNodes();
        ASSERT_EQ(nodeTypes().count("group"), 1);
        saveAs(folder + "/group.vellora", plainSize);

        // A paint canvas of a picture in the profile its colour chunks describe.
        open = pictureDocument(inputs + "/chunks.png");
        ASSERT_TRUE(open);
        dialogs.answer(ModalDialogs::leaveOpen());
        Q_EMIT window->graphDirector()->renderToPaintCanvasNodeRequested(open->id(), "image");
        QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
        ASSERT_EQ(nodeTypes().count(PaintCanvas), 1);
        saveAs(folder + "/canvas.vellora", chunksSize);

        // Both pictures embedded, with the profiles three nodes name.
        open = pictureDocument(inputs + "/chunks.png");
        ASSERT_TRUE(open);
        Vellora::Node* plain = window->graphDirector()->addNode("quorvane.core.node.imageopen", nullptr);
        ASSERT_TRUE(plain);
        Vellora::ResourceId id;
        ASSERT_TRUE(ResourceEngine::Get()->AddImage((inputs + "/plain.png").toStdString(), id));
        plain->setInputValue(std::size_t(plain->inputIndexOfFieldByName("resource")), QVariant::fromValue(id));
        Vellora::ImagePtr chunks; // in its own profile
        ASSERT_TRUE(ResourceEngine::Get()->CopyImage(open->inputValue(std::size_t(open->inputIndexOfFieldByName(
                                                         "resource")))
                                                         .value<Vellora::ResourceId>(),
                                                     chunks, EmbeddedColorProfileHash, {}));
        profileNode(open, proPhoto);
        profileNode(plain, chunks->colorProfileHash);
        profileNode(plain, proPhoto);
        saveAs(folder + "/pictures.vellora", chunksSize);

        // The picture written with the built-in profiles and with its own.
        const std::pair<QString, ColorProfileHash> profiles[] = {
            {"prophoto", proPhoto},
            {"srgb", hashOf(Vellora::Create_sRGBColorProfile())},
            {"linear", hashOf(Vellora::CreateLinear_sRGBColorProfile())},
            {"own", EmbeddedColorProfileHash},
        };
        for (const auto& [name, profile] : profiles) {
            ResourceEngine::ExportPNGSettings png;
            png.colorProfile = profile;
            ResourceEngine::ExportJPEGSettings jpeg;
            jpeg.colorProfile = profile;
            jpeg.progressive = name != "srgb"; // its last scans written on a thread of their own
            ResourceEngine::ExportTIFFSettings tiff;
            tiff.colorProfile = profile;
            tiff.compression = 1;
            EXPECT_TRUE(ResourceEngine::ExportPNG(folder + "/" + name + ".png", *chunks, png, nullptr, nullptr));
            EXPECT_TRUE(ResourceEngine::ExportJPEG(folder + "/" + name + ".jpg", *chunks, jpeg, nullptr, nullptr));
            EXPECT_TRUE(ResourceEngine::ExportTIFF(folder + "/" + name + ".tif", *chunks, tiff, nullptr, nullptr));
        }
    }
};

// One child process of this case making everything into `folder`.
QString runChild(const QString& inputs, const QString& folder, bool laterAndElsewhere)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(RunFolderVariable, folder);
    environment.insert(InputFolderVariable, inputs);
    environment.insert("TZ", laterAndElsewhere ? "Asia/Kathmandu" : "America/Los_Angeles");
    environment.remove("QT_HASH_SEED");
    QString program = QCoreApplication::applicationFilePath();
    QStringList arguments{"--gtest_filter=SameBytes.TwoRunsMakeTheSameProjectsAndOutputs"};
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizer runtimes must come first among the libraries; libfaketime would not.
    if (laterAndElsewhere) {
        EXPECT_FALSE(QStandardPaths::findExecutable("faketime").isEmpty())
            << "faketime is not installed (tools/install-deps.sh installs it)";
        arguments.prepend(program);
        arguments = QStringList{"-f", "+3d"} + arguments;
        program = "faketime";
        environment.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    }
#endif
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(VelloraTest::HangTimeoutMs));
    const QString output = QString::fromUtf8(process.readAll());
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return output;
}

} // namespace

TEST_F(SameBytes, TwoRunsMakeTheSameProjectsAndOutputs)
{
    const QString child = qEnvironmentVariable(RunFolderVariable);
    if (!child.isEmpty()) {
        makeEverything(qEnvironmentVariable(InputFolderVariable), child);
        return;
    }

    // ImageMagick writes cHRM and gAMA, from which the reader makes a profile;
    // the picture is large enough for the writers' work on several threads.
    const QString inputs = VelloraTest::temporaryRoot() + "/inputs";
    ASSERT_TRUE(QDir().mkpath(inputs));
    writePicture("inputs/plain.png");
    const VelloraTest::ToolRun convert =
        RunTool("convert", {"-size", "800x600", "gradient:#c04020-#2060a0", "-define", "png:color-type=2",
                            inputs + "/chunks.png"});
    ASSERT_EQ(convert.exitCode, 0) << convert.output.toStdString();

    const QString runs[] = {VelloraTest::temporaryRoot() + "/first", VelloraTest::temporaryRoot() + "/second"};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(QDir().mkpath(runs[i]));
        runChild(inputs, runs[i], i == 1);
    }

    const QStringList files = QDir(runs[0]).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), 15) << files.join(' ').toStdString();
    EXPECT_EQ(QDir(runs[1]).entryList(QDir::Files, QDir::Name), files);
    for (const QString& file : files) {
        const QByteArray first = VelloraTest::ReadBytes(runs[0] + "/" + file);
        const QByteArray second = VelloraTest::ReadBytes(runs[1] + "/" + file);
        EXPECT_FALSE(first.isEmpty()) << file.toStdString();
        if (first == second)
            continue;
        QString details;
        if (file.endsWith(".vellora")) {
            const QString a = runs[0] + "/" + file + ".xml", b = runs[1] + "/" + file + ".xml";
            VelloraTest::WriteBytes(a, VelloraTest::ProjectEntry(runs[0] + "/" + file, "data.xml"));
            VelloraTest::WriteBytes(b, VelloraTest::ProjectEntry(runs[1] + "/" + file, "data.xml"));
            details = RunTool("diff", {a, b}).output;
        } else {
            details = RunTool("cmp", {"-l", runs[0] + "/" + file, runs[1] + "/" + file}).output.left(2000);
        }
        ADD_FAILURE() << file.toStdString() << " differs between the runs:\n" << details.toStdString();
    }
}
