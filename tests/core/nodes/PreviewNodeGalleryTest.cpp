// A preview node with a row of every kind, showing a photograph with both
// emblems and the spinner, beside a small node with a highlighted header: the
// picture a person checks after changing any row or the node.
#include <gtest/gtest.h>

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSettings>
#include <QSignalSpy>

#include "core/image/BackgroundWorkQueue.h"
#include "core/image/color/ColorManager.h"
#include "core/widgets/combobox/ComboBoxBase.h"
#include "core/widgets/combobox/ThumbnailComboBox.h"
#include "core/widgets/Palettes.h"
#include "tests/core/nodes/TestPreviewNode.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using namespace Vellora;
using VelloraTest::TestPreviewNode;

namespace {

// Hands the photo to the node and returns once the preview row has reported its new image, so a
// screenshot taken afterwards shows it. The ASSERT leaves only this helper when the wait times
// out; the calling test records the failure and carries on.
void ShowPhoto(TestPreviewNode* node, const ImagePtr& photo)
{
    // The spy exists before the image is set. wait() counts only emissions that come after it is
    // called, so this relies on imageChanged arriving through the event loop and not from inside
    // setPreviewImage.
    QSignalSpy shown(node->previewField(), &ImagePreviewField::imageChanged);
    node->setPreviewImage(photo);
    ASSERT_TRUE(shown.wait(VelloraTest::HangTimeoutMs));
}

} // namespace

