// The stored settings and printing. The settings are kept under
// "printsettings/" in the application's settings file, the lengths in the
// applied unit (stored first, so loading puts them into fields already in
// it) as plain numbers with a point and two decimals, whatever the user's
// locale.
#include "app/print/PrintSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QMessageBox>
#include <QSettings>
#include <QVariant>

#include <cmath>

#include "app/print/PrintDialog.h"
#include "app/print/PrintInfo.h"
#include "app/print/PrintPreviewWidget.h"
#include "app/print/PrintWorker.h"
#include "core/image/color/ColorProfileHash.h"
#include "core/image/color/ICCProfiles.h"
#include "core/widgets/DialogHelpers.h"

namespace {

const char* const UnitsKey = "printsettings/units";
const char* const PrinterKey = "printsettings/printersetup/printer";
const char* const PageSizeModeKey = "printsettings/pagelayout/pagesize/mode";
const char* const PageWidthKey = "printsettings/pagelayout/pagesize/width";
const char* const PageHeightKey = "printsettings/pagelayout/pagesize/height";
const char* const OrientationKey = "printsettings/pagelayout/orientation";
const char* const PositionModeKey = "printsettings/positionandsize/position/mode";
const char* const LeftKey = "printsettings/positionandsize/position/left";
const char* const TopKey = "printsettings/positionandsize/position/top";
const char* const SizeModeKey = "printsettings/positionandsize/size/mode";
const char* const ImageWidthKey = "printsettings/positionandsize/size/width";
const char* const ImageHeightKey = "printsettings/positionandsize/size/height";
const char* const ColorHandlingKey = "printsettings/colormanagement/colorhandling";
const char* const PrinterProfileKey = "printsettings/colormanagement/printerprofile";
const char* const RenderingIntentKey = "printsettings/colormanagement/renderingintent";
const char* const BlackPointKey = "printsettings/colormanagement/blackpointcompensation";
const char* const SoftProofKey = "printsettings/colormanagement/softproof";
const char* const OutOfGamutKey = "printsettings/colormanagement/showoutofgammut";

// The item with exactly this text; nothing changes when there is none.
void selectText(QComboBox* list, const QString& text)
{
    const int index = list->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        list->setCurrentIndex(index);
}

// A stored length: a plain number, or one written in the user's locale (as
// older settings hold it); anything else is 0. The field clamps it.
double storedLength(const QVariant& value)
{
    // An INI value with an unquoted comma reads back as a list.
    const QString text = (value.userType() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(','))
                                                                     : value.toString())
                             .trimmed();
    for (QLocale locale : {QLocale::c(), QLocale()}) {
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double number = locale.toDouble(text, &ok);
        if (ok)
            return std::isnan(number) ? 0.0 : number;
    }
    return 0.0;
}

QString lengthText(const QDoubleSpinBox* field)
{
    return QString::number(field->value(), 'f', 2);
}

} // namespace

void PrintSettingsDialog::loadSettings()
{
    QSettings settings;
    // These nine stay quiet; the lists and check boxes run their functions as
    // a user's choice would, and the functions that then set some of the nine
    // quietly leave them live for the rest of the load.
    QWidget* const quiet[] = {m_pageSize, m_pageWidth, m_pageHeight, m_position,   m_left,
                              m_top,      m_size,      m_imageWidth, m_imageHeight};
    for (QWidget* control : quiet)
        control->blockSignals(true);

    const auto text = [&](QComboBox* list, const char* key, const QString& missing) {
        selectText(list, settings.value(QLatin1String(key), missing).toString());
    };
    const auto length = [&](QDoubleSpinBox* field, const char* key, double missing) {
        field->setValue(storedLength(settings.value(QLatin1String(key), missing)));
    };
    const auto flag = [&](QCheckBox* box, const char* key, bool missing) {
        box->setChecked(settings.value(QLatin1String(key), missing).toBool());
    };

    text(m_units, UnitsKey, QStringLiteral("Inches"));
    if (settings.contains(QLatin1String(PrinterKey)))
        text(m_printer, PrinterKey, QString());
    if (settings.contains(QLatin1String(PageSizeModeKey))) {
        // The sizes of a printer that was already selected are not listed
        // yet; without them the stored size would be lost.
        if (m_pageSize->count() == 0)
            updatePrinterFields();
        text(m_pageSize, PageSizeModeKey, QString());
    }
    length(m_pageWidth, PageWidthKey, 8.5);
    length(m_pageHeight, PageHeightKey, 11);
    text(m_orientation, OrientationKey, QStringLiteral("Portrait"));
    text(m_position, PositionModeKey, QStringLiteral("Center"));
    length(m_left, LeftKey, 0);
    length(m_top, TopKey, 0);
    text(m_size, SizeModeKey, QStringLiteral("Fit Printable Area"));
    length(m_imageWidth, ImageWidthKey, 1);
    length(m_imageHeight, ImageHeightKey, 1);
    // Without a usable profile the list is fixed to "Print System".
    if (m_colorHandling->isEnabled())
        text(m_colorHandling, ColorHandlingKey, QStringLiteral("Vellora"));
    if (settings.contains(QLatin1String(PrinterProfileKey)))
        SetComboBoxIndexByData(m_printerProfile, settings.value(QLatin1String(PrinterProfileKey)));
    text(m_renderingIntent, RenderingIntentKey, QStringLiteral("Saturation"));
    flag(m_blackPoint, BlackPointKey, true);
    flag(m_softProof, SoftProofKey, false);
    flag(m_outOfGamut, OutOfGamutKey, false);

    for (QWidget* control : quiet)
        control->blockSignals(false);
}

