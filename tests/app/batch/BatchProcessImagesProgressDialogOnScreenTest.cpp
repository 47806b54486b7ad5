// The batch progress dialog's size on a real screen (Xvfb, 1280 x 1024): a
// shown log widens the dialog to its longest line, so that no file name is
// cut off, up to the screen's width, and lengthens it up to twenty lines;
// the user may resize it either way, and the log takes the room. The rows
// name files that do not exist: each fails at once with a log line.
#include <gtest/gtest.h>

#include <QDir>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

#include <memory>
#include <vector>

#include "app/batch/BatchProcessImagesProgressDialog.h"
#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/app/batch/ProgressDialogShown.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/Screenshots.h"

namespace {

using VelloraTest::PreviewGraph;
using VelloraTest::Shown;
using VelloraTest::temporaryRoot;

// Until the batch is complete, every row logged, the event loop running.
bool finish(const Shown& shown)
{
    return shown.waitForLog([&shown] { return shown.button(QStringLiteral("Close")) != nullptr; });
}

class ProgressDialogOnScreen : public ::testing::Test {
protected:
    void SetUp() override { VelloraTest::UseDarkTheme(); }

    // A fresh list of `rows` inputs whose names are `length` characters long,
    // none of them there, and its dialog.
    std::unique_ptr<BatchProcessImagesProgressDialog> makeDialog(int rows, int length)
    {
        models.push_back(std::make_unique<BatchProcessImagesInputModel>());
        BatchProcessImagesInputModel& model = *models.back();
        model.setOutputDirectory(temporaryRoot() + "/out");
        model.setOutputExtension(QStringLiteral("png"));
        model.setOutputNameFormat({{{"type", "String"}, {"string.input", "Original File Name"}}});
        for (int row = 0; row < rows; ++row) {
            const QString name = QStringLiteral("%1-").arg(row, 3, 10, QLatin1Char('0')).leftJustified(length - 4, 'x')
                + QStringLiteral(".png");
            model.appendImageFile(temporaryRoot() + "/missing/" + name, ResourceEngine::PNGFile);
        }
        ResourceEngine::ExportJPEGSettings jpeg;
        ResourceEngine::ExportPNGSettings png;
        ResourceEngine::ExportTIFFSettings tiff;
        return std::make_unique<BatchProcessImagesProgressDialog>(&model, &graph.graph, graph.render->id(),
                                                                  graph.fed->id(), 0, ResourceEngine::PNGFile,
                                                                  jpeg, png, tiff, nullptr);
    }

    PreviewGraph graph;
    std::vector<std::unique_ptr<BatchProcessImagesInputModel>> models;
};

TEST_F(ProgressDialogOnScreen, TheLogWidensTheDialogToItsLongestLineWithinTheScreen)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_GT(screen.width(), 1000);
    const struct {
        const char* name;
        int length;
        bool fits;
    } cases[] = {
        {"names that fit", 40, true},
        {"names wider than the screen", 250, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dialog = makeDialog(3, c.length);
        const Shown shown(*dialog);
        QTextEdit* log = shown.log;
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));
        EXPECT_EQ(dialog->width(), 800);
        shown.button(QStringLiteral("Show Details..."))->click();
        ASSERT_TRUE(finish(shown));
        EXPECT_EQ(log->document()->blockCount(), 3);
        if (c.fits) {
            EXPECT_GT(dialog->width(), 800);
            EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0) << "a file name is cut off";
            EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, QStringLiteral("wide")).isEmpty());
        } else {
            EXPECT_EQ(dialog->frameGeometry().width() <= screen.width(), true);
            EXPECT_GT(log->horizontalScrollBar()->maximum(), 0);
        }
        dialog->close();
    }
}

// Thirty lines: the dialog grows to show twenty and scrolls the rest; then
// the user makes it larger and smaller, and the log takes or gives the room.
TEST_F(ProgressDialogOnScreen, TheUserResizesTheDialogAndTheLogTakesTheRoom)
{
    const auto dialog = makeDialog(30, 12);
    const Shown shown(*dialog);
    QTextEdit* log = shown.log;
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));
    const int closedHeight = dialog->height();
    shown.button(QStringLiteral("Show Details..."))->click();
    ASSERT_TRUE(finish(shown));
    const int lineHeight = log->fontMetrics().lineSpacing();
    EXPECT_GE(log->viewport()->height(), 19 * lineHeight);
    EXPECT_LT(log->viewport()->height(), 25 * lineHeight);
    EXPECT_GT(log->verticalScrollBar()->maximum(), 0);
    EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, QStringLiteral("twenty-lines")).isEmpty());

    // Every pixel of height the user adds or takes goes to the log.
    for (const QSize size : {QSize(1100, dialog->height() + 300), QSize(820, closedHeight + 120)}) {
        SCOPED_TRACE(size.height());
        const int dialogBefore = dialog->height();
        const int logBefore = log->height();
        VelloraTest::EventWaiter resized(dialog.get(), QEvent::Resize);
        dialog->resize(size);
        ASSERT_TRUE(resized.wait());
        EXPECT_EQ(dialog->size(), size);
        EXPECT_EQ(log->height() - logBefore, size.height() - dialogBefore);
    }
}

} // namespace
