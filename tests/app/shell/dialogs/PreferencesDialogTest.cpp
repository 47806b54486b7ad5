// The preferences dialog on a real INI file: what Ok, Apply and Cancel write
// and announce, instant mode on GNOME, the loading of stored and absent keys,
// the display-profile choices from the real registry, the GPU device tree on
// PoCL, and the colour-profiles dialog opened from it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <tuple>
#include <map>

#include "app/shell/dialogs/PreferencesDialog.h"
#include "core/image/color/ColorManager.h"
#include "core/ops/PixelOpenCL.h"
#include "tests/app/shell/SettingsProbes.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/DarkTheme.h"
#include "tests/support/ModalDialogs.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TestEnvironment.h"

using VelloraTest::ModalDialogs;

namespace {

using VelloraTest::ControlFor;
using VelloraTest::StoredSettings;

// The keys must match the dialog's own spelling, because QSettings answers an unknown key with the
// default and no error. The constants have to stand above FullSettings: Intent is one of its keys,
// and the objects of one source file are initialised from top to bottom.
const QString Api = "settings/performance/gpuacceleration/api";
const QString PlatformId = "settings/performance/gpuacceleration/opencl/platformid";
const QString DeviceId = "settings/performance/gpuacceleration/opencl/deviceid";
const QString Intent = "settings/colormanagement/displayrenderingintent";
const QString DisplayProfile = "settings/colormanagement/displayprofile";

// Every key with a stored value equal to what the dialog would show, so that
// loading finds nothing to change.
const std::map<QString, QVariant> FullSettings = {
    {"settings/colormanagement/colormanagement", "Enabled"},
    {Intent, "Relative Colorimetric"},
    {"settings/colormanagement/thumbnails", "Yes"},
    {"settings/performance/interpolation/canvas", "Bilinear"},
    {"settings/performance/interpolation/thumbnail", "Bicubic"},
    {"settings/performance/cache/maximummemory", 8},
    {"settings/performance/cache/maximummemoryformat", "Gigabytes"},
    {"settings/performance/undo/minimumsteps", 10},
    {"settings/performance/undo/maximummemory", 512},
    {"settings/performance/undo/maximummemoryformat", "Megabytes"},
};

// What an empty settings file holds after Ok: the loaded defaults that differ
// from an absent key, and nothing the user would not see.
const std::map<QString, QString> AbsentDefaults = {
    {"settings/colormanagement/colormanagement", "Enabled"},
    {"settings/performance/cache/maximummemory", "4"},
    {"settings/performance/cache/maximummemoryformat", "Gigabytes"},
    {"settings/performance/undo/minimumsteps", "6"},
    {"settings/performance/undo/maximummemory", "1024"},
    {"settings/performance/undo/maximummemoryformat", "Megabytes"},
};

// Adds to what is stored and clears nothing, so a second call can replace one key of FullSettings.
// sync puts the values into the file at once instead of waiting for the event loop.
void WriteSettings(const std::map<QString, QVariant>& values)
{
    QSettings settings;
    for (const auto& [key, value] : values)
        settings.setValue(key, value);
    settings.sync();
}

QPushButton* StandardButton(QDialog& dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox*>()->button(which);
}

QTreeWidget* DeviceTree(QDialog& dialog) { return dialog.findChild<QTreeWidget*>(); }

// Chooses a combo box entry as the user does.
void Choose(QComboBox* comboBox, const QString& text)
{
    // findText gives -1 for an entry that is missing. The ASSERT then leaves just this helper, not
    // the test that called it.
    const int index = comboBox->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    // setCurrentIndex emits the index change but not activated or textActivated, which Qt keeps
    // for choices made by the user. Both are sent by hand so that the dialog reacts to whichever
    // of them it listens to.
    comboBox->setCurrentIndex(index);
    Q_EMIT comboBox->activated(index);
    Q_EMIT comboBox->textActivated(text);
}

// Counts the two change signals from the moment it is built, so it comes after the dialog and
// before the action under test. Signals sent while the dialog is being constructed are not
// counted. qOverload<>() picks the form of colorManagementChanged without parameters.
struct Signals {
    explicit Signals(PreferencesDialog& dialog)
        : colorManagement(&dialog, qOverload<>(&PreferencesDialog::colorManagementChanged))
        , performance(&dialog, &PreferencesDialog::performanceChanged)
    {
    }
    QSignalSpy colorManagement;
    QSignalSpy performance;
};

// Several OpenCL devices from PoCL, set before OpenCL is first asked.
void UseTwoPoclDevices() { qputenv("POCL_DEVICES", "pthread basic"); }

} // namespace

