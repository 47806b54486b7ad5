/*
 * Presents the TIFF choices and converts them to settings or to the writer's record. Compression
 * is handled by its text throughout: the list shows it, the settings store it, and value() maps it
 * to a number. The other choices go through helpers shared with the PNG panel.
 */
#include "app/export/ExportTIFFSettingsWidget.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QSettings>

namespace {

const QString CompressionKey = QStringLiteral("export/tiff/compression");
const QString ColorProfileKey = QStringLiteral("export/tiff/colorprofile");
const QString ColorTypeKey = QStringLiteral("export/tiff/colortype");
const QString BitDepthKey = QStringLiteral("export/tiff/bitdepth");

} // namespace

ExportTIFFSettingsWidget::ExportTIFFSettingsWidget(const QString& settingsPrefix, QWidget* parent)
    : ExportFormatSettingsWidget(parent)
    , m_settingsPrefix(ExportFormatSettingsWidget::settingsPrefix(settingsPrefix))
{
    auto* form = new QFormLayout;
    m_compression = new QComboBox(this);
    // These texts are also the stored values and the ones value() compares against. Rewording or
    // translating one here alone would make value() fall through to 0 for it and stop older
    // settings from matching.
    m_compression->addItems(
        {QStringLiteral("None"), QStringLiteral("Deflate"), QStringLiteral("LZW"), QStringLiteral("Pack Bits")});
    form->addRow(QStringLiteral("Compression"), m_compression);
    m_colorProfile = createColorProfileComboBox(m_settingsPrefix + ColorProfileKey);
    form->addRow(QStringLiteral("Color Profile"), m_colorProfile);
    addColorTypeAndBitDepthRows(form, m_settingsPrefix + ColorTypeKey, QStringLiteral("RGB"),
                                m_settingsPrefix + BitDepthKey, m_colorType, m_bitDepth);
    setLayout(form);

    const QSettings settings;
    // The default is selected first and replaced only by a stored text that is in the list. With
    // "LZW" stored, findText() gives 2 and LZW is selected; a missing key or "lzw" gives -1, since
    // case counts, and Deflate stays.
    m_compression->setCurrentText(QStringLiteral("Deflate"));
    const int stored = m_compression->findText(settings.value(m_settingsPrefix + CompressionKey).toString(),
                                               Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (stored >= 0)
        m_compression->setCurrentIndex(stored);
}

QString ExportTIFFSettingsWidget::fileType() const
{
    return QStringLiteral("TIFF");
}

QString ExportTIFFSettingsWidget::extension() const
{
    return QStringLiteral("tiff");
}

void ExportTIFFSettingsWidget::saveSettings(QSettings& settings)
{
    settings.setValue(m_settingsPrefix + CompressionKey, m_compression->currentText());
    // Stores the item's data rather than its visible label; with no current item this is an empty
    // byte array.
    settings.setValue(m_settingsPrefix + ColorProfileKey, m_colorProfile->currentData().toByteArray());
    settings.setValue(m_settingsPrefix + ColorTypeKey, checkedText(m_colorType));
    settings.setValue(m_settingsPrefix + BitDepthKey, checkedText(m_bitDepth));
}

ResourceEngine::ExportTIFFSettings ExportTIFFSettingsWidget::value() const
{
    ResourceEngine::ExportTIFFSettings settings;
    settings.colorProfile = colorProfileValue(m_colorProfile);
    settings.colorType = alphaValue(m_colorType);
    settings.bitDepth = sixteenBitValue(m_bitDepth);
    const QString compression = m_compression->currentText();
    // "None" has no test of its own and ends at 0 with any unmatched text. The numbers equal
    // today's list positions, but they come from the text, so reordering the list does not change
    // what the writer receives: "Pack Bits" stays 3.
    settings.compression = compression == QLatin1String("Deflate") ? 1
        : compression == QLatin1String("LZW")                     ? 2
        : compression == QLatin1String("Pack Bits")               ? 3
                                                                   : 0;
    return settings;
}
