// The "Graph" tab of the batch dialog: the graph's picture with the nodes
// that can receive inputs outlined, the numbered combo boxes with a crop of
// the picked node each, and the zoom.
#include "app/batch/BatchProcessImagesDialog.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/batch/BatchProcessImagesGraphLabel.h"
#include "app/batch/BatchProcessImagesInputModel.h"
#include "app/export/ExportGraphDialog.h"
#include "app/graph/Graph.h"
#include "app/graph/GroupNode.h"
#include "core/image/ImageLimits.h"
#include "core/nodes/Node.h"
#include "core/widgets/Palettes.h"

namespace {

// Compared with a node's name() to sort it into one of the two lists; a node with another name
// cannot receive inputs.
const QString ImageOpenType = QStringLiteral("quorvane.core.node.imageopen");
const QString RawImageOpenType = QStringLiteral("quorvane.core.node.rawimageopen");

// Around the nodes in the graph picture, and around a node in its rectangle.
constexpr int PictureMargin = 10;
// The picture opens at the largest zoom that fits this size.
constexpr int InitialZoomWidth = 559;
constexpr int InitialZoomHeight = 493;

// Where the user sees the node: its collapsed group stands in for it (only
// its own group is looked at).
const Vellora::Node* representative(const Vellora::Node* node)
{
    // A node without a group makes the cast yield null, and like a node in an expanded group it
    // then stands for itself.
    const auto* group = qobject_cast<const NodeNetwork::GroupNode*>(node->groupNode());
    return group && !group->isExpanded() ? group : node;
}

// Compares the places where the nodes are seen, so x decides before y: a node at (0, 300) comes
// before one at (200, 0). Ids only break a tie of equal positions, and they are the ids of the
// representatives.
bool pickedBefore(const Vellora::Node* a, const Vellora::Node* b)
{
    const Vellora::Node* ra = representative(a);
    const Vellora::Node* rb = representative(b);
    const QPointF pa = ra->scenePos();
    const QPointF pb = rb->scenePos();
    if (pa.x() != pb.x())
        return pa.x() < pb.x();
    if (pa.y() != pb.y())
        return pa.y() < pb.y();
    return ra->id() < rb->id();
}

// Takes its text by value because remove() changes it. "25%" becomes 0.25, and text that is no
// number becomes 0.
float zoomFactor(QString zoomPercentText)
{
    return zoomPercentText.remove(QLatin1Char('%')).toFloat() / 100.0f;
}

} // namespace

// Appends without clearing, so callers pass empty lists. The position in each list is the combo
// box index, shown to the user as that index plus one.
void BatchProcessImagesDialog::findImageOpenNodes(NodeNetwork::Graph* graph,
                                                  std::vector<Vellora::Node*>& imageOpenNodes,
                                                  std::vector<Vellora::Node*>& rawImageOpenNodes)
{
    std::vector<Vellora::Node*> nodes = graph->nodes();
    // Nodes in the same collapsed group have one representative and compare as equal; the stable
    // sort leaves them in the graph's order, so their numbers do not vary between runs over the
    // same graph. The sort works on a local copy and leaves the graph's own order alone.
    std::stable_sort(nodes.begin(), nodes.end(), pickedBefore);
    for (Vellora::Node* node : nodes) {
        const QString type = node->name();
        if (type == ImageOpenType)
            imageOpenNodes.push_back(node);
        else if (type == RawImageOpenType)
            rawImageOpenNodes.push_back(node);
    }
}

