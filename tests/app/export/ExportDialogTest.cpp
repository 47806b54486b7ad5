// The export dialogs end to end: a 16-bit RGBA PNG made by ImageMagick is
// opened by the real core plug-in, rendered on the render dialog's scheduler
// thread and written through accept(); the files are read back by vipsheader,
// identify, tiffinfo, exiftool and ImageMagick. The modal dialogs on the way
// (the settings dialog, "Rendering", the window-modal progress, message
// boxes) are answered in the order they show.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSlider>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

#include "app/export/ExportFormatDialogs.h"
#include "app/export/ExportFormatSettingsWidget.h"
#include "core/image/color/ColorManager.h"
#include "tests/app/export/ExportFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Privileges.h"
#include "tests/support/Screenshots.h"
#include "tests/support/SmallFileSystem.h"

using VelloraTest::Gate;
using VelloraTest::ToolOutput;
using VelloraTest::ModalDialogs;

namespace {

// The order is part of the contract: int(format) indexes the arrays of file extensions further
// down, {"jpg", "png", "tiff"}. A new or moved value needs the same change there.
enum class Format { JPEG, PNG, TIFF };

// The dialog has both a Qt parent and a unique_ptr. That works as long as the pointer goes first:
// a deleted child leaves its parent's list, so the parent does not delete it again. The tests keep
// to this, their dialogs being locals and the parent a fixture member.
std::unique_ptr<ExportDialog> makeDialog(Format format, const VelloraTest::PictureSnapshot& snapshot,
                                         const QString& path, QWidget* parent)
{
    switch (format) {
    case Format::JPEG:
        return std::make_unique<ExportJPEGDialog>(snapshot.state, snapshot.renderId, path, parent);
    case Format::PNG:
        return std::make_unique<ExportPNGDialog>(snapshot.state, snapshot.renderId, path, parent);
    case Format::TIFF:
        return std::make_unique<ExportTIFFDialog>(snapshot.state, snapshot.renderId, path, parent);
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new format is not handled.
    return nullptr;
}

// The critical "Export Failed" texts, one per cause the system gave.
const QString NotPermittedText = QStringLiteral(
    "Unable to save to file system. Please make sure you have the required permissions and then try again.");
// The tests compare these texts as a whole, so new wording in the dialogs has to be repeated here
// to the letter.
const QString DiskFullText =
    QStringLiteral("Unable to save to file system. There is not enough free space on the disk. Please make some "
                   "space available and then try again.");
const QString OtherFailureText =
    QStringLiteral("Unable to save to file system. Please make sure you have available disk space and the required "
                   "permissions and then try again.");

// "Key: value" of tiffinfo's report.
QString tiffField(const QString& path, const QString& field)
{
    // Returns the first line that starts with the field and a colon. For "Compression Scheme: LZW"
    // the name has 18 characters, so the text from position 19 on, trimmed, is "LZW". An unknown
    // field gives a null string, which compares equal to an empty one.
    for (const QString& line : ToolOutput(QStringLiteral("tiffinfo"), {path}).split('\n')) {
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(field + QLatin1Char(':')))
            return trimmed.mid(field.size() + 1).trimmed();
    }
    return QString();
}

// Modal dialogs block the test inside exec() or accept(), so each test queues its answers in
// `dialogs` beforehand, one per dialog and in the order they will show. Afterwards it reads from
// the same object which dialogs really appeared.
class ExportDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::LoadExportNodeTypes();
        // Gate::get() is shared by the tests of this process and one of them closes it. Opening it
        // here keeps a render with a gate from waiting on what an earlier test left behind.
        Gate::get().open();
    }

    // The window-modal progress: left open, its title and label noted.
    ModalDialogs::Answer noteProgress()
    {
        // Presses nothing, so the export runs on to its end. If another kind of dialog turns up in
        // this place an empty string is noted, and the comparison in the test fails instead of a
        // null pointer being used.
        return [this](QDialog* dialog) {
            auto* progress = qobject_cast<QProgressDialog*>(dialog);
            progressSeen << (progress ? progress->windowTitle() + " / " + progress->labelText() : QString());
        };
    }

    // Titles in the order of appearance. Comparing the whole list also catches a dialog too many,
    // such as an unexpected message box.
    QStringList shownTitles() const
    {
        QStringList titles;
        for (const ModalDialogs::Shown& shown : dialogs.shown())
            titles << shown.title;
        return titles;
    }

    ModalDialogs dialogs;
    QStringList progressSeen;
    QWidget window; // the main window, parent of the dialogs
};

} // namespace

