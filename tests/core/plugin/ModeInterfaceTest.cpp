// The canvas-mode interface: what it keeps, the mappings between real,
// display, scene and view coordinates in a zoomed and scrolled view, sizes
// that give no ratio, the signals a mode sends, and its tool buttons.
#include <gtest/gtest.h>

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <climits>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "core/plugin/ModeInterface.h"
#include "tests/support/HangTimeout.h"

using namespace Vellora;

namespace {

// Drives a canvas mode through a minimal subclass and compares its answers with values worked out
// by hand. A mode gets its view, scene and canvas item from initialize, and its two sizes from
// canvasGeometryChanged; the display-to-real ratio comes from those sizes, while scene and view
// mappings also need the zoom, the scroll position and the item's place. ZoomedView supplies such
// a setup with different numbers per axis, so that a swapped axis or a forgotten offset changes
// the result. The remaining tests follow the input signals through their overloads and check the
// tool button factory.
class TestMode : public ModeInterface {
public:
    bool canUndoOrRedo() const override { return true; }
    // How a mode hands over a whole-field value.
    void setField(size_t index, const QVariant& value) { Q_EMIT inputValueChanged(index, value); }
    void setFieldRegion(size_t index, const QVariant& value, const Rect& region)
    {
        Q_EMIT inputValueChanged(index, value, region);
    }
};

// isfinite rejects NaN as well as both infinities, so one check per coordinate is enough.
bool finite(const QPointF& p)
{
    return std::isfinite(p.x()) && std::isfinite(p.y());
}

bool finite(const QTransform& t)
{
    // All nine elements are checked, the projective column too, because a single NaN in any of
    // them can spoil every point the transform maps.
    for (qreal v : {t.m11(), t.m12(), t.m13(), t.m21(), t.m22(), t.m23(), t.m31(), t.m32(), t.m33()}) {
        if (!std::isfinite(v))
            return false;
    }
    return true;
}

// True when a trip through float changes nothing. 0.5 passes, while the double 0.1 fails because
// float holds a slightly different value.
bool singlePrecision(const QPointF& p)
{
    return qreal(float(p.x())) == p.x() && qreal(float(p.y())) == p.y();
}

// A view zoomed differently per axis and scrolled into a large scene, with
// the canvas item away from the scene origin.
struct ZoomedView {
    // Declaration order matters: the view and the item are built from the scene, so it must come
    // first, and it is destroyed last. The scene owns the item, hence the plain pointer.
    QGraphicsScene scene{0, 0, 4000, 3000};
    QGraphicsView view{&scene};
    QGraphicsRectItem* canvas = scene.addRect(0, 0, 640, 480);

    ZoomedView()
    {
        // Away from the origin, so a mapping that leaves out the item's position is wrong by (150,
        // 90).
        canvas->setPos(150, 90);
        view.resize(400, 300);
        view.setTransform(QTransform::fromScale(2.0, 1.5));
        view.show();
        // Fatal gtest assertions need a function returning void, which a constructor is not, so a
        // failed wait is recorded here and the setup goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));
        // Scrolling comes last because setValue clamps to the current range, which depends on the
        // zoom and the viewport size. The zoomed scene measures 8000 x 4500, which leaves room for
        // both values.
        view.horizontalScrollBar()->setValue(377);
        view.verticalScrollBar()->setValue(211);
    }
};

} // namespace

