/*
 * Builds the rows that format panels are made of and translates between stored settings, widget
 * states and writer values. A row is first built with a valid selection, which a matching stored
 * value then replaces, so unusable settings still leave something selected. The readers at the end
 * turn the current selection into the values the writers take.
 */
#include "app/export/ExportFormatSettingsWidget.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QVariant>

#include <utility>
#include <vector>

#include "core/image/color/ColorManager.h"

ExportFormatSettingsWidget::ExportFormatSettingsWidget(QWidget* parent)
    : QWidget(parent)
{
}

QComboBox* ExportFormatSettingsWidget::createColorProfileComboBox(const QString& settingsKey)
{
    auto* comboBox = new QComboBox(this);
    // These two come first so that "Embedded" sits at index 1 whatever profiles are installed; the
    // fallback below relies on it.
    for (const char* reserved : {"None", "Embedded"})
        comboBox->addItem(QString::fromLatin1(reserved), QByteArray(reserved));

    using ColorProfile = Vellora::ColorManager::ColorProfile;
    std::vector<std::pair<QString, ColorProfileHash>> profiles;
    Vellora::ColorManager::colorProfileNamesAndHashesSorted(
        profiles, {ColorProfile::RGB}, {ColorProfile::BuiltIn, ColorProfile::System, ColorProfile::User, ColorProfile::Embedded});
    for (const auto& [name, hash] : profiles)
        comboBox->addItem(name, Vellora::ColorProfileHashToQByteArray(hash));

    // Byte for byte: a profile that is no longer installed falls back to "Embedded".
    const QByteArray stored = QSettings().value(settingsKey, QByteArray("Embedded")).toByteArray();
    // Index of "Embedded", kept when no item matches. With "None" stored the loop stops at index
    // 0; the hash of a removed profile matches nothing and leaves 1.
    int selected = 1;
    for (int index = 0; index < comboBox->count(); ++index) {
        if (comboBox->itemData(index).toByteArray() == stored) {
            selected = index;
            break;
        }
    }
    comboBox->setCurrentIndex(selected);
    return comboBox;
}

QString ExportFormatSettingsWidget::settingsPrefix(const QString& prefix)
{
    return prefix.isEmpty() ? QString() : prefix + QLatin1Char('/');
}

QSlider* ExportFormatSettingsWidget::addSliderRow(QFormLayout* form, const QString& label, int minimum, int maximum)
{
    auto* slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(minimum, maximum);
    slider->setSizePolicy(QSizePolicy::Expanding, slider->sizePolicy().verticalPolicy());
    auto* spinBox = new QSpinBox(this);
    spinBox->setRange(minimum, maximum);
    // Both start from the same value: a range that leaves out 0, such as 1 to 100, has already
    // moved the slider to 1.
    spinBox->setValue(slider->value());
    // The two connections do not chase each other, because valueChanged is sent only on a real
    // change: moving the slider to 70 sets the spin box to 70, which sets the slider to 70 again,
    // and there it ends.
    connect(slider, &QSlider::valueChanged, spinBox, &QSpinBox::setValue);
    connect(spinBox, QOverload<int>::of(&QSpinBox::valueChanged), slider, &QSlider::setValue);

    auto* row = new QHBoxLayout;
    row->addWidget(slider);
    row->addWidget(spinBox);
    form->addRow(label, row);
    return slider;
}

QButtonGroup* ExportFormatSettingsWidget::addChoiceRow(QFormLayout* form, const QString& label,
                                                       const QStringList& texts)
{
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    auto* column = new QVBoxLayout;
    for (const QString& text : texts) {
        auto* button = new QRadioButton(text, this);
        group->addButton(button);
        column->addWidget(button);
    }
    // Needs at least one text, as first() on an empty list is invalid. This button stays checked
    // if loadChoice() later finds no match.
    group->buttons().first()->setChecked(true);
    form->addRow(label, column);
    return group;
}

void ExportFormatSettingsWidget::addColorTypeAndBitDepthRows(QFormLayout* form, const QString& colorTypeKey,
                                                             const QString& colorTypeFallback,
                                                             const QString& bitDepthKey, QButtonGroup*& colorType,
                                                             QButtonGroup*& bitDepth)
{
    colorType = addChoiceRow(form, QStringLiteral("Color Type"), {QStringLiteral("RGB"), QStringLiteral("RGBA")});
    bitDepth = addChoiceRow(form, QStringLiteral("Bit Depth"), {QStringLiteral("8-Bits"), QStringLiteral("16-Bits")});
    const QSettings settings;
    // A missing key reads as an empty text, which neither button carries, so the fallback is
    // taken.
    loadChoice(colorType, settings.value(colorTypeKey).toString(), colorTypeFallback);
    loadChoice(bitDepth, settings.value(bitDepthKey).toString(), QStringLiteral("8-Bits"));
}

int ExportFormatSettingsWidget::alphaValue(const QButtonGroup* colorType)
{
    return checkedText(colorType) == QLatin1String("RGB") ? 0 : 1;
}

int ExportFormatSettingsWidget::sixteenBitValue(const QButtonGroup* bitDepth)
{
    return checkedText(bitDepth) == QLatin1String("16-Bits") ? 1 : 0;
}

void ExportFormatSettingsWidget::loadSlider(QSlider* slider, const QVariant& stored)
{
    slider->setValue(stored.toInt());
}

void ExportFormatSettingsWidget::loadChoice(QButtonGroup* group, const QString& stored, const QString& fallback)
{
    QAbstractButton* fallbackButton = nullptr;
    // An exact match ends the search; the fallback is only noted on the way, because a match may
    // still follow it.
    for (QAbstractButton* button : group->buttons()) {
        if (button->text() == stored) {
            button->setChecked(true);
            return;
        }
        if (button->text() == fallback)
            fallbackButton = button;
    }
    if (fallbackButton)
        fallbackButton->setChecked(true);
}

QString ExportFormatSettingsWidget::checkedText(const QButtonGroup* group)
{
    const QAbstractButton* checked = group->checkedButton();
    return checked ? checked->text() : QString();
}

ColorProfileHash ExportFormatSettingsWidget::colorProfileValue(const QComboBox* comboBox)
{
    // The reserved words go through the same conversion as real hashes: "None" becomes its 4 bytes
    // followed by 28 zeros.
    return Vellora::QByteArrayToColorProfileHash(comboBox->currentData().toByteArray());
}