TEST_F(ExportDialogTest, SettingsDialogsArePanelsOverCancelAndExport)
{
    VelloraTest::UseDarkTheme();
    std::vector<unsigned char> adobe = VelloraTest::ReadFileBytes(VelloraTest::AdobeRGBProfilePath);
    // The profile is a bonus here: without its file the panels simply offer one entry less. Its
    // hash is not needed, hence the nullptr.
    if (!adobe.empty())
        Vellora::ColorManager::addColorProfile(adobe, Vellora::ColorManager::ColorProfile::User, nullptr);
    // An empty snapshot is enough, since these dialogs are shown and hidden but never accepted, so
    // nothing is rendered or written.
    const VelloraTest::PictureSnapshot snapshot;
    const std::pair<Format, const char*> formats[] = {
        {Format::JPEG, "JPEG Settings"}, {Format::PNG, "PNG Settings"}, {Format::TIFF, "TIFF Settings"}};
    for (const auto& [format, title] : formats) {
        SCOPED_TRACE(title);
        const std::unique_ptr<ExportDialog> dialog = makeDialog(format, snapshot, "unused", &window);
        EXPECT_EQ(dialog->windowTitle(), title);
        // The bits for the window type are masked out and the rest must match exactly, so any
        // additional hint, a close button for instance, fails the test.
        EXPECT_EQ(dialog->windowFlags() & ~Qt::WindowType_Mask, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
        EXPECT_EQ(dialog->layout()->sizeConstraint(), QLayout::SetFixedSize);
        auto* panel = dialog->findChild<ExportFormatSettingsWidget*>();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->parent(), dialog.get());
        EXPECT_EQ(dialog->layout()->itemAt(0)->widget(), panel);

        auto* buttons = qobject_cast<QDialogButtonBox*>(dialog->layout()->itemAt(1)->widget());
        ASSERT_NE(buttons, nullptr);
        QStringList texts;
        // The role is appended to the label, so one comparison covers both: "Export" must be the
        // accepting button and "Cancel" must not be.
        for (QAbstractButton* button : buttons->buttons())
            texts << button->text() + (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole ? " (accept)" : "");
        texts.sort();
        EXPECT_EQ(texts, QStringList({"Cancel", "Export (accept)"}));

        dialog->show();
        // The fixed size is applied when the layout is activated, so pending events are handled
        // before the two sizes are compared.
        QCoreApplication::processEvents();
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
        EXPECT_FALSE(VelloraTest::saveScreenshot(*dialog, panel->fileType()).isEmpty());
        dialog->hide();
    }
}

// Cancel in the settings dialog: Rejected, nothing stored, nothing written.
TEST_F(ExportDialogTest, CancelInTheSettingsDialogTouchesNothing)
{
    REQUIRE_SOURCE_PICTURE(source, "source.png", 16, 12);
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    const QString path = VelloraTest::temporaryRoot() + "/out/picture.png";
    QDir().mkpath(VelloraTest::temporaryRoot() + "/out");
    const std::unique_ptr<ExportDialog> dialog = makeDialog(Format::PNG, snapshot, path, &window);
    // A choice is made before cancelling, so there is something that could wrongly be stored.
    VelloraTest::RadioButton(*dialog, "16-Bits")->click();
    dialogs.answer(ModalDialogs::press("Cancel"));
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
    // A single title proves that the render was not even started.
    EXPECT_EQ(shownTitles(), QStringList({"PNG Settings"}));
    EXPECT_TRUE(QSettings().allKeys().filter("export").isEmpty());
    EXPECT_TRUE(VelloraTest::FilesIn(VelloraTest::temporaryRoot() + "/out").isEmpty());
}

