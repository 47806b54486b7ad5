// The print settings' colour management, stored settings and printing, on the
// test's own CUPS server (the default queue "vtest-second" is raw, so its file
// is the document we sent) with real CMYK profiles registered as System
// profiles, and a picture opened by the real core plug-in. The "Printing"
// dialog and the message boxes are answered by ModalDialogs.
#include <gtest/gtest.h>

#include <QLocale>
#include <QProgressBar>
#include <QSettings>
#include <QTest>

#include <functional>
#include <memory>
#include <random>

#include "app/print/PrintDialog.h"
#include "core/image/color/ColorManager.h"
#include "tests/app/print/PrintFixtures.h"
#include "tests/app/print/PrintSettingsFixtures.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/CupsServer.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/EventWaiter.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"

namespace {

using VelloraTest::CupsServer;
using VelloraTest::Gate;
using VelloraTest::ModalDialogs;
using VelloraTest::SettingsControls;
using Profile = Vellora::ColorManager::ColorProfile;

const char* const PsCMYKProfilePath = "/usr/share/color/icc/ghostscript/ps_cmyk.icc";
const QColor Green(0, 255, 0);

// The stored print settings, key by key.
std::map<QString, QVariant> storedSettings()
{
    QSettings settings;
    std::map<QString, QVariant> stored;
    for (const QString& key : settings.allKeys())
        if (key.startsWith("printsettings/"))
            stored[key] = settings.value(key);
    return stored;
}

// Everything a person sees of the controls, to compare two dialogs.
QStringList controlsOf(const SettingsControls& c)
{
    QStringList state;
    for (QComboBox* list : {c.units, c.printer, c.pageSize, c.orientation, c.position, c.size, c.colorHandling,
                            c.printerProfile, c.renderingIntent})
        state << list->currentText() + (list->isEnabled() ? "" : " (disabled)");
    for (QDoubleSpinBox* field : {c.pageWidth, c.pageHeight, c.left, c.top, c.imageWidth, c.imageHeight})
        state << field->text() + (field->isEnabled() ? "" : " (disabled)");
    for (QCheckBox* box : {c.blackPoint, c.softProof, c.outOfGamut})
        state << box->text() + (box->isChecked() ? " on" : " off") + (box->isEnabled() ? "" : " (disabled)");
    return state;
}

class PrintSettingsJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::UseDarkTheme();
        VelloraTest::LoadExportNodeTypes();
        Gate::get().open();
        m_spool = VelloraTest::SpoolFolder();
        m_picture = VelloraTest::MakeFlatPicture("picture.png", 300, 200, Green);
        ASSERT_FALSE(m_picture.isEmpty()) << "ImageMagick is not installed (tools/install-deps.sh installs it)";
    }
    void TearDown() override { Gate::get().open(); }

    // A CMYK profile of Debian's as a System profile; its hash as item data.
    static QByteArray addProfile(const char* path)
    {
        const std::vector<unsigned char> bytes = VelloraTest::ReadFileBytes(QString::fromUtf8(path));
        EXPECT_FALSE(bytes.empty()) << path << " is not installed (tools/install-deps.sh installs it)";
        ColorProfileHash hash = {};
        EXPECT_TRUE(Vellora::ColorManager::addColorProfile(bytes, Profile::System, &hash));
        return Vellora::ColorProfileHashToQByteArray(hash);
    }

    // The dialog over the picture (behind the gate when `held`).
    PrintSettingsDialog& open(const QString& documentName = "picture.vellora", bool held = false)
    {
        m_controls.reset();
        m_dialog.reset();
        VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(m_picture);
        if (held) {
            Gate::get().close();
            VelloraTest::InsertGate(snapshot);
        }
        m_dialog = std::make_unique<PrintSettingsDialog>(documentName, snapshot.state, snapshot.renderId);
        m_controls = std::make_unique<SettingsControls>(*m_dialog);
        EXPECT_TRUE(m_controls->complete());
        return *m_dialog;
    }

    SettingsControls& c() { return *m_controls; }

    // Presses "Print"; the "Printing" dialog and what follows get `answers`.
    std::vector<ModalDialogs::Shown> print(const std::vector<ModalDialogs::Answer>& answers)
    {
        ModalDialogs dialogs;
        for (const ModalDialogs::Answer& answer : answers)
            dialogs.answer(answer);
        c().button("Print")->click();
        EXPECT_EQ(dialogs.unanswered(), 0);
        return dialogs.shown();
    }

    // The `count`-th document the default queue got, once CUPS finished it,
    // checked by qpdf; its image as pdfimages lists it.
    QString printedImage(QString* title = nullptr, std::size_t count = 1)
    {
        const std::vector<CupsServer::Job> jobs = m_server.jobs();
        EXPECT_EQ(jobs.size(), count);
        if (jobs.size() != count)
            return QString();
        EXPECT_EQ(m_server.waitForJob(jobs.back().id).state, CupsServer::Completed);
        if (title)
            *title = jobs.back().title;
        EXPECT_EQ(VelloraTest::EntriesIn(m_spool), QStringList());
        const QString pdf = QDir(VelloraTest::temporaryRoot()).filePath("printed.pdf");
        EXPECT_TRUE(VelloraTest::WriteBytes(pdf, m_server.output(CupsServer::SecondQueue)));
        EXPECT_EQ(VelloraTest::RunPrintTool("qpdf", {"--check", pdf}).exitCode, 0);
        const VelloraTest::PrintToolRun images = VelloraTest::RunPrintTool("pdfimages", {"-list", pdf});
        const QStringList lines = QString::fromLatin1(images.output).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(lines.size(), 3) << images.output.toStdString();
        return lines.size() == 3 ? lines[2].simplified() : QString();
    }

    void expectNothingPrinted()
    {
        EXPECT_TRUE(m_server.jobs().empty());
        EXPECT_TRUE(m_server.output(CupsServer::SecondQueue).isNull());
        EXPECT_EQ(VelloraTest::EntriesIn(m_spool), QStringList());
        EXPECT_EQ(VelloraTest::OpenFilesIn(m_spool), QStringList());
    }

    CupsServer m_server;
    QString m_spool;
    QString m_picture;
    std::unique_ptr<PrintSettingsDialog> m_dialog;
    std::unique_ptr<SettingsControls> m_controls;
};

} // namespace

