// The program's look (the dark palette and global.css) on a real screen:
// every kind of control the dialogs use, enabled beside disabled. A disabled
// one must read as disabled (its text or icon clearly dimmer) and stay
// legible (at least 3:1 against its own face); the highlighted item of an
// open list stays legible too.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "core/image/Platform.h"
#include "core/widgets/IconPushButton.h"
#include "core/widgets/LineEdit.h"
#include "core/widgets/Palettes.h"
#include "core/widgets/PushButton.h"
#include "core/widgets/combobox/ComboBoxPopup.h"
#include "core/widgets/combobox/ListComboBox.h"
#include "core/widgets/StyleSheet.h"
#include "tests/app/shell/ProgramLook.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Legibility.h"
#include "tests/support/Screenshots.h"

namespace {

struct Kind {
    const char* name;
    std::function<QWidget*()> make;
};

} // namespace

TEST(VelloraLook, DisabledControlsReadAsDisabledAndStayLegible)
{
    VelloraTest::UseProgramLook();
    ASSERT_FALSE(qApp->styleSheet().isEmpty());
    const QString arrow = Vellora::Platform::IconsDirectory() + "group_node_field_up.svg";

    const Kind kinds[] = {
        {"label", [] { return new QLabel("Printer Profile:"); }},
        {"push button", [] { return new QPushButton("Remove"); }},
        {"tool button",
         [] {
             auto* button = new QToolButton;
             button->setText("Redo");
             return button;
         }},
        {"check box", [] { return new QCheckBox("Black Point Compensation"); }},
        {"combo box",
         [] {
             auto* box = new QComboBox;
             box->addItems({"Relative Colorimetric"});
             return box;
         }},
        {"spin box",
         [] {
             auto* field = new QDoubleSpinBox;
             field->setSuffix("mm");
             field->setValue(12.5);
             return field;
         }},
        {"line edit", [] { return new QLineEdit("_edited_"); }},
        {"icon button",
         [arrow] {
             auto* button = new Vellora::IconPushButton(arrow);
             button->setStyleSheet(QString()); // as the name builder shows it
             return button;
         }},
        // Controls of nodes, each with its own style sheet.
        {"node icon button",
         [arrow] {
             auto* button = new Vellora::IconPushButton(arrow);
             button->setBevel(Vellora::IconPushButton::RoundedBevel);
             return button;
         }},
        {"node push button",
         [] {
             auto* button = new Vellora::PushButton("Apply");
             button->setStyleSheet(Vellora::StyleSheetText("pushbutton.css"));
             return button;
         }},
        {"node combo box",
         [] {
             auto* box = new QComboBox;
             box->addItems({"Bicubic"});
             box->setStyleSheet(Vellora::StyleSheetText("combobox.css"));
             return box;
         }},
        {"node line edit",
         [] {
             auto* edit = new Vellora::LineEdit;
             edit->setText("Group");
             return edit;
         }},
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
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
    VelloraTest::saveScreenshot(window);

    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const Kind& kind = kinds[i];
        const double enabled = VelloraTest::InkContrast(*pairs[i].first);
        const double disabled = VelloraTest::InkContrast(*pairs[i].second);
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

// The highlighted item of an open list reads well (4.5:1 at least) in every
// list the program shows: Qt's popup of a plain combo box (the dialogs'),
// the popup of the program's own list combo box (the nodes', with their
// style sheet), and the selected row of a table and of a list.
TEST(VelloraLook, HighlightedItemsOfOpenListsAreLegible)
{
    VelloraTest::UseProgramLook();
    const QStringList items = {"JPEG", "PNG", "TIFF"};

    // Before the controls it holds, so that they go first.
    QWidget window;
    QComboBox plain;
    plain.addItems(items);
    Vellora::ListComboBox own(nullptr);
    own.addItems(items);
    own.setStyleSheet(Vellora::StyleSheetText("combobox.css"));
    QStandardItemModel rows;
    for (const QString& item : items)
        rows.appendRow({new QStandardItem(item + ".png"), new QStandardItem(item.toLower() + "_out.jpg")});
    QTableView table;
    table.setModel(&rows);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    QListWidget list;
    list.addItems(items);

    auto* layout = new QVBoxLayout(&window);
    for (QWidget* widget : std::initializer_list<QWidget*>{&plain, &own, &table, &list})
        layout->addWidget(widget);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
    table.selectRow(1);
    list.setCurrentRow(1);

    // The list each control shows, with its second item highlighted.
    const auto openList = [](QComboBox& box) -> QAbstractItemView* {
        box.setCurrentIndex(1);
        box.showPopup();
        auto* popup = box.findChild<Vellora::ComboBoxPopup*>();
        QAbstractItemView* view = popup ? popup->view() : box.view();
        if (!QTest::qWaitForWindowExposed(view->window(), VelloraTest::HangTimeoutMs))
            return nullptr;
        view->setCurrentIndex(view->model()->index(1, 0));
        return view;
    };
    const struct {
        const char* name;
        std::function<QAbstractItemView*()> open;
    } lists[] = {
        {"plain combo box", [&] { return openList(plain); }},
        {"own list combo box", [&] { return openList(own); }},
        {"table", [&] { return static_cast<QAbstractItemView*>(&table); }},
        {"list", [&] { return static_cast<QAbstractItemView*>(&list); }},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        QAbstractItemView* view = l.open();
        ASSERT_NE(view, nullptr);
        const QModelIndex highlighted = view->model()->index(1, 0);
        ASSERT_TRUE(view->selectionModel()->isSelected(highlighted));
        const QImage shown = view->viewport()->grab().toImage();
        VelloraTest::saveScreenshot(shown, QString(l.name).replace(' ', '-'));
        if (view->window() != &window)
            VelloraTest::saveScreenScreenshot(view->window()->frameGeometry().adjusted(-40, -60, 40, 20),
                                              QString(l.name).replace(' ', '-') + "-on-screen");
        // On the highlight's yellow, as the style shades it.
        const QColor face = VelloraTest::FaceColor(shown, view->visualRect(highlighted));
        const QColor yellow = StylePalette::Highlight;
        EXPECT_LE(std::max({std::abs(face.red() - yellow.red()), std::abs(face.green() - yellow.green()),
                            std::abs(face.blue() - yellow.blue())}),
                  32)
            << face.name().toStdString();
        EXPECT_GE(VelloraTest::InkContrast(shown, view->visualRect(highlighted)), 4.5);
        if (view->window() != &window)
            view->window()->hide();
    }
}
