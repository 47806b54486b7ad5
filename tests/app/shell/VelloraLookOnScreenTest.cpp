// The program's look (the dark palette and global.css) on a real screen:
// every kind of control the dialogs use, enabled beside disabled. A disabled
// one must read as disabled (its text or icon clearly dimmer) and stay
// legible (at least 3:1 against its own face).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QToolButton>

#include <functional>

#include "app/shell/MainWindow.h"
#include "app/shell/Startup.h"
#include "core/image/Platform.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/LineEdit.h"
#include "core/widgets/PushButton.h"
#include "core/widgets/StyleSheet.h"
#include "tests/support/Legibility.h"
#include "tests/support/Screenshots.h"

namespace {

struct Kind {
    const char* name;
    std::function<QWidget*()> make;
    // Where the text or icon lies in the control.
    std::function<QRect(QWidget*)> inkArea;
};

QRect Inside(QWidget* widget, int margin)
{
    return widget->rect().adjusted(margin, margin, -margin, -margin);
}

QRect ComboText(QWidget* widget)
{
    auto* box = static_cast<QComboBox*>(widget);
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = false;
    return box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
}

QRect CheckBoxText(QWidget* widget)
{
    QStyleOptionButton option;
    option.initFrom(widget);
    option.text = static_cast<QCheckBox*>(widget)->text();
    return widget->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, widget);
}

QRect SpinBoxText(QWidget* widget)
{
    QWidget* edit = widget->findChild<QLineEdit*>();
    return edit ? edit->geometry() : QRect();
}

} // namespace

TEST(VelloraLook, DisabledControlsReadAsDisabledAndStayLegible)
{
    ApplyVelloraLook(*qApp);
    QString styleSheet;
    ASSERT_TRUE(ReadGlobalStyleSheet(styleSheet));
    qApp->setStyleSheet(styleSheet);
    const QString arrow = Vellora::Platform::IconsDirectory() + "group_node_field_up.svg";

    const Kind kinds[] = {
        {"label", [] { return new QLabel("Printer Profile:"); }, [](QWidget* w) { return w->rect(); }},
        {"push button", [] { return new QPushButton("Remove"); }, [](QWidget* w) { return Inside(w, 4); }},
        {"tool button",
         [] {
             auto* button = new QToolButton;
             button->setText("Redo");
             return button;
         },
         [](QWidget* w) { return Inside(w, 3); }},
        {"check box", [] { return new QCheckBox("Black Point Compensation"); }, CheckBoxText},
        {"combo box",
         [] {
             auto* box = new QComboBox;
             box->addItems({"Relative Colorimetric"});
             return box;
         },
         ComboText},
        {"spin box",
         [] {
             auto* field = new QDoubleSpinBox;
             field->setSuffix("mm");
             field->setValue(12.5);
             return field;
         },
         SpinBoxText},
        {"line edit", [] { return new QLineEdit("_edited_"); }, [](QWidget* w) { return Inside(w, 3); }},
        {"icon button",
         [arrow] {
             auto* button = new Vellora::IconPushButton(arrow);
             button->setStyleSheet(QString()); // as the name builder shows it
             return button;
         },
         [](QWidget* w) { return Inside(w, 4); }},
        // Controls of nodes, each with its own style sheet.
        {"node icon button",
         [arrow] {
             auto* button = new Vellora::IconPushButton(arrow);
             button->setBevel(Vellora::IconPushButton::RoundedBevel);
             return button;
         },
         [](QWidget* w) { return Inside(w, 4); }},
        {"node push button",
         [] {
             auto* button = new Vellora::PushButton("Apply");
             button->setStyleSheet(Vellora::StyleSheetText("pushbutton.css"));
             return button;
         },
         [](QWidget* w) { return Inside(w, 4); }},
        {"node combo box",
         [] {
             auto* box = new QComboBox;
             box->addItems({"Bicubic"});
             box->setStyleSheet(Vellora::StyleSheetText("combobox.css"));
             return box;
         },
         ComboText},
        {"node line edit",
         [] {
             auto* edit = new Vellora::LineEdit;
             edit->setText("Group");
             return edit;
         },
         [](QWidget* w) { return Inside(w, 3); }},
    };

    QWidget window;
    auto* grid = new QGridLayout(&window);
    std::vector<std::pair<QWidget*, QWidget*>> pairs;
    int row = 0;
    for (const Kind& kind : kinds) {
        QWidget* enabled = kind.make();
        QWidget* disabled = kind.make();
        disabled->setEnabled(false);
        grid->addWidget(new QLabel(kind.name), row, 0);
        grid->addWidget(enabled, row, 1);
        grid->addWidget(disabled, row, 2);
        pairs.push_back({enabled, disabled});
        ++row;
    }
    // A menu's disabled entry, as the Edit menu shows Undo before any edit.
    QMenu menu;
    menu.addAction("Copy");
    menu.addAction("Paste")->setEnabled(false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    VelloraTest::saveScreenshot(window);

    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Kind& kind = kinds[i];
        const double enabled = VelloraTest::InkContrast(pairs[i].first->grab().toImage(), kind.inkArea(pairs[i].first));
        const double disabled =
            VelloraTest::InkContrast(pairs[i].second->grab().toImage(), kind.inkArea(pairs[i].second));
        EXPECT_GE(disabled, 3.0) << kind.name << ": legible";
        EXPECT_GE(enabled / disabled, 1.4) << kind.name << ": enabled " << enabled << ", disabled " << disabled;
    }

    const QImage shownMenu = menu.grab().toImage();
    VelloraTest::saveScreenshot(shownMenu, "menu");
    const double copy = VelloraTest::InkContrast(shownMenu, menu.actionGeometry(menu.actions()[0]));
    const double paste = VelloraTest::InkContrast(shownMenu, menu.actionGeometry(menu.actions()[1]));
    EXPECT_GE(paste, 3.0);
    EXPECT_GE(copy / paste, 1.4) << "enabled " << copy << ", disabled " << paste;
}
