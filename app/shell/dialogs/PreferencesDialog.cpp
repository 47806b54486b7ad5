/*
 * Builds the preferences window from two pages of controls and collects edits as pending entries
 * in m_changes, keyed by settings path. The slots call addChange, which drops an entry that equals
 * the stored value; apply() writes the rest and emits one signal per touched group. When
 * m_applyImmediately is set, addChange calls apply() itself, so even loading a control can write.
 * Each page therefore reads its stored values first, then connects the slots, then loads the
 * controls. Colour profile edits bypass m_changes because the registry already holds them; apply()
 * or cancel() only announces them.
 */
#include "app/shell/dialogs/PreferencesDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>
#include <utility>
#include <vector>

#include "app/shell/dialogs/ColorProfilesDialog.h"
#include "core/image/color/ColorManager.h"
#include "core/ops/PixelOpenCL.h"
#include "core/widgets/DialogHelpers.h"

namespace {

// These must equal the first two parts of the keys below, because apply() cuts a key down to them
// to choose the signal. A key outside both groups would be stored without any announcement.
const QString ColorManagementGroup = QStringLiteral("settings/colormanagement");
const QString PerformanceGroup = QStringLiteral("settings/performance");

const QString ColorManagementKey = QStringLiteral("settings/colormanagement/colormanagement");
const QString DisplayProfileKey = QStringLiteral("settings/colormanagement/displayprofile");
const QString DisplayRenderingIntentKey = QStringLiteral("settings/colormanagement/displayrenderingintent");
const QString ThumbnailsKey = QStringLiteral("settings/colormanagement/thumbnails");
const QString CanvasInterpolationKey = QStringLiteral("settings/performance/interpolation/canvas");
const QString ThumbnailInterpolationKey = QStringLiteral("settings/performance/interpolation/thumbnail");
const QString CacheMemoryKey = QStringLiteral("settings/performance/cache/maximummemory");
const QString CacheMemoryFormatKey = QStringLiteral("settings/performance/cache/maximummemoryformat");
const QString UndoStepsKey = QStringLiteral("settings/performance/undo/minimumsteps");
const QString UndoMemoryKey = QStringLiteral("settings/performance/undo/maximummemory");
const QString UndoMemoryFormatKey = QStringLiteral("settings/performance/undo/maximummemoryformat");
const QString GpuApiKey = QStringLiteral("settings/performance/gpuacceleration/api");
const QString GpuPlatformKey = QStringLiteral("settings/performance/gpuacceleration/opencl/platformid");
const QString GpuDeviceKey = QStringLiteral("settings/performance/gpuacceleration/opencl/deviceid");

const QString SelectedItemStyleSheet =
    QStringLiteral("QListView::item:selected { background-color: #FFCC00; color: #1C1C1C; border: 1px solid #FFD941; }");

// The entry texts themselves are stored as the setting, so rewording one makes older stored values
// match nothing. The first entry is also the default for both interpolation settings.
const QStringList Interpolations = {QStringLiteral("Nearest Neighbor"), QStringLiteral("Bilinear"),
                                    QStringLiteral("Bicubic")};
// Megabytes comes first, so a unit box stands at Megabytes until its stored unit is loaded.
const QStringList MemoryUnits = {QStringLiteral("Megabytes"), QStringLiteral("Gigabytes")};

// Draws the device tree's check boxes on a background that stands out from
// the dark window colour.
class CheckBoxItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    ~CheckBoxItemDelegate() override = default;

protected:
    // Only the option for the item being drawn is altered, not the widget's palette. darker(200)
    // halves the brightness of the text colour, so a grey of 220 gives a background of 110.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const QColor text = QApplication::palette().color(QPalette::Text);
        option->palette.setBrush(QPalette::All, QPalette::Window, QBrush(text.darker(200)));
    }
};

