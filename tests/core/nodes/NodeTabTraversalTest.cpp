// Tab and Backtab through the widgets of a node's input rows, pressed on a real
// view under a window system: a range slider (two editors, two handles) walks
// its own parts before the focus moves to the next row.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <string>

#include "core/nodes/FieldBase.h"
#include "core/nodes/InputField.h"
#include "core/widgets/PrecisionRangeSlider.h"
#include "core/widgets/PrecisionSlider.h"
#include "core/widgets/PushButton.h"
#include "core/widgets/StyleSheet.h"
#include "tests/core/nodes/fields/ControlRow.h"
#include "tests/core/nodes/TestNode.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"

using namespace Vellora;
using VelloraTest::ControlRow;
using VelloraTest::TestNode;

namespace {

// Hands Tab and Backtab to the node whose row holds the focus item, as the
// graph scene does; an unanswered key is left ignored.
class TabScene : public QGraphicsScene {
public:
    int nodeAnswers = 0;

    bool traverse(bool next)
    {
        QGraphicsItem* focus = focusItem();
        for (QGraphicsItem* item = focus; item; item = item->parentItem()) {
            if (item->type() != FieldBase::Type)
                continue;
            if (auto* node = qgraphicsitem_cast<Node*>(item->parentItem())) {
                ++nodeAnswers;
                return node->focusNextPrevChild(next, static_cast<FieldBase*>(item), focus);
            }
        }
        return false;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
            if (tab && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
                const bool back = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
                if (!traverse(!back))
                    event->ignore();
                return true;
            }
        }
        return QGraphicsScene::event(event);
    }
};

// A compound control whose editor gives every Tab back to the scene it is
// shown in.
class TabReturner : public QWidget {
public:
    TabReturner()
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(editor);
    }
    QLineEdit* editor = new QLineEdit("returns Tab");
    int tabs = 0;

protected:
    bool focusNextPrevChild(bool) override { return false; }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() != Qt::Key_Tab || ++tabs > 10)
            return event->ignore();
        QKeyEvent again(event->type(), event->key(), event->modifiers());
        QCoreApplication::sendEvent(graphicsProxyWidget()->scene(), &again);
        event->setAccepted(again.isAccepted());
    }
};

struct TabFixture {
    TabScene scene;
    QGraphicsView view{&scene};
    TestNode* node = new TestNode("Levels");
    OutputField* output = nullptr;
    PrecisionSlider* radius = new PrecisionSlider("Radius", "0", "100", "12", PrecisionSlider::Integer,
                                                  PrecisionSlider::RangeBar);
    PrecisionRangeSlider* range = new PrecisionRangeSlider("Range", "0", "255", "10", "200");
    PrecisionSlider* amount = new PrecisionSlider("Amount", "0", "1", "0.5", PrecisionSlider::Decimal,
                                                  PrecisionSlider::Stepper);
    ControlRow* radiusRow = nullptr;
    ControlRow* rangeRow = nullptr;
    ControlRow* amountRow = nullptr;

    // Rows make their proxies when the node enters the scene: `moreRows` adds
    // further rows before that.
    explicit TabFixture(const std::function<void(TestNode*)>& moreRows = {})
    {
        range->setStyleSheet(StyleSheetText("slider.css")); // as its row will
        output = node->addOutput("image", "Image");
        node->addInput("image", "Image");
        radiusRow = node->addInputRow(new ControlRow("radius", node, radius));
        rangeRow = node->addInputRow(new ControlRow("range", node, range));
        node->addInput("mask", "Mask"); // no widget: skipped
        amountRow = node->addInputRow(new ControlRow("amount", node, amount));
        if (moreRows)
            moreRows(node);
        scene.addItem(node);
        node->setPos(20, 20);
        view.resize(320, 560);
        view.setSceneRect(0, 0, 300, 540);
        view.show();
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view, VelloraTest::HangTimeoutMs));
        view.setFocus();
    }

    // What the user pressed reaches the view's window as the window system delivers it.
    void press(int key)
    {
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier;
        QTest::keyClick(view.windowHandle(), Qt::Key(key), modifiers);
    }

    // Where the keyboard focus is, named: the focused row's control, its
    // editor, or a range slider's editor.
    std::string focus() const
    {
        const auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(scene.focusItem());
        const QString row = !scene.focusItem()         ? "none"
            : proxy == radiusRow->proxy()              ? "radius"
            : proxy == rangeRow->proxy()               ? "range"
            : proxy == amountRow->proxy()              ? "amount"
                                                       : "other";
        QWidget* widget = proxy && proxy->widget() ? proxy->widget()->focusWidget() : nullptr;
        QString part = "-";
        if (widget && widget == proxy->widget())
            part = "control";
        else if (widget && widget->parentWidget() == range)
            part = widget->mapTo(range, QPoint(0, 0)).x() < range->width() / 2 ? "left" : "right";
        else if (widget)
            part = "editor";
        return (row + "/" + part).toStdString();
    }
};

} // namespace

TEST(NodeTabTraversal, TabWalksTheRangeSliderPartsBeforeTheNextRow)
{
    TabFixture f;
    // From a row that is no input (an output row), Tab starts at the first input row.
    ASSERT_TRUE(f.node->focusNextPrevChild(true, f.output, nullptr));
    EXPECT_EQ(f.focus(), "radius/editor");
    EXPECT_TRUE(f.radius->testAttribute(Qt::WA_KeyboardFocusChange));

    const char* expected[] = {"range/left", "range/right", "range/control", "range/control", "amount/editor"};
    for (const char* step : expected) {
        f.press(Qt::Key_Tab);
        EXPECT_EQ(f.focus(), step);
        if (std::string(step) == "range/right")
            VelloraTest::saveScreenshot(f.view, "right-editor");
    }
    EXPECT_GE(f.scene.nodeAnswers, 5);
    VelloraTest::saveScreenshot(f.view);

    // From the last input row the node lets the focus go.
    EXPECT_FALSE(f.node->focusNextPrevChild(true, f.amountRow, f.amountRow->proxy()));
}

