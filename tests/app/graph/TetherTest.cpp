/*
 * Pins down the shape, the pens and the repainting of a Tether, the line between two anchors. It
 * draws one cubic curve through two child path items, a wider outline below and a narrower line on
 * top. The helpers read the control points from path() and the pens from the child items, and
 * later tests render the scene to pixels or watch it for repaints. The ends come from setEnds(),
 * which takes two points, two anchors or one of each, and the forms differ in bulge and in
 * coordinates.
 */
#include <gtest/gtest.h>

#include <QGraphicsPathItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>

#include "app/graph/Tether.h"
#include "core/nodes/FieldBase.h"
#include "core/nodes/Node.h"
#include "core/nodes/NodeBackdrop.h"
#include "core/widgets/Palettes.h"
#include "tests/support/GraphicsScenes.h"

using NodeNetwork::Tether;

namespace {

struct Curve {
    QPointF start, first, second, end;
};

// A path of one moveTo and one cubicTo has four elements: the start, the two control points and
// the end. The count is tested again after the expectation because EXPECT_EQ does not return, and
// reading elements past the end must be avoided; the caller then gets a curve of zeros.
Curve curveOf(const Tether& tether)
{
    const QPainterPath path = tether.path();
    EXPECT_EQ(path.elementCount(), 4);
    if (path.elementCount() != 4)
        return {};
    return {path.elementAt(0), path.elementAt(1), path.elementAt(2), path.elementAt(3)};
}

// A child that is no path item stays in the list as null, so the size counts all children. The
// order is that of childItems(): the outline first, then the line.
std::vector<QGraphicsPathItem*> pathItems(const Tether& tether)
{
    std::vector<QGraphicsPathItem*> items;
    for (QGraphicsItem* child : tether.childItems())
        items.push_back(dynamic_cast<QGraphicsPathItem*>(child));
    return items;
}

} // namespace

// The control points keep the y of their own end. Without the bulge, or with the first end right
// of the second, both stand at the middle x: (100 + 0) / 2 = 50. With the bulge and the first end
// on the left, h is half the distance, and the points stand h outside the ends: for 0 and 101, h
// is 50, giving -50 and 151.
TEST(Tether, ControlPointsOfTheCurve)
{
    struct Case {
        QPoint a, b;
        bool bulge;
        QPointF first, second;
    };
    const Case cases[] = {
        // The first end right of the second: an S-curve, whatever the bulge.
        {{100, 50}, {0, 80}, true, {50, 50}, {50, 80}},
        {{100, 50}, {0, 80}, false, {50, 50}, {50, 80}},
        // An input left of its output loops out to the left and in from the right.
        {{0, 50}, {101, 80}, true, {-50, 50}, {151, 80}},
        {{0, 50}, {101, 80}, false, {50, 50}, {50, 80}},
        // Halving truncates toward zero: -3 / 2 is -1.
        {{0, 0}, {-3, 10}, true, {-1, 0}, {-1, 10}},
        {{0, 0}, {3, 10}, false, {1, 0}, {1, 10}},
        // Level ends with the bulge: h is 0, a plain vertical S.
        {{20, 0}, {20, 40}, true, {20, 0}, {20, 40}},
        // h is rounded down.
        {{-7, 5}, {0, 5}, true, {-10, 5}, {3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("(%1,%2) to (%3,%4) bulge %5")
                         .arg(c.a.x()).arg(c.a.y()).arg(c.b.x()).arg(c.b.y()).arg(c.bulge).toStdString());
        // Built with both ends at the origin, so the values checked below come from setEnds().
        Tether tether(QPoint(0, 0), QPoint(0, 0));
        tether.setEnds(c.a, c.b, c.bulge);
        const Curve curve = curveOf(tether);
        EXPECT_EQ(curve.start, QPointF(c.a));
        EXPECT_EQ(curve.first, c.first);
        EXPECT_EQ(curve.second, c.second);
        EXPECT_EQ(curve.end, QPointF(c.b));
        // Both items draw the same path.
        const auto items = pathItems(tether);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0]->path(), items[1]->path());
    }
}

