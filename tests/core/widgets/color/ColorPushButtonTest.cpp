// The colour button and its picker popup, under a real window system: popup
// menus, mouse and keyboard grabs and the one-pixel screen grab are real.
#include "core/widgets/color/ColorPushButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "core/widgets/DialogHelpers.h"
#include "core/widgets/PrecisionSlider.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using Vellora::Color;
using Vellora::ColorPickerWidget;
using Vellora::ColorPushButton;
using Vellora::PrecisionSlider;

namespace {

// deleteLater() only posts an event, and a test body never returns to an event loop that would
// handle it. This delivers those events at once, for all objects because the receiver is null.
// Call it before checking that a QPointer has cleared.
void DeletePending() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

// Finds a slider by its object name anywhere below the picker. A null picker gives null, as does a
// name that no slider has.
PrecisionSlider* Slider(ColorPickerWidget* picker, const char* name)
{
    return picker ? picker->findChild<PrecisionSlider*>(QString::fromLatin1(name)) : nullptr;
}

// A button in an active window, with a line edit ahead of it.
struct Host {
    // Builds the layout, shows the window and waits until it is active, so a test can send input
    // as soon as the constructor returns. The button is a child of the window and dies with it,
    // unless a test deletes it sooner.
    explicit Host(bool alphaShown)
    {
        window.setGeometry(80, 80, 300, 120);
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(new QLineEdit(&window));
        button = new ColorPushButton(alphaShown, &window);
        // The fixed size anchors the numbers used elsewhere: open() clicks (30, 12), the middle of
        // 60 x 24, and the swatch test samples pixels by position.
        button->setFixedSize(60, 24);
        layout->addWidget(button);
        layout->addStretch();
        window.show();
        window.activateWindow();
        // EXPECT and not ASSERT, because a failing ASSERT returns from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, VelloraTest::HangTimeoutMs));
    }

    // Clicks the button as a user would and waits until the popup is on the screen. The function
    // returns a value, which rules out ASSERT here; on failure it records the error and returns
    // null, so a caller that uses the menu has to check it.
    QMenu* open()
    {
        VelloraTest::mouseClick(button, QPoint(30, 12));
        QMenu* menu = button->popupMenu();
        EXPECT_NE(menu, nullptr);
        if (menu) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(menu, VelloraTest::HangTimeoutMs));
        }
        return menu;
    }

    QWidget window;
    ColorPushButton* button = nullptr;
};

// A top-level window filled with one colour, under the pointer.
struct Swatch {
    // The window covers (700, 500) to (900, 700), so the pointer at (800, 600) sits in its middle,
    // 100 pixels from each edge. Without a frame the whole rectangle shows the one colour.
    explicit Swatch(QColor colour)
    {
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, colour);
        window.setPalette(palette);
        window.setGeometry(700, 500, 200, 200);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
        QCursor::setPos(800, 600);
    }
    QWidget window;
};

} // namespace

