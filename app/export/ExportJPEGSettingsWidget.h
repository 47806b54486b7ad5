#pragma once
// The JPEG writer's options: quality, optimised coding, progressive scans,
// smoothing and the target colour profile. Keys under the prefix given to the
// constructor (defaults in brackets):
//   export/jpeg/quality       integer 0 ... 100   [90]
//   export/jpeg/optimize      boolean             [true]
//   export/jpeg/progressive   boolean             [true]
//   export/jpeg/smoothing     integer 0 ... 100   [0]
//   export/jpeg/colorprofile  profile choice      ["Embedded"]
#include <QString>

#include "app/export/ExportFormatSettingsWidget.h"
#include "core/image/store/ResourceEngine.h"

class QCheckBox;
class QComboBox;
class QSlider;

class ExportJPEGSettingsWidget : public ExportFormatSettingsWidget {
    Q_OBJECT

public:
    // Keys are `settingsPrefix` + "/" + "export/jpeg/..." (no "/" for an empty prefix).
    ExportJPEGSettingsWidget(const QString& settingsPrefix, QWidget* parent);

    QString fileType() const override;
    QString extension() const override;
    void saveSettings(QSettings& settings) override;

    // The writer's record for what the panel shows now.
    ResourceEngine::ExportJPEGSettings value() const;

private:
    QString m_settingsPrefix;
    QSlider* m_quality = nullptr;
    QCheckBox* m_optimize = nullptr;
    QCheckBox* m_progressive = nullptr;
    QSlider* m_smoothing = nullptr;
    QComboBox* m_colorProfile = nullptr;
};