TEST(PreviewNodeGallery, EveryRowKindAsAPersonSeesIt)
{
    VelloraTest::UseDarkTheme();
    const Image photo = VelloraTest::PhotoImage();
    // A width of zero is how a missing photo shows itself, and the test is skipped before anything
    // is built from it.
    if (photo.width == 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed (tools/install-deps.sh installs it)";
    const ImagePtr shared = photo.toPtr();
    QSettings().setValue("settings/performance/interpolation/thumbnail", "Bicubic");

    QGraphicsScene scene;
    scene.setBackgroundBrush(StylePalette::CanvasBackground);
    auto* node = new TestPreviewNode;
    node->setHeader("Every row");
    const VelloraTest::EveryRowKind rows = VelloraTest::AddEveryRowKind(node);
    node->setPos(20, 20);
    // From here the scene owns the node and deletes it, so the test never does.
    scene.addItem(node);

    std::vector<std::pair<QString, ColorProfileHash>> profiles;
    ColorManager::colorProfileNamesAndHashesSorted(profiles, {ColorManager::ColorProfile::RGB},
                                                   {ColorManager::ColorProfile::BuiltIn});
    // The sorted names and hashes are passed on as an iterator range, from which the braces build
    // the argument.
    rows.profile->updateColorProfiles({profiles.begin(), profiles.end()});
    rows.curves->setImage(photo);
    // The histogram is finished some time after setImage returns. Without this wait the screenshot
    // could catch the row before it has anything to draw.
    QSignalSpy built(rows.histogram, &HistogramField::histogramBuilt);
    rows.histogram->setImage(shared);
    ASSERT_TRUE(built.wait(VelloraTest::HangTimeoutMs));
    ShowPhoto(node, shared);
    node->setEmblem(PreviewNode::EmblemPrimaryAndSecondary, true);
    node->setLoading(true);

    auto* small = new TestPreviewNode(false);
    small->setHeader("Highlighted");
    // The first node starts at x 20, so its right edge is at its width plus 20 and this one leaves
    // a gap of 30. The width is read after all rows are in, because they decide how large the node
    // is.
    small->setPos(node->rect().width() + 50, 20);
    scene.addItem(small);
    ShowPhoto(small, shared);
    small->setEmblem(PreviewNode::EmblemPrimary, true);
    small->setLoading(true);
    small->setFirstSelected(true);
    small->setSelected(true);

    EXPECT_FALSE(VelloraTest::saveSceneScreenshot(scene).isEmpty());
    // Twenty units of background are left on each side of everything in the scene.
    const QRectF shown = scene.itemsBoundingRect().adjusted(-20, -20, 20, 20);
    VelloraTest::saveScreenshot(VelloraTest::renderScene(scene, shown, StylePalette::CanvasBackground, 2), "2x");

    // Every row stands inside the node, below the one before it.
    qreal bottom = 0;
    for (std::size_t i = 0; i < node->inputFieldCount(); ++i) {
        const InputField* row = node->inputRow(i);
        // A row's own rectangle says nothing about where it stands. Mapped to its parent it is in
        // the node's coordinates, the same ones node->rect() uses.
        const QRectF placed = row->mapRectToParent(row->rect());
        // A row without an area cannot be contained in a rectangle, so it is let through here; the
        // order check below still applies to it.
        EXPECT_TRUE(placed.isEmpty() || node->rect().contains(placed)) << row->name().toStdString();
        EXPECT_GE(placed.top(), bottom) << row->name().toStdString();
        bottom = placed.bottom();
    }
}

TEST(PreviewNodeGallery, OpenListsInsideTheNode)
{
    VelloraTest::UseDarkTheme();
    QGraphicsScene scene;
    scene.setBackgroundBrush(StylePalette::CanvasBackground);
    auto* node = new TestPreviewNode;
    node->setHeader("Blur");
    const VelloraTest::EveryRowKind rows = VelloraTest::AddEveryRowKind(node);
    node->setPos(20, 20);
    scene.addItem(node);

    QGraphicsView view(&scene);
    view.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scene is 700 by 560 and the view four pixels larger each way, which leaves room for its
    // frame. With the scroll bars off, nothing else takes space from the picture.
    view.setSceneRect(0, 0, 700, 560);
    view.resize(704, 564);
    view.show();

    // The list, with its separator.
    rows.list->comboBox()->showPopup();
    EXPECT_FALSE(VelloraTest::saveScreenshot(view, "list").isEmpty());
    rows.list->comboBox()->hidePopup();

    // The thumbnails: the node asks, a stand-in for the director renders each
    // choice as a tinted picture and hands it back through the node.
    const std::vector<QColor> tints = {QColor(200, 120, 60), QColor(60, 140, 200), QColor(230, 220, 120)};
    // The signal name is overloaded, so the three-argument form has to be picked out by type. The
    // connection must stand before the popup opens, as opening it is what sends the request.
    QObject::connect(node, qOverload<PreviewNode*, QString, std::vector<QVariant>>(&PreviewNode::thumbnailsRequested),
                     [&](PreviewNode* asker, const QString& field, const std::vector<QVariant>& values) {
                         // The index is the choice's position in the request, and the answer must
                         // carry the same one. Tints repeat after the third: choice 3 gets tint 0
                         // again.
                         for (unsigned int i = 0; i < values.size(); ++i) {
                             Image rendered(182, 120);
                             const QColor tint = tints[i % tints.size()];
                             // Multiplying by 257 spreads 8-bit channels over the full 16-bit
                             // range: 255 becomes 65535 and 200 becomes 51400.
                             rendered.Fill(tint.red() * 257, tint.green() * 257, tint.blue() * 257, 65535);
                             rendered.Fill(20000, 20000, 20000, 65535, 20, 20, 60, 80);
                             asker->setRequestedThumbnail(field, i, rendered.toPtr());
                         }
                     });
    auto* thumbnails = static_cast<ThumbnailComboBox*>(rows.thumbnails->comboBox());
    thumbnails->showPopup();
    auto* conversions = thumbnails->findChild<BackgroundWorkQueue*>();
    ASSERT_NE(conversions, nullptr);
    QSignalSpy converted(conversions, qOverload<const QImage&, int, const QVariant&>(&BackgroundWorkQueue::qImageFinished));
    // One wait may return after a single conversion, so the loop goes on until three have been
    // counted. A wait that times out ends the test instead of looping forever.
    while (converted.count() < 3)
        ASSERT_TRUE(converted.wait(VelloraTest::HangTimeoutMs));
    // Lets updates queued by the last conversion reach the view before it is captured.
    QCoreApplication::processEvents();
    EXPECT_FALSE(VelloraTest::saveScreenshot(view, "thumbnails").isEmpty());
    thumbnails->hidePopup();
}