TEST(ColorPushButton, ColourSettersAreSilent)
{
    ColorPushButton button(true);
    EXPECT_EQ(button.color(), Color(0, 0, 0, 65535)) << "opaque black";
    EXPECT_EQ(button.text(), " ");
    EXPECT_TRUE(button.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(button.minimumHeight(), 22);

    // valueChanged exists for Color and for QColor. The bare name would be ambiguous, so qOverload
    // picks the one each spy listens to.
    QSignalSpy changed(&button, qOverload<Color>(&ColorPushButton::valueChanged));
    QSignalSpy changedQ(&button, qOverload<QColor>(&ColorPushButton::valueChanged));
    button.setColor(Color(1, 2, 3, 4));
    EXPECT_EQ(button.color(), Color(1, 2, 3, 4));
    // QColor stores its components as integers, so 0.5 need not read back as exactly 0.5. The
    // expected colour is therefore computed from what q returns and not from the literals above.
    QColor q;
    q.setRgbF(0.5, 0.25, 1.0, 0.1);
    button.setColor(q);
    // Each component x 65535, truncated.
    EXPECT_EQ(button.color(), Color(int(q.redF() * 65535), int(q.greenF() * 65535), 65535, int(q.alphaF() * 65535)));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(changedQ.count(), 0);
    // 13107 is exactly a fifth of 65535, hence the alpha of 0.2. The tolerance of 1e-4 is finer
    // than an 8-bit step of about 0.004: blue squeezed through 8 bits would come back as 128 / 255
    // = 0.50196 and fail.
    button.setColor(Color(65535, 0, 32768, 13107));
    EXPECT_DOUBLE_EQ(button.qColor().redF(), 1.0);
    EXPECT_NEAR(button.qColor().blueF(), 32768 / 65535.0, 1e-4);
    EXPECT_NEAR(button.qColor().alphaF(), 0.2, 1e-4);
}

TEST(ColorPushButton, SwatchShowsTheColourOpaqueAndOverTheCheckerboard)
{
    Host host(true);
    host.button->setColor(Color(65535, 0, 0, 16384)); // a quarter-opaque red
    const QImage picture = host.button->grab().toImage();
    VelloraTest::saveScreenshot(picture);
    // Upper left: plain red. Lower right: red over the light and dark cells.
    EXPECT_EQ(QColor(picture.pixel(8, 7)), QColor(255, 0, 0));
    // At a quarter opacity red gains 0.25 x 255, about 64, over green on a grey cell of any
    // brightness, so a margin of 20 holds on light and dark cells alike. Green comes from the cell
    // alone, as 0.75 of its value.
    const QColor lower(picture.pixel(50, 17));
    EXPECT_GT(lower.red(), lower.green() + 20);
    EXPECT_GT(lower.green(), 80) << "the checkerboard shows through";
    // A frame of (50, 47, 47) around it.
    EXPECT_EQ(QColor(picture.pixel(30, 2)), QColor(50, 47, 47));
}

// Follows one button through two openings of its popup. What must survive between them, the colour
// and the page, cannot live in the popup, since closing deletes the menu together with its picker.
TEST(ColorPushButton, PopupEditsAndRemembersItsPage)
{
    Host host(true);
    host.button->setColor(Color(20000, 40000, 60000, 65535));
    QMenu* menu = host.open();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parent(), nullptr) << "a menu of its own";
    EXPECT_EQ(menu->geometry().topLeft(), host.button->mapToGlobal(QPoint(0, host.button->height())))
        << "placed below the button";
    ColorPickerWidget* picker = host.button->colorPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(Slider(picker, "Blue")->valueAsInt64(), 60000);
    EXPECT_EQ(picker->colorSpacePage(), ColorPickerWidget::RGB);

    // An edit: first the Color signal, then the QColor one.
    QList<QString> order;
    // Both handlers append to the same list, which shows the order across the two signals. Two
    // separate spies would only give a count for each.
    QObject::connect(host.button, qOverload<Color>(&ColorPushButton::valueChanged), [&](Color c) {
        order.append("Color " + c.name());
    });
    QObject::connect(host.button, qOverload<QColor>(&ColorPushButton::valueChanged), [&](QColor c) {
        // greenF() returns a fraction that may lie a hair below 1000 / 65535. Adding 0.5 before
        // the truncation brings it back to 1000 and not 999.
        order.append(QStringLiteral("QColor %1").arg(int(c.greenF() * 65535 + 0.5)));
    });
    Slider(picker, "Green")->setValue(QStringLiteral("1000"));
    EXPECT_EQ(order, (QList<QString>{"Color 20000,1000,60000,65535", "QColor 1000"}));
    EXPECT_EQ(host.button->color(), Color(20000, 1000, 60000, 65535));

    // The button's colour comes back into the picker: saturation 0 resets the hue.
    Slider(picker, "Hue")->setValue(QStringLiteral("120"));
    // Makes sure that the hue really was 120 before, or the check for 0 further down would pass
    // without any reset.
    ASSERT_NEAR(Slider(picker, "Hue")->valueAsDouble(), 120.0, 0.01);
    // With saturation 0 red, green and blue are equal, and such a colour carries no hue. Once it
    // has gone to the button and back as RGB, the 120 cannot be recovered.
    Slider(picker, "Saturation")->setValue(QStringLiteral("0"));
    EXPECT_EQ(Slider(picker, "Hue")->valueAsDouble(), 0.0);
    const Color grey = host.button->color();
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.g, grey.b);

    // Closing deletes menu and picker and remembers the page.
    picker->setColorSpacePage(ColorPickerWidget::CIELab);
    // Taken before the popup closes: a QPointer turns null when its object dies, while the plain
    // pointers would dangle and could not be tested.
    QPointer<QMenu> closedMenu = menu;
    QPointer<ColorPickerWidget> closedPicker = picker;
    menu->hide();
    DeletePending();
    EXPECT_FALSE(closedMenu);
    EXPECT_FALSE(closedPicker);
    // The button has to forget both objects, so that its accessors return null and not the address
    // of something deleted.
    EXPECT_EQ(host.button->popupMenu(), nullptr);
    EXPECT_EQ(host.button->colorPicker(), nullptr);

    // This opening builds a new picker, so CIELab can only come from a page kept outside the old
    // one.
    host.open();
    ASSERT_NE(host.button->colorPicker(), nullptr);
    EXPECT_EQ(host.button->colorPicker()->colorSpacePage(), ColorPickerWidget::CIELab);
    // Both rectangles are in screen coordinates, so their union frames the button together with
    // its popup.
    const QRect shown = host.button->popupMenu()->geometry().united(
        QRect(host.button->mapToGlobal(QPoint(0, 0)), host.button->size()));
    VelloraTest::saveScreenScreenshot(shown.adjusted(-8, -8, 8, 8));
    host.button->popupMenu()->hide();
    DeletePending();
}

