#include "core/widgets/PrecisionRangeSlider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <memory>

#include "core/widgets/Palettes.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using Vellora::PrecisionRangeSlider;
using RangeValue = Vellora::PrecisionRangeSlider::RangeValue;

namespace {

// A range slider 210 pixels wide (a bar of 200) in a window with room around
// it; a line edit ahead of it takes the window's first focus.
struct Host {
    Host(const QString& minimum, const QString& maximum, const QString& left, const QString& right)
    {
        window.setGeometry(50, 50, 290, 150);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 20, 40, 20);
        layout->addWidget(new QLineEdit(&window));
        slider = new PrecisionRangeSlider("Range", minimum, maximum, left, right, &window);
        layout->addWidget(slider);
        layout->addStretch();
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
        EXPECT_EQ(slider->width(), 210);
    }

    // The centre of a handle at `fraction` of the range.
    int xOf(double fraction) const { return int(std::lround(fraction * (barWidth() - 5) + barX() + 2.5)); }
    // Where an absolute drag sets `fraction` of the range.
    int dragX(double fraction) const { return int(std::lround(barX() + fraction * barWidth())); }
    double barX() const { return slider->contentsRect().left() + 5; }
    double barWidth() const { return (slider->contentsRect().right() - slider->contentsRect().left()) - 9; }
    int barY() const { return labels()[1]->height() + 3; }
    QList<QLabel*> labels() const { return slider->findChildren<QLabel*>(); } // left, name, right
    QList<QLineEdit*> editors() const { return slider->findChildren<QLineEdit*>(); } // left, right

    QWidget window;
    PrecisionRangeSlider* slider = nullptr;
};

RangeValue Range(const char* left, const char* right) { return RangeValue{left, right}; }

} // namespace

TEST(PrecisionRangeSlider, SetValueNormalisesOrdersAndClamps)
{
    struct Case {
        RangeValue in;
        RangeValue stored;
        int emitted;
    };
    // Each case starts from 10, 90 on 0 .. 100.
    const Case cases[] = {
        {Range("80", "20"), Range("20", "80"), 1},
        {Range("10", "90"), Range("10", "90"), 0},
        {Range("010", "90"), Range("10", "90"), 0}, // normalised to what is held
        {Range("-5", "500"), Range("0", "100"), 1},
        {Range("abc", "40"), Range("0", "40"), 1}, // unparsable counts as 0
        {Range("1234567890123456789012345", "-1234567890123456789012345"), Range("0", "100"), 1},
        {Range("50", "50"), Range("50", "50"), 1},
    };
    for (const Case& c : cases) {
        PrecisionRangeSlider slider("Range", "0", "100", "10", "90");
        QSignalSpy spy(&slider, &PrecisionRangeSlider::valueChanged);
        slider.setValue(c.in);
        EXPECT_EQ(slider.value(), c.stored) << c.in.left.toStdString() << ", " << c.in.right.toStdString();
        ASSERT_EQ(spy.count(), c.emitted) << c.in.left.toStdString() << ", " << c.in.right.toStdString();
        if (c.emitted) {
            EXPECT_EQ(spy[0][0].value<RangeValue>(), c.stored);
        }
        const QList<QLabel*> labels = slider.findChildren<QLabel*>();
        EXPECT_EQ(labels[0]->text(), c.stored.left);
        EXPECT_EQ(labels[2]->text(), c.stored.right);

        // Typed values cannot cross the other handle.
        const QList<QLineEdit*> editors = slider.findChildren<QLineEdit*>();
        const auto* left = qobject_cast<const QIntValidator*>(editors[0]->validator());
        const auto* right = qobject_cast<const QIntValidator*>(editors[1]->validator());
        EXPECT_EQ(left->bottom(), 0);
        EXPECT_EQ(left->top(), c.stored.right.toInt());
        EXPECT_EQ(right->bottom(), c.stored.left.toInt());
        EXPECT_EQ(right->top(), 100);
    }

    // Empty texts at construction still become numbers in the range.
    PrecisionRangeSlider empty("Range", "5", "10", "", "");
    EXPECT_EQ(empty.value(), Range("5", "5"));
    EXPECT_EQ(empty.findChildren<QLabel*>()[0]->text(), QStringLiteral("5"));

    // The range itself is ordered, with unparsable ends as 0.
    PrecisionRangeSlider swapped("Range", "100", "x", "150", "-20");
    EXPECT_EQ(swapped.value(), Range("0", "100"));
}