namespace {

// One export through the shown dialog, its options set as a user sets them.
struct Output {
    // Becomes part of the test's name, so it has to be unique and may hold only letters, digits
    // and underscores.
    const char* name;
    Format format;
    QStringList choices;    // radio buttons clicked
    const char* compression; // TIFF only
    // Read back:
    unsigned int bits;
    unsigned int channels;
    // In tiffinfo's wording, which differs from the box in the dialog: "Deflate" reads back as
    // "AdobeDeflate" and "Pack Bits" as "PackBits". Null for the other formats, where it is not
    // looked at.
    const char* tiffCompression;
};

// Googletest finds this by argument-dependent lookup, so it must stay in the namespace of Output.
// Failures then show the name instead of a dump of the struct's bytes.
void PrintTo(const Output& output, std::ostream* out)
{
    *out << output.name;
}

// The largest difference of a sample, in steps of `bits` bits; the source has alpha.
int worstDifference(const Fixtures::Samples& original, const Fixtures::Samples& written, unsigned int bits)
{
    // Samples run from 0 to 65535, and 65535 / 255 = 257 is one step of 8 bits. An original of
    // 32896 becomes 128 and a written 33153 becomes 129, a difference of 1. For 16 bits the values
    // are compared as they are.
    const double step = bits == 8 ? 257.0 : 1.0;
    int worst = 0;
    // The pixel count comes from the written picture, so the caller must first make sure that the
    // original has as many pixels, or the index runs past its end.
    for (std::size_t pixel = 0; pixel < written.values.size() / written.channels; ++pixel) {
        for (unsigned int c = 0; c < written.channels; ++c) {
            // The original has four samples per pixel whatever was written. For an RGB file its
            // alpha is skipped, which also means the colours must arrive as they were, not
            // multiplied by alpha.
            const double expected = std::round(original.values[pixel * 4 + c] / step);
            const double got = std::round(written.values[pixel * written.channels + c] / step);
            worst = std::max(worst, int(std::abs(expected - got)));
        }
    }
    return worst;
}

// Of the colour samples in 8 bits, in dB.
double psnr(const Fixtures::Samples& original, const Fixtures::Samples& written)
{
    double squared = 0;
    std::size_t count = 0;
    for (std::size_t pixel = 0; pixel < written.values.size() / written.channels; ++pixel) {
        // Alpha is left out, as JPEG has none. The written picture needs at least three channels.
        for (unsigned int c = 0; c < 3; ++c) {
            const double difference = (original.values[pixel * 4 + c] - double(written.values[pixel * written.channels + c])) / 257.0;
            squared += difference * difference;
            ++count;
        }
    }
    // A difference of one 8-bit step everywhere gives a mean square of 1 and so about 48.1 dB. The
    // lower bound of 1e-9 stands in for two equal pictures, which then get about 138 dB instead of
    // a division by zero.
    return 10.0 * std::log10(255.0 * 255.0 / std::max(squared / double(count), 1e-9));
}

// Derives from the fixture, so SetUp(), the answer queue and the parent window serve the
// table-driven cases as well.
class ExportedFile : public ExportDialogTest, public ::testing::WithParamInterface<Output> {};

} // namespace

TEST_P(ExportedFile, ReadsBackWithTheChosenOptions)
{
    const Output& o = GetParam();
    REQUIRE_SOURCE_PICTURE(source, "source.png", 48, 40);
    Fixtures::Samples original;
    ASSERT_TRUE(Fixtures::decodeWithImageMagick(source, original));
    // Both comparison helpers step through the original four samples at a time, so a source
    // without alpha has to stop the test here.
    ASSERT_EQ(original.channels, 4u);

    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    const char* extensions[] = {"jpg", "png", "tiff"};
    const QString path = VelloraTest::temporaryRoot() + "/exported." + extensions[int(o.format)];
    const std::unique_ptr<ExportDialog> dialog = makeDialog(o.format, snapshot, path, &window);
    for (const QString& choice : o.choices)
        VelloraTest::RadioButton(*dialog, choice)->click();
    // Null means that the format has no such box. Looking for the row in a PNG or JPEG dialog
    // would find nothing to set.
    if (o.compression)
        VelloraTest::RowControl<QComboBox>(*dialog, "Compression")->setCurrentText(o.compression);

    // One answer for each of the settings dialog, "Rendering" and the progress. They must be
    // queued before exec(), which blocks until the export is over.
    dialogs.answer(ModalDialogs::press("Export"));
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(noteProgress());
    ASSERT_EQ(dialog->exec(), QDialog::Accepted);
    EXPECT_TRUE(dialog->fileWritten());
    const QString type = dialog->findChild<ExportFormatSettingsWidget*>()->fileType();
    EXPECT_EQ(progressSeen, QStringList({"Export " + type + " / Writing " + type + "..."}));
    EXPECT_EQ(shownTitles(), QStringList({type + " Settings", "Rendering", "Export " + type}));
    // The source picture lies in the same folder, hence the filter. Exactly one name may remain,
    // so a temporary file named after the target would be noticed.
    EXPECT_EQ(VelloraTest::FilesIn(VelloraTest::temporaryRoot()).filter("exported"),
              QStringList({QFileInfo(path).fileName()}));

    // What independent readers see.
    EXPECT_EQ(ToolOutput("vipsheader", {"-f", "width", path}), "48");
    EXPECT_EQ(ToolOutput("vipsheader", {"-f", "bands", path}), QString::number(o.channels));
    EXPECT_EQ(ToolOutput("identify", {"-format", "%z", path}), QString::number(o.bits));
    if (o.format == Format::TIFF) {
        EXPECT_EQ(tiffField(path, "Compression Scheme"), o.tiffCompression);
    }
    if (o.format == Format::JPEG) {
        // The JPEG case clicks nothing, so 90 is the quality the dialog uses by default.
        // ImageMagick estimates it from the file's quantisation tables.
        EXPECT_EQ(ToolOutput("identify", {"-format", "%Q", path}), "90");
    }

    // Pixels: within one step of the chosen depth; JPEG no further from the
    // source than libjpeg's own encoding at the same quality and subsampling.
    Fixtures::Samples written;
    ASSERT_TRUE(Fixtures::decodeWithImageMagick(path, written));
    // Channels and size are asserted before the pixels are compared, because the helpers index one
    // picture by the dimensions of the other.
    ASSERT_EQ(written.channels, o.channels);
    ASSERT_EQ(written.values.size() / o.channels, original.values.size() / 4);
    if (o.format == Format::JPEG) {
        const QString reference = VelloraTest::temporaryRoot() + "/reference.jpg";
        // Alpha is switched off, not blended in, to match an export that takes the colours as they
        // are. Quality 90 and 2x2 subsampling repeat the settings of the file under test.
        ASSERT_TRUE(Fixtures::run(Fixtures::toolPath("convert"), {source, "-alpha", "off", "-quality", "90",
                                                                  "-sampling-factor", "2x2", reference}));
        Fixtures::Samples libjpeg;
        ASSERT_TRUE(Fixtures::decodeWithImageMagick(reference, libjpeg));
        // Lossy files cannot be compared sample by sample, so the two encodings are measured
        // against the same source, with half a dB of slack. If the reference reaches 40 dB, the
        // export needs more than 39.5.
        EXPECT_GT(psnr(original, written), psnr(original, libjpeg) - 0.5);
    } else {
        EXPECT_LE(worstDifference(original, written, o.bits), 1);
    }
}

