// The print settings dialog as construction leaves it, shown on a real
// window system: its window, the controls with their items and ranges, the
// printers of the test's CUPS server in the order CUPS lists them with the
// default one selected, the preview beside the settings, the bottom row, and
// the side panel as wide as its contents once shown, also after the units
// change; disabled controls that look disabled; and, without any printer, a
// dialog with nothing filled in and no settings read.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTest>

#include <memory>

#include "core/image/color/ColorManager.h"
#include "tests/app/print/PrintSettingsFixtures.h"
#include "tests/app/shell/ProgramLook.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/CupsServer.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Legibility.h"
#include "tests/support/Screenshots.h"

namespace {

using VelloraTest::CupsServer;
using VelloraTest::SettingsControls;

QStringList itemsOf(const QComboBox* list)
{
    QStringList items;
    for (int i = 0; i < list->count(); ++i)
        items << list->itemText(i);
    return items;
}

// The titles of the group boxes in the side panel, top to bottom.
QStringList groupsOf(QScrollArea* panel)
{
    QStringList titles;
    auto* form = qobject_cast<QFormLayout*>(panel->widget()->layout());
    for (int row = 0; form && row < form->rowCount(); ++row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::SpanningRole);
        if (auto* box = item ? qobject_cast<QGroupBox*>(item->widget()) : nullptr)
            titles << box->title();
    }
    return titles;
}

class PrintSettingsOnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        VelloraTest::UseDarkTheme();
        VelloraTest::LoadExportNodeTypes();
    }

    std::unique_ptr<PrintSettingsDialog> open()
    {
        const QString picture = VelloraTest::MakeSourcePicture(QStringLiteral("plasma.png"), 600, 400);
        EXPECT_FALSE(picture.isEmpty());
        const VelloraTest::PictureSnapshot snapshot = VelloraTest::MakePictureSnapshot(picture);
        return std::make_unique<PrintSettingsDialog>(QStringLiteral("plasma.vellora"), snapshot.state,
                                                     snapshot.renderId);
    }

    CupsServer m_server;
};

} // namespace