// Makes current the entry whose data, else whose text, is exactly `text`;
// nothing changes when none is.
void SetComboBoxIndexByDataOrText(QComboBox* comboBox, const QString& text)
{
    // The boxes made by CreateComboBox carry no item data, so their entries are found by the text
    // search that follows.
    int index = comboBox->findData(text, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        index = comboBox->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0)
        comboBox->setCurrentIndex(index);
}

// Reads the store directly and ignores pending changes. The default QSettings constructor relies
// on the application's organisation and name having been set beforehand.
QVariant StoredValue(const QString& key, const QVariant& defaultValue) { return QSettings().value(key, defaultValue); }

// The slot gets the text of the new current entry, as the user sees it.
void ConnectIndexText(QComboBox* comboBox, PreferencesDialog* dialog, void (PreferencesDialog::*slot)(const QString&))
{
    // The dialog is the context object, so the connection ends with it. The text is looked up when
    // the signal arrives, which keeps it right after entries are replaced.
    QObject::connect(comboBox, qOverload<int>(&QComboBox::currentIndexChanged), dialog,
                     [comboBox, dialog, slot](int index) { (dialog->*slot)(comboBox->itemText(index)); });
}

QComboBox* CreateComboBox(const QStringList& items)
{
    auto* comboBox = new QComboBox;
    comboBox->addItems(items);
    return comboBox;
}

// The range is set before any value is loaded, and LoadSpinBox takes its limits from it.
QSpinBox* CreateSpinBox(int minimum, int maximum, const QString& toolTip)
{
    auto* spinBox = new QSpinBox;
    spinBox->setRange(minimum, maximum);
    spinBox->setToolTip(toolTip);
    return spinBox;
}

// A stored number read in 64 bits and brought into the spin box's range, so
// that a huge stored value shows as the largest allowed rather than as a
// failed conversion; text that is no number reads as 0.
void LoadSpinBox(QSpinBox* spinBox, const QVariant& value)
{
    // A stored 5000000000 shows as 2147483647 in the cache box, and 70000 undo steps show as
    // 65535. With the slot already connected, such a corrected value is recorded as a change,
    // because it differs from the stored one.
    const qlonglong number = value.toLongLong();
    spinBox->setValue(int(qBound<qlonglong>(spinBox->minimum(), number, spinBox->maximum())));
}

// Puts an amount and its unit into one form row. The first widget takes the spare width, and the
// zero margins keep the pair in line with plain rows. The returned widget owns both.
QWidget* NextTo(QWidget* first, QWidget* second)
{
    auto* pair = new QWidget;
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(first, 1);
    row->addWidget(second);
    return pair;
}

} // namespace

