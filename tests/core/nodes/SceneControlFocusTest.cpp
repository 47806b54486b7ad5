// A control in a node that holds the keyboard is in use whatever the window's
// activation: while another window of the program is active and the pointer
// brings a dozen other controls to life, it stays, and the user who comes
// back finds its focus, text cursor and selection as they were. Real windows
// under a window manager (openbox on Xvfb), real pointer moves (xdotool).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <vector>

#include "core/nodes/SceneControl.h"
#include "core/nodes/fields/ComboBoxInputField.h"
#include "core/widgets/LineEdit.h"
#include "tests/support/WindowManager.h"
#include "tests/support/XdoTool.h"

using namespace Vellora;

namespace {

// Holds the text of a title editor, as a group does.
class TitleOwner : public QObject {
public:
    QString text = QStringLiteral("Levels and curves");

    SceneControl::Kind kind()
    {
        SceneControl::Kind kind;
        kind.make = []() -> QWidget* { return NewLiveInPlaceLineEdit(); };
        kind.set = [this](QWidget& control) { static_cast<QLineEdit&>(control).setText(text); };
        kind.wire = [this](QWidget& control) {
            connect(static_cast<QLineEdit*>(&control), &QLineEdit::textChanged, this,
                    [this](const QString& changed) { text = changed; });
        };
        return kind;
    }
};

} // namespace

TEST(SceneControlFocus, AControlHoldingTheKeyboardStaysWhileAnotherWindowIsActive)
{
    VelloraTest::WindowManager windowManager;
    QString why;
    if (!windowManager.start(&why))
        GTEST_SKIP() << why.toStdString();

    QGraphicsScene scene;
    QGraphicsView view(&scene);
    view.setFrameShape(QFrame::NoFrame);
    view.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    view.setSceneRect(0, 0, 300, 760);
    view.setGeometry(20, 40, 300, 760);
    TitleOwner owner;
    auto* header = new QGraphicsRectItem(0, 0, 260, 30);
    scene.addItem(header);
    auto* title = new SceneControl(header, &owner, owner.kind(), QStringLiteral("title editor"));
    title->setControlGeometry(QPointF(5, 3), 250, -1);
    // More controls than are kept idle.
    std::vector<ComboBoxInputField*> rows;
    for (int i = 0; i < SceneControl::MostIdleLive + 6; ++i) {
        auto* row = new ComboBoxInputField("c", nullptr, "C", {"A", "B", "C"}, 0, ComboBoxInputField::List);
        scene.addItem(row);
        row->setPos(0, 40 + i * 36);
        row->setSize(250, row->minHeight(), 20);
        rows.push_back(row);
    }
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    const auto globalCentre = [&view](const QGraphicsItem* item) {
        return view.viewport()->mapToGlobal(view.mapFromScene(item->sceneBoundingRect().center()));
    };

    // The user clicks into the title and selects its middle word.
    ASSERT_TRUE(VelloraTest::movePointer(globalCentre(title), view.viewport()));
    ASSERT_TRUE(VelloraTest::xdotoolAndWait({"click", "1"}, view.viewport(), QEvent::MouseButtonRelease));
    QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(title->liveControl());
    ASSERT_TRUE(editor);
    ASSERT_EQ(scene.focusItem(), title->proxy());
    ASSERT_TRUE(editor->hasFocus());
    editor->setSelection(7, 3);
    ASSERT_EQ(editor->selectedText(), "and");

    // Another window of the program becomes the active one, beside the view.
    QWidget other;
    other.setGeometry(480, 40, 300, 120);
    auto* otherEdit = new QLineEdit(&other);
    otherEdit->setGeometry(10, 10, 200, 24);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_EQ(VelloraTest::WindowManager::activeWindowOnceItIs(other.winId()), other.winId());
    ASSERT_FALSE(view.isActiveWindow());
    ASSERT_FALSE(other.frameGeometry().intersects(view.frameGeometry()));

    // The pointer passes over every other control of the inactive view.
    for (ComboBoxInputField* row : rows) {
        ASSERT_TRUE(VelloraTest::movePointer(globalCentre(row), view.viewport()));
        ASSERT_NE(row->proxy(), nullptr) << "made with the pointer";
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LE(SceneControl::liveCount(), SceneControl::MostIdleLive + 1);
    EXPECT_EQ(rows[0]->proxy(), nullptr) << "idle ones went";
    ASSERT_TRUE(editor) << "the one holding the keyboard stays";
    EXPECT_EQ(title->liveControl(), editor.data());

    // Back in the view, the title has the keyboard with its selection.
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    ASSERT_EQ(VelloraTest::WindowManager::activeWindowOnceItIs(view.winId()), view.winId());
    EXPECT_EQ(scene.focusItem(), title->proxy());
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->selectedText(), "and");
    ASSERT_TRUE(VelloraTest::xdotoolAndWait({"type", "&"}, view.windowHandle(), QEvent::KeyRelease));
    EXPECT_EQ(owner.text, "Levels & curves");
}
