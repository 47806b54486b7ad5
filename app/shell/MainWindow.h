#pragma once
// The program's single top-level window. It holds every document-level object
// (file manager, scene, graph, director, view, base mode, mode controller,
// undo stack), builds the menus, the node tool bar and the status bar, wires
// them together and carries the document's life: new, open, save, close.
// GUI thread only.
#include <QMainWindow>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/engine/Plugins.h"
#include "app/project/ProjectDocument.h"
#include "app/undo/MemoryAwareUndoStack.h"
#include "app/snapshot/State.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"
#include "core/image/store/ResourceEngine.h"
#include "core/image/transform/TransformSeries.h"

class BaseMode;
class FileManager;
class ModeController;
class PixelGraphDirector;
class PixelGraphicsScene;
class PixelGraphicsView;
class ProgressBar;
class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QToolBar;
class XmlGraphState;
class ZoomComboBox;

namespace NodeNetwork {
class Graph;
}

namespace Vellora {
class MemoryAwareUndoCommand;
class Node;
}

// Reads "global.css" of the styles directory as text up to its first zero
// byte; false when the file does not open.
bool ReadGlobalStyleSheet(QString& text);

// Makes sure `path` ends in `suffix` (lower case, with its point): a different
// last suffix is replaced, a name without one gets it appended. When that
// names an existing file the user is asked (Yes/No) whether to replace it.
// True to go on with the possibly rewritten path.
bool ConfirmFileSuffix(QString& path, const QString& suffix, QWidget* parent, const QString& title);

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // One image resource a copied node's input names, carried in the copy
    // buffer so that a paste can register it again in any document.
    struct CopiedResourceData {
        std::uint64_t nodeId = 0;
        QString fieldName;
        ResourceEngine::Format format = ResourceEngine::PNGFile;
        // The file's bytes (formats 0 to 3).
        std::vector<unsigned char> data;
        // A copy of the stored image (in-memory buffers only).
        Vellora::ImagePtr image;
        std::string path;
    };

    // Takes ownership of `serialiser`; shows itself maximized while building.
    MainWindow(XmlGraphState* serialiser, const Plugins& plugins, QWidget* parent);
    ~MainWindow() override;

    // Once after start-up: a ".vellora" file (any letter case) is opened as
    // the document, any other file becomes an image node beside the render
    // node. When that fails the document is a new one, and a box says which
    // file could not be opened and why; without a file, a new document.
    void initialLoad(const QString& file);

    // Read access for those who look at the window from outside.
    QString currentFilePath() const { return currentFile; }
    QString lastExportFilePath() const { return lastExportPath; }
    QString lastGraphImageFilePath() const { return lastGraphImagePath; }
    const MemoryAwareUndoStack& undoHistory() const { return undoStack; }
    // For tests and benchmarks that need to clear the history.
    MemoryAwareUndoStack& undoHistory() { return undoStack; }
    // The copy buffer: the copied nodes and the resources they name.
    const NodeNetwork::State& copiedNodes() const { return copiedState; }
    const std::vector<CopiedResourceData>& copiedNodeResources() const { return copiedResources; }
    PixelGraphDirector* graphDirector() const { return director; }
    PixelGraphicsView* graphView() const { return view; }
    NodeNetwork::Graph* nodeGraph() const { return graph; }
    ModeController* canvasModeController() const { return modeController; }
    QLabel* memoryUsageLabel() const { return memoryLabel; }

protected:
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    QMenu* createPopupMenu() override;

public Q_SLOTS:
    void newFile();
    void open();
    bool save();
    void saveAs();
    // The document's outputs (MainWindowOutput.cpp): image export again to
    // the last target without a dialog, or to a new one; batch processing;
    // a picture of the graph; printing.
    void exportImage();
    void exportImageAs();
    void batchProcessImages();
    void exportGraphImage();
    void preferences();
    void print();
    void reloadSettings();
    void colorManagementPreferencesChanged();
    void computerGoingToSleepOrWokeUp(bool sleep);
    void queueUndo();
    void queueRedo();
    void processUndoAndRedoQueue();
    void cutSelectedNodes();
    void copySelectedNodes();
    void pasteNodes();
    void selectAllNodes();
    void deselectNodes();
    void toggleNodeEmblemPrimary();
    void toggleNodeEmblemSecondary();
    void zoomInCanvas();
    void zoomOutCanvas();
    void nodeMenuTriggered(QAction* action);
    void canvasModeChanged(QString mode);
    void renderProgressUpdated(int value);
    void updateProgressIndicatorsVisibilies();
    void updateTitle();
    void toggleFullscreen();
    void reloadStyleSheet();
    void addRandomNode();
    void printFocusInfo();
    void documentationContents();
    void documentationIntroduction();
    void documentationGettingStarted();
    void documentationUserInterface();
    void documentationEssentials();
    void documentationLocalizedEditing();
    void documentationRetouching();
    void documentationRawImages();
    void documentationOutput();
    void documentationNodes();
    void about();
    void aboutPlugins();
    // Renders that output of the node at full resolution into a new paint-canvas
    // node under the pointer, as one undo step (MainWindowOutput.cpp).
    void renderToPaintCanvasNode(std::uint64_t nodeId, QString outputFieldName);
    void nodeSelectionChanged(std::uint64_t nodeId, Vellora::TransformSeries canvasTransformSeries);
    void changeModes(std::uint64_t nodeId, Vellora::TransformSeries canvasTransformSeries);
    void updateModeNodeInputImages(QHash<QString, Vellora::ImagePtr> inputImages);
    void lockSelectedCanvasMode(bool forceInputPreview);
    void unlockSelectedCanvasMode();
    void setSelectedNodeInputValue(size_t fieldIndex, QVariant value, Vellora::Rect updateRect);
    void setSelectedNodeInputValueNoUpdate(size_t fieldIndex, QVariant value);
    void updateSelectedNodeInputValue(size_t fieldIndex, Vellora::Rect updateRect);
    void updateNodeInputValue(std::uint64_t nodeId, size_t fieldIndex, Vellora::Rect updateRect);
    void beginUndoMacro();
    void pushUndoCommand(Vellora::MemoryAwareUndoCommand* undoCommand);
    void endUndoMacro();
    void pushPanTool();
    void updateMemoryUsageLabel();

