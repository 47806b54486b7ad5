// Rows that carry a control: sliders, range sliders, combo boxes and buttons.
// What they measure, where their control stands, how they follow the layout,
// and what they report.
#include <gtest/gtest.h>

#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/nodes/fields/IconPushButtonInputField.h"
#include "core/nodes/fields/PushButtonInputField.h"
#include "core/nodes/fields/RangeSliderInputField.h"
#include "core/nodes/fields/SliderInputField.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/combobox/ListComboBox.h"
#include "core/widgets/PushButton.h"
#include "core/widgets/StyleSheet.h"
#include "core/widgets/combobox/ThumbnailComboBox.h"
#include "tests/support/HangTimeout.h"

using namespace Vellora;

namespace {

// Builds combo box, slider, range slider and button rows directly and checks them against numbers
// worked out here or read from the control itself. Tests that need a proxy add a heap-made row to
// a local scene, which then owns it; the others keep the row on the stack and go without a scene.
// Sizes go in through setSize as width, height and label width, and come back as whole-pixel
// control sizes. Signal spies tell changes that are reported from those that are silent. Focus and
// mouse tests also need a shown view, and wait for its window before they act.
const QStringList Choices = {"A", "--", "B"};

// Repeats the font the rows measure with, the application font at 13 pixels, so that expected
// label widths hold whatever font the machine has. The font is read at each call, so a changed
// application font is picked up.
float TextWidth(const QString& text)
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    return float(QFontMetricsF(font).horizontalAdvance(text));
}

} // namespace

// The same three choices go through both styles. In list style "--" becomes a separator, in
// thumbnail style it stays an ordinary entry.
TEST(ComboBoxRow, SeparatorsOnlyInListStyle)
{
    ComboBoxInputField list("mode", nullptr, "Mode", Choices, 0, ComboBoxInputField::List);
    ASSERT_EQ(list.comboBox()->count(), 3);
    auto* items = qobject_cast<QListWidget*>(list.comboBox()->view());
    ASSERT_NE(items, nullptr);
    // The separator is a widget laid over the list item, so it is found through itemWidget and not
    // through the item's text.
    QWidget* separator = items->itemWidget(items->item(1));
    ASSERT_NE(separator, nullptr);
    EXPECT_EQ(separator->objectName(), "node_combobox_dropdown_separator");
    // Without flags the item can be neither selected nor enabled, so the user cannot land on the
    // separator.
    EXPECT_EQ(items->item(1)->flags(), Qt::NoItemFlags);
    EXPECT_EQ(list.comboBox()->itemText(2), "B");
    // The separator keeps its place with an empty value. Indexes therefore still match the choices
    // given: "B" stays at 2 and does not move up to 1.
    EXPECT_EQ(list.values(), (std::vector<QVariant>{QVariant("A"), QVariant(""), QVariant("B")}));

    ComboBoxInputField thumbnails("mode", nullptr, "Mode", Choices, 0, ComboBoxInputField::Thumbnails);
    EXPECT_NE(qobject_cast<ThumbnailComboBox*>(thumbnails.comboBox()), nullptr);
    EXPECT_EQ(thumbnails.values(), (std::vector<QVariant>{QVariant("A"), QVariant("--"), QVariant("B")}));
    EXPECT_EQ(thumbnails.comboBox()->itemText(1), "--");
    EXPECT_TRUE(thumbnails.comboBox()->model()->flags(thumbnails.comboBox()->model()->index(1, 0))
                & Qt::ItemIsEnabled);

    // Both read their style sheet.
    const QString sheet = StyleSheetText("combobox.css");
    // Two empty strings would also compare equal, so the sheet must have content before the
    // comparisons below mean anything.
    ASSERT_FALSE(sheet.isEmpty());
    EXPECT_EQ(list.comboBox()->styleSheet(), sheet);
    EXPECT_EQ(thumbnails.comboBox()->styleSheet(), sheet);
}

