/*
 * Drives a PrecisionSlider through texts, ranges, drags, clicks and typed edits, and compares the
 * held 64-bit number, the shown text and the signals with expected values. Tests of pure value
 * logic build an unshown slider with MakeSlider, while those that need geometry, visibility or
 * focus build a Host, a real window around the slider. A Signals recorder is attached after
 * construction, so it counts changes made by the test and not those of the initial value. In
 * Decimal mode the held number is the value times 1e9, in Integer mode the value itself. The last
 * test feeds events straight to a FocusEventFilter on a plain QObject.
 */
#include "core/widgets/PrecisionSlider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDoubleValidator>
#include <QFocusEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QFile>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cstdint>
#include <limits>
#include <memory>

#include "core/widgets/Palettes.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using Vellora::PrecisionSlider;

namespace {

// These ends matter because out-of-range conversions are expected to stop exactly at them.
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();

// A slider in a window with room around it, so that drags may leave the
// slider and still land in the window. A line edit ahead of it takes the
// window's first focus (a slider focused by window activation edits at once).
struct Host {
    // The side margins of 40 take up the extra 80 of the window width, so the slider gets exactly
    // `width` pixels. Tests may drag up to 40 pixels past either side and still be inside the
    // window.
    Host(const QString& minimum, const QString& maximum, const QString& value, PrecisionSlider::NumberMode mode,
         PrecisionSlider::DisplayStyle style, int width = 240)
    {
        window.setGeometry(50, 50, width + 80, 150);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 20, 40, 20);
        layout->addWidget(new QLineEdit(&window));
        // The window is the parent and deletes the slider, so the pointer is valid for as long as
        // the Host lives.
        slider = new PrecisionSlider("Amount", minimum, maximum, value, mode, style, &window);
        layout->addWidget(slider);
        layout->addStretch();
        window.show();
        // Waiting for exposure gives the layout its final sizes before a test reads width() or
        // height() to choose mouse positions.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
    }

    // The search starts at the slider, so it finds the slider's own editor and not the line edit
    // placed ahead of it.
    QLineEdit* editor() const { return slider->findChild<QLineEdit*>(); }
    // The slider's editor is also a descendant of the window, so the search is limited to direct
    // children to tell the two apart.
    QLineEdit* other() const { return window.findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly); }
    QLabel* label() const { return slider->findChild<QLabel*>(); }

    QWidget window;
    PrecisionSlider* slider = nullptr;
};

// Records the three change signals in their order of arrival.
struct Signals {
    // valueChanged is overloaded on three argument types, so each spy has to name its overload.
    // The slider must outlive the calls a test makes through it, but the spies merely listen and
    // do not own it.
    explicit Signals(PrecisionSlider* slider)
        : integers(slider, QOverload<int64_t>::of(&PrecisionSlider::valueChanged)),
          doubles(slider, QOverload<double>::of(&PrecisionSlider::valueChanged)),
          texts(slider, QOverload<const QString&>::of(&PrecisionSlider::valueChanged))
    {
    }
    // One change counts as 2 here, since the text signal comes together with the number signal of
    // the slider's mode.
    int total() const { return integers.count() + doubles.count() + texts.count(); }
    void clear()
    {
        integers.clear();
        doubles.clear();
        texts.clear();
    }

    QSignalSpy integers;
    QSignalSpy doubles;
    QSignalSpy texts;
};

// The slider has no parent and is never shown, so the returned pointer is its owner. The default
// range of -1000 to 1000 limits the initial value, but the conversion tests rely on setValue going
// beyond it.
std::unique_ptr<PrecisionSlider> MakeSlider(PrecisionSlider::NumberMode mode, const QString& value = "0",
                                            const QString& minimum = "-1000", const QString& maximum = "1000")
{
    return std::make_unique<PrecisionSlider>("Amount", minimum, maximum, value, mode, PrecisionSlider::RangeBar);
}

} // namespace