TEST_F(PrintSettingsOnScreen, TheDialogAsConstructionLeavesIt)
{
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    std::unique_ptr<PrintSettingsDialog> dialog = open();
    SettingsControls c(*dialog);
    ASSERT_TRUE(c.complete());

    EXPECT_EQ(dialog->windowTitle(), "Print Settings");
    EXPECT_EQ(dialog->minimumSize(), QSize(1024, 768));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowTitleHint));
    EXPECT_TRUE(dialog->windowFlags().testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(dialog->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));

    EXPECT_EQ(itemsOf(c.units), QStringList({"Cicero", "Didot", "Inches", "Millimeters", "Pica", "Points"}));
    EXPECT_EQ(c.units->currentText(), "Inches");
    EXPECT_EQ(itemsOf(c.printer), QStringList({"vtest-photo", "vtest-plain", "vtest-raw", "vtest-second"}));
    EXPECT_EQ(c.printer->currentText(), "vtest-second") << "the system's default, not the first";
    EXPECT_EQ(itemsOf(c.orientation), QStringList({"Portrait", "Landscape"}));
    EXPECT_EQ(itemsOf(c.position), QStringList({"Center", "Custom"}));
    EXPECT_EQ(c.position->currentText(), "Center");
    EXPECT_EQ(itemsOf(c.size), QStringList({"Fit Page", "Fit Printable Area", "Custom"}));
    EXPECT_EQ(c.size->currentText(), "Fit Printable Area");
    // A raw queue offers no page size: the page fields hold a custom size.
    EXPECT_EQ(c.pageSize->count(), 0);
    EXPECT_TRUE(c.pageWidth->isEnabled());
    for (QDoubleSpinBox* field : {c.pageWidth, c.pageHeight, c.left, c.top, c.imageWidth, c.imageHeight}) {
        EXPECT_EQ(field->decimals(), 2);
        EXPECT_EQ(field->singleStep(), 1.0);
        EXPECT_EQ(field->maximum(), 99999.0);
        EXPECT_EQ(field->suffix(), "in");
    }

    auto* panel = dialog->findChild<QScrollArea*>();
    EXPECT_EQ(groupsOf(panel),
              QStringList({"Printer Setup", "Page Layout", "Position and Size", "Color Management"}));
    EXPECT_EQ(itemsOf(c.colorHandling), QStringList({"Vellora", "Print System"}));
    EXPECT_EQ(itemsOf(c.renderingIntent), QStringList({"Absolute Colorimetric", "Perceptual",
                                                        "Relative Colorimetric", "Saturation"}));
    EXPECT_EQ(c.renderingIntent->currentText(), "Saturation");
    // The bottom row: the two proof boxes, then the buttons taking the rest.
    auto* bottom = qobject_cast<QHBoxLayout*>(dialog->layout()->itemAt(1)->layout());
    ASSERT_TRUE(bottom);
    ASSERT_EQ(bottom->count(), 3);
    EXPECT_EQ(bottom->itemAt(0)->widget(), c.softProof);
    EXPECT_EQ(bottom->itemAt(1)->widget(), c.outOfGamut);
    EXPECT_EQ(bottom->itemAt(2)->widget(), c.buttons);
    EXPECT_EQ(bottom->stretch(2), 1);
    ASSERT_TRUE(c.button("OK") && c.button("Cancel") && c.button("Print"));
    EXPECT_EQ(c.buttons->buttonRole(c.button("Print")), QDialogButtonBox::ActionRole);
    EXPECT_TRUE(panel->widgetResizable());
    EXPECT_EQ(panel->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(panel->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
    auto* splitter = dialog->findChild<QSplitter*>();
    ASSERT_TRUE(splitter);
    EXPECT_FALSE(splitter->childrenCollapsible());
    EXPECT_EQ(splitter->widget(0), c.preview);
    EXPECT_EQ(splitter->widget(1), panel);
    EXPECT_EQ(c.preview->minimumWidth(), 150);

    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));
    ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*c.preview));
    VelloraTest::saveScreenshot(*dialog, "raw-queue");
    // At least as wide as the settings beside a vertical bar.
    EXPECT_EQ(panel->minimumWidth(),
              panel->widget()->sizeHint().width() + panel->verticalScrollBar()->sizeHint().width());
    EXPECT_GE(panel->width(), panel->widget()->sizeHint().width());

    c.printer->setCurrentText("vtest-photo");
    c.pageSize->setCurrentText("US Letter");
    EXPECT_EQ(itemsOf(c.pageSize), QStringList({"US Letter", "A4", "Custom"}));
    EXPECT_EQ(c.pageWidth->cleanText(), "8.50");
    EXPECT_FALSE(c.pageWidth->isEnabled());
    VelloraTest::saveScreenshot(*dialog, "photo-portrait");
    c.orientation->setCurrentText("Landscape");
    c.units->setCurrentText("Millimeters");
    VelloraTest::saveScreenshot(*dialog, "photo-landscape-mm");
}

// With no printer nothing is filled in and nothing runs.
TEST_F(PrintSettingsOnScreen, WithoutPrintersNothingIsFilledIn)
{
    ASSERT_TRUE(m_server.start(false)) << m_server.why().toStdString();
    QSettings().setValue("printsettings/units", "Millimeters");
    std::unique_ptr<PrintSettingsDialog> dialog = open();
    SettingsControls c(*dialog);
    ASSERT_TRUE(c.complete());
    EXPECT_FALSE(dialog->isPrintingAvailable());
    EXPECT_TRUE(dialog->isImagePrintable());
    EXPECT_EQ(c.printer->count(), 0);
    EXPECT_EQ(c.pageSize->count(), 0);
    EXPECT_EQ(c.printerProfile->count(), 0);
    EXPECT_EQ(c.units->currentText(), "Inches") << "nothing is read";
    for (QDoubleSpinBox* field : {c.pageWidth, c.pageHeight, c.left, c.top, c.imageWidth, c.imageHeight}) {
        EXPECT_EQ(field->value(), 0.0);
        EXPECT_EQ(field->suffix(), QString());
    }
    // The preview still renders: it never waits for printers.
    EXPECT_EQ(c.preview->imageSize(), QSize(600, 400));
    ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*c.preview));
    EXPECT_TRUE(c.preview->image());
}

