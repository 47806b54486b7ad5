// Render to a paint canvas in a program whose plug-ins bring no paint-canvas
// node type: this test's executable lies in the application folder of the
// About Plugins tests (tests/app/host/plugins/CMakeLists.txt), whose test
// plug-ins lack it. The rendered picture must not stay in the store, where
// nothing would name it and a saved project would carry it.
#include <gtest/gtest.h>

#include "app/engine/PixelNodeEngine.h"
#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/project/XmlGraphState.h"
#include "app/shell/MainWindow.h"
#include "core/nodes/XmlNode.h"
#include "tests/app/shell/LoadedApplication.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/StoredResources.h"

using VelloraTest::ModalDialogs;

TEST(PaintCanvasWithoutTheType, TheWarningAndAStoreAsItWas)
{
    VelloraTest::LoadedApplication application;
    PixelNodeEngine* engine = PixelNodeEngine::Get();
    ASSERT_FALSE(application.plugins().plugins.empty());
    ASSERT_EQ(engine->CreateNode("quorvane.core.node.paintcanvas"), nullptr);
    // Something with a picture to render.
    const QString xml = "<node><output><field name=\"image\">Image</field></output>"
                        "<input><field type=\"preview\"/></input></node>";
    ASSERT_TRUE(engine->RegisterNode(
        "vellora.test.node.picture", "Test", "Picture", 0, [xml]() -> Vellora::Node* { return Vellora::XmlNode::create(xml); },
        [](const Vellora::RunParameters& p, const Vellora::RunSettings&, const Vellora::RunStatus&) {
            Vellora::Image picture(16, 12);
            std::fill(picture.data, picture.data + picture.byteSize / 2, 40000);
            p.node->outputs.insert("image", QVariant::fromValue(Vellora::ImagePtr(
                                                std::make_shared<const Vellora::Image>(std::move(picture)))));
        },
        nullptr, nullptr));

    ModalDialogs dialogs;
    MainWindow window(new XmlGraphState, application.plugins(), nullptr);
    window.initialLoad(QString());
    Vellora::Node* picture = window.graphDirector()->addNode("vellora.test.node.picture", nullptr);
    ASSERT_TRUE(picture);
    const std::set<Vellora::ResourceId> before = VelloraTest::storedResources();
    const std::size_t nodes = window.nodeGraph()->nodes().size();
    const int steps = window.undoHistory().count();

    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::press("OK"));
    Q_EMIT window.graphDirector()->renderToPaintCanvasNodeRequested(picture->id(), "image");
    QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);

    ASSERT_EQ(dialogs.shown().size(), 2u);
    EXPECT_EQ(dialogs.shown()[0].title, "Rendering");
    EXPECT_EQ(dialogs.shown()[1].className, "QMessageBox");
    EXPECT_EQ(dialogs.shown()[1].title, "Render to Paint Canvas Node Failed");
    EXPECT_EQ(dialogs.shown()[1].text, "Paint Canvas node could not be found. Make sure Vellora is installed correctly.");
    EXPECT_EQ(VelloraTest::storedResources(), before);
    EXPECT_EQ(window.nodeGraph()->nodes().size(), nodes);
    EXPECT_EQ(window.undoHistory().count(), steps);
    EXPECT_FALSE(window.graphDirector()->isLoading());
}