TEST(PrecisionSlider, DecimalTextsAreHeldInFixedPoint)
{
    // `held` is the fixed-point number, `shown` its text with six significant digits, and
    // `emitted` the argument of the double signal, which may differ from held / 1e9.
    struct Case {
        const char* text;
        int64_t held;
        const char* shown;
        double emitted;
    };
    // For 0.1234567891 the product with 1e9 is 123456789.1, held as 123456789 and shown as
    // 0.123457, while the signal still carries the full parsed number. Finite overflows such as
    // 1e300 also emit the parsed number, but the infinities emit the saturated one, about
    // 9223372036.85.
    const Case cases[] = {
        {"0.1", 100000000, "0.1", 0.1},
        {"1e-10", 0, "0", 1e-10}, // below the last held digit
        {"-2.5", -2500000000, "-2.5", -2.5},
        {"0.1234567891", 123456789, "0.123457", 0.1234567891}, // the text as parsed, finer than held
        {"abc", 0, "0", 0.0},
        // Texts from project files must not overflow the conversion.
        {"nan", 0, "0", 0.0},
        {"1e300", Int64Max, "9.22337e+09", 1e300},
        {"-1e300", Int64Min, "-9.22337e+09", -1e300},
        {"inf", Int64Max, "9.22337e+09", double(Int64Max) / 1e9},
        {"-inf", Int64Min, "-9.22337e+09", double(Int64Min) / 1e9},
        {"1234567890123456789012345", Int64Max, "9.22337e+09", 1234567890123456789012345.0},
    };
    for (const Case& c : cases) {
        // Starting from 7 makes every row a real change, including those that end at 0. From a
        // start of 0 they would emit nothing and the counts of 1 would fail.
        auto slider = MakeSlider(PrecisionSlider::Decimal, "7");
        Signals spy(slider.get());
        slider->setValue(QString(c.text));
        // The expected 1e300 result is Int64Max although the slider's range ends at 1000: setting
        // a value by text does not clamp it to the range.
        EXPECT_EQ(slider->valueAsInt64(), c.held) << c.text;
        EXPECT_EQ(slider->valueAsString(), QString(c.shown)) << c.text;
        EXPECT_DOUBLE_EQ(slider->valueAsDouble(), double(c.held) / 1e9) << c.text;
        ASSERT_EQ(spy.doubles.count(), 1) << c.text;
        EXPECT_DOUBLE_EQ(spy.doubles[0][0].toDouble(), c.emitted) << c.text;
        ASSERT_EQ(spy.texts.count(), 1) << c.text;
        EXPECT_EQ(spy.texts[0][0].toString(), QString(c.shown)) << c.text;
        // The integer signal stays silent in Decimal mode, so a listener never receives the scaled
        // number by mistake.
        EXPECT_EQ(spy.integers.count(), 0) << c.text;
    }
}