// Runs the same steps in both styles, since the index and signal rules must not depend on how the
// choices are drawn.
TEST(ComboBoxRow, SelectionRules)
{
    for (auto style : {ComboBoxInputField::List, ComboBoxInputField::Thumbnails}) {
        SCOPED_TRACE(style == ComboBoxInputField::List ? "list" : "thumbnails");
        // Three choices make 0 to 2 the valid indexes. 3 is the first one past the end, 7 is far
        // past it and -1 is Qt's "no selection"; each falls back to 0.
        for (int initial : {7, -1, 3})
            EXPECT_EQ(ComboBoxInputField("mode", nullptr, "Mode", Choices, initial, style).currentIndex(), 0);
        ComboBoxInputField row("mode", nullptr, "Mode", Choices, 2, style);
        EXPECT_EQ(row.currentText(), "B");

        QSignalSpy reported(&row, &ComboBoxInputField::currentIndexChanged);
        // The combo box is watched beside the row, to show that a silent selection is silent on
        // the control as well. The overload is named because some Qt versions have this signal
        // with a string argument too.
        QSignalSpy control(row.comboBox(), qOverload<int>(&QComboBox::currentIndexChanged));
        row.setCurrentIndex(0);
        // The row stands at 0 after the reported change from 2. A lower-case "b" matches no choice
        // and leaves it there.
        row.setCurrentText("b");
        EXPECT_EQ(row.currentIndex(), 0) << "texts compare exactly";
        row.setCurrentText("B");
        EXPECT_EQ(row.currentIndex(), 2);
        EXPECT_EQ(reported.count(), 1) << "setCurrentText reports nothing";
        // The one signal comes from setCurrentIndex(0). The move back to 2 by text changed the
        // control without its own signal getting out.
        EXPECT_EQ(control.count(), 1);

        // Indexes outside 0 to 2 are ignored and do not clear the selection or clamp it: the row
        // stays at 2. Setting 2 again is no change, so the count stays at 1.
        row.setCurrentIndex(-1);
        row.setCurrentIndex(3);
        EXPECT_EQ(row.currentIndex(), 2);
        row.setCurrentIndex(2);
        EXPECT_EQ(reported.count(), 1);
        row.setCurrentIndex(0);
        ASSERT_EQ(reported.count(), 2);
        EXPECT_EQ(reported.last().at(0).toInt(), 0);

        // New choices replace the old ones silently and are taken as they are.
        row.setChoices({"X", "--", "Y", "Z"});
        // Here "--" keeps its text in list style too, unlike at construction, where it turns into
        // a separator with an empty value.
        EXPECT_EQ(row.values(), (std::vector<QVariant>{QVariant("X"), QVariant("--"), QVariant("Y"), QVariant("Z")}));
        EXPECT_EQ(row.currentIndex(), 0);
        EXPECT_EQ(reported.count(), 2);
    }
}

// Entries are found by exact text, and the first match wins. Thumbnail rows accept the call but
// leave their model as it was.
TEST(ComboBoxRow, ItemsAreDisabledInListStyleOnly)
{
    ComboBoxInputField list("mode", nullptr, "Mode", {"A", "B", "B"}, 0, ComboBoxInputField::List);
    auto* items = qobject_cast<QListWidget*>(list.comboBox()->view());
    list.setItemEnabled("B", false);
    EXPECT_FALSE(items->item(1)->flags() & Qt::ItemIsEnabled);
    EXPECT_TRUE(items->item(2)->flags() & Qt::ItemIsEnabled) << "only the first match";
    // The case differs, so nothing matches and the first "B" stays disabled.
    list.setItemEnabled("b", true);
    EXPECT_FALSE(items->item(1)->flags() & Qt::ItemIsEnabled);
    list.setItemEnabled("B", true);
    EXPECT_TRUE(items->item(1)->flags() & Qt::ItemIsEnabled);

    ComboBoxInputField thumbnails("mode", nullptr, "Mode", {"A", "B"}, 0, ComboBoxInputField::Thumbnails);
    const QAbstractItemModel* model = thumbnails.comboBox()->model();
    // The flags are compared with a copy taken beforehand, so the check does not depend on which
    // flags the model starts with.
    const Qt::ItemFlags before = model->flags(model->index(1, 0));
    thumbnails.setItemEnabled("B", false);
    EXPECT_EQ(model->flags(model->index(1, 0)), before);
}