// Nothing stored, a CMYK profile at hand: the dialog's own choices, the
// profile listed with its hash, the system's default printer. Stored texts
// that name nothing listed change nothing; a stored printer first in the
// list is chosen over the default.
TEST_F(PrintSettingsJob, WithoutStoredSettingsAndWithStoredPrinters)
{
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    const QByteArray profile = addProfile(VelloraTest::CMYKProfilePath);
    VelloraTest::SetColorManagement(true);
    open();
    EXPECT_TRUE(m_dialog->isPrintingAvailable());
    EXPECT_TRUE(m_dialog->isImagePrintable());
    EXPECT_EQ(c().printer->currentText(), "vtest-second");
    EXPECT_EQ(c().units->currentText(), "Inches");
    EXPECT_EQ(c().orientation->currentText(), "Portrait");
    EXPECT_EQ(c().position->currentText(), "Center");
    EXPECT_EQ(c().size->currentText(), "Fit Printable Area");
    EXPECT_EQ(c().colorHandling->currentText(), "Vellora");
    EXPECT_TRUE(c().colorHandling->isEnabled());
    EXPECT_EQ(c().renderingIntent->currentText(), "Saturation");
    EXPECT_TRUE(c().blackPoint->isChecked());
    EXPECT_FALSE(c().softProof->isChecked());
    EXPECT_FALSE(c().outOfGamut->isChecked());
    EXPECT_FALSE(c().outOfGamut->isEnabled());
    EXPECT_GE(c().printerProfile->findData(profile), 0);
    EXPECT_EQ(c().printerProfile->currentData().toByteArray(), c().printerProfile->itemData(0).toByteArray());
    EXPECT_EQ(c().printerProfile->findText("None Available"), -1);
    EXPECT_TRUE(storedSettings().empty()) << "nothing is written by opening";

    struct Case {
        const char* name;
        QString printer;
        QString units;
        QString expectedPrinter;
        QString expectedUnits;
    };
    const Case cases[] = {
        {"a printer now gone", "vtest-gone", "Millimeters", "vtest-second", "Millimeters"},
        {"the first printer, not the default", "vtest-photo", "Furlongs", "vtest-photo", "Inches"},
    };
    for (const Case& k : cases) {
        QSettings().setValue("printsettings/printersetup/printer", k.printer);
        QSettings().setValue("printsettings/units", k.units);
        open();
        EXPECT_EQ(c().printer->currentText(), k.expectedPrinter) << k.name;
        EXPECT_EQ(c().units->currentText(), k.expectedUnits) << k.name;
        EXPECT_EQ(c().imageWidth->suffix(), k.expectedUnits == "Inches" ? "in" : "mm") << k.name;
    }
}

