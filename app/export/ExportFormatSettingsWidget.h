#pragma once
// The options panel of one output format (JPEG, PNG, TIFF): it shows the
// format's writer options, loads them from the settings file when it is
// built and writes them back only when its owner calls saveSettings(). The
// export dialogs show one panel under the plain keys ("export/..."); batch
// processing shows all three under its own prefix.
//
// Choices are stored as the texts the panel shows. A colour-profile choice is
// a byte array: "None" (no conversion, no profile), "Embedded" (the image's
// own profile) or the 32 bytes of a registered profile's hash. Stored values
// that are out of range, of another type or not among the choices fall back
// to a default; comparisons of stored texts are exact and case-sensitive.
// GUI thread only.
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/image/color/ColorProfileHash.h"

class QButtonGroup;
class QComboBox;
class QFormLayout;
class QSettings;
class QSlider;

class ExportFormatSettingsWidget : public QWidget {
    Q_OBJECT

public:
    explicit ExportFormatSettingsWidget(QWidget* parent);

    // The format's name as the user reads it ("JPEG").
    virtual QString fileType() const = 0;
    // The file-name extension, without the dot ("jpg").
    virtual QString extension() const = 0;
    // Writes the values the panel shows now.
    virtual void saveSettings(QSettings& settings) = 0;

protected:
    // "None", "Embedded", then every RGB profile of the registry by name, each
    // with its bytes as item data; the choice stored under `settingsKey` (the
    // whole key) is selected when an item's data equals it byte for byte,
    // else "Embedded".
    QComboBox* createColorProfileComboBox(const QString& settingsKey);

    // What the subclasses share.

    // The argument followed by "/", or nothing for an empty argument.
    static QString settingsPrefix(const QString& prefix);
    // A slider of that range followed by a spin box of the same range, each
    // following the other, in a new labelled row of `form`.
    QSlider* addSliderRow(QFormLayout* form, const QString& label, int minimum, int maximum);
    // Radio buttons with the texts, one above the other and exclusive, in a
    // new labelled row; the first is checked.
    QButtonGroup* addChoiceRow(QFormLayout* form, const QString& label, const QStringList& texts);
    // The rows PNG and TIFF share: "Color Type" ("RGB", "RGBA") and "Bit Depth"
    // ("8-Bits", "16-Bits"), loaded from the keys `colorTypeKey` (falling back
    // to `colorTypeFallback`) and `bitDepthKey` (falling back to "8-Bits").
    void addColorTypeAndBitDepthRows(QFormLayout* form, const QString& colorTypeKey, const QString& colorTypeFallback,
                                     const QString& bitDepthKey, QButtonGroup*& colorType, QButtonGroup*& bitDepth);
    // The records' alpha: 0 only for exactly "RGB"; sixteen bits: 1 only for exactly "16-Bits".
    static int alphaValue(const QButtonGroup* colorType);
    static int sixteenBitValue(const QButtonGroup* bitDepth);
    // An integer setting on the slider, which clamps it; text that is no number reads as 0.
    static void loadSlider(QSlider* slider, const QVariant& stored);
    // Checks the button whose text equals `stored`, else the one of `fallback`.
    static void loadChoice(QButtonGroup* group, const QString& stored, const QString& fallback);
    static QString checkedText(const QButtonGroup* group);
    // The choice's bytes zero-padded to a hash (at most 32 bytes are taken).
    static ColorProfileHash colorProfileValue(const QComboBox* comboBox);
};
