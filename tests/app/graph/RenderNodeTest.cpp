/*
 * Checks a render node alone, in a bare scene and in a graph. Built alone, it shows its rows, its
 * anchors and the thumbnail it makes of an input image. In a scene it is sent a context menu
 * event, and the popup that opens is read back and closed again. In the fixture's graph it is
 * connected to a sample node and saved, and the saved record is compared field by field.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>

#include "app/graph/RenderNode.h"
#include "core/nodes/fields/ImagePreviewField.h"
#include "tests/app/graph/GraphFixture.h"
#include "tests/support/HangTimeout.h"

using Vellora::PreviewNode;
using VelloraTest::SampleNode;

namespace {

class RenderNodeInGraph : public VelloraTest::GraphFixture {};

// Looks through the direct children for the row by its class. The result is null if there is none,
// so a caller has to test it before use.
Vellora::ImagePreviewField* previewRow(RenderNode& node)
{
    for (QGraphicsItem* child : node.childItems()) {
        if (auto* row = dynamic_cast<Vellora::ImagePreviewField*>(child))
            return row;
    }
    return nullptr;
}

// The entries of the node's right-button menu, as a view would open it.
struct MenuEntry {
    QString text;
    bool checked;
    bool enabled;
};

// Sends the event a mouse click would cause and copies the entries out of the popup before closing
// it. This relies on the node opening its menu without blocking, as the entries are read after
// sendEvent() returns. No popup gives an empty list.
std::vector<MenuEntry> contextMenu(QGraphicsScene& scene, RenderNode* node)
{
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setScenePos(node->sceneBoundingRect().center());
    // Derived from the scene position just set, so that both name the same point, the middle of
    // the node.
    event.setPos(node->mapFromScene(event.scenePos()));
    event.setScreenPos(QPoint(100, 100));
    event.setReason(QGraphicsSceneContextMenuEvent::Mouse);
    scene.sendEvent(node, &event);
    std::vector<MenuEntry> entries;
    // A QPointer becomes null when the menu is destroyed, which the check after closing depends
    // on.
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu)
        return entries;
    for (QAction* action : menu->actions())
        entries.push_back({action->text(), action->isChecked(), action->isEnabled()});
    menu->close();
    // No event loop runs here, so a deletion that closing has put off is delivered by hand.
    // Otherwise the menu would still exist at the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(menu.isNull());
    return entries;
}

} // namespace

TEST(RenderNode, RowsAndValues)
{
    RenderNode node;
    EXPECT_EQ(node.outputFieldCount(), 0u);
    ASSERT_EQ(node.inputFieldCount(), 2u);
    EXPECT_EQ(node.inputNameOfFieldByIndex(0), "preview");
    // The preview row counts as an input field but has no anchor, so no connection can end there.
    EXPECT_EQ(node.inputAnchorOfFieldByIndex(0), nullptr);
    EXPECT_EQ(node.inputNameOfFieldByIndex(1), "image");
    EXPECT_EQ(node.inputDisplayNameOfFieldByIndex(1), "Image");
    Vellora::Anchor* anchor = node.inputAnchorOfFieldByName("image");
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor->direction(), Vellora::Anchor::Input);
    // The anchor sits in its row and the row in the node, hence two steps up.
    EXPECT_EQ(anchor->parentItem()->parentItem(), &node);
    EXPECT_EQ(node.outputAnchorOfFieldByName("image"), nullptr);
    // 2 and -1 lie outside the two rows and give an invalid value, as the unset rows do.
    for (int index : {0, 1, 2, -1})
        EXPECT_FALSE(node.inputValue(index).isValid()) << index;
    // Laid out at construction: the row stands inside the box.
    EXPECT_GE(node.rect().width(), 200);
    EXPECT_TRUE(node.rect().contains(anchor->mapRectToItem(&node, anchor->rect()).center()));
}

TEST(RenderNode, InputImageBecomesTheThumbnail)
{
    RenderNode node;
    Vellora::ImagePreviewField* row = previewRow(node);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->image().isNull());
    Vellora::Image image(400, 200);
    image.Fill(65535, 0, 0, 65535);
    // The spy has to listen before the image is set. wait() counts just signals that come while it
    // runs, so the thumbnail is expected after setInputImage() has returned.
    QSignalSpy shown(row, &Vellora::ImagePreviewField::imageChanged);
    node.setInputImage(image.toPtr());
    ASSERT_TRUE(shown.wait(VelloraTest::HangTimeoutMs));
    // The 2:1 shape is kept: 400 by 200 brought to a width of 182 has a height of 200 * 182 / 400
    // = 91.
    EXPECT_EQ(row->image().size(), QSize(182, 91));
    EXPECT_EQ(row->image().pixelColor(91, 45), QColor(255, 0, 0));
}

TEST(RenderNode, CheckedPreviewEntriesAreDisabled)
{
    QGraphicsScene scene;
    auto* node = new RenderNode;
    scene.addItem(node);
    struct Case {
        PreviewNode::Emblem emblem;
        bool primaryChecked, secondaryChecked;
    };
    const Case cases[] = {
        {PreviewNode::EmblemNone, false, false},
        {PreviewNode::EmblemPrimary, true, false},
        {PreviewNode::EmblemSecondary, false, true},
        {PreviewNode::EmblemPrimaryAndSecondary, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.emblem));
        node->setEmblem(c.emblem, true);
        const std::vector<MenuEntry> entries = contextMenu(scene, node);
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].text, "Primary Preview");
        EXPECT_EQ(entries[0].checked, c.primaryChecked);
        EXPECT_EQ(entries[0].enabled, !c.primaryChecked);
        EXPECT_EQ(entries[1].text, "Secondary Preview");
        EXPECT_EQ(entries[1].checked, c.secondaryChecked);
        EXPECT_EQ(entries[1].enabled, !c.secondaryChecked);
    }
}

TEST_F(RenderNodeInGraph, RecordAndConnection)
{
    SampleNode* source = add("Source", QPointF(0, 0));
    auto* render = new RenderNode;
    render->setName("render");
    render->setPos(400, 0);
    graph.addNode(render);

    // The list connect finds its one visible free input.
    EXPECT_TRUE(graph.connectNodes(std::vector<Vellora::Node*>{render, source}));
    ASSERT_EQ(graph.connections().size(), 1u);
    EXPECT_EQ(graph.connections()[0].inputAnchor, render->inputAnchorOfFieldByName("image"));

    const NodeNetwork::State state = graph.save();
    ASSERT_EQ(state.nodes.size(), 2u);
    const NodeNetwork::State::Node& record = state.nodes[1];
    // Nodes are saved in the order they were added, with ids from 1, so the render node is at
    // index 1 with id 2.
    EXPECT_EQ(record.id, 2u);
    EXPECT_EQ(record.type, "render");
    EXPECT_EQ(record.inputs.size(), 2);
    EXPECT_TRUE(record.inputs.contains("preview"));
    EXPECT_TRUE(record.inputs.contains("image"));
    for (const QVariant& value : record.inputs)
        EXPECT_FALSE(value.isValid());
    EXPECT_TRUE(record.outputs.isEmpty());
    ASSERT_EQ(state.connections.size(), 1u);
    // The input end comes first: "image" of node 2, fed by "image" of node 1.
    EXPECT_EQ(state.connections[0], (NodeNetwork::State::Connection{2, "image", 1, "image"}));
}
