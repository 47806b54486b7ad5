// Rendering a node output into a new paint-canvas node, on the window as the
// program builds it with the real core plug-in: the request the anchor menu
// sends, the real "Rendering" dialog on its scheduler thread, the store, the
// undo stack, projects and copy and paste. The right-click itself is tested
// on screen (MainWindowOutputOnScreenTest.cpp).
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <random>
#include <set>

#include "app/director/PixelGraphicsView.h"
#include "app/engine/PixelNodeEngine.h"
#include "app/graph/GroupNode.h"
#include "app/project/ProjectDocument.h"
#include "core/image/store/ResourceEngine.h"
#include "core/nodes/XmlNode.h"
#include "tests/app/engine/SchedulerFixtures.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/support/DngWriter.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/StoredResources.h"
#include "tests/support/TestEnvironment.h"

using VelloraTest::Gate;
using VelloraTest::ModalDialogs;

namespace {

const QString PaintCanvas = QStringLiteral("quorvane.core.node.paintcanvas");
const QString WindowGate = QStringLiteral("vellora.test.node.windowgate");

// The scheduler tests' gate as a node type the window can create.
void registerWindowGate()
{
    static const bool registered = [] {
        const QString xml = QStringLiteral("<node><output><field name=\"image\">Image</field></output>"
                                           "<input><field type=\"preview\"/><field name=\"image\">Image</field>"
                                           "</input></node>");
        return PixelNodeEngine::Get()->RegisterNode(
            WindowGate, "Test", "Window Gate", 0, [xml]() -> Vellora::Node* { return Vellora::XmlNode::create(xml); },
            [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus& status) {
                Gate::get().hold(status);
                p.node->outputs.insert(QStringLiteral("image"), p.node->inputs.value(QStringLiteral("image")));
                ++Gate::get().runsEnded;
            },
            nullptr, nullptr);
    }();
    ASSERT_TRUE(registered);
}

std::vector<std::uint16_t> pixelsOf(const Vellora::Image& image)
{
    return std::vector<std::uint16_t>(image.data, image.data + image.byteSize / sizeof(std::uint16_t));
}

std::set<Vellora::ResourceId> namedBy(const NodeNetwork::State& state)
{
    const std::vector<Vellora::ResourceId> ids = ReferencedResourceIds(state);
    std::set<Vellora::ResourceId> named(ids.begin(), ids.end());
    named.erase(Vellora::ResourceId());
    return named;
}

class MainWindowPaintCanvas : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override
    {
        open = openPictureIntoRender(writePicture("source.png"));
        ASSERT_TRUE(open);
    }

    PixelGraphDirector* director() const { return window->graphDirector(); }

    // A gate node fed by the picture; the editor's own renders of it pass, up
    // to its thumbnail (the last level it renders), and the next one is held.
    Vellora::Node* closedGateAfterOpen()
    {
        registerWindowGate();
        Gate::get().close();
        Vellora::Node* gate = director()->addNode(WindowGate, nullptr);
        EXPECT_TRUE(gate);
        if (!gate)
            return nullptr;
        window->nodeGraph()->connectNodes(open, open->outputAnchorOfFieldByName("image"), gate,
                                          gate->inputAnchorOfFieldByName("image"));
        Gate::get().open();
        QSignalSpy progress(director(), &PixelGraphDirector::renderProgressChanged);
        Vellora::NodeData thumbnail;
        while (!director()->renderScheduler().QueryNode(PixelGraphDirector::ThumbnailLevel, gate->id(), thumbnail)
               || !thumbnail.outputs.contains("image")) {
            if (!progress.wait(VelloraTest::HangTimeoutMs)) {
                ADD_FAILURE() << "the gate's thumbnail never came";
                return nullptr;
            }
        }
        Gate::get().close();
        return gate;
    }

    // What the anchor menu's entry sends; the window answers it from the event loop.
    void requestCanvas(std::uint64_t nodeId, const QString& field)
    {
        Q_EMIT director()->renderToPaintCanvasNodeRequested(nodeId, field);
        QCoreApplication::sendPostedEvents(window.get(), QEvent::MetaCall);
    }

