/*
 * Builds a panel of sliders, check boxes and a profile list, and turns its state either into
 * stored settings or into the record for the JPEG writer. Settings are read only during
 * construction; after that the controls themselves hold the state, so value() includes edits that
 * saveSettings() has not stored. Loading and saving share the same prefixed keys, so a later panel
 * with the same prefix starts from what was saved.
 */
#include "app/export/ExportJPEGSettingsWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QSettings>
#include <QSlider>

namespace {

// Each key is appended to m_settingsPrefix: the prefix "batch" gives "batch/export/jpeg/quality".
// Changing a key leaves values already stored under the old one unread.
const QString QualityKey = QStringLiteral("export/jpeg/quality");
const QString OptimizeKey = QStringLiteral("export/jpeg/optimize");
const QString ProgressiveKey = QStringLiteral("export/jpeg/progressive");
const QString SmoothingKey = QStringLiteral("export/jpeg/smoothing");
const QString ColorProfileKey = QStringLiteral("export/jpeg/colorprofile");

} // namespace

ExportJPEGSettingsWidget::ExportJPEGSettingsWidget(const QString& settingsPrefix, QWidget* parent)
    : ExportFormatSettingsWidget(parent)
    , m_settingsPrefix(ExportFormatSettingsWidget::settingsPrefix(settingsPrefix))
{
    auto* form = new QFormLayout;
    m_quality = addSliderRow(form, QStringLiteral("Quality"), 0, 100);
    m_quality->setTickInterval(1);
    m_quality->setMinimumWidth(200);
    m_optimize = new QCheckBox(QStringLiteral("Optimize"), this);
    form->addRow(m_optimize);
    m_progressive = new QCheckBox(QStringLiteral("Progressive"), this);
    form->addRow(m_progressive);
    m_smoothing = addSliderRow(form, QStringLiteral("Smoothing"), 0, 100);
    m_smoothing->setTickInterval(1);
    // The profile list receives its key here, so it has no line among the loads below.
    m_colorProfile = createColorProfileComboBox(m_settingsPrefix + ColorProfileKey);
    form->addRow(QStringLiteral("Color Profile"), m_colorProfile);
    // The form was created without a parent; setLayout() makes this panel its owner and the parent
    // of the widgets in its rows.
    setLayout(form);

    const QSettings settings;
    // The fallback counts only while the key is missing: a stored quality of 0 is read as 0, not
    // 90.
    loadSlider(m_quality, settings.value(m_settingsPrefix + QualityKey, 90));
    m_optimize->setChecked(settings.value(m_settingsPrefix + OptimizeKey, true).toBool());
    m_progressive->setChecked(settings.value(m_settingsPrefix + ProgressiveKey, true).toBool());
    loadSlider(m_smoothing, settings.value(m_settingsPrefix + SmoothingKey, 0));
}

QString ExportJPEGSettingsWidget::fileType() const
{
    return QStringLiteral("JPEG");
}

QString ExportJPEGSettingsWidget::extension() const
{
    return QStringLiteral("jpg");
}

void ExportJPEGSettingsWidget::saveSettings(QSettings& settings)
{
    settings.setValue(m_settingsPrefix + QualityKey, m_quality->value());
    settings.setValue(m_settingsPrefix + OptimizeKey, m_optimize->isChecked());
    settings.setValue(m_settingsPrefix + ProgressiveKey, m_progressive->isChecked());
    settings.setValue(m_settingsPrefix + SmoothingKey, m_smoothing->value());
    settings.setValue(m_settingsPrefix + ColorProfileKey, m_colorProfile->currentData().toByteArray());
}

ResourceEngine::ExportJPEGSettings ExportJPEGSettingsWidget::value() const
{
    ResourceEngine::ExportJPEGSettings settings;
    settings.quality = m_quality->value();
    settings.optimize = m_optimize->isChecked();
    settings.progressive = m_progressive->isChecked();
    settings.smoothing = m_smoothing->value();
    settings.colorProfile = colorProfileValue(m_colorProfile);
    return settings;
}
