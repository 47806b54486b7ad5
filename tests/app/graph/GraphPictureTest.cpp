// What a person sees of a small graph: three nodes and the render node, two
// connection lines, one of them highlighted under a node dragged onto it.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSignalSpy>

#include "app/graph/RenderNode.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "core/widgets/Palettes.h"
#include "tests/app/graph/GraphFixture.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestImages.h"

using VelloraTest::SampleNode;

namespace {

class GraphPicture : public VelloraTest::GraphFixture {
protected:
    GraphPicture() { VelloraTest::UseDarkTheme(); }
};

// Hands the image to the node and waits until its thumbnail is shown.
void showThumbnail(Vellora::PreviewNode* node, const Vellora::ImagePtr& image, bool asInput)
{
    for (QGraphicsItem* child : node->childItems()) {
        if (auto* row = dynamic_cast<Vellora::ImagePreviewField*>(child)) {
            QSignalSpy shown(row, &Vellora::ImagePreviewField::imageChanged);
            if (asInput)
                node->setInputImage(image);
            else
                node->setPreviewImage(image);
            ASSERT_TRUE(shown.wait(VelloraTest::HangTimeoutMs));
            return;
        }
    }
    FAIL() << "no preview row";
}

int countColour(const QImage& image, const QColor& colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += image.pixelColor(x, y) == colour;
    }
    return count;
}

} // namespace

TEST_F(GraphPicture, ThreeNodesTheRenderNodeAndTwoLines)
{
    Vellora::Image photo = VelloraTest::PhotoImage();
    if (photo.width == 0)
        photo = VelloraTest::NoiseImage(70, 46, 7, {VelloraTest::NoiseOptions::Alpha::Opaque});

    SampleNode* open = add("Open", QPointF(0, 0));
    SampleNode* blur = add("Blur", QPointF(700, 40));
    auto* render = new RenderNode;
    render->setName("render");
    render->setHeader("Render");
    render->setPos(1100, 80);
    graph.addNode(render);
    render->setEmblem(Vellora::PreviewNode::EmblemPrimaryAndSecondary, true);
    link(open, blur);
    graph.connectNodes(blur, blur->output(SampleNode::ImageOutput), render, render->inputAnchorOfFieldByName("image"));

    ASSERT_NO_FATAL_FAILURE(showThumbnail(open, photo.toPtr(), false));
    ASSERT_NO_FATAL_FAILURE(showThumbnail(blur, photo.toPtr(), false));
    ASSERT_NO_FATAL_FAILURE(showThumbnail(render, photo.toPtr(), true));
    for (Vellora::Node* node : graph.nodes())
        graph.updateConnectionTethersForNode(node);

    // A third node dragged onto the first line lights it up, as the editor does.
    const auto& first = graph.connections()[0];
    const QPointF middle = first.tether->sceneBoundingRect().center();
    SampleNode* dragged = add("Sharpen", middle - QPointF(100, 150));
    graph.selectNodes({dragged}, false);
    NodeNetwork::Graph::Connection* under = graph.connectionUnderNode(dragged);
    ASSERT_EQ(under, &first);
    under->tether->setInteracting(true);

    const QRectF area = graph.nodesBoundingRect().adjusted(-40, -40, 40, 40);
    QImage picture(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.fill(StylePalette::CanvasBackground);
    {
        QPainter painter(&picture);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        scene.render(&painter, QRectF(picture.rect()), area);
    }
    EXPECT_FALSE(VelloraTest::saveScreenshot(picture).isEmpty());

    // Both lines show, one at rest and one lit up (their half-pixel outlines
    // blend into the antialiased edges; the pens are pinned by the line's own test).
    EXPECT_GT(countColour(picture, StylePalette::Tether), 50);
    EXPECT_GT(countColour(picture, StylePalette::TetherActive), 50);
    // The dragged node is drawn over its line.
    const QRectF body = dragged->sceneBoundingRect().adjusted(10, 30, -10, -10);
    int covered = 0;
    for (const QPointF& point : under->tether->mapToScene(under->tether->polygon())) {
        if (!body.contains(point))
            continue;
        ++covered;
        EXPECT_NE(picture.pixelColor((point - area.topLeft()).toPoint()), StylePalette::TetherActive);
    }
    EXPECT_GT(covered, 0);
}
