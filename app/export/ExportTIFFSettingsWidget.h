#pragma once
// The TIFF writer's options: compression, target colour profile, colour type
// and bit depth. Keys under the prefix given to the constructor (defaults in
// brackets):
//   export/tiff/compression   "None", "Deflate", "LZW" or "Pack Bits"  ["Deflate"]
//   export/tiff/colorprofile  profile choice                           ["Embedded"]
//   export/tiff/colortype     "RGB" or "RGBA"                          ["RGB"]
//   export/tiff/bitdepth      "8-Bits" or "16-Bits"                    ["8-Bits"]
#include <QString>

#include "app/export/ExportFormatSettingsWidget.h"
#include "core/image/store/ResourceEngine.h"

class QButtonGroup;
class QComboBox;

class ExportTIFFSettingsWidget : public ExportFormatSettingsWidget {
    Q_OBJECT

public:
    // Keys are `settingsPrefix` + "/" + "export/tiff/..." (no "/" for an empty prefix).
    ExportTIFFSettingsWidget(const QString& settingsPrefix, QWidget* parent);

    QString fileType() const override;
    QString extension() const override;
    void saveSettings(QSettings& settings) override;

    // The writer's record for what the panel shows now.
    ResourceEngine::ExportTIFFSettings value() const;

private:
    QString m_settingsPrefix;
    QComboBox* m_compression = nullptr;
    QComboBox* m_colorProfile = nullptr;
    QButtonGroup* m_colorType = nullptr;
    QButtonGroup* m_bitDepth = nullptr;
};