// PNG gets all four pairs of depth and colour type. Each TIFF compression gets two rows, chosen so
// that it meets both depths and both colour types without the full set of combinations.
INSTANTIATE_TEST_SUITE_P(
    Formats, ExportedFile,
    ::testing::Values(Output{"PNG_8_RGB", Format::PNG, {"RGB", "8-Bits"}, nullptr, 8, 3, nullptr},
                      Output{"PNG_8_RGBA", Format::PNG, {"RGBA", "8-Bits"}, nullptr, 8, 4, nullptr},
                      Output{"PNG_16_RGB", Format::PNG, {"RGB", "16-Bits"}, nullptr, 16, 3, nullptr},
                      Output{"PNG_16_RGBA", Format::PNG, {"RGBA", "16-Bits"}, nullptr, 16, 4, nullptr},
                      Output{"TIFF_None_8", Format::TIFF, {"RGB", "8-Bits"}, "None", 8, 3, "None"},
                      Output{"TIFF_None_16", Format::TIFF, {"RGBA", "16-Bits"}, "None", 16, 4, "None"},
                      Output{"TIFF_Deflate_8", Format::TIFF, {"RGBA", "8-Bits"}, "Deflate", 8, 4, "AdobeDeflate"},
                      Output{"TIFF_Deflate_16", Format::TIFF, {"RGB", "16-Bits"}, "Deflate", 16, 3, "AdobeDeflate"},
                      Output{"TIFF_LZW_8", Format::TIFF, {"RGB", "8-Bits"}, "LZW", 8, 3, "LZW"},
                      Output{"TIFF_LZW_16", Format::TIFF, {"RGBA", "16-Bits"}, "LZW", 16, 4, "LZW"},
                      Output{"TIFF_PackBits_8", Format::TIFF, {"RGBA", "8-Bits"}, "Pack Bits", 8, 4, "PackBits"},
                      Output{"TIFF_PackBits_16", Format::TIFF, {"RGB", "16-Bits"}, "Pack Bits", 16, 3, "PackBits"},
                      Output{"JPEG_90", Format::JPEG, {}, nullptr, 8, 3, nullptr}),
    [](const ::testing::TestParamInfo<Output>& info) { return std::string(info.param.name); });

// The chosen profile is converted to and embedded; "None" embeds none.
TEST_F(ExportDialogTest, TheChosenProfileIsEmbedded)
{
    REQUIRE_SOURCE_PICTURE(source, "source.png", 16, 12);
    const std::vector<unsigned char> adobe = VelloraTest::ReadFileBytes(VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash = {};
    // Unlike in the settings test the profile is required here, and its hash is kept because the
    // combo box is searched by it.
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(adobe, Vellora::ColorManager::ColorProfile::User, &adobeHash));
    // As exiftool reads it from the profile's own file.
    const QString adobeDescription =
        ToolOutput("exiftool", {"-s3", "-ProfileDescription", VelloraTest::AdobeRGBProfilePath});
    // Guards the comparison below: if exiftool were absent or the profile unreadable, an empty
    // description would match a file without any profile.
    ASSERT_TRUE(adobeDescription.contains("Adobe RGB (1998)"));
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);

    for (const Format format : {Format::JPEG, Format::PNG, Format::TIFF}) {
        for (const bool none : {false, true}) {
            const char* extensions[] = {"jpg", "png", "tiff"};
            const QString path = VelloraTest::temporaryRoot()
                + QStringLiteral("/profile-%1.%2").arg(none ? "none" : "adobe", extensions[int(format)]);
            SCOPED_TRACE(path.toStdString());
            const std::unique_ptr<ExportDialog> dialog = makeDialog(format, snapshot, path, &window);
            QComboBox* profiles = VelloraTest::ProfileBox(*dialog);
            // Entry 0 is "None". The other profile is found by its hash, stored as item data, so
            // its position in the list does not matter.
            profiles->setCurrentIndex(none ? 0 : profiles->findData(Vellora::ColorProfileHashToQByteArray(adobeHash)));
            // accept() is called without exec(), so the settings dialog does not show and only
            // "Rendering" and the progress need an answer.
            dialogs.answer(ModalDialogs::leaveOpen());
            dialogs.answer(ModalDialogs::leaveOpen());
            // accept() returns nothing, which is why the outcome is read from result() on the next
            // line.
            dialog->accept();
            EXPECT_EQ(dialog->result(), QDialog::Accepted);
            EXPECT_EQ(ToolOutput("exiftool", {"-s3", "-ProfileDescription", path}), none ? "" : adobeDescription);
        }
    }
}