// With the program's own look: the colour controls under "Print System" and
// the picture's size under "Fit Printable Area" are disabled, and look it,
// yet stay legible.
TEST_F(PrintSettingsOnScreen, DisabledControlsLookDisabled)
{
    VelloraTest::UseProgramLook();
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    const std::vector<unsigned char> cmyk = VelloraTest::ReadFileBytes(VelloraTest::CMYKProfilePath);
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(cmyk, Vellora::ColorManager::ColorProfile::System, nullptr));
    VelloraTest::SetColorManagement(true);
    std::unique_ptr<PrintSettingsDialog> dialog = open();
    SettingsControls c(*dialog);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));
    ASSERT_TRUE(VelloraTest::WaitForRenderEnd(*c.preview));

    const std::vector<std::pair<const char*, QWidget*>> controls = {
        {"printer profile", c.printerProfile}, {"rendering intent", c.renderingIntent},
        {"black point", c.blackPoint},         {"soft proof", c.softProof},
        {"picture width", c.imageWidth},       {"picture height", c.imageHeight}};
    c.colorHandling->setCurrentText("Vellora");
    c.size->setCurrentText("Custom");
    std::vector<double> enabled;
    for (const auto& [name, control] : controls) {
        ASSERT_TRUE(control->isEnabled()) << name;
        enabled.push_back(VelloraTest::InkContrast(*control));
    }
    c.colorHandling->setCurrentText("Print System");
    c.size->setCurrentText("Fit Printable Area");
    VelloraTest::saveScreenshot(*dialog);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& [name, control] = controls[i];
        ASSERT_FALSE(control->isEnabled()) << name;
        const double disabled = VelloraTest::InkContrast(*control);
        EXPECT_GE(disabled, 3.0) << name << ": legible";
        EXPECT_GE(enabled[i] / disabled, 1.4) << name << ": enabled " << enabled[i] << ", disabled " << disabled;
    }
}

// Units with longer suffixes and page ranges of more digits widen the
// settings: the side panel widens with them, never cutting them off.
TEST_F(PrintSettingsOnScreen, SwitchingUnitsKeepsEverySettingInView)
{
    VelloraTest::UseProgramLook();
    ASSERT_TRUE(m_server.start()) << m_server.why().toStdString();
    std::unique_ptr<PrintSettingsDialog> dialog = open();
    SettingsControls c(*dialog);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), VelloraTest::HangTimeoutMs));
    auto* panel = dialog->findChild<QScrollArea*>();
    QWidget* settings = panel->widget();
    // The layouts settle through layout requests, each step posting the next:
    // fields, settings, panel, splitter, settings again.
    const auto settle = [] {
        for (int step = 0; step < 5; ++step)
            QCoreApplication::sendPostedEvents();
    };
    for (const char* printer : {"vtest-raw", "vtest-photo"}) {
        for (const char* unit : {"Millimeters", "Points", "Pica", "Didot", "Cicero", "Inches"}) {
            c.printer->setCurrentText(printer);
            c.units->setCurrentText(unit);
            settle();
            EXPECT_GE(settings->width(), settings->sizeHint().width()) << printer << ", " << unit;
            EXPECT_LE(settings->width(), panel->viewport()->width()) << printer << ", " << unit;
        }
    }
    c.units->setCurrentText("Millimeters");
    settle();
    VelloraTest::saveScreenshot(*dialog, "millimeters");
}