    // Answers "Rendering" by letting it run, then requests a canvas.
    void renderCanvas(std::uint64_t nodeId, const QString& field = QStringLiteral("image"))
    {
        dialogs.answer(ModalDialogs::leaveOpen());
        requestCanvas(nodeId, field);
    }

    std::vector<Vellora::Node*> canvases() const
    {
        std::vector<Vellora::Node*> found;
        for (Vellora::Node* node : window->nodeGraph()->nodes())
            if (node->name() == PaintCanvas)
                found.push_back(node);
        return found;
    }

    static Vellora::ResourceId resourceOf(Vellora::Node* node, int row = 6)
    {
        return node->inputValue(row).value<Vellora::ResourceId>();
    }

    // The node's output at the best level the director holds, once it has
    // that width (small pictures are not scaled down for thumbnails).
    Vellora::ImagePtr renderedOutput(Vellora::Node* node, unsigned int width)
    {
        const auto output = [&] {
            Vellora::NodeData data;
            if (!director()->renderScheduler().QueryNodeFromBestLevel(node->id(), data))
                return Vellora::ImagePtr();
            const auto image = data.outputs.value("image").value<Vellora::ImagePtr>();
            return image && image->width == width ? image : Vellora::ImagePtr();
        };
        QSignalSpy progress(director(), &PixelGraphDirector::renderProgressChanged);
        while (!output()) {
            if (!progress.wait(VelloraTest::HangTimeoutMs))
                return Vellora::ImagePtr();
        }
        return output();
    }

    static Vellora::ImagePtr stored(Vellora::ResourceId id)
    {
        Vellora::ImagePtr image;
        ResourceEngine::Get()->CopyImage(id, image, ColorProfileHash{}, {});
        return image;
    }

    // The picture as the image-open node hands it out at full resolution.
    Vellora::ImagePtr source() const
    {
        Vellora::ImagePtr image;
        ResourceEngine::Get()->CopyImage(resourceOf(open, 2), image, EmbeddedColorProfileHash, {});
        return image;
    }

    Vellora::Node* open = nullptr;
};

} // namespace

// One node under the pointer with "Custom", the size, the profile and the
// new resource, showing the picture; one undo step takes it away while the
// store keeps the picture, until a new edit makes that step unreachable. The
// empty picture the node's resource row stored for itself is not left behind.
TEST_F(MainWindowPaintCanvas, ANewCanvasHoldsThePictureAsOneUndoStep)
{
    const Vellora::ImagePtr source = this->source();
    ASSERT_TRUE(source);
    const std::set<Vellora::ResourceId> before = VelloraTest::storedResources();
    const int steps = window->undoHistory().count();

    renderCanvas(open->id());
    ASSERT_EQ(dialogs.shown().size(), 1u);
    EXPECT_EQ(dialogs.shown()[0].title, "Rendering");
    ASSERT_EQ(canvases().size(), 1u);
    Vellora::Node* canvas = canvases().front();
    EXPECT_EQ(canvas->inputValue(1).toString(), "Custom");
    EXPECT_EQ(canvas->inputValue(3).userType(), int(QMetaType::UInt));
    EXPECT_EQ(canvas->inputValue(3).toUInt(), 64u);
    EXPECT_EQ(canvas->inputValue(4).toUInt(), 48u);
    EXPECT_EQ(canvas->inputValue(5).toByteArray(), Vellora::ColorProfileHashToQByteArray(source->colorProfileHash));
    const Vellora::ResourceId id = resourceOf(canvas);
    std::set<Vellora::ResourceId> expected = before;
    expected.insert(id);
    EXPECT_EQ(VelloraTest::storedResources(), expected) << "the new picture, and nothing else";
    ASSERT_TRUE(stored(id));
    EXPECT_EQ(pixelsOf(*stored(id)), pixelsOf(*source));
    EXPECT_EQ(window->undoHistory().count(), steps + 1);
    EXPECT_EQ(window->undoHistory().text(steps), "GraphState");

    const Vellora::ImagePtr shown = renderedOutput(canvas, 64);
    ASSERT_TRUE(shown);
    EXPECT_EQ(pixelsOf(*shown), pixelsOf(*source));
    EXPECT_EQ(shown->colorProfileHash, source->colorProfileHash);

    window->queueUndo();
    EXPECT_TRUE(canvases().empty());
    EXPECT_TRUE(VelloraTest::isStored(id)) << "redo brings it back";
    window->queueRedo();
    ASSERT_EQ(canvases().size(), 1u);
    EXPECT_EQ(resourceOf(canvases().front()), id);
    window->queueUndo();
    director()->addNode(QStringLiteral("group"), nullptr);
    EXPECT_FALSE(VelloraTest::isStored(id)) << "no reachable step names it any more";
    EXPECT_EQ(VelloraTest::storedResources(), before);
}