// Runs one whole pick: start, plain move, press, held move, release. Starting closes the popup but
// keeps its picker alive under the button, and the release ends the grabs, drops that picker and
// opens a new popup.
TEST(ColorPushButton, EyeDropperPicksAScreenPixel)
{
    // Shown before the host, so that the host is the last window to be activated and is the active
    // one when the input begins.
    Swatch swatch(QColor(10, 200, 33));
    Host host(false); // alpha slider hidden
    // The odd alpha of 1234 is there to be replaced: the pick must yield 65535 even though no
    // alpha slider is shown.
    host.button->setColor(Color(1, 2, 3, 1234));
    host.open();
    QPointer<ColorPickerWidget> picker = host.button->colorPicker();
    ASSERT_TRUE(picker);
    picker->setColorSpacePage(ColorPickerWidget::HSL);
    QSignalSpy started(picker.data(), &ColorPickerWidget::eyeDropperStarted);
    QSignalSpy changed(host.button, qOverload<Color>(&ColorPushButton::valueChanged));

    // No name is given, so this takes the first push button found in the picker. click() runs its
    // handlers before it returns, which is why the state can be checked directly afterwards.
    picker->findChild<QPushButton*>()->click();
    ASSERT_EQ(started.count(), 1);
    EXPECT_TRUE(picker->isEyeDropperActive());
    EXPECT_EQ(QWidget::mouseGrabber(), host.button) << "the button holds the mouse";
    EXPECT_EQ(QWidget::keyboardGrabber(), host.button);
    EXPECT_EQ(host.button->popupMenu(), nullptr) << "the popup is gone while picking";
    // A child widget is deleted with its parent. The picker runs the eye dropper, so it has to
    // leave the menu before the menu goes.
    EXPECT_EQ(picker->parent(), host.button) << "the picker outlives it";
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);

    // Plain moves pick nothing; a held button picks live, the release ends it.
    QCursor::setPos(800, 600);
    QTest::mouseMove(host.button, host.button->mapFromGlobal(QPoint(800, 600)));
    EXPECT_EQ(changed.count(), 0);
    // The screen point in the button's own coordinates, far outside its 60 x 24 pixels. Only a
    // widget that holds the mouse grab receives such events in real use.
    const QPoint over = host.button->mapFromGlobal(QPoint(800, 600));
    QTest::mousePress(host.button, Qt::LeftButton, Qt::NoModifier, over);
    EXPECT_EQ(changed.count(), 0);
    // Built by hand to control both button fields: a move made while dragging has no button that
    // caused it, but the left one among those held down. The held button is what separates this
    // move from the plain one above.
    QMouseEvent held(QEvent::MouseMove, over, QPoint(800, 600), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(host.button, &held);
    EXPECT_GT(changed.count(), 0) << "a live preview";
    // An 8-bit value v becomes v x 257 in 16 bits, because 255 x 257 = 65535. The swatch's 10, 200
    // and 33 thus give 2570, 51400 and 8481.
    const Color picked(10 * 257, 200 * 257, 33 * 257, 65535);
    EXPECT_EQ(host.button->color(), picked);
    QTest::mouseRelease(host.button, Qt::LeftButton, Qt::NoModifier, over);

    EXPECT_EQ(host.button->color(), picked) << "multiples of 257, opaque even without the alpha slider";
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The popup opens again with a fresh picker on the same page.
    DeletePending();
    EXPECT_FALSE(picker);
    ASSERT_NE(host.button->popupMenu(), nullptr);
    ASSERT_NE(host.button->colorPicker(), nullptr);
    EXPECT_TRUE(host.button->popupMenu()->isVisible());
    EXPECT_EQ(host.button->colorPicker()->colorSpacePage(), ColorPickerWidget::HSL);
    // The new picker starts from the picked colour and not from the one the popup was first opened
    // with.
    EXPECT_EQ(Slider(host.button->colorPicker(), "Green")->valueAsInt64(), 200 * 257);
    host.button->popupMenu()->hide();
    DeletePending();
}