// Cancel while the render is held: Rejected, no file and no message, and the
// panel's options are stored all the same.
TEST_F(ExportDialogTest, CancelWhileRenderingWritesNothingButKeepsTheSettings)
{
    REQUIRE_SOURCE_PICTURE(source, "source.png", 16, 12);
    VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    // Changes the snapshot itself, so it must happen before the dialog is built from it. With the
    // gate closed, the render then stops inside the graph and cannot finish before the cancel.
    VelloraTest::InsertGate(snapshot);
    Gate::get().close();
    const QString path = VelloraTest::temporaryRoot() + "/out/picture.tiff";
    QDir().mkpath(VelloraTest::temporaryRoot() + "/out");

    const std::unique_ptr<ExportDialog> dialog = makeDialog(Format::TIFF, snapshot, path, &window);
    VelloraTest::RowControl<QComboBox>(*dialog, "Compression")->setCurrentText("LZW");
    dialogs.answer(ModalDialogs::press("Export"));
    // The counter runs on through the whole process, so only its growth from here says something
    // about this render.
    const int stopped = Gate::get().cancelledRuns();
    dialogs.answer([](QDialog* rendering) {
        // Waits until the render has really arrived at the gate. Pressing Cancel earlier might hit
        // a render that had not begun, which is a different case.
        ASSERT_TRUE(Gate::get().waitEntered());
        ModalDialogs::press("Cancel")(rendering);
    });
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
    // No progress dialog and no message box: a cancelled render must not get as far as the writer.
    EXPECT_EQ(shownTitles(), QStringList({"TIFF Settings", "Rendering"}));
    // The render dialog is gone, and with it the held render.
    EXPECT_EQ(Gate::get().cancelledRuns(), stopped + 1);
    EXPECT_TRUE(VelloraTest::FilesIn(VelloraTest::temporaryRoot() + "/out").isEmpty());
    // The choice was made only in the dialog, so finding it in the settings shows that the options
    // are stored before the render ends.
    EXPECT_EQ(QSettings().value("export/tiff/compression").toString(), "LZW");
}

namespace {

// One export through accept() alone, as "Export Image..." runs it, whose
// writer is held at its first report past 0 while `press` cancels in the
// progress dialog. The answers the writer got, in order.
template <typename Dialog>
std::vector<bool> CancelledWrite(const VelloraTest::PictureSnapshot& snapshot, const QString& path, QWidget* window,
                                 ModalDialogs& dialogs, const ModalDialogs::Answer& press)
{
    // The stepped dialog reports each new percentage to `reached` and holds its writer until
    // resume() is called, so the test decides how far the file has got when the cancel comes.
    VelloraTest::SteppedExport<Dialog> dialog(snapshot.state, snapshot.renderId, path, window);
    // Becomes null by itself when the progress dialog is deleted, so the check in `reached` cannot
    // meet a dangling pointer.
    QPointer<QDialog> progress;
    dialogs.answer(ModalDialogs::leaveOpen());
    // Only remembers the dialog. Pressing here would cancel before the writer had made any
    // progress.
    dialogs.answer([&progress](QDialog* shown) { progress = shown; });
    bool pressed = false;
    dialog.reached = [&](int percent) {
        // By a percentage above 0 at least one report has been answered with "go on", so the
        // cancel falls in the middle of the writing. `pressed` keeps it to a single time.
        if (percent > 0 && !pressed && progress) {
            pressed = true;
            press(progress);
        }
        // Needed on every call, also right after the cancel: the writer learns of it only when it
        // is let go, and accept() does not return while the writer is held.
        dialog.resume();
    };
    dialog.accept();
    // A cancelled write still closes the dialog as Accepted, so a caller has to ask fileWritten()
    // whether there is a new file.
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.fileWritten());
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(dialog.wroteOnTheGUIThread());
    return dialog.answers();
}

} // namespace

