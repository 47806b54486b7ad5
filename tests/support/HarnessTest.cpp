// The test harness itself: tests listed to run under Xvfb get a real window
// system, screenshots land in the kept folder, and test programs find the data
// files that the build copies beside the program.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QCursor>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include "core/image/Platform.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Privileges.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

TEST(Harness, XvfbGivesFocusPointerAndHover)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new QLineEdit("first", &window);
    auto* second = new QLineEdit("second", &window);
    layout->addWidget(first);
    layout->addWidget(second);
    window.move(100, 100);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, VelloraTest::HangTimeoutMs));

    VelloraTest::EventWaiter focused(second, QEvent::FocusIn);
    second->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(focused.wait());
    EXPECT_TRUE(second->hasFocus());

    // The real pointer moves, and the widget under it hears of it.
    VelloraTest::EventWaiter entered(first, QEvent::Enter);
    const QPoint target = first->mapToGlobal(first->rect().center());
    QCursor::setPos(target);
    ASSERT_TRUE(entered.wait());
    EXPECT_EQ(QCursor::pos(), target);
    EXPECT_TRUE(first->testAttribute(Qt::WA_UnderMouse));
    EXPECT_FALSE(second->testAttribute(Qt::WA_UnderMouse));
}

TEST(Harness, ScreenshotsAreKeptUnderTheTestName)
{
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    const QString path = VelloraTest::saveScreenshot(image, "swatch");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).fileName(),
              QStringLiteral("support_HarnessTest.Harness.ScreenshotsAreKeptUnderTheTestName-swatch.png"));
    EXPECT_TRUE(path.startsWith(VelloraTest::screenshotDirectory()));
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_ARGB32), image);

    // The screen itself: a shown window appears in the capture.
    QWidget window;
    window.setAutoFillBackground(true);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    window.setPalette(palette);
    window.setGeometry(200, 200, 40, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, VelloraTest::HangTimeoutMs));
    const QString screenPath = VelloraTest::saveScreenScreenshot(window.geometry(), "screen");
    ASSERT_FALSE(screenPath.isEmpty());
    const QImage captured(screenPath);
    ASSERT_EQ(captured.size(), QSize(40, 30));
    EXPECT_EQ(captured.pixelColor(20, 15), QColor(10, 200, 30));
}

TEST(Harness, TestProgramsFindTheInstalledData)
{
    // data/README.md is copied beside the program like every data file.
    EXPECT_TRUE(QFileInfo(Vellora::Platform::DataDirectory() + "README.md").isFile())
        << Vellora::Platform::DataDirectory().toStdString();
}

// Without root, permissions hold: a read-only folder takes no file, and the
// test's own folders stay usable.
TEST(Harness, DroppedPrivilegesLetPermissionsHold)
{
    QString why;
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();
    EXPECT_NE(::geteuid(), 0u);
    const QString locked = VelloraTest::temporaryRoot() + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0555), 0);
    QFile refused(locked + QStringLiteral("/file"));
    EXPECT_FALSE(refused.open(QIODevice::WriteOnly));
    QFile allowed(VelloraTest::temporaryRoot() + QStringLiteral("/file"));
    EXPECT_TRUE(allowed.open(QIODevice::WriteOnly));
}