// A key press also completes the eye dropper and brings the popup back, but it leaves the colour
// alone. The starting values are far below the swatch's 250 x 257 = 64250, so an accidental pick
// would show.
TEST(ColorPushButton, KeyEndsTheEyeDropperUnchanged)
{
    Swatch swatch(QColor(250, 250, 0));
    Host host(true);
    host.button->setColor(Color(100, 200, 300, 400));
    host.open();
    QPointer<ColorPickerWidget> picker = host.button->colorPicker();
    QSignalSpy completed(picker.data(), &ColorPickerWidget::eyeDropperCompleted);
    picker->findChild<QPushButton*>()->click();
    ASSERT_TRUE(picker->isEyeDropperActive());
    // Sent to the button, because that is the widget holding the keyboard grab while the eye
    // dropper runs.
    QTest::keyClick(host.button, Qt::Key_Escape);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(host.button->color(), Color(100, 200, 300, 400));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    ASSERT_NE(host.button->popupMenu(), nullptr) << "the popup opens again";
    EXPECT_TRUE(host.button->popupMenu()->isVisible());
    host.button->popupMenu()->hide();
    DeletePending();
}

// Uses a picker without a colour button, so the widget that takes the grabs is set explicitly. Qt
// has one mouse grabber and one keyboard grabber at a time and keeps no stack of earlier ones, so
// the picker itself must note who held them and hand them back.
TEST(ColorPushButton, EarlierGrabbersGetTheirGrabsBack)
{
    Swatch swatch(QColor(0, 0, 0));
    QWidget window;
    window.setGeometry(60, 60, 400, 500);
    auto* holder = new QLineEdit(&window);
    holder->setGeometry(10, 10, 100, 24);
    auto* grabber = new QWidget(&window);
    grabber->setGeometry(10, 40, 100, 24);
    auto* picker = new ColorPickerWidget(&window, 0, 0, 0, 65535, true);
    picker->setGeometry(120, 10, 240, 460);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
    picker->setGrabMouseAndKeyboardWidget(grabber);

    holder->grabMouse();
    holder->grabKeyboard();
    picker->findChild<QPushButton*>()->click();
    EXPECT_EQ(QWidget::mouseGrabber(), grabber);
    EXPECT_EQ(QWidget::keyboardGrabber(), grabber);
    QTest::keyClick(grabber, Qt::Key_A);
    EXPECT_FALSE(picker->isEyeDropperActive());
    EXPECT_EQ(QWidget::mouseGrabber(), holder);
    EXPECT_EQ(QWidget::keyboardGrabber(), holder);
    // The grabs are given up here so that the press below, and any test that runs later, is not
    // diverted to the line edit.
    holder->releaseMouse();
    holder->releaseKeyboard();

    // Once over, the grab widget's events take their normal path again.
    QSignalSpy completed(picker, &ColorPickerWidget::eyeDropperCompleted);
    VelloraTest::EventWaiter pressed(grabber, QEvent::MouseButtonPress);
    QTest::mousePress(grabber, Qt::LeftButton);
    // A press on the same widget would have counted during a pick. Now it must not complete
    // anything.
    EXPECT_EQ(completed.count(), 0);
}