// Nothing to hold: a cancelled render changes nothing; a node output
// without a picture makes no 0 x 0 canvas but says so, also when the node is
// not there to render (a group, which rendering flattens away, or a node
// gone from the graph): "Rendering" ends instead of waiting for ever.
TEST_F(MainWindowPaintCanvas, ACancelledOrEmptyRenderMakesNoCanvas)
{
    auto* group = qobject_cast<NodeNetwork::GroupNode*>(director()->addNode(QStringLiteral("group"), nullptr));
    ASSERT_NE(group, nullptr);
    const QString lone = group->addOutputPassThroughField(QStringLiteral("Lone"));
    // The gate holds the render, so that the cancel lands before it ends.
    Vellora::Node* gate = nullptr;
    ASSERT_NO_FATAL_FAILURE(gate = closedGateAfterOpen());
    struct OpenGateAtEnd {
        ~OpenGateAtEnd() { Gate::get().open(); }
    } openGateAtEnd;
    const std::set<Vellora::ResourceId> before = VelloraTest::storedResources();
    const int steps = window->undoHistory().count();

    dialogs.answer([](QDialog* rendering) {
        ASSERT_TRUE(Gate::get().waitEntered());
        ModalDialogs::press("Cancel")(rendering);
    });
    requestCanvas(gate->id(), "image");
    ASSERT_EQ(dialogs.shown().size(), 1u);
    Gate::get().open();

    const std::pair<std::uint64_t, QString> empties[] = {
        {open->id(), "nothing"},
        {open->id(), "resource"},
        {group->id(), lone},
        {std::uint64_t(987654), "image"},
    };
    for (const auto& [node, field] : empties) {
        SCOPED_TRACE(field.toStdString() + " of " + std::to_string(node));
        // Only a guard: a "Rendering" that never ended would hold the test until it timed out.
        dialogs.answer(
            [](QDialog* rendering) { QTimer::singleShot(VelloraTest::HangTimeoutMs, rendering, &QDialog::reject); });
        dialogs.answer(ModalDialogs::press("OK"));
        requestCanvas(node, field);
        ASSERT_GE(dialogs.shown().size(), 2u);
        const ModalDialogs::Shown& box = dialogs.shown().back();
        EXPECT_EQ(box.title, "Render to Paint Canvas Node Failed");
        EXPECT_EQ(box.text, "Rendered image does not contain any data.");
    }
    EXPECT_TRUE(canvases().empty());
    EXPECT_EQ(window->undoHistory().count(), steps);
    EXPECT_EQ(VelloraTest::storedResources(), before);
    EXPECT_EQ(dialogs.unanswered(), 0);
}

