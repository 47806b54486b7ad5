/*
 * Assembles the batch dialog from its two tabs and keeps the input list informed of the nodes its
 * previews run through. The model and the node lists are built first because both tabs rely on
 * them, and the combo boxes of the graph tab then hold the current pick. Node ids are not stored
 * separately: they are looked up from the combo boxes and the node lists whenever they are needed.
 */
#include "app/batch/BatchProcessImagesDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/graph/Graph.h"
#include "core/nodes/Node.h"

BatchProcessImagesDialog::BatchProcessImagesDialog(NodeNetwork::Graph* graph, QGraphicsScene* scene,
                                                   QGraphicsView* view, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , graph(graph)
{
    inputModel = new BatchProcessImagesInputModel(this);
    findImageOpenNodes(graph, imageOpenNodes, rawImageOpenNodes);

    auto* tabs = new QTabWidget(this);
    tabs->addTab(setupImagesTab(), QStringLiteral("Images"));
    tabs->addTab(setupGraphTab(graph, scene, view), QStringLiteral("Graph"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->addButton(QStringLiteral("Batch Process"), QDialogButtonBox::AcceptRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &BatchProcessImagesDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, this, &BatchProcessImagesDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(buttons);

    // The cast selects the overload that takes paths; the slot without arguments opens a file
    // chooser.
    connect(inputModel, &BatchProcessImagesInputModel::droppedInputImages, this,
            static_cast<void (BatchProcessImagesDialog::*)(const QStringList&)>(
                &BatchProcessImagesDialog::addInputImages));

    setWindowTitle(QStringLiteral("Batch Process Images"));
    setMinimumSize(900, 640);
    // Qt opens a window at two thirds of the screen at most, where the input
    // list would keep little room: the dialog takes what its list and its
    // settings ask for, as far as the screen has it (a tenth kept for the frame).
    ensurePolished();
    // The minimum is applied last and so wins on a small screen. With 1920 x 1080 available, the
    // size hint is cut to at most 1728 x 972.
    if (const QScreen* screen = this->screen())
        resize(sizeHint().boundedTo(screen->availableGeometry().size() * 0.9).expandedTo(minimumSize()));
    // The graph tab already did this if it had a node to pick; with both node lists empty, this
    // call is what hands the graph and render node to the model.
    updatePreviewDetails();
}

BatchProcessImagesDialog::~BatchProcessImagesDialog()
{
    // The model is also a child of the dialog, but children are deleted only in the base
    // destructor. Deleting it here removes it from the parent, so it is not deleted twice.
    delete inputModel;
    inputModel = nullptr;
}

void BatchProcessImagesDialog::renderingDetails(unsigned long& renderNodeId, unsigned long& imageOpenNodeId,
                                                unsigned long& rawImageOpenNodeId) const
{
    renderNodeId = 0;
    for (const Vellora::Node* node : graph->nodes()) {
        if (node->name() == QLatin1String("render")) {
            renderNodeId = node->id();
            break;
        }
    }
    // A combo box without items has index -1, which gives 0. Otherwise the index is the position
    // in the matching node list.
    const auto picked = [](const std::vector<Vellora::Node*>& nodes, const QComboBox* comboBox) -> unsigned long {
        const int index = comboBox->currentIndex();
        return index >= 0 && std::size_t(index) < nodes.size() ? nodes[std::size_t(index)]->id() : 0;
    };
    imageOpenNodeId = picked(imageOpenNodes, imageOpenNodeComboBox);
    rawImageOpenNodeId = picked(rawImageOpenNodes, rawImageOpenNodeComboBox);
}

void BatchProcessImagesDialog::updatePreviewDetails()
{
    unsigned long renderNodeId = 0;
    unsigned long imageOpenNodeId = 0;
    unsigned long rawImageOpenNodeId = 0;
    renderingDetails(renderNodeId, imageOpenNodeId, rawImageOpenNodeId);
    inputModel->setPreviewDetails(graph, renderNodeId, imageOpenNodeId, rawImageOpenNodeId);
}
