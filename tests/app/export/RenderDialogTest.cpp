// The render dialog renders a node of its own snapshot copy on the real
// scheduler thread with the real core plug-in; a gate node between the
// image-open node and the render node holds the render where a test needs
// "while it renders" to be a fixed point.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLayout>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

#include "app/export/RenderDialog.h"
#include "app/widgets/ProgressBar.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/app/snapshot/SnapshotGroups.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"

using VelloraTest::Gate;
using VelloraTest::ModalDialogs;

namespace {

class RenderDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::LoadExportNodeTypes();
        Gate::get().close();
    }

    // The picture as the image-open node decodes it.
    static Vellora::Image decoded(const QString& path)
    {
        Vellora::Image image;
        EXPECT_TRUE(ResourceEngine::ImportPNG(path, image));
        return image;
    }

    ModalDialogs dialogs;
};

} // namespace

TEST_F(RenderDialogTest, WindowIsAFixedProgressBarOverCancel)
{
    VelloraTest::UseDarkTheme();
    REQUIRE_SOURCE_PICTURE(path, "source.png", 40, 30);
    VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
    VelloraTest::InsertGate(snapshot);

    RenderDialog dialog(snapshot.state, snapshot.renderId, RenderDialog::Input, "image", nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Rendering");
    EXPECT_EQ(dialog.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    EXPECT_EQ(dialog.layout()->sizeConstraint(), QLayout::SetFixedSize);

    auto* bar = dialog.findChild<ProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(bar->minimumWidth(), 600);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    EXPECT_EQ(buttons->standardButtons(), QDialogButtonBox::Cancel);
    EXPECT_EQ(buttons->buttons().size(), 1);

    // The bar starts at 0. Rendering started in the constructor; the gate
    // holds it (while the test waits, the progress reported so far arrives).
    EXPECT_EQ(bar->value(), 0);
    ASSERT_TRUE(Gate::get().waitEntered());
    dialog.show();
    VelloraTest::EventWaiter barShown(bar, QEvent::Show);
    ASSERT_TRUE(barShown.wait());
    EXPECT_GE(dialog.width(), 600);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()); // cannot be resized
    EXPECT_FALSE(VelloraTest::saveScreenshot(dialog).isEmpty());
    dialog.hide();
}

// Which field of which node, looked up on which side: the full-size picture,
// or an accepted dialog with nothing in it.
TEST_F(RenderDialogTest, FieldsAreLookedUpOnTheirSide)
{
    REQUIRE_SOURCE_PICTURE(path, "source.png", 48, 32);
    const Vellora::Image source = decoded(path);
    ASSERT_EQ(source.width, 48u);

    struct Case {
        const char* name;
        bool renderNode; // else the image-open node
        RenderDialog::FieldDirection direction;
        const char* field;
        bool image;
    };
    const Case cases[] = {
        {"render input image", true, RenderDialog::Input, "image", true},
        {"image-open output image", false, RenderDialog::Output, "image", true},
        {"render output image: wrong side", true, RenderDialog::Output, "image", false},
        {"image-open input image: wrong side", false, RenderDialog::Input, "image", false},
        {"missing field", true, RenderDialog::Input, "picture", false},
        {"a field that holds no image", false, RenderDialog::Input, "resource", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
        ASSERT_NE(snapshot.resource.value, 0u);
        const std::uint64_t node = c.renderNode ? snapshot.renderId : snapshot.openId;
        RenderDialog dialog(snapshot.state, node, c.direction, c.field, nullptr);
        dialogs.answer(ModalDialogs::leaveOpen());
        ASSERT_EQ(dialog.exec(), QDialog::Accepted);

        const Vellora::ImagePtr first = dialog.renderedImage();
        if (!c.image) {
            EXPECT_EQ(first, nullptr);
            continue;
        }
        ASSERT_NE(first, nullptr);
        ASSERT_EQ(first->width, source.width);
        ASSERT_EQ(first->height, source.height);
        EXPECT_EQ(Fixtures::pixels(*first), Fixtures::pixels(source));
        EXPECT_EQ(first->colorProfileHash, source.colorProfileHash);
        // The rendered picture itself, not a copy per call.
        EXPECT_EQ(dialog.renderedImage(), first);
    }
}

// The result outlives the dialog and its scheduler.
TEST_F(RenderDialogTest, ResultOutlivesTheDialog)
{
    REQUIRE_SOURCE_PICTURE(path, "source.png", 48, 32);
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
    Vellora::ImagePtr rendered;
    {
        RenderDialog dialog(snapshot.state, snapshot.renderId, RenderDialog::Input, "image", nullptr);
        dialogs.answer(ModalDialogs::leaveOpen());
        ASSERT_EQ(dialog.exec(), QDialog::Accepted);
        rendered = dialog.renderedImage();
    }
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(Fixtures::pixels(*rendered), Fixtures::pixels(decoded(path)));
}

// A node the snapshot does not hold, or no longer holds once its groups are
// flattened for rendering, gives an order that finishes nothing: the dialog
// ends all the same, accepted with nothing in it, and does not wait for ever.
TEST_F(RenderDialogTest, ANodeTheSnapshotDoesNotHoldEndsTheDialogEmpty)
{
    REQUIRE_SOURCE_PICTURE(path, "source.png", 40, 30);
    const VelloraTest::PictureSnapshot plain = VelloraTest::MakePictureSnapshot(path);
    VelloraTest::PictureSnapshot grouped = VelloraTest::MakePictureSnapshot(path);
    const std::uint64_t groupId = 9;
    VelloraTest::foldIntoGroup(grouped.state, groupId, {grouped.openId});
    ASSERT_FALSE(grouped.state.getNodeById(groupId)->outputGroupFields.empty());
    const QString groupOutput = grouped.state.getNodeById(groupId)->outputGroupFields.front().name;

    struct Case {
        const char* name;
        const NodeNetwork::State* state;
        std::uint64_t node;
        QString field;
    };
    const Case cases[] = {
        {"an id no node has", &plain.state, 77, QStringLiteral("image")},
        {"a group, gone once flattened", &grouped.state, groupId, groupOutput},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderDialog dialog(*c.state, c.node, RenderDialog::Output, c.field, nullptr);
        // Only a guard: without the end it would wait until the test timed out.
        QTimer::singleShot(VelloraTest::HangTimeoutMs, &dialog, &QDialog::reject);
        dialogs.answer(ModalDialogs::leaveOpen());
        ASSERT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.renderedImage(), nullptr);
    }
}

// The dialog renders the snapshot as it was when the dialog was made.
TEST_F(RenderDialogTest, EditsOfTheSourceGraphAfterConstructionChangeNothing)
{
    REQUIRE_SOURCE_PICTURE(first, "first.png", 40, 30);
    REQUIRE_SOURCE_PICTURE(second, "second.png", 24, 18);
    VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(first);
    VelloraTest::InsertGate(snapshot);
    const VelloraTest::PictureSnapshot other = VelloraTest::MakePictureSnapshot(second);

    RenderDialog dialog(snapshot.state, snapshot.renderId, RenderDialog::Input, "image", nullptr);
    ASSERT_TRUE(Gate::get().waitEntered());
    // The editor's graph moves on: another picture, and no gate any more.
    snapshot.state.getNodeById(snapshot.openId)->inputs.insert("resource", QVariant::fromValue(other.resource));
    snapshot.state.connections = other.state.connections;
    Gate::get().open();

    auto* bar = dialog.findChild<ProgressBar*>();
    dialogs.answer(ModalDialogs::leaveOpen());
    ASSERT_EQ(dialog.exec(), QDialog::Accepted);
    const Vellora::ImagePtr rendered = dialog.renderedImage();
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(rendered->width, 40u);
    EXPECT_EQ(rendered->height, 30u);
    EXPECT_EQ(bar->value(), 100);
}

// Cancel, Escape and closing the window reject at once, while the render is
// still held; destroying the dialog then stops the render and waits for it.
TEST_F(RenderDialogTest, CancelEscapeAndCloseRejectAtOnce)
{
    REQUIRE_SOURCE_PICTURE(path, "source.png", 40, 30);
    const std::pair<const char*, ModalDialogs::Answer> ways[] = {
        {"Cancel", ModalDialogs::press("Cancel")},
        {"Escape", ModalDialogs::key(Qt::Key_Escape)},
        {"close", [](QDialog* dialog) { dialog->close(); }},
    };
    int stopped = Gate::get().cancelledRuns();
    for (const auto& [name, answer] : ways) {
        SCOPED_TRACE(name);
        VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
        VelloraTest::InsertGate(snapshot);
        auto dialog = std::make_unique<RenderDialog>(snapshot.state, snapshot.renderId, RenderDialog::Input,
                                                     "image", nullptr);
        ASSERT_TRUE(Gate::get().waitEntered());
        dialogs.answer(answer);
        EXPECT_EQ(dialog->exec(), QDialog::Rejected);
        EXPECT_EQ(dialog->renderedImage(), nullptr);
        // Rejecting leaves the worker running; the destructor stops it.
        EXPECT_EQ(Gate::get().cancelledRuns(), stopped);
        dialog.reset();
        EXPECT_EQ(Gate::get().cancelledRuns(), ++stopped);
    }
}

// Destroyed right after a cancelled render: the destructor returns once the
// worker has stopped, and nothing the worker sent reaches the dialog later
// (AddressSanitizer would see a slot run on the freed dialog).
TEST_F(RenderDialogTest, DestroyedAfterACancelledRenderNoSlotRunsLater)
{
    REQUIRE_SOURCE_PICTURE(path, "source.png", 40, 30);
    VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(path);
    VelloraTest::InsertGate(snapshot);
    // The held run sees the stop but ends only when let through, after the
    // destructor has begun waiting: its results arrive during destruction.
    Gate::get().ignoreStops = true;

    auto dialog = std::make_unique<RenderDialog>(snapshot.state, snapshot.renderId, RenderDialog::Input, "image",
                                                 nullptr);
    ASSERT_TRUE(Gate::get().waitEntered());
    dialogs.answer(ModalDialogs::reject());
    ASSERT_EQ(dialog->exec(), QDialog::Rejected);

    // Let the held run through once the destructor has asked it to stop.
    std::thread releaser([] {
        Gate::get().stopSeen.acquire();
        Gate::get().passOne();
    });
    const int ended = Gate::get().runsEnded;
    dialog.reset();
    releaser.join();
    EXPECT_EQ(Gate::get().runsEnded, ended + 1);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}
