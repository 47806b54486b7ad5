/*
 * Offers the PNG choices as a form filled from stored settings, then reads the controls back on
 * demand. saveSettings() writes them as settings values, while value() converts them for the image
 * writer without touching the settings. Both depend on the controls the constructor creates, and
 * neither changes them.
 */
#include "app/export/ExportPNGSettingsWidget.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QSettings>
#include <QSlider>

namespace {

const QString CompressionKey = QStringLiteral("export/png/compression");
const QString ColorProfileKey = QStringLiteral("export/png/colorprofile");
const QString ColorTypeKey = QStringLiteral("export/png/colortype");
const QString BitDepthKey = QStringLiteral("export/png/bitdepth");

} // namespace

// The parameter hides the base class function of the same name, hence the qualified call. The
// prefix must be set before the body runs, because the rows are built with complete keys.
ExportPNGSettingsWidget::ExportPNGSettingsWidget(const QString& settingsPrefix, QWidget* parent)
    : ExportFormatSettingsWidget(parent)
    , m_settingsPrefix(ExportFormatSettingsWidget::settingsPrefix(settingsPrefix))
{
    auto* form = new QFormLayout;
    m_compression = addSliderRow(form, QStringLiteral("Compression"), 0, 9);
    m_compression->setMinimumWidth(200);
    m_colorProfile = createColorProfileComboBox(m_settingsPrefix + ColorProfileKey);
    form->addRow(QStringLiteral("Color Profile"), m_colorProfile);
    // Both button groups are null until this call supplies them through its last two arguments.
    // "RGBA" is the colour type's default here, where the TIFF panel passes "RGB".
    addColorTypeAndBitDepthRows(form, m_settingsPrefix + ColorTypeKey, QStringLiteral("RGBA"),
                                m_settingsPrefix + BitDepthKey, m_colorType, m_bitDepth);
    setLayout(form);

    const QSettings settings;
    loadSlider(m_compression, settings.value(m_settingsPrefix + CompressionKey, 9));
}

QString ExportPNGSettingsWidget::fileType() const
{
    return QStringLiteral("PNG");
}

QString ExportPNGSettingsWidget::extension() const
{
    return QStringLiteral("png");
}

void ExportPNGSettingsWidget::saveSettings(QSettings& settings)
{
    settings.setValue(m_settingsPrefix + CompressionKey, m_compression->value());
    settings.setValue(m_settingsPrefix + ColorProfileKey, m_colorProfile->currentData().toByteArray());
    // Colour type and bit depth are stored as the checked button's text, so the button captions
    // are part of the settings format.
    settings.setValue(m_settingsPrefix + ColorTypeKey, checkedText(m_colorType));
    settings.setValue(m_settingsPrefix + BitDepthKey, checkedText(m_bitDepth));
}

ResourceEngine::ExportPNGSettings ExportPNGSettingsWidget::value() const
{
    ResourceEngine::ExportPNGSettings settings;
    settings.compression = m_compression->value();
    settings.colorProfile = colorProfileValue(m_colorProfile);
    settings.colorType = alphaValue(m_colorType);
    settings.bitDepth = sixteenBitValue(m_bitDepth);
    return settings;
}