TEST(PrecisionSlider, IntegerTextsAgreeWithTheHeldNumber)
{
    struct Case {
        const char* text;
        int64_t held;
        const char* shown;
    };
    // Fractions are cut off, so 12.7 gives 12. A long run of digits saturates at the 64-bit ends,
    // whereas exponent forms and words give 0, unlike in Decimal mode where 1e300 saturates.
    const Case cases[] = {
        {"12.7", 12, "12"},
        {"-3", -3, "-3"},
        {"abc", 0, "0"},
        {"1e300", 0, "0"}, // no integer text
        {"inf", 0, "0"},
        {"nan", 0, "0"},
        {"1234567890123456789012345", Int64Max, "9223372036854775807"},
        {"-1234567890123456789012345", Int64Min, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        auto slider = MakeSlider(PrecisionSlider::Integer, "7");
        Signals spy(slider.get());
        slider->setValue(QString(c.text));
        EXPECT_EQ(slider->valueAsInt64(), c.held) << c.text;
        EXPECT_EQ(slider->valueAsString(), QString(c.shown)) << c.text;
        // Parsing the shown text must give back the held number, even at the saturated ends, so
        // text and number cannot drift apart.
        EXPECT_EQ(slider->valueAsString().toLongLong(), slider->valueAsInt64()) << c.text;
        ASSERT_EQ(spy.integers.count(), 1) << c.text;
        EXPECT_EQ(spy.integers[0][0].value<int64_t>(), c.held) << c.text;
        ASSERT_EQ(spy.texts.count(), 1) << c.text;
        EXPECT_EQ(spy.texts[0][0].toString(), QString(c.shown)) << c.text;
        EXPECT_EQ(spy.doubles.count(), 0) << c.text;
    }
}

TEST(PrecisionSlider, AnEmptyInitialTextShowsItsNumber)
{
    // The held text also starts out empty: the value must still be shown.
    for (auto mode : {PrecisionSlider::Integer, PrecisionSlider::Decimal}) {
        // Zero lies inside -5 to 5, so clamping does not change it and cannot be what makes the
        // text appear.
        Host host("-5", "5", "", mode, PrecisionSlider::RangeBar);
        EXPECT_EQ(host.slider->valueAsString(), QStringLiteral("0"));
        EXPECT_EQ(host.slider->valueAsInt64(), 0);
        EXPECT_EQ(host.label()->text(), QStringLiteral("Amount: 0"));
    }
    // The empty text counts as 0, which lies below the minimum of 3 and is raised to it.
    Host clamped("3", "5", "", PrecisionSlider::Integer, PrecisionSlider::RangeBar);
    EXPECT_EQ(clamped.slider->valueAsString(), QStringLiteral("3"));
}

TEST(PrecisionSlider, TheLabelShowsNameValueAndPostfix)
{
    Host host("0", "100", "42", PrecisionSlider::Integer, PrecisionSlider::RangeBar);
    EXPECT_EQ(host.label()->text(), QStringLiteral("Amount: 42"));
    Signals spy(host.slider);
    // The postfix belongs to the label alone. It changes the display at once, without waiting for
    // the next value.
    host.slider->setPostfix(" px");
    EXPECT_EQ(host.label()->text(), QStringLiteral("Amount: 42 px"));
    host.slider->setValue(QStringLiteral("43"));
    EXPECT_EQ(host.label()->text(), QStringLiteral("Amount: 43 px"));
    EXPECT_EQ(spy.texts.count(), 1) << "the postfix itself announces nothing";
}

TEST(PrecisionSlider, SettingTheSameValueTwiceEmitsNothing)
{
    auto slider = MakeSlider(PrecisionSlider::Decimal);
    Signals spy(slider.get());
    slider->setValue(QStringLiteral("0.5"));
    // One double signal and one text signal make the 2.
    EXPECT_EQ(spy.total(), 2);
    spy.clear();
    slider->setValue(QStringLiteral("0.5"));
    // The int64_t overload takes the held number, not whole units: 500000000 is 0.5 again.
    // Sameness is thus judged across both overloads.
    slider->setValue(int64_t(500000000));
    EXPECT_EQ(spy.total(), 0);

    // 250000000 / 1e9 is 0.25, and both signals report the value in units rather than in fixed
    // point.
    slider->setValue(int64_t(250000000));
    ASSERT_EQ(spy.doubles.count(), 1);
    EXPECT_DOUBLE_EQ(spy.doubles[0][0].toDouble(), 0.25);
    ASSERT_EQ(spy.texts.count(), 1);
    EXPECT_EQ(spy.texts[0][0].toString(), QStringLiteral("0.25"));
}

TEST(PrecisionSlider, RangeIsOrderedAndClampsTheValueWithSignals)
{
    auto slider = MakeSlider(PrecisionSlider::Integer, "15", "0", "100");
    Signals spy(slider.get());
    // The bounds are given in reverse and are sorted to 0 and 10. The value 15 is then above the
    // new maximum and drops to 10, which is announced like any other change.
    slider->setRange("10", "0");
    EXPECT_EQ(slider->valueAsInt64(), 10);
    EXPECT_EQ(slider->valueAsString(), QStringLiteral("10"));
    ASSERT_EQ(spy.integers.count(), 1);
    EXPECT_EQ(spy.integers[0][0].value<int64_t>(), 10);
    ASSERT_EQ(spy.texts.count(), 1);
    EXPECT_EQ(spy.texts[0][0].toString(), QStringLiteral("10"));

    // The editor's validator has to follow the range, or typed values would be judged by the old
    // bounds of 0 and 100.
    const auto* validator = qobject_cast<const QIntValidator*>(slider->findChild<QLineEdit*>()->validator());
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->bottom(), 0);
    EXPECT_EQ(validator->top(), 10);

    spy.clear();
    // Clamping 10 to 5 emits once. Widening the range afterwards neither restores the earlier
    // value nor emits, so the count below stays at 1.
    slider->setRange("-5", "5");
    EXPECT_EQ(slider->valueAsInt64(), 5);
    slider->setRange("-100", "100");
    EXPECT_EQ(slider->valueAsInt64(), 5) << "a value inside stays";
    EXPECT_EQ(spy.integers.count(), 1);

    // The constructor clamps an initial value outside the range as well.
    auto decimal = MakeSlider(PrecisionSlider::Decimal, "-3", "-1", "1");
    EXPECT_EQ(decimal->valueAsInt64(), -1000000000);
    EXPECT_EQ(decimal->valueAsString(), QStringLiteral("-1"));
}