// Cancel (or Escape) in the progress dialog while the file is written: the
// writer stops at its very next report, the file already at the path stays as
// it was, no partial or temporary file, no message, Accepted.
TEST_F(ExportDialogTest, CancelWhileWritingKeepsTheOldFile)
{
    // 600 rows give the writer many reports, leaving plenty that would still follow if the cancel
    // were ignored.
    REQUIRE_SOURCE_PICTURE(source, "tall.png", 8, 600);
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    const QString folder = VelloraTest::temporaryRoot() + "/out";
    QDir().mkpath(folder);
    const std::pair<const char*, ModalDialogs::Answer> ways[] = {
        {"Cancel", ModalDialogs::press("Cancel")},
        {"Escape", ModalDialogs::key(Qt::Key_Escape)},
    };
    QStringList kept;
    for (const auto& [way, press] : ways) {
        for (const Format format : {Format::JPEG, Format::PNG, Format::TIFF}) {
            // The names have no suffix, for instance "kept-Cancel-0" for JPEG. The dialog's type
            // alone decides the format.
            const QString name = QStringLiteral("kept-%1-%2").arg(way).arg(int(format));
            const QString path = folder + "/" + name;
            kept << name;
            ASSERT_TRUE(VelloraTest::WriteFileBytes(path, {'o', 'l', 'd'}));
            SCOPED_TRACE(path.toStdString());
            // The list of shown dialogs grows over all six runs, so each run is measured from its
            // own start.
            const std::size_t before = dialogs.shown().size();
            const std::vector<bool> answers =
                format == Format::JPEG ? CancelledWrite<ExportJPEGDialog>(snapshot, path, &window, dialogs, press)
                : format == Format::PNG ? CancelledWrite<ExportPNGDialog>(snapshot, path, &window, dialogs, press)
                                        : CancelledWrite<ExportTIFFDialog>(snapshot, path, &window, dialogs, press);
            EXPECT_EQ(dialogs.shown().size(), before + 2); // "Rendering" and the progress; no message
            // At least one report let through and one refused. Fewer would mean that the cancel
            // did not come during the writing.
            ASSERT_GE(answers.size(), 2u);
            EXPECT_FALSE(answers.back()) << "the report right after the cancel stops the writer";
            // Together with the line before: the single "stop" is the last answer, so the writer
            // asked for nothing more after it.
            EXPECT_TRUE(std::all_of(answers.begin(), answers.end() - 1, [](bool answer) { return answer; }));
            EXPECT_EQ(VelloraTest::FileBytes(path), "old");
        }
    }
    kept.sort();
    // Comparing the whole folder, and not just the six files, is what reveals a temporary file
    // left by any of the runs.
    EXPECT_EQ(VelloraTest::FilesIn(folder), kept);
}

// Nothing wired to the render node: the warning, Rejected, no file.
TEST_F(ExportDialogTest, NothingWiredToTheRenderNodeWarns)
{
    VelloraTest::PictureSnapshot snapshot;
    // The state is put together by hand: a lone render node whose "image" input exists but holds
    // an invalid QVariant, just as if no wire led to it.
    snapshot.state.nodes.resize(1);
    snapshot.state.nodes[0].id = snapshot.renderId;
    snapshot.state.nodes[0].type = "render";
    snapshot.state.nodes[0].inputs.insert("image", QVariant());
    const QString path = VelloraTest::temporaryRoot() + "/out/nothing.png";
    QDir().mkpath(VelloraTest::temporaryRoot() + "/out");

    const std::unique_ptr<ExportDialog> dialog = makeDialog(Format::PNG, snapshot, path, &window);
    QWidget* warningParent = nullptr;
    dialogs.answer(ModalDialogs::press("Export"));
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer([&warningParent](QDialog* box) {
        // Noted while the box is open, since it may be gone once exec() returns.
        warningParent = box->parentWidget();
        ModalDialogs::press("OK")(box);
    });
    EXPECT_EQ(dialog->exec(), QDialog::Rejected);
    // Settings, "Rendering" and the warning. A progress dialog in between would mean that a write
    // had been started without a picture.
    ASSERT_EQ(dialogs.shown().size(), 3u);
    EXPECT_EQ(dialogs.shown()[2].className, "QMessageBox");
    EXPECT_EQ(dialogs.shown()[2].title, "Export Failed");
    EXPECT_EQ(dialogs.shown()[2].text, "Rendered image does not contain any data.");
    // The warning belongs to the main window, not to the export dialog.
    EXPECT_EQ(warningParent, &window);
    EXPECT_TRUE(VelloraTest::FilesIn(VelloraTest::temporaryRoot() + "/out").isEmpty());
}

