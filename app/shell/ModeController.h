#pragma once
// Owns the registered canvas modes and what they add to the main window: the
// "Tools Toolbar" (the base mode's tools, then a page of the current mode's
// own), docks on the right and a page of the status bar. It keeps one current
// tool for the window (a tool id: mode id, "-", the button's tool tip),
// switches the current mode when the first selected node changes, routes the
// canvas view's events to the current mode and then, unless it took them, to
// the base mode, and relays the modes' requests to the main window, the
// director and the view. The base mode is never the current mode: it is the
// layer underneath. GUI thread only.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/engine/PixelControllerScheduler.h"
#include "core/image/Image.h"
#include "core/image/Rect.h"
#include "core/image/transform/TransformSeries.h"
#include "core/plugin/MemoryAwareUndoCommand.h"

class FitVisibleStackedWidget;
class MousePressAndReleaseEater;
class PixelGraphicsView;
class QAbstractButton;
class QButtonGroup;
class QDockWidget;
class QEvent;
class QGraphicsRectItem;
class QGraphicsScene;
class QKeyEvent;
class QMainWindow;
class QMouseEvent;
class QPainter;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace Vellora {
class ModeInterface;
class Node;
} // namespace Vellora

class ModeController : public QObject {
    Q_OBJECT

public:
    static const QString BaseModeId;
    static const QString PointerToolId;

    // What one registered mode contributed.
    struct ModeInfo {
        Vellora::ModeInterface* mode = nullptr;
        bool firstActivation = true;
        std::vector<QToolButton*> toolButtons;
        // The mode's own vertical tool bar; null for the base mode.
        QToolBar* toolBar = nullptr;
        std::vector<QDockWidget*> dockWidgets;
        // Made empty for a mode without one.
        QWidget* statusBarWidget = nullptr;
        // Selected when the mode becomes current again.
        QString lastTool;
    };

    // None of the four is owned. Registers the base mode as "Base" and
    // selects the pointer tool.
    ModeController(Vellora::ModeInterface* baseMode, QMainWindow* mainWindow, PixelGraphicsView* view,
                   QGraphicsScene* scene);
    ~ModeController() override;

    // A later registration under the same id replaces the earlier one.
    void addMode(const QString& modeId, Vellora::ModeInterface* mode);
    // Leaves the current mode and enters the one registered under `modeId`
    // for `node` (may be null); an unregistered id leaves the base mode alone.
    // `hideFlag` goes to the leaving mode's hide().
    void setMode(const QString& modeId, Vellora::Node* node, const Vellora::TransformSeries& canvasTransformSeries,
                 bool hideFlag);
    // Refused in the middle of a gesture. An id without a button is taken
    // all the same, with an empty tool name for the modes.
    void selectTool(const QString& toolId);
    void selectPointerTool();
    // The tool while a key is held: starts its drag at once where the cursor
    // is. False, changing nothing, mid-gesture or with the cursor outside the view.
    bool pushTool(const QString& toolId);
    // Only after a successful pushTool.
    void popTool();
    // Every mode starts on the pointer tool when it is next entered.
    void resetModes();
    bool isPointerToolSelected() const;
    // False while the current mode or the base mode is in the middle of a gesture.
    bool canUndoOrRedo() const;
    // 0 for an unregistered mode.
    int modePreviewMode(const QString& modeId) const;