TEST(PrecisionSlider, ValidatorBoundsSaturateInsteadOfWrapping)
{
    // Integer ranges beyond 32 bits keep the widest validator rather than a
    // wrapped one that would refuse every typed value.
    auto integer = MakeSlider(PrecisionSlider::Integer, "0", "-99999999999", "99999999999");
    const auto* intValidator = qobject_cast<const QIntValidator*>(integer->findChild<QLineEdit*>()->validator());
    ASSERT_NE(intValidator, nullptr);
    EXPECT_EQ(intValidator->bottom(), std::numeric_limits<int>::min());
    EXPECT_EQ(intValidator->top(), std::numeric_limits<int>::max());

    // 4294967296 is 2^32, so both bounds lie above the largest int and both saturate to it. The
    // held value 0 is below the new minimum and is raised to 4294967296.
    integer->setRange("4294967296", "4294967306"); // wraps to 0..10 in 32 bits
    intValidator = qobject_cast<const QIntValidator*>(integer->findChild<QLineEdit*>()->validator());
    ASSERT_NE(intValidator, nullptr);
    EXPECT_EQ(intValidator->bottom(), std::numeric_limits<int>::max());
    EXPECT_EQ(intValidator->top(), std::numeric_limits<int>::max());
    EXPECT_EQ(integer->valueAsInt64(), 4294967296) << "the slider itself keeps the 64-bit range";

    // Texts that overflow the fixed-point conversion saturate.
    auto decimal = MakeSlider(PrecisionSlider::Decimal, "0", "-inf", "1e300");
    const auto* doubleValidator = qobject_cast<const QDoubleValidator*>(decimal->findChild<QLineEdit*>()->validator());
    ASSERT_NE(doubleValidator, nullptr);
    EXPECT_DOUBLE_EQ(doubleValidator->bottom(), double(Int64Min) / 1e9);
    EXPECT_DOUBLE_EQ(doubleValidator->top(), double(Int64Max) / 1e9);
    EXPECT_EQ(doubleValidator->decimals(), 3);
    EXPECT_EQ(doubleValidator->notation(), QDoubleValidator::StandardNotation);
    // A bound that is not a number counts as 0, so this range is the single value 0.
    decimal->setRange("nan", "nan");
    EXPECT_EQ(decimal->valueAsInt64(), 0);
}

