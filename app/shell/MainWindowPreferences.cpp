// The preferences dialog run from the File menu, and what its two
// announcements start in the window's objects.
#include "app/director/PixelGraphDirector.h"
#include "app/shell/MainWindow.h"
#include "app/shell/dialogs/PreferencesDialog.h"
#include "core/image/color/ColorManager.h"
#include "core/image/store/ResourceEngine.h"

void MainWindow::preferences()
{
    PreferencesDialog dialog(this);
    connect(&dialog, qOverload<>(&PreferencesDialog::colorManagementChanged), this,
            &MainWindow::colorManagementPreferencesChanged);
    // The device first: the interpolation reload renders again at once.
    connect(&dialog, &PreferencesDialog::performanceChanged, this, &MainWindow::reloadSettings);
    connect(&dialog, &PreferencesDialog::performanceChanged, director, &PixelGraphDirector::reloadInterpolationSettings);
    connect(&dialog, &PreferencesDialog::performanceChanged, &undoStack, &MemoryAwareUndoStack::reloadSettings);
    dialog.exec();
}

void MainWindow::colorManagementPreferencesChanged()
{
    Vellora::ColorManager::reload();
    // Cached decodes went through profiles that may have been edited since.
    ResourceEngine::Get()->ClearCache();
    director->reloadColorManagementSettings();
    director->runFullRender();
}