TEST(Tether, ItemsPensAndType)
{
    Tether tether(QPoint(0, 50), QPoint(100, 80));
    // 65537 is QGraphicsItem::UserType, 65536, plus 1. The number has to differ from those of
    // nodes, backdrops and fields, because qgraphicsitem_cast tells items apart by type().
    EXPECT_EQ(tether.type(), 65537);
    EXPECT_EQ(int(Tether::Type), QGraphicsItem::UserType + 1);
    EXPECT_NE(tether.type(), int(Vellora::Node::Type));
    EXPECT_NE(tether.type(), int(Vellora::NodeBackdrop::Type));
    EXPECT_NE(tether.type(), int(Vellora::FieldBase::Type));
    EXPECT_EQ(tether.parentItem(), nullptr);
    EXPECT_EQ(tether.scene(), nullptr);
    // Constructed bulging: the loop of an input left of its output.
    EXPECT_EQ(curveOf(tether).first, QPointF(-50, 50));

    const auto items = pathItems(tether);
    ASSERT_EQ(items.size(), 2u);
    QGraphicsPathItem* outline = items[0];
    QGraphicsPathItem* line = items[1];
    ASSERT_TRUE(outline && line);
    // With a brush the open curve would be filled between its ends.
    EXPECT_EQ(outline->brush().style(), Qt::NoBrush);
    EXPECT_EQ(line->brush().style(), Qt::NoBrush);

    struct Pens {
        bool interacting;
        QColor outline, line;
    };
    const Pens pens[] = {
        {false, StylePalette::TetherOutline, StylePalette::Tether},
        {true, StylePalette::TetherActiveOutline, StylePalette::TetherActive},
    };
    EXPECT_FALSE(tether.isInteracting());
    // The first round sets the state the tether already has, so it checks the pens given at
    // construction; the second checks the change.
    for (const Pens& p : pens) {
        tether.setInteracting(p.interacting);
        EXPECT_EQ(tether.isInteracting(), p.interacting);
        EXPECT_EQ(outline->pen().width(), 4);
        EXPECT_EQ(line->pen().width(), 3);
        EXPECT_EQ(outline->pen().color(), p.outline);
        EXPECT_EQ(line->pen().color(), p.line);
        // Everything else as a default pen has it.
        EXPECT_EQ(line->pen().style(), Qt::SolidLine);
        EXPECT_EQ(line->pen().capStyle(), QPen().capStyle());
        EXPECT_EQ(line->pen().joinStyle(), QPen().joinStyle());
    }

    // Outline bounds and shape: the path stroked at width 4.
    EXPECT_EQ(tether.boundingRect(), outline->boundingRect());
    EXPECT_EQ(tether.shape(), outline->shape());
    Tether straight(QPoint(0, 50), QPoint(100, 50));
    // The constructor bulges, and the loop would reach beyond the ends, so the ends are set again
    // without it.
    straight.setEnds(QPoint(0, 50), QPoint(100, 50), false);
    // Half of the width of 4 lies on each side of y = 50, so the shape ends at 52: 51.5 is inside
    // and 52.5 outside.
    EXPECT_TRUE(straight.shape().contains(QPointF(50, 51.5)));
    EXPECT_FALSE(straight.shape().contains(QPointF(50, 52.5)));
    // The default square cap adds the same 2 at both ends, so x runs from -2 to 102.
    EXPECT_EQ(straight.boundingRect(), QRectF(-2, 48, 104, 4));
}

TEST(Tether, PensOnPixels)
{
    QGraphicsScene scene;
    auto* resting = new Tether(QPoint(0, 10), QPoint(60, 10));
    resting->setEnds(QPoint(0, 10), QPoint(60, 10), false);
    auto* active = new Tether(QPoint(0, 30), QPoint(60, 30));
    active->setEnds(QPoint(0, 30), QPoint(60, 30), false);
    active->setInteracting(true);
    scene.addItem(resting);
    scene.addItem(active);

    // Four pixels per unit: the 3-wide line covers 12 pixels about the middle,
    // the 4-wide outline shows for 2 more on each side.
    const QColor background(StylePalette::CanvasBackground);
    const QImage image = VelloraTest::renderScene(scene, QRectF(0, 0, 60, 40), background, 4);
    struct Probe {
        int y;
        QColor colour;
    };
    // At four pixels per unit, y = 10 is row 40 and y = 30 is row 120. The line about row 40
    // covers rows 34 to 45, and the outline shows in 32, 33, 46 and 47. So 40 - 7 = 33 and 40 + 6
    // = 46 hit the outline, and 40 - 10 = 30 the background.
    const Probe probes[] = {
        {40, StylePalette::Tether},
        {40 - 7, StylePalette::TetherOutline},
        {40 + 6, StylePalette::TetherOutline},
        {40 - 10, background},
        {120, StylePalette::TetherActive},
        {120 - 7, StylePalette::TetherActiveOutline},
        {120 + 6, StylePalette::TetherActiveOutline},
        {120 + 10, background},
    };
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.y);
        // Column 120 is x = 30, the middle of the lines and away from their caps.
        EXPECT_EQ(image.pixelColor(120, probe.y), probe.colour);
    }

    // Back at rest: the rest pens again.
    active->setInteracting(false);
    const QImage rest = VelloraTest::renderScene(scene, QRectF(0, 0, 60, 40), background, 4);
    EXPECT_EQ(rest.pixelColor(120, 120), StylePalette::Tether);
    EXPECT_EQ(rest.pixelColor(120, 113), StylePalette::TetherOutline);
}

