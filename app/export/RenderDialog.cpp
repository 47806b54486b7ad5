#include "app/export/RenderDialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>
#include <QVariant>

#include "app/widgets/ProgressBar.h"

RenderDialog::RenderDialog(NodeNetwork::State state, unsigned long nodeId, RenderDialog::FieldDirection direction,
                           const QString& fieldName, QWidget* parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint)
    , m_nodeId(nodeId)
    , m_direction(direction)
    , m_fieldName(fieldName)
    // One-shot: intermediate images are let go as soon as the next node has them.
    , m_scheduler(PixelControllerWorker::ReleaseResults)
{
    m_progressBar = new ProgressBar(this);
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setMinimumWidth(600);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, Qt::Horizontal, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_progressBar);
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(&m_scheduler, &PixelControllerScheduler::ProgressUpdated, this, &RenderDialog::renderProgressUpdated);
    connect(&m_scheduler, &PixelControllerScheduler::RenderFinished, this, &RenderDialog::renderFinished);
    // An order that finished nothing (a node the snapshot does not hold once
    // its groups are flattened) sends no RenderFinished; its end still comes.
    connect(&m_scheduler, &PixelControllerScheduler::WorkOrderEnded, this, &RenderDialog::renderFinished);

    setWindowTitle(QStringLiteral("Rendering"));
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Level 0 takes only the nodes that must be rendered at full resolution;
    // a second full-resolution level takes all the others.
    m_scheduler.AddLevel(QSize(-1, -1));
    m_scheduler.RenderNode(state, m_nodeId);
}

// The scheduler, a member, stops the render and waits for its thread; it
// sends nothing more, so no slot of this dialog runs once it is going.
RenderDialog::~RenderDialog() = default;

Vellora::ImagePtr RenderDialog::renderedImage() const
{
    return m_result;
}

void RenderDialog::renderProgressUpdated(int progress)
{
    m_progressBar->setValue(progress);
}

void RenderDialog::renderFinished()
{
    // The order's end follows its RenderFinished: the result is taken once.
    if (m_finished)
        return;
    m_finished = true;
    // A node missing from the results leaves the data empty, and so the field.
    Vellora::NodeData node;
    m_scheduler.QueryNodeFromBestLevel(m_nodeId, node);
    const QVariant value =
        m_direction == Input ? node.inputs.value(m_fieldName) : node.outputs.value(m_fieldName);

    const int imageType = qMetaTypeId<Vellora::ImagePtr>();
    Vellora::ImagePtr image;
    if (value.userType() == imageType) {
        image = value.value<Vellora::ImagePtr>();
    } else {
        QVariant converted = value;
        if (converted.convert(imageType))
            image = converted.value<Vellora::ImagePtr>();
    }
    m_result = std::move(image);
    QDialog::accept();
}