// With no settings stored the dialog shows defaults of its own. Some of them wait as unsaved
// values: setting() reports them already, the file stays empty, and Ok writes exactly those in
// AbsentDefaults. Apply stays disabled meanwhile, as the user has changed nothing.
TEST(PreferencesDialog, OkOnAnEmptySettingsFileWritesOnlyTheAbsentDefaultsItShows)
{
    // Keeps the test out of instant mode when it is run in a session named gnome.
    qunsetenv("DESKTOP_SESSION");
    PreferencesDialog dialog(nullptr);
    Signals sent(dialog);
    EXPECT_EQ(dialog.windowTitle(), "Preferences");
    EXPECT_EQ(dialog.windowFlags() & ~Qt::WindowType_Mask, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    QListWidget* pages = dialog.findChild<QListWidget*>();
    ASSERT_EQ(pages->count(), 2);
    EXPECT_EQ(pages->item(0)->text(), "Color Management");
    EXPECT_EQ(pages->item(1)->text(), "Performance");
    EXPECT_EQ(pages->currentRow(), 0);
    EXPECT_FALSE(StandardButton(dialog, QDialogButtonBox::Apply)->isEnabled());
    EXPECT_TRUE(StandardButton(dialog, QDialogButtonBox::Ok));
    EXPECT_TRUE(StandardButton(dialog, QDialogButtonBox::Cancel));
    // Nothing is written before Ok.
    EXPECT_TRUE(StoredSettings().empty());
    // The cache amount has a waiting value, so 4 comes back and not the 99 passed in. The intent
    // has neither a waiting nor a stored value, so the argument itself is returned.
    EXPECT_EQ(dialog.setting("settings/performance/cache/maximummemory", 99).toInt(), 4);
    EXPECT_EQ(dialog.setting(Intent, "Saturation").toString(), "Saturation");

    StandardButton(dialog, QDialogButtonBox::Ok)->click();
    EXPECT_EQ(StoredSettings(), AbsentDefaults);
    EXPECT_EQ(sent.colorManagement.count(), 1);
    EXPECT_EQ(sent.performance.count(), 1);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// In instant mode a choice is stored and announced at once, and the box has Close instead of Ok
// and Apply; otherwise the choice waits. The session name must match exactly, so "GNOME" and
// "gnome-xorg" do not count.
TEST(PreferencesDialog, InstantModeOnlyForDesktopSessionGnome)
{
    const struct {
        const char* session; // null: unset
        bool instant;
    } cases[] = {{"gnome", true}, {"GNOME", false}, {"gnome-xorg", false}, {"", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session ? c.session : "(unset)");
        QSettings().clear();
        if (c.session)
            qputenv("DESKTOP_SESSION", c.session);
        else
            qunsetenv("DESKTOP_SESSION");
        PreferencesDialog dialog(nullptr);
        EXPECT_EQ(StandardButton(dialog, QDialogButtonBox::Close) != nullptr, c.instant);
        EXPECT_EQ(StandardButton(dialog, QDialogButtonBox::Ok) != nullptr, !c.instant);
        EXPECT_EQ(StandardButton(dialog, QDialogButtonBox::Apply) != nullptr, !c.instant);
        // The absent defaults were written while it was built, before anyone listened.
        const std::map<QString, QString> written = c.instant ? AbsentDefaults : std::map<QString, QString>();
        EXPECT_EQ(StoredSettings(), written);

        // The main window's receiver: reloads colour management from the settings.
        QString intentSeenByReceiver;
        // Reading the setting inside the receiver checks the order: the value must be stored
        // before the signal goes out, or a receiver that reloads would still get the old one.
        QObject::connect(&dialog, qOverload<>(&PreferencesDialog::colorManagementChanged), [&] {
            Vellora::ColorManager::reload();
            intentSeenByReceiver = QSettings().value(Intent).toString();
        });
        dialog.show();
        Choose(ControlFor<QComboBox>(&dialog, "Display Rendering Intent:"), "Saturation");
        EXPECT_EQ(intentSeenByReceiver, c.instant ? "Saturation" : "");
        EXPECT_EQ(QSettings().value(Intent).toString(), c.instant ? "Saturation" : "");
        // 2 and 0 are the ICC numbers for Saturation and Perceptual.
        EXPECT_EQ(Vellora::ColorManager::getDisplayRenderingIntent(), c.instant ? 2u : 0u);
        EXPECT_TRUE(dialog.isVisible());

        // Closing announces nothing more.
        intentSeenByReceiver.clear();
        dialog.reject();
        EXPECT_EQ(intentSeenByReceiver, "");
    }
}

// Pending means different from the stored value, not touched by the user. FullSettings holds a
// value for each control used here, so nothing waits at the start and a disabled Apply shows that
// a change was fully taken back.
TEST(PreferencesDialog, AChangeTakenBackLeavesNothingPending)
{
    qunsetenv("DESKTOP_SESSION");
    WriteSettings(FullSettings);
    PreferencesDialog dialog(nullptr);
    QPushButton* apply = StandardButton(dialog, QDialogButtonBox::Apply);
    ASSERT_FALSE(apply->isEnabled());

    // The label "Maximum Memory Usage:" occurs under both Cache and Undo, so the third argument of
    // ControlFor names the group; the widget type then picks the amount (spin box) or the unit
    // (combo box). For the cache the file gives back the text "8" while the box delivers the
    // number 8, and the two must count as equal.
    const struct {
        const char* what;
        std::function<void()> change, revert;
    } cases[] = {
        {"intent",
         [&] { Choose(ControlFor<QComboBox>(&dialog, "Display Rendering Intent:"), "Saturation"); },
         [&] { Choose(ControlFor<QComboBox>(&dialog, "Display Rendering Intent:"), "Relative Colorimetric"); }},
        {"canvas interpolation",
         [&] { Choose(ControlFor<QComboBox>(&dialog, "Canvas:"), "Nearest Neighbor"); },
         [&] { Choose(ControlFor<QComboBox>(&dialog, "Canvas:"), "Bilinear"); }},
        {"cache amount, stored as text in the file",
         [&] { ControlFor<QSpinBox>(&dialog, "Maximum Memory Usage:", "Cache")->setValue(9); },
         [&] { ControlFor<QSpinBox>(&dialog, "Maximum Memory Usage:", "Cache")->setValue(8); }},
        {"undo unit",
         [&] { Choose(ControlFor<QComboBox>(&dialog, "Maximum Memory Usage:", "Undo"), "Gigabytes"); },
         [&] { Choose(ControlFor<QComboBox>(&dialog, "Maximum Memory Usage:", "Undo"), "Megabytes"); }},
        {"colour management",
         [&] { Choose(ControlFor<QComboBox>(&dialog, "Color Management:"), "Disabled"); },
         [&] { Choose(ControlFor<QComboBox>(&dialog, "Color Management:"), "Enabled"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_TRUE(apply->isEnabled());
        c.revert();
        EXPECT_FALSE(apply->isEnabled());
    }

    // Two changes, one taken back: the other stays pending.
    cases[0].change();
    // Now both intent and canvas wait. Taking back the intent must remove that one entry:
    // setting() then gives the stored "Relative Colorimetric" for it, but still the pending
    // "Nearest Neighbor" for the canvas.
    cases[1].change();
    cases[0].revert();
    EXPECT_TRUE(apply->isEnabled());
    EXPECT_EQ(dialog.setting("settings/performance/interpolation/canvas", "").toString(), "Nearest Neighbor");
    EXPECT_EQ(dialog.setting(Intent, "").toString(), "Relative Colorimetric");
}

// The counts run on through the test. Minimum steps alone gives performance 1, colour 0; the
// second Apply, with one change in each family, gives 2 and 1; Cancel leaves both as they are. An
// Apply adds one to a family however many of its keys changed.
TEST(PreferencesDialog, EachFamilyIsAnnouncedOnlyWhenItChanged)
{
    qunsetenv("DESKTOP_SESSION");
    WriteSettings(FullSettings);
    PreferencesDialog dialog(nullptr);
    Signals sent(dialog);

    ControlFor<QSpinBox>(&dialog, "Minimum Steps:")->setValue(3);
    StandardButton(dialog, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(sent.performance.count(), 1);
    EXPECT_EQ(sent.colorManagement.count(), 0);
    EXPECT_EQ(QSettings().value("settings/performance/undo/minimumsteps").toInt(), 3);
    EXPECT_FALSE(StandardButton(dialog, QDialogButtonBox::Apply)->isEnabled());

    // The greyed colour controls follow "Color Management:"; both families in one apply.
    QComboBox* intent = ControlFor<QComboBox>(&dialog, "Display Rendering Intent:");
    Choose(ControlFor<QComboBox>(&dialog, "Color Management:"), "Disabled");
    EXPECT_FALSE(intent->isEnabled());
    EXPECT_FALSE(ControlFor<QComboBox>(&dialog, "Display Profile:")->isEnabled());
    ControlFor<QSpinBox>(&dialog, "Maximum Memory Usage:", "Undo")->setValue(256);
    StandardButton(dialog, QDialogButtonBox::Apply)->click();
    EXPECT_EQ(sent.performance.count(), 2);
    EXPECT_EQ(sent.colorManagement.count(), 1);
    EXPECT_EQ(QSettings().value("settings/colormanagement/colormanagement").toString(), "Disabled");

    // Cancel drops what is pending and announces nothing.
    Choose(ControlFor<QComboBox>(&dialog, "Thumbnail:"), "Bilinear");
    StandardButton(dialog, QDialogButtonBox::Cancel)->click();
    EXPECT_EQ(sent.performance.count(), 2);
    EXPECT_EQ(sent.colorManagement.count(), 1);
    EXPECT_EQ(QSettings().value("settings/performance/interpolation/thumbnail").toString(), "Bicubic");
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// The stored text is compared with regard to case: "enabled" is not "Enabled" and is shown as
// Disabled. Showing is not changing, though, so Ok must neither announce anything nor replace the
// odd text in the file.
TEST(PreferencesDialog, StoredTextsAreShownAndDisabledColourManagementGreysItsControls)
{
    qunsetenv("DESKTOP_SESSION");
    WriteSettings(FullSettings);
    WriteSettings({{"settings/colormanagement/colormanagement", "enabled"}});
    PreferencesDialog dialog(nullptr);
    EXPECT_EQ(ControlFor<QComboBox>(&dialog, "Color Management:")->currentText(), "Disabled");
    for (const char* label : {"Display Profile:", "Display Rendering Intent:", "Color Manage Thumbnails:"})
        EXPECT_FALSE(ControlFor<QComboBox>(&dialog, label)->isEnabled()) << label;
    EXPECT_EQ(ControlFor<QComboBox>(&dialog, "Display Rendering Intent:")->currentText(), "Relative Colorimetric");
    EXPECT_EQ(ControlFor<QComboBox>(&dialog, "Color Manage Thumbnails:")->currentText(), "Yes");
    EXPECT_EQ(ControlFor<QComboBox>(&dialog, "Canvas:")->currentText(), "Bilinear");
    EXPECT_EQ(ControlFor<QComboBox>(&dialog, "Thumbnail:")->currentText(), "Bicubic");
    EXPECT_EQ(ControlFor<QSpinBox>(&dialog, "Maximum Memory Usage:", "Cache")->value(), 8);
    EXPECT_EQ(ControlFor<QSpinBox>(&dialog, "Minimum Steps:")->value(), 10);
    EXPECT_EQ(ControlFor<QSpinBox>(&dialog, "Maximum Memory Usage:", "Undo")->value(), 512);
    // Nothing differs from what is stored: no pending change.
    Signals sent(dialog);
    StandardButton(dialog, QDialogButtonBox::Ok)->click();
    EXPECT_EQ(sent.colorManagement.count() + sent.performance.count(), 0);
    EXPECT_EQ(QSettings().value("settings/colormanagement/colormanagement").toString(), "enabled");
}

// Feeds the dialog texts, types and numbers that its controls cannot show. It must open all the
// same, and what Ok writes must be something a user could have chosen; a key left as it was may
// keep its odd value.
TEST(PreferencesDialog, GarbageSettingsOpenAndOkWritesOnlyValuesInRange)
{
    qunsetenv("DESKTOP_SESSION");
    const std::map<QString, QVariant> garbage = {
        {"settings/colormanagement/colormanagement", "maybe"},
        {DisplayProfile, "not a hash"},
        {Intent, "Vivid"},
        {"settings/colormanagement/thumbnails", 7},
        {"settings/performance/interpolation/canvas", "Lanczos"},
        {"settings/performance/cache/maximummemory", "lots"},
        {"settings/performance/cache/maximummemoryformat", "Terabytes"},
        {"settings/performance/undo/minimumsteps", -3},
        {"settings/performance/undo/maximummemory", qlonglong(1) << 40},
        {"settings/performance/undo/maximummemoryformat", ""},
        {Api, "OpenCL"},
        {PlatformId, "first"},
        {DeviceId, -1},
    };
    WriteSettings(garbage);
    const auto before = StoredSettings();
    PreferencesDialog dialog(nullptr);
    // "lots" is no number and reads as 0, which the box lifts to its minimum of 1; -3 ends at 0.
    // The undo amount, 1 << 40 or 1,099,511,627,776, is more than an int can hold and must end at
    // the maximum instead of being cut down to its low 32 bits, which are 0.
    EXPECT_EQ(ControlFor<QSpinBox>(&dialog, "Maximum Memory Usage:", "Cache")->value(), 1);
    EXPECT_EQ(ControlFor<QSpinBox>(&dialog, "Minimum Steps:")->value(), 0);
    EXPECT_EQ(ControlFor<QSpinBox>(&dialog, "Maximum Memory Usage:", "Undo")->value(), 2147483647);
    EXPECT_EQ(ControlFor<QComboBox>(&dialog, "Canvas:")->currentText(), "Nearest Neighbor");
    StandardButton(dialog, QDialogButtonBox::Ok)->click();

    const QStringList choices = {"Enabled", "Disabled", "Perceptual", "Relative Colorimetric", "Saturation",
                                 "Absolute Colorimetric", "No", "Yes", "Nearest Neighbor", "Bilinear", "Bicubic",
                                 "Megabytes", "Gigabytes", "opencl", ""};
    // Keys in this table are judged by number, the others by the list of texts above. Platform and
    // device numbers go up to 4294967295, the largest unsigned 32-bit value, hence qlonglong for
    // both ends.
    const std::map<QString, std::pair<qlonglong, qlonglong>> ranges = {
        {"settings/performance/cache/maximummemory", {1, 2147483647}},
        {"settings/performance/undo/minimumsteps", {0, 65535}},
        {"settings/performance/undo/maximummemory", {1, 2147483647}},
        {PlatformId, {0, 4294967295}},
        {DeviceId, {0, 4294967295}},
    };
    for (const auto& [key, value] : StoredSettings()) {
        // Ok writes just the keys that differ, so a value unchanged since the snapshot was left
        // alone by the dialog and is passed over.
        if (before.count(key) && before.at(key) == value)
            continue; // untouched
        SCOPED_TRACE(key.toStdString() + " = " + value.toStdString());
        const auto range = ranges.find(key);
        if (range != ranges.end()) {
            bool number = false;
            const qlonglong n = value.toLongLong(&number);
            EXPECT_TRUE(number && n >= range->second.first && n <= range->second.second);
        } else {
            EXPECT_TRUE(choices.contains(value));
        }
    }
    // The huge undo amount became the largest the box holds.
    EXPECT_EQ(QSettings().value("settings/performance/undo/maximummemory").toLongLong(), 2147483647);
}

// Of the three profiles added here the embedded one and the CMYK one must be absent from the
// choices and the user's RGB one present. The default is shown without being stored, and a stored
// profile that gets deleted leaves the box without a selection.
TEST(PreferencesDialog, DisplayProfileChoicesFromTheRegistry)
{
    qunsetenv("DESKTOP_SESSION");
    VELLORA_READ_FIXTURE(rec709, VelloraTest::Rec709ProfilePath);
    VELLORA_READ_FIXTURE(cmyk, VelloraTest::CMYKProfilePath);
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    using ColorProfile = Vellora::ColorManager::ColorProfile;
    ColorProfileHash embedded, user, cmykHash;
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(rec709, ColorProfile::Embedded, &embedded));
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(cmyk, ColorProfile::User, &cmykHash));
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(adobe, ColorProfile::User, &user));

    {
        PreferencesDialog dialog(nullptr);
        QComboBox* display = ControlFor<QComboBox>(&dialog, "Display Profile:");
        EXPECT_EQ(display->currentText(), "sRGB built-in");
        EXPECT_EQ(display->currentData().toByteArray(),
                  Vellora::ColorProfileHashToQByteArray(DefaultDisplayProfileHash));
        EXPECT_LT(display->findData(Vellora::ColorProfileHashToQByteArray(embedded)), 0);
        EXPECT_LT(display->findData(Vellora::ColorProfileHashToQByteArray(cmykHash)), 0);
        EXPECT_GE(display->findData(Vellora::ColorProfileHashToQByteArray(user)), 0);
        QStringList names;
        for (int i = 0; i < display->count(); ++i)
            names << display->itemText(i);
        // The expected order ignores case. Sorting a copy of the names that way must leave it as
        // it is.
        QStringList sorted = names;
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
        EXPECT_EQ(names, sorted);
        // Only a choice of the user's is a change.
        EXPECT_TRUE(dialog.setting(DisplayProfile, QVariant()).isNull());
        Choose(display, display->itemText(display->findData(Vellora::ColorProfileHashToQByteArray(user))));
        StandardButton(dialog, QDialogButtonBox::Ok)->click();
        EXPECT_EQ(QSettings().value(DisplayProfile).toByteArray(), Vellora::ColorProfileHashToQByteArray(user));
    }

    // Stored: selected again. Deleted in "Manage Color Profiles...": nothing is selected.
    PreferencesDialog dialog(nullptr);
    QComboBox* display = ControlFor<QComboBox>(&dialog, "Display Profile:");
    EXPECT_EQ(display->currentData().toByteArray(), Vellora::ColorProfileHashToQByteArray(user));
    ModalDialogs dialogs;
    // This answer runs inside the profiles dialog. Clicking Delete there opens the question, which
    // is met by the second answer below while this one is still running; after that, accept closes
    // the profiles dialog. Two User profiles are registered, the CMYK one too, so the row is
    // picked by hash.
    dialogs.answer([&](QDialog* profiles) {
        auto* tree = profiles->findChild<QTreeWidget*>();
        for (QTreeWidgetItem* item : tree->findItems("User", Qt::MatchExactly | Qt::MatchRecursive, 1)) {
            if (item->data(0, Qt::UserRole).toByteArray() == Vellora::ColorProfileHashToQByteArray(user))
                tree->setCurrentItem(item);
        }
        for (QPushButton* button : profiles->findChildren<QPushButton*>()) {
            if (button->text() == "Delete")
                button->click();
        }
        profiles->accept();
    });
    dialogs.answer(ModalDialogs::press("Delete"));
    for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
        if (button->text() == "Manage Color Profiles...")
            button->click();
    }
    // Both dialogs must have come up; a button that was not found would leave an answer waiting.
    EXPECT_EQ(dialogs.unanswered(), 0);
    EXPECT_EQ(display->currentIndex(), -1);
    EXPECT_LT(display->findData(Vellora::ColorProfileHashToQByteArray(user)), 0);
}

// What is done in the profiles dialog takes effect at once and is not taken back by Cancel, so it
// must be announced on each way out, and just once. The last case shows that ending without a
// visit there announces nothing.
TEST(PreferencesDialog, ProfileEditsAreAnnouncedOnceHoweverTheDialogEnds)
{
    qunsetenv("DESKTOP_SESSION");
    WriteSettings(FullSettings);
    const struct {
        const char* what;
        bool manage;
        std::function<void(PreferencesDialog&)> end;
        int announced;
    } cases[] = {
        {"Cancel", true, [](PreferencesDialog& d) { StandardButton(d, QDialogButtonBox::Cancel)->click(); }, 1},
        {"Escape", true, [](PreferencesDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 1},
        {"title bar", true, [](PreferencesDialog& d) { d.close(); }, 1},
        {"Ok", true, [](PreferencesDialog& d) { StandardButton(d, QDialogButtonBox::Ok)->click(); }, 1},
        {"Apply, then Cancel", true,
         [](PreferencesDialog& d) {
             // Apply already announces the edits, so Cancel must not do so a second time.
             StandardButton(d, QDialogButtonBox::Apply)->click();
             StandardButton(d, QDialogButtonBox::Cancel)->click();
         },
         1},
        {"Escape without profile edits", false, [](PreferencesDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PreferencesDialog dialog(nullptr);
        Signals sent(dialog);
        // Shown first, or the check that it is not visible after the end would hold anyway.
        dialog.show();
        if (c.manage) {
            ModalDialogs dialogs;
            dialogs.answer(ModalDialogs::press("Close"));
            dialog.showColorProfilesDialog();
            ASSERT_EQ(dialogs.shown().size(), 1u);
            EXPECT_EQ(dialogs.shown()[0].title, "Color Profiles");
            // Opening and closing the profiles dialog is enough to enable Apply, even though no
            // profile was changed. The announcement is held back until Apply is pressed or this
            // dialog ends.
            EXPECT_TRUE(StandardButton(dialog, QDialogButtonBox::Apply)->isEnabled());
        }
        EXPECT_EQ(sent.colorManagement.count(), 0);
        c.end(dialog);
        EXPECT_FALSE(dialog.isVisible());
        EXPECT_EQ(sent.colorManagement.count(), c.announced);
        EXPECT_EQ(sent.performance.count(), 0);
    }
}

// The rows under the root act like radio buttons that may all be off. Checking one must uncheck
// the other and set api, platform and device together; unchecking the last gives an empty api and
// 0, 0.
TEST(PreferencesDialog, OneOpenClDeviceAtMost)
{
    qunsetenv("DESKTOP_SESSION");
    UseTwoPoclDevices();
    WriteSettings(FullSettings);
    PreferencesDialog dialog(nullptr);
    QTreeWidget* tree = DeviceTree(dialog);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->isHeaderHidden());
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* openCL = tree->topLevelItem(0);
    EXPECT_EQ(openCL->text(0), "OpenCL");
    EXPECT_EQ(openCL->flags(), Qt::ItemIsEnabled);
    EXPECT_TRUE(openCL->isExpanded());

    std::vector<PixelOpenCL::Platform> platforms;
    PixelOpenCL::queryDevices(platforms);
    // Flattens platforms and devices into the order the rows are expected in. One platform with
    // two devices gives (0, 0) and (0, 1), and the position in the list is the row under the root.
    std::vector<std::pair<unsigned, unsigned>> indices;
    for (unsigned p = 0; p < platforms.size(); ++p)
        for (unsigned d = 0; d < unsigned(platforms[p].devices.size()); ++d)
            indices.push_back({p, d});
    ASSERT_EQ(openCL->childCount(), int(indices.size()));
    ASSERT_GE(indices.size(), 2u) << "PoCL offers two devices with POCL_DEVICES=\"pthread basic\"";
    for (int i = 0; i < openCL->childCount(); ++i) {
        QTreeWidgetItem* item = openCL->child(i);
        EXPECT_EQ(item->text(0), platforms[indices[i].first].devices[int(indices[i].second)]);
        EXPECT_EQ(item->flags(), Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        EXPECT_EQ(item->checkState(0), Qt::Unchecked);
        EXPECT_EQ(item->data(0, Qt::UserRole).toUInt(), indices[i].first);
        EXPECT_EQ(item->data(0, Qt::UserRole + 1).toUInt(), indices[i].second);
    }
    EXPECT_FALSE(StandardButton(dialog, QDialogButtonBox::Apply)->isEnabled());

    // "?" and 99 come back only when a key has neither a pending nor a stored value, so they
    // cannot be mistaken for the "" and 0 that stand for no device.
    auto gpu = [&] {
        return std::make_tuple(dialog.setting(Api, "?").toString(), dialog.setting(PlatformId, 99).toUInt(),
                               dialog.setting(DeviceId, 99).toUInt());
    };
    QTreeWidgetItem* first = openCL->child(0);
    QTreeWidgetItem* second = openCL->child(1);
    first->setCheckState(0, Qt::Checked);
    EXPECT_EQ(gpu(), std::make_tuple(QString("opencl"), indices[0].first, indices[0].second));
    // Unchecking the first row is itself an item change. It must not be taken for the user
    // switching the device off, or the api would be empty here instead of "opencl".
    second->setCheckState(0, Qt::Checked);
    EXPECT_EQ(first->checkState(0), Qt::Unchecked);
    EXPECT_EQ(gpu(), std::make_tuple(QString("opencl"), indices[1].first, indices[1].second));
    second->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(gpu(), std::make_tuple(QString(""), 0u, 0u));
    // Changing the tree's root changes nothing.
    openCL->setText(0, "OpenCL");
    // Edits of the root send the tree's change signal as well. The root stands for no device, so
    // the dialog must ignore them.
    openCL->setData(0, Qt::ToolTipRole, "root");
    EXPECT_EQ(gpu(), std::make_tuple(QString(""), 0u, 0u));

    second->setCheckState(0, Qt::Checked);
    StandardButton(dialog, QDialogButtonBox::Ok)->click();
    EXPECT_EQ(QSettings().value(Api).toString(), "opencl");
    EXPECT_EQ(QSettings().value(PlatformId).toUInt(), indices[1].first);
    EXPECT_EQ(QSettings().value(DeviceId).toUInt(), indices[1].second);
}

// The stored api is matched whatever its case, then the platform and device index pick the row: 0
// and 1 check row 1, and "0" and "0" stored as text check row 0. Another api, or indices beyond
// the list such as 5 and 5, check nothing.
TEST(PreferencesDialog, TheStoredDeviceIsChecked)
{
    qunsetenv("DESKTOP_SESSION");
    UseTwoPoclDevices();
    const struct {
        const char* api;
        QVariant platform, device;
        int checkedRow; // -1: none
    } cases[] = {
        {"OpenCL", 0, 1, 1}, {"opencl", "0", "0", 0}, {"", 0, 1, -1}, {"cuda", 0, 1, -1}, {"opencl", 5, 5, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.api) + " " + c.platform.toString().toStdString() + " " +
                     c.device.toString().toStdString());
        QSettings().clear();
        WriteSettings(FullSettings);
        WriteSettings({{Api, c.api}, {PlatformId, c.platform}, {DeviceId, c.device}});
        PreferencesDialog dialog(nullptr);
        QTreeWidgetItem* openCL = DeviceTree(dialog)->topLevelItem(0);
        ASSERT_GE(openCL->childCount(), 2);
        for (int i = 0; i < openCL->childCount(); ++i)
            EXPECT_EQ(openCL->child(i)->checkState(0), i == c.checkedRow ? Qt::Checked : Qt::Unchecked) << i;
        // The stored device is recorded as it reads ("OpenCL" becomes "opencl"); nothing else.
        Signals sent(dialog);
        StandardButton(dialog, QDialogButtonBox::Ok)->click();
        // "OpenCL" is rewritten to "opencl", which counts as one performance change. In the other
        // rounds nothing differs, and an unknown api such as "cuda" stays in the file.
        EXPECT_EQ(sent.performance.count(), QString(c.api) == "OpenCL" ? 1 : 0);
        if (c.checkedRow >= 0)
            EXPECT_EQ(QSettings().value(Api).toString(), "opencl");
        else
            EXPECT_EQ(QSettings().value(Api).toString(), c.api);
    }
}

TEST(PreferencesDialog, WithoutAnOpenClPlatformOnlyTheRootShows)
{
    qunsetenv("DESKTOP_SESSION");
    // OCL_ICD_VENDORS tells the OpenCL loader where to look for drivers, and an empty folder
    // leaves it none. It must be set before OpenCL is first used.
    const QString vendors = VelloraTest::temporaryRoot() + "/no-vendors";
    QDir().mkpath(vendors);
    qputenv("OCL_ICD_VENDORS", vendors.toUtf8());
    WriteSettings({{Api, "opencl"}, {PlatformId, 0}, {DeviceId, 0}});
    PreferencesDialog dialog(nullptr);
    QTreeWidget* tree = DeviceTree(dialog);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "OpenCL");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0);
    // The stored choice outlives the missing driver: having no device to show must not clear the
    // api.
    EXPECT_FALSE(dialog.setting(Api, "").toString().isEmpty());
}

TEST(PreferencesDialog, BothPagesAsAPersonSeesThem)
{
    qunsetenv("DESKTOP_SESSION");
    UseTwoPoclDevices();
    VelloraTest::UseDarkTheme();
    WriteSettings(FullSettings);
    WriteSettings({{Api, "opencl"}, {PlatformId, 0}, {DeviceId, 0}});
    PreferencesDialog dialog(nullptr);
    dialog.show();
    QListWidget* pages = dialog.findChild<QListWidget*>();
    EXPECT_FALSE(VelloraTest::saveScreenshot(dialog, "color-management").isEmpty());
    // Changing the list row switches the page. isVisible can tell the pages apart because the
    // dialog itself has been shown.
    pages->setCurrentRow(1);
    EXPECT_TRUE(ControlFor<QSpinBox>(&dialog, "Minimum Steps:")->isVisible());
    EXPECT_FALSE(ControlFor<QComboBox>(&dialog, "Display Profile:")->isVisible());
    EXPECT_FALSE(VelloraTest::saveScreenshot(dialog, "performance").isEmpty());
    EXPECT_EQ(ControlFor<QComboBox>(&dialog, "Display Profile:")->toolTip(),
              "The colorspace images are converted to when displayed. If unsure, use sRGB built-in.");
    EXPECT_EQ(ControlFor<QComboBox>(&dialog, "Color Manage Thumbnails:")->toolTip().count('\n'), 4);
    EXPECT_EQ(ControlFor<QSpinBox>(&dialog, "Maximum Memory Usage:", "Undo")->toolTip(),
              "The maximum amount of memory available for undo.");
}
