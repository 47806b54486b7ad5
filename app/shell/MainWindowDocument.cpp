// The main window's document: new, open, the first document, save, the
// unsaved-work guard, closing, and the GPU settings.
#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QSettings>

#include "app/graph/Graph.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsView.h"
#include "app/project/FileManager.h"
#include "app/project/OpeningLosses.h"
#include "app/shell/MainWindow.h"
#include "app/shell/ModeController.h"
#include "app/widgets/ProgressBar.h"
#include "core/image/color/ColorManager.h"
#include "core/nodes/Node.h"
#include "core/ops/PixelOpenCL.h"

namespace {

const char* const ProjectFilter = "Vellora Files (*.vellora)";

} // namespace

bool ConfirmFileSuffix(QString& path, const QString& suffix, QWidget* parent, const QString& title)
{
    const QFileInfo info(path);
    if ("." + info.suffix().toLower() == suffix)
        return true;
    path = info.absolutePath() + "/" + info.completeBaseName() + suffix;
    if (!QFileInfo::exists(path))
        return true;
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(parent, title, QFileInfo(path).fileName() + " already exists.\nDo you want to replace it?",
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

bool MainWindow::promptIfWorkUnsaved(const QString& text, const QString& informativeText)
{
    if (undoStack.isClean())
        return true;
    QMessageBox box(QMessageBox::Warning, "Unsaved Work", text,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    box.setInformativeText(informativeText);
    box.setDefaultButton(QMessageBox::Cancel);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    if (!clicked || clicked == box.button(QMessageBox::Cancel))
        return false;
    if (clicked == box.button(QMessageBox::Save))
        return save();
    return clicked == box.button(QMessageBox::Discard);
}

void MainWindow::newFile()
{
    if (!promptIfWorkUnsaved("Do you want to save your changes?",
                             "If you start a new file without saving, your changes will be lost."))
        return;
    startNewDocument();
}

void MainWindow::startNewDocument()
{
    NodeNetwork::State state;
    NodeNetwork::State::Node render;
    render.id = 1;
    render.type = "render";
    render.inputs.insert("preview", QVariant());
    render.inputs.insert("image", QVariant());
    render.header = "Render";
    state.nodes.push_back(render);
    loadFromState(state, {}, {});

    currentFile.clear();
    updateTitle();
    view->resetZoom();
}

void MainWindow::open()
{
    if (!promptIfWorkUnsaved("Do you want to save your changes?",
                             "If you open a file without saving, your changes will be lost."))
        return;
    const QString path = QFileDialog::getOpenFileName(this, "Open Vellora Project", QString(), ProjectFilter);
    if (path.isEmpty())
        return;
    QString reason;
    if (load(path, &reason)) {
        currentFile = path;
        updateTitle();
    } else {
        showUnableToOpen("An error occurred while opening the file. Please make sure you are opening a valid "
                         "Vellora file and then try again.",
                         path, reason);
    }
}

void MainWindow::initialLoad(const QString& file)
{
    QString reason;
    QString details;
    bool opened = false;
    if (file.endsWith(".vellora", Qt::CaseInsensitive)) {
        opened = load(file, &reason);
        if (opened) {
            currentFile = file;
            updateTitle();
        }
    } else {
        opened = view->addImageNode(file, QPointF(0, 0), &reason, &details);
        if (opened)
            placeRenderNodeBesideTheOthers();
    }
    if (!opened) {
        newFile();
        // Without a file there was nothing to open.
        if (!file.isEmpty())
            showUnableToOpen("The file given at start-up could not be opened. A new document was started instead.",
                             file, reason, details);
    }
    view->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showUnableToOpen(const QString& text, const QString& path, const QString& reason,
                                  const QString& details)
{
    QMessageBox box(QMessageBox::Critical, "Unable to open file", text, QMessageBox::Ok, this);
    box.setInformativeText(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()) + "\n\n"
                           + (reason.isEmpty() ? "The file could not be read." : reason));
    // The decoding library's own words, for whoever wants them.
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

void MainWindow::placeRenderNodeBesideTheOthers()
{
    // The render node was made before any view existed, at the scene's
    // origin, where the picture's node now lies too.
    Vellora::Node* render = graph->findNodeById(director->renderNodeId());
    if (!render)
        return;
    QRectF others;
    for (Vellora::Node* node : graph->nodes()) {
        if (node != render)
            others |= node->sceneBoundingRect();
    }
    if (!others.isNull())
        render->setPos(others.right() + 80, others.top());
    view->fitAllNodes();
}

bool MainWindow::load(const QString& path, QString* reason)
{
    NodeNetwork::State state;
    std::vector<std::vector<unsigned char>> profiles;
    ResourceEngine::ResourceMap resources;
    std::vector<FileManagerMessage> messages;
    if (!fileManager->load(path.toUtf8().toStdString(), state, profiles, resources, messages, reason))
        return false;

    try {
        loadFromState(state, profiles, resources);
        AppendUnreadablePictureMessages(resources, messages);
        AppendLeftOutMessages(state, director->save(), messages);
    } catch (const std::bad_alloc&) {
        // A project too large for the memory left is refused, not the end of
        // the program: what was built of it goes, a new document takes its place.
        state = NodeNetwork::State();
        resources.clear();
        profiles.clear();
        startNewDocument();
        if (reason)
            *reason = "There is not enough memory to open the project.";
        return false;
    }

    if (!messages.empty()) {
        QMessageBox box(QMessageBox::Warning, "Compatibility Issues", "Some parts of this document could not be loaded.",
                        QMessageBox::Ok);
        box.setDetailedText(JoinCompatibilityMessages(messages));
        box.exec();
    }
    return true;
}

void MainWindow::loadFromState(const NodeNetwork::State& state, const std::vector<std::vector<unsigned char>>& profiles,
                               const ResourceEngine::ResourceMap& resources)
{
    modeController->setMode(QString(), nullptr, Vellora::TransformSeries(), false);
    modeController->resetModes();
    director->clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    undoStack.clear();

    // The previous document's embedded profiles go. Their hashes are collected
    // under the registry's lock and removed after it is released: removal
    // takes the lock itself.
    std::vector<ColorProfileHash> embedded;
    const Vellora::ColorManager::ColorProfileMap* map = Vellora::ColorManager::beginUsingColorProfileMap();
    for (const auto& [hash, profile] : *map) {
        if (profile.type == Vellora::ColorManager::ColorProfile::Embedded)
            embedded.push_back(hash);
    }
    Vellora::ColorManager::endUsingColorProfileMap();
    for (const ColorProfileHash& hash : embedded)
        Vellora::ColorManager::removeColorProfile(hash, Vellora::ColorManager::ColorProfile::Embedded);

    // Emptying the store drops the embedded profiles its images had
    // registered; the project's own are registered only afterwards, so that
    // one sharing a hash with an old image survives.
    ResourceEngine* store = ResourceEngine::Get();
    ResourceEngine::ResourceMap* table = nullptr;
    store->BeginManualResources(&table);
    table->clear();
    store->EndManualResources(ResourceEngine::RevalidateResources);
    store->BeginManualResources(&table);
    *table = resources;
    store->EndManualResources(ResourceEngine::RevalidateResources);

    // The store learns them too, so that dropping a picture that embeds one of
    // them later does not unregister what the document still names.
    std::vector<ColorProfileHash> documentProfiles;
    for (const std::vector<unsigned char>& profile : profiles) {
        ColorProfileHash hash = {};
        if (Vellora::ColorManager::addColorProfile(profile, Vellora::ColorManager::ColorProfile::Embedded, &hash))
            documentProfiles.push_back(hash);
    }
    store->SetDocumentColorProfiles(documentProfiles);
    openedProfiles = ColorProfilesByHash(profiles);

    director->load(state, true);
    // The director keeps its render node where clearing made it, first: the
    // project's stacking order, the order its next save writes, comes back
    // as the undo steps bring a snapshot's back.
    graph->restackNodes(state.getNodeIds());
    view->load(state);
    modeController->selectPointerTool();
    // A new document has not been exported yet.
    lastExportPath.clear();
    lastGraphImagePath.clear();
    exportImageAction->setText("Export Image...");
    // Loading may have pushed steps of its own.
    undoStack.clear();
}

bool MainWindow::save()
{
    if (!currentFile.isEmpty())
        return doSave(currentFile);
    QString path = QFileDialog::getSaveFileName(this, "Save Vellora Project", QString(), ProjectFilter);
    if (path.isEmpty())
        return false;
    if (!ConfirmFileSuffix(path, ".vellora", this, "Save Vellora Project"))
        return false;
    return doSave(path);
}

void MainWindow::saveAs()
{
    QString path = QFileDialog::getSaveFileName(this, "Save As Vellora Project", QString(), ProjectFilter);
    if (path.isEmpty())
        return;
    if (ConfirmFileSuffix(path, ".vellora", this, "Save As Vellora Project"))
        doSave(path);
}

bool MainWindow::doSave(const QString& path)
{
    int result = 2;
    QString reason;
    {
        QProgressDialog dialog("Saving " + QFileInfo(path).fileName() + "...", "Cancel", 0, 100, this);
        dialog.setBar(new ProgressBar(&dialog));
        dialog.setWindowTitle("Save");
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setMinimumWidth(640);
        dialog.setMinimumDuration(0);
        dialog.show();
        dialog.setValue(0);

        NodeNetwork::State state = director->save();
        view->save(state);

        auto DocumentSaveProgressCallback = [&dialog](unsigned int percent) {
            dialog.setValue(int(percent));
            return !dialog.wasCanceled();
        };
        result = fileManager->save(path.toUtf8().toStdString(), state, DocumentSaveProgressCallback, openedProfiles,
                                   &reason);
        dialog.hide();
        // Gone before any box: a save that ends before the event loop ran
        // leaves the dialog's show timer pending, and inside the box's loop it
        // would show the dialog again, on top of the box, with the focus.
    }

    if (result == 0) {
        currentFile = path;
        undoStack.setClean();
        updateTitle();
        return true;
    }
    if (result == 2) {
        QMessageBox::critical(this, "Unable to save file",
                              !reason.isEmpty() ? reason
                                                : QStringLiteral("Failed to save file. Please make sure you have "
                                                                 "appropriate permissions/disk space and then try "
                                                                 "again."),
                              QMessageBox::Ok);
    }
    return false;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (promptIfWorkUnsaved("Save changes before closing?", "If you close without saving, your changes will be lost."))
        QMainWindow::closeEvent(event);
    else
        event->ignore();
}

void MainWindow::reloadSettings()
{
    QSettings settings;
    const QString api = settings.value("settings/performance/gpuacceleration/api", QString()).toString();
    if (api.toLower() == "opencl") {
        // A stored text that is no number reads as 0.
        const unsigned int platformId =
            settings.value("settings/performance/gpuacceleration/opencl/platformid", 0u).toUInt();
        const unsigned int deviceId = settings.value("settings/performance/gpuacceleration/opencl/deviceid", 0u).toUInt();
        PixelOpenCL::setDevice(platformId, deviceId);
    } else {
        PixelOpenCL::disable();
    }
}

void MainWindow::computerGoingToSleepOrWokeUp(bool sleep)
{
    // After a wake-up the GPU may have lost its programs.
    if (!sleep)
        reloadSettings();
}
