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

ExportPNGSettingsWidget::ExportPNGSettingsWidget(const QString& settingsPrefix, QWidget* parent)
    : ExportFormatSettingsWidget(parent)
    , m_settingsPrefix(ExportFormatSettingsWidget::settingsPrefix(settingsPrefix))
{
    auto* form = new QFormLayout;
    m_compression = addSliderRow(form, QStringLiteral("Compression"), 0, 9);
    m_compression->setMinimumWidth(200);
    m_colorProfile = createColorProfileComboBox(m_settingsPrefix + ColorProfileKey);
    form->addRow(QStringLiteral("Color Profile"), m_colorProfile);
    m_colorType = addChoiceRow(form, QStringLiteral("Color Type"), {QStringLiteral("RGB"), QStringLiteral("RGBA")});
    m_bitDepth = addChoiceRow(form, QStringLiteral("Bit Depth"), {QStringLiteral("8-Bits"), QStringLiteral("16-Bits")});
    setLayout(form);

    const QSettings settings;
    loadSlider(m_compression, settings.value(m_settingsPrefix + CompressionKey, 9));
    loadChoice(m_colorType, settings.value(m_settingsPrefix + ColorTypeKey).toString(), QStringLiteral("RGBA"));
    loadChoice(m_bitDepth, settings.value(m_settingsPrefix + BitDepthKey).toString(), QStringLiteral("8-Bits"));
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
    settings.setValue(m_settingsPrefix + ColorTypeKey, checkedText(m_colorType));
    settings.setValue(m_settingsPrefix + BitDepthKey, checkedText(m_bitDepth));
}

ResourceEngine::ExportPNGSettings ExportPNGSettingsWidget::value() const
{
    ResourceEngine::ExportPNGSettings settings;
    settings.compression = m_compression->value();
    settings.colorProfile = colorProfileValue(m_colorProfile);
    settings.colorType = checkedText(m_colorType) == QLatin1String("RGB") ? 0 : 1;
    settings.bitDepth = checkedText(m_bitDepth) == QLatin1String("16-Bits") ? 1 : 0;
    return settings;
}
