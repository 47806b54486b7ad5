// The batch dialog as it opens on a real screen (Xvfb, 1280 x 1024): its
// input list shows several rows of thumbnails, and at the dialog's smallest
// size still two, the output settings scrolling below it. The inputs are
// 4:3 pictures, whose thumbnails are 180 x 135 as most photos' are. The box
// listing the files a folder brought that could not be added opens over the
// dialog that added them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QScreen>
#include <QTest>

#include <sys/stat.h>

#include "tests/app/batch/BatchDialogFixtures.h"
#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowManager.h"

namespace {

using VelloraTest::BatchDialog;
using VelloraTest::ImagesTab;

// Whole rows the list shows from its top.
int wholeRowsShown(const ImagesTab& tab)
{
    int rows = 0;
    while (rows < tab.model->rowCount()
           && tab.view->rowViewportPosition(rows) + tab.view->rowHeight(rows) <= tab.view->viewport()->height())
        ++rows;
    return rows;
}

TEST_F(BatchDialog, TheInputListShowsSeveralRows)
{
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    QStringList inputs;
    for (const char* colour : {"red", "green", "blue", "orange", "purple"}) {
        const QString path = root + "/in/" + colour + ".png";
        QDir().mkpath(root + "/in");
        ASSERT_TRUE(Fixtures::run(Fixtures::toolPath(QStringLiteral("convert")),
                                  {"-size", "64x48", QStringLiteral("xc:") + colour, path}));
        inputs << path;
    }
    add(*dialog, inputs);
    ASSERT_EQ(tab.model->rowCount(), 5);

    // As the main window runs it: shown at the size it chose.
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));
    ASSERT_TRUE(VelloraTest::WaitUntil(*tab.model, [&] { return VelloraTest::AllLoaded(*tab.model); }));
    EXPECT_LE(dialog->frameGeometry().height(), dialog->screen()->availableGeometry().height());
    EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, QStringLiteral("opened")).isEmpty());
    EXPECT_GE(wholeRowsShown(tab), 3) << "rows " << tab.view->rowHeight(0) << " high, list "
                                      << tab.view->viewport()->height();

    VelloraTest::EventWaiter listResized(tab.view, QEvent::Resize);
    dialog->resize(dialog->minimumSize());
    ASSERT_TRUE(listResized.wait());
    ASSERT_EQ(dialog->size(), QSize(900, 640));
    EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, QStringLiteral("smallest")).isEmpty());
    EXPECT_GE(wholeRowsShown(tab), 2) << "rows " << tab.view->rowHeight(0) << " high, list "
                                      << tab.view->viewport()->height();
}

// A folder of one picture, one text file, one file too short for any image
// and a pipe: the "Skipped Files" box opens over the dialog adding them, not
// in a corner of the screen, and gives each file with its reason. On a
// desktop, whose window manager places every window it is not told where to.
TEST_F(BatchDialog, SkippedFilesAreListedOverTheirDialog)
{
    if (Fixtures::toolPath(QStringLiteral("convert")).isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is missing (tools/install-deps.sh)";
    VelloraTest::WindowManager desktop;
    QString why;
    if (!desktop.start(&why))
        GTEST_SKIP() << why.toStdString();
    const QString folder = root + "/in";
    picture("in/photo.png");
    QFile notes(folder + "/notes.txt");
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly) && notes.write("a shopping list\n") > 0);
    notes.close();
    QFile stub(folder + "/stub.png");
    ASSERT_TRUE(stub.open(QIODevice::WriteOnly) && stub.write("\x89PN") == 3);
    stub.close();
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/pipe.png").constData(), 0666), 0);

    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    // Well away from the screen's top-left corner.
    dialog->move(300, 200);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));

    QRect boxArea, adding, batchArea;
    QString details;
    dialogs.answer(VelloraTest::ModalDialogs::chooseFile(folder));
    dialogs.answer(VelloraTest::ModalDialogs::leaveOpen());
    dialogs.answer([&](QDialog* shown) {
        auto* box = qobject_cast<QMessageBox*>(shown);
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box, VelloraTest::HangTimeoutMs));
        // Placed once the desktop has made it the active window; read from
        // the X server, which knows where it is shown.
        VelloraTest::WindowManager::activeWindowOnceItIs(box->winId());
        boxArea = VelloraTest::WindowManager::screenGeometry(box->winId());
        adding = VelloraTest::WindowManager::screenGeometry(box->parentWidget()->winId());
        batchArea = VelloraTest::WindowManager::screenGeometry(dialog->winId());
        details = box->detailedText();
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                button->click(); // "Show Details..."
        QCoreApplication::processEvents();
        EXPECT_FALSE(VelloraTest::saveScreenScreenshot(box->screen()->geometry()).isEmpty());
        box->button(QMessageBox::Ok)->click();
    });
    tab.button("Add Directory...")->click();
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[2].title, "Skipped Files");
    EXPECT_EQ(tab.model->rowCount(), 1);

    // Over the dialog adding the files (centred before the box's texts had
    // settled its height), which is over the batch dialog.
    EXPECT_TRUE(boxArea.contains(adding.center()));
    EXPECT_LE((boxArea.center() - adding.center()).manhattanLength(), 20)
        << "box " << boxArea.x() << "," << boxArea.y() << " " << boxArea.width() << "x" << boxArea.height()
        << ", its dialog " << adding.x() << "," << adding.y() << " " << adding.width() << "x" << adding.height();
    EXPECT_TRUE(batchArea.contains(boxArea.center()));
    // The files validation refused in the folder's order, then what the walk left out.
    QStringList lines = details.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.takeLast(), folder + "/pipe.png: a FIFO, not a regular file");
    lines.sort();
    EXPECT_EQ(lines, (QStringList{folder + "/notes.txt: It is not an image Vellora can read (PNG, JPEG, TIFF or "
                                           "camera RAW).",
                                  folder + "/stub.png: The file is too short to hold an image."}));
}

} // namespace