// Follows the control's place from the bare row, through the scene, to a size given by the layout,
// and then in the other order with the size first.
TEST(ComboBoxRow, ControlStandsAfterTheLabelAndTakesTheRest)
{
    QGraphicsScene scene;
    auto* row = new ComboBoxInputField("mode", nullptr, "Interpolation", Choices, 0, ComboBoxInputField::List);
    const float label = TextWidth("Interpolation");
    EXPECT_FLOAT_EQ(row->labelWidth(), label);
    // Before any layout the control follows the label directly, so no gap is part of the minimum
    // width.
    EXPECT_FLOAT_EQ(row->minWidth(), label + float(row->comboBox()->sizeHint().width()));
    EXPECT_FLOAT_EQ(row->minHeight(), float(row->comboBox()->minimumSizeHint().height()));
    EXPECT_EQ(row->proxy(), nullptr) << "no scene, no proxy";

    // Not sized yet: right after the label, at its own width.
    scene.addItem(row);
    ASSERT_NE(row->proxy(), nullptr);
    EXPECT_EQ(row->proxy()->parentItem(), row);
    EXPECT_EQ(row->proxy()->pos(), QPointF(label, 0));
    EXPECT_EQ(row->comboBox()->width(), row->comboBox()->sizeHint().width());
    // The label column of 120 plus a gap of 4 puts the control at 124. It gets the rest, 300.7 -
    // 124 = 176.7, cut down to 176. The row's height of 30 is not passed on.
    row->setSize(300.7f, 30, 120);
    EXPECT_EQ(row->proxy()->pos(), QPointF(124, 0));
    EXPECT_EQ(row->comboBox()->width(), 176);
    EXPECT_EQ(row->comboBox()->height(), row->comboBox()->sizeHint().height()) << "the height is the control's";

    // Sized before it is in a scene, a control stands where the layout puts it.
    auto* sized = new ComboBoxInputField("mode", nullptr, "Interpolation", Choices, 0, ComboBoxInputField::List);
    sized->setSize(300, 30, 120);
    // Asking for the combo box makes it while the row has no scene yet. The width is already 176,
    // and the proxy made on entering the scene must take over both that width and the position
    // 124.
    EXPECT_EQ(sized->comboBox()->width(), 176);
    scene.addItem(sized);
    ASSERT_NE(sized->proxy(), nullptr);
    EXPECT_EQ(sized->proxy()->pos(), QPointF(124, 0));
}

// A reported change gives the keyboard to the row's control, but only once that control exists.
// The line edit is a second focus holder, so that a move of the focus can be seen.
TEST(ComboBoxRow, ChangesKeepTheKeyboardInTheRow)
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    auto* row = new ComboBoxInputField("mode", nullptr, "Mode", {"A", "B", "C"}, 0, ComboBoxInputField::List);
    auto* other = scene.addWidget(new QLineEdit);
    other->setPos(0, 100);
    scene.addItem(row);
    view.show();
    view.activateWindow();
    // Widgets take the keyboard focus only in an active window, so the focus checks below would
    // fail without this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, VelloraTest::HangTimeoutMs));
    other->setFocus();
    ASSERT_EQ(scene.focusItem(), other);

    // A combo box no one uses is not made for a change, and takes nothing.
    QSignalSpy reported(row, &ComboBoxInputField::currentIndexChanged);
    // comboBox() has not been called yet, so the row answers from its own state: it takes index 2,
    // reports it and makes no proxy.
    row->setCurrentIndex(2);
    ASSERT_EQ(reported.count(), 1);
    EXPECT_EQ(row->currentText(), "C");
    EXPECT_EQ(row->proxy(), nullptr);
    EXPECT_EQ(scene.focusItem(), other);

    // Called for its effect: it makes the combo box, and its proxy too because the row is already
    // in a scene. The next change then has something to focus.
    row->comboBox();
    row->setCurrentIndex(1);
    ASSERT_EQ(reported.count(), 2);
    EXPECT_EQ(scene.focusItem(), row->proxy());
    EXPECT_TRUE(row->comboBox()->hasFocus());

    // A silent selection leaves the keyboard where it is.
    other->setFocus();
    row->setCurrentText("C");
    EXPECT_EQ(scene.focusItem(), other);
}

