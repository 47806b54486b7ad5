// A batch that meets damaged JPEGs tells the user in its own words, in the
// progress dialog's log; the terminal hears nothing of it, from adding the
// files (validation, thumbnails) to the batch's end.
#include <gtest/gtest.h>

#include <QDir>
#include <QtGlobal>

#include <vector>

#include "tests/app/batch/BatchDialogFixtures.h"
#include "tests/app/batch/BatchInputFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/StandardOutputCapture.h"

namespace {

// The offscreen platform of the tests notes on standard error each window
// whose size hints it cannot pass on; that line is the platform's, not the
// program's. Every other message of Qt's goes on to the terminal.
QtMessageHandler platformDefault = nullptr;

void dropPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    platformDefault(type, context, message);
}

using VelloraTest::BatchDialog;
using VelloraTest::Box;
using VelloraTest::finishBatch;
using VelloraTest::ImagesTab;
using VelloraTest::noteAndPress;
using VelloraTest::OutName;

} // namespace

TEST_F(BatchDialog, DamagedJPEGsLeaveTheTerminalSilent)
{
    REQUIRE_CONVERT();
    const QString in = root + "/in";
    QDir().mkpath(in);
    // Whole files, then the damaged ones cut from them: a single scan cut in
    // its data, and a progressive file cut before its last scans.
    const struct {
        const char* name;
        QStringList options;
    } pictures[] = {{"baseline", {}}, {"progressive", {"-interlace", "Plane"}}};
    QStringList inputs;
    for (const auto& p : pictures) {
        const QString whole = in + "/" + p.name + ".jpg";
        ASSERT_TRUE(Fixtures::run(Fixtures::toolPath("convert"),
                                  QStringList{"-seed", "4", "-size", "300x200", "plasma:"} + p.options + QStringList{whole}));
        const QByteArray bytes = VelloraTest::FileBytes(whole);
        const QString damaged = in + "/damaged-" + p.name + ".jpg";
        ASSERT_TRUE(VelloraTest::WriteFileBytes(damaged, std::vector<unsigned char>(bytes.begin(), bytes.begin() + bytes.size() * 3 / 5)));
        inputs << whole << damaged;
    }
    const QString out = root + "/out";
    QDir().mkpath(out);

    platformDefault = qInstallMessageHandler(dropPlatformNotes);
    VelloraTest::StandardOutputCapture output;
    VelloraTest::StandardOutputCapture errors(VelloraTest::StandardOutputCapture::Error);
    auto dialog = makeDialog();
    ImagesTab tab(*dialog);
    add(*dialog, inputs);
    ASSERT_EQ(tab.model->rowCount(), 4);
    // Thumbnails are made as the files are added, the damaged ones' too.
    ASSERT_TRUE(VelloraTest::WaitUntil(*tab.model, [&] { return VelloraTest::AllLoaded(*tab.model); }));
    tab.directory->setText(out);
    tab.format->setCurrentText("JPEG");
    tab.nameBuilder->load(OutName);
    std::vector<Box> boxes;
    VelloraTest::ProgressLog log;
    dialogs.answer([&log](QDialog* progress) {
        finishBatch()(progress);
        log.read(progress);
    });
    dialogs.answer(noteAndPress(boxes, "Leave Completed Images"));
    tab.button("Batch Process")->click();
    const QByteArray printed = output.finish();
    const QByteArray printedErrors = errors.finish();
    qInstallMessageHandler(platformDefault);

    EXPECT_EQ(printed.toStdString(), "");
    EXPECT_EQ(printedErrors.toStdString(), "");
    // The damaged rows failed, each with the program's reason in bold.
    ASSERT_EQ(log.boldByInput.size(), 4) << VelloraTest::Titles(dialogs).toStdString();
    EXPECT_EQ(log.boldByInput.value("baseline.jpg"), "-");
    EXPECT_EQ(log.boldByInput.value("progressive.jpg"), "-");
    for (const QString damaged : {"damaged-baseline.jpg", "damaged-progressive.jpg"})
        EXPECT_NE(log.boldByInput.value(damaged, "-"), "-") << damaged.toStdString();
    EXPECT_EQ(VelloraTest::FilesIn(out), (QStringList{"baseline_out.jpg", "progressive_out.jpg"}));
}
