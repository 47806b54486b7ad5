// The batch dialog as it opens on a real screen (Xvfb, 1280 x 1024): its
// input list shows several rows of thumbnails, and at the dialog's smallest
// size still two, the output settings scrolling below it. The inputs are
// 4:3 pictures, whose thumbnails are 180 x 135 as most photos' are.
#include <gtest/gtest.h>

#include <QScreen>
#include <QTest>

#include "tests/app/batch/BatchDialogFixtures.h"
#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"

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

} // namespace
