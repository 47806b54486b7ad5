// Keyboard focus and pointer hover of the sliders, under a real window system.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>

#include "core/widgets/Palettes.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "core/widgets/PrecisionSlider.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"

using Vellora::PrecisionRangeSlider;
using Vellora::PrecisionSlider;
using RangeValue = Vellora::PrecisionRangeSlider::RangeValue;

namespace {

// before, the control, after: three stops of the window's focus chain, made
// in that order as a dialog makes them.
struct Chain {
    // `make` receives the window as parent and returns the control. It has to run between the
    // creation of the two line edits, because the tab order follows creation and not the layout.
    template <typename Make>
    explicit Chain(Make make)
    {
        window.setGeometry(200, 200, 320, 170);
        auto* layout = new QVBoxLayout(&window);
        before = new QLineEdit("before", &window);
        auto* control = make(&window);
        after = new QLineEdit("after", &window);
        layout->addWidget(before);
        layout->addWidget(control);
        layout->addWidget(after);
        window.show();
        window.activateWindow();
        // Widgets receive keyboard focus only in an active window, so the focus is not set until
        // activation is confirmed. The checks are EXPECT because a fatal ASSERT cannot be used in
        // a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, VelloraTest::HangTimeoutMs));
        before->setFocus(Qt::OtherFocusReason);
        EXPECT_TRUE(before->hasFocus());
    }

    // Tab or Backtab pressed on whatever has the focus.
    static void press(Qt::Key key)
    {
        // The target is looked up at each press, since an earlier key may have moved the focus
        // into an editor inside the control.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
    }

    QWidget window;
    QLineEdit* before = nullptr;
    QLineEdit* after = nullptr;
};

// Moves the real pointer and waits until `widget` hears of it.
void PointAt(QWidget* widget, QPoint position, QEvent::Type expected)
{
    // The waiter must exist before the pointer moves, or the event could arrive unnoticed. An
    // Enter comes only if the pointer was outside the widget before.
    VelloraTest::EventWaiter waiter(widget, expected);
    QCursor::setPos(widget->mapToGlobal(position));
    ASSERT_TRUE(waiter.wait());
}

} // namespace

TEST(SliderFocus, TabbingInEditsWithTheWholeTextSelected)
{
    PrecisionSlider* slider = nullptr;
    Chain chain([&](QWidget* parent) {
        // The assignment hands the pointer to the test while its value goes back to Chain. The
        // window owns the control.
        return slider = new PrecisionSlider("Amount", "0", "100", "12", PrecisionSlider::Integer, PrecisionSlider::RangeBar,
                                            parent);
    });
    QLineEdit* editor = slider->findChild<QLineEdit*>();

    Chain::press(Qt::Key_Tab);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->hasFocus());
    // Since the old text is selected, typing 42 replaces it. With a bare cursor the result would
    // still contain the 12.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("12"));
    EXPECT_TRUE(slider->findChild<QLabel*>()->isHidden());

    // Typing and tabbing on commits the value and leaves the slider.
    QSignalSpy changed(slider, QOverload<const QString&>::of(&PrecisionSlider::valueChanged));
    QTest::keyClicks(editor, "42");
    Chain::press(Qt::Key_Tab);
    EXPECT_EQ(slider->valueAsString(), QStringLiteral("42"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(chain.after->hasFocus());
    EXPECT_TRUE(editor->isHidden());
    EXPECT_TRUE(slider->findChild<QLabel*>()->isVisible());
    EXPECT_EQ(slider->focusProxy(), nullptr);
}

TEST(SliderFocus, AClickFocusesWithoutEditingUntilItsRelease)
{
    PrecisionSlider* slider = nullptr;
    Chain chain([&](QWidget* parent) {
        return slider = new PrecisionSlider("Amount", "0", "100", "12", PrecisionSlider::Integer, PrecisionSlider::Stepper,
                                            parent);
    });
    QLineEdit* editor = slider->findChild<QLineEdit*>();
    // An arrow click focuses the slider by mouse and steps; it does not edit.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(8, slider->height() / 2));
    EXPECT_EQ(slider->valueAsString(), QStringLiteral("11"));
    EXPECT_TRUE(editor->isHidden());
}

TEST(RangeSliderFocus, TabWalksEditorsThenHandlesThenLeaves)
{
    PrecisionRangeSlider* slider = nullptr;
    Chain chain([&](QWidget* parent) { return slider = new PrecisionRangeSlider("Range", "0", "100", "20", "80", parent); });
    // The left editor comes first in the list, which the selected text 20 confirms below.
    const QList<QLineEdit*> editors = slider->findChildren<QLineEdit*>();
    QLineEdit* left = editors[0];
    QLineEdit* right = editors[1];

    Chain::press(Qt::Key_Tab);
    EXPECT_TRUE(left->hasFocus());
    EXPECT_EQ(left->selectedText(), QStringLiteral("20"));

    QTest::keyClicks(left, "25");
    Chain::press(Qt::Key_Tab);
    EXPECT_TRUE(left->isHidden());
    EXPECT_TRUE(right->hasFocus());
    EXPECT_EQ(slider->value(), (RangeValue{"25", "80"})) << "the left editor was committed";

    QTest::keyClicks(right, "70");
    Chain::press(Qt::Key_Tab);
    EXPECT_TRUE(right->isHidden());
    // One widget stands for both handles. From here on the slider itself has the focus and keeps
    // track of which handle the keys move.
    EXPECT_TRUE(slider->hasFocus());
    EXPECT_EQ(slider->value(), (RangeValue{"25", "70"}));

    // Now the arrow keys move the left handle by one.
    const QImage leftHandle = slider->grab().toImage();
    VelloraTest::saveScreenshot(leftHandle, "left-handle");
    // Two steps right and one left add 1 in total, so 25 becomes 26 and both directions are
    // covered.
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Right);
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(slider->value(), (RangeValue{"26", "70"}));

    // This Tab moves from the left handle to the right one without leaving the widget, so
    // hasFocus() alone cannot show the change. The next key does, by moving 70 to 69.
    Chain::press(Qt::Key_Tab);
    EXPECT_TRUE(slider->hasFocus());
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(slider->value(), (RangeValue{"26", "69"}));
    VelloraTest::saveScreenshot(*slider, "right-handle");

    Chain::press(Qt::Key_Tab);
    EXPECT_TRUE(chain.after->hasFocus());
    EXPECT_FALSE(left->isVisible() || right->isVisible());
    // Without the keyboard the arrow keys do nothing to the slider.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(slider->value(), (RangeValue{"26", "69"}));

    // The handle that holds the keyboard is ringed in the highlight colour
    // (blended at its edges): the only coloured pixels of the grey theme.
    const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    const QImage unfocused = slider->grab().toImage();
    const auto countHighlight = [&](const QImage& image) {
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The saturation limit excludes greys, which have no hue (Qt reports -1), and the
                // tolerance of 20 admits the blended edge pixels. A matching pixel adds 1.
                count += pixel.hsvSaturation() > 80 && std::abs(pixel.hsvHue() - highlight.hsvHue()) < 20;
            }
        return count;
    };
    EXPECT_GT(countHighlight(leftHandle), 0);
    // Finding none without focus shows that the pixels counted before came from the ring.
    EXPECT_EQ(countHighlight(unfocused), 0);
}