TEST(ModeInterface, KeepsWhatTheControllerHandsIt)
{
    TestMode mode;
    EXPECT_EQ(mode.view(), nullptr);
    EXPECT_EQ(mode.scene(), nullptr);
    EXPECT_EQ(mode.canvasItem(), nullptr);
    EXPECT_EQ(mode.nodeId(), 0u);
    // A default QSize is (-1, -1), which is invalid. It stands for "no geometry yet", unlike an
    // empty size of (0, 0).
    EXPECT_EQ(mode.displaySize(), QSize(-1, -1));
    EXPECT_EQ(mode.realSize(), QSize(-1, -1));
    EXPECT_EQ(mode.canvas(), nullptr);
    EXPECT_TRUE(mode.transformSeries().empty());
    EXPECT_EQ(mode.previewMode(), 0);
    EXPECT_FALSE(mode.isPaintingMode());
    EXPECT_EQ(mode.createStatusBarWidget(), nullptr);
    std::vector<QToolButton*> buttons;
    std::vector<QDockWidget*> docks;
    // The base implementations must accept the lists and add nothing, so a mode without tools or
    // docks needs no overrides.
    mode.createToolButtons(buttons);
    mode.createDockWidgets(docks);
    EXPECT_TRUE(buttons.empty());
    EXPECT_TRUE(docks.empty());

    QGraphicsScene scene;
    QGraphicsView view(&scene);
    QGraphicsRectItem* canvas = scene.addRect(0, 0, 10, 10);
    mode.initialize(&view, &scene, canvas);
    EXPECT_EQ(mode.view(), &view);
    EXPECT_EQ(mode.scene(), &scene);
    EXPECT_EQ(mode.canvasItem(), canvas);

    // The id uses the upper 32 bits, so any narrowing on the way would show. It must also survive
    // the hide that follows.
    mode.show(0xfedcba9876543210ul);
    mode.hide(true);
    EXPECT_EQ(mode.nodeId(), 0xfedcba9876543210ul);

    // Display size first, real size second.
    mode.canvasGeometryChanged(QSize(640, 480), QSize(6000, 4000), TransformSeries());
    // The two sizes differ, so swapped arguments would fail here.
    EXPECT_EQ(mode.displaySize(), QSize(640, 480));
    EXPECT_EQ(mode.realSize(), QSize(6000, 4000));

    const ImagePtr image = Image(4, 3).toPtr();
    mode.canvasChanged(image);
    EXPECT_EQ(mode.canvas(), image);
}