// Colour management off, or no CMYK profile: "Print System", disabled
// whatever is stored, the profiles (if any) before "None Available", all
// colour controls off with their marks kept; the job goes out as sRGB. With a
// profile and "Vellora" it goes out as CMYK. A document without a name
// prints as "Vellora - Untitled". A print the system accepted saves the
// settings and closes the dialog.
TEST_F(PrintSettingsJob, ColourHandlingDecidesWhatTheJobSends)
{
    struct Case {
        const char* name;
        bool addProfiles;
        bool colorManagement;
        QString documentName;
        QString handling;
        QString space;
        QString title;
    };
    const Case cases[] = {
        {"no CMYK profile", false, true, "", "Print System", "icc", "Vellora - Untitled"},
        {"colour management off", true, false, "picture.vellora", "Print System", "icc", "Vellora - picture.vellora"},
        {"a profile, converted here", false, true, "picture.vellora", "Vellora", "cmyk", "Vellora - picture.vellora"},
    };
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    QStringList profileNames;
    std::size_t printed = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QSettings().clear();
        QSettings().setValue("printsettings/colormanagement/colorhandling", "Vellora");
        QSettings().setValue("printsettings/colormanagement/softproof", true);
        if (k.addProfiles) {
            addProfile(PsCMYKProfilePath);
            addProfile(VelloraTest::CMYKProfilePath);
        }
        VelloraTest::SetColorManagement(k.colorManagement);
        open(k.documentName);
        EXPECT_EQ(c().colorHandling->currentText(), k.handling);
        const bool managed = k.handling == "Vellora";
        EXPECT_EQ(c().colorHandling->isEnabled(), managed);
        for (QWidget* control : std::initializer_list<QWidget*>{c().printerProfile, c().renderingIntent,
                                                                c().blackPoint, c().softProof})
            EXPECT_EQ(control->isEnabled(), managed) << control->metaObject()->className();
        EXPECT_EQ(c().outOfGamut->isEnabled(), managed) << "soft proof is on";
        EXPECT_TRUE(c().softProof->isChecked());
        EXPECT_TRUE(c().blackPoint->isChecked());
        if (!managed) {
            EXPECT_EQ(c().printerProfile->itemText(c().printerProfile->count() - 1), "None Available");
            EXPECT_FALSE(c().printerProfile->itemData(c().printerProfile->count() - 1).isValid());
            EXPECT_EQ(c().printerProfile->count(), k.addProfiles ? 3 : 1);
        }
        if (k.addProfiles) {
            for (int i = 0; i < 2; ++i)
                profileNames << c().printerProfile->itemText(i);
        }

        ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*c().preview));
        m_dialog->show();
        const auto shown = print({ModalDialogs::leaveOpen()});
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].title, "Printing");
        EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(m_dialog->isVisible());
        EXPECT_EQ(storedSettings().size(), 18u);
        QString title;
        const QString image = printedImage(&title, ++printed);
        EXPECT_TRUE(image.startsWith("1 0 image 300 200 " + k.space + " ")) << image.toStdString();
        EXPECT_TRUE(image.contains(" 8 ")) << image.toStdString();
        EXPECT_EQ(title, k.title);
    }
    EXPECT_EQ(profileNames.size(), 2);
    EXPECT_TRUE(profileNames[0].toLower() <= profileNames[1].toLower()) << "sorted by name";
}

