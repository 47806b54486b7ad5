/*
 * Checks the helper functions for dialogs and combo boxes: finding the proxy that embeds a widget,
 * selecting an item by its data, centring a dialog and placing a popup. The popup tests follow two
 * paths. ComboAt shows a combo box as a window of its own, and the result is compared in global
 * screen coordinates; Scene embeds one in a graphics view, and the result is in scene coordinates,
 * with the popup embedded as well. Both wait for their window to be exposed before a test measures
 * anything.
 */
#include "core/widgets/DialogHelpers.h"
#include "tests/support/HangTimeout.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

QRect ScreenGeometry() { return QGuiApplication::primaryScreen()->geometry(); }

// A combo box shown as its own window at a global position.
std::unique_ptr<QComboBox> ComboAt(QPoint position, int height = 20)
{
    auto combo = std::make_unique<QComboBox>();
    combo->setGeometry(QRect(position, QSize(120, height)));
    combo->show();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one. The Scene constructor has the same limit.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(combo.get(), VelloraTest::HangTimeoutMs));
    return combo;
}

// A scene showing one embedded combo box, at a given zoom; the scene's origin
// lies at the view's origin.
struct Scene {
    explicit Scene(double scale, QPointF comboPosition = QPointF(40, 30))
    {
        view.setGeometry(100, 100, 600, 400);
        // Without a frame the viewport fills the full 600 x 400. The 300 x 200 scene is smaller
        // than that at the zooms used here, so the top-left alignment decides where it lies; Qt
        // would otherwise centre it and shift all positions.
        view.setFrameShape(QFrame::NoFrame);
        view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scene.setSceneRect(0, 0, 300, 200);
        view.setScene(&scene);
        view.scale(scale, scale);
        combo = new QComboBox;
        combo->setFixedSize(120, 20);
        // The scene takes the combo box over through its proxy, so combo and proxy are plain
        // references that stay valid as long as the scene does.
        proxy = scene.addWidget(combo);
        proxy->setPos(comboPosition);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));
    }

    QGraphicsScene scene;
    // Declared after the scene, so the view is destroyed first and does not outlive the scene it
    // shows.
    QGraphicsView view;
    QComboBox* combo = nullptr;
    QGraphicsProxyWidget* proxy = nullptr;
};

} // namespace

TEST(DialogHelpers, ProxyOfTheNearestEmbeddedAncestor)
{
    EXPECT_EQ(WidgetParentGraphicsProxyWidget(nullptr), nullptr);

    QWidget plain;
    EXPECT_EQ(WidgetParentGraphicsProxyWidget(&plain), nullptr);

    QGraphicsScene scene;
    auto* container = new QWidget;
    auto* child = new QWidget(container);
    auto* grandchild = new QLabel(child);
    QGraphicsProxyWidget* proxy = scene.addWidget(container);
    EXPECT_EQ(WidgetParentGraphicsProxyWidget(container), proxy);
    // Only the container has a proxy of its own. For the label the search has to climb two levels,
    // from grandchild through child to container.
    EXPECT_EQ(WidgetParentGraphicsProxyWidget(grandchild), proxy);
}

TEST(DialogHelpers, ComboBoxIndexByData)
{
    QComboBox combo;
    combo.addItem("none");
    combo.addItem("first", QStringLiteral("Bilinear"));
    combo.addItem("second", QStringLiteral("Bilinear"));
    combo.addItem("third", QStringLiteral("bicubic"));
    combo.addItem("number", 7);
    combo.setCurrentIndex(0);
    QSignalSpy spy(&combo, QOverload<int>::of(&QComboBox::currentIndexChanged));

    struct Case {
        QVariant value;
        int index;
    };
    // The cases build on each other, as a value without a match leaves the index of the case
    // before. The index runs 1, 1, 3, 3, 4, 0, which makes four changes and so four signals.
    const Case cases[] = {
        {QStringLiteral("Bilinear"), 1}, // the first of two
        {QStringLiteral("Bicubic"), 1},  // case-sensitive: no match keeps the index
        {QStringLiteral("bicubic"), 3},
        {QStringLiteral("Bilin"), 3},    // exact only
        {7, 4},
        {QVariant(), 0}, // an item without data holds the empty value
    };
    int expectedSignals = 0;
    int previous = 0;
    for (const Case& c : cases) {
        SetComboBoxIndexByData(&combo, c.value);
        EXPECT_EQ(combo.currentIndex(), c.index) << c.value.toString().toStdString();
        // Adds 1 only when the index differs from the previous one, since QComboBox does not
        // signal a change to the index it already has.
        expectedSignals += c.index != previous;
        previous = c.index;
        EXPECT_EQ(spy.count(), expectedSignals) << c.value.toString().toStdString();
    }
    // Passes if it returns: a null combo box has to be tolerated.
    SetComboBoxIndexByData(nullptr, 1);
}

