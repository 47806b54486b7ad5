// Controls in nodes made only while in use: a control no one uses paints
// exactly as its live widget would, holds no widget and no window of its own,
// reports what its widget would, and a live control comes with the pointer,
// the keyboard or code that asks for it, a few staying after use.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <functional>
#include <memory>

#include "core/image/color/ColorManager.h"
#include "core/nodes/SceneControl.h"
#include "core/widgets/combobox/ComboBoxBase.h"
#include "tests/core/nodes/TestPreviewNode.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/MouseEvents.h"
#include "tests/support/Screenshots.h"

using namespace Vellora;
using VelloraTest::TestPreviewNode;

namespace {

// Searches below the item, depth first, so a control inside another child is found too. The item
// itself is not tested, and the list holds plain pointers that last only as long as the items do.
std::vector<SceneControl*> controlsOf(const QGraphicsItem* item)
{
    std::vector<SceneControl*> controls;
    for (QGraphicsItem* child : item->childItems()) {
        // qgraphicsitem_cast goes by the item's type() and gives null for other kinds, so mixed
        // children need no check of their own.
        if (auto* control = qgraphicsitem_cast<SceneControl*>(child))
            controls.push_back(control);
        const std::vector<SceneControl*> more = controlsOf(child);
        controls.insert(controls.end(), more.begin(), more.end());
    }
    return controls;
}

// The RGB profiles the registry holds of itself.
std::vector<std::pair<QString, std::array<unsigned char, 32>>> builtInProfiles()
{
    std::vector<std::pair<QString, ColorProfileHash>> sorted;
    ColorManager::colorProfileNamesAndHashesSorted(sorted, {ColorManager::ColorProfile::RGB},
                                                   {ColorManager::ColorProfile::BuiltIn});
    // Copies the pairs one by one into the vector type that updateColorProfiles() is given in
    // nodeWithEveryRow().
    return {sorted.begin(), sorted.end()};
}

// The node with every kind of row, its colour-profile row filled.
TestPreviewNode* nodeWithEveryRow(VelloraTest::EveryRowKind* rows = nullptr)
{
    // The node comes back without a parent or scene, so the caller has to place it: adding it to a
    // scene hands it over to that scene.
    auto* node = new TestPreviewNode;
    const VelloraTest::EveryRowKind made = VelloraTest::AddEveryRowKind(node);
    made.profile->updateColorProfiles(builtInProfiles());
    // Laid out only after the profile row has its list, so that callers can read the node's rect()
    // straight away.
    node->layout();
    if (rows)
        *rows = made;
    return node;
}

// Target and source rectangles have the same size, so one scene unit becomes one pixel and nothing
// is scaled. No view takes part.
QImage picture(QGraphicsScene& scene, const QRectF& area)
{
    QImage image(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and the scene need not cover the whole area. Without
    // the fill, two pictures of equal nodes could differ.
    image.fill(Qt::white);
    QPainter painter(&image);
    scene.render(&painter, QRectF(QPointF(0, 0), area.size()), area);
    return image;
}

// A QWindow has a handle only once its platform window exists, so windows that were merely
// constructed are not counted.
int nativeWindows()
{
    int count = 0;
    for (const QWindow* window : QGuiApplication::allWindows())
        count += window->handle() ? 1 : 0;
    return count;
}

} // namespace

// Draws two equally built nodes from one scene, the first with idle controls and the second with
// controls held live by keep(), and compares them pixel by pixel.
TEST(SceneControl, AControlNotInUsePaintsAsItsLiveWidgetWould)
{
    QGraphicsScene scene;
    TestPreviewNode* idle = nodeWithEveryRow();
    TestPreviewNode* live = nodeWithEveryRow();
    scene.addItem(idle);
    scene.addItem(live);
    // The gap of 50 keeps the nodes apart, so neither is drawn into the other's picture. With a
    // width of 200 the live node starts at x 250.
    live->setPos(idle->rect().width() + 50, 0);
    for (SceneControl* control : controlsOf(live))
        control->keep();
    // Checked after the other node's controls were made live: keep() on one node must leave an
    // equal node alone, or the comparison would set live against live.
    for (SceneControl* control : controlsOf(idle))
        EXPECT_EQ(control->liveControl(), nullptr);

    const QImage stoodIn = picture(scene, idle->sceneBoundingRect());
    const QImage shown = picture(scene, live->sceneBoundingRect());
    VelloraTest::saveScreenshot(stoodIn, "idle");
    VelloraTest::saveScreenshot(shown, "live");
    // Has to stop the test on failure, because the loops below use the size of one picture to read
    // pixels from both.
    ASSERT_EQ(stoodIn.size(), shown.size());
    // There is no tolerance: a single pixel off fails. The count tells a shifted row from a stray
    // edge when it does.
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            differing += stoodIn.pixel(x, y) != shown.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differing, 0);
}