    // Read access to the state.
    QString currentToolId() const { return currentTool; }
    QString pushedToolId() const { return pushedTool; }
    // Null while only the base mode applies.
    Vellora::ModeInterface* currentModeInterface() const;
    std::shared_ptr<const ModeInfo> modeInfo(const QString& modeId) const;
    QToolBar* toolsToolBarWidget() const { return toolsToolBar; }
    QStackedWidget* toolBarStackWidget() const { return toolBarStack; }
    FitVisibleStackedWidget* statusBarStackWidget() const { return statusBarStack; }
    QButtonGroup* toolButtonGroupObject() const { return toolButtonGroup; }
    QToolButton* toolButton(const QString& toolId) const { return toolButtons.value(toolId); }
    QGraphicsRectItem* canvasRoot() const { return canvasRootItem; }

public Q_SLOTS:
    void updateModeNodeInfo(size_t fieldIndex, QVariant value);
    void updateModeNodeInfo(Vellora::Node* node);
    void updateModeCanvasTransform(Vellora::TransformSeries canvasTransformSeries);

Q_SIGNALS:
    void requestLockSelectedCanvasMode(bool forceInputPreview);
    void requestUnlockSelectedCanvasMode();
    void requestSetGraphOpacity(double opacity);
    void requestPixelControllerSchedulerPriority(PixelControllerScheduler::Priority priority);
    void requestSetSelectedNodeInputValue(size_t fieldIndex, QVariant value, Vellora::Rect updateRect);
    void requestSetSelectedNodeInputValueNoUpdate(size_t fieldIndex, QVariant value);
    void requestRunNodeUpdate(size_t fieldIndex, Vellora::Rect updateRect);
    void requestRunNodeUpdate(std::uint64_t nodeId, size_t fieldIndex, Vellora::Rect updateRect);
    void requestPushUndoCommand(Vellora::MemoryAwareUndoCommand* undoCommand);

private Q_SLOTS:
    void toolbarOrientationChanged(Qt::Orientation orientation);
    void toolButtonPressed(QAbstractButton* button);
    void viewCanvasGeometryChanged(Vellora::Rect canvasDisplayRect, QSize canvasRealSize);
    void viewCanvasChanged(Vellora::ImagePtr canvasImage);
    void viewMouseMoved(QMouseEvent* event);
    void viewMousePressed(QMouseEvent* event);
    void viewMouseReleased(QMouseEvent* event);
    void viewMouseLeft(QEvent* event);
    void viewKeyPressed(QKeyEvent* event);
    void viewBackgroundDrawn(QPainter* painter, QRectF rect);
    void viewRequestedBoxSelection(bool& canBoxSelect);
    void modeSetNodeInputValue(size_t fieldIndex, QVariant value, Vellora::Rect updateRect);
    void modeSetNodeInputValueNoUpdate(size_t fieldIndex, QVariant value);
    void updateCanvasRootItem();

private:
    void connectMode(Vellora::ModeInterface* mode);
    void leaveCurrentMode(const QString& nextModeId, bool hideFlag);
    void enterMode(const std::shared_ptr<ModeInfo>& info, Vellora::Node* node);
    void showDocks(ModeInfo& info);
    void updateView();
    // The cursor in the viewport's coordinates, where the view's events are.
    QPoint cursorInViewport() const;

    Vellora::ModeInterface* baseMode;
    QMainWindow* mainWindow;
    QPointer<PixelGraphicsView> view;
    QGraphicsScene* scene;
    QToolBar* toolsToolBar = nullptr;
    QStackedWidget* toolBarStack = nullptr;
    QButtonGroup* toolButtonGroup = nullptr;
    FitVisibleStackedWidget* statusBarStack = nullptr;
    QHash<QString, QToolButton*> toolButtons;
    QHash<QString, std::shared_ptr<ModeInfo>> modes;
    std::shared_ptr<ModeInfo> currentMode;
    Vellora::Rect canvasDisplayRect;
    QSize canvasRealSize = QSize(-1, -1);
    Vellora::TransformSeries canvasTransformSeries;
    Vellora::ImagePtr canvasImage;
    QGraphicsRectItem* canvasRootItem = nullptr;
    bool applyingModeValue = false;
    QString currentTool;
    QString pushedTool;
    MousePressAndReleaseEater* mousePressAndReleaseEater = nullptr;
    // The base mode's status-bar widget is placed nowhere; it is kept here.
    std::vector<std::unique_ptr<QWidget>> unplacedStatusBarWidgets;
};