TEST(DialogHelpers, DialogIsCentredOverItsParent)
{
    struct Case {
        QRect parent;
        QPoint expected; // for a 121 x 81 dialog
    };
    // QRect's right edge is left + width - 1. A width of 301 from 100 ends at 400 with its centre
    // at 250; a width of 300 ends at 399, and 499 / 2 is cut to 249. The dialog's halves are cut
    // as well, 121 to 60 and 81 to 40, so the first case puts it at (190, 160).
    const Case cases[] = {
        {QRect(100, 100, 301, 201), QPoint(250 - 60, 200 - 40)},
        {QRect(100, 100, 300, 200), QPoint(249 - 60, 199 - 40)},
        // Integer halves round toward zero left of and above the origin.
        {QRect(-301, -201, 201, 101), QPoint(-201 - 60, -151 - 40)},
    };
    for (const Case& c : cases) {
        QWidget parent;
        parent.setGeometry(c.parent);
        auto* dialog = new QDialog(&parent);
        auto* layout = new QVBoxLayout(dialog);
        auto* content = new QWidget(dialog);
        // The fixed content and the zero margins make the layout alone determine the dialog's
        // size, so 121 x 81 is known only once the helper has laid the dialog out.
        content->setFixedSize(121, 81);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);

        // Never shown: laid out off screen, then left hidden.
        CenterDialogToParent(dialog);
        EXPECT_FALSE(dialog->isVisible());
        // The attribute must not stay set: Qt would then keep the dialog off the screen when it is
        // really shown later.
        EXPECT_FALSE(dialog->testAttribute(Qt::WA_DontShowOnScreen));
        EXPECT_EQ(dialog->size(), QSize(121, 81));
        EXPECT_EQ(dialog->pos(), c.expected);
    }

    // A shown dialog is measured as it is; one without a parent stays put.
    QWidget parent;
    parent.setGeometry(0, 0, 401, 301);
    QDialog shown(&parent);
    shown.resize(101, 51);
    shown.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown, VelloraTest::HangTimeoutMs));
    CenterDialogToParent(&shown);
    EXPECT_TRUE(shown.isVisible());
    // The parent's centre is (200, 150), and half of 101 x 51 is cut to 50 and 25, giving (150,
    // 125).
    EXPECT_EQ(shown.pos(), QPoint(200 - 50, 150 - 25));

    QDialog orphan;
    orphan.move(33, 44);
    const QRect before = orphan.geometry();
    CenterDialogToParent(&orphan);
    EXPECT_EQ(orphan.geometry(), before);
    EXPECT_FALSE(orphan.isVisible());
}

TEST(DialogHelpers, ScreenPopupOpensBelowAndStaysOffTheRightAndBottomEdges)
{
    const QRect screen = ScreenGeometry();
    const QSize size(200, 150);
    struct Case {
        const char* name;
        QPoint control;
        bool pulledLeft; // else below the control's left edge
        bool pulledUp;   // else right below the control
    };
    // A 200 wide popup pulled left starts at screen.right() - 200. On a screen whose right edge is
    // 799 that is 599, so its last column is 798. The bottom edge works the same way with the
    // height of 150.
    const Case cases[] = {
        {"inside", QPoint(100, 80), false, false},
        // Pulled back so that the last column/row lies one short of the screen's.
        {"right edge", QPoint(screen.right() - 150, 80), true, false},
        {"bottom edge", QPoint(100, screen.bottom() - 100), false, true},
        {"left and top are not clamped", QPoint(screen.left() - 50, screen.top() - 70), false, false},
        // A point on no screen is placed on the control's own screen.
        {"beyond the desktop", QPoint(screen.right() + 300, 80), true, false},
    };
    for (const Case& c : cases) {
        auto combo = ComboAt(c.control);
        // Asks the window where it really is, as the window system may not place it exactly at the
        // requested point.
        const QPoint origin = combo->mapToGlobal(QPoint(0, 0));
        QWidget popup(nullptr, Qt::Popup);
        const QRect rect = CalculateComboBoxPopupGeometry(combo.get(), &popup, size);
        EXPECT_EQ(rect.size(), size) << c.name;
        EXPECT_EQ(rect.left(), c.pulledLeft ? screen.right() - 200 : origin.x()) << c.name;
        EXPECT_EQ(rect.top(), c.pulledUp ? screen.bottom() - 150 : origin.y() + combo->height()) << c.name;
        // The combo box is not embedded, so the popup must remain an ordinary window.
        EXPECT_EQ(popup.graphicsProxyWidget(), nullptr) << c.name;
    }
    // A null control gives an empty rectangle instead of a position.
    EXPECT_EQ(CalculateComboBoxPopupGeometry(nullptr, nullptr, size), QRect());
}