// However many nodes a scene holds, the widgets are one stand-in per kind of
// control, shared by the process, and none of them has a window.
TEST(SceneControl, ControlsNotInUseHoldNoWidgetOrWindowOfTheirOwn)
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.resize(800, 600);
    view.show();
    // The counts below include the view's own widgets and window, so these must exist before the
    // first one is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));
    const auto addNodes = [&scene, &view](int count) {
        for (int i = 0; i < count; ++i) {
            TestPreviewNode* node = nodeWithEveryRow();
            // The position is taken before the node joins, from all items already in the scene: 15
            // items give 15 % 7 = 1, so x is 120. The values run from 0 to 720, which keeps the
            // scene narrow while nodes overlap.
            node->setPos((scene.items().size() % 7) * 120, 0);
            scene.addItem(node);
        }
        // repaint() paints before it returns, so whatever painting creates exists by the time the
        // caller counts.
        view.viewport()->repaint();
    };
    addNodes(1);
    const int widgets = QApplication::allWidgets().size();
    const int windows = nativeWindows();
    addNodes(30);
    EXPECT_EQ(QApplication::allWidgets().size(), widgets);
    EXPECT_EQ(nativeWindows(), windows);
    // Being painted is not use: none of the 31 nodes may have made a control live.
    EXPECT_EQ(SceneControl::liveCount(), 0);
}