TEST(RangeSliderFocus, BacktabWalksTheOtherWay)
{
    PrecisionRangeSlider* slider = nullptr;
    Chain chain([&](QWidget* parent) { return slider = new PrecisionRangeSlider("Range", "0", "100", "20", "80", parent); });
    const QList<QLineEdit*> editors = slider->findChildren<QLineEdit*>();
    // The walk starts behind the slider and passes right handle, left handle, right editor and
    // left editor, the reverse of the Tab order.
    chain.after->setFocus(Qt::OtherFocusReason);

    Chain::press(Qt::Key_Backtab);
    EXPECT_TRUE(slider->hasFocus());
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), (RangeValue{"20", "81"})) << "the right handle first";
    Chain::press(Qt::Key_Backtab);
    // Only the left value changes, from 20 to 21, so the handle did switch although the focus
    // stayed on the same widget.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), (RangeValue{"21", "81"}));
    Chain::press(Qt::Key_Backtab);
    EXPECT_TRUE(editors[1]->hasFocus());
    Chain::press(Qt::Key_Backtab);
    EXPECT_TRUE(editors[0]->hasFocus());
    EXPECT_TRUE(editors[1]->isHidden());

    // Leaving gives up the focus once: the key does not walk the slider again.
    Chain::press(Qt::Key_Backtab);
    EXPECT_TRUE(editors[0]->isHidden());
    EXPECT_FALSE(slider->hasFocus());
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(slider->value(), (RangeValue{"21", "81"}));
}

TEST(SliderHover, ThePointerLightensBarAndArrows)
{
    PrecisionSlider* slider = nullptr;
    Chain chain([&](QWidget* parent) {
        return slider = new PrecisionSlider("Amount", "0", "100", "50", PrecisionSlider::Integer, PrecisionSlider::RangeBar,
                                            parent);
    });
    // The pointer is first parked on the upper line edit. If it already rested on the slider, the
    // later move would bring no Enter and the first colour would be the hovered one.
    PointAt(chain.window.findChild<QLineEdit*>(), QPoint(5, 5), QEvent::Enter);

    // Three rows below the label lies inside the bar. Column 20 is near its left end, well away
    // from the marker at 50 of 100.
    const int barRow = slider->findChild<QLabel*>()->height() + 3;
    // Each call renders the slider anew, so the colour reflects the hover state at that moment.
    const auto barColour = [&] { return slider->grab().toImage().pixelColor(20, barRow); };
    EXPECT_EQ(barColour(), SliderPalette::BarGradientStart);

    // The pointer rests near the right edge, far from the sampled column: hovering lights the bar
    // as a whole, not just the spot below the pointer.
    PointAt(slider, QPoint(slider->width() - 10, 5), QEvent::Enter);
    EXPECT_EQ(barColour(), SliderPalette::BarHoverGradientStart);
    VelloraTest::saveScreenshot(*slider, "hover");

    // Editing ends with the pointer still there: the hover stays lit and the
    // pointer stays where it was.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, 5));
    ASSERT_TRUE(slider->findChild<QLineEdit*>()->isVisible());
    const QPoint pointer = QCursor::pos();
    // Moving the focus away closes the editor without any movement of the pointer, so no new Enter
    // can be counted on to restore the hover.
    chain.after->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(slider->findChild<QLineEdit*>()->isHidden());
    EXPECT_EQ(QCursor::pos(), pointer);
    EXPECT_EQ(barColour(), SliderPalette::BarHoverGradientStart);

    // The point is 30 pixels beyond the lower right corner, so the slider receives a Leave and
    // returns to its first colour.
    PointAt(slider, QPoint(slider->width() + 30, slider->height() + 30), QEvent::Leave);
    EXPECT_EQ(barColour(), SliderPalette::BarGradientStart);
}