// OK writes the eighteen keys, lengths as plain numbers, and prints nothing;
// Cancel writes nothing. Failed and cancelled prints save nothing, leave no
// spool file and keep the dialog open: a queue that rejects jobs, a printer
// removed after the dialog opened, a stopped print server, a cancel while the
// picture is still being rendered, and a render that ended without a
// picture, found before any job starts or while the "Printing" dialog waits.
TEST_F(PrintSettingsJob, WhatSavesTheSettingsAndWhatDoesNot)
{
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    const QByteArray profile = addProfile(VelloraTest::CMYKProfilePath);
    VelloraTest::SetColorManagement(true);
    open();
    c().button("Cancel")->click();
    EXPECT_EQ(m_dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(storedSettings().empty());
    open();
    c().printer->setCurrentText("vtest-photo");
    c().units->setCurrentText("Millimeters");
    c().position->setCurrentText("Custom");
    c().left->setValue(12.345);
    const auto length = [](const QDoubleSpinBox* field) { return QString::number(field->value(), 'f', 2); };
    const std::map<QString, QVariant> expected = {
        {"printsettings/units", "Millimeters"},
        {"printsettings/printersetup/printer", "vtest-photo"},
        {"printsettings/pagelayout/pagesize/mode", c().pageSize->currentText()},
        {"printsettings/pagelayout/pagesize/width", length(c().pageWidth)},
        {"printsettings/pagelayout/pagesize/height", length(c().pageHeight)},
        {"printsettings/pagelayout/orientation", "Portrait"},
        {"printsettings/positionandsize/position/mode", "Custom"},
        {"printsettings/positionandsize/position/left", "12.35"},
        {"printsettings/positionandsize/position/top", length(c().top)},
        {"printsettings/positionandsize/size/mode", "Fit Printable Area"},
        {"printsettings/positionandsize/size/width", length(c().imageWidth)},
        {"printsettings/positionandsize/size/height", length(c().imageHeight)},
        {"printsettings/colormanagement/colorhandling", "Vellora"},
        {"printsettings/colormanagement/printerprofile", profile},
        {"printsettings/colormanagement/renderingintent", "Saturation"},
        {"printsettings/colormanagement/blackpointcompensation", true},
        {"printsettings/colormanagement/softproof", false},
        {"printsettings/colormanagement/showoutofgammut", false},
    };
    EXPECT_FALSE(c().pageSize->currentText().isEmpty());
    c().button("OK")->click();
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    std::map<QString, QVariant> stored = storedSettings();
    ASSERT_EQ(stored.size(), 18u);
    for (const auto& [key, value] : expected)
        EXPECT_EQ(stored[key], value) << key.toStdString() << ": " << stored[key].toString().toStdString();
    EXPECT_TRUE(m_server.jobs().empty());

    QSettings().clear();
    // A render that ends without a picture: found before a job starts, or
    // reported inside the "Printing" dialog when it ends while that waits.
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "ended before" : "ends while printing");
        m_controls.reset();
        m_dialog = std::make_unique<PrintSettingsDialog>("", VelloraTest::LoneRenderNode(2), 2);
        m_controls = std::make_unique<SettingsControls>(*m_dialog);
        m_dialog->show();
        if (ended) {
            ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*c().preview));
        }
        ASSERT_EQ(c().preview->isRendering(), !ended);
        std::vector<ModalDialogs::Answer> answers;
        if (!ended)
            answers.push_back(ModalDialogs::leaveOpen());
        answers.push_back(ModalDialogs::press("OK"));
        const auto shown = print(answers);
        ASSERT_EQ(shown.size(), answers.size());
        EXPECT_EQ(shown.back().className, "QMessageBox");
        EXPECT_EQ(shown.back().title, "Printing Error");
        EXPECT_EQ(shown.back().text, "Rendered image does not contain any data.");
        EXPECT_TRUE(m_dialog->isVisible());
        EXPECT_TRUE(storedSettings().empty());
        expectNothingPrinted();
    }

    // Each on a queue of its own; the server stops last.
    struct Case {
        const char* name;
        const char* queue;
        std::function<void()> before;
        bool held;
        std::vector<ModalDialogs::Answer> answers;
        QString error; // the "Printing Error" box's text, or empty for none
    };
    const std::vector<Case> cases = {
        {"a cancel during the render", CupsServer::PlainQueue, [] {}, true, {ModalDialogs::key(Qt::Key_Escape)}, ""},
        {"a queue that rejects jobs", CupsServer::SecondQueue,
         [&] { ASSERT_TRUE(m_server.rejectJobs(CupsServer::SecondQueue)); }, false,
         {ModalDialogs::leaveOpen(), ModalDialogs::press("OK")}, "Destination \"vtest-second\" is not accepting jobs."},
        {"a printer removed", CupsServer::RawQueue, [&] { ASSERT_TRUE(m_server.removeQueue(CupsServer::RawQueue)); },
         false, {ModalDialogs::leaveOpen(), ModalDialogs::press("OK")},
         "The printer \"vtest-raw\" no longer exists. Choose another printer."},
        {"the print server stopped", CupsServer::PhotoQueue, [&] { ASSERT_TRUE(m_server.stop()); }, false,
         {ModalDialogs::leaveOpen(), ModalDialogs::press("OK")},
         "The print system could not be reached to print on \"vtest-photo\". Make sure it is running."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        open("picture.vellora", k.held);
        c().printer->setCurrentText(k.queue);
        m_dialog->show();
        if (!k.held) {
            ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*c().preview));
        }
        k.before();
        const auto shown = print(k.answers);
        ASSERT_EQ(shown.size(), k.answers.size());
        EXPECT_EQ(shown[0].title, "Printing");
        if (!k.error.isEmpty()) {
            EXPECT_EQ(shown[1].title, "Printing Error");
            EXPECT_EQ(shown[1].text, k.error);
        }
        EXPECT_TRUE(m_dialog->isVisible());
        EXPECT_TRUE(storedSettings().empty());
        EXPECT_EQ(VelloraTest::EntriesIn(m_spool), QStringList());
        EXPECT_EQ(VelloraTest::OpenFilesIn(m_spool), QStringList());
        EXPECT_TRUE(m_server.output(k.queue).isNull());
        Gate::get().open();
    }
    EXPECT_TRUE(m_server.jobs().empty());
}