TEST(ColorPushButton, InAGraphicsSceneTheViewHoldsTheGrabs)
{
    Swatch swatch(QColor(0, 0, 0));
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.setGeometry(100, 100, 400, 560);
    // Aligned to the top left, with a scene rectangle starting at (0, 0), scene and viewport
    // coordinates agree. The click at (30, 12) then lands in the middle of the 60 x 24 button.
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scene.setSceneRect(0, 0, 380, 540);
    // Created without a parent, because only a top-level widget can be embedded in a scene. The
    // proxy made by addWidget() owns it from then on.
    auto* button = new ColorPushButton(true);
    button->resize(60, 24);
    scene.addWidget(button);
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, VelloraTest::HangTimeoutMs));

    VelloraTest::mouseClick(view.viewport(), view.mapFromScene(QPointF(30, 12)));
    QMenu* menu = button->popupMenu();
    ASSERT_NE(menu, nullptr);
    // The popup is an item of the scene, above everything, below the button.
    QGraphicsProxyWidget* popupItem = menu->graphicsProxyWidget();
    ASSERT_NE(popupItem, nullptr);
    EXPECT_EQ(popupItem->scene(), &scene);
    EXPECT_EQ(popupItem->zValue(), 999.0);
    EXPECT_TRUE(popupItem->isVisible());
    // The button lies at (0, 0) and is 24 high, so the popup's top is expected at 24 and its left
    // edge at 0, give or take a pixel.
    EXPECT_NEAR(popupItem->sceneBoundingRect().top(), 24, 1);
    EXPECT_NEAR(popupItem->sceneBoundingRect().left(), 0, 1);
    QCoreApplication::processEvents();
    VelloraTest::saveScreenshot(view.grab().toImage());

    ColorPickerWidget* picker = button->colorPicker();
    ASSERT_NE(picker, nullptr);
    picker->findChild<QPushButton*>()->click();
    // The embedded button has no window of its own in the window system, so the view that displays
    // the scene takes both grabs in its place.
    EXPECT_EQ(QWidget::mouseGrabber(), &view);
    EXPECT_EQ(QWidget::keyboardGrabber(), &view);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    if (button->popupMenu())
        button->popupMenu()->hide();
    DeletePending();
}

// Deletes the button in its two busy states, first with the popup open and then in the middle of a
// pick. Each round needs a new host because it destroys the button of the last one.
TEST(ColorPushButton, DestroyedWithItsPopupOrEyeDropperOpen)
{
    Swatch swatch(QColor(0, 0, 0));
    for (bool dropping : {false, true}) {
        auto host = std::make_unique<Host>(true);
        host->open();
        QPointer<QMenu> menu = host->button->popupMenu();
        QPointer<ColorPickerWidget> picker = host->button->colorPicker();
        if (dropping) {
            picker->findChild<QPushButton*>()->click();
            ASSERT_TRUE(picker->isEyeDropperActive());
            // Flushes the closed menu first, so that the button is deleted while it holds just the
            // picker and the grabs.
            DeletePending();
        }
        delete host->button;
        DeletePending();
        EXPECT_FALSE(menu) << dropping;
        EXPECT_FALSE(picker) << dropping;
        // A grab that outlived the button would keep input from reaching the widgets of later
        // tests.
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr) << dropping;
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr) << dropping;
    }
}
