/*
 * Turns a scene, a widget, a screen rectangle or a ready image into a PNG named after the running
 * test. The captures end in the QImage overload of saveScreenshot, which makes the folder, builds
 * the path and writes the file; a scene passes through the widget overload first, by way of a
 * temporary view. A second picture taken in the same case with the same suffix replaces the first.
 */
#include "tests/support/Screenshots.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

namespace VelloraTest {

namespace {

QString screenshotPath(const QString& suffix)
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    if (const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info())
        name += QStringLiteral(".%1.%2").arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));
    if (!suffix.isEmpty())
        name += '-' + suffix;
    // A slash would be read as a folder that nobody has made, so "Sizes/0" becomes "Sizes_0"; a
    // slash in the suffix is covered as well.
    name.replace('/', '_'); // parameterised cases
    return screenshotDirectory() + '/' + name + ".png";
}

} // namespace

QString screenshotDirectory() { return QStringLiteral(VELLORA_SCREENSHOT_DIRECTORY); }

QString saveScreenshot(const QImage& image, const QString& suffix)
{
    QDir().mkpath(screenshotDirectory());
    const QString path = screenshotPath(suffix);
    return !image.isNull() && image.save(path, "PNG") ? path : QString();
}

QString saveSceneScreenshot(QGraphicsScene& scene, const QString& suffix)
{
    const QRectF shown = scene.itemsBoundingRect().adjusted(-20, -20, 20, 20);
    QGraphicsView view(&scene);
    view.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    view.setSceneRect(shown);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Items covering 100 x 60 give a shown area of 140 x 100 and a view of 144 x 104.
    view.resize(shown.size().toSize() + QSize(4, 4));
    view.show();
    QCoreApplication::processEvents();
    return saveScreenshot(view, suffix);
}

QString saveScreenshot(QWidget& widget, const QString& suffix)
{
    return saveScreenshot(widget.grab().toImage(), suffix);
}

QString saveScreenScreenshot(const QRect& globalRect, const QString& suffix)
{
    QScreen* screen = QGuiApplication::screenAt(globalRect.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QString();
    // The grab counts from the screen's own corner: on a screen starting at x = 1920, a global x
    // of 2000 becomes 80.
    const QRect local = globalRect.translated(-screen->geometry().topLeft());
    return saveScreenshot(screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage(), suffix);
}

} // namespace VelloraTest