TEST(ModeInterface, RealAndDisplayRatiosPerAxis)
{
    struct Case {
        const char* what;
        QSize display;
        QSize real;
        QPointF realPoint;
        QPointF displayPoint;
        float canvasX, canvasY;
    };
    // In the last row the ratios are 640/1280 = 0.5 and 480/1920 = 0.25, so real (100, 80) becomes
    // display (50, 20). In the row before it they are 2 and 3, yet the canvas factors stay at 1:
    // the canvas scale never enlarges.
    const Case cases[] = {
        {"before any geometry change", {-1, -1}, {-1, -1}, {100, 50}, {100, 50}, 1, 1},
        {"canvas at half size", {640, 480}, {1280, 960}, {100, 50}, {50, 25}, 0.5f, 0.5f},
        {"equal sizes", {640, 480}, {640, 480}, {100, 50}, {100, 50}, 1, 1},
        {"display larger than real", {2000, 1500}, {1000, 500}, {100, 50}, {200, 150}, 1, 1},
        {"ratios differ per axis", {640, 480}, {1280, 1920}, {100, 80}, {50, 20}, 0.5f, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMode mode;
        // The first row has invalid sizes and skips the call, which tests a mode that has never
        // received a geometry.
        if (c.display.isValid())
            mode.canvasGeometryChanged(c.display, c.real, TransformSeries());
        // QPointF compares with a small tolerance, so ratios such as 1/3 on the way back do not
        // break the equality.
        EXPECT_EQ(mode.mapFromRealToDisplay(c.realPoint), c.displayPoint);
        EXPECT_EQ(mode.mapFromDisplayToReal(c.displayPoint), c.realPoint);
        // The transforms scale by the same ratios; their products are not rounded.
        const QPointF toDisplay = mode.transformFromRealToDisplay().map(c.realPoint);
        const QPointF toReal = mode.transformFromDisplayToReal().map(c.displayPoint);
        EXPECT_NEAR(toDisplay.x(), c.displayPoint.x(), 1e-4);
        EXPECT_NEAR(toDisplay.y(), c.displayPoint.y(), 1e-4);
        EXPECT_NEAR(toReal.x(), c.realPoint.x(), 1e-4);
        EXPECT_NEAR(toReal.y(), c.realPoint.y(), 1e-4);
        // Start values that no row expects, so an output left unwritten is noticed.
        float x = -7, y = -7;
        mode.scaleFromRealToCanvas(x, y);
        EXPECT_EQ(x, c.canvasX);
        EXPECT_EQ(y, c.canvasY);
    }

    // Ratios and results are single-precision values.
    TestMode mode;
    // Both ratios are 1/3, which has no exact binary form, so single and double precision give
    // different results.
    mode.canvasGeometryChanged(QSize(1000, 700), QSize(3000, 2100), TransformSeries());
    const QPointF display = mode.mapFromRealToDisplay(QPointF(1234.5678, 987.654321));
    EXPECT_TRUE(singlePrecision(display));
    // The expected value is about 411.52, where neighbouring floats lie roughly 3e-5 apart, so
    // 1e-3 leaves room for rounding.
    EXPECT_NEAR(display.x(), 1234.5678 / 3, 1e-3);
    EXPECT_TRUE(singlePrecision(mode.mapFromDisplayToReal(QPointF(0.1, 0.7))));
    EXPECT_EQ(mode.transformFromRealToDisplay().m11(), qreal(float(1000.0 / 3000.0)));
}

TEST(ModeInterface, SizesWithoutARatioCountAsOne)
{
    // An empty image, an unknown size, or sizes at the ends of the int range:
    // never an infinity or NaN.
    struct Case {
        const char* what;
        QSize display;
        QSize real;
        QPointF perAxis; // the expected display-to-real ratio per axis
    };
    // Each axis falls back to 1 on its own: with display (0, 480) and real (1280, 960), x has no
    // ratio and counts as 1, while y keeps 480/960 = 0.5.
    const Case cases[] = {
        {"empty canvas", {0, 0}, {1280, 960}, {1, 1}},
        {"empty real image", {640, 480}, {0, 0}, {1, 1}},
        {"empty in one axis", {0, 480}, {1280, 960}, {1, 0.5}},
        {"real size unknown", {640, 480}, {-1, -1}, {1, 1}},
        {"display size unknown", {-1, -1}, {1280, 960}, {1, 1}},
        {"negative and zero", {-5, 0}, {0, -5}, {1, 1}},
        {"huge display", {INT_MAX, INT_MAX}, {1, 1}, {INT_MAX, INT_MAX}},
        {"huge real", {1, 1}, {INT_MAX, INT_MAX}, {1.0 / INT_MAX, 1.0 / INT_MAX}},
    };
    ZoomedView zoomed;
    // The last point tests overflow: 1e30 times INT_MAX is about 2.1e39, beyond the largest float
    // of about 3.4e38, and the mapped point must still be finite.
    const QPointF points[] = {{0, 0}, {100, 50}, {-3, 7}, {1e6, -1e6}, {1e30, 1e30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMode mode;
        mode.initialize(&zoomed.view, &zoomed.scene, zoomed.canvas);
        mode.canvasGeometryChanged(c.display, c.real, TransformSeries());
        const QTransform ratio = mode.transformFromRealToDisplay();
        // The tolerance is relative. The smallest expected ratio is about 4.7e-10, and a fixed
        // tolerance of 1e-6 would accept even 0 for it.
        EXPECT_NEAR(ratio.m11(), c.perAxis.x(), c.perAxis.x() * 1e-6);
        EXPECT_NEAR(ratio.m22(), c.perAxis.y(), c.perAxis.y() * 1e-6);
        for (const QTransform& t : {ratio, mode.transformFromDisplayToReal(), mode.transformFromRealToView(),
                                    mode.transformFromDisplayToView()})
            EXPECT_TRUE(finite(t));
        for (const QPointF& p : points) {
            // The same numbers go through all eight mappings, whichever coordinates they would
            // belong to, since only finiteness is checked.
            for (const QPointF& q :
                 {mode.mapFromRealToDisplay(p), mode.mapFromDisplayToReal(p), mode.mapFromSceneToReal(p),
                  mode.mapFromRealToScene(p), mode.mapFromViewToReal(p), mode.mapFromRealToView(p),
                  mode.mapFromViewToDisplay(p), mode.mapFromDisplayToView(p)})
                EXPECT_TRUE(finite(q)) << p.x() << ", " << p.y();
        }
        float x = 0, y = 0;
        mode.scaleFromRealToCanvas(x, y);
        // The upper bound holds even for the huge display, and the lower one even for the huge
        // real size. A NaN fails every one of these comparisons.
        EXPECT_TRUE(x > 0 && x <= 1 && y > 0 && y <= 1) << x << ", " << y;
    }
}

TEST(ModeInterface, ViewZoomedToZeroCountsAsOne)
{
    QGraphicsScene scene(0, 0, 1000, 1000);
    QGraphicsView view(&scene);
    QGraphicsRectItem* canvas = scene.addRect(0, 0, 640, 480);
    canvas->setPos(10, 20);
    TestMode mode;
    mode.initialize(&view, &scene, canvas);
    mode.canvasGeometryChanged(QSize(640, 480), QSize(1280, 960), TransformSeries());
    struct Case {
        qreal zoomX, zoomY;
        QPointF sceneLength; // of a display length of (8, 6)
    };
    // A zero zoom counts as 1 for its axis only. With zoom (0, 2), a display length of (8, 6)
    // becomes 8/1 = 8 and 6/2 = 3 in the scene.
    const Case cases[] = {{0, 0, {8, 6}}, {0, 2, {8, 3}}, {4, 0, {2, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("%1 x %2").arg(c.zoomX).arg(c.zoomY).toStdString());
        // The mode is not told about the new zoom, so it has to read the view's transform at each
        // call. A scale of 0 has no inverse, which makes the view-to-scene direction the delicate
        // one.
        view.setTransform(QTransform::fromScale(c.zoomX, c.zoomY));
        EXPECT_EQ(mode.scaleFromDisplayToScene(QPointF(8, 6)), c.sceneLength);
        EXPECT_EQ(mode.scaleFromSceneToDisplay(c.sceneLength), QPointF(8, 6));
        // Positions add the item's offset to the scaled length: (8, 3) becomes (18, 23).
        EXPECT_EQ(mode.mapFromDisplayToScene(QPointF(8, 6)), c.sceneLength + QPointF(10, 20));
        EXPECT_TRUE(finite(mode.transformFromDisplayToView()));
        EXPECT_TRUE(finite(mode.transformFromRealToView()));
        EXPECT_TRUE(finite(mode.mapFromSceneToReal(QPointF(5, 5))));
        EXPECT_TRUE(finite(mode.mapFromViewToReal(QPointF(5, 5))));
        EXPECT_TRUE(finite(mode.mapFromRealToView(QPointF(5, 5))));
    }
}

TEST(ModeInterface, SceneAndViewMappingsInAZoomedScrolledView)
{
    ZoomedView z;
    TestMode mode;
    mode.initialize(&z.view, &z.scene, z.canvas);
    mode.canvasGeometryChanged(QSize(640, 480), QSize(1280, 960), TransformSeries());
    // Stops the test if the view did not accept the scroll values, as the mappings below would
    // then run in a different setup.
    ASSERT_EQ(z.view.horizontalScrollBar()->value(), 377);
    ASSERT_EQ(z.view.verticalScrollBar()->value(), 211);

    // Scene lengths scale with the zoom per axis; positions are relative to the canvas item.
    EXPECT_EQ(mode.scaleFromSceneToDisplay(QPointF(10, 10)), QPointF(20, 15));
    EXPECT_EQ(mode.scaleFromDisplayToScene(QPointF(20, 15)), QPointF(10, 10));
    // Traced: (160, 100) less the item position (150, 90) is (10, 10), and the zoom of 2 and 1.5
    // makes it (20, 15). Dividing by the display ratio of 0.5 gives the real point (40, 30) used
    // below.
    EXPECT_EQ(mode.mapFromSceneToDisplay(QPointF(160, 100)), QPointF(20, 15));
    EXPECT_EQ(mode.mapFromDisplayToScene(QPointF(20, 15)), QPointF(160, 100));
    EXPECT_EQ(mode.mapFromSceneToReal(QPointF(160, 100)), QPointF(40, 30));
    EXPECT_EQ(mode.mapFromRealToScene(QPointF(40, 30)), QPointF(160, 100));

    // Includes fractional points and one outside the image, as mappings must not clamp to the
    // canvas.
    const QPointF reals[] = {{0, 0}, {40, 30}, {333.3, 17.75}, {1279, 959}, {-20, 700}};
    for (const QPointF& real : reals) {
        SCOPED_TRACE(QString("%1, %2").arg(real.x()).arg(real.y()).toStdString());
        // Into the view: whole pixels, as the view maps the scene point.
        const QPointF view = mode.mapFromRealToView(real);
        EXPECT_EQ(view, QPointF(z.view.mapFromScene(mode.mapFromRealToScene(real))));
        const QPointF display = mode.mapFromRealToDisplay(real);
        // Going through display coordinates must reach the same pixel as going directly.
        EXPECT_EQ(mode.mapFromDisplayToView(display), view);
        // The transforms land on the same pixel before rounding.
        const QPointF exact = mode.transformFromRealToView().map(real);
        // Rounding to the nearest pixel moves a coordinate by at most half a pixel.
        EXPECT_LE(std::abs(exact.x() - view.x()), 0.5);
        EXPECT_LE(std::abs(exact.y() - view.y()), 0.5);
        const QPointF fromDisplay = mode.transformFromDisplayToView().map(display);
        EXPECT_LE(std::abs(fromDisplay.x() - view.x()), 0.5);
        EXPECT_LE(std::abs(fromDisplay.y() - view.y()), 0.5);
        // Back from the view: within the real pixels one view pixel spans.
        const QPointF back = mode.mapFromViewToReal(view);
        // One real pixel covers 0.5 view pixels here, so a rounding error of 0.5 in the view grows
        // to 0.5 / 0.5 = 1 real pixel.
        EXPECT_LE(std::abs(back.x() - real.x()), 1.0);
        EXPECT_LE(std::abs(back.y() - real.y()), 1.0);
        EXPECT_EQ(mode.mapFromViewToDisplay(view), mode.mapFromSceneToDisplay(z.view.mapToScene(view.toPoint())));
    }
    // View points are rounded to whole pixels first.
    EXPECT_EQ(mode.mapFromViewToReal(QPointF(10.4, 20.6)), mode.mapFromViewToReal(QPointF(10, 21)));
}

TEST(ModeInterface, TwoArgumentValueReachesTheThreeArgumentConnection)
{
    TestMode mode;
    std::vector<std::tuple<size_t, QVariant, Rect>> received;
    // The signal is overloaded, so qOverload has to name the argument list to connect to.
    QObject::connect(&mode, qOverload<size_t, QVariant, Rect>(&ModeInterface::inputValueChanged),
                     [&](size_t index, const QVariant& value, const Rect& region) {
                         received.emplace_back(index, value, region);
                     });
    std::vector<std::tuple<std::uint64_t, size_t, Rect>> regions;
    QObject::connect(&mode, qOverload<std::uint64_t, size_t, Rect>(&ModeInterface::inputValueChanged),
                     [&](std::uint64_t node, size_t index, const Rect& region) {
                         regions.emplace_back(node, index, region);
                     });

    mode.setField(3, QString("12"));
    mode.setFieldRegion(4, 0.5, Rect(1, 2, 3, 4));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(std::get<0>(received[0]), 3u);
    EXPECT_EQ(std::get<1>(received[0]), QVariant(QString("12")));
    // The two-argument call arrives with the default region, an invalid Rect, which receivers read
    // as the whole field.
    EXPECT_TRUE(std::get<2>(received[0]).isInvalid());
    EXPECT_EQ(std::get<2>(received[0]), Rect::invalid());
    EXPECT_EQ(std::get<2>(received[1]), Rect(1, 2, 3, 4));
    // Neither call may reach the overload that carries a node id, and the check at the end covers
    // the opposite direction.
    EXPECT_TRUE(regions.empty());

    // Any object of a mode can announce a region of another node's field.
    mode.emitInputValueChanged(0x123456789ul, 7, Rect(0, 0, 10, 10));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(std::get<0>(regions[0]), 0x123456789u);
    EXPECT_EQ(std::get<1>(regions[0]), 7u);
    EXPECT_EQ(std::get<2>(regions[0]), Rect(0, 0, 10, 10));
    EXPECT_EQ(received.size(), 2u);

    // Connections by signature see one signal under both forms.
    const QMetaObject* meta = mode.metaObject();
    // moc registers a signal with a default argument under the shorter signature too.
    // indexOfSignal returns -1 for a signature it does not know.
    EXPECT_GE(meta->indexOfSignal("inputValueChanged(size_t,QVariant,Vellora::Rect)"), 0);
    EXPECT_GE(meta->indexOfSignal("inputValueChanged(size_t,QVariant)"), 0);
}

TEST(ModeInterface, ToolButtonsAreParentlessCheckableAndIconed)
{
    // Without a parent nothing else deletes the button, so the caller owns it.
    std::unique_ptr<QToolButton> button(
        ModeInterface::createToolButton("Pointer", "node_anchor_connected.svg", QKeySequence("V")));
    EXPECT_EQ(button->parent(), nullptr);
    EXPECT_TRUE(button->isCheckable());
    EXPECT_TRUE(button->autoRaise());
    EXPECT_EQ(button->toolTip(), "Pointer");
    EXPECT_EQ(button->shortcut(), QKeySequence("V"));
    EXPECT_FALSE(button->icon().pixmap(16, 16).isNull()) << "the icon comes from the icons directory";

    // A missing icon file still yields a usable button, only with an empty icon.
    std::unique_ptr<QToolButton> missing(ModeInterface::createToolButton("Nothing", "no_such_icon.svg", {}));
    EXPECT_TRUE(missing->icon().pixmap(16, 16).isNull());
}