TEST(PrecisionRangeSlider, RangeValueTravelsAsAMetaType)
{
    EXPECT_NE(QMetaType::type("Vellora::PrecisionRangeSlider::RangeValue"), int(QMetaType::UnknownType));
    const QVariant variant = QVariant::fromValue(Range("3", "7"));
    EXPECT_STREQ(variant.typeName(), "Vellora::PrecisionRangeSlider::RangeValue");
    EXPECT_EQ(variant.value<RangeValue>(), Range("3", "7"));
    EXPECT_NE(Range("3", "7"), Range("3", "8"));

    // Queued delivery copies the value through the meta-type system.
    PrecisionRangeSlider sender("Range", "0", "10", "0", "10");
    PrecisionRangeSlider receiver("Range", "0", "10", "0", "10");
    QObject::connect(&sender, &PrecisionRangeSlider::valueChanged, &receiver,
                     QOverload<const RangeValue&>::of(&PrecisionRangeSlider::setValue), Qt::QueuedConnection);
    QSignalSpy received(&receiver, &PrecisionRangeSlider::valueChanged);
    sender.setValue(Range("2", "6"));
    EXPECT_EQ(receiver.value(), Range("0", "10")) << "not yet delivered";
    ASSERT_TRUE(received.wait(VelloraTest::HangTimeoutMs));
    EXPECT_EQ(receiver.value(), Range("2", "6"));
}

TEST(PrecisionRangeSlider, DraggingMovesTheNearerHandleAndStopsAtTheOther)
{
    Host host("0", "100", "20", "60");
    PrecisionRangeSlider* slider = host.slider;
    const int y = host.barY();

    // Starting next to the left handle and going past the right one.
    VelloraTest::mouseDrag(slider, QPoint(host.xOf(0.2) + 2, y), {QPoint(host.dragX(0.3), y), QPoint(host.dragX(0.9), y)});
    EXPECT_EQ(slider->value(), Range("60", "60"));

    // Beyond the bar's end the right handle reaches the maximum.
    VelloraTest::mouseDrag(slider, QPoint(host.xOf(0.6) + 1, y), {QPoint(host.dragX(0.7), y), QPoint(slider->width() + 30, y)});
    EXPECT_EQ(slider->value(), Range("60", "100"));
    EXPECT_TRUE(host.editors()[0]->isHidden() && host.editors()[1]->isHidden()) << "a drag never edits";
}

TEST(PrecisionRangeSlider, HandlesOnOneSpotPartBySide)
{
    struct Case {
        int offset; // from the shared handle centre
        RangeValue expected;
    };
    const Case cases[] = {
        {-1, Range("30", "50")}, // left of it: the left handle
        {0, Range("50", "70")},  // at it: the right handle
        {1, Range("50", "70")},
    };
    for (const Case& c : cases) {
        Host host("0", "100", "50", "50");
        const int y = host.barY();
        const int centre = host.xOf(0.5);
        // The first move picks the handle, later moves carry it.
        const int target = c.offset < 0 ? host.dragX(0.3) : host.dragX(0.7);
        VelloraTest::mouseDrag(host.slider, QPoint(centre + c.offset, y), {QPoint(centre + c.offset, y), QPoint(target, y)});
        EXPECT_EQ(host.slider->value(), c.expected) << c.offset;
    }
}

TEST(PrecisionRangeSlider, MetaDragsBothKeepingTheWidth)
{
    Host host("0", "100", "40", "60");
    PrecisionRangeSlider* slider = host.slider;
    const int y = host.barY();
    VelloraTest::mouseDrag(slider, QPoint(host.xOf(0.5), y), {QPoint(host.dragX(0.3), y)}, Qt::MetaModifier);
    EXPECT_EQ(slider->value(), Range("20", "40"));
    VelloraTest::mouseDrag(slider, QPoint(host.xOf(0.5), y), {QPoint(-30, y)}, Qt::MetaModifier);
    EXPECT_EQ(slider->value(), Range("0", "20")) << "stops at the minimum";
    VelloraTest::mouseDrag(slider, QPoint(host.xOf(0.5), y), {QPoint(slider->width() + 30, y)}, Qt::MetaModifier);
    EXPECT_EQ(slider->value(), Range("80", "100")) << "stops at the maximum";

    // Shift makes the drag relative: one per pixel.
    VelloraTest::mouseDrag(slider, QPoint(host.xOf(0.1), y), {QPoint(host.xOf(0.1) - 7, y)},
                           Qt::MetaModifier | Qt::ShiftModifier);
    EXPECT_EQ(slider->value(), Range("73", "93"));
    VelloraTest::mouseDrag(slider, QPoint(host.xOf(0.95), y), {QPoint(host.xOf(0.95) + 2, y), QPoint(host.xOf(0.95) + 40, y)},
                           Qt::ShiftModifier);
    EXPECT_EQ(slider->value(), Range("73", "100")) << "the right handle, clamped";
}