// A dialog never shown writes with the options the settings file holds.
TEST_F(ExportDialogTest, AcceptWithoutShowingUsesTheStoredOptions)
{
    REQUIRE_SOURCE_PICTURE(source, "source.png", 16, 12);
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    {
        // The block ends the life of this object before any dialog is built, so the values are
        // handed over before they are read.
        QSettings settings;
        settings.setValue("export/png/colortype", "RGB");
        settings.setValue("export/png/bitdepth", "16-Bits");
        settings.setValue("export/tiff/compression", "Pack Bits");
        settings.setValue("export/tiff/colortype", "RGBA");
    }
    const QString png = VelloraTest::temporaryRoot() + "/again.png";
    const QString tiff = VelloraTest::temporaryRoot() + "/again.tiff";
    for (const auto& [format, path] : {std::make_pair(Format::PNG, png), std::make_pair(Format::TIFF, tiff)}) {
        const std::unique_ptr<ExportDialog> dialog = makeDialog(format, snapshot, path, &window);
        dialogs.answer(ModalDialogs::leaveOpen());
        dialogs.answer(ModalDialogs::leaveOpen());
        // Neither exec() nor show() is called, so the panel must have taken its options from the
        // settings when it was built.
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
    }
    // "srgb" without an "a" at the end: the stored RGB has dropped the alpha that the source has.
    EXPECT_EQ(ToolOutput("identify", {"-format", "%z %[channels]", png}), "16 srgb");
    EXPECT_EQ(tiffField(tiff, "Compression Scheme"), "PackBits");
    EXPECT_EQ(tiffField(tiff, "Samples/Pixel"), "4");
}

// The writer runs on a thread of its own: every new percentage reaches the
// progress dialog while the writer waits, also for a picture of 1000 rows
// (its 1000 reports deliver each percentage once).
TEST_F(ExportDialogTest, EveryPercentageReachesTheProgressDialogWhileTheWriterWaits)
{
    // One report per row is expected, so 1000 rows bring ten reports for each percentage.
    REQUIRE_SOURCE_PICTURE(source, "tall.png", 4, 1000);
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    const QString path = VelloraTest::temporaryRoot() + "/tall.png";
    VelloraTest::SteppedExport<ExportPNGDialog> dialog(snapshot.state, snapshot.renderId, path, &window);
    QPointer<QProgressDialog> progress;
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer([&progress](QDialog* shown) { progress = qobject_cast<QProgressDialog*>(shown); });
    std::vector<int> shown;
    dialog.reached = [&](int percent) {
        // The queued value arrived before this step's turn.
        shown.push_back(progress ? progress->value() : -1);
        EXPECT_EQ(shown.back(), percent);
        dialog.resume();
    };
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.wroteOnTheGUIThread());
    // All 1000 reports were answered, but only 100 of them brought a new percentage and so reached
    // the lambda.
    EXPECT_EQ(dialog.answers().size(), 1000u);
    EXPECT_EQ(shown.size(), 100u);
    EXPECT_EQ(ToolOutput("identify", {"-format", "%wx%h", path}), "4x1000");
}

// Writes that fail for a cause other than the user's permissions: a real
// full disk (a tmpfs of 64 KiB) is named as such; a file larger than the
// system lets this process write (a file size limit, "file too large") gets
// the general message. Either way: Accepted, the old file byte for byte, no
// temporary file, and the file is not reported as written.
TEST_F(ExportDialogTest, AFullDiskAndOtherWriteErrorsShowTheirOwnMessage)
{
    // The limit is chosen against the size of the export: 128 x 128 pixels of 8 bytes are 128 KiB,
    // twice what this disk holds. The source picture goes to the ordinary temporary folder.
    REQUIRE_SMALL_FILE_SYSTEM(disk, "small", 64 * 1024);
    REQUIRE_SOURCE_PICTURE(source, "source.png", 128, 128);
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    const QString limited = VelloraTest::temporaryRoot() + "/limited";
    QDir().mkpath(limited);
    {
        QSettings settings; // uncompressed 16-bit RGBA: 128 KiB
        // Without compression the size of the file is known in advance. A compressed one might fit
        // and the write would succeed.
        settings.setValue("export/tiff/compression", "None");
        settings.setValue("export/tiff/bitdepth", "16-Bits");
        settings.sync();
    }

    const struct {
        const char* name;
        QString folder;
        bool sizeLimit;
        QString text;
    } cases[] = {
        {"a full disk", disk.path(), false, DiskFullText},
        {"a file too large", limited, true, OtherFailureText},
    };
    // The case with the size limit must stay last: the limit applies to the whole process and is
    // not taken back, so it would also act on later cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = c.folder + "/full.tiff";
        const std::vector<unsigned char> old(3000, 'x');
        // 3000 bytes fit within both limits, and the old file is in place before the second limit
        // is set.
        ASSERT_TRUE(VelloraTest::WriteFileBytes(path, old));
        if (c.sizeLimit) {
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
            // Soft and hard limit of 16 KiB, an eighth of what the export needs. The folder itself
            // has room, so the error differs from that of a full disk.
            const rlimit limit{16 * 1024, 16 * 1024};
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }

        const std::unique_ptr<ExportDialog> dialog = makeDialog(Format::TIFF, snapshot, path, &window);
        const std::size_t before = dialogs.shown().size();
        dialogs.answer(ModalDialogs::leaveOpen());
        dialogs.answer(ModalDialogs::leaveOpen());
        dialogs.answer(ModalDialogs::pressAfterScreenshot("OK", QString(c.name).replace(' ', '-')));
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->fileWritten());
        // The answers are for "Rendering", the progress and the message, so three new dialogs mean
        // exactly one message.
        ASSERT_EQ(dialogs.shown().size(), before + 3);
        EXPECT_EQ(dialogs.shown().back().title, "Export Failed");
        EXPECT_EQ(dialogs.shown().back().text, c.text);
        const QByteArray kept = VelloraTest::FileBytes(path);
        // All 3000 bytes are compared, so an old file that was cut short or partly overwritten is
        // noticed as well.
        EXPECT_EQ(std::vector<unsigned char>(kept.begin(), kept.end()), old);
        EXPECT_EQ(VelloraTest::FilesIn(c.folder), QStringList({"full.tiff"}));
    }
}