// Builds the tab in an order the slots depend on: both combo boxes, the graph label and the
// picture must exist before the first pick is shown, and the scroll area before the first zoom.
QWidget* BatchProcessImagesDialog::setupGraphTab(NodeNetwork::Graph* graph, QGraphicsScene* scene,
                                                 QGraphicsView* view)
{
    auto* tab = new QWidget;
    auto* formScrollArea = new QScrollArea(tab);
    formScrollArea->setObjectName(QStringLiteral("batchdialog_graphtab_formscrollarea"));
    // The rule names the two object names, so the controls inside the form keep their normal
    // background.
    formScrollArea->setStyleSheet(QStringLiteral(
        "QWidget#batchdialog_graphtab_formscrollarea, QWidget#batchdialog_graphtab_formscrollarea_widget { "
        "background-color: transparent; }"));
    formScrollArea->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    formScrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    formScrollArea->setWidgetResizable(true);
    auto* form = new QWidget(formScrollArea);
    form->setObjectName(QStringLiteral("batchdialog_graphtab_formscrollarea_widget"));

    // Both widgets are created even for an empty list, because renderingDetails reads both combo
    // boxes; they are merely hidden. Adding the first item makes it current, so a non-empty list
    // starts with node 1 picked.
    const auto numberedComboBox = [form](const std::vector<Vellora::Node*>& nodes, QComboBox*& comboBox,
                                         QLabel*& cropLabel) {
        comboBox = new QComboBox(form);
        cropLabel = new QLabel(form);
        for (std::size_t i = 0; i < nodes.size(); ++i)
            comboBox->addItem(QString::number(i + 1));
        comboBox->setVisible(!nodes.empty());
        cropLabel->setVisible(!nodes.empty());
    };
    numberedComboBox(imageOpenNodes, imageOpenNodeComboBox, imageOpenNodeLabel);
    numberedComboBox(rawImageOpenNodes, rawImageOpenNodeComboBox, rawImageOpenNodeLabel);

    graphLabel = new BatchProcessImagesGraphLabel(tab);
    graphLabel->setup(calculateSelectableNodeRects());
    // The label's size is set by zoomGraphLabel alone: the scroll area does not resize its widget
    // here, and the pixmap is stretched to whatever size the label has.
    graphLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    graphLabel->setScaledContents(true);

    const QColor background = view->backgroundBrush().color();
    // The pixmap takes the picture's pixels over and the crops read them from
    // it: one copy of what may be many megapixels, not two.
    graphLabel->setPixmap(QPixmap::fromImage(
        ExportGraphDialog::renderGraphImage(graph, scene, PictureMargin, false, background, false,
                                            StylePalette::GridMajor, StylePalette::GridMinor, false)));
    graphImage = graphLabel->pixmap(Qt::ReturnByValue).toImage();

    graphScrollArea = new QScrollArea(tab);
    graphScrollArea->setObjectName(QStringLiteral("batchdialog_graphtab_graphscrollarea"));
    graphScrollArea->setStyleSheet(QStringLiteral("QWidget#batchdialog_graphtab_graphscrollarea { background-color: ")
                                   + background.name() + QStringLiteral("; }"));
    graphScrollArea->setWidget(graphLabel);
    graphScrollArea->setAlignment(Qt::AlignCenter);

    auto* zoomComboBox = new QComboBox(tab);
    zoomComboBox->addItems({QStringLiteral("5%"), QStringLiteral("10%"), QStringLiteral("25%"), QStringLiteral("50%"),
                            QStringLiteral("100%")});

    auto* formLayout = new QFormLayout(form);
    // The combo box of an empty list gets no row, otherwise its title would stand in the form
    // beside a hidden control.
    if (!imageOpenNodes.empty())
        formLayout->addRow(QStringLiteral("Image Open Node"), imageOpenNodeComboBox);
    formLayout->addRow(imageOpenNodeLabel);
    if (!rawImageOpenNodes.empty())
        formLayout->addRow(QStringLiteral("Raw Image Open Node"), rawImageOpenNodeComboBox);
    formLayout->addRow(rawImageOpenNodeLabel);
    formScrollArea->setWidget(form);

    auto* zoomRow = new QHBoxLayout;
    zoomRow->addStretch();
    zoomRow->addWidget(new QLabel(QStringLiteral("Zoom"), tab));
    zoomRow->addWidget(zoomComboBox);
    auto* pictureColumn = new QVBoxLayout;
    pictureColumn->addWidget(graphScrollArea, 1);
    pictureColumn->addLayout(zoomRow);
    auto* tabLayout = new QHBoxLayout(tab);
    tabLayout->addWidget(formScrollArea, 0);
    tabLayout->addLayout(pictureColumn, 1);

    // Connected only after the combo boxes are filled: adding the first item changes the index and
    // would have run the slots before the picture and label existed.
    connect(imageOpenNodeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &BatchProcessImagesDialog::imageOpenNodeChanged);
    connect(rawImageOpenNodeComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &BatchProcessImagesDialog::rawImageOpenNodeChanged);
    connect(graphLabel, &BatchProcessImagesGraphLabel::nodeClicked, this, &BatchProcessImagesDialog::selectNode);
    connect(zoomComboBox, &QComboBox::currentTextChanged, this, &BatchProcessImagesDialog::zoomGraphLabel);

    // Shows the initial picks, which no signal announced. The argument does not matter, since the
    // slots read the index from the combo box.
    imageOpenNodeChanged(-1);
    rawImageOpenNodeChanged(-1);

    // The form side never needs a horizontal scroll bar, also once its vertical one shows.
    const int formWidth = form->sizeHint().width();
    // The form's width was measured before its right margin grows, so the bar is counted once. A
    // form 200 wide with a bar of 14 gets a minimum width of 214.
    const int scrollBarWidth = formScrollArea->verticalScrollBar()->sizeHint().width();
    QMargins margins = formLayout->contentsMargins();
    margins.setRight(margins.right() + scrollBarWidth);
    formLayout->setContentsMargins(margins);
    formScrollArea->setMinimumWidth(formWidth + scrollBarWidth);

    // The largest zoom at which the picture fits the space the tab first offers.
    int choice = zoomComboBox->count() - 1;
    // Relies on the zooms being listed in rising order. A picture of 4000 x 1000 is 400 wide at
    // 10% but 1000 at 25%, so the loop stops at index 2 and chooses 10%. One too large even at 5%
    // gets 5%, and one that fits throughout, or a null picture, keeps 100%.
    for (int i = 0; i < zoomComboBox->count(); ++i) {
        const float zoom = zoomFactor(zoomComboBox->itemText(i));
        if (qRound(graphImage.width() * zoom) > InitialZoomWidth
            || qRound(graphImage.height() * zoom) > InitialZoomHeight) {
            choice = std::max(i - 1, 0);
            break;
        }
    }
    // Setting the index a combo box already has emits no signal, so in that case the zoom is
    // applied directly; otherwise the label would never get its first size.
    if (zoomComboBox->currentIndex() == choice)
        zoomGraphLabel(zoomComboBox->currentText());
    else
        zoomComboBox->setCurrentIndex(choice);

    return tab;
}