// An operation on a row whose control is not in use runs on the stand-in and
// reports as the live control does.
TEST(SceneControl, RowsNotInUseReportWhatTheirControlsWould)
{
    using Read = std::function<QString()>;
    // No case states a result. Each runs on a row with a live control and on an idle one, and the
    // live row's value and number of reports are what the idle row must match. A change in
    // clamping or rounding therefore passes as long as both ways agree.
    struct Case {
        const char* name;
        // Makes the row in `node`; reads its value; counts its reports.
        std::function<InputField*(TestPreviewNode*)> make;
        std::function<void(InputField*)> operate;
        std::function<QString(InputField*)> value;
        // Kept as SIGNAL() text, because the rows are of different classes and their signals take
        // different arguments.
        const char* signal;
    };
    // The returned function copies the pointers, not the texts, so the arguments must be string
    // literals or otherwise outlive the table.
    const auto slider = [](const char* min, const char* max, const char* value, PrecisionSlider::NumberMode mode) {
        return [=](TestPreviewNode* node) -> InputField* {
            return node->addInputRow(
                new SliderInputField("s", node, "S", min, max, value, mode, PrecisionSlider::RangeBar));
        };
    };
    const auto sliderValue = [](InputField* row) { return static_cast<SliderInputField*>(row)->value(); };
    const auto setSlider = [](const char* text) {
        return [=](InputField* row) { static_cast<SliderInputField*>(row)->setValue(text); };
    };
    // The start values 300 and -5 both lie outside 0 to 255 and are crossed as well, so making the
    // row is already a case without any operation.
    const auto range = [](TestPreviewNode* node) -> InputField* {
        return node->addInputRow(new RangeSliderInputField("r", node, "R", "0", "255", "300", "-5"));
    };
    const auto rangeValue = [](InputField* row) {
        const auto value = static_cast<RangeSliderInputField*>(row)->value();
        return value.left + "-" + value.right;
    };
    // The row starts at entry 1, so setting 1 asks for no change. Counting from 0 with "--"
    // included, "Repeat" is entry 3, which the table asks for once by index and once by text.
    const auto combo = [](TestPreviewNode* node) -> InputField* {
        return node->addInputRow(
            new ComboBoxInputField("c", node, "C", {"Clamp", "Blank", "--", "Repeat"}, 1, ComboBoxInputField::List));
    };
    // Index and text are read together, as in "1:Blank", so one that moves without the other shows
    // up.
    const auto comboValue = [](InputField* row) {
        const auto* box = static_cast<ComboBoxInputField*>(row);
        return QString::number(box->currentIndex()) + ":" + box->currentText();
    };
    const auto toggle = [](TestPreviewNode* node) -> InputField* {
        return node->addInputRow(new IconPushButtonInputField("t", node, "/on.svg", "/off.svg", true, "T"));
    };
    const Case cases[] = {
        {"slider made out of range", slider("0", "100", "250", PrecisionSlider::Integer), [](InputField*) {},
         sliderValue, SIGNAL(valueChanged())},
        {"slider set", slider("0", "100", "12", PrecisionSlider::Integer), setSlider("40"), sliderValue,
         SIGNAL(valueChanged())},
        {"slider set to its own text", slider("0", "100", "12", PrecisionSlider::Integer), setSlider("12"),
         sliderValue, SIGNAL(valueChanged())},
        {"slider set to a fraction", slider("0", "100", "12", PrecisionSlider::Integer), setSlider("12.9"),
         sliderValue, SIGNAL(valueChanged())},
        {"slider set to no number", slider("0", "100", "12", PrecisionSlider::Integer), setSlider("abc"),
         sliderValue, SIGNAL(valueChanged())},
        {"decimal slider set finely", slider("0", "1", "0.5", PrecisionSlider::Decimal), setSlider("0.123456789"),
         sliderValue, SIGNAL(valueChanged())},
        {"range made crossed and outside", range, [](InputField*) {}, rangeValue, SIGNAL(valueChanged())},
        {"range set crossed",
         range,
         [](InputField* row) { static_cast<RangeSliderInputField*>(row)->setValue({"200", "10"}); },
         rangeValue, SIGNAL(valueChanged())},
        {"combo box moved", combo, [](InputField* row) { static_cast<ComboBoxInputField*>(row)->setCurrentIndex(3); },
         comboValue, SIGNAL(currentIndexChanged(int))},
        {"combo box left where it is", combo,
         [](InputField* row) { static_cast<ComboBoxInputField*>(row)->setCurrentIndex(1); }, comboValue,
         SIGNAL(currentIndexChanged(int))},
        {"combo box chosen by text", combo,
         [](InputField* row) { static_cast<ComboBoxInputField*>(row)->setCurrentText("Repeat"); }, comboValue,
         SIGNAL(currentIndexChanged(int))},
        {"toggle cleared", toggle, [](InputField* row) { static_cast<IconPushButtonInputField*>(row)->setChecked(false); },
         [](InputField* row) { return QString::number(static_cast<IconPushButtonInputField*>(row)->isChecked()); },
         SIGNAL(clicked(bool))},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // Fresh nodes for each case, in no scene, so neither painting nor a pointer can make the
        // idle control live.
        TestPreviewNode liveNode, idleNode;
        InputField* live = test.make(&liveNode);
        InputField* idle = test.make(&idleNode);
        for (SceneControl* control : controlsOf(live))
            control->keep();
        // The checks below take element 0, so the row must have exactly one control.
        ASSERT_EQ(controlsOf(idle).size(), 1u);
        ASSERT_EQ(controlsOf(idle)[0]->liveControl(), nullptr);
        EXPECT_EQ(test.value(idle), test.value(live));

        // The spies start after the rows are made and compared, so they count only what the
        // operation reports.
        QSignalSpy liveReports(live, test.signal);
        QSignalSpy idleReports(idle, test.signal);
        test.operate(live);
        test.operate(idle);
        EXPECT_EQ(test.value(idle), test.value(live));
        EXPECT_EQ(idleReports.count(), liveReports.count());
        EXPECT_EQ(controlsOf(idle)[0]->liveControl(), nullptr) << "nothing made for it";
    }
}