// Slider rows draw the name inside the control, so their label width is 0 and their minimum size
// is the control's own.
TEST(SliderRows, SliderShowsTheNameAndPassesItsValue)
{
    SliderInputField row("radius", nullptr, "Radius", "0", "100", "12", PrecisionSlider::Integer,
                         PrecisionSlider::RangeBar);
    PrecisionSlider* slider = row.slider();
    EXPECT_EQ(row.minWidth(), slider->minimumSizeHint().width());
    EXPECT_EQ(row.minHeight(), slider->minimumSizeHint().height());
    EXPECT_EQ(row.labelWidth(), 0);
    // The slider writes name and value into a child label, which makes the shown text readable
    // without rendering.
    auto* caption = slider->findChild<QLabel*>();
    ASSERT_NE(caption, nullptr);
    EXPECT_TRUE(caption->text().startsWith("Radius")) << caption->text().toStdString();

    QSignalSpy changed(&row, &SliderInputField::valueChanged);
    EXPECT_EQ(row.value(), "12");
    row.setValue("40");
    EXPECT_EQ(row.value(), "40");
    EXPECT_EQ(changed.count(), 1);
    // The postfix must reach the caption at once, without a new value: 40 is shown as "40 px".
    row.setPostfix(" px");
    EXPECT_TRUE(caption->text().contains("40 px")) << caption->text().toStdString();

    RangeSliderInputField range("band", nullptr, "Band", "0", "255", "10", "200");
    EXPECT_EQ(range.minWidth(), range.rangeSlider()->minimumSizeHint().width());
    EXPECT_EQ(range.minHeight(), range.rangeSlider()->minimumSizeHint().height());
    EXPECT_EQ(range.labelWidth(), 0);
    EXPECT_EQ(range.rangeSlider()->styleSheet(), StyleSheetText("slider.css"));
    QSignalSpy rangeChanged(&range, &RangeSliderInputField::valueChanged);
    EXPECT_EQ(range.value(), (PrecisionRangeSlider::RangeValue{"10", "200"}));
    // Both ends change in one call and are reported as one change, not one for each end.
    range.setValue({"20", "30"});
    EXPECT_EQ(range.value(), (PrecisionRangeSlider::RangeValue{"20", "30"}));
    EXPECT_EQ(rangeChanged.count(), 1);
}

// Drives both slider rows through InputField, the way a layout sees them, first without a proxy
// and then with one.
TEST(SliderRows, SizeFollowsTheLayout)
{
    QGraphicsScene scene;
    auto* slider = new SliderInputField("radius", nullptr, "Radius", "0", "100", "12", PrecisionSlider::Integer,
                                        PrecisionSlider::Stepper);
    auto* range = new RangeSliderInputField("band", nullptr, "Band", "0", "255", "10", "200");
    for (InputField* row : std::initializer_list<InputField*>{slider, range}) {
        // The two controls have different types, so the cast gives the conditional expression a
        // common one.
        QWidget* control = row == slider ? static_cast<QWidget*>(slider->slider()) : range->rangeSlider();
        EXPECT_EQ(control->size(), control->sizeHint().expandedTo(control->minimumSize())) << "its own at first";
        // Fractions are cut off, not rounded: 310.9 by 44.5 becomes 310 by 44. With no scene yet,
        // the size has to go to the control directly.
        row->setSize(310.9f, 44.5f, 0);
        EXPECT_EQ(control->size(), QSize(310, 44));

        scene.addItem(row);
        QGraphicsProxyWidget* proxy = row == slider ? slider->proxy() : range->proxy();
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(proxy->parentItem(), row);
        EXPECT_EQ(proxy->pos(), QPointF(0, 0));
        EXPECT_EQ(control->size(), QSize(310, 44)) << "entering the scene changes nothing";
        // The proxy takes the control's whole-pixel size, not the 310.9 by 44.5 of the row.
        EXPECT_EQ(proxy->size(), QSizeF(310, 44));

        row->setSize(200.2f, 40, 0);
        EXPECT_EQ(control->size(), QSize(200, 40));
        EXPECT_EQ(proxy->size(), QSizeF(200, 40));
    }
}

// The minimum width is label, gap and button text together, but never under 150. The trailing
// underscores are there because short and long are C++ keywords.
TEST(ButtonRows, PushButtonIsAtLeast150Wide)
{
    PushButtonInputField short_("apply", nullptr, "", "Apply");
    EXPECT_EQ(short_.minWidth(), 150);
    EXPECT_EQ(short_.button()->width(), 150) << "fixed at construction";
    EXPECT_EQ(short_.button()->styleSheet(), StyleSheetText("pushbutton.css"));
    EXPECT_GT(short_.minHeight(), 15);
    EXPECT_LT(short_.minHeight(), 40) << "the button's own height, not a window's";
    EXPECT_EQ(short_.minHeight(), short_.button()->height());

    const QString text = "Estimate the white balance from the picture";
    PushButtonInputField long_("estimate", nullptr, "White balance", text);
    // The gap between the two texts is 10. The texts are long so that the sum passes 150; below
    // that the lower limit would hide it.
    EXPECT_FLOAT_EQ(long_.minWidth(), TextWidth("White balance") + 10 + TextWidth(text));

    // The width follows the layout, with or without the proxy; the button stands at the row's origin.
    long_.setSize(420.8f, 30, 0);
    EXPECT_EQ(long_.button()->width(), 420);
    QGraphicsScene scene;
    auto* row = new PushButtonInputField("apply", nullptr, "", "Apply");
    scene.addItem(row);
    // Being in a scene is not enough: the proxy waits until button() asks for the control.
    EXPECT_EQ(row->proxy(), nullptr) << "made when in use";
    row->button();
    ASSERT_NE(row->proxy(), nullptr);
    EXPECT_EQ(row->proxy()->pos(), QPointF(0, 0));
    // The label width of 50 is ignored here, unlike in a combo box row. The button stays at 0 and
    // takes all 222.
    row->setSize(222, 30, 50);
    EXPECT_EQ(row->proxy()->pos(), QPointF(0, 0));
    EXPECT_EQ(row->button()->width(), 222);
}