// Converts scene coordinates to picture pixels, with the origin one margin outside the nodes'
// bounding rectangle; the margin must be the one the picture was rendered with. If that rectangle
// starts at (100, 50), the origin is (90, 40), and a node there of 200 x 80 gets corners (0, 0)
// and (220, 100). As both corners are included, the result is 221 x 101. An unknown id gives a
// null rectangle.
QRect BatchProcessImagesDialog::calculateNodeRect(unsigned long nodeId) const
{
    const Vellora::Node* node = graph->findNodeById(nodeId);
    if (!node)
        return QRect();
    node = representative(node);
    const QPointF origin = graph->nodesBoundingRect().topLeft() - QPointF(PictureMargin, PictureMargin);
    const QRectF rect = node->mapToScene(node->rect()).boundingRect();
    return QRect(QPoint(qRound(rect.left() - origin.x()) - PictureMargin,
                        qRound(rect.top() - origin.y()) - PictureMargin),
                 QPoint(qRound(rect.left() + rect.width() - origin.x()) + PictureMargin,
                        qRound(rect.top() + rect.height() - origin.y()) + PictureMargin));
}

// Keyed by the node's own id even where the rectangle is that of its collapsed group, so several
// ids can share one rectangle. The values are for the unscaled picture.
QHash<unsigned long, QRectF> BatchProcessImagesDialog::calculateSelectableNodeRects() const
{
    QHash<unsigned long, QRectF> rects;
    for (const std::vector<Vellora::Node*>* nodes : {&imageOpenNodes, &rawImageOpenNodes}) {
        for (const Vellora::Node* node : *nodes)
            rects.insert(node->id(), QRectF(calculateNodeRect(node->id())));
    }
    return rects;
}