// Print pressed while the picture is still being rendered: the "Printing"
// dialog shows the render's progress on its bar, and the job starts once the
// picture arrives.
TEST_F(PrintSettingsJob, PrintDuringTheRenderFollowsItThenPrints)
{
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    open("picture.vellora", true);
    m_dialog->show();
    std::vector<int> bar;
    const auto shown = print({[&](QDialog* dialog) {
        auto* progress = dialog->findChild<QProgressBar*>();
        ASSERT_TRUE(progress);
        QObject::connect(progress, &QProgressBar::valueChanged, [&](int value) { bar.push_back(value); });
        EXPECT_TRUE(Gate::get().waitEntered());
        EXPECT_TRUE(c().preview->isRendering());
        Gate::get().open();
    }});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    ASSERT_FALSE(bar.empty());
    // The render's part of the bar first, up to a third, then the job's.
    const auto jobStart = std::find_if(bar.begin(), bar.end(), [](int v) { return v > 33; });
    EXPECT_NE(jobStart, bar.begin());
    EXPECT_TRUE(std::find(bar.begin(), jobStart, 33) != jobStart) << "the render reached its end on the bar";
    EXPECT_TRUE(printedImage().startsWith("1 0 image 300 200 icc "));
}

// Soft proof checked under "Vellora" enables "Show Out of Gammut" and proofs
// the preview; a new profile, intent or check repaints it with the new
// proof; "Print System" removes the proof at once and disables the five
// controls, keeping their marks.
TEST_F(PrintSettingsJob, TheColourControlsDriveTheSoftProof)
{
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    addProfile(PsCMYKProfilePath);
    addProfile(VelloraTest::CMYKProfilePath);
    VelloraTest::SetColorManagement(true);
    open();
    ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*c().preview));
    m_dialog->resize(1024, 768);
    m_dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get(), VelloraTest::HangTimeoutMs));
    PrintPreviewWidget& preview = *c().preview;
    // The middle of the picture, fitted to the printable area and centred.
    const auto middle = [&] {
        QCoreApplication::processEvents();
        const QImage shot = preview.grab().toImage();
        return shot.pixelColor(shot.width() / 2, shot.height() / 2);
    };
    const auto repaints = [&](const std::function<void()>& change) {
        QCoreApplication::processEvents();
        VelloraTest::EventWaiter painted(&preview, QEvent::Paint);
        change();
        QCoreApplication::processEvents();
        return painted.count() > 0;
    };
    EXPECT_EQ(middle(), Green) << "no proof";

    EXPECT_TRUE(repaints([&] { c().softProof->setChecked(true); }));
    EXPECT_TRUE(c().outOfGamut->isEnabled());
    const QColor proofed = middle();
    EXPECT_NE(proofed, Green);
    EXPECT_TRUE(repaints([&] { c().outOfGamut->setChecked(true); }));
    const QColor marked = middle();
    EXPECT_NE(marked, proofed) << "green is out of the printer's gamut";
    EXPECT_TRUE(repaints([&] { c().outOfGamut->setChecked(false); }));
    EXPECT_EQ(middle(), proofed);

    // Green lies outside both printers' gamuts: another profile or intent
    // shows another proof; black point compensation moves dark tones only.
    struct Change {
        const char* name;
        std::function<void()> change;
        bool newGreen;
    };
    const Change changes[] = {
        {"profile", [&] { c().printerProfile->setCurrentIndex(1 - c().printerProfile->currentIndex()); }, true},
        {"black point", [&] { c().blackPoint->setChecked(!c().blackPoint->isChecked()); }, false},
        {"intent", [&] { c().renderingIntent->setCurrentText("Absolute Colorimetric"); }, true},
    };
    for (const Change& k : changes) {
        const QColor before = middle();
        EXPECT_TRUE(repaints(k.change)) << k.name;
        if (k.newGreen) {
            EXPECT_NE(middle(), before) << k.name;
        }
        EXPECT_NE(middle(), Green) << k.name;
    }
    c().outOfGamut->setChecked(true);
    VelloraTest::saveScreenshot(*m_dialog, "soft-proof");

    EXPECT_TRUE(repaints([&] { c().colorHandling->setCurrentText("Print System"); }));
    EXPECT_EQ(middle(), Green) << "the proof is gone";
    for (QWidget* control : std::initializer_list<QWidget*>{c().printerProfile, c().renderingIntent,
                                                            c().blackPoint, c().softProof, c().outOfGamut})
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_TRUE(c().softProof->isChecked());
    EXPECT_TRUE(c().outOfGamut->isChecked());
    EXPECT_TRUE(c().colorHandling->isEnabled());
    VelloraTest::saveScreenshot(*m_dialog, "print-system");
}

