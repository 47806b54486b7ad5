// Anchors: the three looks and their precedence, the shared icons (a missing
// file is tried again by the next anchor), and left-button gestures handed on
// as signals while the anchor keeps the mouse.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include <functional>
#include <vector>

#include "core/image/Platform.h"
#include "core/nodes/Anchor.h"
#include "core/widgets/Palettes.h"
#include "tests/support/GraphicsScenes.h"
#include "tests/support/Screenshots.h"

using Vellora::Anchor;

namespace {

// Everything is rendered over this colour, so a pixel that still has it was not painted by the
// anchor.
const QColor Background = StylePalette::NodeBody;
// The icons' own colours: a dark disc, a light dot when connected, yellow while interacting.
const QColor IconDisc(0x32, 0x30, 0x30);
const QColor IconDot(0xc9, 0xc6, 0xc6);
const QColor IconInteracting(0xff, 0xcc, 0x00);

// An anchor as its row leaves it: a 15 x 15 child of a plain item.
struct AnchorScene {
    QGraphicsScene scene{0, 0, 60, 40};
    // Members are initialised in the order of declaration, so the parent must stand before the
    // anchor, whose constructor receives it. Once added, the scene owns the parent and the parent
    // owns the anchor.
    QGraphicsRectItem* parent = new QGraphicsRectItem(0, 0, 60, 40);
    Anchor* anchor;

    explicit AnchorScene(Anchor::IODirection direction = Anchor::Input)
        : anchor(new Anchor(parent, direction))
    {
        // A pen would draw the parent's outline and could add pixels that do not come from the
        // anchor.
        parent->setPen(Qt::NoPen);
        anchor->setRect(0, 0, 15, 15);
        anchor->setPos(20, 10);
        scene.addItem(parent);
    }

    // The captured area equals the anchor's position and size, so image pixel (0, 0) is the
    // anchor's top left corner and (7, 7) its middle.
    QImage render() { return VelloraTest::renderScene(scene, QRectF(20, 10, 15, 15), Background); }
    QColor centre() { return render().pixelColor(7, 7); }
};

// Allows 2 steps per channel for rounding while the icon is drawn. The closest icon colours differ
// by far more, and alpha is not compared.
bool nearColour(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) <= 2 && std::abs(a.green() - b.green()) <= 2
           && std::abs(a.blue() - b.blue()) <= 2;
}

} // namespace

TEST(Anchor, InteractingWinsOverConnectedOverNotConnected)
{
    struct Case {
        bool connected;
        bool interacting;
        QColor centre;
    };
    const Case cases[] = {
        {false, false, IconDisc},
        {true, false, IconDot},
        {false, true, IconInteracting},
        {true, true, IconInteracting},
    };
    // One anchor goes through all cases, so each look must also replace the previous one,
    // including the return from connected to not connected.
    AnchorScene view;
    // Four looks side by side, each 15 pixels enlarged 4 times, make a sheet of 240 x 60 pixels.
    QImage sheet(4 * 15 * 4, 15 * 4, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Background);
    QPainter sheetPainter(&sheet);
    int column = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "connected " << c.connected << " interacting " << c.interacting);
        view.anchor->setConnected(c.connected);
        view.anchor->setInteracting(c.interacting);
        EXPECT_EQ(view.anchor->connected(), c.connected);
        const QImage image = view.render();
        EXPECT_TRUE(nearColour(image.pixelColor(7, 7), c.centre)) << image.pixelColor(7, 7).name().toStdString();
        // Only the round icon is drawn: the item's corners stay untouched.
        EXPECT_EQ(image.pixelColor(0, 0), Background);
        EXPECT_EQ(image.pixelColor(14, 14), Background);
        sheetPainter.drawImage(QRect(column++ * 60, 0, 60, 60),
                               VelloraTest::renderScene(view.scene, QRectF(20, 10, 15, 15), Background, 4));
    }
    // The painter has to finish before the image it draws on is saved.
    sheetPainter.end();
    VelloraTest::saveScreenshot(sheet, "looks");
}