void PrintSettingsDialog::saveSettings() const
{
    QSettings settings;
    settings.setValue(QLatin1String(UnitsKey), m_units->currentText());
    settings.setValue(QLatin1String(PrinterKey), m_printer->currentText());
    settings.setValue(QLatin1String(PageSizeModeKey), m_pageSize->currentText());
    settings.setValue(QLatin1String(PageWidthKey), lengthText(m_pageWidth));
    settings.setValue(QLatin1String(PageHeightKey), lengthText(m_pageHeight));
    settings.setValue(QLatin1String(OrientationKey), m_orientation->currentText());
    settings.setValue(QLatin1String(PositionModeKey), m_position->currentText());
    settings.setValue(QLatin1String(LeftKey), lengthText(m_left));
    settings.setValue(QLatin1String(TopKey), lengthText(m_top));
    settings.setValue(QLatin1String(SizeModeKey), m_size->currentText());
    settings.setValue(QLatin1String(ImageWidthKey), lengthText(m_imageWidth));
    settings.setValue(QLatin1String(ImageHeightKey), lengthText(m_imageHeight));
    settings.setValue(QLatin1String(ColorHandlingKey), m_colorHandling->currentText());
    // The profile's hash; an invalid value for "None Available".
    settings.setValue(QLatin1String(PrinterProfileKey), m_printerProfile->currentData());
    settings.setValue(QLatin1String(RenderingIntentKey), m_renderingIntent->currentText());
    settings.setValue(QLatin1String(BlackPointKey), m_blackPoint->isChecked());
    settings.setValue(QLatin1String(SoftProofKey), m_softProof->isChecked());
    settings.setValue(QLatin1String(OutOfGamutKey), m_outOfGamut->isChecked());
}

void PrintSettingsDialog::accept()
{
    saveSettings();
    QDialog::accept();
}

void PrintSettingsDialog::print()
{
    // The colour fields are read also while disabled: with "Print System"
    // the job ignores them.
    PrintInfo info;
    info.title = m_documentName.isEmpty() ? QStringLiteral("Vellora - Untitled")
                                          : QStringLiteral("Vellora - ") + m_documentName;
    info.printerName = m_printer->currentText();
    info.pageSize = m_preview->pageSizePixels(72);
    info.orientation = currentOrientation();
    info.imageRect = m_preview->imageRectPixels(72);
    info.usePrinterProfile = m_colorHandling->currentText() == QLatin1String("Vellora");
    info.printerProfileHash = Vellora::QByteArrayToColorProfileHash(m_printerProfile->currentData().toByteArray());
    info.renderingIntent = int(Vellora::renderingIntentFromString(m_renderingIntent->currentText()));
    info.blackPointCompensation = m_blackPoint->isChecked();

    // A render that already ended without a picture will never bring one.
    const Vellora::ImagePtr picture = m_preview->image();
    if (!picture && !m_preview->isRendering()) {
        QMessageBox::critical(this, QStringLiteral("Printing Error"), PrintWorker::noImageText());
        return;
    }

    // The connections end with the progress dialog.
    PrintDialog progress(info, this);
    if (picture) {
        progress.setRenderedImage(picture);
    } else {
        connect(m_preview, &PrintPreviewWidget::renderProgressUpdated, &progress,
                &PrintDialog::updateRenderProgress);
        connect(m_preview, QOverload<Vellora::ImagePtr>::of(&PrintPreviewWidget::renderFinished), &progress,
                &PrintDialog::setRenderedImage);
        connect(m_preview, &PrintPreviewWidget::renderEndedWithoutImage, &progress,
                [&progress] { progress.setRenderedImage(nullptr); });
    }
    if (progress.exec() == 1)
        accept();
}
