#pragma once
// The PNG writer's options: compression level, target colour profile, colour
// type and bit depth. Keys under the prefix given to the constructor
// (defaults in brackets):
//   export/png/compression   integer 0 ... 9        [9]
//   export/png/colorprofile  profile choice         ["Embedded"]
//   export/png/colortype     "RGB" or "RGBA"        ["RGBA"]
//   export/png/bitdepth      "8-Bits" or "16-Bits"  ["8-Bits"]
#include <QString>

#include "app/export/ExportFormatSettingsWidget.h"
#include "core/image/store/ResourceEngine.h"

class QButtonGroup;
class QComboBox;
class QSlider;

class ExportPNGSettingsWidget : public ExportFormatSettingsWidget {
    Q_OBJECT

public:
    // Keys are `settingsPrefix` + "/" + "export/png/..." (no "/" for an empty prefix).
    ExportPNGSettingsWidget(const QString& settingsPrefix, QWidget* parent);

    QString fileType() const override;
    QString extension() const override;
    void saveSettings(QSettings& settings) override;

    // The writer's record for what the panel shows now.
    ResourceEngine::ExportPNGSettings value() const;

private:
    QString m_settingsPrefix;
    QSlider* m_compression = nullptr;
    QComboBox* m_colorProfile = nullptr;
    QButtonGroup* m_colorType = nullptr;
    QButtonGroup* m_bitDepth = nullptr;
};
