// What a person sees of the graph after the director's first render, in a
// real window: every node's thumbnail from the thumbnail level, and the marks
// in the headers (the render node primary, a probe secondary).
#include <QSignalSpy>

#include "core/nodes/fields/ImagePreviewField.h"
#include "core/widgets/Palettes.h"
#include "tests/app/director/DirectorFixture.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"

using namespace VelloraTest;

namespace {

// Scans the node's child items and returns the first one that is an ImagePreviewField. A node
// without such a row gives null, so callers have to check before reading the image.
Vellora::ImagePreviewField* previewRow(Vellora::Node* node)
{
    for (QGraphicsItem* item : node->childItems())
        if (auto* row = dynamic_cast<Vellora::ImagePreviewField*>(item))
            return row;
    return nullptr;
}

} // namespace

using DirectorPicture = DirectorFixture;

TEST_F(DirectorPicture, ThumbnailsAndMarksAfterTheFirstRender)
{
    UseDarkTheme();
    scene.setBackgroundBrush(StylePalette::CanvasBackground);
    Vellora::PreviewNode* open = openPicture(1200, 800);
    if (!open)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    open->setPos(0, 0);
    Vellora::PreviewNode* darker = add(DirectorTypes::Probe, {260, -60});
    darker->setHeader("Darker");
    darker->setInputValue(static_cast<unsigned long>(darker->inputIndexOfFieldByName("gain")), 45);
    Vellora::PreviewNode* full = add(DirectorTypes::FullResolution, {260, 200});
    Vellora::PreviewNode* render = renderNode();
    render->setPos(520, 0);
    link(open, darker);
    link(open, full);
    link(darker, render);
    // Takes the secondary mark over from the render node, which holds both marks at first. That is
    // why the render node ends as plain primary in the checks at the end.
    darker->toggleEmblemSecondary();
    graph.deselectNodes(true);
    director->runFullRender();

    const std::vector<Vellora::PreviewNode*> nodes{open, darker, full, render};
    // Waits until each of the four nodes has a cached result at one of the two levels. Reading the
    // rows earlier could find a node that has not been rendered yet.
    ASSERT_TRUE(waitUntil([&] {
        for (Vellora::PreviewNode* node : nodes) {
            Vellora::NodeData data;
            // Full-resolution-only nodes are cached at level 0 alone.
            if (!scheduler().QueryNode(PixelGraphDirector::ThumbnailLevel, node->id(), data)
                && !scheduler().QueryNode(PixelGraphDirector::FullResolutionLevel, node->id(), data))
                return false;
        }
        return true;
    }));
    // Each thumbnail is converted in the background.
    for (Vellora::PreviewNode* node : nodes) {
        Vellora::ImagePreviewField* row = previewRow(node);
        ASSERT_NE(row, nullptr);
        QSignalSpy changed(row, &Vellora::ImagePreviewField::imageChanged);
        // One imageChanged may not be the last, so both conditions are checked again after each
        // signal. A row that is already finished skips the wait, which would otherwise run into
        // the timeout.
        while (row->image().isNull() || row->isRendering())
            ASSERT_TRUE(changed.wait(VelloraTest::HangTimeoutMs)) << node->header().toStdString();
        // The thumbnail level fits pictures into 182 x 182. A 1200 x 800 picture is limited by its
        // width there, so the converted image is 182 wide and about 121 high.
        EXPECT_EQ(row->image().width(), 182) << node->header().toStdString();
    }
    EXPECT_EQ(render->emblem(), Vellora::PreviewNode::EmblemPrimary);
    EXPECT_EQ(darker->emblem(), Vellora::PreviewNode::EmblemSecondary);

    EXPECT_FALSE(VelloraTest::saveSceneScreenshot(scene).isEmpty());
}