TEST(PrecisionRangeSlider, AClickEditsTheValueOnItsHalf)
{
    Host host("0", "100", "20", "80");
    PrecisionRangeSlider* slider = host.slider;
    const QList<QLineEdit*> editors = host.editors();
    const QList<QLabel*> labels = host.labels();
    const QRect c = slider->contentsRect();
    const int middle = (c.left() + c.right()) / 2;

    VelloraTest::mouseClick(slider, QPoint(middle, 5));
    EXPECT_TRUE(editors[0]->isVisible());
    EXPECT_TRUE(labels[0]->isHidden());
    EXPECT_EQ(editors[0]->text(), QStringLiteral("20"));
    EXPECT_EQ(editors[0]->selectedText(), QStringLiteral("20"));

    // Opening the other editor closes and commits this one.
    editors[0]->setText(QStringLiteral("35"));
    QSignalSpy spy(slider, &PrecisionRangeSlider::valueChanged);
    VelloraTest::mouseClick(slider, QPoint(middle + 1, 5));
    EXPECT_TRUE(editors[0]->isHidden());
    EXPECT_TRUE(labels[0]->isVisible());
    EXPECT_TRUE(editors[1]->isVisible());
    EXPECT_EQ(slider->value(), Range("35", "80"));
    EXPECT_EQ(spy.count(), 1);

    // A typed value past the other handle is not committed.
    editors[1]->setText(QStringLiteral("30"));
    QTest::keyClick(editors[1], Qt::Key_Return);
    EXPECT_EQ(slider->value(), Range("35", "80"));
    editors[1]->setText(QStringLiteral("90"));
    QTest::keyClick(editors[1], Qt::Key_Return);
    EXPECT_EQ(slider->value(), Range("35", "90"));
    EXPECT_EQ(editors[1]->selectedText(), QStringLiteral("90"));
}

TEST(PrecisionRangeSlider, HandlesSitWhereTheirValuesLie)
{
    // 150 on 100 .. 200 puts the left handle in the middle of the bar; an empty
    // range puts both at the start without dividing by zero.
    struct Case {
        const char* minimum;
        const char* maximum;
        const char* value;
        double fraction;
    };
    const Case cases[] = {
        {"100", "200", "150", 0.5},
        {"100", "200", "100", 0.0},
        {"7", "7", "7", 0.0},
    };
    for (const Case& c : cases) {
        Host host(c.minimum, c.maximum, c.value, c.maximum);
        const QImage image = host.slider->grab().toImage();
        VelloraTest::saveScreenshot(image, QString(c.minimum) + "-" + c.maximum + "-" + c.value);

        // The handles' fill on a row just below their top edge lies within
        // a handle's width of the expected centre.
        const int row = host.labels()[1]->height() + 1 - 4 + 2;
        const int centre = host.xOf(c.fraction);
        int leftmost = image.width(), rightmost = -1;
        for (int x = 0; x < image.width() / 2 + 20; ++x) {
            if (image.pixelColor(x, row) == SliderPalette::Arrow) {
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
        }
        ASSERT_GE(rightmost, 0) << c.value;
        EXPECT_GE(leftmost, centre - 8) << c.value;
        EXPECT_LE(rightmost, centre + 8) << c.value;
        EXPECT_LT(leftmost, centre) << c.value << ": the left handle points at its value from the left";
    }
}

TEST(PrecisionRangeSlider, MinimumHeightLeavesRoomForTheBar)
{
    PrecisionRangeSlider slider("Range", "0", "100", "0", "100");
    const QLabel* name = slider.findChildren<QLabel*>()[1];
    EXPECT_EQ(slider.minimumSizeHint().height(), name->sizeHint().height() + 8);

    // Value columns fit the wider end of the range, measured in the 13-pixel font.
    PrecisionRangeSlider wide("Range", "-100000", "5", "0", "1");
    QFont font = QApplication::font();
    font.setPixelSize(13);
    const int column = QFontMetrics(font).horizontalAdvance("-100000") + 10;
    for (QLineEdit* editor : wide.findChildren<QLineEdit*>())
        EXPECT_EQ(editor->width(), column);
    EXPECT_EQ(wide.findChildren<QLabel*>()[0]->width(), column);
}
