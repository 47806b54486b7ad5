// Colour management: the CMYK printer profiles on offer, and which colour
// controls are usable and what soft proof the preview shows.
#include "app/print/PrintSettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QVariant>

#include <utility>
#include <vector>

#include "app/print/PrintPreviewWidget.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"

namespace {

// The picture is converted for the printer by us, through its profile.
const QString ConvertedHere = QStringLiteral("Vellora");

} // namespace

void PrintSettingsDialog::loadPrintProfiles()
{
    using Profile = Vellora::ColorManager::ColorProfile;
    std::vector<std::pair<QString, ColorProfileHash>> profiles;
    Vellora::ColorManager::colorProfileNamesAndHashesSorted(profiles, {Profile::CMYK},
                                                            {Profile::BuiltIn, Profile::System, Profile::User});
    for (const auto& [name, hash] : profiles)
        m_printerProfile->addItem(name, Vellora::ColorProfileHashToQByteArray(hash));
    if (!profiles.empty() && Vellora::ColorManager::isColorManagementEnabled())
        return;

    // Nothing to convert with: the print system gets the picture as it is.
    m_colorHandling->setCurrentText(QStringLiteral("Print System"));
    m_colorHandling->setEnabled(false);
    m_printerProfile->addItem(QStringLiteral("None Available"));
    for (QWidget* control : std::initializer_list<QWidget*>{m_printerProfile, m_renderingIntent, m_blackPoint,
                                                            m_softProof, m_outOfGamut})
        control->setEnabled(false);
}

void PrintSettingsDialog::updateColorHandling()
{
    const bool managed = m_colorHandling->currentText() == ConvertedHere;
    for (QWidget* control : std::initializer_list<QWidget*>{m_printerProfile, m_renderingIntent, m_blackPoint,
                                                            m_softProof})
        control->setEnabled(managed);

    // The check marks stay while their boxes are disabled; only the proof goes.
    if (managed) {
        m_outOfGamut->setEnabled(m_softProof->isChecked());
        if (m_softProof->isChecked()) {
            m_preview->setSoftProofing(true, m_printerProfile->currentData().toByteArray(),
                                       Vellora::renderingIntentFromString(m_renderingIntent->currentText()),
                                       m_outOfGamut->isChecked(), m_blackPoint->isChecked());
            return;
        }
    } else {
        m_outOfGamut->setEnabled(false);
    }
    m_preview->setSoftProofing(false, QByteArray(), 0, false, false);
}