// The order matters here: the instant mode and the Apply button must be settled before the pages
// are created, because loading their controls already runs addChange, which uses both.
PreferencesDialog::PreferencesDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
{
    setWindowTitle(QStringLiteral("Preferences"));

    m_pageList = new QListWidget;
    m_pageList->setItemDelegate(new QStyledItemDelegate(m_pageList));
    m_pageList->setStyleSheet(SelectedItemStyleSheet);
    m_pageStack = new QStackedLayout;

    // The session name must be exactly "gnome"; an unset variable or a name such as "gnome-xorg"
    // gives the Ok, Cancel and Apply buttons.
    m_applyImmediately = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("gnome");
    auto* buttonBox = new QDialogButtonBox(Qt::Horizontal);
    if (m_applyImmediately) {
        buttonBox->setStandardButtons(QDialogButtonBox::Close);
    } else {
        buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply);
        // There is an Apply button in this branch only, so every use of m_applyButton is behind a
        // null test.
        m_applyButton = buttonBox->button(QDialogButtonBox::Apply);
    }

    auto* pages = new QHBoxLayout;
    pages->addWidget(m_pageList, 0);
    pages->addLayout(m_pageStack, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(pages);
    layout->addWidget(buttonBox);

    // Row i of the list shows page i of the stack. This holds because addPreferencesPage appends
    // to both.
    connect(m_pageList, &QListWidget::currentRowChanged, m_pageStack, &QStackedLayout::setCurrentIndex);
    if (m_applyButton)
        connect(m_applyButton, &QPushButton::clicked, this, &PreferencesDialog::apply);
    // Cancel and Close leave through reject(), as Escape and the title bar do.
    connect(buttonBox, &QDialogButtonBox::rejected, this, &PreferencesDialog::reject);
    // apply() runs first, so receivers of its signals are called while the dialog is still open.
    // accept() does not pass through reject(), so cancel() is not run; apply() has already
    // announced any profile edits.
    connect(buttonBox, &QDialogButtonBox::accepted, this, [this] {
        apply();
        accept();
    });

    addPreferencesPage(QStringLiteral("Color Management"), QIcon(), createColorManagementPage());
    addPreferencesPage(QStringLiteral("Performance"), QIcon(), createPerformancePage());

    // The list is as wide as its longest page name.
    m_pageList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The width is the widest name plus both frame edges plus 12 pixels: a hint of 130 with a
    // frame of 1 gives 130 + 2 + 12 = 144. It is measured after the pages are added, since an
    // empty list has no names to measure.
    m_pageList->setFixedWidth(m_pageList->sizeHintForColumn(0) + 2 * m_pageList->frameWidth() + 12);
    m_pageList->setCurrentRow(0);
    // Loading can record a change by itself, for example a default whose key is not stored yet,
    // and that enables Apply. The dialog still opens with the button disabled; such entries stay
    // pending and go out with the next apply().
    if (m_applyButton)
        m_applyButton->setEnabled(false);
}

PreferencesDialog::~PreferencesDialog() = default;

// Takes over the layout: setLayout makes the new page the parent of the controls in it, which were
// created without one. The stack already sits inside the dialog's layout, so the dialog in turn
// owns the page.
void PreferencesDialog::addPreferencesPage(const QString& name, const QIcon& icon, QLayout* layout)
{
    new QListWidgetItem(icon, name, m_pageList);
    auto* page = new QWidget;
    page->setLayout(layout);
    m_pageStack->addWidget(page);
}

// Gives the value as it would be after apply(): a pending change wins over the stored value, and
// the default counts only when neither exists.
QVariant PreferencesDialog::setting(const QString& key, const QVariant& defaultValue) const
{
    const auto pending = m_changes.constFind(key);
    if (pending != m_changes.constEnd())
        return pending.value();
    return QSettings().value(key, defaultValue);
}

// Records one edit, or withdraws it when the user returns to the stored value. With 6 undo steps
// stored, going to 7 inserts an entry and going back to 6 removes it.
void PreferencesDialog::addChange(const QString& key, const QVariant& value)
{
    // A key that was never stored reads as an invalid variant, so choosing its default still
    // counts as a change.
    if (QSettings().value(key) == value) {
        m_changes.remove(key);
        if (m_changes.isEmpty() && m_applyButton)
            m_applyButton->setEnabled(false);
        return;
    }
    m_changes.insert(key, value);
    if (m_applyButton)
        m_applyButton->setEnabled(true);
    // Comes after the insert, because apply() writes what m_changes holds and then empties it.
    if (m_applyImmediately)
        apply();
}

