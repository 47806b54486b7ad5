// The graph picture's dialog as it opens over the main window on a 1600 x
// 1000 screen (its own Xvfb server of that size): the live preview fills the
// room beside the options instead of a thumbnail's corner of it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include "app/export/ExportGraphDialog.h"
#include "tests/app/export/GraphPictureFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"

using VelloraTest::ModalDialogs;

TEST(ExportGraphDialogOnScreen, PreviewFillsItsAreaOnAWideScreen)
{
    VelloraTest::UseDarkTheme();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    ASSERT_EQ(screen.size(), QSize(1600, 1000));

    VelloraTest::LiveGraph live;
    live.add(QStringLiteral("imageopen"), {0, 0});
    live.add(QStringLiteral("colorprofile"), {320, 120});
    live.add(QStringLiteral("softproof"), {640, 40});
    live.add(QStringLiteral("render"), {960, 160});

    QMainWindow window;
    window.setGeometry(QGuiApplication::primaryScreen()->availableGeometry());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));

    ExportGraphDialog dialog(VelloraTest::temporaryRoot() + "/graph.png", &live.graph, &live.scene, &live.view,
                             &window);
    QSize area;
    QSize preview;
    QSize opened;
    ModalDialogs dialogs;
    dialogs.answer([&](QDialog* shown) {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown, VelloraTest::HangTimeoutMs));
        auto* scrollArea = shown->findChild<QScrollArea*>();
        area = scrollArea->viewport()->size();
        preview = scrollArea->widget()->size();
        opened = shown->size();
        EXPECT_FALSE(VelloraTest::saveScreenScreenshot(screen).isEmpty());
        shown->reject();
    });
    dialog.exec();
    ASSERT_TRUE(area.isValid());

    // The dialog opens large enough for a picture a person can see, within the screen.
    EXPECT_LE(opened.width(), screen.width());
    EXPECT_LE(opened.height(), screen.height());
    EXPECT_GE(area.width(), screen.width() / 2) << area.width() << "x" << area.height();
    EXPECT_GE(area.height(), screen.height() / 2) << area.width() << "x" << area.height();
    // The picture fills that room on one side, in proportion.
    EXPECT_TRUE(preview.width() == area.width() || preview.height() == area.height())
        << preview.width() << "x" << preview.height() << " in " << area.width() << "x" << area.height();
}