// What is saved comes back: A4 on a server whose only printer (Letter by
// default) was already selected, "Custom" sizes and lengths under de_DE (stored with a point, and
// the locale's own form of older settings still read).
TEST_F(PrintSettingsJob, StoredSettingsComeBack)
{
    ASSERT_TRUE(m_server.start(false)) << m_server.why().toStdString();
    // Its default is Letter.
    ASSERT_TRUE(m_server.addPpdQueue(CupsServer::PhotoQueue, m_server.photoPpdPath())) << m_server.why().toStdString();
    QSettings().setValue("printsettings/printersetup/printer", "vtest-photo");
    QSettings().setValue("printsettings/pagelayout/pagesize/mode", "A4");
    open();
    ASSERT_EQ(c().printer->count(), 1);
    EXPECT_EQ(c().pageSize->currentText(), "A4");
    EXPECT_EQ(c().pageWidth->cleanText(), "8.27");

    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QSettings().setValue("printsettings/printersetup/printer", "vtest-photo");
    QSettings().setValue("printsettings/units", "Millimeters");
    QSettings().setValue("printsettings/pagelayout/pagesize/mode", "Custom");
    QSettings().setValue("printsettings/pagelayout/pagesize/width", "250,50");
    QSettings().setValue("printsettings/pagelayout/pagesize/height", "300.25");
    QSettings().setValue("printsettings/positionandsize/position/mode", "Custom");
    QSettings().setValue("printsettings/positionandsize/position/left", "12,5");
    QSettings().setValue("printsettings/positionandsize/position/top", "20");
    QSettings().setValue("printsettings/positionandsize/size/mode", "Custom");
    QSettings().setValue("printsettings/positionandsize/size/width", "150");
    QSettings().setValue("printsettings/positionandsize/size/height", "100");
    open();
    EXPECT_EQ(c().pageSize->currentText(), "Custom");
    EXPECT_EQ(c().pageWidth->text(), "250,50mm");
    EXPECT_EQ(c().pageHeight->text(), "300,25mm");
    EXPECT_EQ(c().left->text(), "12,50mm");
    EXPECT_EQ(c().top->text(), "20,00mm");
    EXPECT_EQ(c().imageWidth->value(), 150.0);
    EXPECT_EQ(c().imageHeight->value(), 100.0);
    const QStringList first = controlsOf(c());
    c().button("OK")->click();
    EXPECT_EQ(QSettings().value("printsettings/pagelayout/pagesize/width").toString(), "250.50");
    EXPECT_EQ(QSettings().value("printsettings/positionandsize/position/left").toString(), "12.50");
    open();
    EXPECT_EQ(controlsOf(c()), first);
    QLocale::setDefault(QLocale::c());
}

