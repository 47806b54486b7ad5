#pragma once
// The smallest concrete preview node: what it holds is of no interest here,
// rows added from outside go after the preview row, and the context-menu hook
// can be told to empty the menu, as a subclass may.
#include <QAction>
#include <QMenu>
#include <QVariant>

#include "core/nodes/ImagePreviewField.h"
#include "core/nodes/InputField.h"
#include "core/nodes/PreviewNode.h"

namespace VelloraTest {

class TestPreviewNode : public Vellora::PreviewNode {
public:
    explicit TestPreviewNode(bool hasImageOutput = true, QGraphicsItem* parent = nullptr)
        : PreviewNode(parent, hasImageOutput)
    {
    }

    using PreviewNode::layout;
    using PreviewNode::previewField;
    using PreviewNode::thumbnailsRequested;

    QVariant inputValue(int) override { return QVariant(); }

    // A row made by the caller as a child item of this node.
    template <typename Row>
    Row* addInputRow(Row* row)
    {
        m_inputFields.push_back(row);
        return row;
    }

    bool removeMenuActions = false;
    int menusShown = 0;

protected:
    void displayingContextMenu(QMenu* menu, QAction* primary, QAction* secondary) override
    {
        ++menusShown;
        if (removeMenuActions) {
            menu->removeAction(primary);
            menu->removeAction(secondary);
        }
    }
};

} // namespace VelloraTest
