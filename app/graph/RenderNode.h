#pragma once
// The node of the built-in type "render": the single output node of every
// graph. Whatever is connected to its input "image" is the document's result,
// the picture export, printing and batch processing render. It computes
// nothing; it shows the image reaching its input as its thumbnail.
#include "core/image/Image.h"
#include "core/nodes/PreviewNode.h"

class QAction;
class QMenu;

class RenderNode : public Vellora::PreviewNode {
    Q_OBJECT

public:
    // A preview node without output, with the input "image" ("Image") after its preview row.
    explicit RenderNode(QGraphicsItem* parent = nullptr);
    ~RenderNode() override;

    // The node holds no values: every field reads as an invalid value.
    QVariant inputValue(int index) override;
    // Shown as the node's thumbnail.
    void setInputImage(Vellora::ImagePtr image) override;

protected:
    // The render node can be made a preview but never stops being one from
    // its own menu: checked entries are disabled.
    void displayingContextMenu(QMenu* menu, QAction* primary, QAction* secondary) override;
};