TEST(DialogHelpers, ScenePopupDropsByTheZoomedHeightAboveEveryNode)
{
    struct Case {
        double scale;
        int drop; // in view pixels
    };
    // Rows 0 to 19 map to scene rows 0 and 38 at half size: 20 x 20 / 39.
    const Case cases[] = {{0.5, 10}, {1.0, 20}};
    for (const Case& c : cases) {
        Scene s(c.scale);
        auto* popup = new QWidget(nullptr, Qt::Popup); // owned by the scene once embedded
        const QSize size(100, 60);
        const QRect rect = CalculateComboBoxPopupGeometry(s.combo, popup, size);

        const QPoint controlInView = s.view.mapFromScene(s.proxy->scenePos());
        // The returned rectangle is in scene coordinates. Mapping both corners into the view makes
        // the distance comparable at either zoom, while the rectangle's size stays the requested
        // one.
        const QPoint popupInView = s.view.mapFromScene(rect.topLeft());
        EXPECT_EQ(popupInView - controlInView, QPoint(0, c.drop)) << c.scale;
        EXPECT_EQ(rect.size(), size);

        QGraphicsProxyWidget* popupProxy = popup->graphicsProxyWidget();
        ASSERT_NE(popupProxy, nullptr);
        EXPECT_EQ(popupProxy->scene(), &s.scene);
        // Qt orders items by z value among siblings only. As a top-level item the popup competes
        // with the other top-level items, so its z value of 999 can lift it above them.
        EXPECT_EQ(popupProxy->parentItem(), nullptr);
        EXPECT_EQ(popupProxy->zValue(), 999.0);
        EXPECT_TRUE(popupProxy->windowFlags() & Qt::Popup);

        // A second opening reuses the proxy.
        const int items = s.scene.items().size();
        EXPECT_EQ(CalculateComboBoxPopupGeometry(s.combo, popup, size), rect);
        EXPECT_EQ(popup->graphicsProxyWidget(), popupProxy);
        // An equal item count shows that the second call did not embed the popup again.
        EXPECT_EQ(s.scene.items().size(), items);
    }
}

TEST(DialogHelpers, ScenePopupStaysInsideTheVisibleArea)
{
    // At full size the viewport shows scene x 0..600 and y 0..400.
    Scene s(1.0, QPointF(520, 370));
    auto* popup = new QWidget(nullptr, Qt::Popup);
    const QRect rect = CalculateComboBoxPopupGeometry(s.combo, popup, QSize(200, 100));
    // Directly below the control the popup would start at (520, 390) and run out of view. It is
    // pulled back to 600 - 200 = 400 and 400 - 100 = 300, so it ends exactly at the visible area's
    // edges.
    EXPECT_EQ(rect, QRect(400, 300, 200, 100));

    Scene left(1.0, QPointF(-30, 10));
    auto* other = new QWidget(nullptr, Qt::Popup);
    // The popup keeps the control's x of -30 although that is out of view; its y is 10 plus the
    // control's height of 20.
    EXPECT_EQ(CalculateComboBoxPopupGeometry(left.combo, other, QSize(50, 50)).topLeft(), QPoint(-30, 30))
        << "no clamp at the left";
}

TEST(DialogHelpers, ControlInASceneWithoutAViewIsPlacedOnTheScreen)
{
    QGraphicsScene scene;
    auto* combo = new QComboBox;
    combo->setFixedSize(120, 20);
    // The combo box has a proxy but its scene has no view to map through, so the helper falls back
    // to screen placement and leaves the popup unembedded.
    scene.addWidget(combo);
    QWidget popup(nullptr, Qt::Popup);
    const QPoint origin = combo->mapToGlobal(QPoint(0, 0));
    const QRect rect = CalculateComboBoxPopupGeometry(combo, &popup, QSize(60, 40));
    EXPECT_EQ(popup.graphicsProxyWidget(), nullptr);
    // The control's global position is not chosen by the test, so the expected left edge allows
    // for both outcomes: unchanged, or pulled back from the right edge by the popup's width of 60.
    EXPECT_EQ(rect.left(), std::min(origin.x(), ScreenGeometry().right() - 60));
    EXPECT_EQ(rect.size(), QSize(60, 40));
}