TEST(PrecisionSlider, RangeBarDragIsAbsoluteAndReachesTheEndsExactly)
{
    // The held bounds are listed separately so that the ends are compared as exact integers, with
    // no rounding in the comparison.
    struct Case {
        PrecisionSlider::NumberMode mode;
        const char* minimum;
        const char* maximum;
        int64_t heldMinimum;
        int64_t heldMaximum;
    };
    const Case cases[] = {
        {PrecisionSlider::Integer, "-7", "93", -7, 93},
        // 0.7 x 1e9 is not exact in floating point: the ends must still be hit.
        {PrecisionSlider::Decimal, "0.3", "1", 300000000, 1000000000},
        {PrecisionSlider::Decimal, "-0.1", "0.6", -100000000, 600000000},
    };
    for (const Case& c : cases) {
        Host host(c.minimum, c.maximum, c.minimum, c.mode, PrecisionSlider::RangeBar);
        PrecisionSlider* slider = host.slider;
        // Four pixels above the bottom edge lies in the bar, below the label.
        const int y = slider->height() - 4;
        Signals spy(slider);
        // The target is 30 pixels past the right edge, so the position has to be limited to the
        // bar before it becomes a value. The second drag does the same on the left.
        VelloraTest::mouseDrag(slider, QPoint(slider->width() / 2, y), {QPoint(slider->width() + 30, y)});
        EXPECT_EQ(slider->valueAsInt64(), c.heldMaximum) << c.minimum;
        VelloraTest::mouseDrag(slider, QPoint(slider->width() / 2, y), {QPoint(-30, y)});
        EXPECT_EQ(slider->valueAsInt64(), c.heldMinimum) << c.minimum;
        EXPECT_TRUE(host.editor()->isHidden()) << "a drag never opens the editor";
        EXPECT_GT(spy.texts.count(), 0);
    }

    // The middle of the bar is the middle of the range.
    Host host("0", "100", "0", PrecisionSlider::Integer, PrecisionSlider::RangeBar, 210);
    PrecisionSlider* slider = host.slider;
    const QRect c = slider->contentsRect();
    // The bar starts 5 pixels in from the left. A slider 210 wide without a frame gives 209 - 9 =
    // 200 pixels of bar.
    const double barX = c.left() + 5, barWidth = (c.right() - c.left()) - 9;
    // The expected 50 depends on this width, so a changed frame or margin stops the test here
    // rather than as a puzzling wrong value.
    ASSERT_EQ(barWidth, 200);
    // 5 + 200 / 2 is 105, and (105 - 5) / 200 of the range 0 to 100 is 50. The start of the drag
    // at x 10 has no influence on the result.
    const int middle = int(barX + barWidth / 2);
    VelloraTest::mouseDrag(slider, QPoint(10, 5), {QPoint(middle, 5)});
    EXPECT_EQ(slider->valueAsInt64(), 50);
}

TEST(PrecisionSlider, ShiftDragOnTheRangeBarIsRelative)
{
    Host host("0", "100", "40", PrecisionSlider::Integer, PrecisionSlider::RangeBar);
    PrecisionSlider* slider = host.slider;
    // From x 5 to x 15 is 10 pixels, so 40 becomes 50. Read as an absolute position, x 15 would
    // give a value near 4.
    VelloraTest::mouseDrag(slider, QPoint(5, 5), {QPoint(8, 5), QPoint(15, 5)}, Qt::ShiftModifier);
    EXPECT_EQ(slider->valueAsInt64(), 50) << "1 per pixel wherever the drag starts";
    // 200 pixels to the left would lead from 50 to -150, which is below the range.
    VelloraTest::mouseDrag(slider, QPoint(200, 5), {QPoint(0, 5)}, Qt::ShiftModifier);
    EXPECT_EQ(slider->valueAsInt64(), 0) << "clamped to the minimum";
}