void BatchProcessImagesDialog::setLabelPixmapToNode(QLabel* label, unsigned long nodeId) const
{
    // The size is checked before the crop is allocated, because a collapsed group or a large node
    // decides how much memory it takes.
    const QRect rect = calculateNodeRect(nodeId);
    // Without a graph picture there is nothing to crop.
    if (graphImage.isNull() || rect.isEmpty() || !Vellora::IsImageSizeAllowed(rect.width(), rect.height())) {
        // The minimum size is reset along with the pixmap; left as it was, it would keep the room
        // of the previous crop.
        label->setPixmap(QPixmap());
        label->setMinimumSize(0, 0);
        return;
    }
    QImage crop(rect.size(), QImage::Format_ARGB32_Premultiplied);
    crop.fill(Qt::red);
    // The source rectangle is drawn at its own scale, one picture pixel to one crop pixel,
    // whatever the zoom of the graph label is.
    QPainter painter(&crop);
    painter.drawImage(QPoint(0, 0), graphImage, rect);
    // Painting has to end before the image is read, so that the crop is complete and no longer in
    // use as a paint device.
    painter.end();
    label->setPixmap(QPixmap::fromImage(crop));
    // Makes the layout give the crop its full size instead of cutting it off.
    label->setMinimumSize(crop.size());
}

// Serves both kinds of node; the member pointer says which of the label's two outlines to move.
// With an empty list the index is -1, and neither the outline nor the previews are touched.
void BatchProcessImagesDialog::pickedNodeChanged(const QComboBox* comboBox, const std::vector<Vellora::Node*>& nodes,
                                                 QLabel* cropLabel,
                                                 void (BatchProcessImagesGraphLabel::*select)(unsigned long))
{
    const int index = comboBox->currentIndex();
    if (index < 0 || std::size_t(index) >= nodes.size()) {
        cropLabel->setPixmap(QPixmap());
        return;
    }
    const unsigned long id = nodes[std::size_t(index)]->id();
    setLabelPixmapToNode(cropLabel, id);
    (graphLabel->*select)(id);
    updatePreviewDetails();
}

void BatchProcessImagesDialog::imageOpenNodeChanged(int)
{
    pickedNodeChanged(imageOpenNodeComboBox, imageOpenNodes, imageOpenNodeLabel,
                      &BatchProcessImagesGraphLabel::setSelectedImageOpenNode);
}

void BatchProcessImagesDialog::rawImageOpenNodeChanged(int)
{
    pickedNodeChanged(rawImageOpenNodeComboBox, rawImageOpenNodes, rawImageOpenNodeLabel,
                      &BatchProcessImagesGraphLabel::setSelectedRawImageOpenNode);
}

// Only moves the combo box; its signal then updates crop, outline and previews, so a click and a
// choice by number take the same path. Clicking the node already picked changes no index and does
// nothing, and an id in neither list is ignored.
void BatchProcessImagesDialog::selectNode(std::uint64_t nodeId)
{
    const auto has = [nodeId](const Vellora::Node* node) { return node->id() == nodeId; };
    const auto image = std::find_if(imageOpenNodes.begin(), imageOpenNodes.end(), has);
    if (image != imageOpenNodes.end()) {
        imageOpenNodeComboBox->setCurrentIndex(int(image - imageOpenNodes.begin()));
        return;
    }
    const auto raw = std::find_if(rawImageOpenNodes.begin(), rawImageOpenNodes.end(), has);
    if (raw != rawImageOpenNodes.end())
        rawImageOpenNodeComboBox->setCurrentIndex(int(raw - rawImageOpenNodes.begin()));
}

void BatchProcessImagesDialog::zoomGraphLabel(QString zoomPercentText)
{
    // Read before the resize, because the scale is taken from the label as it stands.
    const float oldZoom = graphLabel->pixmapScale();
    const float newZoom = zoomFactor(zoomPercentText);
    graphLabel->resize(qRound(graphImage.width() * newZoom), qRound(graphImage.height() * newZoom));

    // The point at the centre of the view stays there. Without a picture
    // there is no old zoom to keep it from.
    const float factor = newZoom / oldZoom;
    if (oldZoom <= 0.0f || !std::isfinite(factor))
        return;
    // The centre is value + pageStep / 2; scaling it and taking half a page off again gives this
    // formula. Going from 25% to 50% with value 100 and page 400, the centre moves from 300 to
    // 600, and the new value is 200 + 200 = 400. The bars clamp to their range, which follows the
    // label's size, so the resize has to come first.
    for (QScrollBar* bar : {graphScrollArea->horizontalScrollBar(), graphScrollArea->verticalScrollBar()})
        bar->setValue(int(bar->value() * factor + bar->pageStep() * (factor - 1) * 0.5f));
}
