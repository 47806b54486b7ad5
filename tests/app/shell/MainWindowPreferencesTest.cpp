// File > "Preferences..." on the window as the program builds it: the real
// dialog, answered from inside its own loop, changes colour and performance
// settings, and the window's objects act on them (the canvas picture, the
// undo history, the OpenCL device, a node's profile list); Cancel leaves
// everything as it was.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGraphicsItem>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTreeWidget>

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/dialogs/PreferencesDialog.h"
#include "core/image/color/ColorManager.h"
#include "core/image/color/ICCProfiles.h"
#include "core/nodes/fields/ColorProfileField.h"
#include "core/nodes/Node.h"
#include "core/ops/PixelOpenCL.h"
#include "tests/app/shell/MainWindowFixture.h"
#include "tests/app/shell/SettingsProbes.h"
#include "tests/support/ColorFixtures.h"
#include "tests/support/HangTimeout.h"
#include "tests/support/Screenshots.h"

using VelloraTest::ModalDialogs;

namespace {

const QString Intent = "settings/colormanagement/displayrenderingintent";
const QString DisplayProfile = "settings/colormanagement/displayprofile";
const QString CanvasInterpolation = "settings/performance/interpolation/canvas";
const QString UndoSteps = "settings/performance/undo/minimumsteps";
const QString UndoMemory = "settings/performance/undo/maximummemory";
const QString Api = "settings/performance/gpuacceleration/api";

// The Node menu's entry that adds a node of `typeId`.
QAction* nodeEntry(MainWindow* window, const QString& typeId)
{
    for (QAction* category : VelloraTest::TopMenu(window, "&Node")->actions())
        if (category->menu())
            for (QAction* action : category->menu()->actions())
                if (action->data().toString() == typeId)
                    return action;
    return nullptr;
}

// As the user picks an entry.
void choose(QComboBox* comboBox, int index)
{
    ASSERT_GE(index, 0);
    comboBox->setCurrentIndex(index);
    Q_EMIT comboBox->activated(index);
    Q_EMIT comboBox->textActivated(comboBox->itemText(index));
}

void clickButton(QWidget* dialog, QDialogButtonBox::StandardButton which)
{
    dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

void clickButton(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == text)
            button->click();
}

} // namespace

class MainWindowPreferences : public VelloraTest::MainWindowFixture {
protected:
    void SetUp() override { qunsetenv("DESKTOP_SESSION"); }

    // The picture as the program opens it, wired into the render node, shown
    // on the canvas once rendered and converted.
    void openOnCanvas(const QImage& picture)
    {
        const QString path = VelloraTest::temporaryRoot() + "/picture.png";
        ASSERT_TRUE(picture.save(path));
        ASSERT_TRUE(openPictureIntoRender(path));
        waitForCanvas([&](const QImage& shown) { return !shown.isNull(); });
    }

    // Lets renders and conversions run until the shown picture passes `done`;
    // fails when nothing more arrives (a hang).
    void waitForCanvas(const std::function<bool(const QImage&)>& done)
    {
        PixelGraphicsView* view = window->graphView();
        QSignalSpy converted(view, &PixelGraphicsView::canvasConverted);
        while (view->convertingCanvas() || !done(view->displayedCanvasImageCopy()))
            ASSERT_TRUE(converted.wait(VelloraTest::HangTimeoutMs)) << "the canvas stopped changing";
    }

    QColor canvasCentre() const
    {
        const QImage shown = window->graphView()->displayedCanvasImageCopy();
        return shown.pixelColor(shown.width() / 2, shown.height() / 2);
    }

    // Runs File > "Preferences..." with `edit` answering the dialog.
    void runPreferences(const std::function<void(QDialog*)>& edit)
    {
        QAction* entry = VelloraTest::MenuEntry(VelloraTest::TopMenu(window.get(), "&File"), "Preferences...");
        ASSERT_TRUE(entry);
        bool answered = false;
        dialogs.answer([&](QDialog* dialog) {
            EXPECT_TRUE(qobject_cast<PreferencesDialog*>(dialog));
            EXPECT_EQ(dialog->parentWidget(), window.get());
            EXPECT_TRUE(dialog->isModal());
            answered = true;
            edit(dialog);
        });
        entry->trigger();
        EXPECT_TRUE(answered);
    }
};