// Settings of any type and text (stale printers, unknown names, hashes of
// removed profiles, non-numbers, huge numbers): the dialog builds with every
// control in range, and saving what it shows and loading that again shows
// the same.
TEST_F(PrintSettingsJob, FuzzedSettingsLoadIntoRangeAndComeBackAsSaved)
{
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    const QByteArray profile = addProfile(VelloraTest::CMYKProfilePath);
    VelloraTest::SetColorManagement(true);
    const QStringList keys = {"units", "printersetup/printer", "pagelayout/pagesize/mode",
                              "pagelayout/pagesize/width", "pagelayout/pagesize/height", "pagelayout/orientation",
                              "positionandsize/position/mode", "positionandsize/position/left",
                              "positionandsize/position/top", "positionandsize/size/mode",
                              "positionandsize/size/width", "positionandsize/size/height",
                              "colormanagement/colorhandling", "colormanagement/printerprofile",
                              "colormanagement/renderingintent", "colormanagement/blackpointcompensation",
                              "colormanagement/softproof", "colormanagement/showoutofgammut"};
    const std::vector<QVariant> values = {
        QVariant(), "Inches", "Points", "Cicero", "Furlongs", "vtest-photo", "vtest-plain", "vtest-raw",
        "vtest-gone", "A4", "US Letter", "Custom", "Tabloid", "Landscape", "Portrait", "Center", "Fit Page",
        "Fit Printable Area", "Print System", "Vellora", "Perceptual", "Relative Colorimetric", profile,
        QByteArray(32, '\x7f'), QByteArray("short"), "abc", "", "-5", "3,5", "2.25", "1e308", "-1e308", "nan",
        "inf", 12345678.0, 0.5, 7, true, false, "true", QStringList({"1", "2"}), QPoint(3, 4)};
    std::mt19937 random(20261215);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        QSettings().clear();
        for (const QString& key : keys) {
            const QVariant& value = values[random() % values.size()];
            if (value.isValid() || random() % 2)
                QSettings().setValue("printsettings/" + key, value);
        }
        open();
        for (QComboBox* list : {c().units, c().printer, c().pageSize, c().orientation, c().position, c().size,
                                c().colorHandling, c().printerProfile, c().renderingIntent})
            EXPECT_EQ(list->currentIndex() >= 0, list->count() > 0) << list->currentText().toStdString();
        for (QDoubleSpinBox* field : {c().pageWidth, c().pageHeight, c().left, c().top, c().imageWidth,
                                      c().imageHeight}) {
            EXPECT_TRUE(std::isfinite(field->value()));
            EXPECT_GE(field->value(), field->minimum());
            EXPECT_LE(field->value(), field->maximum());
        }
        const QStringList loaded = controlsOf(c());
        c().button("OK")->click();
        open();
        EXPECT_EQ(controlsOf(c()), loaded);
    }
}
