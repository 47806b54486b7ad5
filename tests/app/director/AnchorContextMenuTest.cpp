// The context menu of output anchors: every output anchor of a node the
// director adds carries one invisible filter item; a context-menu event on
// the anchor runs "Render to" > "Paint Canvas Node", is consumed, and the
// choice leaves the director as a request for that node and output. Other
// events pass on. The real right-click is tested on screen
// (tests/app/shell/MainWindowOutputOnScreenTest.cpp).
#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>

#include "app/director/AnchorContextMenuEventFilter.h"
#include "app/director/PixelGraphDirector.h"
#include "app/director/PixelGraphicsScene.h"
#include "app/graph/Graph.h"
#include "app/graph/GroupNode.h"
#include "app/host/LoadPlugins.h"
#include "tests/app/director/MenuAnswer.h"
#include "tests/support/SampleNode.h"

namespace {

using VelloraTest::MenuAnswer;

std::vector<AnchorContextMenuEventFilter*> filtersOf(Vellora::Anchor* anchor)
{
    std::vector<AnchorContextMenuEventFilter*> filters;
    for (QGraphicsItem* child : anchor->childItems())
        if (auto* filter = dynamic_cast<AnchorContextMenuEventFilter*>(child))
            filters.push_back(filter);
    return filters;
}

class AnchorContextMenu : public ::testing::Test {
protected:
    AnchorContextMenu()
    {
        static Plugins plugins;
        static const bool loaded = (LoadPlugins(nullptr, plugins), true);
        (void)loaded;
        scene.setGraph(&graph);
        scene.setGraphDirector(&director);
    }

    // Over the anchor; an event the anchor does not consume goes on to the
    // node, whose own menu ("Primary Preview", ...) would show then.
    void rightClick(Vellora::Anchor* anchor)
    {
        VelloraTest::RightClick(scene, anchor->sceneBoundingRect().center());
    }

    PixelGraphicsScene scene;
    NodeNetwork::Graph graph{&scene};
    PixelGraphDirector director{&scene, &graph};
};

} // namespace

TEST_F(AnchorContextMenu, EveryOutputAnchorCarriesOneInvisibleFilter)
{
    auto* node = new VelloraTest::SampleNode;
    director.addNode(node, nullptr);
    for (unsigned long i = 0; i < node->outputFieldCount(); ++i) {
        const std::vector<AnchorContextMenuEventFilter*> filters = filtersOf(node->outputAnchorOfFieldByIndex(i));
        ASSERT_EQ(filters.size(), 1u) << i;
        EXPECT_EQ(filters[0]->boundingRect(), QRectF());
        EXPECT_EQ(filters[0]->parent(), nullptr) << "it goes with its anchor, not with a QObject parent";
    }
    for (unsigned long i = 0; i < node->inputFieldCount(); ++i) {
        Vellora::Anchor* anchor = node->inputAnchorOfFieldByIndex(i);
        if (anchor) {
            EXPECT_TRUE(filtersOf(anchor).empty()) << i;
        }
    }
}

TEST_F(AnchorContextMenu, TheEntryRequestsThatOutputOfThatNode)
{
    auto* node = new VelloraTest::SampleNode;
    director.addNode(node, nullptr);
    QSignalSpy requests(&director, &PixelGraphDirector::renderToPaintCanvasNodeRequested);

    MenuAnswer answer("Paint Canvas Node");
    rightClick(node->outputAnchorOfFieldByIndex(VelloraTest::SampleNode::MaskOutput));
    EXPECT_EQ(answer.menus, 1) << "consumed by the anchor's menu";
    EXPECT_EQ(answer.entries, (QStringList{"Render to", "Render to > Paint Canvas Node"}));
    EXPECT_EQ(answer.shownAt, QPoint(120, 80)) << "at the event's screen position";
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][0].value<std::uint64_t>(), node->id());
    EXPECT_EQ(requests[0][1].toString(), "mask");

    // Closed without a choice: nothing is asked for, the event is still consumed.
    MenuAnswer none{QString()};
    rightClick(node->outputAnchorOfFieldByIndex(VelloraTest::SampleNode::ImageOutput));
    EXPECT_EQ(none.menus, 1);
    EXPECT_EQ(none.entries.value(0), "Render to");
    EXPECT_EQ(requests.size(), 1);
}

// A group's output fields are made after the group joined the graph (here by
// grouping; connecting to its expansion anchor and loading make them the same
// way): they get the menu too, once each, and the request names what the
// field passes on, the output of the child that feeds it inside, since the
// renderer knows no group. A field no child feeds stays the group's own.
TEST_F(AnchorContextMenu, GroupOutputFieldsOfferTheMenuForTheChildTheyPassOn)
{
    auto* inside = new VelloraTest::SampleNode("Inside");
    auto* reader = new VelloraTest::SampleNode("Reader");
    director.addNode(inside, nullptr);
    director.addNode(reader, nullptr);
    graph.connectNodes(inside, inside->output(VelloraTest::SampleNode::MaskOutput), reader,
                       reader->input(VelloraTest::SampleNode::ImageInput));
    graph.restoreSelectedNodes({inside});
    graph.groupSelectedNodes();
    auto* group = qobject_cast<NodeNetwork::GroupNode*>(inside->groupNode());
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->outputFieldCount(), 1u);
    Vellora::Anchor* fieldAnchor = group->outputAnchorOfFieldByIndex(0);
    ASSERT_EQ(filtersOf(fieldAnchor).size(), 1u);

    QSignalSpy requests(&director, &PixelGraphDirector::renderToPaintCanvasNodeRequested);
    {
        MenuAnswer answer("Paint Canvas Node");
        rightClick(fieldAnchor);
        EXPECT_EQ(answer.menus, 1) << "consumed by the anchor's menu";
        EXPECT_EQ(answer.entries, (QStringList{"Render to", "Render to > Paint Canvas Node"}));
    }
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0][0].value<std::uint64_t>(), inside->id());
    EXPECT_EQ(requests[0][1].toString(), "mask");

    // A second field, fed by nothing inside.
    const QString lone = group->addOutputPassThroughField(QStringLiteral("Lone"));
    Vellora::Anchor* loneAnchor = group->outputAnchorOfFieldByName(lone);
    ASSERT_EQ(filtersOf(loneAnchor).size(), 1u);
    {
        MenuAnswer answer("Paint Canvas Node");
        rightClick(loneAnchor);
    }
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[1][0].value<std::uint64_t>(), group->id());
    EXPECT_EQ(requests[1][1].toString(), lone);
}