TEST(Anchor, DirectionAndRepaints)
{
    // The temporary scene lives until the end of the full expression, so the anchor is still there
    // when its direction is read.
    EXPECT_EQ(AnchorScene(Anchor::Input).anchor->direction(), Anchor::Input);
    AnchorScene view(Anchor::Output);
    EXPECT_EQ(view.anchor->direction(), Anchor::Output);
    EXPECT_EQ(int(Anchor::Input), 0);
    EXPECT_EQ(int(Anchor::Output), 1);
    EXPECT_FALSE(view.anchor->connected());
    EXPECT_EQ(view.anchor->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(view.anchor->acceptHoverEvents());
    // The type is that of a plain rectangle item, so code that sorts items by type() cannot tell
    // an anchor from one.
    EXPECT_EQ(view.anchor->type(), int(QGraphicsRectItem::Type));

    // The graph may repeat setConnected on purpose to refresh the anchor.
    const auto repaints = [&](const std::function<void()>& change) {
        return VelloraTest::repaintsArea(view.scene, view.anchor->sceneBoundingRect(), change);
    };
    // The anchor is already unconnected, yet the call must repaint. setInteracting differs: it
    // repaints only when the value changes.
    EXPECT_TRUE(repaints([&] { view.anchor->setConnected(false); }));
    EXPECT_FALSE(repaints([&] { view.anchor->setInteracting(false); }));
    EXPECT_TRUE(repaints([&] { view.anchor->setInteracting(true); }));
    EXPECT_FALSE(repaints([&] { view.anchor->setInteracting(true); }));
}

namespace {

// What the three signals reported, in order.
struct Gestures {
    struct Report {
        char kind;
        Anchor* anchor;
        Qt::MouseButton button;
    };
    std::vector<Report> reports;

    // The slots keep a pointer to this object, so it must not be moved or destroyed while the
    // anchor can still emit.
    explicit Gestures(Anchor* anchor)
    {
        using Signal = void (Anchor::*)(Anchor*, QGraphicsSceneMouseEvent*);
        // Returns a slot that remembers its letter, so one piece of code serves all three signals.
        // The button is copied at once because the event belongs to the caller.
        const auto record = [this](char kind) {
            return [this, kind](Anchor* sender, QGraphicsSceneMouseEvent* event) {
                reports.push_back({kind, sender, event->button()});
            };
        };
        // The signals share their names with the inherited one-argument event handlers; the cast
        // picks the overload that also passes the anchor.
        QObject::connect(anchor, static_cast<Signal>(&Anchor::mousePressEvent), anchor, record('p'));
        QObject::connect(anchor, static_cast<Signal>(&Anchor::mouseMoveEvent), anchor, record('m'));
        QObject::connect(anchor, static_cast<Signal>(&Anchor::mouseReleaseEvent), anchor, record('r'));
    }

    // Joins the letters in order of arrival, so a whole gesture can be compared as one string:
    // "pmmr" is a press, two moves and a release.
    std::string kinds() const
    {
        std::string text;
        for (const Report& report : reports)
            text += report.kind;
        return text;
    }
};

// Counts the presses that reach the item under the anchor.
class PressTarget : public QGraphicsRectItem {
public:
    using QGraphicsRectItem::QGraphicsRectItem;
    int presses = 0;

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override
    {
        ++presses;
        // Accepting ends the search for a receiver; an ignored press would be offered to items
        // further down.
        event->accept();
    }
};

} // namespace

TEST(Anchor, LeftGestureIsHandedOnAndKeepsTheMouse)
{
    AnchorScene setup(Anchor::Output);
    QGraphicsView view(&setup.scene);
    view.resize(200, 150);
    view.show();
    Gestures gestures(setup.anchor);

    QWidget* viewport = view.viewport();
    const QPoint onAnchor = view.mapFromScene(setup.anchor->sceneBoundingRect().center());
    // This point is inside the scene but outside the anchor, which ends at (35, 25).
    const QPoint farAway = view.mapFromScene(QPointF(55, 35));
    QTest::mousePress(viewport, Qt::LeftButton, {}, onAnchor);
    // In a graphics scene the item that accepts the press becomes the mouse grabber and receives
    // the events that follow.
    EXPECT_EQ(setup.scene.mouseGrabberItem(), setup.anchor);
    // QTest moves only the cursor on the offscreen platform: send the moves.
    for (const QPoint& to : {onAnchor + QPoint(3, 0), farAway}) {
        // A move is not caused by a button, hence NoButton, while the held left button is given in
        // the button state.
        QMouseEvent move(QEvent::MouseMove, to, viewport->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &move);
    }
    // The release happens away from the anchor and still has to reach it, because the grab lasts
    // until then.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, farAway);

    EXPECT_EQ(gestures.kinds(), "pmmr");
    for (const Gestures::Report& report : gestures.reports)
        EXPECT_EQ(report.anchor, setup.anchor);
    EXPECT_EQ(gestures.reports.front().button, Qt::LeftButton);
    EXPECT_EQ(gestures.reports.back().button, Qt::LeftButton);
    EXPECT_EQ(setup.scene.mouseGrabberItem(), nullptr);
}

TEST(Anchor, OtherButtonsAreLeftToTheItemsBelow)
{
    AnchorScene setup;
    auto* below = new PressTarget(0, 0, 60, 40);
    setup.scene.addItem(below);
    // Items of equal z are stacked in order of insertion, so without this the target would cover
    // the anchor instead of lying beneath it.
    below->setZValue(-1);
    QGraphicsView view(&setup.scene);
    view.resize(200, 150);
    view.show();
    Gestures gestures(setup.anchor);

    QWidget* viewport = view.viewport();
    const QPoint onAnchor = view.mapFromScene(setup.anchor->sceneBoundingRect().center());
    for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
        QTest::mousePress(viewport, button, {}, onAnchor);
        EXPECT_NE(setup.scene.mouseGrabberItem(), setup.anchor);
        QTest::mouseRelease(viewport, button, {}, onAnchor);
    }
    EXPECT_EQ(gestures.kinds(), "");
    // One press for each of the two buttons passed through the anchor and its parent.
    EXPECT_EQ(below->presses, 2);
}