// Demosaic must be rendered at full resolution; its output renders into a
// canvas all the same, from the one-shot order of "Rendering".
TEST_F(MainWindowPaintCanvas, ADemosaicOutputRendersIntoACanvas)
{
    VelloraTest::DngOptions options;
    options.width = 40;
    options.height = 30;
    const QString path = QDir(VelloraTest::temporaryRoot()).filePath("mosaic.dng");
    ASSERT_TRUE(VelloraTest::WriteDngFile(path, options));
    Vellora::ResourceId raw;
    ASSERT_TRUE(ResourceEngine::Get()->AddRawImage(path.toStdString(), raw));
    Vellora::Node* rawOpen = director()->addNode("quorvane.core.node.rawimageopen", nullptr);
    Vellora::Node* demosaic = director()->addNode("quorvane.core.node.demosaic", nullptr);
    ASSERT_TRUE(rawOpen && demosaic);
    rawOpen->setInputValue(2, QVariant::fromValue(raw));
    window->nodeGraph()->connectNodes(rawOpen, rawOpen->outputAnchorOfFieldByName("image"), demosaic,
                                      demosaic->inputAnchorOfFieldByName("image"));

    renderCanvas(demosaic->id());
    ASSERT_EQ(canvases().size(), 1u) << (dialogs.shown().empty() ? "" : dialogs.shown().back().text.toStdString());
    const Vellora::ImagePtr picture = stored(resourceOf(canvases().front()));
    ASSERT_TRUE(picture);
    EXPECT_GT(picture->width, 0u);
    EXPECT_GT(picture->height, 0u);
    EXPECT_FALSE(picture->cfa);
}

