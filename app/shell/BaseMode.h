#pragma once
// The built-in canvas mode, always active underneath the plug-in modes: the
// Pointer, Pan and Zoom tools every mode shares. Pointer leaves the mouse to
// the graph; Pan drags the canvas picture; Zoom steps in (left click) or out
// (right click), or zooms onto a dragged rectangle. It talks to the view only
// through the mode signals the mode controller connects. GUI thread only.
#include <QPoint>
#include <QString>

#include "core/plugin/ModeInterface.h"

class BaseMode : public Vellora::ModeInterface {
    Q_OBJECT

public:
    BaseMode() = default;
    // A pan cut short by the mode's end still gives the cursor back.
    ~BaseMode() override;

    // Pointer ("Escape"), Pan ("M") and Zoom ("Z").
    void createToolButtons(std::vector<QToolButton*>& buttons) override;
    void currentToolAboutToChange() override;
    // `tool` is the lower-cased tool tip of the tool's button, or empty.
    void currentToolChanged(const QString& tool) override;
    void viewMouseMoveEvent(QMouseEvent* event) override;
    void viewMousePressEvent(QMouseEvent* event) override;
    void viewMouseReleaseEvent(QMouseEvent* event) override;
    // The zoom rectangle, while one is dragged; view pixels.
    void viewDrawOverCanvas(QPainter* painter, const QRectF& rect) override;
    // Not in the middle of a pan or zoom gesture.
    bool canUndoOrRedo() const override;

    QString currentToolName() const { return currentTool; }
    bool isPanning() const { return panning; }
    bool isZooming() const { return zooming; }

private:
    QString currentTool;
    bool panning = false;
    // Panning: the last mouse position seen. Zooming: where the press was.
    QPoint anchorPosition;
    bool zooming = false;
    // The free corner of the zoom rectangle.
    QPoint dragPosition;
};