// Works in three stages: write the pending values, reset the dialog's state, then emit. It also
// has work to do with no pending values, when showColorProfilesDialog has put a group into
// m_changedGroups.
void PreferencesDialog::apply()
{
    {
        // The block ends the QSettings object, which flushes the new values before any receiver is
        // told of them.
        QSettings settings;
        for (auto change = m_changes.constBegin(); change != m_changes.constEnd(); ++change)
            settings.setValue(change.key(), change.value());
    }
    for (const QString& key : m_changes.keys()) {
        // The key "settings/performance/undo/minimumsteps" yields the family
        // "settings/performance". The set holds a family once, so several changed undo and cache
        // values lead to a single performanceChanged().
        const QStringList parts = key.split(QLatin1Char('/'));
        if (parts.size() < 2)
            continue;
        const QString family = parts[0] + QLatin1Char('/') + parts[1];
        if (family == ColorManagementGroup || family == PerformanceGroup)
            m_changedGroups.insert(family);
    }
    // Taken before anything is announced: a receiver may change settings again.
    const QSet<QString> changedGroups = std::exchange(m_changedGroups, {});
    // Reset before the signals as well, so that a receiver calling back into the dialog finds
    // nothing pending. The profile flag can go because its group is in changedGroups and is
    // announced below.
    m_changes.clear();
    m_colorProfilesEdited = false;
    if (m_applyButton)
        m_applyButton->setEnabled(false);

    if (changedGroups.contains(ColorManagementGroup))
        Q_EMIT colorManagementChanged();
    if (changedGroups.contains(PerformanceGroup))
        Q_EMIT performanceChanged();
}

// Writes nothing and leaves pending values unsaved. Profile edits cannot be taken back this way,
// so they are announced here if apply() has not done it. The exchange clears the flag first, which
// keeps a second call from announcing them again.
void PreferencesDialog::cancel()
{
    if (std::exchange(m_colorProfilesEdited, false))
        Q_EMIT colorManagementChanged();
}

void PreferencesDialog::reject()
{
    cancel();
    QDialog::reject();
}

// Returns a layout whose controls have no parent yet; addPreferencesPage supplies one. The profile
// list must be filled before the stored profile can be selected in it.
QLayout* PreferencesDialog::createColorManagementPage()
{
    m_colorManagementComboBox = CreateComboBox({QStringLiteral("Disabled"), QStringLiteral("Enabled")});
    m_displayProfileComboBox = new QComboBox;
    m_displayProfileComboBox->setToolTip(
        QStringLiteral("The colorspace images are converted to when displayed. If unsure, use sRGB built-in."));
    reloadDisplayProfileComboBoxChoices();
    m_displayRenderingIntentComboBox =
        CreateComboBox({QStringLiteral("Perceptual"), QStringLiteral("Relative Colorimetric"),
                        QStringLiteral("Saturation"), QStringLiteral("Absolute Colorimetric")});
    m_colorManageThumbnailsComboBox = CreateComboBox({QStringLiteral("No"), QStringLiteral("Yes")});
    m_colorManageThumbnailsComboBox->setToolTip(
        QStringLiteral("Should thumbnail previews be color managed?\n"
                       "No is faster but colors will be wrong.\n"
                       "Yes is slower but colors will closely match the canvas.\n"
                       "We recommend setting this to \"No\" and referring to the canvas\n"
                       "image to see a color managed version of your image."));
    auto* manageButton = new QPushButton(QStringLiteral("Manage Color Profiles..."));

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Color Management:"), m_colorManagementComboBox);
    form->addRow(QStringLiteral("Display Profile:"), m_displayProfileComboBox);
    form->addRow(QStringLiteral("Display Rendering Intent:"), m_displayRenderingIntentComboBox);
    form->addRow(QStringLiteral("Color Manage Thumbnails:"), m_colorManageThumbnailsComboBox);
    form->addRow(manageButton);

    // Everything is read before the first control loads: a load runs its
    // slot, which in instant mode writes at once.
    const bool enabled = StoredValue(ColorManagementKey, QStringLiteral("Enabled")).toString() == QLatin1String("Enabled");
    const QVariant displayProfile =
        StoredValue(DisplayProfileKey, Vellora::ColorProfileHashToQByteArray(DefaultDisplayProfileHash));
    const QString intent = StoredValue(DisplayRenderingIntentKey, QStringLiteral("Perceptual")).toString();
    const QString thumbnails = StoredValue(ThumbnailsKey, QStringLiteral("No")).toString();

    // The name is shared by a signal without arguments and this slot, so the overload has to be
    // picked by its parameter.
    ConnectIndexText(m_colorManagementComboBox, this, qOverload<const QString&>(&PreferencesDialog::colorManagementChanged));
    // textActivated reports user picks only. Refilling the list or selecting the stored profile
    // therefore never records a change, unlike the index signals used for the other boxes.
    connect(m_displayProfileComboBox, &QComboBox::textActivated, this, &PreferencesDialog::displayProfileChanged);
    ConnectIndexText(m_displayRenderingIntentComboBox, this, &PreferencesDialog::displayRenderingIntentChanged);
    ConnectIndexText(m_colorManageThumbnailsComboBox, this, &PreferencesDialog::colorManageThumbnailsChanged);
    connect(manageButton, &QPushButton::clicked, this, &PreferencesDialog::showColorProfilesDialog);

    // The box starts at index 0, "Disabled". Moving it to 1 runs the slot, but for a disabled
    // setting the index does not move and no slot runs, so the dependent boxes are switched off by
    // hand.
    if (enabled) {
        m_colorManagementComboBox->setCurrentIndex(1);
    } else {
        for (QComboBox* comboBox :
             {m_displayProfileComboBox, m_displayRenderingIntentComboBox, m_colorManageThumbnailsComboBox})
            comboBox->setEnabled(false);
    }
    SetComboBoxIndexByData(m_displayProfileComboBox, displayProfile);
    SetComboBoxIndexByDataOrText(m_displayRenderingIntentComboBox, intent);
    SetComboBoxIndexByDataOrText(m_colorManageThumbnailsComboBox, thumbnails);
    return form;
}