TEST(Anchor, MissingIconDrawsNothingAndTheNextAnchorTriesAgain)
{
    // Icons are read from ./data/icons/ while the developer marker lies here.
    const QString installed = Vellora::Platform::IconsDirectory();
    // Opening for writing creates the empty marker file, which changes the answer of
    // IconsDirectory. The installed path therefore had to be read beforehand.
    QFile("vellora_debug.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir().mkpath("data/icons"));
    const QString local = Vellora::Platform::IconsDirectory();
    ASSERT_NE(local, installed);
    // Two of the three icons are copied; the one for the connected look is held back.
    for (const char* name : {"node_anchor_disconnected.svg", "node_anchor_connected_selected.svg"})
        ASSERT_TRUE(QFile::copy(installed + name, local + name));

    AnchorScene view;
    EXPECT_TRUE(nearColour(view.centre(), IconDisc));
    view.anchor->setConnected(true);
    const QImage missing = view.render();
    // A missing icon must leave the area blank, not fall back to the look shown before.
    EXPECT_TRUE(VelloraTest::inkBounds(missing, missing.rect(), Background).isEmpty());
    view.anchor->setInteracting(true);
    EXPECT_TRUE(nearColour(view.centre(), IconInteracting));
    view.anchor->setInteracting(false);

    // Still missing: the next anchor tries and fails again.
    new Anchor(view.parent, Anchor::Input);
    EXPECT_TRUE(VelloraTest::inkBounds(view.render(), missing.rect(), Background).isEmpty());

    // Supplying the file is not enough by itself: loading is tried again when an anchor is
    // constructed, hence the new one below.
    ASSERT_TRUE(QFile::copy(installed + "node_anchor_connected.svg", local + "node_anchor_connected.svg"));
    new Anchor(view.parent, Anchor::Input);
    // The renderers are shared: the first anchor now shows the connected look too.
    EXPECT_TRUE(nearColour(view.centre(), IconDot));
}

TEST(Anchor, GoesWithItsParentItemOrScene)
{
    // QPointer turns null when its object is destroyed, so the checks can ask about deleted
    // anchors without touching them.
    QPointer<Anchor> withParent;
    QPointer<Anchor> withScene;
    {
        auto* scene = new QGraphicsScene;
        auto* parent = new QGraphicsRectItem;
        withParent = new Anchor(parent, Anchor::Input);
        withParent->setConnected(true);
        // This parent never entered a scene, so the anchor must also be destroyed properly without
        // one.
        delete parent;
        EXPECT_TRUE(withParent.isNull());

        auto* inScene = new QGraphicsRectItem;
        withScene = new Anchor(inScene, Anchor::Output);
        scene->addItem(inScene);
        // The scene deletes its items and they delete their children, so the anchor goes although
        // only its parent was added.
        delete scene;
    }
    EXPECT_TRUE(withScene.isNull());
}
