// What a person sees of a group in a real window: the expanded frame with two
// children and its pass-through rows, and the same group collapsed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPalette>
#include <QTest>

#include <cstdlib>

#include "app/graph/GroupNode.h"
#include "app/graph/PassThroughField.h"
#include "core/widgets/Palettes.h"
#include "tests/app/graph/GroupTestScene.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/Screenshots.h"

using NodeNetwork::GroupNode;
using Vellora::Node;

namespace {

// How many pixels of `area` are within a small distance of `colour`.
int pixelsNear(const QImage& image, const QRect& area, const QColor& colour, int tolerance = 12)
{
    int count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance
                && std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

} // namespace

TEST(GroupNodePicture, ExpandedAndCollapsed)
{
    VelloraTest::UseDarkTheme();
    VelloraTest::GroupScene s;
    s.view.setBackgroundBrush(QColor(36, 35, 35));
    GroupNode& group = *s.group;
    group.setPos(20, 20);
    group.setDisplayHeaderText("Local contrast and clarity");
    s.addChildren({{330, 120}, {600, 220}});
    group.addInputPassThroughField("Image");
    group.addInputPassThroughField("Mask");
    group.addOutputPassThroughField("Result");
    ASSERT_TRUE(s.show());

    const QColor text = QApplication::palette().color(QPalette::Text);
    const QColor highlightText = StylePalette::HighlightText;
    const auto arrowArea = [&] {
        const QRectF square(group.rect().width() - 22, Node::headerHeight() * 0.5 - 8, 16, 16);
        return QRect(s.inView(group, square.topLeft()), s.inView(group, square.bottomRight()));
    };

    // The view shows the group with a margin, nothing scrolled.
    const auto frame = [&] {
        const QRectF shown(0, 0, group.sceneBoundingRect().right() + 20, group.sceneBoundingRect().bottom() + 20);
        s.view.setSceneRect(shown);
        s.view.resize(shown.size().toSize());
        QCoreApplication::processEvents();
        return s.view.grab().toImage();
    };

    // Expanded, not selected: the arrow in the text colour on the dark header
    // (whose colour is the highlight text colour: no probe for its absence).
    QImage expanded = frame();
    VelloraTest::saveScreenshot(expanded, "expanded");
    const QRectF content(226, Node::headerHeight() + 1, 30, 30); // left of the children, right of the input column
    const QRect contentArea(s.inView(group, content.topLeft()), s.inView(group, content.bottomRight()));
    EXPECT_EQ(pixelsNear(expanded, contentArea, StylePalette::CanvasBackground, 0), contentArea.width() * contentArea.height());
    EXPECT_GE(pixelsNear(expanded, arrowArea(), text), 8);

    // Collapsed and first selected: the turned arrow in the highlight text colour on the yellow header.
    group.setExpanded(false);
    group.setSelected(true);
    group.setFirstSelected(true);
    QImage collapsed = frame();
    VelloraTest::saveScreenshot(collapsed, "collapsed");
    EXPECT_GE(pixelsNear(collapsed, arrowArea(), highlightText), 8);
    EXPECT_EQ(pixelsNear(collapsed, arrowArea(), text, 4), 0);
    EXPECT_EQ(pixelsNear(collapsed, QRect(s.inView(group, {20, 60}), QSize(60, 60)), StylePalette::CanvasBackground, 0),
              0);
}