TEST(PrecisionSlider, StepperClicksStepAtTheEndsAndEditInTheMiddle)
{
    struct Case {
        PrecisionSlider::NumberMode mode;
        int64_t unit;      // a click on an arrow
        int64_t dragUnit;  // one pixel of drag
    };
    // In Decimal mode an arrow click is worth 0.1 and a dragged pixel 0.01, both written in fixed
    // point.
    const Case cases[] = {
        {PrecisionSlider::Integer, 1, 1},
        {PrecisionSlider::Decimal, 100000000, 10000000},
    };
    for (const Case& c : cases) {
        Host host("-100", "100", "5", c.mode, PrecisionSlider::Stepper);
        PrecisionSlider* slider = host.slider;
        const int64_t start = slider->valueAsInt64();
        const int y = slider->height() / 2;

        VelloraTest::mouseClick(slider, QPoint(10, y));
        EXPECT_EQ(slider->valueAsInt64(), start - c.unit);
        // One click undoes the step to the left and the second goes one step above the start.
        VelloraTest::mouseClick(slider, QPoint(slider->contentsRect().right() - 10, y));
        VelloraTest::mouseClick(slider, QPoint(slider->contentsRect().right() - 10, y));
        EXPECT_EQ(slider->valueAsInt64(), start + c.unit);
        EXPECT_TRUE(host.editor()->isHidden());

        // A drag moves the value by the pixel and never opens the editor.
        VelloraTest::mouseDrag(slider, QPoint(10, y), {QPoint(13, y), QPoint(30, y), QPoint(22, y)});
        EXPECT_EQ(slider->valueAsInt64(), start + c.unit + 12 * c.dragUnit);
        EXPECT_TRUE(host.editor()->isHidden());

        // The middle lies between the arrows, so this click opens the editor in place of the
        // label.
        VelloraTest::mouseClick(slider, QPoint(slider->width() / 2, y));
        EXPECT_TRUE(host.editor()->isVisible());
        EXPECT_TRUE(host.label()->isHidden());
        EXPECT_EQ(host.editor()->text(), slider->valueAsString());
    }
}

TEST(PrecisionSlider, StepsAndRelativeDragsStopAtTheRange)
{
    // Near the ends of the 64-bit range a step must saturate, not wrap.
    Host host("-1e300", "1e300", "1e300", PrecisionSlider::Decimal, PrecisionSlider::Stepper);
    PrecisionSlider* slider = host.slider;
    const int y = slider->height() / 2;
    ASSERT_EQ(slider->valueAsInt64(), Int64Max);
    VelloraTest::mouseClick(slider, QPoint(slider->contentsRect().right() - 5, y));
    EXPECT_EQ(slider->valueAsInt64(), Int64Max);
    // 100 pixels are worth 1e9 in fixed point, far more than the room left. Plain addition would
    // overflow here.
    VelloraTest::mouseDrag(slider, QPoint(20, y), {QPoint(120, y)});
    EXPECT_EQ(slider->valueAsInt64(), Int64Max);

    slider->setValue(QStringLiteral("-1e300"));
    VelloraTest::mouseClick(slider, QPoint(5, y));
    EXPECT_EQ(slider->valueAsInt64(), Int64Min);
    VelloraTest::mouseDrag(slider, QPoint(120, y), {QPoint(20, y)});
    EXPECT_EQ(slider->valueAsInt64(), Int64Min);

    Host small("0", "3", "2", PrecisionSlider::Integer, PrecisionSlider::Stepper);
    // The first click reaches the maximum of 3 and the other two must leave it there.
    for (int i = 0; i < 3; ++i)
        VelloraTest::mouseClick(small.slider, QPoint(small.slider->contentsRect().right() - 5, y));
    EXPECT_EQ(small.slider->valueAsInt64(), 3);
}

