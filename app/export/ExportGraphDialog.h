#pragma once
// "Export Graph Settings": a picture of the node graph itself (nodes and
// connections as the editor draws them) on a chosen background, optionally
// with the editor's grid and the watermark, previewed live and written to the
// file the user named. Nothing of it is kept in the settings: every dialog
// starts from the defaults.
//
// renderGraphImage is the drawing alone; the batch dialog's graph picker uses
// it as well. It changes the scene only for the length of the call (selection
// highlights off, items behind the graph hidden) and gives everything back
// but the focus item, which stays cleared.
#include <QColor>
#include <QDialog>
#include <QImage>
#include <QString>

class QCheckBox;
class QFormLayout;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QScrollArea;
class QSpinBox;

namespace NodeNetwork {
class Graph;
}

namespace Vellora {
class ColorPushButton;
}

class ExportGraphDialog : public QDialog {
    Q_OBJECT

public:
    // The view is read once, for its background colour; graph, scene and view
    // stay the caller's.
    ExportGraphDialog(const QString& filePath, NodeNetwork::Graph* graph, QGraphicsScene* scene, QGraphicsView* view,
                      QWidget* parent = nullptr);

    // The nodes' bounding rectangle grown by `padding` on every side, at one
    // pixel per scene unit. A null picture when that is empty or larger than
    // the process's image limit.
    static QImage renderGraphImage(NodeNetwork::Graph* graph, QGraphicsScene* scene, int padding, bool checkerboard,
                                   const QColor& backgroundColor, bool grid, const QColor& gridMajorColor,
                                   const QColor& gridMinorColor, bool watermark);

public Q_SLOTS:
    void refreshPreview();
    // Writes the file; a failure is shown, and the dialog is accepted either way.
    void accept() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The picture with the current options; the checkerboard for the preview only.
    QImage renderGraphImagePrivate(bool checkerboard) const;
    // renderGraphImage into `picture`, which is reallocated only when its size
    // or format differs or its pixels are shared.
    static void renderGraphImageInto(QImage& picture, NodeNetwork::Graph* graph, QGraphicsScene* scene, int padding,
                                     bool checkerboard, const QColor& backgroundColor, bool grid,
                                     const QColor& gridMajorColor, const QColor& gridMinorColor, bool watermark);
    // The grid-colour rows sit right after the grid check box while it is checked.
    void placeGridColorRows(bool shown);

    QString m_filePath;
    NodeNetwork::Graph* m_graph = nullptr;
    QGraphicsScene* m_scene = nullptr;
    QGraphicsView* m_view = nullptr;
    QFormLayout* m_formLayout = nullptr;
    QSpinBox* m_paddingSpinBox = nullptr;
    Vellora::ColorPushButton* m_backgroundColorButton = nullptr;
    QCheckBox* m_gridCheckBox = nullptr;
    QLabel* m_gridMajorColorLabel = nullptr;
    Vellora::ColorPushButton* m_gridMajorColorButton = nullptr;
    QLabel* m_gridMinorColorLabel = nullptr;
    Vellora::ColorPushButton* m_gridMinorColorButton = nullptr;
    QCheckBox* m_watermarkCheckBox = nullptr;
    QLabel* m_previewLabel = nullptr;
    QScrollArea* m_previewScrollArea = nullptr;
    // Kept between drawings (every resize and option change redraws the
    // preview): a new picture of many megapixels costs more to commit than to draw.
    mutable QImage m_picture;
};
