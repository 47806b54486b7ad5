// The graph editor as a person sees it: the grid over the dark background,
// nodes, an expanded group with a child wired through its fields, and the
// line under a dragged node lit up. Saved as a screenshot and probed.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "core/widgets/Palettes.h"
#include "tests/app/graph/GraphEditor.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/Screenshots.h"

using NodeNetwork::GroupNode;
using VelloraTest::GraphEditor;
using VelloraTest::SampleNode;

namespace {

// The application's look comes before anything is made.
struct DarkThemeFirst {
    DarkThemeFirst() { VelloraTest::UseDarkTheme(); }
};

class GraphEditorPicture : public ::testing::Test, public DarkThemeFirst, public GraphEditor {};

QColor pixel(const QImage& image, QPoint at)
{
    return image.pixelColor(at);
}

} // namespace

TEST_F(GraphEditorPicture, GridNodesGroupAndALitLine)
{
    view.resize(1800, 900);
    ASSERT_TRUE(show());
    const qreal hh = Vellora::Node::headerHeight();
    SampleNode* open = add("Open", {20, 120});
    SampleNode* curves = add("Curves", {250 + 300, 40 + hh + 60});
    SampleNode* blur = add("Blur", {1560, 120});
    SampleNode* sharpen = add("Sharpen", {0, 0});
    GroupNode* group = addGroup("Group", {250, 40});
    link(open, curves);
    link(curves, blur);
    group->setDisplayHeaderText("Skin tones");
    graph.groupNodes(group, {curves}, false);

    // Sharpen is being dragged over the line from the group to Blur.
    const auto* lit = graph.connectionIntoAnchor(blur->input(SampleNode::ImageInput));
    ASSERT_NE(lit, nullptr);
    const QPointF onLine = lit->tether->sceneBoundingRect().center();
    sharpen->setPos(onLine - QPointF(sharpen->rect().width() / 2, sharpen->rect().height() / 2));
    graph.restackNode(sharpen);
    graph.selectNodes({sharpen}, false);
    ASSERT_FALSE(sharpen->sceneBoundingRect().intersects(group->sceneBoundingRect()));
    view.centerOn(900, 450);
    QCoreApplication::processEvents();
    // Any layout clears the highlight; the drag's last move sets it again.
    Q_EMIT sharpen->moved(sharpen, true);
    ASSERT_TRUE(lit->tether->isInteracting());
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(VelloraTest::saveScreenshot(image).isEmpty());

    // Probes below the nodes: plain background between grid lines, a fine
    // line every 41 scene units, a coarse one every 205.
    const auto at = [this](double x, double y) { return view.mapFromScene(QPointF(x, y)); };
    const double y = 780;
    ASSERT_TRUE(scene.items(QPointF(615, y)).isEmpty());
    EXPECT_EQ(pixel(image, at(600, y)), QColor(14, 14, 14));
    EXPECT_EQ(pixel(image, at(615 + 41, y)), StylePalette::GridMinor);
    EXPECT_EQ(pixel(image, at(615, y)), StylePalette::GridMajor);
    EXPECT_EQ(pixel(image, at(600, 738)), StylePalette::GridMinor);
    // The lit line shows its highlight beside the dragged node.
    bool highlight = false;
    const QRect lineArea = view.mapFromScene(lit->tether->sceneBoundingRect()).boundingRect().intersected(image.rect());
    const QRect nodeArea = view.mapFromScene(sharpen->sceneBoundingRect()).boundingRect();
    for (int py = lineArea.top(); py <= lineArea.bottom() && !highlight; ++py) {
        for (int px = lineArea.left(); px <= lineArea.right() && !highlight; ++px)
            highlight = !nodeArea.contains(px, py) && image.pixelColor(px, py) == StylePalette::TetherActive;
    }
    // The group's content area keeps the background's colour.
    EXPECT_EQ(pixel(image, view.mapFromScene(group->mapToScene(QPointF(400, hh + 300)))), QColor(14, 14, 14));
    EXPECT_TRUE(highlight);
}
