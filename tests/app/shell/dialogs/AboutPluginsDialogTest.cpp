// The About Plugins window over plug-ins loaded as the program loads them:
// this test's executable lies in an application folder of its own whose
// plugins/ holds three test plug-ins (tests/app/host/plugins/CMakeLists.txt):
// "good" with two licences, "nolicences" without any, and "refused", whose
// node types the registry all refuses. So each process sets up the platform
// layer before its application object exists, then loads the plug-ins. It
// runs under Xvfb for the fake browser (FakeBrowser.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <memory>

#include "app/engine/Plugins.h"
#include "app/shell/dialogs/AboutPluginsDialog.h"
#include "app/shell/dialogs/LegalPagedWidget.h"
#include "core/image/Platform.h"
#include "core/plugin/ModeInterface.h"
#include "tests/app/shell/FakeBrowser.h"
#include "tests/app/shell/LoadedApplication.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/Screenshots.h"

using VelloraTest::LoadedApplication;

namespace {

QStringList itemTexts(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

QStringList listTexts(const QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.append(list->item(i)->text());
    return texts;
}

// The dialog's own combo box and stack (the licence widgets have theirs below).
QComboBox* pluginCombo(QDialog& dialog) { return dialog.findChild<QComboBox*>(QString(), Qt::FindDirectChildrenOnly); }
QStackedWidget* pluginPages(QDialog& dialog)
{
    return dialog.findChild<QStackedWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

QStringList labelTexts(QWidget* page)
{
    QStringList texts;
    for (QLabel* label : page->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        texts.append(label->text());
    return texts;
}

} // namespace

TEST(AboutPluginsDialog, OnePagePerLoadedPlugin)
{
    LoadedApplication application;
    ASSERT_EQ(application.plugins().plugins.size(), 3u) << "good, nolicences and refused are loaded";

    AboutPluginsDialog dialog(application.plugins(), nullptr);
    EXPECT_EQ(dialog.windowTitle(), "About Plugins");
    QComboBox* combo = pluginCombo(dialog);
    QStackedWidget* stack = pluginPages(dialog);
    ASSERT_TRUE(combo && stack);
    EXPECT_EQ(itemTexts(combo), QStringList({"----------", "Test Plugin", "Unlicensed", "Test Plugin"}));
    ASSERT_EQ(stack->count(), 4);
    auto* placeholder = qobject_cast<QLabel*>(stack->widget(0));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->text(), "Select a plugin from the list above.");

    // Texts in their order and sizes, the node types sorted by name whatever
    // the order the plug-in registered them in, and both licences.
    QWidget* good = stack->widget(1);
    QList<QLabel*> labels = good->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    EXPECT_EQ(labelTexts(good),
              QStringList({"Test Plugin 2.1", "Node types of every flag pattern, for the tests.",
                           "<a href=\"https://example.org/vellora.test.good\">https://example.org/vellora.test.good</a>",
                           "Built for the tests only.", "Copyright (C) 2026 The Vellora test authors"}));
    ASSERT_EQ(labels.size(), 5);
    EXPECT_EQ(labels.first()->font().pixelSize(), 28);
    EXPECT_EQ(labels.last()->font().pixelSize(), 10);
    auto* tabs = good->findChild<QTabWidget*>();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(tabs->tabText(0), "Nodes");
    EXPECT_EQ(tabs->tabText(1), "Licenses");
    auto* nodes = qobject_cast<QListWidget*>(tabs->widget(0));
    ASSERT_TRUE(nodes);
    EXPECT_EQ(listTexts(nodes), QStringList({"Blend", "Brush", "Color Profile", "Crop & Rotate", "Full Size",
                                             "Histogram", "Soft Proof"}));
    EXPECT_EQ(nodes->selectionMode(), QAbstractItemView::NoSelection);
    auto* licenses = qobject_cast<LegalPagedWidget*>(tabs->widget(1));
    ASSERT_TRUE(licenses);
    EXPECT_EQ(itemTexts(licenses->findChild<QComboBox*>()),
              QStringList({"----------", "Test licence", "Sample licence"}));

    // Without licences: only the placeholder.
    auto* unlicensed = stack->widget(2)->findChild<LegalPagedWidget*>();
    ASSERT_TRUE(unlicensed);
    EXPECT_EQ(itemTexts(unlicensed->findChild<QComboBox*>()), QStringList{"----------"});
    auto* hint = qobject_cast<QLabel*>(unlicensed->findChild<QStackedWidget*>()->widget(0));
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), "Select an item from the list above.");

    // Without node types: an empty list.
    EXPECT_EQ(stack->widget(3)->findChild<QListWidget*>()->count(), 0);
}

// Picking a plug-in shows its page, "----------" the placeholder; its link
// opens once; OK ends the modal run. A picture of a plug-in's page.
TEST(AboutPluginsDialog, PickingAPluginShowsItsPage)
{
    LoadedApplication application;
    VelloraTest::UseDarkTheme();
    const VelloraTest::FakeBrowser browser;
    AboutPluginsDialog dialog(application.plugins(), nullptr);
    dialog.show();
    QComboBox* combo = pluginCombo(dialog);
    QStackedWidget* stack = pluginPages(dialog);

    const struct {
        Qt::Key key;
        int page;
    } steps[] = {{Qt::Key_Down, 1}, {Qt::Key_End, 3}, {Qt::Key_Home, 0}, {Qt::Key_Down, 1}};
    for (const auto& step : steps) {
        QTest::keyClick(combo, step.key);
        EXPECT_EQ(stack->currentIndex(), step.page);
    }
    VelloraTest::saveScreenshot(dialog, "nodes");

    QLabel* link = nullptr;
    for (QLabel* label : stack->currentWidget()->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly))
        if (label->text().startsWith("<a href="))
            link = label;
    ASSERT_TRUE(link);
    const QRect contents = link->contentsRect();
    const QStringList opened = browser.run([&] {
        QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, QPoint(contents.left() + 4, contents.center().y()));
    });
    EXPECT_EQ(opened, QStringList{"https://example.org/vellora.test.good LD_LIBRARY_PATH=(unset)"});

    auto* tabs = stack->currentWidget()->findChild<QTabWidget*>();
    tabs->setCurrentIndex(1);
    QTest::keyClick(tabs->widget(1)->findChild<QComboBox*>(), Qt::Key_End);
    VelloraTest::saveScreenshot(dialog, "licence");

    // Run as the main window runs it.
    dialog.hide();
    bool modal = false;
    QTimer::singleShot(0, &dialog, [&] {
        modal = dialog.isModal();
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_TRUE(modal);
}