TEST_F(MainWindowPreferences, TheEntrySitsBetweenSeparatorsOfTheFileMenu)
{
    QMenu* file = VelloraTest::TopMenu(window.get(), "&File");
    ASSERT_TRUE(file);
    QStringList entries;
    for (QAction* action : file->actions())
        entries << (action->isSeparator() ? "----" : action->text());
    const int at = entries.indexOf("Preferences...");
    ASSERT_GT(at, 0) << entries.join(", ").toStdString();
    EXPECT_EQ(entries.at(at - 1), "----");
    EXPECT_EQ(entries.at(at + 1), "----");
    EXPECT_EQ(entries.first(), "&New");
    EXPECT_EQ(entries.last(), "&Quit");
    EXPECT_EQ(file->actions().at(at)->shortcut(), QKeySequence(QKeySequence::Preferences));
    file->popup(QPoint(0, 0));
    VelloraTest::saveScreenshot(*file);
    file->hide();
}

// The display profile and intent chosen in the dialog reach the canvas: the
// same rendered picture is shown converted to the new profile.
TEST_F(MainWindowPreferences, ColourSettingsReachTheCanvasOnOkOnly)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash{};
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(adobe, Vellora::ColorManager::ColorProfile::User, &adobeHash));

    // A saturated orange: its numbers differ clearly between sRGB and Adobe RGB.
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(QColor(200, 120, 40));
    openOnCanvas(picture);
    const QColor before = canvasCentre();
    EXPECT_LE(std::abs(before.red() - 200) + std::abs(before.green() - 120) + std::abs(before.blue() - 40), 3);

    // What Little CMS makes of that colour from the built-in sRGB into Adobe RGB.
    cmsHPROFILE srgb = static_cast<cmsHPROFILE>(Vellora::Create_sRGBColorProfile());
    cmsHPROFILE adobeProfile = cmsOpenProfileFromMem(adobe.data(), cmsUInt32Number(adobe.size()));
    ASSERT_TRUE(srgb && adobeProfile);
    cmsHTRANSFORM transform =
        cmsCreateTransform(srgb, TYPE_RGB_8, adobeProfile, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(transform);
    const unsigned char source[3] = {200, 120, 40};
    unsigned char expected[3] = {};
    cmsDoTransform(transform, source, expected, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(adobeProfile);
    cmsCloseProfile(srgb);
    ASSERT_GT(std::abs(int(expected[0]) - 200), 8);

    const auto chooseAdobeRelative = [&](QDialog* dialog) {
        auto* display = VelloraTest::ControlFor<QComboBox>(dialog, "Display Profile:");
        auto* intent = VelloraTest::ControlFor<QComboBox>(dialog, "Display Rendering Intent:");
        ASSERT_TRUE(display && intent);
        choose(display, display->findData(Vellora::ColorProfileHashToQByteArray(adobeHash)));
        choose(intent, intent->findText("Relative Colorimetric"));
    };

    // Cancel: nothing written, nothing reloaded, the canvas as it was.
    runPreferences([&](QDialog* dialog) {
        chooseAdobeRelative(dialog);
        clickButton(dialog, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(QSettings().contains(DisplayProfile));
    EXPECT_FALSE(QSettings().contains(Intent));
    EXPECT_EQ(Vellora::ColorManager::displayProfileAsHash(), DefaultDisplayProfileHash);

    // Ok: the registry takes the new display profile and the canvas shows the converted colour.
    runPreferences([&](QDialog* dialog) {
        chooseAdobeRelative(dialog);
        clickButton(dialog, QDialogButtonBox::Ok);
    });
    EXPECT_EQ(QSettings().value(DisplayProfile).toByteArray(), Vellora::ColorProfileHashToQByteArray(adobeHash));
    EXPECT_EQ(QSettings().value(Intent).toString(), "Relative Colorimetric");
    EXPECT_EQ(Vellora::ColorManager::displayProfileAsHash(), adobeHash);
    waitForCanvas([&](const QImage& shown) { return !shown.isNull() && canvasCentre() != before; });
    const QColor after = canvasCentre();
    EXPECT_NEAR(after.red(), expected[0], 2);
    EXPECT_NEAR(after.green(), expected[1], 2);
    EXPECT_NEAR(after.blue(), expected[2], 2);
}

// On GNOME every change is written and announced at once: the window is
// listening while the dialog is still open.
TEST_F(MainWindowPreferences, OnGnomeAChangeActsBeforeTheDialogCloses)
{
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    ColorProfileHash adobeHash{};
    ASSERT_TRUE(Vellora::ColorManager::addColorProfile(adobe, Vellora::ColorManager::ColorProfile::User, &adobeHash));
    qputenv("DESKTOP_SESSION", "gnome");

    runPreferences([&](QDialog* dialog) {
        auto* display = VelloraTest::ControlFor<QComboBox>(dialog, "Display Profile:");
        ASSERT_TRUE(display);
        choose(display, display->findData(Vellora::ColorProfileHashToQByteArray(adobeHash)));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(Vellora::ColorManager::displayProfileAsHash(), adobeHash);
        clickButton(dialog, QDialogButtonBox::Close);
    });
    EXPECT_EQ(Vellora::ColorManager::displayProfileAsHash(), adobeHash);
}

// Undo limits, the OpenCL device and the canvas interpolation, changed in
// the dialog, act at once on Ok and not at all on Cancel.
TEST_F(MainWindowPreferences, PerformanceSettingsReachTheStackTheDeviceAndTheCanvasOnOkOnly)
{
    // One-pixel black and white columns: shrunk to the canvas by nearest
    // neighbour they stay black or white, bilinear mixes them into greys.
    QImage picture(2400, 1600, QImage::Format_RGB32);
    for (int x = 0; x < picture.width(); ++x)
        for (int y = 0; y < picture.height(); ++y)
            picture.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
    openOnCanvas(picture);
    const auto greys = [](const QImage& shown) {
        int count = 0;
        for (int y = 0; y < shown.height(); y += 7)
            for (int x = 0; x < shown.width(); x += 7) {
                const int red = qRed(shown.pixel(x, y));
                count += red > 20 && red < 235;
            }
        return count;
    };
    ASSERT_LT(window->graphView()->canvasRenderSizeValue().width(), picture.width());
    EXPECT_EQ(greys(window->graphView()->displayedCanvasImageCopy()), 0);

    // A picture of noise added and deleted again: that step keeps it, well
    // over a megabyte, for its undo.
    QImage noise(800, 800, QImage::Format_RGB32);
    std::uint32_t seed = 12345;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, seed >> 8);
        }
    const QString noisePath = VelloraTest::temporaryRoot() + "/noise.png";
    ASSERT_TRUE(noise.save(noisePath));
    ASSERT_TRUE(window->graphView()->addImageNode(noisePath, QPointF(0, 600)));
    NodeNetwork::Graph* graph = window->nodeGraph();
    graph->selectNodes({graph->nodes().back()}, true);
    window->graphDirector()->deleteSelectedNodes();
    const int steps = window->undoHistory().count();
    ASSERT_GE(steps, 3);
    ASSERT_GT(window->undoHistory().memoryCount(), std::uint64_t(1) << 20);
    ASSERT_FALSE(VelloraTest::DeviceSelected());

    const auto edit = [](QDialog* dialog) {
        auto* canvas = VelloraTest::ControlFor<QComboBox>(dialog, "Canvas:");
        auto* minimumSteps = VelloraTest::ControlFor<QSpinBox>(dialog, "Minimum Steps:");
        auto* undoMemory = VelloraTest::ControlFor<QSpinBox>(dialog, "Maximum Memory Usage:", "Undo");
        auto* tree = dialog->findChild<QTreeWidget*>();
        ASSERT_TRUE(canvas && minimumSteps && undoMemory && tree);
        choose(canvas, canvas->findText("Bilinear"));
        minimumSteps->setValue(0);
        undoMemory->setValue(1);
        ASSERT_GE(tree->topLevelItem(0)->childCount(), 1) << "PoCL offers no device";
        tree->topLevelItem(0)->child(0)->setCheckState(0, Qt::Checked);
    };

    const std::map<QString, QString> storedBefore = VelloraTest::StoredSettings();
    runPreferences([&](QDialog* dialog) {
        edit(dialog);
        clickButton(dialog, QDialogButtonBox::Cancel);
    });
    EXPECT_EQ(VelloraTest::StoredSettings(), storedBefore);
    EXPECT_EQ(window->undoHistory().count(), steps);
    EXPECT_FALSE(VelloraTest::DeviceSelected());
    EXPECT_EQ(greys(window->graphView()->displayedCanvasImageCopy()), 0);

    runPreferences([&](QDialog* dialog) {
        edit(dialog);
        clickButton(dialog, QDialogButtonBox::Ok);
    });
    QSettings settings;
    EXPECT_EQ(settings.value(CanvasInterpolation).toString(), "Bilinear");
    EXPECT_EQ(settings.value(UndoSteps).toInt(), 0);
    EXPECT_EQ(settings.value(UndoMemory).toInt(), 1);
    EXPECT_EQ(settings.value(Api).toString(), "opencl");
    // The history is trimmed to the new limit at once, the device is in use,
    // and the canvas is rendered again with the new interpolation.
    EXPECT_LT(window->undoHistory().count(), steps);
    EXPECT_LE(window->undoHistory().memoryCount(), std::uint64_t(1) << 20);
    EXPECT_TRUE(VelloraTest::DeviceSelected());
    waitForCanvas([&](const QImage& shown) { return greys(shown) > 0; });
    VelloraTest::saveScreenshot(window->grab().toImage());
}

// Profiles imported through "Manage Color Profiles..." are in the registry at
// once; leaving the preferences with Cancel still has the window reload, so a
// Color Profile node can choose the new profile.
TEST_F(MainWindowPreferences, AProfileImportedBeforeCancelReachesTheNodes)
{
    const QString profilePath = QString::fromUtf8(VelloraTest::AdobeRGBProfilePath);
    VELLORA_READ_FIXTURE(adobe, VelloraTest::AdobeRGBProfilePath);
    const QByteArray adobeHash =
        Vellora::ColorProfileHashToQByteArray(Vellora::ColorManager::buildColorProfileHash(adobe));

    window->newFile();
    QAction* colorProfile = nodeEntry(window.get(), "quorvane.core.node.colorprofile");
    ASSERT_TRUE(colorProfile);
    colorProfile->trigger();
    Vellora::ColorProfileField* row = nullptr;
    for (Vellora::Node* node : window->nodeGraph()->nodes())
        for (QGraphicsItem* item : node->childItems())
            if (auto* candidate = dynamic_cast<Vellora::ColorProfileField*>(item))
                row = candidate;
    ASSERT_TRUE(row);
    // Not listed yet: it cannot be chosen.
    row->setValueByHash(adobeHash);
    ASSERT_NE(row->hashValue(), adobeHash);

    runPreferences([&](QDialog* dialog) {
        dialogs.answer([&](QDialog* profiles) {
            EXPECT_EQ(profiles->windowTitle(), "Color Profiles");
            dialogs.answer(ModalDialogs::chooseFile(profilePath));
            clickButton(profiles, "Import");
            profiles->accept();
        });
        clickButton(dialog, "Manage Color Profiles...");
        clickButton(dialog, QDialogButtonBox::Cancel);
    });
    EXPECT_EQ(dialogs.unanswered(), 0);
    for (const ModalDialogs::Shown& shown : dialogs.shown())
        EXPECT_NE(shown.className, "QMessageBox") << shown.title.toStdString() << ": " << shown.text.toStdString();
    row->setValueByHash(adobeHash);
    EXPECT_EQ(row->hashValue(), adobeHash);
}