TEST(Tether, SetInteractingRepaintsOnlyOnChange)
{
    QGraphicsScene scene;
    auto* tether = new Tether(QPoint(0, 10), QPoint(60, 10));
    scene.addItem(tether);
    const QRectF area = tether->sceneBoundingRect();
    // The order of these three calls matters: a new tether is at rest, so the first call changes
    // nothing, the second does, and the third repeats it.
    EXPECT_FALSE(VelloraTest::repaintsArea(scene, area, [&] { tether->setInteracting(false); }));
    EXPECT_TRUE(VelloraTest::repaintsArea(scene, area, [&] { tether->setInteracting(true); }));
    EXPECT_FALSE(VelloraTest::repaintsArea(scene, area, [&] { tether->setInteracting(true); }));
}

TEST(Tether, EndsAtAnchorCentres)
{
    QGraphicsScene scene;
    // Rectangles whose centres lie on halves: rounded halves upward.
    auto* first = scene.addRect(QRectF(10, 20, 5, 5));   // centre (12.5, 22.5)
    auto* second = scene.addRect(QRectF(200, 40, 7, 7)); // centre (203.5, 43.5)
    auto* tether = new Tether(QPoint(0, 0), QPoint(0, 0));
    scene.addItem(tether);

    tether->setEnds(first, second);
    Curve curve = curveOf(*tether);
    EXPECT_EQ(curve.start, QPointF(13, 23));
    EXPECT_EQ(curve.end, QPointF(204, 44));
    // Half the distance is (204 - 13) / 2 = 95, rounded down.
    EXPECT_EQ(curve.first, QPointF(13 - 95, 23)); // bulging

    tether->setEnds(first, QPoint(300, 5));
    curve = curveOf(*tether);
    EXPECT_EQ(curve.start, QPointF(13, 23));
    EXPECT_EQ(curve.end, QPointF(300, 5));
    // With one end a plain point the line does not bulge, so the control point stands at the
    // middle: (13 + 300) / 2 = 156.
    EXPECT_EQ(curve.first, QPointF(156, 23)); // no bulge

    tether->setEnds(QPoint(-40, 5), second);
    curve = curveOf(*tether);
    EXPECT_EQ(curve.start, QPointF(-40, 5));
    EXPECT_EQ(curve.end, QPointF(204, 44));
    EXPECT_EQ(curve.first, QPointF(82, 5));

    // Under a parent the two-anchor form works in the parent's coordinates;
    // the dragging forms stay in the scene.
    auto* parent = scene.addRect(QRectF(0, 0, 10, 10));
    parent->setPos(100, 10);
    tether->setParentItem(parent);
    tether->setEnds(first, second);
    curve = curveOf(*tether);
    // The parent stands at (100, 10), so the first centre is (-87.5, 12.5) in its coordinates.
    // Halves go upward for negative numbers too, which gives -87 and not -88.
    EXPECT_EQ(curve.start, QPointF(-87, 13));
    EXPECT_EQ(curve.end, QPointF(104, 34));
    EXPECT_EQ(tether->mapToScene(curve.end), QPointF(204, 44));
    tether->setEnds(first, QPoint(300, 5));
    // The same anchor under the same parent still gives its scene position here, without the
    // parent's offset.
    EXPECT_EQ(curveOf(*tether).start, QPointF(13, 23));

    // A missing anchor leaves the line as it was.
    const QPainterPath before = tether->path();
    tether->setEnds(nullptr, second);
    tether->setEnds(first, nullptr);
    tether->setEnds(static_cast<QGraphicsRectItem*>(nullptr), QPoint(1, 1));
    EXPECT_EQ(tether->path(), before);
}

TEST(Tether, PolygonRunsAlongThePathAndBack)
{
    Tether tether(QPoint(0, 0), QPoint(0, 0));
    tether.setEnds(QPoint(0, 50), QPoint(100, 80), false);
    // The outward points are followed by the same points in reverse, without repeating the far
    // end. Three points A, B, C become A, B, C, B, A, which is 2 * 3 - 1 = 5.
    const QPolygonF polygon = tether.polygon();
    const QPolygonF along = tether.path().toFillPolygon(QTransform());
    ASSERT_GE(along.size(), 3);
    // toFillPolygon() closes its polygon by repeating the first point at the end.
    const int n = along.size() - 1; // without the closing point
    ASSERT_EQ(polygon.size(), 2 * n - 1);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(polygon.at(i), along.at(i));
    for (int i = 0; i < n - 1; ++i)
        EXPECT_EQ(polygon.at(n + i), along.at(n - 2 - i));
    EXPECT_EQ(polygon.first(), QPointF(0, 50));
    EXPECT_EQ(polygon.at(n - 1), QPointF(100, 80));
    EXPECT_EQ(polygon.last(), QPointF(0, 50));
}
