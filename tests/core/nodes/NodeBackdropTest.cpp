// Node shadows: the rectangle around the target, the pieces built once per
// process from the blurred rounded square, and nine-slice painting that copies
// the pieces unsmoothed.
#include <gtest/gtest.h>

#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include "core/nodes/NodeBackdrop.h"
#include "core/nodes/NodeBackdrop_p.h"
#include "core/widgets/Palettes.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/Screenshots.h"

using Vellora::NodeBackdrop;
using Vellora::NodeBackdropPieces;
using Vellora::NodeBackdropSharedPieces;

namespace {

int alphaAt(const QImage& image, int x, int y)
{
    return qAlpha(image.pixel(x, y));
}

} // namespace

TEST(NodeBackdrop, SurroundsTheTargetAndRepaintsOnlyOnChange)
{
    QGraphicsScene scene;
    auto* shadow = new NodeBackdrop(nullptr);
    scene.addItem(shadow);
    // QGraphicsItem::UserType is 65536, so this is UserType + 3. The number is spelled out because
    // type checks and casts depend on it.
    EXPECT_EQ(shadow->type(), 65539);
    EXPECT_EQ(shadow->parent(), nullptr);

    // Tells whether setting the given target made the scene repaint anywhere in an area well
    // larger than the shadow.
    const auto repaintsAfter = [&](const QRectF& target) {
        return VelloraTest::repaintsArea(scene, QRectF(-100, -100, 500, 500),
                                         [&] { shadow->setTargetRect(target); });
    };
    EXPECT_TRUE(repaintsAfter(QRectF(0, 1, 200, 99)));
    // The shadow reaches 17 beyond the target on every side: 0 - 17 = -17, 1 - 17 = -16, 200 + 34
    // = 234 and 99 + 34 = 133.
    EXPECT_EQ(shadow->rect(), QRectF(-17, -16, 234, 133));
    EXPECT_FALSE(repaintsAfter(QRectF(0, 1, 200, 99)));
    // QRectF compares with a tolerance, so a difference this small counts as the same rectangle
    // and must not repaint.
    EXPECT_FALSE(repaintsAfter(QRectF(0, 1 + 1e-13, 200, 99)));
    EXPECT_TRUE(repaintsAfter(QRectF(10, 20, 0, 0)));
    EXPECT_EQ(shadow->rect(), QRectF(-7, 3, 34, 34));
}

TEST(NodeBackdrop, PiecesAreBuiltOnceFromTheBlurredSquare)
{
    // Holds only while no NodeBackdrop has been constructed in this process, because the first
    // constructor fills the shared pieces. The test therefore needs a process in which no other
    // backdrop came before.
    EXPECT_TRUE(NodeBackdropSharedPieces().topLeft.isNull());
    NodeBackdrop first(nullptr);
    const NodeBackdropPieces& pieces = NodeBackdropSharedPieces();
    for (const QImage* corner : {&pieces.topLeft, &pieces.topRight, &pieces.bottomLeft, &pieces.bottomRight})
        EXPECT_EQ(corner->size(), QSize(25, 25));
    EXPECT_EQ(pieces.left.size(), QSize(25, 1));
    EXPECT_EQ(pieces.right.size(), QSize(25, 1));
    EXPECT_EQ(pieces.top.size(), QSize(1, 25));
    EXPECT_EQ(pieces.bottom.size(), QSize(1, 25));

    // Black, fading outwards: faint at the image's outer edge, dense towards the square.
    EXPECT_EQ(pieces.topLeft.pixel(24, 24) & 0xffffff, 0u);
    EXPECT_LT(alphaAt(pieces.topLeft, 0, 0), 8);
    EXPECT_GT(alphaAt(pieces.topLeft, 24, 24), 128);
    // Pieces on the left and top get denser with growing x or y. Those on the right and bottom run
    // the other way, so their comparisons below are reversed.
    EXPECT_LT(alphaAt(pieces.topLeft, 10, 24), alphaAt(pieces.topLeft, 20, 24));
    EXPECT_LT(alphaAt(pieces.left, 5, 0), alphaAt(pieces.left, 20, 0));
    EXPECT_LT(alphaAt(pieces.top, 0, 5), alphaAt(pieces.top, 0, 20));
    EXPECT_GT(alphaAt(pieces.right, 4, 0), alphaAt(pieces.right, 20, 0));
    EXPECT_GT(alphaAt(pieces.bottom, 0, 4), alphaAt(pieces.bottom, 0, 20));
    EXPECT_GT(alphaAt(pieces.bottomRight, 0, 0), alphaAt(pieces.bottomRight, 24, 24));

    // A QImage gets a new cache key when its pixels are changed or it is replaced, so equal keys
    // after the second constructor show that nothing was rebuilt.
    const qint64 keys[] = {pieces.topLeft.cacheKey(), pieces.left.cacheKey(), pieces.bottomRight.cacheKey()};
    NodeBackdrop second(nullptr);
    EXPECT_EQ(pieces.topLeft.cacheKey(), keys[0]);
    EXPECT_EQ(pieces.left.cacheKey(), keys[1]);
    EXPECT_EQ(pieces.bottomRight.cacheKey(), keys[2]);
}