// A name longer than the file system takes is named as the cause, not the
// disk or the permissions.
TEST_F(ExportDialogTest, ANameLongerThanTheDiskAllowsIsNamed)
{
    REQUIRE_SOURCE_PICTURE(source, "source.png", 16, 12);
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    const QString folder = VelloraTest::temporaryRoot() + "/long";
    QDir().mkpath(folder);
    const std::unique_ptr<ExportDialog> dialog =
        makeDialog(Format::PNG, snapshot, folder + "/" + QString(300, QLatin1Char('n')) + ".png", &window);
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::press("OK"));
    // The render and the progress still run: the name is refused only when the file is written, so
    // three answers are needed.
    dialog->accept();
    EXPECT_FALSE(dialog->fileWritten());
    ASSERT_FALSE(dialogs.shown().empty());
    EXPECT_EQ(dialogs.shown().back().title, "Export Failed");
    EXPECT_EQ(dialogs.shown().back().text,
              "Unable to save to file system. The file name is longer than the disk allows. Please choose a shorter "
              "name and then try again.");
    EXPECT_TRUE(VelloraTest::FilesIn(folder).isEmpty());
}

// A folder the user may not write to. Root writes anyway, so this process
// gives up root first (before the render starts any thread).
TEST(ExportDialogReadOnly, ReadOnlyFolderShowsTheCriticalMessageAndKeepsTheOldFile)
{
    // Picture, folder and old file are made before the rights are given up and the folder is
    // locked. Afterwards nothing could be created in it.
    REQUIRE_SOURCE_PICTURE(source, "source.png", 16, 12);
    const QString folder = VelloraTest::temporaryRoot() + "/locked";
    QDir().mkpath(folder);
    const QString path = folder + "/old.png";
    ASSERT_TRUE(VelloraTest::WriteFileBytes(path, {'o', 'l', 'd'}));
    QString why;
    ASSERT_TRUE(VelloraTest::DropRootPrivileges(&why)) << why.toStdString();
    // Mode 0555 lets the folder be entered and listed, but no entry be added, renamed or removed.
    // chmod needs the owner's rights, so the folder must belong to the user the process has
    // become.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

    // A plain TEST has no fixture, so the steps of SetUp(), the answer queue and the parent window
    // are repeated here, after the change of user.
    VelloraTest::LoadExportNodeTypes();
    Gate::get().open();
    const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(source);
    ModalDialogs dialogs;
    QWidget window;
    ExportPNGDialog dialog(snapshot.state, snapshot.renderId, path, &window);
    // Four dialogs this time, since exec() also shows the settings: settings, "Rendering",
    // progress and the message.
    dialogs.answer(ModalDialogs::press("Export"));
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::leaveOpen());
    dialogs.answer(ModalDialogs::press("OK"));
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    ASSERT_EQ(dialogs.shown().size(), 4u);
    EXPECT_EQ(dialogs.shown()[3].className, "QMessageBox");
    EXPECT_EQ(dialogs.shown()[3].title, "Export Failed");
    EXPECT_EQ(dialogs.shown()[3].text, NotPermittedText);
    EXPECT_FALSE(dialog.fileWritten());
    // Old content and a folder without other entries: the failed write left neither a damaged file
    // nor a temporary one.
    EXPECT_EQ(VelloraTest::FileBytes(path), "old");
    EXPECT_EQ(VelloraTest::FilesIn(folder), QStringList({"old.png"}));
    // The options were stored before the write failed.
    EXPECT_EQ(QSettings().value("export/png/bitdepth").toString(), "8-Bits");
}
