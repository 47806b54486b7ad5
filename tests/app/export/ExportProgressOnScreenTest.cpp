// A 24 MP PNG export under a window system (Xvfb): the writer is held at each
// new percentage until the progress window has painted it, so every step is
// shown while the write goes on (a window that froze during the write would
// never paint and the test would fail); at 50 % Escape in the progress window
// ends the write at the writer's very next report, and the file already at
// the path stays as it was. A screenshot of the window mid-write is kept.
#include <gtest/gtest.h>

#include <QEvent>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSettings>
#include <QTest>

#include <algorithm>
#include <set>

#include "app/export/ExportFormatDialogs.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/store/ResourceEngine.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"

using VelloraTest::ModalDialogs;

namespace {

// The values a progress bar has painted; `painted(value)` runs at each paint.
class PaintedValues : public QObject {
public:
    explicit PaintedValues(QProgressBar* bar)
        : m_bar(bar)
    {
        bar->installEventFilter(this);
    }

    std::set<int> values;
    std::function<void(int)> painted = [](int) {};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_bar && event->type() == QEvent::Paint) {
            values.insert(m_bar->value());
            painted(m_bar->value());
        }
        return false;
    }

private:
    QProgressBar* m_bar;
};

// A 6000 x 4000 picture in a PNG of our own writer: rows of a gradient with
// some texture, so that the export's deflating has work to do.
QString WriteSourcePicture(const QString& path)
{
    Vellora::Image picture(6000, 4000);
    for (unsigned int y = 0; y < picture.height; ++y) {
        unsigned short* row = picture.data + picture.pixelOffset(0, y);
        for (unsigned int x = 0; x < picture.width; ++x) {
            row[x * 4 + 0] = (unsigned short)(x * 10 + (y & 15) * 37);
            row[x * 4 + 1] = (unsigned short)(y * 16 + (x & 7) * 91);
            row[x * 4 + 2] = (unsigned short)((x ^ y) * 13);
            row[x * 4 + 3] = 65535;
        }
    }
    ResourceEngine::ExportPNGSettings settings;
    settings.compression = 1;
    settings.colorProfile = NoneColorProfileHash;
    return ResourceEngine::ExportPNG(path, picture, settings, nullptr, nullptr) ? path : QString();
}

} // namespace

TEST(ExportProgressOnScreen, EveryStepIsPaintedAndEscapeEndsTheWriteKeepingTheOldFile)
{
    VelloraTest::LoadExportNodeTypes();
    VelloraTest::Gate::get().open();
    const QString source = WriteSourcePicture(VelloraTest::temporaryRoot() + "/source.png");
    ASSERT_FALSE(source.isEmpty());
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    {
        QSettings settings; // the quickest PNG: zlib level 1, 8-bit RGB
        settings.setValue("export/png/compression", 1);
        settings.setValue("export/png/colortype", "RGB");
    }
    const QString folder = VelloraTest::temporaryRoot() + "/out";
    QDir().mkpath(folder);
    const QString path = folder + "/picture.png";
    ASSERT_TRUE(VelloraTest::WriteFileBytes(path, {'o', 'l', 'd'}));

    QWidget window; // the main window
    window.resize(800, 600);
    window.show();
    ModalDialogs dialogs;
    VelloraTest::SteppedExport<ExportPNGDialog> dialog(snapshot.state, snapshot.renderId, path, &window);

    QPointer<QProgressDialog> progress;
    std::unique_ptr<PaintedValues> paints;
    int awaited = -1; // the step the writer waits at until it is painted
    std::size_t answersAtEscape = 0;
    QString screenshot;
    const auto paintedStep = [&](int value) {
        if (value != awaited)
            return;
        awaited = -1;
        if (value >= 50 && answersAtEscape == 0) {
            screenshot = VelloraTest::saveScreenshot(*progress, "writing");
            answersAtEscape = dialog.answers().size();
            QTest::keyClick(progress, Qt::Key_Escape);
        }
        dialog.resume();
    };
    dialogs.answer(ModalDialogs::leaveOpen()); // "Rendering"
    dialogs.answer([&](QDialog* shown) {
        progress = qobject_cast<QProgressDialog*>(shown);
        ASSERT_NE(progress, nullptr);
        auto* bar = progress->findChild<QProgressBar*>();
        ASSERT_NE(bar, nullptr);
        paints = std::make_unique<PaintedValues>(bar);
        paints->painted = [&](int value) { QMetaObject::invokeMethod(&window, [&, value] { paintedStep(value); },
                                                                     Qt::QueuedConnection); };
    });
    dialog.reached = [&](int percent) {
        awaited = percent;
        if (paints && paints->values.count(percent))
            paintedStep(percent);
    };

    dialog.accept();

    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.wroteOnTheGUIThread());
    ASSERT_NE(paints, nullptr);
    // Every step up to the Escape was painted while the writer waited for it.
    for (int percent = 0; percent <= 50; ++percent)
        EXPECT_EQ(paints->values.count(percent), 1u) << percent << " % was never painted";
    // The writer's next report after Escape stopped it.
    ASSERT_GT(answersAtEscape, 0u);
    const std::vector<bool>& answers = dialog.answers();
    ASSERT_EQ(answers.size(), answersAtEscape + 1);
    EXPECT_FALSE(answers.back());
    EXPECT_TRUE(std::all_of(answers.begin(), answers.end() - 1, [](bool answer) { return answer; }));
    // The old file as it was, nothing beside it, and no message.
    EXPECT_EQ(VelloraTest::FileBytes(path), "old");
    EXPECT_EQ(VelloraTest::FilesIn(folder), QStringList({"picture.png"}));
    EXPECT_EQ(dialogs.shown().size(), 2u);
    EXPECT_FALSE(screenshot.isEmpty());
}
