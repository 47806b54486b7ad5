#pragma once
// "Batch Process Images": runs the user's graph over many image files. Its
// "Images" tab (BatchProcessImagesDialogImages.cpp) collects the inputs (by
// chooser, by directory or by drop, each validated first) and sets the output
// directory, name pattern and format; "Batch Process" checks the set-up, asks
// before overwriting, stores the choices and runs the batch
// (BatchProcessImagesDialogRun.cpp). Its "Graph" tab (BatchProcessImagesDialogGraph.cpp) shows a picture of the
// graph on which the user picks the Image Open node that receives standard
// inputs and the Raw Image Open node that receives camera RAW inputs, by
// clicking a node or by its number; every change of the pick reaches the
// input list, whose previews go through the picked nodes.
//
// The graph is read, never changed, and only while the dialog is built and
// when a pick changes; the dialog is modal, so it cannot change meanwhile.
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

class BatchProcessImagesGraphLabel;
class BatchProcessImagesInputModel;
class ExportJPEGSettingsWidget;
class ExportPNGSettingsWidget;
class ExportTIFFSettingsWidget;
class NameBuilderWidget;
class QComboBox;
class QGraphicsScene;
class QGraphicsView;
class QItemSelection;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableView;

namespace NodeNetwork {
class Graph;
}

namespace Vellora {
class Node;
}

class BatchProcessImagesDialog : public QDialog {
    Q_OBJECT

public:
    // Scene and view serve only the graph picture and its background colour;
    // neither is kept.
    BatchProcessImagesDialog(NodeNetwork::Graph* graph, QGraphicsScene* scene, QGraphicsView* view,
                             QWidget* parent = nullptr);
    // The input list goes first: it ends its thumbnail thread.
    ~BatchProcessImagesDialog() override;

    // The render node (the first in the graph's order) and the picked nodes; 0 for none.
    void renderingDetails(unsigned long& renderNodeId, unsigned long& imageOpenNodeId,
                          unsigned long& rawImageOpenNodeId) const;

    // Whether the graph holds a node that can receive inputs, of either kind.
    static bool areImageOpenNodesAvailable(NodeNetwork::Graph* graph);

    // Expands directories (depth first, links followed, each directory once),
    // validates the files and appends the valid ones in order; nothing when
    // validation is cancelled.
    void addInputImages(const QStringList& paths);

    // The output directory, format, the three panels' options and the name pattern.
    void saveSettings();

    // "Batch Process": checks, questions, and the batch.
    void accept() override;

public Q_SLOTS:
    void inputImagesSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    void addInputImages();
    void addInputDirectory();
    void removeSelectedInputImages();
    void selectOutputDirectory();
    // Shows the panel of the chosen format; the argument is not used.
    void selectOutputFormat(int);

    void imageOpenNodeChanged(int index);
    void rawImageOpenNodeChanged(int index);
    void zoomGraphLabel(QString zoomPercentText);
    void selectNode(std::uint64_t nodeId);
    void updatePreviewDetails();
    // Appends the graph's Image Open and Raw Image Open nodes in picking
    // order: left to right, then top to bottom, then by id, a node inside a
    // collapsed group counting where its group lies.
    static void findImageOpenNodes(NodeNetwork::Graph* graph, std::vector<Vellora::Node*>& imageOpenNodes,
                                   std::vector<Vellora::Node*>& rawImageOpenNodes);

private:
    QWidget* setupImagesTab();
    QWidget* setupGraphTab(NodeNetwork::Graph* graph, QGraphicsScene* scene, QGraphicsView* view);
    // In graph-picture pixels, 10 pixels around the node (or its collapsed group), corners inclusive.
    QRect calculateNodeRect(unsigned long nodeId) const;
    QHash<unsigned long, QRectF> calculateSelectableNodeRects() const;
    // The crop of the graph picture around the node; red where it reaches past the picture.
    void setLabelPixmapToNode(QLabel* label, unsigned long nodeId) const;
    // Shows the pick of one combo box: its crop, its outline, the input list's previews.
    void pickedNodeChanged(const QComboBox* comboBox, const std::vector<Vellora::Node*>& nodes, QLabel* cropLabel,
                           void (BatchProcessImagesGraphLabel::*select)(unsigned long));

    NodeNetwork::Graph* graph = nullptr;
    BatchProcessImagesInputModel* inputModel = nullptr;

    QTableView* inputImagesView = nullptr;
    QPushButton* removeButton = nullptr;
    QLineEdit* outputDirectoryLineEdit = nullptr;
    NameBuilderWidget* nameBuilder = nullptr;
    QComboBox* outputFormatComboBox = nullptr;
    ExportJPEGSettingsWidget* jpegSettingsWidget = nullptr;
    ExportPNGSettingsWidget* pngSettingsWidget = nullptr;
    ExportTIFFSettingsWidget* tiffSettingsWidget = nullptr;

    QComboBox* imageOpenNodeComboBox = nullptr;
    QLabel* imageOpenNodeLabel = nullptr;
    QComboBox* rawImageOpenNodeComboBox = nullptr;
    QLabel* rawImageOpenNodeLabel = nullptr;
    std::vector<Vellora::Node*> imageOpenNodes;
    std::vector<Vellora::Node*> rawImageOpenNodes;
    QScrollArea* graphScrollArea = nullptr;
    BatchProcessImagesGraphLabel* graphLabel = nullptr;
    // One pixel per scene unit; null when the graph is too large to draw.
    QImage graphImage;
};
