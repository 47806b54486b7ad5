/*
 * Builds a preview node with a single image input and hands each image that arrives straight to
 * the inherited preview.
 */
#include "app/graph/RenderNode.h"

#include <QAction>
#include <QMenu>

#include "core/nodes/Anchor.h"
#include "core/nodes/InputField.h"

RenderNode::RenderNode(QGraphicsItem* parent)
    : PreviewNode(parent, false)
{
    Vellora::Anchor* anchor = createAnchor(Vellora::Anchor::Input);
    m_inputFields.push_back(new Vellora::InputField(QStringLiteral("image"), this, anchor, QStringLiteral("Image")));
    layout();
}

RenderNode::~RenderNode() = default;

QVariant RenderNode::inputValue(int)
{
    return QVariant();
}

void RenderNode::setInputImage(Vellora::ImagePtr image)
{
    setPreviewImage(std::move(image));
}

void RenderNode::displayingContextMenu(QMenu*, QAction* primary, QAction* secondary)
{
    for (QAction* action : {primary, secondary}) {
        // Either pointer may be null. An unchecked entry is left as it was, so it can still be
        // switched on.
        if (action && action->isChecked())
            action->setEnabled(false);
    }
}