TEST(PrecisionSlider, EditorCommitsOnlyAcceptableTexts)
{
    Host host("0", "10", "1", PrecisionSlider::Decimal, PrecisionSlider::RangeBar);
    PrecisionSlider* slider = host.slider;
    VelloraTest::mouseClick(slider, QPoint(slider->width() / 2, 5)); // a click edits
    QLineEdit* editor = host.editor();
    ASSERT_TRUE(editor->isVisible());
    // The text is selected on opening, so typing replaces the old value.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("1"));

    Signals spy(slider);
    // setText does not consult the validator, which lets the test place a text that could not be
    // typed. Pressing Return does consult it, and a refused text leaves both value and signals
    // untouched.
    editor->setText(QStringLiteral("0.12345")); // more decimals than allowed
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(slider->valueAsString(), QStringLiteral("1"));
    EXPECT_EQ(spy.total(), 0);
    EXPECT_EQ(editor->text(), QStringLiteral("0.12345")) << "the editor keeps the text";

    editor->setText(QStringLiteral("0.125"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(slider->valueAsInt64(), 125000000);
    EXPECT_EQ(slider->valueAsString(), QStringLiteral("0.125"));
    // After a successful commit the editor stays open with its text selected again, ready for the
    // next entry.
    EXPECT_EQ(editor->selectedText(), QStringLiteral("0.125"));
    EXPECT_EQ(spy.texts.count(), 1);

    // The text has a valid form, but 11 is above the maximum of 10. The last committed value
    // stays.
    editor->setText(QStringLiteral("11")); // outside the range
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(slider->valueAsString(), QStringLiteral("0.125"));
}

TEST(PrecisionSlider, EmptyRangePutsTheMarkerAtTheStart)
{
    // Minimum equal to maximum: no division by zero, the marker sits at the
    // left end of the bar and a drag keeps the one value.
    for (auto mode : {PrecisionSlider::Integer, PrecisionSlider::Decimal}) {
        Host host("5", "5", "5", mode, PrecisionSlider::RangeBar);
        PrecisionSlider* slider = host.slider;
        // With a span of 0 a position cannot be turned into a fraction of the range, so the drag
        // must end at 5 wherever it goes.
        VelloraTest::mouseDrag(slider, QPoint(20, 5), {QPoint(100, 5)});
        EXPECT_EQ(slider->valueAsString(), QStringLiteral("5"));

        const QImage image = slider->grab().toImage();
        VelloraTest::saveScreenshot(image, mode == PrecisionSlider::Integer ? "integer" : "decimal");
        const int barX = slider->contentsRect().left() + 5;
        // The marker begins 3 pixels above the label's lower edge. Adding 3 below makes the
        // sampled row equal to the label's height, at the left end of the bar.
        const int markerTop = host.label()->height() + 1 - 4;
        EXPECT_EQ(image.pixelColor(barX, markerTop + 3), SliderPalette::Arrow);
    }
}

TEST(PrecisionSlider, MinimumSizeFollowsTheFont)
{
    Host bar("0", "100", "0", PrecisionSlider::Integer, PrecisionSlider::RangeBar);
    // A range bar has a fixed minimum width of 150, while its height grows with the label's font
    // plus 8 pixels.
    EXPECT_EQ(bar.slider->minimumSizeHint(), QSize(150, bar.label()->minimumSizeHint().height() + 8));
    EXPECT_EQ(bar.slider->minimumHeight(), bar.label()->sizeHint().height() + 8);

    Host stepper("-5", "12345", "0", PrecisionSlider::Integer, PrecisionSlider::Stepper);
    stepper.slider->setPostfix(" px");
    // The texts are measured at 13 pixels, whatever size the application font has.
    QFont font = QApplication::font();
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    // The width is reserved for the wider of the two bounds, not for the current value 0, so the
    // slider need not grow as the value changes. The parts are measured one by one, because the
    // advance of a joined string may differ from their sum through kerning.
    const int expected = metrics.horizontalAdvance("Amount: ")
        + std::max(metrics.horizontalAdvance("12345") + metrics.horizontalAdvance(" px"), metrics.horizontalAdvance("-5"))
        + 36;
    EXPECT_EQ(stepper.slider->minimumSizeHint().width(), expected);
}

TEST(PrecisionSlider, StyleSheetComesFromTheStylesDirectory)
{
    // The steps of this test build on each other: the style sheet is chosen when a slider is
    // constructed, so a new slider is made after each change to the files.
    auto styled = MakeSlider(PrecisionSlider::Integer);
    EXPECT_FALSE(styled->styleSheet().isEmpty());

    // Without the file the slider is plainly unstyled.
    QFile marker("vellora_debug.txt");
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    auto unstyled = MakeSlider(PrecisionSlider::Integer);
    EXPECT_TRUE(unstyled->styleSheet().isEmpty());

    // A zero byte ends the text.
    ASSERT_TRUE(QDir().mkpath("data/styles"));
    QFile sheet("data/styles/slider.css");
    ASSERT_TRUE(sheet.open(QIODevice::WriteOnly));
    // The length is given because a QByteArray made from a plain C string would itself stop at the
    // zero byte. It is 26 characters of style, the zero and 16 more characters, 43 in total.
    sheet.write(QByteArray("QLabel { color: #a0b0c0; }\0trailing garbage", 43));
    sheet.close();
    auto cut = MakeSlider(PrecisionSlider::Integer);
    EXPECT_EQ(cut->styleSheet(), QStringLiteral("QLabel { color: #a0b0c0; }"));
}

TEST(PrecisionSlider, InASceneTheEditorIsNoFocusProxy)
{
    // The proxy item keeps the focus on the embedded widget; outside a scene
    // the editor stands in for the slider while it is open.
    QGraphicsScene scene;
    auto* slider = new PrecisionSlider("Amount", "0", "10", "3", PrecisionSlider::Integer, PrecisionSlider::RangeBar);
    // No layout sizes this slider, so it gets its size by hand to make x 100 its middle.
    slider->resize(200, 40);
    // The proxy item made here takes over the widget, so the scene deletes it and the test must
    // not.
    scene.addWidget(slider);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(100, 5));
    // isVisibleTo asks whether the editor would show along with the slider, so the result does not
    // depend on the scene being on screen.
    EXPECT_TRUE(slider->findChild<QLineEdit*>()->isVisibleTo(slider));
    EXPECT_EQ(slider->focusProxy(), nullptr);

    Host host("0", "10", "3", PrecisionSlider::Integer, PrecisionSlider::RangeBar);
    VelloraTest::mouseClick(host.slider, QPoint(100, 5));
    EXPECT_EQ(host.slider->focusProxy(), host.editor());
}

TEST(FocusEventFilter, ReportsFocusChangesWithoutTakingThem)
{
    // Filters run newest first: a recorder installed before the focus filter
    // sees only what the focus filter lets through.
    struct Recorder : QObject {
        QList<QEvent::Type> seen;
        bool eventFilter(QObject*, QEvent* event) override
        {
            seen.append(event->type());
            return false;
        }
    };
    QObject target;
    Recorder recorder;
    target.installEventFilter(&recorder);
    Vellora::FocusEventFilter filter;
    target.installEventFilter(&filter);
    // The addresses are kept to prove that the signal hands over the very event that was sent, not
    // a copy.
    QList<QFocusEvent*> aboutToChange;
    QObject::connect(&filter, &Vellora::FocusEventFilter::focusAboutToChange,
                     [&](QFocusEvent* event) { aboutToChange.append(event); });
    QSignalSpy in(&filter, &Vellora::FocusEventFilter::focusIn);
    QSignalSpy out(&filter, &Vellora::FocusEventFilter::focusOut);

    QFocusEvent about(QEvent::FocusAboutToChange, Qt::TabFocusReason);
    QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);
    QEvent other(QEvent::Enter);
    // sendEvent delivers at once and does not take ownership, so events on the stack are fine
    // here. The casts give the list a single element type.
    for (QEvent* event : {static_cast<QEvent*>(&about), static_cast<QEvent*>(&focusIn),
                          static_cast<QEvent*>(&focusOut), &other})
        QCoreApplication::sendEvent(&target, event);

    EXPECT_EQ(aboutToChange, QList<QFocusEvent*>{&about});
    EXPECT_EQ(in.count(), 1);
    EXPECT_EQ(out.count(), 1);
    // All four events arrive, so the filter consumes none of them, and Enter passes through
    // without causing a signal.
    EXPECT_EQ(recorder.seen, (QList<QEvent::Type>{QEvent::FocusAboutToChange, QEvent::FocusIn, QEvent::FocusOut, QEvent::Enter}));
}