// The constructor with one icon gives a plain button, the one with two icons a checkable one that
// starts in the given state. No check looks at the pictures themselves.
TEST(ButtonRows, IconButtonsPlainAndToggling)
{
    IconPushButtonInputField plain("reset", nullptr, "/nowhere/reset.svg", "Reset");
    EXPECT_EQ(plain.minWidth(), 24);
    EXPECT_EQ(plain.minHeight(), 24);
    EXPECT_EQ(plain.labelWidth(), 0);
    // The text goes to the tool tip and the display name stays empty, so the row has no label to
    // make room for.
    EXPECT_TRUE(plain.displayName().isEmpty());
    EXPECT_EQ(plain.button()->toolTip(), "Reset");
    EXPECT_FALSE(plain.button()->isCheckable());

    IconPushButtonInputField toggle("lock", nullptr, "/nowhere/locked.svg", "/nowhere/open.svg", true, "Lock");
    EXPECT_TRUE(toggle.button()->isCheckable());
    EXPECT_TRUE(toggle.isChecked());
    toggle.setChecked(false);
    EXPECT_FALSE(toggle.button()->isChecked());
    EXPECT_FALSE(toggle.isChecked());

    // Sized by the layout whether or not the proxy exists.
    toggle.setSize(30.6f, 26.2f, 0);
    EXPECT_EQ(toggle.button()->size(), QSize(30, 26));
}

// Sends real mouse events through a view, so the way from viewport to proxy to button to the row's
// signal is covered. No button() call comes first, so a click must work without one.
TEST(ButtonRows, ClicksReportTheCheckedState)
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    auto* push = new PushButtonInputField("apply", nullptr, "", "Apply");
    auto* toggle = new IconPushButtonInputField("lock", nullptr, "/nowhere/locked.svg", "/nowhere/open.svg", false,
                                                "Lock");
    auto* plain = new IconPushButtonInputField("reset", nullptr, "/nowhere/reset.svg", "Reset");
    scene.addItem(push);
    scene.addItem(toggle);
    scene.addItem(plain);
    push->setSize(150, push->minHeight(), 0);
    // The icon rows stand apart, at y = 50 and x = 0 and 50, so each click point lies in one row.
    toggle->setPos(0, 50);
    toggle->setSize(24, 24, 0);
    plain->setPos(50, 50);
    plain->setSize(24, 24, 0);
    view.setSceneRect(0, 0, 200, 100);
    // The view is larger than the 200 by 100 scene rectangle, which keeps every click point
    // visible.
    view.resize(220, 120);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));

    const auto click = [&](InputField* row) {
        // Clicks the middle of the row: the toggle at (0, 50), sized 24 by 24, is hit at scene
        // point (12, 62). The event goes to the viewport, where a graphics view receives its mouse
        // input.
        const QPoint at = view.mapFromScene(row->sceneBoundingRect().center());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    QSignalSpy pushed(push, &PushButtonInputField::clicked);
    QSignalSpy toggled(toggle, &IconPushButtonInputField::clicked);
    QSignalSpy plainClicked(plain, &IconPushButtonInputField::clicked);
    click(push);
    click(toggle);
    click(toggle);
    click(plain);
    ASSERT_EQ(pushed.count(), 1);
    // A push button is not checkable, so its clicks carry false.
    EXPECT_FALSE(pushed.at(0).at(0).toBool());
    ASSERT_EQ(toggled.count(), 2);
    // The toggle starts unchecked. The signal carries the state after the click, so two clicks
    // give true and then false.
    EXPECT_TRUE(toggled.at(0).at(0).toBool());
    EXPECT_FALSE(toggled.at(1).at(0).toBool());
    ASSERT_EQ(plainClicked.count(), 1);
    EXPECT_FALSE(plainClicked.at(0).at(0).toBool());
}