TEST(NodeBackdrop, PaintsNineSlicesWithoutSmoothing)
{
    QGraphicsScene scene;
    auto* shadow = new NodeBackdrop(nullptr);
    scene.addItem(shadow);
    shadow->setTargetRect(QRectF(0, 1, 200, 99)); // shadow (-17, -16, 234, 133)
    const NodeBackdropPieces& pieces = NodeBackdropSharedPieces();

    const QImage image = VelloraTest::renderScene(scene, shadow->rect(), Qt::transparent);
    // The right pieces start at x 209 and the bottom ones at y 108, leaving 25 pixels for each.
    const int right = 234 - 25;
    const int bottom = 133 - 25;
    const auto same = [&](const QImage& piece, int x, int y) {
        // Images of different formats never compare equal, so the piece is converted to the format
        // of the rendering first. The match is exact, and any smoothing would break it.
        return image.copy(x, y, piece.width(), piece.height()) == piece.convertToFormat(image.format());
    };
    EXPECT_TRUE(same(pieces.topLeft, 0, 0));
    EXPECT_TRUE(same(pieces.topRight, right, 0));
    EXPECT_TRUE(same(pieces.bottomLeft, 0, bottom));
    EXPECT_TRUE(same(pieces.bottomRight, right, bottom));
    // Every row or column of an edge repeats its one-pixel slice exactly.
    for (int y = 25; y < bottom; y += 9) {
        EXPECT_TRUE(same(pieces.left, 0, y)) << y;
        EXPECT_TRUE(same(pieces.right, right, y)) << y;
    }
    for (int x = 25; x < right; x += 13) {
        EXPECT_TRUE(same(pieces.top, x, 0)) << x;
        EXPECT_TRUE(same(pieces.bottom, x, bottom)) << x;
    }
    // No centre piece: the node body covers it.
    EXPECT_TRUE(VelloraTest::inkBounds(image, QRect(25, 25, right - 25, bottom - 25), Qt::transparent).isEmpty());

    // As it looks under a node body, on a light and on the canvas background.
    auto* body = new QGraphicsRectItem(0, 0, 200, 100);
    body->setPen(Qt::NoPen);
    body->setBrush(StylePalette::NodeBody);
    scene.addItem(body);
    const QRectF around = shadow->rect().adjusted(-10, -10, 10, 10);
    VelloraTest::saveScreenshot(VelloraTest::renderScene(scene, around, Qt::white), "light");
    VelloraTest::saveScreenshot(VelloraTest::renderScene(scene, around, StylePalette::CanvasBackground), "canvas");
}

TEST(NodeBackdrop, ShadowSmallerThanTwoPiecesDrawsOnlyCorners)
{
    QGraphicsScene scene;
    auto* shadow = new NodeBackdrop(nullptr);
    scene.addItem(shadow);
    shadow->setTargetRect(QRectF(0, 0, 4, 0)); // 38 x 34: the corners overlap
    // Along x the right corners start at 38 - 25 = 13, and along y the bottom ones at 34 - 25 = 9,
    // so all four overlap in the middle. The edges would have a negative length, 38 - 50 = -12.
    const QImage image = VelloraTest::renderScene(scene, shadow->rect(), Qt::transparent);
    // Only pixels covered by a single corner can be compared. (0, 0) belongs to the top left piece
    // alone, and (37, 33) is pixel (24, 24) of the bottom right one, as 13 + 24 = 37 and 9 + 24 =
    // 33.
    EXPECT_EQ(image.pixel(0, 0), NodeBackdropSharedPieces().topLeft.pixel(0, 0));
    EXPECT_EQ(image.pixel(37, 33), NodeBackdropSharedPieces().bottomRight.pixel(24, 24));
}