// Saved and opened again, the canvas shows its picture with its profile;
// a pasted copy holds a picture of its own that outlives the original.
TEST_F(MainWindowPaintCanvas, ProjectsAndCopiesKeepThePicture)
{
    const Vellora::ImagePtr source = this->source();
    ASSERT_TRUE(source);
    renderCanvas(open->id());
    ASSERT_EQ(canvases().size(), 1u);

    const QString project = VelloraTest::temporaryRoot() + "/canvas.vellora";
    dialogs.answer(ModalDialogs::chooseFile(project));
    dialogs.answer(ModalDialogs::leaveOpen());
    VelloraTest::MenuEntry(window.get(), "&File", "Save As...")->trigger();
    ASSERT_TRUE(QFileInfo::exists(project));
    dialogs.answer(ModalDialogs::chooseFile(project));
    VelloraTest::MenuEntry(window.get(), "&File", "&Open")->trigger();
    ASSERT_EQ(window->currentFilePath(), project);
    ASSERT_EQ(canvases().size(), 1u);
    Vellora::Node* reopened = canvases().front();
    const Vellora::ImagePtr shown = renderedOutput(reopened, 64);
    ASSERT_TRUE(shown);
    EXPECT_EQ(pixelsOf(*shown), pixelsOf(*source));
    EXPECT_EQ(shown->colorProfileHash, source->colorProfileHash) << "the project keeps the profile row";

    window->nodeGraph()->deselectNodes(false);
    window->nodeGraph()->selectNodes(std::vector<Vellora::Node*>{reopened}, false);
    window->copySelectedNodes();
    window->pasteNodes();
    ASSERT_EQ(canvases().size(), 2u);
    const Vellora::ResourceId first = resourceOf(canvases()[0]);
    const Vellora::ResourceId second = resourceOf(canvases()[1]);
    EXPECT_NE(first, second);
    for (Vellora::Node* canvas : canvases()) {
        const Vellora::ImagePtr copy = renderedOutput(canvas, 64);
        ASSERT_TRUE(copy);
        EXPECT_EQ(pixelsOf(*copy), pixelsOf(*source));
    }
    // The original goes; the copy keeps its own picture.
    window->nodeGraph()->deselectNodes(false);
    window->nodeGraph()->selectNodes(std::vector<Vellora::Node*>{window->nodeGraph()->findNodeById(canvases()[0]->id())},
                                     false);
    director()->deleteSelectedNodes();
    window->undoHistory().clear();
    ASSERT_EQ(canvases().size(), 1u);
    const Vellora::ImagePtr kept = stored(resourceOf(canvases().front()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(pixelsOf(*kept), pixelsOf(*source));
}

// Seeded runs of canvases, undo, redo, edits, copy and paste, save and
// reopen: nothing a graph names is ever missing, and once no undo step can
// come back the store holds exactly what the graph names, however many
// cycles ran.
TEST_F(MainWindowPaintCanvas, SeededEditingKeepsTheStoreToWhatTheGraphAndUndoName)
{
    std::mt19937 random(52);
    const auto pick = [&](const std::vector<Vellora::Node*>& nodes) {
        return nodes[std::uniform_int_distribution<std::size_t>(0, nodes.size() - 1)(random)];
    };
    const auto imageOpen = [&] {
        for (Vellora::Node* node : window->nodeGraph()->nodes())
            if (node->name() == "quorvane.core.node.imageopen")
                return node;
        return static_cast<Vellora::Node*>(nullptr);
    };
    const auto select = [&](Vellora::Node* node) {
        window->nodeGraph()->deselectNodes(false);
        window->nodeGraph()->selectNodes(std::vector<Vellora::Node*>{node}, false);
    };

    for (int cycle = 0; cycle < 50; ++cycle) {
        SCOPED_TRACE(cycle);
        const int action = std::uniform_int_distribution<int>(0, 6)(random);
        const std::vector<Vellora::Node*> present = canvases();
        switch (action) {
        case 0:
        case 1: {
            // From the picture, or from a canvas.
            Vellora::Node* from = present.empty() || action == 0 ? imageOpen() : pick(present);
            ASSERT_TRUE(from);
            renderCanvas(from->id());
            break;
        }
        case 2:
            window->queueUndo();
            break;
        case 3:
            window->queueRedo();
            break;
        case 4:
            if (!present.empty()) {
                select(pick(present));
                director()->deleteSelectedNodes();
            }
            break;
        case 5:
            if (!present.empty()) {
                select(pick(present));
                window->copySelectedNodes();
                window->pasteNodes();
            }
            break;
        case 6: {
            // A new name each time: the file dialog would ask before replacing.
            const QString project = VelloraTest::temporaryRoot() + QString("/cycle%1.vellora").arg(cycle);
            dialogs.answer(ModalDialogs::chooseFile(project));
            dialogs.answer(ModalDialogs::leaveOpen());
            VelloraTest::MenuEntry(window.get(), "&File", "Save As...")->trigger();
            dialogs.answer(ModalDialogs::chooseFile(project));
            VelloraTest::MenuEntry(window.get(), "&File", "&Open")->trigger();
            ASSERT_EQ(window->currentFilePath(), project);
            break;
        }
        }
        ASSERT_EQ(dialogs.unanswered(), 0);
        const std::set<Vellora::ResourceId> named = namedBy(director()->save());
        const std::set<Vellora::ResourceId> held = VelloraTest::storedResources();
        EXPECT_TRUE(std::includes(held.begin(), held.end(), named.begin(), named.end()))
            << "a resource the graph names is missing";
        if (cycle % 10 == 9) {
            window->undoHistory().clear();
            EXPECT_EQ(VelloraTest::storedResources(), namedBy(director()->save()));
        }
    }
}

// The window closed while "Rendering" holds the render: it goes, taking the
// dialog along, once the render's worker has stopped, and nothing the worker
// sent or the command still had to do reaches it afterwards.
TEST_F(MainWindowPaintCanvas, ClosingTheWindowWhileRenderingStopsTheRenderFirst)
{
    Vellora::Node* gate = nullptr;
    ASSERT_NO_FATAL_FAILURE(gate = closedGateAfterOpen());
    const std::set<Vellora::ResourceId> before = VelloraTest::storedResources();
    const int stopped = Gate::get().cancelledRuns();

    bool gone = false;
    QObject::connect(window.get(), &QObject::destroyed, [&] { gone = true; });
    dialogs.answer([&](QDialog*) {
        ASSERT_TRUE(Gate::get().waitEntered());
        window.release()->deleteLater();
    });
    requestCanvas(gate->id(), "image");
    Gate::get().open();

    EXPECT_TRUE(gone);
    // (The editor's own render may have been held too.)
    EXPECT_GE(Gate::get().cancelledRuns(), stopped + 1) << "the held render was stopped";
    // No canvas picture was stored; the window's undo steps took what only they named.
    const std::set<Vellora::ResourceId> after = VelloraTest::storedResources();
    EXPECT_TRUE(std::includes(before.begin(), before.end(), after.begin(), after.end()));
}