// Rebuilds the list from the registry and restores the selection by hash rather than by row, since
// profiles may have been added or removed meanwhile. It touches the display only; the stored
// profile setting stays as it is.
void PreferencesDialog::reloadDisplayProfileComboBoxChoices()
{
    const bool hadEntries = m_displayProfileComboBox->count() > 0;
    // Must be read before clear(), which drops the item data along with the entries.
    const QVariant remembered = m_displayProfileComboBox->currentData(Qt::UserRole);

    std::vector<std::pair<QString, ColorProfileHash>> profiles;
    using ColorProfile = Vellora::ColorManager::ColorProfile;
    // Only RGB profiles are offered, from all three origins named here.
    Vellora::ColorManager::colorProfileNamesAndHashesSorted(
        profiles, {ColorProfile::RGB}, {ColorProfile::BuiltIn, ColorProfile::System, ColorProfile::User});

    m_displayProfileComboBox->clear();
    for (const auto& [name, hash] : profiles)
        m_displayProfileComboBox->addItem(name, Vellora::ColorProfileHashToQByteArray(hash));

    if (!hadEntries) {
        const int sRGB = m_displayProfileComboBox->findText(QStringLiteral("sRGB built-in"),
                                                            Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Applies to the first fill only. Without an entry of that exact name the first profile is
        // taken, and on an empty list index 0 selects nothing.
        m_displayProfileComboBox->setCurrentIndex(sRGB >= 0 ? sRGB : 0);
    } else {
        // A profile that is gone leaves nothing selected until the user picks one.
        m_displayProfileComboBox->setCurrentIndex(m_displayProfileComboBox->findData(remembered, Qt::UserRole,
                                                                                     Qt::MatchExactly));
    }
}

// Keeps the three dependent boxes usable only while colour management is on. Their values are kept
// when it is switched off, as only their enabled state changes.
void PreferencesDialog::colorManagementChanged(const QString& text)
{
    const bool enabled = text == QLatin1String("Enabled");
    for (QComboBox* comboBox : {m_displayProfileComboBox, m_displayRenderingIntentComboBox, m_colorManageThumbnailsComboBox})
        comboBox->setEnabled(enabled);
    addChange(ColorManagementKey, text);
}

void PreferencesDialog::displayProfileChanged(const QString&)
{
    // The setting holds the hash kept as item data, not the name shown, so the text argument is
    // not needed.
    addChange(DisplayProfileKey, m_displayProfileComboBox->currentData(Qt::UserRole));
}

void PreferencesDialog::displayRenderingIntentChanged(const QString& text)
{
    addChange(DisplayRenderingIntentKey, text);
}

void PreferencesDialog::colorManageThumbnailsChanged(const QString& text) { addChange(ThumbnailsKey, text); }

// Treats every visit to the profile dialog as an edit, whether or not anything was changed there,
// because the dialog reports nothing back here.
void PreferencesDialog::showColorProfilesDialog()
{
    {
        ColorProfilesDialog dialog(this);
        dialog.exec();
    }
    reloadDisplayProfileComboBoxChoices();
    // The registry changed already; whatever ends this dialog announces it.
    m_colorProfilesEdited = true;
    // With no setting changed, m_changes may be empty; this entry is what makes apply() emit
    // colorManagementChanged().
    m_changedGroups.insert(ColorManagementGroup);
    if (m_applyButton)
        m_applyButton->setEnabled(true);
    if (m_applyImmediately)
        apply();
}

// Builds four group boxes, fills the device tree from the OpenCL query, then reads, connects and
// loads in that order. The device rows are completed before itemChanged is connected, so setting
// them up records nothing.
QLayout* PreferencesDialog::createPerformancePage()
{
    m_canvasInterpolationComboBox = CreateComboBox(Interpolations);
    m_thumbnailInterpolationComboBox = CreateComboBox(Interpolations);
    auto* interpolation = new QGroupBox(QStringLiteral("Preview Interpolation"));
    auto* interpolationForm = new QFormLayout(interpolation);
    interpolationForm->addRow(QStringLiteral("Canvas:"), m_canvasInterpolationComboBox);
    interpolationForm->addRow(QStringLiteral("Thumbnail:"), m_thumbnailInterpolationComboBox);

    const int largest = std::numeric_limits<int>::max();
    // Memory amounts start at 1, so neither limit can be set to zero, whereas the undo steps below
    // may be 0.
    m_maximumCacheMemorySpinBox =
        CreateSpinBox(1, largest, QStringLiteral("The maximum amount of memory to try and use when caching."));
    m_maximumCacheMemoryFormatComboBox = CreateComboBox(MemoryUnits);
    auto* cache = new QGroupBox(QStringLiteral("Cache"));
    auto* cacheForm = new QFormLayout(cache);
    cacheForm->addRow(QStringLiteral("Maximum Memory Usage:"),
                      NextTo(m_maximumCacheMemorySpinBox, m_maximumCacheMemoryFormatComboBox));

    m_minimumUndoStepsSpinBox = CreateSpinBox(0, 65535,
                                              QStringLiteral("The minimum number of undo steps that persist "
                                                             "regardless of the maximum memory usage setting below."));
    m_maximumUndoMemorySpinBox =
        CreateSpinBox(1, largest, QStringLiteral("The maximum amount of memory available for undo."));
    m_maximumUndoMemoryFormatComboBox = CreateComboBox(MemoryUnits);
    auto* undo = new QGroupBox(QStringLiteral("Undo"));
    auto* undoForm = new QFormLayout(undo);
    undoForm->addRow(QStringLiteral("Minimum Steps:"), m_minimumUndoStepsSpinBox);
    undoForm->addRow(QStringLiteral("Maximum Memory Usage:"),
                     NextTo(m_maximumUndoMemorySpinBox, m_maximumUndoMemoryFormatComboBox));

    m_gpuAccelerationTreeWidget = new QTreeWidget;
    m_gpuAccelerationTreeWidget->setItemDelegate(new CheckBoxItemDelegate(m_gpuAccelerationTreeWidget));
    m_gpuAccelerationTreeWidget->setColumnCount(1);
    m_gpuAccelerationTreeWidget->setHeaderHidden(true);
    auto* openCL = new QTreeWidgetItem(m_gpuAccelerationTreeWidget, {QStringLiteral("OpenCL")});
    // Enabled only, so the heading row can be neither selected nor checked.
    openCL->setFlags(Qt::ItemIsEnabled);
    std::vector<PixelOpenCL::Platform> platforms;
    PixelOpenCL::queryDevices(platforms);
    // Each row carries its platform and device positions in the query result; the second device of
    // the first platform carries 0 and 1. This pair is what gets stored. Without any devices only
    // the "OpenCL" row remains.
    for (unsigned int p = 0; p < platforms.size(); ++p) {
        for (unsigned int d = 0; d < unsigned(platforms[p].devices.size()); ++d) {
            auto* item = new QTreeWidgetItem(openCL, {platforms[p].devices[int(d)]});
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
            item->setData(0, Qt::UserRole, p);
            item->setData(0, Qt::UserRole + 1, d);
        }
    }
    openCL->setExpanded(true);
    auto* gpu = new QGroupBox(QStringLiteral("GPU Acceleration"));
    auto* gpuLayout = new QVBoxLayout(gpu);
    gpuLayout->addWidget(m_gpuAccelerationTreeWidget);

    auto* layout = new QVBoxLayout;
    for (QGroupBox* box : {interpolation, cache, undo, gpu})
        layout->addWidget(box);

    // Everything is read before the first control loads: the cache amount's
    // slot records the unit box as it is before the unit itself is loaded,
    // and in instant mode writes it at once.
    const QString canvasInterpolation = StoredValue(CanvasInterpolationKey, Interpolations[0]).toString();
    const QString thumbnailInterpolation = StoredValue(ThumbnailInterpolationKey, Interpolations[0]).toString();
    const QVariant cacheMemory = StoredValue(CacheMemoryKey, 4);
    const QString cacheMemoryFormat = StoredValue(CacheMemoryFormatKey, QStringLiteral("Gigabytes")).toString();
    const QVariant undoSteps = StoredValue(UndoStepsKey, 6);
    const QVariant undoMemory = StoredValue(UndoMemoryKey, 1024);
    const QString undoMemoryFormat = StoredValue(UndoMemoryFormatKey, QStringLiteral("Megabytes")).toString();
    // Compared in lower case, the form in which gpuAccelerationChanged stores the name.
    const bool openCLChosen = StoredValue(GpuApiKey, QString()).toString().toLower() == QLatin1String("opencl");
    const unsigned int platform = StoredValue(GpuPlatformKey, 0u).toUInt();
    const unsigned int device = StoredValue(GpuDeviceKey, 0u).toUInt();

    ConnectIndexText(m_canvasInterpolationComboBox, this, &PreferencesDialog::canvasInterpolationChanged);
    ConnectIndexText(m_thumbnailInterpolationComboBox, this, &PreferencesDialog::thumbnailInterpolationChanged);
    connect(m_maximumCacheMemorySpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &PreferencesDialog::maximumCacheMemoryChanged);
    connect(m_maximumCacheMemoryFormatComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PreferencesDialog::maximumCacheMemoryChanged);
    connect(m_minimumUndoStepsSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &PreferencesDialog::minimumUndoStepsChanged);
    connect(m_maximumUndoMemorySpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &PreferencesDialog::maximumUndoMemoryChanged);
    connect(m_maximumUndoMemoryFormatComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &PreferencesDialog::maximumUndoMemoryChanged);
    connect(m_gpuAccelerationTreeWidget, &QTreeWidget::itemChanged, this, &PreferencesDialog::gpuAccelerationChanged);

    SetComboBoxIndexByDataOrText(m_canvasInterpolationComboBox, canvasInterpolation);
    SetComboBoxIndexByDataOrText(m_thumbnailInterpolationComboBox, thumbnailInterpolation);
    // With 4 Gigabytes stored, loading 4 makes the slot record "Megabytes", the unit box's first
    // entry. Loading the unit next records "Gigabytes", which equals the stored value and so
    // removes that entry. In instant mode "Megabytes" is written first and then replaced.
    LoadSpinBox(m_maximumCacheMemorySpinBox, cacheMemory);
    SetComboBoxIndexByDataOrText(m_maximumCacheMemoryFormatComboBox, cacheMemoryFormat);
    LoadSpinBox(m_minimumUndoStepsSpinBox, undoSteps);
    LoadSpinBox(m_maximumUndoMemorySpinBox, undoMemory);
    SetComboBoxIndexByDataOrText(m_maximumUndoMemoryFormatComboBox, undoMemoryFormat);

    // Checking the row runs the slot, which records the same three values again. If no row has the
    // stored pair, all stay unchecked and the stored choice is left alone.
    if (openCLChosen) {
        for (int i = 0; i < openCL->childCount(); ++i) {
            QTreeWidgetItem* item = openCL->child(i);
            if (item->data(0, Qt::UserRole).toUInt() == platform && item->data(0, Qt::UserRole + 1).toUInt() == device) {
                item->setCheckState(0, Qt::Checked);
                break;
            }
        }
    }
    return layout;
}

void PreferencesDialog::canvasInterpolationChanged(const QString& text) { addChange(CanvasInterpolationKey, text); }

void PreferencesDialog::thumbnailInterpolationChanged(const QString& text)
{
    addChange(ThumbnailInterpolationKey, text);
}

// Serves both the amount and the unit box, since neither means anything alone. Going from 2 to 4
// Gigabytes records only the amount, as addChange drops the unchanged unit.
void PreferencesDialog::maximumCacheMemoryChanged()
{
    addChange(CacheMemoryKey, m_maximumCacheMemorySpinBox->value());
    addChange(CacheMemoryFormatKey, m_maximumCacheMemoryFormatComboBox->currentText());
}

void PreferencesDialog::minimumUndoStepsChanged() { addChange(UndoStepsKey, m_minimumUndoStepsSpinBox->value()); }

void PreferencesDialog::maximumUndoMemoryChanged()
{
    addChange(UndoMemoryKey, m_maximumUndoMemorySpinBox->value());
    addChange(UndoMemoryFormatKey, m_maximumUndoMemoryFormatComboBox->currentText());
}

// Keeps the check boxes exclusive and records the choice as three settings. Unchecking a row
// leaves the initial values in place: an empty api with platform 0 and device 0.
void PreferencesDialog::gpuAccelerationChanged(QTreeWidgetItem* item, int column)
{
    // Only device rows carry a check box; the "OpenCL" row changes nothing.
    if (!item || !item->parent())
        return;
    QString api;
    unsigned int platform = 0;
    unsigned int device = 0;
    if (item->checkState(column) == Qt::Checked) {
        api = item->parent()->text(0).toLower();
        platform = item->data(0, Qt::UserRole).toUInt();
        device = item->data(0, Qt::UserRole + 1).toUInt();
        // At most one device: a checked one reports its unchecking first.
        for (int top = 0; top < m_gpuAccelerationTreeWidget->topLevelItemCount(); ++top) {
            QTreeWidgetItem* root = m_gpuAccelerationTreeWidget->topLevelItem(top);
            for (int i = 0; i < root->childCount(); ++i) {
                QTreeWidgetItem* other = root->child(i);
                // Runs this slot again for the other row. That nested call takes the unchecked
                // path and skips this loop, so it goes no deeper.
                if (other != item && other->checkState(0) != Qt::Unchecked)
                    other->setCheckState(0, Qt::Unchecked);
            }
        }
    }
    // Recorded after the loop, because unchecking the old row records an empty api. Moving from
    // device 0 to device 1 of platform 0 first records "", 0, 0 and then "opencl", 0, 1; the
    // reverse order would lose the new choice.
    addChange(GpuApiKey, api);
    addChange(GpuPlatformKey, platform);
    addChange(GpuDeviceKey, device);
}
