#pragma once
// Edits the settings families "settings/colormanagement" and
// "settings/performance". Every control's edit becomes a pending change by
// key; Ok or Apply writes them all in ascending key order and then announces
// each changed family once (colorManagementChanged, performanceChanged), so
// receivers read the new values. Loading a control runs the same slot as an
// edit: a shown value that differs from the stored one (an absent key shows
// its default) is a pending change too.
//
// Keys, defaults and stored texts (choices are stored as the texts shown):
//   settings/colormanagement/colormanagement        "Enabled"     "Disabled", "Enabled"
//   settings/colormanagement/displayprofile         DefaultDisplayProfileHash, 32 bytes
//   settings/colormanagement/displayrenderingintent "Perceptual"  and the other three intents
//   settings/colormanagement/thumbnails             "No"          "No", "Yes"
//   settings/performance/interpolation/canvas       "Nearest Neighbor", "Bilinear", "Bicubic"
//   settings/performance/interpolation/thumbnail    as above
//   settings/performance/cache/maximummemory        4             1 to 2147483647
//   settings/performance/cache/maximummemoryformat  "Gigabytes"   "Megabytes", "Gigabytes"
//   settings/performance/undo/minimumsteps          6             0 to 65535
//   settings/performance/undo/maximummemory         1024          1 to 2147483647
//   settings/performance/undo/maximummemoryformat   "Megabytes"   "Megabytes", "Gigabytes"
//   settings/performance/gpuacceleration/api        ""            "opencl" or ""
//   settings/performance/gpuacceleration/opencl/platformid, .../deviceid   0
//
// With DESKTOP_SESSION exactly "gnome" every change is written at once and
// only Close is offered. However the dialog is left (Cancel, Close, Escape,
// the title bar), profile edits made through "Manage Color Profiles..." that
// no apply has announced yet are announced then: they are already in the
// registry. GUI thread only.
#include <QDialog>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVariant>

class QComboBox;
class QIcon;
class QLayout;
class QListWidget;
class QPushButton;
class QSpinBox;
class QStackedLayout;
class QTreeWidget;
class QTreeWidgetItem;

class PreferencesDialog : public QDialog {
    Q_OBJECT

public:
    explicit PreferencesDialog(QWidget* parent);
    ~PreferencesDialog() override;

    // The value `key` will have after the next apply: pending, else stored, else `defaultValue`.
    QVariant setting(const QString& key, const QVariant& defaultValue) const;

Q_SIGNALS:
    void colorManagementChanged();
    void performanceChanged();

public Q_SLOTS:
    // Announces profile edits not yet announced; pending changes are dropped.
    void cancel();
    void apply();
    void reject() override;

    void colorManagementChanged(const QString& text);
    void displayProfileChanged(const QString& text);
    void displayRenderingIntentChanged(const QString& text);
    void colorManageThumbnailsChanged(const QString& text);
    void showColorProfilesDialog();

    void canvasInterpolationChanged(const QString& text);
    void thumbnailInterpolationChanged(const QString& text);
    void maximumCacheMemoryChanged();
    void minimumUndoStepsChanged();
    void maximumUndoMemoryChanged();
    void gpuAccelerationChanged(QTreeWidgetItem* item, int column);

private:
    void addPreferencesPage(const QString& name, const QIcon& icon, QLayout* layout);
    // Equal to the stored value: the pending entry goes. Otherwise it is kept
    // (and written at once in instant mode).
    void addChange(const QString& key, const QVariant& value);
    void reloadDisplayProfileComboBoxChoices();
    QLayout* createColorManagementPage();
    QLayout* createPerformancePage();

    QMap<QString, QVariant> m_changes;
    QSet<QString> m_changedGroups;
    bool m_applyImmediately = false;
    QListWidget* m_pageList = nullptr;
    QStackedLayout* m_pageStack = nullptr;
    QPushButton* m_applyButton = nullptr;

    QComboBox* m_colorManagementComboBox = nullptr;
    QComboBox* m_displayProfileComboBox = nullptr;
    QComboBox* m_displayRenderingIntentComboBox = nullptr;
    QComboBox* m_colorManageThumbnailsComboBox = nullptr;
    bool m_colorProfilesEdited = false;

    QComboBox* m_canvasInterpolationComboBox = nullptr;
    QComboBox* m_thumbnailInterpolationComboBox = nullptr;
    QSpinBox* m_maximumCacheMemorySpinBox = nullptr;
    QComboBox* m_maximumCacheMemoryFormatComboBox = nullptr;
    QSpinBox* m_minimumUndoStepsSpinBox = nullptr;
    QSpinBox* m_maximumUndoMemorySpinBox = nullptr;
    QComboBox* m_maximumUndoMemoryFormatComboBox = nullptr;
    QTreeWidget* m_gpuAccelerationTreeWidget = nullptr;
};