// The pointer makes a control live; a dozen stay after use, the oldest not
// in use going first, and what the user did with them stays with their rows.
TEST(SceneControl, ControlsComeWithThePointerAndAFewStay)
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.setSceneRect(0, 0, 300, 700);
    view.resize(320, 720);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, VelloraTest::HangTimeoutMs));
    // More rows than may stay idle, so that the first ones have to go. At a dozen idle ones this
    // makes 20 rows, the last at y 570, inside the scene rectangle of 700.
    constexpr int Count = SceneControl::MostIdleLive + 8;
    std::vector<ComboBoxInputField*> rows;
    for (int i = 0; i < Count; ++i) {
        auto* row = new ComboBoxInputField("c", nullptr, "C", {"A", "B", "C"}, 0, ComboBoxInputField::List);
        scene.addItem(row);
        row->setPos(0, i * 30);
        row->setSize(250, row->minHeight(), 20);
        rows.push_back(row);
    }
    // Aims at the middle of the control rather than of the row, which also holds the label. The
    // control is looked up on each call and its position turned into viewport coordinates, where
    // the mouse event is sent.
    const auto pointAt = [&view](ComboBoxInputField* row) {
        const SceneControl* control = controlsOf(row).at(0);
        VelloraTest::mouseMove(view.viewport(), view.mapFromScene(control->sceneBoundingRect().center()));
    };

    pointAt(rows[0]);
    // A guarded pointer, since this widget is to be destroyed during the test and the last check
    // asks whether it was.
    QPointer<ComboBoxBase> first = static_cast<ComboBoxBase*>(controlsOf(rows[0]).at(0)->liveControl());
    ASSERT_FALSE(first.isNull());
    ASSERT_NE(rows[0]->proxy(), nullptr);
    // Chosen on the widget, not through the row: the row has to take the value over, as the widget
    // will not be there later to give it.
    first->setCurrentIndex(2);
    EXPECT_EQ(rows[0]->currentText(), "C");

    // The keyboard holds the second one.
    pointAt(rows[1]);
    QWidget* second = controlsOf(rows[1]).at(0)->liveControl();
    ASSERT_NE(second, nullptr);
    // Both steps are needed: the scene gives its focus to the proxy, and the proxy's widget then
    // takes the keyboard. That makes row 1 a control in use, not an idle one.
    rows[1]->proxy()->setFocus();
    second->setFocus();

    for (int i = 2; i < Count; ++i) {
        pointAt(rows[std::size_t(i)]);
        EXPECT_NE(rows[std::size_t(i)]->proxy(), nullptr) << i;
        // The one above the limit is room for row 1, which holds the keyboard. With a limit of 12,
        // at most 13 may be live.
        EXPECT_LE(SceneControl::liveCount(), SceneControl::MostIdleLive + 1) << i;
    }
    // The row has let go of its proxy already, though the widget may still await its deferred
    // deletion.
    EXPECT_EQ(rows[0]->proxy(), nullptr) << "the oldest went";
    EXPECT_EQ(rows[0]->currentText(), "C");
    EXPECT_NE(rows[1]->proxy(), nullptr) << "the one with the keyboard stays";
    // Delivers the pending deletions at once. Without this the guarded pointer could still be set
    // when it is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(first.isNull());
    VelloraTest::saveSceneScreenshot(scene);
}