private:
    QMenu* createNodeCategoryMenu(const QString& category);
    void createNodesToolBar();
    void createCentralObjects();
    void createStatusBar();
    void createMenuBar();
    void openDocumentation(const QString& path);
    void pushTool(const QString& toolId, int key);
    // The node a canvas mode's value request is for, when it has input field
    // `fieldIndex`; null (with a warning for a bad index) otherwise.
    Vellora::Node* modeRequestNode(std::uint64_t nodeId, size_t fieldIndex) const;
    // The preview toggles as the selection and the render node's emblem allow.
    void updatePreviewToggles(std::uint64_t nodeId);

    void placeRenderNodeBesideTheOthers();
    // `reason` (when given) receives why a project could not be read.
    bool load(const QString& path, QString* reason = nullptr);
    // The box of a file the user asked for that could not be opened: which
    // file, why, and `text` above them.
    void showUnableToOpen(const QString& text, const QString& path, const QString& reason,
                          const QString& details = QString());
    void loadFromState(const NodeNetwork::State& state, const std::vector<std::vector<unsigned char>>& profiles,
                       const ResourceEngine::ResourceMap& resources);
    // A document holding only the render node, without asking about unsaved work.
    void startNewDocument();
    bool doSave(const QString& path);
    // Image export: "Export Unavailable" when nothing feeds the render node.
    bool confirmSomethingToExport(const NodeNetwork::State& state);
    bool promptIfWorkUnsaved(const QString& text, const QString& informativeText);

    std::vector<Plugins::Plugin> pluginList;
    std::vector<Vellora::PluginModes::ModeInfo> modeList;
    std::unique_ptr<FileManager> fileManager;
    QAction* undoAction = nullptr;
    QAction* redoAction = nullptr;
    int pendingUndoRedo = 0;
    NodeNetwork::Graph* graph = nullptr;
    PixelGraphicsScene* scene = nullptr;
    PixelGraphicsView* view = nullptr;
    PixelGraphDirector* director = nullptr;
    std::vector<QMenu*> categoryMenus;
    QAction* cutAction = nullptr;
    QAction* copyAction = nullptr;
    QAction* pasteAction = nullptr;
    QAction* selectNoneAction = nullptr;
    QAction* connectAction = nullptr;
    QAction* disconnectAction = nullptr;
    QAction* groupAction = nullptr;
    QAction* ungroupAction = nullptr;
    QAction* togglePrimaryAction = nullptr;
    QAction* toggleSecondaryAction = nullptr;
    QToolBar* nodesToolBar = nullptr;
    ProgressBar* progressBar = nullptr;
    ZoomComboBox* zoomComboBox = nullptr;
    QComboBox* canvasViewComboBox = nullptr;
    QLabel* memoryLabel = nullptr;
    QString currentFile;
    // The colour profiles the document was opened with, saved back as read.
    ColorProfileBytes openedProfiles;
    // Empty until the document's first image export.
    QString lastExportPath;
    QAction* exportImageAction = nullptr;
    // Empty until the document's first graph picture export.
    QString lastGraphImagePath;
    MemoryAwareUndoStack undoStack;
    bool undoingOrRedoing = false;
    NodeNetwork::State copiedState;
    std::vector<CopiedResourceData> copiedResources;
    BaseMode* baseMode = nullptr;
    ModeController* modeController = nullptr;
    std::uint64_t modeNodeId = 0;
    QString savedCanvasView;
    bool forceInputPreview = false;
    int pushedToolKey = 0;
    QWidget* pushedToolFocusWidget = nullptr;
};