TEST(NodeTabTraversal, HandlesTakeTheArrowKeysInTabOrder)
{
    TabFixture f;
    ASSERT_TRUE(f.node->focusNextPrevChild(true, f.output, nullptr));
    for (int i = 0; i < 3; ++i)
        f.press(Qt::Key_Tab);
    // Left handle first, then the right one.
    EXPECT_EQ(f.focus(), "range/control");
    f.press(Qt::Key_Right);
    EXPECT_EQ(f.range->value(), (PrecisionRangeSlider::RangeValue{"11", "200"}));
    f.press(Qt::Key_Tab);
    f.press(Qt::Key_Left);
    EXPECT_EQ(f.range->value(), (PrecisionRangeSlider::RangeValue{"11", "199"}));
}

TEST(NodeTabTraversal, BacktabWalksBackThroughEveryPart)
{
    TabFixture f;
    // From a row that is no input, Backtab starts at the last input row.
    ASSERT_TRUE(f.node->focusNextPrevChild(false, f.output, nullptr));
    EXPECT_EQ(f.focus(), "amount/editor");

    const char* expected[] = {"range/control", "range/control", "range/right", "range/left", "radius/editor"};
    for (const char* step : expected) {
        f.press(Qt::Key_Backtab);
        EXPECT_EQ(f.focus(), step);
    }
    // Before the first input row the node lets the focus go.
    EXPECT_FALSE(f.node->focusNextPrevChild(false, f.radiusRow, f.radiusRow->proxy()));
}

TEST(NodeTabTraversal, EditedTextIsKeptWhenTabLeavesTheEditor)
{
    TabFixture f;
    ASSERT_TRUE(f.node->focusNextPrevChild(true, f.output, nullptr));
    QTest::keyClick(f.view.windowHandle(), '4');
    QTest::keyClick(f.view.windowHandle(), '2');
    f.press(Qt::Key_Tab);
    EXPECT_EQ(f.radius->valueAsString(), "42");
    EXPECT_EQ(f.focus(), "range/left");
}

TEST(NodeTabTraversal, PlainButtonRowsAreLeftInRowOrder)
{
    // A plain button hands Tab to its proxy, and the scene's own chain would
    // take the focus to any widget item created later, here in another node.
    auto* button = new PushButton("Reset");
    ControlRow* buttonRow = nullptr;
    TabFixture f([&](TestNode* node) { buttonRow = node->addInputRow(new ControlRow("reset", node, button)); });
    auto* other = new TestNode("Other");
    auto* otherSlider = new PrecisionSlider("Gain", "0", "10", "1", PrecisionSlider::Integer, PrecisionSlider::RangeBar);
    ControlRow* otherRow = other->addInputRow(new ControlRow("gain", other, otherSlider));
    f.scene.addItem(other);
    other->setPos(20, 400);

    ASSERT_TRUE(f.node->focusNextPrevChild(false, f.output, nullptr));
    EXPECT_EQ(f.scene.focusItem(), buttonRow->proxy());
    EXPECT_EQ(f.focus(), "other/control");
    VelloraTest::saveScreenshot(f.view);

    // Tab from the last row: nothing further in this node, the focus stays.
    EXPECT_FALSE(f.node->focusNextPrevChild(true, buttonRow, buttonRow->proxy()));
    EXPECT_EQ(f.scene.focusItem(), buttonRow->proxy());
    EXPECT_NE(f.scene.focusItem(), otherRow->proxy());

    // Backtab from the button goes to the row above it.
    f.press(Qt::Key_Backtab);
    EXPECT_EQ(f.focus(), "amount/editor");
    f.press(Qt::Key_Tab);
    EXPECT_EQ(f.scene.focusItem(), buttonRow->proxy());
}

TEST(NodeTabTraversal, ControlGivingTabBackToTheSceneDoesNotLoop)
{
    auto* returner = new TabReturner;
    auto* last = new PrecisionSlider("Last", "0", "10", "1", PrecisionSlider::Integer, PrecisionSlider::RangeBar);
    ControlRow* returnerRow = nullptr;
    ControlRow* lastRow = nullptr;
    TabFixture f([&](TestNode* node) {
        returnerRow = node->addInputRow(new ControlRow("returner", node, returner));
        lastRow = node->addInputRow(new ControlRow("last", node, last));
    });

    ASSERT_TRUE(f.node->focusNextPrevChild(false, lastRow, nullptr));
    EXPECT_EQ(f.scene.focusItem(), returnerRow->proxy());
    EXPECT_EQ(returner->focusWidget(), returner->editor);

    // The key comes back once from the editor and once from the control, as
    // the proxy hands it up; the node, asked again meanwhile, declines.
    f.press(Qt::Key_Tab);
    EXPECT_EQ(returner->tabs, 2);
    EXPECT_EQ(f.scene.focusItem(), returnerRow->proxy());
    f.press(Qt::Key_Tab);
    EXPECT_EQ(returner->tabs, 3);
    EXPECT_EQ(f.scene.focusItem(), lastRow->proxy());
}
